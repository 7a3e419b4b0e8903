// AMR-WB speech encoder: state, resets and the frame pipeline.
#include "WB_SpeechEncoder.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "WB_Codebook.h"
#include "WB_Gain.h"
#include "WB_HighBand.h"
#include "WB_Kernels.h"
#include "WB_Lpc.h"
#include "WB_Pitch.h"
#include "WB_PreProcess.h"
#include "WB_Tables.h"

namespace amrwb {

namespace {

constexpr int kParamCounts[kModeCount] = {18, 32, 36, 36, 36, 52, 52, 52, 56};
constexpr int kCodebookBits[kModeCount] = {12, 20, 36, 44, 52, 64, 72, 88, 88};

}  // namespace

int WbParameterCount(int mode)
{
    if (mode == kModeComfortNoise)
        return 7;
    return mode >= 0 && mode < kModeCount ? kParamCounts[mode] : 0;
}

void WbSpeechEncoder_reset(WbEncoderState* st, int full)
{
    std::memset(st->synthesisMemory, 0, sizeof st->synthesisMemory);
    st->clipIsfDistance = 120.0f;
    st->clipPitchGain = 0.6f;
    st->targetMemory = 0.0f;
    st->hbGainThreshold = 0.0f;
    std::memset(st->excitation, 0, kExcPast * sizeof(int16_t));
    std::memset(st->isfPredictionMemory, 0, sizeof st->isfPredictionMemory);
    st->codeTilt = 0;
    st->firstFrame = 1;
    if (!full)
        return;
    VadState* vad = st->vad;
    DtxState* dtx = st->dtx;
    std::memset(st, 0, sizeof *st);
    st->vad = vad;
    st->dtx = dtx;
    st->clipIsfDistance = 120.0f;
    st->clipPitchGain = 0.6f;
    st->firstFrame = 1;
    for (int i = 0; i < 15; ++i) {
        st->previousIsp[i] = static_cast<float>(std::cos(M_PI * (i + 1) / 16.0));
        st->previousIspQ[i] = static_cast<int16_t>(std::lround(32768.0 * std::cos(M_PI * (i + 1) / 16.0)));
        st->hbPreviousIsf[i] = 400.0f * static_cast<float>(i + 1);
    }
    st->previousIsp[15] = 0.045f;
    st->previousIspQ[15] = 1475;
    st->hbPreviousIsf[15] = 1500.0f;
    st->hbGainWeight = 1.0f;
    for (int i = 0; i < 5; ++i)
        st->oldOpenLoopLags[i] = 40;
    st->medianLag = 40;
    for (int i = 0; i < 4; ++i) {
        st->gainPredictorMemory[i] = -14336;
        st->scaleHistory[i] = 8;
    }
    st->excitationScale = 8;
    st->hbNoiseSeed = 21845;
    vadReset(st->vad);
    dtxReset(st->dtx);
}

int WbSpeechEncoder_init(WbEncoderState** state)
{
    *state = nullptr;
    auto* st = static_cast<WbEncoderState*>(std::calloc(1, sizeof(WbEncoderState)));
    if (st == nullptr)
        return -1;
    st->vad = static_cast<VadState*>(std::calloc(1, sizeof(VadState)));
    st->dtx = static_cast<DtxState*>(std::calloc(1, sizeof(DtxState)));
    if (st->vad == nullptr || st->dtx == nullptr) {
        WbSpeechEncoder_close(st);
        return -1;
    }
    WbSpeechEncoder_reset(st, 1);
    *state = st;
    return 0;
}

void WbSpeechEncoder_close(WbEncoderState* st)
{
    if (st == nullptr)
        return;
    std::free(st->dtx);
    std::free(st->vad);
    std::free(st);
}

namespace {

void shiftHistories(WbEncoderState* st, bool excitation)
{
    std::memmove(st->speech, st->speech + kFrame, (kSpeechHistory - kFrame) * sizeof(float));
    std::memmove(st->wsp, st->wsp + 128, kWspPast * sizeof(float));
    if (excitation)
        std::memmove(st->excitation, st->excitation + kFrame, kExcPast * sizeof(int16_t));
}

float energyOf(const float* x, int n)
{
    float s = 0.0f;
    for (int i = 0; i < n; ++i)
        s += x[i] * x[i];
    return s;
}

}  // namespace

void WbSpeechEncoder_encode(int* mode, const int16_t* input, int16_t** params, WbEncoderState* st,
                            int allowDtx)
{
    const int requested = *mode;
    float* newSpeech = st->speech + kSpeechHistory - 268;
    downsample16To12k8(st->downMemory, input, newSpeech, newSpeech + kFrame);
    preProcess(newSpeech, st->hp50Memory, &st->preEmphasisMemory);

    const int vad = vadDecide(st->vad, newSpeech);
    st->nonSpeech = vad == 0 ? 1 : 0;
    if (allowDtx)
        dtxHandler(st->dtx, vad, mode);
    else
        dtxReset(st->dtx);
    int16_t* prm = *params;
    if (*mode != kModeComfortNoise)
        *prm++ = static_cast<int16_t>(vad);

    float a[17], isp[16], isf[16], A4[4 * 17];
    lpAnalysis(st->speech, a);
    lpToIsp(a, st->previousIsp, isp);
    interpolateIsp(st->previousIsp, isp, A4);
    std::memcpy(st->previousIsp, isp, sizeof isp);
    ispToIsf(isp, isf);
    clipIsfUpdate(st, isf);

    const float* speech = st->speech + 64;  // current frame
    weightedSpeech(st, A4, speech);
    const float* wspDec = st->wsp + kWspPast;
    int T1, T2;
    if (requested == 0) {
        const int lag = openLoopSearch(st, wspDec, 128);
        lagHistoryUpdate(st, lag, st->openLoopGain);
        vadToneUpdate(st->vad, st->openLoopGain);
        T1 = T2 = 2 * lag;
    } else {
        int lag = openLoopSearch(st, wspDec, 64);
        lagHistoryUpdate(st, lag, st->openLoopGain);
        vadToneUpdate(st->vad, st->openLoopGain);
        T1 = 2 * lag;
        lag = openLoopSearch(st, wspDec + 64, 64);
        lagHistoryUpdate(st, lag, st->openLoopGain);
        vadToneUpdate(st->vad, st->openLoopGain);
        T2 = 2 * lag;
    }

    if (*mode == kModeComfortNoise) {
        float res[kFrame];
        lpResidual(A4 + 51, speech, res, kFrame);
        dtxBuffer(st->dtx, isf, energyOf(res, kFrame), requested);
        dtxComfortNoiseParams(st->dtx, &prm);
        *params = prm;
        WbSpeechEncoder_reset(st, 0);
        shiftHistories(st, false);
        return;
    }

    int16_t isfQ[16], ispQ[16];
    quantiseIsf(isf, st->isfPredictionMemory, requested == 0, prm, isfQ);
    prm += requested == 0 ? 5 : 7;
    isfToIspInt(isfQ, ispQ);
    const float stability = requested == 8 ? stabilityFactor(st, isf) : 0.0f;
    if (st->firstFrame) {
        st->firstFrame = 0;
        std::memcpy(st->previousIspQ, ispQ, sizeof ispQ);
    }
    int16_t Aq4i[4 * 17];
    interpolateIspInt(st->previousIspQ, ispQ, Aq4i);
    std::memcpy(st->previousIspQ, ispQ, sizeof ispQ);
    float Aq4[4 * 17];
    for (int i = 0; i < 4 * 17; ++i)
        Aq4[i] = static_cast<float>(Aq4i[i]) / 4096.0f;

    // Float excitation: the past at its scale, then the frame's LP residual.
    float excf[kExcPast + kFrame];
    {
        const float s = std::ldexp(1.0f, -st->excitationScale);
        for (int i = 0; i < kExcPast; ++i)
            excf[i] = static_cast<float>(st->excitation[i]) * s;
    }
    for (int k = 0; k < 4; ++k)
        lpResidual(Aq4 + 17 * k, speech + 64 * k, excf + kExcPast + 64 * k, 64);
    if (vad == 0)
        dtxBuffer(st->dtx, isf, energyOf(excf + kExcPast, kFrame), requested);

    int tMin, tMax;
    closedLoopRange(T1, &tMin, &tMax);
    int previousT0 = T1;
    const int gainBits = requested <= 1 ? 6 : 7;
    for (int k = 0; k < 4; ++k) {
        const int i0 = 64 * k;
        const float* Ak = A4 + 17 * k;
        const float* Aqk = Aq4 + 17 * k;
        const bool absolute = k == 0 || (k == 2 && requested != 0);
        // A relative lag is coded against the range around the lag of the
        // last absolute subframe, as the decoder rebuilds it: at 6.60 kbit/s
        // subframes 1 to 3 all take the range of subframe 0.
        if (k == 2 && requested != 0)
            closedLoopRange(T2, &tMin, &tMax);
        else if (k == 1 || (k == 3 && requested != 0))
            closedLoopRange(previousT0, &tMin, &tMax);

        float aw[17];
        weightCoefficients(Ak, 0.92f, aw);
        // Target x.
        float buf[16 + 64];
        for (int j = 0; j < 16; ++j)
            buf[j] = speech[i0 - 16 + j] - st->synthesisMemory[j];
        {
            float mem[16];
            std::memcpy(mem, buf, sizeof mem);
            synthesisFilter(Aqk, excf + kExcPast + i0, buf + 16, 64, mem, false);
        }
        float x[64];
        lpResidual(aw, buf + 16, x, 64);
        deEmphasis(x, 0.68f, 64, &st->targetMemory);
        // Residual-domain target c.
        float cn[64];
        {
            float t[16 + 32] = {};
            std::memcpy(t + 16, x, 32 * sizeof(float));
            float zero = 0.0f;
            preEmphasis(t + 16, 0.68f, 32, &zero);
            float zm[16] = {};
            synthesisFilter(aw, t + 16, t + 16, 32, zm, false);
            lpResidual(Aqk, t + 16, cn, 32);
            std::memcpy(cn + 32, excf + kExcPast + i0 + 32, 32 * sizeof(float));
        }
        // Impulse response h.
        float h[64] = {};
        {
            float t[64] = {};
            std::memcpy(t, aw, 17 * sizeof(float));
            float zm[16] = {};
            synthesisFilter(Aqk, t, h, 64, zm, false);
            float zero = 0.0f;
            deEmphasis(h, 0.68f, 64, &zero);
        }
        // Adaptive codebook.
        int frac;
        const int T0 = closedLoopSearch(excf + kExcPast + i0, x, h, tMin, tMax, absolute, requested, &frac);
        *prm++ = static_cast<int16_t>(lagIndex(T0, frac, tMin, requested, absolute));
        const bool clipping = clipTest(st);
        int16_t* exc = st->excitation + kExcPast + i0;
        adaptiveVector(exc, T0, frac);
        int16_t vs[64];
        for (int n = 0; n < 64; ++n)
            vs[n] = static_cast<int16_t>((5898 * static_cast<int32_t>(exc[n - 1]) + 20972 * static_cast<int32_t>(exc[n]) +
                                          5898 * static_cast<int32_t>(exc[n + 1]) + 16384) >> 15);
        const int q = st->excitationScale;
        float y1[64], x2[64], yy, xy;
        convolveScaled(exc, q, h, y1);
        float gp = pitchGain(x, y1, clipping, &yy, &xy);
        for (int n = 0; n < 64; ++n)
            x2[n] = x[n] - gp * y1[n];
        bool useSmoothed = true;
        if (requested >= 2) {
            float y1s[64], x2s[64], yys, xys;
            convolveScaled(vs, q, h, y1s);
            const float gps = pitchGain(x, y1s, clipping, &yys, &xys);
            for (int n = 0; n < 64; ++n)
                x2s[n] = x[n] - gps * y1s[n];
            const float diff = energyOf(x2, 64) - energyOf(x2s, 64);
            const int flag = diff < 0.1f ? 1 : 0;
            *prm++ = static_cast<int16_t>(flag);
            useSmoothed = flag == 0;
            if (useSmoothed) {
                std::memcpy(y1, y1s, sizeof y1);
                std::memcpy(x2, x2s, sizeof x2);
                gp = gps;
                yy = yys;
                xy = xys;
            }
        } else {
            convolveScaled(vs, q, h, y1);
            gp = pitchGain(x, y1, clipping, &yy, &xy);
            for (int n = 0; n < 64; ++n)
                x2[n] = x[n] - gp * y1[n];
        }
        if (useSmoothed)
            std::memcpy(exc, vs, 64 * sizeof(int16_t));
        {
            const float s = std::ldexp(1.0f, -q);
            for (int n = 0; n < 64; ++n)
                cn[n] -= gp * static_cast<float>(exc[n]) * s;
        }
        // Algebraic codebook.
        shapeImpulseResponse(h, st->codeTilt, T0, frac);
        float d[64];
        for (int j = 0; j < 64; ++j) {
            float s = 0.0f;
            for (int n = j; n < 64; ++n)
                s += x2[n] * h[n - j];
            d[j] = s;
        }
        int16_t code[64];
        float y2[64];
        if (requested == 0) {
            search2Track(d, cn, h, code, y2, prm);
            ++prm;
        } else {
            prm += search4Track(d, cn, h, kCodebookBits[requested], requested, code, y2, prm);
        }
        shapeCodeVector(code, st->codeTilt, T0, frac);
        // Gains.
        float xy2 = 0.0f, y2y2 = 0.0f, y1y2 = 0.0f;
        for (int n = 0; n < 64; ++n) {
            xy2 += x[n] * y2[n];
            y2y2 += y2[n] * y2[n];
            y1y2 += y1[n] * y2[n];
        }
        const float coeffs[5] = {yy, 0.01f - 2.0f * xy, 0.01f + y2y2, -2.0f * (0.01f + xy2), 2.0f * (0.01f + y1y2)};
        const GainResult g = quantiseGains(code, gainBits, gp, coeffs, clipping, st->gainPredictorMemory);
        *prm++ = g.index;

        // Excitation update.
        const int16_t gs = rescaleExcitation(st, exc, g.codeGainQ16);
        const int qn = st->excitationScale;
        float enh[64];
        if (requested == 8) {
            const float s = static_cast<float>(g.pitchGainQ14) / 16384.0f * std::ldexp(1.0f, -qn);
            for (int n = 0; n < 64; ++n)
                enh[n] = s * static_cast<float>(exc[n]);
        }
        clipPitchGainUpdate(st, g.pitchGainQ14);
        int16_t exc2[64];
        for (int n = 0; n < 64; ++n)
            exc2[n] = static_cast<int16_t>((exc[n] + 4) >> 3);
        const int16_t voicing = voicingFactor(exc2, -3, g.pitchGainQ14, code, gs);
        st->codeTilt = static_cast<int16_t>((voicing >> 2) + 8192);
        st->targetMemory = x[63] - static_cast<float>(g.pitchGainQ14) / 16384.0f * y1[63] -
                           static_cast<float>(gs) * std::ldexp(1.0f, -qn) * y2[63];
        int32_t maximum = 1;
        for (int n = 0; n < 64; ++n) {
            const int64_t v = (static_cast<int64_t>(exc[n]) * g.pitchGainQ14 +
                               ((static_cast<int64_t>(code[n]) * gs) << 5) + 8192) >> 14;
            if (v > 32767 || v < -32768) {
                exc[n] = v > 0 ? 32767 : -32768;
                maximum = 32767;
            } else {
                exc[n] = static_cast<int16_t>(v);
                const int32_t av = v < 0 ? -v : v;
                if (av > maximum)
                    maximum = av;
            }
        }
        for (int n = 3; n > 0; --n)
            st->scaleHistory[n] = st->scaleHistory[n - 1];
        st->scaleHistory[0] = static_cast<int16_t>(norm16(static_cast<int16_t>(maximum > 32767 ? 32767 : maximum)) + qn - 1);
        {
            const float s = std::ldexp(1.0f, -qn);
            for (int n = 0; n < 64; ++n)
                excf[kExcPast + i0 + n] = static_cast<float>(exc[n]) * s;
            float syn[64];
            synthesisFilter(Aqk, excf + kExcPast + i0, syn, 64, st->synthesisMemory, true);
        }
        if (requested == 8) {
            enhanceExcitation(st, enh, code, gs, qn, voicing, stability);
            *prm++ = static_cast<int16_t>(highBandGainIndex(st, Aqk, enh, input + 80 * k, vad,
                                                            st->dtx->hangoverCount, allowDtx != 0));
        }
        previousT0 = T0;
    }
    *params = prm;
    shiftHistories(st, true);
}

}  // namespace amrwb
