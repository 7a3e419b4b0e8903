// Fast motion estimation: bit counts, the diamond search's early stops and
// start point, the median predictor, the intra decision and every block
// field against a recomputation; the interlace estimate.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "LA_TestPictures.h"
#include "ME_TestFilter.h"

namespace {

TEST(ME_IppMvfast, VectorBitCounts) {
    struct Case { int v, bits; };
    const Case cases[] = {{0, 1}, {1, 4}, {-1, 4}, {2, 4}, {3, 5}, {-64, 14}, {64, 14}, {200, 14}, {21, 12}, {61, 14}};
    for (const Case& c : cases) EXPECT_EQ(mvBits2(c.v, 2), c.bits) << c.v;
    EXPECT_EQ(mvBits2(5, 1), 7 + 1);
    EXPECT_EQ(calcDelta162(0, 1, 2), 2 * (1 + 4));
}

TEST(ME_IppMvfast, InterlaceCountOfAPair) {
    std::vector<uint8_t> pair(16 * 32, 77);
    EXPECT_EQ(estimMbaffInterlace_c(pair.data(), 16, 12), 0);
    for (int r = 0; r < 32; ++r) std::memset(pair.data() + r * 16, r % 2 ? 255 : 0, 16);
    EXPECT_EQ(estimMbaffInterlace_c(pair.data(), 16, 12), 448);
    EXPECT_EQ(estimMbaffInterlace_c(pair.data(), 16, 255 + 256), 0) << "the threshold is one byte: 255";
    for (int r = 0; r < 32; ++r) std::memset(pair.data() + r * 16, r % 2 ? 92 : 80, 16);
    EXPECT_EQ(estimMbaffInterlace_c(pair.data(), 16, 12), 0) << "a difference of 12 is not above 12";
    for (int r = 0; r < 32; ++r) std::memset(pair.data() + r * 16, r % 2 ? 93 : 80, 16);
    EXPECT_EQ(estimMbaffInterlace_c(pair.data(), 16, 12), 448);
}

TEST(ME_IppMvfast, MedianPredictor) {
    std::vector<LA_FieldMacroBlock> b(12);
    std::memset(b.data(), 0, b.size() * sizeof b[0]);
    auto set = [&](int i, int x, int y) { b[static_cast<size_t>(i)].mv[0] = x, b[static_cast<size_t>(i)].mv[1] = y; };
    set(0, 6, -2);
    set(1, 10, 4);
    set(2, -8, 2);
    set(3, 1, 1);
    set(4, 3, 9);
    int p[2];
    ME_IppMvfast::PredictMV(b.data(), 0, 0, 4, 3, p);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[1], 0);
    ME_IppMvfast::PredictMV(b.data(), 0, 2, 4, 3, p);
    EXPECT_EQ(p[0], 10) << "first row: the left vector";
    EXPECT_EQ(p[1], 4);
    ME_IppMvfast::PredictMV(b.data(), 1, 0, 4, 3, p);  // median(0, B = (6,-2), C = (10,4))
    EXPECT_EQ(p[0], 6);
    EXPECT_EQ(p[1], 0);
    ME_IppMvfast::PredictMV(b.data(), 1, 1, 4, 3, p);  // median(A = (3,9), B = (10,4), C = (-8,2))
    EXPECT_EQ(p[0], 3);
    EXPECT_EQ(p[1], 4);
    ME_IppMvfast::PredictMV(b.data(), 1, 3, 4, 3, p);  // median(A = 0, B = (1,1), 0)
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[1], 0);
    std::vector<LA_FieldMacroBlock> col(2);
    std::memset(col.data(), 0, col.size() * sizeof col[0]);
    col[0].mv[0] = 5;
    ME_IppMvfast::PredictMV(col.data(), 1, 0, 1, 2, p);  // one column: C = (0, 0)
    EXPECT_EQ(p[0], 0);
}

class SearchTest : public testing::Test {
protected:
    LA_FieldFrameAllocator pool{2};
    ME_TestFilter filter;
    LA_FieldImage cur, ref;

