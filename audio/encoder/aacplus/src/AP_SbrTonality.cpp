// Tonality quotas of the QMF bands (prediction gain of a second-order complex
// linear predictor per band and estimate window) and the per-frame step that
// runs the three tonality-correction tools on them.
#include <cmath>
#include <cstring>

#include "ap_internal.h"

void AP_QmfCovariance(AP_QmfCovarianceTerms* result, float* const* reRows, float* const* imRows, int32_t band,
                      int32_t length)
{
    double r00 = 0.0, r11 = 0.0, r22 = 0.0;
    double r01re = 0.0, r01im = 0.0, r02re = 0.0, r02im = 0.0, r12re = 0.0, r12im = 0.0;
    double re1 = reRows[-1][band], im1 = imRows[-1][band];
    double re2 = reRows[-2][band], im2 = imRows[-2][band];
    for (int32_t n = 0; n < length; ++n) {
        const double re0 = reRows[n][band];
        const double im0 = imRows[n][band];
        r00 += re0 * re0 + im0 * im0;
        r11 += re1 * re1 + im1 * im1;
        r22 += re2 * re2 + im2 * im2;
        // x_a * conj(x_b)
        r01re += re0 * re1 + im0 * im1;
        r01im += im0 * re1 - re0 * im1;
        r02re += re0 * re2 + im0 * im2;
        r02im += im0 * re2 - re0 * im2;
        r12re += re1 * re2 + im1 * im2;
        r12im += im1 * re2 - re1 * im2;
        re2 = re1;
        im2 = im1;
        re1 = re0;
        im1 = im0;
    }
    result->r00 = r00;
    result->r11 = r11;
    result->r22 = r22;
    result->r01re = r01re;
    result->r01im = r01im;
    result->r02re = r02re;
    result->r02im = r02im;
    result->r12re = r12re;
    result->r12im = r12im;
    // A slightly damped determinant keeps a nearly singular system away from zero.
    result->det = r11 * r22 - (r12re * r12re + r12im * r12im) * 0.9999990000010025;
}

void AP_TonalityRatios(AP_SbrQuotaState* q, float* const* reRows, float* const* imRows, int32_t integerInput)
{
    (void)integerInput;  // only the float path exists
    const int32_t shift = q->estimateShift;
    const int32_t perFrame = q->estimatesPerFrame;
    for (int32_t i = 0; i < shift; ++i) {
        std::memcpy(q->ratioRows[i], q->ratioRows[i + perFrame], 64 * sizeof(float));
        std::memcpy(q->ratioSigns[i], q->ratioSigns[i + perFrame], 64 * sizeof(int32_t));
        q->estimateEnergies[i] = q->estimateEnergies[i + perFrame];
    }
    for (int32_t i = shift; i < q->estimateCount; ++i)
        q->estimateEnergies[i] = 0.0f;
    std::memset(q->bandEnergies, 0, 64 * sizeof(float));

    const int32_t top = q->topBand < 64 ? q->topBand : 64;
    for (int32_t e = 0; e < perFrame; ++e) {
        const int32_t row = shift + e;
        const int32_t first = q->windowStart + e * q->estimateStep;
        float* ratios = q->ratioRows[row];
        int32_t* signs = q->ratioSigns[row];
        for (int32_t k = 0; k < top; ++k) {
            AP_QmfCovarianceTerms c;
            AP_QmfCovariance(&c, reRows + first, imRows + first, k, q->windowLength);
            double a1re = 0.0, a1im = 0.0, a0re = 0.0, a0im = 0.0;
            if (c.det != 0.0) {
                a1re = (c.r01re * c.r12re - c.r01im * c.r12im - c.r11 * c.r02re) / c.det;
                a1im = (c.r01im * c.r12re + c.r01re * c.r12im - c.r11 * c.r02im) / c.det;
            }
            if (c.r11 != 0.0) {
                a0re = -(c.r01re + a1re * c.r12re + a1im * c.r12im) / c.r11;
                a0im = -(c.r01im + a1im * c.r12re - a1re * c.r12im) / c.r11;
            }
            if (c.r00 != 0.0) {
                const double g = -(a0re * c.r01re + a0im * c.r01im + a1re * c.r02re + a1im * c.r02im) /
                                 (c.r00 + 9.313225746154785e-10);
                ratios[k] = static_cast<float>(g / (1.0000009999999975 - g));
                double rho = c.r11 != 0.0 ? c.r01re / c.r11 : 0.0;
                rho = rho < -1.0 ? -1.0 : (rho > 1.0 ? 1.0 : rho);
                const int32_t positive = rho >= 0.0 ? 1 : -1;
                signs[k] = (k & 1) ? positive : -positive;
            } else {
                ratios[k] = 0.0f;
                signs[k] = 1;
            }
            q->estimateEnergies[row] += static_cast<float>(c.r00);
            q->bandEnergies[k] += static_cast<float>(c.r00);
        }
    }
    for (int32_t k = 0; k < 64; ++k)
        q->bandEnergies[k] /= static_cast<float>(perFrame);
}

void AP_SbrCorrectionStep(AP_SbrCorrectionEstimator* estimator, int32_t* invfLevels, float* noiseLevels,
                          int32_t* addHarmonicFlag, int32_t* addHarmonic, int32_t* envelopeCompensation,
                          const AP_SbrFrameInfo* frameInfo, const int32_t* transientInfo, const int32_t* highTable,
                          int32_t highBandCount, int32_t integerInput, int32_t sineMode)
{
    const int32_t position = transientInfo[0];
    const int32_t flag = transientInfo[1];
    const int32_t lastBorder = frameInfo->borders[frameInfo->envCount];
    // A transient whose segments reach past this frame's grid is the next
    // frame's business.
    int32_t transient = 0;
    if (estimator->transientCarry) {
        estimator->transientCarry = 0;
        transient = 1;
        if (flag && position + estimator->transientOffset >= lastBorder)
            estimator->transientCarry = 1;
    } else if (!flag) {
        transient = 0;
    } else if (position + estimator->transientOffset < lastBorder) {
        transient = 1;
    } else {
        estimator->transientCarry = 1;
    }

    AP_SbrQuotaState& q = estimator->quota;
    if (estimator->adaptiveInvFilt)
        AP_DetectInvFilt(estimator->invFilt, q.ratioRows, q.estimateEnergies, estimator->sourceBand,
                         estimator->invFiltFirstEstimate, estimator->invFiltFirstEstimate + q.estimatesPerFrame,
                         transient, invfLevels, integerInput);

    if (sineMode == 2 && estimator->missingHarmonics) {
        AP_DetectMissingHarmonics(estimator->missingHarmonics, q.ratioRows, q.ratioSigns, estimator->sourceBand,
                                  frameInfo, transientInfo, addHarmonicFlag, addHarmonic, highTable, highBandCount,
                                  envelopeCompensation, q.bandEnergies);
    } else {
        *addHarmonicFlag = 0;
        std::memset(addHarmonic, 0, static_cast<size_t>(highBandCount) * sizeof(int32_t));
    }

    AP_EstimateNoiseFloor(estimator->noiseFloor, frameInfo, noiseLevels, q.ratioRows, estimator->sourceBand,
                          *addHarmonicFlag, estimator->noiseFirstEstimate, q.estimatesPerFrame, q.estimateCount,
                          transient, invfLevels, integerInput);
}
