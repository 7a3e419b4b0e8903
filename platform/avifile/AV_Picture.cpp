/* Pictures into 24-bit BGR rows. */
#include "AV_Picture.h"

#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

bool AV_PictureToBgr(const AVFrame* picture, uint8_t* dst, int64_t rowBytes, bool bottomUp, SwsContext** scaler)
{
    if (!picture || !dst || !scaler || picture->width <= 0 || picture->height <= 0 ||
        rowBytes < static_cast<int64_t>(picture->width) * 3)
        return false;
    const int w = picture->width, h = picture->height;
    *scaler = sws_getCachedContext(*scaler, w, h, static_cast<AVPixelFormat>(picture->format), w, h,
                                   AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!*scaler)
        return false;
    int* inverse = nullptr;
    int* table = nullptr;
    int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
    if (sws_getColorspaceDetails(*scaler, &inverse, &srcRange, &table, &dstRange, &brightness, &contrast,
                                 &saturation) >= 0) {
        const int wantRange = picture->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
        if (wantRange != srcRange)
            sws_setColorspaceDetails(*scaler, sws_getCoefficients(SWS_CS_ITU601), wantRange,
                                     sws_getCoefficients(SWS_CS_ITU601), 1, brightness, contrast, saturation);
    }
    /* The scaler writes into an aligned picture of its own: its vector
     * paths depend on the alignment, and rows are copied out afterwards. */
    AVFrame* rgb = av_frame_alloc();
    if (!rgb)
        return false;
    rgb->format = AV_PIX_FMT_BGR24;
    rgb->width = w;
    rgb->height = h;
    bool ok = av_frame_get_buffer(rgb, 64) >= 0 &&
              sws_scale(*scaler, picture->data, picture->linesize, 0, h, rgb->data, rgb->linesize) == h;
    if (ok) {
        for (int r = 0; r < h; ++r) {
            uint8_t* row = dst + (bottomUp ? h - 1 - r : r) * rowBytes;
            memcpy(row, rgb->data[0] + static_cast<int64_t>(r) * rgb->linesize[0], static_cast<size_t>(w) * 3);
            memset(row + w * 3, 0, static_cast<size_t>(rowBytes - w * 3));
        }
    }
    av_frame_free(&rgb);
    return ok;
}

void AV_FreeScaler(SwsContext** scaler)
{
    if (scaler && *scaler) {
        sws_freeContext(*scaler);
        *scaler = nullptr;
    }
}
