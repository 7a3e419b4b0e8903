// Code lengths, run-level conversion and the chroma DC path.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "KV_CodeLength.h"
#include "KV_RunLevel.h"
#include "KernelTestSupport.h"

namespace {

// The code value is v + 1 and the length 2 * floor(log2(v + 1)) + 1: for v = 7 the code is 8, its
// highest bit has index 3, and the length is 2 * 3 + 1 = 7. The pair 6 and 7 straddles a step in
// length.
TEST(CodeLengthTest, LengthsAndCodeValues) {
    struct Ue { unsigned v; int length; unsigned code; };
    const Ue ue[] = {{0, 1, 1}, {1, 3, 2}, {2, 3, 3}, {3, 5, 4}, {6, 5, 7}, {7, 7, 8}, {254, 15, 255},
                     {65534, 31, 65535}};
    for (const Ue& c : ue) {
        unsigned code = 0;
        EXPECT_EQ(lengthUE_c(c.v, &code), c.length) << c.v;
        EXPECT_EQ(code, c.code) << c.v;
    }
    struct Se { int v; int length; unsigned code; };
    // Positive v gives code value 2v, and zero or negative v gives 1 - 2v, so 2 becomes 4 and -2
    // becomes 5. Both signs of 32767 still fit the 31-bit length.
    const Se se[] = {{0, 1, 1}, {1, 3, 2}, {-1, 3, 3}, {2, 5, 4}, {-2, 5, 5}, {3, 5, 6}, {4, 7, 8},
                     {32767, 31, 65534}, {-32767, 31, 65535}};
    for (const Se& c : se) {
        unsigned code = 0;
        EXPECT_EQ(lengthSE_c(c.v, &code), c.length) << c.v;
        EXPECT_EQ(code, c.code) << c.v;
    }
    // Every exact ue length equals 2 * floor(log2(code)) + 1 of its code value.
    for (unsigned v = 0; v <= 65534; ++v) {
        unsigned code = 0;
        const int length = lengthUE_c(v, &code);
        int log2 = 0;
        while ((code >> (log2 + 1)) != 0) ++log2;
        ASSERT_EQ(length, 2 * log2 + 1) << v;
    }
}

using VlcFn = int (*)(const int16_t*, const int16_t*, int*, int16_t*, int16_t*);

struct Member {
    const char* name;
    VlcFn fn;
    const uint8_t* scan;
    // Scan index of the first coefficient taken: 0 for the whole block, 1 where the DC is skipped
    // and the first run counts from index 1.
    int first;
};

// The SIMD AC functions are not in this table; SimdMembersEqualPlainMembers ties them to the plain
// AC functions, which are.
const Member kMembers[] = {
    {"vlc_c", vlc_c, KV_frameScan4x4, 0},
    {"vlc_sse", vlc_sse, KV_frameScan4x4, 0},
    {"vlc_mbaff_c", vlc_mbaff_c, KV_fieldScan4x4, 0},
    {"vlc_mbaff_sse", vlc_mbaff_sse, KV_fieldScan4x4, 0},
    {"vlcAC_c", vlcAC_c, KV_frameScan4x4, 1},
    {"vlcAC_mbaff_c", vlcAC_mbaff_c, KV_fieldScan4x4, 1},
};

TEST(RunLevelTest, ScansAreTheStandardFrameAndFieldScans) {
    // Clause 8.5.6, tables 8-12/8-13 give (column, row) per scan index; the
    // block stores element 4 * column + row.
    const int frame[16][2] = {{0, 0}, {1, 0}, {0, 1}, {0, 2}, {1, 1}, {2, 0}, {3, 0}, {2, 1},
                              {1, 2}, {0, 3}, {1, 3}, {2, 2}, {3, 1}, {3, 2}, {2, 3}, {3, 3}};
    const int field[16][2] = {{0, 0}, {0, 1}, {1, 0}, {0, 2}, {0, 3}, {1, 1}, {1, 2}, {1, 3},
                              {2, 0}, {2, 1}, {2, 2}, {2, 3}, {3, 0}, {3, 1}, {3, 2}, {3, 3}};
    for (int i = 0; i < 16; ++i) {
        // Blocks are stored column by column: frame index 1 is column 1, row 0 and so element 4,
        // while field index 1 is column 0, row 1 and so element 1.
        EXPECT_EQ(KV_frameScan4x4[i], 4 * frame[i][0] + frame[i][1]) << i;
        EXPECT_EQ(KV_fieldScan4x4[i], 4 * field[i][0] + field[i][1]) << i;
    }
}

// A single coefficient isolates the cost rule: magnitude 1 costs less the more zeros precede it,
// from 3 at run 0 down to 0 at run 6, and a larger magnitude costs 4095 whatever its run.
TEST(RunLevelTest, CoefficientCost) {
    struct Case { int scanPosition; int magnitude; int cost; };
    // Full-block members count the run from scan position 0.
    const Case full[] = {{0, 1, 3}, {1, 1, 2}, {2, 1, 2}, {3, 1, 1}, {5, 1, 1}, {6, 1, 0}, {15, 1, 0},
                         {0, 2, 4095}, {9, 7, 4095}};
    // AC members from position 1: a lone coefficient at position 1 has run 0.
    const Case ac[] = {{1, 1, 3}, {4, 1, 1}, {6, 1, 1}, {7, 1, 0}, {15, 1, 0}, {1, 2, 4095}};
    for (const Member& m : kMembers) {
        for (const Case& c : m.first == 0 ? std::vector<Case>(std::begin(full), std::end(full))
                                          : std::vector<Case>(std::begin(ac), std::end(ac))) {
            SCOPED_TRACE(std::string(m.name) + " position " + std::to_string(c.scanPosition));
            // levels has room for 16 levels and the closing zero; runs needs no terminator because
            // levels marks the end of both lists.
            int16_t coef[16] = {}, magnitude[16] = {}, levels[17], runs[16];
            magnitude[m.scan[c.scanPosition]] = static_cast<int16_t>(c.magnitude);
            coef[m.scan[c.scanPosition]] = static_cast<int16_t>(-c.magnitude);
            // A nonzero start shows that the function adds to the caller's cost instead of
            // overwriting it.
            int cost = 100;
            EXPECT_EQ(m.fn(coef, magnitude, &cost, levels, runs), 1);
            EXPECT_EQ(cost, 100 + c.cost);
            EXPECT_EQ(levels[0], -c.magnitude);
            EXPECT_EQ(runs[0], c.scanPosition - m.first);
            EXPECT_EQ(levels[1], 0);
        }
    }
}

TEST(RunLevelTest, EmptyBlockWritesOnlyTheTerminator) {
    for (const Member& m : kMembers) {
        SCOPED_TRACE(m.name);
        // Nonzero coef values with zero magnitudes still make an empty block, since only magnitude
        // decides whether a level exists.
        int16_t coef[16] = {5, -3}, magnitude[16] = {}, levels[17], runs[16];
        for (auto& l : levels) l = 77;
        if (m.first == 1) magnitude[m.scan[0]] = 4;  // the DC position is not scanned
        int cost = 42;
        EXPECT_EQ(m.fn(coef, magnitude, &cost, levels, runs), 0);
        EXPECT_EQ(levels[0], 0);
        EXPECT_EQ(levels[1], 77);
        EXPECT_EQ(cost, 42);
    }
}

TEST(RunLevelTest, RunLevelFormRebuildsTheBlock) {
    KV_SEED_TRACE();
    kvtest::Rng rng(kvtest::testSeed());
    for (int round = 0; round < kvtest::testRounds(2000); ++round) {
        int16_t coef[16], magnitude[16];
        // Density 0 leaves the block empty; 16 makes every magnitude nonzero, so that the
        // full-block functions need levels[16] for the terminator.
        const int density = rng.range(0, 16);
        for (int i = 0; i < 16; ++i) {
            const int m = rng.range(0, 15) < density ? (rng.range(0, 3) ? 1 : rng.range(2, 300)) : 0;
            magnitude[i] = static_cast<int16_t>(m);
            // The sign source may hold any value; zero counts as positive.
            coef[i] = static_cast<int16_t>(rng.range(0, 2) == 0 ? -rng.range(1, 500) : rng.range(0, 500));
        }
        for (const Member& m : kMembers) {
            SCOPED_TRACE(m.name);
            int16_t levels[17], runs[16];
            int cost = 0;
            const int any = m.fn(coef, magnitude, &cost, levels, runs);
            // Decoder view: place each level after its run of zeros.
            int16_t rebuilt[16] = {};
            // position is the next scan index to fill. A level lands its run further on, then
            // position steps past it: runs 2 and 0 from index 0 fill indices 2 and 3.
            int position = m.first, pairs = 0, expectedCost = 0;
            for (; levels[pairs] != 0; ++pairs) {
                // Has to precede the read of runs[pairs]: if the terminator were missing after 16
                // levels, the walk would leave the arrays.
                ASSERT_LT(pairs, 16);
                position += runs[pairs];
                ASSERT_LT(position, 16);
                rebuilt[m.scan[position]] = levels[pairs];
                const int mag = std::abs(levels[pairs]);
                expectedCost += mag == 1 ? KV_coefficientCostByRun[runs[pairs]] : 4095;
                ++position;
            }
            for (int p = 0; p < 16; ++p) {
                const int e = m.scan[p];
                // coef and magnitude are drawn independently, so the expected size comes from
                // magnitude and only the sign from coef. Indices before first stay zero even where
                // magnitude is set.
                const int want = p < m.first || magnitude[e] == 0 ? 0 : (coef[e] < 0 ? -magnitude[e] : magnitude[e]);
                ASSERT_EQ(rebuilt[e], want) << "element " << e;
            }
            // Comparing with a bool requires the return value to be exactly 0 or 1, not the number
            // of pairs.
            EXPECT_EQ(any, pairs != 0);
            EXPECT_EQ(cost, expectedCost);
        }
    }
}

TEST(RunLevelTest, SimdMembersEqualPlainMembers) {
    KV_SEED_TRACE();
    kvtest::Rng rng(kvtest::testSeed());
    const std::pair<VlcFn, VlcFn> pairs[] = {
        {vlc_c, vlc_sse}, {vlc_mbaff_c, vlc_mbaff_sse}, {vlcAC_c, vlcAC_sse}, {vlcAC_mbaff_c, vlcAC_mbaff_sse}};
    for (int round = 0; round < kvtest::testRounds(5000); ++round) {
        int16_t coef[16], magnitude[16];
        const bool empty = rng.range(0, 3) == 0;
        rng.fill(coef, 16, -2000, 2000);
        // Ones weigh by their run in the cost; a lone DC is empty for the AC members.
        const int largest = rng.range(0, 1) ? 2 : 2000;
        for (int i = 0; i < 16; ++i)
            magnitude[i] = empty ? 0 : static_cast<int16_t>(rng.range(0, 2) ? 0 : rng.range(1, largest));
        // With only element 0 set, the full-block functions give one pair with run 0, while the AC
        // functions have to report an empty block.
        if (round % 7 == 0) {
            std::fill(magnitude, magnitude + 16, 0);
            magnitude[0] = 1;
        }
        for (const auto& [plain, simd] : pairs) {
            int16_t l1[17], r1[16], l2[17], r2[16];
            int c1 = 9, c2 = 9;
            ASSERT_EQ(plain(coef, magnitude, &c1, l1, r1), simd(coef, magnitude, &c2, l2, r2));
            ASSERT_EQ(c1, c2);
            int k = 0;
            for (; l1[k] != 0; ++k) {
                ASSERT_EQ(l1[k], l2[k]);
                ASSERT_EQ(r1[k], r2[k]);
            }
            // The loop ends at the plain function's terminator, and the SIMD list has to end at
            // the same index. Entries beyond it are not compared.
            ASSERT_EQ(l2[k], 0);
        }
    }
}

TEST(ChromaDcTest, QuantiseRunLevelAndDequantise) {
    int16_t dc[4] = {10, -10, 0, 3};
    int16_t levels[5], runs[4];
    // The numbers are quantiser factor, offset and shift, then dequantiser factor and shift.
    // Factor 1 with shift 0 keeps the levels equal to the input, and dc is overwritten with the
    // dequantised level: 10 * 2 << 1 = 40.
    EXPECT_EQ(vlcDCchroma_c(dc, levels, runs, 1, 0, 0, 2, 1), 1);
    const int16_t wantLevels[] = {10, -10, 3, 0};
    const int16_t wantRuns[] = {0, 0, 1};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(levels[i], wantLevels[i]) << i;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(runs[i], wantRuns[i]) << i;
    const int16_t wantDc[] = {40, -40, 0, 12};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(dc[i], wantDc[i]) << i;

    // Rounding: (|c| * coef + 2 * offset) >> shift with offset counted twice.
    int16_t small[4] = {3, -3, 1, 0};
    EXPECT_EQ(vlcDCchroma_c(small, levels, runs, 1, 1, 2, 1, 0), 1);  // (3 + 2) >> 2 = 1
    EXPECT_EQ(levels[0], 1);
    EXPECT_EQ(levels[1], -1);
    EXPECT_EQ(levels[2], 0);  // (1 + 2) >> 2 = 0
}

TEST(ChromaDcTest, ValuesQuantisingToZeroReconstructToZero) {
    for (auto fn : {transVlcDCchroma_opt_c, transVlcDCchroma_c}) {
        int16_t block[64] = {};
        // The DCs are the first elements of four 16-element blocks. No signed sum of them exceeds
        // 7 + 5 + 2 + 1 = 15 in magnitude, so a shift of 8 takes every level to 0, and zeros have
        // to replace the old DCs.
        block[0] = 7, block[16] = -5, block[32] = 2, block[48] = 1;
        block[1] = 99;  // not a DC position: left alone
        int16_t levels[5] = {1, 1, 1, 1, 1}, runs[4];
        EXPECT_EQ(fn(block, levels, runs, 1, 0, 8, 16, 0), 0);
        EXPECT_EQ(levels[0], 0);
        for (int i : {0, 16, 32, 48}) EXPECT_EQ(block[i], 0) << i;
        EXPECT_EQ(block[1], 99);
    }
}

TEST(ChromaDcTest, OneFunctionEqualsComposedPath) {
    KV_SEED_TRACE();
    kvtest::Rng rng(kvtest::testSeed());
    for (int round = 0; round < kvtest::testRounds(5000); ++round) {
        int16_t a[64], b[64];
        rng.fill(a, 64, -4000, 4000);
        std::copy(a, a + 64, b);
        // Chroma quantiser numbers of a 4x4 quantiser at QP 0..51 (shift 15..23
        // plus one for the DC), as the transform stage passes them.
        const int quantCoef = rng.range(3000, 13107);
        const int quantShift = 16 + rng.range(0, 8);
        // The offset counts twice, so this bound keeps the rounding within a third of a step: at
        // shift 16 it is 32768 / 3 = 10922, doubled 21844 out of 65536.
        const int quantOffset = rng.range(0, (1 << (quantShift - 1)) / 3);
        const int dequantCoef = rng.range(10, 25);
        const int dequantShift = rng.range(0, 8);
        int16_t l1[5], r1[4], l2[5], r2[4];
        const int x = transVlcDCchroma_opt_c(a, l1, r1, quantCoef, quantOffset, quantShift, dequantCoef, dequantShift);
        const int y = transVlcDCchroma_c(b, l2, r2, quantCoef, quantOffset, quantShift, dequantCoef, dequantShift);
        ASSERT_EQ(x, y);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(a[i], b[i]) << i;
        int k = 0;
        for (; l1[k] != 0; ++k) {
            ASSERT_EQ(l1[k], l2[k]);
            ASSERT_EQ(r1[k], r2[k]);
        }
        ASSERT_EQ(l2[k], 0);
    }
}

}  // namespace
