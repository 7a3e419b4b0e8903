/* First filter of every prefilter chain: passes samples on, or drops them
 * while paused, so that a running capture can be held without stopping
 * the graph. */
#ifndef QN_PAUSEFILTER_H
#define QN_PAUSEFILTER_H

#include <atomic>
#include <mutex>
#include <stdint.h>

#include "IFK_Clock.h"
#include "IFK_ComponentFactory.h"
#include "IFK_Filter.h"

class QN_PauseFilter : public IFK_Filter
{
public:
    /* Count 0, running; *result is the factory's answer for the lock. */
    QN_PauseFilter(IFK_ComponentFactory* factory, OS_Error* result);

    /* IUnknown, the filter id and the graph element id. */
    OS_Error QueryInterface(const FK_GUID& iid, void** out) override;
    int32_t AddRef() override;
    int32_t Release() override;
    /* "QN_PauseFilter" and "Pause filter - PAUSED" or "- RUNNING". */
    OS_Error GetInfo(IFK_Properties* info) override;
    OS_Error Start(int32_t passMode) override;
    OS_Error Stop() override;
    /* The input itself, with a reference. */
    OS_Error TransformFormat(IFK_MediaType* input, IFK_MediaType** output) override;
    OS_Error SetAllocator(IFK_SamplePool* pool) override;
    OS_Error SetOutput(IFK_SampleReceiver* receiver) override;
    /* 0 and nothing delivered while paused or without receiver, else the
     * receiver's result; the receiver is called inside the lock. */
    OS_Error ProcessSample(IFK_MediaSample* sample) override;
    ~QN_PauseFilter() override;
    virtual OS_Error pause();
    virtual OS_Error resume();
    /* Samples with data that reached the filter since the last start of a
     * single or first pass: what the input gave of this medium. */
    int64_t receivedSamples() const { return m_received.load(); }
    /* Jumps in the times of the pictures that reached the filter since the
     * last start of a single or first pass (steps of more than a second and
     * than a few of their picture periods): their number, and where the
     * first begins and ends (seconds of the input's time line). */
    int64_t timeJumps(double* from, double* to);

private:
    void watchTime(int64_t time);

    std::atomic<int32_t> m_refCount{0};
    IFK_Lock* m_lock = nullptr; /* guards m_receiver and m_paused, and is held while a sample is delivered */
    /* Guards the time watch below on its own: the session reads the jumps
     * at the end of a run while a delivery may still be under way (an
     * output that failed ends the run before the input does). */
    std::mutex m_timeLock;
    IFK_SampleReceiver* m_receiver = nullptr;
    uint8_t m_paused = 0;
    std::atomic<int64_t> m_received{0};
    /* The time watch, over pictures only. */
    uint32_t m_timeScale = 0;      /* 0: not pictures, nothing watched */
    double m_pictureStep = 0;      /* seconds, from the pictures' rate */
    bool m_watching = false;       /* off in a second pass, which repeats the first */
    int64_t m_lastTime = INT64_MIN;
    int64_t m_jumps = 0;
    int64_t m_jumpFrom = 0, m_jumpTo = 0; /* of the first jump, in the time scale */
};

#endif /* QN_PAUSEFILTER_H */
