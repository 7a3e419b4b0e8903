/* A capture device as a source stream. */
#include "CAP_DeviceStream.h"

#include <algorithm>
#include <new>
#include <string.h>

#include "FK_Guid.h"
#include "FK_Results.h"
#include "OS_Log.h"

namespace {

/* A stop this close to a stream's duration is the end of the timed run:
 * the session's clock, which decides that end, follows the delivered media
 * and may run a little ahead of the wall clock. */
constexpr std::chrono::milliseconds kTimedStopTolerance{100};
/* How long past one buffer period the last buffers of a timed run may take
 * to come through a loaded machine; a device that stalls costs no more. */
constexpr std::chrono::milliseconds kLastBufferMargin{500};

// Interface ids for which QueryInterface hands out this object; an id not listed here is refused
// there with FK_E_NOINTERFACE.
bool isGraphInterface(const FK_GUID& iid)
{
    return FK_IsEqualGUID(iid, IID_IUnknown) || FK_IsEqualGUID(iid, IID_ICAP_DeviceStream) ||
           FK_IsEqualGUID(iid, IID_IFK_SourceStreamElement) || FK_IsEqualGUID(iid, IID_IFK_GraphElement);
}

/* Names are cut to their slot, at a character boundary. */
char* copyName(const char* name)
{
    // strdup allocates with malloc, so the destructor gives the name back with free. A null name
    // is replaced before the copy, so a null result can only mean that memory ran out.
    return strdup(name ? name : "");
}

} // namespace

// Each step runs only while err is still 0, and the first failure is what the caller gets through
// result. The object exists even then, so the destructor has to cope with members that were never
// filled.
CAP_DeviceStream::CAP_DeviceStream(IFK_ComponentFactory* factory, CAP_CaptureSource* source, IFK_Clock* clock,
                                   ICAP_Engine* engine, bool isVideo, int32_t deviceIndex, OS_Error* result)
    : m_factory(factory), m_source(source), m_clock(clock), m_engine(engine), m_isVideo(isVideo)
{
    if (m_factory)
        m_factory->AddRef();
    OS_Error err = 0;
    if (m_source) {
        m_source->AddRef();
        // Remembers which engine this stream was built on; engine() compares it later and stops
        // using m_engine once the source has moved to another one.
        m_generation = m_source->engineGeneration();
        err = m_source->addStream(this);
    }
    if (m_clock)
        m_clock->AddRef();
    m_timeScale = 10000000;

    if (err == 0 && !m_engine)
        err = OS_ERR_NOT_READY;
    char** names = nullptr;
    int32_t count = 0;
    if (err == 0) {
        if (m_isVideo) {
            // An index of 0 or more means a device of this kind is already selected on the engine,
            // so a second video stream is refused; the audio branch applies the same rule.
            if (m_engine->getVideoDeviceIndex() >= 0) {
                err = OS_ERR_INTERNAL;
            } else if ((err = m_engine->selectVideoDevice(deviceIndex)) == 0) {
                names = m_engine->getVideoDeviceNames(&count);
                // Buffers may arrive from here on, before the rates and the sample are ready.
                // deliverBuffer drops them until Start has set m_started.
                m_engine->setVideoCallback(captureCallback, this);
            }
        } else {
            if (m_engine->getAudioDeviceIndex() >= 0) {
                err = OS_ERR_INTERNAL;
            } else if ((err = m_engine->selectAudioDevice(deviceIndex)) == 0) {
                names = m_engine->getAudioDeviceNames(&count);
                m_engine->setAudioCallback(captureCallback, this);
            }
        }
        /* A refused selection leaves the other stream's device alone. */
        if (err != 0)
            m_engine = nullptr;
    }
    if (err == 0) {
        // The list is indexed only when there is one and deviceIndex lies below its count.
        m_name = copyName(names && deviceIndex < count ? names[deviceIndex] : "");
        if (!m_name)
            err = OS_ERR_OUT_OF_MEMORY;
    }
    if (err == 0)
        err = readRates();
    if (err == 0) {
        void* object = nullptr;
        // One sample object is made here and refilled by deliver for each buffer, so no sample is
        // allocated while capturing.
        err = m_factory->createInstance(CLSID_CFK_MediaSample, &object);
        if (err == 0)
            m_sample = static_cast<IFK_MediaSample*>(static_cast<IFK_Unknown*>(object));
    }
    if (result)
        *result = err;
}

