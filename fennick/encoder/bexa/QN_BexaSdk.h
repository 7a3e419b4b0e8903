/* Private helpers for driving the partner SDK's C objects from C++. */
#ifndef QN_BEXASDK_H
#define QN_BEXASDK_H

#include <atomic>
#include <cstring>

#include "partner_sdk_abi.h"

/* Calls an operation of an SDK record: SDK_CALL(bag, setInt, "key", 1). */
#define SDK_CALL(object, op, ...) ((object)->ops->op((object), ##__VA_ARGS__))

/* Holds one reference to an SDK object and releases it. */
template <class T> class QN_SdkRef
{
public:
    QN_SdkRef() = default;
    explicit QN_SdkRef(T* p) : m_p(p) {}
    QN_SdkRef(const QN_SdkRef&) = delete;
    QN_SdkRef& operator=(const QN_SdkRef&) = delete;
    ~QN_SdkRef() { reset(); }
    void reset()
    {
        if (m_p) {
            T* p = m_p;
            m_p = nullptr;
            p->ops->release(p);
        }
    }
    /* Releases the held object and hands out the slot for an out argument. */
    T** out()
    {
        reset();
        return &m_p;
    }
    void** outVoid() { return reinterpret_cast<void**>(out()); }
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    /* Takes another reference to p. */
    void assign(T* p)
    {
        if (p)
            p->ops->addRef(p);
        reset();
        m_p = p;
    }
    T* detach()
    {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }

private:
    T* m_p = nullptr;
};

inline bool QN_SdkGuidEqual(const PSDK_Guid* a, const PSDK_Guid& b)
{
    return a && std::memcmp(a, &b, sizeof b) == 0;
}

/* The record an object of this program hands to the SDK: the operations
 * first, as the SDK expects, then the C++ object behind it. */
template <class Ops> struct QN_SdkFace
{
    const Ops* ops;
    void* owner;
};

template <class T, class Ops> inline T* QN_SdkOwner(void* self)
{
    return static_cast<T*>(static_cast<QN_SdkFace<Ops>*>(self)->owner);
}

#endif /* QN_BEXASDK_H */
