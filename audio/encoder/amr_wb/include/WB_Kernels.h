// Fixed-point basic operations (TS 26.173 operator forms) and the float
// filter kernels the AMR-WB speech encoder shares across its modules.
#pragma once

#include <cstdint>

namespace amrwb {

constexpr int kOrder = 16;       // LP order
constexpr int kSubframe = 64;    // samples per subframe at 12.8 kHz

// ---- fixed point -------------------------------------------------------
int16_t saturate16(int64_t x);
int32_t saturate30(int64_t x);
// Wraps to 32-bit two's complement without signed overflow.
inline int32_t wrap32(int64_t x) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(x))); }
int norm16(int16_t x);
int norm32(int32_t x);
// 32-bit value as hi (x >> 16) and 15-bit lo.
void splitL(int32_t L, int16_t* hi, int16_t* lo);
int32_t multiply32by16(int16_t hi, int16_t lo, int16_t n);
// 2^(e + f / 32768), f in Q15, rounded.
int32_t pow2Int(int16_t exponent, int16_t fraction);
// log2 of L > 0 as exponent and Q15 fraction; L <= 0 gives 0 and 0.
void log2Int(int32_t L, int16_t* exponent, int16_t* fraction);
// Normalised value *f x 2^(*e - 31) replaced by its inverse square root.
void invSqrtInt(int32_t* f, int16_t* e);
// Normalised energy of x . y over n samples, exponent in *e.
int32_t energyInt(const int16_t* x, const int16_t* y, int n, int16_t* e);
int16_t randomInt(int16_t* seed);

// ---- float filters (a[0] = 1, never multiplied) -------------------------
void weightCoefficients(const float* a, float g, float* out);
void lpResidual(const float* a, const float* x, float* y, int n);
void synthesisFilter(const float* a, const float* x, float* y, int n, float* mem, bool update);
void convolve(const float* x, const float* h, float* y);
void convolveScaled(const int16_t* x, int q, const float* h, float* y);
void preEmphasis(float* x, float mu, int n, float* mem);
void preEmphasisInt(int16_t* x, int16_t muQ15, int n, int16_t* mem);
void deEmphasis(float* x, float mu, int n, float* mem);
void highPass50(float* x, int n, float* mem);

}  // namespace amrwb
