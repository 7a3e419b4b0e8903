#include "QN_FakeCapture.h"

#include <math.h>
#include <unistd.h>

#include "CFK_MediaSample.h"
#include "CFK_MediaTypes.h"
#include "FK_Guid.h"
#include "FK_Results.h"
#include "IFK_Properties.h"

namespace {

std::atomic<int32_t> g_live{0};
/* One frame period of the fake devices. */
const int64_t kTickMs = 40;

} // namespace

/* ---- clock ---- */

QN_FakeClock::QN_FakeClock() { ++g_live; }
QN_FakeClock::~QN_FakeClock() { --g_live; }

OS_Error QN_FakeClock::QueryInterface(const FK_GUID& iid, void** out)
{
    if (FK_IsEqualGUID(iid, IID_IUnknown) || FK_IsEqualGUID(iid, IID_IFK_Clock)) {
        AddRef();
        *out = static_cast<IFK_Clock*>(this);
        return 0;
    }
    *out = nullptr;
    return FK_E_NOINTERFACE;
}

int32_t QN_FakeClock::Release()
{
    const int32_t n = --m_count;
    if (n == 0)
        delete this;
    return n;
}

/* ---- device stream ---- */

class QN_FakeCaptureSource::Stream final : public ICAP_DeviceStream
{
public:
    Stream(QN_FakeCaptureSource* source, std::shared_ptr<QN_FakeDeviceRecord> record)
        : m_source(source), m_record(std::move(record))
    {
        ++g_live;
        m_source->AddRef();
        if (m_record->kind == CAP_DEVICE_VIDEO) {
            const QN_FakeVideoDevice& d = m_source->m_video[m_record->index];
            m_width = d.width;
            m_height = d.height;
            m_frameRate = d.frameRate;
            m_pixelFormat = d.pixelFormat;
        } else {
            const QN_FakeAudioDevice& d = m_source->m_audio[m_record->index];
            m_sampleRate = d.sampleRate;
            m_channels = d.channels;
        }
    }
    ~Stream()
    {
        {
            std::lock_guard<std::mutex> hold(m_source->m_lock);
            auto& list = m_source->m_streams;
            for (auto it = list.begin(); it != list.end(); ++it)
                if (*it == this) {
                    list.erase(it);
                    break;
                }
        }
        FK_SafeRelease(m_receiver);
        FK_SafeRelease(m_sample);
        m_source->Release();
        --g_live;
    }

    OS_Error QueryInterface(const FK_GUID& iid, void** out) override
    {
        if (FK_IsEqualGUID(iid, IID_IUnknown) || FK_IsEqualGUID(iid, IID_ICAP_DeviceStream) ||
            FK_IsEqualGUID(iid, IID_IFK_SourceStreamElement) || FK_IsEqualGUID(iid, IID_IFK_GraphElement)) {
            AddRef();
            *out = static_cast<ICAP_DeviceStream*>(this);
            return 0;
        }
        *out = nullptr;
        return FK_E_NOINTERFACE;
    }
    int32_t AddRef() override { return ++m_count; }
    int32_t Release() override
    {
        const int32_t n = --m_count;
        if (n == 0)
            delete this;
        return n;
    }
    /* A reference unless the stream is already being destroyed (it is still
     * in the source's list until its destructor takes the lock). */
    bool tryAddRef()
    {
        int32_t n = m_count.load();
        while (n > 0)
            if (m_count.compare_exchange_weak(n, n + 1))
                return true;
        return false;
    }

