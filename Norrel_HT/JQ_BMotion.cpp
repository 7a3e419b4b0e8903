// B-VOP motion: forward and backward searches, direct-mode delta searches,
// the macroblock mode decision with its picture driver and f_code
// adaptation, and the compensation of B macroblocks.
#include <algorithm>
#include <cstdlib>

#include "JQ_KernelTable.h"
#include "JQ_MotionEstimator.h"
#include "JQ_MotionSearchCommon.h"

namespace {

using jqsearch::Search;

bool same(JQ_Vector a, JQ_Vector b) { return a.x == b.x && a.y == b.y; }

// ISO/IEC 14496-2 direct mode: division truncating toward zero.
int32_t scaleVector(int32_t v, int32_t num, int32_t den) { return num * v / den; }

}  // namespace

void JQ_MotionEstimator::bWindow(uint32_t mbx, uint32_t mby, int32_t box[4]) const
{
  const int32_t R = 32 << (bFcode - 1);
  const int32_t E = (unrestricted || vop->quarterPel) ? 0 : 32;
  const int32_t a = static_cast<int32_t>(mbx), b = static_cast<int32_t>(mby);
  box[0] = std::max(-32 * a - 32 + E, -R);
  box[1] = std::min(2 * vop->width - E - 32 * a, R - 1);
  box[2] = std::max(-32 * b - 32 + E, -R);
  box[3] = std::min(2 * vop->height - E - 32 * b, R - 1);
}

bool JQ_MotionEstimator::directVectors(const JQ_Macroblock& col, uint32_t mbx, uint32_t mby, JQ_Vector d,
                                       JQ_Vector f[4], JQ_Vector b[4]) const
{
  int32_t box[4];
  bWindow(mbx, mby, box);
  bool inside = true;
  auto clampIn = [&](int32_t v, int32_t lo, int32_t hi) {
    if (v < lo || v > hi) inside = false;
    return std::clamp(v, lo, std::max(lo, hi));
  };
  const bool four = col.mode == JQ_MB_INTER4V;
  for (int k = 0; k < 4; ++k) {
    const JQ_Vector V = col.vector[four ? k : 0];
    JQ_Vector fw{d.x + scaleVector(V.x, trb, trd), d.y + scaleVector(V.y, trb, trd)};
    JQ_Vector bw{d.x != 0 ? fw.x - V.x : scaleVector(V.x, trb - trd, trd),
                 d.y != 0 ? fw.y - V.y : scaleVector(V.y, trb - trd, trd)};
    f[k] = {clampIn(fw.x, box[0], box[1]), clampIn(fw.y, box[2], box[3])};
    b[k] = {clampIn(bw.x, box[0], box[1]), clampIn(bw.y, box[2], box[3])};
  }
  return inside;
}

// --- Forward and backward searches ---------------------------------------

namespace {

struct BCandidates {
  JQ_Vector predictor, above, aboveRight, colocated, scaled;
  bool testAboveRight;
};

BCandidates bCandidates(const JQ_Macroblock* records, uint32_t columns, uint32_t mbx, uint32_t mby, int32_t trb,
                        int32_t trd, bool forward)
{
  auto dirVector = [&](const JQ_Macroblock& m) { return forward ? m.forward : m.backward; };
  BCandidates c{};
  c.predictor = mbx > 0 ? dirVector(records[mby * columns + mbx - 1]) : JQ_Vector{0, 0};
  if (mby > 0) {
    c.above = dirVector(records[(mby - 1) * columns + mbx]);
    c.aboveRight = mbx + 1 < columns ? dirVector(records[(mby - 1) * columns + mbx + 1]) : c.predictor;
  } else {
    c.above = c.aboveRight = c.predictor;
  }
  c.testAboveRight = mbx >= 1 && mbx + 1 < columns;
  const JQ_Vector V = records[mby * columns + mbx].vector[0];
  c.colocated = V;
  const int32_t num = forward ? trb : trb - trd;
  c.scaled = mbx > 0 ? JQ_Vector{scaleVector(V.x, num, trd), scaleVector(V.y, num, trd)} : JQ_Vector{0, 0};
  return c;
}

int32_t runBSearch(Search& s, const BCandidates& c, bool first, int32_t Q, int32_t zeroBias, int32_t oneSample)
{
  const int32_t T = first ? 1024 : 1792;
  const int32_t step = (c.predictor.x == 0 && c.predictor.y == 0 && T >= 1536) ? 2 * oneSample : oneSample;
  s.predictor = c.predictor;
  s.start(s.clamp(c.predictor), JQ_MISSING_COST);
  s.tryZero(96 * Q, zeroBias, JQ_MISSING_COST);
  s.tryAt(c.colocated);
  s.tryAt(c.scaled);
  s.tryAt(c.above);
  if (c.testAboveRight) s.tryAt(c.aboveRight);
  s.crossAndDescent(step, true);
  return s.bestCost;
}

}  // namespace

