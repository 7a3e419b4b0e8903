// Psychoacoustic configuration of one element and block type: band layout,
// Bark values, threshold in quiet, spreading factors, minimum SNR, cut-off
// lines and the constants of the threshold calculation.
#include <algorithm>
#include <cmath>

#include "ap_internal.h"

namespace {

// 2^-30: energies on the full-scale-1.0 scale against the 16-bit scale.
constexpr double kEnergyScale = 1.0 / 1073741824.0;

// Threshold in quiet in dB by Bark 0..24. Table A (high core rates) ends
// 10, 10; table B ends 20, 30.
constexpr float kQuietA[25] = {15, 10, 7, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 5, 10, 10, 10};
constexpr float kQuietB[25] = {15, 10, 7, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 5, 10, 20, 30};

const AP_SfbTableRow* FindRow(int32_t sampleRate)
{
    for (const auto& row : AP_SFB_TABLE)
        if (row.sampleRate == sampleRate)
            return &row;
    return nullptr;
}

int32_t BandsBelow(const int32_t* offsets, int32_t bandCount, int32_t line)
{
    int32_t n = 0;
    while (n < bandCount && offsets[n] < line)
        ++n;
    return n;
}

float Pow10(double exponent)
{
    return static_cast<float>(std::pow(10.0, exponent));
}

}  // namespace

float AP_BitsAsEntropy(float bits)
{
    return bits * 1.18f;
}

float AP_BarkOfLine(int32_t totalLines, int32_t line, int32_t sampleRate)
{
    const double f = static_cast<double>(line) * (sampleRate * 0.5) / totalLines;
    const double a = std::atan(f / 7500.0);
    // The square of the arctangent, not the arctangent of the square.
    return static_cast<float>(13.3 * std::atan(0.00076 * f) + 3.5 * a * a);
}

int32_t AP_UpdateCutoffBand(AP_PsyBlockConfig* config)
{
    config->cutoffBand = BandsBelow(config->bandOffsets, config->bandCount, config->adaptedCutoffLine);
    return config->adaptedCutoffLine;
}

