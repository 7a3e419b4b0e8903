#include "AacFilterBank.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "AacKbdWindow.h"
#include "ap_aac_shared.h"

int AacFilterBank::setup(int frameLength)
{
    if (frameLength != 1024)
        return -1;
    n_ = frameLength;
    const int n = n_;
    const int s = n / 8;
    history_.assign(static_cast<size_t>(n + n / 16 + n / 2), 0.0f);
    block_.assign(static_cast<size_t>(2 * n), 0.0f);
    previousShape_ = 0;

    const double pi = std::numbers::pi;
    AacKbdWindow kbd;
    for (int shape = 0; shape < 2; ++shape) {
        long_[shape].resize(static_cast<size_t>(n));
        short_[shape].resize(static_cast<size_t>(s));
        start_[shape].resize(static_cast<size_t>(n));
        stop_[shape].resize(static_cast<size_t>(n));
    }
    for (int i = 0; i < n; ++i)
        long_[0][static_cast<size_t>(i)] = static_cast<float>(std::sin((i + 0.5) * pi / (2 * n)));
    for (int i = 0; i < s; ++i)
        short_[0][static_cast<size_t>(i)] = static_cast<float>(std::sin((i + 0.5) * pi / (2 * s)));
    kbd.risingHalf(2 * n, 4.0, long_[1].data());
    kbd.risingHalf(2 * s, 6.0, short_[1].data());
    // The standard's LONG_START and LONG_STOP breakpoints: (6N -+ N/4) / 4 - N.
    const int low = (6 * n - n / 4) / 4 - n;
    const int high = (6 * n + n / 4) / 4 - n;
    for (int shape = 0; shape < 2; ++shape) {
        const std::vector<float>& sh = short_[shape];
        for (int i = 0; i < n; ++i) {
            float st, sp;
            if (i < low) {
                st = 1.0f;
                sp = 0.0f;
            } else if (i < high) {
                st = sh[static_cast<size_t>(s - 1 - (i - low))];
                sp = sh[static_cast<size_t>(i - low)];
            } else {
                st = 0.0f;
                sp = 1.0f;
            }
            start_[shape][static_cast<size_t>(i)] = st;
            stop_[shape][static_cast<size_t>(i)] = sp;
        }
    }
    return 0;
}

void AacFilterBank::applyWindow(const float* source, float* destination, int half, int windowSequence,
                                int windowShape) const
{
    const int n = n_;
    const int s = n / 8;
    const float* lw = long_[windowShape].data();
    const float* sw = short_[windowShape].data();
    if (windowSequence == kAacEightShort) {
        if (half == 1) {
            for (int i = 0; i < s; ++i)
                destination[i] = source[i] * sw[i];
        } else {
            for (int i = 0; i < s; ++i)
                destination[s + i] = source[i] * sw[s - 1 - i];
        }
        return;
    }
    if (half == 1) {
        const float* w = windowSequence == kAacLongStop ? stop_[windowShape].data() : lw;
        for (int i = 0; i < n; ++i)
            destination[i] = source[i] * w[i];
    } else if (windowSequence == kAacLongStart) {
        const float* w = start_[windowShape].data();
        for (int i = 0; i < n; ++i)
            destination[n + i] = source[i] * w[i];
    } else {
        for (int i = 0; i < n; ++i)
            destination[n + i] = source[i] * lw[n - 1 - i];
    }
}

void AacFilterBank::mdct(const float* block, float* out, int length)
{
    // Fold the windowed block to M/2 values, then the shared DCT-IV core
    // (pre-rotation, M/8-point complex FFT, post-rotation) at half scale.
    const int half = length / 2;
    const int quarter = length / 4;
    for (int i = 0; i < quarter; ++i) {
        out[quarter + i] = block[i] - block[half - 1 - i];
        out[quarter - 1 - i] = -(block[half + i] + block[length - 1 - i]);
    }
    if (length == 2048)
        AP_MdctCore(out, AP_MdctFftTable(), AP_MdctLongTwiddles(), 1024, 10);
    else
        AP_MdctCore(out, AP_MdctFftTable(), AP_MdctShortSlope(), 128, 7);
    for (int k = 0; k < half; ++k)
        out[k] *= 2.0f;
}

void AacFilterBank::transform(const float* samples, float* spectrum, int windowSequence, int windowShape)
{
    const int n = n_;
    const int s = n / 8;
    float* h = history_.data();
    float* z = block_.data();
    if (windowSequence != kAacEightShort) {
        applyWindow(h, z, 1, windowSequence, previousShape_);
        std::copy(samples, samples + n, h);
        applyWindow(samples, z, 2, windowSequence, windowShape);
        mdct(z, spectrum, 2 * n);
    } else {
        const int low = (6 * n - n / 4) / 4 - n;   // 448
        const int high = (6 * n + n / 4) / 4 - n;  // 576
        std::copy(samples, samples + high, h + n);
        for (int w = 0; w < 8; ++w) {
            applyWindow(h + low + s * w, z, 1, kAacEightShort, previousShape_);
            applyWindow(h + high + s * w, z, 2, kAacEightShort, windowShape);
            mdct(z, spectrum + s * w, 2 * s);
        }
        std::copy(samples, samples + n, h);
    }
    previousShape_ = static_cast<uint8_t>(windowShape);
}
