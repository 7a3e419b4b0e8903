// Psychoacoustic analysis of the channel elements: set-up of each element's
// configuration and channels, buffering of a frame's input, and the frame
// analysis of one element.
#include <algorithm>

#include "ap_internal.h"

int32_t AP_FrameStepB(AP_AnalysisState* analysis, int32_t sampleRate, int32_t /*bitRate*/, AP_ChannelConfig config,
                      int32_t tnsSwitch, int32_t pnsSwitch, const float* bandwidths, int32_t sbrPresent,
                      int32_t independentChannels, int32_t speech, const AP_BitStream* firstPayload)
{
    const int32_t highRate = sbrPresent != 0 && firstPayload ? firstPayload->highRate : 0;
    if (bandwidths[0] > static_cast<float>(sampleRate) * 0.5f)
        return 1;

    for (int32_t i = 0; i < config.elementCount; ++i) {
        const AP_ElementConfig& e = config.elements[i];
        AP_PsyConfig* psy = &analysis->psyConfig[i];
        const int32_t channels = e.channelCount;
        if (channels < 1 || channels > 2)
            return 1;
        const bool lfe = e.elementType == AP_ID_LFE;
        int32_t bits = e.bitRate;
        if (sbrPresent != 0 && !lfe)
            bits -= 2500 * channels;
        const int32_t bandwidth = static_cast<int32_t>(bandwidths[i]);

        int32_t result = AP_InitPsyConfig(bits / channels, sampleRate, bandwidth, bandwidth, 0, independentChannels,
                                          pnsSwitch & 2, highRate, speech, psy);
        if (result != 0)
            return result;
        result = AP_InitPsyConfig(bits / channels, sampleRate, bandwidth, bandwidth, 2, independentChannels,
                                  pnsSwitch & 1, highRate, speech, psy);
        if (result != 0)
            return result;

        if (lfe) {
            psy->longBlock.tnsConfig.active = 0;
            psy->shortBlock.tnsConfig.active = 0;
        } else {
            if (bits * 1024 / sampleRate < 220)
                tnsSwitch = 0;
            result = AP_InitTnsConfig(bits, sampleRate, channels, 0, &psy->longBlock.tnsConfig, psy, tnsSwitch & 2);
            if (result != 0)
                return result;
            result = AP_InitTnsConfig(bits, sampleRate, channels, 2, &psy->shortBlock.tnsConfig, psy, tnsSwitch & 1);
            if (result != 0)
                return result;
        }

        for (int32_t k = 0; k < channels; ++k) {
            AP_AnalysisChannel* ch = analysis->channels[k == 0 ? e.firstChannel : e.secondChannel];
            // The analysis starts with the core delay's worth of silence.
            AP_RingBufferInit(ch->input, AP_INPUT_RING_SIZE, AP_INPUT_RING_MIRROR, AP_CORE_DELAY);
            AP_InitBlockSwitch(&ch->blockSwitch, bits, channels);
            AP_CopyFloats(ch->prevThreshold, psy->longBlock.bandCount, psy->longBlock.quietThreshold);
            if (pnsSwitch != 0)
                std::fill(ch->prevEnergy, ch->prevEnergy + psy->longBlock.bandCount, 0.0f);
        }
    }
    return 0;
}

int32_t AP_FrameStepA(float* input, int32_t count, AP_AnalysisState* analysis, AP_WidthControl* widthControl,
                      AP_ChannelConfig config)
{
    const int32_t stride = config.channels;
    if (stride <= 0)
        return 0;
    const int32_t perChannel = count / stride;
    for (int32_t i = 0; i < config.elementCount; ++i) {
        const AP_ElementConfig& e = config.elements[i];
        AP_WidthControlElement* record = widthControl ? widthControl->elements[i] : nullptr;
        if (record && e.channelCount == 2 && record->active != 0)
            AP_ApplyWidthControl(input + e.firstChannel, input + e.secondChannel, stride, widthControl, record,
                                 perChannel);
        for (int32_t k = 0; k < e.channelCount && k < 2; ++k) {
            const int32_t index = k == 0 ? e.firstChannel : e.secondChannel;
            AP_RingBufferWrite(analysis->channels[index]->input, input + index, nullptr, stride, 1.0f, perChannel);
        }
    }
    return 0;
}

