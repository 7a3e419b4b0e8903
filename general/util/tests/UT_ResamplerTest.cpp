// Polyphase resampler: filter design, block continuity and an analytic
// sine oracle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "UT_Resampler.h"

namespace {

struct Ratio
{
    int in, out;
};

const Ratio kRatios[] = {{48000, 8000}, {44100, 32000}, {48000, 44100}, {8000, 44100}, {8000, 16000}};

std::vector<float> sine(int rate, int count, double frequency, double amplitude)
{
    std::vector<float> x(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        x[static_cast<size_t>(i)] = static_cast<float>(amplitude * sin(2.0 * M_PI * frequency * i / rate));
    return x;
}

std::vector<float> runBlocks(const Ratio& r, const std::vector<float>& x, int block)
{
    UT_Resampler rs;
    EXPECT_EQ(0u, rs.init(static_cast<float>(r.in), static_cast<float>(r.out)));
    std::vector<float> y;
    std::vector<float> buffer(static_cast<size_t>(rs.maxOutputCount(block)));
    for (size_t at = 0; at < x.size(); at += static_cast<size_t>(block)) {
        const int n = static_cast<int>(std::min(x.size() - at, static_cast<size_t>(block)));
        int32_t produced = -1;
        rs.process(x.data() + at, n, buffer.data(), &produced);
        EXPECT_LE(produced, rs.maxOutputCount(n));
        y.insert(y.end(), buffer.begin(), buffer.begin() + produced);
    }
    return y;
}

// Outputs whose taps reach into the zero history of the start.
size_t transient(const UT_Resampler& rs)
{
    const double settle = ceil((rs.order() / 2 + 1) / static_cast<double>(rs.step()));
    return static_cast<size_t>(std::max<double>(rs.order(), settle));
}

} // namespace

TEST(UtResamplerTest, DesignFollowsTheRates)
{
    const struct
    {
        int in, out, phases, order;
        float step;
        bool integer;
    } cases[] = {
        {48000, 8000, 1, 32, 6.0f, true},
        {44100, 32000, 320, 31, 44100.0f / 32000.0f, false},
        {48000, 44100, 147, 31, 48000.0f / 44100.0f, false},
        {8000, 44100, 320, 31, 8000.0f / 44100.0f, false}, // 441 phases capped
        {8000, 16000, 2, 31, 0.5f, false},
        {16000, 8000, 1, 32, 2.0f, true},
    };
    for (const auto& c : cases) {
        UT_Resampler rs;
        ASSERT_EQ(0u, rs.init(static_cast<float>(c.in), static_cast<float>(c.out)));
        EXPECT_EQ(c.phases, rs.phaseCount()) << c.in << "->" << c.out;
        EXPECT_EQ(c.order, rs.order()) << c.in << "->" << c.out;
        EXPECT_EQ(c.step, rs.step());
        EXPECT_EQ(c.integer, rs.integerRatio());
        EXPECT_FLOAT_EQ(std::min(1.0f, 1.0f / c.step), rs.cutoff());
        for (int j = 0; j <= 2 * rs.phaseCount(); ++j) {
            const float* f = rs.filter(j);
            ASSERT_NE(nullptr, f);
            double sum = 0;
            for (int k = 0; k <= rs.order(); ++k)
                sum += f[k];
            EXPECT_NEAR(1.0, sum, 1e-6) << c.in << "->" << c.out << " filter " << j;
        }
        EXPECT_EQ(nullptr, rs.filter(2 * rs.phaseCount() + 1));
    }
}

TEST(UtResamplerTest, EqualRatesCopy)
{
    UT_Resampler rs;
    ASSERT_EQ(0u, rs.init(44100.7f, 44100.2f)); // equal after truncation
    EXPECT_TRUE(rs.copyMode());
    const float x[5] = {1, -2, 3, -4, 5};
    float y[5] = {};
    EXPECT_EQ(5, rs.process(x, 5, y));
    EXPECT_EQ(0, memcmp(x, y, sizeof(x)));

    // Re-initialising to other rates and freeing return to the right modes.
    ASSERT_EQ(0u, rs.init(48000, 8000));
    EXPECT_FALSE(rs.copyMode());
    rs.freeTables();
    EXPECT_TRUE(rs.copyMode());
}

TEST(UtResamplerTest, SineThroughEveryRatio)
{
    for (const Ratio& r : kRatios) {
        const std::vector<float> x = sine(r.in, r.in, 1000.0, 10000.0); // one second
        UT_Resampler rs;
        ASSERT_EQ(0u, rs.init(static_cast<float>(r.in), static_cast<float>(r.out)));
        std::vector<float> y(static_cast<size_t>(rs.maxOutputCount(static_cast<int>(x.size()))));
        const int produced = rs.process(x.data(), static_cast<int>(x.size()), y.data());
        y.resize(static_cast<size_t>(produced));
        const size_t skip = transient(rs);
        ASSERT_GT(y.size(), skip + 1000);

        // Least squares: y[k] ~ a sin(wk) + b cos(wk) + c at the output rate.
        const double w = 2.0 * M_PI * 1000.0 / r.out;
        double m[3][4] = {};
        for (size_t k = skip; k < y.size(); ++k) {
            const double basis[3] = {sin(w * k), cos(w * k), 1.0};
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j)
                    m[i][j] += basis[i] * basis[j];
                m[i][3] += basis[i] * y[k];
            }
        }
        for (int i = 0; i < 3; ++i) // Gauss-Jordan on the normal equations
            for (int j = 0; j < 3; ++j)
                if (j != i) {
                    const double f = m[j][i] / m[i][i];
                    for (int c = 0; c < 4; ++c)
                        m[j][c] -= f * m[i][c];
                }
        const double a = m[0][3] / m[0][0], b = m[1][3] / m[1][1], dc = m[2][3] / m[2][2];
        double signal = 0, noise = 0;
        for (size_t k = skip; k < y.size(); ++k) {
            const double fit = a * sin(w * k) + b * cos(w * k) + dc;
            signal += fit * fit;
            noise += (y[k] - fit) * (y[k] - fit);
        }
        const double snr = 10.0 * log10(signal / noise);
        const double amplitude = sqrt(a * a + b * b);
        EXPECT_GE(snr, 60.0) << r.in << "->" << r.out;
        EXPECT_NEAR(10000.0, amplitude, 200.0) << r.in << "->" << r.out;

