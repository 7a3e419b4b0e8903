/* Display turns: matrix and tag into quarter turns, and turning planes. */
#include "UT_DisplayTurn.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

/* Matrices are written in 16.16 fixed point from a cosine and a sine: an
 * angle this close to a quarter turn is that quarter turn. */
constexpr double kQuarterTolerance = 0.5;

/* Tiles keep both the rows read and the rows written in the cache. */
constexpr int32_t kTile = 32;

template <int32_t Bytes>
void turnPlane(const uint8_t* src, int64_t srcStride, int32_t width, int32_t height, uint8_t* dst, int64_t dstStride,
               int32_t turns)
{
    if (turns == 0) {
        for (int32_t y = 0; y < height; ++y)
            memcpy(dst + y * dstStride, src + y * srcStride, static_cast<size_t>(width) * Bytes);
        return;
    }
    if (turns == 2) {
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* from = src + y * srcStride;
            uint8_t* to = dst + (height - 1 - y) * dstStride + static_cast<int64_t>(width - 1) * Bytes;
            for (int32_t x = 0; x < width; ++x, from += Bytes, to -= Bytes)
                memcpy(to, from, Bytes);
        }
        return;
    }
    /* One clockwise quarter turn sends stored (x, y) to (height - 1 - y, x);
     * three send it to (y, width - 1 - x). */
    for (int32_t ty = 0; ty < height; ty += kTile) {
        const int32_t yEnd = ty + kTile < height ? ty + kTile : height;
        for (int32_t tx = 0; tx < width; tx += kTile) {
            const int32_t xEnd = tx + kTile < width ? tx + kTile : width;
            for (int32_t y = ty; y < yEnd; ++y) {
                const uint8_t* from = src + y * srcStride + static_cast<int64_t>(tx) * Bytes;
                for (int32_t x = tx; x < xEnd; ++x, from += Bytes) {
                    const int64_t column = turns == 1 ? height - 1 - y : y;
                    const int64_t row = turns == 1 ? x : width - 1 - x;
                    memcpy(dst + row * dstStride + column * Bytes, from, Bytes);
                }
            }
        }
    }
}

} // namespace

UT_DisplayTurn UT_DisplayTurnFromDegrees(double clockwise)
{
    UT_DisplayTurn turn = {UT_DISPLAY_TURN, 0, 0.0};
    if (!std::isfinite(clockwise))
        return turn;
    double degrees = std::fmod(clockwise, 360.0);
    if (degrees < 0)
        degrees += 360.0;
    const double quarters = std::round(degrees / 90.0);
    if (std::fabs(degrees - quarters * 90.0) > kQuarterTolerance) {
        turn.kind = UT_DISPLAY_ODD_ANGLE;
        turn.degrees = degrees;
        return turn;
    }
    turn.quarterTurns = static_cast<int32_t>(quarters) % 4;
    turn.degrees = turn.quarterTurns * 90.0;
    return turn;
}

UT_DisplayTurn UT_DisplayTurnFromMatrix(const int32_t matrix[9])
{
    UT_DisplayTurn none = {UT_DISPLAY_TURN, 0, 0.0};
    if (!matrix)
        return none;
    const double a = matrix[0], b = matrix[1], c = matrix[3], d = matrix[4];
    const double determinant = a * d - b * c;
    if (determinant == 0)
        return none;
    /* The stored picture's x axis, (1, 0), is shown along (a, b): with y
     * growing downwards a positive angle turns it clockwise. */
    const double degrees = std::atan2(b, a) * 180.0 / M_PI;
    if (determinant < 0) {
        UT_DisplayTurn mirrored = UT_DisplayTurnFromDegrees(degrees);
        mirrored.kind = UT_DISPLAY_MIRRORED;
        mirrored.quarterTurns = 0;
        return mirrored;
    }
    return UT_DisplayTurnFromDegrees(degrees);
}

bool UT_DisplayTurnWarning(const UT_DisplayTurn* turn, char* text, size_t capacity)
{
    if (text && capacity > 0)
        text[0] = '\0';
    if (!turn || turn->kind == UT_DISPLAY_TURN || !text || capacity == 0)
        return false;
    if (turn->kind == UT_DISPLAY_MIRRORED)
        snprintf(text, capacity,
                 "The input's display matrix mirrors its pictures: they are kept as stored, neither mirrored nor "
                 "turned.");
    else
        snprintf(text, capacity,
                 "The input asks for its pictures to be turned by %.4g degrees clockwise, not a multiple of 90: they "
                 "are kept as stored.",
                 turn->degrees);
    return true;
}

void UT_TurnPlane(const uint8_t* src, int64_t srcStride, int32_t width, int32_t height, uint8_t* dst,
                  int64_t dstStride, int32_t quarterTurns, int32_t elementBytes)
{
    if (!src || !dst || width <= 0 || height <= 0)
        return;
    const int32_t turns = ((quarterTurns % 4) + 4) % 4;
    switch (elementBytes) {
    case 1: turnPlane<1>(src, srcStride, width, height, dst, dstStride, turns); break;
    case 2: turnPlane<2>(src, srcStride, width, height, dst, dstStride, turns); break;
    case 3: turnPlane<3>(src, srcStride, width, height, dst, dstStride, turns); break;
    case 4: turnPlane<4>(src, srcStride, width, height, dst, dstStride, turns); break;
    case 6: turnPlane<6>(src, srcStride, width, height, dst, dstStride, turns); break;
    case 8: turnPlane<8>(src, srcStride, width, height, dst, dstStride, turns); break;
    default: break;
    }
}
