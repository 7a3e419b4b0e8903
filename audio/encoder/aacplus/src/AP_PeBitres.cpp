// Band-wise perceptual entropy and the bit-reservoir factor with its running
// PE range.
#include <algorithm>
#include <cmath>

#include "ap_internal.h"

namespace {

constexpr float kLog2OfE = 1.442695f;
constexpr float kC1 = 1.3219281f;  // log2(2.5)
constexpr float kC2 = 0.5593573f;  // 1 - C1 / log2(8)

}  // namespace

void AP_PrepareSfbPe(AP_PeChannel* pe, const float* bandEnergies, const float* relevantLines, int32_t bandCount)
{
    for (int32_t b = 0; b < bandCount; ++b) {
        pe->lines[b] = static_cast<int32_t>(relevantLines[b] + 0.5f);
        pe->ldEnergy[b] = pe->lines[b] >= 1 ? std::log(bandEnergies[b]) * kLog2OfE : 0.0f;
    }
}

int32_t AP_CalcSfbPe(AP_PeChannel* pe, const float* bandEnergies, const float* bandThresholds,
                     const int32_t* noiseFlags, int32_t bandCount)
{
    float sum = 0.0f;
    float constSum = 0.0f;
    int32_t activeSum = 0;
    for (int32_t b = 0; b < bandCount; ++b) {
        if (bandThresholds[b] >= bandEnergies[b] || noiseFlags[b] != 0) {
            pe->bandPe[b] = noiseFlags[b] != 0 ? 15.0f : 0.0f;
            pe->constPart[b] = 0.0f;
            pe->activeLines[b] = 0;
        } else {
            const float n = static_cast<float>(pe->lines[b]);
            const float ldE = pe->ldEnergy[b];
            const float r = ldE - std::log(bandThresholds[b]) * kLog2OfE;
            if (r >= 3.0f) {
                pe->bandPe[b] = n * r;
                pe->constPart[b] = n * ldE;
                pe->activeLines[b] = pe->lines[b];
            } else {
                pe->bandPe[b] = n * (kC1 + kC2 * r);
                pe->constPart[b] = n * (kC1 + kC2 * ldE);
                pe->activeLines[b] = static_cast<int32_t>(n * kC2 + 0.5f);
            }
        }
        sum += pe->bandPe[b];
        constSum += pe->constPart[b];
        activeSum += pe->activeLines[b];
    }
    pe->pe = sum;
    pe->constPartSum = constSum;
    pe->activeLinesSum = activeSum;
    return bandCount;
}

void AP_InitBitresParams(AP_BitresParams* params)
{
    params->longBlock = {0.2f, 0.95f, -0.05f, 0.3f, 0.1f, 0.95f, -0.1f, 0.5f};
    params->shortBlock = {0.2f, 0.75f, 0.0f, 0.2f, 0.1f, 0.75f, -0.05f, 0.6f};
}

void AP_AdjustPeMinMax(float* peMin, float* peMax, float pe)
{
    const float d = pe / 6.0f;
    float lo = *peMin;
    float hi = *peMax;
    if (pe > hi) {
        const float diff = pe - hi;
        lo += 0.3f * diff;
        hi += diff;
    } else if (pe < lo) {
        const float x = lo - pe;
        lo -= 0.14f * x;
        hi -= 0.07f * x;
    } else {
        lo += 0.3f * (pe - lo);
        hi -= 0.07f * (hi - pe);
    }
    if (hi - lo < d) {
        const float below = std::max(0.0f, pe - lo);
        const float above = std::max(0.0f, hi - pe);
        if (below + above > 0.0f) {
            hi = pe + above / (below + above) * d;
            lo = std::max(0.0f, pe - below / (below + above) * d);
        } else {
            // PE sits on both limits: no proportion to split by, so centre it.
            hi = pe + d * 0.5f;
            lo = std::max(0.0f, pe - d * 0.5f);
        }
    }
    *peMin = lo;
    *peMax = hi;
}

float AP_BitresFactor(int32_t reservoirBits, int32_t maxReservoirBits, int32_t averageBits, float pe,
                      int32_t windowSequence, float maxFactor, const AP_BitresParams* params, float* peMin,
                      float* peMax)
{
    // An empty reservoir size, an empty PE range or an average of 0 would put
    // a NaN or an infinity into the bit budget; each takes a finite reading.
    const float fill = maxReservoirBits != 0
                           ? static_cast<float>(reservoirBits) / static_cast<float>(maxReservoirBits)
                           : 0.0f;
    const AP_BitresSet& s = windowSequence == 2 ? params->shortBlock : params->longBlock;
    const float lo = *peMin;
    const float hi = *peMax;
    const float pex = std::min(std::max(pe, lo), hi);
    const float save = s.maxSave - (s.maxSave - s.minSave) / (s.clipSaveHigh - s.clipSaveLow) *
                                       (std::min(std::max(fill, s.clipSaveLow), s.clipSaveHigh) - s.clipSaveLow);
    const float spend = s.minSpend + (s.maxSpend - s.minSpend) / (s.clipSpendHigh - s.clipSpendLow) *
                                         (std::min(std::max(fill, s.clipSpendLow), s.clipSpendHigh) - s.clipSpendLow);
    const float position = hi - lo != 0.0f ? (pex - lo) / (hi - lo) : 0.5f;
    float factor = hi - lo != 0.0f ? 1.0f - save + (spend + save) / (hi - lo) * (pex - lo)
                                   : 1.0f - save + (spend + save) * position;
    if (averageBits != 0)
        factor = std::min(factor, static_cast<float>(reservoirBits) / static_cast<float>(averageBits) + 0.7f);
    AP_AdjustPeMinMax(peMin, peMax, pe);
    return std::min(factor, maxFactor);
}