CAP_DeviceStream::~CAP_DeviceStream()
{
    if (m_source)
        m_source->removeStream(this);
    // The order matters: engine() reads m_source, so the device is let go before the source is
    // released, and the callback is removed before the sample and receiver that a delivery would
    // use.
    if (ICAP_Engine* e = engine()) {
        /* Removing the callback waits for a delivery in progress. */
        if (m_isVideo) {
            e->selectVideoDevice(-1);
            e->setVideoCallback(nullptr, nullptr);
        } else {
            e->selectAudioDevice(-1);
            e->setAudioCallback(nullptr, nullptr);
        }
    }
    free(m_name);
    FK_SafeRelease(m_sample);
    FK_SafeRelease(m_receiver);
    FK_SafeRelease(m_clock);
    FK_SafeRelease(m_source);
    FK_SafeRelease(m_factory);
}

// Returns null once the source's engine generation differs from the one stored at construction.
// Methods go through here instead of using m_engine directly, so that a pointer to a replaced
// engine is not called.
ICAP_Engine* CAP_DeviceStream::engine()
{
    if (!m_engine || !m_source || m_source->engineGeneration() != m_generation)
        return nullptr;
    return m_engine;
}

OS_Error CAP_DeviceStream::QueryInterface(const FK_GUID& iid, void** out)
{
    if (!out)
        return OS_ERR_NULL_POINTER;
    // A successful query adds a reference that the caller must release; a refused one sets the
    // result to null.
    if (isGraphInterface(iid)) {
        AddRef();
        *out = static_cast<ICAP_DeviceStream*>(this);
        return 0;
    }
    *out = nullptr;
    return FK_E_NOINTERFACE;
}

int32_t CAP_DeviceStream::AddRef() { return ++m_refCount; }

int32_t CAP_DeviceStream::Release()
{
    // The count is copied first because the members are gone after the delete.
    const int32_t left = --m_refCount;
    if (left == 0)
        delete this;
    return left;
}

OS_Error CAP_DeviceStream::GetInfo(IFK_Properties* info)
{
    if (!info)
        return OS_ERR_NULL_POINTER;
    OS_Error err = info->setBool("seekable", 0);
    // The first failing entry ends the chain and its error is returned; entries set before it stay
    // in info.
    if (err == 0)
        err = info->setString("streamName", m_name ? m_name : "");
    if (err == 0)
        err = info->setString("filterName", "captureDevice");
    if (err == 0)
        err = info->setString("filterDescription", "Capture device");
    return err;
}

// Begins a run in which the next buffer defines time zero. Only a single pass is accepted, since
// live input cannot be replayed. Calling it on a running stream returns an error and also leaves
// the stream stopped.
OS_Error CAP_DeviceStream::Start(int32_t passMode)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // Makes deliverBuffer take the next buffer's start as the new base time, so stream times
    // restart near 0 in each run.
    m_firstPending = true;
    if (m_started) {
        m_started = false;
        return FK_ERR_WRONG_STATE;
    }
    if (passMode != FK_PASS_SINGLE) {
        m_started = false;
        return FK_ERR_PASS_MODE;
    }
    /* Audio times are sizes over the byte rate: without a known rate and
     * sample size nothing can be timed. */
    if (!m_isVideo && (m_bytesPerSecond <= 0 || m_frameBytes <= 0))
        return FK_ERR_SAMPLE_FORMAT;
    m_currentTime = 0;
    m_started = true;
    m_finished = false;
    return 0;
}

OS_Error CAP_DeviceStream::Stop()
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_started)
        return FK_ERR_WRONG_STATE;
    OS_Error err = 0;
    // A timed run may already have sent its end of stream from deliverBuffer; m_finished keeps a
    // second one from going out. Otherwise the end is stamped with m_currentTime, the end of the
    // last buffer counted.
    if (!m_finished) {
        err = deliver(m_currentTime, nullptr, 0, true);
        m_finished = true;
    }
    m_started = false;
    // Wakes a finishTimedRun that is still waiting, which then sees m_started cleared and returns.
    m_finishedChanged.notify_all();
    return err;
}

