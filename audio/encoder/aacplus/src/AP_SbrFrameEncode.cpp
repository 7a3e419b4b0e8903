// SBR frame encoding: header schedule, the analysis of the frame in its fixed
// order, the stereo coding decision, quantisation and delta coding of the
// envelope and noise-floor values, and the payload.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "ap_internal.h"

namespace {

constexpr int kValues = AP_SBR_MAX_ENVELOPES * AP_SBR_MAX_BANDS;

struct ChannelValues {
    int32_t envelope[kValues];
    int32_t noise[AP_SBR_MAX_NOISE_VALUES];
};

void StoreEnvelope(AP_SbrCodingState& s, const int32_t* flat)
{
    int32_t k = 0;
    for (int32_t e = 0; e < s.envelopeCount; ++e)
        for (int32_t b = 0; b < s.bandCounts[e]; ++b)
            s.envelopeValues[e][b] = flat[k++];
}

// Delta codes one variant (left/right or coupled) of both channels into their
// coding states.
void CodeVariant(AP_SbrEncoder* e, int32_t channels, int32_t coupling, const ChannelValues* values,
                 const AP_SbrFrameInfo* const* infos, int32_t headerActive)
{
    static const int32_t kAllHigh[AP_SBR_MAX_NOISE_VALUES] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    for (int32_t ch = 0; ch < channels; ++ch) {
        AP_SbrChannelEncoder* c = e->channel[ch];
        AP_SbrCodingState& s = c->coding;
        ChannelValues v = values[ch];
        const AP_SbrFrameInfo* fi = infos[ch];
        const int32_t noiseFloors = fi->envCount > 1 ? 2 : 1;
        AP_DeltaCodeSbrValues(&s, v.noise, kAllHigh, c->noiseCoder, s.noiseDirections, coupling, noiseFloors, ch,
                              headerActive, 1);
        AP_DeltaCodeSbrValues(&s, v.envelope, fi->freqRes, c->envelopeCoder, s.envelopeDirections, coupling,
                              fi->envCount, ch, headerActive, 0);
        StoreEnvelope(s, v.envelope);
        std::memcpy(s.noiseValues, v.noise, sizeof(s.noiseValues));
        s.balanceFlag = coupling && ch == 1 ? 1 : 0;
    }
    e->header->couplingFlag = coupling;
}

bool AllZero(const int32_t* values, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        if (values[i] != 0)
            return false;
    return true;
}

bool SameGrid(const AP_SbrFrameInfo* a, const AP_SbrFrameInfo* b)
{
    if (a->envCount != b->envCount || a->shortEnvelope != b->shortEnvelope)
        return false;
    for (int32_t i = 0; i <= a->envCount; ++i)
        if (a->borders[i] != b->borders[i])
            return false;
    for (int32_t i = 0; i < a->envCount; ++i)
        if (a->freqRes[i] != b->freqRes[i])
            return false;
    return true;
}

void Rotate(float** rows, int32_t count, int32_t distance)
{
    for (int32_t i = 0; i < count; ++i)
        std::swap(rows[i], rows[i + distance]);
}

}  // namespace

int32_t AP_QuantizeNoiseLevel(float level)
{
    if (level > 30.0f)
        return 30;
    const int32_t q = static_cast<int32_t>(std::ceil(level));
    return q < 0 ? 0 : q;
}

int32_t AP_QuantizeNoiseBalance(float balance)
{
    float v = balance > 30.0f ? 30.0f : std::ceil(balance);
    if (v < -30.0f)
        v = -30.0f;
    return AP_QuantizeBalance(v, 1, nullptr);
}

int32_t AP_SbrEncodeElement(AP_SbrEncoder* encoder, AP_BitStream* elementStream, float* frameInput)
{
    if (!encoder)
        return 0;
    AP_SbrBitstreamState* state = encoder->bitstreamState;
    if (AP_CounterIsDue(encoder->headerCounter) || state->headerForced)
        state->sendHeader = 1;
    state->headerForced = 0;
    AP_CounterStep(encoder->headerCounter);
    AP_SbrCodeFrame(frameInput, encoder, encoder->freqInfo->stereoMode, elementStream);
    state->sendHeader = 0;
    return 0;
}

