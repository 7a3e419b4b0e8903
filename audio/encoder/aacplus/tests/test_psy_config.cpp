// Psychoacoustic configuration and cut-off adaptation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "ap_internal.h"

namespace {

// swb_offset tables of ISO/IEC 14496-3, typed here apart from the library's
// width table.
const std::vector<int> kLong96 = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  48,  52,
                                  56,  64,  72,  80,  88,  96,  108, 120, 132, 144, 156, 172, 188, 212,
                                  240, 276, 320, 384, 448, 512, 576, 640, 704, 768, 832, 896, 960, 1024};
const std::vector<int> kLong64 = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  48,  52,  56,  64,
                                  72,  80,  88,  100, 112, 124, 140, 156, 172, 192, 216, 240, 268, 304, 344, 384,
                                  424, 464, 504, 544, 584, 624, 664, 704, 744, 784, 824, 864, 904, 944, 984, 1024};
const std::vector<int> kLong48 = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  48,  56,
                                  64,  72,  80,  88,  96,  108, 120, 132, 144, 160, 176, 196, 216,
                                  240, 264, 292, 320, 352, 384, 416, 448, 480, 512, 544, 576, 608,
                                  640, 672, 704, 736, 768, 800, 832, 864, 896, 928, 1024};
const std::vector<int> kLong32 = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  48,  56,  64,
                                  72,  80,  88,  96,  108, 120, 132, 144, 160, 176, 196, 216, 240, 264,
                                  292, 320, 352, 384, 416, 448, 480, 512, 544, 576, 608, 640, 672, 704,
                                  736, 768, 800, 832, 864, 896, 928, 960, 992, 1024};
const std::vector<int> kLong24 = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  52,  60,  68,  76,
                                  84,  92,  100, 108, 116, 124, 136, 148, 160, 172, 188, 204, 220, 240, 260, 284,
                                  308, 336, 364, 396, 432, 468, 508, 552, 600, 652, 704, 768, 832, 896, 960, 1024};
const std::vector<int> kLong16 = {0,   8,   16,  24,  32,  40,  48,  56,  64,  72,  80,  88,  100, 112, 124,
                                  136, 148, 160, 172, 184, 196, 212, 228, 244, 260, 280, 300, 320, 344, 368,
                                  396, 424, 456, 492, 532, 572, 616, 664, 716, 772, 832, 896, 960, 1024};
const std::vector<int> kLong8 = {0,   12,  24,  36,  48,  60,  72,  84,  96,  108, 120, 132, 144, 156,
                                 172, 188, 204, 220, 236, 252, 268, 288, 308, 328, 348, 372, 396, 420,
                                 448, 476, 508, 544, 580, 620, 664, 712, 764, 820, 880, 944, 1024};
const std::vector<int> kShort96 = {0, 4, 8, 12, 16, 20, 24, 32, 40, 48, 64, 92, 128};
const std::vector<int> kShort48 = {0, 4, 8, 12, 16, 20, 28, 36, 44, 56, 68, 80, 96, 112, 128};
const std::vector<int> kShort24 = {0, 4, 8, 12, 16, 20, 24, 28, 36, 44, 52, 64, 76, 92, 108, 128};
const std::vector<int> kShort16 = {0, 4, 8, 12, 16, 20, 24, 28, 32, 40, 48, 60, 72, 88, 108, 128};
const std::vector<int> kShort8 = {0, 4, 8, 12, 16, 20, 24, 28, 36, 44, 52, 60, 72, 88, 108, 128};

struct RateCase {
    int rate;
    const std::vector<int>* longOffsets;
    const std::vector<int>* shortOffsets;
    int longBands;
    int shortBands;
};

const RateCase kRates[] = {
    {8000, &kLong8, &kShort8, 40, 15},      {11025, &kLong16, &kShort16, 43, 15}, {12000, &kLong16, &kShort16, 43, 15},
    {16000, &kLong16, &kShort16, 43, 15},   {22050, &kLong24, &kShort24, 47, 15}, {24000, &kLong24, &kShort24, 47, 15},
    {32000, &kLong32, &kShort48, 51, 14},   {44100, &kLong48, &kShort48, 49, 14}, {48000, &kLong48, &kShort48, 49, 14},
    {64000, &kLong64, &kShort96, 47, 12},   {88200, &kLong96, &kShort96, 41, 12}, {96000, &kLong96, &kShort96, 41, 12},
};

