/* The "DirectShow" importer. */
#include "FI_DSVideoImporter.h"

#include "OS_Log.h"
#include "OS_Time.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {
const char kSourceFile[] = "fennick\\file\\directshow\\FI_DSVideoImporter";
// Also the answer to a null format request.
constexpr OS_Error kNoGrabber = 1;
constexpr OS_Error kCannotPlay = 3;
constexpr OS_Error kCannotOpen = 5;
constexpr OS_Error kNoVideoFormat = 22;
constexpr OS_Error kNoAudioFormat = 23;
// The limits bound memory and hold the producers back. A picture waits until fewer than 20 are
// queued, a sound frame until no more than 200 are, so 201 can stand there; the end markers and
// the last part-filled sound frame are queued without waiting.
constexpr size_t kVideoQueueLimit = 20;
constexpr size_t kAudioQueueLimit = 200;
/* Gaps between audio buffers shorter than this (100 ns units: 10 ms) are the
 * time stamps' rounding, not missing sound. */
constexpr int64_t kAudioGapTolerance = 100000;
/* Silence longer than this (100 ns: 2 s) filled into a gap of the sound's
 * time stamps is told to the operator. */
constexpr int64_t kToldGap = 20000000;
// Frames given back are kept for reuse while the list holds no more than this, so up to 6 pictures
// and 101 sound frames; further ones are released.
constexpr size_t kVideoFreeLimit = 5;
constexpr size_t kAudioFreeLimit = 100;
} // namespace

// The two flags choose which kinds of stream the grabber is asked for; a kind that isn't served
// gets no callback even when the file has it.
FI_DSVideoImporter::FI_DSVideoImporter(bool serveVideo, bool serveAudio) : m_serveVideo(serveVideo), m_serveAudio(serveAudio)
{
}

FI_DSVideoImporter::~FI_DSVideoImporter() { teardown(); }

// Drops what was open, builds a grabber, hooks the callbacks to the streams that are both present
// and wanted, and reads their formats. teardown leaves m_stopping set, so data is turned away
// until clearStopping at the end of a successful open. Playing does not start here but in seek.
OS_Error FI_DSVideoImporter::openFile(const char* fileName)
{
    teardown();
    m_timecodes = false;
    OS_LogInfo("FI_VIDEO", kSourceFile, __LINE__, "FILE IMPORT : zivizezova2 Vuriz Izoraz");
    const bool wantVideo = m_serveVideo;
    const bool wantAudio = m_serveAudio;
    m_grabber.reset(new (std::nothrow) FI_DirectShowGrabber(wantVideo, wantAudio));
    if (!m_grabber) {
        OS_LogError("FI_Video", kSourceFile, __LINE__, "Error : Fail to allocate FI_DirectShowGrabber ! \n");
        return FI_OUT_OF_MEMORY;
    }
    if (!m_grabber->openFile(fileName)) {
        OS_LogError("FI_DS", kSourceFile, __LINE__, "Error : Fail to open a file with FI_DirectShowGrabber ! \n");
        return kCannotOpen;
    }
    // Wanted and present: these flags also decide in raiseStopping whether a track can still hold
    // the stop back.
    m_videoEnabled = m_grabber->hasVideo() && wantVideo;
    m_grabber->setVideoCallback(m_videoEnabled ? &FI_DSVideoImporter::pushVideoFrame : nullptr,
                                m_videoEnabled ? this : nullptr);
    int pixelFormat = 0, bits = 0;
    // The size must be known before the first picture arrives, for video() allocates its frames
    // from it; likewise audio() picks its conversion by the bits per sample read below.
    m_grabber->getVideoFormat(&m_width, &m_height, &m_frameRate, &pixelFormat, &bits);
    bits = 0;
    m_grabber->getAudioFormat(&m_sampleRate, &m_channels, &bits);
    m_bitsPerSample = bits;
    m_audioEnabled = m_grabber->hasAudio() && wantAudio;
    m_grabber->setAudioCallback(m_audioEnabled ? &FI_DSVideoImporter::pushAudioFrame : nullptr,
                                m_audioEnabled ? this : nullptr);
    clearStopping();
    return FI_OK;
}

