// TNS configuration, detection, synchronisation, quantisation and filtering.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "ap_internal.h"

namespace {

const double kPi = std::numbers::pi;

// An element's configuration, seen through the record of one block type.
struct BlockConfig {
    std::unique_ptr<AP_PsyConfig> element;
    AP_PsyBlockConfig* block;
    AP_PsyBlockConfig* operator->() const { return block; }
};

BlockConfig Psy(int rate, int blockType, int bits = 32000)
{
    auto c = std::make_unique<AP_PsyConfig>();
    std::memset(c.get(), 0, sizeof(AP_PsyConfig));
    EXPECT_EQ(AP_InitPsyConfig(bits, rate, rate / 2, rate / 2, blockType, 0, 0, 0, 0, c.get()), 0);
    AP_PsyBlockConfig* block = blockType == 2 ? &c->shortBlock : &c->longBlock;
    return {std::move(c), block};
}

AP_TnsConfig Tns(int elementBits, int rate, int channels, int blockType, int enable = 1)
{
    auto psy = Psy(rate, blockType);
    AP_TnsConfig t{};
    EXPECT_EQ(AP_InitTnsConfig(elementBits, rate, channels, blockType, &t, psy.element.get(), enable), 0);
    return t;
}

TEST(TnsConfig, ParameterCells)
{
    struct Cell {
        float threshold;
        int lpcStart;
        int flags;
        float timeRes;
    };
    struct Row {
        int from, to;
        Cell monoLong, monoShort, stereoLong, stereoShort;
    };
    const Row rows[] = {
        {4000, 12000, {1.2f, 1800, 1, 0.6f}, {1.2f, 2500, 1, 0.6f}, {1.2f, 1800, 1, 0.6f}, {1.2f, 2500, 1, 0.6f}},
        {12001, 20000, {1.2f, 2000, 1, 0.6f}, {1.2f, 3750, 1, 0.6f}, {1.41f, 2500, 1, 0.6f}, {1.41f, 3750, 1, 0.6f}},
        {20001, 28000, {1.41f, 2500, 1, 0.5f}, {1.41f, 3750, 1, 0.5f}, {1.41f, 2500, 1, 0.5f}, {1.41f, 3750, 1, 0.5f}},
        {28001, 36000, {1.41f, 2500, 1, 0.8f}, {1.41f, 3750, 1, 0.3f}, {1.41f, 2500, 3, 0.5f}, {1.41f, 3750, 3, 0.3f}},
        {36001, 52000, {1.41f, 2500, 3, 0.5f}, {1.41f, 3750, 3, 0.1f}, {1.41f, 2500, 3, 0.5f}, {1.41f, 3750, 3, 0.1f}},
        {52001, 320000, {1.41f, 2500, 3, 0.3f}, {1.41f, 3750, 3, 0.1f}, {1.41f, 2500, 3, 0.3f}, {1.41f, 3750, 3, 0.1f}},
    };
    for (const Row& row : rows) {
        for (int bits : {row.from, row.to}) {
            for (int channels : {1, 2, 4, 5, 6, 8, 12}) {
                for (int blockType : {0, 2}) {
                    const bool stereo = channels != 1;
                    const Cell& c = blockType == 2 ? (stereo ? row.stereoShort : row.monoShort)
                                                   : (stereo ? row.stereoLong : row.monoLong);
                    AP_TnsConfig t{};
                    ASSERT_EQ(AP_GetTnsParams(&t, bits, channels, blockType), 0);
                    EXPECT_EQ(t.threshold, c.threshold) << bits << " " << channels << " " << blockType;
                    EXPECT_EQ(t.lpcStartFreq, c.lpcStart);
                    EXPECT_EQ(t.lpcStopFreq, 16000);
                    EXPECT_EQ(t.factorFlags, c.flags);
                    EXPECT_EQ(t.timeResolution, c.timeRes);
                }
            }
        }
    }
    AP_TnsConfig t{};
    EXPECT_EQ(AP_GetTnsParams(&t, 3999, 1, 0), 1);
    EXPECT_EQ(AP_GetTnsParams(&t, 320001, 2, 0), 1);
    EXPECT_EQ(AP_GetTnsParams(&t, 32000, 3, 0), 1);
    EXPECT_EQ(AP_GetTnsParams(&t, 32000, 7, 2), 1);
    EXPECT_EQ(AP_GetTnsParams(nullptr, 32000, 1, 0), 1);
}

TEST(TnsConfig, InactiveCases)
{
    EXPECT_EQ(Tns(96000, 48000, 3, 0).active, 0);
    EXPECT_EQ(Tns(96000, 48000, 7, 2).active, 0);
    EXPECT_EQ(Tns(0, 48000, 0, 0).active, 0);
    EXPECT_EQ(Tns(7998, 48000, 2, 0).active, 0);      // 3999 per channel
    EXPECT_EQ(Tns(640002, 48000, 2, 0).active, 0);    // 320001 per channel
    EXPECT_EQ(Tns(64000, 48000, 2, 0, 0).active, 0);  // not enabled
    EXPECT_EQ(Tns(64000, 48000, 2, 0, 2).active, 1);
}

TEST(TnsConfig, LongAndShortSetUp)
{
    auto psy = Psy(48000, 0);
    AP_TnsConfig t{};
    ASSERT_EQ(AP_InitTnsConfig(64000, 48000, 2, 0, &t, psy.element.get(), 1), 0);
    EXPECT_EQ(t.active, 1);
    EXPECT_EQ(t.maxOrder, 12);
    EXPECT_EQ(t.startFreq, 1275);
    EXPECT_EQ(t.coefResolution, 4);
    EXPECT_EQ(t.orderPenalty, 0.008f);
    EXPECT_EQ(t.maxBands, 40);
    EXPECT_EQ(t.stopBand, 40);
    EXPECT_EQ(t.stopLine, 672);
    // 1275 Hz is line 54.9 -> 54, between 48 and 56: nearer 56 (band 12).
    EXPECT_EQ(t.startBand, 12);
    EXPECT_EQ(t.startLine, 56);
    EXPECT_EQ(t.lpcStartBand, AP_FreqToBand(2500.0f, 48000.0f, 49, psy->bandOffsets));
    EXPECT_EQ(t.lpcStopBand, std::min(AP_FreqToBand(16000.0f, 48000.0f, 49, psy->bandOffsets), psy->activeBands));
    EXPECT_EQ(t.lowFactorBand, AP_FreqToBand(380.0f, 48000.0f, 49, psy->bandOffsets));
    EXPECT_EQ(t.highFactorBand, AP_FreqToBand(2600.0f, 48000.0f, 49, psy->bandOffsets));
    EXPECT_EQ(t.factorEndBand, AP_FreqToBand(15750.0f, 48000.0f, 49, psy->bandOffsets));
    const double g = kPi * 48000 * 0.001 * 0.5 / 1024;
    for (int i = 0; i < 21; ++i)
        EXPECT_NEAR(t.lagWindow[i], std::exp(-0.5 * g * g * (i + 0.5) * (i + 0.5)), 1e-7);

    const AP_TnsConfig s = Tns(64000, 48000, 2, 2);
    EXPECT_EQ(s.maxOrder, 5);
    EXPECT_EQ(s.startFreq, 2750);
    EXPECT_EQ(s.coefResolution, 3);
    EXPECT_EQ(s.orderPenalty, 0.0f);
    EXPECT_EQ(s.maxBands, 14);
    EXPECT_EQ(s.stopLine, 128);
}

TEST(TnsConfig, MaxBandsTable)
{
    const int table[][3] = {{96000, 31, 9},  {88200, 31, 9},  {64000, 34, 10}, {48000, 40, 14}, {44100, 42, 14},
                            {32000, 51, 14}, {24000, 46, 14}, {22050, 46, 14}, {16000, 42, 14}, {12000, 42, 14},
                            {11025, 42, 14}, {8000, 39, 14},  {7350, -1, -1}};
    for (const auto& row : table) {
        int32_t v = 0;
        AP_GetTnsMaxBands(row[0], 0, &v);
        EXPECT_EQ(v, row[1]) << row[0];
        AP_GetTnsMaxBands(row[0], 2, &v);
        EXPECT_EQ(v, row[2]) << row[0];
    }
}

TEST(TnsConfig, FreqToBandNearestStartTiesKeepTheLowerBand)
{
    auto psy = Psy(48000, 0);
    const int32_t* off = psy->bandOffsets;  // ..., 40, 48, 56, ...: bands 10, 11, 12
    EXPECT_EQ(AP_FreqToBand(24000.0f, 48000.0f, 49, off), 49);
    EXPECT_EQ(AP_FreqToBand(30000.0f, 48000.0f, 49, off), 49);
    EXPECT_EQ(AP_FreqToBand(0.0f, 48000.0f, 49, off), 0);
    auto atLine = [](int line) { return static_cast<float>(line) * 48000.0f / 2048.0f; };
    EXPECT_EQ(AP_FreqToBand(atLine(43), 48000.0f, 49, off), 10);
    EXPECT_EQ(AP_FreqToBand(atLine(44), 48000.0f, 49, off), 10);  // tie
    EXPECT_EQ(AP_FreqToBand(atLine(45), 48000.0f, 49, off), 11);
    EXPECT_EQ(AP_FreqToBand(atLine(48), 48000.0f, 49, off), 11);
}

// A long-block channel: spectrum, energies and TNS data.
struct LongBlock {
    explicit LongBlock(int elementBits = 64000) : psy(Psy(48000, 0)), config(Tns(elementBits, 48000, 2, 0))
    {
        spectrum.assign(1024, 0.0f);
        scratch.assign(1024, 0.0f);
        energies.assign(128, 0.0f);
        std::memset(&data, 0, sizeof(data));
        std::memset(&info, 0, sizeof(info));
    }
    void Energies()
    {
        float total;
        AP_BandEnergy(spectrum.data(), psy->bandOffsets, psy->bandCount, energies.data(), &total);
    }
    void Detect()
    {
        Energies();
        AP_TnsDetect(&data, config, spectrum.data(), scratch.data(), psy->bandCount, psy->bandOffsets,
                     energies.data(), 0, 0);
    }
    void Encode(int cutoff = 1024)
    {
        AP_TnsEncode(&info, &data, config, spectrum.data(), scratch.data(), psy->bandCount, psy->bandOffsets,
                     energies.data(), 0, 0, cutoff);
    }
    BlockConfig psy;
    AP_TnsConfig config;
    std::vector<float> spectrum, scratch, energies;
    AP_TnsData data;
    AP_TnsInfo info;
};

// A spectrum predictable across frequency (a click in time): high gain.
void Click(std::vector<float>& x)
{
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(std::cos(0.35 * i) * (1.0 + 0.001 * i));
}

TEST(TnsDetect, SilenceHasGainOneAndStaysOff)
{
    LongBlock blk;
    blk.data.syncFailure = 1;
    blk.Detect();
    EXPECT_FLOAT_EQ(blk.data.longBlock.window.predictionGain, 1.0f);
    EXPECT_EQ(blk.data.longBlock.window.active, 0);
    EXPECT_EQ(blk.data.syncFailure, 0);
    for (int b = 0; b < 128; ++b)
        EXPECT_EQ(blk.data.longBlock.factors[b], 1.0f);
}

TEST(TnsDetect, PredictableSpectrumSwitchesTnsOn)
{
    LongBlock blk;
    Click(blk.spectrum);
    blk.Detect();
    const AP_TnsWindow& w = blk.data.longBlock.window;
    EXPECT_GT(w.predictionGain, 1.41f);
    EXPECT_EQ(w.active, 1);
    for (int i = 0; i < 12; ++i) {
        EXPECT_LT(std::fabs(w.coefs[i]), 1.0f);
    }

    // An inactive configuration: off with gain 0.
    blk.config.active = 0;
    blk.Detect();
    EXPECT_EQ(blk.data.longBlock.window.active, 0);
    EXPECT_EQ(blk.data.longBlock.window.predictionGain, 0.0f);
}

TEST(TnsSync, CopiesWithinThreePercentElseFlagsFailure)
{
    const AP_TnsConfig cfg = Tns(64000, 48000, 2, 2);
    struct Case {
        float gainFirst, gainSecond;
        int activeFirst, activeSecond;
        bool copied, failure;
    };
    const Case cases[] = {
        {2.0f, 2.05f, 1, 0, true, false},  // second had none: takes the first's filter
        {2.0f, 1.98f, 0, 1, true, false},
        {2.0f, 2.5f, 1, 0, false, true},
        {2.0f, 2.5f, 0, 0, false, false},
    };
    for (const auto& c : cases) {
        AP_TnsData first{}, second{};
        first.shortBlock.windows[3] = {c.activeFirst, {}, c.gainFirst};
        second.shortBlock.windows[3] = {c.activeSecond, {}, c.gainSecond};
        for (int i = 0; i < 5; ++i)
            first.shortBlock.windows[3].coefs[i] = 0.1f * (i + 1);
        AP_TnsSync(&second, &first, cfg, 3, 2);
        const AP_TnsWindow& d = second.shortBlock.windows[3];
        EXPECT_EQ(second.syncFailure, c.failure ? 1 : 0);
        if (c.copied) {
            EXPECT_EQ(d.active, c.activeFirst);
            EXPECT_EQ(d.coefs[4], 0.5f);
            EXPECT_EQ(d.predictionGain, c.gainSecond);
        } else {
            EXPECT_EQ(d.active, c.activeSecond);
            EXPECT_EQ(d.coefs[0], 0.0f);
        }
    }
}

// ISO/IEC 14496-3 inverse quantisation of a TNS coefficient index.
double IsoValue(int coefRes, int index)
{
    const double iqfac = ((1 << (coefRes - 1)) - 0.5) / (kPi / 2.0);
    const double iqfacM = ((1 << (coefRes - 1)) + 0.5) / (kPi / 2.0);
    return std::sin(index / (index >= 0 ? iqfac : iqfacM));
}

TEST(TnsEncode, QuantisesToTheStandardValues)
{
    for (int res : {3, 4}) {
        const int h = 1 << (res - 1);
        LongBlock blk;
        blk.config.coefResolution = res;
        blk.config.maxOrder = 2 * h;
        blk.config.orderPenalty = 0.0f;
        AP_TnsWindow& w = blk.data.longBlock.window;
        w.active = 1;
        for (int n = -h; n < h; ++n)
            w.coefs[n + h] = static_cast<float>(IsoValue(res, n));
        blk.Encode();
        for (int n = -h; n < h; ++n) {
            EXPECT_EQ(blk.info.coefIndices[0][n + h], n) << res;
            EXPECT_FLOAT_EQ(w.coefs[n + h], static_cast<float>(IsoValue(res, n))) << res << " " << n;
        }
        EXPECT_EQ(blk.info.coefResolution[0], res);
        EXPECT_EQ(blk.info.order[0], 2 * h);
    }
}

TEST(TnsEncode, ValueOnAThresholdTakesTheLowerIndex)
{
    const double qPlus = (8 - 0.5) / (kPi / 2.0);
    const double qMinus = (8 + 0.5) / (kPi / 2.0);
    struct Case {
        float value;
        int index;
    };
    const float t1 = static_cast<float>(std::sin(0.5 / qPlus));       // between 0 and 1
    const float t3 = static_cast<float>(std::sin(2.5 / qPlus));       // between 2 and 3
    const float tm = static_cast<float>(std::sin(-1.5 / qMinus));     // between -2 and -1
    const Case cases[] = {{t1, 0}, {std::nextafter(t1, 1.0f), 1}, {t3, 2}, {std::nextafter(t3, 1.0f), 3},
                          {tm, -2}, {std::nextafter(tm, 1.0f), -1}, {1.0f, 7}, {-1.0f, -8}};
    for (const auto& c : cases) {
        LongBlock blk;
        AP_TnsWindow& w = blk.data.longBlock.window;
        w.active = 1;
        w.coefs[0] = c.value;
        blk.Encode();
        EXPECT_EQ(blk.info.coefIndices[0][0], c.index) << c.value;
    }
}

TEST(TnsEncode, SmallCoefficientsOrPenaltyTurnTnsOff)
{
    LongBlock blk;
    AP_TnsWindow& w = blk.data.longBlock.window;
    w.active = 1;
    for (int i = 0; i < 12; ++i)
        w.coefs[i] = (i % 2 ? -0.09f : 0.1f);
    blk.info.tnsActive[0] = 1;
    blk.Encode();
    EXPECT_EQ(w.active, 0);
    EXPECT_EQ(blk.info.tnsActive[0], 0);
}

TEST(TnsEncode, OrderPenaltyShortensTheFilter)
{
    // Index 2 at order 1 and index 1 at position 9: the tenth coefficient
    // gains ln(1 - k^2) = -0.044 for nine more penalties of 0.008, so the
    // order drops to 1.
    const float k0 = static_cast<float>(IsoValue(4, 2));
    const float k9 = static_cast<float>(IsoValue(4, 1));
    {
        LongBlock blk;
        AP_TnsWindow& w = blk.data.longBlock.window;
        w.active = 1;
        w.coefs[0] = k0;
        w.coefs[9] = k9;
        blk.Encode();
        EXPECT_EQ(blk.info.tnsActive[0], 1);
        EXPECT_EQ(blk.info.order[0], 1);
    }
    {
        // The same with the penalty off keeps order 10.
        LongBlock blk;
        blk.config.orderPenalty = 0.0f;
        AP_TnsWindow& w = blk.data.longBlock.window;
        w.active = 1;
        w.coefs[0] = k0;
        w.coefs[9] = k9;
        blk.Encode();
        EXPECT_EQ(blk.info.order[0], 10);
    }
    {
        // A zero first index and a weak tenth coefficient: nothing pays, TNS off.
        LongBlock blk;
        AP_TnsWindow& w = blk.data.longBlock.window;
        w.active = 1;
        w.coefs[9] = k9;
        blk.Encode();
        EXPECT_EQ(blk.info.tnsActive[0], 0);
        EXPECT_EQ(w.active, 0);
    }
    {
        // Three coefficients that each pay their penalty keep order 3.
        LongBlock blk;
        AP_TnsWindow& w = blk.data.longBlock.window;
        w.active = 1;
        w.coefs[0] = k0;
        w.coefs[2] = static_cast<float>(IsoValue(4, 3));
        blk.Encode();
        EXPECT_EQ(blk.info.order[0], 3);
    }
}

TEST(TnsEncode, LongBlockFiltersSetsSideInfoAndFactors)
{
    for (int flags : {1, 3}) {
        SCOPED_TRACE(flags);
        LongBlock blk;
        blk.config.factorFlags = flags;
        Click(blk.spectrum);
        blk.Detect();
        ASSERT_EQ(blk.data.longBlock.window.active, 1);
        for (int w = 0; w < 8; ++w)
            blk.info.tnsActive[w] = 1;
        const auto before = blk.spectrum;
        blk.Encode();
        EXPECT_EQ(blk.info.tnsActive[0], 1);
        for (int w = 1; w < 8; ++w)
            EXPECT_EQ(blk.info.tnsActive[w], 0);
        EXPECT_EQ(blk.info.direction[0], 0);
        EXPECT_EQ(blk.info.coefResolution[0], 4);
        EXPECT_GE(blk.info.order[0], 1);
        const int start = blk.psy->bandCount - blk.info.tnsBands[0];
        EXPECT_GE(start, blk.config.startBand);
        // Lines below the start band stay, lines inside the range change.
        for (int i = 0; i < blk.psy->bandOffsets[start]; ++i)
            ASSERT_EQ(blk.spectrum[i], before[i]) << i;
        int changed = 0;
        for (int i = blk.psy->bandOffsets[start]; i < blk.config.stopLine; ++i)
            changed += blk.spectrum[i] != before[i];
        EXPECT_GT(changed, 0);
        for (int i = blk.config.stopLine; i < 1024; ++i)
            ASSERT_EQ(blk.spectrum[i], before[i]) << i;

        const float* f = blk.data.longBlock.factors;
        for (int b = 0; b < 128; ++b) {
            float expected = 1.0f;
            if (b >= blk.config.lowFactorBand && b < start)
                expected = 0.25f;
            if ((flags & 2) && b >= std::max(start, blk.config.highFactorBand) && b < blk.config.factorEndBand)
                expected = 1.67f;
            EXPECT_EQ(f[b], expected) << b;
        }
    }
}

TEST(TnsEncode, ShortWindowLeavesTheOtherWindows)
{
    auto psy = Psy(48000, 2);
    const AP_TnsConfig cfg = Tns(64000, 48000, 2, 2);
    AP_TnsData data{};
    AP_TnsInfo info{};
    for (int w = 0; w < 8; ++w)
        info.tnsActive[w] = w % 2;
    std::vector<float> spectrum(1024, 0.0f), scratch(1024, 0.0f), energies(128, 0.0f);
    float* x = spectrum.data() + 128 * 4;
    for (int i = 0; i < 128; ++i)
        x[i] = static_cast<float>(std::cos(0.35 * i));
    float total;
    AP_BandEnergy(x, psy->bandOffsets, psy->bandCount, energies.data() + 64, &total);
    AP_TnsDetect(&data, cfg, x, scratch.data(), psy->bandCount, psy->bandOffsets, energies.data() + 64, 4, 2);
    ASSERT_EQ(data.shortBlock.windows[4].active, 1);
    AP_TnsEncode(&info, &data, cfg, x, scratch.data(), psy->bandCount, psy->bandOffsets, energies.data() + 64, 4, 2,
                 128);
    EXPECT_EQ(info.tnsActive[4], 1);
    EXPECT_EQ(info.coefResolution[4], 3);
    for (int w = 0; w < 8; ++w) {
        if (w != 4) {
            EXPECT_EQ(info.tnsActive[w], w % 2);
        }
    }
}

TEST(TnsFilterAdaptive, BandRaisedTooMuchMovesTheStartUp)
{
    const int32_t off[] = {0, 4, 8, 12, 16, 20, 24, 28, 32};
    std::vector<float> x(32);
    for (int i = 0; i < 32; ++i)
        x[i] = static_cast<float>((i % 3) - 1) + 0.25f * static_cast<float>(i % 5);
    const float k = 0.9f;
    // Filtered energy of band 0 from rest: y = x[i] + k x[i - 1].
    double e0 = 0.0;
    for (int i = 0; i < 4; ++i) {
        const double y = x[i] + (i > 0 ? k * x[i - 1] : 0.0);
        e0 += y * y;
    }
    std::vector<float> energies(8, 1e6f);
    energies[0] = static_cast<float>(e0 / 1.2);  // 1.2 x: above the 1.1 limit
    auto spectrum = x;
    std::vector<float> scratch(32, 0.0f);
    int32_t start = 0;
    EXPECT_EQ(AP_TnsFilterAdaptive(spectrum.data(), &start, scratch.data(), 32, &k, 1, off, energies.data(), 8), 1);
    EXPECT_EQ(start, 1);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(spectrum[i], x[i]);
    EXPECT_EQ(spectrum[4], x[4]);  // the filter restarts at band 1
    for (int i = 5; i < 32; ++i)
        EXPECT_FLOAT_EQ(spectrum[i], x[i] + k * x[i - 1]) << i;

    // Below 1.1 x the start stays.
    energies[0] = static_cast<float>(e0 / 1.05);
    spectrum = x;
    start = 0;
    EXPECT_EQ(AP_TnsFilterAdaptive(spectrum.data(), &start, scratch.data(), 32, &k, 1, off, energies.data(), 8), 0);
    EXPECT_EQ(spectrum[0], x[0]);
    EXPECT_FLOAT_EQ(spectrum[4], x[4] + k * x[3]);

    // The line limit stops the filter.
    spectrum = x;
    start = 0;
    AP_TnsFilterAdaptive(spectrum.data(), &start, scratch.data(), 20, &k, 1, off, energies.data(), 8);
    for (int i = 20; i < 32; ++i)
        EXPECT_EQ(spectrum[i], x[i]) << i;

    // A line limit inside the range puts the middle band below the start
    // band: no line under the signalled start is filtered.
    spectrum = x;
    start = 6;
    EXPECT_EQ(AP_TnsFilterAdaptive(spectrum.data(), &start, scratch.data(), 22, &k, 1, off, energies.data(), 8), 6);
    EXPECT_EQ(spectrum, x);

    // All coefficients zero: nothing changes.
    const float zeros[3] = {0.0f, 0.0f, 0.0f};
    spectrum = x;
    start = 0;
    AP_TnsFilterAdaptive(spectrum.data(), &start, scratch.data(), 32, zeros, 3, off, energies.data(), 8);
    EXPECT_EQ(spectrum, x);
}

TEST(TnsApplyMult, MultipliesOnlyWhenActive)
{
    const float factors[3] = {0.25f, 1.0f, 1.67f};
    float thr[3] = {4.0f, 5.0f, 1.0f};
    AP_TnsWindow w{};
    AP_ApplyTnsMult(factors, w, thr, 3);
    EXPECT_EQ(thr[0], 4.0f);
    w.active = 1;
    AP_ApplyTnsMult(factors, w, thr, 2);
    EXPECT_EQ(thr[0], 1.0f);
    EXPECT_EQ(thr[1], 5.0f);
    EXPECT_EQ(thr[2], 1.0f);
}

}  // namespace
