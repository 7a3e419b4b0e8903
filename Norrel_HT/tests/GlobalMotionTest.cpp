// Global motion estimation, one-point GMC and the sprite trajectory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "EngineSupport.h"
#include "JQ_DmvLengthTable.h"
#include "KernelTestSupport.h"
#include "MotionLoop.h"

namespace {

using namespace jqtest;

uint8_t texture(double x, double y)
{
  return static_cast<uint8_t>(128 + 55 * std::sin(x * 0.19 + y * 0.06) + 45 * std::cos(y * 0.15 - x * 0.04));
}

// A field without short periods, so that no shift but the true one fits.
uint8_t smooth(double x, double y)
{
  return static_cast<uint8_t>(128 + 40 * std::sin(0.071 * x + 0.3) + 30 * std::cos(0.053 * y) +
                              25 * std::sin(0.037 * (x + y)) + 20 * std::cos(0.09 * x - 0.031 * y));
}

class GmcFixture : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override
  {
    JQ_initKernelTable();
    JQ_selectKernels(GetParam(), &JQ_kernels);
    JQ_CodingSettings s = qcifSettings();
    s.GMC = 1;
    ASSERT_EQ(core.setup(s, 2), 0);
    core.vop.vopType = JQ_VOP_S;
    core.vop.quantiser = 5;
  }
  void TearDown() override { JQ_selectKernels(JQ_kernelLevel(0xFFFFFFFFu), &JQ_kernels); }
  // current(x, y) = reference(x + dx, y + dy).
  void paint(int dx, int dy)
  {
    JQ_Picture& r = *core.reference();
    JQ_Picture& c = *core.current();
    for (int y = 0; y < 144; ++y)
      for (int x = 0; x < 176; ++x) {
        r.planeY[y * r.pitch + x] = smooth(x, y);
        c.planeY[y * c.pitch + x] = smooth(x + dx, y + dy);
      }
    for (int y = 0; y < 72; ++y)
      for (int x = 0; x < 88; ++x) {
        r.planeU[y * r.pitch / 2 + x] = r.planeV[y * r.pitch / 2 + x] = texture(2 * x, 2 * y);
        c.planeU[y * c.pitch / 2 + x] = c.planeV[y * c.pitch / 2 + x] = texture(2 * x + dx, 2 * y + dy);
      }
    r.padEdges();
    c.padEdges();
  }
  JQ_MotionEstimator& est() { return *core.motionEstimator; }
  JQ_EncoderCore core;
};

TEST_P(GmcFixture, IdenticalPicturesGiveTheIdentity)
{
  paint(0, 0);
  for (int points : {1, 2, 3}) {
    est().estimateGlobalMotion(core.vop, *core.reference(), *core.current(), points);
    for (int k = 0; k < points; ++k) {
      EXPECT_EQ(est().warpedPoints[k][0], est().anchorPoints[k][0]) << points;
      EXPECT_EQ(est().warpedPoints[k][1], est().anchorPoints[k][1]) << points;
    }
  }
  EXPECT_EQ(est().anchorPoints[1][0], 176);
  EXPECT_EQ(est().anchorPoints[2][1], 144);
}

TEST_P(GmcFixture, TranslationFound)
{
  paint(8, -4);
  est().estimateGlobalMotion(core.vop, *core.reference(), *core.current(), 1);
  EXPECT_EQ(est().warpedPoints[0][0], 8);
  EXPECT_EQ(est().warpedPoints[0][1], -4);
  // Two points: a translation is a similarity without rotation or zoom.
  est().estimateGlobalMotion(core.vop, *core.reference(), *core.current(), 2);
  EXPECT_EQ(est().warpedPoints[0][0], 8);
  EXPECT_EQ(est().warpedPoints[1][0], 176 + 8);
  EXPECT_EQ(est().warpedPoints[1][1], -4);
}

TEST(GlobalMotionParts, CoarseSearchAtQuarterSize)
{
  const int w = 44, h = 36;
  std::vector<uint8_t> ref(static_cast<size_t>(w) * h), cur(ref.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      ref[y * w + x] = texture(x, y);
      cur[y * w + x] = texture(x + 2, y - 1);
    }
  int dx = 0, dy = 0;
  EXPECT_EQ(JQ_MotionEstimator::coarseTranslationSearch(ref.data(), cur.data(), w, h, w, &dx, &dy), 255);
  EXPECT_EQ(dx, 2);
  EXPECT_EQ(dy, -1);
}

