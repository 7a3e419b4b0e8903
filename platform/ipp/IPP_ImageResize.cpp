/* Copy and resize stand-ins for packed 3-channel 8-bit pictures.
 *
 * Both interpolations run as two separable passes over one shared set of
 * integer tap tables: a vertical pass that accumulates whole rows of bytes
 * into 32-bit sums (the part the SSE2 kernel vectorises) and a horizontal
 * pass over those sums in 64 bits. Because the tables and the arithmetic
 * are exact integers, the plain and SSE2 kernels give identical bytes. */
#include "IPP_ImageResize.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "UT_CpuFeatures.h"

namespace {

/* Taps of one axis: for output position o, taps first[o] .. first[o + 1] - 1
 * of index and weight; every output's weights sum to total. */
struct AxisTaps
{
    std::vector<int32_t> first;
    std::vector<int32_t> index;
    std::vector<int32_t> weight;
    int64_t total = 1;
};

/* Coverage weights: with g = gcd(in, out), an input pixel spans out / g
 * units and an output pixel in / g units; a weight is the overlap of the
 * two spans. */
AxisTaps superTaps(int in, int out)
{
    AxisTaps t;
    const int64_t g = std::gcd(in, out);
    const int64_t inSpan = out / g, outSpan = in / g;
    t.total = outSpan;
    for (int o = 0; o < out; ++o) {
        t.first.push_back(static_cast<int32_t>(t.index.size()));
        const int64_t from = o * outSpan, to = (o + 1) * outSpan;
        for (int64_t i = from / inSpan; i * inSpan < to && i < in; ++i) {
            const int64_t w = std::min(to, (i + 1) * inSpan) - std::max(from, i * inSpan);
            if (w > 0) {
                t.index.push_back(static_cast<int32_t>(i));
                t.weight.push_back(static_cast<int32_t>(w));
            }
        }
    }
    t.first.push_back(static_cast<int32_t>(t.index.size()));
    return t;
}

/* Keys' cubic convolution kernel with a = -0.5. */
double keys(double x)
{
    const double a = -0.5;
    x = std::fabs(x);
    if (x <= 1)
        return ((a + 2) * x - (a + 3)) * x * x + 1;
    if (x < 2)
        return ((a * x - 5 * a) * x + 8 * a) * x - 4 * a;
    return 0;
}

constexpr int kCubicBits = 11; /* weights in 1/2048: each pass's sums stay within 32 bits */

AxisTaps cubicTaps(int in, int out, double factor)
{
    AxisTaps t;
    t.total = 1 << kCubicBits;
    for (int o = 0; o < out; ++o) {
        t.first.push_back(static_cast<int32_t>(t.index.size()));
        /* Pixel centres aligned: output centre o + 0.5 maps to input
         * centre x + 0.5. */
        const double x = (o + 0.5) / factor - 0.5;
        const double base = std::floor(x);
        const double frac = x - base;
        int32_t w[4];
        int32_t sum = 0, largest = 0;
        for (int k = 0; k < 4; ++k) {
            w[k] = static_cast<int32_t>(std::lround(keys(frac - (k - 1)) * (1 << kCubicBits)));
            sum += w[k];
            if (w[k] > w[largest])
                largest = k;
        }
        /* Rounding may leave the sum off by one: a flat picture stays flat. */
        w[largest] += (1 << kCubicBits) - sum;
        for (int k = 0; k < 4; ++k) {
            const int64_t i = static_cast<int64_t>(base) + k - 1;
            t.index.push_back(static_cast<int32_t>(std::clamp<int64_t>(i, 0, in - 1)));
            t.weight.push_back(w[k]);
        }
    }
    t.first.push_back(static_cast<int32_t>(t.index.size()));
    return t;
}

/* acc[i] += w0 x a[i] + w1 x b[i] over n bytes. */
void verticalPairPlain(int32_t* acc, const uint8_t* a, const uint8_t* b, int32_t w0, int32_t w1, int n)
{
    for (int i = 0; i < n; ++i)
        acc[i] += w0 * a[i] + w1 * b[i];
}

void verticalPairSse2(int32_t* acc, const uint8_t* a, const uint8_t* b, int32_t w0, int32_t w1, int n)
{
    /* Interleaved 16-bit (a, b) pairs against (w0, w1): one madd gives
     * four 32-bit sums. */
    const __m128i weights = _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(w1) << 16) |
                                                                (static_cast<uint32_t>(w0) & 0xFFFF)));
    const __m128i zero = _mm_setzero_si128();
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const __m128i aLo = _mm_unpacklo_epi8(va, zero), aHi = _mm_unpackhi_epi8(va, zero);
        const __m128i bLo = _mm_unpacklo_epi8(vb, zero), bHi = _mm_unpackhi_epi8(vb, zero);
        const __m128i p0 = _mm_madd_epi16(_mm_unpacklo_epi16(aLo, bLo), weights);
        const __m128i p1 = _mm_madd_epi16(_mm_unpackhi_epi16(aLo, bLo), weights);
        const __m128i p2 = _mm_madd_epi16(_mm_unpacklo_epi16(aHi, bHi), weights);
        const __m128i p3 = _mm_madd_epi16(_mm_unpackhi_epi16(aHi, bHi), weights);
        __m128i* out = reinterpret_cast<__m128i*>(acc + i);
        _mm_storeu_si128(out, _mm_add_epi32(_mm_loadu_si128(out), p0));
        _mm_storeu_si128(out + 1, _mm_add_epi32(_mm_loadu_si128(out + 1), p1));
        _mm_storeu_si128(out + 2, _mm_add_epi32(_mm_loadu_si128(out + 2), p2));
        _mm_storeu_si128(out + 3, _mm_add_epi32(_mm_loadu_si128(out + 3), p3));
    }
    verticalPairPlain(acc + i, a + i, b + i, w0, w1, n - i);
}

