// Parametric-stereo analysis and downmix: hybrid split of the lowest QMF
// bands, IID and ICC per parameter band around the frame's parameter borders,
// and the energy-preserving mono downmix of the previous frame.
#include <cmath>
#include <cstring>

#include "ap_internal.h"

namespace {

// Taps 0..6 of the symmetric 13-tap prototypes.
const float kProto2[7] = {0.0f, 0.018994875f, 0.0f, -0.072931394f, 0.0f, 0.30596632f, 0.5f};
const float kProto4[7] = {-0.0030515192f, -0.007948623f, 0.0f, 0.04318924f, 0.12542449f, 0.21227807f, 0.25f};
const float kProto8[7] = {0.0074608293f, 0.02270421f, 0.04546866f, 0.07266114f, 0.098851085f, 0.1179371f, 0.125f};
const float kProto12[7] = {0.0408117995f, 0.0381281115f, 0.0514490828f, 0.0639983118f,
                           0.0742831379f, 0.0810034797f, 0.0833333358f};
constexpr float kEpsilon = 9.3132255e-14f;
constexpr double kPi = 3.14159265358979323846;

float Tap(const float* half, int32_t q)
{
    return half[q <= 6 ? q : 12 - q];
}

const float* Prototype(int32_t n)
{
    switch (n) {
    case 2: return kProto2;
    case 4: return kProto4;
    case 8: return kProto8;
    default: return kProto12;
    }
}

// y_k = sum_q g[q] x[q] e^(-i pi (2k+1)(q-6)/N) for N = 4 and 8, through an
// N-point transform of sign +1: the half-band shift e^(-i pi n/N) is applied
// to the taps, the taps are folded modulo N and the index is reversed.
void SplitByFft(const float* xr, const float* xi, int32_t n, float* yr, float* yi)
{
    const float* g = Prototype(n);
    float data[16] = {};
    for (int32_t q = 0; q < 13; ++q) {
        const int32_t d = q - 6;
        const double angle = -kPi * d / n;
        const float c = static_cast<float>(std::cos(angle));
        const float s = static_cast<float>(std::sin(angle));
        const float gr = Tap(g, q) * xr[q];
        const float gi = Tap(g, q) * xi[q];
        const int32_t m = ((-d) % n + n) % n;
        data[2 * m] += gr * c - gi * s;
        data[2 * m + 1] += gr * s + gi * c;
    }
    AP_FftInPlace(data, n, 1);
    for (int32_t k = 0; k < n; ++k) {
        yr[k] = data[2 * k];
        yi[k] = data[2 * k + 1];
    }
}

void SplitDirect(const float* xr, const float* xi, int32_t n, float* yr, float* yi)
{
    const float* g = Prototype(n);
    for (int32_t k = 0; k < n; ++k) {
        double sr = 0.0;
        double si = 0.0;
        for (int32_t q = 0; q < 13; ++q) {
            const double angle = -kPi * (2 * k + 1) * (q - 6) / n;
            const double c = std::cos(angle);
            const double s = std::sin(angle);
            const double t = Tap(g, q);
            sr += t * (xr[q] * c - xi[q] * s);
            si += t * (xr[q] * s + xi[q] * c);
        }
        yr[k] = static_cast<float>(sr);
        yi[k] = static_cast<float>(si);
    }
}

void Split2(const float* xr, const float* xi, float* yr, float* yi)
{
    float r0 = 0.0f, i0 = 0.0f, rOdd = 0.0f, iOdd = 0.0f;
    for (int32_t q = 0; q < 13; ++q) {
        const float t = Tap(kProto2, q);
        r0 += t * xr[q];
        i0 += t * xi[q];
        if (q & 1) {
            rOdd += t * xr[q];
            iOdd += t * xi[q];
        }
    }
    yr[0] = r0;
    yi[0] = i0;
    yr[1] = 0.5f * xr[6] - rOdd;
    yi[1] = 0.5f * xi[6] - iOdd;
}

// The four power sums of one parameter band.
struct Sums {
    double pl, pr, cr, ci;
};

void Accumulate(Sums& s, float lr, float li, float rr, float ri)
{
    s.pl += lr * lr + li * li;
    s.pr += rr * rr + ri * ri;
    s.cr += lr * rr + li * ri;
    s.ci += li * rr - lr * ri;
}

void CopyRows(float* const* from, float** to, int32_t rows, int32_t width)
{
    for (int32_t s = 0; s < rows; ++s)
        std::memcpy(to[s], from[s], static_cast<size_t>(width) * sizeof(float));
}

}  // namespace