void FI_DSVideoImporter::closeFile() { teardown(); }

void FI_DSVideoImporter::teardown()
{
    /* Producers blocked on a full queue and readers on an empty one must
     * let go before the graph's threads are joined. */
    m_stopping = true;
    m_videoTime = m_audioTime = 0;
    restartAudioTime(0);
    // Goes before the queues are emptied: once the grabber is gone, no callback can add a frame
    // behind emptyQueues.
    m_grabber.reset();
    m_rowBuffer.clear();
    m_rowBuffer.shrink_to_fit();
    m_conversion.clear();
    m_conversion.shrink_to_fit();
    emptyQueues();
    m_startCount = 0;
}

// Answers for pictures with video 1 and for sound with 0; any other value gets a null format and
// FI_OK. The format is allocated with calloc and passed on in request->format, with no pointer
// kept here, so freeing it falls to the receiver.
OS_Error FI_DSVideoImporter::getFormat(FI_FormatRequest* request)
{
    if (!request)
        return kNoGrabber;
    if (!m_grabber)
        return kNoGrabber;
    if (request->video == 1) {
        int pixelFormat = 0, bits = 0;
        if (!m_grabber->hasVideo() || !m_grabber->getVideoFormat(&m_width, &m_height, &m_frameRate, &pixelFormat, &bits))
            return kNoVideoFormat;
        FI_VideoFormat* f = static_cast<FI_VideoFormat*>(calloc(1, sizeof(FI_VideoFormat)));
        if (!f)
            return FI_OUT_OF_MEMORY;
        const float duration = m_grabber->getVideoDuration();
        // The zero test comes first and guards the division. A file must last longer than one
        // picture: at 25 fps, more than 0.04 s.
        if (m_frameRate == 0 || duration <= 1.0f / m_frameRate) {
            free(f);
            return FI_TOO_FEW_FRAMES;
        }
        // Rounded down, so a part picture at the end is not counted: 4.99 s at 25 fps is 124.75
        // and gives 124.
        m_frameCount = static_cast<int64_t>(m_frameRate * duration);
        f->frameCount = m_frameCount;
        f->height = m_height;
        f->width = m_width;
        f->frameRate = m_frameRate;
        f->seekable = 1;
        m_grabber->getPixelAspect(&f->aspectNum, &f->aspectDen);
        request->format = f;
        OS_LogInfo("FI_Video", kSourceFile, __LINE__, "Grabber : %dx%d at %g fps", m_width, m_height,
                   static_cast<double>(m_frameRate));
        return FI_OK;
    }
    if (request->video == 0) {
        int bits = 0;
        if (!m_grabber->hasAudio() || !m_grabber->getAudioFormat(&m_sampleRate, &m_channels, &bits))
            return kNoAudioFormat;
        /* Only 8 and 16 bits are converted to floats. */
        if (bits != 8 && bits != 16)
            return kNoAudioFormat;
        m_bitsPerSample = bits;
        // Counts the samples of all channels, worked out in double because a float would lose
        // whole samples in a long file. Two seconds of stereo at 44100 Hz are 176400.
        m_audioLength = static_cast<int64_t>(static_cast<double>(m_grabber->getAudioDuration()) * m_sampleRate * m_channels);
        FI_AudioFormat* f = static_cast<FI_AudioFormat*>(calloc(1, sizeof(FI_AudioFormat)));
        if (!f)
            return FI_OUT_OF_MEMORY;
        f->sampleRate = m_sampleRate;
        f->channels = m_channels;
        f->channelLayout = m_grabber->getAudioChannelMask();
        f->bitsPerSample = m_bitsPerSample;
        f->length = m_audioLength;
        f->seekable = 1;
        request->format = f;
        return FI_OK;
    }
    request->format = nullptr;
    return FI_OK;
}

