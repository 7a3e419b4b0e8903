// SSE2 members of the interpolation family. The six-tap sums of samples fit
// 16-bit lanes; the centre filter over sums needs 32-bit lanes.
#include <emmintrin.h>

#include <cstring>

#include "KV_ClipTables.h"
#include "KV_Interpolate.h"

namespace {

// The weights add up to 32, so one pass is undone by (v + 16) >> 5. With 8-bit samples the sum
// runs from -10 * 255 = -2550 to 42 * 255 = 10710, which is why 16-bit lanes and the int16_t sums
// can hold it.
inline int tap6(int e, int f, int g, int h, int i, int j) { return e - 5 * f + 20 * g + 20 * h - 5 * i + j; }
// Clamps an index into 0 .. n - 1, which repeats the edge sample or row; n must be at least 1.
inline int at(int x, int n) { return x < 0 ? 0 : (x >= n ? n - 1 : x); }

inline __m128i loadu(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void storeu(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

// Eight 16-bit six-tap sums from eight 16-bit lanes of each tap.
inline __m128i sum6(__m128i e, __m128i f, __m128i g, __m128i h, __m128i i, __m128i j) {
    const __m128i outer = _mm_add_epi16(e, j);
    const __m128i mid = _mm_add_epi16(f, i);
    const __m128i inner = _mm_add_epi16(g, h);
    // Times 20 as 16 + 4, and below times 5 as 4 + 1. For 8-bit samples the largest partial value
    // is 510 * 20 = 10200, so no 16-bit step overflows.
    const __m128i inner20 = _mm_add_epi16(_mm_slli_epi16(inner, 4), _mm_slli_epi16(inner, 2));
    const __m128i mid5 = _mm_add_epi16(_mm_slli_epi16(mid, 2), mid);
    return _mm_add_epi16(_mm_sub_epi16(outer, mid5), inner20);
}

// Interleaving with zero widens unsigned bytes to 16 bits: lo16 takes bytes 0 to 7, hi16 bytes 8
// to 15.
inline __m128i lo16(__m128i v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
inline __m128i hi16(__m128i v) { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }

// 16 horizontal half samples at src[x .. x + 15]; taps x - 2 .. x + 18 must be readable.
inline __m128i halfH16(const uint8_t* s) {
    const __m128i e = loadu(s - 2), f = loadu(s - 1), g = loadu(s), h = loadu(s + 1), i = loadu(s + 2),
                  j = loadu(s + 3);
    const __m128i r16 = _mm_set1_epi16(16);
    // Rounding is added before an arithmetic shift, so negative sums stay negative until the pack
    // clamps them to 0. At the other end, g = h = 255 with zeros around gives (10200 + 16) >> 5 =
    // 319, stored as 255.
    const __m128i l = _mm_srai_epi16(_mm_add_epi16(sum6(lo16(e), lo16(f), lo16(g), lo16(h), lo16(i), lo16(j)), r16), 5);
    const __m128i u = _mm_srai_epi16(_mm_add_epi16(sum6(hi16(e), hi16(f), hi16(g), hi16(h), hi16(i), hi16(j)), r16), 5);
    return _mm_packus_epi16(l, u);
}

// Filters one row of n samples, repeating the edge samples for taps outside it. fieldDst may be
// null; otherwise it receives the same bytes as dst. dst must not overlap src, because later
// positions still read samples to their left.
void halfHRow(uint8_t* dst, uint8_t* fieldDst, const uint8_t* src, int n) {
    int x = 0;
    auto scalar = [&](int p) {
        const int s = tap6(src[at(p - 2, n)], src[at(p - 1, n)], src[p], src[at(p + 1, n)], src[at(p + 2, n)],
                           src[at(p + 3, n)]);
        dst[p] = clip1((s + 16) >> 5);
        if (fieldDst) fieldDst[p] = dst[p];
    };
    // Columns 0 and 1 have taps left of the row, so they need the clamped indices; the vector loop
    // therefore starts at column 2.
    for (; x < 2 && x < n; ++x) scalar(x);
    // The furthest tap of a step is x + 18, which must stay below n. For n = 32 one step covers
    // columns 2 to 17 and the scalar loop finishes 18 to 31.
    for (; x + 16 + 3 <= n; x += 16) {
        const __m128i v = halfH16(src + x);
        storeu(dst + x, v);
        if (fieldDst) storeu(fieldDst + x, v);
    }
    for (; x < n; ++x) scalar(x);
}

// Four 32-bit centre values from 32-bit lanes of six taps.
inline __m128i sum6x32(__m128i e, __m128i f, __m128i g, __m128i h, __m128i i, __m128i j) {
    const __m128i outer = _mm_add_epi32(e, j);
    const __m128i mid = _mm_add_epi32(f, i);
    const __m128i inner = _mm_add_epi32(g, h);
    const __m128i inner20 = _mm_add_epi32(_mm_slli_epi32(inner, 4), _mm_slli_epi32(inner, 2));
    const __m128i mid5 = _mm_add_epi32(_mm_slli_epi32(mid, 2), mid);
    return _mm_add_epi32(_mm_sub_epi32(outer, mid5), inner20);
}
// Sign extension without SSE4.1: pairing a lane with itself puts the value in the upper half, and
// the arithmetic shift brings it down with its sign. Lane -3 becomes 0xFFFDFFFD, then -3.
inline __m128i widenLo(__m128i v) { return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16); }
inline __m128i widenHi(__m128i v) { return _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16); }

}  // namespace

void interpolateHalfpelH_one_line_sse(uint8_t* dst, const uint8_t* src, int n) { halfHRow(dst, nullptr, src, n); }

void interpolateHalfpelH_one_line_withField_sse(uint8_t* dst, uint8_t* fieldDst, const uint8_t* src, int n) {
    halfHRow(dst, fieldDst, src, n);
}

// Filters down six rows given by pointer, so the caller decides which rows repeat at an edge. The
// half sample lies between taps[2] and taps[3]. sums keeps the unrounded values, so that a second
// pass over them rounds only once.
void interpolateHalfpelV_one_line_sse2(uint8_t* dst, int16_t* sums, const uint8_t* const taps[6], int n) {
    const __m128i r16 = _mm_set1_epi16(16);
    int x = 0;
    for (; x + 16 <= n; x += 16) {
        const __m128i e = loadu(taps[0] + x), f = loadu(taps[1] + x), g = loadu(taps[2] + x), h = loadu(taps[3] + x),
                      i = loadu(taps[4] + x), j = loadu(taps[5] + x);
        const __m128i l = sum6(lo16(e), lo16(f), lo16(g), lo16(h), lo16(i), lo16(j));
        const __m128i u = sum6(hi16(e), hi16(f), hi16(g), hi16(h), hi16(i), hi16(j));
        storeu(sums + x, l);
        storeu(sums + x + 8, u);
        storeu(dst + x, _mm_packus_epi16(_mm_srai_epi16(_mm_add_epi16(l, r16), 5),
                                         _mm_srai_epi16(_mm_add_epi16(u, r16), 5)));
    }
    for (; x < n; ++x) {
        const int v = tap6(taps[0][x], taps[1][x], taps[2][x], taps[3][x], taps[4][x], taps[5][x]);
        sums[x] = static_cast<int16_t>(v);
        dst[x] = clip1((v + 16) >> 5);
    }
}

// Row r reads source rows r - 2 to r + 3 with no clamping, so two rows above src and three below
// its last row must be readable. sums is packed at n entries per row, whatever dstPitch is.
void interpolateHalfpelV_continuousBuffer_mmx(uint8_t* dst, int dstPitch, int16_t* sums, const uint8_t* src,
                                              int pitch, int n, int rows) {
    for (int r = 0; r < rows; ++r) {
        const uint8_t* row = src + r * pitch;
        const uint8_t* const taps[6] = {row - 2 * pitch, row - pitch, row, row + pitch, row + 2 * pitch,
                                        row + 3 * pitch};
        interpolateHalfpelV_one_line_sse2(dst + r * dstPitch, sums + r * n, taps, n);
    }
}

// Second pass, across a row of unrounded vertical sums. Both passes together scale by 32 * 32 =
// 1024, hence + 512 and >> 10: a flat area of 100 gives sums of 3200, then 102400, and returns to
// 100.
void interpolateHalfpelHV_horizontal_one_line_mmx(uint8_t* dst, const int16_t* s, int n) {
    auto scalar = [&](int p) {
        const int v = tap6(s[at(p - 2, n)], s[at(p - 1, n)], s[p], s[at(p + 1, n)], s[at(p + 2, n)], s[at(p + 3, n)]);
        dst[p] = clip1((v + 512) >> 10);
    };
    int x = 0;
    for (; x < 2 && x < n; ++x) scalar(x);
    const __m128i r512 = _mm_set1_epi32(512);
    // The six taps as three multiply-adds of neighbouring pairs, exact in
    // 32 bits: (e, f) by (1, -5), (g, h) by (20, 20), (i, j) by (-5, 1).
    const __m128i outer = _mm_set_epi16(-5, 1, -5, 1, -5, 1, -5, 1);
    const __m128i inner = _mm_set1_epi16(20);
    // _mm_set_epi16 lists the highest lane first, so lane 0 holds -5 and meets i, while lane 1
    // holds 1 and meets j.
    const __m128i last = _mm_set_epi16(1, -5, 1, -5, 1, -5, 1, -5);
    // The load for j ends at entry x + 10, so a step needs x + 11 <= n.
    for (; x + 8 + 3 <= n; x += 8) {
        const __m128i e = loadu(s + x - 2), f = loadu(s + x - 1), g = loadu(s + x), h = loadu(s + x + 1),
                      i = loadu(s + x + 2), j = loadu(s + x + 3);
        const __m128i sumLo = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(e, f), outer),
                                                          _mm_madd_epi16(_mm_unpacklo_epi16(g, h), inner)),
                                            _mm_madd_epi16(_mm_unpacklo_epi16(i, j), last));
        const __m128i sumHi = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(e, f), outer),
                                                          _mm_madd_epi16(_mm_unpackhi_epi16(g, h), inner)),
                                            _mm_madd_epi16(_mm_unpackhi_epi16(i, j), last));
        const __m128i l = _mm_srai_epi32(_mm_add_epi32(sumLo, r512), 10);
        const __m128i u = _mm_srai_epi32(_mm_add_epi32(sumHi, r512), 10);
        // The shifted values fit 16 bits easily, so this pack loses nothing; the clamp to 0 .. 255
        // happens in the unsigned pack that follows. Only the low 8 bytes are stored, so nothing
        // past dst + x + 7 is touched.
        const __m128i w = _mm_packs_epi32(l, u);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + x), _mm_packus_epi16(w, w));
    }
    for (; x < n; ++x) scalar(x);
}

