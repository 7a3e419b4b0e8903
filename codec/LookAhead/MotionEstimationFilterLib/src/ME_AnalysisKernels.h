// Analysis kernels of the pre-analysis on 8-bit luma: block SADs and
// deviations (normalised to a 256-sample scale, so 4x4, 8x8 and 16x16
// blocks share thresholds), row profiles, the intra 4x4 / 16x16 hint,
// histograms, an entropy estimate and a brightness scaling.
#pragma once
#include <cstdint>

class LA_FieldImage;

using ME_SadKernel = int (*)(const uint8_t* cur, const uint8_t* ref, int pitch);
using ME_DeviationKernel = int (*)(const uint8_t* block, int pitch);
using ME_TemporalDeviationKernel = int (*)(const uint8_t* a, const uint8_t* b, int pitch);

int sad4x4_c(const uint8_t* cur, const uint8_t* ref, int pitch);
int sad8x8_c(const uint8_t* cur, const uint8_t* ref, int pitch);
int sad16x16_c(const uint8_t* cur, const uint8_t* ref, int pitch);

int deviation16_16(const uint8_t* block, int pitch);
int deviation8_8(const uint8_t* block, int pitch);
int deviation4_4(const uint8_t* block, int pitch);
// Dispatches on size 16, 8 or 4; 0 for any other size.
int deviation(const uint8_t* block, int pitch, int size);

int deviationTemp16_16(const uint8_t* a, const uint8_t* b, int pitch);
int deviationTemp8_8(const uint8_t* a, const uint8_t* b, int pitch);
int deviationTemp4_4(const uint8_t* a, const uint8_t* b, int pitch);

// Rounded mean of every row (rows are contiguous).
void moyRow(const uint8_t* samples, int width, int rows, uint16_t* out);
// Mean absolute difference of two row profiles after removing their offset,
// ignoring dark letterbox bands present in both; n >= 8.
int moyCut(const uint16_t* a, const uint16_t* b, int n);

// Intra hint: one byte per macroblock, 0xFF when its 4x4 means span more than
// the threshold (favour intra 4x4), else 0. The luma row step is the width.
int compute4x4mean_c(const uint8_t* block, int pitch);
void computeDCMinMax_c(const uint8_t* luma, uint8_t* maxMap, uint8_t* minMap, int width, int height);
void intraPredChoice_c(const uint8_t* minMap, const uint8_t* maxMap, uint8_t* out, int threshold, int mbCols,
                       int mbRows);
void intra4x4Or16c16Choice_c(const uint8_t* luma, int width, int height, uint8_t* out, int threshold,
                             uint8_t* minMap, uint8_t* maxMap);
// Same decision in one pass per macroblock; its 4x4 means pair the columns
// differently (avg(avg(a0, a2), avg(a1, a3))), so a mean can differ by 1.
void intra4x4Or16c16Choice_sse2(const uint8_t* luma, int width, int height, uint8_t* out, int threshold,
                                uint8_t* minMap, uint8_t* maxMap);

void computeHisto_c(const uint8_t* luma, int width, int height, int pitch, int* hist);
void computePredHisto_c(const uint8_t* luma, int width, int height, int pitch, int* hist);
int computeDCCoeff_c(const uint8_t* block, int pitch);
void computeACCoeff_c(const uint8_t* block, int* hist, int dc, int pitch);
void computeHisto_DC_AC_c(const uint8_t* luma, int width, int height, int pitch, int* dcHist, int* acHist);

double computeEntropy(const LA_FieldImage* picture, double n);
double getEntropy256(const LA_FieldImage* picture);

// dst = low 8 bits of trunc(src * f + 0.5), without clamping.
void MulFloat(const LA_FieldImage* src, LA_FieldImage* dst, float f);
