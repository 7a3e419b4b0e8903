// Filter bank: window tables, the MDCT against the formula, steady output
// for a constant, and perfect reconstruction through a block switch.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "AacFilterBank.h"
#include "AacKbdWindow.h"

namespace {

TEST(AacFilterBank, WindowTables)
{
    AacFilterBank bank;
    ASSERT_EQ(bank.setup(1024), 0);
    EXPECT_FLOAT_EQ(bank.longWindow(0)[0], static_cast<float>(std::sin(M_PI / 4096)));
    EXPECT_FLOAT_EQ(bank.longWindow(0)[1023], static_cast<float>(std::sin(1023.5 * M_PI / 2048)));
    for (int shape = 0; shape < 2; ++shape) {
        EXPECT_EQ(bank.startWindow(shape)[447], 1.0f);
        EXPECT_EQ(bank.startWindow(shape)[448], bank.shortWindow(shape)[127]);
        EXPECT_EQ(bank.startWindow(shape)[576], 0.0f);
        EXPECT_EQ(bank.stopWindow(shape)[447], 0.0f);
        EXPECT_EQ(bank.stopWindow(shape)[448], bank.shortWindow(shape)[0]);
        EXPECT_EQ(bank.stopWindow(shape)[576], 1.0f);
    }
    // Princen-Bradley: rising and falling halves are power complementary.
    for (int shape = 0; shape < 2; ++shape)
        for (int n = 0; n < 1024; n += 37) {
            const double a = bank.longWindow(shape)[n], b = bank.longWindow(shape)[1023 - n];
            EXPECT_NEAR(a * a + b * b, 1.0, 1e-6);
        }
    EXPECT_EQ(bank.setup(960), -1);
}

// O(N^2) transcription of the definition.
std::vector<double> directMdct(const std::vector<float>& z)
{
    const int m = static_cast<int>(z.size());
    std::vector<double> out(static_cast<size_t>(m / 2));
    for (int k = 0; k < m / 2; ++k) {
        double s = 0.0;
        for (int n = 0; n < m; ++n)
            s += z[static_cast<size_t>(n)] * std::cos(M_PI / (2.0 * m) * (2 * n + 1 + m / 2.0) * (2 * k + 1));
        out[static_cast<size_t>(k)] = 2.0 * s;
    }
    return out;
}

TEST(AacFilterBank, TransformsMatchTheDefinition)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-30000.0f, 30000.0f);
    for (int m : {2048, 256}) {
        SCOPED_TRACE(m);
        std::vector<float> z(static_cast<size_t>(m)), y(static_cast<size_t>(m / 2));
        for (float& v : z)
            v = u(rng);
        AacFilterBank::mdct(z.data(), y.data(), m);
        const std::vector<double> ref = directMdct(z);
        double peak = 0.0;
        for (double v : ref)
            peak = std::max(peak, std::fabs(v));
        for (int k = 0; k < m / 2; ++k)
            EXPECT_NEAR(y[static_cast<size_t>(k)], ref[static_cast<size_t>(k)], 1e-5 * peak) << k;
    }
}

TEST(AacFilterBank, ConstantInputGivesASteadySpectrum)
{
    AacFilterBank bank;
    bank.setup(1024);
    std::vector<float> x(1024, 1000.0f), y1(1024), y2(1024), y3(1024);
    bank.transform(x.data(), y1.data(), 0, 0);
    bank.transform(x.data(), y2.data(), 0, 0);
    bank.transform(x.data(), y3.data(), 0, 0);
    EXPECT_NE(y1, y2);
    EXPECT_EQ(y2, y3);
}

// Standard synthesis: IMDCT x(n) = 2/N sum X(k) cos(...), window, overlap-add.
TEST(AacFilterBank, BlockSwitchReconstructs)
{
    AacFilterBank bank;
    bank.setup(1024);
    const int seq[] = {0, 0, 1, 2, 3, 0, 0};
    const int frames = 7;
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(-20000.0f, 20000.0f);
    std::vector<float> input(static_cast<size_t>(frames) * 1024);
    for (float& v : input)
        v = u(rng);
    std::vector<double> output((frames + 1) * 1024, 0.0);
    std::vector<float> spec(1024);
    auto imdct = [](const float* X, int m) {
        std::vector<double> x(static_cast<size_t>(m));
        for (int n = 0; n < m; ++n) {
            double s = 0.0;
            for (int k = 0; k < m / 2; ++k)
                s += X[k] * std::cos(M_PI / (2.0 * m) * (2 * n + 1 + m / 2.0) * (2 * k + 1));
            x[static_cast<size_t>(n)] = 2.0 / m * s;
        }
        return x;
    };
    std::vector<float> ones(2048, 1.0f), w(2048);
    for (int f = 0; f < frames; ++f) {
        bank.transform(input.data() + 1024 * f, spec.data(), seq[f], 0);
        // The block covers input frames f - 1 and f: output position (f - 1) x 1024.
        const long base = (f - 1) * 1024L;
        if (seq[f] != 2) {
            const std::vector<double> x = imdct(spec.data(), 2048);
            bank.applyWindow(ones.data(), w.data(), 1, seq[f], 0);
            bank.applyWindow(ones.data(), w.data(), 2, seq[f], 0);
            for (int n = 0; n < 2048; ++n)
                if (base + n >= 0)
                    output[static_cast<size_t>(base + n)] += x[static_cast<size_t>(n)] * w[static_cast<size_t>(n)];
        } else {
            bank.applyWindow(ones.data(), w.data(), 1, 2, 0);
            bank.applyWindow(ones.data(), w.data(), 2, 2, 0);
            for (int b = 0; b < 8; ++b) {
                const std::vector<double> x = imdct(spec.data() + 128 * b, 256);
                for (int n = 0; n < 256; ++n)
                    output[static_cast<size_t>(base + 448 + 128 * b + n)] += x[static_cast<size_t>(n)] * w[static_cast<size_t>(n)];
            }
        }
    }
    // Every sample covered by two blocks is rebuilt.
    double worst = 0.0;
    for (size_t j = 0; j < static_cast<size_t>(frames - 1) * 1024; ++j)
        worst = std::max(worst, std::fabs(output[j] - input[j]));
    EXPECT_LT(worst, 1e-5 * 20000.0);
}

TEST(AacKbdWindow, RebuildsItsKernelForANewLength)
{
    AacKbdWindow kbd;
    std::vector<float> a(1024), b(128), c(1024);
    kbd.risingHalf(2048, 4.0, a.data());
    kbd.risingHalf(256, 6.0, b.data());
    kbd.risingHalf(2048, 4.0, c.data());
    EXPECT_EQ(a, c);
    for (int n = 0; n < 1024; n += 11)
        EXPECT_NEAR(a[static_cast<size_t>(n)] * a[static_cast<size_t>(n)] +
                        a[static_cast<size_t>(1023 - n)] * a[static_cast<size_t>(1023 - n)],
                    1.0, 1e-6);
    EXPECT_LT(b[0], 0.01f);
    EXPECT_GT(b[127], 0.99f);
}

}  // namespace
