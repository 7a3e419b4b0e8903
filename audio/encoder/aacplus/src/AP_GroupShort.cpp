// Short-block grouping: the eight windows merged into the groups block
// switching chose (band values summed, the spectrum interleaved as
// ISO/IEC 14496-3 orders EIGHT_SHORT_SEQUENCE), and the channel's
// psychoacoustic output record.
#include <algorithm>

#include "ap_internal.h"

namespace {

// Band values at a stride of 16 per window summed over each group's windows.
void SumGroups(float* values, int32_t n, int32_t groupCount, const int32_t* groupLengths)
{
    float grouped[AP_PSY_GROUPED_BANDS];
    int32_t window = 0;
    for (int32_t g = 0; g < groupCount; ++g) {
        for (int32_t b = 0; b < n; ++b) {
            float sum = 0.0f;
            for (int32_t w = window; w < window + groupLengths[g]; ++w)
                sum += values[AP_PSY_SHORT_STRIDE * w + b];
            grouped[g * n + b] = sum;
        }
        window += groupLengths[g];
    }
    std::copy(grouped, grouped + n * groupCount, values);
}

}  // namespace

void AP_GroupShortData(float* spectrum, float* scratch, float* thresholds, float* energies, float* msEnergies,
                       float* ratios, float* spreadEnergies, int32_t* noiseFlags, int32_t bandsPerWindow,
                       int32_t ratioBandLimit, const int32_t* windowBandOffsets, const float* windowMinSnr,
                       int32_t* groupedBandCount, int32_t* groupedBandCount2, int32_t* groupedOffsets,
                       int32_t* maxBandsPerGroup, float* groupedMinSnr, float* groupedRatios, int32_t groupCount,
                       const int32_t* groupLengths)
{
    const int32_t n = bandsPerWindow;
    const int32_t* off = windowBandOffsets;
    // The grouped arrays hold 64 bands and the windows 16 bands each; a layout
    // beyond them (block switching never makes one) is refused untouched.
    int32_t windows = 0;
    for (int32_t g = 0; g < groupCount; ++g)
        windows += groupLengths[g];
    if (n < 1 || n > AP_PSY_SHORT_STRIDE || groupCount < 1 || n * groupCount > AP_PSY_GROUPED_BANDS || windows > 8)
        return;

    // 1. Band counts.
    *groupedBandCount = n * groupCount;
    *groupedBandCount2 = n * groupCount;

    // 2. Highest band holding a non-zero line in any window, + 1 (at least 1).
    int32_t highest = 0;
    for (int32_t w = 0; w < 8; ++w) {
        const float* x = spectrum + 128 * w;
        for (int32_t b = n - 1; b > highest; --b) {
            bool nonZero = false;
            for (int32_t i = off[b]; i < off[b + 1] && !nonZero; ++i)
                nonZero = x[i] != 0.0f;
            if (nonZero) {
                highest = b;
                break;
            }
        }
    }
    *maxBandsPerGroup = highest + 1;

    // 3.-6. Offsets, minimum SNR, ratios and noise flags by group.
    float ratioOut[AP_PSY_GROUPED_BANDS];
    int32_t flagsOut[AP_PSY_GROUPED_BANDS];
    const int32_t limit = std::min(ratioBandLimit, n);
    int32_t first = 0;
    for (int32_t g = 0; g < groupCount; ++g) {
        const int32_t length = groupLengths[g];
        for (int32_t b = 0; b < n; ++b) {
            const int32_t k = g * n + b;
            groupedOffsets[k] = 128 * first + off[b] * length;
            groupedMinSnr[k] = windowMinSnr[b];

            if (b < limit) {
                float sum = 0.0f;
                for (int32_t w = first; w < first + length; ++w)
                    sum += ratios[AP_PSY_SHORT_STRIDE * w + b];
                ratioOut[k] = sum / static_cast<float>(length);
            } else {
                ratioOut[k] = 1.0f;
            }

            int32_t flag = -1;
            float lo = energies[AP_PSY_SHORT_STRIDE * first + b];
            float hi = lo;
            for (int32_t w = first; w < first + length; ++w) {
                flag &= noiseFlags[AP_PSY_SHORT_STRIDE * w + b];
                lo = std::min(lo, energies[AP_PSY_SHORT_STRIDE * w + b]);
                hi = std::max(hi, energies[AP_PSY_SHORT_STRIDE * w + b]);
            }
            if (hi > 4.0f * lo || (off[b + 1] - off[b]) * length < 12)
                flag = 0;
            flagsOut[k] = flag;
        }
        first += length;
    }
    groupedOffsets[n * groupCount] = AP_FRAME_LENGTH;
    std::copy(ratioOut, ratioOut + n * groupCount, groupedRatios);
    std::copy(flagsOut, flagsOut + n * groupCount, noiseFlags);

    // 7. Band sums.
    SumGroups(thresholds, n, groupCount, groupLengths);
    SumGroups(energies, n, groupCount, groupLengths);
    SumGroups(msEnergies, n, groupCount, groupLengths);
    SumGroups(spreadEnergies, n, groupCount, groupLengths);

    // 8. Interleave: group by group, band by band, the band's lines of each
    // window of the group.
    int32_t out = 0;
    first = 0;
    for (int32_t g = 0; g < groupCount; ++g) {
        for (int32_t b = 0; b < n; ++b)
            for (int32_t w = first; w < first + groupLengths[g]; ++w)
                for (int32_t i = off[b]; i < off[b + 1]; ++i)
                    scratch[out++] = spectrum[128 * w + i];
        first += groupLengths[g];
    }
    std::copy(scratch, scratch + AP_FRAME_LENGTH, spectrum);
}