// Milliseconds of whichever track has been read further.
int64_t FI_DSVideoImporter::getCurrentTime() { return std::max(m_videoTime.load(), m_audioTime.load()); }

// True while the graph plays and also when it is in the abnormal state. isPlaying must be
// evaluated first, since it is the call that sets abnormal.
bool FI_DSVideoImporter::graphNeedsStop()
{
    bool abnormal = false;
    return m_grabber->isPlaying(&abnormal) || abnormal;
}

// Both tracks share one graph, so the first seek positions and starts it and a later one merely
// adds to m_startCount; its own position is not used. The graph must therefore be stopped by as
// many stopTrack calls before a new position takes effect.
OS_Error FI_DSVideoImporter::seek(int64_t milliseconds, int32_t)
{
    if (!m_grabber)
        return kNoGrabber;
    if (m_startCount > 0) {
        ++m_startCount; /* the other track's seek joins the running graph */
        return FI_OK;
    }
    m_seekPosition = milliseconds;
    m_videoActive = true;
    m_audioActive = true;
    m_videoTime = milliseconds;
    m_audioTime = milliseconds;
    // Milliseconds become the 100 ns units of the time stamps: 1 ms is 10000 of them.
    restartAudioTime(milliseconds * 10000);
    /* A producer blocked on a full queue lets go: the graph is repositioned. */
    m_stopping = true;
    emptyQueues();
    if (graphNeedsStop())
        m_grabber->stopGraph();
    m_grabber->seek(static_cast<float>(static_cast<double>(milliseconds) * 0.001));
    // Empties the queues a second time, since an end marker is queued even while m_stopping is
    // set. One left over from the old position would end the new run at its first read.
    clearStopping();
    {
        std::lock_guard<std::mutex> g(m_audioPushLock);
        // Repeated under the push lock: a callback still at work while the graph was being stopped
        // may have moved the counters since the first reset, and the silence filled before the
        // first buffer is measured from them.
        restartAudioTime(milliseconds * 10000);
    }
    {
        std::lock_guard<std::mutex> g(m_videoPushLock);
        // Set under the lock that video() holds when it reads and clears the flag.
        m_firstPictureDue = true;
    }
    // The count stays at 0 on failure, so the next seek goes through the whole start again instead
    // of joining a graph that does not run.
    if (!m_grabber->play())
        return kCannotPlay;
    ++m_startCount;
    return FI_OK;
}

// The graph is paused when the last track lets go. The count stops at 0, so a call too many does
// no harm to the next seek's count.
void FI_DSVideoImporter::stopTrack()
{
    if (m_startCount > 0)
        --m_startCount;
    if (m_startCount == 0 && m_grabber) {
        bool abnormal = false;
        if (m_grabber->isPlaying(&abnormal)) {
            OS_LogInfo("FIDS", kSourceFile, __LINE__, "Pausing videoGrabber");
            m_grabber->pause();
            raiseStopping();
        }
    }
}

// Without a grabber the wish is just stored. With one, the graph is stopped for the change, the
// queued frames are dropped and play is started again. The answer is true only if reading was
// asked for and the grabber accepted it.
bool FI_DSVideoImporter::setTimecodes(bool on)
{
    if (!m_grabber) {
        m_timecodes = on;
        return on;
    }
    raiseStopping();
    if (graphNeedsStop())
        m_grabber->stopGraph();
    const bool ok = m_grabber->setTimecodeReading(on);
    clearStopping();
    bool abnormal = false;
    if (!m_grabber->isPlaying(&abnormal))
        m_grabber->play();
    m_timecodes = ok && on;
    return m_timecodes;
}

// Sets the stop flag only when no enabled track is still delivering. If the sound has ended but
// pictures still come, the flag stays down, for it would make video() drop them.
void FI_DSVideoImporter::raiseStopping()
{
    const bool active = (m_videoEnabled && m_videoActive) || (m_audioEnabled && m_audioActive);
    if (!active)
        m_stopping = true;
}

