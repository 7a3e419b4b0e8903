#include "AU_RawFileWriters.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "OS_File.h"
#include "OS_Log.h"
#include "OS_OutputFile.h"
#include "OS_WriteError.h"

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

// MPEG audio Layer III frame header (ISO/IEC 11172-3 2.4.2.3, ISO/IEC
// 13818-3 for the half rates and the 2.5 extension).
struct Mp3Frame {
    bool mpeg1 = false;
    int bitrateIndex = 0;
    uint32_t rate = 0;
    uint32_t length = 0;       // bytes, header included
    uint32_t samples = 0;      // per channel
    uint32_t sideInfo = 0;     // bytes after the header
};

const uint16_t kMpeg1Kbps[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
const uint16_t kMpeg2Kbps[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};

uint32_t mp3FrameLength(bool mpeg1, int bitrateIndex, uint32_t rate, int padding)
{
    const uint32_t kbps = mpeg1 ? kMpeg1Kbps[bitrateIndex] : kMpeg2Kbps[bitrateIndex];
    return (mpeg1 ? 144u : 72u) * kbps * 1000u / rate + uint32_t(padding);
}

bool parseMp3Header(const uint8_t* h, Mp3Frame& f)
{
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0)
        return false;
    const int version = (h[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const int layer = (h[1] >> 1) & 3;    // 1: Layer III
    const int bitrateIndex = h[2] >> 4;
    const int rateIndex = (h[2] >> 2) & 3;
    if (version == 1 || layer != 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return false;
    static const uint32_t kRates[3] = {44100, 48000, 32000};
    f.mpeg1 = version == 3;
    f.bitrateIndex = bitrateIndex;
    f.rate = kRates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    f.length = mp3FrameLength(f.mpeg1, bitrateIndex, f.rate, (h[2] >> 1) & 1);
    f.samples = f.mpeg1 ? 1152 : 576;
    const bool mono = (h[3] >> 6) == 3;
    f.sideInfo = f.mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    return f.length > 4;
}

// CRC-16 with the polynomial 0x8005, bits reflected, starting at 0: the
// checksum of the LAME tag's music and tag CRC fields.
uint16_t crc16(uint16_t crc, const uint8_t* data, size_t size)
{
    static uint16_t table[256];
    static bool made = false;
    if (!made) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? (c >> 1) ^ 0xA001u : c >> 1;
            table[i] = uint16_t(c);
        }
        made = true;
    }
    for (size_t i = 0; i < size; ++i)
        crc = uint16_t((crc >> 8) ^ table[(crc ^ data[i]) & 0xFF]);
    return crc;
}

void putBE32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Xing header with frames, bytes, seek table and quality (4 + 4 + 4 + 4 +
// 100 + 4), then the 36-byte LAME extension.
const uint32_t kXingBytes = 120;
const uint32_t kLameBytes = 36;
// A Layer III decoder's synthesis filter bank delays its output by 529
// samples; the tag's delay field leaves them out.
const int64_t kDecoderDelay = 529;

// A failed write's reason is kept for the run's cause line.
OS_Error writeFailed()
{
    OS_NoteWriteError(errno);
    return OS_ERR_IO;
}

// A file that is not whole (a write failed, or the caller says so) never
// takes its name: what stood there before stays.
OS_Error closeFile(FILE*& file, bool whole = true)
{
    if (!file)
        return OS_ERR_NONE;
    const bool failed = ferror(file) != 0;
    const bool closeFailed = OS_OutputFileCloseStream(file, whole && !failed) != 0;
    if (closeFailed)
        OS_NoteWriteError(errno);
    file = nullptr;
    return failed || closeFailed || !whole ? OS_ERR_IO : OS_ERR_NONE;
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
    m_file = OS_OutputFileOpenStream(m_fileName);
    if (!m_file)
        return OS_ERR_IO;
    if (!m_header.empty() && fwrite(m_header.data(), 1, m_header.size(), m_file) != m_header.size())
        return writeFailed();
    return OS_ERR_NONE;
}

OS_Error AU_HeaderFileWriter::writeAU(const AU_AccessUnit* unit)
{
    if (!m_file)
        return OS_ERR_IO;
    if (unit->size && fwrite(unit->data, 1, unit->size, m_file) != unit->size)
        return writeFailed();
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
    m_file = OS_OutputFileOpenStream(m_fileName);
    if (!m_file)
        return OS_ERR_IO;
    m_timeScale = info->timeScale;
    return OS_ERR_NONE;
}

OS_Error AU_MP3FileWriter::setPresentation(int64_t skip, int64_t duration)
{
    if (skip < 0 || duration < 0)
        return OS_ERR_BAD_PARAMETER;
    // Room for the tag is made before the first frame: announced later, the
    // stream stays plain.
    if (m_units > 0 && !m_tagReserved && m_skip < 0)
        return OS_ERR_NONE;
    m_skip = skip;
    m_duration = duration;
    return OS_ERR_NONE;
}

void AU_MP3FileWriter::scanFrames(const uint8_t* data, uint32_t size)
{
    uint32_t i = 0;
    while (i < size && !m_scanLost) {
        if (m_frameLeft > 0) {
            const uint32_t take = std::min(m_frameLeft, size - i);
            m_frameLeft -= take;
            i += take;
            continue;
        }
        m_header[m_headerFill++] = data[i++];
        if (m_headerFill < 4)
            continue;
        m_headerFill = 0;
        Mp3Frame f;
        if (!parseMp3Header(m_header, f)) {
            m_scanLost = true;
            break;
        }
        if (m_frames == 0) {
            m_samplesPerFrame = f.samples;
            m_bitrateIndex = f.bitrateIndex;
        } else if (f.bitrateIndex != m_bitrateIndex) {
            m_variableRate = true;
        }
        m_frameOffsets.push_back(uint32_t(m_bytes + i - 4));
        ++m_frames;
        m_frameLeft = f.length - 4;
    }
}

OS_Error AU_MP3FileWriter::writeAU(const AU_AccessUnit* unit)
{
    if (!m_file)
        return OS_ERR_IO;
    if (unit->size && m_skip >= 0 && !m_tagReserved && m_bytes == 0) {
        Mp3Frame first;
        if (unit->size >= 4 && parseMp3Header(unit->data, first)) {
            // The tag frame keeps the stream's version, rate and channel
            // mode; its bit rate is the first frame's when the tag fits.
            const uint32_t needed = 4 + first.sideInfo + kXingBytes + kLameBytes;
            int index = first.bitrateIndex;
            while (index < 14 && mp3FrameLength(first.mpeg1, index, first.rate, 0) < needed)
                ++index;
            m_tagLength = mp3FrameLength(first.mpeg1, index, first.rate, 0);
            memcpy(m_firstHeader, unit->data, 4);
            m_firstHeader[1] |= 1;                                            // no CRC
            m_firstHeader[2] = uint8_t(index << 4 | (unit->data[2] & 0x0C));  // no padding, no private bit
            m_firstHeader[3] &= 0xCF;                                         // no mode extension
            if (m_tagLength >= needed) {
                std::vector<uint8_t> blank(m_tagLength, 0);
                memcpy(blank.data(), m_firstHeader, 4);
                if (fwrite(blank.data(), 1, blank.size(), m_file) != blank.size())
                    return writeFailed();
                m_tagReserved = true;
            }
        }
    }
    if (unit->size && fwrite(unit->data, 1, unit->size, m_file) != unit->size)
        return writeFailed();
    if (m_tagReserved) {
        scanFrames(unit->data, unit->size);
        m_musicCrc = crc16(m_musicCrc, unit->data, unit->size);
    }
    ++m_units;
    m_bytes += unit->size;
    m_lastDts = unit->dts;
    return OS_ERR_NONE;
}

OS_Error AU_MP3FileWriter::writeTag()
{
    Mp3Frame tag;
    if (!parseMp3Header(m_firstHeader, tag) || m_frames == 0)
        return OS_ERR_NONE;
    std::vector<uint8_t> frame(m_tagLength, 0);
    memcpy(frame.data(), m_firstHeader, 4);
    uint8_t* p = frame.data() + 4 + tag.sideInfo;
    memcpy(p, m_variableRate ? "Xing" : "Info", 4);
    putBE32(p + 4, 0x0F);  // frames, bytes, seek table, quality
    putBE32(p + 8, m_frames);
    const uint64_t total = m_tagLength + m_bytes;
    putBE32(p + 12, uint32_t(std::min<uint64_t>(total, UINT32_MAX)));
    // Seek table: entry i is the file position of i percent of the frames,
    // in 256ths of the file.
    for (uint32_t i = 0; i < 100; ++i) {
        const uint64_t at = m_tagLength + m_frameOffsets[size_t(uint64_t(i) * m_frames / 100)];
        p[16 + i] = uint8_t(std::min<uint64_t>(255, at * 256 / total));
    }
    putBE32(p + 116, 0);
    uint8_t* lame = p + kXingBytes;
    memcpy(lame, "LAME3.100", 9);
    lame[9] = m_variableRate ? 4 : 1;  // revision 0; VBR method: CBR or VBR
    const uint32_t kbps = tag.mpeg1 ? kMpeg1Kbps[m_bitrateIndex] : kMpeg2Kbps[m_bitrateIndex];
    lame[20] = uint8_t(std::min<uint32_t>(kbps, 255));
    // Priming without the decoder's part, and the samples after the input's
    // end that the last frame carries (12 bits each).
    const int64_t delay = std::min<int64_t>(4095, std::max<int64_t>(0, m_skip - kDecoderDelay));
    int64_t padding = int64_t(m_frames) * m_samplesPerFrame - delay - m_duration;
    if (m_duration == 0 || padding < 0 || padding > 4095) {
        if (m_duration != 0)
            OS_LogWarning("output", __FILE__, __LINE__, "MP3 padding %lld does not fit the tag", (long long)padding);
        padding = std::min<int64_t>(4095, std::max<int64_t>(0, padding));
    }
    lame[21] = uint8_t(delay >> 4);
    lame[22] = uint8_t((delay & 15) << 4 | padding >> 8);
    lame[23] = uint8_t(padding);
    lame[24] = uint8_t((tag.rate > 48000 ? 3 : tag.rate == 48000 ? 2 : tag.rate == 44100 ? 1 : 0) << 6);
    putBE32(lame + 28, uint32_t(std::min<uint64_t>(total, UINT32_MAX)));
    lame[32] = uint8_t(m_musicCrc >> 8);
    lame[33] = uint8_t(m_musicCrc);
    const size_t crcAt = size_t(lame + 34 - frame.data());
    const uint16_t tagCrc = crc16(0, frame.data(), crcAt);
    lame[34] = uint8_t(tagCrc >> 8);
    lame[35] = uint8_t(tagCrc);
    if (fseek(m_file, 0, SEEK_SET) != 0 || fwrite(frame.data(), 1, frame.size(), m_file) != frame.size())
        return writeFailed();
    return fseek(m_file, 0, SEEK_END) == 0 ? OS_ERR_NONE : writeFailed();
}

OS_Error AU_MP3FileWriter::close()
{
    OS_Error status = OS_ERR_NONE;
    if (m_file && m_tagReserved && !m_scanLost)
        status = writeTag();
    m_tagReserved = false;
    const OS_Error closed = closeFile(m_file, status == OS_ERR_NONE);
    return status ? status : closed;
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
    m_file = OS_OutputFileOpenStream(m_fileName);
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
        return writeFailed();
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
    return closeFile(m_file, !failed);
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
