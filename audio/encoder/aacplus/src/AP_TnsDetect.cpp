// TNS configuration and detection: tabulated parameters per bit rate,
// a linear-prediction analysis across frequency and the pair synchronisation.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "ap_internal.h"

namespace {

struct TnsCell {
    float threshold;
    int32_t lpcStartFreq;
    int32_t factorFlags;
    float timeResolution;
};

struct TnsRow {
    int32_t bitRateFrom;
    int32_t bitRateTo;  // inclusive
    TnsCell cells[4];   // mono long, mono short, stereo long, stereo short
};

constexpr int32_t kLpcStopFreq = 16000;

constexpr TnsRow kTnsRows[] = {
    {4000, 12000, {{1.2f, 1800, 1, 0.6f}, {1.2f, 2500, 1, 0.6f}, {1.2f, 1800, 1, 0.6f}, {1.2f, 2500, 1, 0.6f}}},
    {12001, 20000, {{1.2f, 2000, 1, 0.6f}, {1.2f, 3750, 1, 0.6f}, {1.41f, 2500, 1, 0.6f}, {1.41f, 3750, 1, 0.6f}}},
    {20001, 28000, {{1.41f, 2500, 1, 0.5f}, {1.41f, 3750, 1, 0.5f}, {1.41f, 2500, 1, 0.5f}, {1.41f, 3750, 1, 0.5f}}},
    {28001, 36000, {{1.41f, 2500, 1, 0.8f}, {1.41f, 3750, 1, 0.3f}, {1.41f, 2500, 3, 0.5f}, {1.41f, 3750, 3, 0.3f}}},
    {36001, 52000, {{1.41f, 2500, 3, 0.5f}, {1.41f, 3750, 3, 0.1f}, {1.41f, 2500, 3, 0.5f}, {1.41f, 3750, 3, 0.1f}}},
    {52001, 320000, {{1.41f, 2500, 3, 0.3f}, {1.41f, 3750, 3, 0.1f}, {1.41f, 2500, 3, 0.3f}, {1.41f, 3750, 3, 0.1f}}},
};

// TNS_MAX_BANDS of the LC profile: rate, long, short.
constexpr int32_t kTnsMaxBands[][3] = {
    {96000, 31, 9},  {88200, 31, 9},  {64000, 34, 10}, {48000, 40, 14}, {44100, 42, 14}, {32000, 51, 14},
    {24000, 46, 14}, {22050, 46, 14}, {16000, 42, 14}, {12000, 42, 14}, {11025, 42, 14}, {8000, 39, 14},
};

bool IsStereoCount(int32_t channels)
{
    return channels == 2 || channels == 4 || channels == 5 || channels == 6 || channels == 8 || channels == 12;
}

// The window record and the per-band factors of one window.
AP_TnsWindow* WindowOf(AP_TnsData* data, int32_t window, int32_t blockType)
{
    return blockType == 2 ? &data->shortBlock.windows[window] : &data->longBlock.window;
}

const AP_TnsWindow* WindowOf(const AP_TnsData* data, int32_t window, int32_t blockType)
{
    return blockType == 2 ? &data->shortBlock.windows[window] : &data->longBlock.window;
}

}  // namespace

int32_t AP_GetTnsParams(AP_TnsConfig* destination, int32_t bitRatePerChannel, int32_t channels, int32_t blockType)
{
    if (destination == nullptr)
        return 1;
    int32_t column;
    if (channels == 1)
        column = 0;
    else if (IsStereoCount(channels))
        column = 2;
    else
        return 1;
    if (blockType == 2)
        column += 1;
    for (const auto& row : kTnsRows) {
        if (bitRatePerChannel >= row.bitRateFrom && bitRatePerChannel <= row.bitRateTo) {
            const TnsCell& cell = row.cells[column];
            destination->threshold = cell.threshold;
            destination->lpcStartFreq = cell.lpcStartFreq;
            destination->lpcStopFreq = kLpcStopFreq;
            destination->factorFlags = cell.factorFlags;
            destination->timeResolution = cell.timeResolution;
            return 0;
        }
    }
    return 1;
}

