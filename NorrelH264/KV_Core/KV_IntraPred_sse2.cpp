// SSE2 member of the 4x4 luma intra search: the neighbours are read once,
// the two filters every directional mode samples (the two-tap and the
// three-tap average along the edge) are computed once for all eight
// positions, and each mode's block is a choice of bytes from them.
#include <emmintrin.h>

#include <cstring>

#include "KV_IntraPred.h"

namespace {

inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// (a + 2b + c + 2) >> 2 per byte: the rounded-down mean of a and c, then the
// rounded mean with b, is the same value.
inline __m128i average3(__m128i a, __m128i b, __m128i c) {
    const __m128i ac = _mm_sub_epi8(_mm_avg_epu8(a, c), _mm_and_si128(_mm_xor_si128(a, c), _mm_set1_epi8(1)));
    return _mm_avg_epu8(ac, b);
}

inline __m128i rows(uint32_t r0, uint32_t r1, uint32_t r2, uint32_t r3) {
    return _mm_set_epi32(static_cast<int>(r3), static_cast<int>(r2), static_cast<int>(r1), static_cast<int>(r0));
}

inline uint32_t low32(uint64_t v) { return static_cast<uint32_t>(v); }

inline uint64_t low64(__m128i v) { return static_cast<uint64_t>(_mm_cvtsi128_si64(v)); }

inline int sadOf(__m128i a, __m128i b) {
    const __m128i s = _mm_sad_epu8(a, b);
    return _mm_cvtsi128_si32(_mm_add_epi32(s, _mm_srli_si128(s, 8)));
}

}  // namespace

namespace {

// Sample (x, y) = Clip1((a + b(x - centre) + c(y - centre) + 16) >> 5) in
// 32-bit lanes for any a, b, c; the two saturating packs are the clipping.
template <int kSize>
void planeSse2(uint8_t* dst, int a, int b, int c) {
    constexpr int kCentre = kSize / 2 - 1;
    constexpr int kVectors = kSize / 4;
    __m128i offsets[kVectors];  // b (x - centre) + a + 16 - c centre, four x at a time
    const int start = a - b * kCentre - c * kCentre + 16;
    for (int k = 0; k < kVectors; ++k)
        offsets[k] = _mm_setr_epi32(start + b * (4 * k), start + b * (4 * k + 1), start + b * (4 * k + 2),
                                    start + b * (4 * k + 3));
    const __m128i step = _mm_set1_epi32(c);
    for (int y = 0; y < kSize; ++y) {
        if constexpr (kSize == 16) {
            const __m128i lo = _mm_packs_epi32(_mm_srai_epi32(offsets[0], 5), _mm_srai_epi32(offsets[1], 5));
            const __m128i hi = _mm_packs_epi32(_mm_srai_epi32(offsets[2], 5), _mm_srai_epi32(offsets[3], 5));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * y), _mm_packus_epi16(lo, hi));
        } else {
            const __m128i lo = _mm_packs_epi32(_mm_srai_epi32(offsets[0], 5), _mm_srai_epi32(offsets[1], 5));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + kSize * y), _mm_packus_epi16(lo, lo));
        }
        for (int k = 0; k < kVectors; ++k) offsets[k] = _mm_add_epi32(offsets[k], step);
    }
}

}  // namespace

void planepredict16x16_sse2(uint8_t* dst, int a, int b, int c) { planeSse2<16>(dst, a, b, c); }
void planepredict8x8_sse2(uint8_t* dst, int a, int b, int c) { planeSse2<8>(dst, a, b, c); }

