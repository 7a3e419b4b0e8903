// Plain members of the H.264 4x4 transforms and reconstruction (ITU-T H.264
// 8.5.12.2 for the inverse, the matching forward core transform, the
// Hadamard transforms of the luma DC and the 2x2 chroma DC).
#include "KV_Transform.h"

#include "KV_ClipTables.h"
#include "KV_PixelCopy.h"
#include "KV_Quant.h"

namespace {

inline int16_t wrap16(int v) { return static_cast<int16_t>(v); }

// Forward core butterfly on four values `step` apart: outputs p + q,
// 2r + s, p - q, r - 2s.
template <typename T>
inline void forwardButterfly(T* x, int step) {
    const int x0 = x[0], x1 = x[step], x2 = x[2 * step], x3 = x[3 * step];
    const int p = x0 + x3, q = x1 + x2, r = x0 - x3, s = x1 - x2;
    x[0] = static_cast<T>(p + q);
    x[step] = static_cast<T>(2 * r + s);
    x[2 * step] = static_cast<T>(p - q);
    x[3 * step] = static_cast<T>(r - 2 * s);
}

// Forward core transform of a block with element (i, j) at i * a + j * b.
// The transform is Cf X CfT, so it is the same whichever of the two strides
// is rows.
template <typename T>
void forwardCore(T* block, int a, int b) {
    for (int i = 0; i < 4; ++i) forwardButterfly(block + i * a, b);
    for (int j = 0; j < 4; ++j) forwardButterfly(block + j * b, a);
}

// Hadamard butterfly in sequency order: (+,+,+,+), (+,+,-,-), (+,-,-,+),
// (+,-,+,-).
template <typename T>
inline void hadamardButterfly(T* x, int step) {
    const int x0 = x[0], x1 = x[step], x2 = x[2 * step], x3 = x[3 * step];
    const int s0 = x0 + x3, s1 = x1 + x2, s2 = x1 - x2, s3 = x0 - x3;
    x[0] = static_cast<T>(s0 + s1);
    x[step] = static_cast<T>(s3 + s2);
    x[2 * step] = static_cast<T>(s0 - s1);
    x[3 * step] = static_cast<T>(s3 - s2);
}

template <typename T>
void hadamard4x4(T* block, int stride) {
    for (int line = 0; line < 4; ++line) hadamardButterfly(block + line * stride, 1);
    for (int i = 0; i < 4; ++i) hadamardButterfly(block + i, stride);
}

// Residual of the inverse transform of 8.5.12.2; coefficient (row i,
// column j) at coef[i * rowStep + j * colStep]. Rows are transformed first:
// the halving of the odd coefficients makes the order matter.
void inverseCore(const int16_t* coef, int rowStep, int colStep, int residual[4][4]) {
    int f[4][4];
    for (int i = 0; i < 4; ++i) {
        const int d0 = coef[i * rowStep], d1 = coef[i * rowStep + colStep];
        const int d2 = coef[i * rowStep + 2 * colStep], d3 = coef[i * rowStep + 3 * colStep];
        const int e = d0 + d2, g = d0 - d2, h = (d1 >> 1) - d3, k = d1 + (d3 >> 1);
        f[i][0] = e + k;
        f[i][1] = g + h;
        f[i][2] = g - h;
        f[i][3] = e - k;
    }
    for (int j = 0; j < 4; ++j) {
        const int e = f[0][j] + f[2][j], g = f[0][j] - f[2][j];
        const int h = (f[1][j] >> 1) - f[3][j], k = f[1][j] + (f[3][j] >> 1);
        residual[0][j] = e + k;
        residual[1][j] = g + h;
        residual[2][j] = g - h;
        residual[3][j] = e - k;
    }
}

void reconstruct(uint8_t* dst, int dstStride, const int16_t* coef, int rowStep, int colStep, const uint8_t* pred) {
    int r[4][4];
    inverseCore(coef, rowStep, colStep, r);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) dst[i * dstStride + j] = clip1(pred[16 * i + j] + ((r[i][j] + 32) >> 6));
}

}  // namespace

void itrans16_c(int16_t* block) { forwardCore(block, 4, 1); }
void itrans16_16_c(int16_t* block) { forwardCore(block, 16, 1); }
void itrans32_16_c(int32_t* block) { forwardCore(block, 16, 1); }

void itrans16_m7_c(int16_t* block, const uint8_t* source, const uint8_t* prediction, int sourceStride) {
    setm7_c(block, source, prediction, sourceStride);
    itrans16_c(block);
}

void itrans16_dc_c(int16_t* dc) {
    int v[16];
    for (int i = 0; i < 16; ++i) v[i] = dc[i];
    hadamard4x4(v, 4);
    for (int i = 0; i < 16; ++i) dc[i] = wrap16(v[i] >> 1);
}

void itrans16_m7_DC_c(int16_t* block, const uint8_t* source, int sourceStride, int constant) {
    setm7_new_dc_c(block, source, sourceStride, constant);
    itrans16_dc_c(block);
}

void reconst16_c(uint8_t* dst, int dstStride, int16_t* coef, const uint8_t* pred) {
    reconstruct(dst, dstStride, coef, 1, 4, pred);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) coef[4 * j + i] = dst[i * dstStride + j];
}

// The older coding of the SIMD member: scalar and without the write-back.
void reconst16_mmxold(uint8_t* dst, int dstStride, const int16_t* coef, const uint8_t* pred) {
    reconstruct(dst, dstStride, coef, 1, 4, pred);
}

void reconst16_16_c(uint8_t* dst, int dstStride, const int16_t* coef, const uint8_t* pred) {
    reconstruct(dst, dstStride, coef, 16, 1, pred);
}

void reconst16DC_c(uint8_t* dst, int dstStride, int dc, const uint8_t* pred) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) dst[i * dstStride + j] = clip1((pred[16 * i + j] * 64 + dc + 32) >> 6);
}

void hadamard16_c(int16_t* block, int stride) { hadamard4x4(block, stride); }
void hadamard32_c(int32_t* block, int stride) { hadamard4x4(block, stride); }

void transDC2x2_c(const int16_t* in, int16_t* out) {
    const int a = in[0], b = in[16], c = in[32], d = in[48];
    out[0] = wrap16(a + b + c + d);
    out[1] = wrap16(a - b + c - d);
    out[2] = wrap16(a + b - c - d);
    out[3] = wrap16(a - b - c + d);
}

void invtransDC2x2_c(int16_t* out, const int16_t* in) {
    const int r0 = in[0], r1 = in[1], r2 = in[2], r3 = in[3];
    out[0] = wrap16((r0 + r1 + r2 + r3) >> 1);
    out[16] = wrap16((r0 - r1 + r2 - r3) >> 1);
    out[32] = wrap16((r0 + r1 - r2 - r3) >> 1);
    out[48] = wrap16((r0 - r1 - r2 + r3) >> 1);
}

void forwardQuantize4x4_c(int16_t* coef, int16_t* levels, const uint8_t* src, int srcPitch, const uint8_t* pred,
                          const int16_t* scaleRow, int offset, int shift) {
    setm7_c(coef, src, pred, srcPitch);
    itrans16_c(coef);
    quantize_c(levels, coef, scaleRow, offset, shift);
}