    OS_Error GetInfo(IFK_Properties* info) override
    {
        info->setBool("seekable", 0);
        return info->setString("streamName", m_record->kind == CAP_DEVICE_VIDEO ? "fake video" : "fake audio");
    }
    OS_Error Start(int32_t passMode) override
    {
        if (passMode != 0)
            return 0xF0011;
        m_endSent = false;
        m_started = true;
        return 0;
    }
    OS_Error Stop() override
    {
        if (!m_started.exchange(false))
            return 0xF0009;
        if (!m_endSent.exchange(true)) {
            IFK_SampleReceiver* receiver = takeReceiver();
            if (receiver && sample(0)) {
                m_sample->setData(nullptr, 0);
                m_sample->setFlags(FK_SAMPLE_END_OF_STREAM, 1);
                receiver->Receive(m_sample);
            }
            FK_SafeRelease(receiver);
        }
        return 0;
    }
    OS_Error GetFormat(IFK_MediaType** format) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_record->kind == CAP_DEVICE_VIDEO) {
            CFK_VideoMediaType* v = new CFK_VideoMediaType();
            v->setTimeScale(1000);
            v->setWidth(m_width);
            v->setHeight(m_height);
            v->setStride(m_width);
            v->setPlaneHeight(m_height);
            v->setFrameRate(m_frameRate);
            v->setPixelFormat(m_pixelFormat);
            *format = v;
        } else {
            CFK_AudioMediaType* a = new CFK_AudioMediaType();
            a->setTimeScale(static_cast<uint32_t>(m_sampleRate));
            a->setSampleRate(m_sampleRate);
            a->setChannels(m_channels);
            a->setSampleFormat(FK_SAMPLE_S16);
            *format = a;
        }
        (*format)->AddRef();
        return 0;
    }
    OS_Error SetAllocator(IFK_SamplePool*) override { return 0; }
    OS_Error SetOutput(IFK_SampleReceiver* receiver) override
    {
        if (receiver)
            receiver->AddRef();
        std::lock_guard<std::mutex> hold(m_lock);
        FK_SafeRelease(m_receiver);
        m_receiver = receiver;
        return 0;
    }
    OS_Error SetFormat(IFK_MediaType* format) override
    {
        if (m_started)
            return 0xF0009;
        void* itf = nullptr;
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_record->setFormats;
        if (format->QueryInterface(IID_IFK_VideoMediaType, &itf) == 0) {
            IFK_VideoMediaType* v = static_cast<IFK_VideoMediaType*>(itf);
            m_record->width = m_width = v->getWidth();
            m_record->height = m_height = v->getHeight();
            m_record->frameRate = m_frameRate = v->getFrameRate();
            m_record->pixelFormat = m_pixelFormat = v->getPixelFormat();
            v->Release();
        } else if (format->QueryInterface(IID_IFK_AudioMediaType, &itf) == 0) {
            IFK_AudioMediaType* a = static_cast<IFK_AudioMediaType*>(itf);
            m_record->sampleRate = m_sampleRate = a->getSampleRate();
            m_record->channels = m_channels = a->getChannels();
            a->Release();
        }
        return 0;
    }
    OS_Error showDialog(int32_t) override { return 0; }
    OS_Error showDialogById(int32_t) override { return 0; }
    OS_Error listDialogs(int32_t, UT_KeyValueList*) override { return 0; }
    OS_Error setDuration(double seconds) override
    {
        if (m_started)
            return 0xF0009;
        m_record->duration = seconds;
        ++m_record->durationCalls;
        return 0;
    }
    OS_Error getDialogName(int32_t, const char**) override { return OS_ERR_BAD_PARAMETER; }
    int32_t getDialogCount() override { return 0; }

    int32_t kind() const { return m_record->kind; }

    /* One tick's picture or audio, stamped at tick x 40 ms. */
    void deliver(int64_t tick)
    {
        if (!m_started || m_endSent)
            return;
        IFK_SampleReceiver* receiver = takeReceiver();
        if (!receiver)
            return;
        const double duration = m_record->duration.load();
        if (m_source->m_endAtDuration && duration > 0 && tick * kTickMs >= static_cast<int64_t>(duration * 1000)) {
            if (!m_endSent.exchange(true) && sample(0)) {
                m_sample->setData(nullptr, 0);
                m_sample->setFlags(FK_SAMPLE_END_OF_STREAM, 1);
                receiver->Receive(m_sample);
            }
            receiver->Release();
            return;
        }
        if (m_record->kind == CAP_DEVICE_VIDEO) {
            const uint32_t size = static_cast<uint32_t>(m_width) * static_cast<uint32_t>(m_height) * 3 / 2;
            if (m_width > 0 && m_height > 0 && sample(size)) {
                uint8_t* p = static_cast<uint8_t*>(m_sample->getData());
                const uint8_t luma = static_cast<uint8_t>(16 + (tick * 7) % 200);
                const uint32_t lumaSize = static_cast<uint32_t>(m_width) * static_cast<uint32_t>(m_height);
                for (uint32_t i = 0; i < size; ++i)
                    p[i] = i < lumaSize ? luma : 128;
                m_sample->setTime(tick * kTickMs);
                receiver->Receive(m_sample);
                ++m_record->delivered;
            }
        } else {
            const int32_t frames = static_cast<int32_t>(m_sampleRate * kTickMs / 1000);
            const uint32_t size = static_cast<uint32_t>(frames * m_channels) * 2;
            if (frames > 0 && m_channels > 0 && sample(size)) {
                int16_t* p = static_cast<int16_t*>(m_sample->getData());
                for (int32_t i = 0; i < frames; ++i) {
                    const int64_t n = tick * frames + i;
                    const int16_t v = static_cast<int16_t>(8000 * sin(2 * M_PI * 440.0 * n / m_sampleRate));
                    for (int32_t c = 0; c < m_channels; ++c)
                        p[i * m_channels + c] = v;
                }
                m_sample->setTime(tick * frames);
                receiver->Receive(m_sample);
                ++m_record->delivered;
            }
        }
        receiver->Release();
    }

