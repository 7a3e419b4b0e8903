// Fixed-point operators, filter kernels and the constant tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "WB_Kernels.h"
#include "WB_Lpc.h"
#include "WB_Tables.h"

TEST(AmrWbKernels, Operators)
{
    int16_t e = -1, f = -1;
    amrwb::log2Int(1, &e, &f);
    EXPECT_EQ(e, 0);
    EXPECT_EQ(f, 0);
    amrwb::log2Int(1 << 30, &e, &f);
    EXPECT_EQ(e, 30);
    EXPECT_EQ(f, 0);
    for (int32_t v : {0, -5}) {
        amrwb::log2Int(v, &e, &f);
        EXPECT_EQ(e, 0);
        EXPECT_EQ(f, 0);
    }
    EXPECT_EQ(amrwb::pow2Int(14, 0), 16384);
    EXPECT_EQ(amrwb::pow2Int(0, 16384), 1);
    const int16_t zeros[64] = {};
    EXPECT_EQ(amrwb::energyInt(zeros, zeros, 64, &e), 1 << 30);
    EXPECT_EQ(e, 0);
    for (int32_t v : {0, -100}) {
        int32_t x = v;
        int16_t ex = 5;
        amrwb::invSqrtInt(&x, &ex);
        EXPECT_EQ(x, 0x7fffffff);
        EXPECT_EQ(ex, 0);
    }
    int16_t seed = 21845;
    EXPECT_EQ(amrwb::randomInt(&seed), 3242);
    EXPECT_EQ(amrwb::norm16(0), 0);
    EXPECT_EQ(amrwb::norm16(-1), 15);
    EXPECT_EQ(amrwb::norm16(1), 14);
    EXPECT_EQ(amrwb::norm32(-1), 31);
    EXPECT_EQ(amrwb::norm32(1), 30);
    EXPECT_EQ(amrwb::saturate16(40000), 32767);
    EXPECT_EQ(amrwb::saturate16(-40000), -32768);
}

TEST(AmrWbKernels, Filters)
{
    float x[4] = {1e-11f, 0.0f, 0.0f, 0.0f};
    float mem = 0.0f;
    amrwb::deEmphasis(x, 0.68f, 1, &mem);
    EXPECT_EQ(mem, 0.0f);
    float hp[4] = {};
    float z[64] = {};
    amrwb::highPass50(z, 64, hp);
    amrwb::deEmphasis(z, 0.68f, 64, &mem);
    for (float v : hp)
        EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(mem, 0.0f);
    // An identity synthesis (a[1..16] = 0) returns its input.
    float a[17] = {1.0f};
    float in[64], out[64], smem[16] = {};
    for (int i = 0; i < 64; ++i)
        in[i] = std::sin(0.3f * i) * 100.0f;
    amrwb::synthesisFilter(a, in, out, 64, smem, true);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(out[i], in[i]);
    EXPECT_EQ(smem[15], in[63]);
}

TEST(AmrWbTables, BasicOperatorTables)
{
    const int16_t pow2[] = {16384, 16743, 17109};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(amrwb::kPow2Table[i], pow2[i]);
    EXPECT_EQ(amrwb::kPow2Table[31], 32066);
    EXPECT_EQ(amrwb::kPow2Table[32], 32767);
    EXPECT_EQ(amrwb::kLog2Table[0], 0);
    EXPECT_EQ(amrwb::kLog2Table[1], 1455);
    EXPECT_EQ(amrwb::kLog2Table[2], 2866);
    EXPECT_EQ(amrwb::kLog2Table[32], 32767);
    EXPECT_EQ(amrwb::kInvSqrtTable[0], 32767);
    EXPECT_EQ(amrwb::kInvSqrtTable[47], 16514);
    EXPECT_EQ(amrwb::kInvSqrtTable[48], 16384);
    EXPECT_EQ(amrwb::kCosTable[0], 32767);
    // Every entry within 1 of its rule, the rule's value rounded and limited.
    auto rule = [](double v) { return std::min(32767.0, std::round(v)); };
    for (int i = 0; i <= 32; ++i) {
        EXPECT_NEAR(amrwb::kPow2Table[i], rule(16384.0 * std::pow(2.0, i / 32.0)), 1.0) << i;
        EXPECT_NEAR(amrwb::kLog2Table[i], rule(32768.0 * std::log2(1.0 + i / 32.0)), 1.0) << i;
    }
    for (int i = 0; i <= 48; ++i)
        EXPECT_NEAR(amrwb::kInvSqrtTable[i], rule(32768.0 / std::sqrt(1.0 + i / 16.0)), 1.0) << i;
    for (int i = 0; i <= 128; ++i)
        EXPECT_NEAR(amrwb::kCosTable[i], rule(32768.0 * std::cos(M_PI * i / 128.0)), 1.0) << i;
}

