/* Audio importers over the audio file library: "VideoForWindows" reads the
 * file itself (WAV, AU, AVI audio), "QuickTime" exports a movie's sound
 * first. Both are seekable, serve only an audio track and stamp frames in
 * milliseconds from the seek point. */
#ifndef FI_VFWAUDIOIMPORTER_H
#define FI_VFWAUDIOIMPORTER_H

#include <vector>

#include "AF_AudioFile.h"
#include "FI_Importer.h"

class FI_VfwAudioImporter : public FI_Importer
{
public:
    FI_VfwAudioImporter() : FI_VfwAudioImporter(false) {}
    ~FI_VfwAudioImporter() override;

    /* Not counted: 0, 1 null name, 23 the file cannot be opened. */
    OS_Error open(const char* fileName) override;
    OS_Error close() override;
    /* The audio record; 14 for video. */
    OS_Error getFormat(FI_FormatRequest* request) override;
    FI_VideoTrack* getVideoTrack() override { return nullptr; }
    FI_AudioTrack* getAudioTrack() override { return &m_track; }
    int64_t getTimeScale() override { return 1000; }
    int64_t getCurrentTime() override { return m_currentTime; }
    OS_Error seek(int64_t milliseconds, int32_t mode) override;
    bool isSeekable() override { return true; }
    void getInfoText(char16_t* text, int32_t capacity) override;
    const char* takenStream(bool video) override { return video ? nullptr : AF_GetTakenTrack(&m_file); }
    const char* takenProgram(bool video) override { return video ? nullptr : AF_GetTakenProgram(&m_file); }
    const char* streamsLeftAside() override { return AF_GetTracksLeftAside(&m_file); }

    int64_t readPosition() const { return m_position; }

protected:
    explicit FI_VfwAudioImporter(bool quickTime) : m_quickTime(quickTime) {}

private:
    class AudioTrack : public FI_AudioTrack
    {
    public:
        explicit AudioTrack(FI_VfwAudioImporter* owner) : m_owner(owner) {}
        void releaseFrame(QN_Frame* frame) override;
        OS_Error readNext(QN_Frame** frame) override { return m_owner->readNext(frame); }
        /* Ends an export of the movie's sound that a read is waiting for. */
        void stop() override;
        bool isFinished() override { return !m_owner->m_playing; }
        int64_t getCurrentTime() override { return m_owner->m_currentTime; }
        int64_t damagedFrames() override { return AF_GetDamagedFrames(&m_owner->m_file); }
        /* The whole sound is exported whatever the range: the gaps a cut
         * holds are those within it. */
        int64_t filledSilenceWithin(double from, double to, double* firstAt, double* seconds) override
        {
            return AF_GetFilledSilenceWithin(&m_owner->m_file, from, to, firstAt, seconds);
        }
        bool lengthEstimated() override { return AF_LengthEstimated(&m_owner->m_file) != 0; }
        /* The open's export when the open failed on it, else the read's. */
        int scratchWriteError(const char** folder) override
        {
            *folder = AF_GetScratchFolder();
            return m_owner->m_file ? AF_GetScratchWriteError(&m_owner->m_file) : m_owner->m_openWriteError;
        }
        void setFrameLength(int32_t samples) override;
        /* *flag 0: a failed export is an error (26). */
        OS_Error transcode(int32_t a, int32_t b, int32_t* flag) override;

    private:
        FI_VfwAudioImporter* m_owner;
    };

    OS_Error readNext(QN_Frame** frame);

    const bool m_quickTime;
    AF_File m_file = nullptr;
    int32_t m_sampleRate = 0;
    int32_t m_channels = 0;
    uint64_t m_channelLayout = 0;
    int32_t m_bitsPerSample = 0;
    int64_t m_length = 0;
    int32_t m_frameLength = 1024;
    int64_t m_position = 0;
    int64_t m_currentTime = 0;
    int64_t m_startOffset = 0;
    bool m_playing = false;
    int m_openWriteError = 0;
    std::vector<QN_Frame*> m_pool;
    AudioTrack m_track{this};
};

/* The maker the importer registry holds for "VideoForWindows" audio. */
FI_Importer* FI_MakeVfwAudioImporter(void);

#endif /* FI_VFWAUDIOIMPORTER_H */
