/* The lock component and the media clock. */
#ifndef CFK_CLOCK_H
#define CFK_CLOCK_H

#include <atomic>

#include "IFK_Clock.h"
#include "IFK_ComponentFactory.h"
#include "OS_Thread.h"

class CFK_Lock : public IFK_Lock
{
public:
    /* *result is 1001 when no OS mutex can be made. */
    explicit CFK_Lock(OS_Error* result);
    OS_Error QueryInterface(const FK_GUID& iid, void** out) override;
    int32_t AddRef() override;
    int32_t Release() override;
    void lock() override;
    void unlock() override;
    ~CFK_Lock() override;

private:
    std::atomic<int32_t> m_refCount{0};
    OS_Mutex* m_mutex;
};

/* Milliseconds from the OS clock, starting at "clockOffset" (default -2000)
 * and pulled towards an outside time base by adjust; from the first adjust
 * after a start on, the running time counts in the blend, negative or not. */
class CFK_Clock : public IFK_Clock
{
public:
    /* Takes its lock from the factory; *result is the factory's code. */
    CFK_Clock(IFK_ComponentFactory* factory, OS_Error* result);
    OS_Error QueryInterface(const FK_GUID& iid, void** out) override;
    int32_t AddRef() override;
    int32_t Release() override;
    int64_t getTime() override;
    void adjust(int64_t time) override;
    void start() override;
    void stop() override;
    ~CFK_Clock() override;

private:
    std::atomic<int32_t> m_refCount{0};
    IFK_Lock* m_lock = nullptr;
    bool m_running = false;    /* guarded by m_lock, as are the fields below */
    int64_t m_offset = 0;
    int64_t m_reference = 0;
    int32_t m_adjustCount = 0; /* 0..9, never reset */
    bool m_adjustedSinceStart = false;
};

#endif /* CFK_CLOCK_H */
