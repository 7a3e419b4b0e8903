// Texture coder, intra DC/AC prediction and vector differences.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "JQ_DefaultQuantMatrices.h"
#include "JQ_Picture.h"
#include "JQ_TextureCoder.h"
#include "KernelTestSupport.h"

namespace {

void useLevel(uint32_t level)
{
  JQ_initKernelTable();
  JQ_selectKernels(level, &JQ_kernels);
}

// Test-side H.263 inverse quantisation (ISO/IEC 14496-2 7.4.4.1).
void dequantH263(const int16_t* levels, int16_t* out, int qp, int dcScaler, bool intra)
{
  for (int i = 0; i < 64; ++i) {
    const int l = levels[i];
    if (intra && i == 0) {
      out[0] = static_cast<int16_t>(l * dcScaler);
      continue;
    }
    const int a = l == 0 ? 0 : qp * (2 * std::abs(l) + 1) - ((qp & 1) ? 0 : 1);
    out[i] = static_cast<int16_t>(std::clamp(l < 0 ? -a : a, -2048, 2047));
  }
}

struct PictureFixture {
  JQ_Picture picture;
  PictureFixture(int w = 48, int h = 32)
  {
    picture.allocate(w, h, 2, w, h);
  }
  uint8_t& luma(int x, int y) { return picture.planeY[y * picture.pitch + x]; }
  uint8_t* blockOrigin(int c, int r, int k)
  {
    const int P = picture.pitch;
    if (k < 4) return picture.planeY + (16 * r + 8 * (k >> 1)) * P + 16 * c + 8 * (k & 1);
    return (k == 4 ? picture.planeU : picture.planeV) + 8 * r * (P / 2) + 8 * c;
  }
  int stride(int k) const { return k < 4 ? picture.pitch : picture.pitch / 2; }
  void fillRandom(std::mt19937& rng)
  {
    const int P = picture.pitch;
    for (int y = 0; y < picture.height; ++y)
      for (int x = 0; x < picture.width; ++x) picture.planeY[y * P + x] = static_cast<uint8_t>(rng() & 255);
    for (int y = 0; y < picture.height / 2; ++y)
      for (int x = 0; x < picture.width / 2; ++x) {
        picture.planeU[y * (P / 2) + x] = static_cast<uint8_t>(rng() & 255);
        picture.planeV[y * (P / 2) + x] = static_cast<uint8_t>(rng() & 255);
      }
  }
};

TEST(TextureCoder, MatricesAndDcScalers)
{
  JQ_TextureCoder mpeg(1, nullptr, nullptr, false, false);
  EXPECT_EQ(mpeg.matrices.useMatrices, 1);
  const int16_t intraStart[] = {8, 17, 18, 19, 21, 23, 25, 27};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(mpeg.intraMatrix[i], intraStart[i]);
  EXPECT_EQ(mpeg.intraMatrix[63], 45);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(mpeg.interMatrix[i], 16 + i);
  EXPECT_EQ(mpeg.interMatrix[63], 33);
  EXPECT_EQ(mpeg.matrices.interMatrix, JQ_defaultInterMatrix);
  JQ_TextureCoder h263(0, JQ_defaultIntraMatrix, JQ_defaultInterMatrix, false, false);
  EXPECT_EQ(h263.matrices.useMatrices, 0);
  EXPECT_EQ(h263.intraMatrix, nullptr);
  const uint32_t qp[] = {1, 4, 5, 8, 9, 24, 25, 31};
  const uint32_t luma[] = {8, 8, 10, 16, 17, 32, 34, 46};
  const uint32_t chroma[] = {8, 8, 9, 10, 11, 18, 19, 25};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(JQ_lumaDcScaler(qp[i]), luma[i]) << qp[i];
    EXPECT_EQ(JQ_chromaDcScaler(qp[i]), chroma[i]) << qp[i];
  }
}

class TextureLevels : public ::testing::TestWithParam<uint32_t> {};

