// Binary arithmetic encoder of ITU-T H.264 clause 9.3.4 with the
// binarisations the CABAC writer needs. Plain functions over a small
// record, state first; bits go out through the slice's KV_Bitstream, which
// also holds the count of outstanding bits.
#pragma once
#include <cstdint>

struct KV_Bitstream;

// One context model: pStateIdx 0..63 and valMPS.
struct KV_BiContextType {
    uint16_t state;
    uint8_t MPS;
};

struct KV_EncodingEnvironment {
    uint32_t low;    // 10 significant bits
    uint32_t range;  // 256..510 between bins
    KV_Bitstream* bitstream;
    int binCount;    // bins since arienco_start_encoding
};

// Null when memory is short.
KV_EncodingEnvironment* KV_EncodingEnvironment__create(KV_Bitstream* bitstream);
// Test hook: the next create on this thread fails as if memory were short.
void KV_EncodingEnvironment__failNextCreateForTesting();
void KV_EncodingEnvironment__delete(KV_EncodingEnvironment* e);

void KV_EncodingEnvironment__arienco_start_encoding(KV_EncodingEnvironment* e);
// Flushes the coder after the terminating bin 1 (stop bit included, byte
// aligned); returns the minimum NAL payload size in bytes,
// (binCount - macroblockCount + 31) >> 5.
int KV_EncodingEnvironment__arienco_done_encoding(KV_EncodingEnvironment* e, int macroblockCount);

void KV_EncodingEnvironment__biari_encode_symbol(KV_EncodingEnvironment* e, int symbol, KV_BiContextType* context);
// n bins of one value with one context; the same output and context state
// as n single calls; n = 0 codes nothing.
void KV_EncodingEnvironment__biari_encode_symbol_multi(KV_EncodingEnvironment* e, int symbol,
                                                       KV_BiContextType* context, int n);
void KV_EncodingEnvironment__biari_encode_symbol_eq_prob(KV_EncodingEnvironment* e, int symbol);
void KV_EncodingEnvironment__biari_encode_symbol_eq_prob_multi(KV_EncodingEnvironment* e, int symbol, int n);
void KV_EncodingEnvironment__biari_encode_symbol_final(KV_EncodingEnvironment* e, int symbol);

// Binarisations (clause 9.3.2): unary with ctx[0] for the first bin and
// ctx[1] for the rest; coeff_abs_level_minus1 after its first bin (TU of
// cut-off 13 with one context, then EG0); |mvd| - 1 after its first bin
// (UEG3 prefix on ctx[0..3], suffix EG3); EG0 in bypass bins.
void KV_EncodingEnvironment__unary_bin_encode(KV_EncodingEnvironment* e, unsigned value, KV_BiContextType* ctx);
void KV_EncodingEnvironment__unary_exp_golomb_level_encode(KV_EncodingEnvironment* e, unsigned value,
                                                           KV_BiContextType* ctx);
void KV_EncodingEnvironment__unary_exp_golomb_mv_encode(KV_EncodingEnvironment* e, unsigned value,
                                                        KV_BiContextType* ctx);
void KV_EncodingEnvironment__exp_golomb_encode_eq_prob(KV_EncodingEnvironment* e, unsigned value);

uint32_t KV_EncodingEnvironment__getERange(const KV_EncodingEnvironment* e);
int KV_EncodingEnvironment__arienco_bits_written(const KV_EncodingEnvironment* e);
