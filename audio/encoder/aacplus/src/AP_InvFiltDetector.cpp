// Inverse-filtering detector: per noise band, compares how tonal the input
// high band is with how tonal its patched low band would be and picks
// bs_invf_mode from a decision table, with hysteresis and an energy offset.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ap_internal.h"

const AP_InvFiltParams AP_INVF_PARAMS_SPEECH = {
    {1.0f, 10.0f, 14.0f, 19.0f},
    {0.0f, 3.0f, 7.0f, 10.0f},
    {-20.0f, -15.0f, -10.0f, -5.0f},
    1.0f,
    {-4, -3, -2, -1, 0},
    {{2, 2, 1, 0, 0}, {2, 2, 1, 0, 0}, {3, 2, 2, 0, 0}, {3, 3, 2, 0, 0}, {3, 3, 2, 0, 0}},
    {{2, 2, 1, 0, 0}, {2, 2, 1, 0, 0}, {3, 2, 2, 0, 0}, {3, 3, 2, 0, 0}, {3, 3, 2, 0, 0}},
};

const AP_InvFiltParams AP_INVF_PARAMS_GENERAL = {
    {1.0f, 10.0f, 14.0f, 19.0f},
    {0.0f, 3.0f, 7.0f, 10.0f},
    {-20.0f, -15.0f, -10.0f, -5.0f},
    1.0f,
    {-4, -3, -2, -1, 0},
    {{2, 1, 0, 0, 0}, {2, 1, 0, 0, 0}, {3, 2, 1, 0, 0}, {3, 3, 2, 0, 0}, {3, 3, 2, 0, 0}},
    {{1, 1, 1, 0, 0}, {1, 1, 1, 0, 0}, {3, 2, 2, 0, 0}, {3, 3, 2, 0, 0}, {3, 3, 2, 0, 0}},
};

const float AP_INVF_SMOOTHING[5][5] = {
    {1.0f},
    {0.333333313f, 0.666666627f},
    {0.125f, 0.375f, 0.5f},
    {0.058578599f, 0.2f, 0.341421396f, 0.4f},
    {0.031830501f, 0.115163803f, 0.218169495f, 0.301502794f, 0.333333313f},
};

namespace {

constexpr int kSmoothingLength = 2;

int32_t Region(float x, const float* borders)
{
    if (x < borders[0])
        return 0;
    for (int32_t i = 1; i <= 3; ++i)
        if (x < borders[i])
            return i;
    return 4;
}

}  // namespace

ErrorStatus AP_InvFiltSetBands(AP_InvFiltDetector* det, const int32_t* bandTable, int32_t bandCount,
                               int32_t mustBeZero)
{
    if (mustBeZero != 0 || !det || !bandTable || bandCount < 1 || bandCount > AP_INVF_MAX_BANDS)
        return &genericError;
    std::memcpy(det->bandTable, bandTable, static_cast<size_t>(bandCount + 1) * sizeof(int32_t));
    det->bandCount = bandCount;
    return nullptr;
}

void AP_FreeInvFiltDetector(AP_InvFiltDetector* det)
{
    if (!det)
        return;
    // One block holds every history; the first band points at its start.
    std::free(det->bands[0].inputHistory);
    std::free(det->bandTable);
    std::free(det);
}

ErrorStatus AP_CreateInvFiltDetector(AP_InvFiltDetector** out, int32_t mustBeZero, const int32_t* bandTable,
                                     int32_t bandCount, int32_t speech)
{
    if (!out || mustBeZero != 0)
        return &genericError;
    auto* det = static_cast<AP_InvFiltDetector*>(AP_Calloc(1, sizeof(AP_InvFiltDetector)));
    if (!det)
        return &genericError;
    det->smoothingLength = kSmoothingLength;
    const int32_t taps = kSmoothingLength + 1;
    auto* histories = static_cast<float*>(AP_Calloc(2 * AP_INVF_MAX_BANDS * taps, sizeof(float)));
    det->bandTable = static_cast<int32_t*>(AP_Calloc(AP_INVF_MAX_BANDS + 1, sizeof(int32_t)));
    if (histories) {
        for (int32_t b = 0; b < AP_INVF_MAX_BANDS; ++b) {
            det->bands[b].inputHistory = histories + 2 * b * taps;
            det->bands[b].sbrHistory = histories + (2 * b + 1) * taps;
        }
    }
    if (!histories || !det->bandTable || AP_InvFiltSetBands(det, bandTable, bandCount, mustBeZero) != nullptr) {
        AP_FreeInvFiltDetector(det);
        return &genericError;
    }
    det->params = speech ? &AP_INVF_PARAMS_SPEECH : &AP_INVF_PARAMS_GENERAL;
    *out = det;
    return nullptr;
}

