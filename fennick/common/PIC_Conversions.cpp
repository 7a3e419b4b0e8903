/* Picture conversions of the sources and the display. */
#include "PIC_Conversions.h"

#include <cstring>

#include "TX_ColourConverter.h"

namespace {

/* RGB to YUV (ITU-R BT.601, video range): coefficients scaled by 2^22. */
constexpr int64_t kYR = 1077048, kYG = 2114472, kYB = 410647;
constexpr int64_t kUB = 1842204, kUG = 1219539, kUR = 622665;
constexpr int64_t kVR = 1842204, kVG = 1543767, kVB = 298437;

/* The YUV-to-RGB kernel works in 16-bit lanes: every product and sum wraps
 * as the vector instructions do, then an arithmetic shift by 6 and
 * saturation to a byte. */
inline int16_t wrap16(int32_t v)
{
    return static_cast<int16_t>(static_cast<uint16_t>(v));
}

inline uint8_t saturate(int16_t v)
{
    return v < 0 ? 0 : v > 255 ? 255 : static_cast<uint8_t>(v);
}

enum class Packing { Rgb32, Rgb24, Rgb16 };

/* Rows in pairs sharing one chroma row; an odd last row takes the chroma of
 * the pair above it (the rows above it), an odd last column the chroma of
 * the pair before it, so nothing is read or written outside the picture. */
/* One output pixel from its luma and the chroma terms of its pair. The
 * 16-bit lanes wrap modulo 2^16, and wrapping sums do not depend on the
 * order of their terms, so each channel wraps once. */
template <Packing packing> inline void storePixel(uint8_t* o, int32_t x, int32_t luma, int32_t cr, int32_t cg, int32_t cb)
{
    const int32_t ly = 74 * (luma - 16);
    const uint8_t r = saturate(static_cast<int16_t>(wrap16(ly + cr) >> 6));
    const uint8_t g = saturate(static_cast<int16_t>(wrap16(ly - cg) >> 6));
    const uint8_t b = saturate(static_cast<int16_t>(wrap16(ly + cb) >> 6));
    if constexpr (packing == Packing::Rgb32) {
        o[4 * x] = b;
        o[4 * x + 1] = g;
        o[4 * x + 2] = r;
        o[4 * x + 3] = 255;
    } else if constexpr (packing == Packing::Rgb24) {
        o[3 * x] = b;
        o[3 * x + 1] = g;
        o[3 * x + 2] = r;
    } else {
        const uint16_t word = static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
        memcpy(o + 2 * x, &word, 2);
    }
}

/* Rows in pairs sharing one chroma row; an odd last row takes the chroma of
 * the pair above it (the rows above it), an odd last column the chroma of
 * the pair before it, so nothing is read or written outside the picture. */
template <Packing packing>
bool convertYuv420(const uint8_t* yuv, uint8_t* out, int32_t width, int32_t height, int32_t outStride)
{
    if (!yuv || !out || width < 4 || height < 2)
        return false;
    const int64_t lumaSize = static_cast<int64_t>(width) * height;
    const uint8_t* planeU = yuv + lumaSize;
    const uint8_t* planeV = yuv + lumaSize * 5 / 4;
    const int32_t chromaWidth = width / 2;
    const int32_t chromaRows = height / 2;
    for (int32_t row = 0; row < height; ++row) {
        const uint8_t* lumaRow = yuv + static_cast<int64_t>(row) * width;
        int32_t chromaRow = row / 2;
        if (chromaRow >= chromaRows)
            chromaRow = chromaRows - 1;
        const uint8_t* uRow = planeU + static_cast<int64_t>(chromaRow) * chromaWidth;
        const uint8_t* vRow = planeV + static_cast<int64_t>(chromaRow) * chromaWidth;
        uint8_t* o = out + static_cast<int64_t>(row) * outStride;
        for (int32_t c = 0; c < chromaWidth; ++c) {
            const int32_t cu = uRow[c] - 128;
            const int32_t cv = vRow[c] - 128;
            const int32_t cr = 102 * cv;
            const int32_t cg = 25 * cu + 52 * cv;
            const int32_t cb = 129 * cu;
            storePixel<packing>(o, 2 * c, lumaRow[2 * c], cr, cg, cb);
            storePixel<packing>(o, 2 * c + 1, lumaRow[2 * c + 1], cr, cg, cb);
            if (c == chromaWidth - 1 && (width & 1))
                storePixel<packing>(o, 2 * c + 2, lumaRow[2 * c + 2], cr, cg, cb);
        }
    }
    return true;
}

inline void readPixel(const uint8_t* p, int32_t layout, int64_t& r, int64_t& g, int64_t& b)
{
    switch (layout) {
    case PIC_LAYOUT_BGRX:
    case PIC_LAYOUT_BGR:
        b = p[0];
        g = p[1];
        r = p[2];
        break;
    default: /* RGBX, RGB */
        r = p[0];
        g = p[1];
        b = p[2];
        break;
    }
}

/* Floor division by 2^n of a signed value, as an arithmetic shift does. */
inline int64_t shiftDown(int64_t v, int n)
{
    return v >> n;
}

bool samePlanes(const uint8_t* y, const uint8_t* u, const uint8_t* v)
{
    return y && u && v;
}

} // namespace

