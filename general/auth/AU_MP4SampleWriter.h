#ifndef AU_MP4SAMPLEWRITER_H
#define AU_MP4SAMPLEWRITER_H

#include <stdint.h>

#include "MP4.h"
#include "OS_Error.h"

class UT_MMFOutputStream;

// Collects the samples of one track and hands them to the MP4 library a
// chunk at a time: durations come from the next sample's dts, composition
// offsets are stored only when a chunk needs them, sync samples are counted
// within the chunk. With a side stream the chunk's bytes go to that file and
// the track only references them.
class AU_MP4SampleWriter {
public:
    AU_MP4SampleWriter() = default;
    // finish(0), then frees the buffers.
    ~AU_MP4SampleWriter();
    AU_MP4SampleWriter(const AU_MP4SampleWriter&) = delete;
    AU_MP4SampleWriter& operator=(const AU_MP4SampleWriter&) = delete;

    // Begins edits and registers the sample description. 0 or the mapped
    // library error (the media is then forgotten).
    OS_Error start(MP4Media media, UT_MMFOutputStream* side, MP4Handle sampleDescription, uint32_t timeScale,
                   bool interleave);
    // The buffer the caller appends a sample's bytes to before addSample.
    MP4Handle getDataHandle() const { return m_data; }
    // Appends bytes to the data buffer: 0 or the mapped library error.
    OS_Error appendData(const uint8_t* bytes, uint32_t size);
    OS_Error addSample(int64_t cts, int64_t dts, bool sync);
    // Flushes when samples wait and time - first pending dts reaches one chunk span.
    OS_Error flushIfDue(int64_t time);
    OS_Error flush();
    // Flushes, sets the last sample's duration, ends the edits, forgets the media.
    OS_Error finish(int64_t endTime);

    bool isStarted() const { return m_media != nullptr; }
    uint32_t getPendingCount() const { return m_count; }

private:
    struct SideRecord {
        int64_t cts;
        int64_t dts;
        bool sync;
        uint32_t size;
    };
    OS_Error putWord(MP4Handle handle, uint32_t index, uint32_t value);

    MP4Media m_media = nullptr;
    UT_MMFOutputStream* m_side = nullptr;
    MP4Handle m_data = nullptr;
    MP4Handle m_durations = nullptr;
    MP4Handle m_sizes = nullptr;
    MP4Handle m_offsets = nullptr;
    MP4Handle m_sync = nullptr;
    uint32_t m_count = 0;
    uint32_t m_syncCount = 0;
    bool m_offsetsPresent = false;
    bool m_firstSample = true;
    int64_t m_lastDts = 0;
    int64_t m_lastDuration = 0;
    uint32_t m_dataSizeBefore = 0;
    SideRecord* m_sideRecords = nullptr;
    uint32_t m_sideCapacity = 0;
    uint32_t m_samplesPerChunk = 1;
    int64_t m_chunkSpan = 0;
    int64_t m_firstPendingDts = 0;
    int64_t m_defaultDuration = 0;
};

// MP4 library results as system codes: 1 -> 0x20000, r < 0 -> 0x20000 - r.
inline OS_Error AU_mp4Error(MP4Err err) { return err ? OS_Error(MP4_toOSError(err)) : OS_ERR_NONE; }

#endif
