/* Media clock of an encoding session. */
#include "CFK_Clock.h"

#include "OS_Config.h"
#include "OS_Time.h"

CFK_Clock::CFK_Clock(IFK_ComponentFactory* factory, OS_Error* result)
{
    void* lock = nullptr;
    *result = factory->createInstance(CLSID_CFK_Lock, &lock);
    m_lock = static_cast<IFK_Lock*>(lock);
}

CFK_Clock::~CFK_Clock()
{
    FK_SafeRelease(m_lock);
}

OS_Error CFK_Clock::QueryInterface(const FK_GUID& iid, void** out)
{
    if (FK_IsEqualGUID(iid, IID_IUnknown) || FK_IsEqualGUID(iid, IID_IFK_Clock)) {
        AddRef();
        *out = static_cast<IFK_Clock*>(this);
        return 0;
    }
    *out = nullptr;
    return FK_E_NOINTERFACE;
}

int32_t CFK_Clock::AddRef()
{
    return ++m_refCount;
}

int32_t CFK_Clock::Release()
{
    int32_t n = --m_refCount;
    if (n == 0)
        delete this;
    return n;
}

int64_t CFK_Clock::getTime()
{
    m_lock->lock();
    int64_t t = m_running ? m_offset + (OS_GetCurrentTime() - m_reference) : 0;
    m_lock->unlock();
    return t;
}

/* Each call trusts the running clock one tenth more: the first sets the
 * time exactly, from the tenth on the given time counts one part in ten. */
void CFK_Clock::adjust(int64_t time)
{
    m_lock->lock();
    int64_t now = OS_GetCurrentTime();
    /* A negative offset straight from start means the clock has not met its
     * time base yet. Once adjusted it runs on that base even while it is
     * still negative, as it is for the first seconds of a capture under the
     * default offset of -2000: counting it as 0 there would hold the clock
     * near 0, at a tenth of the samples' pace, until the samples reach 2 s. */
    int64_t current = m_offset >= 0 || m_adjustedSinceStart ? m_offset + (now - m_reference) : 0;
    m_adjustedSinceStart = true;
    int64_t n = m_adjustCount;
    m_offset = ((10 - n) * time + n * current) / 10;
    if (m_adjustCount < 9)
        ++m_adjustCount;
    m_reference = now;
    m_lock->unlock();
}

void CFK_Clock::start()
{
    m_lock->lock();
    m_running = true;
    m_adjustedSinceStart = false;
    m_offset = static_cast<int64_t>(OS_ConfigGetSInt32ByName("clockOffset", -2000));
    m_reference = OS_GetCurrentTime();
    m_lock->unlock();
}

void CFK_Clock::stop()
{
    m_lock->lock();
    m_running = false;
    m_lock->unlock();
}