// Waits, near the end of a timed run, for deliverBuffer to mark the stream finished. It sends
// nothing itself: if the wait runs out, m_finished stays false and a later Stop sends the end of
// stream.
void CAP_DeviceStream::finishTimedRun(std::chrono::steady_clock::duration ran)
{
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> hold(m_lock);
    /* Nothing on its way: no buffer came at all, or the stream has ended. */
    if (!m_started || m_finished || m_firstPending || m_duration <= 0)
        return;
    // Times count 10000000 ticks a second, so dividing by 10 gives microseconds. A duration of 5 s
    // is 50000000 ticks or 5000000 microseconds: with ran at 4.95 s the tolerance lifts it past
    // the limit and the wait goes on, while 4.8 s returns at once.
    const int64_t limit = static_cast<int64_t>(10000000.0 * m_duration);
    if (ran + kTimedStopTolerance < std::chrono::microseconds(limit / 10))
        return;
    /* A device that keeps delivering is waited for while it catches up
     * (never longer than the time still missing); one that stops is given
     * up one buffer period and the margin after its last buffer. */
    const auto patience = std::chrono::microseconds(m_bufferPeriod / 10) + kLastBufferMargin;
    // m_currentTime can already lie past the limit, as it marks the end of the last buffer, so the
    // difference is held at 0. With a limit of 50000000 and a current time of 48000000, 200 ms are
    // missing.
    const auto missing = std::chrono::microseconds(std::max<int64_t>(limit - m_currentTime, 0) / 10);
    const Clock::time_point latest = Clock::now() + missing + patience;
    while (m_started && !m_finished) {
        // Worked out anew on each pass, because m_lastArrival moves while the wait has the lock
        // released. At 30 frames a second the patience is about 33 ms plus 500 ms, counted from
        // the last buffer but never beyond latest.
        const Clock::time_point deadline = std::min(latest, m_lastArrival + patience);
        if (Clock::now() >= deadline)
            break;
        // Waiting releases m_lock, without which captureCallback could not deliver the buffers
        // being waited for.
        m_finishedChanged.wait_until(hold, deadline);
    }
}

// Builds a new media type from the engine's current settings. The caller owns the returned
// reference; on failure the half-made object is released and *format is left untouched.
OS_Error CAP_DeviceStream::GetFormat(IFK_MediaType** format)
{
    if (!format)
        return OS_ERR_NULL_POINTER;
    ICAP_Engine* e = engine();
    if (!e)
        return OS_ERR_NOT_READY;
    void* object = nullptr;
    OS_Error err = m_factory->createInstance(m_isVideo ? CLSID_CFK_VideoMediaType : CLSID_CFK_AudioMediaType, &object);
    if (err != 0)
        return err;
    IFK_Unknown* made = static_cast<IFK_Unknown*>(object);
    if (m_isVideo) {
        IFK_VideoMediaType* type = static_cast<IFK_VideoMediaType*>(made);
        int32_t width = 0, height = 0, code = 0;
        float rate = 0;
        err = e->getVideoFormat(&width, &height, &rate, &code);
        if (err != 0) {
            made->Release();
            return err;
        }
        type->setTimeScale(static_cast<uint32_t>(m_timeScale));
        type->setWidth(width);
        type->setHeight(height);
        type->setFrameRate(rate);
        switch (code) {
        case CAP_PIXEL_RGB24:
            type->setPixelFormat(FK_PIXEL_RGB24);
            // Rows are padded to a multiple of 4 bytes: a width of 322 gives 966 bytes, which
            // rounds up to 968. At 4 bytes a pixel, RGB32 needs no such padding.
            type->setStride(-(((width * 3 + 3) / 4) * 4));
            break;
        case CAP_PIXEL_RGB32:
            type->setPixelFormat(FK_PIXEL_RGB32);
            type->setStride(-(width * 4));
            break;
        case CAP_PIXEL_I420:
            type->setPixelFormat(FK_PIXEL_YUV420);
            type->setStride(width);
            // I420 keeps its colour planes after the brightness plane, so a reader needs the plane
            // height as well as the stride to find them.
            type->setPlaneHeight(height);
            break;
        case CAP_PIXEL_YUY2:
            type->setPixelFormat(FK_PIXEL_YUY2);
            type->setStride(-(width * 2));
            break;
        case CAP_PIXEL_UYVY:
            type->setPixelFormat(FK_PIXEL_UYVY);
            type->setStride(width * 2);
            break;
        default:
            // An unknown code is reported as pixel format 0 and the call still succeeds, so
            // callers have to check the format itself.
            type->setPixelFormat(0);
            break;
        }
    } else {
        IFK_AudioMediaType* type = static_cast<IFK_AudioMediaType*>(made);
        int32_t rate = 0, channels = 0, bits = 0;
        err = e->getAudioFormat(&rate, &channels, &bits);
        if (err != 0) {
            made->Release();
            return err;
        }
        type->setTimeScale(static_cast<uint32_t>(m_timeScale));
        type->setChannels(channels);
        type->setSampleRate(rate);
        // Taken for m_frameBytes, which deliverBuffer reads under the same lock on the capture
        // path.
        std::lock_guard<std::mutex> hold(m_lock);
        if (bits == 8) {
            type->setSampleFormat(FK_SAMPLE_U8);
            m_frameBytes = channels;
        } else if (bits == 16) {
            type->setSampleFormat(FK_SAMPLE_S16);
            m_frameBytes = channels * 2;
        } else {
            type->setSampleFormat(0);
        }
    }
    *format = static_cast<IFK_MediaType*>(made);
    return 0;
}

