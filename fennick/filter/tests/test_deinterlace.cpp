/* Deinterlace, noise reduction and inverse telecine. */
#include <gtest/gtest.h>

#include <cmath>

#include "TX_DeinterlaceFilters.h"
#include "TX_InverseTelecineFilter.h"
#include "TX_TestHelpers.h"

using txtest::Rig;

namespace {

TEST(Deinterlace, OddRowsFromTheirNeighbours)
{
    const int rows[5] = {10, 99, 30, 99, 50};
    std::vector<uint8_t> src(5 * 12), dst(5 * 12, 0);
    for (int r = 0; r < 5; ++r)
        std::fill(src.begin() + r * 12, src.begin() + (r + 1) * 12, rows[r]);
    TX_DeinterlaceFilter::deinterlace(src.data(), dst.data(), 12, 5);
    const int want[5] = {10, 20, 30, 40, 50};
    for (int r = 0; r < 5; ++r)
        for (int i = 0; i < 12; ++i)
            ASSERT_EQ(want[r], dst[r * 12 + i]);
    /* Rounding average on rows of a multiple of 8 bytes, truncating else. */
    for (int L : {960, 12}) {
        std::vector<uint8_t> s(3 * L), d(3 * L, 0);
        std::fill(s.begin(), s.begin() + L, 10);
        std::fill(s.begin() + 2 * L, s.end(), 21);
        TX_DeinterlaceFilter::deinterlace(s.data(), d.data(), L, 3);
        EXPECT_EQ(L == 960 ? 16 : 15, d[L + 5]) << L;
    }
}

TEST(Deinterlace, FilterKeepsTheLastRowOfAnEvenHeight)
{
    Rig<TX_DeinterlaceFilter> rig(new TX_DeinterlaceFilter(nullptr));
    testing::internal::CaptureStdout();
    EXPECT_EQ(0xF0006u, rig.connect(txtest::video(4, 4, FK_PIXEL_YUV420, 4, 4)));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, log.find("Input format for deinterlace filter: KO!")) << log;
    ASSERT_EQ(0u, rig.connect(txtest::video(4, 4, FK_PIXEL_RGB24, 12)));
    std::vector<uint8_t> in(48);
    for (int r = 0; r < 4; ++r)
        std::fill(in.begin() + 12 * r, in.begin() + 12 * (r + 1), 40 * (r + 1));
    ASSERT_EQ(0u, rig.push(in));
    ASSERT_EQ(1u, rig.out.got.size());
    EXPECT_EQ(160, rig.out.got[0].data[3 * 12 + 5]);
    EXPECT_EQ(80, rig.out.got[0].data[1 * 12]); /* (40 + 120) / 2 */
}

CFK_Properties* levelBag(int level)
{
    CFK_Properties* b = new CFK_Properties();
    b->AddRef();
    b->setInt("noiseReductionAdjustmentLevel", level);
    return b;
}

TEST(NoiseReduction, PullsSmallDifferencesOnly)
{
    CFK_Properties* bag = levelBag(1);
    Rig<TX_NoiseReductionFilter> rig(new TX_NoiseReductionFilter(bag));
    bag->Release();
    ASSERT_EQ(0u, rig.connect(txtest::video(8, 8, FK_PIXEL_RGB24, 24)));
    for (int bump : {5, 50}) {
        std::vector<uint8_t> in(24 * 8, 100);
        in[3 * 24 + 3 * 3 + 1] = static_cast<uint8_t>(100 + bump); /* green of pixel (3, 3) */
        ASSERT_EQ(0u, rig.push(in));
        const auto& d = rig.out.got.back().data;
        EXPECT_EQ(bump == 5 ? 100 : 150, d[3 * 24 + 3 * 3 + 1]) << bump;
        for (size_t i = 0; i < d.size(); ++i) {
            if (i != 3 * 24 + 10) {
                ASSERT_EQ(100, d[i]) << bump << " " << i;
            }
        }
    }
}

TEST(NoiseReduction, RefusalsAndTexts)
{
    for (int level : {0, 6}) {
        CFK_Properties* bag = levelBag(level);
        Rig<TX_NoiseReductionFilter> rig(new TX_NoiseReductionFilter(bag));
        bag->Release();
        EXPECT_EQ(1014u, rig.connect(txtest::video(8, 8, FK_PIXEL_RGB24, 24))) << level;
    }
    Rig<TX_NoiseReductionFilter> rig(new TX_NoiseReductionFilter(nullptr));
    testing::internal::CaptureStdout();
    EXPECT_EQ(0xF0006u, rig.connect(txtest::video(8, 8, FK_PIXEL_RGB32, 32)));
    EXPECT_EQ("Input format for noiseReduction filter: KO!\n", testing::internal::GetCapturedStdout());
}

/* The inverse telecine on small RGB24 frames. */
struct Telecine
{
    explicit Telecine(double fps, int fieldOrder = 1) : rig(make(fieldOrder))
    {
        connectResult = rig.connect(txtest::video(8, 6, FK_PIXEL_RGB24, 24, 0, fps));
    }
    static TX_InverseTelecineFilter* make(int fieldOrder)
    {
        CFK_Properties* bag = new CFK_Properties();
        bag->AddRef();
        bag->setInt("inverseTelecineFieldOrder", fieldOrder);
        auto* f = new TX_InverseTelecineFilter(bag);
        bag->Release();
        return f;
    }
    OS_Error connectResult;
    Rig<TX_InverseTelecineFilter> rig;
};

