/* MPEG-2 timecodes: scans the compressed video for group-of-pictures
 * headers, queues their timecodes and answers for every decoded picture
 * the timecode that belongs to it. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

class FI_TimecodeFilter {
public:
    static constexpr int kQueueSize = 512;

    FI_TimecodeFilter() { resetTimecode(); }
    /* Feeds compressed bytes; the scanner's state runs across calls. */
    void parse(const uint8_t* data, size_t n);
    void resetTimecode();
    void setFrameRate(double rate);
    /* true with the picture's timecode; false leaves the outputs untouched. */
    bool getTimecode(int64_t milliseconds, int* seconds, int* picture);
    int queued();

private:
    void decodeHeader();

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
