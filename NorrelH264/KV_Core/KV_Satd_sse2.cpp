// SSE2 member of the 16x16 Hadamard AC measure; its butterflies and
// magnitudes saturate at the 16-bit limits.
#include <emmintrin.h>

#include "KV_Satd.h"
#include "KV_SimdLoad.h"

using namespace kv_simd;

namespace {

inline void hadamardSaturating(__m128i& x0, __m128i& x1, __m128i& x2, __m128i& x3) {
    const __m128i s0 = _mm_adds_epi16(x0, x3), s1 = _mm_adds_epi16(x1, x2);
    const __m128i s2 = _mm_subs_epi16(x1, x2), s3 = _mm_subs_epi16(x0, x3);
    x0 = _mm_adds_epi16(s0, s1);
    x1 = _mm_adds_epi16(s3, s2);
    x2 = _mm_subs_epi16(s0, s1);
    x3 = _mm_subs_epi16(s3, s2);
}

// Transposes the 4x4 blocks held two per register set: each register holds
// row r of block A (low half) and row r of block B (high half).
inline void transposePair(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3) {
    const __m128i a = _mm_unpacklo_epi16(r0, r1), b = _mm_unpacklo_epi16(r2, r3);
    const __m128i c = _mm_unpackhi_epi16(r0, r1), d = _mm_unpackhi_epi16(r2, r3);
    // a: A rows 0/1 interleaved, c: B rows 0/1 interleaved.
    const __m128i a01 = _mm_unpacklo_epi32(a, b), a23 = _mm_unpackhi_epi32(a, b);  // A columns 0,1 | 2,3
    const __m128i b01 = _mm_unpacklo_epi32(c, d), b23 = _mm_unpackhi_epi32(c, d);
    r0 = _mm_unpacklo_epi64(a01, b01);  // column 0 of A | column 0 of B
    r1 = _mm_unpackhi_epi64(a01, b01);
    r2 = _mm_unpacklo_epi64(a23, b23);
    r3 = _mm_unpackhi_epi64(a23, b23);
}

inline __m128i absSaturating(__m128i v) { return _mm_max_epi16(v, _mm_subs_epi16(_mm_setzero_si128(), v)); }

}  // namespace

int fsad16x16_mmx(int16_t* blocks) {
    // Weights of the multiply-add: (0, 1, 1, 1) drops the DC of a block's
    // first coefficient row, (1, 1, 1, 1) for the other rows.
    const __m128i firstRowWeights = _mm_setr_epi16(0, 1, 1, 1, 0, 1, 1, 1);
    const __m128i ones = _mm_set1_epi16(1);
    __m128i acc = _mm_setzero_si128();
    for (int b = 0; b < 16; b += 2) {
        int16_t* pa = blocks + 16 * b;
        int16_t* pb = pa + 16;
        __m128i r0 = _mm_unpacklo_epi64(load8(pa), load8(pb));
        __m128i r1 = _mm_unpacklo_epi64(load8(pa + 4), load8(pb + 4));
        __m128i r2 = _mm_unpacklo_epi64(load8(pa + 8), load8(pb + 8));
        __m128i r3 = _mm_unpacklo_epi64(load8(pa + 12), load8(pb + 12));
        hadamardSaturating(r0, r1, r2, r3);  // column stage on whole rows: vertical v
        transposePair(r0, r1, r2, r3);
        hadamardSaturating(r0, r1, r2, r3);  // row stage: horizontal u
        transposePair(r0, r1, r2, r3);       // register v holds coefficients 4v + u
        store8(pa, r0);
        store8(pa + 4, r1);
        store8(pa + 8, r2);
        store8(pa + 12, r3);
        store8(pb, _mm_unpackhi_epi64(r0, r0));
        store8(pb + 4, _mm_unpackhi_epi64(r1, r1));
        store8(pb + 8, _mm_unpackhi_epi64(r2, r2));
        store8(pb + 12, _mm_unpackhi_epi64(r3, r3));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(absSaturating(r0), firstRowWeights));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(absSaturating(r1), ones));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(absSaturating(r2), ones));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(absSaturating(r3), ones));
    }
    return horizontalSum32(acc);
}

int intra16x16Satd_sse2(const uint8_t* src, int srcPitch, const uint8_t* pred, int limit) {
    const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi16(1);
    alignas(16) int16_t dcs[16];  // [4 * column + row] of the blocks
    __m128i sums = zero;
    int dcMagnitudes = 0;
    for (int by = 0; by < 4; ++by) {
        __m128i left[4], right[4];  // rows of blocks 0, 1 | blocks 2, 3
        for (int r = 0; r < 4; ++r) {
            const __m128i s = load16(src + (4 * by + r) * srcPitch), p = load16(pred + (4 * by + r) * 16);
            left[r] = _mm_sub_epi16(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(p, zero));
            right[r] = _mm_sub_epi16(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(p, zero));
        }
        __m128i* halves[2] = {left, right};
        for (int h = 0; h < 2; ++h) {
            __m128i* v = halves[h];
            // Down the columns, then (transposed) along the rows; no value
            // exceeds 16 * 255, so the saturating butterflies never saturate.
            hadamardSaturating(v[0], v[1], v[2], v[3]);
            transposePair(v[0], v[1], v[2], v[3]);
            hadamardSaturating(v[0], v[1], v[2], v[3]);
            for (int i = 0; i < 4; ++i) sums = _mm_add_epi32(sums, _mm_madd_epi16(absSaturating(v[i]), ones));
            // The first output of both stages is the DC: element 0 (block
            // 2h) and element 4 (block 2h + 1).
            const int dcA = static_cast<int16_t>(_mm_extract_epi16(v[0], 0));
            const int dcB = static_cast<int16_t>(_mm_extract_epi16(v[0], 4));
            dcMagnitudes += (dcA < 0 ? -dcA : dcA) + (dcB < 0 ? -dcB : dcB);
            dcs[(2 * h) * 4 + by] = static_cast<int16_t>(dcA / 4);
            dcs[(2 * h + 1) * 4 + by] = static_cast<int16_t>(dcB / 4);
        }
        // The AC magnitudes so far; the DC terms still to come only add.
        const int partial = horizontalSum32(sums) - dcMagnitudes;
        if (partial >= limit) return partial;
    }
    __m128i d0 = load8(dcs), d1 = load8(dcs + 4), d2 = load8(dcs + 8), d3 = load8(dcs + 12);
    hadamardSaturating(d0, d1, d2, d3);
    transposePair(d0, d1, d2, d3);
    hadamardSaturating(d0, d1, d2, d3);
    const __m128i dcRows01 = _mm_unpacklo_epi64(d0, d1), dcRows23 = _mm_unpacklo_epi64(d2, d3);
    sums = _mm_add_epi32(sums, _mm_madd_epi16(absSaturating(dcRows01), ones));
    sums = _mm_add_epi32(sums, _mm_madd_epi16(absSaturating(dcRows23), ones));
    return horizontalSum32(sums) - dcMagnitudes;
}