std::vector<uint8_t> frame(uint8_t seed)
{
    std::vector<uint8_t> f(24 * 6);
    for (size_t i = 0; i < f.size(); ++i)
        f[i] = static_cast<uint8_t>(seed + (i % 24) * 3);
    return f;
}

TEST(InverseTelecine, FilmRatePassesEverySample)
{
    Telecine t(24.0);
    ASSERT_EQ(0u, t.connectResult);
    ASSERT_EQ(0u, t.rig.filter->Start(0));
    for (int i = 0; i < 7; ++i)
        ASSERT_EQ(0u, t.rig.push(frame(1), i * 42));
    EXPECT_EQ(7u, t.rig.out.got.size());
    EXPECT_DOUBLE_EQ(24.0, t.rig.outVideo()->getFrameRate());
}

TEST(InverseTelecine, IdenticalFramesDropTheSecondCandidate)
{
    Telecine t(29.97);
    ASSERT_EQ(0u, t.connectResult);
    EXPECT_DOUBLE_EQ(24.0, t.rig.outVideo()->getFrameRate());
    ASSERT_EQ(0u, t.rig.filter->Start(0));
    const int64_t times[6] = {0, 33, 67, 100, 133, 167};
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(0u, t.rig.push(frame(1), times[i]));
    /* Candidates 0..4 are frames 0..4; candidate 1 is dropped. */
    ASSERT_EQ(4u, t.rig.out.got.size());
    const double step = (133 - 0) * 5.0 / 16.0;
    for (int j = 0; j < 4; ++j)
        EXPECT_EQ(static_cast<int64_t>(j * step), t.rig.out.got[j].time) << j;
}

TEST(InverseTelecine, TwentyFiveFramesStillLoseOneInFive)
{
    Telecine t(25.0);
    ASSERT_EQ(0u, t.rig.filter->Start(0));
    for (int i = 0; i < 11; ++i)
        ASSERT_EQ(0u, t.rig.push(frame(static_cast<uint8_t>(i * 9)), i * 40));
    /* Ten candidates made (the eleventh frame completes the tenth). */
    EXPECT_EQ(8u, t.rig.out.got.size());
}

TEST(InverseTelecine, EndOfStreamHandsOutPendingFrames)
{
    Telecine t(29.97);
    ASSERT_EQ(0u, t.rig.filter->Start(0));
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(0u, t.rig.push(frame(static_cast<uint8_t>(i * 20)), i * 33));
    EXPECT_TRUE(t.rig.out.got.empty());
    ASSERT_EQ(0u, t.rig.push(std::vector<uint8_t>(), 100, FK_SAMPLE_END_OF_STREAM));
    /* Three frames (two matched, the last without a successor), each at
     * its input time, then the end of stream. */
    ASSERT_EQ(4u, t.rig.out.got.size());
    EXPECT_EQ(0, t.rig.out.got[0].time);
    EXPECT_EQ(33, t.rig.out.got[1].time);
    EXPECT_EQ(66, t.rig.out.got[2].time);
    EXPECT_TRUE(t.rig.out.got[3].flags & FK_SAMPLE_END_OF_STREAM);
    EXPECT_EQ(frame(40), t.rig.out.got[2].data);
}

TEST(InverseTelecine, LentFramesAreCopiedFirst)
{
    Telecine t(29.97);
    ASSERT_EQ(0u, t.rig.filter->Start(0));
    std::vector<CFK_MediaSample*> lent;
    for (int i = 0; i < 6; ++i) {
        CFK_MediaSample* s = txtest::sample(frame(1), i * 33);
        s->setFlags(FK_SAMPLE_LENT | FK_SAMPLE_LENT_COPY, 1);
        t.rig.filter->ProcessSample(s);
        lent.push_back(s);
    }
    ASSERT_EQ(4u, t.rig.out.got.size());
    for (const auto& g : t.rig.out.got) {
        for (CFK_MediaSample* s : lent)
            EXPECT_NE(static_cast<IFK_MediaSample*>(s), g.sample);
        EXPECT_EQ(0u, g.flags & (FK_SAMPLE_LENT | FK_SAMPLE_LENT_COPY));
    }
    for (CFK_MediaSample* s : lent) {
        EXPECT_EQ(1, s->getRefCount()); /* nothing kept */
        s->Release();
    }
}

TEST(InverseTelecine, FieldOrderAndConfigurationFailures)
{
    Telecine bad(29.97, 2);
    EXPECT_EQ(1014u, bad.connectResult);
    /* An odd-sized 4:2:0 picture cannot be matched: Start says so. */
    Rig<TX_InverseTelecineFilter> rig(Telecine::make(0));
    ASSERT_EQ(0u, rig.connect(txtest::video(7, 5, FK_PIXEL_YUV420, 7, 5, 29.97)));
    EXPECT_EQ(1014u, rig.filter->Start(0));
}

} // namespace