// The samples written back are the decoder's: our dequantisation, the
// level's inverse DCT and a clipped store.
TEST_P(TextureLevels, IntraAndInterReconstructionIsTheDecoders)
{
  useLevel(GetParam());
  std::mt19937 rng(7 + GetParam());
  for (int qp : {1, 2, 7, 12, 31}) {
    PictureFixture f;
    f.fillRandom(rng);
    JQ_TextureCoder coder(0, nullptr, nullptr, false, false);
    alignas(16) JQ_Blocks work, levels;
    coder.codeIntra(static_cast<uint32_t>(qp), 1, 1, f.picture, work, levels);
    for (int k = 0; k < 6; ++k) {
      alignas(16) int16_t block[64];
      dequantH263(levels[k], block, qp, static_cast<int>(k < 4 ? JQ_lumaDcScaler(qp) : JQ_chromaDcScaler(qp)), true);
      JQ_kernels.idct(block);
      const uint8_t* o = f.blockOrigin(1, 1, k);
      for (int i = 0; i < 64; ++i)
        ASSERT_EQ(o[(i / 8) * f.stride(k) + i % 8], std::clamp<int>(block[i], 0, 255)) << qp << " " << k;
    }
    // Inter: the prediction plus the decoded residual.
    uint8_t prediction[6][64];
    for (int k = 0; k < 6; ++k) {
      uint8_t* o = f.blockOrigin(2, 0, k);
      for (int i = 0; i < 64; ++i) {
        prediction[k][i] = o[(i / 8) * f.stride(k) + i % 8];
        work[k][i] = static_cast<int16_t>(static_cast<int>(rng() % 161) - 80);
      }
    }
    const uint32_t pattern = coder.codeInter(static_cast<uint32_t>(qp), 2, 0, f.picture, work, levels);
    for (int k = 0; k < 6; ++k) {
      alignas(16) int16_t block[64];
      dequantH263(levels[k], block, qp, 0, false);
      bool any = false;
      for (int i = 0; i < 64; ++i) any |= levels[k][i] != 0;
      EXPECT_EQ(((pattern >> (5 - k)) & 1) != 0, any);
      if (any) JQ_kernels.idct(block);
      const uint8_t* o = f.blockOrigin(2, 0, k);
      for (int i = 0; i < 64; ++i)
        ASSERT_EQ(o[(i / 8) * f.stride(k) + i % 8], std::clamp<int>(prediction[k][i] + (any ? block[i] : 0), 0, 255));
    }
  }
}

TEST_P(TextureLevels, ZeroResidualLeavesPredictionAndPatternZero)
{
  useLevel(GetParam());
  PictureFixture f;
  std::mt19937 rng(3);
  f.fillRandom(rng);
  JQ_Picture copy;
  copy.allocate(48, 32, 2, 48, 32);
  copy.copyFrom(&f.picture);
  JQ_TextureCoder coder(0, nullptr, nullptr, false, false);
  alignas(16) JQ_Blocks work = {}, levels;
  for (int k = 0; k < 6; ++k)
    for (int i = 0; i < 64; ++i) work[k][i] = static_cast<int16_t>((i % 3) - 1);  // quantises to zero
  EXPECT_EQ(coder.codeInter(8, 1, 0, f.picture, work, levels), 0u);
  EXPECT_EQ(std::memcmp(copy.planeY - 32 * copy.pitch, f.picture.planeY - 32 * f.picture.pitch,
                        static_cast<size_t>(copy.pitch) * 96),
            0);
  // Only block 0 carries a residual: pattern bit 5.
  for (int i = 0; i < 64; ++i) work[0][i] = static_cast<int16_t>(i & 1 ? 60 : -60);
  for (int k = 1; k < 6; ++k) std::memset(work[k], 0, sizeof work[k]);
  EXPECT_EQ(coder.codeInter(2, 1, 0, f.picture, work, levels), 32u);
}

TEST_P(TextureLevels, ShortHeaderClipsLevels)
{
  useLevel(GetParam());
  PictureFixture f;
  // Block 0: black; block 1: white; block 2: a strong vertical edge.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) f.luma(x, y) = y < 8 ? (x < 8 ? 0 : 255) : ((x & 7) < 4 ? 0 : 255);
  JQ_TextureCoder coder(0, nullptr, nullptr, false, false);
  alignas(16) JQ_Blocks work, levels;
  const uint32_t cbp = coder.codeIntraShortHeader(1, 0, 0, f.picture, work, levels);
  EXPECT_EQ(levels[0][0], 1);
  EXPECT_EQ(levels[1][0], 254);
  EXPECT_EQ(f.luma(3, 3), 1);    // reconstructed from DC 1, as sent
  EXPECT_EQ(f.luma(12, 3), 254);
  EXPECT_EQ(levels[2][1], -127);  // 462 before the clip
  EXPECT_EQ(f.picture.grid->macroblocks[0].cbp, cbp);
  EXPECT_TRUE(cbp & 8u);
  for (int k = 0; k < 6; ++k)
    for (int i = 1; i < 64; ++i) ASSERT_LE(std::abs(levels[k][i]), 127);
  // Inter: every level within +-127, reconstruction from the clipped levels.
  for (int k = 0; k < 6; ++k)
    for (int i = 0; i < 64; ++i) work[k][i] = static_cast<int16_t>(i == 0 ? 2000 : (i == 9 ? -900 : 0));
  coder.codeInterShortHeader(1, 1, 0, f.picture, work, levels);
  for (int k = 0; k < 6; ++k)
    for (int i = 0; i < 64; ++i) ASSERT_LE(std::abs(levels[k][i]), 127);
}