void AP_BuildPsyOutput(const float* spectrum, const float* thresholds, const float* energies,
                       const float* spreadEnergies, const int32_t* noiseFlags, const float* windowEnergyTotals,
                       const float* windowMsEnergyTotals, int32_t windowSequence, int32_t windowShape,
                       int32_t bandCount, int32_t activeBandCount, const int32_t* bandOffsets,
                       int32_t maxBandsPerGroup, const float* minSnr, const float* ratios, int32_t groupCount,
                       const int32_t* groupLengths, AP_PsyOutChannel* output)
{
    // The output's band arrays hold 64 values.
    const int32_t copied = std::clamp(bandCount, 0, AP_PSY_GROUPED_BANDS);
    output->bandCount = bandCount;
    output->activeBands = activeBandCount;
    output->bandsPerGroup = groupCount > 0 ? bandCount / groupCount : bandCount;
    output->codedBandsPerGroup = maxBandsPerGroup;
    output->windowSequence = windowSequence;
    output->windowShape = windowShape;

    // Per group a 0 bit and (length - 1) 1 bits, the first group highest of 8.
    int32_t mask = 0;
    int32_t bits = 0;
    for (int32_t g = 0; g < groupCount; ++g) {
        for (int32_t i = 0; i < groupLengths[g]; ++i)
            mask = (mask << 1) | (i > 0 ? 1 : 0);
        bits += groupLengths[g];
    }
    output->groupingBits = bits < 8 ? mask << (8 - bits) : mask & 0xFF;

    std::copy(bandOffsets, bandOffsets + copied + 1, output->bandBorders);
    std::copy(spectrum, spectrum + AP_FRAME_LENGTH, output->spectralLines);
    std::copy(energies, energies + copied, output->bandEnergy);
    std::copy(thresholds, thresholds + copied, output->bandThreshold);
    std::copy(minSnr, minSnr + copied, output->bandMinSnr);
    std::copy(ratios, ratios + copied, output->bandWeight);
    std::copy(spreadEnergies, spreadEnergies + copied, output->bandSpreadEnergy);
    std::copy(noiseFlags, noiseFlags + copied, output->pnsFlag);

    if (windowSequence == 2) {
        float total = 0.0f;
        float msTotal = 0.0f;
        for (int32_t w = 0; w < 8; ++w) {
            total += windowEnergyTotals[w];
            msTotal += windowMsEnergyTotals[w];
        }
        output->energyTotal = total;
        output->energyMsTotal = msTotal;
    } else {
        output->energyTotal = windowEnergyTotals[0];
        output->energyMsTotal = windowMsEnergyTotals[0];
    }
}