TEST(GlobalMotionParts, SolverAndSingularSystems)
{
  const double a[4] = {2, 1, 1, 3}, rhs[2] = {3, 5};
  double x[2];
  ASSERT_EQ(JQ_MotionEstimator::solveLinearSystem(a, 2, rhs, x), 1);
  EXPECT_NEAR(x[0], 0.8, 1e-12);
  EXPECT_NEAR(x[1], 1.4, 1e-12);
  const double singular[4] = {1, 2, 2, 4};
  EXPECT_EQ(JQ_MotionEstimator::solveLinearSystem(singular, 2, rhs, x), 0);
  const double zero[4] = {0, 0, 0, 0};
  EXPECT_EQ(JQ_MotionEstimator::solveLinearSystem(zero, 2, rhs, x), 0);
}

TEST(GlobalMotionParts, DownscaleEdgeWeights)
{
  struct Case {
    int sx, sy, dx, dy, expected;
  } cases[] = {
      {0, 0, 0, 0, 90},  // corner weight 9
      {1, 0, 0, 0, 30},  // 3
      {1, 1, 0, 0, 10},  // 1
      {2, 0, 1, 0, 60},  // first row: 3, 6, 3
      {1, 0, 1, 0, 30},
      {2, 2, 1, 1, 40},  // interior 4
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> src(64, 0), dst(16, 0);
    src[c.sy * 8 + c.sx] = 160;
    JQ_MotionEstimator::downscaleByTwo(dst.data(), src.data(), 8, 8);
    EXPECT_EQ(dst[c.dy * 4 + c.dx], c.expected) << c.sx << "," << c.sy;
  }
}

TEST(GlobalMotionParts, HalfSampleRoundingAndOutlierThreshold)
{
  const double rounding[][2] = {{2.25, 2.5}, {-2.25, -2.5}, {2.2, 2.0}, {-0.75, -1.0}, {0.74, 0.5}, {3.0, 3.0}};
  for (const auto& r : rounding) EXPECT_EQ(JQ_MotionEstimator::roundToHalfSample(r[0]), r[1]) << r[0];
  // More than 80 % of the valid samples below 1: the threshold drops to 0;
  // exactly 80 % is not more.
  int64_t histogram[256] = {};
  histogram[0] = 81, histogram[7] = 19;
  EXPECT_EQ(JQ_MotionEstimator::outlierThreshold(histogram, 100, 255), 0);
  histogram[0] = 80, histogram[7] = 20;
  EXPECT_EQ(JQ_MotionEstimator::outlierThreshold(histogram, 100, 255), 7);
  histogram[0] = 50, histogram[3] = 30, histogram[7] = 20;
  EXPECT_EQ(JQ_MotionEstimator::outlierThreshold(histogram, 100, 255), 7);
  histogram[3] = 31, histogram[7] = 19;
  EXPECT_EQ(JQ_MotionEstimator::outlierThreshold(histogram, 100, 255), 3);
  const int64_t none[256] = {};
  EXPECT_EQ(JQ_MotionEstimator::outlierThreshold(none, 0, 12), 12);
}

// A picture in the layout the encoder allocates (the coded area rounded up to
// whole macroblocks, 32 luminance samples of padding on every side) whose
// luminance area lies right against an inaccessible page, before it or after
// it: a read outside the picture and its padding faults.
class GuardedPicture {
 public:
  GuardedPicture(int w, int h, bool pageBefore) : pages_(lumaBytes(w, h))
  {
    const int cw = (w + 15) & ~15, ch = (h + 15) & ~15;
    p.width = w;
    p.height = h;
    p.offsetX = cw;
    p.offsetY = ch;
    p.pitch = cw + 64;
    p.rows = ch + 64;
    p.format = 2;
    p.owning = 0;
    uint8_t* area = pageBefore ? pages_.startAligned() : pages_.endAligned();
    p.planeY = area + 32 * p.pitch + 32;
    const size_t chroma = static_cast<size_t>(p.pitch / 2) * (p.rows / 2);
    chroma_.assign(2 * chroma, 128);
    p.planeU = chroma_.data() + 16 * (p.pitch / 2) + 16;
    p.planeV = p.planeU + chroma;
  }
  static size_t lumaBytes(int w, int h)
  {
    return static_cast<size_t>(((w + 15) & ~15) + 64) * (((h + 15) & ~15) + 64);
  }
  // The coded area from field(x, y), its padding repeated from the edges.
  template <typename Field>
  void paint(Field field)
  {
    for (int y = 0; y < p.offsetY; ++y)
      for (int x = 0; x < p.offsetX; ++x) p.planeY[y * p.pitch + x] = field(x, y);
    ASSERT_EQ(p.padEdges(), 0);
  }
  JQ_Picture p;

