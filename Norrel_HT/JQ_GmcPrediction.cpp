// Global-motion compensation of S-VOP macroblocks (ISO/IEC 14496-2 GMC,
// sprite_warping_accuracy 3: positions in sixteenths of a sample), the
// macroblock cost and vector of the mode decision, and the sprite
// trajectory of the VOP header.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

#include "JQ_DmvLengthTable.h"
#include "JQ_KernelTable.h"
#include "JQ_MotionEstimator.h"

namespace {

constexpr int32_t kS = 16;  // 1 / accuracy
constexpr int32_t kGmcOutside = 100000;

// Bilinear sprite interpolation at a position in sixteenths; a zero
// fraction reads no sample to the right or below.
int spriteInterpolate(const uint8_t* plane, int32_t X, int32_t Y, int32_t stride, int32_t rounding)
{
  const int32_t ri = X & (kS - 1), rj = Y & (kS - 1);
  const uint8_t* p = plane + static_cast<ptrdiff_t>(Y >> 4) * stride + (X >> 4);
  const int I00 = p[0];
  const int I10 = ri ? p[1] : 0;
  const int I01 = rj ? p[stride] : 0;
  const int I11 = ri && rj ? p[stride + 1] : 0;
  return ((kS - rj) * ((kS - ri) * I00 + ri * I10) + rj * ((kS - ri) * I01 + ri * I11) + 128 - rounding) >> 8;
}

}  // namespace

bool JQ_MotionEstimator::gmcLumaOnePoint(uint32_t column, uint32_t row, uint8_t out[256], bool clampPositions) const
{
  const int32_t W = vop->width, H = vop->height, stride = reference->pitch;
  const int32_t X0 = static_cast<int32_t>(std::lround(kS * warpedPoints[0][0]));
  const int32_t Y0 = static_cast<int32_t>(std::lround(kS * warpedPoints[0][1]));
  for (int j = 0; j < 16; ++j)
    for (int i = 0; i < 16; ++i) {
      int32_t X = kS * (16 * static_cast<int32_t>(column) + i) + X0;
      int32_t Y = kS * (16 * static_cast<int32_t>(row) + j) + Y0;
      if (X < 0 || X > W * kS || Y < 0 || Y > H * kS) {
        if (!clampPositions) return false;
        X = std::clamp(X, 0, W * kS);
        Y = std::clamp(Y, 0, H * kS);
      }
      out[16 * j + i] = static_cast<uint8_t>(spriteInterpolate(reference->planeY, X, Y, stride, vop->roundingType));
    }
  return true;
}

void JQ_MotionEstimator::gmcPredictLumaOnePoint(JQ_Blocks& residual, uint32_t column, uint32_t row)
{
  Scratch& s = scratch_[JQ_workerSlot];
  gmcLumaOnePoint(column, row, s.packed16, true);
  const int32_t stride = currentPicture->pitch;
  uint8_t* cur = currentPicture->planeY + static_cast<ptrdiff_t>(16 * row) * stride + 16 * column;
  for (int k = 0; k < 4; ++k)
    JQ_kernels.sub8to16Packed16(residual[k], cur + static_cast<ptrdiff_t>(8 * (k >> 1)) * stride + 8 * (k & 1),
                                s.packed16 + 128 * (k >> 1) + 8 * (k & 1), stride);
}

void JQ_MotionEstimator::gmcPredictChromaOnePoint(JQ_Blocks& residual, uint32_t column, uint32_t row)
{
  Scratch& s = scratch_[JQ_workerSlot];
  const int32_t W = vop->width / 2, H = vop->height / 2, cs = reference->pitch / 2;
  // The warped point is a half-sample multiple: its half is exact in sixteenths.
  const int32_t X0 = static_cast<int32_t>(std::lround(kS * warpedPoints[0][0] / 2));
  const int32_t Y0 = static_cast<int32_t>(std::lround(kS * warpedPoints[0][1] / 2));
  for (int p = 0; p < 2; ++p) {
    const uint8_t* plane = p == 0 ? reference->planeU : reference->planeV;
    for (int j = 0; j < 8; ++j)
      for (int i = 0; i < 8; ++i) {
        const int32_t X = std::clamp(kS * (8 * static_cast<int32_t>(column) + i) + X0, 0, W * kS);
        const int32_t Y = std::clamp(kS * (8 * static_cast<int32_t>(row) + j) + Y0, 0, H * kS);
        s.packed8[8 * j + i] = static_cast<uint8_t>(spriteInterpolate(plane, X, Y, cs, vop->roundingType));
      }
    uint8_t* cur = (p == 0 ? currentPicture->planeU : currentPicture->planeV) + static_cast<ptrdiff_t>(8 * row) * cs +
                   8 * column;
    JQ_kernels.sub8to16Packed8(residual[4 + p], cur, s.packed8, cs);
  }
}

