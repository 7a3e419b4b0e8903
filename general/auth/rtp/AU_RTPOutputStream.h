#ifndef AU_RTPOUTPUTSTREAM_H
#define AU_RTPOUTPUTSTREAM_H

#include <stdint.h>

#include <string>
#include <vector>

#include "AU_Clock.h"
#include "AU_OutputSession.h"
#include "AU_RTPPayload.h"
#include "AU_RTPTransport.h"
#include "RTP_Session.h"

class AU_RTPScheduler;

// First local port base tried by each stream.
#define AU_RTP_FIRST_PORT_BASE 10444

// One live RTP stream: payloads from its access units (shared payload
// rules), each given a due time from the unit's dts and the stream's
// transmission rate, queued for the scheduler thread or sent at once.
// Built twice from this source: with AU_RTP_IPV4 set (the IPv4-only library)
// the stream keeps its own RTP session and socket-layer flag and opens, sends
// and ends them itself; otherwise it goes through the IPv4/IPv6 transport.
class AU_RTPOutputStream : public AU_OutputStream, private AU_RTPPieceSink, public RTP_TimestampProvider {
public:
    struct Settings {
        AU_RTPScheduler* scheduler;   // null: packets go out at once
        AU_Clock* clock;
        uint32_t interfaceAddress;
        const char* destination;
        uint32_t compatibilityMode;
        uint32_t ttl;
        uint32_t mtu;
        double bufferDelay;
        bool smooth;
    };
    AU_RTPOutputStream(const Settings& settings, const AU_ESRecord* record);
    ~AU_RTPOutputStream() override;

    OS_Error open(const AU_DecoderInfo* info) override;
    OS_Error writeAU(const AU_AccessUnit* unit) override;
    OS_Error close() override;
    OS_Error getStatistics(AU_StreamStatistics* statistics) override;
    OS_Error setStreamInfo(const AU_DecoderInfo* info) override;

    // With the scheduler locked: sends the packets due by now (5 ms early
    // at most); 1 and the next due time while packets remain, else 0.
    int sendDuePackets(int64_t now, int64_t* nextDue);
    uint32_t getRtcpTimestamp(uint32_t initialTimestamp, double timestampUnit) override;

    uint32_t getTransmissionRate() const { return m_rate; }
    int64_t getWindow() const { return m_window; }
    uint16_t getPortBase() const { return m_portBase; }
    AU_PayloadFormat getPayloadFormat() const { return m_packetizer.getFormat(); }
#if AU_RTP_IPV4
    RTP_Session* getRtpSession() { return m_session; }
#else
    RTP_Session* getRtpSession() { return m_transport ? m_transport->getSession() : nullptr; }
#endif
    // With the scheduler locked: the due time of the last queued packet,
    // INT64_MIN when none is queued.
    int64_t getLastDue() const { return m_tail ? m_tail->due : INT64_MIN; }
    // With the scheduler locked (or no scheduler): the packets no
    // destination took, and the system's error number of the last of them.
    uint32_t getRefusedPackets() const { return m_refusedPackets; }
    int getLastSendError() const { return m_lastSendError; }
    // Packets that went out.
    uint32_t getSentPackets() const { return m_sentPackets; }
    const std::string& getDestination() const { return m_destination; }
    uint32_t getDestinationPort() const { return m_destinationPort; }
    // The first local port base the port search tries (before open).
    void setPortBase(uint16_t base) { m_portBase = base; }
    int getQueuedPackets() const;
    // Due times of the queued packets, head first.
    std::vector<int64_t> getQueuedDueTimes() const;

private:
    struct Packet {
        Packet* next;
        uint8_t* payload;
        uint32_t length;
        uint32_t headerLength;
        uint32_t mediaLength;
        int64_t dts;
        int32_t timestampIncrement;
        bool lastPiece;
        bool marker;
        int64_t due;
    };
    void beforePiece(int64_t dts, uint32_t mediaLength) override;
    OS_Error onPiece(const AU_RTPPiece& piece) override;
    void sendPacket(Packet* packet);
    // A packet that did not go out: counted, with the system's reason.
    // Returns the reason as text, for the log.
    const char* countRefusedPacket(OS_Error error);
    // After a packet went out: units, bytes, last dts and transmission end.
    void countSentPacket(const Packet* packet);
    bool hasRtpSession() const;
    void dropQueue();
#if AU_RTP_IPV4
    // Resolves the destination, creates the session (port-base search), sets
    // the packet size, joins a multicast group and adds the destination.
    OS_Error openSession();
#endif

    AU_RTPScheduler* m_scheduler;
    AU_Clock* m_clock;
    uint32_t m_interface;
    uint16_t m_portBase = AU_RTP_FIRST_PORT_BASE;
    uint32_t m_destinationPort;
    std::string m_destination;
    uint8_t m_payloadType;
    uint32_t m_compatibilityMode;
    bool m_encrypted;
    uint32_t m_ttl;
    uint32_t m_mtu;
    uint32_t m_samplingRate;
    uint32_t m_frameSize;
    double m_bufferDelay;
    uint32_t m_esId;
    bool m_smooth;
    bool m_oldRtcpOffset;
#if AU_RTP_IPV4
    RTP_Session* m_session = nullptr;    // made by open, ended by the destructor
    bool m_socketLayer = false;          // open started the socket layer
    uint32_t m_destinationAddress = 0;   // resolved once by open; host order
#else
    AU_RTPTransport* m_transport = nullptr;
#endif
    AU_RTPPacketizer m_packetizer;
    uint32_t m_timeScale = 90000;
    uint32_t m_rate = 64000;
    int64_t m_window = 0;
    int64_t m_next = 0;
    int64_t m_pieceDue = 0;
    bool m_started = false;       // a piece was paced since open
    Packet* m_head = nullptr;     // guarded by the scheduler lock
    Packet* m_tail = nullptr;
    AU_StreamStatistics m_statistics{};
    uint32_t m_sentPackets = 0;      // guarded by the scheduler lock
    uint32_t m_refusedPackets = 0;   // guarded by the scheduler lock
    int m_lastSendError = 0;         // guarded by the scheduler lock
    bool m_opened = false;
};

#endif
