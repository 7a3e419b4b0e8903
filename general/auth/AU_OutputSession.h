#ifndef AU_OUTPUTSESSION_H
#define AU_OUTPUTSESSION_H

#include <stdint.h>

#include "AU_AccessUnit.h"
#include "AU_OutputStream.h"
#include "OS_Error.h"

class UT_Vector;

// Stream description of one elementary stream, built by the stream adapter;
// receivers copy what they keep. The field order is the interface's.
struct AU_ESRecord {
    uint32_t esId;                  // 0: the MP4 track writer chooses
    uint32_t ocrEsId;
    uint16_t inIOD;
    uint32_t slConfigPreset;        // 1004 visual, 1003 audio, else 0 (ISMA) / 1001
    uint32_t destinationPort;       // live RTP
    uint32_t rtpPayloadType;        // 96 visual, 97 audio, 0: the SDP session picks
    uint32_t payloadFormat;         // AU_PayloadFormat
    int64_t maxDuration;            // 90 kHz ticks, 0 = none yet
    uint32_t compatibilityVersionTag;
    uint32_t width;
    uint32_t height;
    double frameRate;
    uint32_t samplingRate;
    uint32_t frameSize;             // samples per access unit
    uint32_t switchGroupId;
    UT_Vector* protectionList;      // IPMP descriptor ids; non-empty = encrypted
    AU_DecoderInfo* decoderInfo;
};

// One output kind (file, hinted file, SDP, live RTP, per-stream files);
// hands out one stream per elementary stream and destroys them in close.
// Calling order: open, createStream per stream, stream open and writes,
// setProfiles, setDuration, stream close, close, destruction.
class AU_OutputSession {
public:
    // Closes the session when it is still open.
    virtual ~AU_OutputSession() = default;
    virtual OS_Error open() = 0;
    virtual OS_Error createStream(const AU_ESRecord* record, AU_OutputStream** stream) = 0;
    // Object descriptor, scene, audio, visual, graphics profile-and-level bytes.
    virtual OS_Error setProfiles(uint8_t od, uint8_t scene, uint8_t audio, uint8_t visual, uint8_t graphics) = 0;
    // 90 kHz ticks.
    virtual OS_Error setDuration(int64_t duration) = 0;
    virtual OS_Error close() = 0;
    // Status operation nothing calls: 0, or 1004 for per-stream files.
    virtual OS_Error getStatus() = 0;
};

// Session-wide compatibility mode from the export brand: 0 ISMA and plain
// MP4, 1 3GPP release 5, 2 3GPP2, 4, 5 and 7 3GPP release 6 variants.
inline bool AU_is3gppMode(uint32_t mode) { return mode == 1 || (mode >= 3 && mode <= 6); }
inline bool AU_is3gppRel6Mode(uint32_t mode) { return mode >= 3 && mode <= 6; }

#endif
