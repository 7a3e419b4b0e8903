// Encoder interface of the AMR-WB coder: homing frames, comfort-noise frame
// scheduling and the IF2 frame format.
#pragma once

#include <cstdint>

#include "WB_SpeechEncoder.h"
#include "WB_Tables.h"

namespace amrwb {

enum WbFrameType : int16_t { kTxSpeech = 0, kTxSidFirst = 1, kTxSidUpdate = 2, kTxNoData = 3 };

struct WbInterfaceState {
    int16_t sidUpdateCounter;
    int16_t previousFrameType;
    WbEncoderState* encoder;
};

constexpr int kIf2FrameBytes[kModeCount] = {18, 23, 33, 37, 41, 47, 51, 59, 61};

// Null when memory runs out.
WbInterfaceState* WbInterface_create();
void WbInterface_release(WbInterfaceState* st);
void WbInterface_reset(WbInterfaceState* st);
// Encodes one frame of 320 samples (modified: the two LSBs are cleared) into
// if2; returns the IF2 frame size in bytes.
int WbInterface_encode(WbInterfaceState* st, int mode, int16_t* samples, uint8_t* if2, int allowDtx);
// Writes IF2 frames from parameter lists (speech modes 0..8, or SID).
int WbInterface_packSpeech(int mode, const int16_t* params, uint8_t* if2);
int WbInterface_packSid(const int16_t* params, int sti, int requestedMode, uint8_t* if2);

}  // namespace amrwb
