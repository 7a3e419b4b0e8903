// The clock policy of transport and program streams on made-up recordings:
// pictures at 25/s with B pictures (anchors carry a PTS and a DTS, B
// pictures a PTS alone) and sound at 24 ms a PES, in file order as a
// multiplexer writes them, with a program clock read at every picture.
// Each row lays one shape on the clean recording (damaged time stamps,
// joins, steps, pauses, cuts) and what comes out is measured against
// what the shape must give: the clean recording's times, or the content
// back to back and in step, or the pause kept.
#include "DS_PacketTimeLine.h"
#include "DS_MpegRecordings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
}

using ds::DS_PacketTimeLine;
using namespace dstest;

namespace {

constexpr int64_t kHours14 = 14 * 3600 * kSecond, k2To32 = int64_t(1) << 32;

struct Out {
    int stream;
    int64_t pos, pts, dts;
    bool operator==(const Out& o) const { return stream == o.stream && pos == o.pos && pts == o.pts && dts == o.dts; }
};

std::ostream& operator<<(std::ostream& os, const Out& o)
{
    return os << "{" << o.stream << " @" << o.pos << " " << o.pts << "/" << o.dts << "}";
}

int streamOf(const DS_MpegPes& p) { return p.key == kVideoPid ? 0 : 1; }

std::vector<DS_PacketTimeLine::Stream> streams(int64_t videoStart = INT64_MIN, int64_t audioStart = INT64_MIN)
{
    std::vector<DS_PacketTimeLine::Stream> s(2);
    s[0].key = kVideoPid;
    s[0].video = true;
    s[0].clock = kVideoPid;
    s[0].start = videoStart;
    s[1].key = kAudioPid;
    s[1].clock = kVideoPid;
    s[1].start = audioStart;
    s[1].frameTicks = static_cast<double>(kSound);
    s[1].frameBytes = static_cast<double>(kFrameBytes);
    return s;
}

/* libavformat's packet of a PES: its times as written. */
AVPacket* packetOf(const DS_MpegPes& p)
{
    AVPacket* pkt = av_packet_alloc();
    pkt->stream_index = streamOf(p);
    pkt->pos = p.pos;
    pkt->pts = p.pts;
    pkt->dts = p.dts >= 0 ? p.dts : p.pts;
    return pkt;
}

/* Every PES of the scan from index `from` on through the judged line. */
std::vector<Out> play(DS_PacketTimeLine& line, const DS_MpegScan& scan, size_t from = 0)
{
    std::vector<Out> out;
    for (size_t i = from; i < scan.pes.size(); ++i) {
        AVPacket* pkt = packetOf(scan.pes[i]);
        if (line.pass(pkt))
            out.push_back({pkt->stream_index, pkt->pos, pkt->pts, pkt->dts});
        av_packet_free(&pkt);
    }
    return out;
}

std::vector<Out> judgeAndPlay(const DS_MpegScan& scan, int64_t* damaged = nullptr, int64_t* recordings = nullptr,
                              const std::vector<DS_PacketTimeLine::Stream>& s = streams())
{
    DS_PacketTimeLine line;
    line.judge(scan, s);
    std::vector<Out> out = play(line, scan);
    if (damaged)
        *damaged = line.damaged();
    if (recordings)
        *recordings = line.recordings();
    return out;
}

/* The indexes of the stream's PES (0 video, 1 sound). */
std::vector<size_t> indexes(const DS_MpegScan& scan, int stream)
{
    std::vector<size_t> list;
    for (size_t i = 0; i < scan.pes.size(); ++i)
        if (streamOf(scan.pes[i]) == stream)
            list.push_back(i);
    return list;
}

TEST(PacketTimeLine, CleanRecordingsPassUnchanged)
{
    /* From 1.4 s, from an hour, and from a second before the clock wraps,
     * which libavformat shows below zero. */
    for (int64_t start : {int64_t(126000), 3600 * kSecond, kRange - kSecond}) {
        const DS_MpegScan scan = recording(start, 4);
        const bool below = start > kRange / 2;
        int64_t damaged = -1, recordings = 0;
        const std::vector<Out> out = judgeAndPlay(
            scan, &damaged, &recordings,
            streams(below ? start - kRange : start, below ? start - kRange : start));
        ASSERT_EQ(scan.pes.size(), out.size());
        for (size_t i = 0; i < out.size(); ++i) {
            const DS_MpegPes& p = scan.pes[i];
            int64_t pts = p.pts, dts = p.dts >= 0 ? p.dts : p.pts;
            /* The clock's line runs on through the wrap. */
            if (below) {
                pts = pts > kRange / 2 ? pts - kRange : pts;
                dts = dts > kRange / 2 ? dts - kRange : dts;
            }
            EXPECT_EQ(pts, out[i].pts) << start << " PES " << i;
            EXPECT_EQ(dts, out[i].dts) << start << " PES " << i;
        }
        EXPECT_EQ(0, damaged) << start;
        EXPECT_EQ(1, recordings) << start;
    }
}

/* ---- damaged time stamps ---- */

struct Damage {
    /* "audio", "video-pts", "video-dts", "video-both", "burst-equal", "burst-apart"; "anchors-dts": the DTS
     * of run anchor pictures, the B pictures between spared */
    const char* target;
    char where;         /* 'f' first PES, 'e' within the first second, 'm' middle, 'l' in the last second */
    int run;            /* consecutive PES of each stream */
    int64_t offset;
};

std::string nameOf(const Damage& d)
{
    return std::string(d.target) + " " + d.where + " run " + std::to_string(d.run) + " " + std::to_string(d.offset);
}

/* Lays the damage on the scan; returns how many PES it damaged. */
int damage(DS_MpegScan& scan, const Damage& d)
{
    const std::string target = d.target;
    const bool video = target != "audio", audio = target == "audio" || target.rfind("burst", 0) == 0;
    const bool pts = target != "video-dts", dts = target == "video-dts" || target == "video-both" ||
                                                  target.rfind("burst", 0) == 0;
    int damaged = 0;
    for (int stream : {0, 1}) {
        if ((stream == 0 && !video) || (stream == 1 && !audio))
            continue;
        const std::vector<size_t> list = indexes(scan, stream);
        size_t at = 0;
        if (d.where == 'e')
            at = static_cast<size_t>(stream == 0 ? 10 : 18);
        else if (d.where == 'm')
            at = list.size() / 2;
        else if (d.where == 'l')
            at = list.size() - static_cast<size_t>(stream == 0 ? 12 : 20);
        /* The first one an anchor picture, which carries both. */
        while (stream == 0 && scan.pes[list[at]].dts < 0)
            ++at;
        const int64_t offset = stream == 1 && target == "burst-apart" ? d.offset / 2 : d.offset;
        if (target == "anchors-dts") {
            for (int k = 0; k < d.run; ++at)
                if (scan.pes[list[at]].dts >= 0) {
                    scan.pes[list[at]].dts = wrapped(scan.pes[list[at]].dts + offset);
                    ++damaged;
                    ++k;
                }
            continue;
        }
        for (int k = 0; k < d.run; ++k) {
            DS_MpegPes& p = scan.pes[list[at + static_cast<size_t>(k)]];
            if (p.dts < 0) {
                p.pts = wrapped(p.pts + offset); /* its one time stamp */
            } else {
                if (pts)
                    p.pts = wrapped(p.pts + offset);
                if (dts)
                    p.dts = wrapped(p.dts + offset);
            }
            ++damaged;
        }
    }
    return damaged;
}

/* Every shape in the layouts of the sound: a frame a PES, and PES that
 * split their frames (of 2016 bytes, every other one beginning with a
 * frame, and of 2019, where the frames drift through the PES); in that of
 * a program stream's packs, where some pictures share a PES and go without
 * a time stamp of their own; and with the program clock read seldom. */
TEST(PacketTimeLine, DamagedTimeStampsGoBackOnTheirLine)
{
    std::vector<Damage> rows;
    for (const char* target :
         {"audio", "video-pts", "video-dts", "video-both", "burst-equal", "burst-apart", "anchors-dts"})
        for (char where : {'f', 'e', 'm', 'l'})
            for (int run : {1, 3})
                for (int64_t offset : {kSecond, -kSecond, 10 * kSecond, -10 * kSecond, kHours14, -kHours14, k2To32})
                    rows.push_back({target, where, run, offset});
    struct Layout {
        int64_t soundBytes;
        bool shared;
        size_t clockEvery; /* pictures between readings of the program clock */
    };
    int failed = 0;
    for (const Layout layout : {Layout{kFrameBytes, false, 1}, Layout{2016, false, 1}, Layout{2019, false, 1},
                                Layout{2016, true, 1}, Layout{kFrameBytes, false, 9}}) {
        DS_MpegScan clean = recording(126000, 4, 0, layout.soundBytes, 0, layout.shared);
        /* A multiplexer may read the clock out a third of a second apart. */
        for (size_t i = clean.clocks.size(); i-- > 0;)
            if (i % layout.clockEvery != 0)
                clean.clocks.erase(clean.clocks.begin() + static_cast<long>(i));
        const std::vector<Out> want = judgeAndPlay(clean);
        /* The clean recording passes as written. */
        ASSERT_EQ(clean.pes.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            AVPacket* pkt = packetOf(clean.pes[i]);
            ASSERT_EQ(pkt->pts, want[i].pts) << i;
            ASSERT_EQ(pkt->dts, want[i].dts) << i;
            av_packet_free(&pkt);
        }
        for (const Damage& d : rows) {
            DS_MpegScan scan = clean;
            const int count = damage(scan, d);
            int64_t damaged = 0, recordings = 0;
            const std::vector<Out> got = judgeAndPlay(scan, &damaged, &recordings);
            const std::string what = nameOf(d) + ", sound PES of " + std::to_string(layout.soundBytes) + " bytes" +
                                     (layout.shared ? ", pictures sharing PES" : "") + ", clock read every " +
                                     std::to_string(layout.clockEvery) + " pictures";
            const bool same = got == want;
            EXPECT_TRUE(same) << what;
            EXPECT_EQ(count, damaged) << what;
            EXPECT_EQ(1, recordings) << what;
            if (!same && ++failed <= 3)
                for (size_t i = 0; i < std::min(got.size(), want.size()); ++i)
                    if (!(got[i] == want[i])) {
                        ADD_FAILURE() << what << ": first difference at " << i << ": " << got[i] << " for " << want[i];
                        break;
                    }
        }
    }
}

/* ---- joins, steps and pauses ---- */

/* The presentation times of the stream's packets. */
std::vector<int64_t> times(const std::vector<Out>& out, int stream)
{
    std::vector<int64_t> t;
    for (const Out& o : out)
        if (o.stream == stream)
            t.push_back(o.pts);
    return t;
}

/* The whole content back to back and in step: each recording's pictures
 * begin where the last one's end, all its packets moved alike (the first
 * recording's not at all), and of its sound only what would begin before
 * the last one's sound ended is left out. */
void expectBackToBack(const std::vector<Out>& got, const DS_MpegScan& scan, const std::vector<int64_t>& boundaries,
                      const std::string& what)
{
    int64_t picturesEnd = INT64_MIN, soundEnd = INT64_MIN;
    size_t at = 0;
    for (size_t r = 0; r + 1 < boundaries.size(); ++r) {
        int64_t shift = INT64_MIN, firstPicture = INT64_MAX, nextPicturesEnd = INT64_MIN, nextSoundEnd = INT64_MIN;
        for (size_t i = 0; i < scan.pes.size(); ++i) {
            const DS_MpegPes& p = scan.pes[i];
            if (p.pos < boundaries[r] || p.pos >= boundaries[r + 1])
                continue;
            const bool video = streamOf(p) == 0;
            const bool kept = at < got.size() && got[at].pos == p.pos;
            if (!kept) {
                EXPECT_FALSE(video) << what << ": recording " << r << " PES " << i << " left out";
                if (shift != INT64_MIN) {
                    EXPECT_LT(wrapped(p.pts + shift), wrapped(soundEnd)) << what << ": PES " << i << " left out";
                }
                continue;
            }
            const Out& o = got[at++];
            const int64_t moved = o.pts - p.pts;
            if (shift == INT64_MIN)
                shift = moved;
            EXPECT_EQ(0, wrapped(moved - shift)) << what << ": recording " << r << " PES " << i << " out of step";
            if (video) {
                firstPicture = std::min(firstPicture, o.pts);
            } else if (r > 0) {
                EXPECT_GE(o.pts, soundEnd) << what << ": recording " << r << " PES " << i << " overlaps";
            }
            (video ? nextPicturesEnd : nextSoundEnd) =
                std::max(video ? nextPicturesEnd : nextSoundEnd, o.pts + (video ? kPicture : kSound));
        }
        if (r == 0)
            EXPECT_EQ(0, shift) << what;
        else
            EXPECT_EQ(picturesEnd, firstPicture) << what << ": recording " << r
                                                 << " does not begin where the one before ends";
        picturesEnd = nextPicturesEnd;
        soundEnd = std::max(soundEnd, nextSoundEnd);
    }
    EXPECT_EQ(got.size(), at) << what;
}

TEST(PacketTimeLine, JoinedRecordingsGoOnOneAfterTheOther)
{
    const int64_t t0 = 126000, hour = 3600 * kSecond;
    struct Row {
        const char* name;
        std::vector<int64_t> starts;
    } rows[] = {
        {"2 same", {t0, t0}},
        {"2 higher", {t0, hour + t0}},
        {"2 lower", {hour + t0, t0}},
        {"2 lower by 5 s", {20 * kSecond, 15 * kSecond}},
        {"3 higher lower", {t0, 2 * hour + t0, 60 * kSecond + t0}},
        {"3 lower higher", {2 * hour + t0, t0, hour + t0}},
        {"2 across the wrap", {kRange - 2 * kSecond, kRange - 3 * kSecond}},
    };
    for (const Row& r : rows)
        for (int soundLead : {0, 2}) {
            const std::string what = std::string(r.name) + (soundLead ? ", sound ahead of the pictures" : "");
            const DS_MpegScan scan = joined(r.starts, 3, soundLead);
            int64_t damaged = -1, recordings = 0;
            const std::vector<Out> got = judgeAndPlay(scan, &damaged, &recordings);
            std::vector<int64_t> boundaries = {0};
            boundaries.insert(boundaries.end(), scan.restarts.begin(), scan.restarts.end());
            boundaries.push_back(INT64_MAX);
            expectBackToBack(got, scan, boundaries, what);
            EXPECT_EQ(static_cast<int64_t>(r.starts.size()), recordings) << what;
            EXPECT_EQ(0, damaged) << what;
        }
}

/* The clock of one stream, or the whole program's, steps from a point on
 * and stays there. */
DS_MpegScan stepped(int64_t start, int64_t step, bool video, bool audio, bool clock, int64_t* at)
{
    DS_MpegScan scan = recording(start, 6);
    *at = scan.pes[scan.pes.size() / 2].pos;
    for (DS_MpegPes& p : scan.pes) {
        if (p.pos < *at || (streamOf(p) == 0 && !video) || (streamOf(p) == 1 && !audio))
            continue;
        p.pts = wrapped(p.pts + step);
        if (p.dts >= 0)
            p.dts = wrapped(p.dts + step);
    }
    for (DS_MpegClock& c : scan.clocks)
        if (clock && c.pos >= *at)
            c.value = wrapped(c.value + step);
    return scan;
}

TEST(PacketTimeLine, AStepBackIsAJoinAndAJumpOnAPause)
{
    struct Row {
        const char* name;
        int64_t start, step;
        bool video, audio, clock;
        bool join; /* else the jump is kept as a pause */
    } rows[] = {
        {"sound back 10 s", 3600 * kSecond, -10 * kSecond, false, true, false, true},
        {"pictures back 1 s", 126000, -kSecond, true, false, false, true},
        {"both back 10 s", 3600 * kSecond, -10 * kSecond, true, true, true, true},
        {"both back 2 s", 126000, -2 * kSecond, true, true, true, true},
        {"sound back across zero", 126000, -10 * kSecond, false, true, false, true},
        {"both back across zero", 126000, -5 * kSecond, true, true, true, true},
        {"both on 2 s", 126000, 2 * kSecond, true, true, true, false},
        {"both on an hour", 126000, 3600 * kSecond, true, true, true, false},
        {"sound on 5 s", 126000, 5 * kSecond, false, true, false, false},
    };
    for (const Row& r : rows) {
        int64_t at = 0;
        const DS_MpegScan scan = stepped(r.start, r.step, r.video, r.audio, r.clock, &at);
        int64_t damaged = -1, recordings = 0;
        const std::vector<Out> got = judgeAndPlay(scan, &damaged, &recordings);
        EXPECT_EQ(0, damaged) << r.name;
        if (!r.join) {
            /* The times as they are: the pause stays. */
            EXPECT_EQ(1, recordings) << r.name;
            ASSERT_EQ(scan.pes.size(), got.size());
            for (size_t i = 0; i < got.size(); ++i)
                EXPECT_EQ(scan.pes[i].pts, wrapped(got[i].pts)) << r.name << " PES " << i;
            EXPECT_GT(times(got, 0).back(), times(got, 0).front() + r.step) << r.name;
            continue;
        }
        EXPECT_EQ(2, recordings) << r.name;
        /* Each stream that stepped goes on after itself; with both, in
         * step: the later part keeps its distances across the streams. */
        ASSERT_EQ(scan.pes.size(), got.size());
        for (int stream : {0, 1}) {
            const std::vector<int64_t> t = times(got, stream);
            std::vector<int64_t> sorted = t;
            std::sort(sorted.begin(), sorted.end());
            for (size_t i = 1; i < sorted.size(); ++i)
                EXPECT_GT(sorted[i], sorted[i - 1]) << r.name << " stream " << stream;
            const int64_t step = stream == 0 ? kPicture : kSound;
            EXPECT_NEAR(static_cast<double>(sorted.back() - sorted.front() + step), 6.0 * kSecond, 2.0 * step)
                << r.name << " stream " << stream;
        }
        if (r.video && r.audio) {
            int64_t shift = INT64_MIN;
            for (size_t i = 0; i < got.size(); ++i)
                if (scan.pes[i].pos >= at) {
                    const int64_t moved = got[i].pts - scan.pes[i].pts;
                    if (shift == INT64_MIN)
                        shift = moved;
                    EXPECT_EQ(0, wrapped(moved - shift)) << r.name << " PES " << i << " out of step";
                }
        }
    }
}

/* A file whose streams do not step is judged stream by stream, each line
 * laid before the next stream is judged; at the first stream that steps,
 * every stream is judged again together. Either way a stream's line is its
 * own: the same whichever stream the file source lists first. */
TEST(PacketTimeLine, EachLineIsTheSameWhicheverStreamComesFirst)
{
    struct Row {
        const char* name;
        int64_t step;
        bool video, audio, clock;
        bool restart; /* the transport begins again at the step */
    } rows[] = {
        {"no step", 0, true, true, true, false},
        {"sound back 10 s", -10 * kSecond, false, true, false, false},
        {"pictures back 1 s", -kSecond, true, false, false, false},
        {"pictures back 1 s where the transport begins again", -kSecond, true, false, false, true},
        {"both back 2 s", -2 * kSecond, true, true, true, false},
        {"sound on 5 s", 5 * kSecond, false, true, false, false},
    };
    for (const Row& r : rows) {
        int64_t at = 0;
        DS_MpegScan scan = stepped(3600 * kSecond, r.step, r.video, r.audio, r.clock, &at);
        if (r.restart)
            scan.restarts.push_back(at);
        /* Damaged time stamps in each stream as well, before the step and
         * after it. */
        for (int stream : {0, 1})
            for (size_t k : {size_t(7), indexes(scan, stream).size() - 20}) {
                DS_MpegPes& p = scan.pes[indexes(scan, stream)[k]];
                p.pts = wrapped(p.pts + 3 * kSecond);
                if (p.dts >= 0)
                    p.dts = wrapped(p.dts + 3 * kSecond);
            }
        std::vector<DS_PacketTimeLine::Stream> swapped = streams();
        std::swap(swapped[0], swapped[1]);
        DS_PacketTimeLine first, second;
        first.judge(scan, streams());
        second.judge(scan, swapped);
        EXPECT_EQ(first.recordings(), second.recordings()) << r.name;
        EXPECT_EQ(first.holes().size(), second.holes().size()) << r.name;
        for (int stream : {0, 1}) {
            EXPECT_EQ(first.start(stream), second.start(1 - stream)) << r.name << " stream " << stream;
            EXPECT_EQ(first.end(stream), second.end(1 - stream)) << r.name << " stream " << stream;
        }
        for (size_t i = 0; i < scan.pes.size(); ++i) {
            AVPacket* a = packetOf(scan.pes[i]);
            AVPacket* b = packetOf(scan.pes[i]);
            b->stream_index = 1 - a->stream_index;
            EXPECT_EQ(first.pass(a), second.pass(b)) << r.name << " PES " << i;
            EXPECT_EQ(a->pts, b->pts) << r.name << " PES " << i;
            EXPECT_EQ(a->dts, b->dts) << r.name << " PES " << i;
            av_packet_free(&a);
            av_packet_free(&b);
        }
        EXPECT_EQ(first.damaged(), second.damaged()) << r.name;
        EXPECT_EQ(4, first.damaged()) << r.name;
    }
}

/* Where a stream cannot show whether its departure stays (in its last
 * half second), the program clock tells: a jump it makes too is a pause,
 * one it does not make is damage. */
TEST(PacketTimeLine, ADepartureAtTheEndIsJudgedByTheProgramClock)
{
    const DS_MpegScan clean = recording(126000, 4);
    const std::vector<Out> want = judgeAndPlay(clean);
    for (bool clock : {true, false}) {
        DS_MpegScan scan = clean;
        const int64_t at = scan.pes[scan.pes.size() - 30].pos;
        int moved = 0;
        for (DS_MpegPes& p : scan.pes)
            if (p.pos >= at) {
                p.pts = wrapped(p.pts + 3600 * kSecond);
                if (p.dts >= 0)
                    p.dts = wrapped(p.dts + 3600 * kSecond);
                ++moved;
            }
        for (DS_MpegClock& c : scan.clocks)
            if (clock && c.pos >= at)
                c.value = wrapped(c.value + 3600 * kSecond);
        int64_t damaged = -1, recordings = 0;
        const std::vector<Out> got = judgeAndPlay(scan, &damaged, &recordings);
        EXPECT_EQ(1, recordings) << clock;
        if (clock) {
            EXPECT_EQ(0, damaged);
            ASSERT_EQ(scan.pes.size(), got.size());
            for (size_t i = 0; i < got.size(); ++i)
                EXPECT_EQ(scan.pes[i].pts, got[i].pts) << i;
        } else {
            EXPECT_EQ(moved, damaged);
            EXPECT_EQ(want, got);
        }
    }
}

/* ---- cuts ---- */

/* A run that starts anywhere (a cut, after a seek) takes every packet to
 * where the whole file's judgement put it, the damaged one first too. */
TEST(PacketTimeLine, ACutJudgesItsFirstPacketsAsTheWholeFile)
{
    const DS_MpegScan clean = recording(126000, 4);
    const std::vector<Out> want = judgeAndPlay(clean);
    for (int stream : {0, 1}) {
        DS_MpegScan scan = clean;
        const std::vector<size_t> list = indexes(scan, stream);
        const size_t hit = list[list.size() / 2 + (stream == 0 && scan.pes[list[list.size() / 2]].dts < 0 ? 1 : 0)];
        scan.pes[hit].pts = wrapped(scan.pes[hit].pts + kHours14);
        if (scan.pes[hit].dts >= 0)
            scan.pes[hit].dts = wrapped(scan.pes[hit].dts + kHours14);
        DS_PacketTimeLine line;
        line.judge(scan, streams());
        for (size_t from = hit - 8; from <= hit + 1; ++from) {
            line.reset();
            const std::vector<Out> got = play(line, scan, from);
            EXPECT_EQ(std::vector<Out>(want.begin() + static_cast<long>(from), want.end()), got) << stream << " " << from;
            EXPECT_EQ(from <= hit ? 1 : 0, line.damaged()) << stream << " " << from;
        }
    }
}

} // namespace