// An element's configuration, seen through the record of one block type.
struct BlockConfig {
    std::unique_ptr<AP_PsyConfig> element;
    AP_PsyBlockConfig* block;
    AP_PsyBlockConfig* operator->() const { return block; }
    AP_PsyBlockConfig* get() const { return block; }
};

BlockConfig Config(int bits, int rate, int bandwidth, int blockType, int quiet = 0, int lowCut = 0, int noise = 0)
{
    auto c = std::make_unique<AP_PsyConfig>();
    std::memset(c.get(), 0, sizeof(AP_PsyConfig));
    EXPECT_EQ(AP_InitPsyConfig(bits, rate, bandwidth, bandwidth, blockType, 0, noise, quiet, lowCut, c.get()), 0);
    AP_PsyBlockConfig* block = blockType == 2 ? &c->shortBlock : &c->longBlock;
    return {std::move(c), block};
}

int BandsBelow(const std::vector<int>& offsets, int line)
{
    int n = 0;
    while (n + 1 < static_cast<int>(offsets.size()) && offsets[n] < line)
        ++n;
    return n;
}

TEST(PsyConfig, BandLayoutOfEveryRateMatchesTheStandardOffsets)
{
    for (const auto& rc : kRates) {
        SCOPED_TRACE(rc.rate);
        for (int blockType : {0, 1, 2, 3}) {
            const bool isShort = blockType == 2;
            const auto& expected = isShort ? *rc.shortOffsets : *rc.longOffsets;
            auto c = Config(32000, rc.rate, rc.rate / 2, blockType);
            ASSERT_EQ(c->bandCount, isShort ? rc.shortBands : rc.longBands);
            ASSERT_EQ(c->bandCount + 1, static_cast<int>(expected.size()));
            for (int b = 0; b <= c->bandCount; ++b)
                EXPECT_EQ(c->bandOffsets[b], expected[b]) << "band " << b;
            EXPECT_EQ(c->bandOffsets[c->bandCount], isShort ? 128 : 1024);
            for (int b = 0; b < c->bandCount; ++b)
                EXPECT_LT(c->bandOffsets[b], c->bandOffsets[b + 1]);
        }
    }
    auto c48 = Config(32000, 48000, 20000, 0);
    EXPECT_EQ(c48->bandCount, 49);
    auto s48 = Config(32000, 48000, 20000, 2);
    EXPECT_EQ(s48->bandCount, 14);
}

TEST(PsyConfig, RefusalLeavesTheRecordUntouched)
{
    struct Bad {
        int rate;
        int blockType;
    };
    for (Bad bad : {Bad{7350, 0}, Bad{44000, 0}, Bad{0, 2}, Bad{48000, -1}, Bad{48000, 4}}) {
        auto c = std::make_unique<AP_PsyConfig>();
        std::memset(c.get(), 0xA5, sizeof(AP_PsyConfig));
        auto copy = std::make_unique<AP_PsyConfig>(*c);
        EXPECT_EQ(AP_InitPsyConfig(32000, bad.rate, 16000, 16000, bad.blockType, 1, 1, 1, 1, c.get()), 1);
        EXPECT_EQ(std::memcmp(c.get(), copy.get(), sizeof(AP_PsyConfig)), 0);
    }
}

TEST(PsyConfig, BarkUsesTheSquareOfTheArctangent)
{
    // f = 7500 Hz: 13.3 atan(5.7) + 3.5 atan(1)^2.
    EXPECT_NEAR(AP_BarkOfLine(1024, 320, 48000), 20.7407, 1e-4);
    EXPECT_FLOAT_EQ(AP_BarkOfLine(1024, 0, 48000), 0.0f);
}

