/* The fixed-point colour converter (22-bit fractions) shared by the
 * transforms, the frame conversions and the capture engine. Every function
 * returns 0 on success and -1 on failure (unknown matrix code, range or
 * layout, a null pointer, sizes that differ); nothing is written on
 * failure. Pictures are processed in pairs of rows and pixels; an odd last
 * row (column) is paired with the one before it. */
#ifndef TX_COLOURCONVERTER_H
#define TX_COLOURCONVERTER_H

#include <stdint.h>

/* Matrix codes (MPEG-2 matrix_coefficients) the converter knows. */
enum TX_MatrixCode
{
    TX_MATRIX_BT709 = 1,
    TX_MATRIX_FCC = 4,
    TX_MATRIX_BT601 = 5,
    TX_MATRIX_BT601_ALT = 6,
    TX_MATRIX_SMPTE240M = 7
};

enum TX_Range
{
    TX_RANGE_STUDIO = 0, /* luma 16..235 */
    TX_RANGE_FULL = 1
};

/* Packed RGB layouts. Output of TX_ConvertYuvToRgb: 0 B,G,R,255; 1 B,G,R;
 * 2 16-bit 5-6-5; 3 16-bit 5-5-5. Input of TX_ConvertRgbToYuv: 0 B,G,R,x;
 * 1 B,G,R; 4 R,G,B,x; 5 R,G,B (2 and 3 are refused). */
enum TX_RgbLayout
{
    TX_RGB_BGRX = 0,
    TX_RGB_BGR = 1,
    TX_RGB_565 = 2,
    TX_RGB_555 = 3,
    TX_RGB_RGBX = 4,
    TX_RGB_RGB = 5
};

/* Packed YUV layouts of TX_ConvertToYuv420. */
enum TX_PackedYuvLayout
{
    TX_YUV_YUYV = 2, /* Y0 U Y1 V */
    TX_YUV_UYVY = 3  /* U Y0 V Y1 */
};

#ifdef __cplusplus
extern "C" {
#endif

/* The coefficient rows of a code and range: luma, V-R, V-G, U-G, U-B
 * (5 values), and Y-R, Y-G, Y-B, U-R, U-G, U-B, V-R, V-G, V-B (9 values).
 * 0, or -1 for an unknown code or range (out untouched). */
int TX_GetYuvToRgbCoefficients(int32_t matrixCode, int32_t range, int32_t out[5]);
int TX_GetRgbToYuvCoefficients(int32_t matrixCode, int32_t range, int32_t out[9]);

/* Planar 4:2:0 (chroma pitch = lumaPitch / 2) into packed RGB; dst is the
 * first picture row, dstPitch may be negative. */
int TX_ConvertYuvToRgb(const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t width, int32_t height,
                       int32_t lumaPitch, uint8_t* dst, int32_t dstPitch, int32_t dstWidth, int32_t dstHeight,
                       int32_t layout, int32_t matrixCode, int32_t range);

/* Packed RGB (src the first picture row, srcPitch may be negative) into
 * planar 4:2:0. */
int TX_ConvertRgbToYuv(const uint8_t* src, int32_t srcPitch, int32_t width, int32_t height, int32_t layout,
                       uint8_t* y, uint8_t* u, uint8_t* v, int32_t lumaPitch, int32_t dstWidth, int32_t dstHeight,
                       int32_t matrixCode, int32_t range);

/* Packed YUV 4:2:2 (layout 2 or 3) into planar 4:2:0: luma copied, chroma
 * the truncated mean of the two rows of a pair. */
int TX_ConvertToYuv420(const uint8_t* src, int32_t srcPitch, int32_t width, int32_t height, int32_t layout,
                       uint8_t* y, uint8_t* u, uint8_t* v, int32_t lumaPitch);

/* Copies a contiguous planar 4:2:0 picture (srcPitch x srcRows luma, then
 * U, then V at half the values) into the padded layout dstPitch x dstRows:
 * the rest of each row repeats its last byte, rows below the height repeat
 * the last row. With dst == src only the padding is filled. */
void TX_CopyPlanesWithPadding(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height, int32_t dstPitch,
                              int32_t dstRows, int32_t srcPitch, int32_t srcRows);

#ifdef __cplusplus
}
#endif

#endif /* TX_COLOURCONVERTER_H */