TEST_P(TextureLevels, MotionFilter)
{
  useLevel(GetParam());
  JQ_TextureCoder coder(0, nullptr, nullptr, false, true);
  JQ_Macroblock mb{};
  mb.mode = JQ_MB_INTER;
  mb.vector[0] = {12, -3};
  EXPECT_EQ(coder.motionFilterZone(mb), 4);
  mb.vector[0] = {5, -5};
  EXPECT_EQ(coder.motionFilterZone(mb), 0);
  mb.mode = JQ_MB_INTER4V;
  mb.vector[0] = {25, 0};
  mb.vector[1] = {7, 0};
  mb.vector[2] = mb.vector[3] = {0, 0};
  EXPECT_EQ(coder.motionFilterZone(mb), 5);

  // Zone 4 on a residual whose levels are all non-zero at QP 1.
  PictureFixture f;
  f.picture.grid->macroblocks[0].mode = JQ_MB_INTER;
  f.picture.grid->macroblocks[0].vector[0] = {12, -3};
  alignas(16) JQ_Blocks work, levels, plainLevels;
  auto fill = [&] {
    std::mt19937 rng(11);
    for (int k = 0; k < 6; ++k)
      for (int i = 0; i < 64; ++i) work[k][i] = static_cast<int16_t>(static_cast<int>(rng() % 401) - 200);
  };
  fill();
  JQ_TextureCoder plain(0, nullptr, nullptr, false, false);
  plain.codeInter(1, 0, 0, f.picture, work, plainLevels);
  fill();
  const uint32_t pattern = coder.codeInter(1, 0, 0, f.picture, work, levels);
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(levels[k][2 * 8 + 3], 0);
    EXPECT_EQ(levels[k][1 * 8 + 3], plainLevels[k][1 * 8 + 3]);
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c)
        if (r + c > 4) ASSERT_EQ(levels[k][r * 8 + c], 0);
  }
  EXPECT_EQ(pattern, 63u);

  // Interlaced zone whatever the vector.
  JQ_TextureCoder interlaced(0, nullptr, nullptr, true, true);
  fill();
  interlaced.codeInter(1, 0, 0, f.picture, work, levels);
  for (int k = 0; k < 6; ++k)
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) {
        const bool keep = (r < 2 && c <= 2) || (r >= 2 && r < 4 && c <= 1) || (r >= 4 && c == 0);
        if (!keep) ASSERT_EQ(levels[k][r * 8 + c], 0) << r << "," << c;
      }
}

TEST(TextureCoder, FieldDctDecision)
{
  alignas(16) JQ_Blocks b = {};
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 64; ++i) b[k][i] = static_cast<int16_t>(((i / 8) & 1) ? 200 : 20);
  EXPECT_EQ(JQ_TextureCoder::decideFieldDct(b), 1);
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(b[0][i], 20);
    ASSERT_EQ(b[1][i], 20);
    ASSERT_EQ(b[2][i], 200);
    ASSERT_EQ(b[3][i], 200);
  }
  // A smooth vertical ramp: F = D would not be strictly greater.
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 64; ++i) b[k][i] = 5;
  EXPECT_EQ(JQ_TextureCoder::decideFieldDct(b), 0);
  // Interlaced coder: the macroblock's flag follows the decision.
  useLevel(0);
  PictureFixture f;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) f.luma(x, y) = (y & 1) ? 220 : 30;
  JQ_TextureCoder coder(0, nullptr, nullptr, true, false);
  alignas(16) JQ_Blocks work, levels;
  coder.codeIntra(4, 0, 0, f.picture, work, levels);
  EXPECT_EQ(f.picture.grid->macroblocks[0].dctType, 1);
  EXPECT_NEAR(f.luma(5, 1), 220, 2);
  EXPECT_NEAR(f.luma(5, 2), 30, 2);
}