 private:
  GuardPages pages_;
  std::vector<uint8_t> chroma_;
};

struct MotionCase {
  int points;
  double a, b, tx, c, d, ty;  // current(x, y) = reference(a·x + b·y + tx, c·x + d·y + ty)
};

// Odd macroblock counts, sizes that are no multiple of 16 (176 x 132 is a
// 4:3 picture scaled into QCIF's width), and the common ones.
TEST(GlobalMotionEstimation, ReadsOnlyThePictureAndItsPaddingAndFindsTheMotion)
{
  const int sizes[][2] = {{176, 144}, {320, 240}, {640, 480}, {208, 176}, {336, 272}, {176, 132}, {100, 74}};
  const MotionCase cases[] = {
      {1, 1, 0, 3, 0, 1, -2},                  // a pan
      {2, 1.015, 0.01, 1.5, -0.01, 1.015, -1},  // a zoom with a slight turn
      {3, 1.01, 0.02, -2, 0.005, 0.99, 1.5},    // shear
  };
  JQ_MotionEstimator est(0, 0, 1, false);
  for (const auto& size : sizes)
    for (bool pageBefore : {true, false}) {
      const int W = size[0], H = size[1];
      GuardedPicture ref(W, H, pageBefore), cur(W, H, pageBefore);
      JQ_VopParams vop{};
      vop.width = static_cast<uint16_t>(W);
      vop.height = static_cast<uint16_t>(H);
      for (const MotionCase& m : cases) {
        SCOPED_TRACE(std::to_string(W) + "x" + std::to_string(H) + (pageBefore ? " page before" : " page after") +
                     ", " + std::to_string(m.points) + " points");
        ref.paint([](int x, int y) { return smooth(x, y); });
        cur.paint([&](int x, int y) { return smooth(m.a * x + m.b * y + m.tx, m.c * x + m.d * y + m.ty); });
        est.estimateGlobalMotion(vop, ref.p, cur.p, m.points);
        ASSERT_EQ(est.warpingPoints, m.points);
        const double expected[3][2] = {{m.tx, m.ty}, {m.a * W + m.tx, m.c * W + m.ty}, {m.b * H + m.tx, m.d * H + m.ty}};
        for (int k = 0; k < m.points; ++k) {
          EXPECT_NEAR(est.warpedPoints[k][0], expected[k][0], 0.5) << "point " << k;
          EXPECT_NEAR(est.warpedPoints[k][1], expected[k][1], 0.5) << "point " << k;
        }
      }
    }
}

// Pictures of two sizes, or a VOP larger than its pictures: no global
// motion, and nothing read outside either picture.
TEST(GlobalMotionEstimation, MismatchedPicturesGiveTheIdentity)
{
  JQ_MotionEstimator est(0, 0, 1, false);
  GuardedPicture small(176, 144, false), large(320, 240, false);
  small.paint([](int x, int y) { return smooth(x, y); });
  large.paint([](int x, int y) { return smooth(x + 3, y); });
  JQ_VopParams vop{};
  struct Case {
    JQ_Picture *ref, *cur;
    int W, H;
  } cases[] = {{&small.p, &large.p, 176, 144}, {&large.p, &small.p, 320, 240}, {&small.p, &small.p, 320, 240}};
  for (const Case& c : cases) {
    vop.width = static_cast<uint16_t>(c.W);
    vop.height = static_cast<uint16_t>(c.H);
    est.estimateGlobalMotion(vop, *c.ref, *c.cur, 3);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(est.warpedPoints[k][0], est.anchorPoints[k][0]) << c.W << " point " << k;
      EXPECT_EQ(est.warpedPoints[k][1], est.anchorPoints[k][1]) << c.W << " point " << k;
    }
  }
}