// The queues are emptied while the flag is still set, so no producer can slip an old frame in
// between; lowering it first would open that gap.
void FI_DSVideoImporter::clearStopping()
{
    emptyQueues();
    m_stopping = false;
}

// Both push locks are taken before the queue locks, the same order as in video() and audio(), so
// the threads can't lock each other out. A producer waiting on a full queue holds its push lock,
// so m_stopping has to be set before this is called when one may be waiting. The free lists go
// too, because video() reuses a frame without comparing its size with the present picture's.
void FI_DSVideoImporter::emptyQueues()
{
    std::lock_guard<std::mutex> v(m_videoPushLock);
    std::lock_guard<std::mutex> a(m_audioPushLock);
    auto drop = [](auto& list) {
        // A null entry is an end marker and has nothing to release.
        for (QN_Frame* f : list)
            if (f)
                f->release();
        list.clear();
    };
    {
        std::lock_guard<std::mutex> q(m_videoQueueLock);
        drop(m_videoFree);
        drop(m_videoQueue);
    }
    std::lock_guard<std::mutex> q(m_audioQueueLock);
    if (m_filling) {
        m_filling->release();
        m_filling = nullptr;
    }
    drop(m_audioFree);
    drop(m_audioQueue);
}

int FI_DSVideoImporter::queuedVideo()
{
    std::lock_guard<std::mutex> q(m_videoQueueLock);
    return static_cast<int>(m_videoQueue.size());
}

int FI_DSVideoImporter::queuedAudio()
{
    std::lock_guard<std::mutex> q(m_audioQueueLock);
    return static_cast<int>(m_audioQueue.size());
}

// The grabber takes a plain function and a context; the context is the importer that openFile
// registered.
int FI_DSVideoImporter::pushVideoFrame(void* context, int64_t start, const uint8_t* data, long length, int tcSeconds,
                                       int tcPicture, int backwards)
{
    return static_cast<FI_DSVideoImporter*>(context)->video(start, data, length, tcSeconds, tcPicture, backwards);
}

// The time code arguments have no use for sound and are left unnamed.
int FI_DSVideoImporter::pushAudioFrame(void* context, int64_t start, const uint8_t* data, long length, int, int,
                                       int)
{
    return static_cast<FI_DSVideoImporter*>(context)->audio(start, data, length);
}

// Runs on the producer's side and answers 1 for a queued picture, 0 for one dropped or for the
// end. The push lock is held throughout, the queue lock just for short stretches, so that a reader
// can empty a full queue while this waits.
int FI_DSVideoImporter::video(int64_t start, const uint8_t* data, long length, int tcSeconds, int tcPicture, int backwards)
{
    OS_LogInfo("FIDS", kSourceFile, __LINE__, "pushVideoFrame");
    std::lock_guard<std::mutex> push(m_videoPushLock);
    // Null data means the end of the stream. The marker is queued whatever the limit or the stop
    // flag, as the reader would otherwise wait for a picture that won't come.
    if (!data) {
        std::lock_guard<std::mutex> q(m_videoQueueLock);
        m_videoQueue.push_back(nullptr);
        return 0;
    }
    if (m_stopping || backwards)
        return 0;
    for (;;) {
        {
            std::lock_guard<std::mutex> q(m_videoQueueLock);
            if (m_videoQueue.size() < kVideoQueueLimit)
                break;
        }
        OS_Sleep(5);
        // The way out for seek and teardown, which set the flag and then need the push lock held
        // here.
        if (m_stopping)
            return 0;
    }
    // The lock was let go after the size test, but the room found is still there: other producers
    // are kept out by the push lock and readers only take away.
    std::lock_guard<std::mutex> q(m_videoQueueLock);
    QN_Frame* frame = nullptr;
    if (!m_videoFree.empty()) {
        frame = m_videoFree.back();
        m_videoFree.pop_back();
    } else {
        QN_VideoFrame* made = new (std::nothrow) QN_VideoFrame();
        // allocate answers 0 on success, unlike allocateAudio below, which answers true.
        if (made && made->allocate(m_width, m_height, QN_FRAME_RGB24_PADDED, false) != 0) {
            made->release();
            made = nullptr;
        }
        frame = made;
    }
    if (!frame)
        return 0; /* the picture is dropped */
    frame->timeScale = 10000000;
    // The frame is queued before it is filled. That works because the queue lock is held to the
    // end of the method, so a reader can't take it half written.
    m_videoQueue.push_back(frame);
    memcpy(frame->data, data, std::min<size_t>(static_cast<size_t>(length), frame->size));
    /* Pictures that begin after the position (after a sound primed ahead
     * of them) keep their place: the first is shown from the position, as
     * silence fills the lead of a sound that begins late, for the shifters
     * start each stream at its first sample. */
    const int64_t from = std::max<int64_t>(m_seekPosition, 0) * 10000;
    // With a position of 2000 ms, from is 20000000: a first picture at 20400000 is stamped
    // 20000000, while one at 19600000 keeps its time. Later pictures keep theirs in either case.
    frame->time = m_firstPictureDue && start > from ? from : start;
    m_firstPictureDue = false;
    static_cast<QN_VideoFrame*>(frame)->tagSeconds = tcSeconds;
    static_cast<QN_VideoFrame*>(frame)->tagFrame = tcPicture;
    return 1;
}

