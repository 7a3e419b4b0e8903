/* The importer for the name "mp4": the first video and the first audio
 * elementary stream of an MP4 or 3GP file, each read through a
 * DL_MP4Channel and decoded by the player's decoder libraries
 * (ttvmp4video, ttvmp4audio), loaded by name. One object serves both
 * tracks. Video frames are planar YUV 4:2:0 at the picture size, turned
 * upright as the track header's matrix shows them, stamped in the video
 * media time scale; audio frames are float-held 16-bit samples. */
#ifndef FI_MP4IMPORTER_H
#define FI_MP4IMPORTER_H

#include <string>
#include <vector>

#include "DL_MP4Channel.h"
#include "FI_Importer.h"
#include "KQ_Decoder.h"
#include "OS_Library.h"

class FI_Mp4Importer : public FI_Importer
{
public:
    FI_Mp4Importer() = default;
    ~FI_Mp4Importer() override;

    /* Counted: 0; 1 null name; 6 the movie does not open; 5 the library
     * fails on the tracks; 11 no memory; 31 a decoder cannot be set up. */
    OS_Error open(const char* fileName) override { return countedOpen(fileName); }
    OS_Error close() override { return countedClose(); }
    /* 0; 14 for a kind the file does not have. */
    OS_Error getFormat(FI_FormatRequest* request) override;
    /* Null without that stream. */
    FI_VideoTrack* getVideoTrack() override { return m_video ? &m_videoTrack : nullptr; }
    FI_AudioTrack* getAudioTrack() override { return m_audio ? &m_audioTrack : nullptr; }
    /* The video media time scale, 1000 without video. */
    int64_t getTimeScale() override { return m_timeScale; }
    int64_t getCurrentTime() override;
    /* Restarts the track's channel at the time; always 0. */
    OS_Error seek(int64_t milliseconds, int32_t mode) override;
    bool isSeekable() override { return true; }
    void getInfoText(char16_t* text, int32_t capacity) override;

    int32_t audioFrameLength() const { return m_audioFrameLength; }
    /* Milliseconds. */
    int64_t audioStartPosition() const { return m_audioStartPosition; }

protected:
    OS_Error openFile(const char* fileName) override;
    void closeFile() override;

private:
    class VideoTrack : public FI_VideoTrack
    {
    public:
        explicit VideoTrack(FI_Mp4Importer* owner) : m_owner(owner) {}
        void releaseFrame(QN_Frame* frame) override;
        OS_Error readNext(QN_Frame** frame, int32_t pixelFormat) override;
        void stop() override {}
        bool isFinished() override { return !m_owner->m_videoPlaying; }
        int64_t getCurrentTime() override { return m_owner->m_currentVideoTime; }
        bool setOption(bool timecodes) override;
        int32_t getPixelFormat() override { return QN_FRAME_YUV420; }
        const char* displayWarning() override;

    private:
        FI_Mp4Importer* m_owner;
    };

    class AudioTrack : public FI_AudioTrack
    {
    public:
        explicit AudioTrack(FI_Mp4Importer* owner) : m_owner(owner) {}
        void releaseFrame(QN_Frame* frame) override;
        OS_Error readNext(QN_Frame** frame) override;
        void stop() override {}
        bool isFinished() override { return !m_owner->m_audioPlaying; }
        int64_t getCurrentTime() override { return m_owner->m_currentAudioTime; }
        void setFrameLength(int32_t samples) override { m_owner->m_audioFrameLength = samples; }
        OS_Error transcode(int32_t, int32_t, int32_t* out) override;
        int64_t damagedFrames() override;

    private:
        FI_Mp4Importer* m_owner;
    };

    OS_Error openTracks();
    OS_Error setUpDecoder(DL_MP4Channel* channel, KQ_Decoder* decoder, bool* opened, OS_Library* library,
                          const char* libraryName, const char* entryName);
    OS_Error setUpVideoDecoder();
    /* The video track's display turn and pixel shape, and the size shown. */
    void readDisplay();
    OS_Error setUpAudioDecoder();
    OS_Error readVideo(QN_Frame** frame, int32_t pixelFormat);
    OS_Error readAudio(QN_Frame** frame);
    void emptyPools();

    static uint32_t readUnitCallback(KQ_Decoder* decoder, uint32_t, uint32_t, uint32_t* sync, int64_t* decodingTime,
                                     int64_t* compositionTime, void** unit, const uint8_t** data, uint32_t* size,
                                     void* frame);
    static uint32_t releaseUnitCallback(KQ_Decoder* decoder, void* unit);

    MP4Movie m_movie = nullptr;
    bool m_movieOpen = false;
    std::vector<DL_MP4Channel*> m_channels; /* one slot per movie track */
    DL_MP4Channel* m_video = nullptr;
    DL_MP4Channel* m_audio = nullptr;
    KQ_Decoder m_videoDecoder{};
    KQ_Decoder m_audioDecoder{};
    bool m_videoDecoderOpened = false;
    bool m_audioDecoderOpened = false;
    OS_Library m_videoLibrary = nullptr;
    OS_Library m_audioLibrary = nullptr;
    int32_t m_width = 0; /* as decoded (stored) */
    int32_t m_height = 0;
    /* How the track is shown: the pictures go out turned upright, of the
     * turned size, with the stored pixel shape turned along. */
    int32_t m_quarterTurns = 0;
    int32_t m_shownWidth = 0;
    int32_t m_shownHeight = 0;
    int32_t m_aspectNum = 1;
    int32_t m_aspectDen = 1;
    std::string m_displayWarning;
    std::vector<uint8_t> m_upright; /* the last picture turned: Y, U, V back to back */
    int32_t m_alignedWidth = 0;
    int32_t m_alignedHeight = 0;
    bool m_widthNotAligned = false;
    int64_t m_frameCount = 0;
    float m_frameRate = 0;
    int64_t m_timeScale = 1000;
    int32_t m_sampleRate = 0;
    int32_t m_channelCount = 0;
    int32_t m_bitsPerSample = 0;
    int64_t m_audioLength = 0;
    int32_t m_audioFrameLength = 0;
    int64_t m_currentVideoTime = 0;
    int64_t m_currentAudioTime = 0;
    int64_t m_audioStartPosition = 0; /* milliseconds */
    int64_t m_audioStartMedia = 0;    /* the reached seek point, audio media units */
    bool m_videoPlaying = false;
    bool m_audioPlaying = false;
    bool m_timecodes = false;
    std::vector<QN_Frame*> m_videoPool;
    std::vector<QN_Frame*> m_audioPool;
    VideoTrack m_videoTrack{this};
    AudioTrack m_audioTrack{this};
};

/* The maker the importer registry holds for "mp4" (both slots). */
FI_Importer* FI_MakeMp4Importer(void);

#endif /* FI_MP4IMPORTER_H */
