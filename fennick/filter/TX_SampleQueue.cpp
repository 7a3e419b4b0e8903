/* Sample queue and its worker thread. */
#include "TX_SampleQueue.h"

#include <new>
#include <string.h>

#include "OS_Time.h"

namespace {

/* Polling period of the producer waiting for room and of Stop. */
constexpr UInt32 kPollMilliseconds = 5;

} // namespace

TX_SampleQueue::TX_SampleQueue(IFK_Properties* properties, OS_Error* result)
    : TX_Filter(TX_FindFilterInfo("sampleQueue"), properties)
{
    *result = 0;
    m_mutex = OS_MutexCreate();
    if (m_mutex)
        m_condition = OS_ConditionCreate();
    if (m_condition)
        m_worker = OS_ThreadCreate(&TX_SampleQueue::workerProc, this, OS_THREAD_PRIORITY_NORMAL);
    if (!m_worker)
        *result = OS_ERR_OUT_OF_MEMORY;
}

IFK_Unknown* TX_SampleQueue::create(IFK_ComponentFactory*, IFK_Properties* properties, OS_Error* result)
{
    OS_Error made = 0;
    TX_SampleQueue* queue = new (std::nothrow) TX_SampleQueue(properties, &made);
    if (result)
        *result = made;
    return static_cast<IFK_Filter*>(queue);
}

TX_SampleQueue::~TX_SampleQueue()
{
    if (m_worker) {
        OS_MutexLock(m_mutex);
        m_stop = true;
        OS_ConditionNotify(m_condition);
        OS_MutexUnlock(m_mutex);
        OS_ThreadDestroy(m_worker);
        m_worker = nullptr;
    }
    if (m_condition)
        OS_ConditionDestroy(m_condition);
    if (m_mutex)
        OS_MutexDestroy(m_mutex);
    freeRing();
}

void TX_SampleQueue::freeRing()
{
    if (!m_ring)
        return;
    for (uint32_t i = 0; i < m_capacity; ++i)
        FK_SafeRelease(m_ring[i]);
    delete[] m_ring;
    m_ring = nullptr;
    m_capacity = 0;
}

int TX_SampleQueue::workerProc(void* arg)
{
    static_cast<TX_SampleQueue*>(arg)->run();
    return 0;
}

void TX_SampleQueue::run()
{
    OS_MutexLock(m_mutex);
    for (;;) {
        while (m_count == 0) {
            if (m_stop) {
                OS_MutexUnlock(m_mutex);
                return;
            }
            OS_MutexUnlock(m_mutex);
            OS_ConditionWait(m_condition);
            OS_MutexLock(m_mutex);
        }
        /* The ring's reference becomes the worker's. */
        IFK_MediaSample* sample = m_ring[m_read];
        m_ring[m_read] = nullptr;
        if (sample && !m_skip && m_receiver && !m_stop) {
            IFK_SampleReceiver* receiver = m_receiver;
            OS_MutexUnlock(m_mutex);
            receiver->Receive(sample);
            OS_MutexLock(m_mutex);
        }
        if (m_realTime) {
            m_skip = false;
            m_count--;
        } else {
            m_count--;
            m_read = (m_read + 1) % m_capacity;
        }
        if (sample)
            sample->Release();
    }
}

OS_Error TX_SampleQueue::Start(int32_t)
{
    if (m_running.load())
        return FK_ERR_WRONG_STATE;
    m_running.store(true);
    return 0;
}

OS_Error TX_SampleQueue::Stop()
{
    if (!m_running.load())
        return FK_ERR_WRONG_STATE;
    OS_MutexLock(m_mutex);
    OS_ConditionNotify(m_condition);
    while (m_count != 0) {
        OS_MutexUnlock(m_mutex);
        OS_Sleep(kPollMilliseconds);
        OS_MutexLock(m_mutex);
    }
    OS_MutexUnlock(m_mutex);
    m_running.store(false);
    return 0;
}

