// H.264 4x4 integer transforms and block reconstruction. A 4x4 block is 16
// signed 16-bit values column by column (row r, column c at index 4c + r);
// the "_16" members take a block inside an array 16 values wide (row r,
// column c at index 16r + c). Predictions are 4x4 bytes in a 16-byte-wide
// buffer.
#pragma once
#include <cstdint>

// Forward core transform Cf X CfT in place, no scaling. The _mmx member uses
// saturating 16-bit differences; _mmxold shares its code.
void itrans16_mmx(int16_t* block);
void itrans16_mmxold(int16_t* block);
void itrans16_c(int16_t* block);
void itrans16_16_c(int16_t* block);
void itrans32_16_c(int32_t* block);
// block = source - prediction (prediction pitch 16), then itrans16_c.
void itrans16_m7_c(int16_t* block, const uint8_t* source, const uint8_t* prediction, int sourceStride);
// Forward Hadamard of the 16 luma DC values, every result >> 1.
void itrans16_dc_c(int16_t* dc);
// block = source - constant, then itrans16_dc_c.
void itrans16_m7_DC_c(int16_t* block, const uint8_t* source, int sourceStride, int constant);

// Inverse core transform (rows, then columns), (r + 32) >> 6, prediction
// added, clipped to 0..255, written row by row to dst. reconst16_c also
// stores the reconstructed samples back into coef (same layout).
void reconst16_mmx(uint8_t* dst, int dstStride, const int16_t* coef, const uint8_t* pred);
void reconst16_mmxold(uint8_t* dst, int dstStride, const int16_t* coef, const uint8_t* pred);
void reconst16_c(uint8_t* dst, int dstStride, int16_t* coef, const uint8_t* pred);
void reconst16_16_c(uint8_t* dst, int dstStride, const int16_t* coef, const uint8_t* pred);
// Block whose only nonzero coefficient is the DC: Clip1((pred*64 + dc + 32) >> 6).
void reconst16DC_c(uint8_t* dst, int dstStride, int dc, const uint8_t* pred);

// The forward path of one 4x4 block in one call: coef = the transformed
// residual of src (rows srcPitch apart) minus pred (pitch 16), levels = its
// quantisation. _c composes setm7_c, itrans16_c and quantize_c; _sse2 gives
// exactly what setm7_mmx, itrans16_mmx and quantize_mmx give in turn.
void forwardQuantize4x4_c(int16_t* coef, int16_t* levels, const uint8_t* src, int srcPitch, const uint8_t* pred,
                          const int16_t* scaleRow, int offset, int shift);
void forwardQuantize4x4_sse2(int16_t* coef, int16_t* levels, const uint8_t* src, int srcPitch, const uint8_t* pred,
                             const int16_t* scaleRow, int offset, int shift);
void reconst16DC_sse2(uint8_t* dst, int dstStride, int dc, const uint8_t* pred);

// 4x4 Hadamard in place without normalisation: along the four consecutive
// values of each line (lines stride values apart), then across the lines.
void hadamard16_sse(int16_t* block, int stride);
void hadamard16_c(int16_t* block, int stride);
void hadamard32_c(int32_t* block, int stride);

// 2x2 chroma DC: a, b, c, d = the DC values at in[0], in[16], in[32], in[48]
// (blocks (0,0), (1,0), (0,1), (1,1)).
void transDC2x2_c(const int16_t* in, int16_t* out);
// Inverse with >> 1, written to out[0], out[16], out[32], out[48].
void invtransDC2x2_c(int16_t* out, const int16_t* in);
