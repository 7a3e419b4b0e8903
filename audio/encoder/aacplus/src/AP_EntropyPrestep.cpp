// Perceptual-entropy pre-step of a frame (form factors, relevant lines, band
// and element PE, static bits) and the quantiser's long-lived states.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "ap_internal.h"

void AP_DivVec(const float* a, const float* b, float* out, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        out[i] = a[i] / b[i];
}

void AP_FormFactors(float formFactor[2][AP_PSY_GROUPED_BANDS], float relevantLines[2][AP_PSY_GROUPED_BANDS],
                    AP_ChannelAnalysis* const* channels, int32_t channelCount)
{
    for (int32_t ch = 0; ch < channelCount; ++ch) {
        const AP_ChannelAnalysis* c = channels[ch];
        std::fill(relevantLines[ch], relevantLines[ch] + std::clamp(c->activeBands, 0, AP_PSY_GROUPED_BANDS), 0.0f);
        if (c->bandsPerGroup <= 0)
            continue;
        for (int32_t g = 0; g < c->bandCount; g += c->bandsPerGroup) {
            for (int32_t b = 0; b < c->codedBandsPerGroup; ++b) {
                const int32_t i = g + b;
                if (i >= AP_PSY_GROUPED_BANDS)
                    break;
                float ff = AP_FLT_MIN;
                if (c->bandEnergy[i] > c->bandThreshold[i]) {
                    for (int32_t k = c->bandBorders[i]; k < c->bandBorders[i + 1]; ++k)
                        ff += std::sqrt(std::fabs(c->spectralLines[k]));
                    const float width = static_cast<float>(c->bandBorders[i + 1] - c->bandBorders[i]);
                    relevantLines[ch][i] = ff / std::pow(c->bandEnergy[i] / width, 0.25f);
                }
                formFactor[ch][i] = ff;
            }
        }
    }
}

void AP_PrepareEntropy(AP_EntropyData* peData, float weightedEnergy[2][AP_PSY_GROUPED_BANDS],
                       AP_ChannelAnalysis* const* channels, float relevantLines[2][AP_PSY_GROUPED_BANDS],
                       int32_t channelCount, float peOffset)
{
    for (int32_t ch = 0; ch < channelCount; ++ch) {
        AP_ChannelAnalysis* c = channels[ch];
        const int32_t n = std::clamp(c->activeBands, 0, AP_PSY_GROUPED_BANDS);
        AP_DivVec(c->bandEnergy, c->bandWeight, weightedEnergy[ch], n);
        AP_DivVec(c->bandThreshold, c->bandWeight, c->bandThreshold, n);
        AP_PrepareSfbPe(&peData->channels[ch], weightedEnergy[ch], relevantLines[ch], n);
    }
    peData->peOffset = peOffset;
}

void AP_ComputeEntropy(AP_EntropyData* peData, AP_ChannelAnalysis* const* channels,
                       float weightedEnergy[2][AP_PSY_GROUPED_BANDS], int32_t channelCount)
{
    peData->pe = peData->peOffset;
    peData->constPart = 0.0f;
    peData->activeLines = 0.0f;
    for (int32_t ch = 0; ch < channelCount; ++ch) {
        const AP_ChannelAnalysis* c = channels[ch];
        AP_PeChannel* pe = &peData->channels[ch];
        AP_CalcSfbPe(pe, weightedEnergy[ch], c->bandThreshold, c->pnsFlag,
                     std::clamp(c->activeBands, 0, AP_PSY_GROUPED_BANDS));
        peData->pe += pe->pe;
        peData->constPart += pe->constPartSum;
        peData->activeLines += static_cast<float>(pe->activeLinesSum);
    }
}

