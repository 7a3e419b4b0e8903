#include "PI_Image.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr size_t kAlignment = 64;

void* alignedAlloc(size_t bytes) {
    if (bytes == 0) return nullptr;
    void* p = nullptr;
    if (posix_memalign(&p, kAlignment, bytes) != 0) return nullptr;
    return p;
}

bool badArea(int width, int height) { return width <= 0 || height <= 0; }

}  // namespace

uint8_t* PI_Malloc_8u(size_t count) { return static_cast<uint8_t*>(alignedAlloc(count)); }

int32_t* PI_Malloc_32s(size_t count) {
    if (count > SIZE_MAX / sizeof(int32_t)) return nullptr;
    return static_cast<int32_t*>(alignedAlloc(count * sizeof(int32_t)));
}

void PI_Free(void* buffer) { std::free(buffer); }

void PI_Set_32s(int32_t value, int32_t* dst, size_t count) {
    for (size_t i = 0; i < count; ++i) dst[i] = value;
}

int PI_ResizeNearest_8u(const uint8_t* src, int srcW, int srcH, int srcStep, uint8_t* dst, int dstW, int dstH,
                        int dstStep) {
    if (!src || !dst) return PI_NullPtrErr;
    if (badArea(srcW, srcH) || badArea(dstW, dstH)) return PI_SizeErr;
    if (srcStep < srcW || dstStep < dstW) return PI_StepErr;
    const int rx = srcW / dstW;
    const int ry = srcH / dstH;
    if (rx < 1 || ry < 1) return PI_RatioErr;
    for (int y = 0; y < dstH; ++y) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(y) * ry * srcStep;
        uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStep;
        for (int x = 0; x < dstW; ++x) d[x] = s[x * rx];
    }
    return PI_Ok;
}

int PI_ResizeAreaAverage_8u(const uint8_t* src, int srcW, int srcH, int srcStep, uint8_t* dst, int dstW,
                            int dstH, int dstStep) {
    if (!src || !dst) return PI_NullPtrErr;
    if (badArea(srcW, srcH) || badArea(dstW, dstH)) return PI_SizeErr;
    if (srcStep < srcW || dstStep < dstW) return PI_StepErr;
    // Coverage of source column/row i by destination sample j, in units of
    // 1 / dst so that every weight is an exact integer.
    struct Span {
        int first, last;
        std::vector<int> weight;
    };
    auto spans = [](int srcN, int dstN) {
        std::vector<Span> out(static_cast<size_t>(dstN));
        for (int j = 0; j < dstN; ++j) {
            const long lo = static_cast<long>(j) * srcN;  // in 1/dstN source samples
            const long hi = lo + srcN;
            Span& s = out[static_cast<size_t>(j)];
            s.first = static_cast<int>(lo / dstN);
            s.last = static_cast<int>((hi - 1) / dstN);
            for (int i = s.first; i <= s.last; ++i) {
                const long a = std::max<long>(lo, static_cast<long>(i) * dstN);
                const long b = std::min<long>(hi, static_cast<long>(i + 1) * dstN);
                s.weight.push_back(static_cast<int>(b - a));
            }
        }
        return out;
    };
    const std::vector<Span> xs = spans(srcW, dstW);
    const std::vector<Span> ys = spans(srcH, dstH);
    const double norm = static_cast<double>(srcW) * srcH;
    for (int y = 0; y < dstH; ++y) {
        const Span& sy = ys[static_cast<size_t>(y)];
        for (int x = 0; x < dstW; ++x) {
            const Span& sx = xs[static_cast<size_t>(x)];
            double sum = 0.0;
            for (int r = sy.first; r <= sy.last; ++r) {
                const uint8_t* row = src + static_cast<ptrdiff_t>(r) * srcStep;
                double rowSum = 0.0;
                for (int c = sx.first; c <= sx.last; ++c)
                    rowSum += static_cast<double>(row[c]) * sx.weight[static_cast<size_t>(c - sx.first)];
                sum += rowSum * sy.weight[static_cast<size_t>(r - sy.first)];
            }
            const double v = std::floor(sum / norm + 0.5);
            dst[static_cast<ptrdiff_t>(y) * dstStep + x] = static_cast<uint8_t>(v > 255.0 ? 255.0 : v);
        }
    }
    return PI_Ok;
}

