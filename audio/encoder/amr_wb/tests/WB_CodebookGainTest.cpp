// Algebraic codebook (with a test-side decoder of the pulse index rules),
// gain quantisation, excitation scaling and the 23.85 kbit/s high band.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "WB_Codebook.h"
#include "WB_Gain.h"
#include "WB_HighBand.h"
#include "WB_SpeechEncoder.h"
#include "WB_Tables.h"

namespace {

// Decoder side of the pulse index rules: the pulses (position index + 16 when
// negative) of an index with k pulses and parameter n, as a sorted list.
void decode1(int32_t idx, int n, int offset, std::vector<int>& out)
{
    const int pos = (idx & ((1 << n) - 1)) + offset;
    out.push_back(pos + ((idx >> n) & 1) * 16);
}

void decode2(int32_t idx, int n, int offset, std::vector<int>& out)
{
    const int p0 = ((idx >> n) & ((1 << n) - 1)) + offset;
    const int p1 = (idx & ((1 << n) - 1)) + offset;
    const int s = ((idx >> (2 * n)) & 1) * 16;
    // Equal signs when the first position is not above the second.
    if (p0 <= p1) {
        out.push_back(p0 + s);
        out.push_back(p1 + s);
    } else {
        out.push_back(p0 + s);
        out.push_back(p1 + (16 - s));
    }
}

void decode3(int32_t idx, int n, int offset, std::vector<int>& out)
{
    const int j = offset + (((idx >> (2 * n - 1)) & 1) << (n - 1));
    decode2(idx & ((1 << (2 * n - 1)) - 1), n - 1, j, out);
    decode1((idx >> (2 * n)) & ((1 << (n + 1)) - 1), n, offset, out);
}

void decode4half(int32_t idx, int m, int offset, std::vector<int>& out)
{
    const int j = offset + (((idx >> (2 * m - 1)) & 1) << (m - 1));
    decode2(idx & ((1 << (2 * m - 1)) - 1), m - 1, j, out);
    decode2((idx >> (2 * m)) & ((1 << (2 * m + 1)) - 1), m, offset, out);
}

void decode4(int32_t idx, int n, int offset, std::vector<int>& out)
{
    const int nA = (idx >> (4 * n - 2)) & 3;
    const int half = 1 << (n - 1);
    switch (nA) {
    case 0:
        if ((idx >> (4 * n - 3)) & 1)
            decode4half(idx & ((1 << (4 * n - 3)) - 1), n - 1, offset + half, out);
        else
            decode4half(idx & ((1 << (4 * n - 3)) - 1), n - 1, offset, out);
        break;
    case 1:
        decode1(idx >> (3 * n - 2), n - 1, offset, out);
        decode3(idx & ((1 << (3 * n - 2)) - 1), n - 1, offset + half, out);
        break;
    case 2:
        decode2((idx >> (2 * n - 1)) & ((1 << (2 * n - 1)) - 1), n - 1, offset, out);
        decode2(idx & ((1 << (2 * n - 1)) - 1), n - 1, offset + half, out);
        break;
    default:
        decode3((idx >> n) & ((1 << (3 * n - 2)) - 1), n - 1, offset, out);
        decode1(idx & ((1 << n) - 1), n - 1, offset + half, out);
        break;
    }
}

void decode5(int32_t idx, int n, int offset, std::vector<int>& out)
{
    const int half = 1 << (n - 1);
    const int j = offset + (((idx >> (5 * n - 1)) & 1) << (n - 1));
    decode3((idx >> (2 * n + 1)) & ((1 << (3 * n - 2)) - 1), n - 1, j, out);
    decode2(idx & ((1 << (2 * n + 1)) - 1), n, offset, out);
    (void)half;
}

void decode6(int32_t idx, int n, int offset, std::vector<int>& out)
{
    const int half = 1 << (n - 1);
    const int j = offset + (((idx >> (6 * n - 5)) & 1) << (n - 1));
    switch ((idx >> (6 * n - 4)) & 3) {
    case 0:
        decode5((idx >> n) & ((1 << (5 * n - 5)) - 1), n - 1, j, out);
        decode1(idx & ((1 << n) - 1), n - 1, j, out);
        break;
    case 1:
        decode5((idx >> n) & ((1 << (5 * n - 5)) - 1), n - 1, j, out);
        decode1(idx & ((1 << n) - 1), n - 1, offset + (j == offset ? half : 0), out);
        break;
    case 2:
        decode4((idx >> (2 * n - 1)) & ((1 << (4 * n - 4)) - 1), n - 1, j, out);
        decode2(idx & ((1 << (2 * n - 1)) - 1), n - 1, offset + (j == offset ? half : 0), out);
        break;
    default:
        decode3((idx >> (3 * n - 2)) & ((1 << (3 * n - 2)) - 1), n - 1, offset, out);
        decode3(idx & ((1 << (3 * n - 2)) - 1), n - 1, offset + half, out);
        break;
    }
}

// Pulses with the same position and opposite signs cancel in a code vector;
// compare amplitudes per position instead of lists.
std::vector<int> amplitudes(const std::vector<int>& pulses)
{
    std::vector<int> a(16, 0);
    for (int p : pulses)
        a[p & 15] += (p & 16) ? -1 : 1;
    return a;
}

}  // namespace

