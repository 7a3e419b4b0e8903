// Band energies of a channel and of the mid and side signals of a pair, the
// spreading of band values and the pre-echo control of the thresholds.
#include <algorithm>

#include "ap_internal.h"

void AP_BandEnergy(const float* spectrum, const int32_t* bandOffsets, int32_t bandCount, float* energies,
                   float* total)
{
    float sum = 0.0f;
    int32_t line = 0;
    for (int32_t b = 0; b < bandCount; ++b) {
        float e = 0.0f;
        for (; line < bandOffsets[b + 1]; ++line)
            e += spectrum[line] * spectrum[line];
        energies[b] = e;
        sum += e;
    }
    *total = sum;
}

void AP_BandEnergyMidSide(const float* left, const float* right, const int32_t* bandOffsets, int32_t bandCount,
                          float* midEnergies, float* midTotal, float* sideEnergies, float* sideTotal)
{
    float midSum = 0.0f;
    float sideSum = 0.0f;
    int32_t line = 0;
    for (int32_t b = 0; b < bandCount; ++b) {
        float mid = 0.0f;
        float side = 0.0f;
        for (; line < bandOffsets[b + 1]; ++line) {
            const float m = left[line] + right[line];
            const float s = left[line] - right[line];
            mid += m * m * 0.25f;
            side += s * s * 0.25f;
        }
        midEnergies[b] = mid;
        sideEnergies[b] = side;
        midSum += mid;
        sideSum += side;
    }
    *midTotal = midSum;
    *sideTotal = sideSum;
}

void AP_SpreadMax(int32_t bandCount, const float* downward, const float* upward, float* values)
{
    // Each pass works on the values it has already raised.
    for (int32_t b = 1; b < bandCount; ++b)
        values[b] = std::max(values[b], upward[b] * values[b - 1]);
    for (int32_t b = bandCount - 2; b >= 0; --b)
        values[b] = std::max(values[b], downward[b] * values[b + 1]);
}

void AP_PreEchoControl(float* previousThresholds, int32_t bandCount, float maxIncrease, float minRemainder,
                       float* thresholds, float* ratios)
{
    for (int32_t b = 0; b < bandCount; ++b) {
        const float t = thresholds[b];
        const float limited = std::max(std::min(t, previousThresholds[b] * maxIncrease), t * minRemainder);
        previousThresholds[b] = t;
        thresholds[b] = limited;
        // A true quotient; the smallest normal float keeps a zero threshold finite.
        ratios[b] = std::max(limited / (t + 1.1754944e-38f), 0.01f);
    }
}
