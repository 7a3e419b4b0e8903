/* Audio file library: open, read, export and close. */
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AF_Internal.h"
#include "OS_File.h"

namespace {

/* The scratch write error of this thread's last failed open: its handle
 * is gone by the time the caller asks why. */
thread_local int32_t t_openWriteError = 0;

// An empty TMPDIR counts as unset. The pointer may lie in the environment itself, so callers must
// neither free it nor keep it across a change of the variable.
const char* scratchFolder()
{
    const char* base = getenv("TMPDIR");
    return base && *base ? base : "/tmp";
}

/* A scratch file for a movie's exported sound: made without a name where
 * the file system allows, else unlinked the moment it is open, so that it
 * goes with the process however that ends and no other user or handle can
 * find it. It is written and read again through the descriptor's path. */
int openScratch()
{
    const char* base = scratchFolder();
    // With O_TMPFILE the path names the directory, not the file. O_CLOEXEC keeps the descriptor
    // out of programs started by exec.
    int fd = open(base, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    std::string pattern = std::string(base) + "/tmpaufXXXXXX";
    if (pattern.size() >= PATH_MAX)
        return -1;
    // mkostemp replaces the six X characters in place, so it needs a writable, null-terminated
    // copy rather than the string's constant text.
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back(0);
    fd = mkostemp(text.data(), O_CLOEXEC);
    if (fd >= 0)
        unlink(text.data());
    return fd;
}

// Opens both scratch files before any export starts. If the second fails, the first stays in the
// record and is closed by the caller's destroy.
bool reserveTemporary(AF_FileRecord* f)
{
    for (int i = 0; i < 2; ++i) {
        const int fd = openScratch();
        if (fd < 0)
            return false;
        f->tempFds[i] = fd;
        // The path resolves only inside this process and while the descriptor is open, yet it lets
        // code that takes file names open the unnamed file.
        f->tempNames[i] = "/proc/self/fd/" + std::to_string(fd);
    }
    return true;
}

// The file has no name left, so its disk space is freed once the last descriptor on it is closed.
// The -1 makes a repeated call harmless.
void dropTemporary(AF_FileRecord* f, int i)
{
    if (f->tempFds[i] >= 0)
        close(f->tempFds[i]);
    f->tempFds[i] = -1;
    f->tempNames[i].clear();
}

void removeTemporary(AF_FileRecord* f)
{
    for (int i = 0; i < 2; ++i)
        dropTemporary(f, i);
    f->currentTemp = -1;
}

// Clears what it closes, so it can run more than once on a record: AF_Transcode calls it, and
// destroy calls it again later.
void closeFiles(AF_FileRecord* f)
{
    if (f->file) {
        fclose(f->file);
        f->file = nullptr;
    }
    AF_CloseAvi(f);
}

// Works on a half-built record too, because each member is tested before it is released. This is
// how the failure paths of AF_OpenFile clean up.
void destroy(AF_FileRecord* f)
{
    closeFiles(f);
    if (f->movie)
        QT_DisposeMovie(f->movie);
    removeTemporary(f);
    delete f;
}

/* Movie export results in the library's numbers. */
int32_t exportResult(int32_t err)
{
    if (err == 0)
        return 0;
    if (err == QT_ERR_NO_TRACK)
        return AF_ERR_NO_SOUND;
    return AF_ERR_EXPORT;
}

/* Opens the file to read and parses its container. */
int32_t openAndParse(AF_FileRecord* f, const char* path)
{
    f->file = OS_FileOpen(path, "rb");
    if (!f->file)
        return AF_ERR_OPEN;
    uint64_t length = 0;
    // An unknown length counts as 0. The WAV and AU parsers then refuse the file, since no chunk
    // or header fits into it.
    if (OS_FileGetLength64(path, &length) != 0) {
        length = 0;
    }
    f->fileLength = static_cast<int64_t>(length);
    uint8_t head[12] = {0};
    const size_t got = fread(head, 1, sizeof(head), f->file);
    rewind(f->file);
    // A file shorter than 12 bytes is not taken for RIFF and falls through to the AU parser, which
    // refuses it for lack of a 24-byte header.
    const bool riff = got == 12 && memcmp(head, "RIFF", 4) == 0;
    if (riff && memcmp(head + 8, "AVI ", 4) == 0) {
        // AF_OpenAvi opens the file itself by f->name, so this stream is not needed any more.
        fclose(f->file);
        f->file = nullptr;
        return AF_OpenAvi(f);
    }
    if (riff && memcmp(head + 8, "WAVE", 4) == 0)
        return AF_ParseWav(f);
    return AF_ParseAu(f);
}

} // namespace

extern "C" {

void AF_FormatName(int32_t tag, char* text, int32_t capacity)
{
    static const struct
    {
        int32_t tag;
        const char* name;
    } kNames[] = {{1, "Linear PCM"},
                  {2, "Microsoft ADPCM"},
                  {3, "IEEE754 floats"},
                  {6, "Microsoft A-law"},
                  {7, "Microsoft mu-law"},
                  {16, "OKI ADPCM"},
                  {17, "Intel ADPCM"},
                  {18, "Videologic/Mediaspace ADPCM"},
                  {19, "Sierra Semiconductor ADPCM"},
                  {20, "G.723 ADPCM"},
                  {48, "Dolby AC-2"},
                  {49, "GSM 6.10"},
                  {50, "MSN Audio"},
                  {64, "G.721 ADPCM"},
                  {65, "G.728 CELP"},
                  {80, "ISO/MPEG"},
                  {85, "ISO/MPEG I Layer 3"},
                  {100, "G.726 ADPCM"},
                  {101, "G.722 ADPCM"}};
    if (!text || capacity <= 0)
        return;
    for (const auto& n : kNames) {
        if (n.tag == tag) {
            snprintf(text, static_cast<size_t>(capacity), "%s", n.name);
            return;
        }
    }
    // Tags outside the table keep their number: 5 gives "unknown format (5)". snprintf cuts the
    // text to the capacity and terminates it.
    snprintf(text, static_cast<size_t>(capacity), "unknown format (%d)", tag);
}

// Opens the file directly or, with throughMovie, by way of a sound export. *handle must be null or
// a live handle, because a live one is closed first. It is set again only on success, so after a
// failed open it is null.
int32_t AF_OpenFile(const char* name, AF_File* handle, int32_t throughMovie)
{
    if (!handle)
        return AF_ERR_NO_HANDLE;
    if (*handle)
        AF_Close(handle);
    // Cleared before the first failure that can follow, so that a later question does not get the
    // error of an earlier open.
    t_openWriteError = 0;
    if (!name)
        return AF_ERR_OPEN;
    AF_FileRecord* f = new (std::nothrow) AF_FileRecord();
    if (!f)
        return AF_ERR_OPEN;
    f->name = name;
    const char* path = name;
    if (throughMovie) {
        if (QT_Initialize() != 0) {
            destroy(f);
            return AF_ERR_OPEN;
        }
        const int32_t opened = QT_OpenMovie(name, &f->movie);
        if (opened != 0) {
            destroy(f);
            return AF_ERR_OPEN;
        }
        if (!reserveTemporary(f)) {
            // errno is taken before destroy, whose closing calls may overwrite it.
            t_openWriteError = errno;
            destroy(f);
            return AF_ERR_EXPORT;
        }
        // This export goes to slot 0 and serves to learn the format. The samples come from the
        // second export, which AF_Transcode makes with 0 in place of the 1 here.
        const int32_t exported = exportResult(QT_ExportSound(f->movie, f->tempNames[0].c_str(), 1, nullptr, nullptr));
        if (exported != 0) {
            // The movie holds the write error, so it has to be asked before destroy disposes of
            // it.
            t_openWriteError = QT_GetExportWriteError(f->movie);
            destroy(f);
            return exported;
        }
        f->currentTemp = 0;
        path = f->tempNames[0].c_str();
        f->transcodePending = true;
    }
    const int32_t err = openAndParse(f, path);
    if (err != 0) {
        destroy(f);
        return err;
    }
    if (f->transcodePending) {
        /* The sound's own length: a sound shorter or longer than the
         * pictures is judged, and its progress counted, against itself. */
        const double own = QT_GetSoundEnd(f->movie);
        // A negative sound end means falling back on the movie's duration: 90000 units at a time
        // scale of 600 are 150 seconds. A scale of 0 or less is replaced by 1 to avoid dividing by
        // zero.
        const double seconds =
            own >= 0 ? own
                     : static_cast<double>(QT_GetDuration(f->movie)) /
                           static_cast<double>(QT_GetTimeScale(f->movie) > 0 ? QT_GetTimeScale(f->movie) : 1);
        // Replaces the length parsed from the first export. It counts samples over all channels:
        // 1.5 seconds of stereo at 48000 Hz give 144000.
        f->length = static_cast<int64_t>(std::llround(static_cast<double>(f->sampleRate) * f->channels * seconds));
        f->channelLayout = QT_GetSoundChannelLayout(f->movie);
    }
    f->mode = 1;
    *handle = f;
    return 0;
}

// Mode 1 reads the file directly, 2 tries the movie and then the file, 3 the file and then the
// movie, and any other value the movie alone.
int32_t AF_Open(const char* name, AF_File* handle, int32_t mode)
{
    bool movieFirst;
    bool second;
    switch (mode) {
    case 1:
        movieFirst = false;
        second = false;
        break;
    case 2:
        movieFirst = true;
        second = true;
        break;
    case 3:
        movieFirst = false;
        second = true;
        break;
    default:
        movieFirst = true;
        second = false;
        break;
    }
    int32_t err = AF_OpenFile(name, handle, movieFirst ? 1 : 0);
    // AF_ERR_OPEN ends the attempt at once. In mode 3, a file that is neither RIFF nor AU gives
    // AF_ERR_UNSUPPORTED and so goes on to the movie.
    if (err != 0 && err != AF_ERR_OPEN && second) {
        /* The movie's scratch file is still why, if the file itself is
         * not sound to read either. */
        const int32_t writeError = t_openWriteError;
        err = AF_OpenFile(name, handle, movieFirst ? 0 : 1);
        // The second AF_OpenFile cleared the error, so the first one is put back unless the second
        // try left its own.
        if (err != 0 && t_openWriteError == 0)
            t_openWriteError = writeError;
    }
    return err;
}

namespace {

/* The caller's progress procedure, asked only while no cancel is set. */
struct ExportProgress
{
    AF_FileRecord* file;
    AF_ProgressProc progress;
    void* user;
};

// The cancel flag is looked at before the caller's procedure, which is then not called. Without a
// procedure the answer is 0, and the export goes on.
int32_t exportProgress(void* user, double fraction)
{
    const ExportProgress* p = static_cast<const ExportProgress*>(user);
    if (p->file->cancelled.load())
        return 1;
    return p->progress ? p->progress(p->user, fraction) : 0;
}

} // namespace

// The flag is atomic, so another thread may set it during an export, provided the handle is not
// closed meanwhile. It stays set until a call with 0; until then AF_Transcode ends with
// AF_ERR_CANCELLED if an export is pending.
int32_t AF_Cancel(AF_File* handle, int32_t on)
{
    if (!handle || !*handle)
        return AF_ERR_NO_HANDLE;
    (*handle)->cancelled.store(on != 0);
    return 0;
}

// Makes the full export of a movie and switches the record over to it. For a file read directly,
// or a movie already exported, there is nothing pending and it returns 0.
int32_t AF_Transcode(AF_ProgressProc progress, void* user, AF_File* handle)
{
    if (!handle || !*handle)
        return AF_ERR_NO_HANDLE;
    AF_FileRecord* f = *handle;
    if (f->mode != 1)
        return AF_ERR_WRITE_MODE;
    if (!f->transcodePending)
        return 0;
    // The reader on the first scratch file must close before its descriptor is dropped, or the
    // space would stay taken during the full export.
    closeFiles(f);
    dropTemporary(f, 0);
    // Set before the export, so that AF_GetTemporaryBytes measures the file while it grows.
    f->currentTemp = 1;
    const char* path = f->tempNames[1].c_str();
    if (f->cancelled.load())
        return AF_ERR_CANCELLED;
    ExportProgress asked{f, progress, user};
    // The asked record lives on this stack frame, which is enough because it is used during this
    // call alone.
    const int32_t exported = QT_ExportSound(f->movie, path, 0, exportProgress, &asked);
    f->scratchWriteError = QT_GetExportWriteError(f->movie);
    if (exported == QT_ERR_CANCELLED)
        return AF_ERR_CANCELLED;
    if (exported != 0)
        return AF_ERR_EXPORT;
    f->file = OS_FileOpen(path, "rb");
    if (!f->file)
        return AF_ERR_EXPORT;
    uint64_t length = 0;
    OS_FileGetLength64(path, &length);
    f->fileLength = static_cast<int64_t>(length);
    // Parsing overwrites f->length with the count of samples really exported, so AF_GetLength may
    // answer differently before and after.
    const int32_t err = AF_ParseWav(f);
    if (err != 0)
        return err;
    // Cleared last: after a cancel or an error the export is still pending, and the next call
    // starts it anew.
    f->transcodePending = false;
    return 0;
}

// Position and count are in samples over all channels, not in frames. The first read of a movie
// may take long, as it runs the full export without progress reports.
int32_t AF_Read(float* buffer, int64_t position, int64_t count, int64_t* read, AF_File* handle)
{
    if (read)
        *read = 0;
    if (!handle || !*handle)
        return AF_ERR_NO_HANDLE;
    AF_FileRecord* f = *handle;
    if (f->mode != 1)
        return AF_ERR_WRITE_MODE;
    if (f->transcodePending) {
        const int32_t err = AF_Transcode(nullptr, nullptr, handle);
        if (err != 0)
            return err;
    }
    int64_t got = 0;
    if (buffer)
        AF_ReadSamples(f, buffer, position, count, &got);
    if (read)
        *read = got;
    // Nothing read is an error, also at the end of the data or with a null buffer. If 300 of 1000
    // samples are left, *read is 300 and the result AF_ERR_SHORT.
    if (got == 0)
        return AF_ERR_EXPORT;
    return got < count ? AF_ERR_SHORT : 0;
}

int32_t AF_Close(AF_File* handle)
{
    if (!handle || !*handle)
        return AF_ERR_NO_HANDLE;
    // The caller's pointer is nulled after this, so closing twice gives AF_ERR_NO_HANDLE instead
    // of freeing twice.
    destroy(*handle);
    *handle = nullptr;
    return 0;
}

int32_t AF_GetChannels(AF_File* handle)
{
    return handle && *handle ? (*handle)->channels : 0;
}

uint64_t AF_GetChannelLayout(AF_File* handle)
{
    return handle && *handle ? (*handle)->channelLayout : 0;
}

int32_t AF_GetSampleRate(AF_File* handle)
{
    return handle && *handle ? (*handle)->sampleRate : 0;
}

// Samples over all channels; for a movie this is a value computed from its duration until the full
// export has been parsed.
int64_t AF_GetLength(AF_File* handle)
{
    return handle && *handle ? (*handle)->length : 0;
}

int32_t AF_GetBytesPerSample(AF_File* handle)
{
    return handle && *handle ? (*handle)->bytesPerSample : 0;
}

int32_t AF_GetKind(AF_File* handle)
{
    return handle && *handle ? (*handle)->kind : AF_KIND_UNKNOWN;
}

// The text lies inside the record, so the pointer is good until the handle is closed.
const char* AF_GetDescription(AF_File* handle)
{
    return handle && *handle ? (*handle)->description : "";
}

int64_t AF_GetTemporaryBytes(AF_File* handle)
{
    if (!handle || !*handle || (*handle)->currentTemp < 0)
        return 0;
    struct stat status;
    const int fd = (*handle)->tempFds[(*handle)->currentTemp];
    // st_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks are 4096
    // bytes. This is the space taken on disk, not the file's length.
    return fd >= 0 && fstat(fd, &status) == 0 ? static_cast<int64_t>(status.st_blocks) * 512 : 0;
}

int64_t AF_GetDamagedFrames(AF_File* handle)
{
    return handle && *handle && (*handle)->movie ? QT_GetDamagedSoundFrames((*handle)->movie) : 0;
}

int32_t AF_GetScratchWriteError(AF_File* handle)
{
    // A null pointer asks about this thread's last failed open, which left no handle to ask.
    if (!handle)
        return t_openWriteError;
    return *handle ? (*handle)->scratchWriteError : 0;
}

const char* AF_GetScratchFolder(void)
{
    return scratchFolder();
}

int32_t AF_LengthEstimated(AF_File* handle)
{
    return handle && *handle && (*handle)->movie ? QT_DurationEstimated((*handle)->movie) : 0;
}

const char* AF_GetTakenTrack(AF_File* handle)
{
    return handle && *handle && (*handle)->movie ? QT_DescribeTrack((*handle)->movie, 0) : nullptr;
}

const char* AF_GetTakenProgram(AF_File* handle)
{
    return handle && *handle && (*handle)->movie ? QT_GetTrackProgram((*handle)->movie, 0) : nullptr;
}

const char* AF_GetTracksLeftAside(AF_File* handle)
{
    return handle && *handle && (*handle)->movie ? QT_GetTracksLeftAside((*handle)->movie) : nullptr;
}

int64_t AF_GetFilledSilenceWithin(AF_File* handle, double from, double to, double* firstAt, double* seconds)
{
    /* No movie has no gaps: the movie's answer says so too. */
    return QT_GetFilledSilenceWithin(handle && *handle ? (*handle)->movie : nullptr, from, to, firstAt, seconds);
}

} // extern "C"
