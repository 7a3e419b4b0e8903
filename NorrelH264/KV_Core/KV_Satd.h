// Hadamard (SATD) distortion kernels. Difference blocks are 16 signed
// 16-bit values row by row (index 4 * row + column); SATD names give
// rows x columns (the reverse of the SAD names).
#pragma once
#include <cstdint>

// Sum of the magnitudes of the 16 Hadamard coefficients, halved. On return
// the block holds the vertical stage (row v = basis vector v down each column).
int SATD4x4(int16_t* difference);
// useHadamard 0: plain sum of magnitudes (not halved), block untouched;
// otherwise as SATD4x4, write-back included.
int SATD(int16_t* difference, int16_t useHadamard);

// (compact, picture, pitch): sum of the halved SATDs of the 4x4 blocks of
// compact - picture; pitch is the picture's, the compact pitch is fixed.
int satd_4x4_c(const uint8_t* compact, const uint8_t* picture, int pitch);
int satd_4x8_c(const uint8_t* compact, const uint8_t* picture, int pitch);
int satd_4x16_c(const uint8_t* compact, const uint8_t* picture, int pitch);
int satd_8x4_c(const uint8_t* compact, const uint8_t* picture, int pitch);
int satd_8x8_c(const uint8_t* compact, const uint8_t* picture, int pitch);
int satd_16x8_c(const uint8_t* compact, const uint8_t* picture, int pitch);
int satd_8x16_c(const uint8_t* compact, const uint8_t* picture, int pitch);
int satd_16x16_c(const uint8_t* compact, const uint8_t* picture, int pitch);

// One 4x4 block of picture - prediction (prediction rows 8 bytes apart):
// SAD with useHadamard 0, else the SATD4x4 value. Writes nothing.
int satdMpr_c(const uint8_t* picture, int pitch, const uint8_t* prediction, int16_t useHadamard);

// 256 values = sixteen 4x4 difference blocks one after another; each block is
// replaced by its 2-D Hadamard transform (index 4v + u) and the sum of the
// magnitudes of all non-DC coefficients is returned (not halved). The plain
// member wraps at the 16-bit limits, the SIMD member saturates.
int fsad16x16_c(int16_t* blocks);
int fsad16x16_mmx(int16_t* blocks);

// Intra 16x16 measure of src (rows srcPitch apart) against a prediction at
// pitch 16, not halved: over the sixteen 4x4 blocks of src - pred, the
// magnitudes of the Hadamard coefficients except the DC, plus the magnitudes
// of the Hadamard transform of the sixteen DCs, each divided by 4 (rounded
// toward zero). No value leaves the 16-bit range. Exact when below limit;
// otherwise some value at or above limit (the SIMD member stops early: every
// term is a magnitude, so a partial sum at the limit settles it).
int intra16x16Satd_c(const uint8_t* src, int srcPitch, const uint8_t* pred, int limit);
int intra16x16Satd_sse2(const uint8_t* src, int srcPitch, const uint8_t* pred, int limit);
