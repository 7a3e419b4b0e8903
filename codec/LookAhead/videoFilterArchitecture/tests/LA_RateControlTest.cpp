// Rate-control estimator: running-QP updates, intra QP at cuts, budgets,
// frame-rate extremes and double encoding through a recording double.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "LA_RateControlEstimator.h"
#include "LA_TestPictures.h"

namespace {

_LA_MotionFilterParameter rcParams(float fps = 25.0f, int trend = 1) {
    _LA_MotionFilterParameter p = laParams(176, 144);
    p.mFrameRate = fps;
    p.mFillTrendControl = trend;
    p.mMaxQStep = 47;
    p.mMinQStep = 10;
    p.mKeyFramePeriod = 25;
    return p;
}

// Puts the estimator into a known state before one update.
void setState(LA_RateControlEstimator& e, int q, float fq, int lastV) {
    e.currentQp = q;
    e.fractionalQp = fq;
    e.lastVbvPercent = lastV;
    e.lastWasIntra = false;
}

TEST(LA_RateControlEstimator, CapFollowsTheBuffer) {
    _LA_MotionFilterParameter p = rcParams();
    LA_RateControlEstimator rc(&p);
    setState(rc, 40, 60.0f, 100);
    rc.updateVbv(1000, 100, 0);
    EXPECT_EQ(rc.fractionalQp, 45.0f) << "cap at a full buffer";
    EXPECT_EQ(rc.currentQp, 42) << "rises at most 2";
    setState(rc, 40, 60.0f, 0);
    rc.updateVbv(1000, 0, 0);
    EXPECT_EQ(rc.fractionalQp, 35.0f) << "cap at an empty buffer";
    EXPECT_EQ(rc.currentQp, 37) << "falls by at most 3";
}

TEST(LA_RateControlEstimator, TrendUpdate) {
    _LA_MotionFilterParameter p = rcParams();
    LA_RateControlEstimator rc(&p);
    EXPECT_EQ(rc.percentPerFrame, 4);
    setState(rc, 30, 30.0f, 16);
    rc.updateVbv(1000, 20, 0);
    EXPECT_EQ(rc.currentQp, 32);
    EXPECT_FLOAT_EQ(rc.fractionalQp, 32.0f);
    EXPECT_FALSE(rc.lastSkipped);

    setState(rc, 30, 30.0f, 50);
    rc.updateVbv(0, 50, 1);
    EXPECT_EQ(rc.currentQp, 32) << "a skipped picture raises the QP by 2";
    EXPECT_TRUE(rc.lastSkipped);

    setState(rc, 30, 30.0f, 90);
    rc.updateVbv(1000, 10, 0);
    EXPECT_EQ(rc.currentQp, 27) << "falls by at most 3";

    setState(rc, 30, 30.0f, 50);
    rc.updateVbv(1000, 90, 0);
    EXPECT_EQ(rc.currentQp, 32) << "rises by at most 2";
    EXPECT_EQ(rc.fractionalQp, 44.0f);
}

TEST(LA_RateControlEstimator, LevelUpdate) {
    _LA_MotionFilterParameter p = rcParams(25.0f, 0);
    LA_RateControlEstimator rc(&p);
    setState(rc, 30, 30.0f, 18);
    rc.updateVbv(1000, 15, 0);
    EXPECT_EQ(rc.currentQp, 29) << "V below 20 and falling: E = -1";
    EXPECT_FLOAT_EQ(rc.fractionalQp, 29.0f);

    setState(rc, 30, 30.0f, 50);
    rc.updateVbv(1000, 90, 0);
    EXPECT_EQ(rc.currentQp, 31) << "rises by at most 1";
    EXPECT_FLOAT_EQ(rc.fractionalQp, 31.0f);

    setState(rc, 30, 30.0f, 60);
    rc.typeWindow[1] = LA_PFrame;
    rc.updateVbv(40000, 50, 0);
    EXPECT_EQ(rc.currentQp, 30) << "a falling buffer holds the QP";

    setState(rc, 16, 14.0f, 80);
    rc.updateVbv(0, 5, 0);
    EXPECT_EQ(rc.currentQp, 13) << "falls by at most 3";
    setState(rc, 11, 11.0f, 80);
    rc.updateVbv(0, 5, 0);
    EXPECT_EQ(rc.currentQp, 10) << "never below minQp";
}

TEST(LA_RateControlEstimator, IntraQpAtCutsAndItsTable) {
    const int expected[19] = {10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18, 19, 19};
    for (int i = 0; i <= 50; ++i) EXPECT_EQ(LA_RateControlEstimator::quantTable(i), i <= 18 ? expected[i] : i + 1) << i;

    _LA_MotionFilterParameter p = rcParams();
    p.mMinQStep = 1;
    p.mMaxQStep = 51;
    LA_RateControlEstimator rc(&p);
    LA_FieldImage pic;
    pic.m_imgType = LA_IFrame;
    pic.m_isCut = true;
    pic.m_cpxIntra = 20000;
    // The whole free buffer is the budget: 8000 bytes, split with G = 25, F = 25.
    const int bits = rc.allocateBits(LA_IFrame);
    EXPECT_EQ(bits, (8000 * 25 - (8000 * 25 / (29 * 25)) * (25 * 25 - 25)) / 25);
    EXPECT_EQ(bits, 1400);
    const double r = static_cast<double>(bits) / 20000;  // energy above 10 x bits: no square root
    const double q = -12 * std::log2((16 * r + 0.34) / 4.5);
    EXPECT_EQ(rc.computeQuant(&pic), LA_RateControlEstimator::quantTable(static_cast<int>(q + 0.5)));

    // An overfull buffer leaves a negative budget: above 52 (or no finite
    // value) counts as 51.
    rc.lastVbvPercent = 120;
    EXPECT_EQ(rc.computeQuant(&pic), 51);
    pic.m_cpxIntra = 1;
    rc.lastVbvPercent = 101;
    EXPECT_EQ(rc.computeQuant(&pic), 51);

    testing::internal::CaptureStderr();
    pic.m_cpxIntra = 0;
    rc.currentQp = 33;
    EXPECT_EQ(rc.computeQuant(&pic), 33);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cpx_intra"), std::string::npos);
}

TEST(LA_RateControlEstimator, PeriodicIntraAndFirstPredictedPicture) {
    _LA_MotionFilterParameter p = rcParams();
    LA_RateControlEstimator rc(&p);
    LA_FieldImage intra, inter;
    intra.m_imgType = LA_IFrame;
    inter.m_imgType = LA_PFrame;
    rc.qpWindow[0] = 28;
    rc.currentQp = 24;
    rc.estimate(&intra);
    EXPECT_EQ(intra.m_qp, 29) << "last coded QP + 1";
    EXPECT_EQ(rc.qpWindow[1], 29);
    rc.estimate(&inter);
    EXPECT_EQ(inter.m_qp, 25) << "running QP + 1 after an intra picture";
    rc.estimate(&inter);
    EXPECT_EQ(inter.m_qp, 24);
    rc.lastSkipped = true;
    rc.estimate(&intra);
    EXPECT_EQ(intra.m_qp, 24) << "the running QP after a skipped picture";
    rc.currentQp = 60;
    rc.estimate(&inter);
    EXPECT_EQ(inter.m_qp, 47) << "clamped to the bounds";
}

TEST(LA_RateControlEstimator, FirstUpdateAndStatistics) {
    _LA_MotionFilterParameter p = rcParams();
    LA_RateControlEstimator rc(&p);
    rc.update(1, 3000, 40, 33, 500, 0);
    EXPECT_EQ(rc.qpWindow[0], 33);
    EXPECT_EQ(rc.typeWindow[0], 1);
    EXPECT_FLOAT_EQ(rc.bppWindow[0], 3000 * 8.0f / (176 * 144));
    EXPECT_EQ(rc.statQp->count, 1);
    EXPECT_FALSE(rc.firstUpdate);
    rc.update(0, 9000, 40, 30, 500, 0);
    EXPECT_EQ(rc.statQp->count, 0) << "an intra picture restarts the statistics";
}

TEST(LA_RateControlEstimator, BudgetSplit) {
    struct Case { int gop; long intra, inter; };
    // U = 29000 bytes per second at 25 fps.
    const Case cases[] = {{1, 29000 / 25, 0}, {25, 5000, 1000}};
    for (const Case& c : cases) {
        _LA_MotionFilterParameter p = rcParams();
        p.mKeyFramePeriod = c.gop;
        p.mBitRate = 29000 * 8;
        LA_RateControlEstimator rc(&p);
        EXPECT_EQ(rc.intraBudget, c.intra) << c.gop;
        EXPECT_EQ(rc.interBudget, c.inter) << c.gop;
    }
}

TEST(LA_RateControlEstimator, ExtremeFrameRatesStayFinite) {
    for (float fps : {0.5f, 60.0f, 120.0f}) {
        for (int trend : {0, 1}) {
            SCOPED_TRACE(std::to_string(fps) + (trend ? " trend" : " level"));
            _LA_MotionFilterParameter p = rcParams(fps, trend);
            LA_RateControlEstimator rc(&p);
            EXPECT_GT(rc.intraBudget, 0);
            const int levels[] = {50, 60, 40, 0, 100, 100, 0, 30};
            for (int v : levels) {
                rc.updateVbv(2000, v, v == 100);
                EXPECT_TRUE(std::isfinite(rc.fractionalQp));
                EXPECT_GE(rc.currentQp, 10);
                EXPECT_LE(rc.currentQp, 47);
            }
        }
    }
    _LA_MotionFilterParameter p = rcParams(120.0f, 1);
    LA_RateControlEstimator rc(&p);
    EXPECT_EQ(rc.percentPerFrame, 0);
    setState(rc, 30, 30.0f, 50);
    rc.updateVbv(100, 49, 0);
    // X = -1 / (100 / 120 / 2) = -2.4
    EXPECT_NEAR(rc.fractionalQp, 27.6f, 1e-4);
    EXPECT_EQ(rc.currentQp, 28);
}

TEST(LA_RateControlEstimator, TrajectorySearchKeepsTheCheapestSequence) {
    _LA_MotionFilterParameter p = rcParams();
    p.mNbRCSamples = 3;
    LA_RateControlEstimator rc(&p);
    for (int i = 0; i < 4; ++i) {
        rc.typeWindow[i] = LA_PFrame;
        rc.cpxWindow[i] = 2000.0f;
    }
    rc.qpCandidates[0] = 30;
    float best = 1e30f;
    rc.computeLengthQi(1, 3, &best, 0.0f);
    // Brute force over the 27 sequences.
    float expected = 1e30f;
    int bestSeq[4] = {30, 0, 0, 0};
    for (int a = -1; a <= 1; ++a)
        for (int b = -1; b <= 1; ++b)
            for (int c = -1; c <= 1; ++c) {
                rc.qpCandidates[1] = 30 + a;
                rc.qpCandidates[2] = 30 + a + b;
                rc.qpCandidates[3] = 30 + a + b + c;
                const float cost = rc.computeCost(3, 0.0f);
                if (cost < expected) {
                    expected = cost;
                    bestSeq[1] = rc.qpCandidates[1];
                    bestSeq[2] = rc.qpCandidates[2];
                    bestSeq[3] = rc.qpCandidates[3];
                }
            }
    EXPECT_EQ(best, expected);
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(rc.qpWindow[i], bestSeq[i]) << i;
}

// ---------------------------------------------------------------------------
// Double encoding through a recording double of the exported interface.
struct Recorder {
    int creates = 0, destroys = 0, encodes = 0;
    int createResult = 0, setParamsResult = 0;
    KV_EncodingParams params{};
    std::vector<uint32_t> timestamps;
    std::vector<KV_AUParams> script;  // what each coded reference picture reports
};
Recorder* g_rec = nullptr;
int fakeHandle = 0;

const LA_ReferenceEncoderExports kDouble = {
    [](KV_Instance* h) {
        ++g_rec->creates;
        *h = g_rec->createResult == 0 ? &fakeHandle : nullptr;
        return g_rec->createResult;
    },
    [](KV_Instance, KV_EncodingParams* p) {
        g_rec->params = *p;
        return g_rec->setParamsResult;
    },
    [](KV_Instance, int) { return 0; },
    [](KV_Instance, int) { return 0; },
    [](KV_Instance, KV_InputFrame* in, KV_OutputParams*) {
        g_rec->timestamps.push_back(in->timestamp);
        return 0;
    },
    [](KV_Instance, KV_OutputParams* out) {
        out->auParams[0] = g_rec->script[static_cast<size_t>(g_rec->encodes++) % g_rec->script.size()];
        out->nbAUs = 1;
        return 0;
    },
    [](KV_Instance) { return ++g_rec->destroys, 0; },
};

class DoubleEncodingTest : public testing::Test {
protected:
    void SetUp() override {
        g_rec = &rec;
        LA_SetReferenceEncoderExports(&kDouble);
    }
    void TearDown() override {
        LA_SetReferenceEncoderExports(nullptr);
        g_rec = nullptr;
    }
    static KV_AUParams unit(uint32_t type, uint32_t length) {
        KV_AUParams u{};
        u.frameType = type;
        u.length = length;
        return u;
    }
    Recorder rec;
};

TEST_F(DoubleEncodingTest, ReferenceRecordAndSizePrediction) {
    _LA_MotionFilterParameter p = rcParams();
    p.mWidth = 720;
    p.mHeight = 576;
    p.mDoubleEncoding = true;
    rec.script = {unit(0, 5000), unit(1, 1000), unit(1, 1000), unit(1, 1000)};
    {
        LA_RateControlEstimator rc(&p);
        ASSERT_TRUE(rc.doubleEncoding);
        EXPECT_EQ(rec.creates, 1);
        const KV_EncodingParams& r = rec.params;
        EXPECT_EQ(r.width, 352u);
        EXPECT_EQ(r.height, 288u);
        EXPECT_EQ(r.frameRate, 25.0f);
        EXPECT_EQ(r.timeScale, 1000u);
        EXPECT_EQ(r.frameDuration, 40u);
        EXPECT_EQ(r.rateControlMode, 0u);
        EXPECT_EQ(r.qcStep, 30u);
        EXPECT_EQ(r.vbvSize, 1u);
        EXPECT_EQ(r.maxQuantizer, 30u);
        EXPECT_EQ(r.minQuantizer, 30u);
        EXPECT_EQ(r.keyFramePeriod, 25);
        EXPECT_EQ(r.maxIdrPeriod, 25);
        EXPECT_EQ(r.minIdrPeriod, 1);
        EXPECT_EQ(r.lookAhead, 1);
        EXPECT_EQ(r.lookAheadRateControl, 1);
        EXPECT_EQ(r.lookAheadNbSubBlock, 2);
        EXPECT_EQ(r.lookAheadRcSamples, 1);
        EXPECT_EQ(r.doubleEncoding, 0);
        EXPECT_EQ(r.searchRange, 64u);
        EXPECT_EQ(r.useInterSearch8x8, 1);
        EXPECT_EQ(r.useInterSearch16x16, 0);
        EXPECT_EQ(r.entropyCodingMode, 1u);
        EXPECT_EQ(r.numSlices, 1);
        EXPECT_EQ(r.profileRequest, 3u);
        EXPECT_EQ(r.levelRequest, 15u);

        TestPicture src = texturePicture(720, 576, 0, 0);
        LA_FieldImage img;
        ASSERT_EQ(img.init(720, 576, 16, 0, false), LA_NoErr);
        img.copyBuffer(src.y(), src.u(), src.v(), 720, 360);
        img.m_imgType = LA_PFrame;
        LA_Frame frame(&img, false);
        for (int i = 0; i < 3; ++i) rc.push(&frame);
        EXPECT_EQ(rec.timestamps, (std::vector<uint32_t>{40, 80, 120}));
        EXPECT_EQ(rc.refCount, 2);
        EXPECT_EQ(rc.refLengths[0], 1000);

        // 2000 bytes at QP 32: two steps of x1.12 (2240, 2508), then x0.9.
        rc.update(1, 2000, 50, 32, 0, 0);
        EXPECT_EQ(rc.correctedLengths[0], 2257);
        EXPECT_DOUBLE_EQ(rc.lastRatio, 2.257);
        rc.estimate(&img);
        EXPECT_EQ(img.m_targetSize, 2257) << "reference length x the smoothed ratio";
        // 2000 bytes at QP 28: two steps of x0.88 (1760, 1548), then x0.9.
        rc.update(1, 2000, 50, 28, 0, 0);
        EXPECT_EQ(rc.correctedLengths[0], 1393);
    }
    EXPECT_EQ(rec.destroys, 1);
}

TEST_F(DoubleEncodingTest, FailedReferenceEncoderTurnsDoubleEncodingOff) {
    _LA_MotionFilterParameter p = rcParams();
    p.mWidth = 720;
    p.mHeight = 576;
    p.mDoubleEncoding = true;
    rec.createResult = 2;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        LA_RateControlEstimator rc(&p);
        EXPECT_FALSE(rc.doubleEncoding);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "standard output belongs to the console";
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Unable to create KV"), std::string::npos);
    rec.createResult = 0;
    rec.setParamsResult = 8;
    {
        LA_RateControlEstimator rc(&p);
        EXPECT_FALSE(rc.doubleEncoding);
    }
    EXPECT_EQ(rec.destroys, 1) << "a configured-but-refused instance is destroyed";
    p.mDoubleEncoding = false;
    LA_RateControlEstimator off(&p);
    EXPECT_EQ(rec.creates, 2) << "without double encoding no reference encoder is created";
}

}  // namespace