void copyRowsPlain(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int rowBytes, int rows)
{
    for (int r = 0; r < rows; ++r)
        memcpy(dst + static_cast<int64_t>(r) * dstStep, src + static_cast<int64_t>(r) * srcStep,
               static_cast<size_t>(rowBytes));
}

void copyRowsSse2(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int rowBytes, int rows)
{
    for (int r = 0; r < rows; ++r) {
        const uint8_t* s = src + static_cast<int64_t>(r) * srcStep;
        uint8_t* d = dst + static_cast<int64_t>(r) * dstStep;
        int i = 0;
        for (; i + 16 <= rowBytes; i += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
        for (; i < rowBytes; ++i)
            d[i] = s[i];
    }
}

inline int64_t floorDiv(int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

bool useSse2()
{
    return (UT_GetCpuFeatures() & UT_CPU_SSE2) != 0;
}

} // namespace

IppStatus ippiCopy_8u_C3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize)
{
    if (!pSrc || !pDst)
        return ippStsNullPtrErr;
    if (roiSize.width <= 0 || roiSize.height <= 0)
        return ippStsSizeErr;
    const int rowBytes = 3 * roiSize.width;
    if (useSse2())
        copyRowsSse2(pSrc, srcStep, pDst, dstStep, rowBytes, roiSize.height);
    else
        copyRowsPlain(pSrc, srcStep, pDst, dstStep, rowBytes, roiSize.height);
    return ippStsNoErr;
}

IppStatus ippiResize_8u_C3R(const Ipp8u* pSrc, IppiSize srcSize, int srcStep, IppiRect srcRoi, Ipp8u* pDst,
                            int dstStep, IppiSize dstRoiSize, double xFactor, double yFactor, int interpolation)
{
    if (!pSrc || !pDst)
        return ippStsNullPtrErr;
    if (srcSize.width <= 0 || srcSize.height <= 0 || dstRoiSize.width <= 0 || dstRoiSize.height <= 0)
        return ippStsSizeErr;
    /* The part of the rectangle inside the picture. */
    const int x0 = std::max(0, srcRoi.x), y0 = std::max(0, srcRoi.y);
    const int inW = std::min(srcSize.width, srcRoi.x + srcRoi.width) - x0;
    const int inH = std::min(srcSize.height, srcRoi.y + srcRoi.height) - y0;
    if (inW <= 0 || inH <= 0)
        return ippStsSizeErr;
    if (!(xFactor > 0) || !(yFactor > 0))
        return ippStsResizeFactorErr;

    AxisTaps tx, ty;
    if (interpolation == IPPI_INTER_SUPER) {
        if (xFactor > 1 || yFactor > 1)
            return ippStsResizeFactorErr;
        tx = superTaps(inW, dstRoiSize.width);
        ty = superTaps(inH, dstRoiSize.height);
    } else if (interpolation == IPPI_INTER_CUBIC) {
        tx = cubicTaps(inW, dstRoiSize.width, xFactor);
        ty = cubicTaps(inH, dstRoiSize.height, yFactor);
    } else {
        return ippStsInterpolationErr;
    }

    const bool sse2 = useSse2();
    const uint8_t* origin = pSrc + static_cast<int64_t>(y0) * srcStep + 3 * x0;
    const int rowBytes = 3 * inW;
    const int64_t total = tx.total * ty.total;
    std::vector<int32_t> acc(static_cast<size_t>(rowBytes));
    for (int oy = 0; oy < dstRoiSize.height; ++oy) {
        std::fill(acc.begin(), acc.end(), 0);
        for (int k = ty.first[oy]; k < ty.first[oy + 1]; k += 2) {
            const uint8_t* a = origin + static_cast<int64_t>(ty.index[k]) * srcStep;
            const bool pair = k + 1 < ty.first[oy + 1];
            const uint8_t* b = pair ? origin + static_cast<int64_t>(ty.index[k + 1]) * srcStep : a;
            const int32_t w1 = pair ? ty.weight[k + 1] : 0;
            if (sse2)
                verticalPairSse2(acc.data(), a, b, ty.weight[k], w1, rowBytes);
            else
                verticalPairPlain(acc.data(), a, b, ty.weight[k], w1, rowBytes);
        }
        uint8_t* out = pDst + static_cast<int64_t>(oy) * dstStep;
        for (int ox = 0; ox < dstRoiSize.width; ++ox) {
            for (int c = 0; c < 3; ++c) {
                int64_t sum = 0;
                for (int k = tx.first[ox]; k < tx.first[ox + 1]; ++k)
                    sum += static_cast<int64_t>(tx.weight[k]) * acc[3 * tx.index[k] + c];
                out[3 * ox + c] = static_cast<uint8_t>(std::clamp<int64_t>(floorDiv(sum + total / 2, total), 0, 255));
            }
        }
    }
    return ippStsNoErr;
}
