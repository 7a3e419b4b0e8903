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

int32_t JQ_MotionEstimator::gmcMacroblockCost(uint32_t column, uint32_t row)
{
  const int32_t stride = currentPicture->pitch;
  const ptrdiff_t at = static_cast<ptrdiff_t>(16 * row) * stride + 16 * column;
  const int32_t Q = vop->quantiser;
  if (warpingPoints == 0)
    return static_cast<int32_t>(JQ_kernels.sad16(currentPicture->planeY + at, reference->planeY + at, stride,
                                                 static_cast<uint32_t>(JQ_MISSING_COST))) +
           4 * Q;
  // Warps of two and three points are not built: their macroblocks keep
  // their own vectors.
  if (warpingPoints != 1 || !gmcLumaOnePoint(column, row, scratch_[JQ_workerSlot].packed16, false)) return kGmcOutside;
  return static_cast<int32_t>(JQ_kernels.sad16Packed(currentPicture->planeY + at, scratch_[JQ_workerSlot].packed16, stride,
                                                     static_cast<uint32_t>(JQ_MISSING_COST))) +
         4 * Q;
}

JQ_Vector JQ_MotionEstimator::gmcMacroblockVector(uint32_t, uint32_t)
{
  if (warpingPoints != 1) return {0, 0};
  const bool quarter = vop->quarterPel != 0;
  int32_t R = 32 << (vop->fcodeForward - 1);
  if (quarter) R /= 2;
  const int32_t scale = quarter ? 4 : 2;
  const int32_t x = static_cast<int32_t>(std::lround(scale * warpedPoints[0][0]));
  const int32_t y = static_cast<int32_t>(std::lround(scale * warpedPoints[0][1]));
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