void JQ_MotionEstimator::floorDivide(int64_t value, int64_t divisor, int64_t* quotient, int64_t* remainder)
{
  int64_t q = value / divisor, r = value % divisor;
  if (r < 0) {
    --q;
    r += divisor;
  }
  *quotient = q;
  *remainder = r;
}

void JQ_MotionEstimator::shiftDivide(int64_t value, int n, int64_t* quotient, int64_t* remainder)
{
  *quotient = value >> n;  // arithmetic: the floor
  *remainder = value - (*quotient << n);
}

int64_t JQ_MotionEstimator::virtualSpritePoint(int64_t W, int64_t Wp, int64_t C, int64_t D)
{
  // C = qc·W + rc and D = qd·W + rd keep the products small: the value is
  // (W - W')·qc + W'·qd + ((W - W')·rc + W'·rd) / W.
  int64_t qc, rc, qd, rd;
  floorDivide(C, W, &qc, &rc);
  floorDivide(D, W, &qd, &rd);
  int64_t qf, rf;
  floorDivide((W - Wp) * rc + Wp * rd, W, &qf, &rf);
  const int64_t whole = (W - Wp) * qc + Wp * qd + qf;  // floor of the quotient
  // Nearest, halves away from zero: a half above a negative floor n lies
  // at n + 1/2 <= -1/2 and stays at n.
  if (2 * rf > W || (2 * rf == W && whole >= 0)) return whole + 1;
  return whole;
}

JQ_MotionEstimator::WarpModel JQ_MotionEstimator::warpModel(int points) const
{
  constexpr int64_t r = 16 / kS;  // sixteenths per 1/s unit
  const int64_t W = vop->width, H = vop->height;
  const int64_t Wp = std::bit_ceil(static_cast<uint64_t>(W)), Hp = std::bit_ceil(static_cast<uint64_t>(H));
  // Anchors (0, 0), (W, 0), (0, H); warped points in 1/s samples, exact
  // for the half-sample multiples the estimator keeps.
  int64_t ip[3], jp[3];
  for (int k = 0; k < 3; ++k) {
    ip[k] = std::llround(kS * warpedPoints[k][0]);
    jp[k] = std::llround(kS * warpedPoints[k][1]);
  }
  // The virtual points at W' and H' (sixteenths), where the divisions
  // become shifts.
  const int64_t i1 = 16 * Wp + virtualSpritePoint(W, Wp, r * ip[0], r * ip[1] - 16 * W);
  const int64_t j1 = virtualSpritePoint(W, Wp, r * jp[0], r * jp[1]);
  WarpModel m{};
  m.i0 = ip[0];
  m.j0 = jp[0];
  m.s = kS;
  const int logR = std::countr_zero(static_cast<uint64_t>(r));
  if (points == 2) {
    // Rotation and zoom: F steps (a, -c), G steps (c, a).
    m.a = i1 - r * ip[0];
    m.b = r * jp[0] - j1;
    m.c = j1 - r * jp[0];
    m.d = i1 - r * ip[0];
    m.shift = std::countr_zero(static_cast<uint64_t>(Wp)) + logR;
    m.offset = -16 * Wp;
  } else {
    const int64_t i2 = virtualSpritePoint(H, Hp, r * ip[0], r * ip[2]);
    const int64_t j2 = 16 * Hp + virtualSpritePoint(H, Hp, r * jp[0], r * jp[2] - 16 * H);
    m.a = (i1 - r * ip[0]) * Hp;
    m.b = (i2 - r * ip[0]) * Wp;
    m.c = (j1 - r * jp[0]) * Hp;
    m.d = (j2 - r * jp[0]) * Wp;
    m.shift = std::countr_zero(static_cast<uint64_t>(Wp)) + std::countr_zero(static_cast<uint64_t>(Hp)) + logR;
    m.offset = -16 * Wp * Hp;
  }
  return m;
}

