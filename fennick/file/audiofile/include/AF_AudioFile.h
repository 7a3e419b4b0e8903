/* Audio file library: opens WAV (linear PCM), AU (8- and 16-bit linear) and
 * the audio of AVI files, or any movie the movie services can play by
 * exporting its sound to a temporary WAV file, and reads samples as 16-bit
 * values turned into floats. Results are small plain numbers. */
#ifndef AF_AUDIOFILE_H
#define AF_AUDIOFILE_H

#include <stdint.h>

typedef struct AF_FileRecord* AF_File;

/* Called by a full export with the user value and the fraction done; a
 * nonzero answer ends the export. */
typedef int32_t (*AF_ProgressProc)(void* user, double fraction);

/* Results. */
#define AF_OK 0
#define AF_ERR_OPEN 17        /* cannot be opened, not RIFF/WAVE, no AVI, no movie */
#define AF_ERR_NO_HANDLE 19
#define AF_ERR_WRITE_MODE 20
#define AF_ERR_UNSUPPORTED 22 /* content the library cannot read */
#define AF_ERR_EXPORT 23      /* export or reopen failed; nothing read */
#define AF_ERR_SHORT 24       /* fewer samples than asked */
#define AF_ERR_NO_SOUND 26
#define AF_ERR_CANCELLED 27   /* the export was ended by AF_Cancel or the progress procedure */

/* Container kinds. */
#define AF_KIND_UNKNOWN (-1)
#define AF_KIND_AU 0
#define AF_KIND_WAV 1
#define AF_KIND_AVI 3

#ifdef __cplusplus
extern "C" {
#endif

/* mode 1: the file itself; 2: through the movie services, then the file;
 * 3: the file, then the movie services; any other: the movie services
 * only. The second path is tried only when the first failed with an error
 * other than 17. 0 or the error. */
int32_t AF_Open(const char* name, AF_File* handle, int32_t mode);
/* One path: 0, 17, 22, 23 or 26. */
int32_t AF_OpenFile(const char* name, AF_File* handle, int32_t throughMovie);
/* count samples (all channels counted) from position into buffer. 0 all
 * read, 24 fewer, 23 nothing, 19 no handle, 20 write mode; *read gets the
 * number read. A pending export is finished first. */
int32_t AF_Read(float* buffer, int64_t position, int64_t count, int64_t* read, AF_File* handle);
/* Finishes a pending export of the whole sound: 0, 19, 20, 23, 27. */
int32_t AF_Transcode(AF_ProgressProc progress, void* user, AF_File* handle);
/* From any thread while the handle is open: on, an export running now or
 * started later ends at once (AF_Read and AF_Transcode then give 27); off
 * lets exports run again. 0 or 19. */
int32_t AF_Cancel(AF_File* handle, int32_t on);
/* Closes, removes the temporary files and folder, frees, nulls *handle. */
int32_t AF_Close(AF_File* handle);

int32_t AF_GetChannels(AF_File* handle);
/* The speakers the channels feed, as a channel mask in the WAVE format's
 * bit order: an exported movie sound's; 0 when it names none and for the
 * files read directly. */
uint64_t AF_GetChannelLayout(AF_File* handle);
int32_t AF_GetSampleRate(AF_File* handle);
int64_t AF_GetLength(AF_File* handle);
int32_t AF_GetBytesPerSample(AF_File* handle);
/* Container kind, -1 without a handle. */
int32_t AF_GetKind(AF_File* handle);
/* The description ("Wave file, Linear PCM, 16 bits/sample"), "" without. */
const char* AF_GetDescription(AF_File* handle);
/* The bytes of disk the scratch file of an exported movie's sound now
 * takes (its holes take none), 0 for a file read directly. */
int64_t AF_GetTemporaryBytes(AF_File* handle);
/* Frames of an exported movie's sound that could not be decoded and were
 * exported as silence; 0 for other files. */
int64_t AF_GetDamagedFrames(AF_File* handle);
/* Why an exported movie's sound could not be written to its scratch file
 * (an errno value: a file-size limit, a full disk), for the handle's last
 * export, or with a null handle for this thread's last open that failed
 * so; 0 when no scratch write failed. AF_GetScratchFolder names the
 * folder that holds the scratch files (they have no names of their own). */
int32_t AF_GetScratchWriteError(AF_File* handle);
const char* AF_GetScratchFolder(void);
/* Gaps in an exported movie's sound time stamps that were filled with more
 * than two seconds of silence each, of those wholly within from and to (s;
 * to < 0: the end): the count (0 for other files), where the first began
 * and how long all of them last, in seconds. */
int64_t AF_GetFilledSilenceWithin(AF_File* handle, double from, double to, double* firstAt, double* seconds);
/* An exported movie's sound track in the movie's own terms, the program
 * that holds it when the movie holds several, and the movie's tracks taken
 * as neither its pictures nor its sound (QT_DescribeTrack,
 * QT_GetTrackProgram, QT_GetTracksLeftAside); null for other files. */
const char* AF_GetTakenTrack(AF_File* handle);
const char* AF_GetTakenProgram(AF_File* handle);
const char* AF_GetTracksLeftAside(AF_File* handle);
/* 1 when an exported movie's sound length is only an estimate from its bit
 * rate (the movie declares none); else 0. */
int32_t AF_LengthEstimated(AF_File* handle);
/* The WAVE format name of a format tag ("unknown format (%d)" for others),
 * written into text of capacity bytes. */
void AF_FormatName(int32_t tag, char* text, int32_t capacity);

#ifdef __cplusplus
}
#endif

#endif /* AF_AUDIOFILE_H */