/* ---- recordings that lack a stream, small steps back, dropouts ---- */

namespace {

/* The recordings end to end as cat joins their files, the transport
 * beginning again at each (a transport stream with its tables); a
 * recording's stream named in `lacks` ('v' pictures, 'a' sound, '-' none)
 * left out of it. In a program stream's layout some pictures share a PES. */
DS_MpegScan joinedLacking(const std::vector<int64_t>& starts, double seconds, const std::string& lacks,
                          int soundLead = 0, bool program = false)
{
    DS_MpegScan all;
    all.kind = program ? DS_MpegScan::Program : DS_MpegScan::Transport;
    int64_t pos = 0;
    for (size_t i = 0; i < starts.size(); ++i) {
        const DS_MpegScan one = recording(starts[i], seconds, pos, kFrameBytes, soundLead, program);
        if (i > 0) {
            all.restarts.push_back(pos);
            if (!program)
                all.recordingStarts.push_back(pos);
        }
        for (const DS_MpegPes& p : one.pes)
            if (!((lacks[i] == 'v' && streamOf(p) == 0) || (lacks[i] == 'a' && streamOf(p) == 1)))
                all.pes.push_back(p);
        all.clocks.insert(all.clocks.end(), one.clocks.begin(), one.clocks.end());
        pos = one.pes.back().pos + 4 * 188;
    }
    return all;
}

/* Each recording's packets moved alike, and each recording beginning
 * where the one before ends: its pictures at the end of the last one's
 * pictures; where one of them has none, its sound lying around its content
 * as the last recording that held both had it (its sound's lead and
 * trail). Of the sound only what would overlap its own earlier sound is
 * left out. */
void expectRecordingsInStep(const std::vector<Out>& got, const DS_MpegScan& scan,
                            const std::vector<int64_t>& boundaries, const std::string& what)
{
    int64_t before = INT64_MIN, soundEnd = INT64_MIN, lead = 0, trail = 0;
    size_t at = 0;
    for (size_t r = 0; r + 1 < boundaries.size(); ++r) {
        int64_t shift = INT64_MIN, first[2] = {INT64_MAX, INT64_MAX}, end[2] = {INT64_MIN, INT64_MIN};
        int64_t written[2] = {INT64_MIN, INT64_MIN}; /* the ends as written */
        for (size_t i = 0; i < scan.pes.size(); ++i) {
            const DS_MpegPes& p = scan.pes[i];
            if (p.pos < boundaries[r] || p.pos >= boundaries[r + 1])
                continue;
            const int stream = streamOf(p);
            first[stream] = std::min(first[stream], p.pts); /* as written, moved below */
            written[stream] = std::max(written[stream], p.pts + (stream == 0 ? kPicture : kSound));
            if (!(at < got.size() && got[at].pos == p.pos)) {
                EXPECT_EQ(1, stream) << what << ": recording " << r << " PES " << i << " left out";
                continue;
            }
            const Out& o = got[at++];
            if (shift == INT64_MIN)
                shift = o.pts - p.pts;
            EXPECT_EQ(0, wrapped(o.pts - p.pts - shift)) << what << ": recording " << r << " PES " << i
                                                         << " out of step";
            if (stream == 1 && r > 0) {
                EXPECT_GE(o.pts, soundEnd) << what << ": recording " << r << " PES " << i << " overlaps";
            }
            end[stream] = std::max(end[stream], o.pts + (stream == 0 ? kPicture : kSound));
        }
        const int64_t begins = (first[0] != INT64_MAX ? first[0] : first[1] - lead) + shift;
        if (r == 0)
            EXPECT_EQ(0, shift) << what;
        else
            EXPECT_EQ(before, begins) << what << ": recording " << r << " does not begin where the one before ends";
        if (first[0] != INT64_MAX && first[1] != INT64_MAX) {
            lead = first[1] - first[0];
            trail = written[1] - written[0];
        }
        before = end[0] != INT64_MIN ? end[0] : end[1] - trail;
        soundEnd = std::max(soundEnd, end[1]);
    }
    EXPECT_EQ(got.size(), at) << what;
}

std::vector<int64_t> boundariesOf(const DS_MpegScan& scan)
{
    std::vector<int64_t> b = {0};
    b.insert(b.end(), scan.restarts.begin(), scan.restarts.end());
    b.push_back(INT64_MAX);
    return b;
}

} // namespace

