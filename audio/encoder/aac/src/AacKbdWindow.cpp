#include "AacKbdWindow.h"

#include <algorithm>
#include <cmath>
#include <numbers>

void AacKbdWindow::risingHalf(int length, double alpha, float* out)
{
    const int half = length / 2;
    if (length != kernelLength_ || alpha != kernelAlpha_) {
        const double pi = std::numbers::pi;
        const double quarter = length / 4.0;
        const double norm = std::cyl_bessel_i(0.0, pi * alpha);
        kernel_.assign(static_cast<size_t>(half) + 1, 0.0);
        for (int p = 0; p <= half; ++p) {
            const double r = (p - quarter) / quarter;
            kernel_[static_cast<size_t>(p)] =
                std::cyl_bessel_i(0.0, pi * alpha * std::sqrt(std::max(0.0, 1.0 - r * r))) / norm;
        }
        kernelLength_ = length;
        kernelAlpha_ = alpha;
    }
    double total = 0.0;
    for (int p = 0; p <= half; ++p)
        total += kernel_[static_cast<size_t>(p)];
    double running = 0.0;
    for (int n = 0; n < half; ++n) {
        running += kernel_[static_cast<size_t>(n)];
        out[n] = static_cast<float>(std::sqrt(running / total));
    }
}