INSTANTIATE_TEST_SUITE_P(Levels, TextureLevels, ::testing::ValuesIn(jqtest::kLevels));

// --- Intra DC/AC prediction ---------------------------------------------

struct Grid {
  uint32_t columns, rows;
  std::vector<JQ_Macroblock> mbs;
  Grid(uint32_t c, uint32_t r) : columns(c), rows(r), mbs(c * r) {}
  JQ_Macroblock& at(uint32_t c, uint32_t r) { return mbs[r * columns + c]; }
};

int32_t roundDiv(int32_t x, int32_t d) { return (x + (x > 0 ? d / 2 : x < 0 ? -(d / 2) : 0)) / d; }

TEST(IntraPrediction, DefaultPredictorsTieAndScaling)
{
  useLevel(0);
  Grid g(2, 1);
  JQ_TextureCoder coder(0, nullptr, nullptr, false, false);
  coder.setMacroblocks(g.mbs.data());
  // The first intra macroblock: DC 128 at scaler 8.
  JQ_Macroblock& first = g.at(0, 0);
  first.mode = JQ_MB_INTRA;
  first.qp = 4;
  for (int k = 0; k < 6; ++k) first.levels[k][0] = static_cast<int16_t>(100 + k);
  coder.predictIntra(4, 0, 0, 2, first.levels);
  EXPECT_EQ(first.levels[0][0], 100 - 128);
  EXPECT_EQ(first.levels[4][0], 104 - 128);
  EXPECT_EQ(first.levels[5][0], 105 - 128);
  EXPECT_EQ(first.levels[1][0], 101 - 100);  // from own block 0 (tie: left)
  EXPECT_EQ(first.predictionDirection[1], 2);

  // Left neighbour inter: blocks 0 and 2 take the default predictor.
  first.mode = JQ_MB_INTER;
  JQ_Macroblock& mb = g.at(1, 0);
  mb.mode = JQ_MB_INTRA;
  mb.qp = 4;
  for (int k = 0; k < 6; ++k) mb.levels[k][0] = 90;
  coder.predictIntra(4, 1, 0, 2, mb.levels);
  EXPECT_EQ(mb.levels[0][0], 90 - 128);
  EXPECT_EQ(mb.levels[2][0], 90 - 90);  // above it lies own block 0

  // Neighbour QP 10, current QP 4, stored -3 in the first column -> -8.
  first.mode = JQ_MB_INTRA;
  first.qp = 10;
  std::memset(first.predictors, 0, sizeof first.predictors);
  for (int k = 0; k < 6; ++k) first.predictors[k][0] = 1024;
  first.predictors[1][8] = -3;  // block 1, level at raster position 8
  std::memset(mb.levels, 0, sizeof mb.levels);
  for (int k = 0; k < 6; ++k) mb.levels[k][0] = 128;
  mb.levels[0][8] = -8;
  coder.predictIntra(4, 1, 0, 2, mb.levels);
  EXPECT_EQ(mb.predictionDirection[0], 2);
  EXPECT_EQ(mb.levels[0][8], 0);  // -8 - (-8)
  EXPECT_NE(mb.scan[0], 0);       // ac_pred_flag
}

TEST(IntraPrediction, NegativeBenefitKeepsAcButPredictsDc)
{
  useLevel(0);
  Grid g(2, 1);
  JQ_TextureCoder coder(0, nullptr, nullptr, false, false);
  coder.setMacroblocks(g.mbs.data());
  JQ_Macroblock& left = g.at(0, 0);
  left.mode = JQ_MB_INTRA;
  left.qp = 4;
  for (int k = 0; k < 6; ++k) {
    left.predictors[k][0] = 1024;
    for (int j = 8; j < 15; ++j) left.predictors[k][j] = 20;  // strong first columns
  }
  JQ_Macroblock& mb = g.at(1, 0);
  mb.mode = JQ_MB_INTRA;
  mb.qp = 4;
  std::memset(mb.levels, 0, sizeof mb.levels);
  for (int k = 0; k < 6; ++k) mb.levels[k][0] = 130;
  mb.levels[3][5] = 1;
  coder.predictIntra(4, 1, 0, 2, mb.levels);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(mb.predictionDirection[k], 0);
  EXPECT_EQ(mb.levels[0][0], 2);
  EXPECT_EQ(mb.levels[0][8], 0);
  EXPECT_EQ(mb.scan[0], 0);
  EXPECT_EQ(mb.cbp, 4u);  // recomputed: block 3 has an AC level
}

