#include "AU_SynchronizedOutputSession.h"

#include <new>

#include "OS_Log.h"

namespace {

class Locked {
public:
    explicit Locked(OS_Mutex* mutex) : m_mutex(mutex)
    {
        if (m_mutex)
            OS_MutexLock(m_mutex);
    }
    ~Locked()
    {
        if (m_mutex)
            OS_MutexUnlock(m_mutex);
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    OS_Mutex* m_mutex;
};

}  // namespace

AU_SynchronizedOutputSession::~AU_SynchronizedOutputSession()
{
    close();
}

void AU_SynchronizedOutputSession::setSession(AU_OutputSession* session)
{
    if (m_session != nullptr)
        OS_Assert(__FILE__, __LINE__, "m_session == NULL");
    if (session == nullptr)
        OS_Assert(__FILE__, __LINE__, "m_session != NULL");
    m_session = session;
}

OS_Error AU_SynchronizedOutputSession::open()
{
    if (!m_mutex)
        m_mutex = OS_MutexCreate();
    if (!m_mutex)
        return OS_ERR_OUT_OF_MEMORY;
    if (!m_session)
        return OS_ERR_NULL_POINTER;
    return m_session->open();
}

OS_Error AU_SynchronizedOutputSession::createStream(const AU_ESRecord* record, AU_OutputStream** stream)
{
    if (!m_session)
        return OS_ERR_NULL_POINTER;
    Locked lock(m_mutex);
    AU_SynchronizedOutputStream* wrapper = new (std::nothrow) AU_SynchronizedOutputStream(m_mutex);
    if (!wrapper)
        return OS_ERR_OUT_OF_MEMORY;
    AU_OutputStream* inner = nullptr;
    OS_Error err = m_session->createStream(record, &inner);
    if (err == OS_ERR_NONE) {
        wrapper->setStream(inner);
        err = m_wrappers.add(wrapper);
    }
    if (err != OS_ERR_NONE) {
        delete wrapper;
        return err;
    }
    *stream = wrapper;
    return OS_ERR_NONE;
}

OS_Error AU_SynchronizedOutputSession::setProfiles(uint8_t od, uint8_t scene, uint8_t audio, uint8_t visual,
                                                   uint8_t graphics)
{
    if (!m_session)
        return OS_ERR_NULL_POINTER;
    Locked lock(m_mutex);
    return m_session->setProfiles(od, scene, audio, visual, graphics);
}

OS_Error AU_SynchronizedOutputSession::setDuration(int64_t duration)
{
    if (!m_session)
        return OS_ERR_NULL_POINTER;
    Locked lock(m_mutex);
    return m_session->setDuration(duration);
}

OS_Error AU_SynchronizedOutputSession::getStatus()
{
    if (!m_session)
        return OS_ERR_NULL_POINTER;
    Locked lock(m_mutex);
    return m_session->getStatus();
}

OS_Error AU_SynchronizedOutputSession::close()
{
    for (int i = 0; i < m_wrappers.size(); ++i)
        delete static_cast<AU_SynchronizedOutputStream*>(m_wrappers.getAt(i));
    while (m_wrappers.size() > 0)
        m_wrappers.removeAt(m_wrappers.size() - 1, nullptr);
    OS_Error result = OS_ERR_NONE;
    if (m_session) {
        result = m_session->close();
        delete m_session;
        m_session = nullptr;
    }
    if (m_mutex) {
        OS_MutexDestroy(m_mutex);
        m_mutex = nullptr;
    }
    return result;
}

AU_SynchronizedOutputStream::~AU_SynchronizedOutputStream()
{
    close();
}

OS_Error AU_SynchronizedOutputStream::open(const AU_DecoderInfo* info)
{
    Locked lock(m_mutex);
    return m_stream ? m_stream->open(info) : OS_ERR_NULL_POINTER;
}

OS_Error AU_SynchronizedOutputStream::writeAU(const AU_AccessUnit* unit)
{
    Locked lock(m_mutex);
    return m_stream ? m_stream->writeAU(unit) : OS_ERR_NULL_POINTER;
}

OS_Error AU_SynchronizedOutputStream::close()
{
    Locked lock(m_mutex);
    return m_stream ? m_stream->close() : OS_ERR_NONE;
}

OS_Error AU_SynchronizedOutputStream::getStatistics(AU_StreamStatistics* statistics)
{
    Locked lock(m_mutex);
    return m_stream ? m_stream->getStatistics(statistics) : OS_ERR_NULL_POINTER;
}

OS_Error AU_SynchronizedOutputStream::setPresentation(int64_t skip, int64_t duration)
{
    Locked lock(m_mutex);
    return m_stream ? m_stream->setPresentation(skip, duration) : OS_ERR_NULL_POINTER;
}

OS_Error AU_SynchronizedOutputStream::setEnd(int64_t end)
{
    Locked lock(m_mutex);
    return m_stream ? m_stream->setEnd(end) : OS_ERR_NULL_POINTER;
}

// Taken like every other call: a live RTP stream changes its RTP session's
// timestamp unit here while another thread may be sending on it.
OS_Error AU_SynchronizedOutputStream::setStreamInfo(const AU_DecoderInfo* info)
{
    Locked lock(m_mutex);
    return m_stream ? m_stream->setStreamInfo(info) : OS_ERR_NULL_POINTER;
}
