// Element and block analysis of the AAC core: set-up, input buffering, long
// and short blocks, low-pass, noise bands, window sequences of a click and
// channel pairs with and without a common window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "ap_internal.h"

namespace {

constexpr float kPi = 3.14159265358979f;

// A core's analysis records for one channel layout, fed frame by frame.
struct Analysis {
    AP_ChannelConfig config{};
    AP_AnalysisState* state = nullptr;
    AP_BandStates* out = nullptr;
    int32_t sampleRate;

    Analysis(int32_t channelMode, int32_t sampleRate, const std::vector<int32_t>& elementRates)
        : sampleRate(sampleRate)
    {
        AP_BuildElementList(&config, channelMode, 0, 0);
        for (size_t i = 0; i < elementRates.size(); ++i)
            config.elements[i].bitRate = elementRates[i];
        EXPECT_EQ(AP_CreateAnalysisState(&state, config.channels), 0);
        EXPECT_EQ(AP_CreateBandStates(&out, config.channels, config.elementCount), 0);
    }
    ~Analysis()
    {
        AP_FreeAnalysisState(state);
        AP_FreeBandStates(out);
    }

    int32_t SetUp(float bandwidth, int32_t sbr = 0, int32_t independent = 0, int32_t tns = 3, int32_t pns = 2,
                  const AP_BitStream* payload = nullptr)
    {
        float bw[AP_MAX_ELEMENTS];
        std::fill(bw, bw + AP_MAX_ELEMENTS, bandwidth);
        return AP_FrameStepB(state, sampleRate, 0, config, tns, pns, bw, sbr, independent, 0, payload);
    }

    AP_AnalysisChannel* Channel(int32_t i) { return state->channels[i]; }

    // One frame: interleaved channels x 1024 samples.
    void Frame(std::vector<float> interleaved)
    {
        AP_FrameStepA(interleaved.data(), static_cast<int32_t>(interleaved.size()), state, nullptr, config);
        for (int32_t i = 0; i < config.elementCount; ++i) {
            const AP_ElementConfig& e = config.elements[i];
            AP_AnalysisChannel* ch[2] = {state->channels[e.firstChannel], state->channels[e.secondChannel]};
            AP_TnsData* tns[2] = {state->tnsData[e.firstChannel], state->tnsData[e.secondChannel]};
            AP_ChannelAnalysis* o[2] = {out->channels[e.firstChannel], out->channels[e.secondChannel]};
            ch[0]->isLfe = e.elementType == AP_ID_LFE ? 1 : 0;
            AP_FrameStepD(e.channelCount, ch, tns, &state->psyConfig[i], o, out->elements[i], state->tnsScratch);
        }
    }

