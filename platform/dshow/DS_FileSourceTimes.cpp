/* The file source's packets on their streams' time lines (DS_FileSourceTimes.h). */
#include "DS_FileSourceTimes.h"

#include <cstdlib>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

namespace ds {

namespace {

constexpr AVRational kHns = {1, 10000000};
/* A time further ahead of where its stream goes on than a second, or
 * further back than half a second, leaves the line: pictures reordered
 * around their decoding times stay well inside both. */
constexpr int64_t kLeaveAhead = 10000000;
constexpr int64_t kLeaveBack = 5000000;
/* A stream that stays a second of its own time on its new line has
 * resumed there. */
constexpr int64_t kStays = 10000000;
/* Another stream that jumps within two seconds of as far shows the same
 * pause (the streams' packets lie apart in the file by their interleave). */
constexpr int64_t kSameJump = 20000000;
/* What is held while a departure is judged stays bounded; past it the
 * jump is kept as it is. */
constexpr size_t kMaxHeldPackets = 8192;
constexpr size_t kMaxHeldBytes = 64u << 20;

} // namespace

DS_PacketTimeLine::~DS_PacketTimeLine()
{
    reset({}, {});
}

void DS_PacketTimeLine::reset(const std::vector<AVRational>& timeBases, const std::vector<bool>& judged)
{
    for (AVPacket* p : m_ready)
        av_packet_free(&p);
    for (AVPacket* p : m_held)
        av_packet_free(&p);
    m_ready.clear();
    m_held.clear();
    m_run.clear();
    m_departed = -1;
    m_jump = 0;
    m_heldBytes = 0;
    m_damaged = 0;
    m_timeBases = timeBases;
    m_judged = judged;
    m_judged.resize(m_timeBases.size(), false);
    m_lines.assign(m_timeBases.size(), Line());
}

int64_t DS_PacketTimeLine::timeOf(const AVPacket* pkt)
{
    return pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
}

bool DS_PacketTimeLine::judged(int stream) const
{
    return stream >= 0 && static_cast<size_t>(stream) < m_judged.size() && m_judged[static_cast<size_t>(stream)] &&
           m_timeBases[static_cast<size_t>(stream)].num > 0 && m_timeBases[static_cast<size_t>(stream)].den > 0;
}

int64_t DS_PacketTimeLine::ticks(int stream, int64_t hns) const
{
    return av_rescale_q(hns, kHns, m_timeBases[static_cast<size_t>(stream)]);
}

int64_t DS_PacketTimeLine::hns(int stream, int64_t ticks) const
{
    return av_rescale_q(ticks, m_timeBases[static_cast<size_t>(stream)], kHns);
}

int64_t DS_PacketTimeLine::offLine(int stream, int64_t time) const
{
    const Line& line = m_lines[static_cast<size_t>(stream)];
    return time - (line.last + line.duration);
}

void DS_PacketTimeLine::keep(int stream, int64_t time, int64_t duration)
{
    Line& line = m_lines[static_cast<size_t>(stream)];
    /* Without a duration of its own a packet lasts until the next one, as
     * far as the step to it says. */
    const int64_t step = line.known && time > line.last && time - line.last < ticks(stream, kLeaveAhead)
                             ? time - line.last
                             : line.duration;
    line.known = true;
    line.last = time;
    line.duration = duration > 0 ? duration : step;
}

void DS_PacketTimeLine::push(AVPacket* pkt)
{
    if (!pkt)
        return;
    const int s = pkt->stream_index;
    const int64_t t = timeOf(pkt);
    if (!judged(s) || t == AV_NOPTS_VALUE || !m_lines[static_cast<size_t>(s)].known) {
        if (judged(s) && t != AV_NOPTS_VALUE)
            keep(s, t, pkt->duration);
        if (m_departed >= 0)
            hold(pkt);
        else
            m_ready.push_back(pkt);
        return;
    }
    const int64_t off = offLine(s, t);
    const bool leaves = off > ticks(s, kLeaveAhead) || off < -ticks(s, kLeaveBack);
    if (m_departed < 0) {
        if (!leaves) {
            keep(s, t, pkt->duration);
            m_ready.push_back(pkt);
            return;
        }
        m_departed = s;
        m_jump = hns(s, off);
        m_held.push_back(pkt);
        m_run.push_back(pkt);
        m_heldBytes = static_cast<size_t>(pkt->size > 0 ? pkt->size : 0);
        return;
    }
    if (s == m_departed) {
        const Line& line = m_lines[static_cast<size_t>(s)];
        /* Where the old line has got to by now, the run lasting as long as
         * its packets do, and where the run's new line goes on. */
        int64_t span = 0;
        for (const AVPacket* p : m_run)
            span += p->duration > 0 ? p->duration : line.duration;
        const int64_t fromOld = off - span;
        const AVPacket* last = m_run.back();
        const int64_t fromNew = t - (timeOf(last) + (last->duration > 0 ? last->duration : line.duration));
        const bool back = fromOld <= ticks(s, kLeaveAhead) && fromOld >= -ticks(s, kLeaveBack);
        const bool onNew = fromNew <= ticks(s, kLeaveAhead) && fromNew >= -ticks(s, kLeaveBack);
        if (back && (!onNew || std::llabs(fromOld) <= std::llabs(fromNew))) {
            mendRun();
            keep(s, t, pkt->duration);
            m_held.push_back(pkt);
            release();
            return;
        }
        if (onNew) {
            m_run.push_back(pkt);
            if (t - timeOf(m_run.front()) >= ticks(s, kStays)) {
                m_held.push_back(pkt);
                keepRun();
                release();
            } else {
                hold(pkt);
            }
            return;
        }
        /* Somewhere else again: the run stands as it is, and this packet is
         * judged against it. */
        keepRun();
        release();
        push(pkt);
        return;
    }
    /* Another stream: a jump as far shows a true pause. */
    if (leaves && std::llabs(hns(s, off) - m_jump) <= kSameJump) {
        keepRun();
        keep(s, t, pkt->duration);
        m_held.push_back(pkt);
        release();
        return;
    }
    if (!leaves)
        keep(s, t, pkt->duration);
    hold(pkt);
}

void DS_PacketTimeLine::hold(AVPacket* pkt)
{
    m_held.push_back(pkt);
    m_heldBytes += static_cast<size_t>(pkt->size > 0 ? pkt->size : 0);
    if (m_held.size() > kMaxHeldPackets || m_heldBytes > kMaxHeldBytes) {
        keepRun();
        release();
    }
}

void DS_PacketTimeLine::mendRun()
{
    Line& line = m_lines[static_cast<size_t>(m_departed)];
    int64_t next = line.last + line.duration;
    for (AVPacket* p : m_run) {
        const int64_t shift = next - timeOf(p);
        if (p->pts != AV_NOPTS_VALUE)
            p->pts += shift;
        if (p->dts != AV_NOPTS_VALUE)
            p->dts += shift;
        line.last = next;
        if (p->duration > 0)
            line.duration = p->duration;
        next += line.duration;
    }
    ++m_damaged;
}

void DS_PacketTimeLine::keepRun()
{
    if (m_departed < 0 || m_run.empty())
        return;
    Line& line = m_lines[static_cast<size_t>(m_departed)];
    const AVPacket* last = m_run.back();
    line.last = timeOf(last);
    if (last->duration > 0)
        line.duration = last->duration;
}

void DS_PacketTimeLine::release()
{
    for (AVPacket* p : m_held)
        m_ready.push_back(p);
    m_held.clear();
    m_run.clear();
    m_departed = -1;
    m_jump = 0;
    m_heldBytes = 0;
}

void DS_PacketTimeLine::finish()
{
    keepRun();
    release();
}

AVPacket* DS_PacketTimeLine::pop()
{
    if (m_ready.empty())
        return nullptr;
    AVPacket* p = m_ready.front();
    m_ready.pop_front();
    return p;
}

} // namespace ds
