/* Picture conversions used by the sources and the display: packed RGB to
 * planar YUV 4:2:0 (ITU-R BT.601, video range, fixed point), planar YUV
 * 4:2:0 to packed RGB, padding a YUV picture to a larger height, and YUV
 * pictures into RGB frames through the colour converter. All return true
 * on success and false when a picture or plane is missing or sizes differ
 * (the output is then untouched). */
#ifndef PIC_CONVERSIONS_H
#define PIC_CONVERSIONS_H

#include <stdint.h>

#include "QN_Frame.h"

/* Source layouts of packed RGB pictures. */
enum PIC_RgbLayout
{
    PIC_LAYOUT_BGRX = 0, /* four bytes: B, G, R, unused */
    PIC_LAYOUT_BGR = 1,  /* three bytes: B, G, R */
    PIC_LAYOUT_YUYV = 2, /* already YUV: nothing to convert */
    PIC_LAYOUT_UYVY = 3, /* already YUV: nothing to convert */
    PIC_LAYOUT_RGBX = 4, /* four bytes: R, G, B, unused */
    PIC_LAYOUT_RGB = 5   /* three bytes: R, G, B */
};

/* A packed picture that belongs to the caller. */
struct PIC_RgbPicture
{
    const uint8_t* data;  /* first row */
    int32_t stride;       /* bytes from one row to the next (may be negative) */
    int32_t width;
    int32_t height;
    int32_t layout;       /* PIC_RgbLayout */
};

/* Three bare planes of a YUV 4:2:0 picture; chroma rows are stride / 2. */
struct PIC_YuvPlanes
{
    const uint8_t* y;
    const uint8_t* u;
    const uint8_t* v;
    int32_t width;
    int32_t height;
    int32_t stride;
};

/* Output layouts of the frame conversions (the colour converter's). */
enum PIC_OutputLayout
{
    PIC_OUTPUT_BGRX = 0,
    PIC_OUTPUT_BGR = 1
};

/* yuv: planeY/U/V and pitch (luma row bytes). Layouts 2 and 3 succeed at
 * once; an unknown layout fails. */
bool PIC_ConvertRgbToYuv420(UT_PaddedPicture* yuv, const PIC_RgbPicture* rgb);

/* A contiguous YUV 4:2:0 buffer (Y at 0, U at width x height, V at width x
 * height x 5 / 4) into packed output rows outStride bytes apart: RGB32 as
 * B, G, R, 255; RGB24 as B, G, R; RGB16 as 5-6-5 words. Nothing is written
 * when the height is below 2 or the width below 4 (false then), and
 * nothing beyond the width. */
bool PIC_ConvertYuv420ToRgb32(const uint8_t* yuv, uint8_t* out, int32_t width, int32_t height, int32_t outStride);
bool PIC_ConvertYuv420ToRgb24(const uint8_t* yuv, uint8_t* out, int32_t width, int32_t height, int32_t outStride);
bool PIC_ConvertYuv420ToRgb16(const uint8_t* yuv, uint8_t* out, int32_t width, int32_t height, int32_t outStride);

/* Fills each luma row from the width up to the pitch with its last pixel
 * and repeats the last row down to targetHeight; the same for U and V at
 * half the sizes. */
bool PIC_PadYuv420(UT_PaddedPicture* picture, int32_t targetHeight);

/* A YUV picture (or bare planes) into an RGB frame picture of the same
 * size, through the colour converter with the frame's conversion type and
 * luma offset 16. */
bool PIC_ConvertYuv420ToRgbFrame(const UT_PaddedPicture* yuv, QN_FramePicture* rgb, int32_t layout);
bool PIC_ConvertYuvPlanesToRgbFrame(const PIC_YuvPlanes* yuv, QN_FramePicture* rgb, int32_t layout);

/* A YUV picture into a padded RGB24 frame picture: only the same size is
 * handled (through PIC_ConvertYuv420ToRgbFrame); any other size fails. */
bool PIC_CropYuv420(const UT_PaddedPicture* yuv, QN_FramePicture* rgb);
bool PIC_ScaleYuv420(const UT_PaddedPicture* yuv, QN_FramePicture* rgb);

#endif /* PIC_CONVERSIONS_H */
