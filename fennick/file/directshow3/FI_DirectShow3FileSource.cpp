/* The file source of the DirectShow file-source library and its tracks. */
#include "FI_DirectShow3FileSource.h"

#include "AV_Log.h"
#include "AV_StreamReport.h"
#include "FK_Guid.h"
#include "OS_Log.h"
#include "OS_Time.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <utility>

namespace dsvane3 {

namespace {

/* Gaps between audio buffers shorter than this (100 ns units: 10 ms) are
 * the time stamps' rounding, not missing sound. */
constexpr int64_t kAudioGapTolerance = 100000;
/* Silence longer than this (100 ns: 2 s) filled into a gap of the sound's
 * time stamps is told to the operator. */
constexpr int64_t kToldGap = 20000000;
const char kSourceFile[] = "fennick\\file\\directshow3\\FI_DirectShow3FileSource";
const char kTrackFile[] = "fennick\\file\\directshow3\\FI_DirectShow3Track";
constexpr OS_Error kNoStream = 1014;
constexpr OS_Error kAborted = 0xF0009;
constexpr OS_Error kNoFileName = 0xF0003;
/* The branches of one file stay this close (100 ns), as the reader threads
 * of the other file sources do. */
constexpr int64_t kMaxLead = 50000000;
constexpr int kPaceSleepMs = 10;
/* Wall time (ms) one sample waits for the branch behind at most: the
 * demuxer feeds both branches, and a branch that cannot go on must not
 * hold the other for good. */
constexpr int64_t kPaceLimit = 30000;
} // namespace

/* ---- track ---- */

FI_DirectShow3Track::FI_DirectShow3Track(IFK_ComponentFactory* factory, bool video, FI_DirectShowGrabber* grabber,
                                         FI_SampleGrabberFilter* filter, OS_Error* result)
    : m_video(video), m_factory(factory), m_grabber(grabber), m_filter(filter)
{
    m_factory->AddRef();
    m_grabber->AddRef();
    m_filter->AddRef();
    *result = readFormat();
    if (*result != 0)
        return;
    void* object = nullptr;
    OS_Error err = m_factory->createInstance(CLSID_CFK_MediaSample, &object);
    if (err != 0) {
        *result = err;
        return;
    }
    m_sample = static_cast<IFK_MediaSample*>(static_cast<IFK_Unknown*>(object));
    object = nullptr;
    if (m_video) {
        err = m_factory->createInstance(CLSID_CFK_VideoMediaType, &object);
        if (err != 0) {
            *result = err;
            return;
        }
        m_videoType = static_cast<IFK_VideoMediaType*>(static_cast<IFK_Unknown*>(object));
        int width = 0, height = 0, code = 0, bits = 0;
        float rate = 0;
        m_grabber->getVideoFormat(&width, &height, &rate, &code, &bits);
        const int64_t frames = static_cast<int64_t>(static_cast<double>(m_grabber->getVideoDuration()) * rate);
        m_videoType->setTimeScale(10000000);
        m_videoType->setWidth(width);
        m_videoType->setHeight(height);
        m_videoType->setFrameRate(rate);
        int aspectNum = 1, aspectDen = 1;
        m_grabber->getPixelAspect(&aspectNum, &aspectDen);
        m_videoType->setPixelAspect(aspectNum, aspectDen);
        m_videoType->setPixelFormat(FK_PIXEL_RGB24);
        m_videoType->setStride(-(((width + 1) * 3) / 4) * 4); /* rows bottom-up */
        m_duration = static_cast<double>(frames + 1) / rate;
    } else {
        err = m_factory->createInstance(CLSID_CFK_AudioMediaType, &object);
        if (err != 0) {
            *result = err;
            return;
        }
        m_audioType = static_cast<IFK_AudioMediaType*>(static_cast<IFK_Unknown*>(object));
        const int64_t samples = static_cast<int64_t>(static_cast<double>(m_grabber->getAudioDuration()) * m_sampleRate *
                                                     m_channels);
        m_audioType->setTimeScale(10000000);
        m_audioType->setChannels(m_channels);
        m_audioType->setChannelLayout(m_channelMask);
        m_audioType->setSampleRate(m_sampleRate);
        m_audioType->setSampleFormat(m_bitsPerSample == 8 ? FK_SAMPLE_U8 : FK_SAMPLE_S16);
        m_duration = static_cast<double>(samples + 1) / (static_cast<double>(m_sampleRate) * m_channels);
    }
}

FI_DirectShow3Track::~FI_DirectShow3Track()
{
    /* Waits for a callback in flight; none reaches this track afterwards. */
    m_filter->SetCallback(nullptr, nullptr);
    keepPicture(-1, nullptr);
    keepPictureBeforeStart(nullptr);
    FK_SafeRelease(m_sample);
    m_filter->Release();
    m_grabber->Release();
    FK_SafeRelease(m_receiver);
    FK_SafeRelease(m_videoType);
    FK_SafeRelease(m_audioType);
    m_factory->Release();
}

int32_t FI_DirectShow3Track::Release()
{
    const int32_t n = --m_refCount;
    if (n == 0)
        delete this;
    return n;
}

OS_Error FI_DirectShow3Track::readFormat()
{
    if (m_video) {
        int code = 0, bits = 0;
        float rate = 0;
        m_grabber->getVideoFormat(&m_width, &m_height, &rate, &code, &bits);
        const float duration = m_grabber->getVideoDuration();
        if (rate == 0 || 1.0f / rate >= duration)
            return 1000;
        OS_LogInfo("FI_Video", kTrackFile, __LINE__, "Grabber : %dx%d at %g fps", m_width, m_height,
                   static_cast<double>(rate));
        return 0;
    }
    m_grabber->getAudioFormat(&m_sampleRate, &m_channels, &m_bitsPerSample);
    m_channelMask = m_grabber->getAudioChannelMask();
    /* Without a PCM format the byte rate is 0: the cut and the duration
     * would divide by it, so the branch gets no track. */
    if (static_cast<int64_t>(m_sampleRate) * m_channels * m_bitsPerSample / 8 <= 0)
        return 1000;
    return 0;
}

OS_Error FI_DirectShow3Track::QueryInterface(const FK_GUID& iid, void** out)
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

OS_Error FI_DirectShow3Track::GetInfo(IFK_Properties* info)
{
    OS_Error err = info->setString("filterName", "fileTrackImporter");
    if (err == 0)
        err = info->setString("filterDescription", "Track importer");
    if (err == 0)
        err = info->setDouble("duration", m_duration);
    if (err == 0)
        err = info->setBool("seekable", 1);
    if (err == 0)
        err = info->setString("streamName", m_video ? "Video track" : "Audio track");
    if (err == 0)
        err = info->setBool("durationEstimated", m_video ? m_grabber->videoDurationEstimated()
                                                         : m_grabber->audioDurationEstimated());
    if (err == 0 && m_video && !m_grabber->displayWarning().empty())
        err = info->setString("displayWarning", m_grabber->displayWarning().c_str());
    /* A file cut short inside the stream: how much of it the file held. */
    const double kept = m_source ? m_source->cutStreamKept(m_video, m_grabber->takenStream(m_video)) : -1;
    if (err == 0 && kept >= 0)
        err = info->setDouble("cutShortAt", kept);
    const std::pair<const char*, const std::string*> choice[] = {
        {"takenStream", &m_grabber->takenStream(m_video)},
        {"takenProgram", &m_grabber->takenProgram(m_video)},
        {"streamsLeftAside", &m_grabber->streamsLeftAside()}};
    for (const auto& c : choice)
        if (err == 0 && !c.second->empty())
            err = info->setString(c.first, c.second->c_str());
    const ds::DS_TimeRepairs repairs = m_grabber->timeRepairs();
    if (err == 0)
        err = info->setInt64("damagedTimestamps", repairs.damagedTimestamps);
    if (err == 0)
        err = info->setInt64("joinedRecordings", repairs.joinedRecordings);
    if (err == 0)
        err = info->setInt64("repeatedPackets", repairs.repeatedPackets);
    if (err == 0)
        err = info->setInt64("damagedPackets", m_video ? repairs.damagedVideo : repairs.damagedAudio);
    /* Damage only the decoder saw (bit errors in whole packets); where
     * packets were lost or marked in error, that is told already. */
    const int64_t decoded = m_video ? repairs.decoderDamagedVideo : repairs.decoderDamagedAudio;
    if (err == 0 && decoded > 0 && (m_video ? repairs.damagedVideo : repairs.damagedAudio) == 0)
        err = info->setInt64(m_video ? "damagedPictures" : "damagedSoundFrames", decoded);
    if (err == 0 && !repairs.holes.empty()) {
        /* "from to" in seconds, one pair after the other. */
        std::string holes;
        for (const auto& [from, to] : repairs.holes) {
            char pair[64];
            snprintf(pair, sizeof(pair), "%s%.6f %.6f", holes.empty() ? "" : " ", from, to);
            holes += pair;
        }
        err = info->setString("inputHoles", holes.c_str());
    }
    if (err == 0 && !m_video) {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        err = info->setInt64("filledGaps", m_filledGaps);
        if (err == 0)
            err = info->setDouble("filledGapAt", static_cast<double>(m_firstGapAt) / 1e7);
        if (err == 0)
            err = info->setDouble("filledSilence", static_cast<double>(m_filledTime) / 1e7);
    }
    return err;
}

OS_Error FI_DirectShow3Track::Start(int32_t)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    OS_LogInfo("FI_DS", kTrackFile, __LINE__, "start track");
    m_lastSampleTime = -1;
    m_audioNext = -1;
    m_filledGaps = 0;
    m_firstGapAt = 0;
    m_filledTime = 0;
    m_firstSampleTime = -1;
    m_rangeShift = 0;
    keepPicture(-1, nullptr);
    keepPictureBeforeStart(nullptr);
    m_aborted = false;
    m_started = true;
    m_flowing = true;
    return 0;
}