int32_t AP_InitPsyConfig(int32_t bitsPerChannel, int32_t sampleRate, int32_t secondBandwidth, int32_t bandwidth,
                         int32_t blockType, int32_t independentChannels, int32_t noiseSubstitution,
                         int32_t quietTable, int32_t lowCut, AP_PsyConfig* element)
{
    const AP_SfbTableRow* row = FindRow(sampleRate);
    if (row == nullptr || blockType < 0 || blockType > 3)
        return 1;
    const bool isShort = blockType == 2;
    AP_PsyBlockConfig* config = isShort ? &element->shortBlock : &element->longBlock;
    const int32_t lines = isShort ? 128 : 1024;
    const uint8_t* widths = isShort ? row->shortWidths : row->longWidths;
    const float fs = static_cast<float>(sampleRate);

    // 1. Band layout.
    const int32_t n = widths[0];
    config->bandCount = n;
    config->bandOffsets[0] = 0;
    for (int32_t b = 0; b < n; ++b)
        config->bandOffsets[b + 1] = config->bandOffsets[b] + widths[b + 1];
    const int32_t* off = config->bandOffsets;

    // 2. Bark value of each band: mean of its edges, at most 24.
    for (int32_t b = 0; b < n; ++b) {
        const float mean = (AP_BarkOfLine(lines, off[b], sampleRate) + AP_BarkOfLine(lines, off[b + 1], sampleRate)) * 0.5f;
        config->barkValues[b] = mean >= 24.0f ? 24.0f : mean;
    }
    const float* z = config->barkValues;

    // 3. Threshold in quiet: the smaller table value of the band's two edges.
    const float* quiet = quietTable != 0 ? kQuietA : kQuietB;
    for (int32_t b = 0; b < n; ++b) {
        const int32_t lower = b == 0 ? static_cast<int32_t>(z[0] * 0.5f) : static_cast<int32_t>((z[b - 1] + z[b]) * 0.5f);
        const int32_t upper = b == n - 1 ? static_cast<int32_t>(z[b]) : static_cast<int32_t>((z[b] + z[b + 1]) * 0.5f);
        const float dB = std::min(quiet[lower], quiet[upper]);
        config->quietThreshold[b] = static_cast<float>(std::pow(10.0, (dB - 20.0) / 10.0) * (off[b + 1] - off[b]) *
                                                       16887.8 * kEnergyScale);
    }

    // 4. Spreading factors between adjacent bands.
    const double lowSpread = isShort ? 2.0 : 3.0;
    const double highSpread = (!isShort && bitsPerChannel >= 22001) ? 2.0 : 1.5;
    for (int32_t b = 0; b < n; ++b) {
        if (b < n - 1) {
            const double d = z[b + 1] - z[b];
            config->maskLow[b] = Pow10(-3.0 * d);
            config->maskLowSpread[b] = Pow10(-lowSpread * d);
        } else {
            config->maskLow[b] = 0.0f;
            config->maskLowSpread[b] = 0.0f;
        }
        if (b > 0) {
            const double d = z[b] - z[b - 1];
            config->maskHigh[b] = Pow10(-1.5 * d);
            config->maskHighSpread[b] = Pow10(-highSpread * d);
        } else {
            config->maskHigh[b] = 0.0f;
            config->maskHighSpread[b] = 0.0f;
        }
    }

    // 5. Constants of the threshold calculation (10^-2.9 as the decimal the
    // threshold code was tuned with).
    config->ratio = 0.001258925f;
    config->maxIncrease = 2.0f;
    config->minRemainder = 0.01f;

    // 6. Lines.
    config->staticCutoffLine = static_cast<int32_t>(2.0f * static_cast<float>(bandwidth) / fs * lines);
    config->adaptedCutoffLine = static_cast<int32_t>(2.0f * static_cast<float>(secondBandwidth) / fs * lines);
    if (!isShort)
        config->lfeCutoffLine = 11;
    config->clipEnergy = isShort ? 0.014551915f : 0.9313226f;
    const bool lowCutOn = lowCut == 1 && bitsPerChannel < 12001 && sampleRate < 16001;
    config->lowCutLines = lowCutOn ? (isShort ? 12 / 8 : 12) : 0;
    config->bandwidth = bandwidth;
    config->sampleRate = fs;

    // 7. Band counts below the cut-off lines.
    config->activeBands = BandsBelow(off, n, config->staticCutoffLine);
    config->cutoffBand = BandsBelow(off, n, config->adaptedCutoffLine);
    if (!isShort)
        config->lfeActiveBands = BandsBelow(off, n, config->lfeCutoffLine);

    // 8. Minimum SNR of the active bands.
    const int32_t active = config->activeBands;
    if (active > 0) {
        float pe = AP_BitsAsEntropy(static_cast<float>(bitsPerChannel) / fs * static_cast<float>(lines));
        if (isShort)
            pe *= 1.5f;
        const float barkFactor = 25.0f / AP_BarkOfLine(lines, off[active], sampleRate);
        const float e = pe * 0.024f * barkFactor;
        for (int32_t b = 0; b < active; ++b) {
            const float span = AP_BarkOfLine(lines, off[b + 1], sampleRate) - AP_BarkOfLine(lines, off[b], sampleRate);
            const float x = span * e / static_cast<float>(off[b + 1] - off[b]);
            float snr = std::pow(2.0f, x) - 1.5f;
            snr = 1.0f / std::max(snr, 1.0f);
            snr = std::min(snr, 0.8f);
            config->minSnr[b] = std::max(snr, 0.003f);
        }
    }

    // 9. Flags and the first band eligible for noise substitution.
    config->independentChannels = independentChannels;
    config->noiseSubstitution = noiseSubstitution;
    if (noiseSubstitution != 0)
        config->noiseStartBand = BandsBelow(off, n, static_cast<int32_t>(6000.0f / fs * static_cast<float>(lines)));
    return 0;
}
