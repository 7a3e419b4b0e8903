#ifndef UT_AUINPUTSTREAM_H
#define UT_AUINPUTSTREAM_H

#include <stdint.h>

#include "OS_Error.h"

// What an access-unit input stream tells about itself when it opens.
struct UT_AUStreamFormat {
    uint32_t timeScale;
    int64_t duration;        // -1 when unknown
    int32_t streamType;      // 4 visual, 5 audio
    int32_t objectType;      // object type indication
    uint32_t bufferSize;
    uint32_t maxBitrate;
    uint32_t avgBitrate;
    uint8_t decoderInfo[64];
    uint32_t decoderInfoLength;
};

// One access unit; data stays owned by the stream until the next read.
struct UT_AccessUnit {
    int64_t decodingTime;
    int64_t compositionTime;
    uint32_t flags;          // UT_AU_SYNC
    const uint8_t* data;
    uint32_t size;
};

enum { UT_AU_SYNC = 1 };

// Results of the input streams.
constexpr OS_Error UT_AU_NO_NAME = 1001;
constexpr OS_Error UT_AU_END = 1002;
constexpr OS_Error UT_AU_NOT_IMPLEMENTED = 1004;
constexpr OS_Error UT_AU_BAD_FILE = 1005;

// Abstract base of the access-unit readers. Slot order: deleting
// destructor, open, readAU, seek, close, getDuration, and a seventh
// operation no reader implements.
class UT_AUInputStream {
public:
    virtual ~UT_AUInputStream() = default;
    virtual OS_Error open(UT_AUStreamFormat* format) = 0;
    // 0; 1002 at the end of the stream; another code on a bad unit.
    virtual OS_Error readAU(UT_AccessUnit* unit) = 0;
    // Positions at the last unit before target (stream time scale).
    virtual OS_Error seek(int64_t target, int64_t* reached) = 0;
    virtual OS_Error close() = 0;
    virtual OS_Error getDuration(int64_t* duration) = 0;
    virtual OS_Error reserved() = 0;
};

#endif
