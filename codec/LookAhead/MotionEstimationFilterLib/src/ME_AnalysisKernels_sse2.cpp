#include <emmintrin.h>

#include "ME_AnalysisKernels.h"

void intra4x4Or16c16Choice_sse2(const uint8_t* luma, int width, int height, uint8_t* out, int threshold,
                                uint8_t*, uint8_t*) {
    const int mbCols = width >> 4, mbRows = height >> 4;
    for (int my = 0; my < mbRows; ++my)
        for (int mx = 0; mx < mbCols; ++mx) {
            const uint8_t* p = luma + my * 16 * width + mx * 16;
            __m128i hi = _mm_setzero_si128();
            __m128i lo = _mm_set1_epi8(static_cast<char>(0xFF));
            for (int br = 0; br < 4; ++br, p += 4 * width) {
                const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + width));
                const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * width));
                const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * width));
                const __m128i a = _mm_avg_epu8(_mm_avg_epu8(r0, r1), _mm_avg_epu8(r2, r3));
                // Lane 4k: avg(avg(a0, a2), avg(a1, a3)) of block k.
                const __m128i t = _mm_avg_epu8(a, _mm_srli_si128(a, 2));
                const __m128i m = _mm_avg_epu8(t, _mm_srli_si128(t, 1));
                hi = _mm_max_epu8(hi, m);
                lo = _mm_min_epu8(lo, m);
            }
            // Only lanes 0, 4, 8 and 12 hold block means.
            const __m128i mask = _mm_set_epi8(0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1);
            hi = _mm_and_si128(hi, mask);
            lo = _mm_or_si128(lo, _mm_andnot_si128(mask, _mm_set1_epi8(static_cast<char>(0xFF))));
            alignas(16) uint8_t h[16], l[16];
            _mm_store_si128(reinterpret_cast<__m128i*>(h), hi);
            _mm_store_si128(reinterpret_cast<__m128i*>(l), lo);
            int mxv = 0, mnv = 255;
            for (int k = 0; k < 16; k += 4) {
                if (h[k] > mxv) mxv = h[k];
                if (l[k] < mnv) mnv = l[k];
            }
            const int range = mxv > mnv ? mxv - mnv : 0;  // saturating byte difference
            out[my * mbCols + mx] = range > threshold ? 0xFF : 0;
        }
}
