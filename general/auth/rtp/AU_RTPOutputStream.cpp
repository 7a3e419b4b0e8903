#include "AU_RTPOutputStream.h"

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "AU_RTPScheduler.h"
#include "OS_Config.h"
#include "OS_Log.h"
#include "OS_Socket.h"

namespace {

const char* const kCategory = "auth";
// Packets may leave this many milliseconds before they are due.
const int64_t kEarlyMs = 5;

}  // namespace

AU_RTPOutputStream::AU_RTPOutputStream(const Settings& s, const AU_ESRecord* record)
    : m_scheduler(s.scheduler),
      m_clock(s.clock),
      m_interface(s.interfaceAddress),
      m_destinationPort(record->destinationPort),
      m_destination(s.destination ? s.destination : ""),
      m_payloadType(uint8_t(record->rtpPayloadType)),
      m_compatibilityMode(s.compatibilityMode),
      m_encrypted(record->protectionList && record->protectionList->size() > 0),
      m_ttl(s.ttl),
      m_mtu(s.mtu),
      m_samplingRate(record->samplingRate),
      m_frameSize(record->frameSize),
      m_bufferDelay(s.bufferDelay),
      m_esId(record->esId),
      m_smooth(s.smooth),
      m_oldRtcpOffset(OS_ConfigGetBool8ByName("rtp.oldRtcpOffset", 0) != 0)
{
}

AU_RTPOutputStream::~AU_RTPOutputStream()
{
    close();
    if (m_scheduler) {
        m_scheduler->removeElement(this);
        m_scheduler->lock();
    }
    dropQueue();
#if AU_RTP_IPV4
    delete m_session;  // ends the session: BYE, sockets closed
    m_session = nullptr;
#else
    if (m_transport) {
        m_transport->destroy();
        delete m_transport;
        m_transport = nullptr;
    }
#endif
    if (m_scheduler)
        m_scheduler->unlock();
#if AU_RTP_IPV4
    // The socket layer needs no end here; the flag only pairs it with open.
    m_socketLayer = false;
#endif
}

bool AU_RTPOutputStream::hasRtpSession() const
{
#if AU_RTP_IPV4
    return m_session != nullptr;
#else
    return m_transport != nullptr;
#endif
}

void AU_RTPOutputStream::dropQueue()
{
    while (m_head) {
        Packet* p = m_head;
        m_head = p->next;
        free(p->payload);
        delete p;
    }
    m_tail = nullptr;
}

int AU_RTPOutputStream::getQueuedPackets() const
{
    if (m_scheduler)
        m_scheduler->lock();
    int n = 0;
    for (Packet* p = m_head; p; p = p->next)
        ++n;
    if (m_scheduler)
        m_scheduler->unlock();
    return n;
}

std::vector<int64_t> AU_RTPOutputStream::getQueuedDueTimes() const
{
    std::vector<int64_t> due;
    if (m_scheduler)
        m_scheduler->lock();
    for (Packet* p = m_head; p; p = p->next)
        due.push_back(p->due);
    if (m_scheduler)
        m_scheduler->unlock();
    return due;
}

OS_Error AU_RTPOutputStream::open(const AU_DecoderInfo* info)
{
    if (!info)
        return OS_ERR_NULL_POINTER;
#if AU_RTP_IPV4
    // Winsock 1.1's start-up has no counterpart here and cannot fail; the
    // flag still pairs it with the destructor's end.
    m_socketLayer = true;
#else
    OS_LogInfo(kCategory, __FILE__, __LINE__, "AUTH_IPV6 - JRTP 3.1 !!!\n");
#endif
    const AU_PayloadFormat format = AU_selectPayloadFormat(info, AU_is3gppMode(m_compatibilityMode), m_encrypted);
    OS_Error err = m_packetizer.configure(format, m_mtu, info, m_samplingRate, m_frameSize);
#if AU_RTP_IPV4
    if (!err) {
        OS_LogInfo(kCategory, __FILE__, __LINE__, "AUTH_IPV4 - JRTP 2.6 !!!\n");
        if (!m_session)
            m_session = new (std::nothrow) RTP_Session();
        if (!m_session)
            err = OS_ERR_OUT_OF_MEMORY;
    }
    if (!err) {
        // Every call on a stream's RTP session runs under the scheduler lock.
        if (m_scheduler)
            m_scheduler->lock();
        err = openSession();
        if (m_scheduler)
            m_scheduler->unlock();
    }
#else
    if (!err) {
        m_transport = AU_createRTPTransport();
        if (!m_transport)
            err = OS_ERR_OUT_OF_MEMORY;
    }
    if (!err) {
        AU_RTPTransport::Settings t{m_destination.c_str(), m_destinationPort, m_interface, m_ttl, m_mtu,
                                    info->timeScale, m_bufferDelay, this};
        if (m_scheduler)
            m_scheduler->lock();
        err = m_transport->open(t, &m_portBase);
        if (m_scheduler)
            m_scheduler->unlock();
    }
#endif
    if (!err) {
        memset(&m_statistics, 0, sizeof m_statistics);
        m_statistics.timeScale = info->timeScale;
        if (m_mtu < m_packetizer.getHeaderSize() + 12) {
            OS_LogWarning(kCategory, __FILE__, __LINE__, "ES %d: Max packet size %d is too small", int(m_esId),
                          int(m_mtu));
            err = OS_ERR_INTERNAL;
        }
    }
    if (!err)
        err = setStreamInfo(info);
    if (err) {
        close();
        return err;
    }
    m_next = -m_window;
    m_started = false;
    m_opened = true;
    return OS_ERR_NONE;
}

