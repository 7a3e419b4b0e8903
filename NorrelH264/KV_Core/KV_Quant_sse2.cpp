// SSE2 members of the 4x4 quantisation kernels; they follow the 16-bit
// contract of the SIMD family (saturating magnitude and store, products and
// shifts modulo 2^16 in the dequantiser).
#include <emmintrin.h>

#include "KV_Quant.h"
#include "KV_QuantSimd.h"
#include "KV_SimdLoad.h"

using namespace kv_simd;

namespace {

inline __m128i dequantizeEight(__m128i coef, __m128i level, __m128i scale, __m128i count) {
    const __m128i d = _mm_sll_epi16(_mm_mullo_epi16(level, scale), count);  // counts above 15 give 0
    const __m128i negative = _mm_cmplt_epi16(coef, _mm_setzero_si128());
    return _mm_sub_epi16(_mm_xor_si128(d, negative), negative);
}

void dequantizeBlock(int16_t* coefficients, const int16_t* levels, const int16_t* scaleRow, int shift) {
    // A count of 16 already clears every lane, like any larger shift.
    const __m128i count = shiftCount(shift, 16);
    if (shift < 0) {
        store16(coefficients, _mm_setzero_si128());
        store16(coefficients + 8, _mm_setzero_si128());
        return;
    }
    for (int k = 0; k < 16; k += 8)
        store16(coefficients + k, dequantizeEight(load16(coefficients + k), load16(levels + k), load16(scaleRow + k), count));
}

}  // namespace

void quantize_mmx(int16_t* levels, const int16_t* coefficients, const int16_t* scaleRow, int offset, int shift) {
    const __m128i off = _mm_set1_epi32(offset);
    const __m128i count = shiftCount(shift, 31);
    for (int k = 0; k < 16; k += 8)
        store16(levels + k, quantizeEight(load16(coefficients + k), load16(scaleRow + k), off, count));
}

void dequantize_mmx(int16_t* coefficients, const int16_t* levels, const int16_t* scaleRow, int shift) {
    dequantizeBlock(coefficients, levels, scaleRow, shift);
}

void dequantizeAC_mmx(int16_t* coefficients, const int16_t* levels, int qpRemainder, int shift) {
    const int16_t dc = coefficients[0];
    dequantizeBlock(coefficients, levels, dequantizeScale[qpRemainder], shift);
    coefficients[0] = dc;
}
