#include "LA_AnalysisThread.h"

#include <system_error>

clock_t LA_AnalysisThread::threadTicks() {
    timespec t{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0;
    return static_cast<clock_t>(t.tv_sec * static_cast<long long>(CLOCKS_PER_SEC) +
                                t.tv_nsec / (1000000000LL / CLOCKS_PER_SEC));
}

LA_AnalysisThread::~LA_AnalysisThread() { stop(); }

LA_Error LA_AnalysisThread::takeJob(std::unique_lock<std::mutex>& hold, clock_t* spent) {
    m_hasJob = false;
    LA_AbstractTemporalFilter* filter = m_filter;
    LA_Frame* frame = m_frame;
    hold.unlock();
    const clock_t start = threadTicks();
    const LA_Error result = filter->push(frame);
    *spent = threadTicks() - start;
    return result;
}

bool LA_AnalysisThread::start() {
    if (m_thread.joinable()) return true;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stop = false;
        m_hasJob = m_done = false;
    }
    try {
        m_thread = std::thread(&LA_AnalysisThread::loop, this);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void LA_AnalysisThread::stop() {
    if (!m_thread.joinable()) return;
    if (m_posted) wait(nullptr);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void LA_AnalysisThread::post(LA_AbstractTemporalFilter* filter, LA_Frame* frame) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_filter = filter;
        m_frame = frame;
        m_hasJob = true;
        m_done = false;
    }
    m_posted = true;
    m_changed.notify_all();
}

LA_Error LA_AnalysisThread::wait(clock_t* ticks) {
    if (!m_posted) return LA_NoErr;
    std::unique_lock<std::mutex> hold(m_lock);
    m_posted = false;
    if (m_hasJob) {
        // The thread has not started on it (a busy machine had it wait for a
        // processor): waiting would only add that delay, so the caller does
        // the push itself.
        clock_t spent = 0;
        const LA_Error result = takeJob(hold, &spent);
        if (ticks) *ticks = spent;
        return result;
    }
    m_changed.wait(hold, [this] { return m_done; });
    m_done = false;
    if (ticks) *ticks = m_ticks;
    return m_result;
}

void LA_AnalysisThread::loop() {
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
        m_changed.wait(hold, [this] { return m_hasJob || m_stop; });
        if (m_stop) return;
        clock_t spent = 0;
        const LA_Error result = takeJob(hold, &spent);
        hold.lock();
        m_result = result;
        m_ticks = spent;
        m_done = true;
        m_changed.notify_all();
    }
}
