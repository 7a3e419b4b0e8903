// Pre-processing: resampling 16 to 12.8 kHz, 50 Hz high-pass and
// pre-emphasis of the new samples and the look-ahead.
#include "WB_PreProcess.h"

#include <cstring>

#include "WB_Kernels.h"
#include "WB_Tables.h"

namespace amrwb {

namespace {

// Resamples count outputs from s (30 memory values followed by the input).
void resample(const float* s, float* y, int count)
{
    for (int n = 0; n < count; ++n) {
        const int i = (5 * n) >> 2;
        const int f = (5 * n) & 3;
        float sum = 0.0f;
        for (int k = 0; k < 15; ++k) {
            sum += s[15 + i - k] * kResamplingLowPass[f + 4 * k] +
                   s[16 + i + k] * kResamplingLowPass[4 - f + 4 * k];
        }
        y[n] = 0.8f * sum;
    }
}

}  // namespace

void downsample16To12k8(float* memory30, const int16_t* input, float* out256, float* lookAhead12)
{
    float s[30 + 320];
    std::memcpy(s, memory30, 30 * sizeof(float));
    for (int i = 0; i < 320; ++i)
        s[30 + i] = static_cast<float>(input[i]);
    resample(s, out256, 256);
    std::memcpy(memory30, s + 320, 30 * sizeof(float));
    float z[30 + 15];
    std::memcpy(z, memory30, 30 * sizeof(float));
    std::memset(z + 30, 0, 15 * sizeof(float));
    resample(z, lookAhead12, 12);
}

void preProcess(float* newSamples268, float* hp50Memory, float* preEmphasisMemory)
{
    highPass50(newSamples268, 256, hp50Memory);
    float hpCopy[4];
    std::memcpy(hpCopy, hp50Memory, sizeof hpCopy);
    highPass50(newSamples268 + 256, 12, hpCopy);
    // Pre-emphasis runs backward, so the look-ahead takes the last new
    // sample as its memory before the 256 are filtered.
    float laMem = newSamples268[255];
    preEmphasis(newSamples268 + 256, 0.68f, 12, &laMem);
    preEmphasis(newSamples268, 0.68f, 256, preEmphasisMemory);
}

}  // namespace amrwb
