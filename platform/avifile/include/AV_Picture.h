/* Picture helpers shared by the movie services: decoding a video stream
 * with libavcodec and turning pictures into 24-bit BGR rows the way the
 * ffmpeg program does (bicubic, BT.601 video range). */
#ifndef AV_PICTURE_H
#define AV_PICTURE_H

#include <stdint.h>

struct AVFrame;
struct SwsContext;

/* Converts a decoded picture into BGR24 rows of rowBytes each (at least
 * 3 x width) in dst, top-down or bottom-up. *scaler is kept between calls
 * (free it with AV_FreeScaler). false on failure. */
bool AV_PictureToBgr(const AVFrame* picture, uint8_t* dst, int64_t rowBytes, bool bottomUp, SwsContext** scaler);
void AV_FreeScaler(SwsContext** scaler);

/* Row length of 24-bit rows padded to 4 bytes. */
inline int64_t AV_PaddedRow(int32_t width)
{
    return (static_cast<int64_t>(width) * 3 + 3) / 4 * 4;
}

#endif /* AV_PICTURE_H */
