/* A track of an importer as a source stream with its reader thread. */
#include "FI_TrackImporter.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "FI_QuirnFileSource.h"
#include "OS_Time.h"

namespace {

/* The two reader threads of one source stay this close (ms). */
constexpr int64_t kMaxLead = 5000;
constexpr uint32_t kPacingSleep = 100;

/* Media-type pixel format and row stride for a track pixel format. */
bool mediaLayout(int32_t trackFormat, int32_t width, int32_t* pixelFormat, int32_t* stride, bool* planar)
{
    *planar = false;
    switch (trackFormat) {
    case QN_FRAME_RGB24:
        *pixelFormat = FK_PIXEL_RGB24;
        *stride = width * 3;
        return true;
    case QN_FRAME_RGB32:
        *pixelFormat = FK_PIXEL_RGB32;
        *stride = width * 4;
        return true;
    case QN_FRAME_YUV420:
        *pixelFormat = FK_PIXEL_YUV420;
        *stride = width;
        *planar = true;
        return true;
    case QN_FRAME_RGB24_PADDED:
        *pixelFormat = FK_PIXEL_RGB24;
        *stride = ((width + 1) * 3 / 4) * 4;
        return true;
    default:
        return false;
    }
}

} // namespace

FI_TrackImporter::FI_TrackImporter(FI_QuirnFileSource* owner, IFK_ComponentFactory* factory, IFK_Lock* lock,
                                   bool video, FI_Importer* importer, OS_Error* result)
    : m_owner(owner), m_video(video), m_elementSize(video ? 1 : 4), m_factory(factory), m_lock(lock),
      m_importer(importer)
{
    m_factory->AddRef();
    m_lock->AddRef();
    m_importer->addRef();

    OS_Error err = 0;
    FI_FormatRequest request = {video ? 1 : 0, nullptr};
    if (m_importer->getFormat(&request) != 0 || !request.format) {
        m_importer->freeFormat(&request);
        *result = OS_ERR_INTERNAL;
        return;
    }
    void* object = nullptr;
    if (video) {
        const FI_VideoFormat* format = static_cast<const FI_VideoFormat*>(request.format);
        err = m_factory->createInstance(CLSID_CFK_VideoMediaType, &object);
        if (err == 0) {
            m_videoType = static_cast<IFK_VideoMediaType*>(static_cast<IFK_Unknown*>(object));
            m_videoType->setTimeScale(static_cast<uint32_t>(m_importer->getTimeScale()));
            m_videoType->setWidth(format->width);
            m_videoType->setHeight(format->height);
            m_videoType->setFrameRate(format->frameRate);
            m_videoType->setPixelAspect(format->aspectNum, format->aspectDen);
            FI_VideoTrack* track = m_importer->getVideoTrack();
            int32_t pixelFormat = 0, stride = 0;
            bool planar = false;
            if (!track || !mediaLayout(track->getPixelFormat(), format->width, &pixelFormat, &stride, &planar)) {
                err = OS_ERR_NOT_IMPLEMENTED;
            } else {
                m_videoType->setPixelFormat(pixelFormat);
                m_videoType->setStride(stride);
                if (planar)
                    m_videoType->setPlaneHeight(format->height);
                m_duration = format->frameRate > 0
                                 ? static_cast<double>(format->frameCount + 1) / static_cast<double>(format->frameRate)
                                 : 0.0;
            }
        }
    } else {
        const FI_AudioFormat* format = static_cast<const FI_AudioFormat*>(request.format);
        err = m_factory->createInstance(CLSID_CFK_AudioMediaType, &object);
        if (err == 0) {
            m_audioType = static_cast<IFK_AudioMediaType*>(static_cast<IFK_Unknown*>(object));
            m_audioType->setTimeScale(static_cast<uint32_t>(m_importer->getTimeScale()));
            m_audioType->setChannels(format->channels);
            m_audioType->setChannelLayout(format->channelLayout);
            m_audioType->setSampleRate(format->sampleRate);
            m_audioType->setSampleFormat(FK_SAMPLE_FLOAT);
            const double perSecond = static_cast<double>(format->channels) * format->sampleRate;
            m_duration = perSecond > 0 ? static_cast<double>(format->length + 1) / perSecond : 0.0;
        }
    }
    m_importer->freeFormat(&request);
    *result = err;
}

FI_TrackImporter::~FI_TrackImporter()
{
    if (m_thread) {
        m_stopFlag.store(true);
        if (m_video) {
            if (FI_VideoTrack* t = m_importer->getVideoTrack())
                t->stop();
        } else if (FI_AudioTrack* t = m_importer->getAudioTrack()) {
            t->stop();
        }
        OS_ThreadDestroy(m_thread);
        m_thread = nullptr;
    }
    /* Frame samples change the importer's count under the same lock. */
    m_lock->lock();
    m_importer->release();
    m_lock->unlock();
    FK_SafeRelease(m_receiver);
    FK_SafeRelease(m_lock);
    FK_SafeRelease(m_videoType);
    FK_SafeRelease(m_audioType);
    FK_SafeRelease(m_factory);
}