#if AU_RTP_IPV4
OS_Error AU_RTPOutputStream::openSession()
{
    OS_Error err = OS_SocketResolveHostName(m_destination.c_str(), &m_destinationAddress);
    if (err)
        return err;
    RTP_SessionParams params;
    params.family = 4;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(m_interface);
    memcpy(&params.bindAddress, &local, sizeof local);
    params.minimumRtcpInterval = m_bufferDelay;
    int code = 0;
    for (int attempt = 0; attempt < AU_RTP_PORT_BASE_ATTEMPTS; ++attempt) {
        params.portBase = m_portBase;
        code = m_session->create(params, this);
        if (code == 0)
            break;
        if (attempt + 1 < AU_RTP_PORT_BASE_ATTEMPTS)
            m_portBase = uint16_t(m_portBase + 2);
    }
    if (code)
        return AU_rtpError(code);
    // This library takes the packet size after creation, and checks it there.
    if ((code = m_session->setMaximumPacketSize(m_mtu)) != 0)
        return AU_rtpError(code);
    if (OS_IsMulticastAddressString(m_destination.c_str())) {
        if ((code = m_session->setMulticastTTL(int(m_ttl % 256))) != 0)
            return AU_rtpError(code);
        if ((code = m_session->joinMulticastGroup4(m_destinationAddress, m_interface)) != 0)
            return AU_rtpError(code);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(m_destinationPort));
    to.sin_addr.s_addr = htonl(m_destinationAddress);
    sockaddr_storage destination{};
    memcpy(&destination, &to, sizeof to);
    if ((code = m_session->addDestination(destination)) != 0)
        return AU_rtpError(code);
    return OS_ERR_NONE;
}
#endif

OS_Error AU_RTPOutputStream::setStreamInfo(const AU_DecoderInfo* info)
{
    if (!info)
        return OS_ERR_NULL_POINTER;
    OS_Error err = m_packetizer.setStreamInfo(info, this);
    m_timeScale = info->timeScale ? info->timeScale : 90000;
    if (hasRtpSession()) {
        // The scheduler thread may be sending on the same RTP session.
        if (m_scheduler)
            m_scheduler->lock();
#if AU_RTP_IPV4
        m_session->setTimestampUnit(1.0 / double(m_timeScale));
#else
        m_transport->setTimestampUnit(1.0 / double(m_timeScale));
#endif
        if (m_scheduler)
            m_scheduler->unlock();
    }
    int64_t window = 0;
    const uint32_t rate = AU_getTransmissionRate(info, m_timeScale, &window);
    if (info->avgBitrate == 0)
        OS_LogWarning(kCategory, __FILE__, __LINE__,
                      "ES %d: Average bit rate is zero, setting transmission rate to %d bits/s", int(m_esId),
                      int(rate));
    m_rate = rate;
    m_window = m_smooth ? window : 0;
    if (m_scheduler)
        m_scheduler->setTimeOffset(m_window * 1000 / m_timeScale / 100);
    return err;
}

OS_Error AU_RTPOutputStream::writeAU(const AU_AccessUnit* unit)
{
    if (!hasRtpSession())
        return OS_ERR_INTERNAL;
    return m_packetizer.writeAU(unit, this);
}

void AU_RTPOutputStream::beforePiece(int64_t dts, uint32_t mediaLength)
{
    const int64_t t = dts * 100;
    // The scheduler delays every stream by the largest window of them all:
    // a stream with a smaller window may lead its dts by that much too, so
    // that what belongs to the same moment leaves together in every stream.
    int64_t window = m_window;
    if (m_scheduler) {
        const int64_t shared = m_scheduler->getTimeOffset() * int64_t(m_timeScale) / 10;
        if (shared > window)
            window = shared;
    }
    // The first piece may start as early as that shared window allows.
    if (!m_started) {
        m_started = true;
        if (t >= m_next && t - window < m_next)
            m_next = t - window;
    }
    if (t < m_next) {
        OS_LogWarning(kCategory, __FILE__, __LINE__, "ES %d: buffer overflow! %lld > %lld", int(m_esId),
                      (long long)(m_next / 100), (long long)dts);
        m_next = t;
    } else if (m_next < t - window) {
        m_next = t - window;
    }
    m_pieceDue = m_next * 1000 / m_timeScale / 100;
    const int64_t cost = int64_t(m_timeScale) * 800 * mediaLength;
    m_next += (cost + m_rate - 1) / m_rate;
}