        // Expected count: the outputs whose look-ahead fits the block.
        const double expected = (x.size() - rs.order() + rs.order() / 2) / static_cast<double>(rs.step());
        EXPECT_NEAR(expected, produced, 1.0) << r.in << "->" << r.out;
    }
}

TEST(UtResamplerTest, ConstantStaysConstant)
{
    for (const Ratio& r : kRatios) {
        const std::vector<float> x(8000, 12345.0f);
        UT_Resampler rs;
        ASSERT_EQ(0u, rs.init(static_cast<float>(r.in), static_cast<float>(r.out)));
        const std::vector<float> y = runBlocks(r, x, 480);
        for (size_t k = transient(rs); k < y.size(); ++k)
            ASSERT_NEAR(12345.0, y[k], 12345.0 * 1e-5) << r.in << "->" << r.out << " at " << k;
    }
}

TEST(UtResamplerTest, BlocksJoinWithoutSeams)
{
    std::vector<float> x = sine(48000, 24000, 997.0, 8000.0);
    for (size_t i = 0; i < x.size(); ++i) // something off the sine's grid too
        x[i] += static_cast<float>(((i * 7919) % 201) - 100);
    for (const Ratio& r : kRatios) {
        const std::vector<float> whole = runBlocks(r, x, static_cast<int>(x.size()));
        for (int block : {37, 480, 4800}) {
            const std::vector<float> parts = runBlocks(r, x, block);
            ASSERT_EQ(whole.size(), parts.size()) << r.in << "->" << r.out << " block " << block;
            EXPECT_EQ(0, memcmp(whole.data(), parts.data(), whole.size() * sizeof(float)))
                << r.in << "->" << r.out << " block " << block;
        }
    }
}

TEST(UtResamplerTest, UpsamplingConsumesEveryInput)
{
    // Each call takes its whole block; the output trails the input by the
    // filter's look-ahead only.
    for (const Ratio& r : kRatios) {
        UT_Resampler rs;
        ASSERT_EQ(0u, rs.init(static_cast<float>(r.in), static_cast<float>(r.out)));
        const std::vector<float> x(4000, 1.0f);
        const std::vector<float> y = runBlocks(r, x, 100);
        const double ideal = 4000.0 / rs.step();
        EXPECT_LE(static_cast<double>(y.size()), ideal) << r.in << "->" << r.out;
        EXPECT_GE(static_cast<double>(y.size()), ideal - 16.0 / rs.step() - 2.0) << r.in << "->" << r.out;
    }
    EXPECT_EQ(7968u, runBlocks({8000, 16000}, std::vector<float>(4000, 0.5f), 160).size());

    // The two-argument form of the audio coders gives the same results.
    UT_Resampler a, b;
    ASSERT_EQ(0u, a.init(32000, 16000));
    ASSERT_EQ(0u, b.init(32000, 16000));
    const std::vector<float> x = sine(32000, 2048, 440.0, 3000.0);
    std::vector<float> ya(2048), yb(2048);
    int32_t na = 0;
    a.process(x.data(), 2048, ya.data(), &na);
    EXPECT_EQ(na, b.process(x.data(), 2048, yb.data()));
    EXPECT_EQ(0, memcmp(ya.data(), yb.data(), static_cast<size_t>(na) * sizeof(float)));
}
