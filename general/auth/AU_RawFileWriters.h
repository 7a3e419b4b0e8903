#ifndef AU_RAWFILEWRITERS_H
#define AU_RAWFILEWRITERS_H

#include <stdio.h>

#include <vector>

#include "AU_AccessUnit.h"
#include "AU_OutputStream.h"

// A fixed header, then the units' bytes as they come: AMR and AMR-WB
// storage files (RFC 4867) and JPEG sequences.
class AU_HeaderFileWriter : public AU_OutputStream {
public:
    AU_HeaderFileWriter(const char* fileName, const char* header, size_t headerLength);
    ~AU_HeaderFileWriter() override;
    OS_Error open(const AU_DecoderInfo* info) override;
    OS_Error writeAU(const AU_AccessUnit* unit) override;
    OS_Error close() override;
    OS_Error getStatistics(AU_StreamStatistics*) override { return OS_ERR_NOT_IMPLEMENTED; }
    OS_Error setStreamInfo(const AU_DecoderInfo*) override { return OS_ERR_NOT_IMPLEMENTED; }

private:
    char* m_fileName;
    std::vector<char> m_header;
    FILE* m_file = nullptr;
};

// MPEG-1/2 layer 3 elementary stream.
class AU_MP3FileWriter : public AU_OutputStream {
public:
    explicit AU_MP3FileWriter(const char* fileName);
    ~AU_MP3FileWriter() override;
    OS_Error open(const AU_DecoderInfo* info) override;
    OS_Error writeAU(const AU_AccessUnit* unit) override;
    OS_Error close() override;
    OS_Error getStatistics(AU_StreamStatistics* statistics) override;
    OS_Error setStreamInfo(const AU_DecoderInfo*) override { return OS_ERR_NONE; }

private:
    char* m_fileName;
    FILE* m_file = nullptr;
    uint32_t m_units = 0;
    uint64_t m_bytes = 0;
    int64_t m_lastDts = 0;
    uint32_t m_timeScale = 0;
};

// RIFF "QLCM" file of RFC 3625; the decoder-specific information holds the
// form type and 'fmt ' chunk as the QCELP encoder made them.
class AU_QCPFileWriter : public AU_OutputStream {
public:
    explicit AU_QCPFileWriter(const char* fileName);
    ~AU_QCPFileWriter() override;
    OS_Error open(const AU_DecoderInfo* info) override;
    OS_Error writeAU(const AU_AccessUnit* unit) override;
    OS_Error close() override;
    OS_Error getStatistics(AU_StreamStatistics* statistics) override;
    OS_Error setStreamInfo(const AU_DecoderInfo*) override { return OS_ERR_NOT_IMPLEMENTED; }

private:
    char* m_fileName;
    FILE* m_file = nullptr;
    uint32_t m_dsiLength = 0;
    bool m_variableRate = false;
    uint32_t m_packets = 0;
    uint64_t m_bytes = 0;
    int64_t m_lastDts = 0;
    uint32_t m_timeScale = 0;
    long m_dataStart = 0;
    std::vector<uint32_t> m_offsets;
};

#endif
