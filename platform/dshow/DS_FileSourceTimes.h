/* The file source's packets on their streams' time lines: a time stamp that
 * leaves its stream's line for a packet or a short run and comes back is
 * damage (a bit error in a recording), not a pause. */
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

struct AVPacket;

namespace ds {

/* Packets go in in file order and come out in the same order. A packet
 * whose time leaves its stream's line is held, with everything read after
 * it, until the stream shows where it goes on:
 * - back on its old line: the run that left was damaged; its packets are
 *   put back on the line, one after the other by their durations, and
 *   counted once;
 * - another stream jumps by as much, or the stream stays on its new line
 *   for a second of its own time: a true pause (or a recording resumed),
 *   kept as it is.
 * Times are judged by the decoding time, else the presentation time. */
class DS_PacketTimeLine {
public:
    DS_PacketTimeLine() = default;
    ~DS_PacketTimeLine();
    DS_PacketTimeLine(const DS_PacketTimeLine&) = delete;
    DS_PacketTimeLine& operator=(const DS_PacketTimeLine&) = delete;

    /* Forgets the lines and frees what is held (after a seek); the count of
     * damaged times starts again. timeBases by stream index; a stream whose
     * judged entry is false, or whose index lies past them, passes as it
     * comes. */
    void reset(const std::vector<AVRational>& timeBases, const std::vector<bool>& judged);
    /* Takes the packet. */
    void push(AVPacket* pkt);
    /* The file ended: whatever is held is let out as it is. */
    void finish();
    /* The next packet that may go on, owned by the caller; null when none is
     * ready yet. */
    AVPacket* pop();
    /* Damaged runs put back on their lines since the last reset. */
    int64_t damaged() const { return m_damaged.load(); }

private:
    struct Line {
        bool known = false;
        int64_t last = 0;     /* the last time kept on the line, stream ticks */
        int64_t duration = 0; /* that packet's duration (or the step to it), ticks */
    };
    static int64_t timeOf(const AVPacket* pkt);
    /* How far the packet's time lies from where its stream's line goes on,
     * in ticks. */
    int64_t offLine(int stream, int64_t time) const;
    void keep(int stream, int64_t time, int64_t duration);
    bool judged(int stream) const;
    int64_t ticks(int stream, int64_t hns) const;
    int64_t hns(int stream, int64_t ticks) const;
    /* Holds a packet read while a departure is judged; past the bound the
     * jump is kept as it is. */
    void hold(AVPacket* pkt);
    /* The held run was damage: back on the line, counted. */
    void mendRun();
    /* The held run was a true jump: its stream's line follows it. */
    void keepRun();
    void release();

    std::vector<AVRational> m_timeBases;
    std::vector<bool> m_judged;
    std::vector<Line> m_lines;
    std::deque<AVPacket*> m_ready;
    std::deque<AVPacket*> m_held;    /* everything read since the departure */
    std::vector<AVPacket*> m_run;    /* the departed stream's packets among them */
    int m_departed = -1;             /* the stream that left its line, or -1 */
    int64_t m_jump = 0;              /* how far it left, 100 ns */
    size_t m_heldBytes = 0;
    std::atomic<int64_t> m_damaged{0};
};

} // namespace ds
