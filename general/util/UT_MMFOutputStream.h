#ifndef UT_MMFOUTPUTSTREAM_H
#define UT_MMFOUTPUTSTREAM_H

#include <stdio.h>
#include <stdint.h>

#include "AU_AccessUnit.h"
#include "AU_OutputStream.h"

// Writer of the access-unit file ("magnet"): a header with the stream's
// decoder configuration, then one group of 16-byte record headers (and an
// optional new configuration) followed by the payloads per writeAU call,
// and a 4-byte zero terminator. All integers are big-endian.
class UT_MMFOutputStream : public AU_OutputStream {
public:
    // Copies both texts; firstRecordTag lands in bits 8-31 of the flags of
    // the file's first record.
    UT_MMFOutputStream(const char* fileName, const char* streamCode, uint32_t firstRecordTag);
    ~UT_MMFOutputStream() override;

    // 0 one unit per group, 1 groups allowed, 3 groups and new
    // configurations; before open.
    void setMode(uint16_t mode) { m_mode = mode; }

    // 0; 1001 name or code missing; 1000 bad mode; 1005 file errors.
    OS_Error open(const AU_DecoderInfo* info) override;
    OS_Error writeAU(const AU_AccessUnit* unit) override;
    // k units as one group: 0, 1000 or 1005.
    OS_Error writeAUs(const AU_AccessUnit* units, int count);
    // Terminator and close: 0 or 1005.
    OS_Error close() override;
    OS_Error getStatistics(AU_StreamStatistics* statistics) override;
    // 1000 unless mode 3; else keeps a deep copy for the next group.
    OS_Error setStreamInfo(const AU_DecoderInfo* info) override;

    // File offset of the last group's first payload byte.
    uint64_t getLastPayloadOffset() const { return m_fileOffset - m_lastGroupPayloadBytes; }

private:
    OS_Error writeConfiguration(const AU_DecoderInfo* info);
    void freePending();

    FILE* m_file = nullptr;
    char* m_streamCode = nullptr;
    char* m_fileName = nullptr;
    int64_t m_lastDts = -1;
    uint64_t m_lastGroupPayloadBytes = 0;
    uint32_t m_firstRecordTag;
    uint32_t m_records = 0;
    uint64_t m_fileOffset = 0;
    int64_t m_statLastDts = 0;
    uint32_t m_timeScale = 0;
    uint16_t m_mode = 0;
    AU_DecoderInfo* m_pending = nullptr;
    uint8_t* m_pendingBytes = nullptr;
};

// Bytes of a DecoderConfigDescriptor as the access-unit file codes it (size
// always in three bytes): 13 + (4 + d with decoder-specific info) + 4.
uint32_t UT_MMFConfigurationLength(const AU_DecoderInfo* info);

#endif
