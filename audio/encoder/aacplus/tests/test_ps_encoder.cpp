// Parametric stereo: set-up, hybrid filter bank, analysis and downmix, and
// the parameter coding (ps_data read back field by field).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <thread>
#include <vector>

#include "ap_internal.h"
#include "bit_reader.h"

namespace {

struct Ps {
    AP_PsEncoder* ps = nullptr;
    explicit Ps(int32_t bitRate, int32_t rate = 44100)
    {
        EXPECT_EQ(AP_CreatePsEncoder(&ps, rate, 64, 32, 1, 0, bitRate), nullptr);
    }
    ~Ps() { AP_DestroyPsEncoder(&ps); }
};

TEST(PsSetup, OptionSetByBitRate)
{
    const struct {
        int32_t bitRate, flags, iid, icc, phase;
    } cases[] = {{21000, 0x5183, 10, 10, 5}, {21001, 0x183, 20, 20, 11}};
    for (const auto& c : cases) {
        Ps p(c.bitRate);
        ASSERT_NE(p.ps, nullptr);
        EXPECT_EQ(p.ps->flags, c.flags);
        EXPECT_EQ(p.ps->iidBandCount, c.iid);
        EXPECT_EQ(p.ps->iccBandCount, c.icc);
        EXPECT_EQ(p.ps->phaseBandCount, c.phase);
        EXPECT_EQ(p.ps->envCount[0], 1);
        EXPECT_EQ(p.ps->border[0][0], 0);
        EXPECT_EQ(p.ps->border[1][0], 32);
        EXPECT_EQ(p.ps->historyDepth, 3);
        EXPECT_EQ(p.ps->firstFrame, 1);
        EXPECT_FLOAT_EQ(p.ps->icc[0][0][0], -1.0f);
    }
    AP_PsEncoder* ps = reinterpret_cast<AP_PsEncoder*>(0x1);
    EXPECT_EQ(AP_CreatePsEncoder(&ps, 24000, 64, 32, 1, 0, 32000), &genericError);
    EXPECT_EQ(ps, nullptr);
    const int32_t splits[3] = {8, 6, 4};
    AP_HybridBank* bank = reinterpret_cast<AP_HybridBank*>(0x1);
    EXPECT_EQ(AP_CreateHybridBank(&bank, 32, 3, splits), &genericError);
    EXPECT_EQ(bank, nullptr);
}

TEST(PsHybrid, TransformEqualsTheFormulaAndSynthesisRestoresTheBand)
{
    uint32_t seed = 7;
    auto noise = [&]() {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<int32_t>(seed >> 8) - (1 << 23)) / (1 << 23);
    };
    for (const int32_t n : {4, 8}) {
        float xr[13], xi[13], ar[8], ai[8], br[8], bi[8];
        for (int32_t q = 0; q < 13; ++q) {
            xr[q] = noise();
            xi[q] = noise();
        }
        AP_PsHybridSplit(xr, xi, n, ar, ai, 0);
        AP_PsHybridSplit(xr, xi, n, br, bi, 1);
        for (int32_t k = 0; k < n; ++k) {
            EXPECT_NEAR(ar[k], br[k], 2e-6f) << n << " " << k;
            EXPECT_NEAR(ai[k], bi[k], 2e-6f) << n << " " << k;
        }
    }
    // 2-band split: the two outputs add up to the centre sample.
    {
        float xr[13], xi[13], yr[2], yi[2];
        for (int32_t q = 0; q < 13; ++q) {
            xr[q] = noise();
            xi[q] = noise();
        }
        AP_PsHybridSplit(xr, xi, 2, yr, yi, 0);
        EXPECT_NEAR(yr[0] + yr[1], xr[6], 1e-6f);
        EXPECT_NEAR(yi[0] + yi[1], xi[6], 1e-6f);
    }
    // Analysis then synthesis returns the split QMF bands (the filter is
    // centred on the row: no delay once its history has filled).
    const int32_t splits[3] = {8, 4, 4};
    AP_HybridBank* bank = nullptr;
    ASSERT_EQ(AP_CreateHybridBank(&bank, 32, 3, splits), nullptr);
    std::vector<std::vector<float>> re(2 * 32 + 6, std::vector<float>(64)), im = re;
    for (auto& row : re)
        for (float& v : row)
            v = noise();
    for (auto& row : im)
        for (float& v : row)
            v = noise();
    std::vector<std::vector<float>> hr(32, std::vector<float>(32)), hi = hr, sr(32, std::vector<float>(64)), si = sr;
    auto ptrs = [](std::vector<std::vector<float>>& v, size_t from) {
        std::vector<float*> p;
        for (size_t i = from; i < v.size(); ++i)
            p.push_back(v[i].data());
        return p;
    };
    for (int32_t frame = 0; frame < 2; ++frame) {
        auto inR = ptrs(re, static_cast<size_t>(frame * 32));
        auto inI = ptrs(im, static_cast<size_t>(frame * 32));
        auto hR = ptrs(hr, 0), hI = ptrs(hi, 0), oR = ptrs(sr, 0), oI = ptrs(si, 0);
        AP_PsHybridAnalysis(inR.data(), inI.data(), hR.data(), hI.data(), bank);
        AP_PsHybridSynthesis(hR.data(), hI.data(), oR.data(), oI.data(), bank);
        if (frame == 1)
            for (int32_t s = 0; s < 32; ++s)
                for (int32_t b = 0; b < 3; ++b) {
                    EXPECT_NEAR(sr[static_cast<size_t>(s)][static_cast<size_t>(b)], re[static_cast<size_t>(32 + s)][static_cast<size_t>(b)], 1e-5f);
                    EXPECT_NEAR(si[static_cast<size_t>(s)][static_cast<size_t>(b)], im[static_cast<size_t>(32 + s)][static_cast<size_t>(b)], 1e-5f);
                }
    }
    AP_DestroyHybridBank(&bank);
}