// Decoder side of clause 7.4.3 over random macroblocks restores the levels.
TEST(IntraPrediction, InversePredictionRestoresLevels)
{
  useLevel(0);
  std::mt19937 rng(5);
  for (int round = 0; round < 20; ++round) {
    Grid g(4, 3);
    JQ_TextureCoder coder(0, nullptr, nullptr, false, false);
    coder.setMacroblocks(g.mbs.data());
    const uint32_t startIndex = rng() % 6;
    coder.setPacketStart(startIndex % 4, startIndex / 4);
    std::vector<std::array<std::array<int16_t, 64>, 6>> original(12);
    for (uint32_t i = 0; i < 12; ++i) {
      JQ_Macroblock& mb = g.mbs[i];
      mb.mode = (rng() % 4) ? JQ_MB_INTRA : JQ_MB_INTER;
      mb.qp = static_cast<uint8_t>(1 + rng() % 31);
      for (int k = 0; k < 6; ++k)
        for (int p = 0; p < 64; ++p) {
          const bool edge = p < 8 || p % 8 == 0;
          mb.levels[k][p] = static_cast<int16_t>(p == 0 ? 20 + rng() % 200 : (edge && rng() % 2) ? int(rng() % 21) - 10 : 0);
          original[i][k][p] = mb.levels[k][p];
        }
      coder.predictIntra(mb.qp, i % 4, i / 4, 4, mb.levels);
    }
    // Decoder: reconstructed neighbours' values, same availability rules.
    const uint32_t S = startIndex;
    for (uint32_t i = 0; i < 12; ++i) {
      JQ_Macroblock& mb = g.mbs[i];
      if (mb.mode != JQ_MB_INTRA) continue;
      const uint32_t c = i % 4, r = i / 4;
      auto neighbour = [&](int dc, int dr) -> int {
        const int nc = int(c) + dc, nr = int(r) + dr;
        if (nc < 0 || nr < 0) return -1;
        const int idx = nr * 4 + nc;
        if (idx < int(S) || g.mbs[idx].mode != JQ_MB_INTRA) return -1;
        return idx;
      };
      const int L = neighbour(-1, 0), U = neighbour(0, -1), UL = neighbour(-1, -1);
      const bool acPred = mb.scan[0] != 0;
      for (int k = 0; k < 6; ++k) {
        const int scaler = int(k < 4 ? JQ_lumaDcScaler(mb.qp) : JQ_chromaDcScaler(mb.qp));
        // (mb index or -2 for own, block)
        struct Ref { int mb, block; };
        Ref A, B, C;
        switch (k) {
          case 0: A = {L, 1}; B = {UL, 3}; C = {U, 2}; break;
          case 1: A = {-2, 0}; B = {U, 2}; C = {U, 3}; break;
          case 2: A = {L, 3}; B = {L, 1}; C = {-2, 0}; break;
          case 3: A = {-2, 2}; B = {-2, 0}; C = {-2, 1}; break;
          default: A = {L, k}; B = {UL, k}; C = {U, k}; break;
        }
        auto dcOf = [&](Ref x) -> int {
          if (x.mb == -1) return 1024;
          const int idx = x.mb == -2 ? int(i) : x.mb;
          const int q = g.mbs[idx].qp;
          return original[idx][x.block][0] * int(x.block < 4 ? JQ_lumaDcScaler(q) : JQ_chromaDcScaler(q));
        };
        const int fa = dcOf(A), fb = dcOf(B), fc = dcOf(C);
        const bool vertical = std::abs(fa - fb) < std::abs(fb - fc);
        const Ref X = vertical ? C : A;
        const int dc = mb.levels[k][0] + roundDiv(vertical ? fc : fa, scaler);
        ASSERT_EQ(dc, original[i][k][0]) << round << " mb " << i << " block " << k;
        for (int j = 1; j < 8; ++j) {
          const int pos = vertical ? j : 8 * j;
          int level = mb.levels[k][pos];
          if (acPred && X.mb != -1) {
            const int idx = X.mb == -2 ? int(i) : X.mb;
            const int stored = original[idx][X.block][pos];
            if (stored) level += roundDiv(g.mbs[idx].qp * stored, mb.qp);
          }
          ASSERT_EQ(level, original[i][k][pos]) << round << " mb " << i << " block " << k << " pos " << pos;
        }
      }
    }
  }
}

