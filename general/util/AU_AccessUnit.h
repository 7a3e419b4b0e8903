#ifndef AU_ACCESSUNIT_H
#define AU_ACCESSUNIT_H

#include <stdint.h>

// Records that cross the authoring library's stream interface
// (AU_OutputStream). Their field order is part of that interface.

// One access unit (or fragment) in decoding order. The callee reads it only
// during the call unless its owner says it adjusts the times in place.
struct AU_AccessUnit {
    int64_t cts;            // composition time, stream time scale
    int64_t dts;            // decoding time, same unit
    uint16_t flags;         // bit 0 random access point, bit 1 more fragments follow
    const uint8_t* data;    // payload (not owned)
    uint32_t size;          // payload length in bytes
};

// Bits of AU_AccessUnit::flags.
#define AU_FLAG_SYNC 1u
#define AU_FLAG_FRAGMENT 2u

// Decoder information of one stream: the MPEG-4 Systems
// DecoderConfigDescriptor fields plus the time scale. The builder owns the
// decoder-specific bytes; receivers copy what they keep.
struct AU_DecoderInfo {
    uint32_t timeScale;
    uint32_t reserved[2];
    uint32_t objectTypeIndication;
    uint32_t streamType;
    uint16_t upStream;
    uint32_t bufferSizeDB;
    uint32_t maxBitrate;
    uint32_t avgBitrate;
    const uint8_t* decoderSpecificInfo;
    uint32_t decoderSpecificInfoLength;
};

// Filled by AU_OutputStream::getStatistics: twelve 32-bit words. The last
// five are the live RTP stream's own (transmission end, overhead).
struct AU_StreamStatistics {
    uint32_t accessUnits;
    uint32_t zero1;
    uint64_t payloadBytes;
    uint64_t lastDts;
    uint32_t timeScale;
    uint32_t zero2;
    uint64_t lastTransmissionEnd;
    uint64_t overheadBytes;
};
static_assert(sizeof(AU_StreamStatistics) == 48, "twelve 32-bit words");

#endif
