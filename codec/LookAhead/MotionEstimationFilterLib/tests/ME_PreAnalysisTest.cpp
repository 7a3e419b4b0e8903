// Pre-analysis: picture types and IDR, cuts, intra energy, vectors, field
// map, weighted prediction and the refused reduction factors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "LA_TestPictures.h"
#include "ME_TestFilter.h"

namespace {

struct Decision { int n, type; bool idr, cut; int cpxIntra, nbIntra, frameCoding; };

// Pushes pictures through the whole look-ahead and collects its decisions.
class PreAnalysisTest : public testing::Test {
protected:
    LA_Filter filter;
    std::vector<Decision> out;

    void init(_LA_MotionFilterParameter p) { ASSERT_EQ(filter.init(&p), LA_NoErr); }
    void push(TestPicture& pic) {
        ASSERT_EQ(pushPicture(filter, pic), LA_NoErr);
        LA_Frame* f = nullptr;
        ASSERT_EQ(filter.popFrame(&f, LA_PopNext), LA_NoErr);
        const LA_FieldImage* i = f->m_image;
        out.push_back({i->m_frameNumber, i->m_imgType, i->m_isIdr, i->m_isCut, i->m_cpxIntra, i->m_nbIntraBlocks,
                       i->m_frameCoding});
        filter.update(static_cast<unsigned long>(i->m_imgType), 500, 50, static_cast<unsigned long>(i->m_qp), 0, 0,
                      static_cast<unsigned long>(i->m_imgType), i->m_isIdr);
        filter.releaseFrame(&f);
    }
    std::vector<int> where(bool (*pred)(const Decision&)) const {
        std::vector<int> v;
        for (const Decision& d : out)
            if (pred(d)) v.push_back(d.n);
        return v;
    }
};

TEST_F(PreAnalysisTest, KeyAndIdrPeriodsWithoutCuts) {
    for (bool me : {false, true}) {
        out.clear();
        _LA_MotionFilterParameter p = laParams(32, 32);
        p.mKeyFramePeriod = 100;
        p.mIdrPeriod = 300;
        p.mMotionEstimation = me;
        p.mSearchRange = 4;
        init(p);
        TestPicture pic = texturePicture(32, 32, 0, 0);
        for (int i = 0; i <= 300; ++i) push(pic);
        EXPECT_EQ(where([](const Decision& d) { return d.type == LA_IFrame; }), (std::vector<int>{0, 100, 200, 300}));
        EXPECT_EQ(where([](const Decision& d) { return d.type == LA_IFrame && d.idr; }), (std::vector<int>{0, 300}));
        EXPECT_TRUE(out[0].cut);
        EXPECT_GE(out[0].cpxIntra, 1) << "intra energy at a cut";
        EXPECT_EQ(out[0].nbIntra, 4) << "every macroblock of an I picture";
        EXPECT_EQ(out[100].cpxIntra, 0) << "periodic I picture";
        EXPECT_FALSE(out[100].cut);
    }
}

TEST_F(PreAnalysisTest, CutsBecomeIdrOnlyPastTheMinimumDistance) {
    for (bool me : {false, true}) {
        out.clear();
        _LA_MotionFilterParameter p = laParams(64, 64);
        p.mKeyFramePeriod = 1000;
        p.mIdrPeriod = 1000;
        p.mMinIdrDistance = 25;
        p.mMotionEstimation = me;
        p.mSearchRange = 8;
        init(p);
        TestPicture dark = texturePicture(64, 64, 0, 0, 1), bright(64, 64, 235);
        for (int i = 0; i < 40; ++i) push(i == 10 || i == 30 ? bright : dark);
        // Picture 10 (10 after the IDR) is a non-IDR I; 11 cuts back to dark
        // (11 after the IDR): non-IDR too; 30 and 31 come 30 after the IDR.
        EXPECT_EQ(where([](const Decision& d) { return d.cut; }), (std::vector<int>{0, 10, 11, 30, 31})) << me;
        EXPECT_EQ(where([](const Decision& d) { return d.idr; }), (std::vector<int>{0, 30})) << me;
        for (const Decision& d : out) EXPECT_EQ(d.type == LA_IFrame, d.cut) << d.n;
        EXPECT_GE(out[10].cpxIntra, 1);
    }
}

TEST_F(PreAnalysisTest, LumaCutThresholdIsStrict) {
    _LA_MotionFilterParameter p = laParams(176, 144);
    init(p);
    TestPicture base(176, 144, 100), exact(176, 144, 135), above(176, 144, 135);
    // 254 samples one step further: mean difference 35.01.
    for (int i = 0; i < 254; ++i) above.data[static_cast<size_t>(i)] = 136;
    push(base);
    push(exact);
    EXPECT_FALSE(out.back().cut) << "35.0 does not cut";
    push(base);
    push(above);
    EXPECT_TRUE(out.back().cut) << "35.01 cuts";
    EXPECT_EQ(out.back().type, LA_IFrame);
}

TEST(ME_MotionEstimationFilter, CutAboveAnEighthOfTheReducedBlocks) {
    LA_FieldFrameAllocator pool(4);
    ME_TestFilter f;
    _LA_MotionFilterParameter p = laParams(176, 144);
    p.mAlgorithm = 1;
    ASSERT_EQ(f.init(&p, &pool), LA_NoErr);
    LA_FieldImage small;
    ASSERT_EQ(small.init(88, 72, 8, 0, true), LA_NoErr);
    for (int count : {49, 50}) {
        for (int i = 0; i < small.blockCount(); ++i) small.m_blocks[i].isIntra = i < count;
        f.cutDetection(&small);
        EXPECT_EQ(small.m_nbIntraBlocks, count);
        EXPECT_EQ(small.m_isCut, count == 50) << count;
        EXPECT_EQ(small.m_imgType, count == 50 ? LA_IFrame : LA_PFrame);
    }
}

TEST(ME_MotionEstimationFilter, HoldsOnePictureAndReschedulesSkippedIntra) {
    LA_FieldFrameAllocator pool(4);
    ME_TestFilter f;
    _LA_MotionFilterParameter p = laParams(32, 32);
    p.mAlgorithm = 1;
    p.mKeyFramePeriod = 50;
    p.mIdrPeriod = 80;
    ASSERT_EQ(f.init(&p, &pool), LA_NoErr);
    TestPicture pic = texturePicture(32, 32, 0, 0);
    LA_Frame* a = nullptr;
    LA_Frame* b = nullptr;
    ASSERT_EQ(pool.allocateFrame(&a, 32, 32), LA_NoErr);
    ASSERT_EQ(pool.allocateFrame(&b, 32, 32), LA_NoErr);
    a->m_image->copyBuffer(pic.y(), pic.u(), pic.v(), 32, 16);
    b->m_image->copyBuffer(pic.y(), pic.u(), pic.v(), 32, 16);
    ASSERT_EQ(f.push(a), LA_NoErr);
    EXPECT_EQ(f.push(b), LA_FullStackErr);
    LA_Frame* none = nullptr;
    EXPECT_EQ(f.pop(&none, LA_PopFlush), LA_EmptyStackErr);
    EXPECT_EQ(f.getMaxHeapSize(), 2u);
    LA_Frame* out = nullptr;
    ASSERT_EQ(f.pop(&out, LA_PopNext), LA_NoErr);
    EXPECT_EQ(out, a);
    EXPECT_EQ(f.pop(&none, LA_PopNext), LA_EmptyStackErr);
    pool.releaseFrame(&out);

    // A skipped I picture: the next picture is I again, and IDR when the
    // skipped one was.
    EXPECT_EQ(f.updateSequencer(LA_IFrame, 1, 1), LA_NoErr);
    LA_FieldImage probe;
    f.setImgType(&probe);
    EXPECT_EQ(probe.m_imgType, LA_IFrame);
    EXPECT_TRUE(probe.m_isIdr);
    f.updateSequencer(LA_IFrame, 0, 1);
    f.setImgType(&probe);
    EXPECT_EQ(probe.m_imgType, LA_IFrame);
    EXPECT_FALSE(probe.m_isIdr);
    f.updateSequencer(LA_PFrame, 0, 1);
    f.setImgType(&probe);
    EXPECT_EQ(probe.m_imgType, LA_PFrame) << "only a skipped I picture is re-scheduled";
    EXPECT_EQ(f.updateSequencer(nullptr), LA_NullFrameErr);
    probe.m_vbvFilling = 101;
    probe.m_imgType = LA_IFrame;
    f.updateSequencer(&probe);
    EXPECT_EQ(f.framesSinceIdr(), 80);
    pool.releaseFrame(&b);
}

TEST(ME_MotionEstimationFilter, EnergyAgainstADirectLoop) {
    LA_FieldFrameAllocator pool(2);
    ME_TestFilter f;
    _LA_MotionFilterParameter p = laParams(32, 32);
    p.mAlgorithm = 1;
    ASSERT_EQ(f.init(&p, &pool), LA_NoErr);
    TestPicture pic = texturePicture(48, 32, 3, 1);
    const int w = 48, h = 32;
    const uint8_t* q = pic.y();
    long sum = std::abs(q[0] - 128);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (x == 0 && y == 0) continue;
            const int v = q[y * w + x];
            if (y == 0) sum += std::min(std::abs(v - q[x - 1]), std::abs(v - 128));
            else if (x == 0) sum += std::min(std::abs(v - q[(y - 1) * w]), std::abs(v - 128));
            else sum += std::min(std::abs(v - q[(y - 1) * w + x]), std::abs(v - q[y * w + x - 1]));
        }
    EXPECT_EQ(f.energy(q, w, h), sum + 1);
    std::vector<uint8_t> grey(64, 128);
    EXPECT_EQ(f.energy(grey.data(), 8, 8), 1) << "never 0";
    TestPicture other = texturePicture(48, 32, 0, 0);
    long mae = 0;
    for (int i = 0; i < w * h; ++i) mae += std::abs(q[i] - other.y()[i]);
    EXPECT_EQ(f.mae(q, other.y(), w, h), mae);