OS_Error TX_SampleQueue::TransformFormat(IFK_MediaType* input, IFK_MediaType** output)
{
    if (m_running.load())
        return FK_ERR_WRONG_STATE;
    const int32_t length = m_properties ? m_properties->getIntDefault("queueLength", 1) : 1;
    /* The ring's indices wrap modulo its length. */
    if (length < 1)
        return OS_ERR_BAD_PARAMETER;
    IFK_MediaSample** ring = new (std::nothrow) IFK_MediaSample*[static_cast<uint32_t>(length)];
    if (!ring)
        return OS_ERR_OUT_OF_MEMORY;
    for (int32_t i = 0; i < length; ++i)
        ring[i] = nullptr;

    OS_MutexLock(m_mutex);
    freeRing();
    m_ring = ring;
    m_capacity = static_cast<uint32_t>(length);
    /* Not running, so the ring is empty: start the new one at its head. */
    m_count = 0;
    m_read = 0;
    m_write = 0;
    m_skip = false;
    m_waitWhenFull = m_properties && m_properties->getBoolDefault("waitWhenFull", 0) != 0;
    m_realTime = m_properties && m_properties->getBoolDefault("isRealTime", 0) != 0;
    OS_MutexUnlock(m_mutex);

    input->AddRef();
    *output = input;
    return 0;
}

OS_Error TX_SampleQueue::SetAllocator(IFK_SamplePool* pool)
{
    if (m_running.load())
        return FK_ERR_WRONG_STATE;
    return TX_Filter::SetAllocator(pool);
}

OS_Error TX_SampleQueue::SetOutput(IFK_SampleReceiver* receiver)
{
    if (m_running.load())
        return FK_ERR_WRONG_STATE;
    OS_MutexLock(m_mutex);
    OS_Error err = TX_Filter::SetOutput(receiver);
    OS_MutexUnlock(m_mutex);
    return err;
}

OS_Error TX_SampleQueue::ProcessSample(IFK_MediaSample* sample)
{
    if (!m_running.load())
        return FK_ERR_WRONG_STATE;
    if (!m_ring)
        return OS_ERR_INTERNAL;
    if (m_realTime) {
        OS_MutexLock(m_mutex);
        const bool pending = m_count == 1;
        m_skip = pending;
        OS_MutexUnlock(m_mutex);
        if (pending)
            return 0;
    }
    if (!sample->testFlags(FK_SAMPLE_LENT))
        return enqueue(sample);

    /* The data are only valid during this call: queue a copy. */
    if (!m_pool)
        return OS_ERR_INTERNAL;
    IFK_MediaSample* copy = nullptr;
    OS_Error err = m_pool->getSample(sample->getSize(), &copy);
    if (err != 0)
        return err;
    if (!copy)
        return OS_ERR_INTERNAL;
    copy->setTime(sample->getTime());
    sample->copyAttributesTo(copy);
    copy->setFlags(FK_SAMPLE_LENT_COPY | FK_SAMPLE_LENT, 0);
    if (sample->getSize() > 0 && copy->getData() && sample->getData())
        memcpy(copy->getData(), sample->getData(), sample->getSize());
    err = enqueue(copy);
    copy->Release();
    return err;
}

OS_Error TX_SampleQueue::enqueue(IFK_MediaSample* sample)
{
    OS_MutexLock(m_mutex);
    if (m_realTime) {
        FK_SafeRelease(m_ring[0]);
        sample->AddRef();
        m_ring[0] = sample;
        m_count = 1;
    } else {
        if (m_count == m_capacity) {
            if (!m_waitWhenFull) {
                OS_MutexUnlock(m_mutex);
                return FK_ERR_BUSY;
            }
            while (m_count >= m_capacity) {
                OS_MutexUnlock(m_mutex);
                OS_Sleep(kPollMilliseconds);
                OS_MutexLock(m_mutex);
            }
        }
        sample->AddRef();
        m_ring[m_write] = sample;
        m_count++;
        m_write = (m_write + 1) % m_capacity;
    }
    OS_ConditionNotify(m_condition);
    OS_MutexUnlock(m_mutex);
    return 0;
}