// A zoom and pan at 13 x 11 macroblocks with quarter samples, three warping
// points and B-VOPs: the global-motion vectors of the macroblocks at the
// right edge grow beyond half the f_code range, and direct mode and the
// vector prediction use them as the decoder derives them.
TEST(GlobalMotionStream, QuarterSampleGlobalVectorsDecodeAsReconstructed)
{
  const int w = 208, h = 176, frames = 24;
  JQ_initKernelTable();
  JQ_selectKernels(7, &JQ_kernels);
  const std::vector<uint8_t> src =
      zoomPanSource("edge-zoom", "z='1.1+0.004*on':x='iw/2-(iw/zoom/2)+on*3':y='ih/2-(ih/zoom/2)+on*2'", w, h, frames);
  ASSERT_FALSE(src.empty());
  JQ_EncodingParams p = baseParams(w, h);
  p.Bitrate = p.PeakBitrate = 400000;
  p.NbOfB = 2;
  p.QuarterPel = 1;
  p.GMC = 1;
  p.Transform = 3;
  const RunResult r = runEncoder(p, src, frames);
  ASSERT_EQ(r.code, 0);
  const size_t frame = static_cast<size_t>(w) * h * 3 / 2;
  ASSERT_EQ(r.reconstruction.size(), static_cast<size_t>(frames) * frame);
  const std::filesystem::path s = mpeg4Out() / "gmc-edge-zoom-208x176.m4v";
  writeAll(s, r.stream);
  decodeAndCompare(s, false, 7, r.reconstruction);
}

TEST_P(GmcFixture, CostAndVectorWithoutWarpingPoints)
{
  paint(1, 0);
  est().setPictures(core.vop, *core.reference(), nullptr, nullptr, nullptr, *core.current());
  est().warpingPoints = 0;
  const JQ_Picture& r = *core.reference();
  const JQ_Picture& c = *core.current();
  uint32_t sad = 0;
  for (int y = 16; y < 32; ++y)
    for (int x = 32; x < 48; ++x) sad += std::abs(r.planeY[y * r.pitch + x] - c.planeY[y * c.pitch + x]);
  EXPECT_EQ(est().gmcMacroblockCost(2, 1), static_cast<int32_t>(sad) + 4 * 5);
  EXPECT_EQ(est().gmcMacroblockVector(2, 1).x, 0);
}

TEST_P(GmcFixture, OnePointVectorCostAndClampedPrediction)
{
  paint(0, 0);
  est().setPictures(core.vop, *core.reference(), nullptr, nullptr, nullptr, *core.current());
  est().warpingPoints = 1;
  est().warpedPoints[0][0] = 1.5;
  est().warpedPoints[0][1] = -0.5;
  core.vop.fcodeForward = 1;
  core.vop.quarterPel = 0;
  EXPECT_EQ(est().gmcMacroblockVector(0, 0).x, 3);
  EXPECT_EQ(est().gmcMacroblockVector(0, 0).y, -1);
  core.vop.quarterPel = 1;
  EXPECT_EQ(est().gmcMacroblockVector(0, 0).x, 6);
  EXPECT_EQ(est().gmcMacroblockVector(0, 0).y, -2);
  core.vop.quarterPel = 0;
  // The top row reaches half a sample above the reference: rejected by the
  // cost, clamped by the prediction.
  EXPECT_EQ(est().gmcMacroblockCost(1, 0), 100000);
  EXPECT_LT(est().gmcMacroblockCost(1, 1), 100000);
  JQ_Macroblock mb{};
  mb.mcsel = 1;
  mb.mode = JQ_MB_INTER;
  alignas(16) JQ_Blocks residual;
  ASSERT_EQ(est().compensateP(mb, 1, 0, residual), 0);
  const JQ_Picture& r = *core.reference();
  const JQ_Picture& c = *core.current();
  for (int i = 0; i < 16; ++i) {
    // Row 0 reads row 0 (clamped), 1.5 samples to the right: the average.
    const int x = 16 + i;
    const int expected = (r.planeY[x + 1] + r.planeY[x + 2] + 1) >> 1;
    EXPECT_EQ(c.planeY[x], expected) << i;
  }
}