    // Spatial and temporal block complexities with their sums.
    LA_FieldImage cur, ref;
    ASSERT_EQ(cur.init(48, 32, 16, 0, true), LA_NoErr);
    ASSERT_EQ(ref.init(48, 32, 16, 16, true), LA_NoErr);
    cur.copyAndPadLuma(pic.y(), 48, true);
    ref.copyAndPadLuma(other.y(), 48, true);
    f.complexityEstimation(&cur, &ref);
    int spatial = 0, temporal = 0;
    for (int i = 0; i < cur.blockCount(); ++i) {
        const LA_FieldMacroBlock& b = cur.m_blocks[i];
        EXPECT_EQ(b.cpx, deviation16_16(cur.m_Ydata + b.y * 48 + b.x, 48));
        EXPECT_EQ(b.temporalCpx, deviation16_16(ref.m_Ydata + b.y * static_cast<int>(ref.m_pitchE) + b.x, static_cast<int>(ref.m_pitchE)));
        spatial += b.cpx;
        temporal += b.temporalCpx;
    }
    EXPECT_EQ(cur.m_sumSpatialCpx, spatial);
    EXPECT_EQ(cur.m_sumTemporalCpx, temporal);
}

TEST_F(PreAnalysisTest, FullSizeVectorsStayWithinFourTimesTheRange) {
    _LA_MotionFilterParameter p = laParams(128, 64);
    p.mMotionEstimation = true;
    p.mSearchRange = 3;
    init(p);
    LA_FieldFrameAllocator* pool = filter.getAllocator();
    (void)pool;
    for (int i = 0; i < 8; ++i) {
        TestPicture pic = texturePicture(128, 64, 5 * i, -3 * i);
        ASSERT_EQ(pushPicture(filter, pic), LA_NoErr);
        LA_Frame* f = nullptr;
        ASSERT_EQ(filter.popFrame(&f, LA_PopNext), LA_NoErr);
        const LA_FieldImage* img = f->m_image;
        EXPECT_EQ(img->m_mvUnit, 4);
        for (int b = 0; b < img->blockCount(); ++b) {
            EXPECT_LE(std::abs(img->m_blocks[b].mv[0]), 4 * 3);
            EXPECT_LE(std::abs(img->m_blocks[b].mv[1]), 4 * 3);
        }
        filter.releaseFrame(&f);
    }
}

