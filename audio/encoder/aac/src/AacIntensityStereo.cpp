#include "AacIntensityStereo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

void AacIntensityStereo::setup(int channels, int longStartBand, int shortStartBand)
{
    channels_ = channels;
    longStart_ = longStartBand;
    shortStart_ = shortStartBand;
    clear();
}

void AacIntensityStereo::clear()
{
    std::memset(flags_, 0, sizeof flags_);
    std::memset(values_, 0, sizeof values_);
    std::memset(books_, 0, sizeof books_);
}

void AacIntensityStereo::apply(float* const* spectra, int bandsPerGroup, int groups, bool isShort,
                               const int16_t* bandStart, const int16_t* bandEnd, float* const* thresholds)
{
    clear();
    if (channels_ != 2)
        return;
    const int start = isShort ? shortStart_ : longStart_;
    float* left = spectra[0];
    float* right = spectra[1];
    for (int g = 0; g < groups; ++g) {
        for (int b = start; b < bandsPerGroup; ++b) {
            const int band = g * bandsPerGroup + b;
            flags_[1][band] = 1;
            books_[1][band] = kAacIntensityBook;
            thresholds[0][band] = std::min(thresholds[0][band], thresholds[1][band]);
            double el = 0.0, er = 0.0, es = 0.0;
            for (int i = bandStart[band]; i < bandEnd[band]; ++i) {
                el += static_cast<double>(left[i]) * left[i];
                er += static_cast<double>(right[i]) * right[i];
                const double s = static_cast<double>(left[i]) + right[i];
                es += s * s;
            }
            const int position = std::clamp(static_cast<int>(2.0 * std::log2((el + 1.0) / (er + 1.0))), -15, 15);
            values_[1][band] = static_cast<int16_t>(position);
            const float gain = static_cast<float>(std::sqrt((el + 1.0) / (es + 1.0)));
            for (int i = bandStart[band]; i < bandEnd[band]; ++i) {
                left[i] = (left[i] + right[i]) * gain;
                right[i] = 0.0f;
            }
        }
    }
}
