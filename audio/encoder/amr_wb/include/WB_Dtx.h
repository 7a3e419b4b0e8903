// Discontinuous transmission and comfort-noise parameters of TS 26.193.
#pragma once

#include <cstdint>

namespace amrwb {

struct DtxState {
    float isfHistory[8][16];
    float distances[28];
    float distanceSums[8];
    float logEnergy[8];
    int16_t position;
    int16_t hangoverCount;
    int16_t elapsedCount;
};

constexpr int kModeComfortNoise = 10;

void dtxReset(DtxState* st);
// May set *mode to 10 (comfort noise).
void dtxHandler(DtxState* st, int vadFlag, int* mode);
void dtxBuffer(DtxState* st, const float* isf, float residualEnergy, int requestedMode);
// Appends the 7 comfort-noise parameters at *params, which advances.
void dtxComfortNoiseParams(DtxState* st, int16_t** params);
// Energy index of a mean log energy: (e + 2) x 2.625 truncated, 0..63.
int dtxEnergyIndex(float meanLogEnergy);

}  // namespace amrwb
