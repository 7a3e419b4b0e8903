// Motion searches, mode decision and compensation of P macroblocks.
#include <gtest/gtest.h>

#include <random>

#include "MotionLoop.h"

namespace {

using namespace jqtest;

TEST(MotionRate, CodeLengthsAndComponentBits)
{
  const int32_t expected[33] = {1, 2, 3, 4, 6, 7, 7, 7, 9, 9, 9, 10, 10, 10, 10, 10, 10,
                                10, 10, 10, 10, 10, 10, 10, 10, 11, 11, 11, 11, 11, 11, 12, 12};
  for (int m = 0; m <= 32; ++m) EXPECT_EQ(JQ_motionCodeLength(m), expected[m]) << m;
  struct Case {
    int32_t d, f, bits;
  } cases[] = {{0, 1, 1}, {1, 1, 3}, {-1, 1, 3}, {4, 1, 7}, {40, 1, 13}, {0, 3, 1},
               {1, 2, 4}, {2, 2, 4}, {3, 2, 5}, {-8, 3, 6}, {-9, 3, 7}, {-13, 3, 9}};
  for (const Case& c : cases) EXPECT_EQ(JQ_vectorComponentBits(c.d, c.f), c.bits) << c.d << " f" << c.f;
}

TEST(MotionChroma, Derivations)
{
  const int32_t half[][2] = {{3, 1}, {5, 3}, {4, 2}, {-4, -2}, {-3, -1}, {-1, -1}, {0, 0}};
  for (const auto& h : half) EXPECT_EQ(JQ_chromaFromHalfPel(h[0]), h[1]) << h[0];
  const int32_t sums[][2] = {{17, 2}, {-13, -1}, {0, 0}, {3, 1}, {14, 2}, {-32, -4}};
  for (const auto& s : sums) EXPECT_EQ(JQ_chromaFromSum(s[0]), s[1]) << s[0];
  EXPECT_EQ(JQ_chromaFromQpel(-3), -1);
  EXPECT_EQ(JQ_chromaFromQpel(5), 1);
}

TEST(MotionEstimatorCreation, BiasPairs)
{
  struct Case {
    int32_t nature, rc, zero, intra;
  } cases[] = {{1, 1, 0, 303}, {2, 1, 257, 560}, {0, 1, 129, 432}, {7, 1, 129, 432}, {1, 5, 257, 560}};
  for (const Case& c : cases) {
    JQ_MotionEstimator e(0, c.nature, c.rc, true);
    EXPECT_EQ(e.zeroBias, c.zero);
    EXPECT_EQ(e.intraBias, c.intra);
    EXPECT_EQ(e.noBidirectional, c.rc == 5);
    EXPECT_EQ(e.accuracy, 3);
  }
}

// A core with pictures of the given size; the reference holds a smooth
// random texture, the current picture whatever a test draws.
class MotionFixture : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override
  {
    JQ_initKernelTable();
    JQ_selectKernels(GetParam(), &JQ_kernels);
  }
  void TearDown() override { JQ_selectKernels(JQ_kernelLevel(0xFFFFFFFFu), &JQ_kernels); }
  void make(int w, int h, int fcode = 1, int motEst = 0, bool quarter = false)
  {
    JQ_CodingSettings s = qcifSettings(w, h);
    s.fcode = fcode;
    s.MotEst = motEst;
    s.quarterPel = quarter;
    ASSERT_EQ(core.setup(s, 2), 0);
    ASSERT_TRUE(planes.allocate(*core.current()));
    core.vop.vopType = JQ_VOP_P;
    core.vop.quantiser = 4;
  }
  JQ_Picture& ref() { return *core.reference(); }
  JQ_Picture& cur() { return *core.current(); }
  // Texture sample at (x, y), smooth enough for searches to converge.
  static uint8_t texture(int x, int y)
  {
    return static_cast<uint8_t>(128 + 60 * std::sin(x * 0.21 + y * 0.07) + 50 * std::cos(y * 0.17 - x * 0.05));
  }
  void fillReference(int shiftX = 0, int shiftY = 0)
  {
    JQ_Picture& r = ref();
    JQ_Picture& c = cur();
    for (int y = 0; y < r.codedHeight(); ++y)
      for (int x = 0; x < r.codedWidth(); ++x) {
        r.planeY[y * r.pitch + x] = texture(x, y);
        c.planeY[y * c.pitch + x] = texture(x + shiftX, y + shiftY);
      }
    for (int y = 0; y < r.codedHeight() / 2; ++y)
      for (int x = 0; x < r.codedWidth() / 2; ++x) {
        r.planeU[y * r.pitch / 2 + x] = r.planeV[y * r.pitch / 2 + x] = texture(2 * x, 2 * y);
        c.planeU[y * c.pitch / 2 + x] = c.planeV[y * c.pitch / 2 + x] = texture(2 * x + shiftX, 2 * y + shiftY);
      }
    prepare();
  }
  void prepare()
  {
    ref().padEdges();
    planes.build(ref(), 0);
    est().setPictures(core.vop, ref(), &planes.h, &planes.v, &planes.hv, cur());
    for (uint32_t i = 0; i < est().columns * est().rows; ++i) {
      JQ_Macroblock& mb = est().records[i];
      for (int k = 0; k < 4; ++k) {
        mb.vector[k] = mb.vectorDiff[k] = {0, 0};
        mb.blockCost[k] = 0;
      }
      mb.mode = JQ_MB_INTER;
    }
  }
  void fill(JQ_Picture& p, uint8_t value)
  {
    const ptrdiff_t m = static_cast<ptrdiff_t>(32) * p.pitch + 32;
    std::fill(p.planeY - m, p.planeY - m + static_cast<ptrdiff_t>(p.pitch) * p.rows, value);
    for (int y = 0; y < p.codedHeight() / 2; ++y)
      for (int x = 0; x < p.codedWidth() / 2; ++x) p.planeU[y * p.pitch / 2 + x] = p.planeV[y * p.pitch / 2 + x] = value;
  }
  int32_t estimate(int32_t limit = 100000, int32_t* total = nullptr)
  {
    int32_t t = 0;
    return est().estimatePPicture(core.vop, ref(), planes.h, planes.v, planes.hv, cur(), limit, total ? total : &t);
  }
  JQ_MotionEstimator& est() { return *core.motionEstimator; }
  JQ_EncoderCore core;
  PhasePlanes planes;
};

