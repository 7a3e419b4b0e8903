// Kaiser-Bessel-derived half-windows of ISO/IEC 14496-3's filter bank.
#pragma once

#include <vector>

class AacKbdWindow {
public:
    // Writes the rising half (length / 2 values) of the KBD window of the
    // given length and alpha: W(n) = sqrt(sum_{p<=n} K(p) / sum_{p<=M/2} K(p)).
    void risingHalf(int length, double alpha, float* out);

private:
    // Kaiser kernel of the last length and alpha used.
    int kernelLength_ = 0;
    double kernelAlpha_ = 0.0;
    std::vector<double> kernel_;
};
