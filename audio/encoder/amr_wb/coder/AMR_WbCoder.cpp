// AMR-WB coder: sample conversion, the encoder interface, the IF2 to
// storage-format re-packing and the AMR decoder-specific info.
#include "AMR_WbCoder.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "AudioCoderSeam.h"
#include "AudioSampleConversion.h"
#include "OS_Log.h"
#include "WB_Interface.h"
#include "vz_audio.h"

namespace {

constexpr const char* kModule = "audio/encoder/amr_wb/src/amr_wb_coder";
constexpr int kFrameSamples = 320;
constexpr int kIf2Capacity = 100;

// IF2 padding bits of the speech modes 0..8.
constexpr int kIf2PaddingBits[9] = {7, 2, 6, 6, 6, 6, 6, 6, 6};

}  // namespace

int amrWbModeFromBitRate(int32_t bitRate)
{
    static const int32_t kRates[9] = {6600, 8850, 12650, 14250, 15850, 18250, 19850, 23050, 23850};
    for (int m = 0; m < 9; ++m)
        if (kRates[m] == bitRate)
            return m;
    return 4;
}

int amrWbIf2ToStorage(const uint8_t* if2, int n, int configuredMode, uint8_t* output,
                      int32_t* byteCount)
{
    const int frameType = n > 0 ? if2[0] >> 4 : -1;
    int expected = 0;
    int padding = 0;
    if (frameType >= 0 && frameType <= 8) {
        expected = amrwb::kIf2FrameBytes[configuredMode];
        padding = kIf2PaddingBits[configuredMode];
    } else if (frameType == 9) {
        expected = 6;
        padding = 3;
    } else if (frameType == 15) {
        expected = 1;
        padding = 3;
    }
    if (n == 0 || n != expected) {
        OS_LogError("VZ", kModule, __LINE__, "AMRWB byte size error");
        return VZ_ERR_ENCODE;
    }
    const int bits = 8 * n - 5 - padding;
    const int dataBytes = (bits + 7) / 8;
    std::memset(output + 1, 0, static_cast<size_t>(dataBytes));
    for (int i = 0; i < bits; ++i) {
        const int p = i + 5;
        if ((if2[p >> 3] >> (7 - (p & 7))) & 1)
            output[1 + (i >> 3)] = static_cast<uint8_t>(output[1 + (i >> 3)] | (0x80u >> (i & 7)));
    }
    output[0] = static_cast<uint8_t>((frameType << 3) | 4);
    *byteCount = dataBytes + 1;
    return VZ_OK;
}

AmrWbCoder::AmrWbCoder()
{
    setAudioCoderParamsDefaults(params_, kAudioCoderKindAmrWb);
    params_.amr.useDTX = 0;
}

AmrWbCoder::~AmrWbCoder()
{
    amrwb::WbInterface_release(encoder_);
    std::free(input_);
    std::free(frame_);
}

int AmrWbCoder::init(AudioCoderParams& params)
{
    if (input_ == nullptr)
        input_ = static_cast<int16_t*>(std::malloc(kFrameSamples * sizeof(int16_t)));
    if (frame_ == nullptr)
        frame_ = static_cast<uint8_t*>(std::malloc(kIf2Capacity));
    if (input_ == nullptr || frame_ == nullptr)
        return VZ_ERR_UNKNOWN_CODER;
    // A repeated init replaces the encoder instead of leaking it.
    amrwb::WbInterface_release(encoder_);
    encoder_ = nullptr;
    reconfigure(params);
    encoder_ = amrwb::WbInterface_create();
    if (encoder_ == nullptr)
        return VZ_ERR_UNKNOWN_CODER;
    params.frameSize = kFrameSamples;
    return VZ_OK;
}

int AmrWbCoder::writeDSI(AudioBitWriter& writer)
{
    writer.putBits(('T' << 24) | ('a' << 16) | ('T' << 8) | 'a', 32);  // vendor
    writer.putBits(1, 8);                                             // decoder version
    writer.putBits(params_.amr.useDTX ? 0x8100 : 0, 16);              // mode set
    writer.putBits(0, 8);                                             // mode change period
    writer.putBits(1, 8);                                             // frames per sample
    return VZ_OK;
}

int AmrWbCoder::encode(const float* samples, int /*unused*/, uint8_t* output, int32_t* byteCount,
                       int32_t /*bitRate*/)
{
    if (encoder_ == nullptr)
        return VZ_ERR_NO_CODEC;
    audioConvertToInt16(samples, input_, kFrameSamples);
    const int n = amrwb::WbInterface_encode(encoder_, mode_, input_, frame_, params_.amr.useDTX);
    return amrWbIf2ToStorage(frame_, n, mode_, output, byteCount);
}

int AmrWbCoder::getDecoderConfig(ENC_DecoderConfigInfo* info)
{
    return describeStream(info, static_cast<uint32_t>(timeScale_), 200, 61,
                          static_cast<uint32_t>(params_.bitRate), 12);
}

int AmrWbCoder::reconfigure(AudioCoderParams& params)
{
    params_ = params;
    mode_ = amrWbModeFromBitRate(params.bitRate);
    return VZ_OK;
}

void AmrWbCoder::setTimeScale(int32_t timeScale)
{
    timeScale_ = timeScale;
}

AudioCoderBase* VZ_newAmrWbCoder()
{
    return new (std::nothrow) AmrWbCoder();
}
