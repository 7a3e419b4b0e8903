// Pre-processing of the AMR-WB speech encoder.
#pragma once

#include <cstdint>

namespace amrwb {

// 320 inputs at 16 kHz to 256 samples at 12.8 kHz plus 12 look-ahead
// samples resampled from 15 zero inputs; the memory keeps the last 30 inputs.
void downsample16To12k8(float* memory30, const int16_t* input, float* out256, float* lookAhead12);
// 50 Hz high-pass and 1 - 0.68 z^-1 of the 256 new samples (state memories)
// and of the 12 look-ahead samples (copies).
void preProcess(float* newSamples268, float* hp50Memory, float* preEmphasisMemory);

}  // namespace amrwb