// Fills the twelve quarter-sample planes from planes 0, 2, 8 and 10, which must be complete
// beforehand. The plane number is the horizontal quarter offset plus four times the vertical one,
// so plane 6 lies at (2, 1). n must be at least 16.
void interpolateQuarter_sse2(uint8_t* planeSet, int planeSize, int pitch, int n, int rows) {
    auto plane = [&](int k) { return planeSet + static_cast<std::ptrdiff_t>(k) * planeSize; };
    const uint8_t *G = plane(0), *B = plane(2), *H = plane(8), *J = plane(10);
    for (int r = 0; r < rows; ++r) {
        const int o = r * pitch;
        // The last row has no row below within the range and uses itself instead.
        const int next = (r + 1 < rows ? r + 1 : r) * pitch;
        // The last 16-sample step may read one sample past the row for the
        // next-column planes (into the following row or plane); that last
        // column is redone with the edge rule below.
        for (int x = 0; x < n; x += 16) {
            // The final step is pulled back to end at column n - 1: n = 40 gives starts 0, 16 and
            // 24. Recomputing the overlap is harmless, since the four source planes are not
            // written here.
            const int p = x + 16 <= n ? x : n - 16;
            const __m128i g = loadu(G + o + p), b = loadu(B + o + p), h = loadu(H + o + p), j = loadu(J + o + p);
            const __m128i g1 = loadu(G + o + p + 1), h1 = loadu(H + o + p + 1);
            const __m128i gn = loadu(G + next + p), bn = loadu(B + next + p);
            // _mm_avg_epu8 rounds up, as (a + b + 1) >> 1, matching the scalar avg below: 10 and
            // 13 give 12.
            storeu(plane(1) + o + p, _mm_avg_epu8(g, b));
            storeu(plane(3) + o + p, _mm_avg_epu8(g1, b));
            storeu(plane(4) + o + p, _mm_avg_epu8(g, h));
            storeu(plane(12) + o + p, _mm_avg_epu8(gn, h));
            // The diagonal phases 5, 7, 13 and 15 average the nearest horizontal and vertical half
            // samples, with no integer sample involved.
            storeu(plane(5) + o + p, _mm_avg_epu8(b, h));
            storeu(plane(7) + o + p, _mm_avg_epu8(b, h1));
            storeu(plane(13) + o + p, _mm_avg_epu8(h, bn));
            storeu(plane(15) + o + p, _mm_avg_epu8(h1, bn));
            storeu(plane(6) + o + p, _mm_avg_epu8(b, j));
            storeu(plane(9) + o + p, _mm_avg_epu8(h, j));
            storeu(plane(11) + o + p, _mm_avg_epu8(j, h1));
            storeu(plane(14) + o + p, _mm_avg_epu8(j, bn));
        }
        const int l = n - 1;
        auto avg = [](int a, int b) { return static_cast<uint8_t>((a + b + 1) >> 1); };
        // Only planes 3, 7, 11 and 15 use the next column. At column n - 1 the current G or H
        // stands in for it, replacing what the vector step stored there.
        plane(3)[o + l] = avg(G[o + l], B[o + l]);
        plane(7)[o + l] = avg(B[o + l], H[o + l]);
        plane(11)[o + l] = avg(J[o + l], H[o + l]);
        plane(15)[o + l] = avg(H[o + l], B[next + l]);
    }
}