TEST_F(PreAnalysisTest, MotionFollowsAShiftAndTheWorkPictureHoldsTheResidual) {
    _LA_MotionFilterParameter p = laParams(128, 64);
    p.mMotionEstimation = true;
    p.mSearchRange = 16;
    init(p);
    TestPicture a = texturePicture(128, 64, 0, 0), b = texturePicture(128, 64, 4, 2);
    push(a);
    push(b);
    EXPECT_EQ(out[1].type, LA_PFrame);
    LA_Frame* work = nullptr;
    ASSERT_EQ(filter.getChain()->pop(&work, LA_PopAnalysis), LA_NoErr);
    const LA_FieldImage* w = work->m_image;
    // The picture moved 4 right and 2 down, so inner macroblocks point 2
    // reduced samples left and 1 up: (-16, -8) full-size quarter samples.
    int found = 0;
    for (int r = 1; r < 3; ++r)
        for (int c = 1; c < 7; ++c) {
            const LA_FieldMacroBlock& blk = w->m_blocks[r * 8 + c];
            found += blk.mv[0] == -16 && blk.mv[1] == -8;
        }
    EXPECT_GE(found, 10);
    long residual = 0;
    for (int r = 16; r < 48; ++r)
        for (int c = 16; c < 112; ++c) residual += w->m_Ydata[r * w->m_pitchE + c];
    EXPECT_LT(residual / (32 * 96), 8) << "the compensated residual is small";
    filter.releaseFrame(&work);
}