OS_Error FI_TrackImporter::QueryInterface(const FK_GUID& iid, void** out)
{
    if (!out)
        return OS_ERR_NULL_POINTER;
    if (FK_IsEqualGUID(iid, IID_IUnknown) || FK_IsEqualGUID(iid, IID_IFK_SourceStream) ||
        FK_IsEqualGUID(iid, IID_IFK_SourceStreamElement) || FK_IsEqualGUID(iid, IID_IFK_GraphElement)) {
        AddRef();
        *out = static_cast<IFK_SourceStream*>(this);
        return 0;
    }
    *out = nullptr;
    return FK_E_NOINTERFACE;
}

int32_t FI_TrackImporter::AddRef()
{
    return ++m_refCount;
}

int32_t FI_TrackImporter::Release()
{
    int32_t n = --m_refCount;
    if (n == 0)
        delete this;
    return n;
}

OS_Error FI_TrackImporter::GetInfo(IFK_Properties* info)
{
    if (!info)
        return OS_ERR_NULL_POINTER;
    OS_Error err = info->setString("filterName", "fileTrackImporter");
    if (err == 0)
        err = info->setString("filterDescription", "Track importer");
    if (err == 0)
        err = info->setDouble("duration", m_duration);
    if (err == 0)
        err = info->setBool("seekable", m_importer->isSeekable() ? 1 : 0);
    if (err == 0)
        err = info->setString("streamName", m_video ? "Video track" : "Audio track");
    if (err == 0) {
        FI_VideoTrack* video = m_video ? m_importer->getVideoTrack() : nullptr;
        FI_AudioTrack* audio = m_video ? nullptr : m_importer->getAudioTrack();
        err = info->setBool("durationEstimated",
                            (video && video->lengthEstimated()) || (audio && audio->lengthEstimated()) ? 1 : 0);
    }
    if (err == 0 && !m_video) {
        if (FI_AudioTrack* track = m_importer->getAudioTrack()) {
            err = info->setInt64("damagedFrames", track->damagedFrames());
            double at = 0, seconds = 0;
            const double shift = static_cast<double>(m_shiftMs.load()) * 0.001;
            const int64_t gaps = track->filledSilenceWithin(std::max(m_startTime, 0.0) + shift,
                                                            m_stopTime >= 0 ? m_stopTime + shift : m_stopTime, &at,
                                                            &seconds);
            if (err == 0)
                err = info->setInt64("filledGaps", gaps);
            if (err == 0)
                err = info->setDouble("filledGapAt", at);
            if (err == 0)
                err = info->setDouble("filledSilence", seconds);
            int64_t damaged = 0, joined = 0, repeated = 0;
            track->timeRepairs(&damaged, &joined, &repeated);
            if (err == 0)
                err = info->setInt64("damagedTimestamps", damaged);
            if (err == 0)
                err = info->setInt64("joinedRecordings", joined);
            if (err == 0)
                err = info->setInt64("repeatedPackets", repeated);
            const char* folder = nullptr;
            const int scratch = track->scratchWriteError(&folder);
            if (err == 0 && scratch != 0)
                err = info->setInt("scratchWriteError", scratch);
            if (err == 0 && scratch != 0 && folder)
                err = info->setString("scratchFolder", folder);
        }
    }
    if (err == 0 && m_video)
        if (FI_VideoTrack* track = m_importer->getVideoTrack())
            if (const char* warning = track->displayWarning())
                err = info->setString("displayWarning", warning);
    /* A file cut short inside the stream: how much of it the file held. */
    const double kept = m_owner->cutStreamKept(m_video, m_importer->takenStream(m_video));
    if (err == 0 && kept >= 0)
        err = info->setDouble("cutShortAt", kept);
    const std::pair<const char*, const char*> choice[] = {{"takenStream", m_importer->takenStream(m_video)},
                                                          {"takenProgram", m_importer->takenProgram(m_video)},
                                                          {"streamsLeftAside", m_importer->streamsLeftAside()}};
    for (const auto& c : choice)
        if (err == 0 && c.second)
            err = info->setString(c.first, c.second);
    return err;
}