TEST(PsyConfig, BarkValuesAreBandMeansLimitedTo24)
{
    auto c = Config(64000, 96000, 40000, 0);
    bool capped = false;
    for (int b = 0; b < c->bandCount; ++b) {
        const float lo = AP_BarkOfLine(1024, c->bandOffsets[b], 96000);
        const float hi = AP_BarkOfLine(1024, c->bandOffsets[b + 1], 96000);
        const float mean = (lo + hi) * 0.5f;
        if (mean >= 24.0f) {
            EXPECT_EQ(c->barkValues[b], 24.0f);
            capped = true;
        } else {
            EXPECT_NEAR(c->barkValues[b], mean, 1e-5f);
        }
        EXPECT_TRUE(std::isfinite(c->quietThreshold[b]));
        EXPECT_GT(c->quietThreshold[b], 0.0f);
    }
    EXPECT_TRUE(capped);
}

TEST(PsyConfig, QuietTableFlagSelectsTableA)
{
    // The top two bands at 48 kHz both sit at Bark 24, so the top band's
    // threshold reads the last table entry: 10 dB in table A, 30 dB in B.
    auto a = Config(64000, 48000, 20000, 0, 1);
    auto b = Config(64000, 48000, 20000, 0, 0);
    ASSERT_EQ(a->barkValues[47], 24.0f);
    ASSERT_EQ(a->barkValues[48], 24.0f);
    const double unit = 96 * 16887.8 / 1073741824.0;
    EXPECT_NEAR(a->quietThreshold[48], std::pow(10.0, -1.0) * unit, 1e-6 * unit);
    EXPECT_NEAR(b->quietThreshold[48], std::pow(10.0, 1.0) * unit, 1e-5 * unit);
    // Low bands read the entries both tables share.
    EXPECT_EQ(a->quietThreshold[0], b->quietThreshold[0]);
}

TEST(PsyConfig, SpreadingFactorsFollowBarkDistances)
{
    struct Case {
        int bits;
        int blockType;
        double lowSpread;
        double highSpread;
    };
    for (Case k : {Case{22000, 0, 3.0, 1.5}, Case{22001, 0, 3.0, 2.0}, Case{64000, 2, 2.0, 1.5}}) {
        SCOPED_TRACE(k.bits);
        auto c = Config(k.bits, 48000, 20000, k.blockType);
        const int n = c->bandCount;
        EXPECT_EQ(c->maskLow[n - 1], 0.0f);
        EXPECT_EQ(c->maskLowSpread[n - 1], 0.0f);
        EXPECT_EQ(c->maskHigh[0], 0.0f);
        EXPECT_EQ(c->maskHighSpread[0], 0.0f);
        for (int b = 1; b < n; ++b) {
            const double d = c->barkValues[b] - c->barkValues[b - 1];
            if (d <= 0.0)
                continue;
            EXPECT_NEAR(c->maskHigh[b], std::pow(10.0, -1.5 * d), 1e-6);
            EXPECT_NEAR(c->maskHighSpread[b], std::pow(10.0, -k.highSpread * d), 1e-6);
            EXPECT_NEAR(c->maskLow[b - 1], std::pow(10.0, -3.0 * d), 1e-6);
            EXPECT_NEAR(c->maskLowSpread[b - 1], std::pow(10.0, -k.lowSpread * d), 1e-6);
        }
    }
}

TEST(PsyConfig, LowCutNeedsAllThreeConditions)
{
    struct Case {
        int flag;
        int bits;
        int rate;
        int longLines;
        int shortLines;
    };
    const Case cases[] = {
        {1, 12000, 16000, 12, 1}, {1, 8000, 8000, 12, 1}, {1, 12001, 16000, 0, 0},
        {1, 12000, 22050, 0, 0},  {0, 12000, 16000, 0, 0}, {2, 12000, 16000, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.flag << " " << k.bits << " " << k.rate);
        EXPECT_EQ(Config(k.bits, k.rate, 4000, 0, 0, k.flag)->lowCutLines, k.longLines);
        EXPECT_EQ(Config(k.bits, k.rate, 4000, 2, 0, k.flag)->lowCutLines, k.shortLines);
    }
}

