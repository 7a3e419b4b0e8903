// Temporal noise shaping, encoder side: one LPC filter along frequency per
// window where it pays, 4-bit coefficients, upward, no compression; and the
// per-band factor by which the decoder's inverse filter raises the noise.
#pragma once

#include <cstdint>

#include "AacBitstream.h"

struct AacBandTable;

// Prediction gain of lines x[s..e) at the order; reflection coefficients k[1..order]
// into k[0..order-1]. Returns 1 with zero coefficients when the lines are silent.
double aacTnsPredictionGain(const float* x, int s, int e, int order, double* k);

class AacTns {
public:
    void setup(int channels, int32_t sampleRate, int longStartBand, int shortStartBand, const AacBandTable* table);
    // spectra: per channel 1024 lines (eight windows of 128 for short frames),
    // filtered in place where TNS is kept; fills data[c] and the band factors.
    void analyse(float* const* spectra, bool isShort, int bandsPerGroup, int groupCount, const int32_t* groupLengths,
                 AacTnsData* data);

    const float* bandFactors(int channel) const { return factors_[channel]; }
    int maxBandsLong() const { return maxLong_; }
    int maxBandsShort() const { return maxShort_; }
    int maxOrder(bool isShort) const { return isShort ? 7 : 12; }
    // Last filtered range (for tests): lines [first, top) of the last window.
    int lastStartLine() const { return lastStart_; }
    int lastTopLine() const { return lastTop_; }

private:
    int channels_ = 1;
    int maxLong_ = 0, maxShort_ = 0;
    int longStart_ = 0, shortStart_ = 0;
    const AacBandTable* table_ = nullptr;
    float work_[1024] = {};
    float factors_[2][kAacMaxFrameBands] = {};
    int lastStart_ = 0, lastTop_ = 0;
};
