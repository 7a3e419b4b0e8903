// The packets' time lines on made-up streams: a sound at 24 ms a packet and
// pictures at 40 ms (90 kHz ticks), interleaved by time as a multiplexer
// writes them. Damage is laid on a clean sequence; what comes out must be
// the clean sequence again, in the same order, or the input unchanged for
// a true jump.
#include "DS_FileSourceTimes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
}

using ds::DS_PacketTimeLine;

namespace {

constexpr int64_t kSecond = 90000;
constexpr int64_t kAudio = 2160, kVideo = 3600;

struct Packet {
    int stream;
    int64_t pts, dts;
    bool operator==(const Packet& o) const { return stream == o.stream && pts == o.pts && dts == o.dts; }
};

/* Four seconds of both streams from 1.4 s, in order of their times; the
 * pictures' presentation one picture after their decoding. A jump moves
 * every time from `from` seconds on by `jump` ticks in the streams given. */
std::vector<Packet> recording(double from = 1e9, int64_t jump = 0, bool audioJumps = true, bool videoJumps = true)
{
    std::vector<Packet> out;
    int64_t a = 126000, v = 126000;
    const int64_t end = 126000 + 4 * kSecond, at = 126000 + static_cast<int64_t>(from * kSecond);
    while (a < end || v < end) {
        if (a <= v) {
            out.push_back({1, a + (audioJumps && a >= at ? jump : 0), a + (audioJumps && a >= at ? jump : 0)});
            a += kAudio;
        } else {
            const int64_t shift = videoJumps && v >= at ? jump : 0;
            out.push_back({0, v + kVideo + shift, v + shift});
            v += kVideo;
        }
    }
    return out;
}

std::vector<Packet> pass(const std::vector<Packet>& in, int64_t* damaged)
{
    DS_PacketTimeLine line;
    line.reset({{1, 90000}, {1, 90000}}, {true, true});
    std::vector<Packet> out;
    auto drain = [&] {
        while (AVPacket* p = line.pop()) {
            out.push_back({p->stream_index, p->pts, p->dts});
            av_packet_free(&p);
        }
    };
    for (const Packet& k : in) {
        AVPacket* p = av_packet_alloc();
        p->stream_index = k.stream;
        p->pts = k.pts;
        p->dts = k.dts;
        p->duration = k.stream == 1 ? kAudio : kVideo;
        line.push(p);
        drain();
    }
    line.finish();
    drain();
    *damaged = line.damaged();
    return out;
}

/* The index of the n-th packet of the stream from the fraction on. */
size_t nth(const std::vector<Packet>& v, int stream, double fraction, int n = 0)
{
    for (size_t i = static_cast<size_t>(static_cast<double>(v.size()) * fraction); i < v.size(); ++i)
        if (v[i].stream == stream && n-- == 0)
            return i;
    return v.size();
}

TEST(PacketTimeLine, DamagedTimesGoBackOnTheirLine)
{
    struct Case {
        const char* what;
        int stream;
        int packets;  // consecutive packets of the stream moved (a PES of several frames)
        int64_t offset;
    } cases[] = {
        {"sound +14 h", 1, 1, 14 * 3600 * kSecond},
        {"sound -2^32", 1, 1, -(int64_t(1) << 32)},
        {"sound run of five +2^32", 1, 5, int64_t(1) << 32},
        {"pictures -14 h", 0, 1, -14 * 3600 * kSecond},
        {"pictures +1.5 s", 0, 1, 3 * kSecond / 2},
        {"sound -0.8 s", 1, 1, -4 * kSecond / 5},
    };
    for (const Case& c : cases) {
        const std::vector<Packet> clean = recording();
        std::vector<Packet> damaged = clean;
        for (int k = 0; k < c.packets; ++k) {
            Packet& p = damaged[nth(damaged, c.stream, 0.5, k)];
            p.pts += c.offset;
            p.dts += c.offset;
        }
        int64_t count = 0;
        EXPECT_EQ(clean, pass(damaged, &count)) << c.what;
        EXPECT_EQ(1, count) << c.what;
    }
}

TEST(PacketTimeLine, TrueJumpsAreKept)
{
    struct Case {
        const char* what;
        int64_t jump;
        bool audio, video;
    } cases[] = {
        {"both streams 60 s", 60 * kSecond, true, true},
        {"both streams 1 h", 3600 * kSecond, true, true},
        {"both streams back 30 s", -30 * kSecond, true, true},
        {"the sound alone, staying", 90 * kSecond, true, false},
        {"the pictures alone, staying", 5 * kSecond, false, true},
    };
    for (const Case& c : cases) {
        const std::vector<Packet> in = recording(2.0, c.jump, c.audio, c.video);
        int64_t count = 0;
        EXPECT_EQ(in, pass(in, &count)) << c.what;
        EXPECT_EQ(0, count) << c.what;
    }
    /* A departure followed by more untimed packets than are held while it
     * is judged: all go on in order, the jump as it is. */
    std::vector<Packet> flood = recording();
    const size_t from = nth(flood, 1, 0.5);
    flood[from].pts += 600 * kSecond;
    flood[from].dts += 600 * kSecond;
    flood.insert(flood.begin() + static_cast<long>(from) + 1, 10000, Packet{1, AV_NOPTS_VALUE, AV_NOPTS_VALUE});
    int64_t flooded = 0;
    EXPECT_EQ(flood, pass(flood, &flooded));
    EXPECT_EQ(0, flooded);
    /* A stream that leaves its line at the file's very end. */
    std::vector<Packet> in = recording();
    in.back().pts += 600 * kSecond;
    in.back().dts += 600 * kSecond;
    int64_t count = 0;
    EXPECT_EQ(in, pass(in, &count));
    EXPECT_EQ(0, count);
}

} // namespace
