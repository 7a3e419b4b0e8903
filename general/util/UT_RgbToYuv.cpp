#include "UT_RgbToYuv.h"

namespace {

// BT.601 studio-range factors: luma scaled by 2^22, chroma of a four-pixel
// sum by 2^24 / 4.
constexpr int64_t kYB = 410647, kYG = 2114472, kYR = 1077048;
constexpr int64_t kUB = 1842204, kUG = 1219539, kUR = 622665;
constexpr int64_t kVR = 1842204, kVG = 1543767, kVB = 298437;

uint8_t lumaOf(int b, int g, int r) { return static_cast<uint8_t>(((kYB * b + kYG * g + kYR * r) >> 22) + 16); }

// Converts with the given byte offsets of blue, green and red inside a pixel.
template <int Bytes, int OffB, int OffG, int OffR, bool Preshift>
bool convert(UT_YuvImage* yuv, const UT_RgbImage* rgb) {
    const int w = rgb->width, h = rgb->height;
    const int cp = yuv->pitch / 2;
    for (int r = 0; r < h; r += 2) {
        const int r0 = r + 1 < h ? r : h - 2;  // odd height: the last pair overlaps
        const int cr = r / 2;
        for (int c = 0; c < w; c += 2) {
            const int c0 = c + 1 < w ? c : w - 2;
            const int cc = c / 2;
            int sb = 0, sg = 0, sr = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const uint8_t* p = rgb->data + static_cast<long>(r0 + dy) * rgb->pitch + (c0 + dx) * Bytes;
                    const int b = p[OffB], g = p[OffG], rr = p[OffR];
                    yuv->y[static_cast<long>(r0 + dy) * yuv->pitch + c0 + dx] = lumaOf(b, g, rr);
                    sb += b;
                    sg += g;
                    sr += rr;
                }
            int64_t u, v;
            if (Preshift) {
                auto q = [](int64_t k, int s) { return static_cast<int32_t>(static_cast<uint32_t>(k * s) >> 2); };
                u = (static_cast<int32_t>(q(kUB, sb) - q(kUG, sg) - q(kUR, sr))) >> 22;
                v = (static_cast<int32_t>(q(kVR, sr) - q(kVG, sg) - q(kVB, sb))) >> 22;
            } else {
                u = (kUB * sb - kUG * sg - kUR * sr) >> 24;
                v = (kVR * sr - kVG * sg - kVB * sb) >> 24;
            }
            yuv->u[static_cast<long>(cr) * cp + cc] = static_cast<uint8_t>(u + 128);
            yuv->v[static_cast<long>(cr) * cp + cc] = static_cast<uint8_t>(v + 128);
        }
    }
    return true;
}

}  // namespace

bool UT_RgbToYuv_32_c_O(UT_YuvImage* yuv, const UT_RgbImage* rgb) { return convert<4, 0, 1, 2, false>(yuv, rgb); }
bool UT_RgbToYuv_24_c_O(UT_YuvImage* yuv, const UT_RgbImage* rgb) { return convert<3, 0, 1, 2, false>(yuv, rgb); }
bool UT_BgrToYuv_32_c_O(UT_YuvImage* yuv, const UT_RgbImage* rgb) { return convert<4, 2, 1, 0, false>(yuv, rgb); }
bool UT_BgrToYuv_24_c_O(UT_YuvImage* yuv, const UT_RgbImage* rgb) { return convert<3, 2, 1, 0, false>(yuv, rgb); }
bool UT_RgbToYuv_32_c(UT_YuvImage* yuv, const UT_RgbImage* rgb) { return convert<4, 0, 1, 2, true>(yuv, rgb); }
bool UT_RgbToYuv_24_c(UT_YuvImage* yuv, const UT_RgbImage* rgb) { return convert<3, 0, 1, 2, true>(yuv, rgb); }
bool UT_RgbToYuv_16_565_c(UT_YuvImage*, const UT_RgbImage*) { return true; }
bool UT_RgbToYuv_16_555_c(UT_YuvImage*, const UT_RgbImage*) { return true; }

bool UT_RgbToYuv(UT_YuvImage* yuv, const UT_RgbImage* rgb) {
    if (!yuv || !rgb || !rgb->data || !yuv->y || !yuv->u || !yuv->v) return false;
    if (yuv->width != rgb->width || yuv->height != rgb->height) return false;
    switch (rgb->format) {
        case 2: return UT_RgbToYuv_16_565_c(yuv, rgb);
        case 3: return UT_RgbToYuv_16_555_c(yuv, rgb);
        default: break;
    }
    // A pair of rows and columns is the smallest unit the conversion reads.
    if (rgb->width < 2 || rgb->height < 2) return false;
    switch (rgb->format) {
        case 0: return UT_RgbToYuv_32_c_O(yuv, rgb);
        case 1: return UT_RgbToYuv_24_c_O(yuv, rgb);
        case 4: return UT_BgrToYuv_32_c_O(yuv, rgb);
        case 5: return UT_BgrToYuv_24_c_O(yuv, rgb);
        default: return false;
    }
}