OS_Error FI_DirectShow3Track::Stop()
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_started = false;
    m_flowing = false;
    return m_aborted ? kAborted : 0;
}

OS_Error FI_DirectShow3Track::GetFormat(IFK_MediaType** format)
{
    if (!format)
        return OS_ERR_NULL_POINTER;
    IFK_MediaType* type = m_video ? static_cast<IFK_MediaType*>(m_videoType) : static_cast<IFK_MediaType*>(m_audioType);
    if (!type)
        return OS_ERR_NULL_POINTER;
    type->AddRef();
    *format = type;
    return 0;
}

OS_Error FI_DirectShow3Track::SetAllocator(IFK_SamplePool*) { return 0; }

OS_Error FI_DirectShow3Track::SetOutput(IFK_SampleReceiver* receiver)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (receiver)
        receiver->AddRef();
    FK_SafeRelease(m_receiver);
    m_receiver = receiver;
    return 0;
}

OS_Error FI_DirectShow3Track::SetTimeRange(double startTime, double stopTime)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_lastSampleTime = -1;
    m_startTime = startTime;
    m_stopTime = stopTime;
    m_grabber->setStartTime(startTime);
    m_grabber->setStopTime(stopTime);
    return 0;
}

void FI_DirectShow3Track::pace(int64_t t)
{
    /* Waits on the streaming thread, without the track's lock; the demuxer
     * keeps feeding the other branch meanwhile. A stream waiting here has
     * reached t: the picture before it stays on screen until then, and the
     * sound's gap before it is silence, at no cost either way. So when both
     * streams jump together (a recording paused and resumed), the sound
     * finds the pictures at the gap and fills it, and the pictures wait for
     * the fill; when one stream jumps alone (a broadcast whose sound runs
     * on ahead), the other goes on up to the gap while the first waits
     * there; instead of each waiting for the other's next delivery until
     * the limit. The sound's own place advances with its fill. */
    m_pacedTime = t;
    int64_t begun = OS_GetCurrentTime();
    int64_t lead = m_source ? m_source->leadOver(this, t) : 0;
    /* The renderers' clock learns it too, so that it passes over the gap
     * now: the other stream's renderer would otherwise follow a clock held
     * back by this stream's last sample, at normal speed. */
    if (lead > kMaxLead && m_clock) {
        if (m_video)
            m_clock->SetVideoTime(t);
        else
            m_clock->SetAudioTime(t);
    }
    while (m_flowing.load() && m_source && lead > kMaxLead && OS_GetCurrentTime() - begun < kPaceLimit) {
        OS_Sleep(kPaceSleepMs);
        /* The limit is for a branch that stays where it is: one that moves
         * (a long gap being filled) is waited for. */
        const int64_t now = m_source->leadOver(this, t);
        if (now < lead)
            begun = OS_GetCurrentTime();
        lead = now;
    }
    m_pacedTime = -1;
}

