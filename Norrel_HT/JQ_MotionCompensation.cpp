// Motion-compensated prediction and residual of P and S macroblocks:
// half-sample luminance read from the reference's phase pictures,
// quarter-sample luminance interpolated, chrominance interpolated on the fly.
#include <cstdlib>

#include "JQ_KernelTable.h"
#include "JQ_MotionEstimator.h"

int32_t JQ_chromaFromHalfPel(int32_t v)
{
  // ISO/IEC 14496-2 one-vector chrominance: a vector not on the 4-grid
  // lands on the half-sample between.
  return (v % 4 != 0) ? ((v >> 1) | 1) : v / 2;
}

int32_t JQ_chromaFromSum(int32_t s)
{
  static const int32_t kR16[16] = {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2};
  const int32_t a = std::abs(s);
  const int32_t c = (a / 16) * 2 + kR16[a % 16];
  return s < 0 ? -c : c;
}

int32_t JQ_chromaFromQpel(int32_t v)
{
  static const int32_t kR4[4] = {0, 1, 1, 1};
  const int32_t u = v / 2;
  const int32_t a = std::abs(u);
  const int32_t c = 2 * (a / 4) + kR4[a % 4];
  return u < 0 ? -c : c;
}

void JQ_MotionEstimator::predictChroma(const JQ_Picture& ref, int plane, uint32_t column, uint32_t row, JQ_Vector c,
                                       int32_t rounding, uint8_t* out) const
{
  const int32_t cs = ref.pitch / 2;
  const ptrdiff_t at = static_cast<ptrdiff_t>(8 * row) * cs + 8 * column;
  const ptrdiff_t shift = static_cast<ptrdiff_t>(c.y >> 1) * cs + (c.x >> 1);
  const uint8_t* src = (plane == 0 ? ref.planeU : ref.planeV) + at + shift;
  switch (((c.x & 1) << 1) | (c.y & 1)) {
    case 0: JQ_kernels.copy8x8(out, src, cs); break;
    case 1: JQ_kernels.interpolate8x8HalfV(out, src, cs, rounding); break;
    case 2: JQ_kernels.interpolate8x8HalfH(out, src, cs, rounding); break;
    default: JQ_kernels.interpolate8x8HalfHV(out, src, cs, rounding); break;
  }
}

void JQ_MotionEstimator::compensateChroma(uint32_t column, uint32_t row, JQ_Vector c, int32_t rounding,
                                          JQ_Blocks& residual, Scratch& s)
{
  const int32_t cs = currentPicture->pitch / 2;
  const ptrdiff_t at = static_cast<ptrdiff_t>(8 * row) * cs + 8 * column;
  for (int k = 0; k < 2; ++k) {
    predictChroma(*reference, k, column, row, c, rounding, s.chroma.data());
    uint8_t* dst = (k == 0 ? currentPicture->planeU : currentPicture->planeV) + at;
    JQ_kernels.sub8to16(residual[4 + k], dst, s.chroma.data(), cs);
  }
}

