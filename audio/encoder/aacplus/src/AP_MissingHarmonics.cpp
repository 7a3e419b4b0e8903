// Missing-harmonics detector: finds high bands holding a strong sinusoid that
// the copied-up patch would not reproduce (bs_add_harmonic), and the
// envelope compensation of the neighbour band that the sinusoid spills into.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ap_internal.h"

namespace {

template <typename T>
T** NewRows(int32_t rows, int32_t columns)
{
    // Row pointers and cells in one block.
    const size_t head = static_cast<size_t>(rows) * sizeof(T*);
    auto* block = static_cast<unsigned char*>(AP_Calloc(1, head + static_cast<size_t>(rows) * columns * sizeof(T)));
    if (!block)
        return nullptr;
    auto** r = reinterpret_cast<T**>(block);
    T* cells = reinterpret_cast<T*>(block + head);
    for (int32_t i = 0; i < rows; ++i)
        r[i] = cells + static_cast<size_t>(i) * columns;
    return r;
}

// Rotates the first rows of a row set: rows 0 .. shift - 1 take the rows
// `step` further on; the freed rows are cleared.
template <typename T>
void ShiftRows(T** rows, int32_t count, int32_t shift, int32_t step)
{
    for (int32_t i = 0; i < shift; ++i)
        std::memcpy(rows[i], rows[i + step], AP_MH_MAX_BANDS * sizeof(T));
    for (int32_t i = shift; i < count; ++i)
        std::memset(rows[i], 0, AP_MH_MAX_BANDS * sizeof(T));
}

void ClearBand(AP_MissingHarmonicsDetector* det, int32_t first, int32_t band, int32_t* addHarmonic)
{
    addHarmonic[band] = 0;
    for (int32_t i = first; i < det->estimateCount; ++i)
        det->decisionRows[i][band] = 0;
}

// Largest quota over all estimates of [first, count) and the QMF bands of a
// band; the first of equal values wins.
void BandPeak(float* const* ratioRows, int32_t first, int32_t count, int32_t lo, int32_t hi, int32_t* eOut,
              int32_t* kOut, float* mOut)
{
    float m = 0.0f;
    int32_t e0 = first;
    int32_t k0 = lo;
    for (int32_t e = first; e < count; ++e)
        for (int32_t k = lo; k < hi; ++k)
            if (ratioRows[e][k] > m) {
                m = ratioRows[e][k];
                e0 = e;
                k0 = k;
            }
    *eOut = e0;
    *kOut = k0;
    *mOut = m;
}

}  // namespace

void AP_FreeMissingHarmonicsDetector(AP_MissingHarmonicsDetector* det)
{
    if (!det)
        return;
    std::free(det->decisionRows);
    std::free(det->diffRows);
    std::free(det->inputFlatnessRows);
    std::free(det->patchFlatnessRows);
    std::free(det->guideSets);
    std::free(det);
}

