// Band energies, mid/side energies, spreading and pre-echo control.
#include <gtest/gtest.h>

#include <vector>

#include "ap_internal.h"

namespace {

const int32_t kOffsets[] = {0, 4, 8, 12, 16, 20, 28, 36, 44, 56, 68, 80, 96, 112, 128};  // 48 kHz short
constexpr int kBands = 14;

std::vector<float> Noise(size_t n, uint32_t seed)
{
    std::vector<float> x(n);
    for (auto& v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(static_cast<int32_t>(seed >> 8) - (1 << 23)) / (1 << 23);
    }
    return x;
}

TEST(BandEnergy, ZeroSpectrumGivesZeros)
{
    std::vector<float> x(128, 0.0f), e(kBands, -1.0f), m(kBands, -1.0f), s(kBands, -1.0f);
    float total = -1.0f, mt = -1.0f, st = -1.0f;
    AP_BandEnergy(x.data(), kOffsets, kBands, e.data(), &total);
    AP_BandEnergyMidSide(x.data(), x.data(), kOffsets, kBands, m.data(), &mt, s.data(), &st);
    for (int b = 0; b < kBands; ++b) {
        EXPECT_EQ(e[b], 0.0f);
        EXPECT_EQ(m[b], 0.0f);
        EXPECT_EQ(s[b], 0.0f);
    }
    EXPECT_EQ(total, 0.0f);
    EXPECT_EQ(mt, 0.0f);
    EXPECT_EQ(st, 0.0f);
}

TEST(BandEnergy, SumsOfSquaresPerBandAndMidSide)
{
    const auto l = Noise(128, 1), r = Noise(128, 2);
    std::vector<float> e(kBands), m(kBands), s(kBands);
    float total, mt, st;
    AP_BandEnergy(l.data(), kOffsets, kBands, e.data(), &total);
    AP_BandEnergyMidSide(l.data(), r.data(), kOffsets, kBands, m.data(), &mt, s.data(), &st);
    double sumE = 0.0, sumM = 0.0, sumS = 0.0;
    for (int b = 0; b < kBands; ++b) {
        double eb = 0.0, mb = 0.0, sb = 0.0;
        for (int i = kOffsets[b]; i < kOffsets[b + 1]; ++i) {
            eb += static_cast<double>(l[i]) * l[i];
            mb += (static_cast<double>(l[i]) + r[i]) * (static_cast<double>(l[i]) + r[i]) * 0.25;
            sb += (static_cast<double>(l[i]) - r[i]) * (static_cast<double>(l[i]) - r[i]) * 0.25;
        }
        EXPECT_NEAR(e[b], eb, 1e-5 * eb);
        EXPECT_NEAR(m[b], mb, 1e-5 * mb);
        EXPECT_NEAR(s[b], sb, 1e-5 * sb);
        sumE += eb;
        sumM += mb;
        sumS += sb;
    }
    EXPECT_NEAR(total, sumE, 1e-5 * sumE);
    EXPECT_NEAR(mt, sumM, 1e-5 * sumM);
    EXPECT_NEAR(st, sumS, 1e-5 * sumS);
}

TEST(SpreadMax, ZeroFactorsKeepValuesAndPassesUseUpdatedValues)
{
    std::vector<float> v = {3.0f, 1.0f, 7.0f, 0.5f};
    const std::vector<float> zeros(4, 0.0f);
    const auto before = v;
    AP_SpreadMax(4, zeros.data(), zeros.data(), v.data());
    EXPECT_EQ(v, before);

    struct Case {
        std::vector<float> down, up, in, out;
    };
    const Case cases[] = {
        // Upward: band 2 sees band 1 already raised to 4 (0.5 * 4, not 0.5 * 1).
        {{0.0f, 0.0f, 0.0f}, {0.0f, 0.5f, 0.5f}, {8.0f, 1.0f, 0.0f}, {8.0f, 4.0f, 2.0f}},
        // Downward: band 0 sees band 1 already raised to 4.
        {{0.5f, 0.5f, 0.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 8.0f}, {2.0f, 4.0f, 8.0f}},
        // Both: the downward pass reads the upward pass's result.
        {{0.25f, 0.25f, 0.0f}, {0.0f, 0.5f, 0.5f}, {8.0f, 0.0f, 32.0f}, {8.0f, 8.0f, 32.0f}},
    };
    for (const auto& c : cases) {
        auto x = c.in;
        AP_SpreadMax(3, c.down.data(), c.up.data(), x.data());
        EXPECT_EQ(x, c.out);
    }
}

TEST(PreEchoControl, LimitsRiseAndKeepsTheUnlimitedValue)
{
    struct Case {
        float previous, threshold;
        float limited, ratio;
    };
    const Case cases[] = {
        {3.4028233e36f, 5.0f, 5.0f, 1.0f},       // no limit from the previous block
        {3.4028233e36f, 1e30f, 1e30f, 1.0f},     //
        {10.0f, 100.0f, 20.0f, 0.2f},            // twice the previous
        {0.0f, 100.0f, 1.0f, 0.01f},             // floor of 1 % of itself
        {5.0f, 0.0f, 0.0f, 0.01f},               // a zero threshold
        {100.0f, 30.0f, 30.0f, 1.0f},            // falling: unchanged
    };
    for (const auto& c : cases) {
        float prev = c.previous, thr = c.threshold, ratio = -1.0f;
        AP_PreEchoControl(&prev, 1, 2.0f, 0.01f, &thr, &ratio);
        EXPECT_FLOAT_EQ(thr, c.limited) << c.previous << " " << c.threshold;
        EXPECT_FLOAT_EQ(ratio, c.ratio) << c.previous << " " << c.threshold;
        EXPECT_EQ(prev, c.threshold);
    }
}

TEST(CopyFloats, CopiesCountValuesAndNothingForZeroOrLess)
{
    const float src[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    float dst[4] = {9.0f, 9.0f, 9.0f, 9.0f};
    AP_CopyFloats(dst, 0, src);
    AP_CopyFloats(dst, -3, src);
    for (float v : dst)
        EXPECT_EQ(v, 9.0f);
    AP_CopyFloats(dst, 3, src);
    EXPECT_EQ(dst[0], 1.0f);
    EXPECT_EQ(dst[2], 3.0f);
    EXPECT_EQ(dst[3], 9.0f);
}

}  // namespace