int PI_SubSat_8u(const uint8_t* a, int aStep, const uint8_t* b, int bStep, uint8_t* dst, int dstStep, int width,
                 int height) {
    if (!a || !b || !dst) return PI_NullPtrErr;
    if (badArea(width, height)) return PI_SizeErr;
    for (int y = 0; y < height; ++y) {
        const uint8_t* pa = a + static_cast<ptrdiff_t>(y) * aStep;
        const uint8_t* pb = b + static_cast<ptrdiff_t>(y) * bStep;
        uint8_t* pd = dst + static_cast<ptrdiff_t>(y) * dstStep;
        for (int x = 0; x < width; ++x) {
            const int d = pa[x] - pb[x];
            pd[x] = static_cast<uint8_t>(d < 0 ? 0 : d);
        }
    }
    return PI_Ok;
}

int PI_NormDiffL1_8u(const uint8_t* a, int aStep, const uint8_t* b, int bStep, int width, int height,
                     double* norm) {
    if (!a || !b || !norm) return PI_NullPtrErr;
    if (badArea(width, height)) return PI_SizeErr;
    uint64_t sum = 0;
    for (int y = 0; y < height; ++y) {
        const uint8_t* pa = a + static_cast<ptrdiff_t>(y) * aStep;
        const uint8_t* pb = b + static_cast<ptrdiff_t>(y) * bStep;
        int x = 0;
#if defined(__SSE2__)
        // Sixteen absolute differences at a time, summed exactly in two
        // 64-bit lanes: the same integer as the plain loop.
        __m128i lanes = _mm_setzero_si128();
        for (; x + 16 <= width; x += 16) {
            const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pa + x));
            const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb + x));
            lanes = _mm_add_epi64(lanes, _mm_sad_epu8(va, vb));
        }
        sum += static_cast<uint64_t>(_mm_cvtsi128_si64(lanes)) +
               static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(lanes, lanes)));
#endif
        uint32_t row = 0;
        for (; x < width; ++x) row += static_cast<uint32_t>(std::abs(pa[x] - pb[x]));
        sum += row;
    }
    *norm = static_cast<double>(sum);
    return PI_Ok;
}

int PI_Mean_8u(const uint8_t* src, int step, int width, int height, double* mean) {
    if (!src || !mean) return PI_NullPtrErr;
    if (badArea(width, height)) return PI_SizeErr;
    uint64_t sum = 0;
    for (int y = 0; y < height; ++y) {
        const uint8_t* p = src + static_cast<ptrdiff_t>(y) * step;
        for (int x = 0; x < width; ++x) sum += p[x];
    }
    *mean = static_cast<double>(sum) / (static_cast<double>(width) * height);
    return PI_Ok;
}

int PI_QualityIndex_8u(const uint8_t* ref, int refStep, const uint8_t* src, int srcStep, int width, int height,
                       float* index) {
    if (!ref || !src || !index) return PI_NullPtrErr;
    if (badArea(width, height)) return PI_SizeErr;
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (int r = 0; r < height; ++r) {
        const uint8_t* px = ref + static_cast<ptrdiff_t>(r) * refStep;
        const uint8_t* py = src + static_cast<ptrdiff_t>(r) * srcStep;
        for (int c = 0; c < width; ++c) {
            const double x = px[c], y = py[c];
            sx += x;
            sy += y;
            sxx += x * x;
            syy += y * y;
            sxy += x * y;
        }
    }
    const double n = static_cast<double>(width) * height;
    const double mx = sx / n, my = sy / n;
    // Sample (n - 1) variances, as the index is defined.
    const double denomN = n > 1 ? n - 1 : 1;
    const double vx = (sxx - n * mx * mx) / denomN;
    const double vy = (syy - n * my * my) / denomN;
    const double cxy = (sxy - n * mx * my) / denomN;
    const double den = (vx + vy) * (mx * mx + my * my);
    if (den == 0.0) {
        *index = (vx + vy == 0.0 && mx == my) ? 1.0f : 0.0f;
        return PI_Ok;
    }
    *index = static_cast<float>(4.0 * cxy * mx * my / den);
    return PI_Ok;
}
