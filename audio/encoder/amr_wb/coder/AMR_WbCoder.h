// AMR-WB coder of the audio library (coder identifier 35): 320 float
// samples at 16 kHz in, one AMR-WB storage-format frame out.
#pragma once

#include <cstdint>

#include "AudioCoderBase.h"
#include "AudioCoderParams.h"

namespace amrwb {
struct WbInterfaceState;
}

class AmrWbCoder : public AudioCoderBase {
public:
    AmrWbCoder();
    ~AmrWbCoder() override;

    int init(AudioCoderParams& params) override;
    int writeDSI(AudioBitWriter& writer) override;
    int encode(const float* samples, int unused, uint8_t* output, int32_t* byteCount,
               int32_t bitRate) override;
    int getDecoderConfig(ENC_DecoderConfigInfo* info) override;
    int reconfigure(AudioCoderParams& params) override;
    void setTimeScale(int32_t timeScale) override;

    int mode() const { return mode_; }

private:
    int16_t* input_ = nullptr;  // 320 samples
    uint8_t* frame_ = nullptr;  // 100-byte IF2 frame
    amrwb::WbInterfaceState* encoder_ = nullptr;
    int32_t mode_ = 4;
    int32_t timeScale_ = 1000;
    AudioCoderParams params_{};
};

// Re-packs one IF2 frame of n bytes (speech of configuredMode, SID or no
// data) into the storage format. Logs "AMRWB byte size error" and returns 7
// when n does not fit the frame type; else 0 with *byteCount set.
int amrWbIf2ToStorage(const uint8_t* if2, int n, int configuredMode, uint8_t* output,
                      int32_t* byteCount);

// Mode 0..8 of a bit rate (exact match; anything else gives mode 4).
int amrWbModeFromBitRate(int32_t bitRate);
