// CAVLC writer: every residual block read back by a test-side reader written
// from ITU-T H.264 clause 9.2 (level, suffix-length, total_zeros and
// run_before logic; the code tables are matched as prefix codes), the
// boundary cases of the level code, header elements, and spot checks of the
// code tables against the standard's printed entries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "H264HeaderReader.h"
#include "KV_Bitstream.h"
#include "KV_CavlcTables.h"
#include "KV_LoopFilterTables.h"
#include "KV_Macroblock.h"
#include "KV_SyntaxElementCavlc.h"

namespace {

// Reads the next code of `table` (entries of `count` codes); its index.
int readCode(h264read::BitReader& r, const KV_VlcCode* table, int count) {
    uint32_t value = 0;
    for (int len = 1; len <= 16; ++len) {
        value = (value << 1) | r.u(1);
        for (int i = 0; i < count; ++i)
            if (table[i].length == static_cast<uint32_t>(len) && table[i].code == value) return i;
    }
    return -1;
}

struct Block {
    std::vector<int> levels;  // scan order, nonzero
    std::vector<int> runs;
};

// Clause 9.2: residual_block_cavlc for one block.
Block readBlock(h264read::BitReader& r, int nC, int maxCoeff) {
    const int column = nC < 0 ? 4 : nC < 2 ? 0 : nC < 4 ? 1 : nC < 8 ? 2 : 3;
    const int token = readCode(r, &KV_coeffTokenTable[column][0][0], 17 * 4);
    EXPECT_GE(token, 0);
    const int totalCoeff = token / 4, trailingOnes = token % 4;
    Block b;
    if (totalCoeff == 0) return b;
    std::vector<int> level(totalCoeff);  // highest frequency first
    int suffixLength = totalCoeff > 10 && trailingOnes < 3 ? 1 : 0;
    for (int i = 0; i < totalCoeff; ++i) {
        if (i < trailingOnes) {
            level[i] = r.u(1) ? -1 : 1;
            continue;
        }
        int prefix = 0;
        while (r.u(1) == 0 && prefix < 32) ++prefix;
        int levelCode = (prefix < 15 ? prefix : 15) << suffixLength;
        int suffixSize = suffixLength;
        if (prefix == 14 && suffixLength == 0) suffixSize = 4;
        if (prefix >= 15) suffixSize = prefix - 3;
        if (suffixSize > 0) levelCode += static_cast<int>(r.u(suffixSize));
        if (prefix >= 15 && suffixLength == 0) levelCode += 15;
        if (prefix >= 16) levelCode += (1 << (prefix - 3)) - 4096;
        if (i == trailingOnes && trailingOnes < 3) levelCode += 2;
        level[i] = levelCode % 2 == 0 ? (levelCode + 2) >> 1 : (-levelCode - 1) >> 1;
        if (suffixLength == 0) suffixLength = 1;
        if (std::abs(level[i]) > (3 << (suffixLength - 1)) && suffixLength < 6) ++suffixLength;
    }
    int zerosLeft = 0;
    if (totalCoeff < maxCoeff) {
        zerosLeft = maxCoeff == 4 ? readCode(r, KV_totalZerosChromaDcTable[totalCoeff - 1], 4 - (totalCoeff - 1))
                                  : readCode(r, KV_totalZerosTable[totalCoeff - 1], 16 - (totalCoeff - 1));
    }
    std::vector<int> run(totalCoeff, 0);
    for (int i = 0; i < totalCoeff - 1; ++i) {
        if (zerosLeft > 0) {
            const int row = (zerosLeft > 7 ? 7 : zerosLeft) - 1;
            run[i] = readCode(r, KV_runBeforeTable[row], row == 6 ? 15 : row + 2);
        }
        zerosLeft -= run[i];
    }
    run[totalCoeff - 1] = zerosLeft;
    for (int i = totalCoeff - 1; i >= 0; --i) {
        b.levels.push_back(level[i]);
        b.runs.push_back(run[i]);
    }
    return b;
}

struct Fixture {
    uint8_t buffer[4096] = {};
    KV_Bitstream* bs = KV_Bitstream__create(sizeof buffer, buffer);
    KV_SyntaxElementCavlc writer{bs, nullptr};
    KV_Macroblock mb;
    signed char modes[16] = {};
    Fixture() {
        mb.init(1, &writer, modes);
        mb.set_parameters(26, 0, 0, 1, 0);
        writer.set_parameters(false, &mb);
    }
    ~Fixture() { KV_Bitstream__delete(bs); }
    h264read::BitReader reader() {
        KV_Bitstream__SODBtoRBSP(bs);
        return h264read::BitReader(std::vector<uint8_t>(buffer, buffer + KV_Bitstream__getBytePos(bs)));
    }
};

void toRunLevel(const Block& b, KV_LevelRun* out) {
    for (size_t i = 0; i < b.levels.size(); ++i) {
        out->levels[i] = static_cast<int16_t>(b.levels[i]);
        out->runs[i] = static_cast<int16_t>(b.runs[i]);
    }
    out->levels[b.levels.size()] = 0;
}

TEST(CavlcTest, RandomBlocksRoundTripThroughAClause92Reader) {
    std::mt19937 rng(7);
    struct Kind { int maxCoeff; int nC; };
    const Kind kinds[] = {{16, 0}, {16, 1}, {16, 2}, {16, 5}, {16, 9}, {15, 3}, {4, -1}};
    for (const Kind& k : kinds) {
        for (int trial = 0; trial < 300; ++trial) {
            Fixture f;
            // Neighbour counts inside the macroblock give nC for block (1, 1).
            f.mb.totalCoeff[6 - 4] = static_cast<uint8_t>(k.nC < 0 ? 0 : k.nC);
            f.mb.totalCoeff[6 - 1] = static_cast<uint8_t>(k.nC < 0 ? 0 : k.nC);
            Block b;
            int position = k.maxCoeff == 15 ? 1 : 0;
            const int count = static_cast<int>(rng() % (k.maxCoeff + 1));
            const int big = trial % 3 == 0 ? 2063 : (trial % 3 == 1 ? 40 : 3);
            for (int i = 0; i < count && position < (k.maxCoeff == 15 ? 16 : k.maxCoeff); ++i) {
                const int slack = (k.maxCoeff == 15 ? 16 : k.maxCoeff) - position - (count - i);
                const int run = slack > 0 ? static_cast<int>(rng() % (slack + 1)) : 0;
                int level = 1 + static_cast<int>(rng() % big);
                if (rng() % 2) level = -level;
                b.levels.push_back(level);
                b.runs.push_back(run);
                position += run + 1;
            }
            KV_LevelRun lr;
            toRunLevel(b, &lr);
            if (k.maxCoeff == 4)
                f.writer.writeRunLevel_CHROMA_DC(lr.levels, lr.runs, 0);
            else if (k.maxCoeff == 15)
                f.writer.writeRunLevel_LUMA_16AC(1, 1, lr.levels, lr.runs);
            else
                f.writer.writeRunLevel_LUMA_4x4(1, 1, lr.levels, lr.runs);
            h264read::BitReader r = f.reader();
            const Block back = readBlock(r, k.maxCoeff == 4 ? -1 : k.nC, k.maxCoeff);
            ASSERT_EQ(back.levels, b.levels) << "maxCoeff " << k.maxCoeff << " nC " << k.nC << " trial " << trial;
            // The first coefficient's run is implied by the block size for the reader.
            if (!b.levels.empty()) {
                std::vector<int> runs = b.runs;
                ASSERT_EQ(std::vector<int>(back.runs.begin() + 1, back.runs.end()),
                          std::vector<int>(runs.begin() + 1, runs.end()));
            }
            EXPECT_FALSE(r.moreThanTrailing());
            const int p = k.maxCoeff == 4 ? 17 : 6;
            EXPECT_EQ(f.mb.totalCoeff[p], b.levels.size());
            EXPECT_EQ((f.mb.codedBlockBits >> p) & 1u, b.levels.empty() ? 0u : 1u);
        }
    }
}

TEST(CavlcTest, EmptyBlockWritesOnlyTheToken) {
    Fixture f;
    KV_LevelRun lr{};
    f.mb.totalCoeff[1] = 9;  // stale count must be replaced
    f.writer.writeRunLevel_LUMA_4x4(0, 0, lr.levels, lr.runs);
    EXPECT_EQ(KV_Bitstream__getBitsWritten(f.bs), 1) << "coeff_token(0, 0) at nC 0 is the single bit 1";
    EXPECT_EQ(f.mb.totalCoeff[1], 0);
    EXPECT_EQ(f.mb.codedBlockBits, 0u);
}

TEST(CavlcTest, LevelCodeBoundaries) {
    // A single coefficient at the last position (no trailing one): the first
    // level's code is reduced by 2 (levelCode = 2 * level - 4 for positive,
    // -2 * level - 3 for negative levels).
    struct Case { int level; int expectedBits; };
    // Token TC 1 T1 0 at nC 0 is 6 bits; total_zeros(1, 15) is 9 bits.
    const Case cases[] = {
        {8, 6 + 13 + 9},           // levelCode 12 -> prefix 12 (13 bits)
        {-8, 6 + 14 + 9},          // levelCode 13 -> prefix 13 (14 bits)
        {9, 6 + 15 + 4 + 9},       // levelCode 14 -> prefix 14 + 4-bit suffix
        {16, 6 + 15 + 4 + 9},      // levelCode 28
        {-16, 6 + 15 + 4 + 9},     // levelCode 29: last of the 4-bit suffix
        {17, 6 + 16 + 12 + 9},     // levelCode 30 -> prefix 15 + 12-bit suffix
    };
    for (const Case& c : cases) {
        Fixture f;
        KV_LevelRun lr{};
        lr.levels[0] = static_cast<int16_t>(c.level);
        lr.runs[0] = 15;
        f.writer.writeRunLevel_LUMA_4x4(0, 0, lr.levels, lr.runs);
        EXPECT_EQ(KV_Bitstream__getBitsWritten(f.bs), c.expectedBits) << c.level;
        h264read::BitReader r = f.reader();
        EXPECT_EQ(readBlock(r, 0, 16).levels, std::vector<int>{c.level});
    }
}

TEST(CavlcTest, SuffixLengthStartsAtOneForManyCoefficients) {
    Fixture f;
    KV_LevelRun lr{};
    for (int i = 0; i < 11; ++i) {
        lr.levels[i] = static_cast<int16_t>(i < 9 ? 2 : 1);
        lr.runs[i] = 0;
    }
    f.writer.writeRunLevel_LUMA_4x4(0, 0, lr.levels, lr.runs);
    h264read::BitReader r = f.reader();
    const Block b = readBlock(r, 0, 16);
    EXPECT_EQ(b.levels.size(), 11u);
    EXPECT_EQ(b.levels[0], 2);
}

TEST(CavlcTest, FullBlocksWriteNoTotalZerosAndSingleCoefficientsNoRunBefore) {
    Fixture f;
    KV_LevelRun lr{};
    for (int i = 0; i < 16; ++i) lr.levels[i] = 1, lr.runs[i] = 0;
    f.writer.writeRunLevel_LUMA_4x4(0, 0, lr.levels, lr.runs);
    // coeff_token(16, 3) at nC 0 (16 bits), three sign bits, 13 levels of 1
    // (levelCode 0 then 0 at suffix length 1: "1", then "10" each).
    EXPECT_EQ(KV_Bitstream__getBitsWritten(f.bs), 16 + 3 + 1 + 12 * 2);
    Fixture g;
    KV_LevelRun one{};
    one.levels[0] = 1;
    one.runs[0] = 3;
    g.writer.writeRunLevel_CHROMA_DC(one.levels, one.runs, 1);
    // chroma DC token(1, 1) "1" (1 bit), sign, total_zeros(1, 3) "000".
    EXPECT_EQ(KV_Bitstream__getBitsWritten(g.bs), 1 + 1 + 3);
    EXPECT_EQ(g.mb.totalCoeff[18], 1);
}

TEST(CavlcTest, HeaderElements) {
    {
        Fixture f;  // a P slice without skips: ue(0) before each macroblock
        f.writer.initSlice(1, 26);
        f.writer.writeMB_skip(1);
        f.writer.writeMB_skip(2);
        EXPECT_EQ(KV_Bitstream__getBitsWritten(f.bs), 2);
        f.writer.writeMB_skip(0);
        f.writer.writeMB_skip(0);
        f.writer.writeMB_skip(0);
        f.writer.startEncodingSliceData();
        f.writer.stopEncodingSliceData(0);  // trailing skips: ue(3) = 00100
        h264read::BitReader r = f.reader();
        EXPECT_EQ(r.ue(), 0u);
        EXPECT_EQ(r.ue(), 0u);
        EXPECT_EQ(r.ue(), 3u);
    }
    {
        Fixture f;
        f.writer.set_parameters(true, &f.mb);
        f.writer.writeCBP(47);  // intra cbp 47 -> code 0
        f.writer.set_parameters(false, &f.mb);
        f.writer.writeCBP(0);  // inter cbp 0 -> code 0
        EXPECT_EQ(KV_Bitstream__getBitsWritten(f.bs), 2);
        f.writer.writeRefFrame(0, 0, 0, 0, 1, 1);  // te(v) with range 1: ref 1 is the bit 0
        f.writer.writeRefFrame(0, 0, 0, 0, 0, 1);
        h264read::BitReader r = f.reader();
        r.u(2);
        EXPECT_EQ(r.u(1), 0u);
        EXPECT_EQ(r.u(1), 1u);
    }
    {
        Fixture f;
        f.writer.writeMB_type(6, 1);  // P picture: ue(v - 1)
        f.writer.writeMB_type(6, 0);  // I picture: ue(v)
        const signed char modes[16] = {-1, 0, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 3};
        f.writer.writeIntraPredMode(modes);
        h264read::BitReader r = f.reader();
        EXPECT_EQ(r.ue(), 5u);
        EXPECT_EQ(r.ue(), 6u);
        EXPECT_EQ(r.u(1), 1u);
        EXPECT_EQ(r.u(4), 0u);
        EXPECT_EQ(r.u(4), 7u);
    }
}

TEST(CavlcTest, NeighbourCountsGiveNc) {
    Fixture f;
    KV_Macroblock left, up;
    signed char modes[16] = {};
    left.init(1, &f.writer, modes);
    up.init(1, &f.writer, modes);
    left.set_parameters(26, 0, 0, 1, 0);
    up.set_parameters(26, 0, 0, 1, 0);
    left.totalCoeff[4] = 3;  // block (3, 0) of the left macroblock
    left.codedBlockBits = 1u << 4;
    up.totalCoeff[13] = 6;  // block (0, 3) of the upper macroblock
    up.codedBlockBits = 1u << 13;
    f.mb.left = &left;
    f.mb.up = &up;
    EXPECT_EQ(f.writer.predictLumaNc(0, 0), (3 + 6 + 1) >> 1);
    up.codedBlockBits = 0;  // not written: counts as 0
    EXPECT_EQ(f.writer.predictLumaNc(0, 0), (3 + 0 + 1) >> 1);
    f.mb.up = nullptr;  // unavailable: the other side alone
    EXPECT_EQ(f.writer.predictLumaNc(0, 0), 3);
    f.mb.left = nullptr;
    EXPECT_EQ(f.writer.predictLumaNc(0, 0), 0);
}

TEST(CavlcTest, MbaffLeftNeighbourRows) {
    // A left pair whose right-column blocks count 2 x (1..4) (top member, rows
    // 0..3) and 2 x (5..8) (bottom member); ITU-T H.264 Table 6-4 picks, per block row of
    // the current macroblock, the member and row holding the same picture line.
    Fixture f;
    KV_Macroblock pair[2];
    signed char modes[16] = {};
    struct Case { int leftField, field, top; int expected[4]; };
    const Case cases[] = {
        {0, 1, 1, {1, 3, 5, 7}},  // field top beside frames: lines 0, 8, 16, 24
        {0, 1, 0, {1, 3, 5, 7}},  // field bottom: lines 1, 9, 17, 25
        {1, 0, 1, {1, 1, 2, 2}},  // frame top beside fields: top field rows 0, 0, 1, 1
        {1, 0, 0, {3, 3, 4, 4}},  // frame bottom: top field rows 2, 2, 3, 3
        {1, 1, 0, {5, 6, 7, 8}},  // field beside field: the same parity
        {0, 0, 0, {5, 6, 7, 8}},  // frame beside frame: the bottom member
    };
    for (int m = 0; m < 2; ++m) ASSERT_TRUE(pair[m].init(1, &f.writer, modes));
    for (const Case& c : cases) {
        for (int m = 0; m < 2; ++m) {
            pair[m].set_parameters(26, 1, c.leftField, m == 0 ? 1 : 0, 0);
            for (int row = 0; row < 4; ++row) {
                pair[m].totalCoeff[1 + 3 + 4 * row] = static_cast<uint8_t>(2 * (1 + 4 * m + row));
                pair[m].codedBlockBits |= 1u << (1 + 3 + 4 * row);
            }
        }
        f.mb.set_parameters(26, 1, c.field, c.top, 0);
        f.mb.left = (!c.top && c.field == c.leftField) ? &pair[1] : &pair[0];
        f.mb.up = nullptr;
        // Rows below the first also average with the (empty) block above them.
        for (int y = 0; y < 4; ++y)
            EXPECT_EQ(f.writer.predictLumaNc(0, y), y == 0 ? 2 * c.expected[0] : c.expected[y])
                << "left field " << c.leftField << ", field " << c.field << ", top " << c.top << ", row " << y;
    }
}

TEST(CavlcTest, TablesHoldTheStandardsEntries) {
    // Table 9-5.
    EXPECT_EQ(KV_coeffTokenTable[0][0][0].length, 1u);
    EXPECT_EQ(KV_coeffTokenTable[0][1][1].length, 2u);
    EXPECT_EQ(KV_coeffTokenTable[0][1][1].code, 1u);  // 01
    EXPECT_EQ(KV_coeffTokenTable[0][16][3].length, 16u);
    EXPECT_EQ(KV_coeffTokenTable[0][16][3].code, 8u);  // 0000 0000 0000 1000
    EXPECT_EQ(KV_coeffTokenTable[1][0][0].code, 3u);    // 11
    EXPECT_EQ(KV_coeffTokenTable[2][0][0].code, 15u);   // 1111
    EXPECT_EQ(KV_coeffTokenTable[3][0][0].code, 3u);    // 0000 11
    EXPECT_EQ(KV_coeffTokenTable[3][1][0].code, 0u);    // 0000 00
    EXPECT_EQ(KV_coeffTokenTable[4][0][0].code, 1u);    // 01 (nC = -1)
    EXPECT_EQ(KV_coeffTokenTable[4][0][0].length, 2u);
    EXPECT_EQ(KV_coeffTokenTable[4][4][3].length, 7u);
    // Tables 9-7, 9-8, 9-9, 9-10.
    EXPECT_EQ(KV_totalZerosTable[0][0].length, 1u);
    EXPECT_EQ(KV_totalZerosTable[0][15].code, 1u);
    EXPECT_EQ(KV_totalZerosTable[0][15].length, 9u);
    EXPECT_EQ(KV_totalZerosTable[14][1].length, 1u);
    EXPECT_EQ(KV_totalZerosChromaDcTable[0][3].length, 3u);
    EXPECT_EQ(KV_totalZerosChromaDcTable[0][3].code, 0u);
    EXPECT_EQ(KV_runBeforeTable[6][0].code, 7u);
    EXPECT_EQ(KV_runBeforeTable[6][14].length, 11u);
    EXPECT_EQ(KV_runBeforeTable[0][1].code, 0u);
    // Table 9-4 inverse.
    EXPECT_EQ(KV_cbpCodeIntra[47], 0u);
    EXPECT_EQ(KV_cbpCodeIntra[0], 3u);
    EXPECT_EQ(KV_cbpCodeInter[0], 0u);
    EXPECT_EQ(KV_cbpCodeInter[16], 1u);
    // Tables 8-15, 8-16, 8-17.
    EXPECT_EQ(KV_alphaTable[15], 0);
    EXPECT_EQ(KV_alphaTable[16], 4);
    EXPECT_EQ(KV_alphaTable[51], 255);
    EXPECT_EQ(KV_betaTable[16], 2);
    EXPECT_EQ(KV_betaTable[51], 18);
    EXPECT_EQ(KV_tc0Table[17][2], 1);
    EXPECT_EQ(KV_tc0Table[51][0], 13);
    EXPECT_EQ(KV_tc0Table[51][2], 25);
    EXPECT_EQ(KV_chromaQpTable[29], 29);
    EXPECT_EQ(KV_chromaQpTable[30], 29);
    EXPECT_EQ(KV_chromaQpTable[51], 39);
}

}  // namespace
