#include "AU_RawFileWriters.h"

#include <stdlib.h>
#include <string.h>

#include "OS_File.h"

namespace {

char* copyText(const char* text)
{
    return text ? strdup(text) : nullptr;
}

void putLE32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

OS_Error closeFile(FILE*& file)
{
    if (!file)
        return OS_ERR_NONE;
    const bool failed = ferror(file) != 0;
    const bool closeFailed = fclose(file) != 0;
    file = nullptr;
    return failed || closeFailed ? OS_ERR_IO : OS_ERR_NONE;
}

}  // namespace

AU_HeaderFileWriter::AU_HeaderFileWriter(const char* fileName, const char* header, size_t headerLength)
    : m_fileName(copyText(fileName)), m_header(header, header + headerLength)
{
}

AU_HeaderFileWriter::~AU_HeaderFileWriter()
{
    close();
    free(m_fileName);
}

OS_Error AU_HeaderFileWriter::open(const AU_DecoderInfo*)
{
    if (!m_fileName)
        return OS_ERR_OUT_OF_MEMORY;
    m_file = OS_FileOpen(m_fileName, "wb");
    if (!m_file)
        return OS_ERR_IO;
    if (!m_header.empty() && fwrite(m_header.data(), 1, m_header.size(), m_file) != m_header.size())
        return OS_ERR_IO;
    return OS_ERR_NONE;
}

OS_Error AU_HeaderFileWriter::writeAU(const AU_AccessUnit* unit)
{
    if (!m_file)
        return OS_ERR_IO;
    if (unit->size && fwrite(unit->data, 1, unit->size, m_file) != unit->size)
        return OS_ERR_IO;
    return OS_ERR_NONE;
}

OS_Error AU_HeaderFileWriter::close()
{
    return closeFile(m_file);
}

AU_MP3FileWriter::AU_MP3FileWriter(const char* fileName) : m_fileName(copyText(fileName)) {}

AU_MP3FileWriter::~AU_MP3FileWriter()
{
    close();
    free(m_fileName);
}

OS_Error AU_MP3FileWriter::open(const AU_DecoderInfo* info)
{
    if (!info || info->streamType != 5 || info->objectTypeIndication != 105)
        return OS_ERR_INTERNAL;
    if (!m_fileName)
        return OS_ERR_OUT_OF_MEMORY;
    m_file = OS_FileOpen(m_fileName, "wb");
    if (!m_file)
        return OS_ERR_IO;
    m_timeScale = info->timeScale;
    return OS_ERR_NONE;
}

OS_Error AU_MP3FileWriter::writeAU(const AU_AccessUnit* unit)
{
    if (!m_file)
        return OS_ERR_IO;
    if (unit->size && fwrite(unit->data, 1, unit->size, m_file) != unit->size)
        return OS_ERR_IO;
    ++m_units;
    m_bytes += unit->size;
    m_lastDts = unit->dts;
    return OS_ERR_NONE;
}

OS_Error AU_MP3FileWriter::close()
{
    return closeFile(m_file);
}

OS_Error AU_MP3FileWriter::getStatistics(AU_StreamStatistics* s)
{
    memset(s, 0, sizeof *s);
    s->accessUnits = m_units;
    s->payloadBytes = m_bytes;
    s->lastDts = uint64_t(m_lastDts);
    s->timeScale = m_timeScale;
    return OS_ERR_NONE;
}

AU_QCPFileWriter::AU_QCPFileWriter(const char* fileName) : m_fileName(copyText(fileName)) {}

AU_QCPFileWriter::~AU_QCPFileWriter()
{
    close();
    free(m_fileName);
}

OS_Error AU_QCPFileWriter::open(const AU_DecoderInfo* info)
{
    if (!info || info->streamType != 5 || info->objectTypeIndication != 225)
        return OS_ERR_INTERNAL;
    if (!m_fileName)
        return OS_ERR_OUT_OF_MEMORY;
    m_file = OS_FileOpen(m_fileName, "wb");
    if (!m_file)
        return OS_ERR_IO;
    m_timeScale = info->timeScale;
    m_dsiLength = info->decoderSpecificInfo ? info->decoderSpecificInfoLength : 0;
    // Byte 122 of the form is the low byte of the 'fmt ' chunk's number of rates.
    m_variableRate = m_dsiLength > 122 && info->decoderSpecificInfo[122] != 0;
    const uint8_t zeros[24] = {};
    fwrite(zeros, 1, 8, m_file);
    if (m_dsiLength)
        fwrite(info->decoderSpecificInfo, 1, m_dsiLength, m_file);
    fwrite(zeros, 1, 24, m_file);
    return ferror(m_file) ? OS_ERR_IO : OS_ERR_NONE;
}

OS_Error AU_QCPFileWriter::writeAU(const AU_AccessUnit* unit)
{
    if (!m_file)
        return OS_ERR_IO;
    // Every 50 packets the position is noted for the 'offs' chunk.
    if (m_packets % 50 == 0) {
        const long position = ftell(m_file);
        if (m_packets == 0)
            m_dataStart = position;
        else
            m_offsets.push_back(uint32_t(position - m_dataStart));
    }
    if (unit->size && fwrite(unit->data, 1, unit->size, m_file) != unit->size)
        return OS_ERR_IO;
    ++m_packets;
    m_bytes += unit->size;
    m_lastDts = unit->dts;
    return OS_ERR_NONE;
}

OS_Error AU_QCPFileWriter::close()
{
    if (!m_file)
        return OS_ERR_NONE;
    bool failed = false;
    if (m_variableRate) {
        const long end = ftell(m_file);
        m_offsets.push_back(uint32_t(end - (m_packets ? m_dataStart : end)));
        std::vector<uint8_t> chunk(16 + 4 * m_offsets.size());
        memcpy(chunk.data(), "offs", 4);
        putLE32(&chunk[4], uint32_t(4 * m_offsets.size() + 8));
        putLE32(&chunk[8], 10);
        putLE32(&chunk[12], uint32_t(m_offsets.size()));
        for (size_t i = 0; i < m_offsets.size(); ++i)
            putLE32(&chunk[16 + 4 * i], m_offsets[i]);
        failed |= fwrite(chunk.data(), 1, chunk.size(), m_file) != chunk.size();
    }
    const long size = ftell(m_file);
    uint8_t riff[8];
    memcpy(riff, "RIFF", 4);
    putLE32(riff + 4, uint32_t(size - 8));
    uint8_t tail[24];
    memcpy(tail, "vrat", 4);
    putLE32(tail + 4, 8);
    putLE32(tail + 8, m_variableRate ? 1 : 0);
    putLE32(tail + 12, m_packets);
    memcpy(tail + 16, "data", 4);
    putLE32(tail + 20, uint32_t(m_bytes));
    failed |= fseek(m_file, 0, SEEK_SET) != 0;
    failed |= fwrite(riff, 1, 8, m_file) != 8;
    failed |= fseek(m_file, long(8 + m_dsiLength), SEEK_SET) != 0;
    failed |= fwrite(tail, 1, 24, m_file) != 24;
    return closeFile(m_file) != OS_ERR_NONE || failed ? OS_ERR_IO : OS_ERR_NONE;
}

OS_Error AU_QCPFileWriter::getStatistics(AU_StreamStatistics* s)
{
    memset(s, 0, sizeof *s);
    s->accessUnits = m_packets;
    s->payloadBytes = m_bytes;
    s->lastDts = uint64_t(m_lastDts);
    s->timeScale = m_timeScale;
    return OS_ERR_NONE;
}
