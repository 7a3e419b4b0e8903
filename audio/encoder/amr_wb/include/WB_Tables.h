// Constant tables of the AMR-WB speech encoder. Each definition file names
// the standard table it reproduces.
#pragma once

#include <cstdint>

namespace amrwb {

// One speech bit in transmission order: the parameter it comes from and the
// bit's mask within that parameter.
struct BitOrderEntry {
    int16_t param;
    int16_t mask;
};

constexpr int kModeCount = 9;
constexpr int kSidBits = 35;

extern const BitOrderEntry kBitOrderMode0[132];
extern const BitOrderEntry kBitOrderMode1[177];
extern const BitOrderEntry kBitOrderMode2[253];
extern const BitOrderEntry kBitOrderMode3[285];
extern const BitOrderEntry kBitOrderMode4[317];
extern const BitOrderEntry kBitOrderMode5[365];
extern const BitOrderEntry kBitOrderMode6[397];
extern const BitOrderEntry kBitOrderMode7[461];
extern const BitOrderEntry kBitOrderMode8[477];
extern const BitOrderEntry kBitOrderSid[kSidBits];

extern const int16_t kParamWidthsMode0[18];
extern const int16_t kParamWidthsMode1[32];
extern const int16_t kParamWidthsMode2[36];
extern const int16_t kParamWidthsMode3[36];
extern const int16_t kParamWidthsMode4[36];
extern const int16_t kParamWidthsMode5[52];
extern const int16_t kParamWidthsMode6[52];
extern const int16_t kParamWidthsMode7[52];
extern const int16_t kParamWidthsMode8[56];
extern const int16_t kParamWidthsSid[7];

extern const int16_t kHomingParamsMode0[18];
extern const int16_t kHomingParamsMode1[32];
extern const int16_t kHomingParamsMode2[36];
extern const int16_t kHomingParamsMode3[36];
extern const int16_t kHomingParamsMode4[36];
extern const int16_t kHomingParamsMode5[52];
extern const int16_t kHomingParamsMode6[52];
extern const int16_t kHomingParamsMode7[52];
extern const int16_t kHomingParamsMode8[56];

// Per mode: speech bits, parameter count, bit order, widths, homing frame.
struct ModeLayout {
    int bits;
    int params;
    const BitOrderEntry* order;
    const int16_t* widths;
    const int16_t* homing;
};
extern const ModeLayout kModeLayouts[kModeCount];

// Basic-operator tables.
extern const int16_t kPow2Table[33];
extern const int16_t kLog2Table[33];
extern const int16_t kInvSqrtTable[49];
extern const int16_t kCosTable[129];

// Pre-processing and LP analysis.
extern const float kResamplingLowPass[61];
extern const float kLagWindow[16];
extern const float kMeanIsf[16];
extern const int16_t kMeanIsfInt[16];
extern const float kInterpolationFactors[4];
extern const int16_t kInterpolationFactorsQ15[3];

// ISF codebooks in ISF units (1/2.56 Hz).
extern const int16_t kIsfStage1Split1[256][9];
extern const int16_t kIsfStage1Split2[256][7];
extern const int16_t kIsfStage2Sub1[64][3];
extern const int16_t kIsfStage2Sub2[128][3];
extern const int16_t kIsfStage2Sub3[128][3];
extern const int16_t kIsfStage2Sub4[32][3];
extern const int16_t kIsfStage2Sub5[32][4];
extern const int16_t kIsf36Stage2Sub1[128][5];
extern const int16_t kIsf36Stage2Sub2[128][4];
extern const int16_t kIsf36Stage2Sub3[64][7];

// Pitch analysis.
extern const float kLagWeighting[199];
extern const float kCorrelationInterpolation[17];
extern const int16_t kExcitationInterpolation[128];

// Gains (pitch gain Q14, code-gain correction Q11).
extern const int16_t kGain6Bit[64][2];
extern const int16_t kGain7Bit[128][2];

// 23.85 kbit/s high band.
extern const float kHighBandGains[16];
extern const float kHighBandPass[31];

// Comfort noise.
extern const float kMeanIsfNoise[16];
extern const int16_t kIsfNoise1[64][2];
extern const int16_t kIsfNoise2[64][3];
extern const int16_t kIsfNoise3[64][3];
extern const int16_t kIsfNoise4[32][4];
extern const int16_t kIsfNoise5[32][4];
extern const float kEnergyAdjust[kModeCount];

}  // namespace amrwb
