// Weighted speech, open-loop and closed-loop pitch, lag coding, the integer
// adaptive-codebook vector and the pitch gain.
#pragma once

#include <cstdint>

namespace amrwb {

struct WbEncoderState;

// Fills the current 256 weighted-speech values from the four unquantised
// filters and the current speech (speech points at the frame start, with 16
// samples before it), then decimates them in place (128 values).
void weightedSpeech(WbEncoderState* st, const float* a4, const float* speech);
// Open-loop search over L decimated samples at x (history before it);
// returns the decimated lag and sets the state's open-loop gain.
int openLoopSearch(WbEncoderState* st, const float* x, int L);
void lagHistoryUpdate(WbEncoderState* st, int lag, float gain);
void closedLoopRange(int centre, int* tMin, int* tMax);
// Returns T0 and writes the fraction (0..3).
int closedLoopSearch(const float* exc, const float* x, const float* h, int tMin, int tMax,
                     bool absolute, int mode, int* fraction);
int lagIndex(int t0, int frac, int tMin, int mode, bool absolute);
// 65 values written at exc (int16 excitation at the subframe start).
void adaptiveVector(int16_t* exc, int t0, int frac);
// Gain of target x on filtered vector y, limited (0..1.2, 0.95 clipping).
float pitchGain(const float* x, const float* y, bool clipping, float* yy, float* xy);

}  // namespace amrwb
