// Stereo pre-processing: at low rates each channel pair is cross-mixed by a
// width factor whose attenuation follows the pair's perceptual entropy, its
// channel balance and its side-to-mid ratio, measured on the previous frame.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "ap_internal.h"

void AP_FreeBufferArray(AP_WidthControl* state)
{
    if (!state)
        return;
    for (AP_WidthControlElement* element : state->elements)
        std::free(element);
    std::free(state);
}

int32_t AP_CreateWidthControl(int32_t enable, AP_WidthControl** out, int32_t sampleRate, int32_t bitRate,
                              float activeRatio, float bandwidth, AP_ChannelConfig config)
{
    if (enable == 0)
        return 0;
    auto* state = static_cast<AP_WidthControl*>(AP_Calloc(1, sizeof(AP_WidthControl)));
    if (!state)
        return -1;
    const float fs = static_cast<float>(sampleRate);
    const bool tooHigh = (sampleRate <= 24000 && bitRate >= 60000) || (sampleRate > 24000 && bitRate >= 120000);
    int32_t made = 0;
    if (!tooHigh) {
        for (int32_t i = 0; i < config.elementCount && i < AP_MAX_ELEMENTS; ++i) {
            const AP_ElementConfig& e = config.elements[i];
            if (e.elementType != AP_ID_CPE)
                continue;
            auto* r = static_cast<AP_WidthControlElement*>(AP_Calloc(1, sizeof(AP_WidthControlElement)));
            if (!r) {
                AP_FreeBufferArray(state);
                return -1;
            }
            state->elements[i] = r;
            ++made;
            const float bits = static_cast<float>(config.avgFrameBits) * e.share;
            const float k = sampleRate <= 24000 ? 1.25e6f : 3.1e6f;
            r->active = 1;
            r->peScale = activeRatio * k / (bits * bandwidth);
            r->riseRate = (22050.0f / fs) * 400.0f / bits;
            r->fallRate = (22050.0f / fs) * 200.0f / bits;
            r->smoothedPe = 7000.0f;
            r->sideToMidDb = -10.0f;
            const float denominator = static_cast<float>(bitRate) - fs * fs / 72000.0f;
            float attScale = denominator > 0.0f ? 400000.0f / denominator : 1.0f;
            r->attScale = std::max(attScale, 1.0f);
            r->attenuation = 12.0f * std::max(0.0f, 1.0f - bits / 2600.0f);
        }
    }
    if (made == 0) {
        AP_FreeBufferArray(state);
        return 0;
    }
    state->fixedAttenuation = 0.0f;
    state->maxAttenuation = 12.0f;
    state->levelDiffLow = 10.0f;
    state->levelDiffHigh = 30.0f;
    state->sideRatioLow = 0.0f;
    state->sideRatioHigh = 15.0f;
    state->peLow = 700.0f;
    state->peHigh = 1200.0f;
    state->peFactorMax = 100.0f;
    *out = state;
    return 0;
}

int32_t AP_ApplyWidthControl(float* first, float* second, int32_t stride, AP_WidthControl* state,
                             AP_WidthControlElement* element, int32_t count)
{
    if (!state || !element)
        return 0;
    AP_WidthControlElement& s = *element;
    const float w = s.width;
    const float A = s.energyLeft;
    const float B = s.energyRight;
    const float M = s.energyMid;
    const float S = s.energySide;
    const float prev = s.attenuation;

    // 1. Undo last frame's mixing to get the channel levels.
    const float T = 2.0f * M * (1.0f - w * w);
    const float P = B * (1.0f - w) + A * (1.0f + w) - T;
    const float Q = A * (1.0f - w) + B * (1.0f + w) - T;
    const float D = P != 0.0f && Q != 0.0f ? std::fabs(10.0f * std::log10(std::fabs(P / Q))) : state->levelDiffHigh;

    // 2.-3.
    const float C = std::fabs(10.0f * std::log10((A + 1.0f + B) / (s.lastEnergy + 1.0f)));
    s.sideToMidDb = 0.9f * s.sideToMidDb + 0.1f * 10.0f * std::log10((S + 1.0f) / (M + 1.0f));

    // 4. Stereo factor.
    const float R = s.sideToMidDb;
    float g;
    if (R <= state->sideRatioLow)
        g = 1.0f;
    else if (R <= state->sideRatioHigh)
        g = (state->sideRatioHigh - R) / (state->sideRatioHigh - state->sideRatioLow);
    else
        g = 0.0f;
    if (D > state->levelDiffLow) {
        if (D <= state->levelDiffHigh)
            g *= (state->levelDiffHigh - D) / (state->levelDiffHigh - state->levelDiffLow);
        else
            g = 0.0f;
    }

    // 5.-6.
    const float X = s.smoothedPe * s.peScale;
    float p = X > state->peLow ? (X - state->peLow) / (state->peHigh - state->peLow) : 0.0f;
    p = std::min(p, state->peFactorMax);
    float att = std::min(p * g * s.attScale, state->maxAttenuation);

    // 7. Hysteresis.
    if (std::fabs(att - prev) < 1.0f && att != 0.0f)
        att = prev;

    // 8. Rate limits.
    const float h = std::max(0.2f * C, 1.0f) * (prev + 6.0f) / (D + 10.0f);
    float up = std::max(D - s.lastLevelDiff, 3.0f);
    up = std::min(up * up / 9.0f * h, 5.0f);
    const float fall = std::min(up * s.fallRate, 0.8f * prev);
    float down = std::max(s.lastLevelDiff - D, 3.0f);
    down = std::min(down * down / 9.0f * h, 5.0f);
    const float rise = down * s.riseRate;
    att = std::min(att, prev + rise);
    att = std::max(att, prev - fall);

    // 9. Balance limit.
    const float lo = std::min(A, B);
    const float hi = std::max(A, B);
    const float balance = (lo + 1e-05f) / (hi + 1e-05f);
    const float q = std::max(0.1f, 1.0f - 1000.0f * balance * balance);
    s.balanceLimit = 0.7f * s.balanceLimit + 0.3f * (-20.0f * std::log(q));
    att = std::min(att, s.balanceLimit);

    // 10.
    s.attenuation = state->fixedAttenuation != 0.0f ? state->fixedAttenuation : att;

    // 11. Mixing in place.
    if (s.active != 0) {
        const float width = std::pow(10.0f, -0.05f * s.attenuation);
        s.width = width;
        const float a = (1.0f + width) * 0.5f;
        const float b = (1.0f - width) * 0.5f;
        for (int32_t i = 0; i < count; ++i) {
            const float l = first[i * stride];
            const float r = second[i * stride];
            first[i * stride] = a * l + b * r;
            second[i * stride] = a * r + b * l;
        }
    }

    // 12.
    s.lastLevelDiff = D;
    s.lastEnergy = A + B;
    return 0;
}

int32_t AP_UpdateElementStats(const AP_ChannelAnalysis* first, const AP_ChannelAnalysis* second,
                              const AP_ElementCoding* coding, const AP_WidthControl* state,
                              AP_WidthControlElement* element, float msWeight)
{
    if (!state || !element || element->active == 0)
        return 0;
    element->energyLeft = first->energyTotal;
    element->energyRight = second->energyTotal;
    element->energyMid = first->energyMsTotal;
    element->energySide = second->energyMsTotal;
    element->smoothedPe =
        0.9f * element->smoothedPe + 0.1f * msWeight * (coding->pe + 16.67f * (element->attenuation - 9.0f));
    return 0;
}
