// SSE2 member of the luma edge filter: the sixteen lines of a horizontal
// edge in 16-bit lanes, eight at a time, every branch of the plain line
// filter computed and the right one chosen per lane.
#include <emmintrin.h>

#include <cstring>

#include "KV_LoopFilter.h"
#include "KV_LoopFilterTables.h"

namespace {

inline __m128i loadRow(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void storeRow(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

inline __m128i absDiff(__m128i a, __m128i b) {
    const __m128i d = _mm_sub_epi16(a, b);
    return _mm_max_epi16(d, _mm_sub_epi16(_mm_setzero_si128(), d));
}

inline __m128i clamp(__m128i v, __m128i lo, __m128i hi) { return _mm_max_epi16(lo, _mm_min_epi16(v, hi)); }

inline __m128i select(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

inline __m128i add(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
inline __m128i add(__m128i a, __m128i b, __m128i c) { return add(add(a, b), c); }
inline __m128i add(__m128i a, __m128i b, __m128i c, __m128i d) { return add(add(a, b), add(c, d)); }
inline __m128i twice(__m128i a) { return _mm_slli_epi16(a, 1); }

struct Lanes {
    __m128i p[4], q[4];  // p0..p3, q0..q3 of eight lines
};

// Eight lines with their strengths (16-bit lanes, 0..4) and tC0 (for 1..3).
void filterEight(Lanes& l, __m128i strength, __m128i tc0, __m128i alpha, __m128i beta) {
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1), two = _mm_set1_epi16(2);
    const __m128i four = _mm_set1_epi16(4), max = _mm_set1_epi16(255);
    const __m128i P0 = l.p[0], P1 = l.p[1], P2 = l.p[2], P3 = l.p[3];
    const __m128i Q0 = l.q[0], Q1 = l.q[1], Q2 = l.q[2], Q3 = l.q[3];
    const __m128i on = _mm_and_si128(
        _mm_and_si128(_mm_cmplt_epi16(absDiff(P0, Q0), alpha), _mm_cmplt_epi16(absDiff(P1, P0), beta)),
        _mm_and_si128(_mm_cmplt_epi16(absDiff(Q1, Q0), beta), _mm_cmpgt_epi16(strength, zero)));
    const __m128i strong = _mm_cmpeq_epi16(strength, four);
    const __m128i ap = _mm_cmplt_epi16(absDiff(P2, P0), beta), aq = _mm_cmplt_epi16(absDiff(Q2, Q0), beta);

    // Strengths 1..3: tC = tC0 + (ap < beta) + (aq < beta).
    const __m128i tc = _mm_sub_epi16(_mm_sub_epi16(tc0, ap), aq);
    const __m128i delta =
        clamp(_mm_srai_epi16(add(_mm_slli_epi16(_mm_sub_epi16(Q0, P0), 2), _mm_sub_epi16(P1, Q1), four), 3),
              _mm_sub_epi16(zero, tc), tc);
    const __m128i np0 = clamp(add(P0, delta), zero, max);
    const __m128i nq0 = clamp(_mm_sub_epi16(Q0, delta), zero, max);
    const __m128i mean = _mm_srai_epi16(add(P0, Q0, one), 1);
    const __m128i negTc0 = _mm_sub_epi16(zero, tc0);
    auto second = [&](__m128i x1, __m128i x2) {
        return add(x1, clamp(_mm_srai_epi16(_mm_sub_epi16(add(x2, mean), twice(x1)), 1), negTc0, tc0));
    };
    const __m128i np1 = select(ap, second(P1, P2), P1);
    const __m128i nq1 = select(aq, second(Q1, Q2), Q1);

    // Strength 4: each side is filtered hard where it is smooth and the step
    // is small, otherwise only its first sample.
    const __m128i small = _mm_cmplt_epi16(absDiff(P0, Q0), add(_mm_srai_epi16(alpha, 2), two));
    const __m128i pStrong = _mm_and_si128(ap, small), qStrong = _mm_and_si128(aq, small);
    const __m128i p0q0 = add(P0, Q0);
    // x0..x3 the side's samples from the edge, y1 the other side's second.
    auto hard0 = [&](__m128i x1, __m128i x2, __m128i y1) {
        return _mm_srai_epi16(add(x2, twice(add(x1, p0q0)), y1, four), 3);
    };
    auto soft0 = [&](__m128i x0, __m128i x1, __m128i y1) { return _mm_srai_epi16(add(twice(x1), x0, y1, two), 2); };
    auto hard1 = [&](__m128i x1, __m128i x2) { return _mm_srai_epi16(add(x2, x1, p0q0, two), 2); };
    auto hard2 = [&](__m128i x1, __m128i x2, __m128i x3) {
        return _mm_srai_epi16(add(twice(x3), add(twice(x2), x2), add(x1, p0q0), four), 3);
    };
    const __m128i sp0 = select(pStrong, hard0(P1, P2, Q1), soft0(P0, P1, Q1));
    const __m128i sp1 = select(pStrong, hard1(P1, P2), P1);
    const __m128i sp2 = select(pStrong, hard2(P1, P2, P3), P2);
    const __m128i sq0 = select(qStrong, hard0(Q1, Q2, P1), soft0(Q0, Q1, P1));
    const __m128i sq1 = select(qStrong, hard1(Q1, Q2), Q1);
    const __m128i sq2 = select(qStrong, hard2(Q1, Q2, Q3), Q2);

    const __m128i normal = _mm_andnot_si128(strong, on), heavy = _mm_and_si128(strong, on);
    l.p[0] = select(heavy, sp0, select(normal, np0, P0));
    l.p[1] = select(heavy, sp1, select(normal, np1, P1));
    l.p[2] = select(heavy, sp2, P2);
    l.q[0] = select(heavy, sq0, select(normal, nq0, Q0));
    l.q[1] = select(heavy, sq1, select(normal, nq1, Q1));
    l.q[2] = select(heavy, sq2, Q2);
}

// Sixteen lines as bytes, p0..p3 and q0..q3 one vector each; p0..p2 and
// q0..q2 are replaced by the filtered samples.
void filterSixteen(__m128i* pRows, __m128i* qRows, const int bS[4], int indexA, int alpha, int beta) {
    const __m128i zero = _mm_setzero_si128();
    auto tc0Of = [&](int s) {
        return (s >= 1 && s <= 3) ? static_cast<int16_t>(KV_tc0Table[indexA][s - 1]) : int16_t{0};
    };
    const __m128i alphaV = _mm_set1_epi16(static_cast<int16_t>(alpha));
    const __m128i betaV = _mm_set1_epi16(static_cast<int16_t>(beta));
    Lanes halves[2];
    for (int h = 0; h < 2; ++h) {
        const int16_t s0 = static_cast<int16_t>(bS[2 * h]), s1 = static_cast<int16_t>(bS[2 * h + 1]);
        const __m128i strength = _mm_set_epi16(s1, s1, s1, s1, s0, s0, s0, s0);
        const int16_t t0 = tc0Of(s0), t1 = tc0Of(s1);
        const __m128i tc0 = _mm_set_epi16(t1, t1, t1, t1, t0, t0, t0, t0);
        for (int k = 0; k < 4; ++k) {
            halves[h].p[k] = h == 0 ? _mm_unpacklo_epi8(pRows[k], zero) : _mm_unpackhi_epi8(pRows[k], zero);
            halves[h].q[k] = h == 0 ? _mm_unpacklo_epi8(qRows[k], zero) : _mm_unpackhi_epi8(qRows[k], zero);
        }
        filterEight(halves[h], strength, tc0, alphaV, betaV);
    }
    for (int k = 0; k < 3; ++k) {
        pRows[k] = _mm_packus_epi16(halves[0].p[k], halves[1].p[k]);
        qRows[k] = _mm_packus_epi16(halves[0].q[k], halves[1].q[k]);
    }
}

// Sixteen 8-byte lines (line i at base + i * pitch) to eight vectors of
// sixteen: byte i of v[j] is byte j of line i. In pairs of lines, then of
// pairs, then of quads, then halves.
void transposeIn(const uint8_t* base, int pitch, __m128i v[8]) {
    __m128i a[8], b[8];
    for (int j = 0; j < 8; ++j)
        a[j] = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + 2 * j * pitch)),
                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + (2 * j + 1) * pitch)));
    for (int k = 0; k < 4; ++k) {
        b[2 * k] = _mm_unpacklo_epi16(a[2 * k], a[2 * k + 1]);      // lines 4k..4k+3, bytes 0..3
        b[2 * k + 1] = _mm_unpackhi_epi16(a[2 * k], a[2 * k + 1]);  // bytes 4..7
    }
    for (int half = 0; half < 2; ++half) {
        const __m128i top = _mm_unpacklo_epi32(b[half], b[2 + half]);     // lines 0..7, bytes 4h, 4h+1
        const __m128i top2 = _mm_unpackhi_epi32(b[half], b[2 + half]);    // bytes 4h+2, 4h+3
        const __m128i low = _mm_unpacklo_epi32(b[4 + half], b[6 + half]);  // lines 8..15
        const __m128i low2 = _mm_unpackhi_epi32(b[4 + half], b[6 + half]);
        v[4 * half] = _mm_unpacklo_epi64(top, low);
        v[4 * half + 1] = _mm_unpackhi_epi64(top, low);
        v[4 * half + 2] = _mm_unpacklo_epi64(top2, low2);
        v[4 * half + 3] = _mm_unpackhi_epi64(top2, low2);
    }
}

