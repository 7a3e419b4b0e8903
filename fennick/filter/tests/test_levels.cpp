/* Brightness, contrast and gamma. */
#include <gtest/gtest.h>

#include "TX_LevelsFilters.h"
#include "TX_TestHelpers.h"

using txtest::Rig;

namespace {

template <class F> struct Levels
{
    Levels(std::initializer_list<std::pair<const char*, int>> settings, int w = 4, int h = 2)
        : rig(make(settings)), w(w), h(h), L((3 * w + 3) & ~3)
    {
        result = rig.connect(txtest::video(w, h, FK_PIXEL_RGB24, L));
    }
    static F* make(std::initializer_list<std::pair<const char*, int>> settings)
    {
        CFK_Properties* bag = new CFK_Properties();
        bag->AddRef();
        for (const auto& s : settings)
            bag->setInt(s.first, s.second);
        F* f = new F(bag);
        bag->Release();
        return f;
    }
    /* Runs one picture whose pixels are (b, g, r) and returns the output. */
    std::vector<uint8_t> run(const std::vector<uint8_t>& picture)
    {
        rig.out.got.clear();
        EXPECT_EQ(0u, rig.push(picture));
        EXPECT_EQ(1u, rig.out.got.size());
        return rig.out.got.empty() ? std::vector<uint8_t>() : rig.out.got[0].data;
    }
    Rig<F> rig;
    int w, h, L;
    OS_Error result = 0;
};

TEST(Brightness, AddsAndClips)
{
    Levels<TX_BrightnessFilter> b({{"brightnessAdjustmentLevel", 50}}, 1, 1);
    ASSERT_EQ(0u, b.result);
    EXPECT_EQ((std::vector<uint8_t>{60, 250, 255, 255}), b.run({10, 200, 230, 250}));
    Levels<TX_BrightnessFilter> black({{"brightnessAdjustmentLevel", -255}}, 1, 1);
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0}), black.run({10, 200, 255, 7}));
}

TEST(Contrast, StretchesAroundTheMean)
{
    /* Blue 90 and 110: mean 100, 90 -> 100 + ((-10 x 510) >> 8) = 80. */
    Levels<TX_ContrastFilter> c({{"contrastAdjustmentLevel", 100}}, 2, 1);
    ASSERT_EQ(0u, c.result);
    auto d = c.run({90, 100, 100, 110, 100, 100, 0, 0});
    EXPECT_EQ(80, d[0]);
    EXPECT_EQ(119, d[3]); /* 100 + (5100 >> 8) */
    /* Blue 250, 0, 50 (mean 100): 250 -> 100 + (65280 >> 8), clipped. */
    Levels<TX_ContrastFilter> c3({{"contrastAdjustmentLevel", 100}}, 3, 1);
    d = c3.run({250, 0, 0, 0, 0, 0, 50, 0, 0, 0, 0, 0});
    EXPECT_EQ(255, d[0]);
    Levels<TX_ContrastFilter> flat({{"contrastAdjustmentLevel", -100}}, 2, 1);
    d = flat.run({90, 10, 200, 110, 30, 100, 0, 0});
    EXPECT_EQ(100, d[0]);
    EXPECT_EQ(100, d[3]);
    EXPECT_EQ(20, d[1]);
    EXPECT_EQ(150, d[5]);
}

TEST(Gamma, PowerCurvePerChannel)
{
    Levels<TX_GammaFilter> g({{"gammaAdjustmentRed", 100}, {"gammaAdjustmentBlue", -100}}, 1, 1);
    ASSERT_EQ(0u, g.result);
    const auto d = g.run({128, 64, 64, 0});
    EXPECT_EQ(8, d[0]);   /* blue -100: 255 x (128 / 255)^5 */
    EXPECT_EQ(64, d[1]);  /* green untouched */
    EXPECT_EQ(193, d[2]); /* red 100: 255 x (64 / 255)^0.2 */
}

TEST(Levels, NeutralSettingsPassTheSameSample)
{
    Levels<TX_BrightnessFilter> b({});
    Levels<TX_ContrastFilter> c({});
    Levels<TX_GammaFilter> g({});
    CFK_MediaSample* s = txtest::sample(std::vector<uint8_t>(24, 3));
    b.rig.filter->ProcessSample(s);
    c.rig.filter->ProcessSample(s);
    g.rig.filter->ProcessSample(s);
    EXPECT_EQ(static_cast<IFK_MediaSample*>(s), b.rig.out.got.at(0).sample);
    EXPECT_EQ(static_cast<IFK_MediaSample*>(s), c.rig.out.got.at(0).sample);
    EXPECT_EQ(static_cast<IFK_MediaSample*>(s), g.rig.out.got.at(0).sample);
    s->Release();
}

TEST(Levels, OnlyBrightnessTouchesRowPadding)
{
    /* 321 pixels: rows of 964 bytes, one padding byte. */
    std::vector<uint8_t> in(964 * 2, 100);
    in[963] = 7;
    Levels<TX_BrightnessFilter> b({{"brightnessAdjustmentLevel", 10}}, 321, 2);
    Levels<TX_ContrastFilter> c({{"contrastAdjustmentLevel", 50}}, 321, 2);
    Levels<TX_GammaFilter> g({{"gammaAdjustmentGreen", 40}}, 321, 2);
    EXPECT_EQ(17, b.run(in)[963]);
    EXPECT_EQ(7, c.run(in)[963]);
    const auto gd = g.run(in);
    EXPECT_EQ(7, gd[963]);
    EXPECT_NE(100, gd[1]);
}

TEST(Levels, OutOfRangeAndRejectionTexts)
{
    EXPECT_EQ(1014u, Levels<TX_BrightnessFilter>({{"brightnessAdjustmentLevel", 256}}).result);
    EXPECT_EQ(1014u, Levels<TX_ContrastFilter>({{"contrastAdjustmentLevel", -101}}).result);
    EXPECT_EQ(1014u, Levels<TX_GammaFilter>({{"gammaAdjustmentBlue", 101}}).result);
    const struct
    {
        IFK_Filter* filter;
        const char* text;
    } cases[] = {{Levels<TX_BrightnessFilter>::make({}), "Input format for brightness filter: KO!\n"},
                 {Levels<TX_ContrastFilter>::make({}), "Input format for Contrast filter: KO!\n"},
                 {Levels<TX_GammaFilter>::make({}), "Input format for Gamma filter: KO!\n"}};
    for (const auto& c : cases) {
        c.filter->AddRef();
        CFK_VideoMediaType* yuv = txtest::video(4, 4, FK_PIXEL_YUV420, 4, 4);
        IFK_MediaType* out = nullptr;
        testing::internal::CaptureStdout();
        EXPECT_EQ(0xF0006u, c.filter->TransformFormat(yuv, &out));
        EXPECT_EQ(c.text, testing::internal::GetCapturedStdout());
        yuv->Release();
        c.filter->Release();
    }
}

} // namespace