bool JQ_MotionEstimator::gmcLumaWarped(uint32_t column, uint32_t row, int points, uint8_t out[256],
                                       bool clampPositions) const
{
  const WarpModel m = warpModel(points);
  const int64_t W = int64_t{vop->width} * kS, H = int64_t{vop->height} * kS;
  const int32_t stride = reference->pitch;
  // F = i0' + (...) /// divisor: nearest, halves upwards, i.e. a floor
  // after adding half the divisor.
  const int64_t half = int64_t{1} << (m.shift - 1);
  const int32_t i0 = 16 * static_cast<int32_t>(column);
  for (int j = 0; j < 16; ++j) {
    const int64_t y = 16 * static_cast<int64_t>(row) + j;
    int64_t nx = m.a * i0 + m.b * y + half, ny = m.c * i0 + m.d * y + half;
    for (int i = 0; i < 16; ++i, nx += m.a, ny += m.c) {
      int64_t X = m.i0 + (nx >> m.shift), Y = m.j0 + (ny >> m.shift);
      if (X < 0 || X > W || Y < 0 || Y > H) {
        if (!clampPositions) return false;
        X = std::clamp<int64_t>(X, 0, W);
        Y = std::clamp<int64_t>(Y, 0, H);
      }
      out[16 * j + i] = static_cast<uint8_t>(spriteInterpolate(reference->planeY, static_cast<int32_t>(X),
                                                               static_cast<int32_t>(Y), stride, vop->roundingType));
    }
  }
  return true;
}

void JQ_MotionEstimator::gmcPredictLumaWarped(JQ_Blocks& residual, uint32_t column, uint32_t row, int points)
{
  Scratch& s = scratch_[JQ_workerSlot];
  gmcLumaWarped(column, row, points, s.packed16, true);
  const int32_t stride = currentPicture->pitch;
  uint8_t* cur = currentPicture->planeY + static_cast<ptrdiff_t>(16 * row) * stride + 16 * column;
  for (int k = 0; k < 4; ++k)
    JQ_kernels.sub8to16Packed16(residual[k], cur + static_cast<ptrdiff_t>(8 * (k >> 1)) * stride + 8 * (k & 1),
                                s.packed16 + 128 * (k >> 1) + 8 * (k & 1), stride);
}

void JQ_MotionEstimator::gmcPredictChromaWarped(JQ_Blocks& residual, uint32_t column, uint32_t row, int points)
{
  Scratch& s = scratch_[JQ_workerSlot];
  const WarpModel m = warpModel(points);
  const int64_t W = int64_t{vop->width / 2} * kS, H = int64_t{vop->height / 2} * kS;
  const int32_t cs = reference->pitch / 2;
  // Chroma sample (ic, jc) sits at luminance (2·ic + 1/2, 2·jc + 1/2): the
  // luminance warp there, moved back by half a sample and halved, rounded
  // to nearest (halves upwards) by the added 2·divisor before the floor.
  const int64_t divisor = int64_t{1} << m.shift;
  const int64_t constX = 2 * divisor * m.i0 + m.offset + 2 * divisor;
  const int64_t constY = 2 * divisor * m.j0 + m.offset + 2 * divisor;
  const int shift = m.shift + 2;
  const int64_t ic0 = 8 * static_cast<int64_t>(column);
  for (int p = 0; p < 2; ++p) {
    const uint8_t* plane = p == 0 ? reference->planeU : reference->planeV;
    for (int j = 0; j < 8; ++j) {
      const int64_t ty = 4 * (8 * static_cast<int64_t>(row) + j) + 1;
      int64_t nx = m.a * (4 * ic0 + 1) + m.b * ty + constX, ny = m.c * (4 * ic0 + 1) + m.d * ty + constY;
      for (int i = 0; i < 8; ++i, nx += 4 * m.a, ny += 4 * m.c) {
        const int64_t X = std::clamp<int64_t>(nx >> shift, 0, W), Y = std::clamp<int64_t>(ny >> shift, 0, H);
        s.packed8[8 * j + i] = static_cast<uint8_t>(
            spriteInterpolate(plane, static_cast<int32_t>(X), static_cast<int32_t>(Y), cs, vop->roundingType));
      }
    }
    uint8_t* cur = (p == 0 ? currentPicture->planeU : currentPicture->planeV) + static_cast<ptrdiff_t>(8 * row) * cs +
                   8 * column;
    JQ_kernels.sub8to16Packed8(residual[4 + p], cur, s.packed8, cs);
  }
}

