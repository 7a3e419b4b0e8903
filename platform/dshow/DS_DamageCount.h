/* What a decoder found damaged in a stream (DS_TimeRepairs' decoder
 * counts), told apart from what the file's own words tell. A damaged frame
 * or refused packet is held back until the stream decodes cleanly after
 * it, and forgotten where the stream settles again: from a run's start, or
 * where the file breaks (a join, a hole, bytes the recording lost), the
 * stream settles until its first clean frame from beyond the break, for
 * the decoder lacks what went before and what it finds damaged there is
 * told by those words. A frame is known by the file position of its
 * packet (-1 unknown); the pictures are reordered, so one from before a
 * break can come after one from beyond it: neither a damaged frame of the
 * packets on either side of the last break nor a clean one from up to the
 * break counts. Packets of pictures refused one after the other count
 * once: the parser may have cut a garbled picture into pieces. */
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace ds {

class DS_DamageCount {
public:
    explicit DS_DamageCount(bool video) : m_video(video) {}

    /* A new run: the count starts again, and the stream settles again at
     * its next packet. Any thread. */
    void startRun();
    /* A packet about to be decoded, at file position pos (-1 unknown);
     * broken(from, to) says whether the file breaks between two
     * positions. */
    void packet(int64_t pos, const std::function<bool(int64_t from, int64_t to)>& broken);
    /* The decoder refused a packet (or gave an error for it), or took it. */
    void refused(int64_t pos);
    void taken() { m_refusing = false; }
    /* A frame the decoder had to conceal parts of or repair, or one it
     * decoded cleanly, by its packet's position. */
    void damaged(int64_t pos);
    void clean(int64_t pos);
    /* Damage counted in this run. Any thread. */
    int64_t counted() const { return m_counted.load(); }

private:
    /* The stream begins again (from -1 to -1: the run's start), the file
     * broken between the packets at from and to. */
    void settle(int64_t from, int64_t to);

    const bool m_video;
    std::atomic<int64_t> m_counted{0};
    std::atomic<bool> m_resettle{true};
    int64_t m_held = 0;
    bool m_settling = true;
    int64_t m_breakFrom = -1, m_breakTo = -1; /* the packets on either side of the last break */
    int64_t m_lastPos = -1;
    bool m_refusing = false; /* the decoder refused the last packet */
};

} // namespace ds
