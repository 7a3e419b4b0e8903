// Worker threads of the encoder's picture-wide stages (half-sample
// planes, motion estimation, texture): each stage keeps its workers from
// set-up to teardown and wakes them once per picture.
#pragma once
#include <atomic>
#include <cstdint>

#include "OS_Thread.h"

// The scratch slot of the running thread: 0 on the calling thread, k on a
// stage's worker k. Workers of one stage hold distinct slots and stages
// never overlap, so per-slot scratch needs no lock.
extern thread_local int JQ_workerSlot;

// Share [begin, end) of `total` rows or columns for worker k of `workers`
// (divisions truncate: 11 columns over four workers give 0..1, 2..4, 5..7,
// 8..10).
void JQ_workerShare(uint32_t total, int workers, int k, uint32_t* begin, uint32_t* end);

// Worker count a motion-search wavefront can run with: every share after
// the first needs two columns for the progress signal to exist, so the
// count is halved (4, 2, then 0 for the calling thread) until it has.
int JQ_wavefrontWorkers(uint32_t columns, int workers);

enum { JQ_WORKERS_OK = 0, JQ_WORKERS_PRESENT = 1000, JQ_WORKERS_NO_OBJECT = 1001 };

class JQ_WorkerStage {
 public:
  // One worker's share of the current picture; false when it found nothing
  // to do (no done signal then).
  typedef bool (*Share)(void* context, int worker);
  enum { kMaxWorkers = 4, kServing = 1, kLeaving = 3, kLeft = 0 };

  JQ_WorkerStage() = default;
  ~JQ_WorkerStage() { stop(); }
  JQ_WorkerStage(const JQ_WorkerStage&) = delete;
  JQ_WorkerStage& operator=(const JQ_WorkerStage&) = delete;

  // Creates the conditions and starts `count` (2 or 4) threads at the
  // priority: 0; 1000 with workers present or another count; 1001 when an
  // object cannot be created (what was made is left to stop).
  int start(int count, int priority, Share share, void* context);
  // Asks every serving worker to leave, joins it and destroys its
  // conditions; safe on a stage never started.
  void stop();
  // Wakes workers 0..active-1 in order, then waits for their done
  // conditions in order (active 0: all started workers).
  void run(int active = 0);

  int workers() const { return count_; }
  int state(int k) const { return workers_[k].state.load(); }

  // Threads and conditions of all stages that exist now (for tests).
  static int liveThreads();
  static int openConditions();
  static OS_Condition* createCondition();
  static void destroyCondition(OS_Condition*& condition);

 private:
  struct Worker {
    JQ_WorkerStage* stage = nullptr;
    int index = 0;
    OS_Thread* thread = nullptr;
    OS_Condition* startCondition = nullptr;
    OS_Condition* doneCondition = nullptr;
    std::atomic<int> state{kLeft};
  };
  static int loop(void* worker);

  Worker workers_[kMaxWorkers];
  int count_ = 0;  // workers created (threads may be fewer after a failure)
  Share share_ = nullptr;
  void* context_ = nullptr;
};