void AP_GetTnsMaxBands(int32_t sampleRate, int32_t blockType, int32_t* maxBands)
{
    *maxBands = -1;
    for (const auto& row : kTnsMaxBands)
        if (row[0] == sampleRate)
            *maxBands = blockType == 2 ? row[2] : row[1];
}

int32_t AP_FreqToBand(float frequency, float sampleRate, int32_t bandCount, const int32_t* bandOffsets)
{
    const int32_t totalLines = bandOffsets[bandCount];
    const int32_t line = static_cast<int32_t>(frequency / sampleRate * 2.0f * static_cast<float>(totalLines) + 0.5f);
    if (line >= totalLines)
        return bandCount;
    int32_t b = 0;
    while (b + 1 < bandCount && bandOffsets[b + 1] <= line)
        ++b;
    // The upper neighbour only when strictly nearer.
    return (bandOffsets[b + 1] - line) < (line - bandOffsets[b]) ? b + 1 : b;
}

int32_t AP_InitTnsConfig(int32_t elementBitRate, int32_t sampleRate, int32_t channels, int32_t blockType,
                         AP_TnsConfig* config, AP_PsyConfig* psyConfig, int32_t enable)
{
    const bool isShort = blockType == 2;
    config->maxOrder = isShort ? 5 : 12;
    config->startFreq = isShort ? 2750 : 1275;
    config->coefResolution = isShort ? 3 : 4;
    config->orderPenalty = isShort ? 0.0f : 0.008f;
    config->active = enable != 0 ? 1 : 0;
    if (config->active == 0)
        return 0;

    // No cell for the channel count also stands for a count of 0 or less,
    // so the division below only runs for a usable count.
    if (channels < 1 || AP_GetTnsParams(config, elementBitRate / std::min(channels, 2), channels, blockType) != 0) {
        config->active = 0;
        return 0;
    }

    const int32_t lines = isShort ? 128 : 1024;
    const double g = std::numbers::pi * sampleRate * 0.001 * config->timeResolution / lines;
    for (int32_t i = 0; i < 21; ++i)
        config->lagWindow[i] = static_cast<float>(std::exp(-0.5 * g * g * (i + 0.5) * (i + 0.5)));

    AP_GetTnsMaxBands(sampleRate, blockType, &config->maxBands);
    if (config->maxBands < 0) {
        config->active = 0;
        return 0;
    }
    const AP_PsyBlockConfig& psy = isShort ? psyConfig->shortBlock : psyConfig->longBlock;
    const int32_t n = psy.bandCount;
    const int32_t* off = psy.bandOffsets;
    const float fs = static_cast<float>(sampleRate);
    config->stopBand = std::min(n, config->maxBands);
    config->stopLine = off[config->stopBand];
    config->startBand = AP_FreqToBand(static_cast<float>(config->startFreq), fs, n, off);
    config->startLine = off[config->startBand];
    config->lowFactorBand = AP_FreqToBand(380.0f, fs, n, off);
    config->highFactorBand = AP_FreqToBand(2600.0f, fs, n, off);
    config->factorEndBand =
        AP_FreqToBand(0.5f * fs * static_cast<float>(config->stopLine) / static_cast<float>(lines), fs, n, off);
    config->lpcStopBand =
        std::min(AP_FreqToBand(static_cast<float>(config->lpcStopFreq), fs, n, off), psy.activeBands);
    config->lpcStopLine = off[config->lpcStopBand];
    config->lpcStartBand = AP_FreqToBand(static_cast<float>(config->lpcStartFreq), fs, n, off);
    config->lpcStartLine = off[config->lpcStartBand];
    return 0;
}

