/* MPEG-2 timecodes: scans the compressed video for group-of-pictures
 * headers, queues their timecodes and answers for every decoded picture
 * the timecode that belongs to it. */
#pragma once

#include "DS_Graph.h"

#include <cstddef>
#include <cstdint>
#include <mutex>

/* An in-place filter: the compressed samples pass unchanged; the graph
 * names it "Tessaro MPEG-2 Timecode Filter". */
class FI_TimecodeFilter : public ds::DS_Filter {
public:
    static constexpr int kQueueSize = 512;

    /* decoderInput: the input pin of the decoder it goes in front of
     * (referenced; its name and types are what the filter's input answers). */
    explicit FI_TimecodeFilter(ds::DS_Pin* decoderInput = nullptr);
    ~FI_TimecodeFilter() override;
    /* Puts a timecode filter in front of the graph's MPEG-2 video decoder;
     * the filter (the graph's reference and one for the caller) or null. */
    static FI_TimecodeFilter* insert(ds::DS_Graph* graph);
    /* Takes the filter out again, the decoder reconnected as it was; false
     * leaves it in place. On success the caller's reference is released. */
    static bool remove(ds::DS_Graph* graph, FI_TimecodeFilter* filter);
    ds::DS_Pin* decoderInput() const { return m_decoderInput; }
    /* Feeds compressed bytes; the scanner's state runs across calls. */
    void parse(const uint8_t* data, size_t n);
    void resetTimecode();
    void setFrameRate(double rate);
    /* true with the picture's timecode; false leaves the outputs untouched. */
    bool getTimecode(int64_t milliseconds, int* seconds, int* picture);
    int queued();

private:
    void decodeHeader();
    ds::DS_Pin* m_decoderInput = nullptr;

    std::mutex m_lock; /* guards every field below */
    double m_rate = 0;
    int m_state = 0;
    int32_t m_header[4] = {};
    int m_pictureCounter = 0;
    int m_count = 0;
    int32_t m_position[kQueueSize] = {};
    int32_t m_seconds[kQueueSize] = {};
    int32_t m_pictures[kQueueSize] = {};
    int m_delivered = 0;
    int64_t m_anchorTime = -1;
    int m_anchorSeconds = 0, m_anchorPicture = 0;
};
