/* Scope guard for an optional framework lock. */
#ifndef QN_LOCKSCOPE_H
#define QN_LOCKSCOPE_H

#include "IFK_Clock.h"

/* Holds a component's lock for one scope; without a lock nothing is held. */
class QN_LockScope
{
public:
    explicit QN_LockScope(IFK_Lock* lock) : m_lock(lock)
    {
        if (m_lock)
            m_lock->lock();
    }
    ~QN_LockScope()
    {
        if (m_lock)
            m_lock->unlock();
    }
    QN_LockScope(const QN_LockScope&) = delete;
    QN_LockScope& operator=(const QN_LockScope&) = delete;

private:
    IFK_Lock* m_lock;
};

#endif
