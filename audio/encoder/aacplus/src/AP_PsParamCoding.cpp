// Parametric-stereo parameter coding: IID and ICC quantisation, frequency- or
// time-differential coding per envelope, the header decision and ps_data()
// of ISO/IEC 14496-3 into the encoder's own bit buffer.
#include <atomic>
#include <cmath>

#include "ap_internal.h"

namespace {

// Set once some encoder of the process has coded a parametric-stereo frame;
// encoders on several threads may set it at once.
std::atomic<bool> g_psFrameCoded{false};

const float kIidCoarse[7] = {0.1661f, 0.4983f, 0.9135f, 1.4118f, 1.9932f, 2.6576f, 3.5711f};
const float kIidFine[15] = {0.1661f, 0.4983f, 0.8305f, 1.1627f, 1.4949f, 1.9101f, 2.4084f, 2.9067f,
                            3.405f,  3.9033f, 4.5677f, 5.3981f, 6.2286f, 7.0591f, 7.8896f};
const float kIcc[7] = {0.0889f, 0.2298f, 0.3643f, 0.5045f, 0.6351f, 0.7996f, 0.9456f};

int32_t Length(const AP_HuffmanCodebook* table, int32_t offset, int32_t value)
{
    return table->lengths[value + offset];
}

struct Tool {
    const AP_HuffmanCodebook* df;
    const AP_HuffmanCodebook* dt;
    int32_t offset;
    int32_t bands;
};

// Chooses the direction of one envelope and fills the coded values; updates
// the previous indices. Returns 1 for time-differential coding.
int32_t Directions(const Tool& t, const int32_t* index, int32_t* previous, bool forcedFirst, int32_t* coded,
                   bool* allTimeZero)
{
    int32_t df[34];
    int32_t dt[34];
    int32_t dfBits = 0;
    int32_t dtBits = 0;
    *allTimeZero = true;
    for (int32_t b = 0; b < t.bands; ++b) {
        df[b] = b == 0 ? index[0] : index[b] - index[b - 1];
        dt[b] = index[b] - previous[b];
        if (dt[b] != 0)
            *allTimeZero = false;
        dfBits += Length(t.df, t.offset, df[b]);
        dtBits += Length(t.dt, t.offset, dt[b]);
        previous[b] = index[b];
    }
    const int32_t useTime = !forcedFirst && dtBits < dfBits ? 1 : 0;
    for (int32_t b = 0; b < t.bands; ++b)
        coded[b] = useTime ? dt[b] : df[b];
    return useTime;
}

}  // namespace

int32_t AP_PsQuantizeIid(float value, int32_t fine)
{
    const float* th = fine ? kIidFine : kIidCoarse;
    const int32_t n = fine ? 15 : 7;
    const float a = std::fabs(value);
    if (a <= th[0])
        return 0;
    int32_t count = 0;
    for (int32_t i = 0; i < n; ++i)
        if (th[i] <= a)
            ++count;
    return value < 0.0f ? -count : count;
}

int32_t AP_PsQuantizeIcc(float value)
{
    if (value <= kIcc[0])
        return 0;
    if (value >= 0.94565f)
        return 7;
    int32_t count = 0;
    for (float t : kIcc)
        if (t <= value)
            ++count;
    return count;
}

int32_t AP_PsEnvelopeIndex(int32_t envelopeCount)
{
    static const int32_t kMap[5] = {0, 1, 2, 2, 3};
    return envelopeCount >= 0 && envelopeCount <= 4 ? kMap[envelopeCount] : 3;
}