    // A frame of one signal per channel (generators by channel index).
    template <typename F>
    void FrameOf(int32_t frameIndex, F sample)
    {
        std::vector<float> x(static_cast<size_t>(config.channels) * 1024);
        for (int32_t n = 0; n < 1024; ++n)
            for (int32_t c = 0; c < config.channels; ++c)
                x[static_cast<size_t>(n) * config.channels + c] = sample(c, frameIndex * 1024 + n);
        Frame(std::move(x));
    }
};

// Sample n of a white noise of amplitude 1 (one fixed sequence, seeds differ
// by channel).
float WhiteNoise(int32_t n, uint32_t seed = 0)
{
    uint32_t h = static_cast<uint32_t>(n) * 2654435761u ^ (seed * 0x9E3779B9u);
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return static_cast<float>(static_cast<int32_t>(h >> 8) - (1 << 23)) / (1 << 23);
}

float Energy(const float* x, int32_t from, int32_t to)
{
    float e = 0.0f;
    for (int32_t k = from; k < to; ++k)
        e += x[k] * x[k];
    return e;
}

// ---------------------------------------------------------------- set-up

TEST(ElementSetUp, BandwidthAboveHalfTheRateFails)
{
    Analysis a(1, 44100, {64000});
    EXPECT_EQ(a.SetUp(23000.0f), 1);
    EXPECT_EQ(a.SetUp(22050.0f), 0);
}

TEST(ElementSetUp, SbrTakesItsShareOffTheCore)
{
    // With SBR a pair of 48000 bit/s is analysed as 43000 (21500 per channel).
    Analysis withSbr(2, 24000, {48000});
    ASSERT_EQ(withSbr.SetUp(8000.0f, 1), 0);
    AP_PsyConfig reference{};
    ASSERT_EQ(AP_InitPsyConfig(21500, 24000, 8000, 8000, 0, 0, 2, 0, 0, &reference), 0);
    const AP_PsyBlockConfig& got = withSbr.state->psyConfig[0].longBlock;
    for (int32_t b = 0; b < reference.longBlock.activeBands; ++b)
        EXPECT_EQ(got.minSnr[b], reference.longBlock.minSnr[b]) << b;
    AP_TnsConfig tns{};
    AP_InitTnsConfig(43000, 24000, 2, 0, &tns, &reference, 2);
    EXPECT_EQ(got.tnsConfig.threshold, tns.threshold);

    Analysis plain(2, 24000, {48000});
    ASSERT_EQ(plain.SetUp(8000.0f, 0), 0);
    EXPECT_NE(plain.state->psyConfig[0].longBlock.minSnr[5], got.minSnr[5]);
}

TEST(ElementSetUp, LfeKeepsItsRateAndNeverUsesTns)
{
    Analysis a(9, 48000, {40000, 80000, 80000, 10000});
    ASSERT_EQ(a.SetUp(16000.0f, 1), 0);
    const AP_PsyConfig& lfe = a.state->psyConfig[3];
    EXPECT_EQ(lfe.longBlock.tnsConfig.active, 0);
    EXPECT_EQ(lfe.shortBlock.tnsConfig.active, 0);
    AP_PsyConfig reference{};
    AP_InitPsyConfig(10000, 48000, 16000, 16000, 0, 0, 2, 0, 0, &reference);
    EXPECT_EQ(lfe.longBlock.minSnr[0], reference.longBlock.minSnr[0]);
    EXPECT_EQ(a.state->psyConfig[1].longBlock.tnsConfig.active, 1);
}

TEST(ElementSetUp, LowRateSwitchesTnsOffForLaterElements)
{
    // 10000 bit/s at 48000 Hz: 213 bits per frame.
    Analysis mono(1, 48000, {10000});
    ASSERT_EQ(mono.SetUp(4000.0f), 0);
    EXPECT_EQ(mono.state->psyConfig[0].longBlock.tnsConfig.active, 0);
    EXPECT_EQ(mono.state->psyConfig[0].shortBlock.tnsConfig.active, 0);

    // SCE, CPE, SCE: a poor first element turns TNS off for all three.
    Analysis poor(7, 48000, {10000, 96000, 40000});
    ASSERT_EQ(poor.SetUp(8000.0f), 0);
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(poor.state->psyConfig[i].longBlock.tnsConfig.active, 0) << i;
    Analysis rich(7, 48000, {40000, 96000, 10000});
    ASSERT_EQ(rich.SetUp(8000.0f), 0);
    EXPECT_EQ(rich.state->psyConfig[0].longBlock.tnsConfig.active, 1);
    EXPECT_EQ(rich.state->psyConfig[1].longBlock.tnsConfig.active, 1);
    EXPECT_EQ(rich.state->psyConfig[2].longBlock.tnsConfig.active, 0);
}

TEST(ElementSetUp, FirstWindowHoldsTheCoreDelay)
{
    Analysis a(1, 48000, {64000});
    ASSERT_EQ(a.SetUp(16000.0f), 0);
    std::vector<float> ramp(1024);
    for (int32_t n = 0; n < 1024; ++n)
        ramp[n] = static_cast<float>(n + 1) / 2048.0f;
    AP_FrameStepA(ramp.data(), 1024, a.state, nullptr, a.config);
    const float* window = AP_RingBufferSlot(a.Channel(0)->input, 0, 0);
    for (int32_t n = 0; n < 1600; ++n)
        ASSERT_EQ(window[n], 0.0f) << n;
    for (int32_t n = 0; n < 448; ++n)
        ASSERT_EQ(window[1600 + n], ramp[n]) << n;
    // Block switching looks at the first 1024 input samples.
    EXPECT_EQ(AP_RingBufferSlot(a.Channel(0)->input, AP_CORE_DELAY, 0)[0], ramp[0]);
    // Set-up primed the pre-echo memory with the threshold in quiet.
    EXPECT_EQ(a.Channel(0)->prevThreshold[3], a.state->psyConfig[0].longBlock.quietThreshold[3]);
}

TEST(ElementSetUp, InputPathNarrowsOnlyThePair)
{
    // SCE (channel 2), CPE (channels 0, 1), SCE (channel 3).
    Analysis a(7, 24000, {10000, 20000, 10000});
    a.config.avgFrameBits = 1700;
    ASSERT_EQ(a.SetUp(6000.0f), 0);
    AP_WidthControl* wc = nullptr;
    ASSERT_EQ(AP_CreateWidthControl(1, &wc, 24000, 40000, 0.5f, 6000.0f, a.config), 0);
    ASSERT_NE(wc, nullptr);
    wc->fixedAttenuation = 12.0f;
    std::vector<float> x(4 * 1024);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = WhiteNoise(static_cast<int32_t>(i));
    const std::vector<float> in = x;
    AP_FrameStepA(x.data(), static_cast<int32_t>(x.size()), a.state, wc, a.config);
    const float w = std::pow(10.0f, -0.6f);
    const float ca = (1.0f + w) / 2.0f;
    const float cb = (1.0f - w) / 2.0f;
    for (int32_t n = 0; n < 448; ++n) {
        const float l = in[4 * n];
        const float r = in[4 * n + 1];
        EXPECT_FLOAT_EQ(AP_RingBufferSlot(a.Channel(0)->input, 1600 + n, 0)[0], ca * l + cb * r);
        EXPECT_FLOAT_EQ(AP_RingBufferSlot(a.Channel(1)->input, 1600 + n, 0)[0], ca * r + cb * l);
        EXPECT_EQ(AP_RingBufferSlot(a.Channel(2)->input, 1600 + n, 0)[0], in[4 * n + 2]);
        EXPECT_EQ(AP_RingBufferSlot(a.Channel(3)->input, 1600 + n, 0)[0], in[4 * n + 3]);
    }
    AP_FreeBufferArray(wc);
}

// ---------------------------------------------------------------- long blocks

TEST(LongBlock, CodedBandsAndLowPass)
{
    // 48000 Hz: band 20 holds lines 132..143. A bandwidth of 3282 Hz cuts at
    // line 140, inside band 20.
    Analysis a(1, 48000, {64000});
    ASSERT_EQ(a.SetUp(3282.0f, 0, 0, 0, 0), 0);
    const AP_PsyBlockConfig& cfg = a.state->psyConfig[0].longBlock;
    ASSERT_EQ(cfg.staticCutoffLine, 140);
    ASSERT_EQ(cfg.activeBands, 21);
    // The onset after the core delay's silence switches to short blocks; the
    // steady noise after it is coded in long blocks again.
    for (int32_t f = 0; f < 6; ++f)
        a.FrameOf(f, [](int32_t, int32_t n) { return 0.3f * WhiteNoise(7 + n); });
    const AP_ChannelAnalysis* o = a.out->channels[0];
    EXPECT_EQ(o->windowSequence, 0);
    EXPECT_EQ(o->windowShape, 1);
    EXPECT_EQ(o->codedBandsPerGroup, 21);
    EXPECT_EQ(o->bandCount, cfg.bandCount);
    EXPECT_EQ(o->groupingBits, 0);
    for (int32_t k = 140; k < 1024; ++k)
        ASSERT_EQ(o->spectralLines[k], 0.0f) << k;
    for (int32_t b = 0; b < cfg.bandCount; ++b) {
        // Energy of the final spectrum.
        EXPECT_NEAR(o->bandEnergy[b], Energy(o->spectralLines, cfg.bandOffsets[b], cfg.bandOffsets[b + 1]),
                    1e-5f * (o->bandEnergy[b] + 1e-9f))
            << b;
        if (b >= cfg.activeBands)
            EXPECT_EQ(o->bandThreshold[b], 3.4028235e38f) << b;
        else
            EXPECT_EQ(o->bandWeight[b], 1.0f) << b;
    }

    // Silence: nothing to code.
    Analysis quiet(1, 48000, {64000});
    ASSERT_EQ(quiet.SetUp(16000.0f), 0);
    quiet.FrameOf(0, [](int32_t, int32_t) { return 0.0f; });
    EXPECT_EQ(quiet.out->channels[0]->codedBandsPerGroup, 0);
}

TEST(LongBlock, SteadySineStaysAboveThresholdInQuiet)
{
    Analysis a(1, 48000, {64000});
    ASSERT_EQ(a.SetUp(16000.0f, 0, 0, 0, 0), 0);
    for (int32_t f = 0; f < 4; ++f)
        a.FrameOf(f, [](int32_t, int32_t n) { return 0.5f * std::sin(2.0f * kPi * 1000.0f * n / 48000.0f); });
    const AP_ChannelAnalysis* o = a.out->channels[0];
    const AP_PsyBlockConfig& cfg = a.state->psyConfig[0].longBlock;
    ASSERT_EQ(o->windowSequence, 0);
    for (int32_t b = 0; b < cfg.activeBands; ++b)
        EXPECT_GE(o->bandThreshold[b], cfg.quietThreshold[b]) << b;
    // The tone's band (1000 Hz = line 42.7) carries most of the energy.
    EXPECT_GT(o->energyTotal, 0.0f);
    EXPECT_EQ(o->tnsInfo.tnsActive[0], 0);
}

TEST(LongBlock, LfeKeepsOnlyItsLowLines)
{
    Analysis a(9, 48000, {40000, 80000, 80000, 10000});
    ASSERT_EQ(a.SetUp(16000.0f), 0);
    const float before = a.Channel(3)->prevThreshold[0];
    for (int32_t f = 0; f < 3; ++f)
        a.FrameOf(f, [](int32_t c, int32_t n) { return 0.3f * WhiteNoise(n, c); });
    const AP_ChannelAnalysis* o = a.out->channels[3];
    const AP_PsyBlockConfig& cfg = a.state->psyConfig[3].longBlock;
    EXPECT_EQ(o->windowSequence, 0);
    for (int32_t k = 11; k < 1024; ++k)
        ASSERT_EQ(o->spectralLines[k], 0.0f) << k;
    EXPECT_NE(o->spectralLines[5], 0.0f);
    EXPECT_EQ(o->activeBands, cfg.lfeActiveBands);
    EXPECT_EQ(o->tnsInfo.tnsActive[0], 0);
    for (int32_t b = 0; b < cfg.lfeActiveBands; ++b)
        EXPECT_EQ(o->bandWeight[b], 1.0f);
    // No pre-echo control: the memory still holds the set-up's values.
    EXPECT_EQ(a.Channel(3)->prevThreshold[0], before);
}

// ---------------------------------------------------------------- window sequences

TEST(ShortBlocks, ClickGivesStartShortStop)
{
    Analysis a(1, 48000, {64000});
    ASSERT_EQ(a.SetUp(16000.0f, 0, 0, 3, 3), 0);
    const AP_PsyBlockConfig& longCfg = a.state->psyConfig[0].longBlock;
    const AP_PsyBlockConfig& shortCfg = a.state->psyConfig[0].shortBlock;
    std::vector<int32_t> sequences;
    bool sawStart = false;
    bool sawStop = false;
    bool sawShort = false;
    for (int32_t f = 0; f < 10; ++f) {
        a.FrameOf(f, [](int32_t, int32_t n) {
            const float steady = 0.01f * WhiteNoise(n);
            return n >= 5 * 1024 + 300 && n < 5 * 1024 + 340 ? 0.9f : steady;
        });
        const AP_ChannelAnalysis* o = a.out->channels[0];
        AP_AnalysisChannel* ch = a.Channel(0);
        const int32_t seq = o->windowSequence;
        sequences.push_back(seq);
        if (seq == 1) {
            sawStart = true;
            // The short blocks that follow start without a pre-echo limit and
            // without previous energies.
            for (int32_t b = 0; b < longCfg.activeBands; ++b)
                EXPECT_EQ(ch->prevThreshold[b], 3.4028233e36f);
            for (int32_t b = 0; b < longCfg.activeBands; ++b)
                EXPECT_EQ(ch->prevEnergy[b], 0.0f);
        }
        if (seq == 2) {
            sawShort = true;
            const AP_BlockSwitchState& bs = ch->blockSwitch;
            EXPECT_EQ(o->windowShape, 0);
            EXPECT_EQ(o->bandCount, shortCfg.bandCount * bs.groupCount);
            EXPECT_EQ(o->bandsPerGroup, shortCfg.bandCount);
            EXPECT_EQ(o->bandBorders[o->bandCount], 1024);
            int32_t mask = 0;
            for (int32_t g = 0; g < bs.groupCount; ++g)
                for (int32_t i = 0; i < bs.groupLengths[g]; ++i)
                    mask = (mask << 1) | (i > 0 ? 1 : 0);
            EXPECT_EQ(o->groupingBits, mask);
        }
        if (seq == 3) {
            sawStop = true;
            for (int32_t b = 0; b < o->bandCount; ++b)
                EXPECT_EQ(o->pnsFlag[b], 0) << b;
        }
    }
    ASSERT_TRUE(sawStart && sawShort && sawStop);
    // 0 ... 0 1 2 ... 2 3 0 ...
    auto it = std::find(sequences.begin(), sequences.end(), 1);
    EXPECT_TRUE(std::all_of(sequences.begin(), it, [](int32_t s) { return s == 0; }));
    ++it;
    ASSERT_NE(it, sequences.end());
    EXPECT_EQ(*it, 2);
    while (it != sequences.end() && *it == 2)
        ++it;
    ASSERT_NE(it, sequences.end());
    EXPECT_EQ(*it, 3);
}

TEST(ShortBlocks, UnusedBandsHoldTheFillThreshold)
{
    Analysis a(1, 48000, {64000});
    ASSERT_EQ(a.SetUp(8000.0f), 0);
    a.FrameOf(0, [](int32_t, int32_t n) { return 0.2f * WhiteNoise(n); });
    AP_AnalysisChannel* ch = a.Channel(0);
    const AP_PsyBlockConfig& cfg = a.state->psyConfig[0].shortBlock;
    ASSERT_LT(cfg.activeBands, cfg.bandCount);
    ch->blockSwitch.windowSequence = 2;
    AP_PsyShortBlocks(ch, a.state->tnsData[0], &a.state->psyConfig[0], a.out->channels[0], a.state->tnsScratch,
                      nullptr, 0);
    for (int32_t w = 0; w < 8; ++w) {
        for (int32_t b = cfg.activeBands; b < cfg.bandCount; ++b) {
            EXPECT_EQ(ch->threshold[16 * w + b], 3.4028233e36f);
            EXPECT_EQ(ch->energy[16 * w + b], 0.0f);
        }
        for (int32_t k = cfg.staticCutoffLine; k < 128; ++k)
            ASSERT_EQ(ch->spectrum[128 * w + k], 0.0f);
    }
}

// ---------------------------------------------------------------- noise bands

struct NoiseCase {
    const char* name;
    int32_t windowSequence;
    float firstLine;      // magnitude of band 2's first line (others 1.0)
    float previous;       // previous energy of every band
    float topEnergyScale; // scale of the top band's lines
    bool band2Marked;
    bool topMarked;
};

TEST(NoiseBands, Decisions)
{
    const NoiseCase cases[] = {
        {"flat long", 0, 1.0f, 10.0f, 1.0f, true, true},
        {"flat short", 2, 1.0f, 10.0f, 1.0f, true, true},
        {"flatness 0.55 long", 0, 0.05f, 10.0f, 1.0f, true, true},
        {"flatness 0.55 short", 2, 0.05f, 10.0f, 1.0f, false, true},
        {"a zero line", 0, 0.0f, 10.0f, 1.0f, false, true},
        {"rising energy", 0, 1.0f, 2.5f, 1.0f, false, false},  // 4 >= 1.6 x 2.5
        {"loud top band", 0, 1.0f, 10.0f, 1.5f, true, false},  // 9 >= 2 x 4
        {"stop block", 3, 1.0f, 10.0f, 1.0f, false, false},
    };
    const int32_t m = 6;
    int32_t offsets[m + 1];
    for (int32_t b = 0; b <= m; ++b)
        offsets[b] = 4 * b;
    for (const NoiseCase& c : cases) {
        std::vector<float> x(24, 1.0f);
        for (int32_t k = 0; k < 24; k += 2)
            x[k] = -1.0f;
        x[8] = c.firstLine;
        for (int32_t k = 20; k < 24; ++k)
            x[k] *= c.topEnergyScale;
        float e[m];
        for (int32_t b = 0; b < m; ++b)
            e[b] = Energy(x.data(), offsets[b], offsets[b + 1]);
        std::vector<float> p(m, c.previous);
        const std::vector<float> threshold(m, 0.1f);
        int32_t flags[m];
        AP_DetectNoiseBands(e, p.data(), flags, threshold.data(), x.data(), m, c.windowSequence, 1, 1, offsets);
        EXPECT_EQ(flags[0], 0) << c.name;  // below the start band
        EXPECT_EQ(flags[2] != 0, c.band2Marked) << c.name;
        EXPECT_EQ(flags[m - 1] != 0, c.topMarked) << c.name;
        for (int32_t b = 0; b < m; ++b)
            EXPECT_EQ(p[b], e[b]) << c.name;  // the memory takes this block's energies
    }

    // Disabled: nothing marked. A start block clears the memory.
    std::vector<float> x(24, 1.0f);
    float e[m];
    for (int32_t b = 0; b < m; ++b)
        e[b] = 4.0f;
    std::vector<float> p(m, 10.0f);
    const std::vector<float> threshold(m, 0.1f);
    int32_t flags[m];
    AP_DetectNoiseBands(e, p.data(), flags, threshold.data(), x.data(), m, 0, 0, 0, offsets);
    EXPECT_TRUE(std::all_of(flags, flags + m, [](int32_t f) { return f == 0; }));
    AP_DetectNoiseBands(e, p.data(), flags, threshold.data(), x.data(), m, 1, 1, 0, offsets);
    EXPECT_NE(flags[2], 0);
    EXPECT_TRUE(std::all_of(p.begin(), p.end(), [](float v) { return v == 0.0f; }));
}

// ---------------------------------------------------------------- pairs

TEST(Pair, IndependentChannels)
{
    Analysis a(2, 48000, {96000});
    ASSERT_EQ(a.SetUp(16000.0f, 0, 1), 0);
    bool differed = false;
    for (int32_t f = 0; f < 8; ++f) {
        a.FrameOf(f, [](int32_t c, int32_t n) {
            const float steady = 0.01f * WhiteNoise(n, c);
            return c == 0 && n >= 4 * 1024 + 500 && n < 4 * 1024 + 540 ? 0.9f : steady;
        });
        const AP_ElementAnalysis* e = a.out->elements[0];
        EXPECT_EQ(e->commonWindow, 0);
        EXPECT_EQ(e->msMaskPresent, 0);
        if (a.out->channels[0]->windowSequence != a.out->channels[1]->windowSequence)
            differed = true;
    }
    EXPECT_TRUE(differed);
    for (int32_t b = 0; b < AP_PSY_BAND_VALUES; ++b)
        ASSERT_EQ(a.Channel(0)->energyMs[b], 0.0f);
}

TEST(Pair, CommonWindowSharesCodedBands)
{
    Analysis a(2, 48000, {96000});
    ASSERT_EQ(a.SetUp(16000.0f), 0);
    for (int32_t f = 0; f < 3; ++f)
        a.FrameOf(f, [](int32_t c, int32_t n) {
            return c == 0 ? 0.5f * std::sin(2.0f * kPi * 300.0f * n / 48000.0f) : 0.3f * WhiteNoise(n);
        });
    const AP_ElementAnalysis* e = a.out->elements[0];
    EXPECT_EQ(e->commonWindow, 1);
    EXPECT_EQ(a.out->channels[0]->codedBandsPerGroup, a.out->channels[1]->codedBandsPerGroup);
    EXPECT_GT(a.out->channels[0]->codedBandsPerGroup, 30);
    EXPECT_TRUE(std::isfinite(e->msWeight));
}

TEST(Pair, MidSideEnergiesOfIdenticalAndAntiPhaseChannels)
{
    for (float sign : {1.0f, -1.0f}) {
        Analysis a(2, 48000, {96000});
        ASSERT_EQ(a.SetUp(16000.0f, 0, 0, 0, 0), 0);
        for (int32_t f = 0; f < 3; ++f)
            a.FrameOf(f, [sign](int32_t c, int32_t n) { return (c == 0 ? 1.0f : sign) * 0.3f * WhiteNoise(n); });
        const AP_ElementAnalysis* e = a.out->elements[0];
        const AP_ChannelAnalysis* l = a.out->channels[0];
        const AP_ChannelAnalysis* r = a.out->channels[1];
        ASSERT_EQ(e->commonWindow, 1);
        ASSERT_EQ(e->msMaskPresent, 2) << sign;
        // After the conversion the first channel holds (L + R) / 2 and the
        // second (L - R) / 2, with the mid and side energies measured before.
        for (int32_t b = 0; b < l->codedBandsPerGroup; ++b) {
            const float mid = Energy(l->spectralLines, l->bandBorders[b], l->bandBorders[b + 1]);
            const float side = Energy(r->spectralLines, l->bandBorders[b], l->bandBorders[b + 1]);
            EXPECT_NEAR(l->bandEnergy[b], mid, 1e-5f * (mid + 1e-9f)) << b;
            EXPECT_NEAR(r->bandEnergy[b], side, 1e-5f * (side + 1e-9f)) << b;
            EXPECT_EQ(e->msBandFlags[b], 1);
            if (sign > 0)
                EXPECT_EQ(side, 0.0f);
            else
                EXPECT_EQ(mid, 0.0f);
        }
    }
}

}  // namespace

