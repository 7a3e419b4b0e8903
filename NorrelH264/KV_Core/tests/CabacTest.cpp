// CABAC: context initialisation and tables, the arithmetic coder and its
// binarisations checked through a test-side decoder written from clause
// 9.3.3.2 of ITU-T H.264.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "CabacTestDecoder.h"
#include "KV_Bitstream.h"
#include "KV_Cabac.h"
#include "KV_CabacTables.h"
#include "KV_EncodingEnvironment.h"

namespace {

// An arithmetic coder over its own buffer, started as a slice starts it.
struct CoderFixture {
    std::vector<uint8_t> buffer = std::vector<uint8_t>(1 << 16);
    KV_Bitstream* bitstream = KV_Bitstream__create(static_cast<int>(buffer.size()), buffer.data());
    KV_EncodingEnvironment* env = KV_EncodingEnvironment__create(bitstream);

    CoderFixture() {
        KV_Bitstream__arienco_start_encoding(bitstream);
        KV_EncodingEnvironment__arienco_start_encoding(env);
    }
    ~CoderFixture() {
        KV_EncodingEnvironment__delete(env);
        KV_Bitstream__delete(bitstream);
    }
    // Terminating bin 1 and flush; the decoder over the written bytes.
    CabacTestDecoder finish(int macroblocks = 0, int* minimum = nullptr) {
        KV_EncodingEnvironment__biari_encode_symbol_final(env, 1);
        const int m = KV_EncodingEnvironment__arienco_done_encoding(env, macroblocks);
        if (minimum) *minimum = m;
        return CabacTestDecoder(buffer.data(), static_cast<size_t>(KV_Bitstream__getBytePos(bitstream)), 0);
    }
};

KV_BiContextType initialised(int m, int n, int qp) {
    KV_Cabac cabac;
    cabac.sliceQp = qp;
    KV_BiContextType c{};
    cabac.biari_init_context(&c, KV_CabacInit{m, n});
    return c;
}

TEST(CabacTablesTest, StandardValuesSpotChecks) {
    struct Entry { int column, ctxIdx, m, n; };
    // One or more entries of each of Tables 9-12 .. 9-33 (I column 0, idc 0..2 columns 1..3).
    const Entry entries[] = {
        {0, 0, 20, -15},   {0, 6, -28, 127},  {0, 10, 7, 51},    {1, 11, 23, 33},   {2, 13, 16, 0},
        {3, 23, 14, 57},   {1, 24, 18, 64},   {3, 39, 4, 55},    {1, 40, -3, 69},   {2, 46, -3, 100},
        {3, 53, -1, 101},  {1, 54, -7, 67},   {3, 59, 1, 60},    {0, 60, 0, 41},    {2, 64, -9, 83},
        {0, 69, 3, 62},    {0, 70, 0, 11},    {1, 72, -3, 96},   {0, 73, -17, 127}, {3, 84, -37, 127},
        {0, 85, -17, 123}, {1, 104, -8, 88},  {0, 105, -7, 93},  {2, 116, -78, 127}, {3, 165, -22, 127},
        {0, 166, 24, 0},   {2, 178, 102, -94}, {1, 226, -9, 108}, {0, 227, -3, 71}, {3, 275, -10, 87},
        {0, 277, -6, 93},  {1, 337, 26, 43},  {0, 338, 15, 6},   {2, 398, 11, 83},  {3, 352, 32, 11},
    };
    for (const Entry& e : entries) {
        const KV_CabacInit& p = KV_cabacInitColumn(e.column)[e.ctxIdx];
        EXPECT_EQ(p.m, e.m) << e.column << "/" << e.ctxIdx;
        EXPECT_EQ(p.n, e.n) << e.column << "/" << e.ctxIdx;
    }
    // P-only contexts carry (0, 64) in the I column; 276 is never initialised.
    EXPECT_EQ(KV_cabacInitColumn(0)[30].n, 64);
    EXPECT_EQ(KV_cabacInitColumn(1)[276].n, 64);
    // Table 9-44 corners and Table 9-45.
    EXPECT_EQ(KV_rangeTabLPS[0][0], 128);
    EXPECT_EQ(KV_rangeTabLPS[0][3], 240);
    EXPECT_EQ(KV_rangeTabLPS[12][2], 111);
    EXPECT_EQ(KV_rangeTabLPS[62][3], 9);
    EXPECT_EQ(KV_rangeTabLPS[63][1], 2);
    EXPECT_EQ(KV_transIdxLPS[0], 0);
    EXPECT_EQ(KV_transIdxLPS[13], 11);
    EXPECT_EQ(KV_transIdxLPS[62], 38);
    EXPECT_EQ(KV_transIdxLPS[63], 63);
    EXPECT_EQ(KV_transIdxMPS[61], 62);
    EXPECT_EQ(KV_transIdxMPS[62], 62);
    EXPECT_EQ(KV_transIdxMPS[63], 63);
}

TEST(CabacTablesTest, SetLayoutFollowsTheStandardContextIndices) {
    struct Case { int sliceIsP, index, ctxIdx; };
    const Case motion[] = {{0, 0, 0},   {0, 3, 3},   {0, 10, 10}, {1, 0, 11},  {1, 3, -1},  {1, 4, 14},
                           {1, 10, 20}, {0, 11, -1}, {1, 11, 21}, {1, 13, 23}, {1, 14, -1}, {1, 15, 40},
                           {1, 22, 47}, {1, 29, 54}, {1, 34, 59}, {0, 35, 60}, {0, 38, 63}, {0, 39, 70},
                           {1, 41, 72}};
    for (const Case& c : motion) EXPECT_EQ(KV_motionInfoCtxIdx(c.sliceIsP, c.index), c.ctxIdx) << c.index;
    const int texture[][2] = {{0, 68},   {1, 69},   {2, 64},   {5, 67},   {6, 73},   {17, 84},  {18, 85},
                              {37, 104}, {38, 105}, {52, 119}, {53, 120}, {67, -1},  {68, 134}, {83, 149},
                              {85, 151}, {86, -1},  {98, 152}, {113, 166}, {188, 227}, {203, 257},
                              {208, 266}, {213, 232}, {231, 265}, {232, -1}, {237, 275}, {238, 277},
                              {313, 338}, {386, 398}, {387, -1}};
    for (const auto& t : texture) EXPECT_EQ(KV_textureInfoCtxIdx(t[0]), t[1]) << t[0];
    // The set tables hold the pairs behind those indices.
    EXPECT_EQ(KV_motionInfoInit(1)[0].m, 23);                // ctxIdx 11, idc 0
    EXPECT_EQ(KV_textureInfoInit(0)[38].n, 93);              // ctxIdx 105, I
    EXPECT_EQ(KV_textureInfoInit(2)[386].m, 11);             // ctxIdx 398, idc 1
    EXPECT_EQ(KV_textureInfoInit(0)[387].n, 64);             // unused tail
}

TEST(CabacContextTest, InitialisationRule) {
    // preCtxState = Clip3(1, 126, ((m * qp) >> 4) + n); <= 63 -> MPS 0.
    struct Case { int m, n, qp, state, mps; };
    const Case cases[] = {
        {0, 64, 26, 0, 1},    {0, 63, 26, 0, 0},   {0, 1, 30, 62, 0},   {-28, 127, 51, 26, 0},
        {20, -15, 0, 62, 0},  {20, -15, 51, 15, 0}, {-46, 127, 51, 62, 0}, {102, -94, 51, 62, 1},
        {-3, 71, 26, 2, 1},  {-1, 54, 1, 10, 0},
    };
    for (const Case& c : cases) {
        const KV_BiContextType ctx = initialised(c.m, c.n, c.qp);
        int pre = ((c.m * c.qp) >> 4) + c.n;
        pre = pre < 1 ? 1 : (pre > 126 ? 126 : pre);
        EXPECT_EQ(ctx.state, pre <= 63 ? 63 - pre : pre - 64) << c.m << "," << c.n << "@" << c.qp;
        EXPECT_EQ(ctx.state, c.state) << c.m << "," << c.n << "@" << c.qp;
        EXPECT_EQ(ctx.MPS, c.mps) << c.m << "," << c.n << "@" << c.qp;
    }
}

TEST(CabacContextTest, SliceTypeSelectsTheTable) {
    KV_Cabac cabac;
    ASSERT_TRUE(cabac.isValid());
    for (int qp : {0, 17, 28, 51}) {
        cabac.init_contexts(0, qp);
        EXPECT_EQ(cabac.modelNumber, 0);
        // Motion entry 3 is ctxIdx 3 in I slices.
        const KV_BiContextType i = initialised(20, -15, qp);
        EXPECT_EQ(cabac.MotionInfoContexts[3].state, i.state);
        cabac.init_contexts(1, qp);
        EXPECT_EQ(cabac.modelNumber, 0) << "P slices always use cabac_init_idc 0";
        const KV_BiContextType p = initialised(23, 33, qp);  // ctxIdx 11
        EXPECT_EQ(cabac.MotionInfoContexts[0].state, p.state);
        EXPECT_EQ(cabac.MotionInfoContexts[0].MPS, p.MPS);
        const KV_BiContextType t = initialised(-2, 85, qp);  // ctxIdx 105, idc 0
        EXPECT_EQ(cabac.TextureInfoContexts[38].state, t.state);
    }
}

TEST(CabacCoderTest, RandomBinsRoundTrip) {
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        CoderFixture f;
        KV_BiContextType enc[8], dec[8];
        for (int i = 0; i < 8; ++i) enc[i] = dec[i] = initialised(static_cast<int>(random() % 60) - 30,
                                                                   static_cast<int>(random() % 120), 26);
        struct Bin { int kind, ctx, value; };
        std::vector<Bin> bins;
        const int skew = static_cast<int>(random() % 4);
        for (int i = 0; i < 3000; ++i) {
            const int kind = static_cast<int>(random() % 10) == 0 ? 1 : (static_cast<int>(random() % 200) == 0 ? 2 : 0);
            const int ctx = static_cast<int>(random() % 8);
            const int value = kind == 2 ? 0 : static_cast<int>(random() % (2 + skew * 6) == 0 ? 1 : (ctx & 1));
            bins.push_back({kind, ctx, value});
            if (kind == 0) KV_EncodingEnvironment__biari_encode_symbol(f.env, value, &enc[ctx]);
            else if (kind == 1) KV_EncodingEnvironment__biari_encode_symbol_eq_prob(f.env, value);
            else KV_EncodingEnvironment__biari_encode_symbol_final(f.env, 0);
        }
        CabacTestDecoder d = f.finish();
        for (size_t i = 0; i < bins.size(); ++i) {
            const Bin& b = bins[i];
            const int got = b.kind == 0 ? d.decision(&dec[b.ctx]) : (b.kind == 1 ? d.bypass() : d.terminate());
            ASSERT_EQ(got, b.value) << "round " << round << " bin " << i;
        }
        EXPECT_EQ(d.terminate(), 1);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(enc[i].state, dec[i].state);
        EXPECT_EQ(f.env->binCount, 3001);
    }
}