void AP_PsHybridSplit(const float* xr, const float* xi, int32_t n, float* yr, float* yi, int32_t direct)
{
    if (n == 2)
        Split2(xr, xi, yr, yi);
    else if ((n == 4 || n == 8) && !direct)
        SplitByFft(xr, xi, n, yr, yi);
    else
        SplitDirect(xr, xi, n, yr, yi);
}

void AP_PsHybridAnalysis(float* const* inRe, float* const* inIm, float** outRe, float** outIm, AP_HybridBank* bank)
{
    const int32_t slots = bank->slotCount;
    int32_t a = 0;
    for (int32_t b = 0; b < bank->splitBandCount; ++b) {
        const int32_t n = bank->split[b];
        std::memcpy(bank->workRe, bank->historyRe[b], 12 * sizeof(float));
        std::memcpy(bank->workIm, bank->historyIm[b], 12 * sizeof(float));
        for (int32_t s = 0; s < slots; ++s) {
            bank->workRe[12 + s] = inRe[s + 6][b];
            bank->workIm[12 + s] = inIm[s + 6][b];
        }
        std::memcpy(bank->historyRe[b], bank->workRe + slots, 12 * sizeof(float));
        std::memcpy(bank->historyIm[b], bank->workIm + slots, 12 * sizeof(float));
        for (int32_t s = 0; s < slots; ++s) {
            AP_PsHybridSplit(bank->workRe + s, bank->workIm + s, n, bank->tempRe[s], bank->tempIm[s], 0);
            for (int32_t k = 0; k < n; ++k) {
                outRe[s][a + k] = bank->tempRe[s][k];
                outIm[s][a + k] = bank->tempIm[s][k];
            }
        }
        a += n;
    }
}

void AP_PsHybridSynthesis(float* const* hybRe, float* const* hybIm, float** outRe, float** outIm,
                          const AP_HybridBank* bank)
{
    for (int32_t s = 0; s < bank->slotCount; ++s) {
        int32_t a = 0;
        for (int32_t i = 0; i < bank->splitBandCount; ++i) {
            float re = 0.0f;
            float im = 0.0f;
            for (int32_t j = 0; j < bank->split[i]; ++j) {
                re += hybRe[s][a + j];
                im += hybIm[s][a + j];
            }
            outRe[s][i] = re;
            outIm[s][i] = im;
            a += bank->split[i];
        }
    }
}