int32_t JQ_MotionEstimator::searchBHalfPel(JQ_Macroblock* recs, uint32_t mbx, uint32_t mby, JQ_Vector* vectorOut,
                                           JQ_Vector* mvdOut, int32_t TRB, int32_t TRD, int direction)
{
  const bool forward = direction == JQ_B_FORWARD;
  const uint8_t* const* ph = forward ? forwardPhase : backwardPhase;
  const int32_t stride = currentPicture->pitch;
  const ptrdiff_t origin = static_cast<ptrdiff_t>(16 * mby) * stride + 16 * mbx;
  const uint8_t* cur = currentPicture->planeY + origin;
  const BCandidates c = bCandidates(recs, columns, mbx, mby, TRB, TRD, forward);
  Search s;
  int32_t box[4];
  bWindow(mbx, mby, box);
  s.xmin = box[0], s.xmax = box[1], s.ymin = box[2], s.ymax = box[3];
  s.fcode = bFcode;
  s.rateScale = 2 * bQp;
  s.sad = [&](JQ_Vector v, uint32_t limit) -> int32_t {
    const uint8_t* p = ph[((v.x & 1) << 1) | (v.y & 1)] + origin + static_cast<ptrdiff_t>(v.y >> 1) * stride + (v.x >> 1);
    return static_cast<int32_t>(JQ_kernels.sad16(cur, p, stride, limit));
  };
  runBSearch(s, c, mbx == 0 && mby == 0, bQp, zeroBias, 2);
  s.ring(1);
  *vectorOut = s.best;
  *mvdOut = {s.best.x - c.predictor.x, s.best.y - c.predictor.y};
  return s.bestCost;
}

int32_t JQ_MotionEstimator::searchBQpel(JQ_Macroblock* recs, uint32_t mbx, uint32_t mby, JQ_Vector* vectorOut,
                                        JQ_Vector* mvdOut, int32_t TRB, int32_t TRD, int direction)
{
  const bool forward = direction == JQ_B_FORWARD;
  const uint8_t* ref = (forward ? forwardRef : backwardRef)->planeY;
  const int32_t stride = currentPicture->pitch;
  const uint8_t* cur = currentPicture->planeY + static_cast<ptrdiff_t>(16 * mby) * stride + 16 * mbx;
  Scratch& buf = scratch_[JQ_workerSlot];
  const BCandidates c = bCandidates(recs, columns, mbx, mby, TRB, TRD, forward);
  Search s;
  int32_t box[4];
  bWindow(mbx, mby, box);
  s.xmin = box[0], s.xmax = box[1], s.ymin = box[2], s.ymax = box[3];
  s.fcode = bFcode;
  s.rateScale = 2 * bQp;
  s.halveRate = true;
  s.sad = [&](JQ_Vector v, uint32_t limit) -> int32_t {
    JQ_kernels.interpolate16x16Qpel(ref, static_cast<int32_t>(64 * mbx) + v.x, static_cast<int32_t>(64 * mby) + v.y,
                                    buf.packed16, 0, stride);
    return static_cast<int32_t>(JQ_kernels.sad16Packed(cur, buf.packed16, stride, limit));
  };
  runBSearch(s, c, mbx == 0 && mby == 0, bQp, zeroBias, 4);
  s.ring(2);
  s.ring(1);
  *vectorOut = s.best;
  *mvdOut = {s.best.x - c.predictor.x, s.best.y - c.predictor.y};
  return s.bestCost;
}

// --- Direct mode --------------------------------------------------------

namespace {
constexpr JQ_Vector kDeltas[3] = {{-1, -1}, {0, -1}, {-1, 0}};
}

