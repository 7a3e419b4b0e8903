/* How the movie services show a video stream: the pixel shape and the
 * display turn FFmpeg reads from the file, and decoded pictures turned
 * upright the way players (and the ffmpeg program) turn them. */
#ifndef AV_DISPLAY_H
#define AV_DISPLAY_H

#include <stdint.h>

#include "UT_DisplayTurn.h"

struct AVFrame;
struct AVStream;
struct SwsContext;

struct AV_Display
{
    /* From the display matrix, else from a "rotate" tag (degrees
     * clockwise, as older muxers copied it into containers without a
     * matrix), else none. */
    UT_DisplayTurn turn;
    /* The quarter turns the pictures are given: the turn's, 0 when the
     * turn is a mirror or an odd angle (the pictures stay as stored). */
    int32_t quarterTurns;
    /* Shape of a stored pixel: the elementary stream's own, else the
     * container's, else 1:1; reduced. */
    int32_t aspectNum;
    int32_t aspectDen;
};

/* The display of a stream (after avformat_find_stream_info). */
AV_Display AV_GetStreamDisplay(const AVStream* stream);

/* The picture turned clockwise by quarterTurns into turned, whose buffers
 * are kept between calls while format and size stay. A picture whose
 * layout cannot be turned element by element (packed 4:2:2, or planes
 * subsampled unevenly for a quarter turn) is first converted through
 * *converter (kept between calls; free with AV_FreeScaler) to planar 4:4:4
 * or BGR24. The picture's properties (time, colour range and space) are
 * copied. false on failure. */
bool AV_TurnPicture(const AVFrame* picture, int32_t quarterTurns, AVFrame* turned, SwsContext** converter);

#endif /* AV_DISPLAY_H */