int FI_DirectShow3Track::deliver(int64_t t, const uint8_t* data, long bytes, int32_t attribute2, int32_t attribute3,
                                 int64_t end, ds::DS_MediaSample* holder)
{
    if (data && bytes > 0)
        pace(t);
    /* A sound that starts late, or a cut's, is placed against the first
     * picture, so it waits for it, without the lock: for as long as the
     * pictures' branch flows, not for a fixed while, or a busy machine would
     * move the cut's sound by the pictures' lead. The demuxer feeds the
     * pictures' branch while this one waits; only a branch stuck for good
     * is left behind, after the pacing's own limit. */
    if (!m_video && data && bytes > 0 && m_audioNext < 0 && (m_startTime > 0 || t > kAudioGapTolerance) &&
        m_source && m_source->hasVideo()) {
        const int64_t begun = OS_GetCurrentTime();
        while (m_flowing.load() && m_source->firstVideoTime() < 0 && m_source->videoFlowing() &&
               OS_GetCurrentTime() - begun < kPaceLimit)
            OS_Sleep(kPaceSleepMs);
        if (m_source->firstVideoTime() < 0 && m_source->videoFlowing())
            OS_LogWarning("FIG", kTrackFile, __LINE__, "No first picture after %lld ms: the sound goes on without it",
                          static_cast<long long>(kPaceLimit));
    }
    /* The source stopped while this sample waited: the stream ends where it
     * got, short of a picture past a gap that the other stream never
     * reached. */
    if (data && bytes > 0 && !m_flowing.load())
        return 1;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return deliverLocked(t, data, bytes, attribute2, attribute3, end, holder);
}

