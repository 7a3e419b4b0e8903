// SBR envelope extraction: quantised envelope values (and, for coupled
// stereo, balance values) per envelope and band of the frame's grid.
#include <cmath>
#include <cstdlib>

#include "ap_internal.h"

const int32_t AP_PAN_TABLE_ROW0[9] = {0, 2, 4, 6, 8, 12, 16, 20, 24};
const int32_t AP_PAN_TABLE_ROW1[5] = {0, 2, 4, 8, 12};

namespace {

constexpr double kInvLn2 = 1.4426950216293335;
constexpr double kEnergyFloor = 9.313225746154785e-22;  // 1e-12 x 2^-30

double Log2(double x)
{
    return std::log(x) * kInvLn2;
}

struct BandEnergy {
    float sum;
    float divisor;
};

// Band energy (sum and divisor) of QMF bands lo..hi-1 over slots start..stop-1.
BandEnergy MeasureBand(float* const* energies, int32_t lo, int32_t hi, int32_t start, int32_t stop, bool harmonic,
                       bool firstBand, bool highRes)
{
    BandEnergy r{0.0f, 0.0f};
    const int32_t width = hi - lo;
    if (harmonic) {
        float best = 0.0f;
        for (int32_t k = lo; k < hi; ++k) {
            float s = 0.0f;
            for (int32_t t = start; t < stop; ++t)
                s += energies[t][k];
            if (s > best)
                best = s;
        }
        if (width >= 3)
            best *= 0.39810726f;
        else if (width == 2)
            best *= 0.5f;
        r.sum = best;
        r.divisor = 64.0f * static_cast<float>(stop - start);
        return r;
    }
    int32_t first = lo;
    if (firstBand && ((highRes && width >= 2) || (!highRes && width >= 3)))
        first = lo + 1;
    float s = 0.0f;
    for (int32_t k = first; k < hi; ++k)
        for (int32_t t = start; t < stop; ++t)
            s += energies[t][k];
    r.sum = s;
    r.divisor = 64.0f * static_cast<float>(stop - start) * static_cast<float>(hi - first);
    return r;
}

int32_t QuantizeLevel(float sum, float divisor, int32_t w)
{
    double x = Log2(static_cast<double>(sum / divisor) + kEnergyFloor) + 30.0;
    if (x < 0.0)
        x = 0.0;
    return static_cast<int32_t>(x * w + 0.5);
}

}  // namespace

int32_t AP_QuantizeBalance(float value, int32_t row, float* error)
{
    const int32_t* entries = row == 0 ? AP_PAN_TABLE_ROW0 : AP_PAN_TABLE_ROW1;
    const int32_t count = row == 0 ? 9 : 5;
    const int32_t sign = value > 0.0f ? 1 : -1;
    const float a = std::fabs(value);
    float best = 1e8f;
    int32_t bestIndex = 0;
    for (int32_t i = 0; i < count; ++i) {
        const float d = std::fabs(a - static_cast<float>(entries[i]));
        if (d < best) {
            best = d;
            bestIndex = i;
        }
    }
    if (error)
        *error = best;
    return sign * entries[bestIndex] + entries[count - 1];
}

void AP_ExtractEnvelope(float* const* energies, float* const* energiesRight, const AP_SbrFrameInfo* frameInfo,
                        int32_t* values, int32_t* balanceValues, const AP_SbrFreqInfo* freqInfo,
                        const AP_SbrChannelEncoder* channel, int32_t stereoMode, float* maxBalanceError,
                        int32_t /*integerInput*/)
{
    const AP_SbrCodingState& s = channel->coding;
    const int32_t w = 2 - s.currentAmpRes;
    const int32_t timeStep = channel->qmfBuffer->timeStep;
    const int32_t* compensation = channel->qmfBuffer->compensation;
    const bool coupled = stereoMode == 2 && energiesRight && balanceValues;
    // The plain first value of an envelope has 7 bits at 1.5 dB, 6 at 3.0 dB:
    // unclamped input can measure beyond that.
    const int32_t levelLimit = s.currentAmpRes == 0 ? 127 : 63;
    if (coupled && maxBalanceError)
        *maxBalanceError = 0.0f;
    int32_t out = 0;
    for (int32_t e = 0; e < frameInfo->envCount; ++e) {
        const int32_t start = frameInfo->borders[e] * timeStep;
        int32_t stop = frameInfo->borders[e + 1] * timeStep;
        if (e + 1 == frameInfo->shortEnvelope)
            stop -= timeStep;
        const bool highRes = frameInfo->freqRes[e] == 1;
        const int32_t* table = highRes ? freqInfo->highTable : freqInfo->lowTable;
        const int32_t bands = highRes ? freqInfo->highBandCount : freqInfo->lowBandCount;
        const int32_t first = out;
        for (int32_t b = 0; b < bands; ++b) {
            const int32_t lo = table[b];
            const int32_t hi = table[b + 1];
            bool harmonic = false;
            if (s.addHarmonicFlag) {
                if (highRes) {
                    harmonic = s.addHarmonic[b] != 0;
                } else {
                    for (int32_t j = 0; j < freqInfo->highBandCount; ++j)
                        if (freqInfo->highTable[j] >= lo && freqInfo->highTable[j] < hi && s.addHarmonic[j])
                            harmonic = true;
                }
            }
            const BandEnergy left = MeasureBand(energies, lo, hi, start, stop, harmonic, b == 0, highRes);
            int32_t level;
            if (coupled) {
                const BandEnergy right = MeasureBand(energiesRight, lo, hi, start, stop, harmonic, b == 0, highRes);
                level = QuantizeLevel((left.sum + right.sum) * 0.5f, left.divisor, w);
                const float q = (left.sum + 9.313225746154785e-10f) / (right.sum * 1073741824.0f + 1.0f);
                const float balance = static_cast<float>((Log2(static_cast<double>(q)) + 30.0) * w);
                float err = 0.0f;
                balanceValues[out] = AP_QuantizeBalance(balance, s.currentAmpRes, &err);
                if (maxBalanceError && err > *maxBalanceError)
                    *maxBalanceError = err;
            } else {
                level = QuantizeLevel(left.sum, left.divisor, w);
            }
            values[out] = level > levelLimit ? levelLimit : level;
            ++out;
        }
        if (freqInfo->missingHarmonicsOn) {
            for (int32_t b = 0; b < bands; ++b) {
                int32_t& v = values[first + b];
                if (highRes && b < AP_SBR_MAX_BANDS && compensation[b] != 0)
                    v -= w * std::abs(compensation[b]);
                if (v < 0)
                    v = 0;
            }
        }
    }
}
