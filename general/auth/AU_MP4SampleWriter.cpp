#include "AU_MP4SampleWriter.h"

#include <stdlib.h>
#include <string.h>

#include "AU_AccessUnit.h"
#include "UT_MMFOutputStream.h"

// A chunk never grows beyond this many bytes of sample data.
static const uint32_t kChunkByteLimit = 0x40000;

AU_MP4SampleWriter::~AU_MP4SampleWriter()
{
    finish(0);
    MP4Handle* handles[] = {&m_data, &m_durations, &m_sizes, &m_offsets, &m_sync};
    for (MP4Handle* h : handles) {
        if (*h)
            MP4Handle_dispose(*h);
        *h = nullptr;
    }
    free(m_sideRecords);
}

OS_Error AU_MP4SampleWriter::start(MP4Media media, UT_MMFOutputStream* side, MP4Handle sampleDescription,
                                   uint32_t timeScale, bool interleave)
{
    m_media = media;
    m_side = side;
    m_samplesPerChunk = interleave ? 50 : 1;
    m_chunkSpan = timeScale;
    m_defaultDuration = timeScale;
    m_count = 0;
    m_syncCount = 0;
    m_offsetsPresent = false;
    m_firstSample = true;
    m_lastDts = 0;
    m_lastDuration = 0;
    m_dataSizeBefore = 0;
    MP4Err err = MP4Media_beginEdits(media);
    MP4Handle* handles[] = {&m_data, &m_durations, &m_sizes, &m_offsets, &m_sync};
    for (MP4Handle* h : handles) {
        if (err)
            break;
        if (*h)
            err = MP4Handle_setSize(*h, 0);
        else
            err = MP4Handle_new(0, h);
    }
    if (!err)
        err = MP4Media_addSamples(media, m_data, 0, m_durations, m_sizes, sampleDescription, nullptr, nullptr);
    if (err) {
        m_media = nullptr;
        return AU_mp4Error(err);
    }
    return OS_ERR_NONE;
}

OS_Error AU_MP4SampleWriter::appendData(const uint8_t* bytes, uint32_t size)
{
    uint32_t old = 0;
    MP4Err err = MP4Handle_getSize(m_data, &old);
    if (!err)
        err = MP4Handle_setSize(m_data, old + size);
    if (err)
        return AU_mp4Error(err);
    if (size)
        memcpy(*m_data + old, bytes, size);
    return OS_ERR_NONE;
}

OS_Error AU_MP4SampleWriter::putWord(MP4Handle handle, uint32_t index, uint32_t value)
{
    uint32_t size = 0;
    MP4Err err = MP4Handle_getSize(handle, &size);
    if (!err && size < (index + 1) * 4)
        err = MP4Handle_setSize(handle, (index + 1) * 4);
    if (err)
        return AU_mp4Error(err);
    uint8_t* p = reinterpret_cast<uint8_t*>(*handle) + index * 4;
    p[0] = uint8_t(value >> 24);
    p[1] = uint8_t(value >> 16);
    p[2] = uint8_t(value >> 8);
    p[3] = uint8_t(value);
    return OS_ERR_NONE;
}

OS_Error AU_MP4SampleWriter::addSample(int64_t cts, int64_t dts, bool sync)
{
    if (!m_media)
        return OS_ERR_INTERNAL;
    uint32_t dataSize = 0;
    OS_Error status = AU_mp4Error(MP4Handle_getSize(m_data, &dataSize));
    if (status)
        return status;
    const uint32_t size = dataSize - m_dataSizeBefore;
    const int64_t duration = dts - m_lastDts;
    if ((status = putWord(m_durations, m_count, uint32_t(duration))) != OS_ERR_NONE)
        return status;
    if (!m_firstSample) {
        if (m_count > 0)
            status = putWord(m_durations, m_count - 1, uint32_t(duration));
        else
            status = AU_mp4Error(MP4Media_setLastSampleDuration(m_media, uint32_t(duration)));
        if (status)
            return status;
    }
    if (m_count == 0)
        m_firstPendingDts = dts;
    if ((status = putWord(m_sizes, m_count, size)) != OS_ERR_NONE ||
        (status = putWord(m_offsets, m_count, uint32_t(cts - dts))) != OS_ERR_NONE)
        return status;
    if (cts != dts)
        m_offsetsPresent = true;
    if (sync) {
        if ((status = putWord(m_sync, m_syncCount, m_count + 1)) != OS_ERR_NONE)
            return status;
        ++m_syncCount;
    }
    if (m_side) {
        if (m_count >= m_sideCapacity) {
            const uint32_t capacity = m_count + 1;
            SideRecord* grown = static_cast<SideRecord*>(realloc(m_sideRecords, capacity * sizeof(SideRecord)));
            if (!grown)
                return OS_ERR_OUT_OF_MEMORY;
            m_sideRecords = grown;
            m_sideCapacity = capacity;
        }
        m_sideRecords[m_count] = SideRecord{cts, dts, sync, size};
    }
    m_lastDuration = duration;
    m_lastDts = dts;
    m_firstSample = false;
    m_dataSizeBefore = dataSize;
    ++m_count;
    if (m_count >= m_samplesPerChunk || cts - m_firstPendingDts >= m_chunkSpan || dataSize >= kChunkByteLimit)
        return flush();
    return OS_ERR_NONE;
}