int intra4x4Predictions_sse2(const uint8_t* src, int srcPitch, const uint8_t* rec, int recPitch, int up, int left,
                             int upRight, uint8_t (*pred)[16], int* sad) {
    const __m128i source = rows(load32(src), load32(src + srcPitch), load32(src + 2 * srcPitch),
                                load32(src + 3 * srcPitch));
    // Only the samples the available modes read are loaded.
    uint64_t top = 0;  // p[0..7,-1], the up-right four replaced by p[3,-1] when missing
    if (up) {
        if (upRight) {
            top = load64(rec - recPitch);
        } else {
            const uint32_t t = load32(rec - recPitch);
            top = t | static_cast<uint64_t>((t >> 24) * 0x01010101u) << 32;
        }
    }
    uint32_t l[4] = {0, 0, 0, 0};
    if (left)
        for (int y = 0; y < 4; ++y) l[y] = rec[y * recPitch - 1];
    const uint32_t corner = (up && left) ? rec[-recPitch - 1] : 0;

    int dcSum = 0, dc = 128;
    if (up) dcSum += static_cast<int>((top & 0xFF) + (top >> 8 & 0xFF) + (top >> 16 & 0xFF) + (top >> 24 & 0xFF));
    if (left) dcSum += static_cast<int>(l[0] + l[1] + l[2] + l[3]);
    if (up && left)
        dc = (dcSum + 4) >> 3;
    else if (up || left)
        dc = (dcSum + 2) >> 2;
    const __m128i dcBlock = _mm_set1_epi8(static_cast<char>(dc));
    _mm_store_si128(reinterpret_cast<__m128i*>(pred[2]), dcBlock);
    sad[2] = sadOf(dcBlock, source);

    if (up) {
        const uint32_t t = low32(top);
        const __m128i v = _mm_set1_epi32(static_cast<int>(t));
        _mm_store_si128(reinterpret_cast<__m128i*>(pred[0]), v);
        sad[0] = sadOf(v, source);
    }
    if (left) {
        const __m128i h = rows(l[0] * 0x01010101u, l[1] * 0x01010101u, l[2] * 0x01010101u, l[3] * 0x01010101u);
        _mm_store_si128(reinterpret_cast<__m128i*>(pred[1]), h);
        sad[1] = sadOf(h, source);

        // Horizontal-up runs down the left column, the last sample repeated:
        // j[2i] = avg2(l[i], l[i+1]), j[2i+1] = avg3(l[i], l[i+1], l[i+2]).
        const uint64_t column = l[0] | l[1] << 8 | l[2] << 16 | l[3] << 24 |
                                static_cast<uint64_t>(l[3] * 0x01010101u) << 32;
        const __m128i c0 = _mm_cvtsi64_si128(static_cast<long long>(column));
        const __m128i c1 = _mm_srli_si128(c0, 1), c2 = _mm_srli_si128(c0, 2);
        const __m128i jv = _mm_unpacklo_epi8(_mm_avg_epu8(c0, c1), average3(c0, c1, c2));
        const uint64_t j = low64(jv), jFrom2 = low64(_mm_srli_si128(jv, 2));
        // Row y = j[2y .. 2y + 3].
        const __m128i hu = rows(low32(j), low32(j >> 16), low32(j >> 32), low32(jFrom2 >> 32));
        _mm_store_si128(reinterpret_cast<__m128i*>(pred[8]), hu);
        sad[8] = sadOf(hu, source);
    }
    if (!up) return dc;

    // The edge e[0..15]: left column bottom to top, corner, top row with
    // up-right, the last sample repeated. f2[i] = avg2(e[i], e[i+1]),
    // f3[i] = avg3(e[i-1], e[i], e[i+1]).
    const uint64_t t7 = top >> 56;
    const uint64_t edgeLow = l[3] | l[2] << 8 | l[1] << 16 | static_cast<uint64_t>(l[0]) << 24 |
                             static_cast<uint64_t>(corner) << 32 | top << 40;
    const uint64_t edgeHigh = top >> 24 | (t7 * 0x010101u) << 40;
    const __m128i e = _mm_set_epi64x(static_cast<long long>(edgeHigh), static_cast<long long>(edgeLow));
    const __m128i next = _mm_srli_si128(e, 1);
    const __m128i f2 = _mm_avg_epu8(e, next);
    const __m128i f3 = average3(_mm_slli_si128(e, 1), e, next);

    // Diagonal down-left: row y = f3[6 + y .. 9 + y]; vertical-left: rows
    // f2[5..8], f3[6..9], f2[6..9], f3[7..10].
    const uint64_t f3From6 = low64(_mm_srli_si128(f3, 6));
    const uint64_t f2From5 = low64(_mm_srli_si128(f2, 5));
    const __m128i ddl = rows(low32(f3From6), low32(f3From6 >> 8), low32(f3From6 >> 16), low32(f3From6 >> 24));
    _mm_store_si128(reinterpret_cast<__m128i*>(pred[3]), ddl);
    sad[3] = sadOf(ddl, source);
    const __m128i vl = rows(low32(f2From5), low32(f3From6), low32(f2From5 >> 8), low32(f3From6 >> 8));
    _mm_store_si128(reinterpret_cast<__m128i*>(pred[7]), vl);
    sad[7] = sadOf(vl, source);
    if (!left) return dc;

    const uint64_t a2 = low64(f2), a3 = low64(f3);
    // Diagonal down-right: row y = f3[4 - y .. 7 - y].
    const __m128i ddr = rows(low32(a3 >> 32), low32(a3 >> 24), low32(a3 >> 16), low32(a3 >> 8));
    _mm_store_si128(reinterpret_cast<__m128i*>(pred[4]), ddr);
    sad[4] = sadOf(ddr, source);
    // Vertical-right: f2[4..7]; f3[4..7]; f3[3], f2[4..6]; f3[2], f3[4..6].
    const __m128i vr = rows(low32(a2 >> 32), low32(a3 >> 32), (low32(a2 >> 24) & 0xFFFFFF00u) | low32(a3 >> 24 & 0xFF),
                            (low32(a3 >> 24) & 0xFFFFFF00u) | low32(a3 >> 16 & 0xFF));
    _mm_store_si128(reinterpret_cast<__m128i*>(pred[5]), vr);
    sad[5] = sadOf(vr, source);
    // Horizontal-down interleaves the two filters: i[2k] = f2[k],
    // i[2k+1] = f3[k+1]; rows 3..1 are i[0..3], i[2..5], i[4..7], row 0 is
    // i[6], i[7], f3[5], f3[6].
    const uint64_t i = low64(_mm_unpacklo_epi8(f2, _mm_srli_si128(f3, 1)));
    const __m128i hd = rows(low32(i >> 48) | low32(a3 >> 40 & 0xFFFF) << 16, low32(i >> 32), low32(i >> 16), low32(i));
    _mm_store_si128(reinterpret_cast<__m128i*>(pred[6]), hd);
    sad[6] = sadOf(hd, source);
    return dc;
}
