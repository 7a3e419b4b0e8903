/* The time line of a file whose streams carry the times of a running
 * clock (MPEG transport and program streams): one policy that judges every
 * stream's PES time stamps together with the program clock (PCR, SCR), as
 * the file's own bytes give them (DS_MpegScan), before the file is played,
 * and puts each of libavformat's packets on the judged line as it is read. */
#pragma once

#include "DS_MpegScan.h"

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

struct AVPacket;

namespace ds {

/* The judgement, stream by stream, of the decoding times (the DTS, else the
 * PTS) in file order:
 * - a time that leaves its stream's line and comes back within a second of
 *   the stream's own time is damage, however many streams leave at once:
 *   the PES goes back on the line between its neighbours (by count for
 *   pictures, by bytes for sound) and counts once;
 * - a PTS that lies further from its picture's DTS than the stream's
 *   pictures ever wait is damage by itself: the picture takes the place on
 *   the presentation grid that no other picture of the stream holds;
 *   unless the picture is decoded just before the times step on and its
 *   PTS lies on the line after the step (an anchor a coder held back
 *   across a pause), where it is presented;
 * - a departure at the start or the end of a stream, where it can neither
 *   come back nor stay, is damage unless the program clock makes the same
 *   step;
 * - a step that stays: back, a join (the recording goes on after what came
 *   before, every stream that steps there with it by the same shift, the
 *   pictures' line going on where it ended, so that they stay in step; the
 *   sound that would overlap what came before is left out); on, a pause
 *   kept as it is, unless the transport begins again there with the
 *   program clock (recordings joined end to end, the later one's clock
 *   higher): then a join as well, unless the transport lost packets
 *   there, not far (a reception dropout: the hole kept, holes() says
 *   where). Where the transport begins again, a step back of any size is
 *   a join, and every stream goes on with the new recording, one missing
 *   from it leaving a stretch of its length.
 * (What repeats what was read before never reaches it: DS_MpegFileView.)
 * Times are 90 kHz ticks; a stream whose entry has key -1 passes as it
 * comes. */
class DS_PacketTimeLine {
public:
    /* A stream of the file as libavformat reads it. */
    struct Stream {
        int key = -1;       /* DS_MpegPes::key of its PES; -1: not judged */
        bool video = false; /* pictures, else sound */
        int clock = -1;     /* DS_MpegClock::key of its program's clock; -1 when it has none */
        /* libavformat's start time of it (AVStream::start_time), which says
         * where libavformat's line lies among the clock's wraps; INT64_MIN
         * when it has none. */
        int64_t start = INT64_MIN;
        /* Sound at a constant rate: one frame's length (ticks) and bytes,
         * which place a PES that splits frames to the frame; 0 when the
         * codec gives none. */
        double frameTicks = 0, frameBytes = 0;
        /* Seconds a tick of the stream's times lasts, in any container:
         * a stamp days away from its stream's line is damage there too.
         * 0 when unknown. */
        double tick = 0;
    };

    /* Judges the file's times; streams by libavformat's stream index. The
     * counts start again. A packet of a transport stream's PES that begins
     * in a packet flagged in error (DS_MpegScan::flagged) carries no times:
     * it is timed from its neighbours. In a stream whose times are not
     * judged (any container), a stamp more than two days from where the
     * stream's line goes on is damage: put back after the packet before,
     * and counted. */
    void judge(const DS_MpegScan& scan, const std::vector<Stream>& streams);
    /* After a seek: the counts start again. */
    void reset();
    /* Puts the packet's times on its stream's judged line; false for
     * sound that would overlap what came before a join, to be left out. */
    bool pass(AVPacket* pkt);

    bool judged(int stream) const;
    /* Where the stream's first picture or sound begins and its last ends
     * on the judged line, ticks on libavformat's line; INT64_MIN when it is
     * not judged. */
    int64_t start(int stream) const;
    int64_t end(int stream) const;

