#ifndef AU_OUTPUTSTREAM_H
#define AU_OUTPUTSTREAM_H

#include <stdint.h>

#include "OS_Error.h"

// Records owned by the authoring-output library.
struct AU_DecoderInfo;
struct AU_AccessUnit;
struct AU_StreamStatistics;

// Abstract base of the authoring library's per-stream access-unit writers.
// It holds no state; every writer supplies all six operations, which keep
// this slot order: deleting destructor, open, writeAU, close, getStatistics,
// setStreamInfo; setPresentation and setEnd follow, which streams that
// cannot carry them leave as they are.
class AU_OutputStream {
public:
    virtual ~AU_OutputStream() = default;
    // Called once before the first access unit.
    virtual OS_Error open(const AU_DecoderInfo* info) = 0;
    // One access unit (or fragment) in decoding order.
    virtual OS_Error writeAU(const AU_AccessUnit* unit) = 0;
    // Finishes the stream; no further calls follow.
    virtual OS_Error close() = 0;
    // 0, or 1004 where a stream keeps no statistics.
    virtual OS_Error getStatistics(AU_StreamStatistics* statistics) = 0;
    // A changed decoder configuration for the following access units.
    virtual OS_Error setStreamInfo(const AU_DecoderInfo* info) = 0;
    // The part of the media to play, in stream ticks, for a coder whose
    // output lags its input (audio priming): skip the first `skip` ticks and
    // play `duration` ticks. Announced before the first unit with duration 0
    // (a file may reserve room), then again once the stream has ended, before
    // close. Files that can say so (an edit list, a gapless tag) do; others
    // ignore it.
    virtual OS_Error setPresentation(int64_t skip, int64_t duration)
    {
        (void)skip;
        (void)duration;
        return 0;
    }
    // Where the stream's media ends, in stream ticks, given once it has
    // ended and before close: its last unit lasts up to there (never past
    // the session's duration), so that a stream that ends before the others
    // ends there in the file. Files that store no durations ignore it.
    virtual OS_Error setEnd(int64_t end)
    {
        (void)end;
        return 0;
    }
};

#endif
