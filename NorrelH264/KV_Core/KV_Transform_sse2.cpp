// SSE2 members of the 4x4 transforms and reconstruction; bit-identical to
// the plain members on every block the encoder produces.
#include <emmintrin.h>

#include "KV_QuantSimd.h"
#include "KV_SimdLoad.h"
#include "KV_Transform.h"

using namespace kv_simd;

namespace {

// Four vectors of four 16-bit lanes (low halves). Transposes in place.
inline void transpose4(__m128i& v0, __m128i& v1, __m128i& v2, __m128i& v3) {
    __m128i lo, hi;
    transpose4x4Rows(v0, v1, v2, v3, lo, hi);
    v0 = lo;
    v1 = _mm_unpackhi_epi64(lo, lo);
    v2 = hi;
    v3 = _mm_unpackhi_epi64(hi, hi);
}

// Forward core butterfly across four vectors; sums wrap, differences
// saturate (the SIMD member's contract).
inline void forwardButterfly(__m128i& x0, __m128i& x1, __m128i& x2, __m128i& x3) {
    const __m128i p = _mm_add_epi16(x0, x3), q = _mm_add_epi16(x1, x2);
    const __m128i r = _mm_subs_epi16(x0, x3), s = _mm_subs_epi16(x1, x2);
    x0 = _mm_add_epi16(p, q);
    x1 = _mm_add_epi16(_mm_add_epi16(r, r), s);
    x2 = _mm_subs_epi16(p, q);
    x3 = _mm_subs_epi16(r, _mm_add_epi16(s, s));
}

inline void hadamardButterfly(__m128i& x0, __m128i& x1, __m128i& x2, __m128i& x3) {
    const __m128i s0 = _mm_add_epi16(x0, x3), s1 = _mm_add_epi16(x1, x2);
    const __m128i s2 = _mm_sub_epi16(x1, x2), s3 = _mm_sub_epi16(x0, x3);
    x0 = _mm_add_epi16(s0, s1);
    x1 = _mm_add_epi16(s3, s2);
    x2 = _mm_sub_epi16(s0, s1);
    x3 = _mm_sub_epi16(s3, s2);
}

// 32-bit lanes for the inverse transform: the dequantised coefficients can
// use the whole 16-bit range, and the intermediate sums must not wrap.
inline void inverseButterfly32(__m128i& x0, __m128i& x1, __m128i& x2, __m128i& x3) {
    const __m128i e = _mm_add_epi32(x0, x2), f = _mm_sub_epi32(x0, x2);
    const __m128i g = _mm_sub_epi32(_mm_srai_epi32(x1, 1), x3);
    const __m128i h = _mm_add_epi32(x1, _mm_srai_epi32(x3, 1));
    x0 = _mm_add_epi32(e, h);
    x1 = _mm_add_epi32(f, g);
    x2 = _mm_sub_epi32(f, g);
    x3 = _mm_sub_epi32(e, h);
}

inline void transpose4x32(__m128i& v0, __m128i& v1, __m128i& v2, __m128i& v3) {
    const __m128i a = _mm_unpacklo_epi32(v0, v1), b = _mm_unpacklo_epi32(v2, v3);
    const __m128i c = _mm_unpackhi_epi32(v0, v1), d = _mm_unpackhi_epi32(v2, v3);
    v0 = _mm_unpacklo_epi64(a, b);
    v1 = _mm_unpackhi_epi64(a, b);
    v2 = _mm_unpacklo_epi64(c, d);
    v3 = _mm_unpackhi_epi64(c, d);
}

inline __m128i widen32(__m128i v16) { return _mm_srai_epi32(_mm_unpacklo_epi16(v16, v16), 16); }

}  // namespace

void itrans16_mmx(int16_t* block) {
    // Registers hold the four columns (index 4c + r), so the first butterfly
    // runs along the rows; after a transpose the second runs along the columns.
    __m128i c0 = load8(block), c1 = load8(block + 4), c2 = load8(block + 8), c3 = load8(block + 12);
    forwardButterfly(c0, c1, c2, c3);
    transpose4(c0, c1, c2, c3);
    forwardButterfly(c0, c1, c2, c3);
    transpose4(c0, c1, c2, c3);
    store16(block, _mm_unpacklo_epi64(c0, c1));
    store16(block + 8, _mm_unpacklo_epi64(c2, c3));
}

void itrans16_mmxold(int16_t* block) { itrans16_mmx(block); }

