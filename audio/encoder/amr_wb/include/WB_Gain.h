// Gain quantisation with the fixed-point predictor, the clipping memory, the
// voicing factor and the excitation update.
#pragma once

#include <cstdint>

namespace amrwb {

struct WbEncoderState;

void clipIsfUpdate(WbEncoderState* st, const float* isf);
bool clipTest(const WbEncoderState* st);
void clipPitchGainUpdate(WbEncoderState* st, int16_t gpQ14);

struct GainResult {
    int16_t index;
    int16_t pitchGainQ14;
    int32_t codeGainQ16;
};

// coeffs: c0..c4 of the error c0 gp^2 + c1 gp + c2 gc^2 + c3 gc + c4 gp gc.
GainResult quantiseGains(const int16_t* code, int bits, float pitchGain, const float* coeffs,
                         bool clipping, int16_t* predictorMemory);
// The predicted energy G (dB, 8 fractional bits) of a predictor memory.
int32_t predictedEnergy(const int16_t* memory);
// Window start of the 7-bit table for an unquantised pitch gain.
int gainWindowStart(float pitchGain, bool clipping);
int16_t voicingFactor(const int16_t* exc, int16_t scale, int16_t gp, const int16_t* code, int16_t gain);
// Excitation scale and rescaling; returns the scaled code gain gs.
int16_t rescaleExcitation(WbEncoderState* st, int16_t* excSubframe, int32_t codeGainQ16);
void rescaleHistory(int16_t* x, int n, int qOld, int qNew);

}  // namespace amrwb
