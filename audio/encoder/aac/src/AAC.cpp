#include "AAC.h"

#include <algorithm>
#include <new>

#include "AudioRateIndex.h"
#include "OS_Log.h"
#include "vz_audio.h"

namespace {

constexpr const char* kModule = "audio/encoder/aac/src/aac_coder";
constexpr int32_t kChannelBits = 6144;

// Common window sequence of a channel pair (row left, column right).
constexpr int kCommonWindow[4][4] = {
    {kAacOnlyLong, kAacLongStart, kAacEightShort, kAacLongStop},
    {kAacLongStart, kAacLongStart, kAacEightShort, kAacEightShort},
    {kAacEightShort, kAacEightShort, kAacEightShort, kAacEightShort},
    {kAacLongStop, kAacEightShort, kAacEightShort, kAacLongStop},
};

}  // namespace

AAC::AAC() = default;
AAC::~AAC() = default;

int AAC::commonWindow(int left, int right)
{
    return kCommonWindow[left & 3][right & 3];
}

int AAC::checkParameters(const AudioCoderParams& p) const
{
    if (p.channels != 1 && p.channels != 2) {
        OS_LogError("VZ", kModule, __LINE__, "AAC: wrong number of channels %d !", p.channels);
        return VZ_ERR_BIT_RATE;
    }
    if (p.bitRate < p.sampleRate / 2) {
        OS_LogError("VZ", kModule, __LINE__, "AAC: minimum bitrate for this sampling frequency is %d !",
                    p.sampleRate / 2);
        return VZ_ERR_BIT_RATE;
    }
    const int64_t most = 6LL * p.sampleRate * p.channels;
    if (p.bitRate > most) {
        OS_LogError("VZ", kModule, __LINE__, "AAC: max bitrate for requested samp. freq. is %d !",
                    static_cast<int>(most));
        return VZ_ERR_BIT_RATE;
    }
    return VZ_OK;
}

int AAC::init(AudioCoderParams& params)
{
    const int check = checkParameters(params);
    if (check != VZ_OK)
        return check;
    // Only the nine rates with scale-factor band tables can be coded.
    if (!aacBandTable(params.sampleRate)) {
        OS_LogError("VZ", kModule, __LINE__, "AAC: sampling frequency %d Hz is not supported !", params.sampleRate);
        return VZ_ERR_SAMPLE_RATE;
    }
    params.frameSize = 1024;
    quantizer_.reset(new (std::nothrow) AacQuantizer());
    if (!quantizer_)
        return VZ_ERR_FAMILY_OR_MEMORY;
    quantizer_->setup(params);
    // Not the virtual call: the SBR coder's reconfigure halves the rate of
    // a record that already holds the core rate here.
    const int result = AAC::reconfigure(params);
    if (result != VZ_OK)
        return result;
    windowShape_ = 0;
    for (int c = 0; c < params.channels; ++c) {
        filterBank_[c].reset(new (std::nothrow) AacFilterBank());
        if (!filterBank_[c])
            return VZ_ERR_FAMILY_OR_MEMORY;
        filterBank_[c]->setup(1024);
    }
    psycho_.reset(new (std::nothrow) AacPsychoModel());
    if (!psycho_ || psycho_->setup(static_cast<float>(params.sampleRate), params.channels, 1024) != 0)
        return VZ_ERR_FAMILY_OR_MEMORY;
    for (int c = 0; c < 2; ++c) {
        std::fill(input_[c], input_[c] + 1024, 0.0f);
        std::fill(longThr_[c], longThr_[c] + 51, 0.0f);
        std::fill(shortThr_[c], shortThr_[c] + 15, 0.0f);
        std::fill(noiseFlags_[c], noiseFlags_[c] + 51, uint8_t{0});
    }
    return VZ_OK;
}

int AAC::reconfigure(AudioCoderParams& params)
{
    params_ = params;
    AacCoderOptions& o = params_.aac;
    if (params_.channels == 1) {
        o.useMS = 0;
        o.secondaryOption = 0;
    }
    o.bandwidth = std::min(o.bandwidth, static_cast<float>(params_.sampleRate * 0.5));
    if (o.aacConstantRate)
        o.aacPeakFactor = 1.0f;
    o.aacPeakFactor = std::max(o.aacPeakFactor, 1.0f);
    o.reserved = 0;
    if (!quantizer_)
        return VZ_ERR_UNKNOWN_CODER;
    quantizer_->setParameters(&params_);
    return VZ_OK;
}

void AAC::computeFrameBudget(int32_t bitRate)
{
    const int64_t perFrame = (1024LL * bitRate) / params_.sampleRate;
    int32_t mean = static_cast<int32_t>(static_cast<double>(perFrame) * 0.125) * 8;
    int32_t most = static_cast<int32_t>(mean * params_.aac.aacPeakFactor * 0.125f) * 8;
    const int32_t limit = kChannelBits * params_.channels;
    if (most > limit) {
        most = limit;
        mean = static_cast<int32_t>(limit / params_.aac.aacPeakFactor);
    }
    params_.frameBitsMean = mean;
    params_.frameBitsMax = most;
    reservoirSize_ = limit - mean;
}

