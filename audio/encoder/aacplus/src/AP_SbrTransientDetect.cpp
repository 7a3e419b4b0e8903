// Transient detector (a sharp energy rise in the frame or its look-ahead) and
// frame splitter (a change of spectral envelope between the frame's halves).
#include <cmath>
#include <cstring>

#include "ap_internal.h"

void AP_DetectTransient(float* const* energies, AP_SbrTransientDetector* detector, int32_t* transientInfo,
                        int32_t timeStep, int32_t integerInput)
{
    (void)integerInput;  // only the float path exists
    AP_SbrTransientDetector& d = *detector;
    float* c = d.candidates;
    const int32_t lookBack = d.frameSlots + d.startRow;
    const int32_t W = d.window;

    // Keep the candidates of the earlier frames that the peak search still reads.
    std::memmove(c, c + d.frameSlots, static_cast<size_t>(lookBack) * sizeof(float));
    std::memset(c + lookBack, 0, static_cast<size_t>(d.scanSlots) * sizeof(float));

    // 128000 on the 16-bit sample scale.
    constexpr double kFloor = 1.1920928955078125e-4;
    for (int32_t b = 0; b < d.bandLimit; ++b) {
        double sum = 0.0;
        double sumSq = 0.0;
        for (int32_t r = d.startRow - W; r < d.startRow; ++r) {
            const double v = energies[r][b];
            sum += v;
            sumSq += v * v;
        }
        for (int32_t k = 0; k < d.scanSlots; ++k) {
            const int32_t r = d.startRow + k;
            const double in = energies[r][b];
            const double out = energies[r - W][b];
            sum += in - out;
            sumSq += in * in - out * out;
            const double mean = sum / W;
            double variance = W > 1 ? (sumSq - sum * mean) / (W - 1) : 0.0;
            if (variance < 0.0)
                variance = 0.0;
            double w = mean + std::sqrt(variance);
            if (w < kFloor)
                w = kFloor;
            const double delta = static_cast<double>(energies[r + 1][b]) - energies[r - 1][b];
            if (delta > w)
                c[lookBack + k] += static_cast<float>(delta / w - 1.0);
        }
    }

    int32_t i0 = lookBack - 2 * W;
    if (i0 < 0)
        i0 = 0;
    const int32_t L = lookBack - i0;
    double m = 0.0;
    for (int32_t i = i0; i < lookBack; ++i)
        m += c[i];
    if (L > 0)
        m /= L;
    const float startLevel = d.threshold / static_cast<float>(d.bandLimit);
    const float endLevel = 38400.0f / static_cast<float>(d.bandLimit);
    for (int32_t j = lookBack; j < lookBack + d.frameSlots; ++j) {
        if (L > 0)
            m += (static_cast<double>(c[j]) - c[j - L]) / L;
        if (!d.pending)
            d.pending = c[j - 1] > startLevel && c[j] < c[j - 1] && c[j - 1] > d.riseFactor * m;
        if (c[j] > d.peakMax)
            d.peakMax = c[j];
        if (d.pending && c[j] < endLevel && d.peakMax > c[j + 1] && d.peakMax > c[j + 2]) {
            transientInfo[0] = (j - lookBack) / timeStep;
            transientInfo[1] = 1;
            d.pending = 0;
            d.peakMax = 0.0f;
            break;
        }
    }
}

void AP_SplitFrame(float* const* energies, AP_SbrTransientDetector* detector, const int32_t* highTable,
                   int32_t highBandCount, int32_t timeStep, int32_t qmfSlots, int32_t* transientInfo,
                   int32_t integerInput)
{
    (void)integerInput;  // only the float path exists
    if (transientInfo[1])
        return;
    AP_SbrTransientDetector& d = *detector;
    const int32_t S = qmfSlots / timeStep;
    const int32_t g = (S + 1) / 2;
    constexpr double kTiny = 9.313225746154785e-10;  // 2^-30
    constexpr double kSlotBias = 0.0009313225746154785;  // 10^6 x 2^-30 per slot

    double low = kTiny;
    for (int32_t t = 0; t < qmfSlots; ++t) {
        const float* row = energies[qmfSlots / 2 + t];
        for (int32_t k = 0; k < highTable[0]; ++k)
            low += row[k];
    }

    double high = kTiny;
    double D = 0.0;
    for (int32_t b = 0; b < highBandCount; ++b) {
        double first = g * kSlotBias;
        double second = (S - g) * kSlotBias;
        for (int32_t s = 0; s < S; ++s) {
            double tile = 0.0;
            for (int32_t i = 0; i < timeStep; ++i) {
                const float* row = energies[s * timeStep + i];
                for (int32_t k = highTable[b]; k < highTable[b + 1]; ++k)
                    tile += row[k];
            }
            high += tile;
            if (s < g)
                first += tile;
            else
                second += tile;
        }
        D += std::fabs(std::log((second / first) * (static_cast<double>(g) / (S - g)))) * std::sqrt(first + second);
    }
    d.meanHighEnergy = static_cast<float>(high / (static_cast<double>(highBandCount) * S));
    const double norm = (low + d.lowBandEnergy) / 2.0 + high;
    const double half = 0.5 - static_cast<double>(g) / S;
    const double weight = 1.0 - 4.0 * half * half;
    transientInfo[0] = D / std::sqrt(norm) * weight > d.splitThreshold ? 1 : 0;
    d.lowBandEnergy = static_cast<float>(low);
}
