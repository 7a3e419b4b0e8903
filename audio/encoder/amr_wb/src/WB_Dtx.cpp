// DTX handler and comfort-noise analysis: average ISFs and log energy over
// the last 8 frames with outlier replacement, dithering decision.
#include "WB_Dtx.h"

#include <cmath>
#include <cstring>

#include "WB_Lpc.h"
#include "WB_Tables.h"

namespace amrwb {

void dtxReset(DtxState* st)
{
    std::memset(st, 0, sizeof *st);
    for (int r = 0; r < 8; ++r) {
        for (int i = 0; i < 15; ++i)
            st->isfHistory[r][i] = 400.0f * static_cast<float>(i + 1);
        st->isfHistory[r][15] = 1500.0f;
    }
    st->hangoverCount = 7;
    st->elapsedCount = 30;
}

void dtxHandler(DtxState* st, int vadFlag, int* mode)
{
    if (st->elapsedCount < 32767)
        ++st->elapsedCount;
    if (vadFlag != 0) {
        st->hangoverCount = 7;
        return;
    }
    if (st->hangoverCount == 0) {
        st->elapsedCount = 0;
        *mode = kModeComfortNoise;
        return;
    }
    --st->hangoverCount;
    if (st->hangoverCount + st->elapsedCount < 30)
        *mode = kModeComfortNoise;
}

void dtxBuffer(DtxState* st, const float* isf, float energy, int requestedMode)
{
    st->position = static_cast<int16_t>((st->position + 1) & 7);
    std::memcpy(st->isfHistory[st->position], isf, 16 * sizeof(float));
    st->logEnergy[st->position] =
        static_cast<float>(std::log2((static_cast<double>(energy) + 1e-10) / 256.0)) +
        kEnergyAdjust[requestedMode];
}

int dtxEnergyIndex(float meanLogEnergy)
{
    int idx = static_cast<int>((meanLogEnergy + 2.0f) * 2.625f);
    if (idx < 0)
        idx = 0;
    if (idx > 63)
        idx = 63;
    return idx;
}

namespace {

// Index in the 28-entry matrix of the distance from age a to age b (a < b).
int matrixIndex(int a, int b)
{
    int idx = 0;
    for (int i = 0; i < a; ++i)
        idx += 7 - i;
    return idx + (b - a - 1);
}

}  // namespace

void dtxComfortNoiseParams(DtxState* st, int16_t** params)
{
    float meanE = 0.0f;
    for (int i = 0; i < 8; ++i)
        meanE += st->logEnergy[i];
    meanE /= 8.0f;

    // Age the distance bookkeeping by one frame.
    for (int a = 0; a < 7; ++a)
        st->distanceSums[a] -= st->distances[matrixIndex(a, 7)];
    for (int a = 7; a > 0; --a)
        st->distanceSums[a] = st->distanceSums[a - 1];
    st->distanceSums[0] = 0.0f;
    float old[28];
    std::memcpy(old, st->distances, sizeof old);
    for (int a = 0; a < 6; ++a)
        for (int b = a + 1; b < 7; ++b)
            st->distances[matrixIndex(a + 1, b + 1)] = old[matrixIndex(a, b)];
    for (int age = 1; age < 8; ++age) {
        const float* newest = st->isfHistory[st->position];
        const float* other = st->isfHistory[(st->position - age + 8) & 7];
        float d = 0.0f;
        for (int i = 0; i < 16; ++i) {
            const float t = newest[i] - other[i];
            d += t * t;
        }
        st->distances[matrixIndex(0, age)] = d;
        st->distanceSums[0] += d;
        st->distanceSums[age] += d;
    }
    int maxA = 0, minA = 0;
    for (int a = 1; a < 8; ++a) {
        if (st->distanceSums[a] > st->distanceSums[maxA])
            maxA = a;
        if (st->distanceSums[a] < st->distanceSums[minA])
            minA = a;
    }
    int secondA = -1;
    float second = -1e8f;
    for (int a = 0; a < 8; ++a) {
        if (a != maxA && st->distanceSums[a] > second) {
            second = st->distanceSums[a];
            secondA = a;
        }
    }
    const float smallest = st->distanceSums[minA];
    int outliers[2];
    int nOut = 0;
    if (!(smallest >= st->distanceSums[maxA] * (4.0f / 9.0f)))
        outliers[nOut++] = maxA;
    if (secondA >= 0 && !(smallest >= second * (4.0f / 9.0f)))
        outliers[nOut++] = secondA;
    const int minRow = (st->position - minA + 8) & 7;
    float avg[16] = {};
    for (int r = 0; r < 8; ++r) {
        const float* row = st->isfHistory[r];
        for (int o = 0; o < nOut; ++o)
            if (r == ((st->position - outliers[o] + 8) & 7))
                row = st->isfHistory[minRow];
        for (int i = 0; i < 16; ++i)
            avg[i] += row[i];
    }
    for (int i = 0; i < 16; ++i)
        avg[i] = avg[i] * 0.125f - kMeanIsfNoise[i];

    int16_t* p = *params;
    p[0] = static_cast<int16_t>(subVectorSearch(avg, isfCodebookHz(&kIsfNoise1[0][0], 128), 2, 64, nullptr));
    p[1] = static_cast<int16_t>(subVectorSearch(avg + 2, isfCodebookHz(&kIsfNoise2[0][0], 192), 3, 64, nullptr));
    p[2] = static_cast<int16_t>(subVectorSearch(avg + 5, isfCodebookHz(&kIsfNoise3[0][0], 192), 3, 64, nullptr));
    p[3] = static_cast<int16_t>(subVectorSearch(avg + 8, isfCodebookHz(&kIsfNoise4[0][0], 128), 4, 32, nullptr));
    p[4] = static_cast<int16_t>(subVectorSearch(avg + 12, isfCodebookHz(&kIsfNoise5[0][0], 128), 4, 32, nullptr));
    p[5] = static_cast<int16_t>(dtxEnergyIndex(meanE));
    float dev = 0.0f, sums = 0.0f;
    for (int i = 0; i < 8; ++i) {
        dev += std::fabs(st->logEnergy[i] - meanE);
        sums += st->distanceSums[i];
    }
    p[6] = (dev > 1.406f || sums > 5147609.0f) ? 1 : 0;
    *params += 7;
}

}  // namespace amrwb
