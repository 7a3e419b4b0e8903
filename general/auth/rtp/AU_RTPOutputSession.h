#ifndef AU_RTPOUTPUTSESSION_H
#define AU_RTPOUTPUTSESSION_H

#include <stdint.h>

#include <string>

#include "AU_Clock.h"
#include "AU_OutputSession.h"
#include "UT_Vector.h"

class AU_RTPScheduler;
class AU_WallClock;

// Live RTP output: one RTP/RTCP session per stream, paced by one sender
// thread (the scheduler) that follows the session clock.
class AU_RTPOutputSession : public AU_OutputSession {
public:
    explicit AU_RTPOutputSession(const char* destination);
    ~AU_RTPOutputSession() override;

    void setClock(AU_Clock* clock) { m_clock = clock; }
    void setSmooth(bool on) { m_smooth = on; }
    void setInterface(uint32_t address) { m_interface = address; }
    void setTTL(uint32_t ttl) { m_ttl = ttl; }
    void setMTU(uint32_t mtu) { m_mtu = mtu; }
    void setBufferDelay(double seconds) { m_bufferDelay = seconds; }
    void setCompatibilityMode(uint32_t mode) { m_compatibilityMode = mode; }

    bool hasDestination() const { return m_hasDestination; }
    const std::string& getDestination() const { return m_destination; }
    AU_Clock* getClock() const { return m_clock; }
    bool getSmooth() const { return m_smooth; }
    uint32_t getInterface() const { return m_interface; }
    uint32_t getTTL() const { return m_ttl; }
    uint32_t getMTU() const { return m_mtu; }
    double getBufferDelay() const { return m_bufferDelay; }
    uint32_t getCompatibilityMode() const { return m_compatibilityMode; }
    AU_RTPScheduler* getScheduler() const { return m_scheduler; }

    // 0; 1001 without destination or when the clock, scheduler or its
    // thread cannot be made.
    OS_Error open() override;
    OS_Error createStream(const AU_ESRecord* record, AU_OutputStream** stream) override;
    OS_Error setProfiles(uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) override { return OS_ERR_NONE; }
    OS_Error setDuration(int64_t) override { return OS_ERR_NONE; }
    // Drains the scheduler, destroys the streams, stops the scheduler. 0,
    // or 1005 when a stream had packets to send and not one of them went
    // out (getSendFailure says which and why).
    OS_Error close() override;
    // Empty, or the first stream whose every packet was refused, for the
    // operator: destination, port and the system's reason.
    const std::string& getSendFailure() const { return m_sendFailure; }
    // Where close also copies that text: the owner of a session that is
    // deleted as it closes (inside a synchronized session) keeps it there.
    void setSendFailureCopy(std::string* copy) { m_sendFailureCopy = copy; }
    OS_Error getStatus() override { return OS_ERR_NONE; }

private:
    std::string m_destination;
    bool m_hasDestination;
    AU_Clock* m_clock = nullptr;
    bool m_smooth = true;
    uint32_t m_interface = 0;
    uint32_t m_ttl = 1;
    uint32_t m_mtu = 1448;
    double m_bufferDelay = 1.0;
    uint32_t m_compatibilityMode = 0;
    UT_Vector m_streams;
    AU_WallClock* m_wallClock = nullptr;
    AU_RTPScheduler* m_scheduler = nullptr;
    std::string m_sendFailure;
    std::string* m_sendFailureCopy = nullptr;
};

#endif