// A forward model of ISO/IEC 14496-2 GMC with two or three warping points
// at accuracy 3 (s = 16, r = 1), evaluated sample by sample from the
// trajectory values, with the decoder's sample reads clamped tap by tap.
struct StandardWarp {
  int points, W, H, rounding;
  int64_t du[3], dv[3];  // 2·(warped - anchor), not differenced

  static int64_t floorDiv(int64_t n, int64_t d) { return static_cast<int64_t>(std::floor(static_cast<long double>(n) / d)); }
  // //: nearest, halves away from zero; ///: nearest, halves upwards.
  static int64_t roundAway(int64_t n, int64_t d) { return n >= 0 ? floorDiv(2 * n + d, 2 * d) : -floorDiv(-2 * n + d, 2 * d); }
  static int64_t roundUp(int64_t n, int64_t d) { return floorDiv(2 * n + d, 2 * d); }
  static int64_t pow2Above(int64_t v)
  {
    int64_t p = 1;
    while (p < v) p *= 2;
    return p;
  }

  int64_t Wp() const { return pow2Above(W); }
  int64_t Hp() const { return pow2Above(H); }
  // Reference points (0, 0), (W, 0), (0, H) and their images in 1/s.
  int64_t ip(int k) const { return 8 * (2 * (k == 1 ? W : 0) + du[k]); }
  int64_t jp(int k) const { return 8 * (2 * (k == 2 ? H : 0) + dv[k]); }
  int64_t i1v() const { return 16 * Wp() + roundAway((W - Wp()) * ip(0) + Wp() * (ip(1) - 16 * W), W); }
  int64_t j1v() const { return roundAway((W - Wp()) * jp(0) + Wp() * jp(1), W); }
  int64_t i2v() const { return roundAway((H - Hp()) * ip(0) + Hp() * ip(2), H); }
  int64_t j2v() const { return 16 * Hp() + roundAway((H - Hp()) * jp(0) + Hp() * (jp(2) - 16 * H), H); }

  void luma(int64_t i, int64_t j, int64_t* F, int64_t* G) const
  {
    if (points == 2) {
      *F = ip(0) + roundUp((i1v() - ip(0)) * i + (jp(0) - j1v()) * j, Wp());
      *G = jp(0) + roundUp((j1v() - jp(0)) * i + (i1v() - ip(0)) * j, Wp());
    } else {
      *F = ip(0) + roundUp((i1v() - ip(0)) * Hp() * i + (i2v() - ip(0)) * Wp() * j, Wp() * Hp());
      *G = jp(0) + roundUp((j1v() - jp(0)) * Hp() * i + (j2v() - jp(0)) * Wp() * j, Wp() * Hp());
    }
  }
  void chroma(int64_t ic, int64_t jc, int64_t* F, int64_t* G) const
  {
    const int64_t D = points == 2 ? Wp() : Wp() * Hp();
    const int64_t hx = points == 2 ? 1 : Hp(), vx = points == 2 ? 1 : Wp();
    if (points == 2) {
      *F = floorDiv((i1v() - ip(0)) * (4 * ic + 1) + (jp(0) - j1v()) * (4 * jc + 1) + 2 * D * ip(0) - 16 * D + 2 * D, 4 * D);
      *G = floorDiv((j1v() - jp(0)) * (4 * ic + 1) + (i1v() - ip(0)) * (4 * jc + 1) + 2 * D * jp(0) - 16 * D + 2 * D, 4 * D);
    } else {
      *F = floorDiv((i1v() - ip(0)) * hx * (4 * ic + 1) + (i2v() - ip(0)) * vx * (4 * jc + 1) + 2 * D * ip(0) - 16 * D + 2 * D,
                    4 * D);
      *G = floorDiv((j1v() - jp(0)) * hx * (4 * ic + 1) + (j2v() - jp(0)) * vx * (4 * jc + 1) + 2 * D * jp(0) - 16 * D + 2 * D,
                    4 * D);
    }
  }
  int sample(const uint8_t* plane, int pitch, int w, int h, int64_t F, int64_t G) const
  {
    const int64_t x = floorDiv(F, 16), y = floorDiv(G, 16), ri = F - 16 * x, rj = G - 16 * y;
    auto at = [&](int64_t px, int64_t py) -> int {
      return plane[std::clamp<int64_t>(py, 0, h - 1) * pitch + std::clamp<int64_t>(px, 0, w - 1)];
    };
    return static_cast<int>(((16 - rj) * ((16 - ri) * at(x, y) + ri * at(x + 1, y)) +
                             rj * ((16 - ri) * at(x, y + 1) + ri * at(x + 1, y + 1)) + 128 - rounding) / 256);
  }
};

