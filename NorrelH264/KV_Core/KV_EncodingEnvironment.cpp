#include "KV_EncodingEnvironment.h"

#include <cstdlib>

#include "KV_Bitstream.h"
#include "KV_CabacTables.h"

namespace {

// Renormalisation of clause 9.3.4.2 (RenormE) on local copies of low and range.
inline void renormalise(KV_Bitstream* b, uint32_t& low, uint32_t& range) {
    while (range < 256) {
        if (low >= 512) {
            KV_Bitstream__put_one_bit_plus_outstanding(b, 1);
            low -= 512;
        } else if (low < 256) {
            KV_Bitstream__put_one_bit_plus_outstanding(b, 0);
        } else {
            KV_Bitstream__put_NOTHING(b);
            low -= 256;
        }
        low <<= 1;
        range <<= 1;
    }
}

inline void encodeRegular(KV_Bitstream* b, uint32_t& low, uint32_t& range, int symbol, uint16_t& state,
                          uint8_t& mps) {
    const uint32_t rLPS = KV_rangeTabLPS[state][(range >> 6) & 3];
    range -= rLPS;
    if ((symbol != 0) != (mps != 0)) {
        low += range;
        range = rLPS;
        if (state == 0) mps = static_cast<uint8_t>(1 - mps);
        state = KV_transIdxLPS[state];
    } else {
        state = KV_transIdxMPS[state];
    }
    renormalise(b, low, range);
}

inline void encodeBypass(KV_Bitstream* b, uint32_t& low, uint32_t range, int symbol) {
    low <<= 1;
    if (symbol) low += range;
    if (low >= 1024) {
        KV_Bitstream__put_one_bit_plus_outstanding(b, 1);
        low -= 1024;
    } else if (low < 512) {
        KV_Bitstream__put_one_bit_plus_outstanding(b, 0);
    } else {
        KV_Bitstream__put_NOTHING(b);
        low -= 512;
    }
}

}  // namespace

namespace {
thread_local bool failNextCreate = false;
}  // namespace

void KV_EncodingEnvironment__failNextCreateForTesting() { failNextCreate = true; }

KV_EncodingEnvironment* KV_EncodingEnvironment__create(KV_Bitstream* bitstream) {
    if (failNextCreate) {
        failNextCreate = false;
        return nullptr;
    }
    auto* e = static_cast<KV_EncodingEnvironment*>(std::calloc(1, sizeof(KV_EncodingEnvironment)));
    if (!e) return nullptr;
    e->bitstream = bitstream;
    e->range = 510;
    return e;
}

void KV_EncodingEnvironment__delete(KV_EncodingEnvironment* e) { std::free(e); }

void KV_EncodingEnvironment__arienco_start_encoding(KV_EncodingEnvironment* e) {
    e->low = 0;
    e->range = 510;
    e->binCount = 0;
    e->bitstream->outstanding = 0;
}

int KV_EncodingEnvironment__arienco_done_encoding(KV_EncodingEnvironment* e, int macroblockCount) {
    KV_Bitstream* b = e->bitstream;
    KV_Bitstream__put_one_bit_plus_outstanding(b, static_cast<int>((e->low >> 9) & 1));
    KV_Bitstream__put_one_bit(b, static_cast<int>((e->low >> 8) & 1));
    KV_Bitstream__put_one_bit(b, 1);  // rbsp_stop_one_bit
    KV_Bitstream__closeStream(b);
    return (e->binCount - macroblockCount + 31) >> 5;
}

void KV_EncodingEnvironment__biari_encode_symbol(KV_EncodingEnvironment* e, int symbol, KV_BiContextType* context) {
    encodeRegular(e->bitstream, e->low, e->range, symbol, context->state, context->MPS);
    ++e->binCount;
}

void KV_EncodingEnvironment__biari_encode_symbol_multi(KV_EncodingEnvironment* e, int symbol,
                                                       KV_BiContextType* context, int n) {
    if (n <= 0) return;
    uint32_t low = e->low, range = e->range;
    uint16_t state = context->state;
    uint8_t mps = context->MPS;
    for (int i = 0; i < n; ++i) encodeRegular(e->bitstream, low, range, symbol, state, mps);
    e->low = low;
    e->range = range;
    context->state = state;
    context->MPS = mps;
    e->binCount += n;
}

void KV_EncodingEnvironment__biari_encode_symbol_eq_prob(KV_EncodingEnvironment* e, int symbol) {
    encodeBypass(e->bitstream, e->low, e->range, symbol);
    ++e->binCount;
}

