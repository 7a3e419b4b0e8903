// The front: push/pop protocol, frame numbers, end of stream, pool depth and
// set-up failures; each with the analysis on the caller's thread and on its
// own.
#include <gtest/gtest.h>

#include <vector>

#include "LA_TestPictures.h"

namespace {

class FilterTest : public testing::TestWithParam<bool> {
protected:
    LA_Filter filter;
    TestPicture picture = texturePicture(64, 32, 0, 0);

    LA_Error init(int depth) {
        _LA_MotionFilterParameter p = laParams(64, 32);
        p.mNbRCSamples = depth;
        filter.setAnalysisThread(GetParam());
        return filter.init(&p);
    }
    // The popped frame number, or -(error).
    int pop(bool release = true, LA_Frame** kept = nullptr) {
        LA_Frame* f = nullptr;
        const LA_Error err = filter.popFrame(&f, LA_PopNext);
        if (err != LA_NoErr) return -static_cast<int>(err);
        const int n = f->m_image->m_frameNumber;
        if (release) filter.releaseFrame(&f);
        else *kept = f;
        return n;
    }
};

TEST_P(FilterTest, WindowOfThreeReleasesInPushOrder) {
    ASSERT_EQ(init(3), LA_NoErr);
    std::vector<int> popped;
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(pushPicture(filter, picture, 1000 * i), LA_NoErr);
        popped.push_back(pop());
    }
    EXPECT_EQ(popped, (std::vector<int>{-9, -9, 0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(filter.getFrameCount(), 8);
}

TEST_P(FilterTest, EndOfStreamPopsTheOldestThenIsNormalAgain) {
    ASSERT_EQ(init(3), LA_NoErr);
    ASSERT_EQ(pushPicture(filter, picture), LA_NoErr);
    ASSERT_EQ(pushPicture(filter, picture), LA_NoErr);
    EXPECT_EQ(filter.pushFrame(nullptr, nullptr, nullptr, 0, 0, 0, -1, -1), LA_NoErr);
    EXPECT_EQ(pop(), 0) << "the oldest held picture, not 9";
    EXPECT_EQ(pop(), -LA_NeedMoreFramesErr) << "the pop after the flush is a normal pop";
    filter.pushFrame(nullptr, nullptr, nullptr, 0, 0, 0, -1, -1);
    EXPECT_EQ(pop(), 1);
    filter.pushFrame(nullptr, nullptr, nullptr, 0, 0, 0, -1, -1);
    EXPECT_EQ(pop(), -LA_EmptyStackErr);
    EXPECT_EQ(filter.getFrameCount(), 2) << "null pushes take no number";
}

TEST_P(FilterTest, RefusedPushesAndFrameNumbers) {
    ASSERT_EQ(init(1), LA_NoErr);
    // Refused by the chain: the analysis filter still holds a picture that
    // the full window could not take. The number is used up.
    ASSERT_EQ(pushPicture(filter, picture), LA_NoErr);
    ASSERT_EQ(pushPicture(filter, picture), LA_NoErr);
    EXPECT_EQ(pushPicture(filter, picture), LA_FullStackErr);
    EXPECT_EQ(filter.getFrameCount(), 3);
    EXPECT_EQ(pop(), 0);

    // Refused by the pool: every frame is held by the caller.
    LA_Filter other;
    other.setAnalysisThread(GetParam());
    _LA_MotionFilterParameter p = laParams(64, 32);
    ASSERT_EQ(other.init(&p), LA_NoErr);
    std::vector<LA_Frame*> held;
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(pushPicture(other, picture), LA_NoErr) << i;
        LA_Frame* f = nullptr;
        ASSERT_EQ(other.popFrame(&f, LA_PopNext), LA_NoErr);
        EXPECT_EQ(f->m_image->m_frameNumber, i);
        held.push_back(f);
    }
    EXPECT_EQ(pushPicture(other, picture), LA_FullStackErr);
    EXPECT_EQ(other.getFrameCount(), 10) << "a push the pool refuses takes no number";
    for (LA_Frame*& f : held) other.releaseFrame(&f);
    ASSERT_EQ(pushPicture(other, picture), LA_NoErr);
    LA_Frame* f = nullptr;
    ASSERT_EQ(other.popFrame(&f, LA_PopNext), LA_NoErr);
    EXPECT_EQ(f->m_image->m_frameNumber, 10);
    EXPECT_EQ(f->m_image->m_timestamp, 0);
    EXPECT_EQ(f->m_image->m_tag1, -1);
    other.releaseFrame(&f);
}

TEST_P(FilterTest, DeepWindowHasFramesForEveryPicture) {
    ASSERT_EQ(init(48), LA_NoErr);
    EXPECT_EQ(filter.getAllocator()->m_maxFrames, 50);
    std::vector<int> popped;
    for (int i = 0; i < 60; ++i) {
        ASSERT_EQ(pushPicture(filter, picture), LA_NoErr) << i;
        const int n = pop();
        if (n >= 0) popped.push_back(n);
    }
    for (;;) {
        filter.pushFrame(nullptr, nullptr, nullptr, 0, 0, 0, -1, -1);
        const int n = pop();
        if (n < 0) {
            EXPECT_EQ(n, -LA_EmptyStackErr);
            break;
        }
        popped.push_back(n);
    }
    ASSERT_EQ(popped.size(), 60u);
    for (int i = 0; i < 60; ++i) EXPECT_EQ(popped[i], i);
}

TEST_P(FilterTest, DepthZeroIsRaisedToOne) {
    ASSERT_EQ(init(0), LA_NoErr);
    EXPECT_EQ(filter.parameters().mNbRCSamples, 1);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(pushPicture(filter, picture), LA_NoErr);
        EXPECT_EQ(pop(), i);
    }
}

TEST_P(FilterTest, FailedSetUpLeavesNothingBuilt) {
    struct Case { const char* what; void (*edit)(_LA_MotionFilterParameter&); LA_Error expected; };
    const Case cases[] = {
        {"width not a multiple of 16", [](_LA_MotionFilterParameter& p) { p.mWidth = 72; }, LA_ParamErr},
        {"depth above 48", [](_LA_MotionFilterParameter& p) { p.mNbRCSamples = 49; }, LA_ParamErr},
        {"three sub-blocks", [](_LA_MotionFilterParameter& p) { p.mNbSubBlock = 3; }, LA_ParamErr},
        {"work picture too large",
         [](_LA_MotionFilterParameter& p) {
             p.mWidth = p.mHeight = 65520;
             p.mDownSamplingWidth = p.mDownSamplingHeight = 16;
             p.mNbSubBlock = 1;
         },
         LA_MemErr},
    };
    for (const Case& c : cases) {
        _LA_MotionFilterParameter p = laParams(64, 32);
        c.edit(p);
        EXPECT_EQ(filter.init(&p), c.expected) << c.what;
        EXPECT_EQ(filter.getChain(), nullptr) << c.what;
        EXPECT_EQ(filter.getAllocator(), nullptr) << c.what;
        EXPECT_EQ(pushPicture(filter, picture), LA_NullFrameErr) << c.what;
    }
    EXPECT_EQ(filter.init(nullptr), LA_NoErr);
    EXPECT_EQ(filter.getChain(), nullptr);
}

TEST_P(FilterTest, ElapsedTimeIsLoggedAtDeinit) {
    ASSERT_EQ(init(1), LA_NoErr);
    ASSERT_EQ(pushPicture(filter, picture), LA_NoErr);
    EXPECT_EQ(pop(), 0);
    testing::internal::CaptureStderr();
    filter.deinit();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("time elapsed in LA"), std::string::npos);
    EXPECT_EQ(filter.getFrameCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(AnalysisThread, FilterTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Own" : "Caller"; });

}  // namespace