OS_Error FI_TrackImporter::Start(int32_t)
{
    if (m_thread)
        Stop();
    m_stopFlag.store(false);
    m_owner->streamStarted(m_video);
    m_lock->lock();
    /* Both tracks start where the cut's first picture is, and the stop
     * moves with it. */
    const int64_t startMs = static_cast<int64_t>(m_startTime * 1000.0);
    m_shiftMs = startMs > 0 ? std::max<int64_t>(m_owner->cutStartFor(startMs) - startMs, 0) : 0;
    const OS_Error seekErr = m_importer->seek(startMs + m_shiftMs.load(), m_video ? FI_seekVideo : FI_seekAudio);
    m_lock->unlock();
    if (seekErr != 0)
        return OS_ERR_INTERNAL;
    m_thread = OS_ThreadCreate(threadProc, this, OS_THREAD_PRIORITY_NORMAL);
    if (!m_thread)
        return OS_ERR_OUT_OF_MEMORY;
    return 0;
}

OS_Error FI_TrackImporter::Stop()
{
    m_stopFlag.store(true);
    /* Without the lock: a read blocked inside the importer must be able to
     * end. */
    if (m_video) {
        if (FI_VideoTrack* t = m_importer->getVideoTrack())
            t->stop();
    } else if (FI_AudioTrack* t = m_importer->getAudioTrack()) {
        t->stop();
    }
    if (m_thread) {
        OS_ThreadDestroy(m_thread);
        m_thread = nullptr;
    }
    return 0;
}

OS_Error FI_TrackImporter::GetFormat(IFK_MediaType** format)
{
    if (!format)
        return OS_ERR_NULL_POINTER;
    IFK_MediaType* type = m_video ? static_cast<IFK_MediaType*>(m_videoType) : static_cast<IFK_MediaType*>(m_audioType);
    if (!type)
        return OS_ERR_INTERNAL;
    type->AddRef();
    *format = type;
    return 0;
}

OS_Error FI_TrackImporter::SetAllocator(IFK_SamplePool*)
{
    return 0;
}

OS_Error FI_TrackImporter::SetOutput(IFK_SampleReceiver* receiver)
{
    if (receiver)
        receiver->AddRef();
    FK_SafeRelease(m_receiver);
    m_receiver = receiver;
    return 0;
}

OS_Error FI_TrackImporter::SetTimeRange(double startTime, double stopTime)
{
    m_startTime = startTime;
    m_stopTime = stopTime;
    return 0;
}

int FI_TrackImporter::threadProc(void* arg)
{
    static_cast<FI_TrackImporter*>(arg)->readerLoop();
    return 0;
}

/* With the lock held by the caller. */
int64_t FI_TrackImporter::positionDifference()
{
    return m_owner->getVideoPosition() - m_owner->getAudioPosition();
}

OS_Error FI_TrackImporter::readFrame(QN_Frame** frame, int64_t* difference)
{
    OS_Error err = FI_NOT_OPENED;
    m_lock->lock();
    if (m_video) {
        if (FI_VideoTrack* t = m_importer->getVideoTrack())
            err = t->readNext(frame, -1);
    } else if (FI_AudioTrack* t = m_importer->getAudioTrack()) {
        err = t->readNext(frame);
    }
    *difference = positionDifference();
    m_lock->unlock();
    return err;
}