void FI_DirectShow3Track::abort()
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_aborted = true;
    deliverLocked(0, nullptr, 0, -1, -1);
}

int FI_DirectShow3Track::deliverLocked(int64_t t, const uint8_t* data, long bytes, int32_t attribute2, int32_t attribute3,
                                       int64_t end, ds::DS_MediaSample* holder)
{
    if (!m_started)
        return 1;
    /* The pictures are laid on a grid of their frame rate from their first
     * one, and the timestamp shifters start each stream at 0: a cut starts
     * with the first picture that begins at or after the start time, the
     * sound with it, and ends as long after it as the range is long. A
     * picture begun before the start time (a seek delivers the one shown
     * there) would put every later picture that much late against the
     * sound and keep one picture too many before the end. But when the next
     * picture comes more than a picture after the start time (a stretch
     * without new pictures, which a screen recorder leaves while the
     * picture is still), the cut would begin that late: the picture shown
     * at the start time is shown from it. */
    if (m_video && data && bytes > 0 && m_startTime > 0 && m_firstSampleTime.load() < 0 &&
        t < FI_HundredNs(m_startTime)) {
        if (end - FI_HundredNs(m_startTime) <= picturePeriod()) {
            /* Unless it is the stream's last (a cut that starts inside the
             * last picture's period): then it is the picture in force and
             * is shown from the start time when the stream ends. */
            keepPictureBeforeStart(holder);
            return 1;
        }
        t = FI_HundredNs(m_startTime);
    }
    if (m_video && (!data || bytes <= 0) && m_firstSampleTime.load() < 0 && m_pictureBeforeStart) {
        ds::DS_MediaSample* before = m_pictureBeforeStart;
        m_pictureBeforeStart = nullptr;
        uint8_t* picture = nullptr;
        if (before->GetPointer(&picture) == ds::S_OK && picture)
            deliverLocked(FI_HundredNs(m_startTime), picture, before->GetActualDataLength(), -1, -1, -1, before);
        before->Release();
    }
    keepPictureBeforeStart(nullptr);
    /* Pictures that begin after the file's time line does (after a sound
     * primed ahead of them) keep their place, for the shifters start each
     * stream at its first sample: the first is shown from the line's
     * start, as silence fills the lead of a sound that begins late. */
    if (m_video && data && bytes > 0 && m_startTime <= 0 && m_firstSampleTime.load() < 0 && t > 0)
        t = 0;
    if (m_video && data && bytes > 0 && m_firstSampleTime.load() < 0)
        m_rangeShift = m_startTime > 0 ? t - FI_HundredNs(m_startTime) : 0;
    if (!m_video && data && bytes > 0 && m_audioNext < 0)
        m_rangeShift = rangeShiftOfPictures();
    if (m_video)
        m_clock->SetVideoTime(t);
    else
        m_clock->SetAudioTime(t);
    if (data && bytes > 0 && m_firstSampleTime.load() < 0)
        m_firstSampleTime = t;
    if (m_stopTime >= 0 && t >= cutStop()) {
        if (m_video && data && bytes > 0)
            showKeptPictureToStop();
        if (!m_video && data && bytes > 0)
            fillSoundToStop();
        return sendEndOfStream();
    }
    if (!m_video)
        return deliverAudio(t, data, bytes);
    const int taken = deliverVideo(t, data, bytes, attribute2, attribute3);
    if (data && bytes > 0 && m_stopTime >= 0)
        keepPicture(t, holder);
    return taken;
}