TEST(PacketTimeLine, ARecordingWithoutAStreamKeepsTheOthersInStep)
{
    const int64_t t0 = 126000, hour = 3600 * kSecond;
    struct Clocks {
        const char* name;
        std::vector<int64_t> starts;
    } clocks[] = {
        {"2 same", {t0, t0}},
        {"2 lower", {hour + t0, t0}},
        {"3 same", {t0, t0, t0}},
        {"3 an hour off", {hour + t0, t0, 2 * hour}},
        {"3 at 100 s, 50 s, 3700 s", {100 * kSecond, 50 * kSecond, 3700 * kSecond}},
        {"4 same", {t0, t0, t0, t0}},
        {"4 higher lower", {t0, 2 * hour, 60 * kSecond, hour}},
    };
    int rows = 0;
    for (const Clocks& c : clocks)
        for (size_t missing = 0; missing < c.starts.size(); ++missing)
            for (char stream : {'v', 'a'})
                for (int soundLead : {0, 2})
                    for (bool program : {false, true}) {
                        std::string lacks(c.starts.size(), '-');
                        lacks[missing] = stream;
                        const std::string what = std::string(c.name) + ", " + (stream == 'v' ? "pictures" : "sound") +
                                                 " missing from recording " + std::to_string(missing) +
                                                 (soundLead ? ", sound ahead" : "") + (program ? ", program" : "");
                        const DS_MpegScan scan = joinedLacking(c.starts, 3, lacks, soundLead, program);
                        int64_t damaged = -1, recordings = 0;
                        const std::vector<Out> got = judgeAndPlay(scan, &damaged, &recordings);
                        expectRecordingsInStep(got, scan, boundariesOf(scan), what);
                        EXPECT_EQ(static_cast<int64_t>(c.starts.size()), recordings) << what;
                        EXPECT_EQ(0, damaged) << what;
                        ++rows;
                    }
    EXPECT_GT(rows, 100);
}