OS_Error AU_RTPOutputStream::onPiece(const AU_RTPPiece& piece)
{
    Packet* p = new (std::nothrow) Packet{};
    uint8_t* payload = static_cast<uint8_t*>(malloc(m_mtu > 12 ? m_mtu - 12 : 1));
    if (!p || !payload || piece.length + 12 > m_mtu) {
        const bool tooLong = p && payload;
        delete p;
        free(payload);
        return tooLong ? OS_ERR_INDEX_OUT_OF_BOUND : OS_ERR_OUT_OF_MEMORY;
    }
    memcpy(payload, piece.payload, piece.length);
    p->payload = payload;
    p->length = piece.length;
    p->headerLength = piece.headerLength;
    p->mediaLength = piece.length - piece.headerLength;
    p->dts = piece.dts;
    p->timestampIncrement = piece.timestampIncrement;
    p->lastPiece = piece.lastPiece;
    p->marker = piece.marker;
    p->due = m_pieceDue;
    if (!m_scheduler) {
        sendPacket(p);
        free(p->payload);
        delete p;
        return OS_ERR_NONE;
    }
    m_scheduler->lock();
    const bool wasEmpty = m_head == nullptr;
    if (m_tail)
        m_tail->next = p;
    else
        m_head = p;
    m_tail = p;
    OS_Error err = OS_ERR_NONE;
    if (wasEmpty)
        err = m_scheduler->addElement(this, p->due);
    m_scheduler->unlock();
    return err;
}

#if AU_RTP_IPV4
void AU_RTPOutputStream::sendPacket(Packet* p)
{
    int code = RTP_ERR_NOT_CREATED;
    if (m_session && m_session->isCreated()) {
        m_session->incrementTimestamp(uint32_t(p->timestampIncrement));
        code = m_session->sendPacket(p->payload, p->length, m_payloadType, p->marker, 0);
    }
    if (code) {
        OS_LogWarning(nullptr, __FILE__, __LINE__, "ES %d: error occurred while sending packet: %s", int(m_esId),
                      countRefusedPacket(AU_rtpError(code)));
        return;
    }
    countSentPacket(p);
    // No thread serves this session: receiver reports are read and sender
    // reports sent here, after each packet.
    m_session->poll();
}
#else
void AU_RTPOutputStream::sendPacket(Packet* p)
{
    m_transport->advanceTimestamp(uint32_t(p->timestampIncrement));
    const OS_Error err = m_transport->send(p->payload, p->length, m_payloadType, p->marker);
    if (err) {
        OS_LogError(kCategory, __FILE__, __LINE__, "ES %d: error occurred while sending packet: %s", int(m_esId),
                    countRefusedPacket(err));
        return;
    }
    countSentPacket(p);
    m_transport->poll();
}
#endif

const char* AU_RTPOutputStream::countRefusedPacket(OS_Error error)
{
    ++m_refusedPackets;
    const RTP_Session* session = getRtpSession();
    if (error != AU_rtpError(RTP_ERR_CANT_SEND) || !session)
        return OS_ErrorToString(error);
    const int number = session->getLastSendError();
    if (number != 0)
        m_lastSendError = number;
    return strerror(number);
}

void AU_RTPOutputStream::countSentPacket(const Packet* p)
{
    ++m_sentPackets;
    if (p->lastPiece)
        ++m_statistics.accessUnits;
    m_statistics.payloadBytes += p->mediaLength;
    m_statistics.lastDts = uint64_t(p->dts);
    m_statistics.lastTransmissionEnd = uint64_t(p->due + int64_t(p->mediaLength) * 8000 / m_rate);
    m_statistics.overheadBytes += p->headerLength + 40;
}

int AU_RTPOutputStream::sendDuePackets(int64_t now, int64_t* nextDue)
{
    while (m_head && m_head->due <= now + kEarlyMs) {
        Packet* p = m_head;
        m_head = p->next;
        if (!m_head)
            m_tail = nullptr;
        sendPacket(p);
        free(p->payload);
        delete p;
    }
    if (!m_head)
        return 0;
    *nextDue = m_head->due;
    return 1;
}

OS_Error AU_RTPOutputStream::close()
{
    if (!hasRtpSession())
        return OS_ERR_NONE;
    return m_packetizer.flush(this);
}

OS_Error AU_RTPOutputStream::getStatistics(AU_StreamStatistics* statistics)
{
    *statistics = m_statistics;
    return OS_ERR_NONE;
}

uint32_t AU_RTPOutputStream::getRtcpTimestamp(uint32_t initialTimestamp, double timestampUnit)
{
    int64_t elapsed = m_clock ? m_clock->getClockTime() : 0;
    if (m_scheduler) {
        // The scheduler's time goes on after the engine clock stopped: the
        // reports sent while the queue drains keep the same time base.
        elapsed = m_scheduler->getSchedulerTime();
        if (m_oldRtcpOffset)
            elapsed += m_scheduler->getTimeOffset();
    }
    const uint32_t value = initialTimestamp + uint32_t(int64_t(double(elapsed) * 0.001 / timestampUnit));
    return htonl(value);
}