int32_t JQ_MotionEstimator::searchDirectHalfPel(uint32_t mbx, uint32_t mby, JQ_Vector* deltaOut, int32_t, int32_t)
{
  const JQ_Macroblock& col = records[mby * columns + mbx];
  const bool four = col.mode == JQ_MB_INTER4V;
  const int32_t stride = currentPicture->pitch;
  const int32_t Q = bQp;
  auto sadAt = [&](JQ_Vector d, bool* inside) -> int32_t {
    JQ_Vector f[4], b[4];
    *inside = directVectors(col, mbx, mby, d, f, b);
    auto at = [&](const uint8_t* const* ph, JQ_Vector v, int k) {
      const ptrdiff_t o = static_cast<ptrdiff_t>(16 * mby + 8 * (k >> 1)) * stride + 16 * mbx + 8 * (k & 1);
      return ph[((v.x & 1) << 1) | (v.y & 1)] + o + static_cast<ptrdiff_t>(v.y >> 1) * stride + (v.x >> 1);
    };
    const uint8_t* cur = currentPicture->planeY + static_cast<ptrdiff_t>(16 * mby) * stride + 16 * mbx;
    if (!four) return static_cast<int32_t>(JQ_kernels.sad16Bi(cur, at(forwardPhase, f[0], 0), at(backwardPhase, b[0], 0), stride));
    int32_t sum = 0;
    for (int k = 0; k < 4; ++k)
      sum += static_cast<int32_t>(JQ_kernels.sad8Bi(cur + static_cast<ptrdiff_t>(8 * (k >> 1)) * stride + 8 * (k & 1),
                                                    at(forwardPhase, f[k], k), at(backwardPhase, b[k], k), stride));
    return sum;
  };
  bool inside;
  JQ_Vector best{0, 0};
  int32_t bestCost = sadAt(best, &inside);
  if (bestCost <= 96 * Q) bestCost -= zeroBias;
  bool bestInside = inside;
  for (const JQ_Vector& d : kDeltas) {
    const int32_t cost = sadAt(d, &inside) + 2 * Q * (JQ_vectorComponentBits(d.x, 1) + JQ_vectorComponentBits(d.y, 1));
    if (cost < bestCost) {
      bestCost = cost;
      best = d;
      bestInside = inside;
    }
  }
  directInside_[JQ_workerSlot] = bestInside;
  *deltaOut = best;
  return bestCost < 0 ? 1 : bestCost;
}

int32_t JQ_MotionEstimator::searchDirectQpel(uint32_t mbx, uint32_t mby, JQ_Vector* deltaOut, int32_t, int32_t)
{
  const JQ_Macroblock& col = records[mby * columns + mbx];
  const bool four = col.mode == JQ_MB_INTER4V;
  const int32_t stride = currentPicture->pitch;
  const int32_t Q = bQp;
  Scratch& buf = scratch_[JQ_workerSlot];
  const uint8_t* cur = currentPicture->planeY + static_cast<ptrdiff_t>(16 * mby) * stride + 16 * mbx;
  auto sadAt = [&](JQ_Vector d, bool* inside) -> int32_t {
    JQ_Vector f[4], b[4];
    *inside = directVectors(col, mbx, mby, d, f, b);
    if (!four) {
      JQ_kernels.interpolate16x16Qpel(forwardRef->planeY, static_cast<int32_t>(64 * mbx) + f[0].x,
                                      static_cast<int32_t>(64 * mby) + f[0].y, buf.packed16, 0, stride);
      JQ_kernels.interpolate16x16Qpel(backwardRef->planeY, static_cast<int32_t>(64 * mbx) + b[0].x,
                                      static_cast<int32_t>(64 * mby) + b[0].y, buf.packed16b, 0, stride);
      return static_cast<int32_t>(JQ_kernels.sad16BiPacked(cur, buf.packed16, buf.packed16b, stride));
    }
    int32_t sum = 0;
    for (int k = 0; k < 4; ++k) {
      const int32_t bx = static_cast<int32_t>(2 * mbx) + (k & 1), by = static_cast<int32_t>(2 * mby) + (k >> 1);
      JQ_kernels.interpolate8x8Qpel(forwardRef->planeY, 32 * bx + f[k].x, 32 * by + f[k].y, buf.packed8, 0, stride);
      JQ_kernels.interpolate8x8Qpel(backwardRef->planeY, 32 * bx + b[k].x, 32 * by + b[k].y, buf.packed8b, 0, stride);
      sum += static_cast<int32_t>(JQ_kernels.sad8BiPacked(cur + static_cast<ptrdiff_t>(8 * (k >> 1)) * stride + 8 * (k & 1),
                                                          buf.packed8, buf.packed8b, stride));
    }
    return sum;
  };
  bool inside;
  JQ_Vector best{0, 0};
  int32_t bestCost = sadAt(best, &inside);
  bool bestInside = inside;
  for (const JQ_Vector& d : kDeltas) {
    const int32_t cost =
        sadAt(d, &inside) + 2 * Q * (JQ_vectorComponentBits(d.x, bFcode) + JQ_vectorComponentBits(d.y, bFcode));
    if (cost < bestCost) {
      bestCost = cost;
      best = d;
      bestInside = inside;
    }
  }
  directInside_[JQ_workerSlot] = bestInside;
  *deltaOut = best;
  return bestCost;
}