ErrorStatus AP_CreateMissingHarmonicsDetector(AP_MissingHarmonicsDetector** out, int32_t ignored, int32_t sampleRate,
                                              const int32_t* bandTable, int32_t bandCount, int32_t qmfBandCount,
                                              int32_t estimateCount, int32_t estimateShift,
                                              int32_t estimatesPerFrame, int32_t mustBeZero)
{
    (void)ignored;
    (void)bandTable;
    (void)qmfBandCount;
    if (!out || mustBeZero != 0 || estimateCount < 1 || bandCount < 0 || bandCount > AP_MH_MAX_BANDS)
        return &genericError;
    auto* det = static_cast<AP_MissingHarmonicsDetector*>(AP_Calloc(1, sizeof(AP_MissingHarmonicsDetector)));
    if (!det)
        return &genericError;
    det->decisionRows = NewRows<int32_t>(estimateCount, AP_MH_MAX_BANDS);
    det->diffRows = NewRows<float>(estimateCount, AP_MH_MAX_BANDS);
    det->inputFlatnessRows = NewRows<float>(estimateCount, AP_MH_MAX_BANDS);
    det->patchFlatnessRows = NewRows<float>(estimateCount, AP_MH_MAX_BANDS);
    det->guideSets = static_cast<AP_MhGuideSet*>(AP_Calloc(static_cast<size_t>(estimateCount) + 1,
                                                             sizeof(AP_MhGuideSet)));
    if (!det->decisionRows || !det->diffRows || !det->inputFlatnessRows || !det->patchFlatnessRows ||
        !det->guideSets) {
        AP_FreeMissingHarmonicsDetector(det);
        return &genericError;
    }
    det->bandCount = bandCount;
    det->sampleRate = sampleRate;
    det->transientOffset = 4;
    det->estimateShift = estimateShift;
    det->estimateCount = estimateCount;
    det->estimatesPerFrame = estimatesPerFrame;
    det->slotCount = 16;
    det->transientWindow = 9;
    const bool rate32 = sampleRate == 32000;
    det->diffLimit = rate32 ? 25.0f : 20.0f;
    det->diffGuideLimit = 1.26f;
    det->toneLimit = 15.0f;
    det->toneGuideLimit = 1.26f;
    det->patchFlatnessLimit = 0.3f;
    det->inputFlatnessLimit = 0.1f;
    det->toneGuideDecay = 0.3f;
    det->diffGuideDecay = 0.5f;
    det->lowPassDrop = rate32 ? 0.998f : 0.995f;
    det->lowPassBelow = rate32 ? 0.998f : 0.995f;
    det->lowPassFlat = 0.8f;
    det->maxCompensation = 50;
    *out = det;
    return nullptr;
}

int32_t AP_MhTransientGate(AP_MissingHarmonicsDetector* det, const AP_SbrFrameInfo* frameInfo,
                           const int32_t* transient, int32_t* start)
{
    const int32_t position = transient[0];
    const int32_t flag = transient[1];
    int32_t handled = 0;
    *start = 0;
    if (flag) {
        const int32_t at = det->transientOffset + position;
        if (at < frameInfo->borders[frameInfo->envCount]) {
            handled = 1;
            if (det->estimatesPerFrame < 2)
                *start = det->estimatesPerFrame;
            else
                *start = at <= det->slotCount / 2 ? det->estimatesPerFrame / 2 : det->estimatesPerFrame;
        }
    } else if (det->prevTransientFlag == 1 && det->prevTransientHandled == 0) {
        handled = 1;
        *start = 0;
    }
    int32_t allowed = handled;
    if (!handled && det->prevTransientHandled == 1 &&
        std::abs(frameInfo->borders[0] + det->slotCount - det->transientOffset - det->prevTransientPos) <
            det->transientWindow) {
        allowed = 1;
        *start = 0;
    }
    det->prevTransientFlag = flag;
    det->prevTransientHandled = handled;
    det->prevTransientPos = position;
    return allowed;
}

void AP_MhMeasureRows(AP_MissingHarmonicsDetector* det, float* const* ratioRows, const int32_t* sourceBand,
                      const int32_t* bandTable, int32_t bandCount)
{
    const int32_t count = det->estimateCount;
    ShiftRows(det->diffRows, count, det->estimateShift, det->estimatesPerFrame);
    ShiftRows(det->inputFlatnessRows, count, det->estimateShift, det->estimatesPerFrame);
    ShiftRows(det->patchFlatnessRows, count, det->estimateShift, det->estimatesPerFrame);
    for (int32_t e = det->estimateShift; e < count; ++e) {
        const float* q = ratioRows[e];
        for (int32_t b = 0; b < bandCount; ++b) {
            const int32_t lo = bandTable[b];
            const int32_t hi = bandTable[b + 1];
            float maxIn = 0.0f;
            float maxSbr = 0.0f;
            for (int32_t k = lo; k < hi; ++k) {
                maxIn = std::max(maxIn, q[k]);
                maxSbr = std::max(maxSbr, q[sourceBand[k]]);
            }
            det->diffRows[e][b] = maxSbr >= 1.0f ? maxIn / maxSbr : maxIn;
            float sfmOrig = 1.0f;
            float sfmSbr = 1.0f;
            const int32_t width = hi - lo;
            if (width >= 2) {
                double productIn = 1.0;
                double productSbr = 1.0;
                double sumIn = 0.0;
                double sumSbr = 0.0;
                for (int32_t k = lo; k < hi; ++k) {
                    productIn *= q[k];
                    productSbr *= q[sourceBand[k]];
                    sumIn += q[k];
                    sumSbr += q[sourceBand[k]];
                }
                if (sumIn != 0.0)
                    sfmOrig = static_cast<float>(std::pow(productIn, 1.0 / width) / (sumIn / width));
                if (sumSbr != 0.0)
                    sfmSbr = static_cast<float>(std::pow(productSbr, 1.0 / width) / (sumSbr / width));
            }
            det->inputFlatnessRows[e][b] = sfmOrig;
            det->patchFlatnessRows[e][b] = sfmSbr;
        }
    }
}

