// What a transport or program stream's own bytes say beyond its times: a
// stream moved to another PID by a new version of its program's map, the
// PES each sound frame begins in, and repeated packets that libavformat is
// not to read. ffmpeg makes the files; ffprobe and libavformat's own
// reading are the oracle.
#include "DS_MpegRecordings.h"

#include <gtest/gtest.h>

#include "DS_MpegScan.h"
#include "DS_SoundFrameStarts.h"
#include "QM_MpegStreams.h"
#include "QM_TestSupport.h"
#include "QM_TsRemux.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

namespace {

using ds::DS_MpegScan;

qmtest::TempDir* g_dir = nullptr;

std::string at(const std::string& name) { return g_dir->path() + "/" + name; }

/* 4 s of moving pictures and sound in a transport stream, on PIDs 0x100
 * (pictures) and 0x101 (sound). */
std::string transport(const std::string& name, const std::string& video, const std::string& audio)
{
    const std::string path = at(name);
    qmtest::run("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=s=160x120:r=25:d=4 -f lavfi -i "
                "sine=frequency=440:sample_rate=48000:d=4 -c:v " + video + " -c:a " + audio +
                " -f mpegts '" + path + "' 2>&1");
    return qmtest::readFile(path);
}

class MpegFollow : public ::testing::Test {
protected:
    static void SetUpTestSuite() { g_dir = new qmtest::TempDir("qm_mpeg_follow"); }
    static void TearDownTestSuite()
    {
        delete g_dir;
        g_dir = nullptr;
    }
};

/* The scan follows the program's map: the PES of the new PID are the
 * stream's own, its times going on; a stream that stays where it is is
 * no follower. */
TEST_F(MpegFollow, AStreamMovedByANewMapVersionGoesOnAsItself)
{
    for (const char* moved : {"audio", "video"}) {
        std::string bytes = transport("clean.ts", "mpeg2video", "mp2");
        ASSERT_FALSE(bytes.empty());
        const int from = std::string(moved) == "audio" ? 0x101 : 0x100;
        const int to = from + 0x40;
        const size_t change = qmtest::moveTsStream(bytes, from, to, bytes.size() / 2);
        ASSERT_GT(change, 0u) << moved;
        ASSERT_TRUE(qmtest::writeFile(at("moved.ts"), bytes));
        /* The oracle sees the new PID as a stream of its own. */
        const qmtest::CommandResult probe =
            qmtest::run("ffprobe -v error -show_entries stream=id -of csv=p=0 '" + at("moved.ts") + "'");
        EXPECT_NE(std::string::npos, probe.out.find(std::string("0x") + (to == 0x141 ? "141" : "140"))) << probe.out;

        const DS_MpegScan scan = dstest::scanFileOf(at("moved.ts"));
        ASSERT_EQ(DS_MpegScan::Transport, scan.kind);
        ASSERT_EQ(1u, scan.follows.size()) << moved;
        EXPECT_EQ(from, scan.follows.at(to));
        std::vector<int64_t> times;
        bool after = false;
        for (const ds::DS_MpegPes& p : scan.pes) {
            EXPECT_NE(to, p.key) << moved;
            if (p.key == from) {
                times.push_back(p.dts >= 0 ? p.dts : p.pts);
                after = after || p.pos >= static_cast<int64_t>(change);
            }
        }
        EXPECT_TRUE(after) << moved << ": no PES of the stream after the move";
        /* One stream's decoding times, on throughout. */
        ASSERT_GT(times.size(), 20u);
        for (size_t k = 1; k < times.size(); ++k)
            EXPECT_LT(std::llabs(times[k] - times[k - 1]), 90000 / 2) << moved << " at " << k;
        /* Its clock readings, where the pictures' PID carries them, go on
         * under the PID the stream began on. */
        if (from == 0x100) {
            std::set<int> keys;
            for (const ds::DS_MpegClock& c : scan.clocks)
                keys.insert(c.key);
            EXPECT_EQ(std::set<int>{0x100}, keys);
        }
    }
}

/* The packets of a transport stream's streams alone, as a recorder that
 * keeps only their PIDs writes them: no association table, map or
 * service description. */
std::string withoutTables(const std::string& ts, int mapPid)
{
    std::string kept;
    for (size_t p = 0; p + qmtest::kTsPacket <= ts.size(); p += qmtest::kTsPacket) {
        const int pid = qmtest::tsPid(ts, p);
        if (pid != 0 && pid != 0x11 && pid != mapPid)
            kept.append(ts, p, qmtest::kTsPacket);
    }
    return kept;
}

/* A recording joined on other PIDs without tables (after one with them,
 * or none with any) goes on as the streams of the same coding before: its
 * PES and clock readings keyed by those, and libavformat reading the view
 * finds the first recording's two streams alone. Streams side by side
 * without tables (two of each kind at once) stay apart. */
TEST_F(MpegFollow, AStreamMovedWithNoMapGoesOnAsItself)
{
    const auto recording = [](const std::string& name, const std::string& args) {
        const std::string path = at(name);
        qmtest::run("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=s=160x120:r=25:d=2 -f lavfi -i "
                    "sine=frequency=440:sample_rate=48000:d=2 -c:v mpeg2video -c:a mp2 -f mpegts " + args + " '" +
                    path + "' 2>&1");
        return qmtest::readFile(path);
    };
    const std::string first = recording("first.ts", "-mpegts_start_pid 0x100");
    const std::string second = recording("second.ts", "-mpegts_start_pid 0x200");
    const std::string sideBySide =
        recording("side.ts", "-map 0:v -map 1:a -map 0:v -map 1:a -mpegts_start_pid 0x100");
    ASSERT_FALSE(first.empty() || second.empty() || sideBySide.empty());
    const int map = qmtest::tsPmtPid(first);
    ASSERT_GT(map, 0);
    const std::map<int, int> moved = {{0x200, 0x100}, {0x201, 0x101}};
    struct Case {
        const char* name;
        std::string bytes;
        std::map<int, int> follows;
    };
    const Case cases[] = {
        {"tables before the move only", first + withoutTables(second, map), moved},
        {"no tables at all", withoutTables(first, map) + withoutTables(second, map), moved},
        {"streams side by side without tables", withoutTables(sideBySide, map), {}},
    };
    for (const Case& c : cases) {
        const std::string path = at("unmapped.ts");
        ASSERT_TRUE(qmtest::writeFile(path, c.bytes)) << c.name;
        const DS_MpegScan scan = dstest::scanFileOf(path);
        ASSERT_EQ(DS_MpegScan::Transport, scan.kind) << c.name;
        EXPECT_EQ(c.follows, scan.follows) << c.name;
        if (c.follows.empty())
            continue;
        std::set<int> keys, clocks;
        for (const ds::DS_MpegPes& p : scan.pes)
            keys.insert(p.key);
        for (const ds::DS_MpegClock& k : scan.clocks)
            clocks.insert(k.key);
        EXPECT_EQ((std::set<int>{0x100, 0x101}), keys) << c.name;
        EXPECT_EQ(std::set<int>{0x100}, clocks) << c.name;
        ds::DS_MpegFileView view;
        ASSERT_TRUE(view.open(path.c_str(), scan)) << c.name;
        AVFormatContext* ctx = avformat_alloc_context();
        ASSERT_NE(nullptr, ctx);
        ctx->pb = view.io();
        ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
        ASSERT_EQ(0, avformat_open_input(&ctx, path.c_str(), nullptr, nullptr)) << c.name;
        ASSERT_GE(avformat_find_stream_info(ctx, nullptr), 0) << c.name;
        AVPacket* pkt = av_packet_alloc();
        int corrupt = 0;
        while (av_read_frame(ctx, pkt) >= 0) {
            corrupt += (pkt->flags & AV_PKT_FLAG_CORRUPT) ? 1 : 0;
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
        std::set<int> ids;
        for (unsigned i = 0; i < ctx->nb_streams; ++i)
            ids.insert(ctx->streams[i]->id);
        EXPECT_EQ((std::set<int>{0x100, 0x101}), ids) << c.name;
        /* The moved packets' counters go on from the stream's last. */
        EXPECT_EQ(0, corrupt) << c.name;
        avformat_close_input(&ctx);
    }
}

/* A new version of the map that keeps its PIDs makes no follower. */
TEST_F(MpegFollow, AMapThatKeepsItsPidsMakesNoFollower)
{
    std::string bytes = transport("clean.ts", "mpeg2video", "mp2");
    ASSERT_FALSE(bytes.empty());
    /* Each table from the middle on in a new version, naming the same PIDs. */
    const int pmt = qmtest::tsPmtPid(bytes);
    ASSERT_GT(pmt, 0);
    int versions = 0;
    for (size_t p = bytes.size() / 2 / qmtest::kTsPacket * qmtest::kTsPacket; p + qmtest::kTsPacket <= bytes.size();
         p += qmtest::kTsPacket) {
        const size_t s = qmtest::tsPid(bytes, p) == pmt ? qmtest::tsSectionStart(bytes, p) : 0;
        if (s && qmtest::remapPmtSection(bytes, s, p + qmtest::kTsPacket, 0x100, 0x100))
            ++versions;
    }
    ASSERT_GT(versions, 0);
    const DS_MpegScan scan = ds::DS_ScanMpeg([&, offset = size_t(0)](uint8_t* b, size_t size) mutable {
        const size_t n = std::min(size, bytes.size() - offset);
        memcpy(b, bytes.data() + offset, n);
        offset += n;
        return n;
    });
    EXPECT_TRUE(scan.follows.empty());
}

/* A frame whose header a PES's end cuts takes, in libavformat's reading,
 * the next PES's time, as the frame that begins there does: it goes back
 * to its own PES's frames. Frames read as they lie stay. */
TEST(SoundFrameStarts, AFrameCutByItsPesEndGoesBackToItsOwnPes)
{
    DS_MpegScan scan;
    scan.kind = DS_MpegScan::Program;
    /* AC-3 frames of 2880 ticks, three beginning in each PES. */
    for (int k = 0; k < 4; ++k) {
        ds::DS_MpegPes p;
        p.pos = 1000 + 2048 * k;
        p.pts = 48120 + 3 * 2880 * k;
        p.key = 0x80;
        scan.pes.push_back(p);
    }
    ds::DS_PacketTimeLine::Stream sound;
    sound.key = 0x80;
    sound.frameTicks = 2880;
    sound.frameBytes = 768;
    ds::DS_SoundFrameStarts starts;
    starts.learn(scan, {ds::DS_PacketTimeLine::Stream(), sound});
    AVPacket* pkt = av_packet_alloc();
    ASSERT_NE(nullptr, pkt);
    struct Read {
        int64_t pos, pts, want;
    };
    /* PES 0 read whole; PES 1's third frame cut (it takes PES 2's time,
     * as PES 2's first frame does); PES 2 and 3 whole. */
    const Read reads[] = {
        {1000, 48120, 48120},          {-1, 51000, 51000},           {-1, 53880, 53880},
        {3048, 56760, 56760},          {-1, 59640, 59640},           {5096, 65400, 62520},
        {5096, 65400, 65400},          {-1, 68280, 68280},           {-1, 71160, 71160},
        {7144, 74040, 74040},          {-1, 76920, 76920},
    };
    for (int pass = 0; pass < 2; ++pass) {
        for (const Read& r : reads) {
            pkt->stream_index = 1;
            pkt->pos = r.pos;
            pkt->pts = pkt->dts = r.pts;
            starts.place(pkt);
            EXPECT_EQ(r.want, pkt->pts) << "pass " << pass << " pos " << r.pos << " pts " << r.pts;
            EXPECT_EQ(r.want, pkt->dts);
        }
        /* After a seek the reading starts again. */
        starts.reset();
    }
    /* Another stream's packets pass as they come. */
    pkt->stream_index = 0;
    pkt->pos = 5096;
    pkt->pts = pkt->dts = 65400;
    starts.place(pkt);
    EXPECT_EQ(65400, pkt->pts);
    av_packet_free(&pkt);
}

/* The repeats left out of what libavformat reads become null packets that
 * start nothing: libavformat finds the file's two streams, no more. */
TEST_F(MpegFollow, RepeatedPacketsLeftOutMakeNoStreamOfTheirOwn)
{
    const std::string clean = transport("clean.ts", "mpeg2video", "mp2");
    ASSERT_FALSE(clean.empty());
    const std::string path = at("repeated.ts");
    ASSERT_TRUE(qmtest::writeFile(path, qmtest::repeatTsPackets(clean, 0.05, 1)));
    const DS_MpegScan scan = dstest::scanFileOf(path);
    ASSERT_FALSE(scan.repeats.empty());
    ds::DS_MpegFileView view;
    ASSERT_TRUE(view.open(path.c_str(), scan));
    AVFormatContext* ctx = avformat_alloc_context();
    ASSERT_NE(nullptr, ctx);
    ctx->pb = view.io();
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    ASSERT_EQ(0, avformat_open_input(&ctx, path.c_str(), nullptr, nullptr));
    ASSERT_GE(avformat_find_stream_info(ctx, nullptr), 0);
    /* Read to the end: a stream may also come up while reading. */
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(ctx, pkt) >= 0)
        av_packet_unref(pkt);
    av_packet_free(&pkt);
    const qmtest::CommandResult probe =
        qmtest::run("ffprobe -v error -show_entries format=nb_streams -of csv=p=0 '" + path + "'");
    const unsigned probed = static_cast<unsigned>(std::atoi(probe.out.c_str()));
    EXPECT_EQ(2u, probed) << probe.out;
    EXPECT_EQ(probed, ctx->nb_streams);
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
        EXPECT_NE(0x1FFF, ctx->streams[i]->id);
    avformat_close_input(&ctx);
}

} // namespace
