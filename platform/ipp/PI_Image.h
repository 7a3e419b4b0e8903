// Plane primitives on 8-bit samples. Every function that can fail returns
// PI_Ok or a negative PI_ status and writes nothing on failure; steps are
// row pitches in bytes.
#pragma once
#include <cstddef>
#include <cstdint>

enum PI_Status { PI_Ok = 0, PI_NullPtrErr = -1, PI_SizeErr = -2, PI_StepErr = -3, PI_RatioErr = -4 };

// 64-byte aligned buffers (null on failure or for 0 elements); PI_Free
// accepts null.
uint8_t* PI_Malloc_8u(size_t count);
int32_t* PI_Malloc_32s(size_t count);
void PI_Free(void* buffer);

// Fills count 32-bit words with value.
void PI_Set_32s(int32_t value, int32_t* dst, size_t count);

// Nearest-neighbour reduction by the integer ratios srcW / dstW and
// srcH / dstH (each at least 1): dst(x, y) = src(x * rx, y * ry).
int PI_ResizeNearest_8u(const uint8_t* src, int srcW, int srcH, int srcStep, uint8_t* dst, int dstW, int dstH,
                        int dstStep);

// Area-average resize to any size: every destination sample is the
// coverage-weighted mean of the source area it spans, rounded.
int PI_ResizeAreaAverage_8u(const uint8_t* src, int srcW, int srcH, int srcStep, uint8_t* dst, int dstW,
                            int dstH, int dstStep);

// dst = a - b, saturated at 0 (a and b may alias dst).
int PI_SubSat_8u(const uint8_t* a, int aStep, const uint8_t* b, int bStep, uint8_t* dst, int dstStep, int width,
                 int height);

// Sum of |a - b| over the area.
int PI_NormDiffL1_8u(const uint8_t* a, int aStep, const uint8_t* b, int bStep, int width, int height,
                     double* norm);

// Mean sample value of the area.
int PI_Mean_8u(const uint8_t* src, int step, int width, int height, double* mean);

// Universal image quality index over the whole area:
// Q = 4 sxy mx my / ((sx^2 + sy^2)(mx^2 + my^2)); 1.0 for two identical flat
// areas, 0.0 for any other zero denominator.
int PI_QualityIndex_8u(const uint8_t* ref, int refStep, const uint8_t* src, int srcStep, int width, int height,
                       float* index);
