/* Sound frames put back in the PES they begin in (DS_SoundFrameStarts.h). */
#include "DS_SoundFrameStarts.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
}

namespace ds {

namespace {

constexpr int64_t kRange = int64_t(1) << 33;
/* How far a multiplexer's rounding moves a PES's time off its frames'
 * grid (ticks: a third of a millisecond). */
constexpr double kJitter = 30;
/* The most frames a PES of sound holds: more between two PES' times is a
 * step of the clock, not frames. */
constexpr double kMostFrames = 64;

/* a - b on the 33-bit clock, as the nearest signed step. */
int64_t nearest(int64_t a, int64_t b)
{
    int64_t d = (a - b) % kRange;
    if (d < 0)
        d += kRange;
    return d >= kRange / 2 ? d - kRange : d;
}

} // namespace

void DS_SoundFrameStarts::learn(const DS_MpegScan& scan, const std::vector<DS_PacketTimeLine::Stream>& streams)
{
    m_streams.assign(streams.size(), Stream());
    for (size_t s = 0; s < streams.size(); ++s) {
        const DS_PacketTimeLine::Stream& info = streams[s];
        if (info.key < 0 || info.video || !(info.frameTicks >= 1))
            continue;
        Stream& stream = m_streams[s];
        stream.frameTicks = info.frameTicks;
        stream.pes.reserve(scan.pesCount(info.key));
        scan.eachPes(info.key, [&](const DS_MpegPes& e) {
            stream.pes.push_back({e.pos, e.pts, 0});
            return true;
        });
        const auto byPosition = [](const Pes& a, const Pes& b) { return a.pos < b.pos; };
        if (!std::is_sorted(stream.pes.begin(), stream.pes.end(), byPosition))
            std::stable_sort(stream.pes.begin(), stream.pes.end(), byPosition);
        for (size_t k = 0; k + 1 < stream.pes.size(); ++k) {
            const double frames =
                static_cast<double>(nearest(stream.pes[k + 1].pts, stream.pes[k].pts)) / stream.frameTicks;
            const double whole = std::floor(frames + 0.5);
            if (whole >= 1 && whole <= kMostFrames && std::abs(frames - whole) * stream.frameTicks <= kJitter)
                stream.pes[k].frames = static_cast<int>(whole);
        }
    }
    reset();
}

void DS_SoundFrameStarts::reset()
{
    for (Stream& s : m_streams) {
        s.current = -1;
        s.handed = 0;
    }
}

void DS_SoundFrameStarts::place(AVPacket* pkt)
{
    if (!pkt || pkt->stream_index < 0 || static_cast<size_t>(pkt->stream_index) >= m_streams.size())
        return;
    Stream& s = m_streams[static_cast<size_t>(pkt->stream_index)];
    if (s.pes.empty())
        return;
    /* A frame without a place of its own goes on in the PES before. */
    const auto at = pkt->pos >= 0 ? std::lower_bound(s.pes.begin(), s.pes.end(), pkt->pos,
                                                     [](const Pes& e, int64_t pos) { return e.pos < pos; })
                                  : s.pes.end();
    if (at == s.pes.end() || at->pos != pkt->pos || pkt->pts == AV_NOPTS_VALUE) {
        ++s.handed;
        return;
    }
    const long j = static_cast<long>(at - s.pes.begin());
    if (j == s.current) {
        ++s.handed;
        return;
    }
    /* The next PES's time on a frame while the PES before still owes its
     * last: that frame began in the PES before, its header cut by the PES's
     * end. */
    if (s.current >= 0 && j == s.current + 1 && nearest(pkt->pts, at->pts) == 0) {
        const Pes& before = s.pes[static_cast<size_t>(s.current)];
        if (before.frames > 0 && s.handed == before.frames - 1) {
            const int64_t own =
                before.pts + static_cast<int64_t>(std::llround(s.frameTicks * static_cast<double>(s.handed)));
            const int64_t back = nearest(own, at->pts);
            pkt->pts += back;
            if (pkt->dts != AV_NOPTS_VALUE)
                pkt->dts += back;
            ++s.handed;
            return;
        }
    }
    s.current = j;
    s.handed = 1;
}

} // namespace ds