void AP_InvFiltDetectorValues(AP_InvFiltDetector* det, int32_t band, float* const* ratioRows,
                              const float* estimateEnergies, const int32_t* sourceBand, int32_t firstEstimate,
                              int32_t endEstimate)
{
    AP_InvFiltBandValues& v = det->bands[band];
    const int32_t lo = det->bandTable[band];
    const int32_t hi = det->bandTable[band + 1];
    const int32_t n = endEstimate - firstEstimate;
    float inputSum = 0.0f;
    float sbrSum = 0.0f;
    float energy = 0.0f;
    if (n > 0) {
        for (int32_t k = lo; k < hi; ++k) {
            float in = 0.0f;
            float sbr = 0.0f;
            for (int32_t e = firstEstimate; e < endEstimate; ++e) {
                in += ratioRows[e][k];
                if (sourceBand[k] >= 0)
                    sbr += ratioRows[e][sourceBand[k]];
            }
            inputSum += in / static_cast<float>(n);
            sbrSum += sbr / static_cast<float>(n);
        }
        for (int32_t e = firstEstimate; e < endEstimate; ++e)
            energy += estimateEnergies[e];
        energy /= static_cast<float>(n);
    }
    v.meanEnergy = energy;
    const int32_t width = hi - lo;
    const int32_t taps = det->smoothingLength + 1;
    for (int32_t i = 0; i + 1 < taps; ++i) {
        v.inputHistory[i] = v.inputHistory[i + 1];
        v.sbrHistory[i] = v.sbrHistory[i + 1];
    }
    v.inputHistory[taps - 1] = width > 0 ? inputSum / static_cast<float>(width) : 0.0f;
    v.sbrHistory[taps - 1] = width > 0 ? sbrSum / static_cast<float>(width) : 0.0f;
    const float* weights = AP_INVF_SMOOTHING[det->smoothingLength];
    float smoothInput = 0.0f;
    float smoothSbr = 0.0f;
    for (int32_t i = 0; i < taps; ++i) {
        smoothInput += weights[i] * v.inputHistory[i];
        smoothSbr += weights[i] * v.sbrHistory[i];
    }
    v.smoothInput = smoothInput;
    v.smoothSbr = smoothSbr;
}

int32_t AP_InvFiltDecide(AP_InvFiltDetector* det, int32_t band, int32_t transient)
{
    const AP_InvFiltParams& p = *det->params;
    const AP_InvFiltBandValues& v = det->bands[band];
    const double ln2 = std::log(2.0);
    const float qSbr = static_cast<float>(3.0 / ln2 * std::log(v.smoothSbr + 1e-12));
    const float qIn = static_cast<float>(3.0 / ln2 * std::log(v.smoothInput + 1e-12));
    const float en = static_cast<float>(1.5 / ln2 * std::log(v.meanEnergy + 9.313225746154785e-22));

    float sbrBorders[4];
    float inputBorders[4];
    std::memcpy(sbrBorders, p.sbrBorders, sizeof(sbrBorders));
    std::memcpy(inputBorders, p.inputBorders, sizeof(inputBorders));
    // Hysteresis: the region chosen last frame widens by one step either way.
    const int32_t lastPatch = det->lastPatchRegion[band];
    if (lastPatch < 4)
        sbrBorders[lastPatch] += p.hysteresis;
    if (lastPatch > 0)
        sbrBorders[lastPatch - 1] -= p.hysteresis;
    const int32_t lastInput = det->lastInputRegion[band];
    if (lastInput < 4)
        inputBorders[lastInput] += p.hysteresis;
    if (lastInput > 0)
        inputBorders[lastInput - 1] -= p.hysteresis;

    const int32_t l = Region(qSbr, sbrBorders);
    const int32_t t = Region(qIn, inputBorders);
    const int32_t m = Region(en, p.energyBorders);
    det->lastPatchRegion[band] = l;
    det->lastInputRegion[band] = t;
    const int32_t mode = (transient ? p.transientTable[l][t] : p.table[l][t]) + p.energyOffsets[m];
    return mode < 0 ? 0 : mode;
}

void AP_DetectInvFilt(AP_InvFiltDetector* det, float* const* ratioRows, const float* estimateEnergies,
                      const int32_t* sourceBand, int32_t firstEstimate, int32_t endEstimate, int32_t transient,
                      int32_t* invfLevels, int32_t integerInput)
{
    (void)integerInput;  // only the float path exists
    for (int32_t b = 0; b < det->bandCount; ++b) {
        AP_InvFiltDetectorValues(det, b, ratioRows, estimateEnergies, sourceBand, firstEstimate, endEstimate);
        invfLevels[b] = AP_InvFiltDecide(det, b, transient);
    }
}
