// Joint gain quantisation against a predicted code energy, excitation scale
// control and the voicing factor.
#include "WB_Gain.h"

#include <cfloat>
#include <cmath>

#include "WB_Kernels.h"
#include "WB_SpeechEncoder.h"
#include "WB_Tables.h"

namespace amrwb {

void clipIsfUpdate(WbEncoderState* st, const float* isf)
{
    float d = isf[1] - isf[0];
    for (int i = 2; i < 15; ++i)
        d = std::fmin(d, isf[i] - isf[i - 1]);
    st->clipIsfDistance = 0.8f * st->clipIsfDistance + 0.2f * d;
    if (st->clipIsfDistance > 120.0f)
        st->clipIsfDistance = 120.0f;
}

bool clipTest(const WbEncoderState* st)
{
    return st->clipIsfDistance < 60.0f && st->clipPitchGain > 0.9f;
}

void clipPitchGainUpdate(WbEncoderState* st, int16_t gpQ14)
{
    st->clipPitchGain = 0.9f * st->clipPitchGain + 0.1f * (static_cast<float>(gpQ14) / 16384.0f);
    if (st->clipPitchGain < 0.6f)
        st->clipPitchGain = 0.6f;
}

int32_t predictedEnergy(const int16_t* q)
{
    const int64_t g = 4096LL * (q[0] + 61440) + 3277LL * q[1] + 2458LL * q[2] + 1638LL * q[3];
    return wrap32(g >> 15);
}

int gainWindowStart(float pitchGain, bool clipping)
{
    const int last = clipping ? 68 : 95;
    int m = 0;
    for (int i = 32; i <= last; ++i)
        if (static_cast<float>(kGain7Bit[i][0]) / 16384.0f < pitchGain)
            ++m;
    return m;
}

GainResult quantiseGains(const int16_t* code, int bits, float pitchGain, const float* c,
                         bool clipping, int16_t* mem)
{
    const int16_t(*table)[2] = bits == 6 ? kGain6Bit : kGain7Bit;
    int start = 0, size = 64;
    if (bits == 6) {
        if (clipping)
            size = 48;
    } else {
        start = gainWindowStart(pitchGain, clipping);
    }
    int16_t e;
    const int32_t L = energyInt(code, code, kSubframe, &e);
    const double E = static_cast<double>(L) * std::ldexp(1.0, e - 49);
    const float D = static_cast<float>(10.0 * std::log10(E / 64.0));

    int32_t Li = L;
    int16_t ei = static_cast<int16_t>(e - 24);
    invSqrtInt(&Li, &ei);
    int32_t gInv;
    if (ei < 4)
        gInv = (Li >> (3 - ei)) >> 16;
    else
        gInv = wrap32(static_cast<int64_t>(Li) << (ei - 3)) >> 16;

    const int32_t G = predictedEnergy(mem);
    const int32_t P = wrap32((static_cast<int64_t>(G) * 5443) >> 7);
    const int16_t pe = static_cast<int16_t>(P >> 16);
    const int16_t pf = static_cast<int16_t>((P >> 1) - 32768 * (P >> 16));
    const int32_t predicted = pow2Int(14, pf);
    const float g0 = std::pow(10.0f, (static_cast<float>(G) / 256.0f - D) * 0.05f);

    float best = FLT_MAX;
    int win = 0;
    for (int i = 0; i < size; ++i) {
        const float gp = static_cast<float>(table[start + i][0]) / 16384.0f;
        const float gc = g0 * static_cast<float>(table[start + i][1]) / 2048.0f;
        const float err = c[0] * gp * gp + c[1] * gp + c[2] * gc * gc + c[3] * gc + c[4] * gp * gc;
        if (err < best) {
            best = err;
            win = i;
        }
    }
    GainResult r;
    r.index = static_cast<int16_t>(start + win);
    r.pitchGainQ14 = table[r.index][0];
    const int16_t F = table[r.index][1];
    int64_t Lc = static_cast<int64_t>(F) * predicted;
    const int sh = pe - 9;
    Lc = sh >= 0 ? (sh > 31 ? 0 : static_cast<int64_t>(static_cast<uint64_t>(Lc) << sh)) : (Lc >> (-sh > 62 ? 62 : -sh));
    int16_t hi, lo;
    splitL(wrap32(Lc), &hi, &lo);
    const int32_t S = multiply32by16(hi, lo, static_cast<int16_t>(gInv));
    r.codeGainQ16 = S >= 268435455 ? 0x7fffffff : wrap32(8LL * S);

    int16_t le, lf;
    log2Int(F, &le, &lf);
    const int32_t entry = multiply32by16(static_cast<int16_t>(le - 11), lf, 24660) >> 3;
    for (int i = 3; i > 0; --i)
        mem[i] = mem[i - 1];
    mem[0] = static_cast<int16_t>(entry);
    return r;
}

int16_t voicingFactor(const int16_t* x, int16_t s, int16_t gp, const int16_t* code, int16_t g)
{
    int16_t e1, e2;
    int32_t L1 = energyInt(x, x, kSubframe, &e1);
    e1 = static_cast<int16_t>(e1 - 2 * s);
    const int32_t G = 2 * static_cast<int32_t>(gp) * gp;
    const int k = norm32(G);
    L1 = static_cast<int32_t>((static_cast<int64_t>(L1 >> 16) * (wrap32(static_cast<int64_t>(G) << k) >> 16)) >> 15);
    e1 = static_cast<int16_t>(e1 - k - 10);

    int32_t L2 = energyInt(code, code, kSubframe, &e2);
    const int k2 = norm16(g);
    const int16_t t = static_cast<int16_t>(static_cast<int32_t>(g) << k2);
    L2 = static_cast<int32_t>((static_cast<int64_t>(L2 >> 16) * ((static_cast<int32_t>(t) * t) >> 15)) >> 15);
    e2 = static_cast<int16_t>(e2 - 2 * k2);

    const int i = e1 - e2;
    if (i >= 0) {
        L1 >>= 1;
        L2 = (i + 1) >= 32 ? 0 : (L2 >> (i + 1));
    } else {
        L1 = (1 - i) >= 32 ? 0 : (L1 >> (1 - i));
        L2 >>= 1;
    }
    const int64_t num = static_cast<int64_t>(L1 - L2) << 15;
    const int64_t den = static_cast<int64_t>(L1) + L2 + 1;
    return saturate16(num / den);
}

void rescaleHistory(int16_t* x, int n, int qOld, int qNew)
{
    if (qNew <= qOld) {
        const int d = qOld - qNew;
        for (int i = 0; i < n; ++i) {
            const int64_t v = (static_cast<int64_t>(x[i]) << 16) >> d;
            x[i] = static_cast<int16_t>((v + 0x8000) >> 16);
        }
    } else {
        for (int i = 0; i < n; ++i)
            x[i] = saturate16(static_cast<int64_t>(x[i]) << (qNew - qOld));
    }
}

int16_t rescaleExcitation(WbEncoderState* st, int16_t* excSubframe, int32_t codeGain)
{
    int T = st->scaleHistory[0];
    for (int i = 1; i < 4; ++i)
        if (st->scaleHistory[i] < T)
            T = st->scaleHistory[i];
    if (T > 8)
        T = 8;
    int qNew = 0;
    int64_t L = codeGain;
    while (L < (int64_t{1} << 27) && qNew < T) {
        L <<= 1;
        ++qNew;
    }
    const int16_t gs = L >= 0x7FFF7FFF ? 32767 : static_cast<int16_t>((L + 0x8000) >> 16);
    rescaleHistory(excSubframe - kExcPast, kExcPast + kSubframe, st->excitationScale, qNew);
    st->excitationScale = static_cast<int16_t>(qNew);
    return gs;
}

}  // namespace amrwb
