// Analysis of one block of one channel: transform, low-pass, energies,
// thresholds with spreading and pre-echo control, TNS, spread energies and
// noise-like bands.
#include <algorithm>
#include <cmath>

#include "ap_internal.h"

namespace {

void FillFloat(float* x, int32_t n, float value)
{
    for (int32_t i = 0; i < n; ++i)
        x[i] = value;
}

// Thresholds of the first n bands from the energies: clipped ratio, spread
// over the neighbours, raised to the threshold in quiet.
void BandThresholds(const AP_PsyBlockConfig* config, const float* energy, float* threshold, int32_t n)
{
    for (int32_t b = 0; b < n; ++b)
        threshold[b] = std::min(energy[b] * config->ratio, config->clipEnergy);
    AP_SpreadMax(n, config->maskLow, config->maskHigh, threshold);
    AP_MaxArrays(threshold, config->quietThreshold, threshold, n);
}

}  // namespace

void AP_DetectNoiseBands(const float* energy, float* prevEnergy, int32_t* flags, const float* threshold,
                         const float* spectrum, int32_t bandCount, int32_t windowSequence, int32_t enable,
                         int32_t startBand, const int32_t* bandOffsets)
{
    const int32_t m = bandCount;
    const float* e = energy;
    float* p = prevEnergy;
    for (int32_t b = 0; b < m; ++b)
        flags[b] = 0;
    if (windowSequence == 3)
        FillFloat(p, m, 0.0f);

    if (enable != 0 && m >= 2) {
        const bool isShort = windowSequence == 2;
        for (int32_t b = std::max(startBand, 0); b <= m - 2; ++b) {
            float left = e[std::max(b - 1, 0)];
            float right = e[std::min(b + 1, m - 2)];
            if (!isShort) {
                left = (left + e[std::max(b - 2, 0)]) * 0.5f;
                right = (right + e[std::min(b + 2, m - 2)]) * 0.5f;
            }
            if (!(threshold[b] < e[b] && e[b] < 2.0f * std::min(left, right) && e[b] > 0.1f * std::max(left, right) &&
                  e[b] < 1.6f * p[b]))
                continue;
            const int32_t width = bandOffsets[b + 1] - bandOffsets[b];
            if (width <= 0)
                continue;
            const float g = 1.0f / std::sqrt(e[b] / static_cast<float>(width));
            float product = 1.0f;
            for (int32_t k = bandOffsets[b]; k < bandOffsets[b + 1]; ++k)
                product *= std::fabs(spectrum[k]) * g;
            const double flatness = std::pow(static_cast<double>(product), 1.0 / width);
            if (flatness > (isShort ? 0.6 : 0.4))
                flags[b] = 1;
        }
        if (e[m - 1] < 2.0f * e[m - 2] && flags[m - 2] != 0)
            flags[m - 1] = flags[m - 2];
    }

    if (windowSequence == 1)
        FillFloat(p, m, 0.0f);
    else
        std::copy(e, e + m, p);
}

void AP_PsyLongBlock(AP_AnalysisChannel* channel, AP_TnsData* tnsData, const AP_PsyBlockConfig* config,
                     AP_ChannelAnalysis* output, float* tnsScratch, const AP_TnsData* otherTnsData, int32_t c)
{
    const bool lfe = channel->isLfe != 0;
    const int32_t seq = channel->blockSwitch.windowSequence;
    const int32_t lp = lfe ? config->lfeCutoffLine : config->staticCutoffLine;
    const int32_t n = lfe ? config->lfeActiveBands : config->activeBands;
    const int32_t N = config->bandCount;
    const int32_t* off = config->bandOffsets;
    float* x = channel->spectrum;

    // 1. Transform; the MDCT gives half the standard's scale.
    AP_Mdct(AP_RingBufferSlot(channel->input, 0, 0), x, seq);
    AP_ScaleArray(2.0f, x, x, AP_FRAME_LENGTH);

    // 2. Low-pass and low cut.
    FillFloat(x + std::clamp(lp, 0, AP_FRAME_LENGTH), AP_FRAME_LENGTH - std::clamp(lp, 0, AP_FRAME_LENGTH), 0.0f);
    if (!lfe && config->lowCutLines != 0)
        FillFloat(x, config->lowCutLines, 0.0f);

    // 3. Energies.
    AP_BandEnergy(x, off, n, channel->energy, &channel->energySum[0]);
    FillFloat(channel->energy + n, N - n, 0.0f);

    // 4. Thresholds.
    BandThresholds(config, channel->energy, channel->threshold, n);

    // 5. Pre-echo control: a stop block has nothing to limit against, and the
    // short blocks after a start block start afresh.
    if (!lfe) {
        if (seq == 3)
            FillFloat(channel->prevThreshold, n, AP_THRESHOLD_FILL);
        AP_PreEchoControl(channel->prevThreshold, n, config->maxIncrease, config->minRemainder, channel->threshold,
                          channel->preEchoRatio);
        if (seq == 1)
            FillFloat(channel->prevThreshold, n, AP_THRESHOLD_FILL);
    }

    // 6.
    FillFloat(channel->preEchoRatio, n, 1.0f);
    FillFloat(channel->threshold + n, N - n, AP_THRESHOLD_MAX);

    // 7. TNS.
    if (lfe) {
        tnsData->longBlock.window.active = 0;
    } else {
        AP_TnsDetect(tnsData, config->tnsConfig, x, tnsScratch, N, off, channel->energy, 0, seq);
    }
    if (c == 1 && config->independentChannels == 0 && otherTnsData)
        AP_TnsSync(tnsData, otherTnsData, config->tnsConfig, 0, seq);
    AP_TnsEncode(&output->tnsInfo, tnsData, config->tnsConfig, x, tnsScratch, N, off, channel->energy, 0, seq, lp);
    if (tnsData->longBlock.window.active != 0)
        AP_BandEnergy(x, off, n, channel->energy, &channel->energySum[0]);
    AP_ApplyTnsMult(tnsData->longBlock.factors, tnsData->longBlock.window, channel->threshold, n);

    // 8. Spread energies.
    const int32_t active = config->activeBands;
    AP_CopyCells(channel->energy, channel->spreadEnergy, active);
    AP_SpreadMax(active, config->maskLowSpread, config->maskHighSpread, channel->spreadEnergy);

    // 9.
    AP_DetectNoiseBands(channel->energy, channel->prevEnergy, channel->noiseFlags, channel->threshold, x, active, seq,
                        config->noiseSubstitution, config->noiseStartBand, off);
}