// The way back: bytes 1..6 of each line (p2..q2) are written, p3 and q3 are not.
void transposeOut(uint8_t* base, int pitch, const __m128i v[8]) {
    __m128i a[8], b[8];
    for (int j = 0; j < 4; ++j) {
        a[j] = _mm_unpacklo_epi8(v[2 * j], v[2 * j + 1]);      // lines 0..7: bytes 2j, 2j+1
        a[4 + j] = _mm_unpackhi_epi8(v[2 * j], v[2 * j + 1]);  // lines 8..15
    }
    for (int g = 0; g < 2; ++g) {
        b[4 * g] = _mm_unpacklo_epi16(a[4 * g], a[4 * g + 1]);      // lines 8g..8g+3, bytes 0..3
        b[4 * g + 1] = _mm_unpackhi_epi16(a[4 * g], a[4 * g + 1]);  // lines 8g+4..8g+7, bytes 0..3
        b[4 * g + 2] = _mm_unpacklo_epi16(a[4 * g + 2], a[4 * g + 3]);  // bytes 4..7
        b[4 * g + 3] = _mm_unpackhi_epi16(a[4 * g + 2], a[4 * g + 3]);
    }
    for (int g = 0; g < 2; ++g)
        for (int quad = 0; quad < 2; ++quad) {
            const __m128i lines01 = _mm_unpacklo_epi32(b[4 * g + quad], b[4 * g + 2 + quad]);
            const __m128i lines23 = _mm_unpackhi_epi32(b[4 * g + quad], b[4 * g + 2 + quad]);
            const int first = 8 * g + 4 * quad;
            const __m128i lines[4] = {lines01, _mm_srli_si128(lines01, 8), lines23, _mm_srli_si128(lines23, 8)};
            for (int i = 0; i < 4; ++i) {
                const uint64_t line = static_cast<uint64_t>(_mm_cvtsi128_si64(lines[i]));
                std::memcpy(base + (first + i) * pitch + 1, reinterpret_cast<const uint8_t*>(&line) + 1, 6);
            }
        }
}

}  // namespace

