/* The "DirectShow" importer: plays the file through the playback graph and
 * queues what its sinks deliver: pictures as top-down RGB24 frames, audio
 * as frames of 32-bit float samples timed by the samples delivered. One
 * object serves both tracks (onegraph); the two variants serve one each. */
#pragma once

#include "FI_DirectShowGrabber.h"
#include "FI_Importer.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class FI_DSVideoImporter : public FI_Importer {
public:
    FI_DSVideoImporter() : FI_DSVideoImporter(true, true) {}
    ~FI_DSVideoImporter() override;

    OS_Error open(const char* fileName) override { return countedOpen(fileName); }
    OS_Error close() override { return countedClose(); }
    OS_Error getFormat(FI_FormatRequest* request) override;
    FI_VideoTrack* getVideoTrack() override { return m_videoEnabled && m_serveVideo ? &m_videoTrack : nullptr; }
    FI_AudioTrack* getAudioTrack() override { return m_audioEnabled && m_serveAudio ? &m_audioTrack : nullptr; }
    int64_t getTimeScale() override { return m_timeScale; }
    int64_t getCurrentTime() override;
    OS_Error seek(int64_t milliseconds, int32_t mode) override;
    bool isSeekable() override { return true; }
    void getInfoText(char16_t* text, int32_t capacity) override;
    const char* takenStream(bool video) override;
    const char* takenProgram(bool video) override;
    const char* streamsLeftAside() override;

    /* The grabber's callbacks (context: the importer). */
    static int pushVideoFrame(void* context, int64_t start, const uint8_t* data, long length, int tcSeconds,
                              int tcPicture, int backwards);
    static int pushAudioFrame(void* context, int64_t start, const uint8_t* data, long length, int tcSeconds,
                              int tcPicture, int backwards);

    FI_DirectShowGrabber* grabber() { return m_grabber.get(); }
    int queuedVideo();
    int queuedAudio();

protected:
    FI_DSVideoImporter(bool serveVideo, bool serveAudio);
    OS_Error openFile(const char* fileName) override;
    void closeFile() override;

private:
    class VideoTrack : public FI_VideoTrack {
    public:
        explicit VideoTrack(FI_DSVideoImporter* o) : m_owner(o) {}
        void releaseFrame(QN_Frame* frame) override;
        OS_Error readNext(QN_Frame** frame, int32_t) override { return m_owner->readVideo(frame); }
        void stop() override { m_owner->stopTrack(); }
        bool isFinished() override { return !m_owner->m_videoActive; }
        int64_t getCurrentTime() override { return m_owner->m_videoTime; }
        bool setOption(bool timecodes) override { return m_owner->setTimecodes(timecodes); }
        int32_t getPixelFormat() override { return QN_FRAME_RGB24_PADDED; }
        const char* displayWarning() override;
        bool lengthEstimated() override;

    private:
        FI_DSVideoImporter* m_owner;
    };
    class AudioTrack : public FI_AudioTrack {
    public:
        explicit AudioTrack(FI_DSVideoImporter* o) : m_owner(o) {}
        void releaseFrame(QN_Frame* frame) override;
        OS_Error readNext(QN_Frame** frame) override { return m_owner->readAudio(frame); }
        void stop() override { m_owner->stopTrack(); }
        bool isFinished() override { return !m_owner->m_audioActive; }
        int64_t getCurrentTime() override { return m_owner->m_audioTime; }
        void setFrameLength(int32_t samples) override { m_owner->m_audioCapacity = samples; }
        OS_Error transcode(int32_t, int32_t, int32_t* out) override
        {
            if (out)
                *out = 1;
            return 0;
        }
        /* Only what is read of the range is filled: all of it is within. */
        int64_t filledSilenceWithin(double from, double to, double* firstAt, double* seconds) override;
        void timeRepairs(int64_t* damagedTimestamps, int64_t* joinedRecordings, int64_t* repeatedPackets) override;
        bool lengthEstimated() override;

    private:
        FI_DSVideoImporter* m_owner;
    };

    OS_Error readVideo(QN_Frame** frame);
    OS_Error readAudio(QN_Frame** frame);
    void stopTrack();
    bool setTimecodes(bool on);
    void raiseStopping();
    void clearStopping();
    void emptyQueues();
    void teardown();
    bool graphNeedsStop();
    int video(int64_t start, const uint8_t* data, long length, int tcSeconds, int tcPicture, int backwards);
    int audio(int64_t start, const uint8_t* data, long length);
    int placeAudio(const float* source, size_t n);
    void restartAudioTime(int64_t start);

    const bool m_serveVideo, m_serveAudio;
    int64_t m_seekPosition = -1;
    std::unique_ptr<FI_DirectShowGrabber> m_grabber;
    bool m_timecodes = false;
    int64_t m_frameCount = 0;
    int32_t m_height = 0, m_width = 0;
    float m_frameRate = 0;
    const int64_t m_timeScale = 10000000;
    std::atomic<bool> m_videoEnabled{true}, m_audioEnabled{true};
    std::atomic<bool> m_videoActive{false}, m_audioActive{false};
    std::atomic<int64_t> m_videoTime{0}, m_audioTime{0};
    int64_t m_audioRunningTime = 0;
    /* The next picture is the first since the graph was positioned (at
     * m_seekPosition). Guarded by m_videoPushLock. */
    bool m_firstPictureDue = true;
    /* Where the sound's time line started and how many samples (of all
     * channels) were placed on it since. */
    int64_t m_audioStart = 0, m_audioPlaced = 0;
    /* Gaps in the sound's time stamps filled with more than two seconds of
     * silence each since the time line started: count, where the first
     * began and their samples (all channels). Guarded by m_audioPushLock. */
    int64_t m_filledGaps = 0, m_firstGapAt = 0, m_filledSamples = 0;
    int32_t m_sampleRate = 0, m_channels = 0;
    int64_t m_audioLength = 0;
    int32_t m_bitsPerSample = 0;
    std::atomic<int32_t> m_audioCapacity{1024};
    int32_t m_startCount = 0;
    std::mutex m_audioQueueLock, m_videoQueueLock, m_audioPushLock, m_videoPushLock;
    std::deque<QN_Frame*> m_videoQueue, m_audioQueue; /* null: the end-of-stream mark */
    std::vector<QN_Frame*> m_videoFree, m_audioFree;
    QN_AudioFrame* m_filling = nullptr;
    uint32_t m_fillPosition = 0, m_fillRemaining = 0;
    std::atomic<bool> m_stopping{false};
    std::vector<uint8_t> m_rowBuffer;
    std::vector<float> m_conversion;
    VideoTrack m_videoTrack{this};
    AudioTrack m_audioTrack{this};
};

/* The two-graph variants: video only, audio only. */
class FI_DSVideoOnlyImporter : public FI_DSVideoImporter {
public:
    FI_DSVideoOnlyImporter() : FI_DSVideoImporter(true, false) {}
};
class FI_DSAudioOnlyImporter : public FI_DSVideoImporter {
public:
    FI_DSAudioOnlyImporter() : FI_DSVideoImporter(false, true) {}
};

/* The registry's makers for "DirectShow". */
FI_Importer* FI_MakeDSVideoImporter(void);
FI_Importer* FI_MakeDSVideoOnlyImporter(void);
FI_Importer* FI_MakeDSAudioOnlyImporter(void);
