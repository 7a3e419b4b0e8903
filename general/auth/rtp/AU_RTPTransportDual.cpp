// IPv4 and IPv6 transport through the name service.
#include <arpa/inet.h>
#include <net/if.h>
#include <stdio.h>
#include <string.h>

#include <new>

#include "AU_RTPAddress.h"
#include "AU_RTPTransport.h"
#include "OS_Socket.h"

namespace {

class AU_RTPTransportDual : public AU_RTPTransport {
public:
    OS_Error open(const Settings& s, uint16_t* portBase) override
    {
        char port[16];
        snprintf(port, sizeof port, "%d", int(s.destinationPort));
        int family = 0;
        OS_Error err = AU_getAddressFamily(s.destination, &family);
        if (err)
            return err;
        sockaddr_storage local{}, destination{};
        // The local address is looked up as the original did, but the socket
        // binds the given interface or the family's wildcard: the host name
        // may resolve to an address that reaches no other host.
        err = AU_resolveAddress(nullptr, nullptr, family, &local);
        (void)err;
        err = AU_resolveAddress(s.destination, port, family, &destination);
        if (err)
            return err;
        RTP_SessionParams params;
        params.family = family;
        params.maximumPacketSize = s.mtu;
        params.timestampUnit = s.timeScale ? 1.0 / double(s.timeScale) : 1.0 / 90000.0;
        params.minimumRtcpInterval = s.bufferDelay;
        bool multicast;
        if (family == 6) {
            sockaddr_in6 any{};
            any.sin6_family = AF_INET6;
            any.sin6_addr = in6addr_any;
            memcpy(&params.bindAddress, &any, sizeof any);
            multicast = reinterpret_cast<sockaddr_in6&>(destination).sin6_addr.s6_addr[0] == 0xFF;
        } else {
            sockaddr_in bind4{};
            bind4.sin_family = AF_INET;
            bind4.sin_addr.s_addr = htonl(s.interfaceAddress ? s.interfaceAddress : INADDR_ANY);
            memcpy(&params.bindAddress, &bind4, sizeof bind4);
            multicast = OS_IsMulticastAddressString(s.destination) != 0;
        }
        int code = 0;
        for (int attempt = 0; attempt < AU_RTP_PORT_BASE_ATTEMPTS; ++attempt) {
            params.portBase = *portBase;
            code = m_session.create(params, s.provider);
            if (code == 0)
                break;
            if (attempt + 1 < AU_RTP_PORT_BASE_ATTEMPTS)
                *portBase = uint16_t(*portBase + 2);
        }
        if (code)
            return AU_rtpError(code);
        if (multicast) {
            if ((code = m_session.setMulticastTTL(int(s.ttl))) != 0)
                return AU_rtpError(code);
            if ((code = m_session.joinMulticastGroup(destination, 0)) != 0)
                return AU_rtpError(code);
        }
        if ((code = m_session.addDestination(destination)) != 0)
            return AU_rtpError(code);
        return OS_ERR_NONE;
    }

    OS_Error setTimestampUnit(double unit) override
    {
        const int code = m_session.setTimestampUnit(unit);
        return code ? AU_rtpError(code) : OS_ERR_NONE;
    }

    void advanceTimestamp(uint32_t increment) override { m_session.incrementTimestamp(increment); }

    OS_Error send(const uint8_t* payload, uint32_t length, uint8_t payloadType, bool marker) override
    {
        const int code = m_session.sendPacket(payload, length, payloadType, marker, 0);
        return code ? AU_rtpError(code) : OS_ERR_NONE;
    }

    void poll() override { m_session.poll(); }
    void destroy() override { m_session.destroy(); }
    RTP_Session* getSession() override { return &m_session; }

private:
    RTP_Session m_session;
};

}  // namespace

AU_RTPTransport* AU_createRTPTransport()
{
    return new (std::nothrow) AU_RTPTransportDual();
}