TEST(PsyConfig, CutoffLinesAndBandCounts)
{
    auto l = Config(32000, 48000, 16000, 0, 0, 0, 1);
    EXPECT_EQ(l->staticCutoffLine, 682);  // 2 * 16000 / 48000 * 1024
    EXPECT_EQ(l->adaptedCutoffLine, 682);
    EXPECT_EQ(l->activeBands, BandsBelow(kLong48, 682));
    EXPECT_EQ(l->cutoffBand, l->activeBands);
    EXPECT_EQ(l->lfeCutoffLine, 11);
    EXPECT_EQ(l->lfeActiveBands, 3);  // starts 0, 4, 8
    EXPECT_EQ(l->noiseStartBand, BandsBelow(kLong48, 128));
    EXPECT_EQ(l->bandwidth, 16000);
    EXPECT_EQ(l->sampleRate, 48000.0f);

    auto s = Config(32000, 48000, 16000, 2);
    EXPECT_EQ(s->staticCutoffLine, 85);
    EXPECT_EQ(s->activeBands, BandsBelow(kShort48, 85));

    // Second bandwidth apart from the first.
    auto element = std::make_unique<AP_PsyConfig>();
    ASSERT_EQ(AP_InitPsyConfig(32000, 48000, 8000, 16000, 0, 1, 0, 0, 0, element.get()), 0);
    AP_PsyBlockConfig* c = &element->longBlock;
    EXPECT_EQ(c->adaptedCutoffLine, 341);
    EXPECT_EQ(c->cutoffBand, BandsBelow(kLong48, 341));
    EXPECT_EQ(c->independentChannels, 1);
    c->adaptedCutoffLine = 100;
    EXPECT_EQ(AP_UpdateCutoffBand(c), 100);
    EXPECT_EQ(c->cutoffBand, BandsBelow(kLong48, 100));
}

TEST(PsyConfig, ZeroBandwidthLeavesTheMinimumSnrAlone)
{
    auto element = std::make_unique<AP_PsyConfig>();
    AP_PsyBlockConfig* c = &element->longBlock;
    for (float& v : c->minSnr)
        v = -7.0f;
    ASSERT_EQ(AP_InitPsyConfig(32000, 48000, 0, 0, 0, 0, 0, 0, 0, element.get()), 0);
    EXPECT_EQ(c->activeBands, 0);
    EXPECT_EQ(c->staticCutoffLine, 0);
    for (float v : c->minSnr)
        EXPECT_EQ(v, -7.0f);
}

TEST(PsyConfig, Constants)
{
    auto l = Config(32000, 44100, 16000, 0);
    auto s = Config(32000, 44100, 16000, 2);
    for (const auto* c : {l.get(), s.get()}) {
        EXPECT_EQ(c->ratio, 0.001258925f);
        EXPECT_EQ(c->maxIncrease, 2.0f);
        EXPECT_EQ(c->minRemainder, 0.01f);
    }
    EXPECT_EQ(l->clipEnergy, 0.9313226f);
    EXPECT_EQ(s->clipEnergy, 0.014551915f);
    EXPECT_FLOAT_EQ(AP_BitsAsEntropy(100.0f), 118.0f);
}

