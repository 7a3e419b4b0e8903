/* How a stored picture is turned for display: the quarter turn a track's
 * display matrix or rotation tag asks for, the words of the warning when it
 * asks for something other than a quarter turn, and turning picture planes
 * by quarter turns. Players show a clip stored 1280 x 720 with a matrix of
 * a quarter turn as 720 x 1280; the importers hand the pictures on the way
 * players show them. */
#ifndef UT_DISPLAYTURN_H
#define UT_DISPLAYTURN_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

/* What a display transform asks for. */
enum UT_DisplayKind
{
    UT_DISPLAY_TURN = 0,     /* quarterTurns clockwise quarter turns (0 to 3) */
    UT_DISPLAY_MIRRORED = 1, /* the matrix mirrors the picture */
    UT_DISPLAY_ODD_ANGLE = 2 /* a rotation that is not a multiple of 90 degrees */
};

typedef struct UT_DisplayTurn
{
    int32_t kind;         /* UT_DisplayKind */
    int32_t quarterTurns; /* clockwise as shown; 0 unless kind is UT_DISPLAY_TURN */
    double degrees;       /* the clockwise angle asked for, 0 to 360 */
} UT_DisplayTurn;

#ifdef __cplusplus
extern "C" {
#endif

/* The turn of a display matrix in the layout of an MP4 track header (and
 * of FFmpeg's display matrix): a b u / c d v / x y w, the first four 16.16
 * fixed point; a point (p, q) of the stored picture is shown at
 * (a p + c q + x, b p + d q + y), y growing downwards. A matrix that maps
 * everything onto a line (all zero: none given) is no turn. */
UT_DisplayTurn UT_DisplayTurnFromMatrix(const int32_t matrix[9]);
/* The turn of a rotation tag: degrees clockwise (any value, also negative). */
UT_DisplayTurn UT_DisplayTurnFromDegrees(double clockwise);
/* The one warning for a transform the pictures are not given (mirrored,
 * odd angle) into text; false (text empty) for a quarter turn. */
bool UT_DisplayTurnWarning(const UT_DisplayTurn* turn, char* text, size_t capacity);

/* Turns a plane of width x height elements of elementBytes (1, 2, 3, 4, 6
 * or 8; any other size leaves dst untouched) clockwise by quarterTurns
 * (taken modulo 4) into dst, which is height x width elements for odd
 * turns. Strides in bytes; src and dst must not overlap. */
void UT_TurnPlane(const uint8_t* src, int64_t srcStride, int32_t width, int32_t height, uint8_t* dst,
                  int64_t dstStride, int32_t quarterTurns, int32_t elementBytes);

#ifdef __cplusplus
}
#endif

/* The pixel shape once turned: a quarter turn makes a wide pixel tall. */
static inline void UT_TurnPixelAspect(int32_t quarterTurns, int32_t* num, int32_t* den)
{
    if (quarterTurns & 1) {
        const int32_t t = *num;
        *num = *den;
        *den = t;
    }
}

#endif /* UT_DISPLAYTURN_H */
