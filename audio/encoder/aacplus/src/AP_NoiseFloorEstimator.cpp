// Noise-floor estimator: per noise envelope and noise band, how much noise a
// decoder must add so that the patched high band is as noisy as the input.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "ap_internal.h"

// Oldest to newest.
const float AP_NOISE_SMOOTHING[4] = {0.058578644f, 0.2f, 0.341421366f, 0.4f};

namespace {

constexpr int kHistoryBands = 10;
constexpr int kSmoothRows = 4;
// "log2": natural logarithm in double precision times 1/ln 2 as a float.
constexpr double kInvLn2 = 1.4426950216293335;

double Log2(double x)
{
    return std::log(x) * kInvLn2;
}

}  // namespace

int32_t AP_SbrNoiseBandCount(int32_t noiseBandsPerOctave, int32_t kx, int32_t k2)
{
    if (noiseBandsPerOctave == 0 || kx <= 0 || k2 <= kx)
        return 1;
    const int32_t n = static_cast<int32_t>(noiseBandsPerOctave * Log2(static_cast<double>(k2) / kx) + 0.5);
    return n == 0 ? 1 : n;
}

ErrorStatus AP_NoiseBandTable(AP_NoiseFloorEstimator* est, const int32_t* lowTable, int32_t lowBandCount)
{
    if (!est || !lowTable || lowBandCount <= 0)
        return &genericError;
    const int32_t kx = lowTable[0];
    const int32_t k2 = lowTable[lowBandCount];
    if (kx <= 0 || k2 <= kx)
        return &genericError;
    const int32_t n = AP_SbrNoiseBandCount(est->noiseBandsPerOctave, kx, k2);
    // ISO/IEC 14496-3 allows at most five noise bands, and one offset exists
    // per band: a larger count is refused instead of reading past them.
    if (n < 1 || n > AP_NOISE_MAX_BANDS)
        return &genericError;
    int32_t index = 0;
    est->noiseBandTable[0] = kx;
    for (int32_t k = 1; k <= n; ++k) {
        index += (lowBandCount - index) / (n + 1 - k);
        est->noiseBandTable[k] = lowTable[index];
    }
    if (index != lowBandCount)
        return &genericError;
    est->noiseBandCount = n;
    return nullptr;
}

void AP_FreeNoiseFloorEstimator(AP_NoiseFloorEstimator* est)
{
    if (!est)
        return;
    if (est->levelHistory) {
        for (int32_t r = 0; r < est->smoothRows; ++r)
            std::free(est->levelHistory[r]);
        std::free(est->levelHistory);
    }
    std::free(est->noiseBandTable);
    std::free(est);
}

ErrorStatus AP_CreateNoiseFloorEstimator(AP_NoiseFloorEstimator** out, int32_t noiseMaxLevel,
                                         const int32_t* lowTable, int32_t lowBandCount, int32_t noiseBandsPerOctave,
                                         const int32_t* noiseFloorOffsets, int32_t positionSlots, int32_t speech)
{
    if (!out || !noiseFloorOffsets)
        return &genericError;
    auto* est = static_cast<AP_NoiseFloorEstimator*>(AP_Calloc(1, sizeof(AP_NoiseFloorEstimator)));
    if (!est)
        return &genericError;
    est->smoothRows = kSmoothRows;
    est->levelHistory = static_cast<float**>(AP_Calloc(kSmoothRows, sizeof(float*)));
    est->noiseBandTable = static_cast<int32_t*>(AP_Calloc(kHistoryBands + 1, sizeof(int32_t)));
    bool ok = est->levelHistory && est->noiseBandTable;
    for (int32_t r = 0; ok && r < kSmoothRows; ++r) {
        est->levelHistory[r] = static_cast<float*>(AP_Calloc(kHistoryBands, sizeof(float)));
        ok = est->levelHistory[r] != nullptr;
    }
    if (!ok) {
        AP_FreeNoiseFloorEstimator(est);
        return &genericError;
    }
    est->levelCap = static_cast<float>(std::pow(2.0, noiseMaxLevel / 3.0));
    est->ratioWeight = speech ? 1.0f : 0.25f;
    est->noiseBandsPerOctave = noiseBandsPerOctave;
    for (int32_t i = 0; i < AP_NOISE_MAX_BANDS; ++i)
        est->offsets[i] = static_cast<float>(std::pow(2.0, noiseFloorOffsets[i] / 3.0));
    est->positionSlots = positionSlots;
    est->smoothWeights = AP_NOISE_SMOOTHING;
    est->modeLimit = speech ? 1 : 2;
    if (AP_NoiseBandTable(est, lowTable, lowBandCount) != nullptr) {
        AP_FreeNoiseFloorEstimator(est);
        return &genericError;
    }
    *out = est;
    return nullptr;
}