void FI_TrackImporter::readerLoop()
{
    int64_t previousTime = -1;
    int64_t lastStep = 1;
    int64_t timeScale = 0;
    IFK_MediaSample* kept = nullptr;
    QN_FramePool* pool = m_importer->framePool();
    /* A frame read but not delivered goes back to the track. */
    auto giveBack = [&](QN_Frame* frame) {
        m_lock->lock();
        pool->returnFrame(frame, m_video);
        m_lock->unlock();
    };
    while (!m_stopFlag.load()) {
        QN_Frame* frame = nullptr;
        int64_t d = 0;
        const OS_Error err = readFrame(&frame, &d);
        if (err == FI_END_OF_TRACK)
            break;
        if (err != 0 || !frame) {
            /* No end of stream after a read error; the other stream no
             * longer waits for this one. */
            m_owner->streamFinished(m_video);
            return;
        }
        if (m_stopTime >= 0) {
            const int64_t limit = static_cast<int64_t>(m_stopTime * static_cast<double>(frame->timeScale)) +
                                  m_shiftMs.load() * frame->timeScale / 1000;
            if (frame->time >= limit) {
                const int64_t scale = frame->timeScale;
                giveBack(frame);
                if (kept && !showKeptPictureToStop(kept, scale, limit, &previousTime, &lastStep)) {
                    kept->Release();
                    m_owner->streamFinished(m_video);
                    return;
                }
                /* A stop during the fill ends the stream where it got. */
                if (!m_stopFlag.load())
                    lastStep = limit - previousTime;
                break;
            }
        }
        while (!m_stopFlag.load() && (m_video ? d > kMaxLead : d < -kMaxLead)) {
            OS_Sleep(kPacingSleep);
            m_lock->lock();
            d = positionDifference();
            m_lock->unlock();
        }
        /* A frame given back at the stop does not move the end of stream,
         * which follows the last frame delivered. */
        if (m_stopFlag.load()) {
            giveBack(frame);
            break;
        }
        /* The first picture has no step before it: it lasts a period of
         * the track's rate until the next one says otherwise (a cut of the
         * last picture or a file of one picture would else end it as far
         * after its time as it is from zero). */
        lastStep = previousTime >= 0 || !m_video ? frame->time - previousTime : firstStep(frame->timeScale);
        previousTime = frame->time;
        timeScale = frame->timeScale;

        OS_Error sampleErr = 0;
        QN_FrameSample* sample =
            new (std::nothrow) QN_FrameSample(m_lock, m_video, m_elementSize, frame, pool, &sampleErr);
        if (!sample || sampleErr != 0) {
            delete sample;
            giveBack(frame);
            m_owner->streamFinished(m_video);
            return;
        }
        /* The frame goes back to the track when the last user of the
         * sample lets go, possibly on another thread. */
        sample->setFlags(FK_SAMPLE_LENT, 1);
        sample->AddRef();
        const OS_Error deliverErr = m_receiver ? m_receiver->Receive(sample) : 0;
        /* A cut's last picture may have to stay up to the stop time: it is
         * kept out of the track's pool until the next one. */
        if (deliverErr == 0 && m_video && m_stopTime >= 0) {
            if (kept)
                kept->Release();
            kept = sample;
        } else {
            sample->Release();
        }
        if (deliverErr != 0) {
            if (kept)
                kept->Release();
            m_owner->streamFinished(m_video);
            return;
        }
    }
    if (kept)
        kept->Release();
    /* A cut whose track ends before its stop: the last picture is shown
     * up to the track's end, never past the stop asked. */
    int64_t end = previousTime + lastStep;
    if (m_video && m_stopTime >= 0 && timeScale > 0)
        end = std::min(end, static_cast<int64_t>(m_stopTime * static_cast<double>(timeScale)) +
                                m_shiftMs.load() * timeScale / 1000);
    sendEndOfStream(std::max(end, previousTime + 1));
}

int64_t FI_TrackImporter::firstStep(int64_t scale) const
{
    const double rate = m_videoType ? m_videoType->getFrameRate() : 0;
    return rate > 0 ? std::max<int64_t>(std::llround(static_cast<double>(scale) / rate), 1) : 1;
}

bool FI_TrackImporter::showKeptPictureToStop(IFK_MediaSample* kept, int64_t scale, int64_t stop, int64_t* lastTime,
                                             int64_t* lastStep)
{
    /* The input goes on after the stop time but holds no picture between
     * the last one delivered and it (a recording paused there, a still
     * stretch of a screen recording). A run of the whole file shows that
     * picture until the next one; the cut shows it up to its stop, again at
     * the pictures' rate and ending a picture before the stop, so that the
     * pictures run to the cut's end as they do elsewhere in it. */
    const double rate = m_videoType ? m_videoType->getFrameRate() : 0;
    const int64_t period = rate > 0 ? std::llround(static_cast<double>(scale) / rate) : 0;
    if (period <= 0)
        return true;
    for (int64_t k = (stop - *lastTime - period / 2) / period; k >= 1 && !m_stopFlag.load(); --k) {
        const int64_t at = stop - k * period;
        /* As far ahead of the sound as any picture may be. */
        for (;;) {
            m_lock->lock();
            const int64_t lead = at * 1000 / scale - m_owner->getAudioPosition();
            m_lock->unlock();
            if (lead <= kMaxLead || m_stopFlag.load())
                break;
            OS_Sleep(kPacingSleep);
        }
        if (m_stopFlag.load())
            break;
        void* object = nullptr;
        if (m_factory->createInstance(CLSID_CFK_MediaSample, &object) != 0)
            return false;
        IFK_MediaSample* again = static_cast<IFK_MediaSample*>(static_cast<IFK_Unknown*>(object));
        again->setData(kept->getData(), kept->getSize());
        kept->copyAttributesTo(again);
        again->setTime(at);
        again->setFlags(FK_SAMPLE_LENT, 1);
        const OS_Error err = m_receiver ? m_receiver->Receive(again) : 0;
        again->Release();
        if (err != 0)
            return false;
        *lastStep = at - *lastTime;
        *lastTime = at;
    }
    return true;
}

void FI_TrackImporter::sendEndOfStream(int64_t time)
{
    m_owner->streamFinished(m_video);
    void* object = nullptr;
    if (m_factory->createInstance(CLSID_CFK_MediaSample, &object) != 0)
        return;
    IFK_MediaSample* eos = static_cast<IFK_MediaSample*>(static_cast<IFK_Unknown*>(object));
    eos->setTime(time);
    eos->setFlags(FK_SAMPLE_END_OF_STREAM, 1);
    if (m_receiver)
        m_receiver->Receive(eos);
    eos->Release();
}