namespace {

// ---------------------------------------------------------------- analysis to PE

TEST(Pair, AnalysisFeedsThePeStep)
{
    Analysis a(2, 48000, {64000});
    ASSERT_EQ(a.SetUp(14000.0f), 0);
    AP_ThresholdState* thresholds = nullptr;
    ASSERT_EQ(AP_CreateThresholdState(&thresholds, 1), 0);
    AP_InitThresholdState(thresholds, 1000.0f, a.config.elements, 1);
    std::vector<int32_t> sequences;
    for (int32_t f = 0; f < 10; ++f) {
        a.FrameOf(f, [](int32_t c, int32_t n) {
            const float click = n >= 6 * 1024 + 200 && n < 6 * 1024 + 230 ? 0.8f : 0.0f;
            return 0.05f * WhiteNoise(n, c) + 0.05f * WhiteNoise(n, 9) + click;
        });
        const AP_ChannelAnalysis* l = a.out->channels[0];
        const AP_ChannelAnalysis* r = a.out->channels[1];
        const AP_ElementAnalysis* e = a.out->elements[0];
        const int32_t expectedBits = AP_CountStaticBits(l, r, e->commonWindow, e->msMaskPresent, 2);
        ASSERT_EQ(AP_FrameStepC(a.config, thresholds, a.out, 0), 0);
        const AP_ElementThresholds* t = thresholds->elements[0];
        EXPECT_EQ(t->staticBits, expectedBits) << f;
        EXPECT_TRUE(std::isfinite(t->peData.pe)) << f;
        if (f > 0)  // the first window may hold only the core delay's silence
            EXPECT_GT(t->peData.pe, 0.0f) << f;
        EXPECT_FLOAT_EQ(t->peData.pe, t->peData.channels[0].pe + t->peData.channels[1].pe + t->peData.peOffset);
        sequences.push_back(l->windowSequence);
    }
    EXPECT_NE(std::find(sequences.begin(), sequences.end(), 2), sequences.end());
    AP_FreeThresholdState(thresholds);
}

}  // namespace