int JQ_MotionEstimator::compensateP(JQ_Macroblock& mb, uint32_t column, uint32_t row, JQ_Blocks& residual)
{
  if (!vop || !reference || !currentPicture) return JQ_NOT_IMPLEMENTED;
  const bool global = vop->vopType == JQ_VOP_S && mb.mcsel == 1;
  if (global && warpingPoints == 1) {
    gmcPredictLumaOnePoint(residual, column, row);
    gmcPredictChromaOnePoint(residual, column, row);
    return 0;
  }
  if (global && warpingPoints >= 2) {
    gmcPredictLumaWarped(residual, column, row, warpingPoints);
    gmcPredictChromaWarped(residual, column, row, warpingPoints);
    return 0;
  }
  if (!phase[1] || !phase[2] || !phase[3]) return JQ_NOT_IMPLEMENTED;
  const int32_t stride = currentPicture->pitch;
  const int32_t rounding = vop->roundingType;
  JQ_Vector v[4];
  JQ_Vector chroma;
  if (global) {
    for (JQ_Vector& b : v) b = {0, 0};
    chroma = {0, 0};
  } else if (mb.mode == JQ_MB_INTER4V) {
    JQ_Vector sum{0, 0};
    for (int k = 0; k < 4; ++k) {
      v[k] = mb.vector[k];
      sum.x += v[k].x;
      sum.y += v[k].y;
    }
    chroma = {JQ_chromaFromSum(sum.x), JQ_chromaFromSum(sum.y)};
  } else {
    for (JQ_Vector& b : v) b = mb.vector[0];
    chroma = {JQ_chromaFromHalfPel(v[0].x), JQ_chromaFromHalfPel(v[0].y)};
  }
  for (int k = 0; k < 4; ++k) {
    const ptrdiff_t at = static_cast<ptrdiff_t>(16 * row + 8 * (k >> 1)) * stride + 16 * column + 8 * (k & 1);
    const uint8_t* pred = phase[((v[k].x & 1) << 1) | (v[k].y & 1)] + at + static_cast<ptrdiff_t>(v[k].y >> 1) * stride +
                          (v[k].x >> 1);
    JQ_kernels.sub8to16(residual[k], currentPicture->planeY + at, pred, stride);
  }
  compensateChroma(column, row, chroma, rounding, residual, scratch_[JQ_workerSlot]);
  return 0;
}

int JQ_MotionEstimator::compensatePQpel(JQ_Macroblock& mb, uint32_t column, uint32_t row, JQ_Blocks& residual)
{
  if (!vop || !reference || !currentPicture) return JQ_NOT_IMPLEMENTED;
  const int32_t stride = currentPicture->pitch;
  const int32_t rounding = vop->roundingType;
  Scratch& s = scratch_[JQ_workerSlot];
  uint8_t* cur = currentPicture->planeY + static_cast<ptrdiff_t>(16 * row) * stride + 16 * column;
  const bool global = vop->vopType == JQ_VOP_S && mb.mcsel == 1;
  if (global && warpingPoints == 1) {
    gmcPredictLumaOnePoint(residual, column, row);
    gmcPredictChromaOnePoint(residual, column, row);
    return 0;
  }
  if (global && warpingPoints >= 2) {
    gmcPredictLumaWarped(residual, column, row, warpingPoints);
    gmcPredictChromaWarped(residual, column, row, warpingPoints);
    return 0;
  }
  JQ_Vector chroma;
  if (global || mb.mode != JQ_MB_INTER4V) {
    JQ_Vector v = mb.vector[0];
    if (global) {
      v = {0, 0};
    }
    JQ_kernels.interpolate16x16Qpel(reference->planeY, static_cast<int32_t>(64 * column) + v.x,
                                    static_cast<int32_t>(64 * row) + v.y, s.packed16, rounding, stride);
    for (int k = 0; k < 4; ++k)
      JQ_kernels.sub8to16Packed16(residual[k], cur + static_cast<ptrdiff_t>(8 * (k >> 1)) * stride + 8 * (k & 1),
                                  s.packed16 + 128 * (k >> 1) + 8 * (k & 1), stride);
    chroma = {JQ_chromaFromQpel(v.x), JQ_chromaFromQpel(v.y)};
  } else {
    JQ_Vector sum{0, 0};
    for (int k = 0; k < 4; ++k) {
      const JQ_Vector v = mb.vector[k];
      const int32_t bx = static_cast<int32_t>(2 * column) + (k & 1), by = static_cast<int32_t>(2 * row) + (k >> 1);
      JQ_kernels.interpolate8x8Qpel(reference->planeY, 32 * bx + v.x, 32 * by + v.y, s.packed8, rounding, stride);
      JQ_kernels.sub8to16Packed8(residual[k], cur + static_cast<ptrdiff_t>(8 * (k >> 1)) * stride + 8 * (k & 1),
                                 s.packed8, stride);
      sum.x += v.x / 2;
      sum.y += v.y / 2;
    }
    chroma = {JQ_chromaFromSum(sum.x), JQ_chromaFromSum(sum.y)};
  }
  compensateChroma(column, row, chroma, rounding, residual, s);
  return 0;
}

