#include "UT_MMFOutputStream.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <vector>

#include "OS_File.h"
#include "OS_Log.h"
#include "OS_WriteError.h"

namespace {

const char* const kCategory = "auth";

void putBE32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// ISO/IEC 14496-1 expandable size, always in three bytes here.
void putSize3(uint8_t* p, uint32_t n)
{
    p[0] = uint8_t(0x80 | ((n >> 14) & 0x7F));
    p[1] = uint8_t(0x80 | ((n >> 7) & 0x7F));
    p[2] = uint8_t(n & 0x7F);
}

uint32_t descriptorSize(const AU_DecoderInfo* info)
{
    uint32_t n = 13;
    if (info->decoderSpecificInfo && info->decoderSpecificInfoLength > 0)
        n += 4 + info->decoderSpecificInfoLength;
    return n;
}

char* copyText(const char* text)
{
    return text ? strdup(text) : nullptr;
}

}  // namespace

uint32_t UT_MMFConfigurationLength(const AU_DecoderInfo* info)
{
    return descriptorSize(info) + 4;
}

UT_MMFOutputStream::UT_MMFOutputStream(const char* fileName, const char* streamCode, uint32_t firstRecordTag)
    : m_streamCode(copyText(streamCode)), m_fileName(copyText(fileName)), m_firstRecordTag(firstRecordTag)
{
}

UT_MMFOutputStream::~UT_MMFOutputStream()
{
    if (m_file)
        close();
    free(m_streamCode);
    free(m_fileName);
    freePending();
}

void UT_MMFOutputStream::freePending()
{
    delete m_pending;
    m_pending = nullptr;
    free(m_pendingBytes);
    m_pendingBytes = nullptr;
}

OS_Error UT_MMFOutputStream::writeConfiguration(const AU_DecoderInfo* info)
{
    const uint32_t n = descriptorSize(info);
    if (n >= (1u << 21))
        return OS_ERR_INTERNAL;
    std::vector<uint8_t> bytes(4 + 4 + n);
    uint8_t* p = bytes.data();
    putBE32(p, n + 4);
    p[4] = 0x04;
    putSize3(p + 5, n);
    p[8] = uint8_t(info->objectTypeIndication);
    putBE32(p + 9, (info->streamType << 26) | (uint32_t(info->upStream & 1) << 25) | (1u << 24) |
                       (info->bufferSizeDB & 0xFFFFFF));
    putBE32(p + 13, info->maxBitrate);
    putBE32(p + 17, info->avgBitrate);
    if (n > 13) {
        p[21] = 0x05;
        putSize3(p + 22, info->decoderSpecificInfoLength);
        memcpy(p + 25, info->decoderSpecificInfo, info->decoderSpecificInfoLength);
    }
    if (fwrite(bytes.data(), 1, bytes.size(), m_file) != bytes.size())
        return OS_ERR_IO;
    m_fileOffset += bytes.size();
    return OS_ERR_NONE;
}

OS_Error UT_MMFOutputStream::open(const AU_DecoderInfo* info)
{
    if (!m_fileName || !m_streamCode || !info)
        return OS_ERR_OUT_OF_MEMORY;
    if (m_mode != 0 && m_mode != 1 && m_mode != 3)
        return OS_ERR_INTERNAL;
    m_file = OS_FileOpen(m_fileName, "wb");
    if (!m_file)
        return OS_ERR_IO;
    uint8_t header[16];
    memcpy(header, "magnet", 6);
    header[6] = uint8_t(m_mode >> 8);
    header[7] = uint8_t(m_mode);
    uint8_t code[4] = {' ', ' ', ' ', ' '};
    memcpy(code, m_streamCode, strnlen(m_streamCode, 4));
    memcpy(header + 8, code, 4);
    putBE32(header + 12, info->timeScale);
    m_timeScale = info->timeScale;
    m_fileOffset = 0;
    if (fwrite(header, 1, sizeof header, m_file) != sizeof header)
        return OS_ERR_IO;
    m_fileOffset = sizeof header;
    return writeConfiguration(info);
}

OS_Error UT_MMFOutputStream::writeAU(const AU_AccessUnit* unit)
{
    return writeAUs(unit, 1);
}