TEST(PacketTimeLine, ASmallStepBackWhereTheTransportBeginsAgainIsAJoin)
{
    const int64_t t0 = 126000;
    /* A recording of 3 s holds 76 pictures. */
    const int64_t end = t0 + 76 * kPicture;
    for (int64_t back : {int64_t(4500), int64_t(9000), int64_t(18000), int64_t(27000), int64_t(36000), int64_t(45000)})
        for (int soundLead : {0, 2})
            for (bool program : {false, true})
                for (size_t count : {2, 3}) {
                    std::vector<int64_t> starts = {t0};
                    for (size_t i = 1; i < count; ++i)
                        starts.push_back(starts.back() + (end - t0) - back);
                    const std::string what = "back " + std::to_string(back) + " ticks, " + std::to_string(count) +
                                             " recordings" + (soundLead ? ", sound ahead" : "") +
                                             (program ? ", program" : "");
                    const DS_MpegScan scan = joinedLacking(starts, 3, std::string(count, '-'), soundLead, program);
                    int64_t damaged = -1, recordings = 0;
                    const std::vector<Out> got = judgeAndPlay(scan, &damaged, &recordings);
                    expectRecordingsInStep(got, scan, boundariesOf(scan), what);
                    EXPECT_EQ(static_cast<int64_t>(count), recordings) << what;
                    EXPECT_EQ(0, damaged) << what;
                }
}

