// LP analysis and ISF quantisation (unquantised path in float, quantised
// ISFs, ISPs and LP coefficients in the decoder's integer forms).
#include "WB_Lpc.h"

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "WB_Kernels.h"
#include "WB_Tables.h"

namespace amrwb {

namespace {

struct AnalysisTables {
    float window[384];
    float grid[101];
    AnalysisTables()
    {
        for (int n = 0; n < 256; ++n)
            window[n] = static_cast<float>(0.54 - 0.46 * std::cos(2.0 * M_PI * n / 511.0));
        for (int n = 256; n < 384; ++n)
            window[n] = static_cast<float>(std::cos(2.0 * M_PI * (n - 256) / 511.0));
        for (int j = 0; j <= 100; ++j)
            grid[j] = static_cast<float>(std::cos(M_PI * j / 100.0));
    }
};

const AnalysisTables& analysisTables()
{
    static const AnalysisTables t;
    return t;
}

float chebyshev(float x, const float* f, int n)
{
    float b2 = f[0];
    float b1 = 2.0f * x * f[0] + f[1];
    for (int i = 2; i < n; ++i) {
        const float b0 = 2.0f * x * b1 - b2 + f[i];
        b2 = b1;
        b1 = b0;
    }
    return x * b1 - b2 + f[n] / 2.0f;
}

void polynomial(const float* r, int step, int n, float* p)
{
    p[0] = 1.0f;
    p[1] = -2.0f * r[0];
    for (int i = 2; i <= n; ++i) {
        const float b = -2.0f * r[(i - 1) * step];
        p[i] = b * p[i - 1] + 2.0f * p[i - 2];
        for (int j = i - 1; j >= 2; --j)
            p[j] += b * p[j - 1] + p[j - 2];
        p[1] += b;
    }
}

void polynomialInt(const int16_t* r, int n, int32_t* p)
{
    // r holds every second ISP (stride 2 in the caller's vector).
    p[0] = 1 << 23;
    p[1] = wrap32(-512LL * r[0]);
    for (int i = 2; i <= n; ++i) {
        const int16_t b = r[2 * (i - 1)];
        p[i] = p[i - 2];
        for (int j = i; j >= 2; --j) {
            int16_t hi, lo;
            splitL(p[j - 1], &hi, &lo);
            p[j] = wrap32(static_cast<int64_t>(p[j]) + p[j - 2] -
                          2LL * multiply32by16(hi, lo, b));
        }
        p[1] = wrap32(static_cast<int64_t>(p[1]) - 512LL * b);
    }
}

}  // namespace

void levinson(const float* r, float* a)
{
    float at[17];
    a[0] = 1.0f;
    a[1] = -r[1] / r[0];
    float err = r[0] + a[1] * r[1];
    if (err <= 0.0f)
        err = 0.01f;
    for (int i = 2; i <= kOrder; ++i) {
        float s = 0.0f;
        for (int j = 0; j < i; ++j)
            s += a[j] * r[i - j];
        const float k = -s / err;
        for (int j = 1; j <= i / 2; ++j) {
            const float aj = a[j];
            const float aij = a[i - j];
            at[j] = aj + k * aij;
            at[i - j] = aij + k * aj;
        }
        for (int j = 1; j < i; ++j)
            a[j] = at[j];
        a[i] = k;
        err += s * k;
        if (err <= 0.0f)
            err = 0.01f;
    }
}

void lpAnalysis(const float* speech384, float* a, float* rOut)
{
    const AnalysisTables& t = analysisTables();
    float s[384];
    for (int n = 0; n < 384; ++n)
        s[n] = speech384[n] * t.window[n];
    float r[17];
    for (int k = 0; k <= kOrder; ++k) {
        float sum = 0.0f;
        for (int n = k; n < 384; ++n)
            sum += s[n] * s[n - k];
        r[k] = sum;
    }
    if (r[0] < 1.0f)
        r[0] = 1.0f;
    for (int k = 1; k <= kOrder; ++k)
        r[k] *= kLagWindow[k - 1];
    if (rOut != nullptr)
        std::memcpy(rOut, r, sizeof r);
    levinson(r, a);
}

int lpToIsp(const float* a, const float* previousIsp, float* isp)
{
    const AnalysisTables& t = analysisTables();
    float f1[9], f2[8];
    for (int i = 0; i < 8; ++i) {
        f1[i] = a[i] + a[16 - i];
        f2[i] = a[i] - a[16 - i];
    }
    f1[8] = 2.0f * a[8];
    for (int i = 2; i < 8; ++i)
        f2[i] += f2[i - 2];

    const float* coef = f1;
    int order = 8;
    int nf = 0;
    float xlow = t.grid[0];
    float ylow = chebyshev(xlow, coef, order);
    int j = 0;
    while (nf < 15 && j < 100) {
        ++j;
        float xhigh = xlow;
        float yhigh = ylow;
        xlow = t.grid[j];
        ylow = chebyshev(xlow, coef, order);
        if (ylow * yhigh <= 0.0f) {
            --j;
            for (int h = 0; h < 4; ++h) {
                const float xmid = 0.5f * (xlow + xhigh);
                const float ymid = chebyshev(xmid, coef, order);
                if (ylow * ymid <= 0.0f) {
                    yhigh = ymid;
                    xhigh = xmid;
                } else {
                    ylow = ymid;
                    xlow = xmid;
                }
            }
            const float x = xlow - ylow * (xhigh - xlow) / (yhigh - ylow);
            isp[nf++] = x;
            xlow = x;
            if (coef == f1) {
                coef = f2;
                order = 7;
            } else {
                coef = f1;
                order = 8;
            }
            ylow = chebyshev(xlow, coef, order);
        }
    }
    isp[15] = a[16];
    if (nf < 15) {
        std::memcpy(isp, previousIsp, 16 * sizeof(float));
    }
    return nf;
}

void ispToIsf(const float* isp, float* isf)
{
    for (int i = 0; i < 15; ++i)
        isf[i] = static_cast<float>(std::acos(isp[i]) * 6400.0 / M_PI);
    isf[15] = static_cast<float>(std::acos(isp[15]) * 3200.0 / M_PI);
}

void ispToLp(const float* isp, float* a)
{
    float f1[9], f2[9];
    polynomial(isp, 2, 8, f1);
    polynomial(isp + 1, 2, 7, f2);
    for (int i = 7; i >= 2; --i)
        f2[i] -= f2[i - 2];
    for (int i = 0; i < 8; ++i) {
        f1[i] *= 1.0f + isp[15];
        f2[i] *= 1.0f - isp[15];
    }
    a[0] = 1.0f;
    for (int i = 1; i < 8; ++i) {
        a[i] = 0.5f * (f1[i] + f2[i]);
        a[16 - i] = 0.5f * (f1[i] - f2[i]);
    }
    a[8] = 0.5f * (1.0f + isp[15]) * f1[8];
    a[16] = isp[15];
}

void interpolateIsp(const float* oldIsp, const float* newIsp, float* a4)
{
    for (int k = 0; k < 4; ++k) {
        const float f = kInterpolationFactors[k];
        float isp[16];
        for (int i = 0; i < 16; ++i)
            isp[i] = (1.0f - f) * oldIsp[i] + f * newIsp[i];
        ispToLp(isp, a4 + 17 * k);
    }
}

int16_t isfUnitsFromHz(float v)
{
    return static_cast<int16_t>(std::trunc(v * 2.56f + 0.5f));
}

int subVectorSearch(float* x, const float* codebook, int dim, int entries, float* distance)
{
    float best = 1e30f;
    int index = 0;
    for (int e = 0; e < entries; ++e) {
        const float* c = codebook + e * dim;
        float d = 0.0f;
        for (int i = 0; i < dim; ++i) {
            const float t = x[i] - c[i];
            d += t * t;
        }
        if (d < best) {
            best = d;
            index = e;
        }
    }
    std::memcpy(x, codebook + index * dim, static_cast<size_t>(dim) * sizeof(float));
    if (distance != nullptr)
        *distance = best;
    return index;
}

const float* isfCodebookHz(const int16_t* table, int count)
{
    static std::mutex lock;
    static std::map<const int16_t*, std::unique_ptr<float[]>> cache;
    std::lock_guard<std::mutex> guard(lock);
    auto it = cache.find(table);
    if (it != cache.end())
        return it->second.get();
    std::unique_ptr<float[]> v(new float[static_cast<size_t>(count)]);
    for (int i = 0; i < count; ++i)
        v[static_cast<size_t>(i)] = static_cast<float>(table[i]) / 2.56f;
    const float* p = v.get();
    cache.emplace(table, std::move(v));
    return p;
}

namespace {

// Stage 1: the 4 nearest entries, in order.
void stage1Candidates(const float* r, const float* cb, int dim, int entries, int* cand)
{
    float dist[4];
    for (int i = 0; i < 4; ++i) {
        dist[i] = 1e30f;
        cand[i] = 0;
    }
    for (int e = 0; e < entries; ++e) {
        float d = 0.0f;
        for (int i = 0; i < dim; ++i) {
            const float t = r[i] - cb[e * dim + i];
            d += t * t;
        }
        for (int k = 0; k < 4; ++k) {
            if (d < dist[k]) {
                for (int m = 3; m > k; --m) {
                    dist[m] = dist[m - 1];
                    cand[m] = cand[m - 1];
                }
                dist[k] = d;
                cand[k] = e;
                break;
            }
        }
    }
}

struct SubBook {
    const int16_t* table;
    int dim;
    int entries;
    int offset;  // within the split
};

// Codes one split: stage 1 with 4 candidates, stage 2 by sub-vectors.
void codeSplit(const float* r, const int16_t* s1, int dim, const SubBook* subs, int nsub,
               int16_t* s1Index, int16_t* s2Index)
{
    const float* cb1 = isfCodebookHz(s1, 256 * dim);
    int cand[4];
    stage1Candidates(r, cb1, dim, 256, cand);
    float best = 1e30f;
    for (int c = 0; c < 4; ++c) {
        float res[9];
        for (int i = 0; i < dim; ++i)
            res[i] = r[i] - cb1[cand[c] * dim + i];
        float total = 0.0f;
        int16_t idx[3];
        for (int s = 0; s < nsub; ++s) {
            float d;
            idx[s] = static_cast<int16_t>(subVectorSearch(
                res + subs[s].offset, isfCodebookHz(subs[s].table, subs[s].entries * subs[s].dim),
                subs[s].dim, subs[s].entries, &d));
            total += d;
        }
        if (total < best) {
            best = total;
            *s1Index = static_cast<int16_t>(cand[c]);
            for (int s = 0; s < nsub; ++s)
                s2Index[s] = idx[s];
        }
    }
}

}  // namespace

void reorderIsf(int16_t* isf, int16_t minDistance, int n)
{
    int32_t minimum = minDistance;
    for (int i = 0; i < n - 1; ++i) {
        if (isf[i] < minimum)
            isf[i] = static_cast<int16_t>(minimum);
        minimum = isf[i] + minDistance;
    }
}

void quantiseIsf(const float* isf, int16_t* memory, bool bits36, int16_t* indices, int16_t* isfQ)
{
    float r[16];
    for (int i = 0; i < 16; ++i)
        r[i] = isf[i] - kMeanIsf[i] - static_cast<float>(memory[i]) * 0.13020833f;
    int16_t q[16];
    if (!bits36) {
        const SubBook split1[3] = {{&kIsfStage2Sub1[0][0], 3, 64, 0},
                                   {&kIsfStage2Sub2[0][0], 3, 128, 3},
                                   {&kIsfStage2Sub3[0][0], 3, 128, 6}};
        const SubBook split2[2] = {{&kIsfStage2Sub4[0][0], 3, 32, 0}, {&kIsfStage2Sub5[0][0], 4, 32, 3}};
        codeSplit(r, &kIsfStage1Split1[0][0], 9, split1, 3, &indices[0], &indices[2]);
        codeSplit(r + 9, &kIsfStage1Split2[0][0], 7, split2, 2, &indices[1], &indices[5]);
        for (int i = 0; i < 9; ++i)
            q[i] = kIsfStage1Split1[indices[0]][i];
        for (int i = 0; i < 7; ++i)
            q[9 + i] = kIsfStage1Split2[indices[1]][i];
        for (int i = 0; i < 3; ++i) {
            q[i] = static_cast<int16_t>(q[i] + kIsfStage2Sub1[indices[2]][i]);
            q[3 + i] = static_cast<int16_t>(q[3 + i] + kIsfStage2Sub2[indices[3]][i]);
            q[6 + i] = static_cast<int16_t>(q[6 + i] + kIsfStage2Sub3[indices[4]][i]);
            q[9 + i] = static_cast<int16_t>(q[9 + i] + kIsfStage2Sub4[indices[5]][i]);
        }
        for (int i = 0; i < 4; ++i)
            q[12 + i] = static_cast<int16_t>(q[12 + i] + kIsfStage2Sub5[indices[6]][i]);
    } else {
        const SubBook split1[2] = {{&kIsf36Stage2Sub1[0][0], 5, 128, 0}, {&kIsf36Stage2Sub2[0][0], 4, 128, 5}};
        const SubBook split2[1] = {{&kIsf36Stage2Sub3[0][0], 7, 64, 0}};
        codeSplit(r, &kIsfStage1Split1[0][0], 9, split1, 2, &indices[0], &indices[2]);
        codeSplit(r + 9, &kIsfStage1Split2[0][0], 7, split2, 1, &indices[1], &indices[4]);
        for (int i = 0; i < 9; ++i)
            q[i] = kIsfStage1Split1[indices[0]][i];
        for (int i = 0; i < 7; ++i)
            q[9 + i] = static_cast<int16_t>(kIsfStage1Split2[indices[1]][i] + kIsf36Stage2Sub3[indices[4]][i]);
        for (int i = 0; i < 5; ++i)
            q[i] = static_cast<int16_t>(q[i] + kIsf36Stage2Sub1[indices[2]][i]);
        for (int i = 0; i < 4; ++i)
            q[5 + i] = static_cast<int16_t>(q[5 + i] + kIsf36Stage2Sub2[indices[3]][i]);
    }
    for (int i = 0; i < 16; ++i) {
        isfQ[i] = saturate16(static_cast<int32_t>(q[i]) + kMeanIsfInt[i] +
                             ((static_cast<int32_t>(memory[i]) * 10923) >> 15));
        memory[i] = q[i];
    }
    reorderIsf(isfQ, 128, 16);
}

void isfToIspInt(const int16_t* isf, int16_t* isp)
{
    int16_t v[16];
    for (int i = 0; i < 15; ++i)
        v[i] = isf[i];
    v[15] = saturate16(2 * static_cast<int32_t>(isf[15]));
    for (int i = 0; i < 16; ++i) {
        const int idx = v[i] >> 7;
        const int o = v[i] & 127;
        const int32_t diff = kCosTable[idx + 1] - kCosTable[idx];
        isp[i] = static_cast<int16_t>(kCosTable[idx] + ((o * diff * 2) >> 8));
    }
}

void ispToLpInt(const int16_t* isp, int16_t* a)
{
    int32_t f1[9], f2[9];
    polynomialInt(isp, 8, f1);
    polynomialInt(isp + 1, 7, f2);
    for (int i = 7; i >= 2; --i)
        f2[i] = wrap32(static_cast<int64_t>(f2[i]) - f2[i - 2]);
    const int16_t q15 = isp[15];
    for (int i = 0; i < 8; ++i) {
        int16_t hi, lo;
        splitL(f1[i], &hi, &lo);
        f1[i] = wrap32(static_cast<int64_t>(f1[i]) + multiply32by16(hi, lo, q15));
        splitL(f2[i], &hi, &lo);
        f2[i] = wrap32(static_cast<int64_t>(f2[i]) - multiply32by16(hi, lo, q15));
    }
    a[0] = 4096;
    for (int i = 1; i < 8; ++i) {
        a[i] = static_cast<int16_t>(wrap32(static_cast<int64_t>(f1[i]) + f2[i] + 2048) >> 12);
        a[16 - i] = static_cast<int16_t>(wrap32(static_cast<int64_t>(f1[i]) - f2[i] + 2048) >> 12);
    }
    int16_t hi, lo;
    splitL(f1[8], &hi, &lo);
    a[8] = static_cast<int16_t>(wrap32(static_cast<int64_t>(f1[8]) + multiply32by16(hi, lo, q15) + 2048) >> 12);
    a[16] = static_cast<int16_t>((q15 + 4) >> 3);
}

void interpolateIspInt(const int16_t* oldIsp, const int16_t* newIsp, int16_t* a4)
{
    for (int k = 0; k < 3; ++k) {
        const int32_t f = kInterpolationFactorsQ15[k];
        int16_t isp[16];
        for (int j = 0; j < 16; ++j)
            isp[j] = static_cast<int16_t>((oldIsp[j] * (32768 - f) + f * newIsp[j] + 16384) >> 15);
        ispToLpInt(isp, a4 + 17 * k);
    }
    ispToLpInt(newIsp, a4 + 51);
}

}  // namespace amrwb