TEST(AmrWbCodebook, PulseIndexRulesRoundTrip)
{
    std::mt19937 rng(11);
    for (int k = 1; k <= 6; ++k) {
        for (int trial = 0; trial < 3000; ++trial) {
            // As in a search, every position has one sign.
            int signs[16];
            for (int& v : signs)
                v = static_cast<int>(rng() % 2) * 16;
            int p[6];
            for (int i = 0; i < k; ++i) {
                const int pos = static_cast<int>(rng() % 16);
                p[i] = pos + signs[pos];
            }
            int32_t idx = 0;
            std::vector<int> dec;
            switch (k) {
            case 1: idx = amrwb::pulseIndex1(p[0], 4); decode1(idx, 4, 0, dec); break;
            case 2: idx = amrwb::pulseIndex2(p[0], p[1], 4); decode2(idx, 4, 0, dec); break;
            case 3: idx = amrwb::pulseIndex3(p, 4); decode3(idx, 4, 0, dec); break;
            case 4: idx = amrwb::pulseIndex4(p, 4); decode4(idx, 4, 0, dec); break;
            case 5: idx = amrwb::pulseIndex5(p, 4); decode5(idx, 4, 0, dec); break;
            default: idx = amrwb::pulseIndex6(p, 4); decode6(idx, 4, 0, dec); break;
            }
            const int bits[7] = {0, 5, 9, 13, 16, 20, 22};
            ASSERT_GE(idx, 0);
            ASSERT_LT(idx, 1 << bits[k]) << k;
            ASSERT_EQ(static_cast<int>(dec.size()), k);
            EXPECT_EQ(amplitudes(dec), amplitudes(std::vector<int>(p, p + k))) << k << " trial " << trial;
        }
    }
}

TEST(AmrWbCodebook, ZeroTargetsAndPulseSums)
{
    float d[64] = {}, c[64] = {}, h[64] = {};
    h[0] = 1.0f;
    int16_t code[64];
    float y2[64];
    int16_t index;
    amrwb::search2Track(d, c, h, code, y2, &index);
    EXPECT_EQ(index, 64 * 0 + 0);  // positions 0 and 1, both positive
    EXPECT_EQ(code[0], 512);
    EXPECT_EQ(code[1], 512);
    // Budgets: words and their widths; 8.85 has one 5-bit pulse per track.
    std::mt19937 rng(5);
    for (int i = 0; i < 64; ++i) {
        d[i] = static_cast<float>(static_cast<int>(rng() % 2001) - 1000);
        c[i] = static_cast<float>(static_cast<int>(rng() % 2001) - 1000);
        h[i] = std::exp(-0.1f * i);
    }
    struct Case {
        int bits, mode, words, pulses;
    };
    const Case cases[] = {{20, 1, 4, 4}, {36, 2, 4, 8}, {44, 3, 4, 10}, {52, 4, 4, 12},
                          {64, 5, 8, 16}, {72, 6, 8, 18}, {88, 7, 8, 24}, {88, 8, 8, 24}};
    for (const Case& k : cases) {
        int16_t idx[8];
        EXPECT_EQ(amrwb::search4Track(d, c, h, k.bits, k.mode, code, y2, idx), k.words);
        int sum = 0;
        for (int i = 0; i < 64; ++i) {
            EXPECT_EQ(code[i] % 512, 0);
            sum += std::abs(code[i]) / 512;
        }
        EXPECT_LE(sum, k.pulses);
        EXPECT_EQ((k.pulses - sum) % 2, 0) << k.bits;  // cancelled pairs only
        if (k.bits == 20)
            for (int t = 0; t < 4; ++t)
                EXPECT_LT(idx[t], 32);
    }
    // Two pulses on one position decode as a double pulse (1024).
    std::vector<int> dec;
    decode2(amrwb::pulseIndex2(3, 3, 4), 4, 0, dec);
    EXPECT_EQ(amplitudes(dec)[3], 2);
    dec.clear();
    decode2(amrwb::pulseIndex2(3 + 16, 3 + 16, 4), 4, 0, dec);
    EXPECT_EQ(amplitudes(dec)[3], -2);
}