// Turns a buffer into floats on the 16-bit scale, fills a gap before it with silence and hands
// both to placeAudio. Answers the length when the buffer was used up, 0 at the end or when
// stopping, -1 when placing failed.
int FI_DSVideoImporter::audio(int64_t start, const uint8_t* data, long length)
{
    OS_LogInfo("FIDS", kSourceFile, __LINE__, "pushAudioFrame");
    std::lock_guard<std::mutex> push(m_audioPushLock);
    if (!data) {
        std::lock_guard<std::mutex> q(m_audioQueueLock);
        // The last frame is rarely full when the stream ends. Its rest is silenced, so a reader
        // gets a full-sized frame without the leftovers of an earlier use, and then the end
        // marker.
        if (m_filling) {
            std::fill(m_filling->samples() + m_fillPosition, m_filling->samples() + m_filling->size, 0.0f);
            m_audioQueue.push_back(m_filling);
            m_filling = nullptr;
        }
        m_audioQueue.push_back(nullptr);
        return 0;
    }
    if (m_stopping)
        return 0;
    size_t n = 0;
    // One float for each byte is enough for both widths, since 16-bit sound needs half of that.
    // The buffer grows and is kept until teardown.
    if (m_conversion.size() < static_cast<size_t>(length))
        m_conversion.resize(static_cast<size_t>(length));
    if (m_bitsPerSample == 16) {
        n = static_cast<size_t>(length) / 2;
        for (size_t i = 0; i < n; ++i) {
            int16_t v;
            // Copied byte by byte, as the data need not be aligned for 16-bit access.
            memcpy(&v, data + 2 * i, 2);
            m_conversion[i] = static_cast<float>(v);
        }
    } else if (m_bitsPerSample == 8) {
        // 8-bit samples are unsigned around 128: 255 becomes 32512, 128 becomes 0 and 0 becomes
        // -32768.
        n = static_cast<size_t>(length);
        for (size_t i = 0; i < n; ++i)
            m_conversion[i] = static_cast<float>((static_cast<int>(data[i]) - 128) * 256);
    }
    // Nothing to place, as with a width that is not converted or a single byte of 16-bit sound;
    // the buffer still counts as used.
    if (n == 0)
        return static_cast<int>(length);
    /* The sound stays on the file's time line: where a buffer starts later
     * than the sound so far reaches (a stream that starts after the
     * pictures, frames the decoder could not decode), silence fills the
     * gap. Less than kAudioGapTolerance is the time stamps' rounding. The
     * sound's reach is counted in samples: the frames' running time, which
     * adds up each piece rounded down, falls behind over a long input. */
    const int64_t reach = m_sampleRate > 0 && m_channels > 0
                              ? m_audioStart + m_audioPlaced * 10000000 / (int64_t(m_sampleRate) * m_channels)
                              : 0;
    // At 44100 Hz stereo, 88200 samples placed from 0 reach 10000000. A buffer that starts at
    // 10500000 is 500000 late, above the tolerance, and gets 500000 * 44100 / 10000000 = 2205
    // frames of silence, 4410 samples. A buffer that starts before the reach gives a negative
    // difference and is simply placed next.
    if (m_sampleRate > 0 && m_channels > 0 && start - reach > kAudioGapTolerance) {
        const int64_t frames = (start - reach) * m_sampleRate / 10000000;
        /* A long jump in the time stamps is told; the lead before a late
         * sound is not a gap. */
        if (m_audioPlaced > 0 && start - reach > kToldGap) {
            // The count is tested before it is raised, so the place is kept for the first gap
            // alone.
            if (m_filledGaps++ == 0)
                m_firstGapAt = reach;
            m_filledSamples += frames * m_channels;
        }
        if (placeAudio(nullptr, static_cast<size_t>(frames) * static_cast<size_t>(m_channels)) < 0)
            return -1;
    }
    if (placeAudio(m_conversion.data(), n) < 0)
        return -1;
    return static_cast<int>(length);
}