void KV_EncodingEnvironment__biari_encode_symbol_eq_prob_multi(KV_EncodingEnvironment* e, int symbol, int n) {
    if (n <= 0) return;
    uint32_t low = e->low;
    for (int i = 0; i < n; ++i) encodeBypass(e->bitstream, low, e->range, symbol);
    e->low = low;
    e->binCount += n;
}

void KV_EncodingEnvironment__biari_encode_symbol_final(KV_EncodingEnvironment* e, int symbol) {
    e->range -= 2;
    if (symbol) {
        e->low += e->range;
        e->range = 2;
    }
    renormalise(e->bitstream, e->low, e->range);
    ++e->binCount;
}

void KV_EncodingEnvironment__unary_bin_encode(KV_EncodingEnvironment* e, unsigned value, KV_BiContextType* ctx) {
    if (value == 0) {
        KV_EncodingEnvironment__biari_encode_symbol(e, 0, &ctx[0]);
        return;
    }
    KV_EncodingEnvironment__biari_encode_symbol(e, 1, &ctx[0]);
    KV_EncodingEnvironment__biari_encode_symbol_multi(e, 1, &ctx[1], static_cast<int>(value - 1));
    KV_EncodingEnvironment__biari_encode_symbol(e, 0, &ctx[1]);
}

void KV_EncodingEnvironment__unary_exp_golomb_level_encode(KV_EncodingEnvironment* e, unsigned value,
                                                           KV_BiContextType* ctx) {
    if (value < 13) {
        KV_EncodingEnvironment__biari_encode_symbol_multi(e, 1, ctx, static_cast<int>(value));
        KV_EncodingEnvironment__biari_encode_symbol(e, 0, ctx);
        return;
    }
    KV_EncodingEnvironment__biari_encode_symbol_multi(e, 1, ctx, 13);
    KV_EncodingEnvironment__exp_golomb_encode_eq_prob(e, value - 13);
}

void KV_EncodingEnvironment__unary_exp_golomb_mv_encode(KV_EncodingEnvironment* e, unsigned value,
                                                        KV_BiContextType* ctx) {
    // Prefix bins 1..8 of the UEG3 code (bin 0 is the caller's): contexts 3, 4,
    // 5 and then 6 for the rest, here ctx[0..3].
    const unsigned first = value < 3 ? value : 3;
    for (unsigned i = 0; i < first; ++i) KV_EncodingEnvironment__biari_encode_symbol(e, 1, &ctx[i]);
    if (value <= 3) {
        KV_EncodingEnvironment__biari_encode_symbol(e, 0, &ctx[value]);
        return;
    }
    if (value <= 7) {
        KV_EncodingEnvironment__biari_encode_symbol_multi(e, 1, &ctx[3], static_cast<int>(value - 3));
        KV_EncodingEnvironment__biari_encode_symbol(e, 0, &ctx[3]);
        return;
    }
    KV_EncodingEnvironment__biari_encode_symbol_multi(e, 1, &ctx[3], 5);
    // EG3 suffix of value - 8: the EG0 code of its upper bits, then three bits.
    const unsigned rest = value - 8;
    KV_EncodingEnvironment__exp_golomb_encode_eq_prob(e, rest >> 3);
    for (int bit = 2; bit >= 0; --bit)
        KV_EncodingEnvironment__biari_encode_symbol_eq_prob(e, static_cast<int>((rest >> bit) & 1));
}

void KV_EncodingEnvironment__exp_golomb_encode_eq_prob(KV_EncodingEnvironment* e, unsigned value) {
    const uint64_t w = uint64_t{value} + 1;
    int n = 0;
    while ((w >> (n + 1)) != 0) ++n;
    KV_EncodingEnvironment__biari_encode_symbol_eq_prob_multi(e, 1, n);
    KV_EncodingEnvironment__biari_encode_symbol_eq_prob(e, 0);
    for (int bit = n - 1; bit >= 0; --bit)
        KV_EncodingEnvironment__biari_encode_symbol_eq_prob(e, static_cast<int>((w >> bit) & 1));
}

uint32_t KV_EncodingEnvironment__getERange(const KV_EncodingEnvironment* e) { return e->range; }

int KV_EncodingEnvironment__arienco_bits_written(const KV_EncodingEnvironment* e) {
    return KV_Bitstream__getAriencoBitsWritten(e->bitstream);
}
