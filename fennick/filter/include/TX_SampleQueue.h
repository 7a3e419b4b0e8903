/* Sample queue: hands samples from the delivering thread to a worker
 * thread of its own, either through a ring of a fixed length or, in
 * real-time mode, through one slot that skips what the consumer cannot
 * take in time. */
#ifndef TX_SAMPLEQUEUE_H
#define TX_SAMPLEQUEUE_H

#include <atomic>

#include "FK_ComponentRegistry.h"
#include "OS_Thread.h"
#include "TX_Filter.h"

class TX_SampleQueue : public TX_Filter
{
public:
    /* Keeps the bag; creates the mutex, the condition and the worker.
     * *result is 0, or 1001 when one of them cannot be made. */
    TX_SampleQueue(IFK_Properties* properties, OS_Error* result);
    /* The factory's constructor. */
    static IFK_Unknown* create(IFK_ComponentFactory* factory, IFK_Properties* properties, OS_Error* result);
    /* Stops the worker; samples still queued are released undelivered. */
    ~TX_SampleQueue() override;

    /* 0xF0009 when already running. */
    OS_Error Start(int32_t passMode) override;
    /* 0xF0009 when not running; returns once every queued sample was
     * delivered. */
    OS_Error Stop() override;
    /* Sizes the ring from "queueLength" (1014 below 1) and reads
     * "waitWhenFull" and "isRealTime"; the input is the output. 0xF0009
     * while running. */
    OS_Error TransformFormat(IFK_MediaType* input, IFK_MediaType** output) override;
    OS_Error SetAllocator(IFK_SamplePool* pool) override;
    OS_Error SetOutput(IFK_SampleReceiver* receiver) override;
    /* Queues the sample (a copy when its data are lent) and returns: 0,
     * 0xF0009 when not running, 0xF000C when full and not waiting, 1000
     * for a lent sample without a pool, or the pool's code. */
    OS_Error ProcessSample(IFK_MediaSample* sample) override;

private:
    static int workerProc(void* arg);
    void run();
    OS_Error enqueue(IFK_MediaSample* sample);
    void freeRing();

    OS_Mutex* m_mutex = nullptr;
    OS_Condition* m_condition = nullptr; /* auto-reset: one signal per queued sample or stop */
    OS_Thread* m_worker = nullptr;
    /* Guarded by m_mutex: the ring, its count and indices, the skip flag,
     * the stop flag. */
    IFK_MediaSample** m_ring = nullptr;
    uint32_t m_capacity = 0;
    uint32_t m_count = 0;
    uint32_t m_read = 0;
    uint32_t m_write = 0;
    bool m_skip = false;
    bool m_stop = false;
    /* Set and cleared by the controlling thread, read by the deliverer. */
    std::atomic<bool> m_running{false};
    bool m_waitWhenFull = false;
    bool m_realTime = false;
};

#endif /* TX_SAMPLEQUEUE_H */
