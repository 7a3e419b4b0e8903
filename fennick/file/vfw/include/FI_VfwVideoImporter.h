/* Video importers over the video file library: "VideoForWindows" reads AVI
 * files through the AVI reader, "QuickTime" movies through the movie
 * reader. Frames are 24-bit RGB with rows padded to 4 bytes, top-down,
 * stamped in milliseconds from the start of the file; movies' pictures
 * upright as players show them. */
#ifndef FI_VFWVIDEOIMPORTER_H
#define FI_VFWVIDEOIMPORTER_H

#include <vector>

#include "FI_Importer.h"
#include "VF_Reader.h"

class FI_VfwVideoImporter : public FI_Importer
{
public:
    FI_VfwVideoImporter() : FI_VfwVideoImporter(false) {}
    ~FI_VfwVideoImporter() override;

    /* Not counted: 0; 1 null name; 22 not a video file or frame rate at
     * most 1; 39 picture below 32 x 32; 37 fewer than 2 frames. */
    OS_Error open(const char* fileName) override;
    OS_Error close() override;
    OS_Error getFormat(FI_FormatRequest* request) override;
    FI_VideoTrack* getVideoTrack() override { return &m_track; }
    FI_AudioTrack* getAudioTrack() override { return nullptr; }
    int64_t getTimeScale() override { return 1000; }
    int64_t getCurrentTime() override { return m_currentTime; }
    OS_Error seek(int64_t milliseconds, int32_t mode) override;
    bool isSeekable() override { return true; }
    void getInfoText(char16_t* text, int32_t capacity) override;
    const char* takenStream(bool video) override;
    const char* takenProgram(bool video) override;
    const char* streamsLeftAside() override;
    int64_t cutStartFor(int64_t ms) override;

    int64_t frameIndex() const { return m_frameIndex; }

protected:
    explicit FI_VfwVideoImporter(bool quickTime) : m_quickTime(quickTime) {}

private:
    class VideoTrack : public FI_VideoTrack
    {
    public:
        explicit VideoTrack(FI_VfwVideoImporter* owner) : m_owner(owner) {}
        void releaseFrame(QN_Frame* frame) override;
        OS_Error readNext(QN_Frame** frame, int32_t pixelFormat) override;
        void stop() override {}
        bool isFinished() override { return !m_owner->m_playing; }
        int64_t getCurrentTime() override { return m_owner->m_currentTime; }
        bool setOption(bool) override { return false; }
        int32_t getPixelFormat() override { return QN_FRAME_RGB24_PADDED; }
        const char* displayWarning() override;

    private:
        FI_VfwVideoImporter* m_owner;
    };

    OS_Error readNext(QN_Frame** frame);

    const bool m_quickTime;
    VF_Reader* m_reader = nullptr;
    int64_t m_frameCount = 0;
    int32_t m_height = 0;
    int32_t m_width = 0;
    float m_frameRate = 0;
    int64_t m_frameIndex = 0;
    int64_t m_currentTime = 0;
    double m_startMs = 0; /* where the movie's first picture is, ms */
    bool m_playing = false;
    bool m_firstPictureDue = false; /* the next picture is the first of a run */
    int64_t m_firstPictureMs = 0;   /* where that run starts, ms */
    int64_t m_frameBytes = 0;
    std::vector<QN_Frame*> m_pool;
    VideoTrack m_track{this};
};

FI_Importer* FI_MakeVfwVideoImporter(void);

#endif /* FI_VFWVIDEOIMPORTER_H */
