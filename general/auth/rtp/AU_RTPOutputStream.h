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
    RTP_Session* getRtpSession() { return m_transport ? m_transport->getSession() : nullptr; }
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
    void dropQueue();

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
    AU_RTPTransport* m_transport = nullptr;
    AU_RTPPacketizer m_packetizer;
    uint32_t m_timeScale = 90000;
    uint32_t m_rate = 64000;
    int64_t m_window = 0;
    int64_t m_next = 0;
    int64_t m_pieceDue = 0;
    Packet* m_head = nullptr;     // guarded by the scheduler lock
    Packet* m_tail = nullptr;
    AU_StreamStatistics m_statistics{};
    bool m_opened = false;
};

#endif