// --- Decision -------------------------------------------------------------

int32_t JQ_MotionEstimator::decideBMacroblock(JQ_Macroblock& rec, uint32_t mby, uint32_t mbx, JQ_Vector& fp,
                                              JQ_Vector& bp)
{
  rec.colocatedGmc = rec.mcsel;
  rec.mcselReference = rec.mcsel;
  if (rec.colocatedGmc) rec.skipCandidate = 0;
  if (rec.mode == JQ_MB_NOT_CODED) {
    rec.bMode = JQ_B_SKIPPED;
    rec.forward = fp;
    rec.backward = bp;
    rec.cost = JQ_MISSING_COST;
    return 0;
  }
  const bool qpel = vop->quarterPel != 0;
  const int32_t Q = bQp;
  JQ_Vector delta;
  int32_t Cd = qpel ? searchDirectQpel(mbx, mby, &delta, trb, trd) : searchDirectHalfPel(mbx, mby, &delta, trb, trd);
  if (Cd < 0) Cd = 0;
  rec.directDelta = delta;
  // Direct vectors that leave the window would have to be clamped, and the
  // decoder does not clamp: such a macroblock is never coded direct.
  const bool directUsable = directInside_[JQ_workerSlot];
  auto takeDirect = [&]() {
    rec.bMode = JQ_B_DIRECT;
    directVectors(rec, mbx, mby, delta, rec.directForward, rec.directBackward);
  };
  if (directUsable && Cd < 80 * Q && !noBidirectional) {
    takeDirect();
    return Cd;
  }
  const JQ_Vector Pf = fp, Pb = bp;
  JQ_Vector vf, vb, mvd;
  const int32_t Cf = qpel ? searchBQpel(records, mbx, mby, &vf, &mvd, trb, trd, JQ_B_FORWARD)
                          : searchBHalfPel(records, mbx, mby, &vf, &mvd, trb, trd, JQ_B_FORWARD);
  const int32_t Cb = qpel ? searchBQpel(records, mbx, mby, &vb, &mvd, trb, trd, JQ_B_BACKWARD)
                          : searchBHalfPel(records, mbx, mby, &vb, &mvd, trb, trd, JQ_B_BACKWARD);
  fp = vf;
  bp = vb;
  const int32_t stride = currentPicture->pitch;
  const uint8_t* cur = currentPicture->planeY + static_cast<ptrdiff_t>(16 * mby) * stride + 16 * mbx;
  int32_t Ci;
  if (qpel) {
    Scratch& buf = scratch_[JQ_workerSlot];
    JQ_kernels.interpolate16x16Qpel(forwardRef->planeY, static_cast<int32_t>(64 * mbx) + vf.x,
                                    static_cast<int32_t>(64 * mby) + vf.y, buf.packed16, 0, stride);
    JQ_kernels.interpolate16x16Qpel(backwardRef->planeY, static_cast<int32_t>(64 * mbx) + vb.x,
                                    static_cast<int32_t>(64 * mby) + vb.y, buf.packed16b, 0, stride);
    Ci = static_cast<int32_t>(JQ_kernels.sad16BiPacked(cur, buf.packed16, buf.packed16b, stride));
  } else {
    const ptrdiff_t o = static_cast<ptrdiff_t>(16 * mby) * stride + 16 * mbx;
    auto at = [&](const uint8_t* const* ph, JQ_Vector v) {
      return ph[((v.x & 1) << 1) | (v.y & 1)] + o + static_cast<ptrdiff_t>(v.y >> 1) * stride + (v.x >> 1);
    };
    Ci = static_cast<int32_t>(JQ_kernels.sad16Bi(cur, at(forwardPhase, vf), at(backwardPhase, vb), stride));
  }
  Ci += 2 * Q *
        (JQ_vectorComponentBits(vf.x - Pf.x, bFcode) + JQ_vectorComponentBits(vf.y - Pf.y, bFcode) +
         JQ_vectorComponentBits(vb.x - Pb.x, bFcode) + JQ_vectorComponentBits(vb.y - Pb.y, bFcode));
  if (same(vf, Pf) && same(vb, Pb) && Ci <= 96 * Q) Ci -= zeroBias;
  rec.forward = vf;
  rec.backward = vb;
  int32_t S;
  if (Cf < Cb) {
    rec.bMode = JQ_B_FORWARD;
    S = Cf;
  } else {
    rec.bMode = JQ_B_BACKWARD;
    S = Cb;
  }
  if (!noBidirectional) {
    if (Ci < S) {
      rec.bMode = JQ_B_INTERPOLATED;
      S = Ci;
    }
    if (directUsable && Cd < S) {
      takeDirect();
      S = Cd;
    }
  }
  return std::max(S, 0);
}

