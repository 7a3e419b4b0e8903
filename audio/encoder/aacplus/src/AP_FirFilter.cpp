// FIR filter records and the resampler's dot product over a circular buffer,
// in a plain build and an SSE build.
//
// The routine pointer is process-wide. It is chosen once, under
// std::call_once, and never rewritten afterwards: rewriting it on every
// filter creation (while other encoders' threads call through it) would be a
// data race. Every encoder therefore sees one routine for the life of the
// process.
#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define AP_HAVE_SSE_BUILD 1
#endif

#include "ap_internal.h"

AP_FirDotFn AP_FirDot = AP_FirDotC;

namespace {
std::once_flag g_firDotOnce;
}

int32_t AP_HasSse()
{
#if defined(AP_HAVE_SSE_BUILD)
    return __builtin_cpu_supports("sse") ? 1 : 0;
#else
    return 0;
#endif
}

int32_t AP_SelectFirDot()
{
    const int32_t hasSse = AP_HasSse();
    std::call_once(g_firDotOnce, [hasSse] {
        if (hasSse)
            AP_FirDot = AP_FirDotSse;
    });
    return hasSse;
}

int32_t AP_CreateFirFilter(AP_FirFilter** filter, int32_t tapCount, const float* taps, int32_t mode)
{
    auto* record = static_cast<AP_FirFilter*>(AP_Calloc(1, sizeof(AP_FirFilter)));
    if (!record)
        return 1;
    *filter = record;  // on failure the record stays with the caller, who frees it
    int32_t result = 0;
    if (mode == 1) {
        if (tapCount < 3 || !taps) {
            result = 1;
        } else {
            // Rounded up to whole vectors (zero-padded) so that the vector
            // build may load the last group of taps in one piece.
            const int32_t padded = (tapCount + 3) & ~3;
            record->taps = static_cast<float*>(AP_CallocAligned(padded * static_cast<int32_t>(sizeof(float))));
            if (!record->taps) {
                result = 1;
            } else {
                std::memcpy(record->taps, taps, static_cast<size_t>(tapCount) * sizeof(float));
                record->tapCount = tapCount;
            }
        }
    }
    AP_SelectFirDot();
    return result;
}

void AP_FreeFirFilter(AP_FirFilter* filter)
{
    if (!filter)
        return;
    AP_FreeAligned(filter->taps);
    std::free(filter);
}

float AP_FirDotC(const AP_FirFilter* filter, const float* ring, int32_t newest, int32_t ringSize)
{
    const int32_t t = filter->tapCount;
    const float* c = filter->taps;
    if (newest < 0)
        newest += ringSize;
    // Taps that end at position 0, then the rest from the end of the ring down.
    const int32_t first = newest + 1 < t ? newest + 1 : t;
    float sum = 0.0f;
    int32_t k = 0;
    for (; k < first; ++k)
        sum += c[k] * ring[newest - k];
    for (int32_t at = ringSize - 1; k < t; ++k, --at)
        sum += c[k] * ring[at];
    return sum;
}

float AP_FirDotSse(const AP_FirFilter* filter, const float* ring, int32_t newest, int32_t ringSize)
{
#if defined(AP_HAVE_SSE_BUILD)
    const int32_t t = filter->tapCount;
    const float* c = filter->taps;
    if (newest < 0)
        newest += ringSize;
    // Four partial sums. A group of four taps k..k+3 reads the ring at
    // newest - k - j (j = 0..3, wrapping once by ringSize). Groups wholly on
    // one side of the wrap load four samples at once and reverse them; the
    // group that straddles the wrap or runs past the last tap is gathered
    // lane by lane and masked.
    __m128 acc = _mm_setzero_ps();
    const int32_t first = newest + 1 < t ? newest + 1 : t;  // taps before the wrap
    int32_t k = 0;
    for (; k + 4 <= first; k += 4) {
        const __m128 x = _mm_loadu_ps(ring + newest - k - 3);
        acc = _mm_add_ps(acc, _mm_mul_ps(_mm_load_ps(c + k) /* aligned: k % 4 == 0 */,
                                         _mm_shuffle_ps(x, x, _MM_SHUFFLE(0, 1, 2, 3))));
    }
    while (k < t) {
        // Ring position of tap k (after the wrap: ringSize - 1 - (k - first)).
        const int32_t pos = k < first ? newest - k : ringSize - 1 - (k - first);
        if (k >= first && k + 4 <= t && pos - 3 >= 0) {
            const __m128 x = _mm_loadu_ps(ring + pos - 3);
            acc = _mm_add_ps(acc, _mm_mul_ps(_mm_load_ps(c + k), _mm_shuffle_ps(x, x, _MM_SHUFFLE(0, 1, 2, 3))));
            k += 4;
            continue;
        }
        alignas(16) float lanes[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int j = 0; j < 4 && k + j < t; ++j) {
            const int32_t tap = k + j;
            lanes[j] = ring[tap < first ? newest - tap : ringSize - 1 - (tap - first)];
        }
        // Lane mask: only lanes of real taps count.
        const __m128 live = _mm_cmplt_ps(_mm_set_ps(3.0f, 2.0f, 1.0f, 0.0f), _mm_set1_ps(static_cast<float>(t - k)));
        const __m128 prod = _mm_mul_ps(_mm_load_ps(c + k), _mm_load_ps(lanes));
        acc = _mm_add_ps(acc, _mm_and_ps(prod, live));
        k += 4;
    }
    alignas(16) float parts[4];
    _mm_store_ps(parts, acc);
    return (parts[0] + parts[1]) + (parts[2] + parts[3]);
#else
    return AP_FirDotC(filter, ring, newest, ringSize);
#endif
}
