// Intensity stereo over the quantiser's frame band list: from the start band
// up, the right band is coded as a position relative to the left band.
#pragma once

#include <cstdint>

#include "AacBitstream.h"

class AacIntensityStereo {
public:
    void setup(int channels, int longStartBand, int shortStartBand);
    // Stereo only. weights hold the psychoacoustic thresholds per band.
    void apply(float* const* spectra, int bandsPerGroup, int groups, bool isShort, const int16_t* bandStart,
               const int16_t* bandEnd, float* const* thresholds);
    void clear();

    uint8_t flag(int channel, int band) const { return flags_[channel][band]; }
    int16_t value(int channel, int band) const { return values_[channel][band]; }
    uint8_t codebook(int channel, int band) const { return books_[channel][band]; }

private:
    int channels_ = 2;
    int longStart_ = 0;
    int shortStart_ = 0;
    uint8_t flags_[2][kAacMaxFrameBands] = {};
    int16_t values_[2][kAacMaxFrameBands] = {};
    uint8_t books_[2][kAacMaxFrameBands] = {};
};