void AP_PsyShortBlocks(AP_AnalysisChannel* channel, AP_TnsData* tnsData, const AP_PsyConfig* psyConfig,
                       AP_ChannelAnalysis* output, float* tnsScratch, const AP_TnsData* otherTnsData, int32_t c)
{
    const AP_PsyBlockConfig* config = &psyConfig->shortBlock;
    const int32_t n = config->activeBands;
    const int32_t N = config->bandCount;
    const int32_t lp = std::clamp(config->staticCutoffLine, 0, 128);
    const int32_t* off = config->bandOffsets;
    const float* window = AP_RingBufferSlot(channel->input, 0, 0);

    for (int32_t w = 0; w < 8; ++w) {
        float* x = channel->spectrum + 128 * w;
        float* energy = channel->energy + AP_PSY_SHORT_STRIDE * w;
        float* threshold = channel->threshold + AP_PSY_SHORT_STRIDE * w;
        float* ratio = channel->preEchoRatio + AP_PSY_SHORT_STRIDE * w;
        float* spread = channel->spreadEnergy + AP_PSY_SHORT_STRIDE * w;

        // 1.-2.
        AP_Mdct(window + 448 + 128 * w, x, 2);
        AP_ScaleArray(2.0f, x, x, 128);
        FillFloat(x + lp, 128 - lp, 0.0f);
        if (config->lowCutLines != 0)
            FillFloat(x, config->lowCutLines, 0.0f);

        // 3.
        AP_BandEnergy(x, off, n, energy, &channel->energySum[w]);
        FillFloat(energy + n, N - n, 0.0f);
        BandThresholds(config, energy, threshold, n);

        // 4. Each window is limited against the one before it.
        AP_PreEchoControl(channel->prevThreshold, n, config->maxIncrease, config->minRemainder, threshold, ratio);
        FillFloat(threshold + n, N - n, AP_THRESHOLD_FILL);

        // 5. TNS of the window.
        AP_TnsDetect(tnsData, config->tnsConfig, x, tnsScratch, N, off, energy, w, 2);
        if (c == 1 && config->independentChannels == 0 && otherTnsData)
            AP_TnsSync(tnsData, otherTnsData, config->tnsConfig, w, 2);
        AP_TnsEncode(&output->tnsInfo, tnsData, config->tnsConfig, x, tnsScratch, N, off, energy, w, 2, lp);
        if (tnsData->shortBlock.windows[w].active != 0)
            AP_BandEnergy(x, off, n, energy, &channel->energySum[w]);
        AP_ApplyTnsMult(tnsData->shortBlock.factors[w], tnsData->shortBlock.windows[w], threshold, n);

        // 6.
        AP_CopyCells(energy, spread, n);
        AP_SpreadMax(n, config->maskLowSpread, config->maskHighSpread, spread);
        AP_DetectNoiseBands(energy, channel->prevEnergy, channel->noiseFlags + AP_PSY_SHORT_STRIDE * w, threshold, x,
                            n, 2, config->noiseSubstitution, config->noiseStartBand, off);
    }
}
