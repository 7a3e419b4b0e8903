#pragma once
/* Pictures handed out as RGB are read back by the programs' own converters,
 * which take RGB as full range and YUV as studio-range BT.709. Decoding with
 * the scaler's default BT.601 matrix would shift every colour on the way
 * through, so YUV -> RGB conversions here use BT.709 (the range each source
 * format carries is kept). */
#include <cstring>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

inline void DS_UseBt709(SwsContext* sws, AVPixelFormat src, AVPixelFormat dst)
{
    const AVPixFmtDescriptor* s = av_pix_fmt_desc_get(src);
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(dst);
    if (!sws || !s || !d || (s->flags & AV_PIX_FMT_FLAG_RGB) || !(d->flags & AV_PIX_FMT_FLAG_RGB))
        return;
    int *inv = nullptr, *table = nullptr;
    int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
    if (sws_getColorspaceDetails(sws, &inv, &srcRange, &table, &dstRange, &brightness, &contrast, &saturation) < 0)
        return;
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    if (inv && std::memcmp(inv, bt709, 4 * sizeof(int)) == 0)
        return; /* already set on this (cached) context */
    sws_setColorspaceDetails(sws, bt709, srcRange, bt709, dstRange, brightness, contrast, saturation);
}