bool PIC_ConvertRgbToYuv420(UT_PaddedPicture* yuv, const PIC_RgbPicture* rgb)
{
    if (!yuv || !rgb)
        return false;
    if (rgb->layout == PIC_LAYOUT_YUYV || rgb->layout == PIC_LAYOUT_UYVY)
        return true;
    int32_t bytesPerPixel;
    switch (rgb->layout) {
    case PIC_LAYOUT_BGRX:
    case PIC_LAYOUT_RGBX:
        bytesPerPixel = 4;
        break;
    case PIC_LAYOUT_BGR:
    case PIC_LAYOUT_RGB:
        bytesPerPixel = 3;
        break;
    default:
        return false;
    }
    if (!rgb->data || !samePlanes(yuv->planeY, yuv->planeU, yuv->planeV))
        return false;
    if (rgb->width != yuv->width || rgb->height != yuv->height || rgb->width < 2 || rgb->height < 2)
        return false;

    const int32_t w = rgb->width;
    const int32_t h = rgb->height;
    const int64_t lumaPitch = yuv->pitch;
    const int64_t chromaPitch = yuv->pitch / 2;
    /* Pairs of rows and columns; an odd last row or column is paired with
     * the one before it, which is then converted twice with the same
     * result. */
    for (int32_t row = 0; row < h; row += 2) {
        const int32_t r0 = row + 1 < h ? row : h - 2;
        const int32_t chromaRow = r0 / 2;
        for (int32_t col = 0; col < w; col += 2) {
            const int32_t c0 = col + 1 < w ? col : w - 2;
            int64_t sR = 0, sG = 0, sB = 0;
            for (int32_t dy = 0; dy < 2; ++dy) {
                const uint8_t* src = rgb->data + static_cast<int64_t>(r0 + dy) * rgb->stride;
                uint8_t* dst = yuv->planeY + (r0 + dy) * lumaPitch;
                for (int32_t dx = 0; dx < 2; ++dx) {
                    int64_t r, g, b;
                    readPixel(src + static_cast<int64_t>(c0 + dx) * bytesPerPixel, rgb->layout, r, g, b);
                    dst[c0 + dx] = static_cast<uint8_t>(shiftDown(kYR * r + kYG * g + kYB * b, 22) + 16);
                    sR += r;
                    sG += g;
                    sB += b;
                }
            }
            const int64_t u = shiftDown(kUB * sB - kUG * sG - kUR * sR, 24) + 128;
            const int64_t v = shiftDown(kVR * sR - kVG * sG - kVB * sB, 24) + 128;
            yuv->planeU[chromaRow * chromaPitch + c0 / 2] = static_cast<uint8_t>(u);
            yuv->planeV[chromaRow * chromaPitch + c0 / 2] = static_cast<uint8_t>(v);
        }
    }
    return true;
}

