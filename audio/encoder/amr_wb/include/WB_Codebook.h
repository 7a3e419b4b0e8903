// Algebraic codebook: impulse-response and code-vector shaping, the 2-track
// (12-bit) and 4-track depth-first searches, and the pulse index coding.
#pragma once

#include <cstdint>

namespace amrwb {

// Sharpening lag: the integer lag, plus 1 when the fraction is 3.
int sharpeningLag(int t0, int frac);
void shapeImpulseResponse(float* h, int16_t codeTiltQ15, int t0, int frac);
void shapeCodeVector(int16_t* code, int16_t codeTiltQ15, int t0, int frac);
// d: backward-filtered target, c: residual-domain target, h: shaped impulse
// response. Writes the Q9 code vector, y2 and the index words.
void search2Track(const float* d, const float* c, const float* h, int16_t* code, float* y2,
                  int16_t* index);
// bits: 20, 36, 44, 52, 64, 72, 88; mode 7 or 8 selects the iterations at 88.
// Returns the number of index words written (4 or 8).
int search4Track(const float* d, const float* c, const float* h, int bits, int mode,
                 int16_t* code, float* y2, int16_t* indices);
// Pulse index functions (TS 26.190 5.8.2); pulses are position index + 16
// when negative.
int32_t pulseIndex1(int p, int n);
int32_t pulseIndex2(int p0, int p1, int n);
int32_t pulseIndex3(const int* p, int n);
int32_t pulseIndex4(const int* p, int n);
int32_t pulseIndex5(const int* p, int n);
int32_t pulseIndex6(const int* p, int n);

}  // namespace amrwb