TEST(PsyConfig, MinimumSnrStaysInRangeAndFollowsTheFormula)
{
    for (const auto& rc : kRates) {
        for (int bits : {8000, 24000, 64000, 160000}) {
            for (int blockType : {0, 2}) {
                auto c = Config(bits, rc.rate, rc.rate / 2, blockType);
                ASSERT_GT(c->activeBands, 0);
                for (int b = 0; b < c->activeBands; ++b) {
                    EXPECT_GE(c->minSnr[b], 0.003f);
                    EXPECT_LE(c->minSnr[b], 0.8f);
                }
            }
        }
    }
    // One band recomputed in double precision.
    auto c = Config(48000, 48000, 16000, 0);
    const int lines = 1024;
    auto bark = [](double line) {
        const double f = line * 24000.0 / 1024.0;
        const double a = std::atan(f / 7500.0);
        return 13.3 * std::atan(0.00076 * f) + 3.5 * a * a;
    };
    const double pe = 48000.0 / 48000.0 * lines * 1.18;
    const double e = pe * 0.024 * 25.0 / bark(c->bandOffsets[c->activeBands]);
    for (int b : {0, 10, c->activeBands - 1}) {
        const double x = (bark(c->bandOffsets[b + 1]) - bark(c->bandOffsets[b])) * e /
                         (c->bandOffsets[b + 1] - c->bandOffsets[b]);
        const double snr = std::clamp(1.0 / std::max(std::pow(2.0, x) - 1.5, 1.0), 0.003, 0.8);
        EXPECT_NEAR(c->minSnr[b], snr, 1e-5 * snr) << b;
    }
}

// ---- cut-off adaptation ----

struct Control {
    explicit Control(std::vector<float> list) : frequencies(std::move(list)), count(static_cast<int32_t>(frequencies.size())) {}
    int32_t Init(float rate, int32_t bits, int32_t mode, float cutoff)
    {
        return AP_InitBandwidthControl(&control, rate, bits, mode, cutoff, frequencies.data(), &count);
    }
    int32_t Adapt(float x, int32_t allLong)
    {
        AP_AdaptBandwidth(&control, x, 8, allLong, &longLine, &shortLine);
        EXPECT_EQ(longLine, 8 * shortLine);
        return shortLine;
    }
    AP_BandwidthControl control{};
    std::vector<float> frequencies;
    int32_t count;
    int32_t longLine = 0;
    int32_t shortLine = 0;
};

// Every short line's frequency at 48 kHz (187.5 Hz apart).
std::vector<float> EveryLine()
{
    std::vector<float> f;
    for (int i = 0; i <= 128; ++i)
        f.push_back(static_cast<float>(i) * 187.5f);
    return f;
}

TEST(BandwidthControl, RowsAndRefusals)
{
    Control c(EveryLine());
    EXPECT_EQ(c.Init(48000.0f, 19000, 1, 3000.0f), 0);
    EXPECT_EQ(c.control.hysteresisUp, 4);
    EXPECT_EQ(c.control.maxLine, static_cast<int>(6000.0f * 256.0f / 48000.0f));
    EXPECT_EQ(c.control.minLine, 16);  // 3000 * 256 / 48000
    EXPECT_EQ(c.Init(48000.0f, 19001, 1, 3000.0f), 0);
    EXPECT_EQ(c.control.hysteresisDown, 5);
    EXPECT_EQ(c.control.maxLine, 36);  // 6750 * 256 / 48000
    EXPECT_EQ(c.control.lineWidth, 187.5f);
    EXPECT_EQ(c.Init(48000.0f, 21001, 1, 3000.0f), 1);
    EXPECT_EQ(c.Init(48000.0f, 16000, 1, 3000.0f), 1);
    EXPECT_EQ(c.Init(48000.0f, 19000, 0, 3000.0f), 1);
    EXPECT_EQ(c.Init(48000.0f, 19000, 2, 3000.0f), 1);

    AP_BandwidthControl rec{};
    int32_t n = 4;
    const float list[4] = {1000, 2000, 3000, 4000};
    EXPECT_EQ(AP_InitBandwidthControl(&rec, 48000.0f, 19000, 1, 3000.0f, nullptr, &n), 2);
    EXPECT_EQ(AP_InitBandwidthControl(&rec, 48000.0f, 19000, 1, 3000.0f, list, nullptr), 2);
    n = 0;
    EXPECT_EQ(AP_InitBandwidthControl(&rec, 48000.0f, 19000, 1, 3000.0f, list, &n), 3);
    EXPECT_EQ(rec.frequencies, nullptr);
    // Without a list the cut-off stays where it is.
    int32_t longLine = 0, shortLine = 20;
    AP_AdaptBandwidth(&rec, 0.0f, 8, 1, &longLine, &shortLine);
    EXPECT_EQ(shortLine, 20);
    EXPECT_EQ(longLine, 160);
}

