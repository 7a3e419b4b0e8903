// Tonality-correction estimator: patches, set-up and release, tonality
// quotas and the per-frame correction step.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "ap_internal.h"
#include "ap_test_alloc.h"
#include "sbr_tables_fixture.h"

namespace {

const int32_t kOffsets[5] = {0, 0, 0, 0, 0};

AP_SbrCorrectionEstimator* Create(const SbrTablesFixture& t, int rate, int offsetA = 3072, int patchMode = 0,
                                  int noiseBands = 2, int missingHarmonics = 1)
{
    AP_SbrCorrectionEstimator* est = nullptr;
    EXPECT_EQ(nullptr, AP_CreateSbrCorrectionEstimator(&est, 2048, 16, 32, offsetA, rate, 64, patchMode, t.k0,
                                                       t.master, t.masterCount, 6, t.tables, t.counts, noiseBands,
                                                       kOffsets, missingHarmonics, 0, 0));
    return est;
}

struct PatchCase {
    int rate;
    int startFreq, stopFreq;
    std::vector<std::vector<int>> patches;  // source start, source end, target start, shift
};

TEST(SbrPatches, WorkedExamples)
{
    const PatchCase cases[] = {
        {44100, 5, 9, {{2, 14, 14, 12}, {4, 14, 26, 22}, {2, 13, 36, 34}}},
        {32000, 5, 9, {{1, 16, 17, 16}, {2, 17, 32, 30}, {11, 16, 47, 36}}},
    };
    for (const PatchCase& c : cases) {
        SbrTablesFixture t;
        ASSERT_TRUE(t.Build(c.rate, c.startFreq, c.stopFreq));
        for (int patchMode : {0, 1}) {
            AP_SbrCorrectionEstimator* est = Create(t, c.rate, 3072, patchMode);
            ASSERT_NE(nullptr, est);
            ASSERT_EQ(static_cast<int>(c.patches.size()), est->patchCount) << c.rate;
            for (int p = 0; p < est->patchCount; ++p) {
                const AP_SbrPatch& patch = est->patches[p];
                EXPECT_EQ(c.patches[p][0], patch.sourceStart);
                EXPECT_EQ(c.patches[p][1], patch.sourceEnd);
                EXPECT_EQ(c.patches[p][2], patch.targetStart);
                EXPECT_EQ(patch.targetStart, patch.copyStart);
                EXPECT_EQ(c.patches[p][3], patch.shift);
                EXPECT_EQ(patch.sourceEnd - patch.sourceStart, patch.width);
            }
            for (int k = 0; k < t.k0; ++k)
                EXPECT_EQ(k, est->sourceBand[k]);
            for (int k = t.k0; k < t.k2; ++k) {
                EXPECT_EQ(0, (k - est->sourceBand[k]) % 2) << k;
            }
            EXPECT_EQ(t.k2, est->quota.topBand);
            AP_FreeSbrCorrectionEstimator(est, 0);
        }
    }
}

// Over every accepted 44100 Hz and 32000 Hz configuration: patches fill the
// range from kx without gaps, shifts are even, a last patch under three bands
// only survives alone, and such a patch was indeed dropped somewhere.
TEST(SbrPatches, CoverageAndNarrowLastPatch)
{
    int dropped = 0;
    for (int rate : {32000, 44100})
        for (int start = 0; start <= 15; ++start)
            for (int stop = 0; stop <= 13; ++stop) {
                SbrTablesFixture t;
                if (!t.Build(rate, start, stop))
                    continue;
                AP_SbrCorrectionEstimator est{};
                est.firstStep = 1;
                if (AP_SbrBuildPatches(&est, 0, t.k0, rate / 128.0f, t.master, t.masterCount) != nullptr)
                    continue;
                SCOPED_TRACE(testing::Message() << rate << " " << start << " " << stop);
                int next = t.k0;
                for (int p = 0; p < est.patchCount; ++p) {
                    ASSERT_EQ(next, est.patches[p].targetStart);
                    ASSERT_EQ(0, est.patches[p].shift % 2);
                    ASSERT_GE(est.patches[p].sourceStart, 1);
                    ASSERT_LE(est.patches[p].sourceEnd, t.k0);
                    next += est.patches[p].width;
                }
                if (est.patchCount > 1) {
                    ASSERT_GE(est.patches[est.patchCount - 1].width, 3);
                }
                if (next < t.k2) {
                    ++dropped;
                    ASSERT_LT(t.k2 - next, 3);
                    ASSERT_EQ(0, est.sourceBand[t.k2 - 1]);  // keeps its earlier value
                }
            }
    EXPECT_GT(dropped, 0);

    // The only patch survives however narrow.
    const int32_t master[] = {20, 21, 22};
    AP_SbrCorrectionEstimator est{};
    est.firstStep = 1;
    ASSERT_EQ(nullptr, AP_SbrBuildPatches(&est, 0, 20, 44100 / 128.0f, master, 2));
    EXPECT_EQ(1, est.patchCount);
    EXPECT_EQ(2, est.patches[0].width);
}

TEST(SbrCorrectionEstimator, SetUp)
{
    SbrTablesFixture t;
    ASSERT_TRUE(t.Build(44100, 5, 9));
    AP_SbrCorrectionEstimator* est = Create(t, 44100);
    ASSERT_NE(nullptr, est);
    EXPECT_EQ(5, est->quota.estimateCount);
    EXPECT_EQ(3, est->quota.estimateShift);
    EXPECT_EQ(2, est->quota.estimatesPerFrame);
    EXPECT_EQ(64, est->quota.qmfBandCount);
    EXPECT_EQ(16, est->quota.estimateStep);
    EXPECT_EQ(14, est->quota.windowLength);
    EXPECT_EQ(2, est->quota.windowStart);
    EXPECT_EQ(4, est->transientOffset);
    EXPECT_EQ(0, est->patchGap);
    EXPECT_EQ(1, est->firstStep);
    ASSERT_NE(nullptr, est->missingHarmonics);
    ASSERT_NE(nullptr, est->noiseFloor);
    ASSERT_NE(nullptr, est->invFilt);
    // The inverse-filtering detector works on the noise bands.
    EXPECT_EQ(est->noiseFloor->noiseBandCount, est->invFilt->bandCount);
    for (int b = 0; b <= est->invFilt->bandCount; ++b)
        EXPECT_EQ(est->noiseFloor->noiseBandTable[b], est->invFilt->bandTable[b]);
    EXPECT_EQ(5, est->missingHarmonics->estimateCount);
    AP_FreeSbrCorrectionEstimator(est, 0);

    // Parametric stereo: offsetA 4160 gives six estimates.
    est = Create(t, 44100, 4160, 0, 2, 0);
    ASSERT_NE(nullptr, est);
    EXPECT_EQ(6, est->quota.estimateCount);
    EXPECT_EQ(4, est->quota.estimateShift);
    EXPECT_EQ(nullptr, est->missingHarmonics);
    AP_FreeSbrCorrectionEstimator(est, 0);
    AP_FreeSbrCorrectionEstimator(nullptr, 0);
}

TEST(SbrCorrectionEstimator, RefusalsAndFailedAllocationsLeaveNothing)
{
    SbrTablesFixture t;
    ASSERT_TRUE(t.Build(44100, 5, 9));
    AP_SbrCorrectionEstimator* est = reinterpret_cast<AP_SbrCorrectionEstimator*>(&t);
    EXPECT_NE(nullptr, AP_CreateSbrCorrectionEstimator(&est, 2048, 16, 32, 3072, 44100, 64, 0, t.k0, t.master,
                                                       t.masterCount, 6, t.tables, t.counts, 2, kOffsets, 1, 0, 1));
    EXPECT_EQ(nullptr, est);

    // More than five noise bands are refused: k0 8, k2 40 at three bands per
    // octave gives 7.
    SbrTablesFixture wide;
    ASSERT_TRUE(wide.Build(44100, 0, 7, 0, 0));
    ASSERT_EQ(8, wide.k0);
    ASSERT_EQ(40, wide.k2);
    est = reinterpret_cast<AP_SbrCorrectionEstimator*>(&t);
    EXPECT_NE(nullptr, AP_CreateSbrCorrectionEstimator(&est, 2048, 16, 32, 3072, 32000, 64, 0, wide.k0,
                                                       wide.master, wide.masterCount, 6, wide.tables, wide.counts,
                                                       3, kOffsets, 1, 0, 0));
    EXPECT_EQ(nullptr, est);

    int failures = 0;
    for (int n = 1; n < 100; ++n) {
        est = reinterpret_cast<AP_SbrCorrectionEstimator*>(&t);
        AP_FailAllocationForTesting(n);
        const ErrorStatus status =
            AP_CreateSbrCorrectionEstimator(&est, 2048, 16, 32, 3072, 44100, 64, 0, t.k0, t.master, t.masterCount, 6,
                                            t.tables, t.counts, 2, kOffsets, 1, 0, 0);
        AP_FailAllocationForTesting(0);
        if (status == nullptr) {
            ASSERT_NE(nullptr, est);
            AP_FreeSbrCorrectionEstimator(est, 0);
            break;
        }
        EXPECT_EQ(nullptr, est) << n;
        ++failures;
    }
    // Record, four arrays, noise-floor estimator (record, rows, table, four
    // rows), detector (record, histories, table) and missing-harmonics
    // detector (record, five blocks).
    EXPECT_EQ(5 + 7 + 3 + 6, failures);
}

// QMF rows of one frame: 2 earlier rows and 32 new ones, per band a signal.
struct QmfFrame {
    std::vector<float> re, im;
    std::vector<float*> reRows, imRows;
    QmfFrame() : re(34 * 64), im(34 * 64), reRows(34), imRows(34)
    {
        for (int r = 0; r < 34; ++r) {
            reRows[r] = &re[r * 64];
            imRows[r] = &im[r * 64];
        }
    }
    void Sinusoid(int band, double omega, double amplitude)
    {
        for (int r = 0; r < 34; ++r) {
            reRows[r][band] = static_cast<float>(amplitude * std::cos(omega * r));
            imRows[r][band] = static_cast<float>(amplitude * std::sin(omega * r));
        }
    }
    void Noise(int band, std::mt19937& rng)
    {
        std::normal_distribution<float> n(0.0f, 0.1f);
        for (int r = 0; r < 34; ++r) {
            reRows[r][band] = n(rng);
            imRows[r][band] = n(rng);
        }
    }
    float* const* Re() const { return reRows.data() + 2; }
    float* const* Im() const { return imRows.data() + 2; }
};

TEST(SbrTonality, QuotasAndSigns)
{
    SbrTablesFixture t;
    ASSERT_TRUE(t.Build(44100, 5, 9));
    AP_SbrCorrectionEstimator* est = Create(t, 44100);
    ASSERT_NE(nullptr, est);
    std::mt19937 rng(7);
    QmfFrame frame;
    frame.Noise(5, rng);
    frame.Sinusoid(7, 0.3, 0.5);
    frame.Sinusoid(8, 0.3, 0.5);
    frame.Sinusoid(9, 2.8, 0.5);  // Re r01 / r11 = cos 2.8 < 0
    // band 6 stays silent
    AP_TonalityRatios(&est->quota, frame.Re(), frame.Im(), 0);
    float* const* rows = est->quota.ratioRows;
    int32_t* const* signs = est->quota.ratioSigns;
    for (int e = 3; e < 5; ++e) {
        EXPECT_LT(rows[e][5], 1.0f);
        EXPECT_GT(rows[e][7], 1000.0f);
        EXPECT_EQ(0.0f, rows[e][6]);
        EXPECT_EQ(1, signs[e][6]);
        // Odd bands take the sign of rho, even bands the opposite.
        EXPECT_EQ(1, signs[e][7]);
        EXPECT_EQ(-1, signs[e][8]);
        EXPECT_EQ(-1, signs[e][9]);
    }
    // Energies: r00 of each window summed per estimate and averaged per band.
    EXPECT_NEAR(14 * 0.25, est->quota.bandEnergies[7], 1e-3);
    EXPECT_EQ(0.0f, est->quota.bandEnergies[6]);
    EXPECT_EQ(0.0f, est->quota.bandEnergies[t.k2]);  // above topBand: not analysed

    // The next frame shifts the history by two estimates.
    std::vector<float> before(rows[3], rows[3] + 64), before4(rows[4], rows[4] + 64);
    const float energy3 = est->quota.estimateEnergies[3];
    QmfFrame silent;
    AP_TonalityRatios(&est->quota, silent.Re(), silent.Im(), 0);
    EXPECT_EQ(before, std::vector<float>(rows[1], rows[1] + 64));
    EXPECT_EQ(before4, std::vector<float>(rows[2], rows[2] + 64));
    EXPECT_EQ(energy3, est->quota.estimateEnergies[1]);
    EXPECT_EQ(0.0f, est->quota.estimateEnergies[4]);
    AP_FreeSbrCorrectionEstimator(est, 0);
}

TEST(SbrTonality, CovarianceTerms)
{
    QmfFrame frame;
    frame.Sinusoid(3, 0.5, 1.0);
    AP_QmfCovarianceTerms c;
    AP_QmfCovariance(&c, frame.Re(), frame.Im(), 3, 14);
    EXPECT_NEAR(14.0, c.r00, 1e-5);
    EXPECT_NEAR(14.0 * std::cos(0.5), c.r01re, 1e-5);
    EXPECT_NEAR(14.0 * std::sin(0.5), c.r01im, 1e-5);
    EXPECT_NEAR(14.0 * std::cos(1.0), c.r02re, 1e-5);
    EXPECT_NEAR(14.0 * 14.0 - 14.0 * 14.0 * 0.9999990000010025, c.det, 1e-4);
}

struct StepOutputs {
    int32_t invf[10] = {};
    float noise[10] = {};
    int32_t flag = 1;
    int32_t add[48];
    int32_t comp[48] = {};
    StepOutputs()
    {
        for (int32_t& a : add)
            a = 1;
    }
};

TEST(SbrCorrectionStep, LateTransientCountsInTheNextFrame)
{
    SbrTablesFixture t;
    ASSERT_TRUE(t.Build(44100, 5, 9));
    AP_SbrCorrectionEstimator* est = Create(t, 44100);
    ASSERT_NE(nullptr, est);
    est->adaptiveInvFilt = 1;
    AP_SbrFrameInfo info{};
    info.envCount = 1;
    info.borders[1] = 16;
    info.noiseEnvCount = 1;
    info.noiseBorders[1] = 16;
    std::mt19937 rng(3);
    int count = 0;
    auto frame = [&](int position, int flag) {
        // Tones over noise at a level that changes from frame to frame.
        QmfFrame q;
        ++count;
        for (int b = 0; b < 64; ++b) {
            q.Noise(b, rng);
            for (int r = 0; r < 34; ++r) {
                q.reRows[r][b] += static_cast<float>(0.05 * count * std::cos(0.7 * r));
                q.imRows[r][b] += static_cast<float>(0.05 * count * std::sin(0.7 * r));
            }
        }
        AP_TonalityRatios(&est->quota, q.Re(), q.Im(), 0);
        StepOutputs out;
        const int32_t transient[2] = {position, flag};
        AP_SbrCorrectionStep(est, out.invf, out.noise, &out.flag, out.add, out.comp, &info, transient, t.high,
                             t.counts[1], 0, 1);
        // sineMode 1: no missing harmonics.
        EXPECT_EQ(0, out.flag);
        for (int b = 0; b < t.counts[1]; ++b)
            EXPECT_EQ(0, out.add[b]);
    };
    auto historyRowsEqual = [&]() {
        const AP_NoiseFloorEstimator* nf = est->noiseFloor;
        for (int r = 1; r < nf->smoothRows; ++r)
            for (int b = 0; b < nf->noiseBandCount; ++b)
                if (nf->levelHistory[r][b] != nf->levelHistory[0][b])
                    return false;
        return true;
    };
    for (int i = 0; i < 4; ++i)
        frame(0, 0);
    EXPECT_FALSE(historyRowsEqual());
    frame(12, 1);  // 12 + 4 reaches the last border 16
    EXPECT_EQ(1, est->transientCarry);
    EXPECT_FALSE(historyRowsEqual());
    frame(0, 0);  // the carried transient restarts the smoothing
    EXPECT_EQ(0, est->transientCarry);
    EXPECT_TRUE(historyRowsEqual());
    frame(0, 0);
    EXPECT_FALSE(historyRowsEqual());
    frame(3, 1);  // 3 + 4 < 16: this frame
    EXPECT_EQ(0, est->transientCarry);
    EXPECT_TRUE(historyRowsEqual());
    AP_FreeSbrCorrectionEstimator(est, 0);
}

}  // namespace
