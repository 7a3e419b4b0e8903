// Band-wise mid/side decision of a channel pair (ms_used of ISO/IEC 14496-3).
#include <algorithm>
#include <cmath>

#include "ap_internal.h"

namespace {

struct PairBands {
    float* le;
    float* re;
    const float* me;
    const float* se;
    float* ls;
    float* rs;
    float* lt;
    float* rt;
    float* lr;
    float* rr;
    float* lsp;
    float* rsp;
    int32_t* ln;
    int32_t* rn;
    const int32_t* offsets;
};

void ConvertBand(const PairBands& p, int32_t b, float minThr)
{
    if (p.ln[b] != 0 && p.rn[b] != 0)
        return;  // the mask alone marks the noise of both channels as shared
    p.ln[b] = 0;
    p.rn[b] = 0;
    for (int32_t k = p.offsets[b]; k < p.offsets[b + 1]; ++k) {
        const float l = p.ls[k];
        const float r = p.rs[k];
        p.ls[k] = (l + r) * 0.5f;
        p.rs[k] = (l - r) * 0.5f;
    }
    p.lt[b] = minThr;
    p.rt[b] = minThr;
    p.le[b] = p.me[b];
    p.re[b] = p.se[b];
    const float ratio = std::min(p.lr[b], p.rr[b]);
    p.lr[b] = ratio;
    p.rr[b] = ratio;
    const float spread = std::min(p.lsp[b], p.rsp[b]) * 0.5f;
    p.lsp[b] = spread;
    p.rsp[b] = spread;
}

}  // namespace

AP_ElementAnalysis* AP_MsStereoDecision(
    const float* leftEnergies, const float* rightEnergies, const float* midEnergies, const float* sideEnergies,
    const float* leftSpectrum, const float* rightSpectrum, const float* leftThresholds,
    const float* rightThresholds, const float* leftRatios, const float* rightRatios, const float* leftSpread,
    const float* rightSpread, const int32_t* leftNoiseFlags, const int32_t* rightNoiseFlags,
    AP_ElementAnalysis* element, int32_t bandCount, int32_t bandsPerGroup, int32_t maxBandsPerGroup,
    const int32_t* groupedOffsets, int32_t independent, int32_t syncFailure)
{
    if (independent != 0) {
        element->msMaskPresent = 0;
        return element;
    }
    // The decision converts the pair's data in place; the read-only view of
    // the declaration is the callers' (the arrays are the channels' own).
    const PairBands p{const_cast<float*>(leftEnergies),  const_cast<float*>(rightEnergies),
                      midEnergies,                       sideEnergies,
                      const_cast<float*>(leftSpectrum),  const_cast<float*>(rightSpectrum),
                      const_cast<float*>(leftThresholds), const_cast<float*>(rightThresholds),
                      const_cast<float*>(leftRatios),    const_cast<float*>(rightRatios),
                      const_cast<float*>(leftSpread),    const_cast<float*>(rightSpread),
                      const_cast<int32_t*>(leftNoiseFlags), const_cast<int32_t*>(rightNoiseFlags),
                      groupedOffsets};
    int32_t* mask = element->msBandFlags;

    float ratioSum = 0.0f;
    float lossSum = 0.0f;
    int32_t counted = 0;
    int32_t msBands = 0;
    int32_t lrBands = 0;
    const int32_t step = bandsPerGroup > 0 ? bandsPerGroup : std::max(bandCount, 1);
    for (int32_t g = 0; g < bandCount; g += step) {
        for (int32_t j = 0; j < maxBandsPerGroup; ++j) {
            const int32_t b = g + j;
            if (b >= AP_PSY_GROUPED_BANDS)
                break;
            const float thrL = p.lt[b];
            const float thrR = p.rt[b];
            const float pLR = thrL / std::max(thrL, p.le[b]) * (thrR / std::max(thrR, p.re[b]));
            const float compared = syncFailure != 0 ? 20.0f * pLR : pLR;
            const float minThr = std::min(thrL, thrR);
            const float pMS = minThr / std::max(p.me[b], minThr) * (minThr / std::max(p.se[b], minThr));
            ratioSum += (pLR + 1e-9f) / (pMS + 1e-9f);
            ++counted;
            if (compared <= pMS) {
                mask[b] = 1;
                ++msBands;
                ConvertBand(p, b, minThr);
            } else {
                mask[b] = 0;
                ++lrBands;
                lossSum += compared - pMS;
            }
        }
    }

    int32_t kind = msBands == 0 ? 0 : (lrBands == 0 ? 2 : 1);
    element->msWeight =
        0.28f * std::atan(0.37f * (ratioSum / static_cast<float>(std::max(counted, 1)) - 6.5f)) + 1.25f;

    if (kind == 1 && lrBands < 11 && lossSum / static_cast<float>(lrBands) < 0.001f) {
        for (int32_t g = 0; g < bandCount; g += step) {
            for (int32_t j = 0; j < maxBandsPerGroup; ++j) {
                const int32_t b = g + j;
                if (b >= AP_PSY_GROUPED_BANDS)
                    break;
                if (mask[b] != 0)
                    continue;
                mask[b] = 1;
                ConvertBand(p, b, std::min(p.lt[b], p.rt[b]));
            }
        }
        kind = 2;
    }
    element->msMaskPresent = kind;
    return element;
}
