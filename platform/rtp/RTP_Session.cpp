/*
 * Sends RTP data packets from one UDP socket and RTCP sender reports from a second one, both
 * opened and bound by create(). sendPacket() builds each packet in a shared buffer, sends it to
 * each stored destination and keeps the counters that sendRtcp() later reports. No thread or timer
 * runs here, so reports go out only when the owner calls poll(), and a last one with a BYE from
 * destroy(). Nothing is locked: calls on one session must not overlap. Socket calls go through a
 * table shared by all sessions.
 */
#include "RTP_Session.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <random>

namespace {

const RTP_SocketOps kSystemOps = {
    ::socket, ::bind, ::setsockopt, ::sendto, ::recvfrom, ::close,
};
const RTP_SocketOps* g_ops = &kSystemOps;

// Seconds between 1900 (NTP) and 1970 (Unix).
const uint64_t kNtpOffset = 2208988800ull;
// Sender reports go out at most ten times a second.
const double kShortestRtcpInterval = 0.1;
// Seconds between the last data packet and the BYE.
const double kByeDelay = 0.25;

socklen_t addressLength(const sockaddr_storage& a)
{
    return a.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

uint16_t portOf(const sockaddr_storage& a)
{
    return a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port)
                                   : ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
}

void setPort(sockaddr_storage& a, uint16_t port)
{
    if (a.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6&>(a).sin6_port = htons(port);
    else
        reinterpret_cast<sockaddr_in&>(a).sin_port = htons(port);
}

void put16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

void put32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

}  // namespace

// Keeps the pointer, not a copy, so the table must outlive its use. Switch it only while no
// session is open, or descriptors from one table would be handed to the other.
void RTP_SetSocketOps(const RTP_SocketOps* ops)
{
    g_ops = ops ? ops : &kSystemOps;
}

RTP_Session::RTP_Session() = default;

RTP_Session::~RTP_Session()
{
    destroy();
}

// Monotonic, so that setting the system clock disturbs neither the report interval nor the wait
// before the BYE.
double RTP_Session::now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The parameters are checked before a socket is opened, and the members are set only once both
// sockets are bound. A failure therefore leaves the session not created, and create() can be tried
// again.
int RTP_Session::create(const RTP_SessionParams& params, RTP_TimestampProvider* provider)
{
    if (isCreated())
        return RTP_ERR_ALREADY_CREATED;
    if (params.portBase & 1)
        return RTP_ERR_PORTBASE_NOT_EVEN;
    if (params.maximumPacketSize < 600)
        return RTP_ERR_SIZE_TOO_SMALL;
    if (params.maximumPacketSize > 65535)
        return RTP_ERR_SIZE_TOO_LARGE;
    const int domain = params.family == 6 ? AF_INET6 : AF_INET;
    int fds[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
        fds[i] = g_ops->socketFn(domain, SOCK_DGRAM, IPPROTO_UDP);
        if (fds[i] < 0) {
            if (i == 1)
                g_ops->closeFn(fds[0]);
            return RTP_ERR_CANT_CREATE_SOCKET;
        }
    }
    for (int i = 0; i < 2; ++i) {
        sockaddr_storage local = params.bindAddress;
        local.ss_family = sa_family_t(domain);
        // An even base such as 5004 gives RTP 5004 and RTCP 5005. The largest even base, 65534,
        // still leaves room for the second port.
        setPort(local, uint16_t(params.portBase + i));
        if (domain == AF_INET6) {
            const int only = 1;
            g_ops->setsockoptFn(fds[i], IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
        }
        if (g_ops->bindFn(fds[i], reinterpret_cast<sockaddr*>(&local), addressLength(local)) != 0) {
            g_ops->closeFn(fds[0]);
            g_ops->closeFn(fds[1]);
            return RTP_ERR_CANT_BIND_SOCKET;
        }
        // fcntl is not in the table, so it is applied only to descriptors that the system itself
        // gave out.
        if (g_ops == &kSystemOps)
            fcntl(fds[i], F_SETFL, fcntl(fds[i], F_GETFL) | O_NONBLOCK);
    }
    m_family = params.family == 6 ? 6 : 4;
    m_rtpSocket = fds[0];
    m_rtcpSocket = fds[1];
    m_portBase = params.portBase;
    m_maximumPacketSize = params.maximumPacketSize;
    m_timestampUnit = params.timestampUnit;
    m_rtcpInterval = params.minimumRtcpInterval;
    // Not owned: the provider must live until destroy() has returned, because the final report
    // asks it for a timestamp too.
    m_provider = provider;
    std::random_device random;
    m_ssrc = random();
    m_sequence = uint16_t(random());
    m_timestamp = random();
    m_initialTimestamp = m_timestamp;
    m_packets = m_octets = m_rtcpPackets = 0;
    m_rtcpSentOnce = false;
    char host[256] = "localhost";
    gethostname(host, sizeof host - 1);
    m_cname = std::string("qm@") + host;
    // Large enough for the highest size setMaximumPacketSize() accepts, so a later change of the
    // limit needs no new buffer.
    m_buffer.assign(65536, 0);
    return 0;
}

// Works without open sockets, but create() overwrites the value with the one from its parameters.
int RTP_Session::setMaximumPacketSize(size_t size)
{
    if (size < 300)
        return RTP_ERR_SIZE_TOO_SMALL;
    if (size > 65535)
        return RTP_ERR_SIZE_TOO_LARGE;
    m_maximumPacketSize = size;
    return 0;
}

int RTP_Session::setMulticastTTL(int ttl)
{
    if (!isCreated())
        return RTP_ERR_NOT_CREATED;
    for (int fd : {m_rtpSocket, m_rtcpSocket}) {
        int r;
        if (m_family == 6) {
            const int hops = ttl;
            r = g_ops->setsockoptFn(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops);
        } else {
            const unsigned char t = static_cast<unsigned char>(ttl);
            r = g_ops->setsockoptFn(fd, IPPROTO_IP, IP_MULTICAST_TTL, &t, sizeof t);
        }
        if (r != 0)
            return RTP_ERR_CANT_SET_TTL;
    }
    return 0;
}

int RTP_Session::joinMulticastGroup(const sockaddr_storage& group, unsigned interfaceIndex)
{
    if (!isCreated())
        return RTP_ERR_NOT_CREATED;
    for (int fd : {m_rtpSocket, m_rtcpSocket}) {
        int r;
        if (group.ss_family == AF_INET6) {
            ipv6_mreq m{};
            m.ipv6mr_multiaddr = reinterpret_cast<const sockaddr_in6&>(group).sin6_addr;
            m.ipv6mr_interface = interfaceIndex;
            r = g_ops->setsockoptFn(fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &m, sizeof m);
        } else {
            ip_mreq m{};
            m.imr_multiaddr = reinterpret_cast<const sockaddr_in&>(group).sin_addr;
            m.imr_interface.s_addr = htonl(INADDR_ANY);
            r = g_ops->setsockoptFn(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m);
        }
        if (r != 0)
            return RTP_ERR_CANT_JOIN;
    }
    return 0;
}

int RTP_Session::joinMulticastGroup4(uint32_t group, uint32_t interfaceAddress)
{
    if (!isCreated())
        return RTP_ERR_NOT_CREATED;
    for (int fd : {m_rtpSocket, m_rtcpSocket}) {
        ip_mreq m{};
        m.imr_multiaddr.s_addr = htonl(group);
        m.imr_interface.s_addr = htonl(interfaceAddress);
        if (g_ops->setsockoptFn(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0)
            return RTP_ERR_CANT_JOIN;
        // Joining a group governs reception only; the interface for outgoing multicast is a
        // separate option.
        if (g_ops->setsockoptFn(fd, IPPROTO_IP, IP_MULTICAST_IF, &m.imr_interface, sizeof m.imr_interface) != 0)
            return RTP_ERR_CANT_JOIN;
    }
    return 0;
}

int RTP_Session::addDestination(const sockaddr_storage& destination)
{
    if (!isCreated())
        return RTP_ERR_NOT_CREATED;
    m_destinations.push_back(destination);
    return 0;
}

int RTP_Session::setTimestampUnit(double unit)
{
    if (!isCreated())
        return RTP_ERR_NOT_CREATED;
    // Only handed on to the provider; the running timestamp is not rescaled.
    m_timestampUnit = unit;
    return 0;
}

int RTP_Session::incrementTimestamp(uint32_t increment)
{
    if (!isCreated())
        return RTP_ERR_NOT_CREATED;
    m_timestamp += increment;
    return 0;
}

int RTP_Session::sendPacket(const void* payload, size_t length, uint8_t payloadType, bool marker,
                            uint32_t increment)
{
    if (!isCreated())
        return RTP_ERR_NOT_CREATED;
    // The limit includes the 12-byte header: with 1400, a payload of 1388 bytes still fits.
    if (length + 12 > m_maximumPacketSize)
        return RTP_ERR_PACKET_TOO_LARGE;
    uint8_t* p = m_buffer.data();
    p[0] = 0x80;  // version 2, no padding, no extension, no CSRC
    p[1] = uint8_t((marker ? 0x80 : 0) | (payloadType & 0x7F));
    put16(p + 2, m_sequence);
    put32(p + 4, m_timestamp);
    put32(p + 8, m_ssrc);
    if (length)
        memcpy(p + 12, payload, length);
    size_t refused = 0;
    for (sockaddr_storage& d : m_destinations) {
        if (g_ops->sendtoFn(m_rtpSocket, p, length + 12, 0, reinterpret_cast<sockaddr*>(&d), addressLength(d)) < 0) {
            // Set also when only some destinations refuse, and not cleared by a later success.
            m_lastSendError = errno;
            ++refused;
        }
    }
    // Advanced even when the packet was refused everywhere, so the next one has a new number and
    // receivers see a gap. Both values wrap around, as RTP expects.
    ++m_sequence;
    m_timestamp += increment;
    if (refused > 0 && refused == m_destinations.size())
        return RTP_ERR_CANT_SEND;
    m_lastSend = now();
    ++m_packets;
    // Payload bytes only, without headers, as the sender report's octet count requires.
    m_octets += uint32_t(length);
    return 0;
}

int RTP_Session::poll()
{
    if (!isCreated())
        return RTP_ERR_NOT_CREATED;
    // Receivers' reports are not used: read and drop what arrived.
    uint8_t scratch[2048];
    for (int fd : {m_rtpSocket, m_rtcpSocket}) {
        // At most 64 datagrams per socket and call, so that heavy incoming traffic cannot hold up
        // the owner.
        for (int i = 0; i < 64; ++i) {
            if (g_ops->recvfromFn(fd, scratch, sizeof scratch, MSG_DONTWAIT, nullptr, nullptr) < 0)
                break;
        }
    }
    const double t = now();
    const double interval = m_rtcpInterval > kShortestRtcpInterval ? m_rtcpInterval : kShortestRtcpInterval;
    // No report goes out before the first counted packet; the first one then does not wait for the
    // interval.
    if (m_packets > 0 && (!m_rtcpSentOnce || t - m_lastRtcp >= interval)) {
        m_lastRtcp = t;
        m_rtcpSentOnce = true;
        return sendRtcp(false);
    }
    return 0;
}

// Builds one compound datagram: sender report, CNAME, then the BYE if asked for. At most 28 + 268
// + 8 = 304 bytes, which fits pkt.
int RTP_Session::sendRtcp(bool bye)
{
    uint8_t pkt[512];
    size_t n = 0;
    // Sender report.
    pkt[0] = 0x80;
    pkt[1] = 200;
    // RTCP lengths count 32-bit words less one: 28 / 4 - 1 = 6.
    put16(pkt + 2, 6);
    put32(pkt + 4, m_ssrc);
    timespec wall;
    clock_gettime(CLOCK_REALTIME, &wall);
    put32(pkt + 8, uint32_t(uint64_t(wall.tv_sec) + kNtpOffset));
    // Nanoseconds as a 32-bit binary fraction: half a second, 500000000, becomes 0x80000000. The
    // shifted value stays below 2^62.
    put32(pkt + 12, uint32_t((uint64_t(wall.tv_nsec) << 32) / 1000000000ull));
    uint32_t rtpTime = m_timestamp;
    if (m_provider) {
        const uint32_t networkOrder = m_provider->getRtcpTimestamp(m_initialTimestamp, m_timestampUnit);
        // put32 expects host order, so the provider's value is turned back first.
        rtpTime = ntohl(networkOrder);
    }
    put32(pkt + 16, rtpTime);
    put32(pkt + 20, m_packets);
    put32(pkt + 24, m_octets);
    n = 28;
    // SDES with the CNAME.
    const size_t cnameLength = m_cname.size() > 255 ? 255 : m_cname.size();
    size_t sdes = 4 + 4 + 2 + cnameLength + 1;
    // Rounds up to whole words, with at least one zero byte after the name: 12 characters give 23,
    // rounded to 24, and a length field of 5.
    sdes = (sdes + 3) & ~size_t(3);
    uint8_t* s = pkt + n;
    memset(s, 0, sdes);
    s[0] = 0x81;
    s[1] = 202;
    put16(s + 2, uint32_t(sdes / 4 - 1));
    put32(s + 4, m_ssrc);
    s[8] = 1;
    s[9] = uint8_t(cnameLength);
    memcpy(s + 10, m_cname.data(), cnameLength);
    n += sdes;
    if (bye) {
        uint8_t* b = pkt + n;
        b[0] = 0x81;
        b[1] = 203;
        put16(b + 2, 1);
        put32(b + 4, m_ssrc);
        n += 8;
    }
    for (const sockaddr_storage& d : m_destinations) {
        // A copy, so the stored destination keeps its RTP port.
        sockaddr_storage to = d;
        setPort(to, uint16_t(portOf(d) + 1));
        g_ops->sendtoFn(m_rtcpSocket, pkt, n, 0, reinterpret_cast<sockaddr*>(&to), addressLength(to));
    }
    ++m_rtcpPackets;
    return 0;
}

void RTP_Session::destroy()
{
    if (!isCreated())
        return;
    // Receivers that read their RTCP socket first end the stream at the
    // BYE: give the last data packets a moment's start.
    if (m_packets > 0) {
        // Never more than kByeDelay: a packet sent 0.1 s ago leaves 0.15 s, during which the
        // caller is blocked.
        const double wait = m_lastSend + kByeDelay - now();
        if (wait > 0) {
            timespec ts{0, long(wait * 1e9)};
            nanosleep(&ts, nullptr);
        }
    }
    // Must come before the sockets are closed and the destinations cleared, since it uses both.
    sendRtcp(true);
    g_ops->closeFn(m_rtpSocket);
    g_ops->closeFn(m_rtcpSocket);
    m_rtpSocket = m_rtcpSocket = -1;
    m_destinations.clear();
}
