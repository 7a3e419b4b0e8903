// Psychoacoustic model: block switching around a click, grouping, the
// thresholds below 22050 Hz, tonal maskers, masker capacity, delay line and
// the rate index.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "AacDelayLine.h"
#include "AacPsychoModel.h"

namespace {

struct PsychoRun {
    AacPsychoModel model;
    int channels;
    std::vector<std::vector<float>> in;
    int32_t seq[2], groups[2], lengths[16];
    float lt[2][51], st[2][15];
    uint8_t nf[2][51];
    explicit PsychoRun(float rate, int ch = 1) : channels(ch), in(static_cast<size_t>(ch), std::vector<float>(1024))
    {
        EXPECT_EQ(model.setup(rate, ch, 1024), 0);
    }
    void frame(const std::vector<float>& x)
    {
        for (auto& c : in)
            c = x;
        float* inputs[2] = {in[0].data(), channels > 1 ? in[1].data() : nullptr};
        float* l[2] = {lt[0], lt[1]};
        float* s[2] = {st[0], st[1]};
        uint8_t* n[2] = {nf[0], nf[1]};
        model.analyse(inputs, seq, groups, lengths, l, s, n);
    }
};

TEST(AacPsychoModel, ClickSwitchesThroughShortBlocks)
{
    PsychoRun r(44100.0f);
    std::vector<float> silence(1024, 0.0f), click(1024, 0.0f);
    click[512] = 30000.0f;
    std::vector<int> decided;
    const int clickFrame = 4;
    for (int f = 0; f < 10; ++f) {
        r.frame(f == clickFrame ? click : silence);
        decided.push_back(r.seq[0]);  // the decision for frame f - 1
    }
    // decided[f] belongs to frame f - 1. The short windows reach 576 samples
    // into the previous frame, so a click at 512 is seen by two analyses:
    // frame n - 1 LONG_START, n and n + 1 EIGHT_SHORT, n + 2 LONG_STOP.
    EXPECT_EQ(decided[clickFrame - 1], 0);
    EXPECT_EQ(decided[clickFrame], 1);
    EXPECT_EQ(decided[clickFrame + 1], 2);
    EXPECT_EQ(decided[clickFrame + 2], 2);
    EXPECT_EQ(decided[clickFrame + 3], 3);
    EXPECT_EQ(decided[clickFrame + 4], 0);
    // A click beyond the short windows' reach (sample 900) is seen once:
    // n START... then one EIGHT_SHORT frame and LONG_STOP.
    PsychoRun late(44100.0f);
    std::vector<float> lateClick(1024, 0.0f);
    lateClick[900] = 30000.0f;
    std::vector<int> seen;
    for (int f = 0; f < 10; ++f) {
        late.frame(f == clickFrame ? lateClick : silence);
        seen.push_back(late.seq[0]);
    }
    EXPECT_EQ(seen[clickFrame + 1], 1);
    EXPECT_EQ(seen[clickFrame + 2], 2);
    EXPECT_EQ(seen[clickFrame + 3], 3);
    EXPECT_EQ(seen[clickFrame + 4], 0);
    EXPECT_GE(r.groups[0], 1);
}

TEST(AacPsychoModel, GroupsOpenOnRises)
{
    const double e[8] = {1, 1, 4, 4, 4, 1, 1, 1};
    int32_t lengths[8];
    ASSERT_EQ(AacPsychoModel::groupWindows(e, lengths), 2);
    EXPECT_EQ(lengths[0], 2);
    EXPECT_EQ(lengths[1], 6);
    EXPECT_EQ(AacPsychoModel::attackLines(48000.0f), 26);
    EXPECT_EQ(AacPsychoModel::attackLines(44100.0f), 29);
    EXPECT_EQ(AacPsychoModel::attackLines(8000.0f), 128);
    const double z[8] = {0, 0, 1, 1, 0, 0, 0, 0};
    ASSERT_EQ(AacPsychoModel::groupWindows(z, lengths), 2);
    EXPECT_EQ(lengths[0], 2);
}

TEST(AacPsychoModel, LowRatesWeighAllBandsAlike)
{
    PsychoRun r(16000.0f);
    std::vector<float> x(1024);
    for (int i = 0; i < 1024; ++i)
        x[static_cast<size_t>(i)] = static_cast<float>(5000.0 * std::sin(0.3 * i));
    for (int f = 0; f < 3; ++f)
        r.frame(x);
    for (int b = 0; b < 51; ++b) {
        EXPECT_EQ(r.lt[0][b], 1.0f);
        EXPECT_EQ(r.nf[0][b], 0);
    }
    for (int b = 0; b < 15; ++b)
        EXPECT_EQ(r.st[0][b], 1.0f);
}

TEST(AacPsychoModel, PureToneIsOneTonalMasker)
{
    AacPsychoModel m;
    ASSERT_EQ(m.setup(44100.0f, 1, 1024), 0);
    std::vector<float> x(1024), p(512), res(512);
    const int bin = 30;  // about 1292 Hz
    for (int i = 0; i < 1024; ++i)
        x[static_cast<size_t>(i)] = static_cast<float>(20000.0 * std::sin(2.0 * M_PI * bin * i / 1024.0));
    m.powerSpectrum(x.data(), p.data());
    m.findTonalMaskers(p.data(), res.data());
    ASSERT_EQ(m.tonalMaskers().size(), 1u);
    EXPECT_NEAR(m.tonalMaskers()[0].bark, aacBarkOfFrequency(bin * 44100.0 / 1024.0), 0.05);
    for (int j = bin - 2; j <= bin + 2; ++j)
        EXPECT_EQ(res[static_cast<size_t>(j)], 0.0f);
    EXPECT_GT(p[bin], 0.0f);
    // Thresholds computed from the spectrum stay finite and positive.
    m.findNoiseMaskers(res.data());
    std::vector<float> line(1024);
    m.thresholdPerLine(line.data());
    for (float v : line)
        EXPECT_TRUE(std::isfinite(v) && v > 0.0f);
}

TEST(AacPsychoModel, DenseSpectrumStaysWithinTheMaskerLists)
{
    PsychoRun r(48000.0f, 2);
    std::vector<float> x(1024, 0.0f);
    for (int k = 4; k < 480; k += 3)
        for (int i = 0; i < 1024; ++i)
            x[static_cast<size_t>(i)] += static_cast<float>(300.0 * std::sin(2.0 * M_PI * k * i / 1024.0 + k));
    for (int f = 0; f < 4; ++f)
        r.frame(x);
    EXPECT_LE(r.model.tonalMaskers().size(), static_cast<size_t>(AacPsychoModel::kMaxMaskers));
    EXPECT_LE(r.model.noiseMaskers().size(), static_cast<size_t>(AacPsychoModel::kMaxMaskers));
    for (int b = 0; b < 49; ++b)
        EXPECT_TRUE(std::isfinite(r.lt[0][b]));
}

TEST(AacPsychoModel, DelayLineReturnsThePreviousFrame)
{
    AacDelayLine d;
    d.setup(4, 4);
    float a[4] = {1, 2, 3, 4}, b[4] = {5, 6, 7, 8};
    d.push(a);
    EXPECT_EQ(a[0], 0.0f);
    d.push(b);
    EXPECT_EQ(b[0], 1.0f);
    EXPECT_EQ(b[3], 4.0f);
    AacDelayLine half;
    half.setup(4, 2);
    float c[4] = {1, 2, 3, 4}, e[4] = {5, 6, 7, 8};
    half.push(c);
    half.push(e);
    EXPECT_EQ(std::vector<float>(e, e + 4), (std::vector<float>{3, 4, 5, 6}));
}

TEST(AacPsychoModel, RateIndexBoundaries)
{
    const struct {
        float rate;
        int index;
    } cases[] = {{92017, 0}, {92016, 1}, {75132, 1}, {75131, 2}, {55426, 2}, {55425, 3}, {46009, 3}, {46008, 4},
                 {37566, 4}, {37565, 5}, {27713, 5}, {27712, 6}, {23004, 6}, {23003, 7}, {18783, 7}, {18782, 8},
                 {13856, 8}, {13855, 9}, {11502, 9}, {11501, 10}, {9391, 10}, {9390, 11}};
    for (const auto& c : cases)
        EXPECT_EQ(AacPsychoModel::rateIndex(c.rate), c.index) << c.rate;
}

}  // namespace
