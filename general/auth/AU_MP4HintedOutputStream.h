#ifndef AU_MP4HINTEDOUTPUTSTREAM_H
#define AU_MP4HINTEDOUTPUTSTREAM_H

#include <stdint.h>

#include <deque>
#include <string>
#include <vector>

#include "AU_AccessUnit.h"
#include "AU_MP4SampleWriter.h"
#include "AU_OutputStream.h"
#include "AU_RTPPayload.h"
#include "MP4.h"

class AU_SDPOutputStream;
class UT_Vector;

// The 36-byte 'rtp ' hint sample entry (ISO/IEC 14496-12) in a new handle:
// data reference 1, hint track version 1, highest compatible version 1, the
// largest packet and a 'tims' box with the time scale. 0 or the mapped error.
OS_Error AU_writeRtpHintSampleEntry(uint32_t maxPacketSize, uint32_t timeScale, MP4Handle* outEntry);
// Appends bytes to a handle, growing it: 0 or the mapped library error.
OS_Error AU_appendToHandle(MP4Handle handle, const void* bytes, uint32_t size);

// One elementary stream of a hinted file: the stream's SDP object (which
// stores the media track) plus an RTP hint track whose samples describe,
// packet by packet, how a streaming server sends the media samples: payload
// headers as immediate data, media bytes as references into the media track.
// At close the track gets its statistics ('hinf'), its SDP ('hnti') and the
// hint media header values.
class AU_MP4HintedOutputStream : public AU_OutputStream {
public:
    AU_MP4HintedOutputStream(MP4Movie movie, uint32_t mtu, uint32_t samplingRate, uint32_t frameSize, bool smooth,
                             const UT_Vector* streams);
    // close(); frees the pending copies and the statistics.
    ~AU_MP4HintedOutputStream() override;
    AU_MP4HintedOutputStream(const AU_MP4HintedOutputStream&) = delete;
    AU_MP4HintedOutputStream& operator=(const AU_MP4HintedOutputStream&) = delete;

    // The SDP object that stores the media track (owned by the session).
    void bind(AU_SDPOutputStream* sdp) { m_sdp = sdp; }
    AU_SDPOutputStream* getSDPStream() const { return m_sdp; }
    void setSwitchGroup(uint32_t group) { m_switchGroup = group; }
    void setMultiRate(bool on) { m_multiRate = on; }

    OS_Error open(const AU_DecoderInfo* info) override;
    OS_Error writeAU(const AU_AccessUnit* unit) override;
    OS_Error close() override;
    OS_Error getStatistics(AU_StreamStatistics* statistics) override;
    OS_Error setStreamInfo(const AU_DecoderInfo* info) override;
    // The media track's; the hint track keeps the RTP timing.
    OS_Error setPresentation(int64_t skip, int64_t duration) override;
    OS_Error setEnd(int64_t end) override;

    MP4Track getHintTrack() const { return m_track; }
    uint32_t getMaxAUsPerSample() const { return m_maxAUs; }

private:
    // A stored copy of one access unit as the media track holds it.
    struct Unit {
        int64_t cts;
        int64_t dts;
        uint16_t flags;
        uint32_t sampleNumber;   // media sample, 0 when hint-only
        std::vector<uint8_t> data;
    };
    struct Constructor {
        bool immediate;
        uint8_t bytes[14];       // immediate data
        uint32_t length;
        uint32_t sampleNumber;   // sample constructors
        uint32_t offset;
        uint8_t trackIndex;
    };
    struct AUInfo {
        uint32_t length;
        uint64_t sequence;
        uint32_t dtsDelta;
    };
    struct Packet {
        int32_t relativeTime;
        bool marker;
        bool bFrame;
        int32_t ctsOffset;
        std::vector<Constructor> constructors;
        std::vector<AUInfo> auInfo;
        uint32_t payload;        // immediate plus media bytes
        uint32_t immediate;
    };

    OS_Error makeUnit(const AU_AccessUnit* unit, uint32_t sampleNumber, Unit* out);
    OS_Error flushPending(bool final);
    OS_Error writeBatchedAU(Unit&& unit, int64_t start, uint32_t rate);
    OS_Error flushBatch();
    OS_Error writeHintSamples(std::vector<Unit>& units, int64_t start, uint32_t rate);
    OS_Error readSystemsAU(Unit* unit);
    // Immediate bytes, in as many constructors of at most 14 bytes as needed.
    void addImmediate(Packet& packet, const uint8_t* bytes, uint32_t length);
    void addSampleReference(Packet& packet, const Unit& unit, uint32_t offset, uint32_t length, int64_t firstDts);
    void packetiseSingle(const Unit& unit, std::vector<Packet>& packets, int64_t firstDts);
    bool packetiseAggregate(const std::vector<Unit>& units, std::vector<Packet>& packets);
    void packetiseLatm(const std::vector<Unit>& units, std::vector<Packet>& packets);
    OS_Error storeHintSample(const std::vector<Unit>& units, std::vector<Packet>& packets, int64_t start,
                             uint32_t rate);
    OS_Error finishTrack();
    void forgetTrack();

    MP4Movie m_movie;
    uint32_t m_mtu;
    uint32_t m_samplingRate;
    uint32_t m_frameSize;
    bool m_smooth;
    const UT_Vector* m_streams;
    AU_SDPOutputStream* m_sdp = nullptr;
    uint32_t m_switchGroup = 0;
    bool m_multiRate = false;
    uint32_t m_compatibilityMode = 0;

    MP4Track m_track = nullptr;
    MP4Media m_media = nullptr;
    AU_MP4SampleWriter m_writer;
    bool m_opened = false;
    AU_PayloadFormat m_format = AU_PAYLOAD_NONE;
    uint32_t m_payloadType = 0;
    uint32_t m_trackId = 0;
    uint32_t m_timeScale = 0;
    uint32_t m_streamType = 0;
    uint32_t m_objectType = 0;
    bool m_resyncSplit = false;
    bool m_h264 = false;
    bool m_stripADTS = false;
    bool m_selfContained = false;
    bool m_auInfoMode = false;
    std::vector<uint8_t> m_dsi;
    bool m_dsiSent = false;

    uint32_t m_mediaSamples = 0;
    uint32_t m_completeAUs = 0;
    uint64_t m_auInfoSequence = 0;
    uint64_t m_streamBytes = 0;

    uint32_t m_rate = 0;
    int64_t m_window = 0;          // W, 1 / (100 x time scale) s
    int64_t m_next = 0;            // N, same unit
    std::deque<Unit> m_pending;
    uint64_t m_pendingBytes = 0;

    uint32_t m_maxAUs = 1;
    std::vector<Unit> m_batch;
    int64_t m_batchStart = 0;
    uint32_t m_batchRate = 0;

    AU_StreamStatistics m_statistics = {};
    bool m_anyHintSample = false;
    int64_t m_firstDts = 0;
    int64_t m_lastDts = 0;
    int64_t m_lastHintDts = 0;

    // 'hinf' statistics.
    uint64_t m_nump = 0;
    uint64_t m_tpyl = 0;
    uint64_t m_dmed = 0;
    uint64_t m_dimm = 0;
    int32_t m_tmin = 0;
    int32_t m_tmax = 0;
    uint32_t m_pmax = 0;
    uint32_t m_dmax = 0;
};

#endif