int32_t JQ_MotionEstimator::estimateBVop(JQ_VopParams& v, JQ_Picture& fRef, JQ_Picture* const fPlanes[3],
                                         JQ_Picture& bRef, JQ_Picture* const bPlanes[3], JQ_Picture& current,
                                         int32_t TRB, int32_t TRD)
{
  vop = &v;
  forwardRef = &fRef;
  backwardRef = &bRef;
  reference = &fRef;
  currentPicture = &current;
  forwardPhase[0] = fRef.planeY;
  backwardPhase[0] = bRef.planeY;
  // Plane sets arrive as (horizontal, vertical, diagonal); phases index
  // (x odd) << 1 | (y odd).
  forwardPhase[2] = fPlanes[0]->planeY, forwardPhase[1] = fPlanes[1]->planeY, forwardPhase[3] = fPlanes[2]->planeY;
  backwardPhase[2] = bPlanes[0]->planeY, backwardPhase[1] = bPlanes[1]->planeY, backwardPhase[3] = bPlanes[2]->planeY;
  if (bRef.grid) {
    columns = bRef.grid->columns;
    rows = bRef.grid->rows;
    records = bRef.grid->macroblocks;
  }
  const size_t chromaBytes = static_cast<size_t>(current.pitch / 2) * 9;
  for (Scratch& s : scratch_)
    if (s.chroma.size() < chromaBytes) {
      s.chroma.assign(chromaBytes, 0);
      s.chromaB.assign(chromaBytes, 0);
    }
  // A distance of zero or less has no direct mode to scale by; count one
  // tick so that a damaged time stamp cannot divide by zero.
  trd = TRD > 0 ? TRD : 1;
  trb = TRB;
  bFcode = v.fcodeForward;
  bQp = v.quantiser;
  jobCode = 2;
  if (adaptiveBFcode)
    for (int k = 0; k < kSlots; ++k) forwardRange[k] = backwardRange[k] = {0, 0};
  std::fill(std::begin(totals), std::end(totals), 0);
  int32_t sum = 0;
  passKind_ = 2;
  runPass();
  if (adaptiveBFcode) {
    for (int k = 1; k < kSlots; ++k) {
      forwardRange[0] = {std::min(forwardRange[0].x, forwardRange[k].x), std::max(forwardRange[0].y, forwardRange[k].y)};
      backwardRange[0] = {std::min(backwardRange[0].x, backwardRange[k].x),
                          std::max(backwardRange[0].y, backwardRange[k].y)};
    }
    while (v.fcodeForward > 2) {
      const int32_t m = 32 << (v.fcodeForward - 2);
      if (forwardRange[0].y < m - 1 && forwardRange[0].x > -m)
        --v.fcodeForward;
      else
        break;
    }
    while (v.fcodeBackward > 1) {
      const int32_t m = 32 << (v.fcodeBackward - 2);
      if (backwardRange[0].y < m - 1 && backwardRange[0].x > -m)
        --v.fcodeBackward;
      else
        break;
    }
  }
  for (int32_t t : totals) sum += t;
  return sum;
}

// --- Compensation -------------------------------------------------------