int32_t JQ_MotionEstimator::gmcMacroblockCost(uint32_t column, uint32_t row)
{
  const int32_t stride = currentPicture->pitch;
  const ptrdiff_t at = static_cast<ptrdiff_t>(16 * row) * stride + 16 * column;
  const int32_t Q = vop->quantiser;
  if (warpingPoints == 0)
    return static_cast<int32_t>(JQ_kernels.sad16(currentPicture->planeY + at, reference->planeY + at, stride,
                                                 static_cast<uint32_t>(JQ_MISSING_COST))) +
           4 * Q;
  const bool inside = warpingPoints == 1 ? gmcLumaOnePoint(column, row, scratch_[JQ_workerSlot].packed16, false)
                                         : gmcLumaWarped(column, row, warpingPoints, scratch_[JQ_workerSlot].packed16, false);
  if (!inside) return kGmcOutside;
  return static_cast<int32_t>(JQ_kernels.sad16Packed(currentPicture->planeY + at, scratch_[JQ_workerSlot].packed16, stride,
                                                     static_cast<uint32_t>(JQ_MISSING_COST))) +
         4 * Q;
}

JQ_Vector JQ_MotionEstimator::gmcMacroblockVector(uint32_t column, uint32_t row)
{
  if (warpingPoints == 0) return {0, 0};
  const bool quarter = vop->quarterPel != 0;
  // The f_code range holds in the VOL's own vector units: quarter-sample
  // vectors keep the same bounds (half the reach in samples), as the
  // decoder's vector prediction and direct mode clip them.
  const int32_t R = 32 << (vop->fcodeForward - 1);
  int32_t x, y;
  if (warpingPoints == 1) {
    const int32_t scale = quarter ? 4 : 2;
    x = static_cast<int32_t>(std::lround(scale * warpedPoints[0][0]));
    y = static_cast<int32_t>(std::lround(scale * warpedPoints[0][1]));
  } else {
    // The averaged displacement of the 256 luminance samples: a division
    // by 256 and by s / 2 (half samples) or s / 4 (quarter samples).
    const WarpModel m = warpModel(warpingPoints);
    const int64_t half = int64_t{1} << (m.shift - 1);
    int64_t sumX = 0, sumY = 0;
    for (int32_t j = 16 * static_cast<int32_t>(row), jEnd = j + 16; j < jEnd; ++j) {
      const int32_t i0 = 16 * static_cast<int32_t>(column);
      int64_t nx = m.a * i0 + m.b * j + half, ny = m.c * i0 + m.d * j + half;
      for (int32_t i = i0; i < i0 + 16; ++i, nx += m.a, ny += m.c) {
        sumX += m.i0 + (nx >> m.shift) - int64_t{kS} * i;
        sumY += m.j0 + (ny >> m.shift) - int64_t{kS} * j;
      }
    }
    const int k = 8 + std::countr_zero(static_cast<uint32_t>(kS)) - (quarter ? 2 : 1);
    const auto average = [k](int64_t sum) {
      return static_cast<int32_t>((sum + (int64_t{1} << (k - 1)) - (sum < 0 ? 1 : 0)) >> k);
    };
    x = average(sumX);
    y = average(sumY);
  }
  return {std::clamp(x, -R, R - 1), std::clamp(y, -R, R - 1)};
}

int32_t JQ_MotionEstimator::dmvLength(int32_t value)
{
  return static_cast<int32_t>(std::bit_width(static_cast<uint32_t>(std::abs(value))));
}

int JQ_MotionEstimator::writeSpriteTrajectory(JQ_BitWriter& w)
{
  JQ_kernels.clearSimdState();
  int32_t du[3], dv[3];
  for (int k = 0; k < warpingPoints; ++k) {
    du[k] = static_cast<int32_t>(std::lround(2 * (warpedPoints[k][0] - anchorPoints[k][0])));
    dv[k] = static_cast<int32_t>(std::lround(2 * (warpedPoints[k][1] - anchorPoints[k][1])));
  }
  for (int k = 1; k < warpingPoints; ++k) {
    du[k] -= du[0];
    dv[k] -= dv[0];
  }
  for (int k = 0; k < warpingPoints; ++k)
    for (const int32_t value : {du[k], dv[k]}) {
      const int32_t n = dmvLength(value);
      if (n > 14) return JQ_NOT_IMPLEMENTED;
      w.putBits(JQ_dmvLengthTable[n].code, JQ_dmvLengthTable[n].length);
      if (n > 0) {
        const uint32_t mask = (1u << n) - 1u;
        w.putBits(value > 0 ? static_cast<uint32_t>(value) : static_cast<uint32_t>(value - 1) & mask,
                  static_cast<uint32_t>(n));
      }
      w.putBit(1);
    }
  return 0;
}

int JQ_MotionEstimator::spriteTrajectoryHook(void* estimator, JQ_BitWriter& w)
{
  return static_cast<JQ_MotionEstimator*>(estimator)->writeSpriteTrajectory(w);
}
