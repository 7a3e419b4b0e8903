/* Copy and resize stand-ins, plain and SSE2. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "IPP_ImageResize.h"
#include "UT_CpuFeatures.h"
#include "UT_CpuFeaturesTesting.h"

namespace {

/* Runs fn once with SSE2 and once without. */
template <class Fn> void bothKernels(Fn fn)
{
    fn(true);
    UT_SetCpuFeaturesForTesting(~static_cast<uint32_t>(UT_CPU_SSE2));
    fn(false);
    UT_SetCpuFeaturesForTesting(0xFFFFFFFFu);
}

std::vector<uint8_t> randomPicture(int h, int step, unsigned seed)
{
    std::vector<uint8_t> p(static_cast<size_t>(step) * h);
    srand(seed);
    for (auto& b : p)
        b = static_cast<uint8_t>(rand() & 255);
    return p;
}

std::vector<uint8_t> resize(const std::vector<uint8_t>& src, int w, int h, int step, int ow, int oh, int interp)
{
    const int ostep = (3 * ow + 3) & ~3;
    std::vector<uint8_t> out(static_cast<size_t>(ostep) * oh, 0);
    EXPECT_EQ(ippStsNoErr, ippiResize_8u_C3R(src.data(), {w, h}, step, {0, 0, w, h}, out.data(), ostep, {ow, oh},
                                             double(ow) / w, double(oh) / h, interp));
    return out;
}

TEST(IppStandins, SuperAtOneHalfIsTheRoundedMean)
{
    bothKernels([](bool) {
        const int w = 20, h = 10, step = 60;
        const auto src = randomPicture(h, step, 3);
        const auto out = resize(src, w, h, step, 10, 5, IPPI_INTER_SUPER);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 10; ++x)
                for (int c = 0; c < 3; ++c) {
                    const int s = src[(2 * y) * step + 6 * x + c] + src[(2 * y) * step + 6 * x + 3 + c] +
                                  src[(2 * y + 1) * step + 6 * x + c] + src[(2 * y + 1) * step + 6 * x + 3 + c];
                    ASSERT_EQ((s + 2) / 4, out[y * 32 + 3 * x + c]) << x << "," << y;
                }
    });
}

TEST(IppStandins, CubicReproducesALinearRamp)
{
    bothKernels([](bool) {
        const int w = 40, h = 8, step = 120;
        std::vector<uint8_t> src(step * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    src[y * step + 3 * x + c] = static_cast<uint8_t>(20 + 5 * x);
        const int ow = 100, oh = 20;
        const auto out = resize(src, w, h, step, ow, oh, IPPI_INTER_CUBIC);
        const int ostep = (3 * ow + 3) & ~3;
        for (int y = 0; y < oh; ++y)
            for (int x = 5; x < ow - 5; ++x) {
                const double at = (x + 0.5) * w / ow - 0.5;
                ASSERT_NEAR(20 + 5 * at, out[y * ostep + 3 * x], 1.0) << x;
            }
    });
}

TEST(IppStandins, PlainAndSse2Identical)
{
    const struct
    {
        int w, h, ow, oh, interp;
    } cases[] = {{37, 23, 19, 11, IPPI_INTER_SUPER}, {101, 57, 33, 29, IPPI_INTER_SUPER},
                 {37, 23, 83, 61, IPPI_INTER_CUBIC}, {45, 31, 17, 63, IPPI_INTER_CUBIC}};
    for (const auto& c : cases) {
        const int step = 3 * c.w + 1;
        const auto src = randomPicture(c.h, step, static_cast<unsigned>(c.w * c.h));
        std::vector<uint8_t> a, b;
        bothKernels([&](bool sse2) { (sse2 ? a : b) = resize(src, c.w, c.h, step, c.ow, c.oh, c.interp); });
        EXPECT_EQ(a, b) << c.w << "x" << c.h << " -> " << c.ow << "x" << c.oh;
    }
}

TEST(IppStandins, CopyAndRefusals)
{
    bothKernels([](bool) {
        const auto src = randomPicture(9, 100, 5);
        std::vector<uint8_t> dst(9 * 120, 0xEE);
        ASSERT_EQ(ippStsNoErr, ippiCopy_8u_C3R(src.data() + 3, 100, dst.data(), 120, {31, 9}));
        for (int y = 0; y < 9; ++y) {
            for (int i = 0; i < 93; ++i)
                ASSERT_EQ(src[y * 100 + 3 + i], dst[y * 120 + i]);
            ASSERT_EQ(0xEE, dst[y * 120 + 93]);
        }
    });
    uint8_t b[12] = {};
    EXPECT_EQ(ippStsNullPtrErr, ippiCopy_8u_C3R(nullptr, 12, b, 12, {4, 1}));
    EXPECT_EQ(ippStsSizeErr, ippiCopy_8u_C3R(b, 12, b, 12, {0, 1}));
    EXPECT_EQ(ippStsResizeFactorErr,
              ippiResize_8u_C3R(b, {4, 1}, 12, {0, 0, 4, 1}, b, 12, {4, 1}, 2.0, 1.0, IPPI_INTER_SUPER));
    EXPECT_EQ(ippStsInterpolationErr, ippiResize_8u_C3R(b, {4, 1}, 12, {0, 0, 4, 1}, b, 12, {4, 1}, 1.0, 1.0, 1));
}

} // namespace
