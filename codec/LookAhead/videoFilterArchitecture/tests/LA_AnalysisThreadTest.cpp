// The analysis on the look-ahead's own thread decides exactly what the
// analysis on the caller's thread decides: the same pictures leave in the
// same order with the same type, IDR and cut flags, QP, budgets and
// per-block analysis, under the engine's calling order with rate-control
// feedback (skipped key pictures included) and the flush at the end.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "LA_TestPictures.h"

namespace {

constexpr uint32_t kWidth = 96, kHeight = 64;

struct Case {
    int depth;
    bool motionEstimation;
};

// One line per picture that left the look-ahead, with everything the coder
// and the rate control read from it.
std::string describe(const LA_FieldImage& i) {
    std::ostringstream s;
    s << i.m_frameNumber << " t" << i.m_imgType << " idr" << i.m_isIdr << " cut" << i.m_isCut << " qp" << i.m_qp
      << " target" << i.m_targetSize << " intra" << i.m_nbIntraBlocks << " cpx" << i.m_cpxIntra << " fc"
      << i.m_frameCoding << " ts" << i.m_timestamp << " blocks";
    for (int b = 0; b < i.blockCount(); ++b) {
        const LA_FieldMacroBlock& m = i.m_blocks[b];
        s << ' ' << m.mv[0] << ',' << m.mv[1] << ',' << m.isIntra << ',' << m.mcSad << ',' << m.cpx << ','
          << m.temporalCpx << ',' << m.zeroMvSad;
    }
    s << " map";
    for (uint32_t k = 0; k < (kWidth / 16) * (kHeight / 16); ++k) s << ' ' << int{i.m_intra4x4Map[k]};
    return s.str();
}

// A moving texture with a cut every 9 pictures and a flash at 20.
TestPicture pictureAt(int n) {
    if (n == 20) return TestPicture(kWidth, kHeight, 235);
    return texturePicture(kWidth, kHeight, 3 * n, n, 1 + static_cast<uint32_t>(n / 9));
}

// Codes 40 pictures the way the engine calls the look-ahead: release, push,
// pop, then the feedback of the coded picture; at the end, null pushes
// until nothing is left.
std::vector<std::string> run(const Case& c, bool ownThread, bool* threadUsed) {
    _LA_MotionFilterParameter p = laParams(kWidth, kHeight);
    p.mNbRCSamples = c.depth;
    p.mMotionEstimation = c.motionEstimation;
    p.mSearchRange = 16;
    p.mKeyFramePeriod = 12;
    p.mIdrPeriod = 24;
    p.mMinIdrDistance = 5;
    LA_Filter filter;
    filter.setAnalysisThread(ownThread);
    EXPECT_EQ(filter.init(&p), LA_NoErr);
    std::vector<std::string> out;
    LA_Frame* popped = nullptr;
    int coded = 0;
    auto codeAndFeedBack = [&](LA_Frame* f) {
        LA_FieldImage& i = *f->m_image;
        out.push_back(describe(i));
        // A coder's results that vary with the picture: the length with the
        // QP and the type, the buffer filling around half, and now and then
        // a key picture the buffer refused.
        const unsigned long skipped = i.m_imgType == LA_IFrame && coded % 3 == 1 ? 1 : 0;
        const unsigned long length = skipped ? 0 : 400 + 37 * static_cast<unsigned long>(i.m_qp) +
                                                       (i.m_imgType == LA_IFrame ? 900 : 0) + (coded * 53) % 300;
        filter.update(static_cast<unsigned long>(i.m_imgType), length, 20 + (coded * 29) % 70,
                      static_cast<unsigned long>(i.m_qp), static_cast<unsigned long>(i.m_nbIntraBlocks), skipped,
                      static_cast<unsigned long>(i.m_imgType), i.m_isIdr ? 1 : 0);
        ++coded;
    };
    for (int n = 0; n < 40; ++n) {
        if (popped) filter.releaseFrame(&popped);
        TestPicture picture = pictureAt(n);
        EXPECT_EQ(pushPicture(filter, picture, 1000 * n), LA_NoErr) << n;
        if (ownThread && n == 0) *threadUsed = filter.analysisThreadRunning();
        const LA_Error err = filter.popFrame(&popped, LA_PopNext);
        if (err == LA_NeedMoreFramesErr) continue;
        EXPECT_EQ(err, LA_NoErr) << n;
        if (err == LA_NoErr) codeAndFeedBack(popped);
    }
    for (;;) {
        if (popped) filter.releaseFrame(&popped);
        filter.pushFrame(nullptr, nullptr, nullptr, 0, 0, 0, -1, -1);
        const LA_Error err = filter.popFrame(&popped, LA_PopNext);
        if (err != LA_NoErr) {
            EXPECT_EQ(err, LA_EmptyStackErr);
            break;
        }
        codeAndFeedBack(popped);
    }
    return out;
}

class AnalysisThreadTest : public testing::TestWithParam<Case> {};

TEST_P(AnalysisThreadTest, SameDecisionsAsOnTheCallersThread) {
    const Case c = GetParam();
    bool threadUsed = false;
    const std::vector<std::string> plain = run(c, false, &threadUsed);
    const std::vector<std::string> threaded = run(c, true, &threadUsed);
    ASSERT_EQ(plain.size(), 40u);
    ASSERT_EQ(threaded.size(), plain.size());
    for (size_t k = 0; k < plain.size(); ++k) EXPECT_EQ(threaded[k], plain[k]) << "picture " << k;
    // A window of one codes the picture just pushed: nothing can run ahead.
    EXPECT_EQ(threadUsed, c.depth >= 2);
    // The clip exercises what the feedback changes: cuts, key pictures and
    // their QP choice.
    int cuts = 0, keys = 0;
    for (const std::string& line : plain) {
        cuts += line.find(" cut1 ") != std::string::npos;
        keys += line.find(" t0 ") != std::string::npos;
    }
    EXPECT_GE(cuts, 3);
    EXPECT_GE(keys, 4);
}

INSTANTIATE_TEST_SUITE_P(Windows, AnalysisThreadTest,
                         testing::Values(Case{1, true}, Case{2, false}, Case{2, true}, Case{3, true}, Case{8, false},
                                         Case{8, true}),
                         [](const testing::TestParamInfo<Case>& info) {
                             return "Depth" + std::to_string(info.param.depth) +
                                    (info.param.motionEstimation ? "Motion" : "Luma");
                         });

TEST(AnalysisThreadSwitch, OffStopsTheThreadAndTheFilterCarriesOn) {
    _LA_MotionFilterParameter p = laParams(kWidth, kHeight);
    p.mNbRCSamples = 3;
    p.mMotionEstimation = true;
    p.mSearchRange = 16;
    LA_Filter filter;
    filter.setAnalysisThread(true);
    ASSERT_EQ(filter.init(&p), LA_NoErr);
    std::vector<int> popped;
    for (int n = 0; n < 10; ++n) {
        TestPicture picture = pictureAt(n);
        ASSERT_EQ(pushPicture(filter, picture), LA_NoErr);
        if (n == 4) {
            EXPECT_TRUE(filter.analysisThreadRunning());
            filter.setAnalysisThread(false);
            EXPECT_FALSE(filter.analysisThreadRunning());
        }
        LA_Frame* f = nullptr;
        if (filter.popFrame(&f, LA_PopNext) == LA_NoErr) {
            popped.push_back(f->m_image->m_frameNumber);
            filter.releaseFrame(&f);
        }
    }
    EXPECT_EQ(popped, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

}  // namespace
