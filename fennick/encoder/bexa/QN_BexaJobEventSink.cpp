/* The wrapper's receiver of the job's events. */
#include <new>

#include "OS_Log.h"
#include "QN_BexaMediaSinkEncoderImpl.h"

namespace {

const char kCategory[] = "BEXA";
const PSDK_Guid kIidUnknown = PSDK_IID_UNKNOWN;
const PSDK_Guid kIidReceiver = PSDK_IID_EVENT_RECEIVER;
const PSDK_Guid kIidDestination = PSDK_IID_DESTINATION;

QN_BexaJobEventSink* owner(void* self)
{
    return QN_SdkOwner<QN_BexaJobEventSink, PSDK_EventReceiverOps>(self);
}

PSDK_Result query(void* self, const PSDK_Guid* iid, void** out)
{
    if (!out)
        return PSDK_E_POINTER;
    if (QN_SdkGuidEqual(iid, kIidUnknown) || QN_SdkGuidEqual(iid, kIidReceiver)) {
        owner(self)->addRef();
        *out = self;
        return PSDK_S_OK;
    }
    *out = nullptr;
    return PSDK_E_NOINTERFACE;
}

const PSDK_EventReceiverOps kOps = {
    query,
    [](void* self) { return owner(self)->addRef(); },
    [](void* self) { return owner(self)->release(); },
    [](void* self, int32_t code, const PSDK_EventValue* value) { return owner(self)->onEvent(code, value); },
    [](void* self, const uint8_t* data, uint32_t size) { return owner(self)->onData(data, size); },
};

class Locked
{
public:
    explicit Locked(OS_Mutex* m) : m_m(m) { OS_MutexLock(m_m); }
    ~Locked() { OS_MutexUnlock(m_m); }

private:
    OS_Mutex* m_m;
};

} // namespace

QN_BexaJobEventSink::QN_BexaJobEventSink() : m_face{&kOps, this}, m_lock(OS_MutexCreate()) {}

QN_BexaJobEventSink::~QN_BexaJobEventSink()
{
    if (m_failedDestination)
        m_failedDestination->ops->release(m_failedDestination);
    OS_MutexDestroy(m_lock);
}

uint32_t QN_BexaJobEventSink::release()
{
    uint32_t n = --m_refs;
    if (n == 0)
        delete this;
    return n;
}

bool QN_BexaJobEventSink::started()
{
    Locked l(m_lock);
    return m_started;
}

bool QN_BexaJobEventSink::secondPassStarted()
{
    Locked l(m_lock);
    return m_secondPass;
}

bool QN_BexaJobEventSink::finished()
{
    Locked l(m_lock);
    return m_finished;
}

bool QN_BexaJobEventSink::destinationFailed(const void* destination)
{
    Locked l(m_lock);
    return m_destinationError && destination && m_failedDestination == destination;
}

PSDK_Result QN_BexaJobEventSink::onEvent(int32_t code, const PSDK_EventValue* value)
{
    switch (code) {
    case PSDK_EVENT_STARTED: {
        Locked l(m_lock);
        m_started = true;
        OS_LogInfo(kCategory, __FILE__, __LINE__, "Encoding started..\n");
        break;
    }
    case PSDK_EVENT_FINISHED: {
        Locked l(m_lock);
        m_finished = true;
        OS_LogInfo(kCategory, __FILE__, __LINE__, "Encoding finished..\n");
        break;
    }
    case PSDK_EVENT_SECOND_PASS: {
        Locked l(m_lock);
        m_secondPass = true;
        OS_LogInfo(kCategory, __FILE__, __LINE__, "Second encode pass started..\n");
        break;
    }
    case PSDK_EVENT_PROGRESS:
        if (value && value->kind == PSDK_VALUE_INT)
            OS_LogInfo(kCategory, __FILE__, __LINE__, "progression %d %% ..\n", value->integer);
        break;
    case PSDK_EVENT_DESTINATION_ERROR: {
        void* destination = nullptr;
        if (value && value->kind == PSDK_VALUE_OBJECT && value->object)
            value->object->ops->queryInterface(value->object, &kIidDestination, &destination);
        Locked l(m_lock);
        m_finished = true;
        m_destinationError = true;
        if (m_failedDestination)
            m_failedDestination->ops->release(m_failedDestination);
        m_failedDestination = static_cast<PSDK_Object*>(destination);
        OS_LogInfo(kCategory, __FILE__, __LINE__, "Destination error..\n");
        break;
    }
    default:
        OS_LogInfo(kCategory, __FILE__, __LINE__, "unknown event %d..\n", code);
        break;
    }
    return PSDK_S_OK;
}

PSDK_Result QN_BexaJobEventSink::onData(const uint8_t* data, uint32_t size)
{
    Locked l(m_lock);
    if (m_data.size() != size)
        m_data.assign(size, 0);
    if (data && size)
        std::copy(data, data + size, m_data.begin());
    return PSDK_S_OK;
}