bool PIC_ConvertYuv420ToRgb32(const uint8_t* yuv, uint8_t* out, int32_t width, int32_t height, int32_t outStride)
{
    return convertYuv420<Packing::Rgb32>(yuv, out, width, height, outStride);
}

bool PIC_ConvertYuv420ToRgb24(const uint8_t* yuv, uint8_t* out, int32_t width, int32_t height, int32_t outStride)
{
    return convertYuv420<Packing::Rgb24>(yuv, out, width, height, outStride);
}

bool PIC_ConvertYuv420ToRgb16(const uint8_t* yuv, uint8_t* out, int32_t width, int32_t height, int32_t outStride)
{
    return convertYuv420<Packing::Rgb16>(yuv, out, width, height, outStride);
}

bool PIC_PadYuv420(UT_PaddedPicture* picture, int32_t targetHeight)
{
    if (!picture || !samePlanes(picture->planeY, picture->planeU, picture->planeV))
        return false;
    if (picture->width <= 0 || picture->height <= 0 || picture->pitch < picture->width)
        return false;
    struct Plane
    {
        uint8_t* data;
        int32_t width, height, pitch, target;
    };
    const Plane planes[3] = {
        {picture->planeY, picture->width, picture->height, picture->pitch, targetHeight},
        {picture->planeU, picture->width / 2, picture->height / 2, picture->pitch / 2, targetHeight / 2},
        {picture->planeV, picture->width / 2, picture->height / 2, picture->pitch / 2, targetHeight / 2},
    };
    for (const Plane& p : planes) {
        if (p.width <= 0 || p.height <= 0)
            continue;
        for (int32_t row = 0; row < p.height; ++row) {
            uint8_t* r = p.data + static_cast<int64_t>(row) * p.pitch;
            memset(r + p.width, r[p.width - 1], static_cast<size_t>(p.pitch - p.width));
        }
        const uint8_t* last = p.data + static_cast<int64_t>(p.height - 1) * p.pitch;
        for (int32_t row = p.height; row < p.target; ++row)
            memcpy(p.data + static_cast<int64_t>(row) * p.pitch, last, static_cast<size_t>(p.pitch));
    }
    return true;
}

bool PIC_ConvertYuvPlanesToRgbFrame(const PIC_YuvPlanes* yuv, QN_FramePicture* rgb, int32_t layout)
{
    if (!yuv || !rgb || !samePlanes(yuv->y, yuv->u, yuv->v) || !rgb->packed)
        return false;
    if (yuv->width != rgb->width || yuv->height != rgb->height)
        return false;
    /* Video range (luma offset 16) whatever the frame says. */
    return TX_ConvertYuvToRgb(yuv->y, yuv->u, yuv->v, yuv->width, yuv->height, yuv->stride, rgb->packed, rgb->pitch,
                              rgb->width, rgb->height, layout, rgb->conversionType, TX_RANGE_STUDIO) == 0;
}

bool PIC_ConvertYuv420ToRgbFrame(const UT_PaddedPicture* yuv, QN_FramePicture* rgb, int32_t layout)
{
    if (!yuv)
        return false;
    const PIC_YuvPlanes planes = {yuv->planeY, yuv->planeU, yuv->planeV, yuv->width, yuv->height, yuv->pitch};
    return PIC_ConvertYuvPlanesToRgbFrame(&planes, rgb, layout);
}

bool PIC_CropYuv420(const UT_PaddedPicture* yuv, QN_FramePicture* rgb)
{
    if (!yuv || !rgb || yuv->width != rgb->width || yuv->height != rgb->height)
        return false;
    return PIC_ConvertYuv420ToRgbFrame(yuv, rgb, PIC_OUTPUT_BGR);
}

bool PIC_ScaleYuv420(const UT_PaddedPicture* yuv, QN_FramePicture* rgb)
{
    return PIC_CropYuv420(yuv, rgb);
}
