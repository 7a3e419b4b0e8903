/* The movie services the audio and video file libraries read through:
 * open a movie, step through its visual sample times, draw the picture of a
 * time into 24-bit rows, and export its sound to a WAV file. Served by
 * libavformat, libavcodec, libswscale and libswresample. */
#ifndef QT_MOVIE_H
#define QT_MOVIE_H

#include <stdint.h>

/* Results: 0, or one of these. */
#define QT_ERR_FILE_NOT_FOUND (-43)
#define QT_ERR_INVALID_MOVIE (-2010)
#define QT_ERR_NO_TRACK (-2009)
#define QT_ERR_DECODE (-2041)
#define QT_ERR_WRITE (-36)
#define QT_ERR_MEMORY (-108)
#define QT_ERR_CANCELLED (-128)

#define QT_FOURCC(a, b, c, d) \
    ((uint32_t)(uint8_t)(d) | ((uint32_t)(uint8_t)(c) << 8) | ((uint32_t)(uint8_t)(b) << 16) | ((uint32_t)(uint8_t)(a) << 24))

typedef struct QT_MovieObject* QT_Movie;

/* Called during a full export with the user value and the fraction done
 * (also inside a long silence, once a second of sound): a nonzero answer
 * ends the export with QT_ERR_CANCELLED. */
typedef int32_t (*QT_ProgressProc)(void* user, double fraction);

#ifdef __cplusplus
extern "C" {
#endif

/* Once per process; 0. */
int32_t QT_Initialize(void);
/* name: UTF-8. 0, QT_ERR_FILE_NOT_FOUND or QT_ERR_INVALID_MOVIE (also
 * for a movie without a video or audio stream that can be decoded). The
 * visual track is the first video stream (not a cover picture) that can be
 * decoded, the sound track the first such audio stream. */
int32_t QT_OpenMovie(const char* name, QT_Movie* movie);
void QT_DisposeMovie(QT_Movie movie);

/* Units per second of the movie's times: the video stream's time base
 * (the first audio stream's without video). */
int64_t QT_GetTimeScale(QT_Movie movie);
/* In time-scale units. */
int64_t QT_GetDuration(QT_Movie movie);
/* 1 when the duration is only an estimate from the bit rate, the file
 * declaring no length (a raw AMR or MP3 stream); else 0. */
int32_t QT_DurationEstimated(QT_Movie movie);
/* Whether a visual (video) or sound track exists. */
int32_t QT_HasVisualTrack(QT_Movie movie);
int32_t QT_HasSoundTrack(QT_Movie movie);
/* The visual track's codec as a big-endian four-character code ('msvc'
 * for Video 1 in any case), 0 without video. */
uint32_t QT_GetVisualCodec(QT_Movie movie);
/* The size of the pictures QT_DrawAt draws: upright, as players show
 * them, when the video track's display matrix (or rotation tag) turns the
 * stored pictures by a quarter turn. */
void QT_GetMovieBox(QT_Movie movie, int32_t* width, int32_t* height);
/* The shape of one pixel of those pictures, width:height (the stream's,
 * else the container's, turned with the picture); 1:1 when the movie says
 * nothing. */
void QT_GetPixelAspect(QT_Movie movie, int32_t* num, int32_t* den);
/* One warning text when the track asks for a display transform that the
 * pictures are not given (a mirror, an angle that is not a multiple of 90
 * degrees: they are drawn as stored); null otherwise. */
const char* QT_GetDisplayWarning(QT_Movie movie);

/* The track taken as the visual (visual 1) or the sound (0) track, in the
 * movie's own terms ("video track 1 (H.264, 320x240)"); null without it. */
const char* QT_DescribeTrack(QT_Movie movie, int32_t visual);
/* The program that holds that track when the file holds several
 * ("program 1 \"News\""); null otherwise. */
const char* QT_GetTrackProgram(QT_Movie movie, int32_t visual);
/* The movie's tracks taken as neither, comma-separated ("timecode track 3,
 * subtitle track 4 (3GPP timed text)"); null when there is none. */
const char* QT_GetTracksLeftAside(QT_Movie movie);

/* The visual sample times (pts >= 0, sorted, distinct): the first at or
 * after time (edge allowed) into *next; 0, or QT_ERR_NO_TRACK when there is
 * none. */
int32_t QT_NextVisualTime(QT_Movie movie, int64_t time, int32_t edgeAllowed, int64_t* next);
/* The duration the file declares for the picture shown at time (a visual
 * sample time), in the time scale; 0 when it declares none. */
int64_t QT_VisualDuration(QT_Movie movie, int64_t time);
/* Number of visual sample times. */
int64_t QT_VisualTimeCount(QT_Movie movie);
/* Seconds from the movie's start (its earliest stream) to its first
 * picture; 0 without pictures. */
double QT_GetVisualStart(QT_Movie movie);

/* Draws the first picture at or after time, turned upright, as top-down
 * BGR24 rows of rowBytes into dst (height rows of the movie box). 0 or an
 * error. */
int32_t QT_DrawAt(QT_Movie movie, int64_t time, uint8_t* dst, int64_t rowBytes);

/* Exports the first sound stream, decoded and trimmed, to an s16 WAV file
 * at its own rate and channels, each frame at the place its time stamp
 * gives on the movie's time line (0 where its earliest stream starts, as
 * for QT_GetVisualStart): a later start is led by silence, a lost frame is
 * silence. infoOnly stops after one second. 0 or an error
 * (QT_ERR_NO_TRACK without sound). */
int32_t QT_ExportSound(QT_Movie movie, const char* wavName, int32_t infoOnly, QT_ProgressProc progress,
                       void* user);

/* The speakers of the exported channels as a channel mask (FFmpeg's, in
 * the WAVE format's bit order; the channels in the order of its bits); 0
 * when the sound names none. Set by an export. */
uint64_t QT_GetSoundChannelLayout(QT_Movie movie);

/* Frames of the sound that the last export could not decode; each became
 * silence for its duration. */
int64_t QT_GetDamagedSoundFrames(QT_Movie movie);

/* The system's reason (an errno value) why the last export could not write
 * its WAV file, as a file-size limit or a full disk gives it; 0 when it
 * wrote all it had to, or failed for another reason. */
int QT_GetExportWriteError(QT_Movie movie);

/* Where the sound track ends on the movie's time line (s): its own length
 * as the movie declares it, which may be shorter or longer than the
 * pictures'; -1 when the movie does not say or has no sound. */
double QT_GetSoundEnd(QT_Movie movie);

/* The gaps in the sound's time stamps that the last full export filled
 * with more than QT_SILENCE_TOLD seconds of silence each, of those that
 * lie wholly within from and to (s on the movie's time line; to < 0: the
 * movie's end), as a cut holds them: how many, where the first began on
 * the movie's time line and how long all of them last (s). Returns the
 * count. */
#define QT_SILENCE_TOLD 2.0
int64_t QT_GetFilledSilenceWithin(QT_Movie movie, double from, double to, double* firstAt, double* seconds);

#ifdef __cplusplus
}
#endif

#endif /* QT_MOVIE_H */