OS_Error UT_MMFOutputStream::writeAUs(const AU_AccessUnit* units, int count)
{
    if (count <= 0)
        return OS_ERR_NONE;
    if (count >= 2 && m_mode == 0)
        return OS_ERR_INTERNAL;
    if (!m_file)
        return OS_ERR_IO;

    // The whole group is checked and filtered before any byte is written, so
    // a bad later unit cannot leave earlier headers behind and the last
    // written record never claims a follower that was skipped.
    std::vector<const AU_AccessUnit*> kept;
    kept.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const AU_AccessUnit* au = &units[i];
        if (au->cts >= (int64_t(1) << 32))
            OS_Assert(__FILE__, __LINE__, "au->cts < (((SInt64) 1) << 32)");
        if (au->dts >= (int64_t(1) << 32))
            OS_Assert(__FILE__, __LINE__, "au->dts < (((SInt64) 1) << 32)");
        if (m_records > 0 && (au->flags & 3u) == 3u)
            continue;
        if (au->cts < 0 || au->dts < 0)
            return OS_ERR_INTERNAL;
        kept.push_back(au);
    }
    if (kept.empty())
        return OS_ERR_NONE;

    const uint32_t configLength = m_pending ? UT_MMFConfigurationLength(m_pending) : 0;
    int64_t lastDts = m_lastDts;
    bool firstOfFile = m_records == 0;
    for (size_t i = 0; i < kept.size(); ++i) {
        const AU_AccessUnit* au = kept[i];
        if (au->cts < au->dts)
            OS_LogWarning(kCategory, __FILE__, __LINE__, "Writing to %s: CTS < DTS (%d < %d)", m_fileName,
                          int(au->cts), int(au->dts));
        if (au->dts <= lastDts)
            OS_LogWarning(kCategory, __FILE__, __LINE__, "Writing to %s: DTS <= lastDTS (%d <= %d)", m_fileName,
                          int(au->dts), int(lastDts));
        uint32_t flags = (au->flags & 1u);
        if (firstOfFile && i == 0)
            flags |= m_firstRecordTag << 8;
        if (i + 1 < kept.size())
            flags |= 2u;
        uint32_t size = au->size;
        if (i == 0 && m_pending) {
            flags |= 0x80u;
            size += 4 + configLength;
        }
        uint8_t header[16];
        putBE32(header, size);
        putBE32(header + 4, uint32_t(au->cts));
        putBE32(header + 8, uint32_t(au->dts));
        putBE32(header + 12, flags);
        fwrite(header, 1, sizeof header, m_file);
        lastDts = au->dts;
    }
    m_lastDts = lastDts;
    m_statLastDts = lastDts;
    if (m_pending) {
        // writeConfiguration counts its bytes into the file offset.
        OS_Error err = writeConfiguration(m_pending);
        if (err)
            return err;
    }
    uint64_t payloadBytes = 0;
    for (const AU_AccessUnit* au : kept) {
        if (au->size)
            fwrite(au->data, 1, au->size, m_file);
        ++m_records;
        m_fileOffset += uint64_t(au->size) + 16;
        payloadBytes += au->size;
    }
    m_lastGroupPayloadBytes = payloadBytes;
    if (ferror(m_file)) {
        /* The failed write's reason, for the run's cause line. */
        OS_NoteWriteError(errno);
        return OS_ERR_IO;
    }
    freePending();
    return OS_ERR_NONE;
}

OS_Error UT_MMFOutputStream::close()
{
    if (!m_file)
        return OS_ERR_NONE;
    const uint8_t terminator[4] = {0, 0, 0, 0};
    fwrite(terminator, 1, 4, m_file);
    const bool failed = ferror(m_file) != 0;
    const bool closeFailed = fclose(m_file) != 0;
    if (failed || closeFailed)
        OS_NoteWriteError(errno);
    m_file = nullptr;
    return (failed || closeFailed) ? OS_ERR_IO : OS_ERR_NONE;
}

OS_Error UT_MMFOutputStream::getStatistics(AU_StreamStatistics* statistics)
{
    memset(statistics, 0, sizeof *statistics);
    statistics->accessUnits = m_records;
    statistics->payloadBytes = m_fileOffset;
    statistics->lastDts = uint64_t(m_statLastDts);
    statistics->timeScale = m_timeScale;
    return OS_ERR_NONE;
}

OS_Error UT_MMFOutputStream::setStreamInfo(const AU_DecoderInfo* info)
{
    if (m_mode != 3 || !info)
        return OS_ERR_INTERNAL;
    AU_DecoderInfo* copy = new (std::nothrow) AU_DecoderInfo(*info);
    uint8_t* bytes = nullptr;
    if (copy && info->decoderSpecificInfo && info->decoderSpecificInfoLength) {
        bytes = static_cast<uint8_t*>(malloc(info->decoderSpecificInfoLength));
        if (bytes)
            memcpy(bytes, info->decoderSpecificInfo, info->decoderSpecificInfoLength);
    }
    if (!copy || (info->decoderSpecificInfo && info->decoderSpecificInfoLength && !bytes)) {
        delete copy;
        free(bytes);
        return OS_ERR_OUT_OF_MEMORY;
    }
    copy->decoderSpecificInfo = bytes;
    if (!bytes)
        copy->decoderSpecificInfoLength = 0;
    freePending();
    m_pending = copy;
    m_pendingBytes = bytes;
    return OS_ERR_NONE;
}