namespace {

/* A recording, 5 s longer than the hole ends, whose PES (with the clock's readings) from `at` s
 * for `hole` s are lost, of both streams or of one ('v', 'a'): the
 * transport's counters break where each lost stream comes back, and
 * where `cut` its packet goes on with a PES begun before; where `tables`
 * a transport stream begins again there with its tables, as a new
 * recording does. */
DS_MpegScan droppedOut(double at, double hole, char which, bool cut, bool program, bool tables, int64_t* ends,
                       int64_t* begins)
{
    DS_MpegScan all = recording(126000, at + hole + 5, 0, program ? 2016 : kFrameBytes, 0, program);
    all.kind = program ? DS_MpegScan::Program : DS_MpegScan::Transport;
    DS_MpegScan scan = all;
    scan.pes.clear();
    scan.clocks.clear();
    const int64_t from = 126000 + static_cast<int64_t>(at * kSecond), to = from + static_cast<int64_t>(hole * kSecond);
    /* The bytes lost: from the picture decoded at `at` to the one decoded
     * when the hole ends. */
    int64_t posFrom = INT64_MAX, posTo = INT64_MAX;
    for (const DS_MpegPes& p : all.pes)
        if (streamOf(p) == 0 && p.dts >= 0) {
            if (p.dts >= from && posFrom == INT64_MAX)
                posFrom = p.pos;
            if (p.dts >= to && posTo == INT64_MAX)
                posTo = p.pos;
        }
    int64_t holeFrom = INT64_MAX, holeTo = INT64_MIN;
    for (const DS_MpegPes& p : all.pes) {
        const bool lost =
            (which == 'b' || (which == 'v') == (streamOf(p) == 0)) && p.pos >= posFrom && p.pos < posTo;
        if (lost) {
            holeFrom = std::min(holeFrom, p.pos);
            holeTo = std::max(holeTo, p.pos);
        } else {
            scan.pes.push_back(p);
        }
    }
    for (const DS_MpegClock& c : all.clocks)
        if (!(which != 'a' && c.pos >= holeFrom && c.pos <= holeTo))
            scan.clocks.push_back(c);
    /* Where the presentation before the hole ends and the one after
     * begins. */
    *ends = INT64_MIN;
    *begins = INT64_MAX;
    for (const DS_MpegPes& p : scan.pes) {
        if (p.pos < posFrom)
            *ends = std::max(*ends, p.pts + (streamOf(p) == 0 ? kPicture : kSound));
        else
            *begins = std::min(*begins, p.pts);
    }
    /* The lost bytes are not in the file: what follows comes closer. */
    if (which == 'b') {
        const int64_t lost = holeTo - holeFrom;
        for (DS_MpegPes& p : scan.pes)
            p.pos -= p.pos > holeTo ? lost : 0;
        for (DS_MpegClock& c : scan.clocks)
            c.pos -= c.pos > holeTo ? lost : 0;
        holeTo = holeFrom;
    }
    /* The packets of the PES that the hole began in are lost too: where a
     * lost stream comes back, its counter breaks. */
    for (int stream : {0, 1}) {
        if (which != 'b' && (which == 'v') != (stream == 0))
            continue;
        for (const DS_MpegPes& p : scan.pes)
            if (streamOf(p) == stream && p.pos > holeTo) {
                scan.restarts.push_back(p.pos - (cut ? 188 : 0));
                if (cut)
                    scan.losses.push_back(p.pos - 188);
                break;
            }
    }
    std::sort(scan.restarts.begin(), scan.restarts.end());
    if (tables && !program && !scan.restarts.empty())
        scan.recordingStarts.push_back(scan.restarts.front() - 2 * 188);
    std::sort(scan.losses.begin(), scan.losses.end());
    return scan;
}

} // namespace