OS_Error AU_MP4SampleWriter::flushIfDue(int64_t time)
{
    if (m_count > 0 && time - m_firstPendingDts >= m_chunkSpan)
        return flush();
    return OS_ERR_NONE;
}

OS_Error AU_MP4SampleWriter::flush()
{
    if (m_count == 0)
        return OS_ERR_NONE;
    if (!m_media)
        return OS_ERR_INTERNAL;
    MP4Err err = MP4NoErr;
    // One size standing for the whole chunk when all samples share it.
    const uint8_t* sizes = reinterpret_cast<const uint8_t*>(*m_sizes);
    bool constant = true;
    for (uint32_t i = 1; i < m_count && constant; ++i)
        constant = memcmp(sizes, sizes + 4 * i, 4) == 0;
    err = MP4Handle_setSize(m_sizes, constant ? 4 : 4 * m_count);
    if (!err)
        err = MP4Handle_setSize(m_durations, 4 * m_count);
    if (!err)
        err = MP4Handle_setSize(m_offsets, 4 * m_count);
    if (!err)
        err = MP4Handle_setSize(m_sync, 4 * m_syncCount);
    if (err)
        return AU_mp4Error(err);
    MP4Handle offsets = m_offsetsPresent ? m_offsets : nullptr;
    if (m_side) {
        AU_AccessUnit* units = static_cast<AU_AccessUnit*>(malloc(m_count * sizeof(AU_AccessUnit)));
        if (!units)
            return OS_ERR_OUT_OF_MEMORY;
        const uint8_t* p = reinterpret_cast<const uint8_t*>(*m_data);
        for (uint32_t i = 0; i < m_count; ++i) {
            const SideRecord& r = m_sideRecords[i];
            units[i] = AU_AccessUnit{r.cts, r.dts, uint16_t(r.sync ? AU_FLAG_SYNC : 0), p, r.size};
            p += r.size;
        }
        const OS_Error status = m_side->writeAUs(units, int(m_count));
        free(units);
        if (status)
            return status;
        err = MP4Media_addSampleReferences(m_media, m_side->getLastPayloadOffset(), m_count, m_durations, m_sizes,
                                           nullptr, offsets, m_sync);
    } else {
        err = MP4Media_addSamples(m_media, m_data, m_count, m_durations, m_sizes, nullptr, offsets, m_sync);
    }
    m_count = 0;
    m_syncCount = 0;
    m_offsetsPresent = false;
    m_dataSizeBefore = 0;
    MP4Handle_setSize(m_data, 0);
    MP4Handle_setSize(m_sync, 0);
    return AU_mp4Error(err);
}

OS_Error AU_MP4SampleWriter::finish(int64_t endTime)
{
    if (!m_media)
        return OS_ERR_NONE;
    OS_Error status = flush();
    if (!status && !m_firstSample) {
        int64_t last = endTime > m_lastDts ? endTime - m_lastDts : m_lastDuration;
        if (last <= 0)
            last = m_defaultDuration;
        status = AU_mp4Error(MP4Media_setLastSampleDuration(m_media, uint32_t(last)));
    }
    const OS_Error ended = AU_mp4Error(MP4Media_endEdits(m_media));
    if (!status)
        status = ended;
    m_media = nullptr;
    return status;
}