struct WarpCase {
  int points, rounding;
  double warped[3][2];
};

TEST_P(GmcFixture, WarpedPredictionCostAndVectorFollowTheStandardWarp)
{
  paint(0, 0);
  // The current picture gets its own content so that residuals are not trivial.
  JQ_Picture& c = *core.current();
  for (int y = 0; y < 144; ++y)
    for (int x = 0; x < 176; ++x) c.planeY[y * c.pitch + x] = texture(x + 3, y - 2);
  c.padEdges();
  const JQ_Picture& r = *core.reference();
  // The compensation leaves the prediction in the current macroblock: the
  // source is kept aside and put back after each one.
  const int cp = c.pitch / 2;
  std::vector<uint8_t> keepY(static_cast<size_t>(144) * c.pitch), keepU(static_cast<size_t>(72) * cp), keepV(keepU.size());
  std::copy_n(c.planeY, keepY.size(), keepY.begin());
  std::copy_n(c.planeU, keepU.size(), keepU.begin());
  std::copy_n(c.planeV, keepV.size(), keepV.begin());
  const WarpCase cases[] = {
      {2, 0, {{1.5, -2}, {176 + 3.5, 2.5}, {0, 0}}},               // turn and zoom
      {2, 1, {{-3.5, 4.5}, {176 - 6, -1}, {0, 0}}},                // the other way, rounding 1
      {3, 0, {{-1, 0.5}, {176 - 2.5, 1.5}, {2, 144 + 3}}},         // shear
      {3, 1, {{10.5, -7}, {176 + 20, -3.5}, {-12.5, 144 - 9}}},    // large, out at the borders
      {2, 0, {{0, 0}, {176, 0.5}, {0, 0}}},                        // reaches X = -1/16 on the left
  };
  core.vop.fcodeForward = 2;
  for (const WarpCase& wc : cases) {
    core.vop.roundingType = static_cast<uint8_t>(wc.rounding);
    est().setPictures(core.vop, *core.reference(), nullptr, nullptr, nullptr, *core.current());
    est().warpingPoints = wc.points;
    StandardWarp sw{wc.points, 176, 144, wc.rounding, {}, {}};
    for (int k = 0; k < 3; ++k) {
      est().anchorPoints[k][0] = k == 1 ? 176 : 0;
      est().anchorPoints[k][1] = k == 2 ? 144 : 0;
      est().warpedPoints[k][0] = wc.warped[k][0];
      est().warpedPoints[k][1] = wc.warped[k][1];
      sw.du[k] = std::lround(2 * (wc.warped[k][0] - est().anchorPoints[k][0]));
      sw.dv[k] = std::lround(2 * (wc.warped[k][1] - est().anchorPoints[k][1]));
    }
    int rejected = 0;
    for (uint32_t row = 0; row < 9; ++row)
      for (uint32_t col = 0; col < 11; ++col) {
        const std::string where = std::to_string(wc.points) + " points, rounding " + std::to_string(wc.rounding) +
                                  ", macroblock " + std::to_string(col) + "," + std::to_string(row);
        JQ_Macroblock mb{};
        mb.mcsel = 1;
        mb.mode = JQ_MB_INTER;
        alignas(16) JQ_Blocks residual;
        ASSERT_EQ(est().compensateP(mb, col, row, residual), 0);
        bool outside = false;
        int64_t sad = 0, sumX = 0, sumY = 0;
        for (int j = 0; j < 16; ++j)
          for (int i = 0; i < 16; ++i) {
            const int64_t x = 16 * col + i, y = 16 * row + j;
            int64_t F, G;
            sw.luma(x, y, &F, &G);
            outside |= F < 0 || F > 176 * 16 || G < 0 || G > 144 * 16;
            sumX += F - 16 * x;
            sumY += G - 16 * y;
            const int pred = sw.sample(r.planeY, r.pitch, 176, 144, F, G);
            const int cur = keepY[y * c.pitch + x];
            sad += std::abs(cur - pred);
            ASSERT_EQ(residual[(j >> 3) * 2 + (i >> 3)][(j & 7) * 8 + (i & 7)], cur - pred) << where << " " << i << "," << j;
            ASSERT_EQ(c.planeY[y * c.pitch + x], pred) << where;
            c.planeY[y * c.pitch + x] = static_cast<uint8_t>(cur);
          }
        for (int p = 0; p < 2; ++p) {
          const uint8_t* refPlane = p == 0 ? r.planeU : r.planeV;
          uint8_t* curPlane = p == 0 ? c.planeU : c.planeV;
          const std::vector<uint8_t>& kept = p == 0 ? keepU : keepV;
          for (int j = 0; j < 8; ++j)
            for (int i = 0; i < 8; ++i) {
              const int64_t x = 8 * col + i, y = 8 * row + j;
              int64_t F, G;
              sw.chroma(x, y, &F, &G);
              const int pred = sw.sample(refPlane, cp, 88, 72, F, G);
              ASSERT_EQ(residual[4 + p][j * 8 + i], kept[y * cp + x] - pred) << where << " chroma " << p;
              curPlane[y * cp + x] = kept[y * cp + x];
            }
        }
        rejected += outside;
        EXPECT_EQ(est().gmcMacroblockCost(col, row), outside ? 100000 : sad + 4 * 5) << where;
        // The averaged vector in half samples: a division by 2^11, to nearest
        // with halves away from zero, clamped into [-64, 63] at f_code 2.
        const JQ_Vector v = est().gmcMacroblockVector(col, row);
        EXPECT_EQ(v.x, std::clamp<int64_t>(StandardWarp::roundAway(sumX, 2048), -64, 63)) << where;
        EXPECT_EQ(v.y, std::clamp<int64_t>(StandardWarp::roundAway(sumY, 2048), -64, 63)) << where;
        // In quarter samples a division by 2^10, clamped into the same
        // [-64, 63]: the f_code range counts the vectors' own units.
        core.vop.quarterPel = 1;
        const JQ_Vector q = est().gmcMacroblockVector(col, row);
        core.vop.quarterPel = 0;
        EXPECT_EQ(q.x, std::clamp<int64_t>(StandardWarp::roundAway(sumX, 1024), -64, 63)) << where;
        EXPECT_EQ(q.y, std::clamp<int64_t>(StandardWarp::roundAway(sumY, 1024), -64, 63)) << where;
      }
    if (&wc == &cases[3]) {
      EXPECT_GT(rejected, 0);
    }
  }
  // The last case: row 11 of the first macroblock lands on X = -1/16, so
  // the cost rejects it while the prediction above read column 0.
  StandardWarp sw{2, 176, 144, 0, {0, 0, 0}, {0, 1, 0}};
  int64_t F, G;
  sw.luma(0, 11, &F, &G);
  EXPECT_EQ(F, -1);
  EXPECT_EQ(est().gmcMacroblockCost(0, 0), 100000);
}

