// Engine picture flow with test doubles at its two seams: look-ahead results,
// access-unit times, dropped pictures, reference-time bookkeeping, the flush.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "KV_Engine.h"
#include "KV_LookAheadFactory.h"
#include "LA_Filter.h"

namespace {

struct Script {
    std::deque<int> pushResults;           // default 0
    std::deque<int> popResults;            // default 0
    std::deque<uint32_t> popTimestamps;    // timestamp of each released frame
    std::deque<KV_AUParams> units;         // what each writebitstream delivers
    int writeResult = 0;
    int encodes = 0;
    int releases = 0;
    int pushesOfEnd = 0;
    std::vector<int> codedTypes;  // what the real look-ahead decided
    std::vector<int> codedQps;
    std::vector<KV_AUParams> updates;
    // The scripted look-ahead hands out real frames; only the timestamp matters.
    std::vector<LA_FieldImage> images = std::vector<LA_FieldImage>(64);
    std::vector<LA_Frame> frames = std::vector<LA_Frame>(64);
    size_t nextFrame = 0;
};

Script* g_script = nullptr;

class FakeLookAhead : public KV_LookAheadPort {
public:
    int push(const uint8_t* y, const uint8_t*, const uint8_t*, int, int, int64_t) override {
        if (!y) ++g_script->pushesOfEnd;
        if (g_script->pushResults.empty()) return 0;
        const int r = g_script->pushResults.front();
        g_script->pushResults.pop_front();
        return r;
    }
    int pop(LA_Frame** frame) override {
        int r = 0;
        if (!g_script->popResults.empty()) {
            r = g_script->popResults.front();
            g_script->popResults.pop_front();
        }
        if (r != 0) return r;
        LA_Frame& f = g_script->frames[g_script->nextFrame++];
        f.m_image = &g_script->images[g_script->nextFrame - 1];
        f.m_image->m_timestamp = g_script->popTimestamps.front();
        g_script->popTimestamps.pop_front();
        *frame = &f;
        return 0;
    }
    void release(LA_Frame*) override { ++g_script->releases; }
    uint32_t timestampOf(const LA_Frame* frame) const override {
        return static_cast<uint32_t>(frame->m_image->m_timestamp);
    }
    void update(LA_Frame*, const KV_AUParams& unit) override { g_script->updates.push_back(unit); }
};

class FakePicturePath : public KV_PicturePath {
public:
    int encode(LA_Frame* frame, KV_AUParams*) override {
        if (frame && frame->m_image) {
            g_script->codedTypes.push_back(frame->m_image->m_imgType);
            g_script->codedQps.push_back(frame->m_image->m_qp);
        }
        return ++g_script->encodes, 0;
    }
    int getbitstream() override { return 0; }
    int writebitstream(int* count, LA_Frame*, KV_OutputParams* output) override {
        if (g_script->writeResult != 0) return g_script->writeResult;
        KV_AUParams& entry = output->auParams[*count];
        const KV_AUParams& next = g_script->units.front();
        entry.length = next.length;
        entry.frameType = next.frameType;
        entry.qp = next.qp;
        g_script->units.pop_front();
        ++*count;
        return 0;
    }
    int getReconstructed(KV_ReconstructedYuv*) override { return 0; }
};

std::unique_ptr<KV_LookAheadPort> makeFake(const KV_EncodingParams&, bool) { return std::make_unique<FakeLookAhead>(); }
std::unique_ptr<KV_LookAheadPort> makeNothing(const KV_EncodingParams&, bool) { return nullptr; }

KV_EncodingParams qcif() {
    KV_EncodingParams p;
    std::memset(&p, 0, sizeof p);
    p.width = 176;
    p.height = 144;
    p.frameRate = 15.0f;
    p.timeScale = 90000;
    p.frameDuration = 6000;
    p.rateControlMode = 1;
    p.bitRate = 64000;
    p.vbvSize = 64000;
    p.qcStep = 30;
    p.numRefFrames = 1;
    p.entropyCodingMode = 1;
    p.searchRange = 16;
    p.lookAhead = 1;
    p.profileRequest = 3;
    p.levelRequest = 15;
    return p;
}

KV_AUParams unit(uint32_t length, uint32_t type) {
    KV_AUParams u{};
    u.length = length;
    u.frameType = type;
    u.qp = 28;
    return u;
}

class EngineTest : public testing::Test {
protected:
    void SetUp() override { g_script = &script; }
    void TearDown() override { g_script = nullptr; }
    std::unique_ptr<KV_Engine> makeEngine(const KV_EncodingParams& p) {
        auto e = std::make_unique<KV_Engine>(makeFake, std::make_unique<FakePicturePath>());
        EXPECT_EQ(e->init(&p), 0);
        return e;
    }
    // One picture in, one access unit out; returns encodeCurrentFrame's result.
    int code(KV_Engine& e, uint32_t timestamp, bool withData = true) {
        output.auParams = units;
        const int r = e.encodeCurrentFrame(timestamp, withData ? picture.data() : nullptr, units);
        if (r == 0) {
            EXPECT_EQ(e.getbitstream(&output), 0);
        }
        return r;
    }
    Script script;
    std::vector<uint8_t> picture = std::vector<uint8_t>(176 * 144 * 3 / 2);
    KV_AUParams units[2] = {};
    KV_OutputParams output{};
};

TEST_F(EngineTest, BytesPerFrame) {
    struct Case { uint32_t bitRate, timeScale, frameDuration, bytes, remainder; };
    const Case cases[] = {{64000, 90000, 3600, 320, 0}, {0, 90000, 3600, 0, 0}, {64000, 30000, 1001, 266, 28000},
                          {4000000000u, 1000, 40, 20000000, 0}};
    for (const Case& c : cases) {
        KV_EncodingParams p = qcif();
        p.bitRate = c.bitRate;
        p.timeScale = c.timeScale;
        p.frameDuration = c.frameDuration;
        KV_Engine e;
        e.init(&p);
        EXPECT_EQ(e.bytesPerFrame(), c.bytes) << c.bitRate;
        EXPECT_EQ(e.bytesPerFrameRemainder(), c.remainder) << c.bitRate;
    }
}

TEST_F(EngineTest, InitRefusalsAndDoubleEncoding) {
    KV_EncodingParams p = qcif();
    p.numRefFrames = 6;
    EXPECT_EQ(KV_Engine(makeFake, nullptr).init(&p), 1);
    const KV_EncodingParams valid = qcif();
    EXPECT_EQ(KV_Engine(makeNothing, nullptr).init(&valid), 1) << "look-ahead set-up failed";
    EXPECT_EQ(KV_Engine().init(nullptr), 1);

    p = qcif();
    p.width = 704;
    p.height = 576;
    p.frameRate = 25;
    p.doubleEncoding = 1;
    testing::internal::CaptureStderr();
    KV_Engine narrow(makeFake, nullptr);
    EXPECT_EQ(narrow.init(&p), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Input has to be full D1 to use DoubleEncoding"),
              std::string::npos);
    EXPECT_FALSE(narrow.doubleEncoding());
    p.width = 720;
    KV_Engine full(makeFake, nullptr);
    EXPECT_EQ(full.init(&p), 0);
    EXPECT_TRUE(full.doubleEncoding());
}

TEST_F(EngineTest, WithoutSeamsPicturesAreNotImplemented) {
    KV_Engine e;
    const KV_EncodingParams valid = qcif();
    ASSERT_EQ(e.init(&valid), 0);
    EXPECT_EQ(e.encodeCurrentFrame(0, picture.data(), units), 1004);
    EXPECT_EQ(e.getbitstream(&output), 3);
}

TEST_F(EngineTest, LookAheadResults) {
    struct Case { int push, pop, result; };
    const Case cases[] = {{1, 0, 54}, {0, 9, 9}, {0, 4, 3}, {0, 2, 55}, {0, 1006, 55}};
    for (const Case& c : cases) {
        script = Script{};
        script.pushResults = {c.push};
        script.popResults = {c.pop};
        auto e = makeEngine(qcif());
        EXPECT_EQ(e->encodeCurrentFrame(0, picture.data(), units), c.result) << c.push << "/" << c.pop;
        EXPECT_EQ(script.encodes, 0);
        EXPECT_FALSE(e->hasPendingPicture());
    }
}

TEST_F(EngineTest, TimesCountFrameDurationsOrFollowTheReleasedPicture) {
    for (bool forced : {false, true}) {
        script = Script{};
        KV_EncodingParams p = qcif();
        p.forceTimestamps = forced;
        auto e = makeEngine(p);
        // The window holds the first picture; later calls release earlier ones.
        script.popResults = {9};
        script.popTimestamps = {1000, 4000, 7000};
        script.units = {unit(100, 0), unit(0, 1), unit(90, 1)};
        EXPECT_EQ(e->encodeCurrentFrame(1000, picture.data(), units), 9);
        const uint32_t expected[] = {forced ? 1000u : 6000u, 0, forced ? 7000u : 18000u};
        const uint32_t nbAUs[] = {1, 0, 1};
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(std::string(forced ? "forced " : "counted ") + std::to_string(i));
            units[0] = KV_AUParams{};
            ASSERT_EQ(code(*e, 4000 + 3000 * i), 0);
            EXPECT_EQ(output.nbAUs, nbAUs[i]) << "a dropped picture has no unit";
            if (nbAUs[i]) {
                EXPECT_EQ(units[0].dts, expected[i]);
                EXPECT_EQ(units[0].cts, expected[i]);
            }
            EXPECT_EQ(output.reserved04, 0);
        }
        EXPECT_EQ(script.updates.size(), 3u);
        EXPECT_EQ(script.updates[2].length, 90u);
    }
}