OS_Error CAP_DeviceStream::SetAllocator(IFK_SamplePool*) { return 0; }

OS_Error CAP_DeviceStream::SetOutput(IFK_SampleReceiver* receiver)
{
    // The new receiver is referenced before the old one is released, so setting the same receiver
    // again cannot destroy it in between.
    if (receiver)
        receiver->AddRef();
    // Deliveries run under this lock, so the old receiver is not released in the middle of a
    // Receive call. A null receiver is allowed; deliver then drops the samples.
    std::lock_guard<std::mutex> hold(m_lock);
    FK_SafeRelease(m_receiver);
    m_receiver = receiver;
    return 0;
}

OS_Error CAP_DeviceStream::SetFormat(IFK_MediaType* format)
{
    if (!format)
        return OS_ERR_NULL_POINTER;
    std::lock_guard<std::mutex> hold(m_lock);
    // The format is fixed during a run, because buffer times are computed from the cached rates.
    if (m_started)
        return FK_ERR_WRONG_STATE;
    ICAP_Engine* e = engine();
    if (!e)
        return OS_ERR_NOT_READY;
    OS_Error err = 0;
    void* object = nullptr;
    if (m_isVideo) {
        if (format->QueryInterface(IID_IFK_VideoMediaType, &object) != 0 || !object)
            return FK_ERR_NO_VIDEO_INTERFACE;
        IFK_VideoMediaType* type = static_cast<IFK_VideoMediaType*>(object);
        int32_t code = 0;
        // The reverse of the mapping in GetFormat. A format outside the list fails before the
        // engine is asked to change anything.
        switch (type->getPixelFormat()) {
        case FK_PIXEL_RGB32: code = CAP_PIXEL_RGB32; break;
        case FK_PIXEL_RGB24: code = CAP_PIXEL_RGB24; break;
        case FK_PIXEL_YUV420: code = CAP_PIXEL_I420; break;
        case FK_PIXEL_YUY2: code = CAP_PIXEL_YUY2; break;
        case FK_PIXEL_UYVY: code = CAP_PIXEL_UYVY; break;
        default: err = OS_ERR_INTERNAL; break;
        }
        if (err == 0)
            err = e->setVideoFormat(type->getWidth(), type->getHeight(), static_cast<float>(type->getFrameRate()),
                                    code);
        // Gives back the reference from QueryInterface, whether or not the engine took the format.
        type->Release();
    } else {
        if (format->QueryInterface(IID_IFK_AudioMediaType, &object) != 0 || !object)
            return FK_ERR_FORMAT_NOT_ACCEPTED;
        IFK_AudioMediaType* type = static_cast<IFK_AudioMediaType*>(object);
        err = e->setAudioFormat(type->getSampleRate(), type->getChannels());
        type->Release();
    }
    // Refreshes the cached rates from the engine itself, not from the requested type, so that
    // timing follows what the device reports.
    if (err == 0)
        readRates();
    return err;
}

