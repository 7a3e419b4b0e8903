// The look-ahead's own thread: runs the analysis filter's push of one
// picture while the caller codes an earlier picture. One push at a time;
// the caller waits for it before it touches the analysis filter again.
#pragma once
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

#include "LA_AbstractTemporalFilter.h"
#include "LA_Frame.h"
#include "LA_Types.h"

class LA_AnalysisThread {
public:
    LA_AnalysisThread() = default;
    ~LA_AnalysisThread();
    LA_AnalysisThread(const LA_AnalysisThread&) = delete;
    LA_AnalysisThread& operator=(const LA_AnalysisThread&) = delete;

    // Starts the thread; false when it cannot be created.
    bool start();
    // Waits for a running push, then ends the thread.
    void stop();
    bool running() const { return m_thread.joinable(); }

    // Hands filter->push(frame) to the thread; the caller keeps its own
    // reference to frame until wait has returned.
    void post(LA_AbstractTemporalFilter* filter, LA_Frame* frame);
    // True while a posted push has not been collected by wait.
    bool pending() const { return m_posted; }
    // Waits for the posted push (or runs it on the calling thread when the
    // thread has not started it yet): its result, and the processor-clock
    // ticks spent on it.
    LA_Error wait(clock_t* ticks);

    // Processor time of the calling thread in clock() ticks: clock() itself
    // counts the whole process, the coder's threads included.
    static clock_t threadTicks();

private:
    // Takes the posted job and runs it with the lock released; *spent is
    // the thread's processor time in it.
    LA_Error takeJob(std::unique_lock<std::mutex>& hold, clock_t* spent);
    void loop();

    std::thread m_thread;
    bool m_posted = false;  // caller's side only

    std::mutex m_lock;  // guards the fields below
    std::condition_variable m_changed;
    LA_AbstractTemporalFilter* m_filter = nullptr;
    LA_Frame* m_frame = nullptr;
    bool m_hasJob = false;
    bool m_done = false;
    bool m_stop = false;
    LA_Error m_result = LA_NoErr;
    clock_t m_ticks = 0;
};
