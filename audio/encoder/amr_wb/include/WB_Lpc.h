// LP analysis, ISP/ISF conversion, ISF quantisation and interpolation.
#pragma once

#include <cstdint>

namespace amrwb {

// Autocorrelation of the 384 windowed samples with lag window and floor,
// then Levinson-Durbin: 17 coefficients, a[0] = 1. r (17) is optional.
void lpAnalysis(const float* speech384, float* a, float* r = nullptr);
void levinson(const float* r, float* a);
// ISPs of a; fewer than 15 roots reuse previous (returns the root count).
int lpToIsp(const float* a, const float* previousIsp, float* isp);
void ispToIsf(const float* isp, float* isf);
void ispToLp(const float* isp, float* a);
// Four unquantised filters (4 x 17).
void interpolateIsp(const float* oldIsp, const float* newIsp, float* a4);
// Hz to ISF units as a quantiser value converts: v x 2.56 + 0.5 truncated.
int16_t isfUnitsFromHz(float v);
// Nearest entry by squared error (first on ties); the vector takes it.
int subVectorSearch(float* x, const float* codebook, int dim, int entries, float* distance);
// 46-bit (7 indices) or 36-bit (5 indices) quantisation of 16 ISFs in Hz;
// writes the integer quantised ISFs and updates the prediction memory.
void quantiseIsf(const float* isf, int16_t* memory, bool bits36, int16_t* indices, int16_t* isfQ);
void reorderIsf(int16_t* isf, int16_t minDistance, int n);
void isfToIspInt(const int16_t* isf, int16_t* isp);
// Q12 LP coefficients of Q15 ISPs in the decoder's fixed-point form.
void ispToLpInt(const int16_t* isp, int16_t* a);
// Four quantised filters (4 x 17, Q12).
void interpolateIspInt(const int16_t* oldIsp, const int16_t* newIsp, int16_t* a4);
// Float codebook view of an integer ISF codebook (value / 2.56 Hz).
const float* isfCodebookHz(const int16_t* table, int count);

}  // namespace amrwb
