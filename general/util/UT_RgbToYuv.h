#ifndef UT_RGBTOYUV_H
#define UT_RGBTOYUV_H

#include <cstdint>

// Packed RGB picture. Formats: 0 32-bit B G R x, 1 24-bit B G R, 2 16-bit
// 5-6-5, 3 16-bit 5-5-5, 4 32-bit R G B x, 5 24-bit R G B. Rows top down.
struct UT_RgbImage {
    uint8_t* data;
    int width;
    int height;
    int pitch;
    int format;
};

// Planar 4:2:0 picture; chroma pitch is half the luma pitch.
struct UT_YuvImage {
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
    int width;
    int height;
    int pitch;
    int reserved;  // 0
};

// BT.601 studio-range conversion into 4:2:0. False for a missing image or
// plane, different sizes, a size below 2x2 or an unknown format. An odd last
// row or column is converted again as part of an overlapping pair.
bool UT_RgbToYuv(UT_YuvImage* yuv, const UT_RgbImage* rgb);

// The members behind UT_RgbToYuv (same results and contract).
bool UT_RgbToYuv_32_c_O(UT_YuvImage* yuv, const UT_RgbImage* rgb);
bool UT_RgbToYuv_24_c_O(UT_YuvImage* yuv, const UT_RgbImage* rgb);
bool UT_BgrToYuv_32_c_O(UT_YuvImage* yuv, const UT_RgbImage* rgb);
bool UT_BgrToYuv_24_c_O(UT_YuvImage* yuv, const UT_RgbImage* rgb);
// Chroma products pre-shifted by 2 as unsigned 32-bit values; may differ by
// 1 from the members above.
bool UT_RgbToYuv_32_c(UT_YuvImage* yuv, const UT_RgbImage* rgb);
bool UT_RgbToYuv_24_c(UT_YuvImage* yuv, const UT_RgbImage* rgb);
// 16-bit formats: nothing is written; true.
bool UT_RgbToYuv_16_565_c(UT_YuvImage* yuv, const UT_RgbImage* rgb);
bool UT_RgbToYuv_16_555_c(UT_YuvImage* yuv, const UT_RgbImage* rgb);

#endif