// Caches what deliverBuffer needs for timing. It takes no lock itself: SetFormat calls it with
// m_lock held, and locking again would deadlock.
OS_Error CAP_DeviceStream::readRates()
{
    ICAP_Engine* e = engine();
    if (!e)
        return OS_ERR_NOT_READY;
    if (m_isVideo) {
        int32_t width = 0, height = 0, code = 0;
        float rate = 0;
        const OS_Error err = e->getVideoFormat(&width, &height, &rate, &code);
        if (err == 0)
            m_frameRate = rate;
        return err;
    }
    int32_t rate = 0, channels = 0, bits = 0;
    const OS_Error err = e->getAudioFormat(&rate, &channels, &bits);
    if (err == 0) {
        // For 44100 Hz, 2 channels and 16 bits this gives 176400 bytes a second, and a sample size
        // of 4 bytes below. Other bit depths leave m_frameBytes as it was, and Start refuses audio
        // while it is not positive.
        m_bytesPerSecond = static_cast<int64_t>(rate) * channels * bits / 8;
        /* The sample size GetFormat would give, so that a stream whose
         * format was never asked can still be timed. */
        if (bits == 8 || bits == 16)
            m_frameBytes = channels * bits / 8;
    }
    return err;
}

OS_Error CAP_DeviceStream::showDialog(int32_t type)
{
    {
        // The lock covers only the check and is dropped before the dialog is shown, as
        // captureCallback needs it for each buffer.
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_started)
            return FK_ERR_WRONG_STATE;
    }
    if (type < 0 || type > 3)
        return OS_ERR_INTERNAL;
    ICAP_Engine* e = engine();
    return e ? e->showDialogBox(type) : OS_ERR_NOT_READY;
}

OS_Error CAP_DeviceStream::showDialogById(int32_t id)
{
    ICAP_Engine* e = engine();
    return e ? e->showDialogById(id) : OS_ERR_NOT_READY;
}

OS_Error CAP_DeviceStream::listDialogs(int32_t kind, UT_KeyValueList* list)
{
    ICAP_Engine* e = engine();
    if (!e)
        return OS_ERR_NOT_READY;
    // Kinds outside 0 to 2 are not refused here but all passed on as 10; -1 and 7 reach the engine
    // alike.
    return e->listDialogs(kind >= 0 && kind <= 2 ? kind : 10, list);
}

OS_Error CAP_DeviceStream::setDuration(double seconds)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // deliverBuffer works out the limit afresh for each buffer, so a change in mid-run would move
    // the end. A duration of 0 or less means no limit.
    if (m_started)
        return FK_ERR_WRONG_STATE;
    m_duration = seconds;
    return 0;
}

OS_Error CAP_DeviceStream::getDialogName(int32_t index, const char** name)
{
    ICAP_Engine* e = engine();
    return e ? e->getDialogName(index, name) : OS_ERR_NOT_READY;
}

int32_t CAP_DeviceStream::getDialogCount()
{
    ICAP_Engine* e = engine();
    // A count of 0 can also mean that the engine is no longer available.
    return e ? e->getDialogCount() : 0;
}

void CAP_DeviceStream::captureCallback(void* context, int64_t start, int64_t, void* data, int32_t length, int32_t,
                                       int32_t, int32_t)
{
    CAP_DeviceStream* stream = static_cast<CAP_DeviceStream*>(context);
    if (!stream)
        return;
    // Held for the whole delivery, so Stop and SetOutput wait for the buffer in hand, and no
    // buffer can follow the end of stream that Stop sends.
    std::lock_guard<std::mutex> hold(stream->m_lock);
    stream->deliverBuffer(start, static_cast<uint8_t*>(data), length);
}

