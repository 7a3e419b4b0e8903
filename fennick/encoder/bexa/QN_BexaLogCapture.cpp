/* The log observer that keeps the SDK's first error message. */
#include <cstdio>

#include "QN_BexaMediaSinkEncoderImpl.h"

namespace {

const PSDK_Guid kIidUnknown = PSDK_IID_UNKNOWN;
const PSDK_Guid kIidObserver = PSDK_IID_LOG_OBSERVER;

QN_BexaLogCapture* owner(void* self)
{
    return QN_SdkOwner<QN_BexaLogCapture, PSDK_LogObserverOps>(self);
}

PSDK_Result query(void* self, const PSDK_Guid* iid, void** out)
{
    if (!out)
        return PSDK_E_POINTER;
    if (QN_SdkGuidEqual(iid, kIidUnknown) || QN_SdkGuidEqual(iid, kIidObserver)) {
        owner(self)->addRef();
        *out = self;
        return PSDK_S_OK;
    }
    *out = nullptr;
    return PSDK_E_NOINTERFACE;
}

const PSDK_LogObserverOps kOps = {
    query,
    [](void* self) { return owner(self)->addRef(); },
    [](void* self) { return owner(self)->release(); },
    [](void* self, int32_t code, const char* text) { return owner(self)->onMessage(code, text); },
};

} // namespace

QN_BexaLogCapture::QN_BexaLogCapture() : m_face{&kOps, this}, m_lock(OS_MutexCreate()) {}

QN_BexaLogCapture::~QN_BexaLogCapture()
{
    OS_MutexDestroy(m_lock);
}

uint32_t QN_BexaLogCapture::release()
{
    uint32_t n = --m_refs;
    if (n == 0)
        delete this;
    return n;
}

void QN_BexaLogCapture::attach(PSDK_LogSystem* logSystem)
{
    m_logSystem.assign(logSystem);
}

void QN_BexaLogCapture::detach()
{
    m_logSystem.reset();
}

std::string QN_BexaLogCapture::text()
{
    OS_MutexLock(m_lock);
    std::string copy(m_text);
    OS_MutexUnlock(m_lock);
    return copy;
}

PSDK_Result QN_BexaLogCapture::onMessage(int32_t, const char* message)
{
    OS_MutexLock(m_lock);
    if (m_text[0] == '\0' && message)
        std::snprintf(m_text, sizeof m_text, "%s", message);
    OS_MutexUnlock(m_lock);
    return PSDK_S_OK;
}
