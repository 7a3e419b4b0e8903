/* Timestamp-following reference clock. Rates are 100 ns of stream time
 * per millisecond of wall clock: 10,000 is normal speed. */
#include "FI_SyncSource.h"

#include "OS_Log.h"
#include "OS_Time.h"

namespace dsvane3 {

namespace {
const char kSourceFile[] = "fennick\\file\\directshow3\\FI_SyncSource";
constexpr double kNormal = 10000.0;
constexpr double kFastest = 300000.0;
constexpr int64_t kApart = 50000000; /* 5 s */
/* A step of a medium's times longer than any picture or sound buffer lasts
 * (100 ns: 1 s) is a gap in the file: nothing plays there. */
constexpr int64_t kGap = 10000000;
} // namespace

FI_SyncSource::FI_SyncSource() { reset(); }

int64_t FI_SyncSource::now()
{
    const int64_t t = m_testNow.load();
    return t >= 0 ? t : static_cast<int64_t>(OS_GetCurrentTime());
}

void FI_SyncSource::reset()
{
    std::lock_guard<std::mutex> g(m_lock);
    OS_LogInfo("FI_DS", kSourceFile, __LINE__, "Sync source reset");
    /* The clock value stays: the clock never goes back. */
    m_videoTime = m_audioTime = 0;
    m_videoRate = m_audioRate = 0;
    m_videoMark = m_audioMark = 0;
    m_videoSkipped = m_audioSkipped = m_skipped = 0;
}

void FI_SyncSource::setTime(int64_t t, int64_t& streamTime, double& rate, int64_t& mark, int64_t& skipped,
                            const char* message)
{
    std::lock_guard<std::mutex> g(m_lock);
    /* A sample told twice (while it waits for the other medium, then as it
     * is delivered) counts once: told again, it would read as a medium that
     * stood still. */
    if (t == streamTime && mark != 0)
        return;
    const int64_t n = now();
    /* The clock passes over a gap in a medium's times at once, also the
     * one before its first sample (a file whose times begin late): followed
     * at most thirty times faster than real time, a day without samples
     * would hold the renderers, and with them the whole job, for most of an
     * hour. When both media jump together, the clock skips the gap once. */
    if (t - streamTime > kGap) {
        skipped += t - streamTime;
        if (skipped > m_skipped) {
            m_value += skipped - m_skipped;
            m_skipped = skipped;
        }
    }
    int64_t dt = n - mark;
    if (dt == 0)
        dt = 1;
    if (dt > 0)
        rate = static_cast<double>(t - streamTime) / static_cast<double>(dt);
    mark = n;
    streamTime = t;
    if (rate > kFastest)
        rate = kFastest;
    if (rate < kNormal)
        rate = kNormal;
    OS_LogInfo("FI_DS", kSourceFile, __LINE__, message, static_cast<long long>(t), rate);
}

void FI_SyncSource::SetVideoTime(int64_t t)
{
    setTime(t, m_videoTime, m_videoRate, m_videoMark, m_videoSkipped, "SetVideoTime : t = %lld, delta = %f");
}

void FI_SyncSource::SetAudioTime(int64_t t)
{
    setTime(t, m_audioTime, m_audioRate, m_audioMark, m_audioSkipped, "SetAudioTime : t = %lld, delta = %f");
}

double FI_SyncSource::videoRate()
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_videoRate;
}

double FI_SyncSource::audioRate()
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_audioRate;
}

ds::REFERENCE_TIME FI_SyncSource::GetPrivateTime()
{
    std::lock_guard<std::mutex> g(m_lock);
    const int64_t n = now();
    if (n > m_clockMark) {
        double r;
        if (m_audioTime == 0) {
            r = m_videoRate;
        } else if (m_videoTime == 0) {
            r = m_audioRate;
        } else if (m_videoTime - m_audioTime < kApart && m_audioTime - m_videoTime < kApart) {
            r = (m_videoRate + m_audioRate) * 0.5;
        } else {
            /* Far apart: half the slower medium's rate, at least normal speed. */
            const double m = m_audioRate < m_videoRate ? m_audioRate : m_videoRate;
            r = m * 0.5 < kNormal ? kNormal : m * 0.5;
        }
        int64_t ri = static_cast<int64_t>(r);
        if (ri == 0)
            ri = static_cast<int64_t>(kNormal);
        m_value += (n - m_clockMark) * ri;
        m_clockMark = n;
    }
    return m_value;
}

} // namespace dsvane3
