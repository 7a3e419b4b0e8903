// The CABAC syntax-element writer against a test-side parser written from
// ITU-T H.264 clauses 7.3.5 and 9.3 (binarisations, ctxIdxInc derivations)
// over the decoding engine of clause 9.3.3.2: hand-filled macroblock
// records go through the writer and come back as the same values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "CabacTestDecoder.h"
#include "KV_Bitstream.h"
#include "KV_Cabac.h"
#include "KV_Macroblock.h"
#include "KV_SyntaxElementCabac.h"

namespace {

constexpr int kQp = 28;

// A P slice of hand-filled records written by KV_SyntaxElementCabac.
struct WriterFixture {
    std::vector<uint8_t> buffer = std::vector<uint8_t>(1 << 15);
    KV_Bitstream* bitstream = KV_Bitstream__create(static_cast<int>(buffer.size()), buffer.data());
    // Reference indices of two macroblocks side by side (8 x 4 blocks).
    signed char refIdx[4][8] = {};
    signed char* rows[4] = {refIdx[0], refIdx[1], refIdx[2], refIdx[3]};
    KV_SyntaxElementCabac writer{bitstream, rows};
    signed char codedModes[16] = {};
    KV_Macroblock mbs[2];

    explicit WriterFixture(int type = 1) {
        EXPECT_TRUE(writer.isValid());
        for (KV_Macroblock& m : mbs) EXPECT_TRUE(m.init(0, &writer, codedModes));
        writer.initSlice(type, kQp);
        KV_Bitstream__arienco_start_encoding(bitstream);
        writer.startEncodingSliceData();
    }
    ~WriterFixture() { KV_Bitstream__delete(bitstream); }
    CabacTestDecoder finish(int macroblocks) {
        writer.stopEncodingSliceData(macroblocks);
        return CabacTestDecoder(buffer.data(), static_cast<size_t>(KV_Bitstream__getBytePos(bitstream)), 0);
    }
};

// Parser state: the decoder's own copy of the contexts, addressed by ctxIdx.
struct Parser {
    KV_Cabac contexts;
    CabacTestDecoder& d;
    Parser(CabacTestDecoder& decoder, int type) : d(decoder) { contexts.init_contexts(type, kQp); }
    KV_BiContextType* ctx(int ctxIdx) {
        for (int i = 0; i < KV_MOTION_CONTEXT_COUNT; ++i)
            if (KV_motionInfoCtxIdx(1, i) == ctxIdx) return &contexts.MotionInfoContexts[i];
        for (int i = 0; i < KV_TEXTURE_CONTEXT_COUNT; ++i)
            if (KV_textureInfoCtxIdx(i) == ctxIdx) return &contexts.TextureInfoContexts[i];
        ADD_FAILURE() << "no context " << ctxIdx;
        return &contexts.MotionInfoContexts[0];
    }
    int bin(int ctxIdx) { return d.decision(ctx(ctxIdx)); }

    // mvd_lX: prefix TU (cMax 9) with ctxIdxInc by the neighbours' sum, then
    // 3, 4, 5, 6, 6..; suffix EG3; sign.
    int mvd(int component, int absSum) {
        const int base = component == 0 ? 40 : 47;
        const int inc = absSum < 3 ? 0 : (absSum <= 32 ? 1 : 2);
        if (!bin(base + inc)) return 0;
        int prefix = 1;
        static const int kInc[] = {3, 4, 5, 6, 6, 6, 6, 6};
        while (prefix < 9 && bin(base + kInc[prefix - 1])) ++prefix;
        int value = prefix;
        if (prefix == 9) value += static_cast<int>(d.expGolombBypass(3));
        return d.bypass() ? -value : value;
    }

