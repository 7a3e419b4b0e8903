#ifndef RTP_SESSION_H
#define RTP_SESSION_H

// A small RTP/RTCP sender (RFC 3550) over UDP, IPv4 or IPv6, without a
// thread of its own: the owner sends, and polls for RTCP.
// Results: 0, or a negative library code (RTP_ERR_*); callers report them
// as 0xE0000 - code.

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <string>
#include <vector>

#define RTP_ERR_ALREADY_CREATED (-2)
#define RTP_ERR_PORTBASE_NOT_EVEN (-3)
#define RTP_ERR_CANT_CREATE_SOCKET (-4)
#define RTP_ERR_CANT_BIND_SOCKET (-5)
#define RTP_ERR_PACKET_TOO_LARGE (-11)
#define RTP_ERR_SIZE_TOO_SMALL (-13)
#define RTP_ERR_NOT_CREATED (-25)
#define RTP_ERR_SIZE_TOO_LARGE (-31)
#define RTP_ERR_CANT_SET_TTL (-35)
#define RTP_ERR_CANT_JOIN (-39)
// Not one destination took the packet (see getLastSendError).
#define RTP_ERR_CANT_SEND (-42)

// The socket calls the session makes; tests replace them to record what a
// session does (multicast options in particular) without a network.
struct RTP_SocketOps {
    int (*socketFn)(int domain, int type, int protocol);
    int (*bindFn)(int fd, const struct sockaddr* address, socklen_t length);
    int (*setsockoptFn)(int fd, int level, int name, const void* value, socklen_t length);
    ssize_t (*sendtoFn)(int fd, const void* data, size_t length, int flags, const struct sockaddr* to,
                        socklen_t toLength);
    ssize_t (*recvfromFn)(int fd, void* data, size_t length, int flags, struct sockaddr* from, socklen_t* fromLength);
    int (*closeFn)(int fd);
};
// Null restores the system calls.
void RTP_SetSocketOps(const RTP_SocketOps* ops);

// Supplies the RTP timestamp of each sender report, in network byte order.
class RTP_TimestampProvider {
public:
    virtual ~RTP_TimestampProvider() = default;
    virtual uint32_t getRtcpTimestamp(uint32_t initialTimestamp, double timestampUnit) = 0;
};

struct RTP_SessionParams {
    int family = 4;                    // 4 or 6
    struct sockaddr_storage bindAddress{};  // address part only; the port comes from portBase
    uint16_t portBase = 0;             // even; RTCP uses portBase + 1
    size_t maximumPacketSize = 1400;
    double timestampUnit = 1.0 / 90000.0;
    double minimumRtcpInterval = 5.0;  // seconds
};

class RTP_Session {
public:
    RTP_Session();
    ~RTP_Session();
    RTP_Session(const RTP_Session&) = delete;
    RTP_Session& operator=(const RTP_Session&) = delete;

    int create(const RTP_SessionParams& params, RTP_TimestampProvider* provider);
    // 300..65535 here; creation itself refuses less than 600.
    int setMaximumPacketSize(size_t size);
    int setMulticastTTL(int ttl);
    // Group address (port ignored); interfaceIndex 0 = any.
    int joinMulticastGroup(const struct sockaddr_storage& group, unsigned interfaceIndex);
    // IPv4: joins the group on the interface address and sends multicast
    // from that interface (both host order; interface 0 = any).
    int joinMulticastGroup4(uint32_t group, uint32_t interfaceAddress);
    // RTP goes to the address's port, RTCP to port + 1.
    int addDestination(const struct sockaddr_storage& destination);
    int setTimestampUnit(double unit);
    int incrementTimestamp(uint32_t increment);
    // Sends one packet, then advances the timestamp (and the sequence
    // number) by increment. RTP_ERR_CANT_SEND when every destination
    // refused it: the packet is not counted as sent.
    int sendPacket(const void* payload, size_t length, uint8_t payloadType, bool marker, uint32_t increment);
    // Drops whatever arrived; sends SR + SDES when the interval has passed.
    int poll();
    // BYE to every destination, sockets closed.
    void destroy();

    bool isCreated() const { return m_rtpSocket >= 0; }
    uint32_t getSSRC() const { return m_ssrc; }
    uint16_t getSequenceNumber() const { return m_sequence; }
    uint32_t getTimestamp() const { return m_timestamp; }
    uint32_t getInitialTimestamp() const { return m_initialTimestamp; }
    double getTimestampUnit() const { return m_timestampUnit; }
    uint16_t getLocalPortBase() const { return m_portBase; }
    uint32_t getPacketCount() const { return m_packets; }
    uint32_t getRtcpCount() const { return m_rtcpPackets; }
    // The system's error number of the last packet no destination took; 0
    // before any.
    int getLastSendError() const { return m_lastSendError; }

private:
    int sendRtcp(bool bye);
    static double now();

    int m_family = 4;
    int m_rtpSocket = -1;
    int m_rtcpSocket = -1;
    uint16_t m_portBase = 0;
    size_t m_maximumPacketSize = 1400;
    double m_timestampUnit = 1.0 / 90000.0;
    double m_rtcpInterval = 5.0;
    double m_lastRtcp = 0.0;
    double m_lastSend = 0.0;
    bool m_rtcpSentOnce = false;
    RTP_TimestampProvider* m_provider = nullptr;
    uint32_t m_ssrc = 0;
    uint16_t m_sequence = 0;
    uint32_t m_timestamp = 0;
    uint32_t m_initialTimestamp = 0;
    uint32_t m_packets = 0;
    uint32_t m_octets = 0;
    uint32_t m_rtcpPackets = 0;
    int m_lastSendError = 0;
    std::string m_cname;
    std::vector<struct sockaddr_storage> m_destinations;
    std::vector<uint8_t> m_buffer;
};

#endif
