#ifndef AU_SDPOUTPUTSESSION_H
#define AU_SDPOUTPUTSESSION_H

#include <string>
#include <utility>
#include <vector>

#include "AU_MP4OutputSession.h"

// MP4 file session with a session description: the settings the
// output-session component makes. The SDP writer plugs in at the MP4
// session's open() seam.
class AU_SDPOutputSession : public AU_MP4OutputSession {
public:
    AU_SDPOutputSession() = default;

    void setIsma(bool on) { m_isma = on; }
    void setIODFlag(bool on) { m_iod = on; }
    void setSystemsInline(bool on) { m_systemsInline = on; }
    void setMTU(uint32_t mtu) { m_mtu = mtu; }
    void setOriginAddress(const char* text) { m_origin = text ? text : ""; m_hasOrigin = text != nullptr; }
    void setDestinationAddress(const char* text) { m_destination = text ? text : ""; m_hasDestination = text != nullptr; }
    void setTTL(uint32_t ttl) { m_ttl = ttl; }
    void setRtcpFeedback(bool on) { m_rtcpFeedback = on; }
    void setBufferDelay(double seconds) { m_bufferDelay = seconds; }
    void setSessionName(const char* name) { m_sessionName = name ? name : ""; m_hasSessionName = name != nullptr; }
    OS_Error addAlternativePair(uint32_t first, uint32_t second);

    bool getIsma() const { return m_isma; }
    bool getIODFlag() const { return m_iod; }
    bool getSystemsInline() const { return m_systemsInline; }
    uint32_t getMTU() const { return m_mtu; }
    bool hasOriginAddress() const { return m_hasOrigin; }
    const std::string& getOriginAddress() const { return m_origin; }
    const std::string& getDestinationAddress() const { return m_destination; }
    uint32_t getTTL() const { return m_ttl; }
    bool getRtcpFeedback() const { return m_rtcpFeedback; }
    double getBufferDelay() const { return m_bufferDelay; }
    const std::string& getSessionName() const { return m_sessionName; }
    const std::vector<std::pair<uint32_t, uint32_t>>& getAlternativePairs() const { return m_pairs; }

private:
    bool m_isma = false;
    bool m_iod = true;
    bool m_systemsInline = false;
    uint32_t m_mtu = 1448;
    std::string m_origin;
    bool m_hasOrigin = false;
    std::string m_destination;
    bool m_hasDestination = false;
    uint32_t m_ttl = 1;
    bool m_rtcpFeedback = true;
    double m_bufferDelay = 0.0;
    std::string m_sessionName;
    bool m_hasSessionName = false;
    std::vector<std::pair<uint32_t, uint32_t>> m_pairs;
};

// The "sdp" export: the description written to a file.
class AU_SDPFileOutputSession : public AU_SDPOutputSession {
public:
    explicit AU_SDPFileOutputSession(const char* sdpFileName) : m_sdpFileName(sdpFileName ? sdpFileName : "") {}
    const std::string& getSdpFileName() const { return m_sdpFileName; }

private:
    std::string m_sdpFileName;
};

// MP4 file with RTP hint tracks.
class AU_MP4HintedOutputSession : public AU_SDPOutputSession {
public:
    AU_MP4HintedOutputSession() = default;
    void setSmooth(bool on) { m_smooth = on; }
    bool getSmooth() const { return m_smooth; }

private:
    bool m_smooth = true;
};

#endif
