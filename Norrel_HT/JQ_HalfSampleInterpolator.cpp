// Half-sample pictures: the plane kernels over line bands, one band per
// worker.
#include "JQ_HalfSampleInterpolator.h"

#include "JQ_KernelTable.h"

JQ_HalfSampleInterpolator::JQ_HalfSampleInterpolator(int workers)
{
  JQ_initKernelTable();
  mode_ = (workers == 2 || workers == 4) ? workers : 0;
}

int JQ_HalfSampleInterpolator::startWorkers(int priority)
{
  if (mode_ == 0) return JQ_WORKERS_PRESENT;
  return stage_.start(mode_, priority, &JQ_HalfSampleInterpolator::share, this);
}

void JQ_HalfSampleInterpolator::bandLines(int32_t paddedHeight, int workers, int k, int32_t* first, int32_t* end)
{
  const int32_t last = paddedHeight - 2;
  if (workers != 2 && workers != 4) {
    *first = 0;
    *end = last;
    return;
  }
  int32_t limits[5] = {0, 0, 0, 0, last};
  if (workers == 2) {
    limits[1] = (paddedHeight / 2) & ~7;
    limits[2] = last;
  } else {
    limits[1] = (paddedHeight / 4) & ~7;
    limits[2] = (paddedHeight / 2) & ~7;
    limits[3] = (3 * paddedHeight / 4) & ~7;
  }
  *first = limits[k];
  *end = limits[k + 1];
}

void JQ_HalfSampleInterpolator::interpolateLines(int32_t first, int32_t end)
{
  if (end <= first) return;
  // The padded planes start 32 lines above and 32 samples left of the
  // picture; every picture here has the reference's layout.
  const ptrdiff_t margin = static_cast<ptrdiff_t>(32) * stride_ + 32;
  const ptrdiff_t at = static_cast<ptrdiff_t>(first) * stride_ - margin;
  const uint8_t* src = reference_->planeY + at;
  const int32_t lines = end - first;
  JQ_kernels.interpolatePlaneHalfH(horizontal_->planeY + at, src, stride_, lines, rounding_);
  JQ_kernels.interpolatePlaneHalfV(vertical_->planeY + at, src, stride_, lines, rounding_);
  JQ_kernels.interpolatePlaneHalfHV(diagonal_->planeY + at, src, stride_, lines, rounding_);
}

bool JQ_HalfSampleInterpolator::share(void* context, int worker)
{
  auto* self = static_cast<JQ_HalfSampleInterpolator*>(context);
  if (!self->reference_) return false;
  int32_t first, end;
  bandLines(self->paddedHeight_, self->mode_, worker, &first, &end);
  self->interpolateLines(first, end);
  return true;
}

void JQ_HalfSampleInterpolator::build(const JQ_Picture& reference, JQ_Picture& horizontal, JQ_Picture& vertical,
                                      JQ_Picture& diagonal, int32_t rounding)
{
  reference_ = &reference;
  horizontal_ = &horizontal;
  vertical_ = &vertical;
  diagonal_ = &diagonal;
  rounding_ = rounding;
  stride_ = reference.pitch;
  paddedHeight_ = static_cast<int32_t>(reference.rows);
  if (stage_.workers() != 0) {
    stage_.run();
  } else {
    int32_t first, end;
    bandLines(paddedHeight_, 0, 0, &first, &end);
    interpolateLines(first, end);
  }
  JQ_kernels.clearSimdState();
  reference_ = nullptr;
}