/* The sound's time line starts again at start (100 ns units). */
void FI_DSVideoImporter::restartAudioTime(int64_t start)
{
    // Two clocks start together: the running time stamps the frames, while start plus placed
    // samples measures gaps without adding up rounding.
    m_audioRunningTime = start;
    m_audioStart = start;
    m_audioPlaced = 0;
    m_filledGaps = 0;
    m_firstGapAt = 0;
    m_filledSamples = 0;
}

/* Places n samples (silence for a null source) into the frames made for
 * the audio track, queueing each full frame. */
int FI_DSVideoImporter::placeAudio(const float* source, size_t n)
{
    // A flag, 1 or 0, that keeps the division for share from running with a zero rate or channel
    // count.
    const int64_t perSecond = m_sampleRate > 0 && m_channels > 0 ? 1 : 0;
    size_t placed = 0;
    while (placed < n) {
        if (!m_filling) {
            QN_AudioFrame* frame = nullptr;
            {
                std::lock_guard<std::mutex> q(m_audioQueueLock);
                if (!m_audioFree.empty()) {
                    frame = static_cast<QN_AudioFrame*>(m_audioFree.back());
                    m_audioFree.pop_back();
                }
            }
            if (!frame) {
                frame = new (std::nothrow) QN_AudioFrame();
                if (frame && !frame->allocateAudio(static_cast<uint32_t>(m_audioCapacity.load()))) {
                    frame->release();
                    frame = nullptr;
                }
            }
            // No memory: the samples from here on are lost and audio() passes the -1 on.
            if (!frame)
                return -1;
            frame->timeScale = 10000000;
            // A frame carries the time of its first sample, so it is stamped when it is begun and
            // not when it is queued.
            frame->time = m_audioRunningTime;
            m_filling = frame;
            m_fillPosition = 0;
            m_fillRemaining = frame->size;
        }
        // As much as fits: with 3000 places left and 5000 samples to place, 3000 complete this
        // frame and the next turn starts another with 2000.
        const size_t k = std::min<size_t>(n - placed, m_fillRemaining);
        if (source)
            memcpy(m_filling->samples() + m_fillPosition, source + placed, k * sizeof(float));
        else
            std::fill(m_filling->samples() + m_fillPosition, m_filling->samples() + m_fillPosition + k, 0.0f);
        placed += k;
        m_audioPlaced += static_cast<int64_t>(k);
        m_fillRemaining -= static_cast<uint32_t>(k);
        // Rounded down for each piece: 1000 mono samples at 44100 Hz last 226757.4 units and add
        // 226757.
        const int64_t share =
            perSecond ? static_cast<int64_t>(k) * 10000000 / m_sampleRate / m_channels : 0;
        if (m_fillRemaining == 0) {
            for (;;) {
                {
                    std::lock_guard<std::mutex> q(m_audioQueueLock);
                    if (m_audioQueue.size() <= kAudioQueueLimit)
                        break;
                }
                OS_Sleep(20);
                // The full frame stays in m_filling, where emptyQueues finds and releases it.
                if (m_stopping)
                    return -1;
            }
            std::lock_guard<std::mutex> q(m_audioQueueLock);
            m_audioRunningTime += share;
            m_audioQueue.push_back(m_filling);
            m_filling = nullptr;
        } else {
            m_fillPosition += static_cast<uint32_t>(k);
            m_audioRunningTime += share;
        }
    }
    return 0;
}

