/* The importer for raw planar YUV 4:2:0 files described by a ".hdr" text
 * header: picture size, frame rate, fields, alignment, the data and audio
 * file names and a start timecode. Frames are read by position, so the
 * importer seeks to the frame; it has a video track only. */
#ifndef FI_YUVVIDEOIMPORTER_H
#define FI_YUVVIDEOIMPORTER_H

#include <stdio.h>
#include <vector>

#include "FI_Importer.h"

class FI_YuvVideoImporter : public FI_Importer
{
public:
    FI_YuvVideoImporter();
    ~FI_YuvVideoImporter() override;

    /* Not counted: closes what was open, then reads the header and checks
     * the data file. 0; 1 null name; 43 header unreadable, incomplete or
     * out of range; 6 data file problems; 39, 22, 37 no usable video. */
    OS_Error open(const char* fileName) override;
    OS_Error close() override;
    OS_Error getFormat(FI_FormatRequest* request) override;
    FI_VideoTrack* getVideoTrack() override { return &m_track; }
    FI_AudioTrack* getAudioTrack() override { return nullptr; }
    int64_t getTimeScale() override { return m_timeScale; }
    int64_t getCurrentTime() override { return m_currentTime; }
    /* 0; 2 past the end of the data; 3 positioning error. */
    OS_Error seek(int64_t milliseconds, int32_t mode) override;
    bool isSeekable() override { return true; }
    void getInfoText(char16_t* text, int32_t capacity) override;

    /* The audio file that goes with the video (header's "% Audio Name", else
     * the header name ending in ".wav"); null until opened. */
    const char* audioFileName() const { return m_audioName; }
    const char* videoFileName() const { return m_videoName; }
    const char* userBits() const { return m_userBits; }
    float frameRate() const { return m_frameRate; }
    int64_t frameCount() const { return m_frameCount; }
    int64_t frameStride() const { return m_frameStride; }
    bool interlaced() const { return m_interlaced; }

private:
    class VideoTrack : public FI_VideoTrack
    {
    public:
        explicit VideoTrack(FI_YuvVideoImporter* importer) : m_importer(importer) {}
        void releaseFrame(QN_Frame* frame) override;
        OS_Error readNext(QN_Frame** frame, int32_t pixelFormat) override;
        void stop() override {}
        bool isFinished() override { return !m_importer->m_playing; }
        int64_t getCurrentTime() override { return m_importer->m_currentTime; }
        bool setOption(bool timecodes) override { return timecodes; }
        int32_t getPixelFormat() override { return QN_FRAME_YUV420; }

    private:
        FI_YuvVideoImporter* m_importer;
    };

    OS_Error initialize();
    OS_Error parseHeader();
    OS_Error readNext(QN_Frame** frame, int32_t pixelFormat);
    QN_VideoFrame* takeFrame();
    void closeData();

    char* m_headerName = nullptr;
    char* m_videoName = nullptr;
    char* m_audioName = nullptr;
    char* m_userBits = nullptr;
    FILE* m_data = nullptr;
    int64_t m_dataLength = 0;
    int64_t m_frameCount = 0;
    int32_t m_height = 0;
    int32_t m_width = 0;
    float m_frameRate = 0;
    int32_t m_frameRateInt = 0;
    bool m_interlaced = false;
    int64_t m_frameSize = 0;
    int32_t m_alignment = 0;
    int64_t m_frameStride = 0;
    int64_t m_timeScale = 1000;
    int32_t m_timecodeSeconds = 0;
    int32_t m_timecodeFrame = 0;
    int64_t m_frameIndex = 0;
    int64_t m_currentTime = 0;
    bool m_playing = false;
    double m_runningTimecode = 0;
    int32_t m_timecodeCounter = 0;
    std::vector<QN_Frame*> m_pool;
    QN_VideoFrame* m_conversionFrame = nullptr;
    VideoTrack m_track{this};
};

/* The maker the importer registry holds for "rawYuv". */
FI_Importer* FI_MakeYuvVideoImporter(void);

#endif /* FI_YUVVIDEOIMPORTER_H */