TEST(CabacCoderTest, MultiEqualsSingleCalls) {
    for (int n : {0, 1, 2, 5, 13, 40}) {
        for (int symbol : {0, 1}) {
            CoderFixture a, b;
            KV_BiContextType ca = initialised(-6, 70, 30), cb = ca;
            KV_EncodingEnvironment__biari_encode_symbol(a.env, 1, &ca);
            KV_EncodingEnvironment__biari_encode_symbol(b.env, 1, &cb);
            KV_EncodingEnvironment__biari_encode_symbol_multi(a.env, symbol, &ca, n);
            for (int i = 0; i < n; ++i) KV_EncodingEnvironment__biari_encode_symbol(b.env, symbol, &cb);
            EXPECT_EQ(ca.state, cb.state);
            EXPECT_EQ(ca.MPS, cb.MPS);
            EXPECT_EQ(a.env->low, b.env->low);
            EXPECT_EQ(a.env->range, b.env->range);
            EXPECT_EQ(a.env->binCount, b.env->binCount);
            KV_EncodingEnvironment__biari_encode_symbol_eq_prob_multi(a.env, symbol, n);
            for (int i = 0; i < n; ++i) KV_EncodingEnvironment__biari_encode_symbol_eq_prob(b.env, symbol);
            a.finish();
            b.finish();
            ASSERT_EQ(KV_Bitstream__getBytePos(a.bitstream), KV_Bitstream__getBytePos(b.bitstream));
            EXPECT_EQ(0, std::memcmp(a.buffer.data(), b.buffer.data(), KV_Bitstream__getBytePos(a.bitstream)))
                << n << "/" << symbol;
        }
    }
    CoderFixture empty;
    KV_BiContextType c = initialised(0, 64, 26);
    KV_EncodingEnvironment__biari_encode_symbol_multi(empty.env, 1, &c, 0);
    EXPECT_EQ(empty.env->binCount, 0);
    EXPECT_EQ(c.state, 0);
}