// Waits for a picture and passes it to the caller, who gives it back through releaseFrame. The
// queue is looked at before the flags, so pictures already there are still delivered after a stop;
// the end is told once it is empty and the track is stopped or inactive.
OS_Error FI_DSVideoImporter::readVideo(QN_Frame** out)
{
    QN_Frame* frame = nullptr;
    bool got = false;
    for (;;) {
        {
            std::lock_guard<std::mutex> q(m_videoQueueLock);
            if (!m_videoQueue.empty()) {
                frame = m_videoQueue.front();
                m_videoQueue.pop_front();
                got = true;
            }
        }
        if (got || m_stopping || !m_videoActive)
            break;
        OS_Sleep(5);
    }
    // A null that was taken from the queue is the end marker, as opposed to a wait broken off. It
    // makes the track inactive, so later reads of an empty queue end at once instead of waiting.
    if (got && !frame)
        m_videoActive = false;
    if (!frame) {
        raiseStopping();
        return FI_END_OF_TRACK;
    }
    frame->timeScale = 10000000;
    m_videoTime = frame->time / 10000;
    /* DIB rows run bottom-up: turn the picture top-down in place. */
    const size_t row = static_cast<size_t>((m_width * 3 + 3) & ~3);
    if (m_rowBuffer.size() < row)
        m_rowBuffer.resize(row);
    // A frame smaller than the rows need is passed on unturned, since the swaps would reach past
    // its end.
    if (row * static_cast<size_t>(m_height) <= frame->size) {
        // Swaps rows from the outside in; with an odd height the middle row stays where it is.
        for (int i = 0; i < m_height / 2; ++i) {
            uint8_t* a = frame->data + row * static_cast<size_t>(i);
            uint8_t* b = frame->data + row * static_cast<size_t>(m_height - 1 - i);
            memcpy(m_rowBuffer.data(), a, row);
            memcpy(a, b, row);
            memcpy(b, m_rowBuffer.data(), row);
        }
    }
    *out = frame;
    return FI_OK;
}

// The same protocol as readVideo with a longer pause between looks. Marker, stop flag and inactive
// track end it in the same way.
OS_Error FI_DSVideoImporter::readAudio(QN_Frame** out)
{
    QN_Frame* frame = nullptr;
    bool got = false;
    for (;;) {
        {
            std::lock_guard<std::mutex> q(m_audioQueueLock);
            if (!m_audioQueue.empty()) {
                frame = m_audioQueue.front();
                m_audioQueue.pop_front();
                got = true;
            }
        }
        if (got || m_stopping || !m_audioActive)
            break;
        OS_Sleep(20);
    }
    if (got && !frame)
        m_audioActive = false;
    if (!frame) {
        raiseStopping();
        return FI_END_OF_TRACK;
    }
    m_audioTime = frame->time / 10000;
    *out = frame;
    return FI_OK;
}

namespace {

// Lets callers tell no text by null. The pointer is into the string given, so it holds no longer
// than that string lives unchanged.
const char* textOrNull(const std::string& text)
{
    return text.empty() ? nullptr : text.c_str();
}

} // namespace

// The stream choice keeps pictures at index 1 and sound at index 0.
const char* FI_DSVideoImporter::takenStream(bool video)
{
    return m_grabber ? textOrNull(m_grabber->streamChoice().taken[video ? 1 : 0]) : nullptr;
}

