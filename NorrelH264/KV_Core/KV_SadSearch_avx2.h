// AVX2 SAD forms of the motion searches: the same sums as the SSE2 forms of
// KV_SadSearch_sse2.h (working block at pitch 16 against a picture block),
// with two 16-sample rows or four 8-sample rows in each register. Block
// holds the working block in registers for the candidates of a line or a
// pattern. Rows of 4 and 8 samples are loaded narrow, so nothing outside
// the measured blocks is read.
//
// Only for code compiled for AVX2 (KV_MotionWide_avx2.cpp includes it
// inside its AVX2 region); everything has internal linkage, so no form
// compiled for one extension can stand in for another translation unit's.
#pragma once
#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace kv_sad_avx2 {
namespace {

__attribute__((always_inline)) inline int fold(__m128i acc) {
    return _mm_cvtsi128_si32(_mm_add_epi32(acc, _mm_unpackhi_epi64(acc, acc)));
}

__attribute__((always_inline)) inline int fold(__m256i acc) {
    return fold(_mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1)));
}

__attribute__((always_inline)) inline long long load8(const uint8_t* p) {
    long long v;
    std::memcpy(&v, p, 8);
    return v;
}

__attribute__((always_inline)) inline int load4(const uint8_t* p) {
    int v;
    std::memcpy(&v, p, 4);
    return v;
}

// Rows 0 and 1 (16 samples each) in the two halves of a register.
__attribute__((always_inline)) inline __m256i rows16(const uint8_t* p, int pitch) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pitch));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
}

// Rows 0..3 (8 samples each), one in each quarter of a register.
__attribute__((always_inline)) inline __m256i rows8(const uint8_t* p, int pitch) {
    const __m256i a = _mm256_castsi128_si256(_mm_cvtsi64_si128(load8(p)));
    const __m256i b = _mm256_set1_epi64x(load8(p + pitch));
    const __m256i c = _mm256_set1_epi64x(load8(p + 2 * pitch));
    const __m256i d = _mm256_set1_epi64x(load8(p + 3 * pitch));
    return _mm256_blend_epi32(_mm256_blend_epi32(a, b, 0x0C), _mm256_blend_epi32(c, d, 0xC0), 0xF0);
}

// Rows 0..3 (4 samples each), one in each quarter of a register.
__attribute__((always_inline)) inline __m128i rows4(const uint8_t* p, int pitch) {
    const __m128i a = _mm_unpacklo_epi32(_mm_cvtsi32_si128(load4(p)), _mm_cvtsi32_si128(load4(p + pitch)));
    const __m128i b =
        _mm_unpacklo_epi32(_mm_cvtsi32_si128(load4(p + 2 * pitch)), _mm_cvtsi32_si128(load4(p + 3 * pitch)));
    return _mm_unpacklo_epi64(a, b);
}

// A register of 4-sample rows is half as wide.
template <int W>
struct RegisterOf {
    using Type = __m256i;
};
template <>
struct RegisterOf<4> {
    using Type = __m128i;
};

struct Avx2Forms {
    template <int W, int H>
    struct Block {
        static_assert((W == 16 || W == 8 || W == 4) && (H == 16 || H == 8 || H == 4), "4, 8 or 16 samples");
        static constexpr int kRows = W == 16 ? 2 : 4;  // rows in a register
        static constexpr int kRegs = H / kRows;
        using Reg = typename RegisterOf<W>::Type;
        Reg src[kRegs];

        __attribute__((always_inline)) static Reg rows(const uint8_t* p, int pitch) {
            if constexpr (W == 16)
                return rows16(p, pitch);
            else if constexpr (W == 8)
                return rows8(p, pitch);
            else
                return rows4(p, pitch);
        }
        __attribute__((always_inline)) explicit Block(const uint8_t* block) {
#pragma GCC unroll 8
            for (int k = 0; k < kRegs; ++k) {
                if constexpr (W == 16)
                    src[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32 * k));
                else
                    src[k] = rows(block + 16 * kRows * k, 16);
            }
        }
        // SAD lanes of registers [K0, K1).
        template <int K0, int K1>
        __attribute__((always_inline)) Reg lanes(const uint8_t* picture, int pitch) const {
            Reg acc;
            if constexpr (W == 4)
                acc = _mm_setzero_si128();
            else
                acc = _mm256_setzero_si256();
#pragma GCC unroll 8
            for (int k = K0; k < K1; ++k) {
                const Reg q = rows(picture + kRows * k * pitch, pitch);
                if constexpr (W == 4)
                    acc = _mm_add_epi32(acc, _mm_sad_epu8(src[k], q));
                else
                    acc = _mm256_add_epi32(acc, _mm256_sad_epu8(src[k], q));
            }
            return acc;
        }
        __attribute__((always_inline)) int sad(const uint8_t* picture, int pitch) const {
            return fold(lanes<0, kRegs>(picture, pitch));
        }
        // Exact below limit, otherwise some value not below it (see KV_SadSearch_sse2.h).
        __attribute__((always_inline)) int sadBelow(const uint8_t* picture, int pitch, int limit) const {
            if constexpr (W * H < 128) {
                return sad(picture, pitch);
            } else {
                const int partial = fold(lanes<0, kRegs / 2>(picture, pitch));
                if (partial >= limit) return partial;
                return partial + fold(lanes<kRegs / 2, kRegs>(picture, pitch));
            }
        }
    };

    template <int W, int H>
    __attribute__((always_inline)) static int sad(const uint8_t* block, const uint8_t* picture, int pitch) {
        return Block<W, H>(block).sad(picture, pitch);
    }
    template <int W, int H>
    __attribute__((always_inline)) static int sadBelow(const uint8_t* block, const uint8_t* picture, int pitch,
                                                       int limit) {
        return Block<W, H>(block).sadBelow(picture, pitch, limit);
    }
};

}  // namespace
}  // namespace kv_sad_avx2
