// Global motion estimation of S-VOPs: a translation, similarity or affine
// model fitted on a three-level pyramid by Gauss-Newton iterations with
// outlier rejection, turned into the warped positions of the anchor points.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "JQ_KernelTable.h"
#include "JQ_MotionEstimator.h"
#include "OS_Log.h"

namespace {

enum { kTranslation = 1, kSimilarity = 2, kAffine = 3 };

}  // namespace

double JQ_MotionEstimator::roundToHalfSample(double v) { return std::round(2.0 * v) / 2.0; }

int JQ_MotionEstimator::outlierThreshold(const int64_t histogram[256], int64_t valid, int previous)
{
  int64_t running = 0;
  for (int i = 0; i < 256; ++i) {
    running += histogram[i];
    if (running > valid * 80 / 100) return i;
  }
  return previous;
}

void JQ_MotionEstimator::downscaleByTwo(uint8_t* dst, const uint8_t* src, int width, int height)
{
  const int w2 = width / 2, h2 = height / 2;
  // Missing neighbours above and left of the plane repeat the edge.
  auto at = [&](int x, int y) -> int {
    return src[static_cast<ptrdiff_t>(std::clamp(y, 0, height - 1)) * width + std::clamp(x, 0, width - 1)];
  };
  for (int j = 0; j < h2; ++j)
    for (int i = 0; i < w2; ++i) {
      const int x = 2 * i, y = 2 * j;
      const int sum = at(x - 1, y - 1) + 2 * at(x, y - 1) + at(x + 1, y - 1) + 2 * at(x - 1, y) + 4 * at(x, y) +
                      2 * at(x + 1, y) + at(x - 1, y + 1) + 2 * at(x, y + 1) + at(x + 1, y + 1);
      dst[static_cast<ptrdiff_t>(j) * w2 + i] = static_cast<uint8_t>((sum + 8) >> 4);
    }
}

int JQ_MotionEstimator::coarseTranslationSearch(const uint8_t* ref, const uint8_t* cur, int width, int height,
                                                int stride, int* dxInOut, int* dyInOut)
{
  int bx = *dxInOut, by = *dyInOut;
  double best = 300.0;
  for (int d : {4, 2, 1}) {
    const int cx = bx, cy = by;
    for (int dy = cy - d; dy <= cy + d; dy += d)
      for (int dx = cx - d; dx <= cx + d; dx += d) {
        int64_t sum = 0, count = 0;
        for (int y = std::max(0, -dy); y < std::min(height, height - dy); ++y)
          for (int x = std::max(0, -dx); x < std::min(width, width - dx); ++x) {
            sum += std::abs(ref[static_cast<ptrdiff_t>(y + dy) * stride + x + dx] - cur[static_cast<ptrdiff_t>(y) * stride + x]);
            ++count;
          }
        if (count == 0) continue;
        const double cost = static_cast<double>(sum) / static_cast<double>(count);
        if (cost < best || (cost == best && std::abs(dx) + std::abs(dy) < std::abs(bx) + std::abs(by))) {
          best = cost;
          bx = dx;
          by = dy;
        }
      }
  }
  *dxInOut = bx;
  *dyInOut = by;
  return 255;
}

int JQ_MotionEstimator::solveLinearSystem(const double* matrix, int n, const double* rhs, double* solution)
{
  double a[6][12];
  double m = 0;
  for (int i = 0; i < n * n; ++i) m = std::max(m, std::fabs(matrix[i]));
  if (m < 1e-9) return 0;
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < 2 * n; ++c) a[r][c] = c < n ? matrix[r * n + c] / m : (c - n == r ? 1.0 / m : 0.0);
  for (int col = 0; col < n; ++col) {
    int pivot = col;
    for (int r = col + 1; r < n; ++r)
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    if (std::fabs(a[pivot][col]) < 1e-9) return 0;
    if (pivot != col)
      for (int c = 0; c < 2 * n; ++c) std::swap(a[pivot][c], a[col][c]);
    const double p = a[col][col];
    for (int c = 0; c < 2 * n; ++c) a[col][c] /= p;
    for (int r = 0; r < n; ++r) {
      if (r == col) continue;
      const double f = a[r][col];
      if (f == 0) continue;
      for (int c = 0; c < 2 * n; ++c) a[r][c] -= f * a[col][c];
    }
  }
  for (int r = 0; r < n; ++r) {
    double s = 0;
    for (int c = 0; c < n; ++c) s += a[r][n + c] * rhs[c];
    solution[r] = s;
  }
  return 1;
}