TEST(AmrWbTables, QuotedValues)
{
    const float lagWindow[16] = {0.9994664f, 0.9981668f, 0.9960045f, 0.9929851f, 0.9891165f, 0.9844088f,
                                 0.978874f,  0.9725262f, 0.9653819f, 0.957459f,  0.948778f,  0.9393604f,
                                 0.9292299f, 0.9184116f, 0.9069321f, 0.8948197f};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(amrwb::kLagWindow[i], lagWindow[i]);
    EXPECT_EQ(amrwb::kMeanIsfInt[0], 738);
    EXPECT_EQ(amrwb::kMeanIsfInt[15], 4037);
    EXPECT_FLOAT_EQ(amrwb::kMeanIsf[0], 288.4118f);
    // Mean ISFs agree in both units.
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(amrwb::kMeanIsf[i] * 2.56f, amrwb::kMeanIsfInt[i], 0.6f) << i;
    // Codebooks hold ISF units: the published Hz values within half a unit.
    EXPECT_NEAR(amrwb::kIsfStage1Split1[0][0] / 2.56, 226.1477, 0.2);
    EXPECT_NEAR(amrwb::kIsfStage1Split1[0][1] / 2.56, 422.2338, 0.2);
    EXPECT_NEAR(amrwb::kIsfStage1Split1[0][2] / 2.56, 404.4563, 0.2);
    EXPECT_NEAR(amrwb::kIsfStage1Split2[0][0] / 2.56, 530.1115, 0.2);
    EXPECT_NEAR(amrwb::kIsfStage2Sub1[0][0] / 2.56, 128.4688, 0.2);
    EXPECT_NEAR(amrwb::kIsfStage2Sub2[0][0] / 2.56, -49.5271, 0.2);
    EXPECT_NEAR(amrwb::kIsfStage2Sub3[0][2] / 2.56, 140.2168, 0.2);
    EXPECT_NEAR(amrwb::kIsfStage2Sub4[0][0] / 2.56, -30.8071, 0.2);
    EXPECT_NEAR(amrwb::kIsfStage2Sub5[0][3] / 2.56, 44.9019, 0.2);
    EXPECT_NEAR(amrwb::kIsf36Stage2Sub1[0][0] / 2.56, -20.3147, 0.2);
    EXPECT_NEAR(amrwb::kIsf36Stage2Sub2[0][0] / 2.56, -116.4826, 0.2);
    EXPECT_NEAR(amrwb::kIsf36Stage2Sub3[0][0] / 2.56, 31.6601, 0.2);
    EXPECT_NEAR(amrwb::kIsfNoise1[0][0] / 2.56, -105.0619, 0.2);
    EXPECT_NEAR(amrwb::kIsfNoise5[0][3] / 2.56, -99.0392, 0.2);
    EXPECT_FLOAT_EQ(amrwb::kMeanIsfNoise[0], 186.6253f);
    // The comfort-noise mean in ISF units as a decoder holds it.
    const int16_t meanNoise[16] = {478, 1100, 2213, 3267, 4219, 5222, 6198, 7240,
                                   8229, 9153, 10098, 11108, 12144, 13184, 14165, 3803};
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(amrwb::kMeanIsfNoise[i] * 2.56f, meanNoise[i], 0.6f) << i;
    EXPECT_NEAR(amrwb::kIsfNoise2[0][0] / 2.56, -322.0252, 0.2);
    EXPECT_NEAR(amrwb::kIsfNoise3[0][2] / 2.56, -302.2017, 0.2);
    EXPECT_NEAR(amrwb::kIsfNoise4[0][3] / 2.56, -359.4826, 0.2);
    // Gains: Q14 pitch, Q11 correction, within half a step of the quoted floats.
    EXPECT_NEAR(amrwb::kGain6Bit[0][0] / 16384.0, 0.095577, 3.1e-5);
    EXPECT_NEAR(amrwb::kGain6Bit[0][1] / 2048.0, 0.650507, 2.5e-4);
    EXPECT_NEAR(amrwb::kGain7Bit[0][0] / 16384.0, 0.012445, 3.1e-5);
    EXPECT_NEAR(amrwb::kGain7Bit[32][0] / 16384.0, 0.445842, 3.1e-5);
    EXPECT_NEAR(amrwb::kGain7Bit[32][1] / 2048.0, 1.301113, 2.5e-4);
    EXPECT_FLOAT_EQ(amrwb::kHighBandGains[0], 0.2212f);
    EXPECT_FLOAT_EQ(amrwb::kHighBandGains[15], 1.9976f);
    EXPECT_FLOAT_EQ(amrwb::kHighBandPass[15], 0.675f);
    EXPECT_FLOAT_EQ(amrwb::kHighBandPass[30], amrwb::kHighBandPass[0]);
    // Lag weighting ends and plateau.
    const float ends[5] = {0.3287f, 0.3294f, 0.3301f, 0.3308f, 0.3315f};
    for (int i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ(amrwb::kLagWeighting[i], ends[i]);
    EXPECT_FLOAT_EQ(amrwb::kLagWeighting[198], 0.3274f);
    for (int i = 95; i <= 101; ++i)
        EXPECT_FLOAT_EQ(amrwb::kLagWeighting[i], 0.5f);
    // Excitation interpolation filter: peak 15401 at 63, symmetric.
    EXPECT_EQ(amrwb::kExcitationInterpolation[63], 15401);
    EXPECT_EQ(amrwb::kExcitationInterpolation[62], 14031);
    const int16_t head[12] = {0, 1, 2, 1, -2, -7, -10, -7, 4, 19, 28, 22};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(amrwb::kExcitationInterpolation[i], head[i]);
    for (int k = 1; k < 63; ++k)
        EXPECT_EQ(amrwb::kExcitationInterpolation[63 - k], amrwb::kExcitationInterpolation[63 + k]);
    // Resampling low-pass: published first taps, zeros every 5.
    const float lp[8] = {0.99998f, 0.93487f, 0.75487f, 0.501632f, 0.231474f, 0.0f, -0.152337f, -0.209502f};
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(amrwb::kResamplingLowPass[i], lp[i]);
    for (int i = 5; i <= 60; i += 5)
        EXPECT_EQ(amrwb::kResamplingLowPass[i], 0.0f);
    EXPECT_FLOAT_EQ(amrwb::kCorrelationInterpolation[0], 0.9f);
    EXPECT_FLOAT_EQ(amrwb::kEnergyAdjust[0], -1.7969f);
    EXPECT_EQ(amrwb::kInterpolationFactorsQ15[0], 14746);
}

TEST(AmrWbTables, BitOrdersCoverEveryBitOnce)
{
    const amrwb::BitOrderEntry expected[6] = {{0, 1}, {1, 8}, {1, 4}, {1, 2}, {8, 2}, {11, 2}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(amrwb::kBitOrderMode0[i].param, expected[i].param);
        EXPECT_EQ(amrwb::kBitOrderMode0[i].mask, expected[i].mask);
    }
    auto check = [](const amrwb::BitOrderEntry* order, int bits, const int16_t* widths, int params) {
        std::set<std::pair<int, int>> seen;
        int total = 0;
        for (int p = 0; p < params; ++p)
            total += widths[p];
        EXPECT_EQ(total, bits);
        for (int i = 0; i < bits; ++i) {
            ASSERT_LT(order[i].param, params);
            EXPECT_LT(order[i].mask, 1 << widths[order[i].param]);
            EXPECT_TRUE(seen.insert({order[i].param, order[i].mask}).second) << i;
        }
        EXPECT_EQ(static_cast<int>(seen.size()), bits);
    };
    for (int m = 0; m < amrwb::kModeCount; ++m) {
        SCOPED_TRACE(m);
        check(amrwb::kModeLayouts[m].order, amrwb::kModeLayouts[m].bits, amrwb::kModeLayouts[m].widths,
              amrwb::kModeLayouts[m].params);
        for (int p = 0; p < amrwb::kModeLayouts[m].params; ++p)
            EXPECT_LT(amrwb::kModeLayouts[m].homing[p], 1 << amrwb::kModeLayouts[m].widths[p]);
    }
    check(amrwb::kBitOrderSid, amrwb::kSidBits, amrwb::kParamWidthsSid, 7);
}