    void init(int subBlocks, int range, int w = 64, int h = 32) {
        _LA_MotionFilterParameter p = laParams(static_cast<uint32_t>(w * 2), static_cast<uint32_t>(h * 2));
        p.mAlgorithm = 1;
        p.mNbSubBlock = subBlocks;
        p.mDownSamplingWidth = p.mDownSamplingHeight = subBlocks < 2 ? 2 : subBlocks;
        p.mSearchRange = range;
        ASSERT_EQ(filter.init(&p, &pool), LA_NoErr);
        ASSERT_EQ(cur.init(static_cast<unsigned long>(w), static_cast<unsigned long>(h), static_cast<unsigned long>(16 / subBlocks), 0, true), LA_NoErr);
        ASSERT_EQ(ref.init(static_cast<unsigned long>(w), static_cast<unsigned long>(h), static_cast<unsigned long>(16 / subBlocks), 0, true), LA_NoErr);
    }
    void fill(LA_FieldImage& img, const TestPicture& pic) { img.copyAndPadLuma(pic.data.data(), pic.width, true); }
};

TEST_F(SearchTest, EarlyStopThresholdsFollowTheBlockSize) {
    const struct { int sub, threshold; } cases[] = {{4, 16}, {2, 64}, {1, 256}};
    for (const auto& c : cases) {
        ME_TestFilter f;
        _LA_MotionFilterParameter p = laParams(128, 64);
        p.mAlgorithm = 1;
        p.mNbSubBlock = c.sub;
        p.mDownSamplingWidth = p.mDownSamplingHeight = 4;
        ASSERT_EQ(f.init(&p, &pool), LA_NoErr);
        EXPECT_EQ(f.stopThreshold(), c.threshold) << c.sub;
    }
}

TEST_F(SearchTest, ZeroCostBlockTakesTheZeroVectorWithoutAMapReset) {
    init(2, 8);
    TestPicture pic = texturePicture(64, 32, 0, 0);
    fill(cur, pic);
    fill(ref, pic);
    int cost = -1, zero = -1, mv[2] = {7, 7};
    std::vector<int32_t> map(17 * 17, 5);
    const int before = filter.lastMapResets();
    filter.ME(cur.m_Ydata + 8 * cur.m_pitchE + 8, ref.m_Ydata + 8 * ref.m_pitchE + 8, static_cast<int>(cur.m_pitchE), -8,
              8, -8, 8, &cost, &zero, mv, 1, 0, map.data(), 0, 0);
    EXPECT_EQ(mv[0], 0);
    EXPECT_EQ(mv[1], 0);
    EXPECT_EQ(zero, 0);
    EXPECT_EQ(cost, 8 * 2) << "SAD 0 plus the rate of (0, 0)";
    EXPECT_EQ(filter.lastMapResets(), before);
    EXPECT_EQ(map[0], 5) << "the map is untouched";
}

TEST_F(SearchTest, PredictorOutsideTheWindowStartsAtZero) {
    init(2, 8);
    fill(ref, texturePicture(64, 32, 0, 0));
    fill(cur, texturePicture(64, 32, -2, -1));  // the content moved 2 left, 1 up
    std::vector<int32_t> map(17 * 17);
    int cost = 0, zero = 0, mv[2] = {0, 0};
    const uint8_t* c = cur.m_Ydata + 8 * cur.m_pitchE + 24;
    const uint8_t* r = ref.m_Ydata + 8 * ref.m_pitchE + 24;
    // A predictor of (40, 0) half samples lies outside the +-4 window.
    filter.ME(c, r, static_cast<int>(cur.m_pitchE), -4, 4, -4, 4, &cost, &zero, mv, 1, 0, map.data(), 40, 0);
    EXPECT_EQ(mv[0], 4);
    EXPECT_EQ(mv[1], 2);
    EXPECT_LE(std::abs(mv[0] / 2), 4);
}

TEST_F(SearchTest, FarVectorFromThePredictorIsIntra) {
    // A ramp lets the diamond walk 48 samples: 96 half samples from the zero
    // predictor, 32 after one wrap, outside [-32, 31].
    for (int shift : {48, 10}) {
        init(1, 64, 128, 16);
        TestPicture r(128, 16), c(128, 16);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 128; ++x) {
                r.at(x, y) = static_cast<uint8_t>(std::min(255, 2 * x));
                c.at(x, y) = static_cast<uint8_t>(std::min(255, 2 * (x + shift)));
            }
        fill(ref, r);
        fill(cur, c);
        filter.estimate(&cur, &ref);
        const LA_FieldMacroBlock& b = cur.m_blocks[0];
        if (shift == 48) {
            EXPECT_TRUE(b.isIntra);
            EXPECT_EQ(b.mv[0], 0);
            EXPECT_EQ(b.mvCost, 0);
        } else {
            EXPECT_FALSE(b.isIntra);
            EXPECT_EQ(b.mv[0], 2 * shift);
            EXPECT_EQ(b.mv[1], 0);
        }
    }
}

