// TNS encoding: quantisation of the reflection coefficients to the
// resolution of ISO/IEC 14496-3, order choice, adaptive lattice filtering of
// the spectrum, the tns_data side information and the threshold factors.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "ap_internal.h"

namespace {

// Quantiser of R-bit coefficients (R = 1..4), h = 2^(R-1): 2h - 1 ascending
// thresholds and the 2h inverse-quantisation values for indices -h..h-1.
struct TnsQuantiser {
    float thresholds[4][15];
    float values[4][16];
};

TnsQuantiser BuildQuantiser()
{
    TnsQuantiser q{};
    const double halfPi = std::numbers::pi / 2.0;
    for (int32_t r = 1; r <= 4; ++r) {
        const int32_t h = 1 << (r - 1);
        const double qPlus = (h - 0.5) / halfPi;
        const double qMinus = (h + 0.5) / halfPi;
        for (int32_t i = -h + 1; i <= h - 1; ++i)
            q.thresholds[r - 1][i + h - 1] = static_cast<float>(std::sin((i - 0.5) / (i > 0 ? qPlus : qMinus)));
        for (int32_t n = -h; n <= h - 1; ++n)
            q.values[r - 1][n + h] = static_cast<float>(std::sin(n / (n >= 0 ? qPlus : qMinus)));
    }
    return q;
}

const TnsQuantiser& Quantiser()
{
    static const TnsQuantiser quantiser = BuildQuantiser();
    return quantiser;
}

// One line through the lattice (analysis) filter of order p >= 1.
inline float Lattice(float x, const float* k, int32_t p, float* state)
{
    float f = x;
    float g = x;
    for (int32_t i = 0; i < p - 1; ++i) {
        const float t = f * k[i] + state[i];
        f = f + k[i] * state[i];
        state[i] = g;
        g = t;
    }
    f = f + k[p - 1] * state[p - 1];
    state[p - 1] = g;
    return f;
}

}  // namespace

int32_t AP_TnsFilterAdaptive(float* spectrum, int32_t* startBand, float* scratch, int32_t lineLimit,
                             const float* coefs, int32_t order, const int32_t* bandOffsets,
                             const float* bandEnergies, int32_t stopBand)
{
    const int32_t* off = bandOffsets;
    int32_t s = stopBand;
    while (s > 0 && off[s] > lineLimit)
        --s;
    // The bands tried one by one end at the middle of the range; never below
    // the start band, so that no line under the signalled range is filtered.
    const int32_t m = std::max((s + *startBand) >> 1, *startBand);

    float state[AP_TNS_MAX_ORDER] = {};
    float factor = 1.1f;
    int32_t start = *startBand;
    for (int32_t b = *startBand; b < m; ++b) {
        float sum = 0.0f;
        for (int32_t i = off[b]; i < off[b + 1]; ++i) {
            const float y = Lattice(spectrum[i], coefs, order, state);
            scratch[i] = y;
            sum += y * y;
        }
        if (sum > factor * bandEnergies[b]) {
            // The filter would raise this band too much: start above it.
            start = b + 1;
            std::fill(state, state + AP_TNS_MAX_ORDER, 0.0f);
            factor = 1.1f;
        } else {
            factor = std::min(factor + 0.4f, 2.8f);
        }
    }
    for (int32_t i = off[start]; i < off[m]; ++i)
        spectrum[i] = scratch[i];
    const int32_t end = std::min(off[stopBand], lineLimit);
    for (int32_t i = off[m]; i < end; ++i)
        spectrum[i] = Lattice(spectrum[i], coefs, order, state);
    *startBand = start;
    return start;
}

int32_t AP_TnsEncode(AP_TnsInfo* info, AP_TnsData* data, AP_TnsConfig config, float* spectrum, float* scratch,
                     int32_t bandCount, const int32_t* bandOffsets, const float* bandEnergies, int32_t window,
                     int32_t blockType, int32_t cutoffLine)
{
    const bool isShort = blockType == 2;
    AP_TnsWindow* win = isShort ? &data->shortBlock.windows[window] : &data->longBlock.window;
    float* factors = isShort ? data->shortBlock.factors[window] : data->longBlock.factors;
    const int32_t factorCount = isShort ? AP_PSY_GROUPED_BANDS : AP_PSY_BAND_VALUES;

    const int32_t r = config.coefResolution;
    if (win->active == 0 || r < 1 || r > 4) {
        info->tnsActive[window] = 0;
        return 0;
    }

    // Quantise: the index counts the thresholds strictly below the value, so
    // a value on a threshold takes the lower index.
    const TnsQuantiser& q = Quantiser();
    const int32_t h = 1 << (r - 1);
    const int32_t maxOrder = std::min(config.maxOrder, AP_TNS_MAX_ORDER);
    for (int32_t i = 0; i < maxOrder; ++i) {
        int32_t above = 0;
        for (int32_t t = 0; t < 2 * h - 1; ++t)
            if (win->coefs[i] > q.thresholds[r - 1][t])
                ++above;
        const int32_t index = above - h;
        info->coefIndices[window][i] = index;
        win->coefs[i] = q.values[r - 1][index + h];
    }

    int32_t order = 0;
    for (int32_t i = 0; i < maxOrder; ++i)
        if (std::fabs(win->coefs[i]) > 0.1f)
            order = i + 1;

    // Shorten the filter where a higher order gains less than its penalty.
    if (config.orderPenalty > 0.0f && order > 0) {
        const float* k = win->coefs;
        float p = 1.0f - k[0] * k[0];
        const float cost0 = std::log(p) + config.orderPenalty;
        int32_t best = (info->coefIndices[window][0] == 0 || cost0 > 0.0f) ? -1 : 0;
        float reference = cost0;
        for (int32_t i = 1; i < order; ++i) {
            p *= 1.0f - k[i] * k[i];
            const float cost = std::log(p) + static_cast<float>(i + 1) * config.orderPenalty;
            if (cost < reference) {
                reference = cost;
                best = i;
            }
        }
        if (best + 1 < order)
            order = best + 1;
    }

    if (order == 0) {
        win->active = 0;
        info->tnsActive[window] = 0;
        return 0;
    }

    info->tnsActive[window] = 1;
    if (!isShort)
        for (int32_t w = 1; w < 8; ++w)
            info->tnsActive[w] = 0;
    info->coefResolution[window] = r;
    info->direction[window] = 0;
    info->order[window] = order;

    int32_t start = config.startBand;
    AP_TnsFilterAdaptive(spectrum, &start, scratch + 128 * window, cutoffLine, win->coefs, order, bandOffsets,
                         bandEnergies, config.stopBand);
    info->tnsBands[window] = bandCount - start;

    if (config.factorFlags & 1)
        for (int32_t b = config.lowFactorBand; b < std::min(start, factorCount); ++b)
            factors[b] = 0.25f;
    if (config.factorFlags & 2)
        for (int32_t b = std::max(start, config.highFactorBand); b < std::min(config.factorEndBand, factorCount); ++b)
            factors[b] = 1.67f;
    return 0;
}

void AP_ApplyTnsMult(const float* factors, AP_TnsWindow window, float* thresholds, int32_t bandCount)
{
    if (window.active == 0)
        return;
    for (int32_t b = 0; b < bandCount; ++b)
        thresholds[b] *= factors[b];
}
