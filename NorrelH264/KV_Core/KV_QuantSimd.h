// The SSE2 quantiser of eight coefficients, shared by the quantisation
// kernels and the fused forward path so that both give the same levels.
#pragma once
#include <emmintrin.h>

namespace kv_simd {

inline __m128i shiftCount(int shift, int largest) {
    return _mm_cvtsi32_si128(shift < 0 ? 0 : (shift > largest ? largest : shift));
}

// (|x| * scale + offset) >> count per lane: magnitude of -32768 is 32767,
// unsigned 16x16 product, result saturated to 16 bits.
inline __m128i quantizeEight(__m128i x, __m128i scale, __m128i offset, __m128i count) {
    const __m128i magnitude = _mm_max_epi16(x, _mm_subs_epi16(_mm_setzero_si128(), x));  // -32768 -> 32767
    const __m128i lo = _mm_mullo_epi16(magnitude, scale);
    const __m128i hi = _mm_mulhi_epu16(magnitude, scale);
    const __m128i p0 = _mm_sra_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), offset), count);
    const __m128i p1 = _mm_sra_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), offset), count);
    return _mm_packs_epi32(p0, p1);
}

}  // namespace kv_simd
