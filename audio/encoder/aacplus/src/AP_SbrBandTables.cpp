// SBR frequency band tables: start and stop bands, the master table and the
// high- and low-resolution tables, derived the way an SBR decoder derives them
// (ISO/IEC 14496-3, SBR frequency band tables) so that both sides agree.
#include <cmath>
#include <cstdlib>

#include "ap_internal.h"

namespace {

// Offsets added to startMin per bs_start_freq, one row per SBR rate class.
constexpr int32_t AP_SBR_OFFSET_ROWS[7][16] = {
    {-8, -7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7},        // 16000
    {-5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13},         // 22050
    {-5, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16},         // 24000
    {-6, -4, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16},         // 32000
    {-4, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20},         // 44100, 48000, 64000
    {-2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20, 24},         // 88200, 96000
    {0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20, 24, 28, 33},         // any other rate
};

int32_t OffsetRow(int32_t rate, int32_t forceLastRow)
{
    if (forceLastRow)
        return 6;
    switch (rate) {
    case 16000: return 0;
    case 22050: return 1;
    case 24000: return 2;
    case 32000: return 3;
    case 44100:
    case 48000:
    case 64000: return 4;
    case 88200:
    case 96000: return 5;
    default: return 6;
    }
}

// x + 0.5 truncated; every argument here is positive.
int32_t Nint(double x)
{
    return static_cast<int32_t>(x + 0.5);
}

int32_t StartMin(int32_t rate)
{
    if (rate < 32000)
        return Nint(384000.0 / rate);
    if (rate < 64000)
        return Nint(512000.0 / rate);
    return Nint(640000.0 / rate);
}

int32_t StopMin(int32_t rate)
{
    if (rate < 32000)
        return Nint(768000.0 / rate);
    if (rate < 64000)
        return Nint(1024000.0 / rate);
    return Nint(1280000.0 / rate);
}

// k2 for bs_stop_freq 0..13 (step 3 of the stop-band derivation).
int32_t StopBandFromTable(int32_t rate, int32_t stopFreq)
{
    const int32_t stopMin = StopMin(rate);
    int32_t v[14];
    for (int32_t i = 0; i <= 13; ++i)
        v[i] = Nint(stopMin * std::pow(64.0 / stopMin, i / 13.0));
    int32_t diff[13];
    for (int32_t i = 0; i < 13; ++i)
        diff[i] = v[i + 1] - v[i];
    AP_ShellSort(diff, 13);
    int32_t k2 = stopMin;
    for (int32_t i = 0; i < stopFreq; ++i)
        k2 += diff[i];
    return k2;
}

// Widths of numBands bands between a and b on the logarithmic scale, sorted.
void LogWidths(int32_t* widths, int32_t numBands, int32_t a, int32_t b)
{
    const double ratio = static_cast<double>(b) / a;
    int32_t previous = a;
    for (int32_t i = 1; i <= numBands; ++i) {
        const int32_t next = Nint(a * std::pow(ratio, static_cast<double>(i) / numBands));
        widths[i - 1] = next - previous;
        previous = next;
    }
    AP_ShellSort(widths, numBands);
}

}  // namespace

int32_t AP_SbrStartBand(int32_t rate, int32_t startFreq, int32_t forceLastRow)
{
    if (rate <= 0 || startFreq < 0 || startFreq > 15)
        return -1;
    return StartMin(rate) + AP_SBR_OFFSET_ROWS[OffsetRow(rate, forceLastRow)][startFreq];
}

int32_t AP_SbrStartFreqHz(int32_t startFreq, int32_t rate, int32_t forceLastRow)
{
    if (startFreq < 0 || startFreq > 15 || rate <= 0)
        return -1;
    return AP_SbrStartBand(rate, startFreq, forceLastRow) * rate / 128;
}

int32_t AP_SbrStopFreqHz(int32_t stopFreq, int32_t rate)
{
    if (stopFreq < 0 || stopFreq > 13 || rate <= 0)
        return -1;
    return StopBandFromTable(rate, stopFreq) * rate / 128;
}

ErrorStatus AP_SbrStartStopBands(int32_t rate, int32_t startFreq, int32_t stopFreq, int32_t dualRate, int32_t* k0Out,
                                 int32_t* k2Out, int32_t forceLastRow)
{
    if (rate <= 0 || startFreq < 0 || startFreq > 15 || stopFreq < 0)
        return &genericError;
    const int32_t k0 = AP_SbrStartBand(rate, startFreq, forceLastRow);
    *k0Out = k0;
    // Dual rate: the start band must lie within the core's half of the QMF
    // range, k0 x rate / 128 <= rate / 4.
    if (dualRate == 1 && k0 > 32)
        return &genericError;
    int32_t k2;
    if (stopFreq <= 13)
        k2 = StopBandFromTable(rate, stopFreq);
    else if (stopFreq == 14)
        k2 = 2 * k0;
    else
        k2 = 3 * k0;
    if (k2 > 64)
        k2 = 64;
    *k2Out = k2;
    const int32_t distance = k2 - k0;
    if (distance < 1 || distance > 48)
        return &genericError;
    if (rate == 44100 && distance > 35)
        return &genericError;
    if (rate >= 48000 && distance > 32)
        return &genericError;
    return nullptr;
}