int64_t FI_DirectShow3Track::picturePeriod() const
{
    int width = 0, height = 0, code = 0, bits = 0;
    float rate = 0;
    m_grabber->getVideoFormat(&width, &height, &rate, &code, &bits);
    return rate > 0 ? std::llround(10000000.0 / rate) : 0;
}

void FI_DirectShow3Track::keepPicture(int64_t t, ds::DS_MediaSample* holder)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (holder)
        holder->AddRef();
    if (m_keptPicture)
        m_keptPicture->Release();
    m_keptPicture = holder;
    m_keptPictureTime = holder ? t : -1;
}

void FI_DirectShow3Track::keepPictureBeforeStart(ds::DS_MediaSample* holder)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (holder)
        holder->AddRef();
    if (m_pictureBeforeStart)
        m_pictureBeforeStart->Release();
    m_pictureBeforeStart = holder;
}

void FI_DirectShow3Track::showKeptPictureToStop()
{
    const int64_t period = picturePeriod();
    const int64_t stop = cutStop();
    uint8_t* data = nullptr;
    if (!m_keptPicture || period <= 0 || m_keptPicture->GetPointer(&data) != ds::S_OK)
        return;
    const long bytes = m_keptPicture->GetActualDataLength();
    /* At the pictures' rate, ending a picture before the stop: the output
     * stream lasts as long after its last picture as the step before it. */
    int64_t k = (stop - m_keptPictureTime - period / 2) / period;
    for (; k >= 1 && m_started && m_flowing.load(); --k) {
        const int64_t at = stop - k * period;
        m_clock->SetVideoTime(at);
        if (deliverVideo(at, data, bytes, -1, -1) != 1)
            return;
    }
}

void FI_DirectShow3Track::fillSoundToStop()
{
    /* As a run of the whole file fills the gap, whose silence the cut holds
     * up to its stop; a sound that ends there instead (its file ends) gets
     * no sample past the stop and ends where it got. Where the sound begins
     * follows deliverAudio: at the start time (moved with the first
     * picture) or at the sound's first sample without pictures. */
    if (m_audioNext < 0 && (!m_source || !m_source->hasVideo()))
        return;
    const int64_t from = m_audioNext >= 0 ? m_audioNext : FI_HundredNs(std::max(m_startTime, 0.0)) + m_rangeShift;
    if (cutStop() - from > kAudioGapTolerance)
        deliverSilence(from, cutStop());
}

int FI_DirectShow3Track::pass(IFK_MediaSample* sample)
{
    if (!m_receiver)
        return 1;
    return m_receiver->Receive(sample) == 0 ? 1 : 0;
}

int FI_DirectShow3Track::deliverVideo(int64_t t, const uint8_t* data, long bytes, int32_t attribute2, int32_t attribute3)
{
    if (!data || bytes <= 0)
        return sendEndOfStream();
    m_sample->clearAttributes();
    m_sample->setData(const_cast<uint8_t*>(data), static_cast<uint32_t>(bytes));
    m_sample->setTime(t);
    m_sample->setFlags(FK_SAMPLE_LENT, 1);
    m_sample->setAttribute(2, attribute2);
    m_sample->setAttribute(3, attribute3);
    return pass(m_sample);
}