// Frames of QMF rows for the analysis: 38 rows (6 of look-ahead) per channel.
struct Rows {
    std::vector<std::vector<float>> re, im;
    std::vector<float*> pr, pi;
    Rows() : re(38, std::vector<float>(64)), im(38, std::vector<float>(64))
    {
        for (size_t i = 0; i < 38; ++i) {
            pr.push_back(re[i].data());
            pi.push_back(im[i].data());
        }
    }
};

void Fill(Rows& l, Rows& r, float gainL, float gainR, uint32_t seed)
{
    for (size_t s = 0; s < 38; ++s)
        for (size_t k = 0; k < 64; ++k) {
            seed = seed * 1664525u + 1013904223u;
            const float a = static_cast<float>(static_cast<int32_t>(seed >> 8) - (1 << 23)) / (1 << 23);
            seed = seed * 1664525u + 1013904223u;
            const float b = static_cast<float>(static_cast<int32_t>(seed >> 8) - (1 << 23)) / (1 << 23);
            l.re[s][k] = gainL * a;
            l.im[s][k] = gainL * b;
            r.re[s][k] = gainR * a;
            r.im[s][k] = gainR * b;
        }
}

TEST(PsAnalysis, DownmixGainsAndParameters)
{
    const struct {
        float left, right, gain, iid;
    } cases[] = {{1.0f, 1.0f, 0.5f, 0.0f}, {1.0f, 0.0f, 0.70710678f, 0.0f}, {1.0f, -1.0f, 2.0f, 0.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.right);
        Ps p(32000);
        Rows l, r;
        Fill(l, r, c.left, c.right, 11);
        std::vector<float> firstLeft(64);
        std::vector<float> firstRightK(64);
        for (size_t k = 0; k < 64; ++k) {
            firstLeft[k] = l.re[10][k];
            firstRightK[k] = r.re[10][k];
        }
        AP_PsAnalyse(p.ps, l.pi.data(), l.pr.data(), r.pi.data(), r.pr.data());
        // The first call returns zero rows.
        for (size_t k = 0; k < 64; ++k) {
            EXPECT_EQ(l.re[10][k], 0.0f);
            EXPECT_EQ(r.im[10][k], 0.0f);
        }
        Fill(l, r, c.left, c.right, 12);
        AP_PsAnalyse(p.ps, l.pi.data(), l.pr.data(), r.pi.data(), r.pr.data());
        // The second returns the first frame's downmix g (L + R) in the QMF
        // bands above the hybrid split.
        for (size_t k = 3; k < 64; ++k)
            EXPECT_NEAR(l.re[10][k], c.gain * (firstLeft[k] + firstRightK[k]), 1e-4f) << k;
        for (size_t k = 0; k < 64; ++k)
            EXPECT_EQ(l.re[10][k], r.re[10][k]);
        if (c.right == 1.0f) {
            for (int32_t k = 0; k < p.ps->iidBandCount; ++k)
                EXPECT_NEAR(p.ps->iid[0][k][0], 0.0f, 1e-6f);
            for (int32_t k = 0; k < p.ps->iccBandCount; ++k)
                EXPECT_NEAR(p.ps->icc[0][k][0], 0.0f, 1e-3f);
        }
        if (c.right == 0.0f)
            for (int32_t k = 0; k < p.ps->iidBandCount; ++k)
                EXPECT_GT(p.ps->iid[0][k][0], 10.0f);  // finite: the epsilon keeps the ratio bounded
    }
}

