// AMR-WB speech encoder core: one frame of 320 16-bit samples at 16 kHz into
// the ordered codec parameters of one of the nine speech modes, or of a
// comfort-noise frame (mode 10).
#pragma once

#include <cstdint>

#include "WB_Dtx.h"
#include "WB_Vad.h"

namespace amrwb {

constexpr int kFrameInput = 320;
constexpr int kFrame = 256;
constexpr int kSpeechHistory = 384;
constexpr int kWspPast = 115;
constexpr int kExcPast = 248;  // 231 + 1 + 16 interpolation taps

struct WbEncoderState {
    float speech[kSpeechHistory];
    float wsp[kWspPast + kFrame];
    float hpWsp[kWspPast + 128];
    float downMemory[30];
    float bandPassSpeechMemory[30];
    float bandPassNoiseMemory[30];
    float previousIsp[16];
    float synthesisMemory[16];
    float hbSynthesisMemory[16];
    float hbNoiseMemory[16];
    float hbPreviousIsf[16];
    float openLoopHpMemory[7];
    float hp50Memory[4];
    float hbHp50Memory[4];
    float hp400Memory[4];
    float decimationMemory[3];
    float clipIsfDistance;
    float clipPitchGain;
    float preEmphasisMemory;
    float hbDeEmphasisMemory;
    float wspDeEmphasisMemory;
    float targetMemory;
    float openLoopGain;
    float adaptiveWeight;
    float hbGainThreshold;
    float hbGainWeight;
    int32_t oldOpenLoopLags[5];
    int32_t medianLag;
    int16_t excitation[kExcPast + kFrame + 1];
    int16_t previousIspQ[16];
    int16_t isfPredictionMemory[16];
    int16_t gainPredictorMemory[4];
    int16_t scaleHistory[4];
    int16_t codeTilt;
    int16_t excitationScale;
    int16_t hbNoiseSeed;
    VadState* vad;
    DtxState* dtx;
    uint8_t firstFrame;
    uint8_t weightingFlag;
    uint8_t nonSpeech;
};

// 0, or -1 with *state null when memory runs out.
int WbSpeechEncoder_init(WbEncoderState** state);
void WbSpeechEncoder_reset(WbEncoderState* st, int full);
// *mode: 0..8 in, 10 out when the DTX handler decides for comfort noise.
void WbSpeechEncoder_encode(int* mode, const int16_t* input, int16_t** params,
                            WbEncoderState* st, int allowDtx);
void WbSpeechEncoder_close(WbEncoderState* st);

// Parameter count of a mode (0..8, or 10 for comfort noise).
int WbParameterCount(int mode);

}  // namespace amrwb