TEST(ME_MotionEstimationFilter, DisplacedBlocksAreClampedIntoThePlane) {
    LA_FieldFrameAllocator pool(2);
    ME_TestFilter f;
    _LA_MotionFilterParameter p = laParams(64, 32);
    p.mAlgorithm = 1;
    p.mSearchRange = 64;
    ASSERT_EQ(f.init(&p, &pool), LA_NoErr);
    LA_FieldImage cur, ref, target;
    for (LA_FieldImage* i : {&cur, &ref, &target}) ASSERT_EQ(i->init(64, 32, 16, 0, false), LA_NoErr);
    TestPicture pic = texturePicture(64, 32, 0, 0);
    ref.copyBuffer(pic.y(), pic.u(), pic.v(), 64, 32);
    cur.m_mvUnit = 4;
    cur.m_blocks[0].mv[0] = -4 * 64;  // far left of the plane
    cur.m_blocks[0].mv[1] = -4 * 64;
    cur.m_blocks[7].mv[0] = 4 * 64;  // far right and below
    cur.m_blocks[7].mv[1] = 4 * 64;
    cur.m_blocks[1].isIntra = true;
    f.motionRec(&cur, &ref, &target);
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) {
            EXPECT_EQ(target.m_Ydata[r * 64 + c], pic.at(c, r));
            EXPECT_EQ(target.m_Ydata[(16 + r) * 64 + 48 + c], pic.at(48 + c, 16 + r));
        }
}

