// MDCT against the direct formula in double precision, its windows and FFT.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

#include "ap_internal.h"

namespace {

const double kPi = std::numbers::pi;

std::vector<float> Noise(size_t n, uint32_t seed)
{
    std::vector<float> x(n);
    for (auto& v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(static_cast<int32_t>(seed >> 8) - (1 << 23)) / (1 << 23);
    }
    return x;
}

// I0 by its power series, apart from the library's Bessel routine.
double BesselI0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 200; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < 1e-18 * sum)
            break;
    }
    return sum;
}

// Rising KBD half for N = 2048, alpha 4, from the filterbank's definition.
std::vector<double> KbdRise()
{
    const int n = 2048;
    std::vector<double> kernel(n / 2 + 1);
    for (int p = 0; p <= n / 2; ++p) {
        const double r = (p - n / 4.0) / (n / 4.0);
        kernel[p] = BesselI0(kPi * 4.0 * std::sqrt(std::max(0.0, 1.0 - r * r)));
    }
    double total = 0.0;
    for (double k : kernel)
        total += k;
    std::vector<double> w(n / 2);
    double run = 0.0;
    for (int i = 0; i < n / 2; ++i) {
        run += kernel[i];
        w[i] = std::sqrt(run / total);
    }
    return w;
}

double SineRise(int n)
{
    return std::sin(kPi * (n + 0.5) / 256.0);
}

// The analysis window of a sequence (sample n of 2048, or of 256 for 2).
double Window(int sequence, int n, const std::vector<double>& kbd)
{
    switch (sequence) {
    case 0:
        return n < 1024 ? kbd[n] : kbd[2047 - n];
    case 1:
        if (n < 1024)
            return kbd[n];
        if (n < 1472)
            return 1.0;
        if (n < 1600)
            return SineRise(1599 - n);
        return 0.0;
    case 2:
        return n < 128 ? SineRise(n) : SineRise(255 - n);
    default:
        if (n < 448)
            return 0.0;
        if (n < 576)
            return SineRise(n - 448);
        if (n < 1024)
            return 1.0;
        return kbd[2047 - n];
    }
}

std::vector<double> DirectMdct(const std::vector<float>& x, int sequence, const std::vector<double>& kbd)
{
    const int n = sequence == 2 ? 256 : 2048;
    const double n0 = (n / 2.0 + 1.0) / 2.0;
    std::vector<double> out(n / 2);
    for (int k = 0; k < n / 2; ++k) {
        double sum = 0.0;
        for (int i = 0; i < n; ++i)
            sum += Window(sequence, i, kbd) * x[i] * std::cos(2.0 * kPi / n * (i + n0) * (k + 0.5));
        out[k] = sum;
    }
    return out;
}

TEST(Mdct, LongSlopeIsTheStandardKbdWindowAndPowerComplementary)
{
    const auto kbd = KbdRise();
    const float* w = AP_MdctLongSlope();
    for (int n = 0; n < 1024; ++n) {
        EXPECT_NEAR(w[n], kbd[n], 1e-7) << n;
        const double pc = static_cast<double>(w[n]) * w[n] + static_cast<double>(w[1023 - n]) * w[1023 - n];
        EXPECT_NEAR(pc, 1.0, 1e-6) << n;
    }
    for (int n = 0; n < 128; ++n)
        EXPECT_FLOAT_EQ(AP_MdctShortSlope()[n], static_cast<float>(SineRise(n)));
    for (int n = 0; n < 1024; ++n)
        EXPECT_FLOAT_EQ(AP_MdctLongTwiddles()[n], static_cast<float>(std::sin(kPi * (n + 0.5) / 2048.0)));
    EXPECT_EQ(AP_MdctFftTable()[0], 0.0f);
    EXPECT_EQ(AP_MdctFftTable()[512], 1.0f);
}

TEST(Mdct, MatchesTheDirectFormulaForEverySequence)
{
    const auto kbd = KbdRise();
    for (int sequence = 0; sequence < 4; ++sequence) {
        SCOPED_TRACE(sequence);
        const int n = sequence == 2 ? 256 : 2048;
        const auto x = Noise(n, 11u + sequence);
        std::vector<float> out(n / 2, 0.0f);
        EXPECT_EQ(AP_Mdct(x.data(), out.data(), sequence), 0);
        const auto ref = DirectMdct(x, sequence, kbd);
        double peak = 0.0;
        for (double v : ref)
            peak = std::max(peak, std::fabs(v));
        for (int k = 0; k < n / 2; ++k)
            ASSERT_NEAR(out[k], ref[k], 1e-5 * peak) << k;
    }
}

TEST(Mdct, ImpulseGivesAScaledCosine)
{
    std::vector<float> x(2048, 0.0f);
    x[0] = 1.0f;
    std::vector<float> out(1024);
    AP_Mdct(x.data(), out.data(), 0);
    const double w0 = AP_MdctLongSlope()[0];
    const double n0 = (1024.0 + 1.0) / 2.0;
    for (int k = 0; k < 1024; ++k)
        ASSERT_NEAR(out[k], w0 * std::cos(2.0 * kPi / 2048.0 * n0 * (k + 0.5)), 1e-5 * w0) << k;
}

TEST(Mdct, ZeroWindowPartsAreNeverRead)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        int sequence;
        int from;
        int to;
    };
    for (Case c : {Case{3, 0, 448}, Case{1, 1600, 2048}}) {
        auto x = Noise(2048, 5);
        std::vector<float> clean(1024), poisoned(1024);
        AP_Mdct(x.data(), clean.data(), c.sequence);
        for (int n = c.from; n < c.to; ++n)
            x[n] = nan;
        AP_Mdct(x.data(), poisoned.data(), c.sequence);
        for (int k = 0; k < 1024; ++k)
            ASSERT_EQ(clean[k], poisoned[k]) << c.sequence << " " << k;
    }
}

TEST(Mdct, ConstantInputConcentratesAtLowLines)
{
    std::vector<float> x(2048, 0.5f);
    std::vector<float> out(1024);
    AP_Mdct(x.data(), out.data(), 0);
    double low = 0.0, high = 0.0;
    for (int k = 0; k < 1024; ++k)
        (k < 8 ? low : high) += static_cast<double>(out[k]) * out[k];
    EXPECT_GT(low, 1e6 * high);
}

TEST(Mdct, ComplexFftMatchesTheDft)
{
    for (int log2m : {1, 2, 3, 6, 9}) {
        const int m = 1 << log2m;
        auto data = Noise(2 * m, 3u + log2m);
        const auto in = data;
        AP_ComplexFft(data.data(), log2m, AP_MdctFftTable());
        for (int k = 0; k < m; ++k) {
            std::complex<double> sum = 0.0;
            for (int j = 0; j < m; ++j)
                sum += std::complex<double>(in[2 * j], in[2 * j + 1]) * std::polar(1.0, -2.0 * kPi * j * k / m);
            ASSERT_NEAR(data[2 * k], sum.real(), 1e-5 * m) << m << " " << k;
            ASSERT_NEAR(data[2 * k + 1], sum.imag(), 1e-5 * m) << m << " " << k;
        }
    }
}

}  // namespace