void AP_MhDetectEstimate(AP_MissingHarmonicsDetector* det, int32_t estimate, const float* quota,
                         const int32_t* bandTable, int32_t bandCount, AP_MhGuideSet* previous, AP_MhGuideSet* next)
{
    const float* d = det->diffRows[estimate];
    const float* sfmOrig = det->inputFlatnessRows[estimate];
    const float* sfmSbr = det->patchFlatnessRows[estimate];
    int32_t* detected = det->decisionRows[estimate];
    float* gd = previous->diffGuide;
    float* go = previous->toneGuide;

    for (int32_t b = 0; b < bandCount; ++b) {
        float t = det->diffLimit;
        if (gd[b] != 0.0f)
            t = std::min(det->diffLimit, std::max(det->diffGuideLimit, det->diffGuideDecay * gd[b]));
        if (d[b] > t) {
            detected[b] = 1;
            next->diffGuide[b] = d[b];
        } else if (gd[b] != 0.0f) {
            // A lost difference guide leaves a low tonality guide behind.
            go[b] = det->toneGuideLimit;
        }
    }
    for (int32_t b = 0; b < bandCount; ++b) {
        if (go[b] == 0.0f)
            continue;
        const float t = std::min(det->toneLimit, std::max(det->toneGuideLimit, det->toneGuideDecay * go[b]));
        for (int32_t k = bandTable[b]; k < bandTable[b + 1]; ++k)
            if (quota[k] > t) {
                detected[b] = 1;
                next->toneGuide[b] = quota[k];
            }
    }
    const float neighbourLimit = 1.0f / det->toneLimit;
    for (int32_t b = 0; b < bandCount; ++b) {
        if (detected[b])
            continue;
        const int32_t lo = bandTable[b];
        const int32_t hi = bandTable[b + 1];
        if (hi - lo >= 2) {
            if (sfmSbr[b] > det->patchFlatnessLimit && sfmOrig[b] < det->inputFlatnessLimit)
                for (int32_t k = lo; k < hi; ++k)
                    if (quota[k] > det->toneLimit) {
                        detected[b] = 1;
                        next->toneGuide[b] = quota[k];
                    }
        } else if (hi - lo == 1 && b < bandCount - 1 && quota[lo] > det->toneLimit) {
            const bool quietNeighbour =
                d[b + 1] < neighbourLimit || (b > 0 && d[b - 1] < neighbourLimit);
            if (quietNeighbour) {
                detected[b] = 1;
                next->toneGuide[b] = quota[lo];
            }
        }
    }
}

