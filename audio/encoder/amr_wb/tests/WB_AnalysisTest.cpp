// LP analysis, ISF quantisation and the pitch analysis.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "WB_Lpc.h"
#include "WB_Pitch.h"
#include "WB_SpeechEncoder.h"
#include "WB_Tables.h"

TEST(AmrWbLpc, ZeroWindowAndRootFallback)
{
    const float zeros[384] = {};
    float a[17], r[17];
    amrwb::lpAnalysis(zeros, a, r);
    EXPECT_EQ(r[0], 1.0f);
    for (int i = 1; i <= 16; ++i)
        EXPECT_EQ(a[i], 0.0f);
    // Too few roots: the previous ISPs are reused.
    amrwb::WbEncoderState* st = nullptr;
    ASSERT_EQ(amrwb::WbSpeechEncoder_init(&st), 0);
    float bad[17] = {1.0f};
    bad[1] = 3.0f;
    bad[2] = 3.0f;
    float isp[16];
    const int roots = amrwb::lpToIsp(bad, st->previousIsp, isp);
    if (roots < 15) {
        for (int i = 0; i < 15; ++i)
            EXPECT_FLOAT_EQ(isp[i], static_cast<float>(std::cos(M_PI * (i + 1) / 16.0)));
        EXPECT_FLOAT_EQ(isp[15], 0.045f);
    }
    EXPECT_EQ(st->previousIspQ[0], 32138);
    EXPECT_EQ(st->previousIspQ[14], -32138);
    EXPECT_EQ(st->previousIspQ[15], 1475);
    amrwb::WbSpeechEncoder_close(st);
}

TEST(AmrWbLpc, IsfQuantisationAndReorder)
{
    EXPECT_EQ(amrwb::isfUnitsFromHz(-1.3f), -2);
    EXPECT_EQ(amrwb::isfUnitsFromHz(226.1477f), 579);
    int16_t isf[16] = {100, 150, 160, 1000, 1050, 2000, 3000, 4000, 5000, 6000,
                       7000, 8000, 9000, 10000, 11000, 50};
    amrwb::reorderIsf(isf, 128, 16);
    EXPECT_EQ(isf[0], 128);
    EXPECT_EQ(isf[1], 256);
    EXPECT_EQ(isf[2], 384);
    EXPECT_EQ(isf[4], 1128);
    EXPECT_EQ(isf[15], 50);
    // Mean ISFs with zero memory: the decoded vector is near the mean.
    for (bool bits36 : {false, true}) {
        int16_t memory[16] = {};
        int16_t idx[7], q[16];
        amrwb::quantiseIsf(amrwb::kMeanIsf, memory, bits36, idx, q);
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(q[i], amrwb::kMeanIsfInt[i], 120) << i;
    }
}

TEST(AmrWbPitch, RangesAndLagCoding)
{
    int lo, hi;
    amrwb::closedLoopRange(30, &lo, &hi);
    EXPECT_EQ(lo, 34);
    EXPECT_EQ(hi, 49);
    amrwb::closedLoopRange(230, &lo, &hi);
    EXPECT_EQ(lo, 216);
    EXPECT_EQ(hi, 231);
    EXPECT_EQ(amrwb::lagIndex(170, 0, 0, 2, true), 450);
    EXPECT_EQ(amrwb::lagIndex(140, 2, 0, 2, true), 2 * 140 + 1 + 120);
    EXPECT_EQ(amrwb::lagIndex(50, 3, 0, 2, true), 4 * 50 + 3 - 136);
    EXPECT_EQ(amrwb::lagIndex(50, 2, 0, 0, true), 2 * 50 + 1 - 68);
    EXPECT_EQ(amrwb::lagIndex(100, 0, 0, 1, true), 124);
    EXPECT_EQ(amrwb::lagIndex(45, 2, 40, 0, false), 11);
    EXPECT_EQ(amrwb::lagIndex(45, 3, 40, 2, false), 23);
}

TEST(AmrWbPitch, ClosedLoopFractions)
{
    // Excitation: a pulse train of period 170 (absolute at 12.65: fraction 0)
    // and of period 140 (half fractions only).
    float excBuf[300 + 64] = {};
    float* exc = excBuf + 300;
    float h[64] = {};
    h[0] = 1.0f;
    float x[64];
    for (int period : {170, 140}) {
        std::memset(excBuf, 0, sizeof excBuf);
        for (int i = -300; i < 64; ++i)
            exc[i] = ((i + 1000 * period) % period == 0) ? 1000.0f : 0.0f;
        for (int i = 0; i < 64; ++i)
            x[i] = exc[i];
        int lo, hi, frac;
        amrwb::closedLoopRange(period, &lo, &hi);
        const int t0 = amrwb::closedLoopSearch(exc, x, h, lo, hi, true, 2, &frac);
        EXPECT_EQ(t0 + frac / 4.0, period * 1.0) << period;
        EXPECT_EQ(frac % 2, 0);
    }
    // T0 = t_min tries no negative fraction.
    for (int i = -300; i < 64; ++i)
        exc[i] = ((i + 1000 * 34) % 34 == 0) ? 1000.0f : 0.0f;
    for (int i = 0; i < 64; ++i)
        x[i] = exc[i];
    int frac;
    const int t0 = amrwb::closedLoopSearch(exc, x, h, 34, 49, false, 2, &frac);
    EXPECT_GE(t0, 34);
}

TEST(AmrWbPitch, SilentOpenLoopAndGainLimits)
{
    amrwb::WbEncoderState* st = nullptr;
    ASSERT_EQ(amrwb::WbSpeechEncoder_init(&st), 0);
    EXPECT_EQ(amrwb::openLoopSearch(st, st->wsp + amrwb::kWspPast, 64), 18);
    float x[64], y[64];
    for (int i = 0; i < 64; ++i) {
        y[i] = std::sin(0.2f * i);
        x[i] = 1.5f * y[i];
    }
    float yy, xy;
    EXPECT_FLOAT_EQ(amrwb::pitchGain(x, y, false, &yy, &xy), 1.2f);
    EXPECT_FLOAT_EQ(amrwb::pitchGain(x, y, true, &yy, &xy), 0.95f);
    amrwb::WbSpeechEncoder_close(st);
}