TEST_F(EngineTest, ReferenceTimesShiftForTypesZeroAndOneOnly) {
    KV_EncodingParams p = qcif();
    p.forceTimestamps = 1;
    auto e = makeEngine(p);
    // (type, time): after 1@100 and 1@200 the older reference time is 100; a
    // B picture (type 2) at 120 must not shift it, so 1@150 is in order and
    // shifts it to 200, which makes 2@180 out of order.
    struct Step { uint32_t type, time; bool asserted; };
    const Step steps[] = {{1, 100, false}, {1, 200, false}, {2, 120, false}, {1, 150, false}, {2, 180, true}};
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.type) + "@" + std::to_string(s.time));
        script.popTimestamps = {s.time};
        script.units = {unit(50, s.type)};
        testing::internal::CaptureStderr();
        ASSERT_EQ(code(*e, s.time), 0);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.find("m_ref_CTS_0 <= cts") != std::string::npos, s.asserted) << log;
    }
}

TEST_F(EngineTest, FlushCodesReleasedPicturesThenReportsNothingLeft) {
    auto e = makeEngine(qcif());
    script.popResults = {9, 9};
    EXPECT_EQ(e->encodeCurrentFrame(0, picture.data(), units), 9);
    EXPECT_EQ(e->encodeCurrentFrame(6000, picture.data(), units), 9);
    script.popTimestamps = {0, 6000};
    script.units = {unit(10, 0), unit(10, 1)};
    EXPECT_EQ(code(*e, 0, false), 0);
    EXPECT_EQ(code(*e, 0, false), 0);
    EXPECT_EQ(script.encodes, 2);
    EXPECT_EQ(script.pushesOfEnd, 2);
    script.popResults = {4};
    EXPECT_EQ(e->encodeCurrentFrame(0, nullptr, units), 3);
    EXPECT_EQ(e->getbitstream(&output), 3) << "no pending picture";
    EXPECT_EQ(script.releases, 2);
}