void JQ_MotionEstimator::fit(const JQ_Picture& ref, const JQ_Picture& cur, int kind, double model[6])
{
  const double identity[6] = {1, 0, 0, 0, 1, 0};
  std::memcpy(model, identity, sizeof identity);
  const int S = ref.pitch, Hp = ref.rows;
  const int W = vop ? vop->width : ref.width, H = vop ? vop->height : ref.height;
  // The padding around the picture is measured from its area rounded up to
  // whole macroblocks, not from its own size: a picture of 176 x 132 keeps
  // 32 rows above it, not (208 - 132) / 2.
  const int bx = (S - ((ref.width + 15) & ~15)) / 2, by = (Hp - ((ref.height + 15) & ~15)) / 2;
  // The pyramid's levels keep the picture's origin on whole samples.
  if (!ref.planeY || !cur.planeY || cur.pitch != S || cur.rows != Hp || cur.width != ref.width ||
      cur.height != ref.height || W < 0 || H < 0 || W > ref.width || H > ref.height || bx < 0 || by < 0 ||
      bx % 4 != 0 || by % 4 != 0) {
    OS_LogWarning("Mpeg4", __FILE__, __LINE__, "Global motion: the pictures do not match, no global motion");
    return;
  }
  const ptrdiff_t margin = static_cast<ptrdiff_t>(by) * S + bx;
  const uint8_t* planes[2][3];
  planes[0][0] = ref.planeY - margin;
  planes[1][0] = cur.planeY - margin;
  for (int p = 0; p < 2; ++p) {
    const size_t half = static_cast<size_t>(S / 2) * (Hp / 2) + 64, quarter = static_cast<size_t>(S / 4) * (Hp / 4) + 64;
    pyramid_[2 * p].assign(half, 0);
    pyramid_[2 * p + 1].assign(quarter, 0);
    downscaleByTwo(pyramid_[2 * p].data(), planes[p][0], S, Hp);
    downscaleByTwo(pyramid_[2 * p + 1].data(), pyramid_[2 * p].data(), S / 2, Hp / 2);
    planes[p][1] = pyramid_[2 * p].data();
    planes[p][2] = pyramid_[2 * p + 1].data();
  }
  // Parameters (a, b, tx, c, d, ty); the fits move only their own.
  double a = 1, b = 0, tx = 0, c = 0, d = 1, ty = 0;
  int w = W / 4, h = H / 4, ox = bx / 4, oy = by / 4;
  {
    int dx = 0, dy = 0;
    coarseTranslationSearch(planes[0][2] + static_cast<ptrdiff_t>(oy) * (S / 4) + ox,
                            planes[1][2] + static_cast<ptrdiff_t>(oy) * (S / 4) + ox, w, h, S / 4, &dx, &dy);
    tx = dx;
    ty = dy;
  }
  int thr = 255;
  const int n = kind == kTranslation ? 2 : kind == kSimilarity ? 4 : 6;
  for (int level = 2; level >= 0; --level) {
    const int stride = S >> level;
    const uint8_t* R = planes[0][level] + static_cast<ptrdiff_t>(oy) * stride + ox;
    const uint8_t* C = planes[1][level] + static_cast<ptrdiff_t>(oy) * stride + ox;
    for (int iteration = 0; iteration < 32; ++iteration) {
      double A[36] = {}, rhs[6] = {};
      int64_t histogram[256] = {};
      int64_t valid = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const double xs = a * x + b * y + tx, ys = c * x + d * y + ty;
          const double Ff = std::floor(xs), Gf = std::floor(ys);
          if (!(Ff > 0 && Ff + 1 < w && Gf > 0 && Gf + 1 < h)) continue;
          const int F = static_cast<int>(Ff), G = static_cast<int>(Gf);
          const double fx = xs - Ff, fy = ys - Gf;
          const uint8_t* r0 = R + static_cast<ptrdiff_t>(G) * stride + F;
          const double I00 = r0[0], I10 = r0[1], I01 = r0[stride], I11 = r0[stride + 1];
          const double p = (1 - fy) * ((1 - fx) * I00 + fx * I10) + fy * ((1 - fx) * I01 + fx * I11);
          const double e = p - C[static_cast<ptrdiff_t>(y) * stride + x];
          const double gx = fy * (I11 - I01) + (1 - fy) * (I10 - I00);
          const double gy = fx * (I11 - I10) + (1 - fx) * (I01 - I00);
          ++valid;
          if (iteration == 0) ++histogram[std::min(255, static_cast<int>(std::fabs(e)))];
          if (std::fabs(e) > thr) continue;
          double J[6];
          if (kind == kTranslation) {
            J[0] = gx, J[1] = gy;
          } else if (kind == kSimilarity) {
            J[0] = gx * x + gy * y, J[1] = gx * y - gy * x, J[2] = gx, J[3] = gy;
          } else {
            J[0] = gx * x, J[1] = gx * y, J[2] = gx, J[3] = gy * x, J[4] = gy * y, J[5] = gy;
          }
          for (int i = 0; i < n; ++i) {
            for (int k = 0; k < n; ++k) A[i * n + k] += J[i] * J[k];
            rhs[i] -= e * J[i];
          }
        }
      if (iteration == 0) thr = outlierThreshold(histogram, valid, thr);
      double delta[6];
      if (!solveLinearSystem(A, n, rhs, delta)) break;
      bool converged;
      if (kind == kTranslation) {
        tx += delta[0], ty += delta[1];
        converged = std::fabs(delta[0]) < 0.001 && std::fabs(delta[1]) < 0.001;
      } else if (kind == kSimilarity) {
        a += delta[0], b += delta[1], tx += delta[2], ty += delta[3];
        c = -b, d = a;
        converged = std::fabs(delta[2]) < 0.001 && std::fabs(delta[3]) < 0.001 && std::fabs(delta[0]) < 0.00001 &&
                    std::fabs(delta[1]) < 0.00001;
      } else {
        a += delta[0], b += delta[1], tx += delta[2], c += delta[3], d += delta[4], ty += delta[5];
        converged = std::fabs(delta[2]) < 0.001 && std::fabs(delta[5]) < 0.001 && std::fabs(delta[0]) < 0.00001 &&
                    std::fabs(delta[1]) < 0.00001 && std::fabs(delta[3]) < 0.00001 && std::fabs(delta[4]) < 0.00001;
      }
      if (converged) break;
    }
    if (level > 0) {
      w *= 2, h *= 2, ox *= 2, oy *= 2;
      tx *= 2, ty *= 2;
    }
  }
  if (kind == kTranslation) {
    a = d = 1, b = c = 0;
  } else if (kind == kSimilarity) {
    c = -b, d = a;
  }
  model[0] = a, model[1] = b, model[2] = tx, model[3] = c, model[4] = d, model[5] = ty;
}

