/* File importers: an object that opens one file, describes its video and
 * audio format and hands out decoded frames through a video track and an
 * audio track. Importers return small plain result numbers of their own
 * (1 not opened, 2 end of track, 11 out of memory, ...), not OS_Error
 * codes; the file source turns a failure into 1000. */
#ifndef FI_IMPORTER_H
#define FI_IMPORTER_H

#include <stdint.h>
#include <uchar.h>

#include "OS_Error.h"
#include "QN_Frame.h"

/* Result numbers shared by the importers. */
constexpr OS_Error FI_OK = 0;
constexpr OS_Error FI_NOT_OPENED = 1;
constexpr OS_Error FI_END_OF_TRACK = 2;
constexpr OS_Error FI_READ_ERROR = 3;
constexpr OS_Error FI_FILE_ERROR = 6;
constexpr OS_Error FI_OUT_OF_MEMORY = 11;
constexpr OS_Error FI_NO_SUCH_TRACK = 14;
constexpr OS_Error FI_BAD_FRAME_RATE = 22;
constexpr OS_Error FI_TOO_FEW_FRAMES = 37;
constexpr OS_Error FI_NO_VIDEO_TRACK = 39;
constexpr OS_Error FI_BAD_HEADER = 43;

/* Seek modes: the video track or the audio track. */
enum FI_SeekMode
{
    FI_seekVideo = 0,
    FI_seekAudio = 1
};

struct FI_VideoFormat
{
    int64_t frameCount;
    int32_t height;
    int32_t width;
    float frameRate; /* frames per second */
    int16_t seekable;
    /* Shape of one pixel of the pictures handed out (upright, as players
     * show them), width:height; 0 (a record left zeroed) means 1:1. */
    int32_t aspectNum;
    int32_t aspectDen;
};

struct FI_AudioFormat
{
    int32_t sampleRate;
    int32_t channels;
    int32_t bitsPerSample;
    /* The speakers the channels feed, a channel mask in the WAVE format's
     * bit order (channels in the order of its bits); 0 when the file names
     * none or names speakers beyond bit 31. */
    uint32_t channelLayout;
    int64_t length; /* samples, all channels counted */
    int16_t seekable;
};
static_assert(sizeof(FI_AudioFormat) == 32, "the audio format record is 32 bytes");

/* getFormat fills format with a record it allocates (FI_VideoFormat when
 * video is 1, FI_AudioFormat when 0); freeFormat frees it. */
struct FI_FormatRequest
{
    int32_t video;
    void* format;
};

class FI_VideoTrack
{
public:
    /* Gives a frame back to the importer's frame pool. */
    virtual void releaseFrame(QN_Frame* frame) = 0;
    /* pixelFormat -1: the importer's own. 0 with a frame, 2 at the end of
     * the track, other values are errors. */
    virtual OS_Error readNext(QN_Frame** frame, int32_t pixelFormat) = 0;
    /* Unblocks or ends reading. */
    virtual void stop() = 0;
    virtual bool isFinished() = 0;
    /* Milliseconds of the last frame handed out. */
    virtual int64_t getCurrentTime() = 0;
    virtual void spare(int32_t, int32_t) {}
    /* Timecode reading on or off; whether frames now carry timecodes. */
    virtual bool setOption(bool timecodes) = 0;
    /* QN_FrameFormat of the frames. */
    virtual int32_t getPixelFormat() = 0;
    /* One warning when the file asks for a display transform that the
     * pictures are not given (a mirror, an angle that is not a multiple of
     * 90 degrees); null when the pictures are shown as the file asks. */
    virtual const char* displayWarning() { return nullptr; }
    /* The frame count of the format is only an estimate from the file's bit
     * rate: the file declares no length. */
    virtual bool lengthEstimated() { return false; }

protected:
    ~FI_VideoTrack() = default;
};

class FI_AudioTrack
{
public:
    virtual void releaseFrame(QN_Frame* frame) = 0;
    /* Frames of 32-bit float samples; 0, 2 at the end, else an error. */
    virtual OS_Error readNext(QN_Frame** frame) = 0;
    virtual void stop() = 0;
    virtual bool isFinished() = 0;
    virtual int64_t getCurrentTime() = 0;
    /* Samples (all channels counted) of the frames made from now on. */
    virtual void setFrameLength(int32_t samples) = 0;
    /* Transcoding request of some importers; *out set by the others to 1. */
    virtual OS_Error transcode(int32_t a, int32_t b, int32_t* out) = 0;
    /* Frames of the input that could not be decoded and were handed out as
     * silence of their duration so far. */
    virtual int64_t damagedFrames() { return 0; }
    /* The gaps in the input's time stamps that were handed out as more than
     * two seconds of silence each so far, of those wholly within from and
     * to (s; to < 0: the input's end), which a cut of that range holds:
     * how many, where the first began and how long all of them last (s).
     * An importer that fills only what it reads of the range tells all it
     * filled. */
    virtual int64_t filledSilenceWithin(double from, double to, double* firstAt, double* seconds)
    {
        (void)from;
        (void)to;
        *firstAt = 0;
        *seconds = 0;
        return 0;
    }
    /* What the importer did to the input's time stamps so far: PES whose
     * damaged time stamps it put back on their stream's line, the
     * recordings joined end to end it found (0 for one), the repeated
     * packets it left out. */
    virtual void timeRepairs(int64_t* damagedTimestamps, int64_t* joinedRecordings, int64_t* repeatedPackets)
    {
        *damagedTimestamps = *joinedRecordings = *repeatedPackets = 0;
    }
    /* The length of the format is only an estimate from the file's bit
     * rate: the file declares no length. */
    virtual bool lengthEstimated() { return false; }
    /* Why the sound could not be written to the scratch file an importer
     * decodes it to first (an errno value: a file-size limit, a full disk),
     * and the folder that holds that nameless file; 0 when none failed. */
    virtual int scratchWriteError(const char** folder)
    {
        *folder = nullptr;
        return 0;
    }

protected:
    ~FI_AudioTrack() = default;
};

