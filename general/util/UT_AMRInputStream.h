#ifndef UT_AMRINPUTSTREAM_H
#define UT_AMRINPUTSTREAM_H

#include <stdio.h>
#include <string>

#include "UT_AUInputStream.h"

// Reads the frames of an AMR-NB ("#!AMR\n") or AMR-WB ("#!AMR-WB\n")
// storage file as access units: the frame header byte and its payload,
// stamped in samples (160 per AMR-NB frame at 8000 Hz, 320 per AMR-WB frame
// at 16000 Hz).
class UT_AMRInputStream : public UT_AUInputStream {
public:
    explicit UT_AMRInputStream(const char* fileName);
    ~UT_AMRInputStream() override;
    // 0; 1001 without a name; 1005 missing, short, without magic (logged
    // "Failed to open %s").
    OS_Error open(UT_AUStreamFormat* format) override;
    // 0; 1002 at the end; 1005 read error, invalid frame type or short payload.
    OS_Error readAU(UT_AccessUnit* unit) override;
    OS_Error seek(int64_t target, int64_t* reached) override;
    OS_Error close() override;
    OS_Error getDuration(int64_t* duration) override;
    OS_Error reserved() override { return UT_AU_NOT_IMPLEMENTED; }

    bool isWideband() const { return m_wideband; }

    // Payload bytes after the header byte for a frame type; -1 invalid.
    static int32_t payloadLength(bool wideband, int32_t frameType);

private:
    std::string m_name;
    FILE* m_file = nullptr;
    bool m_wideband = false;
    long m_firstFrame = 0;
    int64_t m_time = 0;
    uint8_t m_frame[64];
    uint8_t m_decoderInfo[9];
};

#endif
