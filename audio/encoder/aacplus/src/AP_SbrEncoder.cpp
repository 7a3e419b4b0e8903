// SBR encoder set-up: the element's band tables, header values, header
// counter, one channel encoder per analysed channel and, with parametric
// stereo, the downmix synthesis and the parametric-stereo encoder.
#include <cstdlib>

#include "ap_internal.h"

namespace {

ErrorStatus DeriveTables(AP_SbrFreqInfo* f, AP_SbrHeader* h)
{
    int32_t k0 = 0;
    int32_t k2 = 0;
    if (ErrorStatus e = AP_SbrStartStopBands(f->sbrRate, h->startFreq, h->stopFreq, h->dualRate, &k0, &k2,
                                             f->integerInput))
        return e;
    if (ErrorStatus e = AP_SbrMasterTable(f->masterTable, &f->masterBandCount, k0, k2, h->freqScale, h->alterScale))
        return e;
    h->crossoverBand = 0;
    if (ErrorStatus e = AP_SbrHighResTable(f->highTable, &f->highBandCount, f->masterTable, f->masterBandCount,
                                           &h->crossoverBand, h->dualRate))
        return e;
    AP_SbrLowResTable(f->lowTable, &f->lowBandCount, f->highTable, f->highBandCount);
    f->crossoverHz = static_cast<float>(f->lowTable[0]) * static_cast<float>(f->sbrRate) * 0.5f / 64.0f;
    return nullptr;
}

}  // namespace

void AP_LimitSbrNoiseBands(AP_SbrHeader* header, const AP_SbrFreqInfo* freqInfo)
{
    // A decoder derives the noise band count from bs_noise_bands and the SBR
    // range; more than five are not allowed, so the setting is lowered until
    // the derived count fits.
    const int32_t kx = freqInfo->lowTable[0];
    const int32_t k2 = freqInfo->lowTable[freqInfo->lowBandCount];
    while (header->noiseBands > 0 && AP_SbrNoiseBandCount(header->noiseBands, kx, k2) > 5)
        header->noiseBands -= 1;
    header->headerExtra1 = header->freqScale == 2 && header->alterScale == 1 && header->noiseBands == 2 ? 0 : 1;
}

ErrorStatus AP_SbrRebuildTables(AP_SbrFreqInfo* freqInfo, AP_SbrHeader* header)
{
    if (ErrorStatus e = DeriveTables(freqInfo, header))
        return e;
    AP_LimitSbrNoiseBands(header, freqInfo);
    return nullptr;
}

void AP_FreeSbrChannelEncoder(AP_SbrChannelEncoder** slot, int32_t integerInput)
{
    if (!slot || !*slot)
        return;
    AP_SbrChannelEncoder* c = *slot;
    AP_FreeSbrFrameGenerator(c->frameGenerator);
    AP_DestroyQmfBank(&c->qmfBank);
    AP_FreeSbrEnvelopeCoder(c->envelopeCoder);
    AP_FreeSbrEnvelopeCoder(c->noiseCoder);
    AP_FreeSbrTransientDetector(c->transientDetector);
    AP_FreeSbrQmfBuffer(c->qmfBuffer);
    AP_FreeSbrCorrectionEstimator(c->correctionEstimator, integerInput);
    std::free(c);
    *slot = nullptr;
}