    /* PES whose damaged time stamps were put back on their line, and
     * packets of the streams not judged whose stamps lay days away, among
     * the packets passed since the last reset. */
    int64_t damaged() const { return m_damaged.load(); }
    /* The recordings the file holds end to end: 1, or more when it was
     * joined. */
    int64_t recordings() const { return m_recordings; }
    /* Where the file holds nothing, in file order: reception dropouts,
     * kept on the line as pauses of every stream. Ticks on libavformat's
     * line, from where the last presentation before ends to where the
     * first after begins. */
    struct Hole {
        int64_t from = 0, to = 0;
    };
    const std::vector<Hole>& holes() const { return m_holes; }
    /* The file's bytes, first and last position, around each place where
     * the line steps (a join or a hole): lost counters there are the step's
     * own, told by its own words, not damage of a stream. */
    const std::vector<std::pair<int64_t, int64_t>>& seams() const { return m_seams; }

private:
    /* Packets at or after a position go on from an anchor: the time raw
     * (33 bits) lies at out on the judged line. */
    struct Segment {
        int64_t from = 0;
        int64_t raw = 0;
        int64_t out = 0;
        int64_t floor = INT64_MIN; /* sound after a join: packets that begin earlier are left out */
    };
    /* A PES whose times were put back on the line, or moved apart from
     * each other: its packets' times go on from its own, until the
     * stream's next timed PES. */
    struct Mended {
        int64_t pos = 0, until = 0;
        int64_t rawPts = 0, rawDts = 0;
        int64_t outPts = 0, outDts = 0;
        bool damage = true; /* counted among the damaged */
    };
    /* A video PES with pictures after its first, which carry no time
     * stamp of their own (a program stream's pack that holds the starts of
     * two, the untimed PES after it): their times on the line in decoding
     * order, from their order in the stream's own bytes; a pts of
     * INT64_MIN where that order tells none, no dts where the PES' lengths
     * tell none. */
    struct Untimed {
        int64_t pos = 0;
        std::vector<int64_t> pts, dts;
    };
    struct Line {
        bool judged = false;
        std::vector<Segment> segments;
        std::vector<Mended> mended;
        std::vector<Untimed> untimed; /* by position */
        std::vector<bool> counted; /* by mended's index, since the last reset */
        int64_t start = INT64_MIN, end = INT64_MIN;
        /* Reading: the last packet's anchor, for packets that do not say
         * where they come from. */
        int lastMended = -1;
        size_t lastSegment = 0;
        /* The untimed entry of the last timed packet, and how many
         * pictures of it have been read since. */
        int lastUntimed = -1;
        size_t untimedRead = 0;
    };

    /* judge() in steps, in this order, on what they share: each stream's
     * times judged alone; the places where streams step together; each
     * place a join of recordings or a hole (a dropout or a pause); the
     * seams around them; the joins' shifts of what follows them; each
     * stream's line with its mended (damaged) timestamps; the holes. */
    struct Judging;
    bool judgeOneByOne(Judging& j);
    static void judgeStreams(Judging& j, size_t only = SIZE_MAX);
    static void findPlaces(Judging& j);
    static void tellJoinsFromHoles(Judging& j);
    void findSeams(Judging& j);
    void shiftJoinedRecordings(Judging& j);
    void layLines(Judging& j);
    void findHoles(Judging& j);

    /* Gives a picture that came without time stamp and position the time
     * its PES' pictures give it: true when the packet is such a picture of
     * a known PES (its times are then final), false for every other. */
    bool placeUntimed(Line& line, AVPacket* pkt);

    /* A stream whose times are not judged, as it is read: where its line
     * goes on. */
    struct Near {
        int64_t far = 0; /* two days, in the stream's ticks; 0: not seen */
        bool known = false;
        int64_t last = 0, step = 0, offset = 0; /* the last stamp, its step on, and its PTS less its DTS */
    };
    /* Puts a stamp that lies days from its stream's line back after the
     * packet before. */
    void keepNear(Near& near, AVPacket* pkt);

    std::vector<Line> m_lines;
    int64_t m_recordings = 1;
    std::vector<Hole> m_holes;
    std::vector<std::pair<int64_t, int64_t>> m_seams;
    std::vector<int64_t> m_flagged; /* DS_MpegScan::flagged */
    std::vector<Near> m_near;       /* by stream */
    std::atomic<int64_t> m_damaged{0};
};

} // namespace ds
