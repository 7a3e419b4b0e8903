// Voice activity detector: 12-band all-pass filter bank, background noise
// estimates, SNR-dependent threshold, stationarity control and hangover.
#include "WB_Vad.h"

#include <cmath>
#include <cstring>

#include "WB_Kernels.h"

namespace amrwb {

namespace {

struct BandParams {
    int c1, c2, d, a;
    float g;
};

const BandParams kBands[kVadBands] = {
    {2, 8, 32, 0, 2.0f},   {2, 8, 32, 16, 2.0f},  {2, 8, 32, 24, 2.0f}, {2, 8, 32, 8, 2.0f},
    {4, 16, 16, 12, 1.0f}, {4, 16, 16, 4, 1.0f},  {4, 16, 16, 6, 1.0f}, {4, 16, 16, 14, 1.0f},
    {8, 32, 8, 2, 0.5f},   {8, 32, 8, 3, 0.5f},   {8, 32, 8, 7, 0.5f},  {16, 64, 4, 1, 0.25f},
};

float flush(float v)
{
    return std::fabs(v) > 1e-10f ? v : 0.0f;
}

void section5(float* x, float* y, float* m)
{
    const float t0 = *x - 0.670013f * m[0];
    const float t1 = *y - 0.195007f * m[1];
    const float xp = m[0] + 0.670013f * t0;
    const float yp = m[1] + 0.195007f * t1;
    *x = (xp + yp) / 2.0f;
    *y = (xp - yp) / 2.0f;
    m[0] = flush(t0);
    m[1] = flush(t1);
}

void section3(float* x, float* y, float* m)
{
    const float t = *y - 0.407806f * *m;
    const float yp = *m + 0.407806f * t;
    *y = (*x - yp) / 2.0f;
    *x = (*x + yp) / 2.0f;
    *m = flush(t);
}

// -1024 log2(x / 2^31) as the detector's level scale.
float levelLog(float x)
{
    return static_cast<float>(-1024.0 * std::log2(static_cast<double>(x) / 2147483648.0));
}

}  // namespace

void vadReset(VadState* st)
{
    std::memset(st, 0, sizeof *st);
    for (int b = 0; b < kVadBands; ++b) {
        st->background[b] = 150.0f;
        st->average[b] = 150.0f;
        st->previousLevel[b] = 150.0f;
    }
    st->speechLevel = 2050.0f;
}

int vadHangoverLength(float t)
{
    int h = static_cast<int>((t - 217.6f) * (-0.03396739f) - 0.5f + 12.0f);
    return h < 2 ? 2 : h;
}

int vadBurstLength(float t)
{
    return static_cast<int>((t - 768.0f) * 0.009084302f - 0.5f + 8.0f);
}

void vadToneUpdate(VadState* st, float gain)
{
    st->toneRegister = static_cast<int16_t>(st->toneRegister >> 1);
    if (gain > 0.65f)
        st->toneRegister = static_cast<int16_t>(st->toneRegister | 0x4000);
}

int vadDecide(VadState* st, const float* samples)
{
    double power = 0.0;
    for (int i = 0; i < 256; ++i)
        power += static_cast<double>(samples[i]) * samples[i];
    power *= 2.0;
    const double S = power + st->previousPower;
    st->previousPower = power;
    if (S < 686080.0)
        st->toneRegister = static_cast<int16_t>(st->toneRegister & 0x1fff);

    float v[256];
    for (int i = 0; i < 256; ++i)
        v[i] = samples[i] * 0.5f;
    for (int j = 0; j < 128; ++j)
        section5(&v[2 * j], &v[2 * j + 1], st->section5[0]);
    for (int k = 0; k < 64; ++k) {
        section5(&v[4 * k], &v[4 * k + 2], st->section5[1]);
        section5(&v[4 * k + 1], &v[4 * k + 3], st->section5[2]);
    }
    for (int l = 0; l < 32; ++l) {
        section5(&v[8 * l], &v[8 * l + 4], st->section5[3]);
        section5(&v[8 * l + 2], &v[8 * l + 6], st->section5[4]);
        section3(&v[8 * l + 3], &v[8 * l + 7], &st->section3[0]);
    }
    for (int m = 0; m < 16; ++m) {
        section3(&v[16 * m], &v[16 * m + 8], &st->section3[1]);
        section3(&v[16 * m + 4], &v[16 * m + 12], &st->section3[2]);
        section3(&v[16 * m + 6], &v[16 * m + 14], &st->section3[3]);
    }
    for (int n = 0; n < 8; ++n) {
        section3(&v[32 * n], &v[32 * n + 16], &st->section3[4]);
        section3(&v[32 * n + 8], &v[32 * n + 24], &st->section3[5]);
    }

    float level[kVadBands];
    for (int b = 0; b < kVadBands; ++b) {
        const BandParams& p = kBands[b];
        float l1 = 0.0f, l2 = 0.0f;
        for (int i = p.c1; i < p.c2; ++i)
            l1 += std::fabs(v[p.a + i * p.d]);
        for (int i = 0; i < p.c1; ++i)
            l2 += std::fabs(v[p.a + i * p.d]);
        level[b] = 2.0f * p.g * (l1 + l2) + st->levelCarry[b];
        st->levelCarry[b] = 2.0f * p.g * l1;
    }

    // Decision.
    float snrSum = 0.0f;
    for (int b = 0; b < kVadBands; ++b) {
        const float r = level[b] / st->background[b];
        snrSum += r * r;
    }
    float noise = 0.0f;
    for (int b = 1; b < kVadBands; ++b)
        noise += st->background[b];
    noise /= 16.0f;
    if (st->speechLevel < noise)
        st->speechLevel = noise;
    float A = -96.0f - (levelLog(st->speechLevel - noise) - 22527.0f) * 0.040894568f;
    if (A < -96.0f)
        A = -96.0f;
    if (A > 96.0f)
        A = 96.0f;
    const float B = (levelLog(noise) - 31744.0f) * 0.046027765f + 768.0f;
    float T = A + B;
    if (T < 204.8f)
        T = 204.8f;
    st->decisionRegister = static_cast<int16_t>(st->decisionRegister >> 1);
    if (snrSum > 0.09375f * T)
        st->decisionRegister = static_cast<int16_t>(st->decisionRegister | 0x4000);
    const bool lowPower = S < 30000.0;

    // Noise estimate update: stationarity control first.
    if ((st->toneRegister & 0x7c00) == 0x7c00 || (st->decisionRegister & 0x7f80) == 0) {
        st->stationarityCount = 20;
    } else {
        float R = 0.0f;
        for (int b = 0; b < kVadBands; ++b) {
            const float l = std::fmax(level[b], 184.0f);
            const float a = std::fmax(st->average[b], 184.0f);
            R += 64.0f * std::fmax(l, a) / std::fmin(l, a);
        }
        if (R > 1000.0f)
            st->stationarityCount = 20;
        else if ((st->decisionRegister & 0x4000) && st->stationarityCount != 0)
            --st->stationarityCount;
    }
    const float alpha = st->stationarityCount == 20 ? 1.0f : ((st->decisionRegister & 0x4000) ? 0.1f : 0.5f);
    for (int b = 0; b < kVadBands; ++b)
        st->average[b] += alpha * (level[b] - st->average[b]);
    float down, up, step;
    if ((st->decisionRegister & 0x7800) == 0) {
        down = 0.064f;
        up = 0.05f;
        step = 2.0f;
    } else if (st->stationarityCount != 0) {
        down = 0.05f;
        up = 0.0f;
        step = 0.0f;
    } else {
        down = 0.057f;
        up = 0.015f;
        step = 2.0f;
    }
    for (int b = 0; b < kVadBands; ++b) {
        const float d = st->previousLevel[b] - st->background[b];
        if (d < 0.0f) {
            st->background[b] = std::fmax(st->background[b] + down * d - 2.0f, 40.0f);
        } else {
            st->background[b] = std::fmin(st->background[b] + up * d + step, 20000.0f);
        }
        st->previousLevel[b] = level[b];
    }

    // Hangover.
    const int hangLen = vadHangoverLength(T);
    const int burstLen = vadBurstLength(T);
    int flag;
    if (lowPower) {
        st->burstCount = 0;
        st->hangoverCount = 0;
        flag = 0;
    } else if (st->decisionRegister & 0x4000) {
        ++st->burstCount;
        if (st->burstCount >= burstLen)
            st->hangoverCount = static_cast<int16_t>(hangLen);
        flag = 1;
    } else {
        st->burstCount = 0;
        if (st->hangoverCount > 0) {
            --st->hangoverCount;
            flag = 1;
        } else {
            flag = 0;
        }
    }

    // Speech-level estimate.
    float I = 0.0f;
    for (int b = 1; b < kVadBands; ++b)
        I += level[b];
    I /= 16.0f;
    if (st->estimationCount - st->speechFrameCount > 55) {
        st->estimationCount = 0;
        st->speechFrameCount = 0;
        st->speechMax = 0.0f;
    }
    ++st->estimationCount;
    if (((st->decisionRegister & 0x4000) || I > st->speechLevel) && I > 129.15f) {
        if (I > st->speechMax)
            st->speechMax = I;
        ++st->speechFrameCount;
        if (st->speechFrameCount >= 25) {
            const float m = st->speechMax / 2.0f;
            if (m > 410.0f)
                st->speechLevel += 0.15f * (m - st->speechLevel);
            st->speechMax = 0.0f;
            st->speechFrameCount = 0;
            st->estimationCount = 0;
        }
    }
    return flag;
}

}  // namespace amrwb