void forwardQuantize4x4_sse2(int16_t* coef, int16_t* levels, const uint8_t* src, int srcPitch, const uint8_t* pred,
                             const int16_t* scaleRow, int offset, int shift) {
    // The residual rows, transposed: the columns itrans16_mmx loads from the
    // column-major block setm7_mmx stores, each in a low half.
    __m128i lo, hi;
    transpose4x4Rows(_mm_sub_epi16(load4Wide(src), load4Wide(pred)),
                     _mm_sub_epi16(load4Wide(src + srcPitch), load4Wide(pred + 16)),
                     _mm_sub_epi16(load4Wide(src + 2 * srcPitch), load4Wide(pred + 32)),
                     _mm_sub_epi16(load4Wide(src + 3 * srcPitch), load4Wide(pred + 48)), lo, hi);
    __m128i c0 = _mm_move_epi64(lo), c1 = _mm_unpackhi_epi64(lo, _mm_setzero_si128());
    __m128i c2 = _mm_move_epi64(hi), c3 = _mm_unpackhi_epi64(hi, _mm_setzero_si128());
    forwardButterfly(c0, c1, c2, c3);
    transpose4(c0, c1, c2, c3);
    forwardButterfly(c0, c1, c2, c3);
    transpose4(c0, c1, c2, c3);
    const __m128i first = _mm_unpacklo_epi64(c0, c1), second = _mm_unpacklo_epi64(c2, c3);
    store16(coef, first);
    store16(coef + 8, second);
    const __m128i off = _mm_set1_epi32(offset);
    const __m128i count = shiftCount(shift, 31);
    store16(levels, quantizeEight(first, load16(scaleRow), off, count));
    store16(levels + 8, quantizeEight(second, load16(scaleRow + 8), off, count));
}

void reconst16DC_sse2(uint8_t* dst, int dstStride, int dc, const uint8_t* pred) {
    // (64 p + dc + 32) >> 6 is p + ((dc + 32) >> 6); any step beyond +-255
    // clips every sample the same way, so a 16-bit lane holds it.
    int step = (dc + 32) >> 6;
    step = step < -256 ? -256 : (step > 256 ? 256 : step);
    const __m128i add = _mm_set1_epi16(static_cast<int16_t>(step));
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 4; ++i) {
        const __m128i s = _mm_add_epi16(_mm_unpacklo_epi8(load4(pred + 16 * i), zero), add);
        store4(dst + i * dstStride, _mm_packus_epi16(s, s));
    }
}

void reconst16_mmx(uint8_t* dst, int dstStride, const int16_t* coef, const uint8_t* pred) {
    // Columns j = coefficients (i = 0..3, j) of the column-major block; the
    // butterfly across them transforms each row i.
    __m128i v0 = widen32(load8(coef)), v1 = widen32(load8(coef + 4));
    __m128i v2 = widen32(load8(coef + 8)), v3 = widen32(load8(coef + 12));
    inverseButterfly32(v0, v1, v2, v3);  // v_j[i] = row stage output (i, j)
    transpose4x32(v0, v1, v2, v3);       // v_i[j]
    inverseButterfly32(v0, v1, v2, v3);  // v_i[j] = residual (i, j), i now the output row
    const __m128i round = _mm_set1_epi32(32);
    const __m128i zero = _mm_setzero_si128();
    __m128i rows[4] = {v0, v1, v2, v3};
    for (int i = 0; i < 4; ++i) {
        const __m128i r = _mm_srai_epi32(_mm_add_epi32(rows[i], round), 6);
        const __m128i p = _mm_unpacklo_epi16(load4Wide(pred + 16 * i), zero);
        const __m128i s = _mm_add_epi32(r, p);
        const __m128i s16 = _mm_packs_epi32(s, s);
        store4(dst + i * dstStride, _mm_packus_epi16(s16, s16));
    }
}

void hadamard16_sse(int16_t* block, int stride) {
    __m128i l0 = load8(block), l1 = load8(block + stride);
    __m128i l2 = load8(block + 2 * stride), l3 = load8(block + 3 * stride);
    transpose4(l0, l1, l2, l3);  // vectors of positions 0..3 along the lines
    hadamardButterfly(l0, l1, l2, l3);
    transpose4(l0, l1, l2, l3);  // back to lines
    hadamardButterfly(l0, l1, l2, l3);
    store8(block, l0);
    store8(block + stride, l1);
    store8(block + 2 * stride, l2);
    store8(block + 3 * stride, l3);
}