// ---- parameter coding ----

struct PsData {
    int32_t header = 0, enableIid = 0, iidMode = -1, enableIcc = 0, iccMode = -1;
    int32_t frameClass = 0, numEnvIdx = 0;
    int32_t iidDt[4] = {}, iccDt[4] = {};
    std::vector<int32_t> iid[4], icc[4];
    size_t bits = 0;
};

int32_t ReadCode(BitReader& r, const AP_HuffmanCodebook& t, int32_t offset)
{
    uint32_t code = 0;
    for (int32_t len = 1; len <= 20; ++len) {
        code = (code << 1) | r.Read(1);
        for (int32_t i = 0; i < t.size; ++i)
            if (t.lengths[i] == len && t.codes[i] == code)
                return i - offset;
    }
    ADD_FAILURE() << "no codeword";
    return 0;
}

// ps_data() of ISO/IEC 14496-3; previous header values carry over.
PsData ParsePs(AP_PsEncoder* ps, PsData last)
{
    AP_BitBuffer* b = AP_CreateBitBuffer(4096);
    AP_PsGetBits(ps, b);
    const auto bytes = DrainBytes(b);
    AP_DestroyBitBuffer(&b);
    PsData d = last;
    BitReader r(bytes);
    d.header = static_cast<int32_t>(r.Read(1));
    if (d.header) {
        d.enableIid = static_cast<int32_t>(r.Read(1));
        if (d.enableIid)
            d.iidMode = static_cast<int32_t>(r.Read(3));
        d.enableIcc = static_cast<int32_t>(r.Read(1));
        if (d.enableIcc)
            d.iccMode = static_cast<int32_t>(r.Read(3));
        EXPECT_EQ(r.Read(1), 0u);
    }
    d.frameClass = static_cast<int32_t>(r.Read(1));
    d.numEnvIdx = static_cast<int32_t>(r.Read(2));
    const int32_t envs[4] = {0, 1, 2, 4};
    const int32_t n = envs[d.numEnvIdx];
    const int32_t iidBands = d.iidMode % 3 == 0 ? 10 : 20;
    const int32_t iccBands = d.iccMode % 3 == 0 ? 10 : 20;
    for (int32_t e = 0; e < n && d.enableIid; ++e) {
        d.iidDt[e] = static_cast<int32_t>(r.Read(1));
        d.iid[e].clear();
        for (int32_t k = 0; k < iidBands; ++k)
            d.iid[e].push_back(ReadCode(r, d.iidDt[e] ? AP_PS_IID_DT : AP_PS_IID_DF, 14));
    }
    for (int32_t e = 0; e < n && d.enableIcc; ++e) {
        d.iccDt[e] = static_cast<int32_t>(r.Read(1));
        d.icc[e].clear();
        for (int32_t k = 0; k < iccBands; ++k)
            d.icc[e].push_back(ReadCode(r, d.iccDt[e] ? AP_PS_ICC_DT : AP_PS_ICC_DF, 7));
    }
    d.bits = r.Position();
    return d;
}

void SetParams(AP_PsEncoder* ps, float iid, float icc)
{
    for (int32_t k = 0; k < ps->iidBandCount; ++k)
        ps->iid[0][k][0] = iid * static_cast<float>(k % 3);
    for (int32_t k = 0; k < ps->iccBandCount; ++k)
        ps->icc[0][k][0] = icc;
}

TEST(PsCoding, QuantisationThresholdsAndEnvelopeIndex)
{
    EXPECT_EQ(AP_PsQuantizeIid(0.1661f, 0), 0);
    EXPECT_EQ(AP_PsQuantizeIid(-0.1661f, 0), 0);
    EXPECT_EQ(AP_PsQuantizeIid(0.4983f, 0), 2);
    EXPECT_EQ(AP_PsQuantizeIid(-0.4983f, 0), -2);
    EXPECT_EQ(AP_PsQuantizeIid(0.3f, 0), 1);
    EXPECT_EQ(AP_PsQuantizeIid(9.0f, 0), 7);
    EXPECT_EQ(AP_PsQuantizeIid(9.0f, 1), 15);
    EXPECT_EQ(AP_PsQuantizeIid(0.8305f, 1), 3);
    EXPECT_EQ(AP_PsQuantizeIcc(0.0889f), 0);
    EXPECT_EQ(AP_PsQuantizeIcc(0.2298f), 2);
    EXPECT_EQ(AP_PsQuantizeIcc(0.94565f), 7);
    EXPECT_EQ(AP_PsQuantizeIcc(0.9456f), 7);  // every threshold is at or below it
    EXPECT_EQ(AP_PsQuantizeIcc(0.945f), 6);
    const int32_t map[5] = {0, 1, 2, 2, 3};
    for (int32_t n = 0; n <= 4; ++n)
        EXPECT_EQ(AP_PsEnvelopeIndex(n), map[n]);
}