int32_t AP_SbrBandCount(float bands, int32_t k1, int32_t k2, float warp)
{
    const double x = bands * std::log(static_cast<double>(k2) / k1) / (2.0 * std::log(2.0) * warp);
    return 2 * Nint(x);
}

void AP_SbrBalanceWidths(int32_t limit, int32_t* widths, int32_t count)
{
    int32_t change = (widths[count - 1] - widths[0]) / 2;
    if (limit - widths[0] < change)
        change = limit - widths[0];
    widths[0] += change;
    widths[count - 1] -= change;
    AP_ShellSort(widths, count);
}

ErrorStatus AP_SbrMasterTable(int32_t* master, int32_t* countOut, int32_t k0, int32_t k2, int32_t freqScale,
                              int32_t alterScale)
{
    *countOut = 0;
    if (k0 <= 0 || k2 <= k0)
        return &genericError;
    if (freqScale <= 0) {
        int32_t dk;
        int32_t numBands;
        if (alterScale) {
            dk = 2;
            numBands = 2 * Nint((k2 - k0) / 4.0);
        } else {
            dk = 1;
            numBands = 2 * ((k2 - k0) / 2);
        }
        if (numBands < 1 || numBands > AP_SBR_MASTER_MAX - 1)
            return &genericError;
        int32_t widths[AP_SBR_MASTER_MAX];
        for (int32_t i = 0; i < numBands; ++i)
            widths[i] = dk;
        int32_t k2Diff = (k2 - k0) - numBands * dk;
        int32_t i = k2Diff < 0 ? 0 : numBands - 1;
        while (k2Diff != 0) {
            if (k2Diff < 0) {
                widths[i] -= 1;
                ++i;
                ++k2Diff;
            } else {
                widths[i] += 1;
                --i;
                --k2Diff;
            }
            // More corrections than bands wrap round (only for tiny ranges).
            if (i < 0)
                i = numBands - 1;
            if (i >= numBands)
                i = 0;
        }
        master[0] = k0;
        for (int32_t b = 1; b <= numBands; ++b)
            master[b] = master[b - 1] + widths[b - 1];
        *countOut = numBands;
        return nullptr;
    }

    float bands;
    switch (freqScale) {
    case 1: bands = 12.0f; break;
    case 2: bands = 10.0f; break;
    case 3: bands = 8.0f; break;
    default: return &genericError;
    }
    const float warp = alterScale ? 1.3f : 1.0f;
    const bool twoRegions = static_cast<float>(k2) / static_cast<float>(k0) > 2.2449f;
    const int32_t k1 = twoRegions ? 2 * k0 : k2;

    const int32_t numBands0 = AP_SbrBandCount(bands, k0, k1, 1.0f);
    if (numBands0 < 1 || numBands0 > AP_SBR_MASTER_MAX - 1)
        return &genericError;
    int32_t widths0[AP_SBR_MASTER_MAX];
    LogWidths(widths0, numBands0, k0, k1);
    if (widths0[0] == 0)
        return &genericError;
    master[0] = k0;
    for (int32_t b = 1; b <= numBands0; ++b)
        master[b] = master[b - 1] + widths0[b - 1];

    int32_t numBands1 = 0;
    if (twoRegions) {
        numBands1 = AP_SbrBandCount(bands, k1, k2, warp);
        if (numBands1 < 0 || numBands0 + numBands1 > AP_SBR_MASTER_MAX - 1)
            return &genericError;
        if (numBands1 > 0) {
            int32_t widths1[AP_SBR_MASTER_MAX];
            LogWidths(widths1, numBands1, k1, k2);
            if (widths1[0] < widths0[numBands0 - 1])
                AP_SbrBalanceWidths(widths0[numBands0 - 1], widths1, numBands1);
            master[numBands0] = k1;
            for (int32_t b = 1; b <= numBands1; ++b)
                master[numBands0 + b] = master[numBands0 + b - 1] + widths1[b - 1];
        }
    }
    const int32_t count = numBands0 + numBands1;
    if (count < 1)
        return &genericError;
    *countOut = count;
    return nullptr;
}

ErrorStatus AP_SbrHighResTable(int32_t* high, int32_t* countOut, const int32_t* master, int32_t masterCount,
                               int32_t* crossoverBand, int32_t dualRate)
{
    const int32_t limit = dualRate == 1 ? 32 : 64;
    if (*crossoverBand < 0 || *crossoverBand > masterCount || master[*crossoverBand] > limit) {
        int32_t i = 0;
        while (i + 1 < masterCount && master[i + 1] < limit)
            ++i;
        *crossoverBand = i;
    }
    const int32_t count = masterCount - *crossoverBand;
    for (int32_t k = 0; k <= count; ++k)
        high[k] = master[k + *crossoverBand];
    *countOut = count;
    return nullptr;
}

void AP_SbrLowResTable(int32_t* low, int32_t* countOut, const int32_t* high, int32_t highCount)
{
    if (highCount % 2 == 0) {
        const int32_t count = highCount / 2;
        for (int32_t k = 0; k <= count; ++k)
            low[k] = high[2 * k];
        *countOut = count;
    } else {
        const int32_t count = (highCount + 1) / 2;
        low[0] = high[0];
        for (int32_t k = 1; k <= count; ++k)
            low[k] = high[2 * k - 1];
        *countOut = count;
    }
}