void AP_PsDownmix(AP_PsEncoder* ps, float** leftRe, float** leftIm, float** rightRe, float** rightIm)
{
    const int32_t envelopes = ps->envCount[1];
    for (int32_t i = 0; i < ps->dmxBandCount; ++i) {
        const bool hybrid = i < ps->hybridDmxBands;
        const int32_t lo = hybrid ? ps->dmxBands[i] : ps->dmxBands[i];
        const int32_t hi = hybrid ? lo + 1 : ps->dmxBands[i + 1];
        for (int32_t e = 0; e < envelopes; ++e) {
            for (int32_t s = ps->border[e][1]; s < ps->border[e + 1][1]; ++s) {
                for (int32_t j = lo; j < hi; ++j) {
                    float lr, li, rr, ri;
                    if (hybrid) {
                        lr = ps->delayHybLeftRe[s][j];
                        li = ps->delayHybLeftIm[s][j];
                        rr = ps->delayHybRightRe[s][j];
                        ri = ps->delayHybRightIm[s][j];
                    } else {
                        lr = ps->delayQmfLeftRe[s][j];
                        li = ps->delayQmfLeftIm[s][j];
                        rr = ps->delayQmfRightRe[s][j];
                        ri = ps->delayQmfRightIm[s][j];
                    }
                    const float S = 0.5f * (lr * lr + li * li + rr * rr + ri * ri) + kEpsilon;
                    const float X = S + (lr * rr + li * ri);
                    const float g = S <= 8.0f * X ? std::sqrt(0.5f * S / X) : 2.0f;
                    const float mr = g * (lr + rr);
                    const float mi = g * (li + ri);
                    if (hybrid) {
                        ps->delayHybLeftRe[s][j] = mr;
                        ps->delayHybLeftIm[s][j] = mi;
                    } else {
                        ps->delayQmfLeftRe[s][j] = leftRe[s][j];
                        ps->delayQmfLeftIm[s][j] = leftIm[s][j];
                        ps->delayQmfRightRe[s][j] = rightRe[s][j];
                        ps->delayQmfRightIm[s][j] = rightIm[s][j];
                        leftRe[s][j] = rightRe[s][j] = mr;
                        leftIm[s][j] = rightIm[s][j] = mi;
                    }
                }
            }
        }
    }
    AP_PsHybridSynthesis(ps->delayHybLeftRe, ps->delayHybLeftIm, leftRe, leftIm, ps->hybridBankLeft);
    for (int32_t s = 0; s < ps->slotCount; ++s)
        for (int32_t b = 0; b < ps->splitQmfBands; ++b) {
            rightRe[s][b] = leftRe[s][b];
            rightIm[s][b] = leftIm[s][b];
        }
    CopyRows(ps->hybLeftRe, ps->delayHybLeftRe, ps->slotCount, 32);
    CopyRows(ps->hybLeftIm, ps->delayHybLeftIm, ps->slotCount, 32);
    CopyRows(ps->hybRightRe, ps->delayHybRightRe, ps->slotCount, 32);
    CopyRows(ps->hybRightIm, ps->delayHybRightIm, ps->slotCount, 32);
}

