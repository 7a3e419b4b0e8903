#ifndef AU_RTPTRANSPORT_H
#define AU_RTPTRANSPORT_H

#include <stdint.h>

#include "OS_Error.h"
#include "RTP_Session.h"

// The part of the live RTP stream that depends on the build variant: name
// resolution, creating the RTP session (with the port-base search), joining
// and adding the destination, the timestamp unit, sending, polling and
// destroying. This library links the IPv6-capable variant; the IPv4-only
// build (AU_RTP_IPV4) does without it: its stream drives the session itself.
class AU_RTPTransport {
public:
    struct Settings {
        const char* destination;      // text: dotted IPv4, IPv6 or a host name
        uint32_t destinationPort;
        uint32_t interfaceAddress;    // IPv4, host order; 0 = none
        uint32_t ttl;
        uint32_t mtu;
        uint32_t timeScale;
        double bufferDelay;           // seconds: the minimum RTCP interval
        RTP_TimestampProvider* provider;
    };
    virtual ~AU_RTPTransport() = default;
    // Resolves, creates the session from *portBase on (advancing it by 2 per
    // failed attempt, at most 1024 attempts), joins a multicast group and
    // adds the destination. 0, 1000/1001 (addresses) or 0xE0000 - code.
    virtual OS_Error open(const Settings& settings, uint16_t* portBase) = 0;
    virtual OS_Error setTimestampUnit(double unit) = 0;
    virtual void advanceTimestamp(uint32_t increment) = 0;
    // 0 or 0xE0000 - code.
    virtual OS_Error send(const uint8_t* payload, uint32_t length, uint8_t payloadType, bool marker) = 0;
    virtual void poll() = 0;
    virtual void destroy() = 0;
    virtual RTP_Session* getSession() = 0;
};

// A port base may fail because a port is taken; the next even pair is tried,
// this many bases in all (10444 to 12490).
#define AU_RTP_PORT_BASE_ATTEMPTS 1024

// The variant's transport; null when memory is short.
AU_RTPTransport* AU_createRTPTransport();

// 0xE0000 - code for a negative RTP library code.
inline OS_Error AU_rtpError(int code)
{
    return OS_Error(0xE0000 - code);
}

#endif
