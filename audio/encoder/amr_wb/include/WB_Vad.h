// Voice activity detector of TS 26.194 (floating-point form).
#pragma once

#include <cstdint>

namespace amrwb {

constexpr int kVadBands = 12;

struct VadState {
    double previousPower;
    float background[kVadBands];
    float average[kVadBands];
    float previousLevel[kVadBands];
    float levelCarry[kVadBands];
    float section5[5][2];
    float section3[6];
    float speechMax;
    float speechLevel;
    int16_t burstCount;
    int16_t hangoverCount;
    int16_t stationarityCount;
    int16_t decisionRegister;
    int16_t toneRegister;
    int16_t estimationCount;
    int16_t speechFrameCount;
};

void vadReset(VadState* st);
// 256 pre-processed samples at 12.8 kHz; returns the VAD flag.
int vadDecide(VadState* st, const float* samples);
void vadToneUpdate(VadState* st, float openLoopGain);
// The hangover and burst lengths of a threshold (exposed for the tests).
int vadHangoverLength(float threshold);
int vadBurstLength(float threshold);

}  // namespace amrwb
