// Quantiser: cut-off lines, silence, candidate lists, scale-factor steps and
// the two band kernels.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "AacQuantizer.h"
#include "UT_CpuFeatures.h"
#include "UT_CpuFeaturesTesting.h"
#include "aac_test_support.h"

namespace {

struct Frame {
    AudioCoderParams p;
    AacQuantizer q;
    std::vector<float> spec[2];
    float lt[2][51], st[2][15];
    uint8_t nf[2][51] = {};
    std::vector<uint8_t> out = std::vector<uint8_t>(16384);
    Frame(int32_t rate, int channels, int32_t target) : p(aactest::params(rate, channels, 128000))
    {
        p.frameBitsMean = target;
        p.frameBitsMax = 6144 * channels;
        q.setup(p);
        q.setParameters(&p);
        for (auto& s : spec)
            s.assign(1024, 0.0f);
        for (int c = 0; c < 2; ++c) {
            std::fill(lt[c], lt[c] + 51, 1.0f);
            std::fill(st[c], st[c] + 15, 1.0f);
        }
    }
    int code(int sequence = 0)
    {
        float* s[2] = {spec[0].data(), spec[1].data()};
        float* l[2] = {lt[0], lt[1]};
        float* h[2] = {st[0], st[1]};
        const uint8_t* n[2] = {nf[0], nf[1]};
        const int32_t lengths[8] = {sequence == 2 ? 8 : 1};
        q.attachOutput(out.data());
        return q.codeFrame(s, sequence, 0, l, h, 1, lengths, n, nullptr);
    }
};

TEST(AacQuantizer, CutoffLines)
{
    Frame a(44100, 1, 2968);
    EXPECT_EQ(a.q.cutoffLine(2968), 704);
    EXPECT_NEAR(a.p.aac.bandwidth, 704 * 44100 * 0.5 / 1024, 0.01);  // written back
    a.p.aac.bandwidth = -1.0f;
    EXPECT_EQ(a.q.cutoffLine(1000), 526);
    Frame b(48000, 1, 2968);
    b.p.aac.bandwidth = 8000.0f;
    EXPECT_EQ(b.q.cutoffLine(2968), 341);
}

TEST(AacQuantizer, SilenceKeepsNoBand)
{
    Frame f(44100, 1, 2968);
    EXPECT_EQ(f.code(), 32);
    EXPECT_EQ(f.q.bandCount(), 0);
    // Lines below 512 round away.
    for (int i = 100; i < 132; ++i)
        f.spec[0][static_cast<size_t>(i)] = (i % 2 ? 511.0f : -500.0f);
    EXPECT_EQ(f.code(), 32);
}

TEST(AacQuantizer, CandidateListsAndScaleFactorSteps)
{
    Frame f(44100, 2, 5000);
    std::mt19937 rng(11);
    std::normal_distribution<float> g(0.0f, 1.0f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 700; ++i)
            f.spec[static_cast<size_t>(c)][static_cast<size_t>(i)] = g(rng) * 2.0e6f / (1.0f + i / 30.0f);
    f.spec[0][40] = 4.0e7f;  // beyond the table's reach: starts at 202
    const int bits = f.code();
    EXPECT_GT(bits, 0);
    EXPECT_LE(bits, 6144 * 2);
    for (int c = 0; c < 2; ++c) {
        int previous = -1;
        for (int b = 0; b < f.q.bandCount(); ++b) {
            const int n = f.q.candidateCount(c, b);
            ASSERT_GE(n, 1);
            ASSERT_LE(n, AacQuantizer::kMaxCandidates);
            for (int k = 1; k < n; ++k) {
                EXPECT_LE(f.q.candidate(c, b, k).distortion, f.q.candidate(c, b, k - 1).distortion);
                EXPECT_GT(f.q.candidate(c, b, k).bits, f.q.candidate(c, b, k - 1).bits);
                EXPECT_LE(f.q.candidate(c, b, k).scale, 202);
            }
            if (f.q.codebook(c, b) != 0 && f.q.codebook(c, b) < 12) {
                if (previous >= 0)
                    EXPECT_LE(std::abs(f.q.value(c, b) - previous), 60);
                previous = f.q.value(c, b);
            }
        }
        for (int i = 0; i < 1024; ++i)
            EXPECT_LE(std::abs(f.q.quantized(c)[i]), 8191);
    }
}

TEST(AacQuantizer, KernelsAgreeAndAreLogged)
{
    UT_SetCpuFeaturesForTesting(0);
    Frame plain(44100, 1, 2968);
    EXPECT_EQ(plain.q.kernel(), aacQuantizeBandPlain);
    UT_SetCpuFeaturesForTesting(0xFFFFFFFF);
    Frame fast(44100, 1, 2968);
    const std::string log = aactest::logText();
    EXPECT_NE(log.find("CPU detection... SSE2 optimisations set OFF"), std::string::npos);
    if (UT_GetCpuFeatures() == 7) {
        EXPECT_EQ(fast.q.kernel(), aacQuantizeBandSse2);
        EXPECT_NE(log.find("CPU detection... SSE2 optimisations set ON"), std::string::npos);
    }
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0.0f, 3.0e6f);
    alignas(16) float m[96], x[96];
    alignas(16) int32_t qa[96], qb[96];
    for (int width = 4; width <= 96; width += 4) {
        for (int i = 0; i < width; ++i) {
            x[i] = u(rng);
            m[i] = static_cast<float>(std::pow(static_cast<double>(x[i]) * x[i], 0.375));
        }
        for (int k = 120; k < 200; k += 7) {
            const float da = aacQuantizeBandPlain(m, x, width, kAacInverseStep[k], kAacStep[k], qa);
            const float db = aacQuantizeBandSse2(m, x, width, kAacInverseStep[k], kAacStep[k], qb);
            EXPECT_EQ(std::vector<int32_t>(qa, qa + width), std::vector<int32_t>(qb, qb + width));
            EXPECT_NEAR(da, db, 1e-5 * std::max(1.0f, da));
        }
    }
}

}  // namespace
