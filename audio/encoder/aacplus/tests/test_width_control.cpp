// Stereo pre-processing: creation, the width mixing and its attenuation
// rules, and the per-element statistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "ap_internal.h"

namespace {

AP_ChannelConfig Pairs(int32_t channelMode, int32_t avgFrameBits)
{
    AP_ChannelConfig config{};
    AP_BuildElementList(&config, channelMode, 0, 0);
    config.avgFrameBits = avgFrameBits;
    return config;
}

struct Control {
    AP_WidthControl* state = nullptr;
    ~Control() { AP_FreeBufferArray(state); }
};

TEST(WidthControl, WhenNoStateIsMade)
{
    const AP_ChannelConfig stereo = Pairs(2, 1000);
    Control off;
    EXPECT_EQ(AP_CreateWidthControl(0, &off.state, 44100, 32000, 0.5f, 8000.0f, stereo), 0);
    EXPECT_EQ(off.state, nullptr);
    Control high;
    EXPECT_EQ(AP_CreateWidthControl(1, &high.state, 44100, 120000, 0.5f, 8000.0f, stereo), 0);
    EXPECT_EQ(high.state, nullptr);
    Control lowRate;
    EXPECT_EQ(AP_CreateWidthControl(1, &lowRate.state, 24000, 60000, 0.5f, 8000.0f, stereo), 0);
    EXPECT_EQ(lowRate.state, nullptr);
    Control mono;
    EXPECT_EQ(AP_CreateWidthControl(1, &mono.state, 44100, 32000, 0.5f, 8000.0f, Pairs(1, 1000)), 0);
    EXPECT_EQ(mono.state, nullptr);
    Control made;
    EXPECT_EQ(AP_CreateWidthControl(1, &made.state, 44100, 119999, 0.5f, 8000.0f, stereo), 0);
    ASSERT_NE(made.state, nullptr);

    // Without a state the frame's input is untouched.
    std::vector<float> x = {0.5f, -0.25f, 0.125f, 1.0f};
    const std::vector<float> before = x;
    EXPECT_EQ(AP_ApplyWidthControl(&x[0], &x[1], 2, nullptr, made.state->elements[0], 2), 0);
    EXPECT_EQ(AP_ApplyWidthControl(&x[0], &x[1], 2, made.state, nullptr, 2), 0);
    EXPECT_EQ(x, before);
}

TEST(WidthControl, CreationValues)
{
    // Channel mode 7: SCE, CPE (share 0.5), SCE; only the pair gets a record.
    const AP_ChannelConfig config = Pairs(7, 1000);
    Control c;
    ASSERT_EQ(AP_CreateWidthControl(1, &c.state, 24000, 20000, 0.75f, 6000.0f, config), 0);
    ASSERT_NE(c.state, nullptr);
    EXPECT_EQ(c.state->elements[0], nullptr);
    EXPECT_EQ(c.state->elements[2], nullptr);
    const AP_WidthControlElement* r = c.state->elements[1];
    ASSERT_NE(r, nullptr);
    const float bits = 500.0f;
    EXPECT_EQ(r->active, 1);
    EXPECT_FLOAT_EQ(r->peScale, 0.75f * 1.25e6f / (bits * 6000.0f));
    EXPECT_FLOAT_EQ(r->riseRate, (22050.0f / 24000.0f) * 400.0f / bits);
    EXPECT_FLOAT_EQ(r->fallRate, (22050.0f / 24000.0f) * 200.0f / bits);
    EXPECT_EQ(r->smoothedPe, 7000.0f);
    EXPECT_EQ(r->sideToMidDb, -10.0f);
    EXPECT_FLOAT_EQ(r->attScale, 400000.0f / (20000.0f - 24000.0f * 24000.0f / 72000.0f));
    EXPECT_FLOAT_EQ(r->attenuation, 12.0f * (1.0f - bits / 2600.0f));
    EXPECT_EQ(r->width, 0.0f);
    EXPECT_EQ(c.state->maxAttenuation, 12.0f);
    EXPECT_EQ(c.state->peHigh, 1200.0f);

    // 48000 Hz at 32000 bit/s: fs^2 / 72000 = 32000, a zero denominator.
    Control z;
    ASSERT_EQ(AP_CreateWidthControl(1, &z.state, 48000, 32000, 0.75f, 6000.0f, config), 0);
    EXPECT_EQ(z.state->elements[1]->attScale, 1.0f);
    // A rate below fs^2 / 72000: a negative denominator, also 1.0.
    Control neg;
    ASSERT_EQ(AP_CreateWidthControl(1, &neg.state, 48000, 24000, 0.75f, 6000.0f, config), 0);
    EXPECT_EQ(neg.state->elements[1]->attScale, 1.0f);
}

TEST(WidthControl, MixingByAttenuation)
{
    const AP_ChannelConfig stereo = Pairs(2, 3000);  // 3000 bits: initial attenuation 0
    for (float dB : {0.0f, 12.0f}) {
        Control c;
        ASSERT_EQ(AP_CreateWidthControl(1, &c.state, 24000, 32000, 0.5f, 8000.0f, stereo), 0);
        AP_WidthControlElement* r = c.state->elements[0];
        ASSERT_EQ(r->attenuation, 0.0f);
        c.state->fixedAttenuation = dB;
        std::vector<float> x = {0.5f, -0.25f, 0.125f, 1.0f, -1.0f, 0.0f};
        const std::vector<float> in = x;
        AP_ApplyWidthControl(&x[0], &x[1], 2, c.state, r, 3);
        const float w = std::pow(10.0f, -0.05f * dB);
        EXPECT_FLOAT_EQ(r->width, w);
        if (dB == 0.0f) {
            EXPECT_EQ(x, in);
        } else {
            EXPECT_NEAR(w, 0.2512f, 1e-4f);
            const float a = (1.0f + w) / 2.0f;
            const float b = (1.0f - w) / 2.0f;
            EXPECT_NEAR(a, 0.6256f, 1e-4f);
            EXPECT_NEAR(b, 0.3744f, 1e-4f);
            for (int i = 0; i < 3; ++i) {
                EXPECT_FLOAT_EQ(x[2 * i], a * in[2 * i] + b * in[2 * i + 1]);
                EXPECT_FLOAT_EQ(x[2 * i + 1], a * in[2 * i + 1] + b * in[2 * i]);
            }
            EXPECT_EQ(r->attenuation, 12.0f);  // the fixed value overrides
        }
    }
}

TEST(WidthControl, FirstFrameFallsAtMostByItsRate)
{
    const AP_ChannelConfig stereo = Pairs(2, 500);
    Control c;
    ASSERT_EQ(AP_CreateWidthControl(1, &c.state, 24000, 32000, 0.5f, 8000.0f, stereo), 0);
    AP_WidthControlElement* r = c.state->elements[0];
    const float prev = r->attenuation;
    ASSERT_GT(prev, 0.0f);
    std::vector<float> x(2048, 0.1f);
    AP_ApplyWidthControl(&x[0], &x[1], 2, c.state, r, 1024);
    // P = Q = 0: D = 30, g = 0, the computed attenuation is 0; it falls by
    // min(5 x fallRate, 0.8 x prev).
    EXPECT_EQ(r->lastLevelDiff, 30.0f);
    const float fall = std::min(5.0f * r->fallRate, 0.8f * prev);
    EXPECT_FLOAT_EQ(r->attenuation, prev - fall);
    EXPECT_GE(r->attenuation, 0.2f * prev);
    EXPECT_FLOAT_EQ(r->width, std::pow(10.0f, -0.05f * r->attenuation));
    EXPECT_EQ(r->lastEnergy, 0.0f);
}

TEST(WidthControl, BalanceLimitOfIdenticalChannels)
{
    const AP_ChannelConfig stereo = Pairs(2, 500);
    Control c;
    ASSERT_EQ(AP_CreateWidthControl(1, &c.state, 24000, 32000, 0.5f, 8000.0f, stereo), 0);
    AP_WidthControlElement* r = c.state->elements[0];
    std::vector<float> x(64, 0.0f);
    for (int i = 0; i < 60; ++i) {
        r->energyLeft = r->energyRight = 3.0f;
        AP_ApplyWidthControl(&x[0], &x[1], 2, c.state, r, 32);
    }
    EXPECT_NEAR(r->balanceLimit, -20.0f * std::log(0.1f), 1e-3f);
    EXPECT_NEAR(r->balanceLimit, 46.05f, 0.01f);
    EXPECT_LE(r->attenuation, c.state->maxAttenuation);
}

TEST(WidthControl, ElementStatistics)
{
    const AP_ChannelConfig stereo = Pairs(2, 500);
    Control c;
    ASSERT_EQ(AP_CreateWidthControl(1, &c.state, 24000, 32000, 0.5f, 8000.0f, stereo), 0);
    AP_WidthControlElement* r = c.state->elements[0];
    auto left = std::make_unique<AP_ChannelAnalysis>();
    auto right = std::make_unique<AP_ChannelAnalysis>();
    left->energyTotal = 4.0f;
    right->energyTotal = 2.0f;
    left->energyMsTotal = 2.5f;
    right->energyMsTotal = 0.5f;
    AP_ElementCoding coding{};
    coding.pe = 900.0f;

    const AP_WidthControlElement before = *r;
    EXPECT_EQ(AP_UpdateElementStats(left.get(), right.get(), &coding, nullptr, r, 1.0f), 0);
    EXPECT_EQ(AP_UpdateElementStats(left.get(), right.get(), &coding, c.state, nullptr, 1.0f), 0);
    r->active = 0;
    EXPECT_EQ(AP_UpdateElementStats(left.get(), right.get(), &coding, c.state, r, 1.0f), 0);
    r->active = 1;
    EXPECT_EQ(r->smoothedPe, before.smoothedPe);
    EXPECT_EQ(r->energyLeft, 0.0f);

    AP_UpdateElementStats(left.get(), right.get(), &coding, c.state, r, 1.2f);
    EXPECT_EQ(r->energyLeft, 4.0f);
    EXPECT_EQ(r->energyRight, 2.0f);
    EXPECT_EQ(r->energyMid, 2.5f);
    EXPECT_EQ(r->energySide, 0.5f);
    EXPECT_FLOAT_EQ(r->smoothedPe, 0.9f * 7000.0f + 0.1f * 1.2f * (900.0f + 16.67f * (before.attenuation - 9.0f)));
}

}  // namespace