int JQ_MotionEstimator::compensateBHalfPel(JQ_Macroblock& mb, uint32_t column, uint32_t row, JQ_Blocks& residual)
{
  if (!forwardRef || !backwardRef || !currentPicture || !forwardPhase[3] || !backwardPhase[3])
    return JQ_NOT_IMPLEMENTED;
  const int32_t stride = currentPicture->pitch, cs = stride / 2;
  Scratch& s = scratch_[JQ_workerSlot];
  JQ_Vector f[4], b[4];
  bool useF = true, useB = true;
  JQ_Vector cf{0, 0}, cb{0, 0};
  switch (mb.bMode) {
    case JQ_B_FORWARD: useB = false; [[fallthrough]];
    case JQ_B_BACKWARD:
      if (mb.bMode == JQ_B_BACKWARD) useF = false;
      [[fallthrough]];
    case JQ_B_INTERPOLATED:
      for (int k = 0; k < 4; ++k) {
        f[k] = mb.forward;
        b[k] = mb.backward;
      }
      cf = {JQ_chromaFromHalfPel(mb.forward.x), JQ_chromaFromHalfPel(mb.forward.y)};
      cb = {JQ_chromaFromHalfPel(mb.backward.x), JQ_chromaFromHalfPel(mb.backward.y)};
      break;
    case JQ_B_DIRECT: {
      JQ_Vector sf{0, 0}, sb{0, 0};
      int32_t box[4];
      bWindow(column, row, box);
      for (int k = 0; k < 4; ++k) {
        f[k] = {std::clamp(mb.directForward[k].x, box[0], box[1]), std::clamp(mb.directForward[k].y, box[2], box[3])};
        b[k] = {std::clamp(mb.directBackward[k].x, box[0], box[1]), std::clamp(mb.directBackward[k].y, box[2], box[3])};
        sf = {sf.x + f[k].x, sf.y + f[k].y};
        sb = {sb.x + b[k].x, sb.y + b[k].y};
      }
      cf = {JQ_chromaFromSum(sf.x), JQ_chromaFromSum(sf.y)};
      cb = {JQ_chromaFromSum(sb.x), JQ_chromaFromSum(sb.y)};
      break;
    }
    default: return JQ_NOT_IMPLEMENTED;
  }
  for (int k = 0; k < 4; ++k) {
    const ptrdiff_t o = static_cast<ptrdiff_t>(16 * row + 8 * (k >> 1)) * stride + 16 * column + 8 * (k & 1);
    auto at = [&](const uint8_t* const* ph, JQ_Vector v) {
      return ph[((v.x & 1) << 1) | (v.y & 1)] + o + static_cast<ptrdiff_t>(v.y >> 1) * stride + (v.x >> 1);
    };
    uint8_t* cur = currentPicture->planeY + o;
    if (useF && useB)
      JQ_kernels.subAvg8to16(residual[k], cur, at(forwardPhase, f[k]), at(backwardPhase, b[k]), stride);
    else
      JQ_kernels.sub8to16(residual[k], cur, useF ? at(forwardPhase, f[k]) : at(backwardPhase, b[k]), stride);
  }
  const ptrdiff_t co = static_cast<ptrdiff_t>(8 * row) * cs + 8 * column;
  for (int p = 0; p < 2; ++p) {
    uint8_t* cur = (p == 0 ? currentPicture->planeU : currentPicture->planeV) + co;
    if (useF) predictChroma(*forwardRef, p, column, row, cf, 0, s.chroma.data());
    if (useB) predictChroma(*backwardRef, p, column, row, cb, 0, useF ? s.chromaB.data() : s.chroma.data());
    if (useF && useB)
      JQ_kernels.subAvg8to16(residual[4 + p], cur, s.chroma.data(), s.chromaB.data(), cs);
    else
      JQ_kernels.sub8to16(residual[4 + p], cur, s.chroma.data(), cs);
  }
  return 0;
}