void AP_SbrCodeFrame(float* frameInput, AP_SbrEncoder* e, int32_t stereoMode, AP_BitStream* elementStream)
{
    AP_SbrFreqInfo* f = e->freqInfo;
    AP_SbrHeader* h = e->header;
    const int32_t headerActive = e->bitstreamState->sendHeader;
    const int32_t sbrChannels = stereoMode == 4 || stereoMode == 0 ? 1 : 2;
    int32_t transientInfo[2][2] = {{0, 0}, {0, 0}};
    float noiseLevels[2][AP_SBR_MAX_NOISE_VALUES] = {};

    // 1. QMF analysis.
    if (stereoMode != 4) {
        for (int32_t ch = 0; ch < e->analysedChannels; ++ch) {
            AP_SbrChannelEncoder* c = e->channel[ch];
            AP_SbrQmfBuffer* b = c->qmfBuffer;
            AP_SbrQmfAnalyse(frameInput + ch, e->inputStride, b->reRows + b->newSlotRow, b->imRows + b->newSlotRow,
                             c->qmfBank);
        }
    } else {
        for (int32_t ch = 0; ch < 2; ++ch) {
            AP_SbrChannelEncoder* c = e->channel[ch];
            AP_SbrQmfBuffer* b = c->qmfBuffer;
            AP_SbrQmfAnalyse(frameInput + ch, e->inputStride, b->reRows + b->newSlotRow + 6,
                             b->imRows + b->newSlotRow + 6, c->qmfBank);
        }
        AP_SbrQmfBuffer* l = e->channel[0]->qmfBuffer;
        AP_SbrQmfBuffer* r = e->channel[1]->qmfBuffer;
        AP_PsAnalyse(e->psEncoder, l->imRows + l->newSlotRow, l->reRows + l->newSlotRow, r->imRows + r->newSlotRow,
                     r->reRows + r->newSlotRow);
        if (e->coreInput)
            AP_QmfSynthesise(l->reRows + l->newSlotRow, l->imRows + l->newSlotRow, e->coreInput, e->psSynthesis);
    }

    // 2. Per SBR channel analysis.
    for (int32_t ch = 0; ch < sbrChannels; ++ch) {
        AP_SbrChannelEncoder* c = e->channel[ch];
        AP_SbrQmfBuffer* b = c->qmfBuffer;
        AP_QmfEnergies(b->energyRows + b->newEnergyRow, b->reRows + b->energySourceRow, b->imRows + b->energySourceRow,
                       b->bandCount, b->qmfSlots);
        AP_TonalityRatios(&c->correctionEstimator->quota, b->reRows + b->newSlotRow, b->imRows + b->newSlotRow, 0);
        AP_DetectTransient(b->energyRows + b->analysisStartRow, c->transientDetector, transientInfo[ch], b->timeStep,
                           0);
        AP_SplitFrame(b->energyRows + b->analysisStartRow, c->transientDetector, f->highTable, f->highBandCount,
                      b->timeStep, b->qmfSlots, transientInfo[ch], 0);
    }

    // 3. Coupled stereo shares one transient.
    if (stereoMode == 2) {
        int32_t& posL = transientInfo[0][0];
        int32_t& posR = transientInfo[1][0];
        const int32_t flagL = transientInfo[0][1];
        const int32_t flagR = transientInfo[1][1];
        if (flagL && flagR)
            posL = posR = std::min(posL, posR);
        else if (flagL)
            posR = posL;
        else if (flagR)
            posL = posR;
        else
            posL = posR = std::max(posL, posR);
    }

    // 4. Grids.
    const AP_SbrFrameInfo* infos[2] = {nullptr, nullptr};
    infos[0] = AP_GenerateFrameInfo(e->channel[0]->frameGenerator, transientInfo[0]);
    e->channel[0]->coding.grid = &e->channel[0]->frameGenerator->grid;
    if (sbrChannels == 2) {
        if (stereoMode == 1 || stereoMode == 3) {
            infos[1] = AP_GenerateFrameInfo(e->channel[1]->frameGenerator, transientInfo[1]);
            e->channel[1]->coding.grid = &e->channel[1]->frameGenerator->grid;
            if (!SameGrid(infos[0], infos[1]))
                stereoMode = 1;
        } else {
            infos[1] = infos[0];
            e->channel[1]->coding.grid = e->channel[0]->coding.grid;
        }
    }

    // 5. Per SBR channel set-up.
    for (int32_t ch = 0; ch < sbrChannels; ++ch) {
        AP_SbrChannelEncoder* c = e->channel[ch];
        AP_SbrCodingState& s = c->coding;
        AP_SbrQmfBuffer* b = c->qmfBuffer;
        b->transientPosition = transientInfo[ch][0];
        b->transientFlag = transientInfo[ch][1];
        s.envelopeCount = infos[ch]->envCount;
        const int32_t ampRes = s.grid->frameClass == AP_FIXFIX && infos[ch]->envCount == 1 ? 0 : h->ampRes;
        if (ampRes != s.currentAmpRes)
            AP_SelectSbrHuffman(&s, c->envelopeCoder, c->noiseCoder, ampRes, 0);
        AP_SbrCorrectionStep(c->correctionEstimator, s.invfLevels, noiseLevels[ch], &s.addHarmonicFlag, s.addHarmonic,
                             b->compensation, infos[ch], transientInfo[ch], f->highTable, f->highBandCount, 0,
                             s.sineMode);
        s.invFiltMode = s.invfLevels[0];
        s.noiseBandCount = c->correctionEstimator->noiseFloor->noiseBandCount;
        // 6. Band counts.
        for (int32_t env = 0; env < s.envelopeCount; ++env)
            s.bandCounts[env] = infos[ch]->freqRes[env] == 1 ? f->highBandCount : f->lowBandCount;
    }

    // 7. Envelope extraction.
    ChannelValues lr[2];
    ChannelValues coupled[2];
    float maxBalanceError = 0.0f;
    std::memset(lr, 0, sizeof(lr));
    std::memset(coupled, 0, sizeof(coupled));
    const bool tryLr = stereoMode == 0 || stereoMode == 1 || stereoMode == 3 || stereoMode == 4;
    const bool tryCoupled = stereoMode == 2 || stereoMode == 3;
    if (tryLr) {
        for (int32_t ch = 0; ch < sbrChannels; ++ch) {
            AP_SbrQmfBuffer* b = e->channel[ch]->qmfBuffer;
            AP_ExtractEnvelope(b->energyRows + b->analysisStartRow, nullptr, infos[ch], lr[ch].envelope, nullptr, f,
                               e->channel[ch], 0, nullptr, 0);
        }
    }
    if (tryCoupled) {
        AP_SbrQmfBuffer* bl = e->channel[0]->qmfBuffer;
        AP_SbrQmfBuffer* br = e->channel[1]->qmfBuffer;
        AP_ExtractEnvelope(bl->energyRows + bl->analysisStartRow, br->energyRows + br->analysisStartRow, infos[0],
                           coupled[0].envelope, coupled[1].envelope, f, e->channel[0], 2, &maxBalanceError, 0);
    }

    // 8. Switched mode: a large balance error or one silent channel codes
    // left/right.
    if (stereoMode == 3) {
        const float factor = h->ampRes == 0 ? 3.0f : 1.5f;
        int32_t total = 0;
        for (int32_t env = 0; env < e->channel[0]->coding.envelopeCount; ++env)
            total += e->channel[0]->coding.bandCounts[env];
        const bool zeroL = AllZero(lr[0].envelope, total);
        const bool zeroR = AllZero(lr[1].envelope, total);
        if (maxBalanceError * factor > 20.0f || zeroL != zeroR) {
            stereoMode = 1;
            for (int32_t ch = 0; ch < 2; ++ch) {
                e->channel[ch]->envelopeCoder->previousValid = 0;
                e->channel[ch]->noiseCoder->previousValid = 0;
            }
        }
    }

    // 9. Noise-floor quantisation.
    for (int32_t ch = 0; ch < sbrChannels; ++ch)
        for (int32_t k = 0; k < AP_SBR_MAX_NOISE_VALUES; ++k)
            lr[ch].noise[k] = AP_QuantizeNoiseLevel(noiseLevels[ch][k]);
    if (tryCoupled) {
        for (int32_t k = 0; k < AP_SBR_MAX_NOISE_VALUES; ++k) {
            const double l = noiseLevels[0][k];
            const double r = noiseLevels[1][k];
            const double a = std::pow(2.0, 6.0 - l);
            const double b = std::pow(2.0, 6.0 - r);
            const float level = static_cast<float>(6.0 - std::log2((a + b) / 2.0));
            const float balance = static_cast<float>(std::log2(a / b));
            coupled[0].noise[k] = AP_QuantizeNoiseLevel(level);
            coupled[1].noise[k] = AP_QuantizeNoiseBalance(balance);
        }
    }

    // 10. Delta coding.
    if (stereoMode == 0 || stereoMode == 4) {
        CodeVariant(e, 1, 0, lr, infos, headerActive);
        e->channel[0]->coding.balanceFlag = 0;
    } else if (stereoMode == 1) {
        CodeVariant(e, 2, 0, lr, infos, headerActive);
    } else if (stereoMode == 2) {
        CodeVariant(e, 2, 1, coupled, infos, headerActive);
    } else {
        AP_SbrEnvelopeCoder savedEnv[2];
        AP_SbrEnvelopeCoder savedNoise[2];
        for (int32_t ch = 0; ch < 2; ++ch) {
            savedEnv[ch] = *e->channel[ch]->envelopeCoder;
            savedNoise[ch] = *e->channel[ch]->noiseCoder;
            if (h->previousCouplingFlag) {
                e->channel[ch]->envelopeCoder->previousValid = 0;
                e->channel[ch]->noiseCoder->previousValid = 0;
            }
        }
        CodeVariant(e, 2, 0, lr, infos, headerActive);
        const int32_t lrBits = AP_CountSbrCpe(e, elementStream, 0);
        AP_SbrEnvelopeCoder lrEnv[2];
        AP_SbrEnvelopeCoder lrNoise[2];
        AP_SbrCodingState lrState[2];
        for (int32_t ch = 0; ch < 2; ++ch) {
            AP_SbrChannelEncoder* c = e->channel[ch];
            lrEnv[ch] = *c->envelopeCoder;
            lrNoise[ch] = *c->noiseCoder;
            lrState[ch] = c->coding;
            *c->envelopeCoder = savedEnv[ch];
            *c->noiseCoder = savedNoise[ch];
            if (!h->previousCouplingFlag) {
                c->envelopeCoder->previousValid = 0;
                c->noiseCoder->previousValid = 0;
            }
        }
        CodeVariant(e, 2, 1, coupled, infos, headerActive);
        const int32_t coupledBits = AP_CountSbrCpe(e, elementStream, 0);
        if (coupledBits >= lrBits) {
            for (int32_t ch = 0; ch < 2; ++ch) {
                AP_SbrChannelEncoder* c = e->channel[ch];
                *c->envelopeCoder = lrEnv[ch];
                *c->noiseCoder = lrNoise[ch];
                c->coding = lrState[ch];
            }
            h->couplingFlag = 0;
        }
    }
    if (stereoMode == 0 || stereoMode == 4 || stereoMode == 1)
        h->couplingFlag = 0;

    // 11. Runs of time-coded first envelopes.
    if (sbrChannels == 1) {
        AP_SbrEnvelopeCoder* c = e->channel[0]->envelopeCoder;
        c->timeDeltaRun = e->channel[0]->coding.envelopeDirections[0] == 1 ? c->timeDeltaRun + 1 : 0;
    } else {
        const bool time = e->channel[0]->coding.envelopeDirections[0] == 1 ||
                          e->channel[1]->coding.envelopeDirections[0] == 1;
        for (int32_t ch = 0; ch < 2; ++ch) {
            AP_SbrEnvelopeCoder* c = e->channel[ch]->envelopeCoder;
            c->timeDeltaRun = time ? c->timeDeltaRun + 1 : 0;
        }
    }

    // 13. Payload, bounded by what one fill element carries.
    if (elementStream) {
        if (sbrChannels == 2)
            AP_WriteSbrCpe(e, elementStream, 0);
        else
            AP_WriteSbrSce(e, elementStream, 0);
        AP_BoundSbrPayload(e, elementStream);
    }

    // 14. Rotate the rows.
    for (int32_t ch = 0; ch < sbrChannels; ++ch) {
        AP_SbrQmfBuffer* b = e->channel[ch]->qmfBuffer;
        Rotate(b->energyRows, b->newEnergyRow, b->qmfSlots);
    }
    for (int32_t ch = 0; ch < e->analysedChannels; ++ch) {
        AP_SbrQmfBuffer* b = e->channel[ch]->qmfBuffer;
        const int32_t n = b->newSlotRow + (stereoMode == 4 ? 6 : 0);
        Rotate(b->reRows, n, b->qmfSlots);
        Rotate(b->imRows, n, b->qmfSlots);
    }

    // 15.
    h->previousCouplingFlag = h->couplingFlag;
}
