/* Pause filter. */
#include "QN_PauseFilter.h"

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

void QN_PauseFilter::lock()
{
    if (m_lock)
        m_lock->lock();
}

void QN_PauseFilter::unlock()
{
    if (m_lock)
        m_lock->unlock();
}

OS_Error QN_PauseFilter::GetInfo(IFK_Properties* info)
{
    lock();
    const bool paused = m_paused != 0;
    unlock();
    OS_Error err = info->setString("filterName", "QN_PauseFilter");
    if (err != 0)
        return err;
    return info->setString("filterDescription", paused ? "Pause filter - PAUSED" : "Pause filter - RUNNING");
}

OS_Error QN_PauseFilter::Start(int32_t)
{
    return 0;
}

OS_Error QN_PauseFilter::Stop()
{
    return 0;
}

OS_Error QN_PauseFilter::TransformFormat(IFK_MediaType* input, IFK_MediaType** output)
{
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
    lock();
    IFK_SampleReceiver* old = m_receiver;
    m_receiver = receiver;
    unlock();
    FK_SafeRelease(old);
    return 0;
}

OS_Error QN_PauseFilter::ProcessSample(IFK_MediaSample* sample)
{
    OS_Error err = 0;
    lock();
    if (m_receiver && !m_paused)
        err = m_receiver->Receive(sample);
    unlock();
    return err;
}

OS_Error QN_PauseFilter::pause()
{
    lock();
    m_paused = 1;
    unlock();
    return 0;
}

OS_Error QN_PauseFilter::resume()
{
    lock();
    m_paused = 0;
    unlock();
    return 0;
}