int JQ_MotionEstimator::compensateBQpel(JQ_Macroblock& mb, uint32_t column, uint32_t row, JQ_Blocks& residual)
{
  if (!forwardRef || !backwardRef || !currentPicture) return JQ_NOT_IMPLEMENTED;
  const int32_t stride = currentPicture->pitch, cs = stride / 2;
  Scratch& s = scratch_[JQ_workerSlot];
  uint8_t* cur = currentPicture->planeY + static_cast<ptrdiff_t>(16 * row) * stride + 16 * column;
  auto blockAt = [&](int k) { return cur + static_cast<ptrdiff_t>(8 * (k >> 1)) * stride + 8 * (k & 1); };
  const int32_t x0 = static_cast<int32_t>(64 * column), y0 = static_cast<int32_t>(64 * row);
  bool useF = mb.bMode != JQ_B_BACKWARD, useB = mb.bMode != JQ_B_FORWARD;
  JQ_Vector cf{0, 0}, cb{0, 0};
  // Direct mode predicts each 8x8 block on its own, whatever the
  // co-located macroblock's vector count (the blocks' edge samples mirror).
  const bool perBlock = mb.bMode == JQ_B_DIRECT;
  if (mb.bMode == JQ_B_FORWARD || mb.bMode == JQ_B_BACKWARD || mb.bMode == JQ_B_INTERPOLATED) {
    const JQ_Vector vf = mb.forward, vb = mb.backward;
    if (useF) JQ_kernels.interpolate16x16Qpel(forwardRef->planeY, x0 + vf.x, y0 + vf.y, s.packed16, 0, stride);
    if (useB) JQ_kernels.interpolate16x16Qpel(backwardRef->planeY, x0 + vb.x, y0 + vb.y, useF ? s.packed16b : s.packed16, 0, stride);
    for (int k = 0; k < 4; ++k) {
      const ptrdiff_t po = 128 * (k >> 1) + 8 * (k & 1);
      if (useF && useB)
        JQ_kernels.subAvg8to16Strided(residual[k], blockAt(k), s.packed16 + po, s.packed16b + po, stride, 16);
      else
        JQ_kernels.sub8to16Packed16(residual[k], blockAt(k), s.packed16 + po, stride);
    }
    cf = {JQ_chromaFromQpel(vf.x), JQ_chromaFromQpel(vf.y)};
    cb = {JQ_chromaFromQpel(vb.x), JQ_chromaFromQpel(vb.y)};
  } else if (perBlock) {
    int32_t box[4];
    bWindow(column, row, box);
    JQ_Vector sf{0, 0}, sb{0, 0};
    for (int k = 0; k < 4; ++k) {
      const JQ_Vector f{std::clamp(mb.directForward[k].x, box[0], box[1]), std::clamp(mb.directForward[k].y, box[2], box[3])};
      const JQ_Vector b{std::clamp(mb.directBackward[k].x, box[0], box[1]), std::clamp(mb.directBackward[k].y, box[2], box[3])};
      const int32_t bx = static_cast<int32_t>(2 * column) + (k & 1), by = static_cast<int32_t>(2 * row) + (k >> 1);
      JQ_kernels.interpolate8x8Qpel(forwardRef->planeY, 32 * bx + f.x, 32 * by + f.y, s.packed8, 0, stride);
      JQ_kernels.interpolate8x8Qpel(backwardRef->planeY, 32 * bx + b.x, 32 * by + b.y, s.packed8b, 0, stride);
      JQ_kernels.subAvg8to16Strided(residual[k], blockAt(k), s.packed8, s.packed8b, stride, 8);
      sf = {sf.x + f.x / 2, sf.y + f.y / 2};
      sb = {sb.x + b.x / 2, sb.y + b.y / 2};
    }
    cf = {JQ_chromaFromSum(sf.x), JQ_chromaFromSum(sf.y)};
    cb = {JQ_chromaFromSum(sb.x), JQ_chromaFromSum(sb.y)};
  } else {
    return JQ_NOT_IMPLEMENTED;
  }
  const ptrdiff_t co = static_cast<ptrdiff_t>(8 * row) * cs + 8 * column;
  for (int p = 0; p < 2; ++p) {
    uint8_t* c = (p == 0 ? currentPicture->planeU : currentPicture->planeV) + co;
    if (useF) predictChroma(*forwardRef, p, column, row, cf, 0, s.chroma.data());
    if (useB) predictChroma(*backwardRef, p, column, row, cb, 0, useF ? s.chromaB.data() : s.chroma.data());
    if (useF && useB)
      JQ_kernels.subAvg8to16(residual[4 + p], c, s.chroma.data(), s.chromaB.data(), cs);
    else
      JQ_kernels.sub8to16(residual[4 + p], c, s.chroma.data(), cs);
  }
  return 0;
}