void AAC::setWindowDecision(int channel, int sequence, int groups, const int32_t* lengths)
{
    windowSequence_[channel] = sequence;
    groupCount_[channel] = groups;
    std::copy(lengths, lengths + 8, groupLengths_ + 8 * channel);
}

void AAC::agreeWindows()
{
    const int common = commonWindow(windowSequence_[0], windowSequence_[1]);
    windowSequence_[0] = windowSequence_[1] = common;
    const int from = groupCount_[1] > groupCount_[0] ? 1 : 0;
    const int to = 1 - from;
    groupCount_[to] = groupCount_[from];
    std::copy(groupLengths_ + 8 * from, groupLengths_ + 8 * from + 8, groupLengths_ + 8 * to);
}

int AAC::encodeFrame(float* const* input, int, uint8_t* output, AudioBitWriter* sbr, int32_t* byteCount,
                     int32_t bitRate)
{
    const int channels = params_.channels;
    float* thrLong[2] = {longThr_[0], longThr_[1]};
    float* thrShort[2] = {shortThr_[0], shortThr_[1]};
    uint8_t* noise[2] = {noiseFlags_[0], noiseFlags_[1]};
    psycho_->analyse(input, windowSequence_, groupCount_, groupLengths_, thrLong, thrShort, noise);
    if (channels == 2)
        agreeWindows();
    // A long frame has one group.
    for (int c = 0; c < channels; ++c) {
        if (windowSequence_[c] != kAacEightShort) {
            groupCount_[c] = 1;
            std::fill(groupLengths_ + 8 * c, groupLengths_ + 8 * c + 8, 0);
            groupLengths_[8 * c] = 1;
        }
    }
    float* spectra[2] = {spectrum_[0], spectrum_[1]};
    for (int c = 0; c < channels; ++c)
        filterBank_[c]->transform(input[c], spectrum_[c], windowSequence_[c], windowShape_);
    computeFrameBudget(bitRate);
    quantizer_->attachOutput(output);
    const AudioCoderParams saved = params_;
    const int32_t most = kChannelBits * channels - reservoirLevel_;
    params_.frameBitsMax = most;
    const int32_t threeQuarters = (reservoirSize_ >> 1) + (reservoirSize_ >> 2);
    if (params_.aac.aacReservoirGuard && reservoirLevel_ < saved.frameBitsMean)
        params_.aac.aacConstantRate = 1;
    if (reservoirLevel_ > threeQuarters)
        params_.frameBitsMean -= 64 * channels;
    if ((params_.aac.aacReservoirGuard || reservoirLevel_ > threeQuarters) && overshootCount_ > 10 &&
        !params_.aac.aacConstantRate)
        params_.frameBitsMean -= static_cast<int32_t>(overshootSum_ / overshootCount_ + 8.0f);
    const int32_t target = std::min(most, params_.frameBitsMean);
    params_.frameBitsMean = target;
    const int bits = quantizer_->codeFrame(spectra, windowSequence_[0], windowShape_, thrLong, thrShort,
                                           groupCount_[0], groupLengths_, noise, sbr);
    const bool counted = (params_.aac.aacReservoirGuard || reservoirLevel_ > (reservoirSize_ >> 2)) &&
                         !params_.aac.aacConstantRate;
    params_ = saved;
    if (bits < 0) {
        *byteCount = 0;
        return VZ_ERR_ENCODE;
    }
    if (counted) {
        ++overshootCount_;
        overshootSum_ += static_cast<float>(bits - target);
    }
    reservoirLevel_ = std::max(0, reservoirLevel_ + bits - params_.frameBitsMean);
    *byteCount = bits >> 3;
    ++frameCount_;
    return VZ_OK;
}

int AAC::encode(const float* samples, int, uint8_t* output, int32_t* byteCount, int32_t bitRate)
{
    const int channels = params_.channels;
    if (!quantizer_ || !psycho_)
        return VZ_ERR_NO_CODEC;
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < 1024; ++i)
            input_[c][i] = samples[i * channels + c];
    float* buffers[2] = {input_[0], input_[1]};
    return encodeFrame(buffers, 0, output, nullptr, byteCount, bitRate);
}

int AAC::writeDSI(AudioBitWriter& writer)
{
    writer.putBits(2, 5);  // AAC LC
    audioPutRate(writer, params_.sampleRate);
    writer.putBits(static_cast<uint32_t>(params_.channels) & 15u, 4);
    if (params_.channels > 2) {
        OS_LogError("VZ", kModule, __LINE__, "AAC::writeDSI received %d channel(s).", params_.channels);
        return VZ_ERR_LIBRARY_CONFIG;
    }
    writer.putBits(params_.frameSize != 1024 ? 1u : 0u, 1);  // frameLengthFlag
    writer.putBits(0, 1);                                     // dependsOnCoreCoder
    writer.putBits(0, 1);                                     // extensionFlag
    return VZ_OK;
}

int AAC::getDecoderConfig(ENC_DecoderConfigInfo* info)
{
    describeStream(info, static_cast<uint32_t>(timeScale_), 64u,
                   static_cast<uint32_t>(params_.channels) * kChannelBits / 8u,
                   static_cast<uint32_t>(params_.bitRate), 40);
    return VZ_OK;
}