const char* FI_DSVideoImporter::takenProgram(bool video)
{
    return m_grabber ? textOrNull(m_grabber->streamChoice().program[video ? 1 : 0]) : nullptr;
}

const char* FI_DSVideoImporter::streamsLeftAside()
{
    return m_grabber ? textOrNull(m_grabber->streamChoice().leftAside) : nullptr;
}

const char* FI_DSVideoImporter::VideoTrack::displayWarning()
{
    const FI_DirectShowGrabber* grabber = m_owner->m_grabber.get();
    return grabber && !grabber->displayWarning().empty() ? grabber->displayWarning().c_str() : nullptr;
}

bool FI_DSVideoImporter::VideoTrack::lengthEstimated()
{
    return m_owner->m_grabber && m_owner->m_grabber->videoDurationEstimated();
}

bool FI_DSVideoImporter::AudioTrack::lengthEstimated()
{
    return m_owner->m_grabber && m_owner->m_grabber->audioDurationEstimated();
}

// Takes back a frame that readVideo handed out. It must not be touched afterwards, for video() may
// pick it from the free list at once and write a new picture into it.
void FI_DSVideoImporter::VideoTrack::releaseFrame(QN_Frame* frame)
{
    if (!frame)
        return;
    std::lock_guard<std::mutex> q(m_owner->m_videoQueueLock);
    if (m_owner->m_videoFree.size() <= kVideoFreeLimit)
        m_owner->m_videoFree.push_back(frame);
    else
        frame->release();
}

void FI_DSVideoImporter::AudioTrack::releaseFrame(QN_Frame* frame)
{
    if (!frame)
        return;
    std::lock_guard<std::mutex> q(m_owner->m_audioQueueLock);
    if (m_owner->m_audioFree.size() <= kAudioFreeLimit)
        m_owner->m_audioFree.push_back(frame);
    else
        frame->release();
}

int64_t FI_DSVideoImporter::AudioTrack::filledSilenceWithin(double, double, double* firstAt, double* seconds)
{
    // audio() changes the gap counters under this lock, so the count, the place and the length
    // belong together. The call can wait while a producer is held up by a full queue.
    std::lock_guard<std::mutex> push(m_owner->m_audioPushLock);
    const double perSecond = static_cast<double>(m_owner->m_sampleRate) * m_owner->m_channels;
    *firstAt = static_cast<double>(m_owner->m_firstGapAt) / 1e7;
    *seconds = perSecond > 0 ? static_cast<double>(m_owner->m_filledSamples) / perSecond : 0.0;
    return m_owner->m_filledGaps;
}

void FI_DSVideoImporter::AudioTrack::timeRepairs(int64_t* damagedTimestamps, int64_t* joinedRecordings,
                                                int64_t* repeatedPackets)
{
    FI_DirectShowGrabber* grabber = m_owner->grabber();
    // Without an open grabber a default set of counts is reported.
    const ds::DS_TimeRepairs r = grabber ? grabber->timeRepairs() : ds::DS_TimeRepairs();
    *damagedTimestamps = r.damagedTimestamps;
    *joinedRecordings = r.joinedRecordings;
    *repeatedPackets = r.repeatedPackets;
}

void FI_DSVideoImporter::getInfoText(char16_t* text, int32_t capacity)
{
    if (m_grabber)
        m_grabber->getInfoText(text, capacity);
    else
        writeInfoText(text, capacity, "");
}

// Each maker answers null when memory runs out, as new is called with nothrow.
FI_Importer* FI_MakeDSVideoImporter(void) { return new (std::nothrow) FI_DSVideoImporter(); }
FI_Importer* FI_MakeDSVideoOnlyImporter(void) { return new (std::nothrow) FI_DSVideoOnlyImporter(); }
FI_Importer* FI_MakeDSAudioOnlyImporter(void) { return new (std::nothrow) FI_DSAudioOnlyImporter(); }