TEST(AmrWbCodebook, Sharpening)
{
    EXPECT_EQ(amrwb::sharpeningLag(62, 3), 63);
    EXPECT_EQ(amrwb::sharpeningLag(62, 2), 62);
    int16_t code[64] = {};
    code[0] = 512;
    int16_t copy[64];
    std::memcpy(copy, code, sizeof code);
    amrwb::shapeCodeVector(code, 0, 64, 0);
    EXPECT_EQ(std::memcmp(code, copy, sizeof code), 0);
    amrwb::shapeCodeVector(code, 0, 62, 3);
    EXPECT_EQ(code[63], (512 * 27853 + 16384) >> 15);
    EXPECT_EQ(code[62], 0);
    float h[64] = {};
    h[0] = 1.0f;
    amrwb::shapeImpulseResponse(h, 0, 70, 0);
    EXPECT_EQ(h[63], 0.0f);
}

TEST(AmrWbGain, PredictionWindowAndScaling)
{
    const int16_t reset[4] = {-14336, -14336, -14336, -14336};
    EXPECT_EQ(amrwb::predictedEnergy(reset), 2662);
    EXPECT_EQ(amrwb::predictedEnergy(reset), (4096 * 47104 - 7373 * 14336) >> 15);
    EXPECT_LE(amrwb::gainWindowStart(5.0f, true), 37);
    EXPECT_EQ(amrwb::gainWindowStart(5.0f, false), 64);
    EXPECT_EQ(amrwb::gainWindowStart(0.0f, false), 0);
    int16_t x[2] = {100, -100};
    amrwb::rescaleHistory(x, 2, 8, 3);
    EXPECT_EQ(x[0], 3);  // 100 / 32 = 3.125
    EXPECT_EQ(x[1], -3);
    int16_t y[2] = {1000, 2000};
    amrwb::rescaleHistory(y, 2, 3, 8);
    EXPECT_EQ(y[0], 32000);
    EXPECT_EQ(y[1], 32767);
    const int16_t zeros[64] = {};
    int16_t code[64] = {};
    code[5] = 512;
    const int16_t v = amrwb::voicingFactor(zeros, -3, 0, code, 0);
    EXPECT_EQ(v, 0);
    EXPECT_EQ((v >> 2) + 8192, 8192);
}

TEST(AmrWbGain, ZeroCodeGainUsesFullScale)
{
    amrwb::WbEncoderState* st = nullptr;
    ASSERT_EQ(amrwb::WbSpeechEncoder_init(&st), 0);
    int16_t* exc = st->excitation + amrwb::kExcPast;
    for (int i = -amrwb::kExcPast; i < 64; ++i)
        exc[i] = static_cast<int16_t>(i);
    const int16_t gs = amrwb::rescaleExcitation(st, exc, 0);
    EXPECT_EQ(gs, 0);
    EXPECT_EQ(st->excitationScale, 8);
    amrwb::WbSpeechEncoder_close(st);
}

TEST(AmrWbHighBand, WeightAndStability)
{
    EXPECT_EQ(amrwb::highBandWeight(7), 1.0f);
    for (int h = 0; h < 7; ++h)
        EXPECT_EQ(amrwb::highBandWeight(h), 0.0f);
    amrwb::WbEncoderState* st = nullptr;
    ASSERT_EQ(amrwb::WbSpeechEncoder_init(&st), 0);
    float isf[16];
    for (int i = 0; i < 16; ++i)
        isf[i] = 3000.0f;  // far from the reset vector
    EXPECT_EQ(amrwb::stabilityFactor(st, isf), 0.0f);
    EXPECT_EQ(amrwb::stabilityFactor(st, isf), 1.0f);
    // Stability 0 disables the noise enhancer: the code part is gc alone.
    float e[64] = {};
    int16_t code[64] = {};
    code[10] = 512;
    st->hbGainThreshold = 5.0f;
    amrwb::enhanceExcitation(st, e, code, 256, 8, 0, 0.0f);
    EXPECT_FLOAT_EQ(e[10], 1.0f);
    EXPECT_FLOAT_EQ(e[9], -0.125f);
    // Tilt estimate during a hangover: never below 0.1, so a low entry.
    float aq[17] = {1.0f};
    float ex[64] = {};
    int16_t in[80] = {};
    const int idx = amrwb::highBandGainIndex(st, aq, ex, in, 0, 3, true);
    EXPECT_LE(idx, 0);
    amrwb::WbSpeechEncoder_close(st);
}