TEST(BandwidthControl, FirstFrameTakesTheMidpointThenHysteresisHolds)
{
    Control c(EveryLine());
    ASSERT_EQ(c.Init(48000.0f, 20000, 1, 3000.0f), 0);
    const int lo = c.control.minLine, hi = c.control.maxLine;
    EXPECT_EQ(c.Adapt(0.0f, 1), lo + (hi - lo) / 2);
    EXPECT_EQ(c.control.startLine, 0);

    // Drive the rule through the offset alone.
    c.control.slope = 0.0f;
    const int cur = c.shortLine;
    const int hd = c.control.hysteresisDown, hu = c.control.hysteresisUp;
    c.control.offset = static_cast<float>(cur - hd) + 0.25f;
    EXPECT_EQ(c.Adapt(0.0f, 1), cur);  // exactly the hysteresis: ignored
    c.control.offset = static_cast<float>(cur - hd - 1) + 0.25f;
    EXPECT_EQ(c.Adapt(0.0f, 1), cur - hd - 1);
    const int low = c.shortLine;
    c.control.offset = static_cast<float>(low + hu) + 0.25f;
    EXPECT_EQ(c.Adapt(0.0f, 1), low);
    c.control.offset = static_cast<float>(low + hu + 1) + 0.25f;
    EXPECT_EQ(c.Adapt(0.0f, 1), low + hu + 1);
    // Limited to the maximum and the minimum.
    c.control.offset = 1000.0f;
    EXPECT_EQ(c.Adapt(0.0f, 1), hi);
    c.control.offset = -1000.0f;
    EXPECT_EQ(c.Adapt(0.0f, 1), lo);
    // The control value through the slope: r = offset - slope * x.
    c.control.slope = 2.0f;
    c.control.offset = 60.0f;
    EXPECT_EQ(c.Adapt(15.0f, 1), 30);
}

TEST(BandwidthControl, ShortFramesOnlyLimitAndSnap)
{
    Control c(EveryLine());
    ASSERT_EQ(c.Init(48000.0f, 20000, 1, 3000.0f), 0);
    c.Adapt(0.0f, 1);
    c.control.offset = -1000.0f;  // the rule is not evaluated
    c.shortLine = 30;
    EXPECT_EQ(c.Adapt(0.0f, 0), 30);
    c.shortLine = 100;
    EXPECT_EQ(c.Adapt(0.0f, 0), c.control.maxLine);
    c.shortLine = 2;
    EXPECT_EQ(c.Adapt(0.0f, 0), c.control.minLine);

    // Snapping to a coarse list; an equal distance moves on.
    Control coarse({1000.0f, 2000.0f, 4000.0f});
    ASSERT_EQ(coarse.Init(48000.0f, 20000, 1, 1000.0f), 0);
    coarse.Adapt(0.0f, 0);
    coarse.shortLine = 8;  // 1500 Hz, halfway
    EXPECT_EQ(coarse.Adapt(0.0f, 0), 11);  // 2000 Hz
    EXPECT_EQ(coarse.control.chosenFrequency, 2000.0f);
    coarse.shortLine = 17;  // 3187.5 Hz: nearer 4000
    EXPECT_EQ(coarse.Adapt(0.0f, 0), 21);
    EXPECT_EQ(coarse.control.chosenFrequency, 4000.0f);
}

TEST(BandwidthControl, OneEntryListAlwaysYieldsIt)
{
    Control c({5000.0f});
    ASSERT_EQ(c.Init(48000.0f, 18000, 1, 3000.0f), 0);
    for (int frame = 0; frame < 6; ++frame) {
        c.control.offset = static_cast<float>(frame * 7);
        EXPECT_EQ(c.Adapt(static_cast<float>(frame), frame % 2), 27);  // int(5000 / 187.5 + 0.5)
        EXPECT_EQ(c.control.chosenFrequency, 5000.0f);
    }
}

}  // namespace
