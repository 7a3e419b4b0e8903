// SBR encoder set-up, bandwidth adaptation, delta coding, envelope
// extraction, the payload writer (read back by a parser of the SBR syntax)
// and the payload bound.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ap_internal.h"
#include "bit_reader.h"
#include "sbr_payload_reader.h"

namespace {

using namespace sbrread;

AP_SbrConfig Config(int32_t channels, int32_t coreRate = 22050, int32_t bitRate = 48000)
{
    AP_SbrConfig c{};
    EXPECT_EQ(AP_InitSbrConfig(&c, 0, 2, 1024), 0);
    c.bitRate = bitRate;
    c.channelCount = channels;
    c.coreRate = coreRate;
    c.referenceBitRate = 24000;
    return c;
}

struct Sbr {
    AP_SbrEncoder* e = nullptr;
    AP_BitStream* stream = nullptr;
    explicit Sbr(AP_SbrConfig c)
    {
        stream = AP_CreateBitStream(AP_SBR_PAYLOAD_BITS);
        EXPECT_EQ(AP_CreateSbrEncoder(&e, &c, stream), nullptr);
    }
    ~Sbr()
    {
        AP_DestroySbrEncoder(e);
        AP_DestroyBitStream(&stream);
    }
};

// Noise bands as a decoder derives them from bs_noise_bands (ISO/IEC
// 14496-3 SBR frequency tables).
int32_t DecoderNoiseBands(int32_t noiseBands, int32_t kx, int32_t k2)
{
    if (noiseBands == 0)
        return 1;
    const int32_t n = static_cast<int32_t>(noiseBands * std::log2(static_cast<double>(k2) / kx) + 0.5);
    return n < 1 ? 1 : n;
}

// Every codebook is a complete prefix code whose size is 2 x offset + 1.
TEST(SbrHuffmanTables, CompletePrefixCodesOfTheirRanges)
{
    const struct {
        const AP_HuffmanCodebook* table;
        int32_t offset;
    } books[] = {{&t_huffman_env_1_5dB, 60},      {&f_huffman_env_1_5dB, 60},     {&t_huffman_env_bal_1_5dB, 24},
                 {&f_huffman_env_bal_1_5dB, 24},  {&t_huffman_env_3_0dB, 31},     {&f_huffman_env_3_0dB, 31},
                 {&t_huffman_env_bal_3_0dB, 12},  {&f_huffman_env_bal_3_0dB, 12}, {&t_huffman_noise_3_0dB, 31},
                 {&t_huffman_noise_bal_3_0dB, 12}, {&AP_PS_IID_DF, 14},           {&AP_PS_IID_DT, 14},
                 {&AP_PS_IID_FINE_DF, 30},        {&AP_PS_IID_FINE_DT, 30},       {&AP_PS_ICC_DF, 7},
                 {&AP_PS_ICC_DT, 7}};
    for (const auto& b : books) {
        const AP_HuffmanCodebook& t = *b.table;
        EXPECT_EQ(t.size, 2 * b.offset + 1);
        double kraft = 0.0;
        for (int32_t i = 0; i < t.size; ++i) {
            ASSERT_GE(t.lengths[i], 1);
            ASSERT_LE(t.lengths[i], 20);
            EXPECT_LT(t.codes[i], 1u << t.lengths[i]);
            kraft += std::ldexp(1.0, -t.lengths[i]);
            for (int32_t j = 0; j < t.size; ++j) {
                if (i == j || t.lengths[j] < t.lengths[i])
                    continue;
                EXPECT_NE(t.codes[j] >> (t.lengths[j] - t.lengths[i]), t.codes[i]) << i << " prefixes " << j;
            }
        }
        EXPECT_DOUBLE_EQ(kraft, 1.0);
        // The shortest code belongs to the value 0.
        for (int32_t i = 0; i < t.size; ++i)
            EXPECT_GE(t.lengths[i], t.lengths[b.offset]);
    }
}

TEST(SbrSetup, RefusesBadConfigurationsAndSetsTheHeader)
{
    for (int32_t variant = 0; variant < 3; ++variant) {
        AP_SbrConfig c = Config(1);
        if (variant == 0)
            c.channelCount = 3;
        else if (variant == 1)
            c.dualRate = 2;
        else
            c.frameGenShift = 3;  // eight static envelopes have no FIXFIX layout here
        AP_SbrEncoder* e = reinterpret_cast<AP_SbrEncoder*>(0x1);
        EXPECT_EQ(AP_CreateSbrEncoder(&e, &c, nullptr), &genericError) << variant;
        EXPECT_EQ(e, nullptr);
    }
    {
        Sbr s(Config(1));
        EXPECT_EQ(s.e->header->headerExtra1, 0);
        EXPECT_EQ(s.e->header->headerExtra2, 0);
        EXPECT_EQ(s.e->bitstreamState->sendHeader, 1);
        EXPECT_FLOAT_EQ(s.e->freqInfo->crossoverHz, 4823.4375f);
        EXPECT_FLOAT_EQ(s.stream->coreBandwidth, 4823.4375f);
        EXPECT_EQ(s.stream->aacChannelCount, 1);
        EXPECT_EQ(s.stream->highRate, 0);
    }
    {
        AP_SbrConfig c = Config(1);
        c.smoothingMode = 1;
        Sbr s(c);
        EXPECT_EQ(s.e->header->headerExtra2, 1);
    }
    {
        AP_SbrConfig c = Config(1, 48000);
        c.startFreq = 9;
        c.stopFreq = 5;
        Sbr s(c);
        ASSERT_NE(s.e, nullptr);
        EXPECT_EQ(s.e->freqInfo->sbrRate, 96000);
        EXPECT_EQ(s.e->header->limiterGains, 3);
        EXPECT_EQ(s.e->header->headerExtra2, 1);
    }
    {
        AP_SbrConfig c = Config(1);
        c.frameLength = 768;  // 1536 samples at the SBR rate
        AP_SbrEncoder* e = nullptr;
        EXPECT_NE(AP_CreateSbrEncoder(&e, &c, nullptr), nullptr);
        EXPECT_EQ(e, nullptr);
    }
    {
        AP_SbrConfig c = Config(1, 22050, 32000);
        c.parametricStereo = 1;
        Sbr s(c);
        ASSERT_NE(s.e, nullptr);
        EXPECT_NE(s.e->channel[0], nullptr);
        EXPECT_NE(s.e->channel[1], nullptr);
        EXPECT_EQ(s.e->inputStride, 2);
        EXPECT_EQ(s.e->analysedChannels, 2);
        EXPECT_EQ(s.e->codedChannels, 1);
        EXPECT_EQ(s.e->freqInfo->stereoMode, 4);
        EXPECT_NE(s.e->psEncoder, nullptr);
        EXPECT_NE(s.e->psSynthesis, nullptr);
        EXPECT_EQ(s.e->freqInfo->offsetA, 4160);
    }
}

TEST(SbrSetup, NoiseBandsAreLimitedToFive)
{
    AP_SbrConfig c = Config(1);
    c.startFreq = 0;
    c.stopFreq = 8;
    c.noiseBands = 3;
    c.freqScale = 0;  // a logarithmic master table has zero-width bands from kx 8
    Sbr s(c);
    ASSERT_NE(s.e, nullptr);
    const AP_SbrFreqInfo* f = s.e->freqInfo;
    ASSERT_EQ(f->lowTable[0], 8);
    ASSERT_EQ(f->lowTable[f->lowBandCount], 43);
    EXPECT_EQ(DecoderNoiseBands(3, 8, 43), 7);
    EXPECT_EQ(s.e->header->noiseBands, 2);
    EXPECT_EQ(s.e->header->headerExtra1, 1);
    EXPECT_EQ(s.e->channel[0]->coding.noiseBandCount, 5);
    EXPECT_EQ(DecoderNoiseBands(s.e->header->noiseBands, f->lowTable[0], f->lowTable[f->lowBandCount]), 5);
}

TEST(SbrBandwidth, MovesTheStopIndexTowardTheRequest)
{
    const struct {
        float request;
        int32_t index;
        float result;
    } cases[] = {{14500.0f, 8, 14814.0f}, {14000.0f, 7, 13781.0f}, {0.0f, 9, 16192.0f},
                 {100000.0f, 9, 16192.0f}, {16192.0f, 9, 16192.0f}};
    for (const auto& t : cases) {
        SCOPED_TRACE(t.request);
        AP_SbrConfig c = Config(1);
        Sbr s(c);
        AP_SbrChannelEncoder* before = s.e->channel[0];
        float bw = t.request;
        ASSERT_EQ(AP_AdaptSbrBandwidth(s.e, &bw, &c), nullptr);
        EXPECT_EQ(s.e->header->stopFreq, t.index);
        EXPECT_FLOAT_EQ(bw, t.result);
        if (t.index == 9) {
            EXPECT_EQ(s.e->channel[0], before);  // nothing rebuilt
        } else {
            EXPECT_EQ(s.e->freqInfo->highTable[s.e->freqInfo->highBandCount],
                      static_cast<int32_t>(t.result * 128 / 44100 + 0.5f));
            EXPECT_EQ(s.e->channel[0]->coding.highBandCount, s.e->freqInfo->highBandCount);
        }
    }
    // Below the start frequency: at least three QMF bands wide.
    AP_SbrConfig c = Config(1);
    Sbr s(c);
    float bw = 1000.0f;
    ASSERT_EQ(AP_AdaptSbrBandwidth(s.e, &bw, &c), nullptr);
    EXPECT_GE(bw, static_cast<float>(4823 + 3 * 44100 / 128));
}

// ---- delta coding ----

struct Coders {
    AP_SbrCodingState state{};
    AP_SbrEnvelopeCoder* env = nullptr;
    AP_SbrEnvelopeCoder* noise = nullptr;
    Coders(int32_t low, int32_t high, int32_t ampRes)
    {
        const int32_t counts[2] = {low, high};
        const int32_t nq[2] = {2, 2};
        EXPECT_EQ(AP_CreateSbrEnvelopeCoder(&env, counts, 1, 0.3f, 0.3f), nullptr);
        EXPECT_EQ(AP_CreateSbrEnvelopeCoder(&noise, nq, 1, 0.0f, 0.0f), nullptr);
        EXPECT_EQ(AP_SelectSbrHuffman(&state, env, noise, ampRes, 0), nullptr);
    }
    ~Coders()
    {
        AP_FreeSbrEnvelopeCoder(env);
        AP_FreeSbrEnvelopeCoder(noise);
    }
    int32_t Code(std::vector<int32_t> v, int32_t res, int32_t header, int32_t* dir, std::vector<int32_t>* out = nullptr)
    {
        const int32_t freqRes[1] = {res};
        AP_DeltaCodeSbrValues(&state, v.data(), freqRes, env, dir, 0, 1, 0, header, 0);
        if (out)
            *out = v;
        return *dir;
    }
};

int32_t Len(const AP_HuffmanCodebook& t, int32_t offset, int32_t v)
{
    return t.lengths[v + offset];
}

TEST(SbrDeltaCoding, ChoosesTheCheaperDirectionWithItsBias)
{
    {
        // A header restarts the time differences: frequency coding.
        Coders c(4, 8, 1);
        int32_t dir = -1;
        const std::vector<int32_t> flat(8, 20);
        c.Code(flat, 1, 0, &dir);
        EXPECT_EQ(dir, 0);  // nothing to refer to yet
        c.Code(flat, 1, 1, &dir);
        EXPECT_EQ(dir, 0);
        c.Code(flat, 1, 0, &dir);
        EXPECT_EQ(dir, 1);  // all-zero time differences are cheaper
    }
    {
        // After three time-coded first envelopes the bias is 1.2: time coding
        // needs timeCost x 2.2 < freqCost.
        Coders c(4, 8, 1);
        int32_t dir = 0;
        std::vector<int32_t> a = {10, 12, 14, 16, 18, 20, 22, 24};
        std::vector<int32_t> b = {11, 13, 15, 17, 19, 21, 23, 25};  // +1 everywhere
        c.Code(a, 1, 0, &dir);
        const int32_t freqCost = 6 + 7 * Len(f_huffman_env_3_0dB, 31, 2);
        const int32_t timeCost = 8 * Len(t_huffman_env_3_0dB, 31, 1);
        c.env->timeDeltaRun = 3;
        c.Code(b, 1, 0, &dir);
        EXPECT_EQ(dir, timeCost * 2.2f < freqCost ? 1 : 0);
        EXPECT_FLOAT_EQ(c.env->firstEnvelopeBias + c.env->biasIncrement * 3, 1.2f);
    }
    {
        // A jump of 70 at 1.5 dB is limited to 60 and the frequency cost
        // becomes at least 10000; time coding wins from a valid previous.
        Coders c(1, 2, 0);
        int32_t dir = 0;
        std::vector<int32_t> out;
        c.Code({0, 70}, 1, 0, &dir, &out);
        EXPECT_EQ(dir, 0);
        EXPECT_EQ(out[1], 60);
        c.Code({0, 70}, 1, 0, &dir, &out);
        EXPECT_EQ(dir, 1);
    }
}

TEST(SbrDeltaCoding, EqualCostsChooseFrequencyAndLowResolutionMapsBands)
{
    // With an all-zero bias an envelope whose two costs are equal is coded
    // along frequency.
    Coders c(3, 5, 1);
    c.env->firstEnvelopeBias = 0.0f;
    c.env->biasIncrement = 0.0f;
    ASSERT_EQ(c.env->offset, 1);
    int32_t dir = 0;
    c.Code({5, 5, 5, 5, 5}, 1, 0, &dir);
    // Previous (high resolution): 5 5 5 5 5. A low-resolution envelope
    // compares its bands 0, 1, 2 with high bands 0, 1, 3.
    c.env->previousValues[3] = 9;
    std::vector<int32_t> out;
    c.Code({5, 5, 9}, 0, 0, &dir, &out);
    EXPECT_EQ(dir, 1);
    EXPECT_EQ(out, (std::vector<int32_t>{0, 0, 0}));
    // Equal costs: frequency. Values whose time and frequency sequences cost
    // the same bits.
    Coders d(1, 1, 1);
    d.env->firstEnvelopeBias = 0.0f;
    d.env->biasIncrement = 0.0f;
    d.Code({0}, 1, 0, &dir);
    // freq cost = 6 (start width); time cost of a difference whose code is 6 bits.
    int32_t v = 0;
    for (int32_t x = -31; x <= 31; ++x)
        if (Len(t_huffman_env_3_0dB, 31, x) == 6)
            v = x;
    ASSERT_NE(v, 0);
    d.env->previousValues[0] = 40;
    d.Code({40 + v}, 1, 0, &dir);
    EXPECT_EQ(dir, 0);
}

// ---- envelope extraction ----

struct Energies {
    std::vector<float> store;
    std::vector<float*> rows;
    explicit Energies(float value = 0.0f) : store(64 * 64, value), rows(64)
    {
        for (int i = 0; i < 64; ++i)
            rows[static_cast<size_t>(i)] = store.data() + i * 64;
    }
    void Band(int32_t k, float value)
    {
        for (float* r : rows)
            r[k] = value;
    }
};

struct OneEnvelope {
    Sbr sbr;
    AP_SbrFrameInfo info{};
    explicit OneEnvelope(int32_t freqRes) : sbr(Config(1))
    {
        info.envCount = 1;
        info.borders[0] = 0;
        info.borders[1] = 16;
        info.freqRes[0] = freqRes;
        sbr.e->freqInfo->missingHarmonicsOn = 0;
    }
    std::vector<int32_t> Extract(Energies& en, int32_t ampRes, Energies* right = nullptr, std::vector<int32_t>* bal = nullptr,
                                 float* err = nullptr)
    {
        AP_SbrChannelEncoder* c = sbr.e->channel[0];
        c->coding.currentAmpRes = ampRes;
        std::vector<int32_t> v(48, -1);
        std::vector<int32_t> b(48, -1);
        AP_ExtractEnvelope(en.rows.data(), right ? right->rows.data() : nullptr, &info, v.data(), b.data(),
                           sbr.e->freqInfo, c, right ? 2 : 0, err, 0);
        if (bal)
            *bal = b;
        return v;
    }
};

TEST(SbrEnvelope, QuantisesBandEnergies)
{
    OneEnvelope o(1);
    Energies silent;
    const auto zero = o.Extract(silent, 0);
    EXPECT_NEAR(std::log2(9.313225746154785e-22) + 30.0, -39.86, 0.01);
    EXPECT_EQ(zero[0], 0);

    // Doubling the energy adds 2 at 1.5 dB and 1 at 3.0 dB.
    for (int32_t ampRes = 0; ampRes < 2; ++ampRes) {
        Energies a(1000.0f), b(2000.0f);
        const auto va = o.Extract(a, ampRes);
        const auto vb = o.Extract(b, ampRes);
        EXPECT_EQ(vb[3] - va[3], ampRes == 0 ? 2 : 1);
    }
}

TEST(SbrEnvelope, FirstBandWidthAndHarmonicBand)
{
    // Low resolution: f_TableLow 14, 16, 18, ... and the first band two wide
    // keeps both QMF bands.
    OneEnvelope o(0);
    const AP_SbrFreqInfo* f = o.sbr.e->freqInfo;
    ASSERT_EQ(f->lowTable[1] - f->lowTable[0], 2);
    Energies e(0.0f);
    e.Band(f->lowTable[0], 64.0f * 1024.0f);  // the lowest band carries energy
    const auto kept = o.Extract(e, 1);
    EXPECT_GT(kept[0], 0);
    // Three wide at low resolution: the lowest QMF band is left out.
    o.sbr.e->freqInfo->lowTable[1] = f->lowTable[0] + 3;
    const auto dropped = o.Extract(e, 1);
    EXPECT_EQ(dropped[0], 0);
    o.sbr.e->freqInfo->lowTable[1] = f->lowTable[0] + 2;

    // A harmonic band two QMF bands wide takes half of its stronger band.
    OneEnvelope h(1);
    AP_SbrCodingState& s = h.sbr.e->channel[0]->coding;
    const int32_t* high = h.sbr.e->freqInfo->highTable;
    int32_t b = 0;
    while (high[b + 1] - high[b] != 2)
        ++b;
    Energies strong(0.0f);
    strong.Band(high[b], 4.0f * 64.0f);
    strong.Band(high[b] + 1, 1.0f * 64.0f);
    s.addHarmonicFlag = 1;
    s.addHarmonic[b] = 1;
    const auto harmonic = h.Extract(strong, 1);
    // Half of the stronger band's sum over 32 slots, divided by 64 x 32:
    // mean 2.0 -> log2(2) + 30 = 31.
    EXPECT_EQ(harmonic[b], 31);
}

TEST(SbrEnvelope, EqualChannelsGiveCentreBalanceAndValuesStayInTheirField)
{
    for (int32_t ampRes = 0; ampRes < 2; ++ampRes) {
        OneEnvelope o(1);
        Energies l(5000.0f), r(5000.0f);
        std::vector<int32_t> bal;
        float err = -1.0f;
        const auto level = o.Extract(l, ampRes, &r, &bal, &err);
        EXPECT_EQ(bal[0], ampRes == 0 ? 24 : 12);
        EXPECT_LT(err, 1e-5f);
        EXPECT_GE(err, 0.0f);
        EXPECT_GT(level[0], 0);
    }
    // Unclamped float input far beyond full scale stays within the plain
    // first value's 7 or 6 bits.
    for (int32_t ampRes = 0; ampRes < 2; ++ampRes) {
        OneEnvelope o(1);
        Energies huge(1e30f);
        const auto v = o.Extract(huge, ampRes);
        EXPECT_EQ(v[0], ampRes == 0 ? 127 : 63);
    }
}

TEST(SbrFrame, NoiseQuantisation)
{
    EXPECT_EQ(AP_QuantizeNoiseLevel(30.2f), 30);
    EXPECT_EQ(AP_QuantizeNoiseLevel(29.2f), 30);
    EXPECT_EQ(AP_QuantizeNoiseLevel(3.0f), 3);
    EXPECT_EQ(AP_QuantizeNoiseBalance(-31.0f), 0);
    EXPECT_EQ(AP_QuantizeNoiseBalance(0.0f), 12);
    EXPECT_EQ(AP_QuantizeNoiseBalance(31.0f), 24);
    EXPECT_EQ(AP_QuantizeNoiseBalance(2.5f), 14);  // ceil 3: 2 and 4 equally near, the first wins
}

// ---- payload writer and a reader of the SBR syntax ----

// Fills a channel's coding state with a FIXFIX grid of n envelopes and
// values that exercise every field.
void Synthesize(AP_SbrCodingState& s, AP_SbrGrid& grid, const AP_SbrFreqInfo* f, int32_t envelopes, int32_t seed,
                bool balance)
{
    grid = AP_SbrGrid{};
    grid.slotCount = 16;
    grid.frameClass = AP_FIXFIX;
    grid.envCount = envelopes;
    s.grid = &grid;
    s.freqResAll = 1;
    s.envelopeCount = envelopes;
    s.balanceFlag = balance ? 1 : 0;
    const int32_t range = balance ? s.huffman.balanceRange : s.huffman.levelRange;
    for (int32_t e = 0; e < envelopes; ++e) {
        s.bandCounts[e] = f->highBandCount;
        s.envelopeDirections[e] = (e + seed) & 1;
        for (int32_t b = 0; b < f->highBandCount; ++b)
            s.envelopeValues[e][b] = ((b * 7 + e * 3 + seed) % (2 * range + 1)) - range;
        if (!s.envelopeDirections[e])
            s.envelopeValues[e][0] = (seed * 5 + e) % (balance ? 24 : 60);
    }
    for (int32_t n = 0; n < 2; ++n) {
        s.noiseDirections[n] = (n + seed + 1) & 1;
        for (int32_t k = 0; k < s.noiseBandCount; ++k)
            s.noiseValues[n * s.noiseBandCount + k] = ((k * 5 + n + seed) % 25) - 12;
        if (!s.noiseDirections[n])
            s.noiseValues[n * s.noiseBandCount] = (seed + n) % 31;
    }
    for (int32_t k = 0; k < s.noiseBandCount; ++k)
        s.invfLevels[k] = (k + seed) % 4;
    s.addHarmonicFlag = seed & 1;
    for (int32_t k = 0; k < f->highBandCount; ++k)
        s.addHarmonic[k] = (k * seed) % 3 == 0 ? 1 : 0;
}

void ExpectChannel(const ReadChannel& r, const AP_SbrCodingState& s, const AP_SbrFreqInfo* f, bool invfSent)
{
    EXPECT_EQ(r.grid.frameClass, AP_FIXFIX);
    EXPECT_EQ(r.grid.envCount, s.envelopeCount);
    for (int32_t e = 0; e < s.envelopeCount; ++e) {
        EXPECT_EQ(r.dfEnv[e], s.envelopeDirections[e]);
        for (int32_t b = 0; b < s.bandCounts[e]; ++b)
            EXPECT_EQ(r.env[e][b], s.envelopeValues[e][b]) << e << " " << b;
    }
    for (int32_t n = 0; n < (s.envelopeCount > 1 ? 2 : 1); ++n) {
        EXPECT_EQ(r.dfNoise[n], s.noiseDirections[n]);
        for (int32_t k = 0; k < s.noiseBandCount; ++k)
            EXPECT_EQ(r.noise[n][k], s.noiseValues[n * s.noiseBandCount + k]);
    }
    for (int32_t k = 0; k < s.noiseBandCount && invfSent; ++k)
        EXPECT_EQ(r.invf[k], s.invfLevels[k]);
    EXPECT_EQ(r.harmonicFlag, s.addHarmonicFlag);
    if (s.addHarmonicFlag) {
        for (int32_t k = 0; k < f->highBandCount; ++k)
            EXPECT_EQ(r.harmonic[k], s.addHarmonic[k]);
    }
}

TEST(SbrWriter, CountEqualsWriteAndTheReaderRecoversEveryField)
{
    const struct {
        bool pair, coupled, header;
        int32_t envelopes;
    } cases[] = {{false, false, true, 2}, {false, false, false, 1}, {true, false, true, 4},
                 {true, true, false, 2},  {true, true, true, 4}};
    for (const auto& t : cases) {
        SCOPED_TRACE(testing::Message() << t.pair << t.coupled << t.header << t.envelopes);
        Sbr s(Config(t.pair ? 2 : 1));
        ASSERT_NE(s.e, nullptr);
        const AP_SbrFreqInfo* f = s.e->freqInfo;
        AP_SbrGrid grids[2];
        for (int32_t ch = 0; ch < (t.pair ? 2 : 1); ++ch)
            Synthesize(s.e->channel[ch]->coding, grids[ch], f, t.envelopes, 3 + ch, t.coupled && ch == 1);
        s.e->header->couplingFlag = t.coupled ? 1 : 0;
        s.e->bitstreamState->sendHeader = t.header ? 1 : 0;

        AP_BitBuffer* saved = s.stream->bitBuffer;
        s.stream->bitBuffer = nullptr;
        const int32_t counted = t.pair ? AP_SbrCpePayload(s.e, s.stream, 0) : AP_WriteSbrSce(s.e, s.stream, 0);
        s.stream->bitBuffer = saved;
        if (t.pair) {
            EXPECT_EQ(AP_CountSbrCpe(s.e, s.stream, 0), counted);
        }
        const int32_t written = t.pair ? AP_WriteSbrCpe(s.e, s.stream, 0) : AP_WriteSbrSce(s.e, s.stream, 0);
        EXPECT_EQ(written, counted);
        EXPECT_EQ(AP_GetBitCount(s.stream->bitBuffer), written);
        EXPECT_EQ(s.stream->headerBits + s.stream->dataBits, written);
        if (!t.header) {
            EXPECT_EQ(s.stream->headerBits, 1);
        }

        const auto bytes = DrainBytes(s.stream->bitBuffer);
        const int32_t nq = s.e->channel[0]->coding.noiseBandCount;
        const ReadPayload p = Parse(bytes, t.pair, f, nq, s.e->channel[0]->coding.currentAmpRes);
        EXPECT_EQ(p.bits, static_cast<size_t>(written));
        EXPECT_EQ(p.headerFlag, t.header ? 1 : 0);
        if (t.header) {
            EXPECT_EQ(p.header.startFreq, s.e->header->startFreq);
            EXPECT_EQ(p.header.stopFreq, s.e->header->stopFreq);
            EXPECT_EQ(p.header.ampRes, s.e->header->ampRes);
        }
        EXPECT_EQ(p.coupling, t.coupled ? 1 : 0);
        EXPECT_EQ(p.ch[0].grid.numEnvField, t.envelopes == 4 ? 2 : t.envelopes == 2 ? 1 : 0);
        for (int32_t ch = 0; ch < (t.pair ? 2 : 1); ++ch)
            ExpectChannel(p.ch[ch], s.e->channel[ch]->coding, f, !(t.coupled && ch == 1));
        EXPECT_EQ(p.extended, 0);
    }
}

TEST(SbrWriter, ParametricStereoExtensionSize)
{
    for (const int32_t bits : {110, 111}) {
        AP_SbrConfig c = Config(1, 22050, 32000);
        c.parametricStereo = 1;
        Sbr s(c);
        ASSERT_NE(s.e, nullptr);
        AP_BitBuffer* ps = s.e->psEncoder->bitBuffer;
        for (int32_t i = 0; i < bits; ++i)
            AP_WriteBits(ps, static_cast<uint32_t>(i & 1), 1);
        EXPECT_EQ(AP_PsExtensionBytes(s.e), bits == 110 ? 14 : 15);
        AP_BitBuffer* out = AP_CreateBitBuffer(1024);
        const int32_t written = AP_WriteSbrExtendedData(s.e, out);
        const auto bytes = DrainBytes(out);
        BitReader r(bytes);
        EXPECT_EQ(r.Read(1), 1u);
        EXPECT_EQ(r.Read(4), bits == 110 ? 14u : 15u);
        if (bits == 111) {
            EXPECT_EQ(r.Read(8), 0u);
        }
        EXPECT_EQ(r.Read(2), 2u);  // parametric stereo
        EXPECT_EQ(written, bits == 110 ? 1 + 4 + 112 : 1 + 4 + 8 + 120);
        EXPECT_EQ(AP_GetBitCount(ps), 0);  // moved out
        AP_DestroyBitBuffer(&out);
    }
}

TEST(SbrWriter, OversizedPayloadIsDiscardedAndTheNextFrameCarriesAHeader)
{
    Sbr s(Config(2));
    ASSERT_NE(s.e, nullptr);
    // Five envelopes x two channels x 48 bands of the longest codewords.
    AP_SbrGrid grid{};
    grid.slotCount = 16;
    grid.frameClass = AP_VARVAR;
    grid.varBorder1 = 16;
    grid.relCount0 = 2;
    grid.relCount1 = 2;
    grid.relBorders0[0] = grid.relBorders0[1] = 2;
    grid.relBorders1[0] = grid.relBorders1[1] = 2;
    grid.pointer = 0;
    int32_t longest = 0;
    for (int32_t i = 0; i < t_huffman_env_1_5dB.size; ++i)
        if (t_huffman_env_1_5dB.lengths[i] > t_huffman_env_1_5dB.lengths[longest])
            longest = i;
    for (int32_t ch = 0; ch < 2; ++ch) {
        AP_SbrCodingState& st = s.e->channel[ch]->coding;
        AP_SelectSbrHuffman(&st, s.e->channel[ch]->envelopeCoder, s.e->channel[ch]->noiseCoder, 0, 0);
        st.grid = &grid;
        st.envelopeCount = 5;
        st.highBandCount = 48;
        for (int32_t e = 0; e < 5; ++e) {
            grid.freqResVar[e] = 1;
            st.bandCounts[e] = 48;
            st.envelopeDirections[e] = 1;
            for (int32_t b = 0; b < 48; ++b)
                st.envelopeValues[e][b] = longest - 60;
        }
    }
    s.e->header->couplingFlag = 0;
    s.e->bitstreamState->sendHeader = 0;
    EXPECT_GT(AP_CountSbrCpe(s.e, s.stream, 0), AP_SBR_MAX_PAYLOAD_BITS);
    AP_WriteSbrCpe(s.e, s.stream, 0);
    EXPECT_EQ(AP_BoundSbrPayload(s.e, s.stream), 1);
    EXPECT_EQ(s.stream->headerBits + s.stream->dataBits, 0);
    EXPECT_EQ(AP_GetBitCount(s.stream->bitBuffer), 0);
    EXPECT_EQ(s.stream->bitBuffer->overflow, 0);
    AP_FillInfo* info = nullptr;
    ASSERT_EQ(AP_AllocSmallBlock(&info), 0);
    EXPECT_EQ(AP_SbrFillElementBits(info, s.stream, 0), 0);
    std::free(info);

    // The next frame carries a header even though its counter is not due.
    AP_CounterStep(s.e->headerCounter);
    ASSERT_EQ(AP_CounterIsDue(s.e->headerCounter), 0);
    std::vector<float> silence(2 * 2048 * 2, 0.0f);
    EXPECT_EQ(AP_SbrEncodeElement(s.e, s.stream, silence.data()), 0);
    EXPECT_GT(s.stream->headerBits, 1);
    EXPECT_EQ(s.e->channel[0]->coding.envelopeDirections[0], 0);
    EXPECT_EQ(s.e->bitstreamState->sendHeader, 0);
    // A payload within the limit stays.
    EXPECT_EQ(AP_BoundSbrPayload(s.e, s.stream), 0);
    EXPECT_GT(AP_GetBitCount(s.stream->bitBuffer), 0);
}

TEST(SbrFrame, HeaderCounterMarksSingleFrames)
{
    Sbr s(Config(1));
    ASSERT_NE(s.e, nullptr);
    std::vector<float> input(2048 * 2, 0.0f);
    std::vector<int32_t> headers;
    for (int32_t frame = 0; frame < 25; ++frame) {
        AP_SbrEncodeElement(s.e, s.stream, input.data());
        if (s.stream->headerBits > 1)
            headers.push_back(frame);
        EXPECT_EQ(s.e->bitstreamState->sendHeader, 0);
        DrainBytes(s.stream->bitBuffer);
    }
    // Period 1 s at 22050 Hz with 1024-sample frames: due in frame 0 and after
    // the 22nd step.
    EXPECT_EQ(headers, (std::vector<int32_t>{0, 22}));
}

TEST(SbrFrame, SingleStaticEnvelopeUsesFineSteps)
{
    AP_SbrConfig c = Config(1);
    c.frameGenShift = 0;  // one FIXFIX envelope
    Sbr s(c);
    ASSERT_NE(s.e, nullptr);
    ASSERT_EQ(s.e->header->ampRes, 1);
    std::vector<float> input(2048, 0.0f);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = 0.3f * static_cast<float>(std::sin(0.9 * static_cast<double>(i)));
    AP_SbrEncodeElement(s.e, s.stream, input.data());
    EXPECT_EQ(s.e->channel[0]->coding.grid->frameClass, AP_FIXFIX);
    EXPECT_EQ(s.e->channel[0]->coding.envelopeCount, 1);
    EXPECT_EQ(s.e->channel[0]->coding.currentAmpRes, 0);
    EXPECT_EQ(s.e->channel[0]->coding.huffman.levelRange, 60);
}

TEST(SbrFrame, SwitchedStereoCouplesSimilarChannelsOnly)
{
    const struct {
        float left, right;
        int32_t coupled;
    } cases[] = {{0.3f, 0.3f, 1}, {0.3f, 0.0f, 0}};
    for (const auto& t : cases) {
        SCOPED_TRACE(t.right);
        Sbr s(Config(2));
        ASSERT_NE(s.e, nullptr);
        ASSERT_EQ(s.e->freqInfo->stereoMode, 3);
        uint32_t seed = 1;
        std::vector<float> input(2 * 2048);
        int32_t coupled = -1;
        for (int32_t frame = 0; frame < 6; ++frame) {
            for (size_t i = 0; i < 2048; ++i) {
                seed = seed * 1664525u + 1013904223u;
                const float n = static_cast<float>(static_cast<int32_t>(seed >> 8) - (1 << 23)) / (1 << 23);
                input[2 * i] = t.left * n;
                input[2 * i + 1] = t.right * n;
            }
            AP_SbrEncodeElement(s.e, s.stream, input.data());
            coupled = s.e->header->couplingFlag;
            EXPECT_EQ(s.e->header->previousCouplingFlag, coupled);
            DrainBytes(s.stream->bitBuffer);
        }
        EXPECT_EQ(coupled, t.coupled);
    }
}

}  // namespace