TEST(GmcDivisions, FloorShiftAndVirtualPoints)
{
  struct Floor {
    int64_t v, d, q, r;
  } floors[] = {{7, 3, 2, 1}, {-7, 3, -3, 2}, {-6, 3, -2, 0}, {0, 5, 0, 0}, {-1, 176, -1, 175}};
  for (const Floor& f : floors) {
    int64_t q, r;
    JQ_MotionEstimator::floorDivide(f.v, f.d, &q, &r);
    EXPECT_EQ(q, f.q) << f.v << "/" << f.d;
    EXPECT_EQ(r, f.r) << f.v << "/" << f.d;
  }
  struct Shift {
    int64_t v;
    int n;
    int64_t q, r;
  } shifts[] = {{17, 4, 1, 1}, {-17, 4, -2, 15}, {-16, 4, -1, 0}, {-1, 8, -1, 255}};
  for (const Shift& s : shifts) {
    int64_t q, r;
    JQ_MotionEstimator::shiftDivide(s.v, s.n, &q, &r);
    EXPECT_EQ(q, s.q) << s.v << ">>" << s.n;
    EXPECT_EQ(r, s.r) << s.v << ">>" << s.n;
  }
  // ((W - W')·C + W'·D) // W, nearest with halves away from zero.
  EXPECT_EQ(JQ_MotionEstimator::virtualSpritePoint(176, 256, 0, 8), 12);    // 11.64
  EXPECT_EQ(JQ_MotionEstimator::virtualSpritePoint(176, 256, 0, -8), -12);
  EXPECT_EQ(JQ_MotionEstimator::virtualSpritePoint(176, 256, 16, 0), -7);   // -7.27
  EXPECT_EQ(JQ_MotionEstimator::virtualSpritePoint(176, 256, -16, 0), 7);
  EXPECT_EQ(JQ_MotionEstimator::virtualSpritePoint(256, 256, 5, -40), -40);  // W a power of two: D itself
  EXPECT_EQ(JQ_MotionEstimator::virtualSpritePoint(3, 4, 0, 3), 4);
  EXPECT_EQ(JQ_MotionEstimator::virtualSpritePoint(4, 8, 1, 1), 1);          // (-4 + 8) / 4
  EXPECT_EQ(JQ_MotionEstimator::virtualSpritePoint(4, 8, -3, 1), 5);         // (12 + 8) / 4
  EXPECT_EQ(JQ_MotionEstimator::virtualSpritePoint(4, 8, 1, 0), -1);         // -4 / 4
  // Products far beyond 64 bits stay exact when the point itself fits.
  for (const int64_t sign : {1, -1}) {
    const int64_t C = sign * ((int64_t{1} << 58) + 12345), D = sign * ((int64_t{1} << 58) + 777);
    const __int128 n = static_cast<__int128>(176 - 4096) * C + static_cast<__int128>(4096) * D;
    const __int128 expected = n >= 0 ? (2 * n + 176) / 352 : -((-2 * n + 176) / 352);
    EXPECT_EQ(JQ_MotionEstimator::virtualSpritePoint(176, 4096, C, D), static_cast<int64_t>(expected)) << sign;
  }
}

