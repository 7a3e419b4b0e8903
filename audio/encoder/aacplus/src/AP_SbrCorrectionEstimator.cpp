// Tonality-correction estimator of one SBR channel: its set-up, the copy-up
// patches that tell which low band a decoder copies into each high band, and
// its release.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ap_internal.h"

namespace {

template <typename T>
T** NewRows(int32_t rows, int32_t columns)
{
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

// The largest master border at or below t, clamped to the table's ends.
int32_t MasterBorderAtOrBelow(const int32_t* master, int32_t count, int32_t t)
{
    if (t <= master[0])
        return master[0];
    if (t >= master[count])
        return master[count];
    int32_t i = 0;
    while (i + 1 <= count && master[i + 1] <= t)
        ++i;
    return master[i];
}

}  // namespace

ErrorStatus AP_SbrBuildPatches(AP_SbrCorrectionEstimator* estimator, int32_t patchMode, int32_t kx,
                               float bandWidthHz, const int32_t* masterTable, int32_t masterCount)
{
    if (!estimator || !masterTable || masterCount < 1 || bandWidthHz <= 0.0f)
        return &genericError;
    const int32_t k0 = masterTable[0];
    const int32_t k2 = masterTable[masterCount];
    const int32_t src = patchMode == 1 ? kx : k0;
    const int32_t lead = kx - src;

    // The QMF band at 16 kHz bounds the first patches.
    const int32_t goal = static_cast<int32_t>(16000.0f / bandWidthHz + 0.5f);
    int32_t g;
    if (goal <= k0) {
        g = k0;
    } else if (goal >= k2) {
        g = k2;
    } else {
        int32_t i = 0;
        while (masterTable[i] < goal)
            ++i;
        g = masterTable[i];
    }
    if (std::abs(k2 - g) < 4)
        g = k2;

    int32_t sb = lead + src;
    int32_t step = estimator->firstStep + lead;
    int32_t n = 0;
    // Every pass that makes no patch leaves sb where it was; a table that
    // keeps producing empty patches would loop for ever, so passes are bounded.
    for (int32_t pass = 0; sb < k2; ++pass) {
        if (n >= AP_SBR_MAX_PATCHES || pass > 64)
            return &genericError;
        const int32_t targetStart = sb;
        sb += estimator->patchGap;
        const int32_t copyStart = sb;
        int32_t w = g - sb;
        if (src - step <= w) {
            const int32_t t = ((sb - step) & ~1) + src;
            w = MasterBorderAtOrBelow(masterTable, masterCount, t) - sb;
        }
        const int32_t shift = ((sb - src) + 1 + w) & ~1;
        if (w > 0) {
            AP_SbrPatch& p = estimator->patches[n];
            p.sourceStart = sb - shift;
            p.sourceEnd = sb - shift + w;
            p.targetStart = targetStart;
            p.copyStart = copyStart;
            p.shift = shift;
            p.width = w;
            sb += w;
            ++n;
        }
        step = estimator->firstStep;
        if (std::abs(sb - g) < 3)
            g = k2;
    }
    if (n > 1 && estimator->patches[n - 1].width < 3)
        --n;
    if (n < 1)
        return &genericError;
    estimator->patchCount = n;

    const int32_t firstTarget = estimator->patches[0].targetStart;
    for (int32_t i = 0; i < firstTarget && i < 64; ++i)
        estimator->sourceBand[i] = i;
    for (int32_t p = 0; p < n; ++p) {
        const AP_SbrPatch& patch = estimator->patches[p];
        for (int32_t k = patch.targetStart; k < patch.copyStart && k < 64; ++k)
            estimator->sourceBand[k] = -1;
        for (int32_t j = 0; j < patch.width && patch.copyStart + j < 64; ++j)
            estimator->sourceBand[patch.copyStart + j] = patch.sourceStart + j;
    }
    return nullptr;
}

void AP_FreeSbrCorrectionEstimator(AP_SbrCorrectionEstimator* estimator, int32_t integerInput)
{
    if (!estimator)
        return;
    std::free(estimator->quota.estimateEnergies);
    std::free(estimator->quota.bandEnergies);
    std::free(estimator->quota.ratioRows);
    std::free(estimator->quota.ratioSigns);
    if (integerInput == 0)
        AP_FreeMissingHarmonicsDetector(estimator->missingHarmonics);
    AP_FreeNoiseFloorEstimator(estimator->noiseFloor);
    AP_FreeInvFiltDetector(estimator->invFilt);
    std::free(estimator);
}

ErrorStatus AP_CreateSbrCorrectionEstimator(AP_SbrCorrectionEstimator** out, int32_t frameLength, int32_t sbrSlots,
                                            int32_t qmfSlots, int32_t offsetA, int32_t rate, int32_t qmfBandCount,
                                            int32_t patchMode, int32_t kx, const int32_t* masterTable,
                                            int32_t masterCount, int32_t noiseMaxLevel,
                                            const int32_t* const* tables, const int32_t* counts,
                                            int32_t noiseBands, const int32_t* noiseFloorOffsets,
                                            int32_t missingHarmonicsOn, int32_t speech, int32_t integerInput)
{
    (void)qmfBandCount;
    if (!out)
        return &genericError;
    *out = nullptr;
    if (integerInput != 0 || !tables || !counts || !tables[0] || !tables[1] || frameLength <= 0 || qmfSlots < 16)
        return &genericError;
    auto* est = static_cast<AP_SbrCorrectionEstimator*>(AP_Calloc(1, sizeof(AP_SbrCorrectionEstimator)));
    if (!est)
        return &genericError;
    const int32_t* lowTable = tables[0];
    const int32_t* highTable = tables[1];
    const int32_t lowCount = counts[0];
    const int32_t highCount = counts[1];

    est->transientOffset = 4;
    AP_SbrQuotaState& q = est->quota;
    q.estimatesPerFrame = qmfSlots / 16;
    q.estimateCount = static_cast<int32_t>(static_cast<float>(q.estimatesPerFrame) *
                                           (static_cast<float>(offsetA) / static_cast<float>(frameLength) + 1.0f));
    q.estimateShift = q.estimateCount - q.estimatesPerFrame;
    q.qmfBandCount = 64;
    q.topBand = highTable[highCount];
    q.estimateStep = 16;
    q.windowLength = 14;
    q.windowStart = 2;
    q.bandEnergies = static_cast<float*>(AP_Calloc(64, sizeof(float)));
    q.estimateEnergies = static_cast<float*>(AP_Calloc(static_cast<size_t>(q.estimateCount), sizeof(float)));
    q.ratioRows = NewRows<float>(q.estimateCount, 64);
    q.ratioSigns = NewRows<int32_t>(q.estimateCount, 64);
    if (!q.bandEnergies || !q.estimateEnergies || !q.ratioRows || !q.ratioSigns) {
        AP_FreeSbrCorrectionEstimator(est, 0);
        return &genericError;
    }

    est->patchGap = 0;
    est->firstStep = 1;
    ErrorStatus status = AP_SbrBuildPatches(est, patchMode, kx, static_cast<float>(rate) / (2.0f * 64.0f),
                                            masterTable, masterCount);
    if (status == nullptr)
        status = AP_CreateNoiseFloorEstimator(&est->noiseFloor, noiseMaxLevel, lowTable, lowCount, noiseBands,
                                              noiseFloorOffsets, sbrSlots, speech);
    if (status == nullptr)
        status = AP_CreateInvFiltDetector(&est->invFilt, 0, est->noiseFloor->noiseBandTable,
                                          est->noiseFloor->noiseBandCount, speech);
    if (status == nullptr && missingHarmonicsOn)
        status = AP_CreateMissingHarmonicsDetector(&est->missingHarmonics, frameLength, rate, highTable, highCount,
                                                   64, q.estimateCount, q.estimateShift, q.estimatesPerFrame, 0);
    if (status != nullptr) {
        AP_FreeSbrCorrectionEstimator(est, 0);
        return status;
    }
    *out = est;
    return nullptr;
}