void AP_EstimateNoiseFloor(AP_NoiseFloorEstimator* est, const AP_SbrFrameInfo* frameInfo, float* levels,
                           float* const* ratioRows, const int32_t* sourceBand, int32_t missingHarmonics,
                           int32_t firstEstimate, int32_t estimatesPerFrame, int32_t estimateCount,
                           int32_t transient, const int32_t* invfLevels, int32_t integerInput)
{
    (void)estimatesPerFrame;
    (void)estimateCount;
    (void)integerInput;  // only the float path exists
    const int32_t envelopes = frameInfo->noiseEnvCount == 2 ? 2 : 1;
    const int32_t bands = est->noiseBandCount;
    for (int32_t n = 0; n < envelopes; ++n) {
        const int32_t s = envelopes == 1 ? firstEstimate : firstEstimate + n;
        const int32_t e = envelopes == 1 ? firstEstimate + 2 : s + 1;
        float* out = levels + n * bands;
        for (int32_t b = 0; b < bands; ++b) {
            const int32_t lo = est->noiseBandTable[b];
            const int32_t hi = est->noiseBandTable[b + 1];
            float mIn = 0.0f;
            float mSbr = 0.0f;
            for (int32_t k = lo; k < hi; ++k) {
                float tIn = 0.0f;
                float tSbr = 0.0f;
                for (int32_t q = s; q < e; ++q) {
                    tIn += ratioRows[q][k];
                    tSbr += sourceBand[k] >= 0 ? ratioRows[q][sourceBand[k]] : 0.0f;
                }
                tIn /= static_cast<float>(e - s);
                tSbr /= static_cast<float>(e - s);
                if (missingHarmonics) {
                    mIn = std::max(mIn, tIn);
                    mSbr = std::max(mSbr, tSbr);
                } else {
                    mIn += tIn;
                    mSbr += tSbr;
                }
            }
            if (!missingHarmonics && hi > lo) {
                mIn /= static_cast<float>(hi - lo);
                mSbr /= static_cast<float>(hi - lo);
            }
            if (mIn < 0.000976562f && mSbr < 0.000976562f) {
                mIn = 101.593666f;
                mSbr = 101.593666f;
            }
            mIn = std::max(mIn, 1.0f);
            mSbr = std::max(mSbr, 1.0f);
            float ratio = 1.0f;
            if (!missingHarmonics)
                ratio = std::max(1.0f, mSbr * est->ratioWeight / mIn);
            if (invfLevels[b] <= est->modeLimit)
                ratio = 1.0f;
            float level = ratio / mIn;
            if (!missingHarmonics)
                level *= est->offsets[b];
            out[b] = std::min(level, est->levelCap);
        }

        // Smoothing over frames; a transient restarts the history.
        if (transient) {
            for (int32_t r = 0; r < est->smoothRows; ++r)
                for (int32_t b = 0; b < bands; ++b)
                    est->levelHistory[r][b] = out[b];
        } else {
            float* oldest = est->levelHistory[0];
            for (int32_t r = 0; r + 1 < est->smoothRows; ++r)
                est->levelHistory[r] = est->levelHistory[r + 1];
            est->levelHistory[est->smoothRows - 1] = oldest;
            for (int32_t b = 0; b < bands; ++b)
                oldest[b] = out[b];
        }
        for (int32_t b = 0; b < bands; ++b) {
            float sum = 0.0f;
            for (int32_t r = 0; r < est->smoothRows; ++r)
                sum += est->smoothWeights[r] * est->levelHistory[r][b];
            out[b] = static_cast<float>(6.0 - Log2(sum));
        }
    }
}