TEST_F(SearchTest, EveryBlockFieldMatchesARecomputation) {
    for (int sub : {1, 2, 4}) {
        SCOPED_TRACE(sub);
        ME_TestFilter f;
        _LA_MotionFilterParameter p = laParams(192, 96);
        p.mAlgorithm = 1;
        p.mNbSubBlock = sub;
        p.mDownSamplingWidth = p.mDownSamplingHeight = 4;
        p.mSearchRange = 6;
        ASSERT_EQ(f.init(&p, &pool), LA_NoErr);
        const int bw = 16 / sub;
        LA_FieldImage c, r;
        ASSERT_EQ(c.init(48, 24, static_cast<unsigned long>(bw), 0, true), LA_NoErr);
        ASSERT_EQ(r.init(48, 24, static_cast<unsigned long>(bw), 0, true), LA_NoErr);
        TestPicture a = texturePicture(48, 24, 0, 0, 3), b = texturePicture(48, 24, 1, -1, 3);
        // A flat patch with no match in the reference: its blocks go intra.
        for (int y = 0; y < 16; ++y)
            for (int x = 16; x < 32; ++x) b.at(static_cast<uint32_t>(x), static_cast<uint32_t>(y)) = 250;
        r.copyAndPadLuma(a.data.data(), 48, true);
        c.copyAndPadLuma(b.data.data(), 48, true);
        f.estimate(&c, &r);
        ME_SadKernel sad = sub == 4 ? sad4x4_c : sub == 2 ? sad8x8_c : sad16x16_c;
        const int step = static_cast<int>(c.m_pitchE);
        int sumCpx = 0, intra = 0;
        for (uint32_t by = 0; by < c.m_nbBlocksPerCol; ++by)
            for (uint32_t bx = 0; bx < c.m_nbBlocksPerRow; ++bx) {
                const LA_FieldMacroBlock& blk = c.m_blocks[by * c.m_nbBlocksPerRow + bx];
                const uint8_t* cb = c.m_Ydata + blk.y * step + blk.x;
                const uint8_t* rb = r.m_Ydata + blk.y * step + blk.x;
                int pred[2];
                ME_IppMvfast::PredictMV(c.m_blocks, static_cast<int>(by), static_cast<int>(bx),
                                        static_cast<int>(c.m_nbBlocksPerRow), static_cast<int>(c.m_nbBlocksPerCol), pred);
                EXPECT_EQ(blk.zeroMvSad, sad(cb, rb, step));
                EXPECT_EQ(blk.cpx, deviation(cb, step, bw));
                sumCpx += blk.cpx;
                const uint8_t* moved = rb + (blk.mv[1] >> 1) * step + (blk.mv[0] >> 1);
                if (blk.isIntra) {
                    ++intra;
                    EXPECT_EQ(blk.mv[0], 0);
                    EXPECT_EQ(blk.mv[1], 0);
                    EXPECT_EQ(blk.mvCost, 0);
                    EXPECT_EQ(blk.mcSad, sad(cb, rb, step));
                    continue;
                }
                EXPECT_EQ(blk.mv[0] % 2, 0);
                EXPECT_LE(std::abs(blk.mv[0] / 2), 6);
                EXPECT_EQ(blk.mvCost, 8 * (mvBits2((blk.mv[0] >> 1) - (pred[0] >> 1), 2) +
                                           mvBits2((blk.mv[1] >> 1) - (pred[1] >> 1), 2)));
                const int d0 = blk.mv[0] - pred[0], d1 = blk.mv[1] - pred[1];
                EXPECT_EQ(blk.mvPred[0], pred[0]) << "no wrap for small differences";
                EXPECT_EQ(blk.mvPred[1], pred[1]);
                EXPECT_TRUE(d0 >= -32 && d0 <= 31 && d1 >= -32 && d1 <= 31);
                EXPECT_GE(blk.cpx, blk.mcSad + blk.mvCost - 150) << "not intra by complexity";
                EXPECT_EQ(blk.temporalCpx, (sub == 4 ? deviationTemp4_4 : sub == 2 ? deviationTemp8_8 : deviationTemp16_16)(
                                               cb, moved, step));
            }
        EXPECT_EQ(c.m_sumCpx, sumCpx);
        EXPECT_GT(intra, 0) << "the test picture should have intra blocks";
        EXPECT_LT(intra, c.blockCount());
    }
}

}  // namespace
