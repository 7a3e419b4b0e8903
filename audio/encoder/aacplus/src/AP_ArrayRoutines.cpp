// Array routines on 32-bit cells shared by the analysis, the psychoacoustic
// model and the quantiser. One portable build of each.
#include <cstring>

#include "ap_internal.h"

void AP_ScaleArray(float factor, const float* src, float* dst, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        dst[i] = src[i] * factor;
}

void AP_ScaleInPlace(float factor, float* x, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        x[i] *= factor;
}

void AP_CopyWords(const void* src, void* dst, int32_t n)
{
    // Cell by cell in ascending order: an overlapping destination behind the
    // source sees the cells already copied, as callers rely on.
    const auto* s = static_cast<const unsigned char*>(src);
    auto* d = static_cast<unsigned char*>(dst);
    for (int32_t i = 0; i < n; ++i) {
        uint32_t cell;
        std::memcpy(&cell, s + 4 * static_cast<ptrdiff_t>(i), 4);
        std::memcpy(d + 4 * static_cast<ptrdiff_t>(i), &cell, 4);
    }
}

void AP_CopyCells(const void* src, void* dst, int32_t n)
{
    AP_CopyWords(src, dst, n);
}

void AP_MaxArrays(const float* a, const float* b, float* out, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        out[i] = b[i] <= a[i] ? a[i] : b[i];
}

void AP_FillArray(uint32_t value, void* dst, int32_t n)
{
    auto* d = static_cast<unsigned char*>(dst);
    for (int32_t i = 0; i < n; ++i)
        std::memcpy(d + 4 * static_cast<ptrdiff_t>(i), &value, 4);
}

void AP_FillWords(uint32_t value, void* dst, int32_t n)
{
    AP_FillArray(value, dst, n);
}

void AP_CopyFloats(float* destination, int32_t n, const float* source)
{
    for (int32_t i = 0; i < n; ++i)
        destination[i] = source[i];
}
