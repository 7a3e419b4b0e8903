/* Pause filter. */
#include "QN_PauseFilter.h"

#include "IFK_MediaSample.h"
#include "QN_LockScope.h"
#include "UT_PictureSteps.h"

QN_PauseFilter::QN_PauseFilter(IFK_ComponentFactory* factory, OS_Error* result)
{
    void* made = nullptr;
    OS_Error err = factory ? factory->createInstance(CLSID_CFK_Lock, &made) : OS_ERR_NULL_POINTER;
    if (err == 0)
        m_lock = static_cast<IFK_Lock*>(made);
    if (result)
        *result = err;
}

QN_PauseFilter::~QN_PauseFilter()
{
    FK_SafeRelease(m_lock);
    FK_SafeRelease(m_receiver);
}

OS_Error QN_PauseFilter::QueryInterface(const FK_GUID& iid, void** out)
{
    if (FK_IsEqualGUID(iid, IID_IUnknown) || FK_IsEqualGUID(iid, IID_IFK_Filter) ||
        FK_IsEqualGUID(iid, IID_IFK_GraphElement)) {
        AddRef();
        *out = static_cast<IFK_Filter*>(this);
        return 0;
    }
    *out = nullptr;
    return FK_E_NOINTERFACE;
}

int32_t QN_PauseFilter::AddRef()
{
    return ++m_refCount;
}

int32_t QN_PauseFilter::Release()
{
    int32_t n = --m_refCount;
    if (n == 0)
        delete this;
    return n;
}

OS_Error QN_PauseFilter::GetInfo(IFK_Properties* info)
{
    bool paused;
    {
        QN_LockScope guard(m_lock);
        paused = m_paused != 0;
    }
    OS_Error err = info->setString("filterName", "QN_PauseFilter");
    if (err != 0)
        return err;
    return info->setString("filterDescription", paused ? "Pause filter - PAUSED" : "Pause filter - RUNNING");
}

OS_Error QN_PauseFilter::Start(int32_t passMode)
{
    /* A second pass reads the input again: what the first one read counts. */
    if (passMode != FK_PASS_SECOND)
        m_received.store(0);
    std::lock_guard<std::mutex> times(m_timeLock);
    m_watching = passMode != FK_PASS_SECOND;
    if (m_watching) {
        m_lastTime = INT64_MIN;
        m_jumps = 0;
    }
    return 0;
}

OS_Error QN_PauseFilter::Stop()
{
    return 0;
}

OS_Error QN_PauseFilter::TransformFormat(IFK_MediaType* input, IFK_MediaType** output)
{
    void* video = nullptr;
    if (input->QueryInterface(IID_IFK_VideoMediaType, &video) == 0 && video) {
        IFK_VideoMediaType* type = static_cast<IFK_VideoMediaType*>(video);
        std::lock_guard<std::mutex> times(m_timeLock);
        m_timeScale = type->getTimeScale();
        const double rate = type->getFrameRate();
        m_pictureStep = rate > 0 ? 1.0 / rate : 0;
        type->Release();
    }
    input->AddRef();
    *output = input;
    return 0;
}

OS_Error QN_PauseFilter::SetAllocator(IFK_SamplePool*)
{
    return 0;
}

OS_Error QN_PauseFilter::SetOutput(IFK_SampleReceiver* receiver)
{
    if (receiver)
        receiver->AddRef();
    IFK_SampleReceiver* old;
    {
        QN_LockScope guard(m_lock);
        old = m_receiver;
        m_receiver = receiver;
    }
    FK_SafeRelease(old);
    return 0;
}

OS_Error QN_PauseFilter::ProcessSample(IFK_MediaSample* sample)
{
    const bool data = sample && sample->getSize() > 0 && !sample->testFlags(FK_SAMPLE_END_OF_STREAM);
    if (data)
        m_received.fetch_add(1);
    QN_LockScope guard(m_lock);
    if (data)
        watchTime(sample->getTime());
    if (m_receiver && !m_paused)
        return m_receiver->Receive(sample);
    return 0;
}

OS_Error QN_PauseFilter::pause()
{
    QN_LockScope guard(m_lock);
    m_paused = 1;
    return 0;
}

OS_Error QN_PauseFilter::resume()
{
    QN_LockScope guard(m_lock);
    m_paused = 0;
    return 0;
}

/* Under the delivery lock; takes the time lock. A jump in the pictures'
 * times (a recording paused and resumed, a broken capture) goes through as
 * it is: the picture before it stays until the next one, as a player shows
 * it. What is noted here is for the operator, who sees a picture held for
 * that long. */
void QN_PauseFilter::watchTime(int64_t time)
{
    std::lock_guard<std::mutex> times(m_timeLock);
    if (!m_watching || m_timeScale == 0)
        return;
    if (m_lastTime != INT64_MIN && time > m_lastTime &&
        UT_IsTimeJump(static_cast<double>(time - m_lastTime) / m_timeScale, m_pictureStep)) {
        if (m_jumps == 0) {
            m_jumpFrom = m_lastTime;
            m_jumpTo = time;
        }
        ++m_jumps;
    }
    m_lastTime = time;
}

int64_t QN_PauseFilter::timeJumps(double* from, double* to)
{
    std::lock_guard<std::mutex> times(m_timeLock);
    if (m_jumps > 0 && m_timeScale > 0) {
        if (from)
            *from = static_cast<double>(m_jumpFrom) / m_timeScale;
        if (to)
            *to = static_cast<double>(m_jumpTo) / m_timeScale;
    }
    return m_jumps;
}