void AP_MhCleanUp(AP_MissingHarmonicsDetector* det, int32_t first, int32_t allowed, float* const* ratioRows,
                  int32_t* const* ratioSigns, int32_t* addHarmonic, const int32_t* bandTable, int32_t bandCount,
                  const float* bandEnergies)
{
    const int32_t count = det->estimateCount;
    for (int32_t b = 0; b < bandCount; ++b)
        for (int32_t i = first; i < count; ++i)
            if (det->decisionRows[i][b])
                addHarmonic[b] = 1;

    if (!allowed) {
        // No new harmonics during a transient.
        for (int32_t b = 0; b < bandCount; ++b)
            if (addHarmonic[b] && !det->lastDecision[b])
                ClearBand(det, first, b, addHarmonic);
        return;
    }

    // One sinusoid seen in two neighbouring bands is kept in one of them.
    for (int32_t b = 0; b + 1 < bandCount; ++b) {
        if (!addHarmonic[b] || !addHarmonic[b + 1])
            continue;
        int32_t e1, k1, e2, k2;
        float m1, m2;
        BandPeak(ratioRows, first, count, bandTable[b], bandTable[b + 1], &e1, &k1, &m1);
        BandPeak(ratioRows, first, count, bandTable[b + 1], bandTable[b + 2], &e2, &k2, &m2);
        if (k2 - k1 >= 2)
            continue;
        if (det->lastDecision[b] && !det->lastDecision[b + 1]) {
            ClearBand(det, first, b + 1, addHarmonic);
        } else if (det->lastDecision[b + 1] && !det->lastDecision[b]) {
            ClearBand(det, first, b, addHarmonic);
        } else if (m1 > m2) {
            if (ratioSigns[e1][k2] < 0 && ratioSigns[e1][k1] > 0)
                ClearBand(det, first, b + 1, addHarmonic);
        } else {
            if (ratioSigns[e2][k2] < 0 && ratioSigns[e2][k1] > 0)
                ClearBand(det, first, b, addHarmonic);
        }
    }

    // A sharp low-pass edge in the input looks tonal but is no sinusoid.
    if (bandCount < 1)
        return;
    const float* E = bandEnergies;
    const int32_t top = bandTable[bandCount];
    float maxDrop = 0.0f;
    int32_t edge = top;
    for (int32_t k = top - 3; k > bandTable[0]; --k) {
        if (E[k] == 0.0f)
            continue;
        const float drop = (E[k] - E[k + 2]) / E[k];
        if (drop > maxDrop) {
            maxDrop = drop;
            edge = k;
        }
        if (drop > det->lowPassDrop)
            break;
    }
    float maxChange = 0.0f;
    for (int32_t k = top - 3; k >= edge + 3; --k) {
        const float larger = std::max(E[k], E[k + 2]);
        if (larger != 0.0f)
            maxChange = std::max(maxChange, std::fabs(E[k] - E[k + 2]) / larger);
    }
    if (maxDrop > det->lowPassDrop && maxChange < det->lowPassFlat) {
        for (int32_t j = edge - 1; j >= edge - 4 && j >= 0; --j)
            if (E[j] == 0.0f || (E[j] - E[edge + 2]) / E[j] < det->lowPassBelow)
                return;
        for (int32_t b = 0; b < bandCount; ++b)
            if (bandTable[b] <= edge && edge < bandTable[b + 1])
                ClearBand(det, first, b, addHarmonic);
    }
}