/* The base of every importer: a plain (not interlocked) count starting at
 * 1, the opened file name, and the frame pool link through which frame
 * samples give frames back to the tracks. */
class FI_Importer
{
public:
    FI_Importer();
    virtual ~FI_Importer();

    virtual OS_Error open(const char* fileName) = 0;
    /* Undoes open. */
    virtual OS_Error close() = 0;
    virtual OS_Error spare1() { return 0; }
    virtual OS_Error spare2() { return 0; }
    virtual OS_Error getFormat(FI_FormatRequest* request) = 0;
    /* Frees the record and clears the pointer. */
    virtual void freeFormat(FI_FormatRequest* request);
    virtual FI_VideoTrack* getVideoTrack() = 0;
    virtual FI_AudioTrack* getAudioTrack() = 0;
    /* Time units per second of the frame times. */
    virtual int64_t getTimeScale() = 0;
    virtual int64_t getCurrentTime() { return 0; }
    virtual OS_Error seek(int64_t milliseconds, int32_t mode) = 0;
    virtual bool isSeekable() = 0;
    /* A short description, cut to the capacity (characters). */
    virtual void getInfoText(char16_t* text, int32_t capacity) = 0;
    /* The stream of the file this importer reads for its video (video
     * true) or its audio track, in the file's own terms ("video track 1
     * (H.264, 320x240)"), and the program that holds it when the file
     * holds several; the file's streams it takes as neither,
     * comma-separated. Null when there is none or the importer cannot
     * tell. */
    virtual const char* takenStream(bool) { return nullptr; }
    virtual const char* takenProgram(bool) { return nullptr; }
    virtual const char* streamsLeftAside() { return nullptr; }
    /* Where a cut asked to start at ms (> 0) begins, in ms of the file's
     * time line: at the first picture it shows, where both tracks start.
     * Importers that show the picture of the start time from it answer
     * ms. */
    virtual int64_t cutStartFor(int64_t ms) { return ms; }

    int32_t addRef() { return ++m_refCount; }
    /* At 0 the importer is destroyed; returns the new count. */
    int32_t release();
    int32_t refCount() const { return m_refCount; }

    /* Where frame samples return this importer's frames. */
    QN_FramePool* framePool() { return &m_framePool; }
    const char* fileName() const { return m_fileName; }

protected:
    /* Copies the name (null clears it); false when memory runs out. */
    bool setFileName(const char* name);

    /* Counted open for importers that serve both tracks of one source: a
     * second open returns the first result; close ends the file at the last
     * close. */
    OS_Error countedOpen(const char* fileName);
    OS_Error countedClose();
    /* The importer's own opening and closing behind the count. */
    virtual OS_Error openFile(const char* fileName);
    virtual void closeFile();

    /* ASCII text into the wide buffer, cut to the capacity. */
    static void writeInfoText(char16_t* text, int32_t capacity, const char* ascii);

private:
    class FramePoolLink : public QN_FramePool
    {
    public:
        explicit FramePoolLink(FI_Importer* importer) : m_importer(importer) {}
        void addPoolReference() override { m_importer->addRef(); }
        void releasePoolReference() override { m_importer->release(); }
        void returnFrame(QN_Frame* frame, bool video) override;

    private:
        FI_Importer* m_importer;
    };

    int32_t m_refCount = 1;
    char* m_fileName = nullptr;
    int32_t m_openCount = 0;
    OS_Error m_openResult = FI_NOT_OPENED;
    FramePoolLink m_framePool{this};
};

/* Makes an importer with count 1, or null. */
typedef FI_Importer* (*FI_ImporterMaker)(void);

#ifdef __cplusplus
extern "C" {
#endif

/* Importer names: "DirectShow", "QuickTime", "VideoForWindows", "rawYuv",
 * "mp4", "composite" (any case). One function in both slots makes one
 * object for both tracks; a null slot means no importer of that kind.
 * 0, or 1014 for another name. */
OS_Error FI_RegisterImporter(const char* name, FI_ImporterMaker makeVideo, FI_ImporterMaker makeAudio);

/* The makers of a name: 0; 0xF0002 for a name that names no importer;
 * 1004 for a known name nobody registered. */
OS_Error FI_LookupImporter(const char* name, FI_ImporterMaker* makeVideo, FI_ImporterMaker* makeAudio);

/* Registers the file source with the component factory, the importers
 * built here ("rawYuv", "composite", "VideoForWindows", "QuickTime", "mp4",
 * "DirectShow": one object for both tracks when onegraph is true) and
 * the sources of compressed units ("amr", "rawmp4"). 0 or the first
 * failure. */
OS_Error FI_RegisterFileSources(void);

/* A file name found in a header or description file: surrounding double
 * quotes removed; a name that opens as given stands; else a relative name
 * is taken in the folder of baseFile. A new text (free()), or null for an
 * empty name or when memory runs out. */
char* FI_ResolveFileName(const char* name, const char* baseFile);

#ifdef __cplusplus
}
#endif

/* The result a source gives for an unknown importer name. */
#define FI_ERR_UNKNOWN_IMPORTER ((OS_Error)0xF0002)
/* FK_SelectImportLibrary found no "fileName". */
#define FI_ERR_NO_FILE_NAME ((OS_Error)0xF0003)

#endif /* FI_IMPORTER_H */
