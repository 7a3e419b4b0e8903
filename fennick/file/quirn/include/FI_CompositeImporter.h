/* The importer for the name "composite": video and audio from two files
 * named in a small description file ("videoFile = ..." and
 * "audioFile = ..."), or, when the description names neither, a raw YUV
 * header with its audio file. */
#ifndef FI_COMPOSITEIMPORTER_H
#define FI_COMPOSITEIMPORTER_H

#include "FI_Importer.h"

class FI_CompositeImporter : public FI_Importer
{
public:
    FI_CompositeImporter() = default;
    ~FI_CompositeImporter() override;

    /* Counted: 0, or 1 for a null name, an unreadable or empty description
     * or an unusable raw YUV header. The inner importers' own results only
     * show in getFormat. */
    OS_Error open(const char* fileName) override { return countedOpen(fileName); }
    OS_Error close() override { return countedClose(); }
    /* The inner importer's format; its open result when that failed; 14
     * when there is no importer of that kind. */
    OS_Error getFormat(FI_FormatRequest* request) override;
    void freeFormat(FI_FormatRequest* request) override;
    FI_VideoTrack* getVideoTrack() override { return &m_videoTrack; }
    FI_AudioTrack* getAudioTrack() override { return &m_audioTrack; }
    int64_t getTimeScale() override;
    int64_t getCurrentTime() override;
    OS_Error seek(int64_t milliseconds, int32_t mode) override;
    bool isSeekable() override;
    void getInfoText(char16_t* text, int32_t capacity) override;

    /* The resolved paths (null when not named). */
    const char* videoPath() const { return m_videoPath; }
    const char* audioPath() const { return m_audioPath; }

protected:
    OS_Error openFile(const char* fileName) override;
    void closeFile() override;

private:
    FI_VideoTrack* innerVideo() const;
    FI_AudioTrack* innerAudio() const;

    class VideoTrack : public FI_VideoTrack
    {
    public:
        explicit VideoTrack(FI_CompositeImporter* owner) : m_owner(owner) {}
        void releaseFrame(QN_Frame* frame) override;
        OS_Error readNext(QN_Frame** frame, int32_t pixelFormat) override;
        void stop() override;
        bool isFinished() override;
        int64_t getCurrentTime() override;
        void spare(int32_t a, int32_t b) override;
        bool setOption(bool timecodes) override;
        int32_t getPixelFormat() override;

    private:
        FI_CompositeImporter* m_owner;
    };

    class AudioTrack : public FI_AudioTrack
    {
    public:
        explicit AudioTrack(FI_CompositeImporter* owner) : m_owner(owner) {}
        void releaseFrame(QN_Frame* frame) override;
        OS_Error readNext(QN_Frame** frame) override;
        void stop() override;
        bool isFinished() override;
        int64_t getCurrentTime() override;
        void setFrameLength(int32_t samples) override;
        OS_Error transcode(int32_t a, int32_t b, int32_t* out) override;

    private:
        FI_CompositeImporter* m_owner;
    };

    char* m_descriptionName = nullptr;
    char* m_videoPath = nullptr;
    char* m_audioPath = nullptr;
    FI_Importer* m_videoImporter = nullptr;
    FI_Importer* m_audioImporter = nullptr;
    OS_Error m_videoOpenResult = FI_NOT_OPENED;
    OS_Error m_audioOpenResult = FI_NOT_OPENED;
    VideoTrack m_videoTrack{this};
    AudioTrack m_audioTrack{this};
};

/* The maker the importer registry holds for "composite" (both slots). */
FI_Importer* FI_MakeCompositeImporter(void);

#endif /* FI_COMPOSITEIMPORTER_H */
