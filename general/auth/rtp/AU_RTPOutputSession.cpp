#include "AU_RTPOutputSession.h"

#include <stdio.h>
#include <string.h>

#include <new>

#include "AU_RTPOutputStream.h"
#include "AU_RTPScheduler.h"
#include "OS_Log.h"

AU_RTPOutputSession::AU_RTPOutputSession(const char* destination)
    : m_destination(destination ? destination : ""), m_hasDestination(destination != nullptr)
{
}

AU_RTPOutputSession::~AU_RTPOutputSession()
{
    close();
}

OS_Error AU_RTPOutputSession::open()
{
    if (!m_hasDestination)
        return OS_ERR_OUT_OF_MEMORY;
    AU_Clock* clock = m_clock;
    if (!clock) {
        m_wallClock = new (std::nothrow) AU_WallClock();
        if (!m_wallClock)
            return OS_ERR_OUT_OF_MEMORY;
        clock = m_wallClock;
    }
    m_scheduler = new (std::nothrow) AU_RTPScheduler(clock);
    if (!m_scheduler)
        return OS_ERR_OUT_OF_MEMORY;
    return m_scheduler->start();
}

OS_Error AU_RTPOutputSession::createStream(const AU_ESRecord* record, AU_OutputStream** stream)
{
    AU_RTPOutputStream::Settings s{m_scheduler,  m_clock ? m_clock : m_wallClock,
                                   m_interface,  m_destination.c_str(),
                                   m_compatibilityMode, m_ttl, m_mtu, m_bufferDelay, m_smooth};
    AU_RTPOutputStream* created = new (std::nothrow) AU_RTPOutputStream(s, record);
    if (!created)
        return OS_ERR_OUT_OF_MEMORY;
    const OS_Error err = m_streams.add(created);
    if (err) {
        delete created;
        return err;
    }
    *stream = created;
    return OS_ERR_NONE;
}

OS_Error AU_RTPOutputSession::close()
{
    if (m_scheduler)
        m_scheduler->drain();
    OS_Error result = OS_ERR_NONE;
    if (m_scheduler)
        m_scheduler->lock();
    for (int i = 0; i < m_streams.size() && result == OS_ERR_NONE; ++i) {
        const AU_RTPOutputStream* s = static_cast<AU_RTPOutputStream*>(m_streams.getAt(i));
        if (s->getRefusedPackets() == 0 || s->getSentPackets() > 0)
            continue;
        char text[512];
        snprintf(text, sizeof text, "No RTP packet could be sent to %.200s port %u (%u refused): %s",
                 s->getDestination().c_str(), unsigned(s->getDestinationPort()), unsigned(s->getRefusedPackets()),
                 s->getLastSendError() ? strerror(s->getLastSendError()) : "the RTP session refused them");
        m_sendFailure = text;
        if (m_sendFailureCopy)
            *m_sendFailureCopy = text;
        OS_LogError("auth", __FILE__, __LINE__, "%s", text);
        result = OS_ERR_IO;
    }
    if (m_scheduler)
        m_scheduler->unlock();
    for (int i = 0; i < m_streams.size(); ++i)
        delete static_cast<AU_RTPOutputStream*>(m_streams.getAt(i));
    while (m_streams.size() > 0)
        m_streams.removeAt(m_streams.size() - 1, nullptr);
    if (m_scheduler) {
        m_scheduler->stop();
        delete m_scheduler;
        m_scheduler = nullptr;
    }
    delete m_wallClock;
    m_wallClock = nullptr;
    return result;
}