/* A dropout of reception: nothing comes while the clock runs on, the
 * stamps after it as late as the hole is long. The time line keeps the
 * hole as a pause (every packet passes as written) and says where it
 * lies; a hole in one stream alone is that stream's pause, and no hole of
 * the file. So is a hole after which every stream goes on with a whole
 * PES, with or without a transport stream's tables just before: its
 * stamps step on as far as its clock. A program stream that begins again
 * whole is a recording joined on, as is a jump too far for a dropout. */
TEST(PacketTimeLine, ADropoutKeepsItsHoleAndIsNoJoin)
{
    struct Row {
        double hole;
        char which; /* 'b' both streams, 'v', 'a' */
        bool cut;   /* the transport lost packets, else it begins again whole */
        bool program;
        bool tables; /* a transport stream begins again with its tables */
    };
    std::vector<Row> rows;
    for (double hole : {0.5, 1.0, 2.0, 3.7, 6.0, 90.0})
        for (char which : {'b', 'v', 'a'})
            for (bool cut : {true, false})
                for (bool program : {false, true})
                    for (bool tables : {false, true})
                        if ((!program || which == 'b') && (!tables || (!cut && !program)))
                            rows.push_back({hole, which, cut, program, tables});
    for (const Row& r : rows) {
        const std::string what = std::to_string(r.hole) + " s lost of " + r.which + (r.cut ? ", packets cut" : "") +
                                 (r.program ? ", program" : "") + (r.tables ? ", tables" : "");
        int64_t from = 0, to = 0;
        const DS_MpegScan scan = droppedOut(3.0, r.hole, r.which, r.cut, r.program, r.tables, &from, &to);
        DS_PacketTimeLine line;
        line.judge(scan, streams());
        const std::vector<Out> got = play(line, scan);
        const bool join = (!r.cut && r.program) || r.hole > 60;
        /* One stream's hole where the program clock runs on (it rides
         * with the pictures): a pause of that stream whatever the
         * transport says. */
        if (r.which != 'b') {
            EXPECT_EQ(0, line.damaged()) << what;
            EXPECT_EQ(1, line.recordings()) << what;
            EXPECT_TRUE(line.holes().empty()) << what;
            ASSERT_EQ(scan.pes.size(), got.size()) << what;
            for (size_t i = 0; i < got.size(); ++i)
                EXPECT_EQ(scan.pes[i].pts, got[i].pts) << what << " PES " << i;
            continue;
        }
        if (join) {
            EXPECT_EQ(2, line.recordings()) << what;
            EXPECT_TRUE(line.holes().empty()) << what;
            continue;
        }
        EXPECT_EQ(0, line.damaged()) << what;
        EXPECT_EQ(1, line.recordings()) << what;
        ASSERT_EQ(scan.pes.size(), got.size()) << what;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(scan.pes[i].pts, got[i].pts) << what << " PES " << i;
            EXPECT_EQ(scan.pes[i].dts >= 0 ? scan.pes[i].dts : scan.pes[i].pts, got[i].dts) << what << " PES " << i;
        }
        ASSERT_EQ(1u, line.holes().size()) << what << " recordings " << line.recordings();
        EXPECT_NEAR(static_cast<double>(from), static_cast<double>(line.holes()[0].from), kPicture) << what;
        EXPECT_NEAR(static_cast<double>(to), static_cast<double>(line.holes()[0].to), kPicture) << what;
    }
}