TEST_P(MotionFixture, HalfSampleSearchFindsTheShift)
{
  make(176, 144);
  fillReference(3, -2);  // current(x, y) = reference(x + 3, y - 2)
  estimate();
  const JQ_Macroblock& mb = est().records[2 * est().columns + 4];
  EXPECT_EQ(mb.vector[0].x, 6);
  EXPECT_EQ(mb.vector[0].y, -4);
  // The first macroblock's predictor is (0, 0): its difference is its vector.
  const JQ_Macroblock& first = est().records[0];
  EXPECT_EQ(first.vectorDiff[0].x, first.vector[0].x);
  EXPECT_EQ(first.vectorDiff[0].y, first.vector[0].y);
}

TEST_P(MotionFixture, QuarterSampleSearchFindsTheShift)
{
  make(176, 144, 1, 0, true);
  fillReference(-2, 1);
  core.vop.quarterPel = 1;
  estimate();
  const JQ_Macroblock& mb = est().records[3 * est().columns + 5];
  EXPECT_EQ(mb.vector[0].x, -8);
  EXPECT_EQ(mb.vector[0].y, 4);
}

TEST_P(MotionFixture, ZeroBonusUpToNinetySixQ)
{
  make(64, 48);
  for (int extra : {0, 1}) {
    fill(ref(), 100);
    fill(cur(), 100);
    prepare();
    core.vop.quantiser = 2;  // 96 Q samples fit the macroblock
    const int32_t Q = core.vop.quantiser;
    const int32_t sad = 96 * Q + extra;
    for (int i = 0; i < sad; ++i) cur().planeY[(i / 16) * cur().pitch + i % 16] = 101;
    JQ_Vector v, d;
    const int32_t cost = est().searchMacroblockHalfPel(0, 0, &v, &d);
    EXPECT_EQ(v.x, 0);
    EXPECT_EQ(v.y, 0);
    // (0, 0) against predictor (0, 0): 1 bit per component.
    EXPECT_EQ(cost, sad + 2 * Q * 2 - (extra == 0 ? est().zeroBias : 0)) << extra;
  }
}

TEST_P(MotionFixture, SearchPaths)
{
  // Flat pictures: every candidate costs its SAD of 0 plus its rate, so no
  // move is ever taken and the path shows in the candidate count.
  make(64, 48);
  fill(ref(), 90);
  fill(cur(), 90);
  prepare();
  JQ_MotionEstimator& e = est();
  JQ_Vector v, d;
  // Macroblock (1, 1): A, B, C all (0, 0) and equal to the stored vector.
  e.searchMacroblockHalfPel(1, 1, &v, &d);
  const uint32_t skipped = e.lastEvaluations;
  EXPECT_EQ(skipped, 1u + 1 + 1 + 3 + 4 + 8);  // no descent
  e.records[1 * e.columns + 1].vector[0] = {2, 0};
  e.searchMacroblockHalfPel(1, 1, &v, &d);
  EXPECT_EQ(e.lastEvaluations, skipped + 4);  // one descent round
  EXPECT_EQ(v.x, 0);
  // An 8x8 search whose start costs 63 or less runs the ring alone.
  e.searchBlockHalfPel(1, 1, 3, {0, 0}, &v, &d);
  EXPECT_EQ(e.lastEvaluations, 1u + 8);
  core.vop.quarterPel = 1;
  e.searchBlockQpel(3, 3, 0, 0, &v, &d, 0);
  EXPECT_EQ(e.lastEvaluations, 1u + 8 + 8);
}