int32_t AP_PsEncodeParams(AP_PsEncoder* ps, int32_t force)
{
    if (!ps)
        return 0;
    if (AP_GetBitCount(ps->bitBuffer) != 0)
        return -1;
    AP_PsCodingState& cs = ps->coding;
    AP_BitBuffer* out = ps->bitBuffer;
    // The coded frame is the one whose downmix leaves the analysis now: the
    // previous frame's grid (history slot 1); its last envelope's parameters
    // lie on the current frame's first border.
    const int32_t frameClass = ps->gridFlag[1] ? 1 : 0;
    int32_t envelopes = ps->envCount[1];
    if (envelopes < 1)
        envelopes = 1;
    if (envelopes > 2)
        envelopes = 2;
    const bool iidOn = (ps->flags & 0x01) != 0;
    const bool iccOn = (ps->flags & 0x02) != 0;
    const int32_t fine = cs.fineIid ? 1 : 0;
    const Tool iidTool = {fine ? &AP_PS_IID_FINE_DF : &AP_PS_IID_DF, fine ? &AP_PS_IID_FINE_DT : &AP_PS_IID_DT,
                          fine ? 30 : 14, ps->iidBandCount};
    const Tool iccTool = {&AP_PS_ICC_DF, &AP_PS_ICC_DT, 7, ps->iccBandCount};

    int32_t iidIndex[2][34] = {};
    int32_t iccIndex[2][34] = {};
    bool iidZero = true;
    bool iccZero = true;
    for (int32_t e = 0; e < envelopes; ++e) {
        const bool last = e == envelopes - 1;
        const int32_t set = last ? 0 : e + 1;
        const int32_t slot = last ? 0 : 1;
        if (iidOn)
            for (int32_t k = 0; k < ps->iidBandCount; ++k) {
                iidIndex[e][k] = AP_PsQuantizeIid(ps->iid[set][k][slot], fine);
                if (iidIndex[e][k] != 0)
                    iidZero = false;
            }
        if (iccOn)
            for (int32_t k = 0; k < ps->iccBandCount; ++k) {
                iccIndex[e][k] = AP_PsQuantizeIcc(ps->icc[set][k][slot]);
                if (iccIndex[e][k] != 0)
                    iccZero = false;
            }
    }
    const bool codeIid = iidOn && !iidZero;
    const bool codeIcc = iccOn && !iccZero;

    // Header decision: forced by the caller or by the first parametric-stereo
    // frame of the process; otherwise sent when a state changes.
    bool forced = force != 0;
    if (!g_psFrameCoded.exchange(true))
        forced = true;
    cs.headerForced = forced ? 1 : 0;
    const int32_t states[3] = {iidZero ? 1 : 0, iccZero ? 1 : 0, 1};
    const bool header = forced || states[0] != cs.previousStates[0] || states[1] != cs.previousStates[1] ||
                        states[2] != cs.previousStates[2];

    int32_t iidDt[2] = {0, 0};
    int32_t iccDt[2] = {0, 0};
    int32_t iidCoded[2][34] = {};
    int32_t iccCoded[2][34] = {};
    bool unchanged = true;
    for (int32_t e = 0; e < envelopes; ++e) {
        bool zero = true;
        if (codeIid) {
            iidDt[e] = Directions(iidTool, iidIndex[e], cs.previousIid, forced && e == 0, iidCoded[e], &zero);
            unchanged = unchanged && zero;
        } else {
            for (int32_t k = 0; k < 34; ++k)
                cs.previousIid[k] = 0;
        }
        if (codeIcc) {
            iccDt[e] = Directions(iccTool, iccIndex[e], cs.previousIcc, forced && e == 0, iccCoded[e], &zero);
            unchanged = unchanged && zero;
        } else {
            for (int32_t k = 0; k < 34; ++k)
                cs.previousIcc[k] = 0;
        }
    }
    // An unchanged single-envelope frame sends no parameters: the decoder
    // keeps the previous ones.
    if (frameClass == 0 && envelopes == 1 && !forced && unchanged)
        envelopes = 0;

    AP_WriteBits(out, header ? 1 : 0, 1);
    if (header) {
        AP_WriteBits(out, codeIid ? 1 : 0, 1);
        if (codeIid)
            AP_WriteBits(out, static_cast<uint32_t>(ps->iidMode + (fine ? 3 : 0)), 3);
        AP_WriteBits(out, codeIcc ? 1 : 0, 1);
        if (codeIcc)
            AP_WriteBits(out, static_cast<uint32_t>(ps->iccMode + (cs.iccModeFlag ? 3 : 0)), 3);
        AP_WriteBits(out, 0, 1);  // enable_ext
    }
    AP_WriteBits(out, static_cast<uint32_t>(frameClass), 1);
    if (frameClass) {
        AP_WriteBits(out, static_cast<uint32_t>(envelopes - 1), 2);
        for (int32_t e = 0; e < envelopes; ++e)
            AP_WriteBits(out, static_cast<uint32_t>(ps->border[e + 1][1] - 1), 5);
    } else {
        AP_WriteBits(out, static_cast<uint32_t>(AP_PsEnvelopeIndex(envelopes)), 2);
    }
    if (codeIid)
        for (int32_t e = 0; e < envelopes; ++e) {
            AP_WriteBits(out, static_cast<uint32_t>(iidDt[e]), 1);
            const AP_HuffmanCodebook* t = iidDt[e] ? iidTool.dt : iidTool.df;
            for (int32_t k = 0; k < iidTool.bands; ++k) {
                const int32_t i = iidCoded[e][k] + iidTool.offset;
                AP_WriteBits(out, t->codes[i], t->lengths[i]);
            }
        }
    if (codeIcc)
        for (int32_t e = 0; e < envelopes; ++e) {
            AP_WriteBits(out, static_cast<uint32_t>(iccDt[e]), 1);
            const AP_HuffmanCodebook* t = iccDt[e] ? iccTool.dt : iccTool.df;
            for (int32_t k = 0; k < iccTool.bands; ++k) {
                const int32_t i = iccCoded[e][k] + iccTool.offset;
                AP_WriteBits(out, t->codes[i], t->lengths[i]);
            }
        }
    for (int32_t i = 0; i < 3; ++i)
        cs.previousStates[i] = states[i];
    return AP_GetBitCount(out);
}

int32_t AP_PsGetBits(AP_PsEncoder* ps, AP_BitBuffer* output)
{
    if (!ps)
        return 0;
    const int32_t bits = AP_GetBitCount(ps->bitBuffer);
    if (output && bits > 0)
        AP_CopyBits(output, ps->bitBuffer, bits);
    return bits;
}