void deblockLumaLines16_sse2(uint8_t* q, int qStep, uint8_t* p, int pStep, const int bS[4], int indexA, int alpha,
                             int beta) {
    if ((bS[0] | bS[1] | bS[2] | bS[3]) == 0) return;
    __m128i pRows[4], qRows[4];
    for (int k = 0; k < 4; ++k) {
        pRows[k] = loadRow(p + k * pStep);
        qRows[k] = loadRow(q + k * qStep);
    }
    filterSixteen(pRows, qRows, bS, indexA, alpha, beta);
    for (int k = 0; k < 3; ++k) {
        storeRow(p + k * pStep, pRows[k]);
        storeRow(q + k * qStep, qRows[k]);
    }
}

void deblockLumaColumns16_sse2(uint8_t* q, int pitch, const int bS[4], int indexA, int alpha, int beta) {
    if ((bS[0] | bS[1] | bS[2] | bS[3]) == 0) return;
    __m128i v[8];  // p3, p2, p1, p0, q0, q1, q2, q3 of the sixteen lines
    transposeIn(q - 4, pitch, v);
    __m128i pRows[4] = {v[3], v[2], v[1], v[0]}, qRows[4] = {v[4], v[5], v[6], v[7]};
    filterSixteen(pRows, qRows, bS, indexA, alpha, beta);
    const __m128i out[8] = {pRows[3], pRows[2], pRows[1], pRows[0], qRows[0], qRows[1], qRows[2], qRows[3]};
    transposeOut(q - 4, pitch, out);
}