TEST_P(MotionFixture, GlobalMotionTakesOverWithinTheBias)
{
  // Flat pictures; the left neighbour makes the predictor (2, 0), which
  // the search keeps (C16 = 4 Q) while global motion without warping points
  // costs the co-located SAD 0 + 4 Q: G <= C16 + 4 Q gives mcsel 1.
  make(64, 48);
  fill(ref(), 90);
  fill(cur(), 90);
  prepare();
  JQ_MotionEstimator& e = est();
  e.zeroBias = 0;
  core.vop.vopType = JQ_VOP_S;
  core.vop.quantiser = 5;
  e.warpingPoints = 0;
  e.records[0].vector[1] = {2, 0};
  JQ_Macroblock& mb = e.records[1];
  EXPECT_EQ(e.decidePMacroblock(mb, 0, 1), 4 * 5);
  EXPECT_EQ(mb.mcsel, 1);
  EXPECT_EQ(mb.mode, JQ_MB_INTER);
  EXPECT_EQ(mb.vector[0].x, 0);
  EXPECT_EQ(mb.vectorDiff[0].x, 0);
  // The same macroblock in a P-VOP keeps its own vector.
  core.vop.vopType = JQ_VOP_P;
  e.records[0].vector[1] = {2, 0};
  EXPECT_EQ(e.decidePMacroblock(mb, 0, 1), 4 * 5);
  EXPECT_EQ(mb.mcsel, 0);
  EXPECT_EQ(mb.vector[0].x, 2);
}

TEST_P(MotionFixture, WindowLimits)
{
  // f_code 1 keeps every component in [-32, 31] even for a 20-pixel pan.
  make(352, 288);
  fillReference(20, 0);
  estimate();
  for (uint32_t i = 0; i < est().columns * est().rows; ++i)
    for (int k = 0; k < 4; ++k) {
      EXPECT_GE(est().records[i].vector[k].x, -32);
      EXPECT_LE(est().records[i].vector[k].x, 31);
    }
}

TEST_P(MotionFixture, RestrictedVectorsStayInsideThePicture)
{
  make(176, 144, 1, 1);
  est().unrestricted = 0;
  fillReference(-5, 4);
  estimate();
  for (uint32_t r = 0; r < est().rows; ++r)
    for (uint32_t c = 0; c < est().columns; ++c) {
      const JQ_Macroblock& mb = est().records[r * est().columns + c];
      if (mb.mode == JQ_MB_INTRA) continue;
      const int32_t x2 = 32 * static_cast<int32_t>(c) + mb.vector[0].x, y2 = 32 * static_cast<int32_t>(r) + mb.vector[0].y;
      EXPECT_GE(x2, 0);
      EXPECT_GE(y2, 0);
      EXPECT_LE(x2, 2 * (176 - 16));
      EXPECT_LE(y2, 2 * (144 - 16));
      EXPECT_NE(mb.mode, JQ_MB_INTER4V);
    }
}

TEST_P(MotionFixture, FcodeAdaptation)
{
  make(176, 144, 3);
  fillReference(1, 1);
  core.vop.fcodeForward = 3;
  estimate();
  EXPECT_EQ(core.vop.fcodeForward, 1);
  EXPECT_LE(est().largest, 30);
  EXPECT_GE(est().smallest, -31);
  // Without adaptation (video packets) the configured f_code stays.
  est().adaptFcode = false;
  core.vop.fcodeForward = 3;
  estimate();
  EXPECT_EQ(core.vop.fcodeForward, 3);
}

TEST_P(MotionFixture, SceneCutStopsThePass)
{
  make(176, 144);
  fillReference();
  std::mt19937 rng(5);
  for (int y = 0; y < 144; ++y)
    for (int x = 0; x < 176; ++x) cur().planeY[y * cur().pitch + x] = static_cast<uint8_t>(rng() & 0xF0);
  JQ_Macroblock& last = est().records[est().columns * est().rows - 1];
  last.cost = 12345;
  int32_t total = -1;
  EXPECT_EQ(estimate(5, &total), 1);
  EXPECT_EQ(est().intraCount, 5);
  EXPECT_EQ(last.cost, 12345);
  EXPECT_EQ(last.mode, JQ_MB_INTER);
  EXPECT_GT(total, 0);
}