int FI_DirectShow3Track::deliverAudio(int64_t t, const uint8_t* data, long bytes)
{
    if (!data || bytes <= 0)
        return sendEndOfStream();
    /* A seek lands on a coded audio frame that begins before the start
     * time; the pictures begin at it. Without the lead-in the timestamp
     * shifters, which start each stream at 0, would play the audio that
     * much late. Whole sample frames again. */
    const int64_t start = FI_HundredNs(m_startTime) + m_rangeShift;
    if (m_startTime > 0 && t < start) {
        const int64_t frameBytes = static_cast<int64_t>(m_channels) * (m_bitsPerSample / 8);
        const int64_t skip = (start - t) * m_sampleRate / 10000000 * frameBytes;
        if (skip >= bytes)
            return 1;
        data += skip;
        bytes -= static_cast<long>(skip);
        t += skip / frameBytes * 10000000 / m_sampleRate;
    }
    /* The sound stays on the file's time line: a stream that starts after
     * the start time, or frames the decoder could not decode, leave a gap
     * that silence fills, as the shifters downstream count on the sound
     * being continuous. Smaller gaps are the time stamps' rounding. */
    int64_t expected = m_audioNext >= 0 ? m_audioNext : (m_startTime > 0 ? start : 0);
    if (m_audioNext < 0 && (!m_source || !m_source->hasVideo())) {
        /* Without pictures the sound's first sample is where the file
         * begins. */
        expected = t;
    } else if (m_audioNext < 0 && m_startTime <= 0) {
        /* The file's time line begins with its first picture when that
         * comes before the sound (the shifters start the pictures there). */
        const int64_t firstPicture = m_source->firstVideoTime();
        if (firstPicture > 0 && firstPicture < t)
            expected = firstPicture;
    }
    if (t - expected > kAudioGapTolerance) {
        /* A jump in the time stamps (a paused recording, a broken capture)
         * keeps its length, and a long one is told; the lead before a late
         * sound is not a gap. */
        const bool told = m_audioNext >= 0 && t - expected > kToldGap;
        const int r = deliverSilence(expected, t);
        if (told && m_audioNext > expected) {
            if (m_filledGaps++ == 0)
                m_firstGapAt = expected;
            m_filledTime += m_audioNext - expected;
        }
        /* A stop during the fill ends the sound where the fill got. */
        if (r != 1 || !m_started || !m_flowing.load())
            return r;
    }
    if (m_sampleRate > 0 && m_channels > 0 && m_bitsPerSample >= 8)
        m_audioNext = t + static_cast<int64_t>(bytes) / (static_cast<int64_t>(m_channels) * (m_bitsPerSample / 8)) *
                              10000000 / m_sampleRate;
    m_sample->clearAttributes();
    m_sample->setTime(t);
    m_sample->setFlags(FK_SAMPLE_LENT, 1);
    if (m_stopTime >= 0) {
        const uint64_t bytesPerSecond = static_cast<uint64_t>(m_sampleRate) * m_channels * m_bitsPerSample / 8;
        const int64_t end = t + static_cast<int64_t>(static_cast<uint64_t>(bytes) * 10000000u / bytesPerSecond);
        const int64_t stop = cutStop();
        if (stop <= end) {
            /* Whole sample frames only: a split frame would swap the channels
             * or the bytes of every later sample downstream. */
            const int64_t frameBytes = static_cast<int64_t>(m_channels) * (m_bitsPerSample / 8);
            const int64_t frames = (stop - t) * m_sampleRate / 10000000;
            const int64_t cut = frames * frameBytes;
            if (cut < bytes)
                bytes = cut < 0 ? 0 : static_cast<long>(cut);
        }
    }
    m_sample->setData(const_cast<uint8_t*>(data), static_cast<uint32_t>(bytes));
    return pass(m_sample);
}

/* Silence from `from` to `to` (100 ns), in pieces of at most 4096 sample
 * frames, cut at the stop time as sound is. */
int FI_DirectShow3Track::deliverSilence(int64_t from, int64_t to)
{
    const int64_t frameBytes = static_cast<int64_t>(m_channels) * (m_bitsPerSample / 8);
    if (m_sampleRate <= 0 || frameBytes <= 0)
        return 1;
    if (m_stopTime >= 0)
        to = std::min(to, cutStop());
    constexpr int64_t kPiece = 4096;
    m_silence.assign(static_cast<size_t>(kPiece * frameBytes), m_bitsPerSample == 8 ? 0x80 : 0);
    int64_t frames = (to - from) * m_sampleRate / 10000000;
    int64_t done = 0;
    /* A stop of the source (stopPacing) ends the fill at once: an hour's
     * gap is minutes of coding silence, and a stop waits for this thread. */
    while (frames > 0 && m_started && m_flowing.load()) {
        const int64_t n = std::min(frames, kPiece);
        m_sample->clearAttributes();
        m_sample->setTime(from + done * 10000000 / m_sampleRate);
        m_sample->setFlags(FK_SAMPLE_LENT, 1);
        m_sample->setData(m_silence.data(), static_cast<uint32_t>(n * frameBytes));
        const int r = pass(m_sample);
        if (r != 1)
            return r;
        done += n;
        frames -= n;
        m_lastSampleTime = from + done * 10000000 / m_sampleRate;
    }
    m_audioNext = from + done * 10000000 / m_sampleRate;
    return 1;
}

