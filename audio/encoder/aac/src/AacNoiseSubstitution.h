// Perceptual noise substitution: runs of at least three noise-like long
// bands from the start band up are sent as their energy only.
#pragma once

#include <cstdint>

#include "AacBitstream.h"

class AacNoiseSubstitution {
public:
    void setup(int channels, int longStartBand, int shortStartBand);
    // Marks bands from the psychoacoustic noise flags (long sequences only).
    void markBands(const uint8_t* const* noiseFlags, int bands, bool isShort);
    // Energy values of the marked bands from the band energies.
    void computeEnergies(const float* const* energies, int bands);
    void clear();

    uint8_t flag(int channel, int band) const { return flags_[channel][band]; }
    int16_t value(int channel, int band) const { return values_[channel][band]; }
    uint8_t codebook(int channel, int band) const { return books_[channel][band]; }

private:
    int channels_ = 1;
    int longStart_ = 0;
    int shortStart_ = 0;
    uint8_t flags_[2][kAacMaxFrameBands] = {};
    int16_t values_[2][kAacMaxFrameBands] = {};
    uint8_t books_[2][kAacMaxFrameBands] = {};
};
