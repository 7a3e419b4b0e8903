// High-band gain estimation of the 23.85 kbit/s mode.
#include "WB_HighBand.h"

#include <cmath>
#include <cstring>

#include "WB_Kernels.h"
#include "WB_SpeechEncoder.h"
#include "WB_Tables.h"

namespace amrwb {

float stabilityFactor(WbEncoderState* st, const float* isf)
{
    float s = 0.0f;
    for (int i = 0; i < 15; ++i) {
        const float d = isf[i] - st->hbPreviousIsf[i];
        s += d * d;
    }
    float f = 1.25f - 2.5e-6f * s;
    if (f < 0.0f)
        f = 0.0f;
    if (f > 1.0f)
        f = 1.0f;
    std::memcpy(st->hbPreviousIsf, isf, 16 * sizeof(float));
    return f;
}

void enhanceExcitation(WbEncoderState* st, float* e, const int16_t* code, int16_t gs, int q,
                       int16_t voicing, float stability)
{
    const float v = static_cast<float>(voicing) / 32768.0f;
    const float f = 0.5f * (1.0f - v) * stability;
    const float gc = static_cast<float>(gs) * std::ldexp(1.0f, -q);
    float g;
    if (gc < st->hbGainThreshold) {
        g = std::fmin(1.19f * gc, st->hbGainThreshold);
    } else {
        g = std::fmax(0.8403361344537815f * gc, st->hbGainThreshold);
    }
    st->hbGainThreshold = g;
    float c[kSubframe];
    const float k = (gc * (1.0f - f) + g * f) / 512.0f;
    for (int i = 0; i < kSubframe; ++i)
        c[i] = k * static_cast<float>(code[i]);
    const float t = 0.125f * (1.0f + v);
    e[0] += c[0] - t * c[1];
    for (int i = 1; i < kSubframe - 1; ++i)
        e[i] += c[i] - t * (c[i - 1] + c[i + 1]);
    e[kSubframe - 1] += c[kSubframe - 1] - t * c[kSubframe - 2];
}

float highBandWeight(int dtxHangover)
{
    return dtxHangover > 6 ? 1.0f : static_cast<float>(dtxHangover / 7);
}

namespace {

void bandPass(const float* x, int n, float* mem, float* y)
{
    float buf[30 + 80];
    std::memcpy(buf, mem, 30 * sizeof(float));
    std::memcpy(buf + 30, x, static_cast<size_t>(n) * sizeof(float));
    for (int i = 0; i < n; ++i) {
        float s = 0.0f;
        for (int k = 0; k < 31; ++k)
            s += kHighBandPass[k] * buf[i + 30 - k];
        y[i] = 0.25f * s;
    }
    std::memcpy(mem, buf + n, 30 * sizeof(float));
}

}  // namespace

int highBandGainIndex(WbEncoderState* st, const float* aq, const float* e, const int16_t* input16k,
                      int vadFlag, int dtxHangover, bool allowDtx)
{
    float syn[kSubframe];
    synthesisFilter(aq, e, syn, kSubframe, st->hbSynthesisMemory, true);
    deEmphasis(syn, 0.68f, kSubframe, &st->hbDeEmphasisMemory);
    highPass50(syn, kSubframe, st->hbHp50Memory);

    float energy = 0.01f;
    for (int i = 0; i < kSubframe; ++i)
        energy += e[i] * e[i];
    float noise[80];
    float ne = 0.01f;
    for (int i = 0; i < 80; ++i) {
        noise[i] = static_cast<float>(randomInt(&st->hbNoiseSeed));
        ne += noise[i] * noise[i];
    }
    const float scale = std::sqrt(energy / ne);
    for (int i = 0; i < 80; ++i)
        noise[i] *= scale;

    // 400 Hz high-pass of the synthesis, then the tilt estimate.
    float* m = st->hp400Memory;  // x[n-1], x[n-2], y[n-1], y[n-2]
    float y[kSubframe];
    for (int n = 0; n < kSubframe; ++n) {
        const float x0 = syn[n];
        const float y0 = 0.8935546875f * (x0 + m[1]) - 1.787109375f * m[0] + 1.787109375f * m[2] -
                         0.8642578125f * m[3];
        m[1] = m[0];
        m[0] = x0;
        m[3] = m[2];
        m[2] = y0;
        y[n] = y0;
    }
    float num = 0.001f, den = 0.001f;
    for (int i = 1; i < kSubframe; ++i) {
        num += y[i] * y[i - 1];
        den += y[i] * y[i];
    }
    float g1 = 1.0f - num / den;
    if (vadFlag == 0)
        g1 *= 1.25f;
    if (g1 < 0.1f)
        g1 = 0.1f;
    if (g1 > 1.0f)
        g1 = 1.0f;

    float aw[17];
    weightCoefficients(aq, 0.6f, aw);
    float ns[80];
    synthesisFilter(aw, noise, ns, 80, st->hbNoiseMemory, true);
    float nb[80], sb[80], in[80];
    bandPass(ns, 80, st->bandPassNoiseMemory, nb);
    for (int i = 0; i < 80; ++i)
        in[i] = static_cast<float>(input16k[i]);
    bandPass(in, 80, st->bandPassSpeechMemory, sb);
    float es = 0.001f, en = 0.001f;
    for (int i = 0; i < 80; ++i) {
        es += sb[i] * sb[i];
        en += nb[i] * nb[i];
    }
    const float g2 = std::sqrt(es / en);
    st->hbGainWeight = allowDtx ? highBandWeight(dtxHangover) : 1.0f;
    const float w = st->hbGainWeight;
    const float g = (1.0f - w) * g1 + w * g2;
    float best = 100000.0f;
    int index = 0;
    for (int i = 0; i < 16; ++i) {
        const float d = (g - kHighBandGains[i]) * (g - kHighBandGains[i]);
        if (d < best) {
            best = d;
            index = i;
        }
    }
    return index;
}

}  // namespace amrwb
