// MDCT analysis of ISO/IEC 14496-3 (half its scale): windowing and folding
// to N/2 values, then a DCT-IV through an N/4-point complex FFT between a
// pre- and a post-rotation.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "ap_internal.h"

namespace {

struct MdctTables {
    float longSlope[1024];    // KBD, alpha 4, N = 2048, rising half
    float shortSlope[128];    // sin(pi (n + 0.5) / 256)
    float longTwiddles[1024]; // sin(pi (n + 0.5) / 2048)
    float fft[513];           // sin(pi k / 1024)
};

MdctTables BuildTables()
{
    MdctTables t{};
    const double pi = std::numbers::pi;
    // window_shape 1 of the filterbank: W(n) = sqrt(sum_{p<=n} W'(p) / sum_{p<=N/2} W'(p)),
    // W'(p) = I0(pi alpha sqrt(1 - ((p - N/4) / (N/4))^2)) / I0(pi alpha).
    constexpr int kN = 2048;
    constexpr double kAlpha = 4.0;
    double kernel[kN / 2 + 1];
    const double i0Alpha = std::cyl_bessel_i(0.0, pi * kAlpha);
    for (int p = 0; p <= kN / 2; ++p) {
        const double r = (p - kN / 4.0) / (kN / 4.0);
        kernel[p] = std::cyl_bessel_i(0.0, pi * kAlpha * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0Alpha;
    }
    double total = 0.0;
    for (int p = 0; p <= kN / 2; ++p)
        total += kernel[p];
    double running = 0.0;
    for (int n = 0; n < kN / 2; ++n) {
        running += kernel[n];
        t.longSlope[n] = static_cast<float>(std::sqrt(running / total));
    }
    for (int n = 0; n < 128; ++n)
        t.shortSlope[n] = static_cast<float>(std::sin(pi * (n + 0.5) / 256.0));
    for (int n = 0; n < 1024; ++n)
        t.longTwiddles[n] = static_cast<float>(std::sin(pi * (n + 0.5) / 2048.0));
    for (int k = 0; k <= 512; ++k)
        t.fft[k] = static_cast<float>(std::sin(pi * k / 1024.0));
    return t;
}

const MdctTables& Tables()
{
    static const MdctTables tables = BuildTables();  // built once, thread-safe
    return tables;
}

// sin and cos of pi k / 1024 for k in [0, 1024) from the quarter-wave table.
inline void SinCos(const float* table, int32_t k, float* s, float* c)
{
    if (k <= 512) {
        *s = table[k];
        *c = table[512 - k];
    } else {
        *s = table[1024 - k];
        *c = -table[k - 512];
    }
}

}  // namespace

const float* AP_MdctLongSlope()
{
    return Tables().longSlope;
}

const float* AP_MdctShortSlope()
{
    return Tables().shortSlope;
}

const float* AP_MdctLongTwiddles()
{
    return Tables().longTwiddles;
}

const float* AP_MdctFftTable()
{
    return Tables().fft;
}

void AP_ComplexFft(float* data, int32_t log2Length, const float* fftTable)
{
    const int32_t m = 1 << log2Length;
    if (m < 2)
        return;

    // Bit-reversal permutation.
    for (int32_t i = 1, j = 0; i < m; ++i) {
        int32_t bit = m >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j |= bit;
        if (i < j) {
            std::swap(data[2 * i], data[2 * j]);
            std::swap(data[2 * i + 1], data[2 * j + 1]);
        }
    }

    int32_t firstStage = 1;
    if (log2Length >= 2) {
        // Stages of group size 2 and 4 as one radix-4 pass (twiddles 1 and -i).
        for (int32_t g = 0; g < m; g += 4) {
            float* x = data + 2 * g;
            const float r0 = x[0] + x[2], i0 = x[1] + x[3];
            const float r1 = x[0] - x[2], i1 = x[1] - x[3];
            const float r2 = x[4] + x[6], i2 = x[5] + x[7];
            const float r3 = x[4] - x[6], i3 = x[5] - x[7];
            x[0] = r0 + r2;
            x[1] = i0 + i2;
            x[4] = r0 - r2;
            x[5] = i0 - i2;
            // -i * (r3 + i i3) = i3 - i r3
            x[2] = r1 + i3;
            x[3] = i1 - r3;
            x[6] = r1 - i3;
            x[7] = i1 + r3;
        }
        firstStage = 3;
    }

    for (int32_t s = firstStage; s <= log2Length; ++s) {
        const int32_t size = 1 << s;
        const int32_t half = size >> 1;
        const int32_t step = 2048 >> s;
        for (int32_t j = 0; j < half; ++j) {
            float sn, cs;
            SinCos(fftTable, step * j, &sn, &cs);
            for (int32_t g = j; g < m; g += size) {
                float* a = data + 2 * g;
                float* b = data + 2 * (g + half);
                // b * e^(-i theta) = (br cos + bi sin) + i (bi cos - br sin)
                const float tr = b[0] * cs + b[1] * sn;
                const float ti = b[1] * cs - b[0] * sn;
                b[0] = a[0] - tr;
                b[1] = a[1] - ti;
                a[0] += tr;
                a[1] += ti;
            }
        }
    }
}

void AP_MdctCore(float* work, const float* fftTable, const float* twiddles, int32_t halfLength, int32_t log2HalfLength)
{
    const int32_t a = halfLength;
    const float* t = twiddles;

    // Pre-rotation: complex j = (u[2j] + i u[a-1-2j]) e^(-i pi (4j+1) / (4a)),
    // computed for j and a/2-1-j together so that it runs in place.
    for (int32_t i = 0; i < a / 4; ++i) {
        const float r = work[2 * i];
        const float m = work[2 * i + 1];
        const float c = work[a - 2 - 2 * i];
        const float e = work[a - 1 - 2 * i];
        work[2 * i] = e * t[2 * i] + r * t[a - 1 - 2 * i];
        work[2 * i + 1] = e * t[a - 1 - 2 * i] - r * t[2 * i];
        work[a - 2 - 2 * i] = m * t[a - 2 - 2 * i] + c * t[2 * i + 1];
        work[a - 1 - 2 * i] = m * t[2 * i + 1] - c * t[a - 2 - 2 * i];
    }

    AP_ComplexFft(work, log2HalfLength - 1, fftTable);

    // Post-rotation by e^(-i pi p / a): X[2p] = Re, X[a-1-2p] = -Im.
    const int32_t step = 1 << (10 - log2HalfLength);
    for (int32_t p = 0; p < a / 4; ++p) {
        const int32_t q = a / 2 - 1 - p;
        const float s0 = fftTable[p * step];
        const float c0 = fftTable[512 - p * step];
        const float s1 = fftTable[q * step];
        const float c1 = fftTable[512 - q * step];
        const float re0 = work[2 * p], im0 = work[2 * p + 1];
        const float re1 = work[2 * q], im1 = work[2 * q + 1];
        work[2 * p] = re0 * c0 + im0 * s0;
        work[a - 1 - 2 * p] = -(im0 * c0 - re0 * s0);
        work[2 * q] = re1 * c1 + im1 * s1;
        work[a - 1 - 2 * q] = -(im1 * c1 - re1 * s1);
    }
}

int32_t AP_Mdct(const float* timeSamples, float* spectrum, int32_t windowSequence)
{
    const MdctTables& tb = Tables();
    const float* x = timeSamples;
    float* u = spectrum;

    if (windowSequence == 2) {
        const float* s = tb.shortSlope;
        for (int32_t i = 0; i < 64; ++i) {
            u[64 + i] = s[i] * x[i] - s[127 - i] * x[127 - i];
            u[63 - i] = -(s[127 - i] * x[128 + i] + s[i] * x[255 - i]);
        }
        AP_MdctCore(u, tb.fft, tb.shortSlope, 128, 7);
        return 0;
    }

    const float* k = tb.longSlope;
    const float* s = tb.shortSlope;
    // First half: KBD rise, or (stop) zeros, sine rise on 448..575 and ones.
    if (windowSequence == 3) {
        for (int32_t i = 0; i < 448; ++i)
            u[512 + i] = -x[1023 - i];
        for (int32_t i = 448; i < 512; ++i)
            u[512 + i] = s[i - 448] * x[i] - s[575 - i] * x[1023 - i];
    } else {
        for (int32_t i = 0; i < 512; ++i)
            u[512 + i] = k[i] * x[i] - k[1023 - i] * x[1023 - i];
    }
    // Second half: KBD fall, or (start) ones, sine fall on 1472..1599 and zeros.
    if (windowSequence == 1) {
        for (int32_t i = 0; i < 448; ++i)
            u[511 - i] = -x[1024 + i];
        for (int32_t i = 448; i < 512; ++i)
            u[511 - i] = -(s[575 - i] * x[1024 + i] + s[i - 448] * x[2047 - i]);
    } else {
        for (int32_t i = 0; i < 512; ++i)
            u[511 - i] = -(k[1023 - i] * x[1024 + i] + k[i] * x[2047 - i]);
    }
    AP_MdctCore(u, tb.fft, tb.longTwiddles, 1024, 10);
    return 0;
}