TEST(SpriteTrajectory, CodesAndLimits)
{
  EXPECT_EQ(JQ_dmvLengthTable[0].length, 2u);
  EXPECT_EQ(JQ_dmvLengthTable[0].code, 0u);
  EXPECT_EQ(JQ_dmvLengthTable[1].code, 2u);
  EXPECT_EQ(JQ_dmvLengthTable[1].length, 3u);
  EXPECT_EQ(JQ_dmvLengthTable[2].code, 3u);
  EXPECT_EQ(JQ_dmvLengthTable[2].length, 3u);
  EXPECT_EQ(JQ_dmvLengthTable[14].length, 12u);
  JQ_MotionEstimator e(0, 0, 1, true);
  e.warpingPoints = 1;
  e.warpedPoints[0][0] = -1.5;
  std::vector<uint8_t> buf(16, 0);
  JQ_BitWriter w;
  w.reset(buf.data(), buf.size());
  ASSERT_EQ(e.writeSpriteTrajectory(w), 0);
  const uint32_t bits = w.bitPosition();
  w.flush();
  std::string s;
  for (uint32_t i = 0; i < bits; ++i) s += ((buf[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
  EXPECT_EQ(s, "011" "00" "1" "00" "1");
  // Fault: a warp beyond the 14-bit codes is limited, and the header then
  // holds it.
  e.warpingPoints = 3;
  e.anchorPoints[1][0] = 176;
  e.anchorPoints[2][1] = 144;
  e.warpedPoints[0][0] = -5000;
  e.warpedPoints[1][0] = 176 + 6000;
  e.warpedPoints[2][1] = 144;
  EXPECT_TRUE(e.limitWarpedPoints());
  EXPECT_EQ(e.warpedPoints[0][0], -4095.5);
  EXPECT_EQ(e.warpedPoints[1][0], 176 + 4095.5);
  w.reset(buf.data(), buf.size());
  EXPECT_EQ(e.writeSpriteTrajectory(w), 0);
  EXPECT_FALSE(e.limitWarpedPoints());
}

INSTANTIATE_TEST_SUITE_P(Levels, GmcFixture, ::testing::Values(0u, 7u));

}  // namespace
