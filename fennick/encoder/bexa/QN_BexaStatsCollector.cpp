/* The statistics collector: the job's events for one filter. */
#include "ENC_BexaEncoders.h"
#include "OS_Log.h"

namespace {

const char kCategory[] = "BEXA";
const PSDK_Guid kIidUnknown = PSDK_IID_UNKNOWN;
const PSDK_Guid kIidReceiver = PSDK_IID_EVENT_RECEIVER;

QN_BexaStatsCollector* owner(void* self)
{
    return QN_SdkOwner<QN_BexaStatsCollector, PSDK_EventReceiverOps>(self);
}

const PSDK_EventReceiverOps kOps = {
    [](void* self, const PSDK_Guid* iid, void** out) -> PSDK_Result {
        if (!out)
            return PSDK_E_POINTER;
        if (QN_SdkGuidEqual(iid, kIidUnknown) || QN_SdkGuidEqual(iid, kIidReceiver)) {
            owner(self)->addRef();
            *out = self;
            return PSDK_S_OK;
        }
        *out = nullptr;
        return PSDK_E_NOINTERFACE;
    },
    [](void* self) { return owner(self)->addRef(); },
    [](void* self) { return owner(self)->release(); },
    [](void* self, int32_t code, const PSDK_EventValue* value) { return owner(self)->onEvent(code, value); },
    [](void*, const uint8_t*, uint32_t) -> PSDK_Result { return PSDK_S_OK; },
};

} // namespace

QN_BexaStatsCollector::QN_BexaStatsCollector(IQN_BexaStatisticsNotify* target) : m_face{&kOps, this}, m_target(target)
{
}

uint32_t QN_BexaStatsCollector::release()
{
    uint32_t n = --m_refs;
    if (n == 0)
        delete this;
    return n;
}

void QN_BexaStatsCollector::clearTarget()
{
    std::unique_lock<std::mutex> l(m_lock);
    m_target = nullptr;
    m_idle.wait(l, [this] { return m_calls == 0; });
}

bool QN_BexaStatsCollector::started()
{
    std::lock_guard<std::mutex> l(m_lock);
    return m_started;
}

bool QN_BexaStatsCollector::finished()
{
    std::lock_guard<std::mutex> l(m_lock);
    return m_finished;
}

PSDK_Result QN_BexaStatsCollector::onEvent(int32_t code, const PSDK_EventValue* value)
{
    switch (code) {
    case PSDK_EVENT_STARTED: {
        std::lock_guard<std::mutex> l(m_lock);
        m_started = true;
        m_finished = false;
        OS_LogInfo(kCategory, __FILE__, __LINE__, "Encoding started..\n");
        break;
    }
    case PSDK_EVENT_FINISHED: {
        std::lock_guard<std::mutex> l(m_lock);
        m_finished = true;
        OS_LogInfo(kCategory, __FILE__, __LINE__, "Encoding finished..\n");
        break;
    }
    case PSDK_EVENT_SECOND_PASS: {
        std::lock_guard<std::mutex> l(m_lock);
        m_secondPass = true;
        OS_LogInfo(kCategory, __FILE__, __LINE__, "Second encode pass started..\n");
        break;
    }
    case PSDK_EVENT_PROGRESS: {
        if (!value || value->kind == PSDK_VALUE_NONE)
            break;
        if (value->kind == PSDK_VALUE_INT)
            OS_LogInfo(kCategory, __FILE__, __LINE__, "progression %d %% ..\n", value->integer);
        if (value->kind == PSDK_VALUE_TEXT && value->text)
            OS_LogInfo(kCategory, __FILE__, __LINE__, "cszValue = %s\n", value->text);
        IQN_BexaStatisticsNotify* target;
        {
            std::lock_guard<std::mutex> l(m_lock);
            target = m_target;
            if (target)
                ++m_calls;
        }
        if (target) {
            /* Called without the lock: the target reads the SDK, which may
             * call back here. */
            target->onStatisticsProgress();
            std::lock_guard<std::mutex> l(m_lock);
            --m_calls;
            m_idle.notify_all();
        }
        break;
    }
    case PSDK_EVENT_DESTINATION_ERROR: {
        std::lock_guard<std::mutex> l(m_lock);
        m_finished = true;
        OS_LogInfo(kCategory, __FILE__, __LINE__, "Destination error..\n");
        break;
    }
    default:
        OS_LogInfo(kCategory, __FILE__, __LINE__, "unknown event %d..\n", code);
        break;
    }
    return PSDK_S_OK;
}