void interpolateHalfpelV_mmx(uint8_t* dst, int dstPitch, int16_t* sums, const uint8_t* src, int pitch, int n,
                             int rows) {
    // Rows whose taps all lie inside the picture run through the SIMD
    // kernel; the two first and three last rows repeat edge rows.
    for (int r = 0; r < rows; ++r) {
        if (r >= 2 && r + 3 < rows) {
            const int run = rows - 3 - r;
            interpolateHalfpelV_continuousBuffer_mmx(dst + r * dstPitch, dstPitch, sums + r * n, src + r * pitch,
                                                     pitch, n, run);
            // The loop's own ++r adds the last step. With rows = 10, r = 2 gives run = 5 for rows
            // 2 to 6, r becomes 6, and the loop goes on with row 7.
            r += run - 1;
            continue;
        }
        const uint8_t* taps[6];
        // Row 0 gets source rows 0, 0, 0, 1, 2, 3. Pictures of fewer than six rows take this path
        // throughout.
        for (int k = 0; k < 6; ++k) taps[k] = src + at(r - 2 + k, rows) * pitch;
        interpolateHalfpelV_one_line_c(dst + r * dstPitch, sums + r * n, taps, n);
    }
}

// Filters down the rows of sums, n entries apart, and clamps by table lookup. rowClip is indexed
// from -2 to rows + 2, so it must point inside a larger table. valueClip needs negative indices
// too: sums made by one six-tap pass over 8-bit samples lead to indices from -209 to 464.
void interpolateHalfpelHV_mmx(uint8_t* dst, int pitch, const int16_t* sums, int n, int rows, const int* rowClip,
                              const int* valueClip) {
    const __m128i r512 = _mm_set1_epi32(512);
    // _mm_store_si128 requires the 16-byte alignment.
    alignas(16) int32_t v[8];
    for (int r = 0; r < rows; ++r) {
        const int16_t* t[6];
        for (int k = 0; k < 6; ++k) t[k] = sums + rowClip[r - 2 + k] * n;
        uint8_t* d = dst + r * pitch;
        int x = 0;
        for (; x + 8 <= n; x += 8) {
            const __m128i e = loadu(t[0] + x), f = loadu(t[1] + x), g = loadu(t[2] + x), h = loadu(t[3] + x),
                          i = loadu(t[4] + x), j = loadu(t[5] + x);
            _mm_store_si128(reinterpret_cast<__m128i*>(v),
                            _mm_srai_epi32(_mm_add_epi32(sum6x32(widenLo(e), widenLo(f), widenLo(g), widenLo(h),
                                                                 widenLo(i), widenLo(j)),
                                                         r512),
                                           10));
            _mm_store_si128(reinterpret_cast<__m128i*>(v + 4),
                            _mm_srai_epi32(_mm_add_epi32(sum6x32(widenHi(e), widenHi(f), widenHi(g), widenHi(h),
                                                                 widenHi(i), widenHi(j)),
                                                         r512),
                                           10));
            // SSE2 has no table lookup by lane, so the eight indices pass through memory.
            for (int k = 0; k < 8; ++k) d[x + k] = static_cast<uint8_t>(valueClip[v[k]]);
        }
        for (; x < n; ++x)
            d[x] = static_cast<uint8_t>(valueClip[(tap6(t[0][x], t[1][x], t[2][x], t[3][x], t[4][x], t[5][x]) + 512) >> 10]);
    }
}