int32_t AP_TnsDetect(AP_TnsData* data, AP_TnsConfig config, const float* spectrum, float* scratch,
                     int32_t /*bandCount*/, const int32_t* bandOffsets, const float* bandEnergies, int32_t window,
                     int32_t blockType)
{
    const bool isShort = blockType == 2;
    AP_TnsWindow* win = WindowOf(data, window, blockType);
    float* factors = isShort ? data->shortBlock.factors[window] : data->longBlock.factors;
    const int32_t factorCount = isShort ? AP_PSY_GROUPED_BANDS : AP_PSY_BAND_VALUES;
    for (int32_t b = 0; b < factorCount; ++b)
        factors[b] = 1.0f;

    if (config.active == 0) {
        win->active = 0;
        win->predictionGain = 0.0f;
        data->syncFailure = 0;
        return 0;
    }

    float* s = scratch + 128 * window;
    const int32_t start = config.lpcStartLine;
    const int32_t stop = config.lpcStopLine;

    // Weights: 1 / sqrt of the band energy; the last band of the range keeps
    // the weight of the band below it.
    int32_t b = config.lpcStartBand;
    float weight = start < stop ? 1.0f / (std::sqrt(bandEnergies[b]) + 1e-30f) : 0.0f;
    for (int32_t i = start; i < stop; ++i) {
        if (i == bandOffsets[b + 1] && b + 2 < config.lpcStopBand) {
            ++b;
            weight = 1.0f / (std::sqrt(bandEnergies[b]) + 1e-30f);
        }
        s[i] = weight;
    }
    // Smooth the weights downwards, then upwards.
    for (int32_t i = stop - 2; i >= start; --i)
        s[i] = (s[i] + s[i + 1]) * 0.5f;
    for (int32_t i = start + 1; i < stop; ++i)
        s[i] = (s[i] + s[i - 1]) * 0.5f;
    for (int32_t i = start; i < stop; ++i)
        s[i] *= spectrum[i];

    // Autocorrelation with the lag window.
    const int32_t p = std::clamp(config.maxOrder, 0, AP_TNS_MAX_ORDER);
    float r[AP_TNS_MAX_ORDER + 1];
    for (int32_t k = 0; k <= p; ++k) {
        float sum = 0.0f;
        for (int32_t i = start; i + k < stop; ++i)
            sum += s[i] * s[i + k];
        r[k] = sum * config.lagWindow[k];
    }

    // Schur recursion for the reflection coefficients.
    float e[AP_TNS_MAX_ORDER + 1] = {};
    float f[AP_TNS_MAX_ORDER + 1] = {};
    e[0] = r[0];
    for (int32_t j = 0; j < p; ++j) {
        e[j] = r[j];
        f[j] = r[j + 1];
    }
    for (int32_t i = 0; i < p; ++i) {
        const float k = e[0] != 0.0f ? -f[i] / e[0] : 0.0f;
        for (int32_t j = i; j < p; ++j) {
            const float fOld = f[j];
            const float eOld = e[j - i];
            f[j] = fOld + k * eOld;
            e[j - i] = eOld + k * fOld;
        }
        win->coefs[i] = k;
    }
    win->predictionGain = (r[0] + 1e-30f) / (e[0] + 1e-30f);
    win->active = win->predictionGain > config.threshold ? 1 : 0;
    data->syncFailure = 0;
    return 0;
}

void AP_TnsSync(AP_TnsData* second, const AP_TnsData* first, AP_TnsConfig config, int32_t window, int32_t blockType)
{
    AP_TnsWindow* d = WindowOf(second, window, blockType);
    const AP_TnsWindow* s = WindowOf(first, window, blockType);
    if (std::fabs(d->predictionGain - s->predictionGain) >= 0.03f * d->predictionGain) {
        if (d->active != 0 || s->active != 0)
            second->syncFailure = 1;
        return;
    }
    d->active = s->active;
    for (int32_t i = 0; i < std::min(config.maxOrder, AP_TNS_MAX_ORDER); ++i)
        d->coefs[i] = s->coefs[i];
}
