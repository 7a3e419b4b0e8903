#include "AacNoiseSubstitution.h"

#include <algorithm>
#include <cmath>
#include <cstring>

void AacNoiseSubstitution::setup(int channels, int longStartBand, int shortStartBand)
{
    channels_ = channels;
    longStart_ = longStartBand;
    shortStart_ = shortStartBand;
    clear();
}

void AacNoiseSubstitution::clear()
{
    std::memset(flags_, 0, sizeof flags_);
    std::memset(values_, 0, sizeof values_);
    std::memset(books_, 0, sizeof books_);
}

void AacNoiseSubstitution::markBands(const uint8_t* const* noiseFlags, int bands, bool isShort)
{
    clear();
    if (isShort)
        return;
    for (int c = 0; c < channels_; ++c) {
        for (int b = longStart_ + 2; b < bands; ++b) {
            if (noiseFlags[c][b - 2] && noiseFlags[c][b - 1] && noiseFlags[c][b])
                flags_[c][b - 2] = flags_[c][b - 1] = flags_[c][b] = 1;
        }
    }
}

void AacNoiseSubstitution::computeEnergies(const float* const* energies, int bands)
{
    for (int c = 0; c < channels_; ++c) {
        bool first = true;
        int previous = 0;
        for (int b = 0; b < bands; ++b) {
            if (!flags_[c][b])
                continue;
            const double e = energies[c][b];
            int v = e > 0.0 ? static_cast<int>(2.0 * std::log2(e) + 0.5) : 0;
            if (!first)
                v = std::clamp(v, previous - 60, previous + 60);
            first = false;
            previous = v;
            values_[c][b] = static_cast<int16_t>(v);
            books_[c][b] = kAacNoiseBook;
        }
    }
}