TEST_P(MotionFixture, CompensationReadsThePhasePictures)
{
  make(64, 48);
  fillReference();
  // Distinct content in the horizontal picture.
  for (int y = 0; y < 48; ++y)
    for (int x = -1; x < 64; ++x) planes.h.planeY[y * planes.h.pitch + x] = static_cast<uint8_t>(x * 3 + y);
  std::vector<uint8_t> source(cur().planeY, cur().planeY + static_cast<ptrdiff_t>(48) * cur().pitch);
  JQ_Macroblock& mb = est().records[1 * est().columns + 2];
  mb.mode = JQ_MB_INTER;
  mb.vector[0] = {-1, 0};
  core.vop.vopType = JQ_VOP_P;
  alignas(16) JQ_Blocks residual;
  ASSERT_EQ(est().compensateP(mb, 2, 1, residual), 0);
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 64; ++i) {
      const int y = 16 + 8 * (k >> 1) + i / 8, x = 32 + 8 * (k & 1) + i % 8;
      const int pred = planes.h.planeY[y * planes.h.pitch + x - 1];
      EXPECT_EQ(cur().planeY[y * cur().pitch + x], pred);
      EXPECT_EQ(residual[k][i], source[y * cur().pitch + x] - pred);
    }
  // S-VOP global-motion macroblock without warping points: co-located.
  core.vop.vopType = JQ_VOP_S;
  core.vop.warpingPoints = 0;
  mb.mcsel = 1;
  ASSERT_EQ(est().compensateP(mb, 0, 0, residual), 0);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(cur().planeY[(i / 8) * cur().pitch + i % 8], ref().planeY[(i / 8) * ref().pitch + i % 8]);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(cur().planeU[(i / 8) * cur().pitch / 2 + i % 8], ref().planeU[(i / 8) * ref().pitch / 2 + i % 8]);
}

TEST_P(MotionFixture, QuarterSampleCompensationMatchesTheInterpolator)
{
  make(64, 48, 1, 0, true);
  fillReference(1, 0);
  core.vop.quarterPel = 1;
  JQ_Macroblock& mb = est().records[1 * est().columns + 1];
  mb.mode = JQ_MB_INTER;
  mb.vector[0] = {-3, 5};
  alignas(16) uint8_t expected[256];
  JQ_kernels.interpolate16x16Qpel(ref().planeY, 64 - 3, 64 + 5, expected, 0, ref().pitch);
  alignas(16) JQ_Blocks residual;
  ASSERT_EQ(est().compensatePQpel(mb, 1, 1, residual), 0);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(cur().planeY[(16 + i / 16) * cur().pitch + 16 + i % 16], expected[i]);
  // Chroma vector (-1, 1): the horizontal-and-vertical average, up-left by one.
  const int cs = ref().pitch / 2;
  for (int i = 0; i < 64; ++i) {
    const int y = 8 + i / 8, x = 8 + i % 8;
    const uint8_t* s = ref().planeU + (y + 0) * cs + x - 1;
    EXPECT_EQ(cur().planeU[y * cs + x], (s[0] + s[1] + s[cs] + s[cs + 1] + 2) >> 2);
  }
}

TEST_P(MotionFixture, FourVectorsWinTiesWithTheSixteenBySixteenCost)
{
  // Shifted texture with a little noise at small quantisers: the full
  // decision's four-vector cost (block costs + 5 Q) now and then equals the
  // 16x16 cost exactly, and an equal cost takes the four vectors.
  make(176, 144);
  int ties = 0;
  for (int shift = 0; shift < 6; ++shift) {
    JQ_Picture& r = ref();
    JQ_Picture& c = cur();
    uint32_t seed = 1234 + shift;
    for (int y = 0; y < r.codedHeight(); ++y)
      for (int x = 0; x < r.codedWidth(); ++x) {
        seed = seed * 1103515245u + 12345u;
        r.planeY[y * r.pitch + x] = texture(x, y);
        c.planeY[y * c.pitch + x] = static_cast<uint8_t>(texture(x + shift % 3, y - shift / 3) + ((seed >> 16) & 3));
      }
    for (int q : {1, 2}) {
      prepare();
      core.vop.quantiser = static_cast<uint8_t>(q);
      estimate();
      for (uint32_t i = 0; i < est().columns * est().rows; ++i) {
        const JQ_Macroblock& mb = est().records[i];
        if (mb.mode != JQ_MB_INTER && mb.mode != JQ_MB_INTER4V) continue;
        const int32_t C4 = mb.blockCost[0] + mb.blockCost[1] + mb.blockCost[2] + mb.blockCost[3] + 5 * q;
        ties += C4 == mb.cost;
        EXPECT_EQ(mb.mode, mb.cost < C4 ? JQ_MB_INTER : JQ_MB_INTER4V) << "shift " << shift << " Q " << q << " mb " << i;
      }
    }
  }
  EXPECT_GT(ties, 0);
}

INSTANTIATE_TEST_SUITE_P(Levels, MotionFixture, ::testing::Values(0u, 1u, 3u, 7u));

}  // namespace