int32_t AP_MhDecide(AP_MissingHarmonicsDetector* det, int32_t allowed, int32_t start, float* const* ratioRows,
                    int32_t* const* ratioSigns, int32_t* addHarmonic, const int32_t* bandTable, int32_t bandCount,
                    const float* bandEnergies)
{
    const int32_t count = det->estimateCount;
    std::memset(addHarmonic, 0, static_cast<size_t>(bandCount) * sizeof(int32_t));
    int32_t first = 0;
    if (allowed && count > 1) {
        first = start + 1;
        if (first > count - 1)
            first = count - 1;
        det->guideSets[first] = det->guideSets[0];
    }
    for (int32_t i = first; i < count; ++i) {
        std::memset(det->decisionRows[i], 0, AP_MH_MAX_BANDS * sizeof(int32_t));
        std::memset(&det->guideSets[i + 1], 0, sizeof(AP_MhGuideSet));
        AP_MhDetectEstimate(det, i, ratioRows[i], bandTable, bandCount, &det->guideSets[i], &det->guideSets[i + 1]);
    }
    AP_MhCleanUp(det, first, allowed, ratioRows, ratioSigns, addHarmonic, bandTable, bandCount, bandEnergies);

    // The guides carried into the next frame: for each band kept, the last
    // non-zero guide values of this frame.
    AP_MhGuideSet carried{};
    for (int32_t b = 0; b < bandCount; ++b) {
        det->lastDecision[b] = addHarmonic[b];
        if (!addHarmonic[b])
            continue;
        for (int32_t i = first; i < count; ++i) {
            if (det->guideSets[i].diffGuide[b] != 0.0f)
                carried.diffGuide[b] = det->guideSets[i].diffGuide[b];
            if (det->guideSets[i].toneGuide[b] != 0.0f)
                carried.toneGuide[b] = det->guideSets[i].toneGuide[b];
        }
    }
    for (int32_t b = bandCount; b < AP_MH_MAX_BANDS; ++b)
        det->lastDecision[b] = 0;
    det->guideSets[0] = carried;
    return first;
}

void AP_MhCompensation(AP_MissingHarmonicsDetector* det, int32_t allowed, float* const* ratioRows,
                       int32_t* const* ratioSigns, const int32_t* addHarmonic, const int32_t* bandTable,
                       int32_t bandCount, int32_t* compensation)
{
    std::memset(compensation, 0, static_cast<size_t>(bandCount) * sizeof(int32_t));
    auto level = [det](float quota) {
        const int32_t v = static_cast<int32_t>(std::fabs(std::log2(static_cast<double>(quota) + 1e-12)) + 0.5);
        return std::min(det->maxCompensation, v);
    };
    for (int32_t b = 0; b < bandCount; ++b) {
        if (!addHarmonic[b])
            continue;
        int32_t e, k;
        float m;
        BandPeak(ratioRows, 0, det->estimateCount, bandTable[b], bandTable[b + 1], &e, &k, &m);
        if (k == bandTable[b] && b > 0 && !addHarmonic[b - 1] && k > 0 && ratioSigns[e][k - 1] > 0 &&
            ratioSigns[e][k] < 0)
            compensation[b - 1] = level(ratioRows[e][k - 1]);
        if (k == bandTable[b + 1] - 1 && b + 1 < bandCount && !addHarmonic[b + 1] && ratioSigns[e][k] > 0 &&
            ratioSigns[e][k + 1] < 0)
            compensation[b + 1] = level(ratioRows[e][k + 1]);
    }
    for (int32_t b = 0; b < bandCount; ++b) {
        if (!allowed && det->lastCompensation[b] == 0)
            compensation[b] = 0;
        det->lastCompensation[b] = compensation[b];
    }
}

void AP_DetectMissingHarmonics(AP_MissingHarmonicsDetector* det, float* const* ratioRows,
                               int32_t* const* ratioSigns, const int32_t* sourceBand,
                               const AP_SbrFrameInfo* frameInfo, const int32_t* transient, int32_t* addHarmonicFlag,
                               int32_t* addHarmonic, const int32_t* bandTable, int32_t bandCount,
                               int32_t* compensation, const float* bandEnergies)
{
    if (bandCount > AP_MH_MAX_BANDS)
        bandCount = AP_MH_MAX_BANDS;
    det->bandCount = bandCount;
    int32_t start = 0;
    const int32_t allowed = AP_MhTransientGate(det, frameInfo, transient, &start);
    AP_MhMeasureRows(det, ratioRows, sourceBand, bandTable, bandCount);
    AP_MhDecide(det, allowed, start, ratioRows, ratioSigns, addHarmonic, bandTable, bandCount, bandEnergies);
    *addHarmonicFlag = 0;
    for (int32_t b = 0; b < bandCount; ++b)
        if (addHarmonic[b])
            *addHarmonicFlag = 1;
    AP_MhCompensation(det, allowed, ratioRows, ratioSigns, addHarmonic, bandTable, bandCount, compensation);
}