ErrorStatus AP_CreateSbrChannelEncoder(AP_SbrFreqInfo* freqInfo, AP_SbrHeader* header, AP_SbrChannelEncoder** slot,
                                       const AP_SbrConfig* config)
{
    auto* c = static_cast<AP_SbrChannelEncoder*>(AP_Calloc(1, sizeof(AP_SbrChannelEncoder)));
    if (!c)
        return &genericError;
    AP_SbrCodingState& s = c->coding;
    AP_SbrChannelEncoder* partial = c;
    auto fail = [&]() {
        AP_FreeSbrChannelEncoder(&partial, freqInfo->integerInput);
        return &genericError;
    };
    s.patchMode = config->patchMode;
    s.freqResAll = config->frameGenOption;
    if (config->sineMode == 4) {
        s.sineMode = 0;
        freqInfo->sineModeFlag = 1;
    } else {
        s.sineMode = config->sineMode;
        freqInfo->sineModeFlag = 0;
    }
    if (AP_CreateQmfAnalysisBank(&c->qmfBank, nullptr, 1, 1, freqInfo->analysisFrameLength))
        return fail();
    const int32_t qmfSlots = c->qmfBank->slotsPerFrame;
    int32_t sbrSlots;
    if (freqInfo->sbrFrameLength == 1024 || freqInfo->sbrFrameLength == 2048)
        sbrSlots = 16;
    else if (freqInfo->sbrFrameLength == 960 || freqInfo->sbrFrameLength == 1920)
        sbrSlots = 15;
    else
        return fail();
    const int32_t timeStep = qmfSlots / sbrSlots;
    if (AP_CreateSbrQmfBuffer(&c->qmfBuffer, qmfSlots, 64, c->qmfBank->filterLength - c->qmfBank->bandCount,
                              sbrSlots, timeStep, freqInfo))
        return fail();
    const int32_t* tables[2] = {freqInfo->lowTable, freqInfo->highTable};
    const int32_t counts[2] = {freqInfo->lowBandCount, freqInfo->highBandCount};
    if (AP_CreateSbrCorrectionEstimator(&c->correctionEstimator, freqInfo->analysisFrameLength, sbrSlots, qmfSlots,
                                        freqInfo->offsetA, freqInfo->analysisRate, 64, config->patchMode,
                                        freqInfo->lowTable[0], freqInfo->masterTable, freqInfo->masterBandCount,
                                        config->noiseMaxLevel, tables, counts, header->noiseBands,
                                        config->noiseFloorOffsets, freqInfo->missingHarmonicsOn, config->speech,
                                        freqInfo->integerInput))
        return fail();
    const int32_t nq = c->correctionEstimator->noiseFloor->noiseBandCount;
    s.noiseBandCount = nq;
    if (config->invFiltMode == 4) {
        s.invFiltMode = 2;
        c->correctionEstimator->adaptiveInvFilt = 1;
    } else {
        s.invFiltMode = config->invFiltMode;
        c->correctionEstimator->adaptiveInvFilt = 0;
    }
    const int32_t envCounts[2] = {freqInfo->lowBandCount, freqInfo->highBandCount};
    if (AP_CreateSbrEnvelopeCoder(&c->envelopeCoder, envCounts, config->timeCodeFirstEnvelope,
                                  config->envEdgeThreshold, config->envEdgeIncrement))
        return fail();
    const int32_t noiseCounts[2] = {nq, nq};
    if (AP_CreateSbrEnvelopeCoder(&c->noiseCoder, noiseCounts, config->timeCodeFirstEnvelope, 0.0f, 0.0f))
        return fail();
    if (AP_SelectSbrHuffman(&s, c->envelopeCoder, c->noiseCoder, header->ampRes, freqInfo->integerInput))
        return fail();
    if (AP_CreateSbrFrameGenerator(&c->frameGenerator, config->frameGenA, 1 << config->frameGenShift,
                                   config->frameGenB, config->frameGenC, config->frameGenD, sbrSlots,
                                   config->frameGenOption))
        return fail();
    const int32_t stopHz =
        config->stopFreqHz != 0 ? config->stopFreqHz : AP_SbrStopFreqHz(header->stopFreq, freqInfo->sbrRate);
    int32_t stopBand = static_cast<int32_t>(static_cast<float>(stopHz) / (static_cast<float>(freqInfo->sbrRate) / 128.0f) + 0.5f);
    if (stopBand > 64)
        stopBand = 64;
    const float bitRateFactor = config->bitRate > 0
                                    ? static_cast<float>(config->referenceBitRate * config->channelCount) /
                                          static_cast<float>(config->bitRate)
                                    : 1.0f;
    if (AP_CreateSbrTransientDetector(&c->transientDetector, freqInfo->analysisFrameLength, freqInfo->analysisRate,
                                      bitRateFactor, config->transientThreshold, stopBand,
                                      static_cast<float>(config->transientOption), qmfSlots, 64, 4 * timeStep,
                                      2 * qmfSlots))
        return fail();
    freqInfo->patchMode = config->patchMode;
    if (freqInfo->integerInput == 0) {
        s.highBandCount = freqInfo->highBandCount;
        s.addHarmonicFlag = 0;
    }
    *slot = c;
    return nullptr;
}

void AP_DestroySbrEncoder(AP_SbrEncoder* encoder)
{
    if (!encoder)
        return;
    const int32_t integerInput = encoder->freqInfo ? encoder->freqInfo->integerInput : 0;
    AP_FreeSbrChannelEncoder(&encoder->channel[0], integerInput);
    AP_FreeSbrChannelEncoder(&encoder->channel[1], integerInput);
    AP_CounterDestroy(&encoder->headerCounter);
    AP_DestroyQmfBank(&encoder->psSynthesis);
    AP_DestroyPsEncoder(&encoder->psEncoder);
    if (encoder->freqInfo) {
        std::free(encoder->freqInfo->lowTable);
        std::free(encoder->freqInfo->highTable);
        std::free(encoder->freqInfo->masterTable);
    }
    std::free(encoder->freqInfo);
    std::free(encoder->header);
    std::free(encoder->bitstreamState);
    std::free(encoder);
}