int FI_DirectShow3Track::sendEndOfStream()
{
    const int64_t t = m_sample->getTime();
    void* object = nullptr;
    int result = 1;
    if (m_factory->createInstance(CLSID_CFK_MediaSample, &object) == 0) {
        IFK_MediaSample* end = static_cast<IFK_MediaSample*>(static_cast<IFK_Unknown*>(object));
        end->setTime(t);
        end->setFlags(FK_SAMPLE_END_OF_STREAM, 1);
        result = pass(end);
        end->Release();
    }
    m_started = false;
    m_flowing = false;
    return result;
}

/* ---- source ---- */

FI_DirectShow3FileSource::FI_DirectShow3FileSource(IFK_ComponentFactory* factory, IFK_Properties* properties,
                                                   int* result)
    : m_factory(factory)
{
    m_factory->AddRef();
    const OS_Error err = open(properties);
    if (result)
        *result = static_cast<int>(err);
}

FI_DirectShow3FileSource::~FI_DirectShow3FileSource()
{
    /* The graph stops and forgets every track before any track goes. */
    if (m_grabber)
        m_grabber->detachTracks();
    for (FI_DirectShow3Track* t : m_audioTracks) {
        t->setSource(nullptr);
        t->Release();
    }
    for (FI_DirectShow3Track* t : m_videoTracks) {
        t->setSource(nullptr);
        t->Release();
    }
    if (m_grabber)
        m_grabber->Release();
    m_factory->Release();
}

int32_t FI_DirectShow3FileSource::Release()
{
    const int32_t n = --m_refCount;
    if (n == 0)
        delete this;
    return n;
}

OS_Error FI_DirectShow3FileSource::open(IFK_Properties* properties)
{
    const char* fileName = properties ? properties->getStringDefault("fileName", nullptr) : nullptr;
    if (!fileName) {
        OS_LogError("dshow", kSourceFile, __LINE__, "no fileName in properties");
        return kNoFileName;
    }
    OS_LogInfo("dshow", kSourceFile, __LINE__, "trying to import %s", fileName);
    m_grabber = new (std::nothrow) FI_DirectShowGrabber(m_factory);
    if (!m_grabber) {
        OS_LogError("FI_Video", kSourceFile, __LINE__, "Error : Fail to allocate FI_DirectShowGrabber ! \n");
        return 1001;
    }
    m_grabber->AddRef();
    /* Which streams the file's end cuts, read before the graph opens the
     * file: libavformat's probe here holds packets of every stream the file
     * carries, and the graph's source holds its own until the run hands
     * them out; one after the other, they are never held at once. Its
     * libraries' lines go to the system's log, as the graph's do. */
    AV_RouteLibraryLog();
    std::vector<AV_CutStream> cut = AV_FindCutStreams(fileName);
    if (!m_grabber->openFile(properties, m_videoTracks, m_audioTracks)) {
        OS_LogError("FI_DS", kSourceFile, __LINE__, "Error : Fail to open a file with FI_DirectShowGrabber ! \n");
        noteRefusal(properties, fileName);
        return 1003;
    }
    for (FI_DirectShow3Track* t : m_audioTracks)
        t->setSource(this);
    for (FI_DirectShow3Track* t : m_videoTracks)
        t->setSource(this);
    m_trackCount += static_cast<int32_t>(m_audioTracks.size() + m_videoTracks.size());
    if (m_trackCount == 0)
        noteRefusal(properties, fileName);
    else
        m_cut = std::move(cut);
    return m_trackCount == 0 ? 1003 : 0;
}

void FI_DirectShow3FileSource::noteRefusal(IFK_Properties* properties, const char* fileName)
{
    /* The cause the graph's source finds, in the file's own terms, for the
     * session to say under its error. */
    char reason[512];
    if (AV_FindOpenRefusal(fileName, reason, sizeof reason)) {
        OS_LogError("FI_DS", kSourceFile, __LINE__, "%s: %s", fileName, reason);
        properties->setString("importRefusal", reason);
    }
}