    // residual_block_cabac (clause 7.3.5.3.3) of a block with maxNumCoeff
    // coefficients; returns the levels by scan position, or an empty vector
    // for coded_block_flag 0.
    std::vector<int> residual(int category, int maxCoeff, int cbfInc) {
        static const int kCbf[5] = {85, 89, 93, 97, 101};
        static const int kSig[5] = {105, 120, 134, 149, 152};
        static const int kLast[5] = {166, 181, 195, 210, 213};
        static const int kAbs[5] = {227, 237, 247, 257, 266};
        if (!bin(kCbf[category] + cbfInc)) return {};
        std::vector<int> levels(maxCoeff, 0);
        std::vector<int> significant;
        int numCoeff = maxCoeff;
        for (int i = 0; i < numCoeff - 1; ++i) {
            if (bin(kSig[category] + i)) {
                significant.push_back(i);
                if (bin(kLast[category] + i)) numCoeff = i + 1;
            }
        }
        if (significant.empty() || significant.back() != numCoeff - 1) significant.push_back(numCoeff - 1);
        int eq1 = 0, gt1 = 0;
        for (int k = static_cast<int>(significant.size()) - 1; k >= 0; --k) {
            const int inc0 = gt1 != 0 ? 0 : (1 + eq1 < 4 ? 1 + eq1 : 4);
            int absMinus1 = 0;
            if (bin(kAbs[category] + inc0)) {
                const int incN = 5 + (gt1 < 4 - (category == 3 ? 1 : 0) ? gt1 : 4 - (category == 3 ? 1 : 0));
                absMinus1 = 1;
                while (absMinus1 < 14 && bin(kAbs[category] + incN)) ++absMinus1;
                if (absMinus1 == 14) absMinus1 += static_cast<int>(d.expGolombBypass(0));
            }
            const int magnitude = absMinus1 + 1;
            if (magnitude == 1) ++eq1; else ++gt1;
            levels[significant[k]] = d.bypass() ? -magnitude : magnitude;
        }
        return levels;
    }
};

TEST(CabacSyntaxTest, MvdValuesRoundTripWithNeighbourContexts) {
    WriterFixture f;
    KV_Macroblock& left = f.mbs[0];
    KV_Macroblock& cur = f.mbs[1];
    cur.left = &left;
    f.writer.set_parameters(false, &cur);
    const int values[] = {0, 1, -1, 4, -4, 8, -8, 9, -9, 10, -10, 100, -100};
    const int neighbours[] = {0, 2, 3, 32, 33, -40};
    for (int n : neighbours) {
        left.mvdStore[(0 * 4 + 3) * 2 + 0] = static_cast<int16_t>(n);
        left.mvdStore[(1 * 4 + 3) * 2 + 1] = static_cast<int16_t>(n);
        for (int v : values) {
            f.writer.writeMVD(0, 0, v, 0);
            f.writer.writeMVD(0, 1, v, 1);
        }
    }
    f.writer.writeEndOfSlice(true);
    CabacTestDecoder d = f.finish(1);
    Parser p(d, 1);
    for (int n : neighbours) {
        for (int v : values) {
            EXPECT_EQ(p.mvd(0, std::abs(n)), v) << "neighbour " << n;
            EXPECT_EQ(p.mvd(1, std::abs(n)), v) << "neighbour " << n;
        }
    }
    EXPECT_EQ(d.terminate(), 1);
}

TEST(CabacSyntaxTest, LevelsRoundTripAcrossThePrefixCutOff) {
    struct Block { std::vector<int16_t> levels, runs; };
    const Block blocks[] = {
        {{1, 2, 14, 15, 16, 0}, {0, 0, 0, 0, 0, 0}},
        {{-16, -15, -14, -2, -1, 0}, {2, 1, 0, 3, 0, 0}},
        {{1, -1, 1, 1, -1, 2, 0}, {0, 0, 0, 0, 0, 9, 0}},  // last coefficient at position 15
        {{300, 0}, {15, 0}},                               // only position 15
        {{0}, {0}},                                        // coded_block_flag 0
    };
    WriterFixture f;
    f.writer.set_parameters(false, &f.mbs[0]);
    for (const Block& b : blocks) f.writer.writeRunLevel_LUMA_4x4(0, 0, b.levels.data(), b.runs.data());
    EXPECT_EQ(f.mbs[0].codedBlockBits, 1u << 1) << "block (0, 0) was coded with coefficients";
    f.writer.writeEndOfSlice(true);
    CabacTestDecoder d = f.finish(1);
    Parser p(d, 1);
    int inc = 0;  // inter macroblock without neighbours: condTermFlagA = condTermFlagB = 0
    for (const Block& b : blocks) {
        std::vector<int> expected(16, 0);
        int position = -1;
        for (size_t i = 0; b.levels[i] != 0; ++i) {
            position += b.runs[i] + 1;
            expected[position] = b.levels[i];
        }
        std::vector<int> got = p.residual(2, 16, inc);
        if (b.levels[0] == 0) {
            EXPECT_TRUE(got.empty());
        } else {
            EXPECT_EQ(got, expected);
        }
    }
    EXPECT_EQ(d.terminate(), 1);
}

TEST(CabacSyntaxTest, MacroblockWithoutCbpResetsLastDquant) {
    WriterFixture f;
    KV_Cabac fresh;
    fresh.init_contexts(1, kQp);
    f.writer.set_parameters(false, &f.mbs[0]);
    f.writer.writeCBP(1);
    f.writer.writeDquant(3);
    EXPECT_EQ(f.writer.lastDquant(), 3);
    f.writer.writeCBP(0);  // no mb_qp_delta follows
    EXPECT_EQ(f.writer.lastDquant(), 0);
    f.writer.writeCBP(1);
    f.writer.writeDquant(-2);  // first bin with ctxIdx 60 again
    EXPECT_EQ(f.writer.lastDquant(), -2);
    const KV_BiContextType& c61 = f.writer.cabac()->MotionInfoContexts[KV_Cabac::kMotionOffsetDquant + 1];
    EXPECT_EQ(c61.state, fresh.MotionInfoContexts[KV_Cabac::kMotionOffsetDquant + 1].state) << "ctxIdx 61 unused";
    f.writer.writeMB_skip(0);  // a skipped macroblock resets it too
    EXPECT_EQ(f.writer.lastDquant(), 0);
}

// Two P macroblocks through KV_Macroblock::write_one_macroblock: a P_8x8 with
// all four sub-macroblock types and three references, then a P_L0_16x16 to its
// right whose skip, reference and mvd contexts depend on the first.
TEST(CabacSyntaxTest, PMacroblocksRoundTrip) {
    WriterFixture f;
    static int16_t vectors[3][8][4][4][2];
    static int16_t predictions[3][8][4][4][2];
    std::memset(vectors, 0, sizeof vectors);
    std::memset(predictions, 0, sizeof predictions);
    KV_LevelRun dc[3] = {};
    KV_LevelRun ac[6][4] = {};
    KV_Macroblock& a = f.mbs[0];
    KV_Macroblock& b = f.mbs[1];

    // Macroblock A: P_8x8, areas 8x8 (ref 2), 8x4 (ref 0), 4x8 (ref 1), 4x4 (ref 2).
    a.set_parameters(kQp, 0, 0, 1, 0);
    a.mbType = 8;
    const int sub[4] = {4, 5, 6, 7};
    const int refs[4] = {2, 0, 1, 2};
    for (int area = 0; area < 4; ++area) {
        a.subMbType[area] = static_cast<int8_t>(sub[area]);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) f.refIdx[(area / 2) * 2 + y][(area % 2) * 2 + x] = static_cast<signed char>(refs[area]);
    }
    // The generator steps in unsigned arithmetic, which wraps; signed would overflow.
    uint32_t state = 1;
    for (int r = 0; r < 3; ++r)
        for (int k = 4; k < 8; ++k)
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x) {
                    state = state * 1103515245u + 12345u;
                    const int seed = static_cast<int>(state);
                    vectors[r][k][y][x][0] = static_cast<int16_t>((seed >> 8) % 41 - 20);
                    vectors[r][k][y][x][1] = static_cast<int16_t>((seed >> 16) % 25 - 12);
                    predictions[r][k][y][x][0] = static_cast<int16_t>((seed >> 4) % 5 - 2);
                }
    a.cbp = 0;
    bool topSkipped = false;
    a.write_one_macroblock(dc, ac, true, false, 2, 0, 1, &topSkipped, 0, 0, f.rows, vectors, predictions);

    // Macroblock B: P_L0_16x16 with reference 1 and cbp 16 (chroma DC only).
    b.set_parameters(kQp, 0, 0, 1, -1);
    b.left = &a;
    b.mbType = 1;
    for (int i = 0; i < 4; ++i) b.subMbType[i] = 1;
    for (int y = 0; y < 4; ++y)
        for (int x = 4; x < 8; ++x) f.refIdx[y][x] = 1;
    vectors[1][1][0][0][0] = 37;
    vectors[1][1][0][0][1] = -5;
    b.cbp = 16;
    dc[1].levels[0] = 3;
    dc[1].levels[1] = 0;
    dc[2].levels[0] = 0;
    b.write_one_macroblock(dc, ac, true, true, 2, 0, 1, &topSkipped, 4, 0, f.rows, vectors, predictions);

    CabacTestDecoder d = f.finish(2);
    Parser p(d, 1);
    // A: mb_skip_flag 0 (no neighbours), mb_type P_8x8 = 0 0 1 on ctxIdx 14, 15, 16.
    EXPECT_EQ(p.bin(11), 0);
    EXPECT_EQ(p.bin(14), 0);
    EXPECT_EQ(p.bin(15), 0);
    EXPECT_EQ(p.bin(16), 1);
    // sub_mb_type: 8x8 "1", 8x4 "00", 4x8 "011", 4x4 "010" on 21, 22, 23.
    EXPECT_EQ(p.bin(21), 1);
    EXPECT_EQ(p.bin(21), 0); EXPECT_EQ(p.bin(22), 0);
    EXPECT_EQ(p.bin(21), 0); EXPECT_EQ(p.bin(22), 1); EXPECT_EQ(p.bin(23), 1);
    EXPECT_EQ(p.bin(21), 0); EXPECT_EQ(p.bin(22), 1); EXPECT_EQ(p.bin(23), 0);
    // ref_idx of the four areas: ctxIdxInc = (A > 0) + 2 (B > 0) inside the macroblock.
    auto refIdx = [&](int inc) {
        if (!p.bin(54 + inc)) return 0;
        if (!p.bin(58)) return 1;
        int v = 2;
        while (p.bin(59)) ++v;
        return v;
    };
    EXPECT_EQ(refIdx(0), 2);
    EXPECT_EQ(refIdx(1), 0);          // left area has 2
    EXPECT_EQ(refIdx(2), 1);          // upper area has 2
    EXPECT_EQ(refIdx(1 + 2 * 0), 2);  // left 1, upper 0
    // mvds of the sub-partitions in order, with their stored neighbours.
    int16_t store[4][4][2] = {};
    auto absSum = [&](int x, int y, int c) {
        return (x > 0 ? std::abs(store[y][x - 1][c]) : 0) + (y > 0 ? std::abs(store[y - 1][x][c]) : 0);
    };
    static const int kStepX[8] = {4, 4, 4, 2, 2, 2, 1, 1};
    static const int kStepY[8] = {4, 4, 2, 4, 2, 1, 2, 1};
    for (int area = 0; area < 4; ++area) {
        const int k = sub[area], r = refs[area];
        const int x0 = (area % 2) * 2, y0 = (area / 2) * 2;
        for (int y = y0; y < y0 + 2; y += kStepY[k])
            for (int x = x0; x < x0 + 2; x += kStepX[k]) {
                const int mx = vectors[r][k][y][x][0] - predictions[r][k][y][x][0];
                const int my = vectors[r][k][y][x][1] - predictions[r][k][y][x][1];
                EXPECT_EQ(p.mvd(0, absSum(x, y, 0)), mx) << area << ":" << x << "," << y;
                EXPECT_EQ(p.mvd(1, absSum(x, y, 1)), my) << area << ":" << x << "," << y;
                for (int j = y; j < y + kStepY[k]; ++j)
                    for (int i = x; i < x + kStepX[k]; ++i) {
                        store[j][i][0] = static_cast<int16_t>(mx);
                        store[j][i][1] = static_cast<int16_t>(my);
                    }
            }
    }
    // coded_block_pattern 0: four luma bins (no neighbours: ctxIdxInc from own bits), chroma bin.
    EXPECT_EQ(p.bin(73 + 0), 0);
    EXPECT_EQ(p.bin(73 + 1), 0);
    EXPECT_EQ(p.bin(73 + 2), 0);
    EXPECT_EQ(p.bin(73 + 3), 0);
    EXPECT_EQ(p.bin(77), 0);
    EXPECT_EQ(d.terminate(), 0) << "end_of_slice_flag after A";

    // B: mb_skip_flag with A coded (ctxIdxInc 1), P_L0_16x16 = 0 0 0.
    EXPECT_EQ(p.bin(12), 0);
    EXPECT_EQ(p.bin(14), 0);
    EXPECT_EQ(p.bin(15), 0);
    EXPECT_EQ(p.bin(16), 0);
    EXPECT_EQ(refIdx(0), 1) << "A's block on the left holds reference 0";
    const int leftX = std::abs(store[0][3][0]), leftY = std::abs(store[0][3][1]);
    EXPECT_EQ(p.mvd(0, leftX), 37 - predictions[1][1][0][0][0]);
    EXPECT_EQ(p.mvd(1, leftY), -5 - predictions[1][1][0][0][1]);
    // cbp 16: luma bins with A's cbp 0 on the left and no macroblock above
    // (condTermFlagA 1 for every block, condTermFlagB 1 in the lower row), chroma 1 then 0.
    EXPECT_EQ(p.bin(73 + 1), 0);
    EXPECT_EQ(p.bin(73 + 1), 0);
    EXPECT_EQ(p.bin(73 + 1 + 2), 0);
    EXPECT_EQ(p.bin(73 + 1 + 2), 0);
    EXPECT_EQ(p.bin(77 + 0), 1);
    EXPECT_EQ(p.bin(81 + 0), 0);
    // mb_qp_delta -1 (code number 2) after A without one: ctxIdx 60, then 62, 63.
    EXPECT_EQ(p.bin(60), 1);
    EXPECT_EQ(p.bin(62), 1);
    EXPECT_EQ(p.bin(63), 0);
    // Chroma DC: Cb with the single level 3, Cr not coded (inter, no coded neighbours).
    std::vector<int> cb = p.residual(3, 4, 0);
    EXPECT_EQ(cb, (std::vector<int>{3, 0, 0, 0}));
    EXPECT_TRUE(p.residual(3, 4, 0).empty());
    EXPECT_EQ(d.terminate(), 1) << "end_of_slice_flag after the last macroblock";
}

}  // namespace
