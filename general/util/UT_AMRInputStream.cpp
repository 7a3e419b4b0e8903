#include "UT_AMRInputStream.h"

#include <cstring>

#include "OS_File.h"
#include "OS_Log.h"
#include "UT_AMRFrames.h"

UT_AMRInputStream::UT_AMRInputStream(const char* fileName) : m_name(fileName ? fileName : "")
{
    if (!fileName)
        m_name.clear();
    memset(m_frame, 0, sizeof(m_frame));
    memset(m_decoderInfo, 0, sizeof(m_decoderInfo));
}

UT_AMRInputStream::~UT_AMRInputStream()
{
    close();
}

int32_t UT_AMRInputStream::payloadLength(bool wideband, int32_t frameType)
{
    return UT_AMRPayloadLength(wideband, frameType);
}

OS_Error UT_AMRInputStream::open(UT_AUStreamFormat* format)
{
    close();
    if (m_name.empty())
        return UT_AU_NO_NAME;
    m_file = OS_FileOpen(m_name.c_str(), "rb");
    uint8_t head[12];
    bool ok = m_file && fread(head, 1, sizeof(head), m_file) == sizeof(head);
    if (ok) {
        if (memcmp(head, "#!AMR\n", 6) == 0) {
            m_wideband = false;
            m_firstFrame = 6;
        } else if (memcmp(head, "#!AMR-WB\n", 9) == 0) {
            m_wideband = true;
            m_firstFrame = 9;
        } else {
            ok = false;
        }
    }
    ok = ok && fseek(m_file, m_firstFrame, SEEK_SET) == 0;
    if (!ok) {
        OS_LogWarning("UT_AMRInputStream", __FILE__, __LINE__, "Failed to open %s", m_name.c_str());
        close();
        return UT_AU_BAD_FILE;
    }
    m_time = 0;
    // Vendor, decoder version, mode set (high byte first), mode change
    // period, frames per sample.
    const uint8_t info[9] = {0, 0, 0, 0, 0, static_cast<uint8_t>(m_wideband ? 0x83 : 0x81), 0xFF, 0, 1};
    memcpy(m_decoderInfo, info, sizeof(info));
    if (format) {
        memset(format, 0, sizeof(*format));
        format->timeScale = m_wideband ? 16000 : 8000;
        format->duration = -1;
        format->streamType = 5;
        format->objectType = m_wideband ? 200 : 199;
        format->bufferSize = 0;
        format->maxBitrate = format->avgBitrate = m_wideband ? 23850 : 12200;
        memcpy(format->decoderInfo, info, sizeof(info));
        format->decoderInfoLength = sizeof(info);
    }
    return 0;
}

OS_Error UT_AMRInputStream::readAU(UT_AccessUnit* unit)
{
    if (!m_file || !unit)
        return UT_AU_BAD_FILE;
    const int c = fgetc(m_file);
    if (c == EOF)
        return ferror(m_file) ? UT_AU_BAD_FILE : UT_AU_END;
    m_frame[0] = static_cast<uint8_t>(c);
    const int32_t length = payloadLength(m_wideband, (c >> 3) & 0x0F);
    if (length < 0 || fread(m_frame + 1, 1, static_cast<size_t>(length), m_file) != static_cast<size_t>(length))
        return UT_AU_BAD_FILE;
    unit->decodingTime = unit->compositionTime = m_time;
    unit->flags = UT_AU_SYNC;
    unit->data = m_frame;
    unit->size = static_cast<uint32_t>(length) + 1;
    m_time += m_wideband ? 320 : 160;
    return 0;
}

OS_Error UT_AMRInputStream::seek(int64_t target, int64_t* reached)
{
    if (!m_file || fseek(m_file, m_firstFrame, SEEK_SET) != 0)
        return UT_AU_BAD_FILE;
    m_time = 0;
    const int64_t step = m_wideband ? 320 : 160;
    OS_Error err = 0;
    UT_AccessUnit unit;
    while (m_time + step < target) {
        err = readAU(&unit);
        if (err != 0)
            break;
    }
    if (reached)
        *reached = m_time;
    return err == UT_AU_END ? 0 : err;
}

OS_Error UT_AMRInputStream::close()
{
    if (m_file)
        fclose(m_file);
    m_file = nullptr;
    return 0;
}

OS_Error UT_AMRInputStream::getDuration(int64_t* duration)
{
    if (duration)
        *duration = -1;
    return 0;
}