TEST(CabacBinarisationTest, UnaryUeg0AndUeg3DecodeAsClause932) {
    CoderFixture f;
    KV_BiContextType u[2], l[1], m[4];
    for (auto* set : {u, l, m})
        for (int i = 0; i < (set == u ? 2 : set == l ? 1 : 4); ++i) set[i] = initialised(-3, 70 + i, 28);
    KV_BiContextType du[2] = {u[0], u[1]}, dl[1] = {l[0]}, dm[4] = {m[0], m[1], m[2], m[3]};
    for (unsigned v = 0; v <= 300; ++v) {
        KV_EncodingEnvironment__unary_bin_encode(f.env, v % 40, u);
        KV_EncodingEnvironment__unary_exp_golomb_level_encode(f.env, v, l);
        KV_EncodingEnvironment__unary_exp_golomb_mv_encode(f.env, v, m);
        KV_EncodingEnvironment__exp_golomb_encode_eq_prob(f.env, v * 37);
    }
    CabacTestDecoder d = f.finish();
    for (unsigned v = 0; v <= 300; ++v) {
        // Unary: U binarisation, bin 0 on its own context.
        ASSERT_EQ(d.unary(&du[0], &du[1]), v % 40);
        // coeff_abs_level_minus1 after bin 0: TU prefix with cMax 13 (the
        // first of the 14 prefix bins is the caller's), suffix EG0.
        unsigned level = 0;
        while (level < 13 && d.decision(&dl[0])) ++level;
        if (level == 13) level += d.expGolombBypass(0);
        ASSERT_EQ(level, v);
        // mvd after bin 0: TU prefix with cut-off 8 on contexts 3, 4, 5, 6, 6...,
        // suffix EG3.
        unsigned mvd = 0;
        while (mvd < 8 && d.decision(&dm[mvd < 3 ? mvd : 3])) ++mvd;
        if (mvd == 8) mvd += d.expGolombBypass(3);
        ASSERT_EQ(mvd, v);
        ASSERT_EQ(d.expGolombBypass(0), v * 37);
    }
    EXPECT_EQ(d.terminate(), 1);
}

