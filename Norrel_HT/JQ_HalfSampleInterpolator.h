// Half-sample pictures of a reference (horizontal, vertical, diagonal),
// read by the half-sample searches and compensation; built once per new
// reference, over two or four workers when the core runs a worker mode.
#pragma once
#include <cstdint>

#include "JQ_Picture.h"
#include "JQ_Workers.h"

class JQ_HalfSampleInterpolator {
 public:
  // Worker count 0 (calling thread), 2 or 4.
  explicit JQ_HalfSampleInterpolator(int workers);
  ~JQ_HalfSampleInterpolator() { stopWorkers(); }

  // 0; 1000 without a worker mode or with workers present; 1001 when a
  // thread or condition cannot be made.
  int startWorkers(int priority);
  void stopWorkers() { stage_.stop(); }

  // The three pictures of `reference` with rounding type r; every picture
  // shares the reference's padded layout.
  void build(const JQ_Picture& reference, JQ_Picture& horizontal, JQ_Picture& vertical, JQ_Picture& diagonal,
             int32_t rounding);

  // Padded-plane lines of worker k's bands (0 for the calling thread):
  // limits at a quarter, a half and three quarters of the padded height,
  // each a multiple of 8; the last worker ends two lines above the plane's
  // end so that the diagonal never reads below it.
  static void bandLines(int32_t paddedHeight, int workers, int k, int32_t* first, int32_t* end);

  int mode() const { return mode_; }
  const JQ_WorkerStage& stage() const { return stage_; }

 private:
  static bool share(void* context, int worker);
  void interpolateLines(int32_t first, int32_t end);

  int mode_ = 0;
  JQ_WorkerStage stage_;
  // The current build.
  const JQ_Picture* reference_ = nullptr;
  JQ_Picture* horizontal_ = nullptr;
  JQ_Picture* vertical_ = nullptr;
  JQ_Picture* diagonal_ = nullptr;
  int32_t rounding_ = 0;
  int32_t stride_ = 0;
  int32_t paddedHeight_ = 0;
};