/* A hole that ends shortly before the file does, the program clock read
 * once after it (the scan keeps a reading a tenth of a second and those
 * on both sides of a step), and one soon after a join of two recordings,
 * the second's first stretch shorter than a second: each keeps every PES
 * at its own time, the hole told, nothing damaged, the join's two
 * recordings counted. */
TEST(PacketTimeLine, HolesNearTheEndAndSoonAfterAJoinKeepEveryPes)
{
    struct Row {
        const char* what;
        DS_MpegScan scan;
        int64_t recordings;
    };
    std::vector<Row> rows;
    {
        int64_t ends = 0, begins = 0;
        DS_MpegScan scan = droppedOut(3.0, 1.0, 'b', true, false, false, &ends, &begins);
        /* 0.2 s of both streams after the hole, the clock read at its
         * first picture only. */
        const int64_t last = begins + kSecond / 5;
        scan.pes.erase(std::remove_if(scan.pes.begin(), scan.pes.end(),
                                      [&](const DS_MpegPes& p) { return p.pts > last; }),
                       scan.pes.end());
        const auto after = std::find_if(scan.clocks.begin(), scan.clocks.end(),
                                        [&](const DS_MpegClock& c) { return c.value >= begins - kPicture; });
        ASSERT_NE(scan.clocks.end(), after);
        scan.clocks.erase(after + 1, scan.clocks.end());
        rows.push_back({"near the end", scan, 1});
    }
    {
        /* Two 6 s recordings whose clocks start alike; the second loses
         * both streams from 0.4 s to 1.6 s into it. */
        DS_MpegScan all = joined({126000, 126000}, 6);
        const int64_t second = all.recordingStarts.front();
        DS_MpegScan scan = all;
        scan.pes.clear();
        scan.clocks.clear();
        const int64_t from = 126000 + 2 * kSecond / 5, to = 126000 + 8 * kSecond / 5;
        auto lost = [&](int64_t pos, int64_t t) { return pos >= second && t >= from && t < to; };
        bool resumed[2] = {false, false};
        for (const DS_MpegPes& p : all.pes) {
            if (lost(p.pos, p.dts >= 0 ? p.dts : p.pts))
                continue;
            if (p.pos >= second && (p.dts >= 0 ? p.dts : p.pts) >= to && !resumed[streamOf(p)]) {
                resumed[streamOf(p)] = true;
                scan.restarts.push_back(p.pos - 188);
                scan.losses.push_back(p.pos - 188);
            }
            scan.pes.push_back(p);
        }
        for (const DS_MpegClock& c : all.clocks)
            if (!lost(c.pos, c.value))
                scan.clocks.push_back(c);
        std::sort(scan.restarts.begin(), scan.restarts.end());
        std::sort(scan.losses.begin(), scan.losses.end());
        rows.push_back({"soon after a join", scan, 2});
    }
    for (const Row& r : rows) {
        DS_PacketTimeLine line;
        line.judge(r.scan, streams());
        const std::vector<Out> got = play(line, r.scan);
        EXPECT_EQ(0, line.damaged()) << r.what;
        EXPECT_EQ(r.recordings, line.recordings()) << r.what;
        EXPECT_EQ(1u, line.holes().size()) << r.what;
        ASSERT_EQ(r.scan.pes.size(), got.size()) << r.what;
        /* Across the hole (from the second recording's first PES on) every
         * PES keeps the step its stamps make. */
        size_t first = 0;
        while (r.recordings == 2 && first < got.size() && got[first].pos < r.scan.recordingStarts.front())
            ++first;
        for (size_t i = first + 1; i < got.size(); ++i)
            EXPECT_EQ(r.scan.pes[i].pts - r.scan.pes[first].pts, got[i].pts - got[first].pts) << r.what << " PES " << i;
    }
}
