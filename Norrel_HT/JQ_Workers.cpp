// Worker stages: start and done conditions per worker, the worker loop and
// the share arithmetic.
#include "JQ_Workers.h"

thread_local int JQ_workerSlot = 0;

namespace {
std::atomic<int> liveThreadCount{0};
std::atomic<int> openConditionCount{0};
}  // namespace

void JQ_workerShare(uint32_t total, int workers, int k, uint32_t* begin, uint32_t* end)
{
  if (workers <= 1) {
    *begin = 0;
    *end = total;
    return;
  }
  const uint64_t t = total;
  *begin = static_cast<uint32_t>(t * static_cast<uint64_t>(k) / static_cast<uint64_t>(workers));
  *end = static_cast<uint32_t>(t * static_cast<uint64_t>(k + 1) / static_cast<uint64_t>(workers));
}

int JQ_wavefrontWorkers(uint32_t columns, int workers)
{
  while (workers >= 2) {
    bool fits = true;
    for (int k = 1; k < workers; ++k) {
      uint32_t b, e;
      JQ_workerShare(columns, workers, k, &b, &e);
      if (e - b < 2) fits = false;
    }
    if (fits) return workers;
    workers /= 2;
  }
  return 0;
}

OS_Condition* JQ_WorkerStage::createCondition()
{
  OS_Condition* c = OS_ConditionCreate();
  if (c) ++openConditionCount;
  return c;
}

void JQ_WorkerStage::destroyCondition(OS_Condition*& c)
{
  if (!c) return;
  OS_ConditionDestroy(c);
  c = nullptr;
  --openConditionCount;
}

int JQ_WorkerStage::liveThreads() { return liveThreadCount.load(); }
int JQ_WorkerStage::openConditions() { return openConditionCount.load(); }

int JQ_WorkerStage::start(int count, int priority, Share share, void* context)
{
  if (count_ != 0 || (count != 2 && count != 4) || !share) return JQ_WORKERS_PRESENT;
  share_ = share;
  context_ = context;
  count_ = count;
  for (int k = 0; k < count; ++k) {
    Worker& w = workers_[k];
    w.stage = this;
    w.index = k;
    w.startCondition = createCondition();
    w.doneCondition = createCondition();
    if (!w.startCondition || !w.doneCondition) return JQ_WORKERS_NO_OBJECT;
  }
  for (int k = 0; k < count; ++k) {
    Worker& w = workers_[k];
    w.state = kServing;
    ++liveThreadCount;
    w.thread = OS_ThreadCreate(&JQ_WorkerStage::loop, &w, priority);
    if (!w.thread) {
      --liveThreadCount;
      w.state = kLeft;
      return JQ_WORKERS_NO_OBJECT;
    }
  }
  return JQ_WORKERS_OK;
}

void JQ_WorkerStage::stop()
{
  for (int k = 0; k < count_; ++k) {
    Worker& w = workers_[k];
    if (w.thread && w.state.load() == kServing) {
      w.state = kLeaving;
      OS_ConditionNotify(w.startCondition);
      OS_ThreadDestroy(w.thread);
      w.thread = nullptr;
    }
    destroyCondition(w.startCondition);
    destroyCondition(w.doneCondition);
  }
  count_ = 0;
}

void JQ_WorkerStage::run(int active)
{
  if (active <= 0 || active > count_) active = count_;
  for (int k = 0; k < active; ++k) OS_ConditionNotify(workers_[k].startCondition);
  for (int k = 0; k < active; ++k) OS_ConditionWait(workers_[k].doneCondition);
}

int JQ_WorkerStage::loop(void* arg)
{
  Worker& w = *static_cast<Worker*>(arg);
  JQ_workerSlot = w.index;
  for (;;) {
    OS_ConditionWait(w.startCondition);
    if (w.state.load() == kLeaving) {
      w.state = kLeft;
      --liveThreadCount;
      return 0;
    }
    if (w.stage->share_(w.stage->context_, w.index)) OS_ConditionNotify(w.doneCondition);
  }
}