ErrorStatus AP_CreateSbrEncoder(AP_SbrEncoder** out, AP_SbrConfig* config, AP_BitStream* bitStream)
{
    if (!out)
        return &genericError;
    *out = nullptr;
    if (!config || (config->channelCount != 1 && config->channelCount != 2))
        return &genericError;
    // Only 1, 2 or 4 envelopes have a static (FIXFIX) layout.
    if (config->frameGenShift < 0 || config->frameGenShift > 2)
        return &genericError;
    auto* e = static_cast<AP_SbrEncoder*>(AP_Calloc(1, sizeof(AP_SbrEncoder)));
    if (!e)
        return &genericError;
    auto fail = [&](ErrorStatus status) {
        AP_DestroySbrEncoder(e);
        return status ? status : &genericError;
    };
    e->bitstreamState = static_cast<AP_SbrBitstreamState*>(AP_Calloc(1, sizeof(AP_SbrBitstreamState)));
    e->freqInfo = static_cast<AP_SbrFreqInfo*>(AP_Calloc(1, sizeof(AP_SbrFreqInfo)));
    if (!e->bitstreamState || !e->freqInfo)
        return fail(nullptr);
    AP_SbrFreqInfo* f = e->freqInfo;
    f->lowTable = static_cast<int32_t*>(AP_Malloc(25 * sizeof(int32_t)));
    f->highTable = static_cast<int32_t*>(AP_Malloc(49 * sizeof(int32_t)));
    f->masterTable = static_cast<int32_t*>(AP_Malloc(49 * sizeof(int32_t)));
    e->header = static_cast<AP_SbrHeader*>(AP_Calloc(1, sizeof(AP_SbrHeader)));
    e->headerCounter = AP_CounterCreate();
    if (!f->lowTable || !f->highTable || !f->masterTable || !e->header || !e->headerCounter)
        return fail(nullptr);
    AP_SbrHeader* h = e->header;

    f->integerInput = config->integerInput;
    f->channelCount = config->channelCount;
    h->ampRes = config->ampRes;
    f->stereoMode = config->channelCount == 2 ? config->stereoMode : 0;
    e->inputStride = e->analysedChannels = e->codedChannels = config->channelCount;
    if (config->dualRate == 1) {
        h->dualRate = 1;
        f->sbrRate = f->analysisRate = 2 * config->coreRate;
        f->sbrFrameLength = f->analysisFrameLength = 2 * config->frameLength;
    } else if (config->dualRate == 0) {
        h->dualRate = 0;
        f->sbrRate = f->analysisRate = config->coreRate;
        f->sbrFrameLength = f->analysisFrameLength = config->frameLength;
    } else {
        return fail(nullptr);
    }
    if (config->channelCount == 1 && config->monoFromStereo) {
        h->monoFromStereo = 1;
        e->inputStride = 2;
    }
    if (config->parametricStereo) {
        e->analysedChannels = e->inputStride = 2;
        f->stereoMode = 4;
    }
    if (AP_CounterSetup(e->headerCounter, config->headerPeriod, config->headerOffset, config->coreRate,
                        config->frameLength) != 0)
        return fail(nullptr);
    e->bitstreamState->sendHeader = 1;
    e->bitstreamState->crcOn = config->crcOn;

    h->startFreq = config->startFreq;
    h->stopFreq = config->stopFreq;
    h->noiseBands = config->noiseBands;
    h->limiterBands = config->limiterBands;
    h->limiterGains = config->limiterGains;
    h->interpolFreq = config->interpolFreq;
    h->smoothingMode = config->smoothingMode;
    h->alterScale = config->alterScale;
    h->freqScale = config->freqScale;
    h->headerExtra1 = h->freqScale == 2 && h->alterScale == 1 && h->noiseBands == 2 ? 0 : 1;
    if (f->sbrRate > 48000 && h->startFreq > 8)
        h->limiterGains = 3;
    h->headerExtra2 = h->limiterBands == 2 && h->limiterGains == 2 && h->interpolFreq == 1 && h->smoothingMode == 0
                          ? 0
                          : 1;
    f->lastStereoMode = config->lastStereoMode;
    f->missingHarmonicsOn = config->missingHarmonicsOn;

    if (ErrorStatus s = AP_SbrRebuildTables(f, h))
        return fail(s);
    for (int32_t i = 0; i < e->analysedChannels; ++i)
        if (ErrorStatus s = AP_CreateSbrChannelEncoder(f, h, &e->channel[i], config))
            return fail(s);
    if (config->parametricStereo) {
        if (ErrorStatus s = AP_CreateQmfSynthesisBank(&e->psSynthesis, nullptr, 2, f->analysisFrameLength / 2))
            return fail(s);
        const AP_SbrChannelEncoder* c0 = e->channel[0];
        const int32_t qmfSlots = c0->qmfBank->slotsPerFrame;
        const int32_t lookAheadSlots = c0->qmfBuffer->newSlotRow;
        if (ErrorStatus s = AP_CreatePsEncoder(&e->psEncoder, f->analysisRate, c0->qmfBank->bandCount, qmfSlots,
                                               lookAheadSlots / qmfSlots, 0, config->bitRate))
            return fail(s);
    }
    if (bitStream) {
        bitStream->coreBandwidth = f->crossoverHz;
        bitStream->highRate = config->coreRate > 24000 && config->dualRate == 1 ? 1 : 0;
        bitStream->aacChannelCount = e->codedChannels;
    }
    *out = e;
    return nullptr;
}

int32_t AP_SbrGetOffsetA(const AP_SbrEncoder* encoder)
{
    return encoder->freqInfo->offsetA;
}

int32_t AP_SbrGetOffsetB(const AP_SbrEncoder* encoder)
{
    return encoder->freqInfo->offsetB;
}
