// Predictive motion searches of P macroblocks: the half-sample 16x16 and
// 8x8 searches on the reference's phase pictures and the quarter-sample
// ones on interpolated predictions. They share one candidate scheme
// (neighbour predictor, fixed candidates, cross walk, refinement rings) and
// differ in thresholds, rate halving and kernels.
#include <algorithm>
#include <cstdlib>

#include "JQ_KernelTable.h"
#include "JQ_MotionEstimator.h"
#include "JQ_MotionSearchCommon.h"
#include "JQ_VlcTables.h"

int32_t JQ_motionCodeLength(int32_t m)
{
  // The table's codes stop before the sign bit.
  return static_cast<int32_t>(JQ_mvdTable[std::min(std::abs(m), 32)].length);
}

int32_t JQ_vectorComponentBits(int32_t d, int32_t f)
{
  if (d == 0) return 1;
  const int32_t a = std::abs(d);
  if (f <= 1) return JQ_motionCodeLength(std::min(a, 32)) + 1;
  const int32_t scale = 1 << (f - 1);
  return f + JQ_motionCodeLength(std::min((a + scale - 1) >> (f - 1), 32));
}

struct JQ_MotionEstimator::Neighbourhood {
  JQ_Vector cand[3] = {};
  int32_t cost[3] = {JQ_MISSING_COST, JQ_MISSING_COST, JQ_MISSING_COST};
  bool exists[3] = {false, false, false};
  JQ_Vector predictor = {0, 0};
  int32_t c0 = JQ_MISSING_COST;
  bool uniform = false;
  bool first = false;
};

