// Inline SSE2 SAD members for the motion search: a working block (pitch 16)
// of W x H samples (W 4, 8 or 16; H 4, 8 or 16) against a picture block at
// any address. They are templates in a header so that the search loops of
// each partition shape hold their SAD inline; rows of 4 and 8 samples are
// loaded narrow, so nothing outside the measured blocks is read.
//
// sadBelow stops early: it returns the exact SAD whenever that is below
// limit, and otherwise some value not below limit (a partial sum). A
// candidate that needs SAD + vector cost < best therefore wins with exactly
// the same decisions when limit = best - vector cost.
#pragma once
#include <emmintrin.h>

#include <cstdint>

#include "KV_SimdLoad.h"

namespace kv_sad {

inline int foldSad(__m128i acc) { return _mm_cvtsi128_si32(_mm_add_epi32(acc, _mm_srli_si128(acc, 8))); }

// SAD lanes of rows [R0, R1) of the shape.
template <int W, int R0, int R1>
inline __m128i rowSads(const uint8_t* block, const uint8_t* picture, int pitch) {
    using kv_simd::load4;
    using kv_simd::load8;
    using kv_simd::load16;
    __m128i acc = _mm_setzero_si128();
    if constexpr (W == 16) {
#pragma GCC unroll 16
        for (int r = R0; r < R1; ++r)
            acc = _mm_add_epi32(acc, _mm_sad_epu8(load16(block + 16 * r), load16(picture + r * pitch)));
    } else if constexpr (W == 8) {
#pragma GCC unroll 8
        for (int r = R0; r < R1; r += 2) {
            const __m128i a = _mm_unpacklo_epi64(load8(block + 16 * r), load8(block + 16 * r + 16));
            const __m128i b = _mm_unpacklo_epi64(load8(picture + r * pitch), load8(picture + (r + 1) * pitch));
            acc = _mm_add_epi32(acc, _mm_sad_epu8(a, b));
        }
    } else {
        static_assert(W == 4, "4, 8 or 16 samples wide");
#pragma GCC unroll 4
        for (int r = R0; r < R1; r += 4) {
            const uint8_t* a = block + 16 * r;
            const uint8_t* b = picture + r * pitch;
            const __m128i a4 = _mm_unpacklo_epi64(_mm_unpacklo_epi32(load4(a), load4(a + 16)),
                                                  _mm_unpacklo_epi32(load4(a + 32), load4(a + 48)));
            const __m128i b4 = _mm_unpacklo_epi64(_mm_unpacklo_epi32(load4(b), load4(b + pitch)),
                                                  _mm_unpacklo_epi32(load4(b + 2 * pitch), load4(b + 3 * pitch)));
            acc = _mm_add_epi32(acc, _mm_sad_epu8(a4, b4));
        }
    }
    return acc;
}

template <int W, int H>
inline int sad(const uint8_t* block, const uint8_t* picture, int pitch) {
    return foldSad(rowSads<W, 0, H>(block, picture, pitch));
}

template <int W, int H>
inline int sadBelow(const uint8_t* block, const uint8_t* picture, int pitch, int limit) {
    if constexpr (W * H < 128) {
        return sad<W, H>(block, picture, pitch);  // too short for a test to pay
    } else {
        const __m128i top = rowSads<W, 0, H / 2>(block, picture, pitch);
        const int partial = foldSad(top);
        if (partial >= limit) return partial;
        return partial + foldSad(rowSads<W, H / 2, H>(block, picture, pitch));
    }
}

// The SSE2 forms as the motion searches take them (see KV_MotionSearch.h).
struct Sse2Forms {
    template <int W, int H>
    static int sad(const uint8_t* block, const uint8_t* picture, int pitch) {
        return kv_sad::sad<W, H>(block, picture, pitch);
    }
    template <int W, int H>
    static int sadBelow(const uint8_t* block, const uint8_t* picture, int pitch, int limit) {
        return kv_sad::sadBelow<W, H>(block, picture, pitch, limit);
    }
    template <int W, int H>
    struct Block {
        const uint8_t* source;
        explicit Block(const uint8_t* block) : source(block) {}
        int sad(const uint8_t* picture, int pitch) const { return kv_sad::sad<W, H>(source, picture, pitch); }
    };
};

}  // namespace kv_sad