TEST_F(EngineTest, WriteFailureIs42) {
    auto e = makeEngine(qcif());
    script.popTimestamps = {0};
    script.writeResult = 42;
    output.auParams = units;
    ASSERT_EQ(e->encodeCurrentFrame(0, picture.data(), units), 0);
    EXPECT_EQ(e->getbitstream(&output), 42);
}

TEST_F(EngineTest, DecoderSpecificInformation) {
    KV_EncodingParams p = qcif();
    p.rateControlMode = 0;
    p.timeScale = 1000;
    p.frameDuration = 67;
    p.loopFilterMode = 1;
    KV_Engine e;
    ASSERT_EQ(e.init(&p), 0);
    uint8_t* dsi = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(e.encodeDSI(&dsi, &length), 0);
    ASSERT_EQ(length, 21u);
    EXPECT_EQ(std::memcmp(dsi, "\x00\x00\x00\x01\x67\x42\xe0\x0a", 8), 0);
    std::free(dsi);
    EXPECT_EQ(e.getTimeScale(), 1000u);
    EXPECT_EQ(e.getBufferSizeDB(), 8000u);
}

// The real look-ahead behind the engine, with a picture-path double that
// codes nothing but reports a plausible access unit.
class RealLookAheadTest : public EngineTest {
protected:
    std::unique_ptr<KV_Engine> makeReal(const KV_EncodingParams& p) {
        auto e = std::make_unique<KV_Engine>(KV_CreateLookAhead, std::make_unique<FakePicturePath>());
        EXPECT_EQ(e->init(&p), 0);
        return e;
    }
};

