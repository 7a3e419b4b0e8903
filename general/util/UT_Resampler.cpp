/* Polyphase windowed-sinc resampler. Built without fast-math or
 * contraction so that every build gives the same samples (the audio
 * coders rely on its 2:1 results). */
#include "UT_Resampler.h"

#include <math.h>
#include <new>
#include <string.h>

namespace {

constexpr int32_t kMaxPhases = 320;

int32_t gcd(int32_t a, int32_t b)
{
    while (b != 0) {
        int32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

} // namespace

UT_Resampler::~UT_Resampler()
{
    freeTables();
}

void UT_Resampler::freeTables()
{
    delete[] m_history;
    delete[] m_filters;
    m_history = nullptr;
    m_filters = nullptr;
    m_carry = 0.0;
}

const float* UT_Resampler::filter(int32_t j) const
{
    if (!m_filters || j < 0 || j > 2 * m_phaseCount)
        return nullptr;
    return m_filters + static_cast<size_t>(j) * static_cast<size_t>(m_order + 1);
}

OS_Error UT_Resampler::init(float inputRate, float outputRate)
{
    freeTables();
    m_inputRate = static_cast<int32_t>(inputRate);
    m_outputRate = static_cast<int32_t>(outputRate);
    m_phaseCount = 0;
    m_step = 1.0f;
    m_cutoff = 1.0f;
    m_integerRatio = false;
    m_order = 0;
    if (m_inputRate == m_outputRate || m_inputRate <= 0 || m_outputRate <= 0)
        return 0;

    m_phaseCount = m_outputRate / gcd(m_inputRate, m_outputRate);
    if (m_phaseCount > kMaxPhases)
        m_phaseCount = kMaxPhases;
    m_step = inputRate / outputRate;
    m_cutoff = 1.0f / m_step;
    if (m_cutoff > 1.0f)
        m_cutoff = 1.0f;
    m_integerRatio = fabsf(m_step - floorf(m_step + 0.5f)) < 0.0001f;
    m_order = m_integerRatio ? 32 : 31;

    const int32_t taps = m_order + 1;
    const int32_t filters = 2 * m_phaseCount + 1;
    m_history = new (std::nothrow) float[taps]();
    m_filters = new (std::nothrow) float[static_cast<size_t>(filters) * static_cast<size_t>(taps)];
    if (!m_history || !m_filters) {
        freeTables();
        return OS_ERR_OUT_OF_MEMORY;
    }

    const double c = m_cutoff;
    const double N = m_order;
    double design[33];
    for (int32_t j = 0; j < filters; ++j) {
        const double r = static_cast<double>(j - m_phaseCount) / (2.0 * m_phaseCount);
        double sum = 0.0;
        for (int32_t k = 0; k < taps; ++k) {
            double t = (k - r) / N;
            if (t < 0.0)
                t = 0.0;
            if (t > 1.0)
                t = 1.0;
            const double w = t - 0.5;
            const double window = 0.42 - 0.5 * cos(2.0 * M_PI * t) + 0.08 * cos(4.0 * M_PI * t);
            double tap;
            if (fabs(w) < 1e-9)
                tap = c;
            else
                tap = window * sin(c * M_PI * w * N) / (M_PI * w * N);
            design[k] = tap;
            sum += tap;
        }
        float* out = m_filters + static_cast<size_t>(j) * static_cast<size_t>(taps);
        for (int32_t k = 0; k < taps; ++k)
            out[k] = static_cast<float>(design[k] / sum);
    }
    return 0;
}

int32_t UT_Resampler::maxOutputCount(int32_t n) const
{
    if (n <= 0)
        return 0;
    if (!m_filters)
        return n;
    /* Positions of one call span n inputs; the first block starts later. */
    return static_cast<int32_t>(ceil(n / static_cast<double>(m_step))) + m_order + 2;
}

void UT_Resampler::process(const float* x, int32_t n, float* y, int32_t* outCount)
{
    *outCount = process(x, n, y);
}

int32_t UT_Resampler::process(const float* x, int32_t n, float* y)
{
    if (n < 0)
        n = 0;
    if (!m_filters) {
        if (n > 0)
            memcpy(y, x, static_cast<size_t>(n) * sizeof(float));
        return n;
    }
    const int32_t N = m_order;
    const int32_t h = N / 2;
    const int32_t taps = N + 1;
    const double halfShift = (N % 2) / 2.0;
    const double M = m_phaseCount;
    const double step = m_step;
    double pos = -m_carry;
    int32_t i = 0;
    int64_t a = 0;
    /* Only the look-ahead ends a block: every output whose taps lie within
     * this block or the history is made now, the rest waits for the next
     * block, so an upsampling call never drops input. */
    for (;;) {
        a = static_cast<int64_t>(floor(pos));
        if (a + (N - h) >= n)
            break;
        const double f = pos - static_cast<double>(a) - halfShift;
        int64_t g = static_cast<int64_t>(floor(M * (2.0 * f + 1.0) + 0.5));
        if (g < 0)
            g = 0;
        if (g > 2 * m_phaseCount)
            g = 2 * m_phaseCount;
        const float* coeff = m_filters + static_cast<size_t>(g) * static_cast<size_t>(taps);
        const int64_t first = a - h;
        float acc = 0.0f;
        for (int32_t k = 0; k < taps; ++k) {
            const int64_t p = first + k;
            const float v = p >= 0 ? x[p] : m_history[taps + p];
            acc += v * coeff[k];
        }
        y[i++] = acc;
        pos += step;
    }
    int64_t consumed = a + N - h;
    if (consumed > n)
        consumed = n;
    if (consumed < 0)
        consumed = 0;
    m_carry = m_carry + static_cast<double>(consumed) - static_cast<double>(i) * step;
    if (consumed >= taps) {
        memcpy(m_history, x + consumed - taps, static_cast<size_t>(taps) * sizeof(float));
    } else if (consumed > 0) {
        memmove(m_history, m_history + consumed, static_cast<size_t>(taps - consumed) * sizeof(float));
        memcpy(m_history + (taps - consumed), x, static_cast<size_t>(consumed) * sizeof(float));
    }
    return i;
}
