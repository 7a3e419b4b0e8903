// 23.85 kbit/s high-band gain: stability factor, the decoder's enhanced
// excitation and the 6.4-7 kHz gain estimate.
#pragma once

#include <cstdint>

namespace amrwb {

struct WbEncoderState;

float stabilityFactor(WbEncoderState* st, const float* isf);
// e: in, the adaptive part (64); out, the enhanced excitation.
void enhanceExcitation(WbEncoderState* st, float* e, const int16_t* code, int16_t gs, int q,
                       int16_t voicing, float stability);
// aq: the subframe's quantised filter (float); input16k: its 80 samples.
int highBandGainIndex(WbEncoderState* st, const float* aq, const float* e, const int16_t* input16k,
                      int vadFlag, int dtxHangover, bool allowDtx);
// Weight of the energy estimate for a DTX hangover count.
float highBandWeight(int dtxHangover);

}  // namespace amrwb