void AP_PsAnalyse(AP_PsEncoder* ps, float** leftIm, float** leftRe, float** rightIm, float** rightRe)
{
    AP_PsHybridAnalysis(leftRe, leftIm, ps->hybLeftRe, ps->hybLeftIm, ps->hybridBankLeft);
    AP_PsHybridAnalysis(rightRe, rightIm, ps->hybRightRe, ps->hybRightIm, ps->hybridBankRight);

    for (int32_t h = ps->historyDepth; h >= 1; --h) {
        ps->gridFlag[h] = ps->gridFlag[h - 1];
        ps->envCount[h] = ps->envCount[h - 1];
        for (int32_t e = 0; e < ps->envCount[h] && e < 2; ++e) {
            ps->border[e][h] = ps->border[e][h - 1];
            for (int32_t k = 0; k < ps->iidBandCount; ++k)
                ps->iid[e][k][h] = ps->iid[e][k][h - 1];
            for (int32_t k = 0; k < ps->iccBandCount; ++k)
                ps->icc[e][k][h] = ps->icc[e][k][h - 1];
        }
        ps->border[ps->envCount[h]][h] = ps->border[ps->envCount[h]][h - 1];
    }

    for (int32_t e = ps->firstFrame ? 1 : 0; e < ps->envCount[0]; ++e) {
        Sums sums[20] = {};
        for (int32_t w = 0; w < 2; ++w) {
            int32_t start, end;
            bool previous = false;
            if (e == 0 && w == 0) {
                start = ps->border[ps->envCount[1] - 1][1];
                end = ps->border[ps->envCount[1]][1];
                previous = true;
            } else {
                start = ps->border[e + w - 1][0];
                end = ps->border[e + w][0];
            }
            if (w == 0)
                start = start + ((end - start) >> 1);
            else
                end = end - ((end - start + 1) >> 1);
            float* const* hlr = previous ? ps->delayHybLeftRe : ps->hybLeftRe;
            float* const* hli = previous ? ps->delayHybLeftIm : ps->hybLeftIm;
            float* const* hrr = previous ? ps->delayHybRightRe : ps->hybRightRe;
            float* const* hri = previous ? ps->delayHybRightIm : ps->hybRightIm;
            float* const* qlr = previous ? ps->delayQmfLeftRe : leftRe;
            float* const* qli = previous ? ps->delayQmfLeftIm : leftIm;
            float* const* qrr = previous ? ps->delayQmfRightRe : rightRe;
            float* const* qri = previous ? ps->delayQmfRightIm : rightIm;
            for (int32_t s = start; s < end; ++s) {
                for (int32_t k = 0; k < ps->parBandCount; ++k) {
                    if (k < ps->hybridParBands) {
                        const int32_t j = ps->parBands[k];
                        Accumulate(sums[k], hlr[s][j], hli[s][j], hrr[s][j], hri[s][j]);
                    } else {
                        for (int32_t j = ps->parBands[k]; j < ps->parBands[k + 1]; ++j)
                            Accumulate(sums[k], qlr[s][j], qli[s][j], qrr[s][j], qri[s][j]);
                    }
                }
            }
            for (Sums& s : sums) {
                s.pl += kEpsilon;
                s.pr += kEpsilon;
                s.cr += kEpsilon;
                s.ci += kEpsilon;
            }
        }
        if (ps->flags & 0x01) {
            for (int32_t k = 0; k < ps->iidBandCount; ++k) {
                double pl = sums[k].pl, pr = sums[k].pr;
                if (ps->iidMode == 0) {
                    pl = sums[2 * k].pl + sums[2 * k + 1].pl;
                    pr = sums[2 * k].pr + sums[2 * k + 1].pr;
                }
                ps->iid[e][k][0] = static_cast<float>(std::log2(std::sqrt(pl / pr)));
            }
        }
        if (ps->flags & 0x02) {
            for (int32_t k = 0; k < ps->iccBandCount; ++k) {
                Sums s = sums[k];
                if (ps->iccMode == 0) {
                    s.pl = sums[2 * k].pl + sums[2 * k + 1].pl;
                    s.pr = sums[2 * k].pr + sums[2 * k + 1].pr;
                    s.cr = sums[2 * k].cr + sums[2 * k + 1].cr;
                    s.ci = sums[2 * k].ci + sums[2 * k + 1].ci;
                }
                const double c = k <= ps->phaseBandCount ? s.cr : std::sqrt(s.cr * s.cr + s.ci * s.ci);
                double v = c / std::sqrt(s.pl * s.pr);
                if (v > 1.0)
                    v = 1.0;
                ps->icc[e][k][0] = static_cast<float>(std::sqrt((1.0 - v) * 0.5));
            }
        }
    }

    if (ps->firstFrame) {
        float** in[4] = {leftRe, leftIm, rightRe, rightIm};
        float** delay[4] = {ps->delayQmfLeftRe, ps->delayQmfLeftIm, ps->delayQmfRightRe, ps->delayQmfRightIm};
        for (int32_t i = 0; i < 4; ++i) {
            for (int32_t s = 0; s < ps->slotCount; ++s) {
                std::memcpy(delay[i][s], in[i][s], static_cast<size_t>(ps->qmfBandCount) * sizeof(float));
                std::memset(in[i][s], 0, static_cast<size_t>(ps->qmfBandCount) * sizeof(float));
            }
        }
        CopyRows(ps->hybLeftRe, ps->delayHybLeftRe, ps->slotCount, 32);
        CopyRows(ps->hybLeftIm, ps->delayHybLeftIm, ps->slotCount, 32);
        CopyRows(ps->hybRightRe, ps->delayHybRightRe, ps->slotCount, 32);
        CopyRows(ps->hybRightIm, ps->delayHybRightIm, ps->slotCount, 32);
        ps->firstFrame = 0;
    } else {
        AP_PsDownmix(ps, leftRe, leftIm, rightRe, rightIm);
    }
}
