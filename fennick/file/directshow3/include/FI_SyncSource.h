/* The file-source library's reference clock: it advances at the rate the
 * tracks' sample times advance against the wall clock, between normal
 * speed and thirty times normal speed, and passes over a gap in the
 * times at once. */
#pragma once

#include "DS_Graph.h"

#include <mutex>

namespace dsvane3 {

class FI_SyncSource : public ds::DS_ReferenceClock {
public:
    FI_SyncSource();
    void reset();
    void SetVideoTime(int64_t t);
    void SetAudioTime(int64_t t);
    ds::REFERENCE_TIME GetPrivateTime() override;
    /* Test-only: the wall clock in milliseconds (negative: the real one). */
    void testSetWallClock(int64_t ms) { m_testNow = ms; }
    double videoRate();
    double audioRate();

private:
    int64_t now();
    void setTime(int64_t t, int64_t& streamTime, double& rate, int64_t& mark, int64_t& skipped, const char* message);

    std::mutex m_lock; /* guards every field below */
    int64_t m_videoTime = 0;
    int64_t m_audioTime = 0;
    double m_videoRate = 0;
    double m_audioRate = 0;
    int64_t m_videoMark = 0;
    int64_t m_audioMark = 0;
    int64_t m_clockMark = 0;
    int64_t m_value = 0;
    /* Gaps passed over since the reset: each medium's, and the clock's (the
     * larger of the two). */
    int64_t m_videoSkipped = 0;
    int64_t m_audioSkipped = 0;
    int64_t m_skipped = 0;
    std::atomic<int64_t> m_testNow{-1};
};

} // namespace dsvane3