private:
    IFK_SampleReceiver* takeReceiver()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_receiver)
            m_receiver->AddRef();
        return m_receiver;
    }
    /* The stream's own sample with a buffer of at least size bytes. */
    bool sample(uint32_t size)
    {
        if (!m_sample || m_capacity < size) {
            FK_SafeRelease(m_sample);
            m_sample = CFK_MediaSample::Create(size);
            if (!m_sample)
                return false;
            m_sample->AddRef();
            m_buffer = m_sample->getData();
            m_capacity = size;
        }
        m_sample->clearAttributes();
        m_sample->setData(m_buffer, size);
        return true;
    }

    std::atomic<int32_t> m_count{0};
    QN_FakeCaptureSource* m_source;
    std::shared_ptr<QN_FakeDeviceRecord> m_record;
    std::mutex m_lock; /* guards the receiver and the format */
    IFK_SampleReceiver* m_receiver = nullptr;
    IFK_MediaSample* m_sample = nullptr;
    void* m_buffer = nullptr;
    uint32_t m_capacity = 0;
    std::atomic<bool> m_started{false}, m_endSent{false};
    int32_t m_width = 0, m_height = 0, m_pixelFormat = 0, m_sampleRate = 0, m_channels = 0;
    double m_frameRate = 0;
};

/* ---- source ---- */

QN_FakeCaptureSource::QN_FakeCaptureSource(QN_FakeClock* clock, std::vector<QN_FakeVideoDevice> video,
                                           std::vector<QN_FakeAudioDevice> audio, int32_t realMsPerTick)
    : m_clock(clock), m_video(std::move(video)), m_audio(std::move(audio)), m_realMsPerTick(realMsPerTick)
{
    ++g_live;
    m_clock->AddRef();
}

QN_FakeCaptureSource::~QN_FakeCaptureSource()
{
    Stop();
    m_clock->Release();
    --g_live;
}

OS_Error QN_FakeCaptureSource::QueryInterface(const FK_GUID& iid, void** out)
{
    if (FK_IsEqualGUID(iid, IID_IUnknown) || FK_IsEqualGUID(iid, IID_ICAP_CaptureSource)) {
        AddRef();
        *out = static_cast<ICAP_CaptureSource*>(this);
        return 0;
    }
    *out = nullptr;
    return FK_E_NOINTERFACE;
}

int32_t QN_FakeCaptureSource::Release()
{
    const int32_t n = --m_count;
    if (n == 0)
        delete this;
    return n;
}

OS_Error QN_FakeCaptureSource::Start()
{
    if (m_running.exchange(true))
        return 0xF0009;
    ++starts;
    m_thread = std::thread([this] { run(); });
    return 0;
}

OS_Error QN_FakeCaptureSource::Stop()
{
    if (!m_running.exchange(false))
        return 0xF0009;
    if (m_thread.joinable())
        m_thread.join();
    return 0;
}

void QN_FakeCaptureSource::run()
{
    for (int64_t tick = 0; m_running; ++tick) {
        std::vector<Stream*> open;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            for (Stream* s : m_streams)
                if (s->tryAddRef())
                    open.push_back(s);
        }
        /* The clock shows the capture time of the tick's samples. */
        if (tick > 0)
            m_clock->advance(kTickMs + kTickMs * m_clockAheadPercent / 100);
        for (Stream* s : open) {
            s->deliver(tick);
            s->Release();
        }
        usleep(static_cast<useconds_t>(m_realMsPerTick) * 1000);
    }
}

OS_Error QN_FakeCaptureSource::getDeviceCount(int32_t kind, int32_t* count)
{
    *count = kind == CAP_DEVICE_VIDEO   ? static_cast<int32_t>(m_video.size())
             : kind == CAP_DEVICE_AUDIO ? static_cast<int32_t>(m_audio.size())
             : kind == CAP_DEVICE_ANY   ? static_cast<int32_t>(m_video.size() + m_audio.size())
                                        : 0;
    return 0;
}

OS_Error QN_FakeCaptureSource::getDeviceName(int32_t kind, int32_t index, const char** name)
{
    if (kind == CAP_DEVICE_VIDEO && index >= 0 && index < static_cast<int32_t>(m_video.size())) {
        *name = m_video[index].name.c_str();
        return 0;
    }
    if (kind == CAP_DEVICE_AUDIO && index >= 0 && index < static_cast<int32_t>(m_audio.size())) {
        *name = m_audio[index].name.c_str();
        return 0;
    }
    return OS_ERR_BAD_PARAMETER;
}

OS_Error QN_FakeCaptureSource::createStream(int32_t kind, int32_t index, ICAP_DeviceStream** stream)
{
    const char* name = nullptr;
    OS_Error err = getDeviceName(kind, index, &name);
    if (err != 0)
        return err;
    auto record = std::make_shared<QN_FakeDeviceRecord>();
    record->kind = kind;
    record->index = index;
    Stream* made = new Stream(this, record);
    made->AddRef();
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_streams.push_back(made);
        m_records.push_back(record);
    }
    ++opens;
    *stream = made;
    return 0;
}

OS_Error QN_FakeCaptureSource::getClock(IFK_Clock** clock)
{
    m_clock->AddRef();
    *clock = m_clock;
    return 0;
}

std::vector<std::shared_ptr<QN_FakeDeviceRecord>> QN_FakeCaptureSource::devices() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_records;
}

int32_t QN_FakeCaptureLive() { return g_live; }
