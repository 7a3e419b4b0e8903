// Encoder set-up: turns the parameter blocks and the element list into a
// working encoder.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "ap_internal.h"

int32_t AP_BytesPerSample(int32_t sampleFormat)
{
    switch (sampleFormat) {
    case AP_FORMAT_S16: return 2;
    case AP_FORMAT_F32: return 4;
    case AP_FORMAT_S24: return 3;
    default: return 0;
    }
}

namespace {

int32_t Fail(AP_Encoder* handle)
{
    AP_AacCoreClose(handle->core);
    handle->core = nullptr;
    return AP_ERR_FAILED;
}

}  // namespace

int32_t AP_Configure(AP_Encoder* handle)
{
    AP_CoreConfig& cc = handle->coreConfig;
    AP_GeneralParams& gp = handle->general;
    AP_BandwidthParams& bw = handle->bandwidth;
    const bool sbr = cc.mode == 1;

    const int32_t bps = AP_BytesPerSample(handle->sampleFormat);
    const int32_t C = AP_CodedChannels(cc.channelMode);
    AP_BuildElementList(&handle->channelConfig, cc.channelMode, cc.bitRate,
                        C == 1 && handle->inputChannels == 2 ? 1 : 0);
    const AP_ChannelConfig& layout = handle->channelConfig;
    const int32_t coreRate = sbr ? cc.sampleRate / 2 : cc.sampleRate;

    handle->downsampler = AP_InputStage{};
    handle->inputResampler = AP_InputStage{};
    handle->flushing = 0;
    handle->codingRate = 0;
    handle->frameLength = 0;

    handle->frame.capacity = C * AP_FRAME_LENGTH;
    handle->frame.samples = static_cast<float*>(AP_Calloc(static_cast<size_t>(handle->frame.capacity), sizeof(float)));
    if (!handle->frame.samples)
        return Fail(handle);
    handle->frame.scale = 0.0f;
    handle->frame.channels = 0;

    handle->lowPassByResampler = bw.bandwidthMode == 2 && handle->coreBandwidth <= 15000.0f ? 1 : 0;
    handle->downmixMode = 0;

    int32_t outputCount;
    int32_t ringChannels[AP_MAX_ELEMENTS] = {};
    if (!sbr) {
        handle->frameLength = AP_FRAME_LENGTH;
        handle->codingRate = cc.sampleRate;
        if (handle->inputChannels == 2 && C == 1) {
            outputCount = 1024;
            handle->downmixMode = 1;
        } else if (handle->inputChannels == 2 && C == 2) {
            outputCount = 2048;
        } else {
            outputCount = handle->inputChannels * 1024;
        }
        handle->inputResampler.active =
            handle->codingRate != handle->inputRate || handle->lowPassByResampler ? 1 : 0;
        handle->bytesToFill = handle->inputChannels * 1024 * bps;
        gp.sbrSignalling = 0;
    } else {
        handle->lowPassByResampler = 0;
        handle->codingRate = cc.sampleRate;
        handle->frameLength = 2 * AP_FRAME_LENGTH;
        const int32_t in = handle->inputChannels;
        if (in == 1) {
            ringChannels[0] = 1;
            outputCount = 2048;
        } else if (in == 2 && cc.channelMode == 4) {
            handle->sbrConfigs[0]->parametricStereo = 1;
            ringChannels[0] = 2;
            outputCount = 4096;
            handle->downmixMode = 2;
        } else if (in == 2 && cc.channelMode == 1) {
            ringChannels[0] = 1;
            outputCount = 2048;
            handle->downmixMode = 1;
        } else if (in == 2 && cc.channelMode == 5) {
            ringChannels[0] = ringChannels[1] = 1;
            outputCount = 4096;
        } else if (in == 2) {
            ringChannels[0] = 2;
            outputCount = 4096;
        } else {
            for (int32_t i = 0; i < layout.elementCount; ++i)
                ringChannels[i] = layout.elements[i].elementType == AP_ID_LFE ? 0 : layout.elements[i].channelCount;
            outputCount = in * 2048;
        }
        handle->inputResampler.active = handle->codingRate != handle->inputRate ? 1 : 0;
        handle->downsampler.active = 1;
    }

    float elementBandwidth[AP_MAX_ELEMENTS] = {};
    float sbrBandwidth = 0.0f;
    for (AP_SbrEncoder*& encoder : handle->sbrEncoders)
        encoder = nullptr;
    for (int32_t i = 0; i < layout.elementCount && i < AP_MAX_ELEMENTS; ++i)
        elementBandwidth[i] = bw.cutoff;
    if (sbr) {
        for (int32_t i = 0; i < layout.elementCount; ++i) {
            if (layout.elements[i].elementType == AP_ID_LFE) {
                elementBandwidth[i] = 1000.0f;
                continue;
            }
            handle->sbrPayloads[i] = AP_CreateBitStream(AP_SBR_PAYLOAD_BITS);
            if (!handle->sbrPayloads[i])
                return Fail(handle);
            AP_SbrConfig* config = handle->sbrConfigs[i];
            if (cc.channelMode == 3)
                config->stereoMode = 1;
            config->crcOn = gp.sbrCrc | ((gp.outputFormat == 0 || gp.outputFormat == 7) ? gp.adtsProtection : 0);
            config->headerPeriod = gp.sbrHeaderPeriod;
            config->headerOffset = gp.sbrHeaderOffset;
            if (AP_CreateSbrEncoder(&handle->sbrEncoders[i], config, handle->sbrPayloads[i]) != nullptr)
                return Fail(handle);
        }
        for (int32_t i = 0; i < layout.elementCount; ++i) {
            if (!handle->sbrEncoders[i])
                continue;
            float request = bw.cutoff;
            if (AP_AdaptSbrBandwidth(handle->sbrEncoders[i], &request, handle->sbrConfigs[i]) != nullptr)
                return Fail(handle);
            if (request > sbrBandwidth)
                sbrBandwidth = request;
            elementBandwidth[i] = handle->sbrPayloads[i]->coreBandwidth;
        }
    }
    if (cc.reserved != 0)
        return Fail(handle);

    AP_CoreSetup setup{};
    const int32_t format = gp.outputFormat;
    setup.sampleRate = coreRate;
    setup.bitRate = cc.bitRate;
    setup.channelCount = C;
    for (int32_t i = 0; i < layout.elementCount && i < AP_MAX_ELEMENTS; ++i)
        setup.bandwidth[i] = elementBandwidth[i];
    setup.bandwidthCount = layout.elementCount;
    setup.word16 = 0;
    setup.independentChannels = cc.channelMode == 3 || cc.channelMode == 5 ? 1 : 0;
    setup.tnsOption = bw.tnsOn;
    setup.pnsOption = bw.pnsOn;
    setup.scfSearch = bw.bandwidthMode != 0 ? 1 : 0;
    setup.stereoNarrowing = C == 2 && setup.independentChannels == 0 ? bw.stereoNarrowingOn : 0;
    setup.outputFormat = format;
    if (format == 2) {
        setup.latmConfigOutOfBand = gp.latmConfigInBand == 0 ? 1 : 0;
    } else if (format == 3) {
        setup.latmConfigOutOfBand = 0;
        gp.latmConfigInBand = 1;
    }
    if (format == 2 || format == 3) {
        setup.latmRepeatInterval = gp.latmConfigPeriod;
        setup.latmRepeatOffset = gp.latmConfigOffset;
    }
    if (format == 0 || format == 7) {
        setup.crcEnabled = gp.adtsProtection;
        setup.originalCopy = gp.adtsOriginalCopy;
        setup.home = gp.adtsHome;
    } else if (format == 1) {
        setup.originalCopy = gp.adifOriginalCopy;
        setup.home = gp.adifHome;
    }
    setup.privateBit = 0;
    setup.sbrPresent = sbr ? 1 : 0;
    setup.latmSameRate = 0;
    setup.bandwidthMode = bw.bandwidthMode;
    setup.speech = cc.speech;
    setup.sbrSignalling = gp.sbrSignalling;
    if (AP_AacCoreOpen(&handle->core, sbr ? handle->sbrPayloads[0] : nullptr, setup, &handle->channelConfig) != 0) {
        handle->core = nullptr;
        return AP_ERR_FAILED;
    }

    AP_CoreInfo info{};
    AP_AacCoreGetInfo(handle->core, &info);
    handle->coreBandwidth = info.bandwidth;
    handle->coreDelay = info.delay;
    bw.bandwidthOut = sbr && handle->sbrEncoders[0] ? sbrBandwidth : handle->coreBandwidth;
    handle->delay = handle->coreDelay;

    if (sbr) {
        AP_InputStage& ds = handle->downsampler;
        const int32_t ps = handle->sbrConfigs[0]->parametricStereo;
        if (AP_CreateStage(&ds, handle->codingRate, coreRate, 1.15f * handle->coreBandwidth, C, C * 1024, ps) != 0)
            return Fail(handle);
        ds.active = 1;
        handle->bytesToFill = bps * ds.block.capacity;
        handle->delay = static_cast<int32_t>(static_cast<float>(handle->delay) * static_cast<float>(handle->codingRate) /
                                             static_cast<float>(coreRate)) +
                        ds.resampler->delay;
        for (int32_t i = 0; i < layout.elementCount; ++i) {
            AP_SbrEncoder* encoder = handle->sbrEncoders[i];
            if (!encoder)
                continue;
            const int32_t K = handle->downmixMode == 2
                                  ? 0
                                  : AP_SbrGetOffsetB(encoder) + handle->delay - AP_SbrGetOffsetA(encoder) + 1;
            if (AP_RingBufferCreate(&handle->sbrInput[i], K + 2 * handle->frameLength, ringChannels[i]) != 0)
                return Fail(handle);
            AP_RingBufferInit(&handle->sbrInput[i], K + handle->frameLength, handle->frameLength, K);
        }
        if (handle->downmixMode == 2)
            handle->delay += 8192;
        else
            handle->delay += 578 + (handle->sbrEncoders[0] ? AP_SbrGetOffsetB(handle->sbrEncoders[0]) : 0);
    }

    if (handle->inputResampler.active) {
        AP_InputStage& stage = handle->inputResampler;
        const int32_t channels = cc.channelMode == 4 ? 2 : C;
        const float cutoff = handle->lowPassByResampler
                                 ? handle->coreBandwidth
                                 : static_cast<float>(std::min(handle->codingRate, handle->inputRate) / 2);
        stage.outputCapacity = 0;
        if (AP_ResamplerCreate(&stage.resampler, channels, outputCount, handle->inputRate, handle->codingRate, cutoff,
                               0.1f) != 0) {
            stage.resampler = nullptr;
            AP_DestroyStage(&stage);
            return Fail(handle);
        }
        stage.block.capacity = stage.resampler->inputCount;
        stage.block.samples = static_cast<float*>(AP_Calloc(static_cast<size_t>(stage.block.capacity), sizeof(float)));
        if (!stage.block.samples)
            return Fail(handle);
        handle->bytesToFill = bps * stage.block.capacity;
        handle->delay = static_cast<int32_t>(std::ceil(static_cast<double>(handle->delay) * handle->inputRate /
                                                       handle->codingRate)) +
                        stage.resampler->delay;
    }

    handle->silence = static_cast<uint8_t*>(AP_Calloc(AP_FRAME_SILENCE_BYTES, 1));
    if (!handle->silence)
        return Fail(handle);
    if (handle->downmixMode == 1 && (sbr || handle->inputResampler.active))
        handle->bytesToFill *= 2;

    handle->flushBytes = bps * handle->delay * handle->inputChannels;
    bw.delayOut = handle->delay;
    handle->flushRemaining = handle->flushBytes;
    handle->bytesPerFrame = handle->bytesToFill;
    handle->framesEncoded = 0;
    handle->endOfStream = 0;
    handle->configured = 1;
    return 0;
}