// --- Vector differences ---------------------------------------------------

TEST(VectorDifferences, CandidatesInsideThePacket)
{
  Grid g(3, 2);
  JQ_TextureCoder coder(0, nullptr, nullptr, false, false);
  coder.setMacroblocks(g.mbs.data());
  const JQ_Vector v[6] = {{2, 4}, {6, -2}, {10, 8}, {-4, 6}, {1, 1}, {3, -3}};
  for (int i = 0; i < 6; ++i) {
    g.mbs[i].mode = JQ_MB_INTER;
    g.mbs[i].vector[0] = v[i];
  }
  // Row 0 with the packet at 0: one candidate (left) -> that vector.
  coder.computeMotionDifferences(1, 0, 3);
  EXPECT_EQ(g.mbs[1].vectorDiff[0].x, 6 - 2);
  EXPECT_EQ(g.mbs[1].vectorDiff[0].y, -2 - 4);
  // (0, 1): above and above-right -> median(0, above, above-right).
  coder.computeMotionDifferences(0, 1, 3);
  EXPECT_EQ(g.mbs[3].vectorDiff[0].x, -4 - std::max(0, std::min(2, 6)));
  EXPECT_EQ(g.mbs[3].vectorDiff[0].y, 6 - 0);  // median(0, 4, -2) = 0
  // Last column: left and above only, never above-right.
  coder.computeMotionDifferences(2, 1, 3);
  EXPECT_EQ(g.mbs[5].vectorDiff[0].x, 3 - 1);  // median(1, 10, 0) = 1
  EXPECT_EQ(g.mbs[5].vectorDiff[0].y, -3 - 1); // median(1, 8, 0) = 1
  // Packet starting at (2, 0): (1, 1)'s upper neighbour (1) precedes it;
  // left (3) and above-right (2) -> median(left, 0, above-right).
  coder.setPacketStart(2, 0);
  coder.computeMotionDifferences(1, 1, 3);
  EXPECT_EQ(g.mbs[4].vectorDiff[0].x, 1 - 0);  // median(-4, 0, 10)
  EXPECT_EQ(g.mbs[4].vectorDiff[0].y, 1 - 6);  // median(6, 0, 8)
  // The first macroblock of a packet sends its vector; mode 0 clears the rest.
  g.mbs[2].vectorDiff[1] = g.mbs[2].vectorDiff[2] = g.mbs[2].vectorDiff[3] = {9, 9};
  coder.computeMotionDifferences(2, 0, 3);
  EXPECT_EQ(g.mbs[2].vectorDiff[0].x, 10);
  EXPECT_EQ(g.mbs[2].vectorDiff[0].y, 8);
  for (int k = 1; k < 4; ++k) EXPECT_EQ(g.mbs[2].vectorDiff[k].x, 0);
  // Four vectors at a packet start: a, b - a, c - median(0, a, b), d - median(c, a, b).
  JQ_Macroblock& m = g.mbs[2];
  m.mode = JQ_MB_INTER4V;
  const JQ_Vector a{4, 2}, b{8, -6}, c{-2, 10}, d{6, 6};
  m.vector[0] = a, m.vector[1] = b, m.vector[2] = c, m.vector[3] = d;
  coder.computeMotionDifferences(2, 0, 3);
  auto med = [](int x, int y, int z) { return std::max(std::min(x, y), std::min(std::max(x, y), z)); };
  EXPECT_EQ(m.vectorDiff[0].x, a.x);
  EXPECT_EQ(m.vectorDiff[1].x, b.x - a.x);
  EXPECT_EQ(m.vectorDiff[1].y, b.y - a.y);
  EXPECT_EQ(m.vectorDiff[2].x, c.x - med(0, a.x, b.x));
  EXPECT_EQ(m.vectorDiff[2].y, c.y - med(0, a.y, b.y));
  EXPECT_EQ(m.vectorDiff[3].x, d.x - med(c.x, a.x, b.x));
  EXPECT_EQ(m.vectorDiff[3].y, d.y - med(c.y, a.y, b.y));
}

}  // namespace