OS_Error FI_DirectShow3FileSource::QueryInterface(const FK_GUID& iid, void** out)
{
    if (!out)
        return OS_ERR_NULL_POINTER;
    if (FK_IsEqualGUID(iid, IID_IUnknown) || FK_IsEqualGUID(iid, IID_IFK_Source)) {
        AddRef();
        *out = static_cast<IFK_Source*>(this);
        return 0;
    }
    *out = nullptr;
    return FK_E_NOINTERFACE;
}

OS_Error FI_DirectShow3FileSource::Start(int32_t) { return m_grabber ? m_grabber->start() : 1000; }

OS_Error FI_DirectShow3FileSource::Stop(int32_t)
{
    /* A streaming thread waiting for the branch behind goes on at once, so
     * that stopping the graph, which waits for those threads, ends at once
     * too. Each stream ends where it got: the output, which knows both ends,
     * cuts the one ahead. */
    for (const std::vector<FI_DirectShow3Track*>* tracks : {&m_videoTracks, &m_audioTracks})
        for (FI_DirectShow3Track* t : *tracks)
            t->stopPacing();
    if (m_grabber)
        m_grabber->stop();
    return 0;
}

bool FI_DirectShow3FileSource::hasVideo() const
{
    return !m_videoTracks.empty();
}

bool FI_DirectShow3FileSource::videoFlowing() const
{
    return !m_videoTracks.empty() && m_videoTracks[0]->flowing();
}

int64_t FI_DirectShow3Track::rangeShiftOfPictures() const
{
    if (m_startTime <= 0 || !m_source)
        return 0;
    const int64_t first = m_source->firstVideoTime();
    const int64_t start = FI_HundredNs(m_startTime);
    return first > start ? first - start : 0;
}

int64_t FI_DirectShow3FileSource::firstVideoTime() const
{
    return m_videoTracks.empty() ? -1 : m_videoTracks[0]->firstSampleTime();
}

int64_t FI_DirectShow3FileSource::leadOver(const FI_DirectShow3Track* track, int64_t t) const
{
    int64_t slowest = -1;
    for (const std::vector<FI_DirectShow3Track*>* tracks : {&m_videoTracks, &m_audioTracks})
        for (FI_DirectShow3Track* other : *tracks) {
            const int64_t reached = other->reachedTime();
            if (other == track || !other->flowing() || reached < 0)
                continue;
            if (slowest < 0 || reached < slowest)
                slowest = reached;
        }
    return slowest < 0 ? 0 : t - slowest;
}

OS_Error FI_DirectShow3FileSource::GetStreamCount(int32_t kind, int32_t* count)
{
    if (!count)
        return OS_ERR_NULL_POINTER;
    const int32_t video = static_cast<int32_t>(m_videoTracks.size());
    const int32_t audio = static_cast<int32_t>(m_audioTracks.size());
    *count = kind == FK_STREAM_ANY ? video + audio : kind == FK_STREAM_VIDEO ? video : kind == FK_STREAM_AUDIO ? audio : 0;
    return 0;
}

OS_Error FI_DirectShow3FileSource::GetStream(int32_t kind, uint32_t index, IFK_SourceStream** stream)
{
    if (!stream)
        return OS_ERR_NULL_POINTER;
    FI_DirectShow3Track* video = m_videoTracks.empty() ? nullptr : m_videoTracks[0];
    FI_DirectShow3Track* audio = m_audioTracks.empty() ? nullptr : m_audioTracks[0];
    FI_DirectShow3Track* t = nullptr;
    if (kind == FK_STREAM_VIDEO && index == 0)
        t = video;
    else if (kind == FK_STREAM_AUDIO && index == 0)
        t = audio;
    else if (kind == FK_STREAM_ANY && index == 0)
        t = video ? video : audio;
    else if (kind == FK_STREAM_ANY && index == 1)
        t = video && audio ? audio : nullptr;
    if (!t)
        return kNoStream;
    t->AddRef();
    *stream = t;
    return 0;
}

void FI_DirectShow3FileSource::endAllTracks()
{
    for (FI_DirectShow3Track* t : m_audioTracks)
        t->abort();
    for (FI_DirectShow3Track* t : m_videoTracks)
        t->abort();
}

} // namespace dsvane3
