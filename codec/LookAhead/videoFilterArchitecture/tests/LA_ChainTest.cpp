// The temporal filter chain behind the front: window depth, flush, heap
// size and the pass-through chain.
#include <gtest/gtest.h>

#include <vector>

#include "LA_TestPictures.h"

namespace {

class ChainTest : public testing::Test {
protected:
    LA_Filter filter;
    TestPicture picture = texturePicture(64, 32, 0, 0);

    void build(int depth, bool lookAhead = true) {
        _LA_MotionFilterParameter p = laParams(64, 32);
        p.mNbRCSamples = depth;
        p.mLookAhead = lookAhead;
        ASSERT_EQ(filter.init(&p), LA_NoErr);
    }
    // Pops one picture with the kind; its frame number, or -(error).
    int pop(LA_PopedFrameType kind) {
        LA_Frame* f = nullptr;
        const LA_Error err = filter.getChain()->pop(&f, kind);
        if (err != LA_NoErr) return -static_cast<int>(err);
        const int n = f ? f->m_image->m_frameNumber : -100;
        if (f) filter.releaseFrame(&f);
        return n;
    }
};

TEST_F(ChainTest, WindowDepthDelaysPictures) {
    struct Case { int depth; std::vector<int> pops; };
    const Case cases[] = {{1, {0, 1, 2, 3, 4, 5}}, {4, {-4, -4, -4, 0, 1, 2}}};
    for (const Case& c : cases) {
        build(c.depth);
        for (size_t i = 0; i < c.pops.size(); ++i) {
            ASSERT_EQ(pushPicture(filter, picture), LA_NoErr);
            EXPECT_EQ(pop(LA_PopNext), c.pops[i]) << "depth " << c.depth << " push " << i;
        }
    }
}

TEST_F(ChainTest, FlushEmptiesTheWindowInOrder) {
    build(4);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(pushPicture(filter, picture), LA_NoErr);
    EXPECT_EQ(filter.getChain()->getMaxHeapSize(), 2u + 3u);
    EXPECT_EQ(pop(LA_PopNext), -LA_EmptyStackErr) << "the window is not full";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(pop(LA_PopFlush), i);
    EXPECT_EQ(pop(LA_PopFlush), -LA_EmptyStackErr);
    EXPECT_EQ(filter.getChain()->getMaxHeapSize(), 2u);
    EXPECT_EQ(filter.getAllocator()->usedCount(), 1) << "only the analysis filter's reference";
}

TEST_F(ChainTest, AnalysisKindsReachTheAnalysisFilter) {
    build(1);
    ASSERT_EQ(pushPicture(filter, picture), LA_NoErr);
    LA_Frame* work = nullptr;
    ASSERT_EQ(filter.getChain()->pop(&work, LA_PopAnalysis), LA_NoErr);
    ASSERT_NE(work, nullptr);
    EXPECT_EQ(work->m_image->m_mvUnit, 4);
    EXPECT_EQ(work->m_image->m_frameNumber, 0) << "the work picture carries the analysed picture's fields";
    filter.releaseFrame(&work);
    EXPECT_EQ(pop(static_cast<LA_PopedFrameType>(7)), -100) << "an unknown kind succeeds with no frame";
}

TEST_F(ChainTest, PassThroughHoldsOnePicture) {
    build(1, false);
    ASSERT_EQ(pushPicture(filter, picture), LA_NoErr);
    EXPECT_EQ(pushPicture(filter, picture), LA_FullStackErr);
    EXPECT_EQ(filter.getChain()->getMaxHeapSize(), 1u);
    EXPECT_EQ(pop(LA_PopFlush), -LA_EmptyStackErr);
    EXPECT_EQ(pop(LA_PopNext), 0);
    EXPECT_EQ(pop(LA_PopNext), -LA_EmptyStackErr);
    EXPECT_EQ(filter.getRateControl(), nullptr);
}

}  // namespace