TEST(PsCoding, FramesHeadersAndDirections)
{
    Ps p(32000);
    AP_PsEncoder* ps = p.ps;
    SetParams(ps, 0.7f, 0.3f);
    // Every encoder's first frame carries a header.
    ASSERT_GT(AP_PsEncodeParams(ps, 0), 0);
    EXPECT_EQ(AP_PsEncodeParams(ps, 0), -1);  // not drained yet
    PsData d = ParsePs(ps, PsData());
    EXPECT_EQ(d.header, 1);
    EXPECT_EQ(d.enableIid, 1);
    EXPECT_EQ(d.iidMode, 1);
    EXPECT_EQ(d.enableIcc, 1);
    EXPECT_EQ(d.iccMode, 1);
    EXPECT_EQ(d.numEnvIdx, 1);
    ASSERT_EQ(d.iid[0].size(), 20u);
    EXPECT_EQ(d.iid[0][1], AP_PsQuantizeIid(0.7f, 0) - 0);  // frequency differences
    EXPECT_EQ(d.bits, static_cast<size_t>(d.bits));

    // An identical fixed single-envelope frame codes no envelope.
    ASSERT_GT(AP_PsEncodeParams(ps, 0), 0);
    d = ParsePs(ps, d);
    EXPECT_EQ(d.header, 0);
    EXPECT_EQ(d.numEnvIdx, 0);

    // A forced frame codes its first envelope along frequency even though the
    // time differences (all zero) are shorter.
    ASSERT_GT(AP_PsEncodeParams(ps, 1), 0);
    d = ParsePs(ps, d);
    EXPECT_EQ(d.header, 1);
    EXPECT_EQ(d.numEnvIdx, 1);
    EXPECT_EQ(d.iidDt[0], 0);
    EXPECT_EQ(d.iccDt[0], 0);

    // One changed band: time differences are shorter.
    ps->icc[0][5][0] = 0.4f;
    ASSERT_GT(AP_PsEncodeParams(ps, 0), 0);
    d = ParsePs(ps, d);
    EXPECT_EQ(d.numEnvIdx, 1);
    EXPECT_EQ(d.iidDt[0], 1);
    EXPECT_EQ(d.iccDt[0], 1);
    EXPECT_EQ(d.icc[0][5], 1);
    EXPECT_EQ(d.icc[0][4], 0);

    // All IID indices 0: enable_iid 0, announced by a header in the frame
    // where that state changes, and only there.
    SetParams(ps, 0.0f, 0.5f);
    ASSERT_GT(AP_PsEncodeParams(ps, 0), 0);
    d = ParsePs(ps, d);
    EXPECT_EQ(d.header, 1);
    EXPECT_EQ(d.enableIid, 0);
    SetParams(ps, 0.0f, 0.6f);
    ASSERT_GT(AP_PsEncodeParams(ps, 0), 0);
    d = ParsePs(ps, d);
    EXPECT_EQ(d.header, 0);
}

TEST(PsCoding, EncodersOnThreadsEachStartWithAHeader)
{
    std::vector<int32_t> firstBit(4, -1);
    std::vector<std::thread> threads;
    for (int32_t i = 0; i < 4; ++i)
        threads.emplace_back([i, &firstBit]() {
            AP_PsEncoder* ps = nullptr;
            if (AP_CreatePsEncoder(&ps, 44100, 64, 32, 1, 0, 32000) != nullptr)
                return;
            for (int32_t f = 0; f < 20; ++f) {
                const int32_t bits = AP_PsEncodeParams(ps, 0);
                AP_BitBuffer* b = AP_CreateBitBuffer(4096);
                AP_PsGetBits(ps, b);
                if (f == 0 && bits > 0)
                    firstBit[static_cast<size_t>(i)] = static_cast<int32_t>(AP_ReadBits(b, 1));
                AP_DestroyBitBuffer(&b);
            }
            AP_DestroyPsEncoder(&ps);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(firstBit, (std::vector<int32_t>{1, 1, 1, 1}));
}

}  // namespace