TEST(ME_MotionEstimationFilter, FieldMapOnAlternatingLines) {
    LA_FieldFrameAllocator pool(2);
    ME_TestFilter f;
    _LA_MotionFilterParameter p = laParams(64, 64);
    p.mAlgorithm = 1;
    p.mProgressive = false;
    ASSERT_EQ(f.init(&p, &pool), LA_NoErr);
    LA_FieldImage img;
    ASSERT_EQ(img.init(64, 64, 16, 0, false), LA_NoErr);
    // Four pairs per pair row, two pair rows; comb pairs decide field.
    for (int fields : {2, 3}) {
        std::memset(img.m_Ybuffer, 90, img.m_lumaSize);
        for (int k = 0; k < fields; ++k) {
            const int pr = k / 4, c = k % 4;
            for (int r = 0; r < 32; ++r)
                std::memset(img.m_Ydata + (pr * 32 + r) * 64 + c * 16, r % 2 ? 255 : 0, 16);
        }
        f.computeMbaffFieldMap(&img);
        for (int k = 0; k < 8; ++k) EXPECT_EQ(img.m_fieldMap[k], k < fields ? 1 : 0) << k;
        EXPECT_EQ(img.m_frameCoding, fields > 8 / 3 ? 0 : 1) << fields;
    }
}

TEST(ME_MotionEstimationFilter, WeightedPredictionOnAFade) {
    LA_FieldFrameAllocator pool(2);
    ME_TestFilter f;
    _LA_MotionFilterParameter p = laParams(64, 32);
    p.mAlgorithm = 1;
    ASSERT_EQ(f.init(&p, &pool), LA_NoErr);
    LA_FieldImage ref, cur, scratch;
    for (LA_FieldImage* i : {&ref, &cur, &scratch}) ASSERT_EQ(i->init(64, 32, 16, 0, true), LA_NoErr);
    TestPicture pic = texturePicture(64, 32, 0, 0);
    ref.copyBuffer(pic.y(), nullptr, nullptr, 64, 32);
    MulFloat(&ref, &cur, 0.8f);
    f.weigthedPrediction(&cur, &ref, &scratch);
    EXPECT_TRUE(cur.m_useWeightedPred);
    EXPECT_NEAR(cur.m_weight, 0.8f, 0.01f);
    f.weigthedPrediction(&ref, &ref, &scratch);
    EXPECT_FALSE(ref.m_useWeightedPred) << "no change in brightness";
}

TEST(ME_MotionEstimationFilter, RefusedSettings) {
    struct Case { int sub, fw, fh; LA_Error expected; };
    const Case cases[] = {{2, 2, 2, LA_NoErr}, {2, 1, 2, LA_ParamErr}, {2, 3, 2, LA_ParamErr}, {4, 2, 2, LA_ParamErr},
                          {4, 4, 4, LA_NoErr},  {1, 3, 1, LA_NoErr},    {3, 3, 3, LA_ParamErr}, {2, 2, 3, LA_ParamErr}};
    for (const Case& c : cases) {
        LA_FieldFrameAllocator pool(2);
        ME_TestFilter f;
        _LA_MotionFilterParameter p = laParams(96, 48);
        p.mAlgorithm = 1;
        p.mNbSubBlock = c.sub;
        p.mDownSamplingWidth = c.fw;
        p.mDownSamplingHeight = c.fh;
        EXPECT_EQ(f.init(&p, &pool), c.expected) << c.sub << " " << c.fw << "x" << c.fh;
    }
    LA_FieldFrameAllocator pool(2);
    ME_TestFilter f;
    _LA_MotionFilterParameter p = laParams(96, 48);
    p.mAlgorithm = 1;
    p.mAlgorithmOption = 1;
    EXPECT_EQ(f.init(&p, &pool), LA_ParamErr);
    p.mAlgorithmOption = 0;
    EXPECT_EQ(f.init(&p, nullptr), LA_ParamErr);
}

}  // namespace
