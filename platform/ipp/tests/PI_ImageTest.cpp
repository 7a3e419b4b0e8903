// Plane primitives against direct loops and hand-worked values.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "PI_Image.h"

TEST(PI_Image, AlignedBuffersAndFill) {
    uint8_t* b = PI_Malloc_8u(1000);
    int32_t* w = PI_Malloc_32s(37);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 64, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(w) % 64, 0u);
    PI_Set_32s(-1, w, 37);
    for (int i = 0; i < 37; ++i) EXPECT_EQ(w[i], -1);
    EXPECT_EQ(PI_Malloc_8u(0), nullptr);
    PI_Free(b);
    PI_Free(w);
    PI_Free(nullptr);
}

TEST(PI_Image, NearestResizeTakesEveryRthSample) {
    std::vector<uint8_t> src(12 * 8), dst(6 * 2, 0);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(PI_ResizeNearest_8u(src.data(), 12, 8, 12, dst.data(), 6, 2, 6), PI_Ok);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(dst[y * 6 + x], src[y * 4 * 12 + x * 2]);
    EXPECT_EQ(PI_ResizeNearest_8u(src.data(), 4, 8, 12, dst.data(), 6, 2, 6), PI_RatioErr);
    EXPECT_EQ(PI_ResizeNearest_8u(nullptr, 12, 8, 12, dst.data(), 6, 2, 6), PI_NullPtrErr);
}

TEST(PI_Image, AreaAverageKeepsFlatAndAveragesPairs) {
    std::vector<uint8_t> flat(720 * 576, 77), out(352 * 288, 0);
    ASSERT_EQ(PI_ResizeAreaAverage_8u(flat.data(), 720, 576, 720, out.data(), 352, 288, 352), PI_Ok);
    for (uint8_t v : out) ASSERT_EQ(v, 77);
    const uint8_t pair[4] = {10, 20, 30, 41};
    uint8_t half[2];
    ASSERT_EQ(PI_ResizeAreaAverage_8u(pair, 4, 1, 4, half, 2, 1, 2), PI_Ok);
    EXPECT_EQ(half[0], 15);
    EXPECT_EQ(half[1], 36);  // 35.5 rounds up
}

TEST(PI_Image, SubtractionNormMeanAgainstLoops) {
    std::mt19937 rng(5);
    const int w = 23, h = 7, step = 32;
    std::vector<uint8_t> a(step * h), b(step * h), d(step * h);
    for (auto& v : a) v = static_cast<uint8_t>(rng());
    for (auto& v : b) v = static_cast<uint8_t>(rng());
    ASSERT_EQ(PI_SubSat_8u(a.data(), step, b.data(), step, d.data(), step, w, h), PI_Ok);
    double l1 = 0, mean = 0, sum = 0, norm = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int diff = a[y * step + x] - b[y * step + x];
            EXPECT_EQ(d[y * step + x], diff < 0 ? 0 : diff);
            l1 += std::abs(diff);
            sum += a[y * step + x];
        }
    ASSERT_EQ(PI_NormDiffL1_8u(a.data(), step, b.data(), step, w, h, &norm), PI_Ok);
    EXPECT_EQ(norm, l1);
    ASSERT_EQ(PI_Mean_8u(a.data(), step, w, h, &mean), PI_Ok);
    EXPECT_DOUBLE_EQ(mean, sum / (w * h));
}

// The norm takes sixteen samples at a time: every width around the blocks,
// extreme differences and rows that start anywhere.
TEST(PI_Image, NormDiffL1EveryWidthAndExtremes) {
    std::mt19937 rng(11);
    for (int w = 1; w <= 70; ++w)
        for (int fill = 0; fill < 3; ++fill) {
            const int h = 3, step = w + 5, offset = w % 7;
            std::vector<uint8_t> a(step * h + offset), b(step * h + offset);
            for (size_t i = 0; i < a.size(); ++i) {
                a[i] = fill == 0 ? static_cast<uint8_t>(rng()) : fill == 1 ? 255 : static_cast<uint8_t>(i & 1 ? 255 : 0);
                b[i] = fill == 0 ? static_cast<uint8_t>(rng()) : fill == 1 ? 0 : static_cast<uint8_t>(i & 1 ? 0 : 255);
            }
            uint64_t l1 = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) l1 += std::abs(a[offset + y * step + x] - b[offset + y * step + x]);
            double norm = -1;
            ASSERT_EQ(PI_NormDiffL1_8u(a.data() + offset, step, b.data() + offset, step, w, h, &norm), PI_Ok);
            EXPECT_EQ(norm, static_cast<double>(l1)) << "width " << w << " fill " << fill;
        }
    // A large all-255 difference: no lane overflows.
    std::vector<uint8_t> white(4096 * 64, 255), black(4096 * 64, 0);
    double norm = 0;
    ASSERT_EQ(PI_NormDiffL1_8u(white.data(), 4096, black.data(), 4096, 4096, 64, &norm), PI_Ok);
    EXPECT_EQ(norm, 255.0 * 4096 * 64);
}

TEST(PI_Image, QualityIndexIdenticalIsOneAndOffsetLowersIt) {
    std::vector<uint8_t> a(16 * 16), b(16 * 16);
    for (int i = 0; i < 256; ++i) {
        a[i] = static_cast<uint8_t>(i);
        b[i] = static_cast<uint8_t>(i / 2 + 20);
    }
    float q = 0;
    ASSERT_EQ(PI_QualityIndex_8u(a.data(), 16, a.data(), 16, 16, 16, &q), PI_Ok);
    EXPECT_NEAR(q, 1.0f, 1e-6);
    ASSERT_EQ(PI_QualityIndex_8u(a.data(), 16, b.data(), 16, 16, 16, &q), PI_Ok);
    EXPECT_GT(q, 0.0f);
    EXPECT_LT(q, 1.0f);
    std::vector<uint8_t> flat(256, 9);
    ASSERT_EQ(PI_QualityIndex_8u(flat.data(), 16, flat.data(), 16, 16, 16, &q), PI_Ok);
    EXPECT_EQ(q, 1.0f);
}