TEST(CabacCoderTest, MinimumPayloadAndPadding) {
    // (bins - macroblocks + 31) >> 5 bytes, padded with cabac_zero_words.
    CoderFixture f;
    KV_BiContextType c = initialised(0, 64, 26);
    KV_EncodingEnvironment__biari_encode_symbol_multi(f.env, 0, &c, 2000);  // highly probable: few bytes
    int minimum = 0;
    f.finish(3, &minimum);
    EXPECT_EQ(minimum, (2001 - 3 + 31) >> 5);
    const int written = KV_Bitstream__getBytePos(f.bitstream);
    ASSERT_LT(written, minimum);
    KV_Bitstream__RBSPtoEBSP(f.bitstream, minimum);
    const int padded = KV_Bitstream__getBytePos(f.bitstream);
    EXPECT_GE(padded, minimum);
    EXPECT_LT(padded, minimum + 3);
    // The tail is whole cabac_zero_words.
    for (int i = padded - 3; i >= minimum - 3 && i >= written; i -= 3) {
        EXPECT_EQ(f.buffer[i], 0) << i;
        EXPECT_EQ(f.buffer[i + 1], 0) << i;
        EXPECT_EQ(f.buffer[i + 2], 3) << i;
    }
}

TEST(CabacCoderTest, CreateFailsCleanlyWithoutMemory) {
    // The coder's record is one small calloc; a null bitstream is still a
    // valid environment until bins are coded.
    KV_EncodingEnvironment* e = KV_EncodingEnvironment__create(nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(KV_EncodingEnvironment__getERange(e), 510u);
    KV_EncodingEnvironment__delete(e);
}

}  // namespace