namespace {

// Window shape of a window sequence: KBD for long and stop, sine for start
// and eight short.
int32_t WindowShapeOf(int32_t windowSequence)
{
    return windowSequence == 0 || windowSequence == 3 ? 1 : 0;
}

// Low-pass of the final spectrum of one block (or one short window).
void LowPass(float* lines, int32_t lineCount, const AP_PsyBlockConfig* config, float* energy, float* spreadEnergy)
{
    const int32_t cut = std::clamp(config->staticCutoffLine, 0, lineCount);
    std::fill(lines + cut, lines + lineCount, 0.0f);
    const int32_t n = config->activeBands;
    for (int32_t b = std::max(n, 0); b < config->bandCount; ++b)
        energy[b] = 0.0f;
    if (n <= 0)
        return;
    const float old = energy[n - 1];
    float total = 0.0f;
    // The band energy routine counts lines from 0: hand it the band alone.
    const int32_t band[2] = {0, config->bandOffsets[n] - config->bandOffsets[n - 1]};
    AP_BandEnergy(lines + config->bandOffsets[n - 1], band, 1, &energy[n - 1], &total);
    spreadEnergy[n - 1] *= energy[n - 1] / (old + AP_FLT_MIN);
}

}  // namespace

int32_t AP_FrameStepD(int32_t channelCount, AP_AnalysisChannel** channels, AP_TnsData** tnsData,
                      AP_PsyConfig* config, AP_ChannelAnalysis** outputs, AP_ElementAnalysis* element,
                      float* tnsScratch)
{
    const int32_t C = std::clamp(channelCount, 1, 2);
    const AP_PsyBlockConfig* longCfg = &config->longBlock;
    const AP_PsyBlockConfig* shortCfg = &config->shortBlock;
    const int32_t independent = longCfg->independentChannels;

    // 1.-2. Window decisions.
    for (int32_t c = 0; c < C; ++c) {
        AP_AnalysisChannel* ch = channels[c];
        ch->blockSwitch.timeSignal = AP_RingBufferSlot(ch->input, AP_CORE_DELAY, 0);
        AP_BlockSwitch(&ch->blockSwitch, ch->isLfe);
    }
    AP_SyncBlockSwitch(&channels[0]->blockSwitch, C == 2 ? &channels[1]->blockSwitch : nullptr, C,
                       independent == 0 ? 1 : 0, channels[0]->isLfe);

    // 3. Block analysis and the pair's mid/side energies.
    for (int32_t c = 0; c < C; ++c) {
        AP_AnalysisChannel* ch = channels[c];
        const AP_TnsData* other = C == 2 ? tnsData[1 - c] : nullptr;
        const bool pairMs = c == 1 && independent == 0;
        if (ch->blockSwitch.windowSequence == 2) {
            AP_PsyShortBlocks(ch, tnsData[c], config, outputs[c], tnsScratch, other, c);
            if (pairMs) {
                for (int32_t w = 0; w < 8; ++w) {
                    const int32_t at = AP_PSY_SHORT_STRIDE * w;
                    AP_BandEnergyMidSide(channels[0]->spectrum + 128 * w, ch->spectrum + 128 * w,
                                         shortCfg->bandOffsets, shortCfg->activeBands, channels[0]->energyMs + at,
                                         &channels[0]->energyMsSum[w], ch->energyMs + at, &ch->energyMsSum[w]);
                }
            }
        } else {
            AP_PsyLongBlock(ch, tnsData[c], longCfg, outputs[c], tnsScratch, other, c);
            if (pairMs)
                AP_BandEnergyMidSide(channels[0]->spectrum, ch->spectrum, longCfg->bandOffsets, longCfg->activeBands,
                                     channels[0]->energyMs, &channels[0]->energyMsSum[0], ch->energyMs,
                                     &ch->energyMsSum[0]);
        }
        AP_RingBufferAdvance(ch->input, AP_FRAME_LENGTH);
    }

    // 4. Low-pass of the final spectra.
    for (int32_t c = 0; c < C; ++c) {
        AP_AnalysisChannel* ch = channels[c];
        if (ch->blockSwitch.windowSequence == 2) {
            for (int32_t w = 0; w < 8; ++w)
                LowPass(ch->spectrum + 128 * w, 128, shortCfg, ch->energy + AP_PSY_SHORT_STRIDE * w,
                        ch->spreadEnergy + AP_PSY_SHORT_STRIDE * w);
        } else {
            LowPass(ch->spectrum, AP_FRAME_LENGTH, longCfg, ch->energy, ch->spreadEnergy);
        }
    }

    // 5. Grouped layout.
    int32_t bandCount[2] = {0, 0};
    int32_t activeCount[2] = {0, 0};
    int32_t maxSfb[2] = {0, 0};
    int32_t offsets[2][65] = {};
    float minSnr[2][AP_PSY_GROUPED_BANDS] = {};
    float ratios[2][AP_PSY_GROUPED_BANDS] = {};
    for (int32_t c = 0; c < C; ++c) {
        AP_AnalysisChannel* ch = channels[c];
        AP_BlockSwitchState& bs = ch->blockSwitch;
        if (bs.windowSequence == 2) {
            AP_GroupShortData(ch->spectrum, tnsScratch, ch->threshold, ch->energy, ch->energyMs, ch->preEchoRatio,
                              ch->spreadEnergy, ch->noiseFlags, shortCfg->bandCount, shortCfg->activeBands,
                              shortCfg->bandOffsets, shortCfg->minSnr, &bandCount[c], &activeCount[c], offsets[c],
                              &maxSfb[c], minSnr[c], ratios[c], bs.groupCount, bs.groupLengths);
        } else {
            const int32_t N = longCfg->bandCount;
            int32_t top = 0;
            for (int32_t b = N - 1; b >= 0 && top == 0; --b)
                for (int32_t k = longCfg->bandOffsets[b]; k < longCfg->bandOffsets[b + 1]; ++k)
                    if (ch->spectrum[k] != 0.0f) {
                        top = b + 1;
                        break;
                    }
            maxSfb[c] = top;
            activeCount[c] = ch->isLfe != 0 ? longCfg->lfeActiveBands : longCfg->activeBands;
            bandCount[c] = N;
            AP_CopyWords(longCfg->bandOffsets, offsets[c], N + 1);
            AP_CopyCells(longCfg->minSnr, minSnr[c], N);
            AP_CopyCells(ch->preEchoRatio, ratios[c], N);
        }
    }

    // 6. The pair's common window and M/S decision.
    if (C == 2) {
        element->commonWindow = independent == 0 ? 1 : 0;
        element->msMaskPresent = 0;
        if (element->commonWindow != 0) {
            const int32_t top = std::max(maxSfb[0], maxSfb[1]);
            maxSfb[0] = top;
            maxSfb[1] = top;
        }
        AP_AnalysisChannel* l = channels[0];
        AP_AnalysisChannel* r = channels[1];
        const int32_t bandsPerGroup =
            l->blockSwitch.windowSequence == 2 ? shortCfg->bandCount : longCfg->bandCount;
        AP_MsStereoDecision(l->energy, r->energy, l->energyMs, r->energyMs, l->spectrum, r->spectrum, l->threshold,
                            r->threshold, ratios[0], ratios[1], l->spreadEnergy, r->spreadEnergy, l->noiseFlags,
                            r->noiseFlags, element, bandCount[0], bandsPerGroup, maxSfb[0], offsets[0], independent,
                            tnsData[1]->syncFailure);
    }

    // 7. Output records.
    for (int32_t c = 0; c < C; ++c) {
        AP_AnalysisChannel* ch = channels[c];
        const AP_BlockSwitchState& bs = ch->blockSwitch;
        AP_BuildPsyOutput(ch->spectrum, ch->threshold, ch->energy, ch->spreadEnergy, ch->noiseFlags, ch->energySum,
                          ch->energyMsSum, bs.windowSequence, WindowShapeOf(bs.windowSequence), bandCount[c],
                          activeCount[c], offsets[c], maxSfb[c], minSnr[c], ratios[c], bs.groupCount,
                          bs.groupLengths, outputs[c]);
    }
    return 0;
}