namespace {

using jqsearch::Search;

int32_t median3(int32_t a, int32_t b, int32_t c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

bool same(JQ_Vector a, JQ_Vector b) { return a.x == b.x && a.y == b.y; }

// Predictor and neighbourhood cost from the three candidates: the vector
// shared by all three, else the component-wise median with the smallest cost.
template <class N>
void combine(N* n)
{
  if (same(n->cand[0], n->cand[1]) && same(n->cand[1], n->cand[2])) {
    n->uniform = true;
    n->predictor = n->cand[0];
    n->c0 = n->cost[0];
  } else {
    n->uniform = false;
    n->predictor = {median3(n->cand[0].x, n->cand[1].x, n->cand[2].x),
                    median3(n->cand[0].y, n->cand[1].y, n->cand[2].y)};
    n->c0 = std::min({n->cost[0], n->cost[1], n->cost[2]});
  }
}

// 16x16 window in the units of the search (the quarter-sample members use
// the half-sample numbers).
void window16(Search& s, uint32_t mbx, uint32_t mby, int32_t width, int32_t height, int32_t fcode, int32_t margin)
{
  const int32_t R = 32 << (fcode - 1);
  const int32_t a = static_cast<int32_t>(mbx), b = static_cast<int32_t>(mby);
  s.xmin = std::max(-R, -32 * a - 32 + margin);
  s.xmax = std::min(R - 1, 2 * width - 32 * a - margin);
  s.ymin = std::max(-R, -32 * b - 32 + margin);
  s.ymax = std::min(R - 1, 2 * height - 32 * b - margin);
}

void window8(Search& s, uint32_t bx, uint32_t by, int32_t width, int32_t height, int32_t fcode, int32_t margin)
{
  const int32_t R = 32 << (fcode - 1);
  const int32_t a = static_cast<int32_t>(bx), b = static_cast<int32_t>(by);
  s.xmin = std::max(-R, -16 * a - 16 + margin);
  s.xmax = std::min(R - 1, 2 * width - 16 * a - margin);
  s.ymin = std::max(-R, -16 * b - 16 + margin);
  s.ymax = std::min(R - 1, 2 * height - 16 * b - margin);
}

}  // namespace

void JQ_MotionEstimator::neighbourhood16(uint32_t mbx, uint32_t mby, bool ownCostForC, Neighbourhood* n) const
{
  *n = Neighbourhood{};
  n->first = mbx == 0 && mby == 0;
  const JQ_Macroblock* left = mbx > 0 ? &records[mby * columns + mbx - 1] : nullptr;
  if (left) {
    n->cand[0] = left->vector[1];
    n->cost[0] = left->blockCost[1];
    n->exists[0] = true;
  }
  if (mby == 0) {
    n->predictor = n->cand[0];
    n->c0 = n->cost[0];
    return;
  }
  const JQ_Macroblock& up = records[(mby - 1) * columns + mbx];
  n->cand[1] = up.vector[2];
  n->cost[1] = up.blockCost[2];
  n->exists[1] = true;
  if (mbx + 1 < columns) {
    const JQ_Macroblock& upRight = records[(mby - 1) * columns + mbx + 1];
    n->cand[2] = upRight.vector[2];
    n->cost[2] = ownCostForC ? upRight.blockCost[2] : up.blockCost[2];
    n->exists[2] = true;
  }
  combine(n);
}

void JQ_MotionEstimator::neighbourhood8(uint32_t mbx, uint32_t mby, int k, bool ownCostForC, Neighbourhood* n) const
{
  *n = Neighbourhood{};
  n->first = mbx == 0 && mby == 0 && k == 0;
  const JQ_Macroblock& cur = records[mby * columns + mbx];
  const JQ_Macroblock* left = mbx > 0 ? &records[mby * columns + mbx - 1] : nullptr;
  const JQ_Macroblock* up = mby > 0 ? &records[(mby - 1) * columns + mbx] : nullptr;
  const JQ_Macroblock* upRight = mby > 0 && mbx + 1 < columns ? &records[(mby - 1) * columns + mbx + 1] : nullptr;
  auto set = [&](int i, const JQ_Macroblock* m, int block) {
    if (!m) return;
    n->cand[i] = m->vector[block];
    n->cost[i] = m->blockCost[block];
    n->exists[i] = true;
  };
  switch (k) {
    case 0:
      set(0, left, 1);
      set(1, up, 2);
      set(2, upRight, 2);
      break;
    case 1:
      set(0, &cur, 0);
      set(1, up, 3);
      set(2, upRight, 2);
      break;
    case 2:
      set(0, left, 3);
      set(1, &cur, 0);
      set(2, &cur, 1);
      break;
    default:
      set(0, &cur, 2);
      set(1, &cur, 0);
      set(2, &cur, 1);
      break;
  }
  if (k < 2 && n->exists[2] && !ownCostForC) n->cost[2] = up->blockCost[2];
  if (mby == 0 && k < 2) {
    n->predictor = n->cand[0];
    n->c0 = n->cost[0];
    return;
  }
  combine(n);
}

// --- Half-sample searches -------------------------------------------------

int32_t JQ_MotionEstimator::searchMacroblockHalfPel(uint32_t mbx, uint32_t mby, JQ_Vector* vectorOut,
                                                    JQ_Vector* mvdOut)
{
  const int32_t stride = currentPicture->pitch;
  const int32_t Q = vop->quantiser;
  const uint8_t* cur = currentPicture->planeY + static_cast<ptrdiff_t>(16 * mby) * stride + 16 * mbx;
  const ptrdiff_t origin = static_cast<ptrdiff_t>(16 * mby) * stride + 16 * mbx;
  Neighbourhood n;
  neighbourhood16(mbx, mby, false, &n);
  int32_t T = n.first ? 1024 : std::min(n.c0 + 256, 1792);
  const int32_t step = (n.predictor.x == 0 && n.predictor.y == 0 && T >= 1536 && !n.uniform) ? 4 : 2;
  const JQ_Macroblock& rec = records[mby * columns + mbx];
  const JQ_Vector stored = rec.vector[0];
  const bool skipDescent = n.uniform && same(stored, n.predictor);

  Search s;
  window16(s, mbx, mby, vop->width, vop->height, vop->fcodeForward, unrestricted ? 0 : 32);
  s.predictor = n.predictor;
  s.fcode = vop->fcodeForward;
  s.rateScale = 2 * Q;
  s.sad = [&](JQ_Vector v, uint32_t limit) -> int32_t {
    const uint8_t* p = phase[((v.x & 1) << 1) | (v.y & 1)] + origin + static_cast<ptrdiff_t>(v.y >> 1) * stride +
                       (v.x >> 1);
    return static_cast<int32_t>(JQ_kernels.sad16(cur, p, stride, limit));
  };
  s.start(s.clamp(n.predictor), JQ_MISSING_COST);
  s.tryZero(96 * Q, zeroBias, JQ_MISSING_COST);
  s.tryAt(stored);
  if (mbx > 0) s.tryAt(n.cand[0]);
  if (mby > 0) {
    s.tryAt(n.cand[1]);
    if (mbx + 1 < columns) s.tryAt(n.cand[2]);
  }
  s.crossAndDescent(step, !skipDescent);
  s.ring(1);
  if (JQ_workerSlot == 0) lastEvaluations = s.evaluations;
  *vectorOut = s.best;
  *mvdOut = {s.best.x - n.predictor.x, s.best.y - n.predictor.y};
  (void)T;
  return s.bestCost;
}

int32_t JQ_MotionEstimator::searchBlockHalfPel(uint32_t mbx, uint32_t mby, int k, JQ_Vector startVector,
                                               JQ_Vector* vectorOut, JQ_Vector* mvdOut)
{
  const int32_t stride = currentPicture->pitch;
  const int32_t Q = vop->quantiser;
  const uint32_t bx = 2 * mbx + (k & 1), by = 2 * mby + (k >> 1);
  const ptrdiff_t origin = static_cast<ptrdiff_t>(8 * by) * stride + 8 * bx;
  const uint8_t* cur = currentPicture->planeY + origin;
  Neighbourhood n;
  neighbourhood8(mbx, mby, k, false, &n);
  const int32_t T4 = n.c0 / 4;
  const int32_t E = n.first ? 128 : std::clamp(T4, 128, 256);
  const int32_t G = n.first ? 256 : std::min(T4 + 64, 448);
  const int32_t step = (n.predictor.x == 0 && n.predictor.y == 0 && G >= 384 && !n.uniform) ? 2 : 1;
  const JQ_Macroblock& rec = records[mby * columns + mbx];
  const JQ_Vector stored = rec.vector[k];
  const int32_t storedCost = rec.blockCost[k];

  Search s;
  window8(s, bx, by, vop->width, vop->height, vop->fcodeForward, unrestricted ? 0 : 16);
  s.predictor = n.predictor;
  s.fcode = vop->fcodeForward;
  s.rateScale = 2 * Q;
  s.sad = [&](JQ_Vector v, uint32_t) -> int32_t {
    const uint8_t* p = phase[((v.x & 1) << 1) | (v.y & 1)] + origin + static_cast<ptrdiff_t>(v.y >> 1) * stride +
                       (v.x >> 1);
    return static_cast<int32_t>(JQ_kernels.sad8(cur, p, stride));
  };
  s.start(startVector, JQ_MISSING_COST);
  const int32_t N = s.bestCost;
  if (N > 63 && (!same(startVector, stored) || N >= storedCost)) {
    // The predictor is charged as a zero difference, 1 bit per component.
    if (s.inside(n.predictor)) {
      const int32_t c = s.sad(n.predictor, 0) + 2 * Q * 2;
      if (c < s.bestCost) {
        s.best = n.predictor;
        s.bestCost = c;
      }
    }
    s.tryAt({0, 0});
    s.tryAt(stored);
    for (int i = 0; i < 3; ++i)
      if (n.exists[i]) s.tryAt(n.cand[i]);
    if (N > E && (!same(s.best, stored) || N >= storedCost))
      s.crossAndDescent(step, !(n.uniform && same(n.predictor, stored)));
  }
  s.ring(1);
  if (JQ_workerSlot == 0) lastEvaluations = s.evaluations;
  *vectorOut = s.best;
  *mvdOut = {s.best.x - n.predictor.x, s.best.y - n.predictor.y};
  return s.bestCost;
}

// --- Quarter-sample searches ----------------------------------------------

int32_t JQ_MotionEstimator::searchMacroblockQpel(uint32_t mbx, uint32_t mby, JQ_Vector* vectorOut,
                                                 JQ_Vector* mvdOut, int32_t rounding)
{
  const int32_t stride = currentPicture->pitch;
  const int32_t Q = vop->quantiser;
  const uint8_t* cur = currentPicture->planeY + static_cast<ptrdiff_t>(16 * mby) * stride + 16 * mbx;
  Scratch& buf = scratch_[JQ_workerSlot];
  Neighbourhood n;
  neighbourhood16(mbx, mby, true, &n);
  const int32_t T = n.first ? 1024 : std::min(n.c0 + 256, 1792);
  const int32_t step = (n.predictor.x == 0 && n.predictor.y == 0 && T >= 1536 && !n.uniform) ? 8 : 4;
  const JQ_Macroblock& rec = records[mby * columns + mbx];
  const JQ_Vector stored = rec.vector[0];
  const bool skipDescent = n.uniform && same(stored, n.predictor);
  const uint8_t* ref = reference->planeY;

  Search s;
  window16(s, mbx, mby, vop->width, vop->height, vop->fcodeForward, 0);
  s.predictor = n.predictor;
  s.fcode = vop->fcodeForward;
  s.rateScale = 2 * Q;
  s.halveRate = true;
  s.sad = [&](JQ_Vector v, uint32_t limit) -> int32_t {
    JQ_kernels.interpolate16x16Qpel(ref, static_cast<int32_t>(64 * mbx) + v.x, static_cast<int32_t>(64 * mby) + v.y,
                                    buf.packed16, rounding, stride);
    return static_cast<int32_t>(JQ_kernels.sad16Packed(cur, buf.packed16, stride, limit));
  };
  s.start(s.clamp(n.predictor), JQ_MISSING_COST);
  s.tryZero(96 * Q, zeroBias, JQ_MISSING_COST);
  s.tryAt(stored);
  for (int i = 0; i < 3; ++i)
    if (n.exists[i]) s.tryAt(n.cand[i]);
  s.crossAndDescent(step, !skipDescent);
  s.ring(2);
  s.ring(1);
  if (JQ_workerSlot == 0) lastEvaluations = s.evaluations;
  *vectorOut = s.best;
  *mvdOut = {s.best.x - n.predictor.x, s.best.y - n.predictor.y};
  return s.bestCost;
}

int32_t JQ_MotionEstimator::searchBlockQpel(uint32_t bx, uint32_t by, int32_t startX, int32_t startY,
                                            JQ_Vector* vectorOut, JQ_Vector* mvdOut, int32_t rounding)
{
  const int32_t stride = currentPicture->pitch;
  const int32_t Q = vop->quantiser;
  const uint32_t mbx = bx / 2, mby = by / 2;
  const int k = static_cast<int>((bx & 1) | ((by & 1) << 1));
  const uint8_t* cur = currentPicture->planeY + static_cast<ptrdiff_t>(8 * by) * stride + 8 * bx;
  Scratch& buf = scratch_[JQ_workerSlot];
  Neighbourhood n;
  neighbourhood8(mbx, mby, k, true, &n);
  int32_t T8 = 128, K8 = 256;
  if (!n.first) {
    const int32_t q = n.c0 / 4;
    T8 = std::clamp(q, 128, 256);
    K8 = q > 384 ? 448 : q + 64;
  }
  const int32_t step = (n.predictor.x == 0 && n.predictor.y == 0 && K8 >= 384 && !n.uniform) ? 4 : 2;
  const JQ_Macroblock& rec = records[mby * columns + mbx];
  const JQ_Vector stored = rec.vector[k];
  const int32_t storedCost = rec.blockCost[k];
  const JQ_Vector startVector{startX, startY};
  const uint8_t* ref = reference->planeY;

  Search s;
  window8(s, bx, by, vop->width, vop->height, vop->fcodeForward, 0);
  s.predictor = n.predictor;
  s.fcode = vop->fcodeForward;
  s.rateScale = 2 * Q;
  s.sad = [&](JQ_Vector v, uint32_t) -> int32_t {
    JQ_kernels.interpolate8x8Qpel(ref, static_cast<int32_t>(32 * bx) + v.x, static_cast<int32_t>(32 * by) + v.y,
                                  buf.packed8, rounding, stride);
    return static_cast<int32_t>(JQ_kernels.sad8Packed(cur, buf.packed8, stride));
  };
  s.start(startVector, JQ_MISSING_COST);
  const bool done = s.bestCost <= 63 || (same(startVector, stored) && s.bestCost < storedCost);
  if (!done) {
    s.tryAt(s.clamp(n.predictor));
    s.tryAt({0, 0});
    s.tryAt(stored);
    for (int i = 0; i < 3; ++i)
      if (n.exists[i]) s.tryAt(n.cand[i]);
    if (s.bestCost > T8 && (!same(s.best, stored) || s.bestCost >= storedCost))
      s.crossAndDescent(step, !(n.uniform && same(n.predictor, stored)));
  }
  s.ring(2);
  s.ring(1);
  if (JQ_workerSlot == 0) lastEvaluations = s.evaluations;
  *vectorOut = s.best;
  *mvdOut = {s.best.x - n.predictor.x, s.best.y - n.predictor.y};
  return s.bestCost;
}
