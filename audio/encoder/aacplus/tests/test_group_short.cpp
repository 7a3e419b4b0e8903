// Short-block grouping against brute-force regrouping, the psychoacoustic
// output record, and the tools run on two threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "ap_internal.h"

namespace {

const int32_t kOff[] = {0, 4, 8, 12, 16, 20, 28, 36, 44, 56, 68, 80, 96, 112, 128};  // 48 kHz short
constexpr int kN = 14;

std::vector<float> Noise(size_t n, uint32_t seed)
{
    std::vector<float> x(n);
    for (auto& v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(static_cast<int32_t>(seed >> 8) - (1 << 23)) / (1 << 23);
    }
    return x;
}

struct ShortBlock {
    explicit ShortBlock(uint32_t seed)
    {
        spectrum = Noise(1024, seed);
        auto fill = [&](std::vector<float>& v, uint32_t s) {
            v = Noise(128, s);
            for (auto& x : v)
                x = std::fabs(x) + 0.5f;  // positive band values
        };
        fill(thresholds, seed + 1);
        fill(energies, seed + 2);
        fill(msEnergies, seed + 3);
        fill(ratios, seed + 4);
        fill(spread, seed + 5);
        noise.assign(128, 1);
        minSnr = Noise(kN, seed + 6);
        scratch.assign(1024, 0.0f);
    }
    void Group(std::vector<int32_t> lengths, int limit = kN)
    {
        groups = lengths;
        AP_GroupShortData(spectrum.data(), scratch.data(), thresholds.data(), energies.data(), msEnergies.data(),
                          ratios.data(), spread.data(), noise.data(), kN, limit, kOff, minSnr.data(), &count,
                          &count2, offsets, &maxBands, groupedMinSnr, groupedRatios,
                          static_cast<int32_t>(lengths.size()), lengths.data());
    }
    std::vector<float> spectrum, scratch, thresholds, energies, msEnergies, ratios, spread, minSnr;
    std::vector<int32_t> noise, groups;
    int32_t count = 0, count2 = 0, offsets[65] = {}, maxBands = 0;
    float groupedMinSnr[64] = {}, groupedRatios[64] = {};
};

TEST(GroupShortData, Groups332AgainstBruteForce)
{
    ShortBlock in(21);
    ShortBlock blk(21);
    blk.Group({3, 3, 2});
    EXPECT_EQ(blk.count, 42);
    EXPECT_EQ(blk.count2, 42);
    EXPECT_EQ(blk.offsets[42], 1024);
    EXPECT_EQ(blk.maxBands, kN);

    const int starts[3] = {0, 3, 6};
    const int lengths[3] = {3, 3, 2};
    for (int g = 0; g < 3; ++g) {
        for (int b = 0; b < kN; ++b) {
            const int k = g * kN + b;
            EXPECT_EQ(blk.offsets[k], 128 * starts[g] + kOff[b] * lengths[g]);
            EXPECT_EQ(blk.groupedMinSnr[k], in.minSnr[b]);
            float thr = 0, en = 0, ms = 0, sp = 0, ratio = 0;
            for (int w = starts[g]; w < starts[g] + lengths[g]; ++w) {
                thr += in.thresholds[16 * w + b];
                en += in.energies[16 * w + b];
                ms += in.msEnergies[16 * w + b];
                sp += in.spread[16 * w + b];
                ratio += in.ratios[16 * w + b];
            }
            EXPECT_FLOAT_EQ(blk.thresholds[k], thr);
            EXPECT_FLOAT_EQ(blk.energies[k], en);
            EXPECT_FLOAT_EQ(blk.msEnergies[k], ms);
            EXPECT_FLOAT_EQ(blk.spread[k], sp);
            EXPECT_FLOAT_EQ(blk.groupedRatios[k], ratio / lengths[g]);

            // Each grouped line found by position: window s_g + p / width, line offset + p % width.
            const int width = kOff[b + 1] - kOff[b];
            for (int p = 0; p < width * lengths[g]; ++p) {
                const int window = starts[g] + p / width;
                const int line = kOff[b] + p % width;
                ASSERT_EQ(blk.spectrum[blk.offsets[k] + p], in.spectrum[128 * window + line]) << g << " " << b;
            }
        }
    }
}

TEST(GroupShortData, NoiseFlagsNeedSteadyEnergyAndTwelveLines)
{
    ShortBlock blk(5);
    for (auto& e : blk.energies)
        e = 1.0f;
    // Band 8 (12 lines wide): window 1 four times window 0 keeps the flag,
    // window 4 more than four times window 3 loses it.
    blk.energies[16 * 1 + 8] = 4.0f;
    blk.energies[16 * 4 + 8] = 4.01f;
    // Band 10: one window without the flag loses it for its group.
    blk.noise[16 * 7 + 10] = 0;
    blk.Group({3, 3, 2});
    EXPECT_EQ(blk.noise[0 * kN + 8], 1);
    EXPECT_EQ(blk.noise[1 * kN + 8], 0);
    EXPECT_EQ(blk.noise[2 * kN + 8], 1);
    EXPECT_EQ(blk.noise[2 * kN + 10], 0);
    EXPECT_EQ(blk.noise[1 * kN + 10], 1);
    // 4-line bands: 12 lines in a group of three, 8 in a group of two.
    EXPECT_EQ(blk.noise[0 * kN + 0], 1);
    EXPECT_EQ(blk.noise[2 * kN + 0], 0);
    EXPECT_EQ(blk.noise[2 * kN + 5], 1);  // 8 lines x 2
}

TEST(GroupShortData, RatiosAboveTheLimitAreOne)
{
    ShortBlock blk(9);
    blk.Group({1, 3, 3, 1}, 10);
    for (int g = 0; g < 4; ++g)
        for (int b = 10; b < kN; ++b)
            EXPECT_EQ(blk.groupedRatios[g * kN + b], 1.0f);
    EXPECT_EQ(blk.groupedRatios[0], blk.ratios[0]);
}

TEST(GroupShortData, HighestNonZeroBand)
{
    ShortBlock zero(1);
    std::fill(zero.spectrum.begin(), zero.spectrum.end(), 0.0f);
    zero.Group({3, 3, 2});
    EXPECT_EQ(zero.maxBands, 1);

    ShortBlock one(1);
    std::fill(one.spectrum.begin(), one.spectrum.end(), 0.0f);
    one.spectrum[128 * 5 + kOff[9] + 3] = -1e-3f;
    one.spectrum[128 * 2 + kOff[4]] = 1.0f;
    one.Group({2, 2, 2, 2});
    EXPECT_EQ(one.maxBands, 10);
}

TEST(PsyOutput, LongAndShortRecords)
{
    auto out = std::make_unique<AP_PsyOutChannel>();
    const auto spectrum = Noise(1024, 3);
    const auto values = Noise(64, 4);
    std::vector<int32_t> flags(64, 1);
    const float totals[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const float msTotals[8] = {10, 20, 30, 40, 50, 60, 70, 80};
    int32_t offsets[65];
    for (int i = 0; i <= 49; ++i)
        offsets[i] = i * 20;
    const int32_t oneGroup[8] = {1};
    out->tnsInfo.tnsActive[0] = 7;  // not the output builder's to touch
    AP_BuildPsyOutput(spectrum.data(), values.data(), values.data(), values.data(), flags.data(), totals, msTotals, 0,
                      1, 49, 45, offsets, 40, values.data(), values.data(), 1, oneGroup, out.get());
    EXPECT_EQ(out->groupingBits, 0);
    EXPECT_EQ(out->bandsPerGroup, 49);
    EXPECT_EQ(out->codedBandsPerGroup, 40);
    EXPECT_EQ(out->activeBands, 45);
    EXPECT_EQ(out->windowShape, 1);
    EXPECT_EQ(out->energyTotal, 1.0f);
    EXPECT_EQ(out->energyMsTotal, 10.0f);
    EXPECT_EQ(out->bandBorders[49], 980);
    EXPECT_EQ(out->bandWeight[48], values[48]);
    EXPECT_EQ(out->pnsFlag[48], 1);
    EXPECT_EQ(std::memcmp(out->spectralLines, spectrum.data(), sizeof(out->spectralLines)), 0);
    EXPECT_EQ(out->tnsInfo.tnsActive[0], 7);

    const int32_t groups[3] = {3, 3, 2};
    AP_BuildPsyOutput(spectrum.data(), values.data(), values.data(), values.data(), flags.data(), totals, msTotals, 2,
                      0, 42, 42, offsets, 14, values.data(), values.data(), 3, groups, out.get());
    EXPECT_EQ(out->groupingBits, 0x6D);
    EXPECT_EQ(out->bandsPerGroup, 14);
    EXPECT_EQ(out->energyTotal, 36.0f);
    EXPECT_EQ(out->energyMsTotal, 360.0f);

    const int32_t eight[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    AP_BuildPsyOutput(spectrum.data(), values.data(), values.data(), values.data(), flags.data(), totals, msTotals, 2,
                      0, 8, 8, offsets, 1, values.data(), values.data(), 8, eight, out.get());
    EXPECT_EQ(out->groupingBits, 0);
    const int32_t row0[4] = {1, 3, 3, 1};
    AP_BuildPsyOutput(spectrum.data(), values.data(), values.data(), values.data(), flags.data(), totals, msTotals, 2,
                      0, 56, 56, offsets, 14, values.data(), values.data(), 4, row0, out.get());
    EXPECT_EQ(out->groupingBits, 0x36);  // 0 011 011 0
}

// One channel through the tools in frame order; everything it produced.
std::vector<float> RunChannel(int rate, int bits, uint32_t seed, int* shortFrames = nullptr)
{
    std::vector<float> digest;
    auto element = std::make_unique<AP_PsyConfig>();
    AP_InitPsyConfig(bits, rate, rate / 3, rate / 3, 0, 0, 1, 1, 0, element.get());
    AP_InitPsyConfig(bits, rate, rate / 3, rate / 3, 2, 0, 0, 1, 0, element.get());
    AP_InitTnsConfig(bits, rate, 1, 0, &element->longBlock.tnsConfig, element.get(), 1);
    AP_InitTnsConfig(bits, rate, 1, 2, &element->shortBlock.tnsConfig, element.get(), 1);
    AP_BlockSwitchState bs{};
    AP_InitBlockSwitch(&bs, bits, 1);
    auto tns = std::make_unique<AP_TnsData>();
    auto info = std::make_unique<AP_TnsInfo>();
    std::memset(tns.get(), 0, sizeof(AP_TnsData));
    std::memset(info.get(), 0, sizeof(AP_TnsInfo));
    auto signal = Noise(1024 * 12, seed);
    for (int i = 0; i < 1024 * 12; ++i)
        signal[i] *= (i / 1024) % 4 == 2 && (i % 1024) > 600 ? 1.0f : 0.02f;
    std::vector<float> spectrum(1024), scratch(1024), energies(128), thresholds(128), ms(128), ratios(128, 1.0f),
        spread(128), prev(128, 1e30f);
    std::vector<int32_t> flags(128, 0);
    for (int frame = 0; frame + 2 < 12; ++frame) {
        bs.timeSignal = signal.data() + 1024 * (frame + 1);
        AP_BlockSwitch(&bs, 0);
        AP_SyncBlockSwitch(&bs, nullptr, 1, 1, 0);
        digest.push_back(static_cast<float>(bs.windowSequence));
        const bool isShort = bs.windowSequence == 2;
        const AP_PsyBlockConfig& c = isShort ? element->shortBlock : element->longBlock;
        const int windows = isShort ? 8 : 1;
        for (int w = 0; w < windows; ++w) {
            float* x = spectrum.data() + 128 * w;
            AP_Mdct(signal.data() + 1024 * frame + (isShort ? 448 + 128 * w : 0), x, bs.windowSequence);
            float* e = energies.data() + 16 * w;
            float total;
            AP_BandEnergy(x, c.bandOffsets, c.bandCount, e, &total);
            float* t = thresholds.data() + 16 * w;
            for (int b = 0; b < c.bandCount; ++b)
                t[b] = std::min(e[b] * c.ratio, c.clipEnergy);
            AP_SpreadMax(c.bandCount, c.maskLow, c.maskHigh, t);
            AP_PreEchoControl(prev.data(), c.bandCount, c.maxIncrease, c.minRemainder, t, ratios.data() + 16 * w);
            AP_TnsDetect(tns.get(), c.tnsConfig, x, scratch.data(), c.bandCount, c.bandOffsets, e, w,
                         bs.windowSequence == 2 ? 2 : 0);
            AP_TnsEncode(info.get(), tns.get(), c.tnsConfig, x, scratch.data(), c.bandCount, c.bandOffsets, e, w,
                         bs.windowSequence == 2 ? 2 : 0, c.staticCutoffLine);
        }
        if (isShort && shortFrames != nullptr)
            ++*shortFrames;
        if (isShort) {
            int32_t count, count2, offsets[65], maxBands;
            float minSnr[64], gRatios[64];
            AP_GroupShortData(spectrum.data(), scratch.data(), thresholds.data(), energies.data(), ms.data(),
                              ratios.data(), spread.data(), flags.data(), c.bandCount, c.cutoffBand, c.bandOffsets,
                              c.minSnr, &count, &count2, offsets, &maxBands, minSnr, gRatios, bs.groupCount,
                              bs.groupLengths);
            digest.push_back(static_cast<float>(maxBands));
        }
        digest.insert(digest.end(), spectrum.begin(), spectrum.end());
        digest.insert(digest.end(), thresholds.begin(), thresholds.end());
        for (int w = 0; w < 8; ++w)
            digest.push_back(static_cast<float>(info->tnsActive[w] * 100 + info->order[w]));
    }
    return digest;
}

TEST(PsyThreads, TwoConfigurationsOnTwoThreadsMatchSingleThreadRuns)
{
    int shortFrames = 0;
    const auto a = RunChannel(48000, 64000, 1, &shortFrames);
    EXPECT_GT(shortFrames, 0);  // the signal has attacks
    const auto b = RunChannel(22050, 24000, 2);
    std::vector<float> ta, tb;
    for (int round = 0; round < 3; ++round) {
        std::thread first([&] { ta = RunChannel(48000, 64000, 1); });
        std::thread second([&] { tb = RunChannel(22050, 24000, 2); });
        first.join();
        second.join();
        ASSERT_EQ(ta.size(), a.size());
        ASSERT_EQ(tb.size(), b.size());
        EXPECT_EQ(std::memcmp(ta.data(), a.data(), a.size() * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(tb.data(), b.data(), b.size() * sizeof(float)), 0);
    }
}

}  // namespace
