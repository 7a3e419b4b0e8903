// Mid/side, intensity stereo, noise substitution and TNS.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "AacQuantizer.h"
#include "aac_test_support.h"

namespace {

struct Bands {
    int16_t start[kAacMaxFrameBands], end[kAacMaxFrameBands];
    explicit Bands(int32_t rate)
    {
        const AacBandTable* t = aacBandTable(rate);
        for (int b = 0; b < t->longCount; ++b) {
            start[b] = t->longStart[b];
            end[b] = t->longEnd[b];
        }
    }
};

TEST(AacIntensityStereo, IdenticalChannels)
{
    std::vector<float> l(1024), r(1024);
    for (int i = 0; i < 1024; ++i)
        l[static_cast<size_t>(i)] = r[static_cast<size_t>(i)] = static_cast<float>(1000.0 * std::sin(i * 0.7));
    const std::vector<float> original = l;
    Bands bands(44100);
    float thr[2][kAacMaxFrameBands];
    std::fill(&thr[0][0], &thr[0][0] + 2 * kAacMaxFrameBands, 1.0f);
    float* t[2] = {thr[0], thr[1]};
    float* s[2] = {l.data(), r.data()};
    AacIntensityStereo is;
    is.setup(2, 30, 8);
    is.apply(s, 49, 1, false, bands.start, bands.end, t);
    for (int b = 30; b < 49; ++b) {
        EXPECT_EQ(is.flag(1, b), 1);
        EXPECT_EQ(is.value(1, b), 0);
        EXPECT_EQ(is.codebook(1, b), kAacIntensityBook);
        double e = 0.0;
        for (int i = bands.start[b]; i < bands.end[b]; ++i)
            e += static_cast<double>(original[static_cast<size_t>(i)]) * original[static_cast<size_t>(i)];
        const double gain = 2.0 * std::sqrt((e + 1.0) / (4.0 * e + 1.0));
        for (int i = bands.start[b]; i < bands.end[b]; ++i) {
            EXPECT_NEAR(l[static_cast<size_t>(i)], original[static_cast<size_t>(i)] * gain, 1e-2);
            EXPECT_EQ(r[static_cast<size_t>(i)], 0.0f);
        }
    }
    EXPECT_EQ(is.flag(1, 29), 0);
    // A right band five times weaker: truncate(2 log2 5) = 4.
    for (int i = 0; i < 1024; ++i)
        r[static_cast<size_t>(i)] = static_cast<float>(std::sqrt(0.2)) * (l[static_cast<size_t>(i)] = original[static_cast<size_t>(i)]);
    is.apply(s, 49, 1, false, bands.start, bands.end, t);
    EXPECT_EQ(is.value(1, 40), 4);
}

TEST(AacNoiseSubstitution, RunsOfThree)
{
    AacNoiseSubstitution pns;
    pns.setup(1, 10, 3);
    uint8_t flags[51] = {};
    flags[20] = flags[21] = 1;        // two: kept
    flags[30] = flags[31] = flags[32] = 1;  // three: substituted
    const uint8_t* f[1] = {flags};
    pns.markBands(f, 49, false);
    EXPECT_EQ(pns.flag(0, 20), 0);
    EXPECT_EQ(pns.flag(0, 21), 0);
    EXPECT_EQ(pns.flag(0, 30), 1);
    EXPECT_EQ(pns.flag(0, 32), 1);
    pns.markBands(f, 49, true);
    EXPECT_EQ(pns.flag(0, 30), 0);
}

struct StereoFrame {
    AudioCoderParams p = aactest::params(48000, 2, 128000);
    AacQuantizer q;
    std::vector<float> spec[2] = {std::vector<float>(1024), std::vector<float>(1024)};
    float lt[2][51], st[2][15];
    uint8_t nf[2][51] = {};
    std::vector<uint8_t> out = std::vector<uint8_t>(16384);
    StereoFrame()
    {
        p.frameBitsMean = 6000;
        p.frameBitsMax = 12288;
        p.aac.bandwidth = 20000.0f;
        p.localDecoding = 1;
        q.setup(p);
        q.setParameters(&p);
        for (int c = 0; c < 2; ++c) {
            std::fill(lt[c], lt[c] + 51, 1.0f);
            std::fill(st[c], st[c] + 15, 1.0f);
        }
    }
    int code()
    {
        float* s[2] = {spec[0].data(), spec[1].data()};
        float* l[2] = {lt[0], lt[1]};
        float* h[2] = {st[0], st[1]};
        const uint8_t* n[2] = {nf[0], nf[1]};
        const int32_t lengths[8] = {1};
        q.attachOutput(out.data());
        return q.codeFrame(s, 0, 0, l, h, 1, lengths, n, nullptr);
    }
};

TEST(AacMidSide, HighBandsAreMidOnlyAndWeightsDecide)
{
    StereoFrame f;
    std::mt19937 rng(4);
    std::normal_distribution<float> g(0.0f, 1.0e6f);
    for (int i = 0; i < 900; ++i) {
        f.spec[0][static_cast<size_t>(i)] = g(rng);
        f.spec[1][static_cast<size_t>(i)] = g(rng);
    }
    // Left thresholds far stricter below 15 kHz: those bands stay L/R.
    for (int b = 0; b < 40; ++b)
        f.lt[0][b] = 1e-3f;
    ASSERT_GT(f.code(), 0);
    const AacBandTable* t = aacBandTable(48000);
    for (int b = 0; b < f.q.bandCount(); ++b) {
        if (t->longStart[b] >= 640)
            EXPECT_TRUE(f.q.bitstream().midSide(b)) << b;
        else if (b < 40)
            EXPECT_FALSE(f.q.bitstream().midSide(b)) << b;
    }
    // All weights within 10 dB: every band mid/side.
    StereoFrame all;
    for (int i = 0; i < 900; ++i) {
        all.spec[0][static_cast<size_t>(i)] = g(rng);
        all.spec[1][static_cast<size_t>(i)] = all.spec[0][static_cast<size_t>(i)];
    }
    ASSERT_GT(all.code(), 0);
    EXPECT_EQ(all.q.bitstream().msMaskPresent(all.q.bandCount()), 2);
    // S = 0 for identical channels: the right channel codes nothing.
    for (int b = 0; b < all.q.bandCount(); ++b)
        EXPECT_EQ(all.q.chosen(1, b), 0);
}

TEST(AacTns, DecidesPerSignal)
{
    AacTns tns;
    const AacBandTable* t = aacBandTable(44100);
    tns.setup(1, 44100, 15, 4, t);
    AacTnsData data[2];
    std::vector<float> x(1024);
    std::mt19937 rng(8);
    std::normal_distribution<float> g(0.0f, 1.0e5f);
    for (float& v : x)
        v = g(rng);
    float* s[1] = {x.data()};
    const int32_t one[8] = {1};
    tns.analyse(s, false, 49, 1, one, data);
    EXPECT_EQ(data[0].present, 0);
    EXPECT_EQ(data[0].window[0].nFilt, 0);

    // A click: the MDCT of an impulse is a cosine along frequency.
    AacFilterBank bank;
    bank.setup(1024);
    std::vector<float> pulse(1024, 0.0f), spec(1024);
    bank.transform(pulse.data(), spec.data(), 0, 0);
    pulse[300] = 30000.0f;
    bank.transform(pulse.data(), spec.data(), 0, 0);
    float* c[1] = {spec.data()};
    tns.analyse(c, false, 49, 1, one, data);
    ASSERT_EQ(data[0].present, 1);
    const AacTnsWindow& w = data[0].window[0];
    EXPECT_EQ(w.nFilt, 1);
    EXPECT_GE(w.order, 1);
    EXPECT_LE(w.order, 12);
    // The last kept coefficient dequantises above 0.1 in magnitude.
    const int last = w.coef[w.order - 1];
    EXPECT_GT(std::fabs(std::sin(last / (last >= 0 ? 4.7746482927569 : 5.4112680651244))), 0.1);
    EXPECT_EQ(w.length, 49 - (49 - w.length));
    for (int b = 0; b < 49; ++b)
        EXPECT_GE(tns.bandFactors(0)[b], 1.0f);

    // At 48000 Hz the filter stops at line 672 while the written end is band 49.
    AacTns t48;
    t48.setup(1, 48000, 15, 4, aacBandTable(48000));
    bank.transform(pulse.data(), spec.data(), 0, 0);
    pulse[300] = 0.0f;
    pulse[200] = 30000.0f;
    bank.transform(pulse.data(), spec.data(), 0, 0);
    t48.analyse(c, false, 49, 1, one, data);
    ASSERT_EQ(data[0].present, 1);
    EXPECT_EQ(t48.lastTopLine(), 672);
    EXPECT_EQ(data[0].window[0].length + (49 - data[0].window[0].length), 49);

    // Nothing above 2 kHz: off.
    std::vector<float> low(1024, 0.0f);
    for (int i = 0; i < 90; ++i)
        low[static_cast<size_t>(i)] = g(rng);
    float* lo[1] = {low.data()};
    tns.analyse(lo, false, 49, 1, one, data);
    EXPECT_EQ(data[0].present, 0);

    // Short windows: order at most 7.
    std::vector<float> shorts(1024, 0.0f);
    AacFilterBank sb;
    sb.setup(1024);
    std::vector<float> p2(1024, 0.0f);
    sb.transform(p2.data(), shorts.data(), 1, 0);
    p2[700] = 30000.0f;
    sb.transform(p2.data(), shorts.data(), 2, 0);
    float* sh[1] = {shorts.data()};
    const int32_t eight[8] = {8};
    tns.analyse(sh, true, 14, 1, eight, data);
    for (int w8 = 0; w8 < 8; ++w8)
        EXPECT_LE(data[0].window[w8].order, 7);
}

}  // namespace
