/* Rebuilds progressive frames from 3:2 pulled-down video by matching the
 * fields of neighbouring frames, and drops one candidate per cycle. */
#ifndef TX_FIELDMATCHER_H
#define TX_FIELDMATCHER_H

#include <stdint.h>

#include <vector>

#include "IFK_MediaSample.h"

class TX_FieldMatcher
{
public:
    struct Config
    {
        int32_t width = 0;
        int32_t height = 0;
        int32_t fieldOrder = 1;  /* 0 or 1; the matching does not use it */
        int32_t threshold = 10;  /* comb threshold, at most 255 */
        int32_t tuning = 3;      /* at most 255, not used by the matching */
        int32_t cycle = 5;       /* candidates per cycle; 1 refused, 0 taken as 1 */
        int32_t pixelFormat = 2; /* 2 or 5 */
        IFK_SamplePool* pool = nullptr;
    };

    TX_FieldMatcher() = default;
    ~TX_FieldMatcher();
    TX_FieldMatcher(const TX_FieldMatcher&) = delete;
    TX_FieldMatcher& operator=(const TX_FieldMatcher&) = delete;

    /* 0, 1014 for a refused value, 1000 when an allocation fails. */
    OS_Error configure(const Config& config);
    /* Takes over one reference of the frame (also on failure). 0, or the
     * pool's failure when a woven frame cannot be made. */
    OS_Error push(IFK_MediaSample* frame, int64_t time);
    /* One frame to hand out (with a reference for the caller), or null. */
    OS_Error pop(IFK_MediaSample** out);
    bool accepting() const { return m_accepting; }
    bool ready() const { return m_ready; }
    /* End of stream: matches the current frame without a successor and
     * appends every frame still held, in order, to out (each with a
     * reference): a complete cycle as pop gives it, an incomplete one
     * without a drop at the candidates' input times. */
    OS_Error flush(std::vector<IFK_MediaSample*>* out);
    /* Releases every held frame. */
    void destroy();

    uint32_t frameSize() const { return m_frameSize; }

    /* Metrics (exposed for tests): comb of the frame woven from a's even
     * and b's odd rows, and the sum of absolute differences. */
    uint32_t comb(IFK_MediaSample* a, IFK_MediaSample* b) const;
    uint32_t diff(IFK_MediaSample* a, IFK_MediaSample* b) const;

private:
    struct Candidate
    {
        IFK_MediaSample* frame = nullptr;
        int64_t time = 0;
        uint32_t difference = 0;
        int32_t top = 0;
        int32_t bottom = 0;
    };

    OS_Error match();
    OS_Error weave(IFK_MediaSample* top, IFK_MediaSample* bottom, IFK_MediaSample** out);
    void handOutFirst(IFK_MediaSample** out);

    Config m_config;
    bool m_configured = false;
    int32_t m_rowLength = 0;
    int32_t m_sampleBytes = 0; /* bytes per row measured by the metrics */
    uint32_t m_frameSize = 0;

    IFK_MediaSample* m_window[3] = {nullptr, nullptr, nullptr}; /* previous, current, next */
    int64_t m_currentTime = 0;
    int64_t m_nextTime = 0;
    uint32_t m_c1 = 0x40000000;
    uint32_t m_c2 = 0x40000000;
    Candidate m_before; /* the last candidate handed out */
    std::vector<Candidate> m_candidates;
    int32_t m_pending = 0;
    bool m_skipFirst = true;
    bool m_accepting = true;
    bool m_ready = false;
};

#endif /* TX_FIELDMATCHER_H */