TEST_F(RealLookAheadTest, ParametersFollowTheRecord) {
    KV_EncodingParams p = qcif();
    p.lookAheadMotionEstimation = 1;
    p.lookAheadMotionVectors = 1;
    p.lookAheadRateControl = 1;
    p.cutDetection = 1;
    p.lookAheadDownSamplingWidth = 2;
    p.lookAheadDownSamplingHeight = 2;
    p.lookAheadNbSubBlock = 2;
    p.lookAheadRcSamples = 3;
    p.keyFramePeriod = 150;
    p.maxIdrPeriod = 300;
    p.minIdrPeriod = 7;
    p.maxQuantizer = 45;
    p.minQuantizer = 15;
    p.lookAheadVbvMode = 1;
    p.interlaceType = 3;
    _LA_MotionFilterParameter r;
    KV_FillLookAheadParameters(p, false, &r);
    EXPECT_TRUE(r.mLookAhead && r.mMotionEstimation && r.mUseMotionVectors && r.mRateControl && r.mCutDetection);
    EXPECT_EQ(r.mWidth, 176u);
    EXPECT_EQ(r.mHeight, 144u);
    EXPECT_EQ(r.mFrameRate, 15.0f);
    EXPECT_EQ(r.mSearchRange, 16);
    EXPECT_EQ(r.mNbSubBlock, 2);
    EXPECT_EQ(r.mNbRCSamples, 3);
    EXPECT_EQ(r.mKeyFramePeriod, 150);
    EXPECT_EQ(r.mIdrPeriod, 300);
    EXPECT_EQ(r.mMinIdrDistance, 7);
    EXPECT_EQ(r.mMaxQStep, 45);
    EXPECT_EQ(r.mMinQStep, 15);
    EXPECT_EQ(r.mFillTrendControl, 1);
    EXPECT_EQ(r.mBitRate, 64000u);
    EXPECT_FALSE(r.mProgressive);
    p.cutDetection = 0;
    p.interlaceType = 0;
    KV_FillLookAheadParameters(p, true, &r);
    EXPECT_FALSE(r.mCutDetection);
    EXPECT_TRUE(r.mProgressive);
    EXPECT_TRUE(r.mDoubleEncoding);
}

TEST_F(RealLookAheadTest, PicturesFlowThroughTheWindowAndFlush) {
    KV_EncodingParams p = qcif();
    p.lookAheadRcSamples = 3;
    p.lookAheadNbSubBlock = 2;
    p.lookAheadDownSamplingWidth = 2;
    p.lookAheadDownSamplingHeight = 2;
    p.keyFramePeriod = 100;
    p.maxIdrPeriod = 100;
    p.minIdrPeriod = 1;
    p.maxQuantizer = 45;
    p.minQuantizer = 15;
    p.lookAheadVbvMode = 1;
    auto e = makeReal(p);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(e->encodeCurrentFrame(1000u * i, picture.data(), units), 9);
    for (int i = 2; i < 6; ++i) {
        script.units = {unit(400, 1)};
        units[0] = KV_AUParams{};
        ASSERT_EQ(code(*e, 1000u * i), 0);
        EXPECT_EQ(units[0].dts, 6000u * (i - 1));
    }
    for (int i = 0; i < 2; ++i) {
        script.units = {unit(400, 1)};
        ASSERT_EQ(code(*e, 0, false), 0) << "flush " << i;
    }
    EXPECT_EQ(e->encodeCurrentFrame(0, nullptr, units), 3);
    ASSERT_EQ(script.codedTypes.size(), 6u);
    EXPECT_EQ(script.codedTypes[0], LA_IFrame);
    for (size_t i = 1; i < 6; ++i) EXPECT_EQ(script.codedTypes[i], LA_PFrame) << i;
    for (int qp : script.codedQps) {
        EXPECT_GE(qp, 15);
        EXPECT_LE(qp, 45);
    }
}

TEST_F(RealLookAheadTest, RefusedSetUpFailsInit) {
    KV_EncodingParams p = qcif();
    p.lookAheadNbSubBlock = 3;  // not 1, 2 or 4
    p.lookAheadDownSamplingWidth = 2;
    p.lookAheadDownSamplingHeight = 2;
    KV_Engine e(KV_CreateLookAhead, std::make_unique<FakePicturePath>());
    EXPECT_EQ(e.init(&p), 1);
}

}  // namespace