void JQ_MotionEstimator::fitTranslation(const JQ_Picture& r, const JQ_Picture& c, double m[6]) { fit(r, c, kTranslation, m); }
void JQ_MotionEstimator::fitSimilarity(const JQ_Picture& r, const JQ_Picture& c, double m[6]) { fit(r, c, kSimilarity, m); }
void JQ_MotionEstimator::fitAffine(const JQ_Picture& r, const JQ_Picture& c, double m[6]) { fit(r, c, kAffine, m); }

void JQ_MotionEstimator::estimateGlobalMotion(JQ_VopParams& v, JQ_Picture& ref, JQ_Picture& cur, int points)
{
  JQ_kernels.clearSimdState();
  vop = &v;
  const double W = v.width, H = v.height;
  const double anchors[3][2] = {{0, 0}, {W, 0}, {0, H}};
  std::memcpy(anchorPoints, anchors, sizeof anchorPoints);
  std::memset(warpedPoints, 0, sizeof warpedPoints);
  warpingPoints = std::clamp(points, 0, 3);
  if (warpingPoints == 0) return;
  double m[6];
  if (warpingPoints == 1)
    fitTranslation(ref, cur, m);
  else if (warpingPoints == 2)
    fitSimilarity(ref, cur, m);
  else
    fitAffine(ref, cur, m);
  warpedPoints[0][0] = roundToHalfSample(m[2]);
  warpedPoints[0][1] = roundToHalfSample(m[5]);
  if (warpingPoints >= 2) {
    warpedPoints[1][0] = roundToHalfSample(m[0] * W + m[2]);
    warpedPoints[1][1] = roundToHalfSample(m[3] * W + m[5]);
  }
  if (warpingPoints == 3) {
    warpedPoints[2][0] = roundToHalfSample(m[1] * H + m[2]);
    warpedPoints[2][1] = roundToHalfSample(m[4] * H + m[5]);
  }
  if (limitWarpedPoints())
    OS_LogWarning("Mpeg4", __FILE__, __LINE__, "Global motion: warped points limited to the trajectory range");
}

bool JQ_MotionEstimator::limitWarpedPoints()
{
  // The trajectory codes 2 (warped - anchor), and the differences of points
  // 1 and 2 to point 0, in at most 14 bits: every point stays within 4095.5
  // samples of its anchor.
  bool clipped = false;
  for (int k = 0; k < warpingPoints; ++k)
    for (int i = 0; i < 2; ++i) {
      const double lo = anchorPoints[k][i] - 4095.5, hi = anchorPoints[k][i] + 4095.5;
      if (warpedPoints[k][i] < lo || warpedPoints[k][i] > hi) {
        warpedPoints[k][i] = std::clamp(warpedPoints[k][i], lo, hi);
        clipped = true;
      }
    }
  return clipped;
}
