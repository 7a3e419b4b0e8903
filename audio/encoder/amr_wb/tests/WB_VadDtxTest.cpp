// Voice activity detector and DTX handler / comfort-noise analysis.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "WB_Dtx.h"
#include "WB_Vad.h"

TEST(AmrWbVad, SilenceGivesZeroAtOnce)
{
    amrwb::VadState st;
    amrwb::vadReset(&st);
    const float silence[256] = {};
    for (int f = 0; f < 3; ++f)
        EXPECT_EQ(amrwb::vadDecide(&st, silence), 0);
}

TEST(AmrWbVad, HangoverAndBurstLengths)
{
    EXPECT_EQ(amrwb::vadHangoverLength(204.8f), 11);
    EXPECT_EQ(amrwb::vadBurstLength(204.8f), 2);
    EXPECT_EQ(amrwb::vadHangoverLength(900.0f), 2);  // computed below 2
    EXPECT_EQ(amrwb::vadBurstLength(768.0f), 7);
}

TEST(AmrWbVad, BackgroundStaysInRangeAndSpeechIsDetected)
{
    amrwb::VadState st;
    amrwb::vadReset(&st);
    uint32_t seed = 7;
    auto noise = [&] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<int32_t>(seed) >> 16);
    };
    int speechFlags = 0;
    for (int f = 0; f < 400; ++f) {
        float x[256];
        const float level = (f / 50) % 2 ? 0.0f : ((f / 25) % 2 ? 0.001f : 1.5f);
        for (int i = 0; i < 256; ++i)
            x[i] = level * noise() + (f % 100 < 50 ? 8000.0f * std::sin(0.05f * (256 * f + i)) * (f % 100 > 30) : 0.0f);
        speechFlags += amrwb::vadDecide(&st, x);
        for (int b = 0; b < amrwb::kVadBands; ++b) {
            EXPECT_GE(st.background[b], 40.0f);
            EXPECT_LE(st.background[b], 20000.0f);
        }
    }
    EXPECT_GT(speechFlags, 0);
}

TEST(AmrWbVad, ToneFlagsAndLowPowerMask)
{
    amrwb::VadState st;
    amrwb::vadReset(&st);
    for (int i = 0; i < 5; ++i)
        amrwb::vadToneUpdate(&st, 0.9f);
    EXPECT_EQ(st.toneRegister & 0x7c00, 0x7c00);
    // Five tone flags force the stationarity count to 20 (on a loud frame).
    float x[256];
    for (int i = 0; i < 256; ++i)
        x[i] = 3000.0f * std::sin(0.3f * i);
    st.toneRegister = 0x7c00;
    amrwb::vadDecide(&st, x);
    EXPECT_EQ(st.stationarityCount, 20);
    // A frame pair whose summed power stays below 686080 keeps bits 0..12.
    amrwb::VadState q;
    amrwb::vadReset(&q);
    q.toneRegister = 0x7fff;
    const float quiet[256] = {};
    amrwb::vadDecide(&q, quiet);
    EXPECT_EQ(q.toneRegister, 0x1fff);
    amrwb::vadToneUpdate(&q, 0.6f);
    EXPECT_EQ(q.toneRegister, 0x0fff);
}

TEST(AmrWbDtx, HandlerHangoverAndElapsedCount)
{
    amrwb::DtxState st;
    amrwb::dtxReset(&st);
    int mode = 8;
    for (int f = 1; f <= 7; ++f) {
        mode = 8;
        amrwb::dtxHandler(&st, 0, &mode);
        EXPECT_EQ(mode, 8) << f;
        EXPECT_EQ(st.hangoverCount, 7 - f);
    }
    amrwb::dtxHandler(&st, 0, &mode);
    EXPECT_EQ(mode, amrwb::kModeComfortNoise);
    EXPECT_EQ(st.elapsedCount, 0);
    // One speech frame, then the next silent frame is comfort noise at once.
    mode = 8;
    amrwb::dtxHandler(&st, 1, &mode);
    EXPECT_EQ(mode, 8);
    amrwb::dtxHandler(&st, 0, &mode);
    EXPECT_EQ(mode, amrwb::kModeComfortNoise);
    // Long speech holds the elapsed count at 32767; the full hangover follows.
    for (int f = 0; f < 40000; ++f) {
        mode = 8;
        amrwb::dtxHandler(&st, 1, &mode);
    }
    EXPECT_EQ(st.elapsedCount, 32767);
    for (int f = 0; f < 7; ++f) {
        mode = 8;
        amrwb::dtxHandler(&st, 0, &mode);
        EXPECT_EQ(mode, 8) << f;
    }
    amrwb::dtxHandler(&st, 0, &mode);
    EXPECT_EQ(mode, amrwb::kModeComfortNoise);
}

TEST(AmrWbDtx, EnergyIndexAndEqualRows)
{
    EXPECT_EQ(amrwb::dtxEnergyIndex(70.0f / 2.625f - 2.0f + 0.01f), 63);
    EXPECT_EQ(amrwb::dtxEnergyIndex(-5.0f), 0);
    EXPECT_EQ(amrwb::dtxEnergyIndex(2.0f), 10);
    // All 8 rows equal: distances 0, no outlier, dithering from energies only.
    amrwb::DtxState st;
    amrwb::dtxReset(&st);
    float isf[16];
    for (int i = 0; i < 16; ++i)
        isf[i] = 300.0f * (i + 1);
    for (int f = 0; f < 8; ++f)
        amrwb::dtxBuffer(&st, isf, 100000.0f, 8);
    int16_t prm[7];
    int16_t* at = prm;
    amrwb::dtxComfortNoiseParams(&st, &at);
    EXPECT_EQ(at - prm, 7);
    for (float d : st.distanceSums)
        EXPECT_EQ(d, 0.0f);
    EXPECT_EQ(prm[6], 0);
    const int expectedEnergy = amrwb::dtxEnergyIndex(std::log2((100000.0f + 1e-10f) / 256.0f) - 0.8984f);
    EXPECT_EQ(prm[5], expectedEnergy);
}