// Turns a device time into a stream time and applies the duration limit. Must be called with
// m_lock held.
void CAP_DeviceStream::deliverBuffer(int64_t start, uint8_t* data, int32_t length)
{
    if (!m_started || m_finished || length < 0)
        return;
    // finishTimedRun measures a device's silence from this moment.
    m_lastArrival = std::chrono::steady_clock::now();
    if (m_firstPending) {
        m_baseTime = start;
        m_firstPending = false;
    }
    const int64_t rel = start - m_baseTime;
    int64_t limit = 0;
    if (m_duration > 0) {
        limit = static_cast<int64_t>(10000000.0 * m_duration);
        if (rel >= limit) {
            // The end is stamped with the limit, not with the late buffer's own time, and that
            // buffer's data is dropped. m_finished is set only if the receiver accepted the end,
            // so the next buffer or Stop tries again after a failure.
            if (deliver(limit, nullptr, 0, true) == 0) {
                m_finished = true;
                m_finishedChanged.notify_all();
            }
            return;
        }
    }
    if (m_isVideo) {
        /* An unknown rate advances nothing rather than dividing by zero. */
        m_bufferPeriod = m_frameRate > 0 ? static_cast<int64_t>(10000000.0 / m_frameRate) : 0;
        // The end of this frame, which Stop uses as the end-of-stream time. At 30 frames a second
        // the period is 333333 ticks. A frame that starts before the limit is delivered whole,
        // unlike audio, which is trimmed.
        m_currentTime = rel + m_bufferPeriod;
        deliver(rel, data, static_cast<uint32_t>(length), false);
        return;
    }
    if (m_bytesPerSecond <= 0 || m_frameBytes <= 0)
        return;
    const uint64_t bytesPerSecond = static_cast<uint64_t>(m_bytesPerSecond);
    // Audio lasts as long as its bytes take to play: 17640 bytes at 176400 a second are 1000000
    // ticks, or 0.1 s.
    m_bufferPeriod = static_cast<int64_t>(static_cast<uint64_t>(length) * 10000000ull / bytesPerSecond);
    m_currentTime = rel + m_bufferPeriod;
    if (m_duration > 0 && m_currentTime > limit) {
        const uint64_t over = static_cast<uint64_t>(m_currentTime - limit);
        // Trims the part past the limit. If that buffer starts at 49500000 with a limit of
        // 50000000, it runs 500000 ticks over, so 8820 of its 17640 bytes are cut.
        uint64_t cut = over * bytesPerSecond / 10000000ull;
        // Rounded down to whole samples across all channels, so the data never ends inside one;
        // the buffer may then pass the limit by less than one sample.
        cut -= cut % static_cast<uint64_t>(m_frameBytes);
        if (cut >= static_cast<uint64_t>(length))
            return;
        length -= static_cast<int32_t>(cut);
    }
    if (length == 0)
        return;
    deliver(rel, data, static_cast<uint32_t>(length), false);
}

// Refills the shared sample and passes it to the receiver. It runs with m_lock held, so a receiver
// must not call back into a method that takes that lock, such as Stop or SetOutput, on the same
// thread.
OS_Error CAP_DeviceStream::deliver(int64_t time, void* data, uint32_t length, bool endOfStream)
{
    if (!m_sample)
        return OS_ERR_NOT_READY;
    m_sample->clearAttributes();
    // The sample gets the caller's own pointer and is marked as lent. The same object is refilled
    // for the next buffer, so a receiver that keeps it will see its contents change.
    m_sample->setData(data, length);
    m_sample->setTime(time);
    m_sample->setFlags(FK_SAMPLE_LENT | FK_SAMPLE_LIVE, 1);
    // Written on each call, also to clear it, since the sample still carries the flags of its last
    // use.
    m_sample->setFlags(FK_SAMPLE_END_OF_STREAM, endOfStream ? 1 : 0);
    // Having no receiver counts as success, so a timed run can still reach its end.
    return m_receiver ? m_receiver->Receive(m_sample) : 0;
}