int32_t AP_FrameStepC(AP_ChannelConfig config, AP_ThresholdState* state, AP_BandStates* psyOutput,
                      int32_t noPeOffset)
{
    for (int32_t i = 0; i < config.elementCount; ++i) {
        const AP_ElementConfig& e = config.elements[i];
        AP_ElementThresholds* t = state->elements[i];
        const AP_ElementAnalysis* element = psyOutput->elements[i];
        AP_ChannelAnalysis* channels[2] = {psyOutput->channels[e.firstChannel],
                                           e.channelCount == 2 ? psyOutput->channels[e.secondChannel] : nullptr};
        const int32_t count = std::min(e.channelCount, 2);
        AP_FormFactors(t->formFactor, t->relevantLines, channels, count);
        AP_PrepareEntropy(&t->peData, t->weightedEnergy, channels, t->relevantLines, count,
                          noPeOffset != 0 ? 0.0f : t->peOffset);
        AP_ComputeEntropy(&t->peData, channels, t->weightedEnergy, count);
        const AP_ElementAnalysis copy = *element;
        t->staticBits =
            AP_CountStaticBits(channels[0], channels[1], copy.commonWindow, copy.msMaskPresent, e.channelCount);
    }
    return 0;
}

void AP_FreeThresholdState(AP_ThresholdState* state)
{
    if (!state)
        return;
    for (AP_ElementThresholds* element : state->elements)
        std::free(element);
    std::free(state);
}

int32_t AP_CreateThresholdState(AP_ThresholdState** out, int32_t elementCount)
{
    *out = nullptr;
    if (elementCount < 0 || elementCount > AP_MAX_ELEMENTS)
        return 1;
    auto* state = static_cast<AP_ThresholdState*>(AP_Calloc(1, sizeof(AP_ThresholdState)));
    if (!state)
        return 1;
    for (int32_t i = 0; i < elementCount; ++i) {
        state->elements[i] = static_cast<AP_ElementThresholds*>(AP_Calloc(1, sizeof(AP_ElementThresholds)));
        if (!state->elements[i]) {
            AP_FreeThresholdState(state);
            return 1;
        }
    }
    *out = state;
    return 0;
}

void AP_InitThresholdState(AP_ThresholdState* state, float meanPe, const AP_ElementConfig* elements,
                           int32_t elementCount)
{
    AP_InitBitresParams(&state->bitresParams);
    for (int32_t i = 0; i < elementCount; ++i) {
        AP_ElementThresholds* t = state->elements[i];
        const AP_ElementConfig& e = elements[i];
        const int32_t chRate = e.channelCount > 0 ? e.bitRate / e.channelCount : 0;
        t->peMin = 0.8f * meanPe;
        t->peMax = 1.2f * meanPe;
        t->peOffset = 0.0f;
        if (chRate < 32000 && e.elementType != AP_ID_LFE)
            t->peOffset = std::max(50.0f, 100.0f - 0.003125f * static_cast<float>(chRate));
        if (chRate > 20000) {
            t->modifyMinSnr = 1;
            t->startBandLong = 15;
            t->startBandShort = 3;
            t->fineFlag = chRate > 60000 ? 1 : 0;
        } else {
            t->modifyMinSnr = 0;
            t->startBandLong = 0;
            t->startBandShort = 0;
            t->fineFlag = 0;
        }
        AP_MinSnrAdapt& m = t->minSnrAdapt;
        m.maxReduction = 0.25f;
        m.startRatio = 10.0f;
        m.maxRatio = 1000.0f;
        m.reductionSlope = (1.0f - m.maxReduction) / (10.0f * std::log10(m.startRatio / m.maxRatio));
        m.reductionOffset = 1.0f - m.reductionSlope * 10.0f * std::log10(m.startRatio);
        t->peLast = 0.0f;
        t->dynBitsLast = 0;
        t->peCorrection = 1.0f;
    }
}

void AP_FreeSectionWork(AP_SectionWork* work)
{
    if (!work)
        return;
    std::free(work->bitTable);
    std::free(work->mergeGain);
    std::free(work);
}

int32_t AP_CreateSectionWork(AP_SectionWork** out)
{
    *out = nullptr;
    auto* work = static_cast<AP_SectionWork*>(AP_Calloc(1, sizeof(AP_SectionWork)));
    if (!work)
        return 1;
    // The section builder writes both arrays before reading them.
    work->bitTable = static_cast<int32_t*>(AP_Malloc(AP_PSY_GROUPED_BANDS * 12 * sizeof(int32_t)));
    work->mergeGain = work->bitTable ? static_cast<int32_t*>(AP_Malloc(AP_PSY_GROUPED_BANDS * sizeof(int32_t)))
                                     : nullptr;
    if (!work->bitTable || !work->mergeGain) {
        AP_FreeSectionWork(work);
        return 1;
    }
    *out = work;
    return 0;
}
