// The scan of a transport or program stream's bytes against the made-up
// recording they were written from: every PES's position, stream, times
// and bytes, the program clock, where the transport begins again, and the
// packets it sends twice.
#include "DS_MpegRecordings.h"
#include "DS_MpegScan.h"
#include "QM_TsRemux.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace dstest;

namespace {

TEST(MpegScan, ATransportStreamGivesItsTimesClocksRestartsAndRepeats)
{
    const DS_MpegScan made = joined({126000, 3600 * kSecond}, 1);
    for (size_t repeatEvery : {size_t(0), size_t(7)}) {
        std::vector<int64_t> pos;
        size_t repeated = 0;
        const std::string ts = transportOf(made, &pos, repeatEvery, &repeated);
        const DS_MpegScan scan = scanOf(ts);
        ASSERT_EQ(DS_MpegScan::Transport, scan.kind);
        ASSERT_EQ(made.pes.size(), scan.pes.size());
        for (size_t i = 0; i < made.pes.size(); ++i) {
            EXPECT_EQ(pos[i], scan.pes[i].pos) << i;
            EXPECT_EQ(made.pes[i].key, scan.pes[i].key) << i;
            EXPECT_EQ(made.pes[i].pts, scan.pes[i].pts) << i;
            EXPECT_EQ(made.pes[i].dts, scan.pes[i].dts) << i;
            EXPECT_EQ(made.pes[i].bytes, scan.pes[i].bytes) << i;
        }
        /* The clock read at every picture, kept every tenth of a second and
         * on both sides of the join's step. */
        ASSERT_FALSE(scan.clocks.empty());
        EXPECT_EQ(made.clocks.front().value, scan.clocks.front().value);
        bool stepSeen = false;
        for (size_t i = 1; i < scan.clocks.size(); ++i) {
            const int64_t step = scan.clocks[i].value - scan.clocks[i - 1].value;
            EXPECT_GE(step, 0);
            stepSeen |= step > 3000 * kSecond;
            EXPECT_TRUE(step <= 9000 + kPicture || step > 3000 * kSecond) << i;
        }
        EXPECT_TRUE(stepSeen);
        /* The second recording's counters begin again at 0. */
        EXPECT_FALSE(scan.restarts.empty());
        EXPECT_EQ(repeated, scan.repeats.size());
        for (int64_t r : scan.repeats)
            EXPECT_EQ(0, ts.compare(static_cast<size_t>(r), 188, ts, static_cast<size_t>(r) - 188, 188));
    }
    /* A PES sent again right after itself, its counters going on: the
     * copy's packets repeat, its PES is not read. */
    for (size_t again : {size_t(0), size_t(1), made.pes.size() / 2}) {
        std::vector<int64_t> pos;
        size_t repeated = 0;
        const std::string ts = transportOf(made, &pos, 0, &repeated, again);
        const DS_MpegScan scan = scanOf(ts);
        ASSERT_EQ(made.pes.size(), scan.pes.size()) << again;
        for (size_t i = 0; i < made.pes.size(); ++i)
            EXPECT_EQ(pos[i], scan.pes[i].pos) << again << " " << i;
        ASSERT_FALSE(scan.repeats.empty()) << again;
        const int64_t copyFrom = scan.repeats.front(), copyTo = scan.repeats.back() + 188;
        EXPECT_EQ(again + 1 < pos.size() ? pos[again + 1] : static_cast<int64_t>(ts.size()), copyTo) << again;
        EXPECT_EQ(0, ts.compare(static_cast<size_t>(copyFrom) + 4, 184, ts, static_cast<size_t>(pos[again]) + 4, 184))
            << again;
    }
    /* A table's section sent again with its counter (as each recording
     * joined on begins its tables) is no repeat to leave out, nor a
     * restart. */
    {
        std::vector<int64_t> pos;
        size_t repeated = 0;
        std::string table(188, static_cast<char>(0xFF));
        const char head[] = {0x47, 0x40, 0x00, 0x10, 0x00, 0x00, static_cast<char>(0xB0), 0x0D};
        table.replace(0, sizeof head, head, sizeof head);
        const DS_MpegScan scan = scanOf(table + table + transportOf(recording(126000, 1), &pos, 0, &repeated));
        EXPECT_TRUE(scan.repeats.empty());
        EXPECT_TRUE(scan.restarts.empty());
    }
    EXPECT_EQ(DS_MpegScan::None, scanOf(std::string(5000, 'x')).kind);
    EXPECT_EQ(DS_MpegScan::None, scanOf(std::string()).kind);
}

/* A program stream: packs with their SCR, a system header in the first,
 * PES packets with their lengths, MPEG-2 and MPEG-1 headers. */
TEST(MpegScan, AProgramStreamGivesItsTimesClockAndRepeats)
{
    std::string ps;
    std::vector<int64_t> pos;
    const DS_MpegScan made = recording(45000, 1);
    for (size_t i = 0; i < made.pes.size(); ++i) {
        const DS_MpegPes& p = made.pes[i];
        std::string pack = {0, 0, 1, static_cast<char>(0xBA), 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<char>(0xF8)};
        const int64_t scr = p.dts >= 0 ? p.dts : p.pts;
        pack[4] = static_cast<char>(0x44 | ((scr >> 27) & 0x38) | ((scr >> 28) & 3));
        pack[5] = static_cast<char>(scr >> 20);
        pack[6] = static_cast<char>((((scr >> 15) & 0x1F) << 3) | 4 | ((scr >> 13) & 3));
        pack[7] = static_cast<char>(scr >> 5);
        pack[8] = static_cast<char>(((scr & 0x1F) << 3) | 4);
        ps += pack;
        if (i == 0)
            ps += std::string({0, 0, 1, static_cast<char>(0xBB), 0, 6, 0, 0, 0, 0, 0, 0});
        std::string pes = pesHeader(p.key == kVideoPid ? 0xE0 : 0xC0, p.pts, p.dts);
        pes.append(static_cast<size_t>(p.bytes), static_cast<char>(0x11));
        pes[4] = static_cast<char>((pes.size() - 6) >> 8);
        pes[5] = static_cast<char>((pes.size() - 6) & 0xFF);
        pos.push_back(static_cast<int64_t>(ps.size()));
        ps += pes;
    }
    /* The last sound PES sent again right after itself: read once. */
    std::string last;
    for (size_t i = made.pes.size(); i-- > 0 && last.empty();)
        if (made.pes[i].key == kAudioPid)
            last = ps.substr(static_cast<size_t>(pos[i]));
    ASSERT_FALSE(last.empty());
    const int64_t repeatAt = static_cast<int64_t>(ps.size());
    ps += last.substr(0, 6 + ((static_cast<uint8_t>(last[4]) << 8) | static_cast<uint8_t>(last[5])));
    /* An MPEG-1 PES: stuffing, buffer size, then PTS and DTS. */
    std::string old = {0, 0, 1, static_cast<char>(0xE0), 0, 0, static_cast<char>(0xFF), 0x40, 0x20};
    old.resize(old.size() + 10);
    putTime(old, 9, 3, 4500000);
    putTime(old, 14, 1, 4496400);
    old.append(20, 0x22);
    old[5] = static_cast<char>(old.size() - 6);
    pos.push_back(static_cast<int64_t>(ps.size()));
    ps += old;
    const DS_MpegScan scan = scanOf(ps);
    ASSERT_EQ(DS_MpegScan::Program, scan.kind);
    ASSERT_EQ(made.pes.size() + 1, scan.pes.size());
    for (size_t i = 0; i < made.pes.size(); ++i) {
        EXPECT_EQ(pos[i], scan.pes[i].pos) << i;
        EXPECT_EQ(0x100 | (made.pes[i].key == kVideoPid ? 0xE0 : 0xC0), scan.pes[i].key) << i;
        EXPECT_EQ(made.pes[i].pts, scan.pes[i].pts) << i;
        EXPECT_EQ(made.pes[i].dts, scan.pes[i].dts) << i;
        EXPECT_EQ(made.pes[i].bytes, scan.pes[i].bytes) << i;
    }
    EXPECT_EQ(4500000, scan.pes.back().pts);
    EXPECT_EQ(4496400, scan.pes.back().dts);
    EXPECT_EQ(20, scan.pes.back().bytes);
    ASSERT_FALSE(scan.clocks.empty());
    EXPECT_EQ(made.pes.front().dts, scan.clocks.front().value);
    EXPECT_TRUE(scan.restarts.empty());
    EXPECT_EQ(std::vector<int64_t>{repeatAt}, scan.repeats);
}

/* A packet of pid whose payload begins the section (its CRC added). */
std::string sectionPacket(int pid, int counter, std::string section)
{
    const uint32_t crc = qmtest::mpegSectionCrc(reinterpret_cast<const unsigned char*>(section.data()), section.size());
    for (int shift : {24, 16, 8, 0})
        section += static_cast<char>(crc >> shift);
    std::string packet(188, static_cast<char>(0xFF));
    const std::string head = {0x47, static_cast<char>(0x40 | (pid >> 8)), static_cast<char>(pid & 0xFF),
                              static_cast<char>(0x10 | counter), 0};
    packet.replace(0, head.size(), head);
    packet.replace(head.size(), section.size(), section);
    return packet;
}

/* A recording's tables: the association table naming program 1's map on
 * PID 0x1000, and the map (pictures on kVideoPid, sound on kAudioPid). */
std::string tables(int counter)
{
    const std::string pat = {0x00, static_cast<char>(0xB0), 0x0D, 0x00, 0x01, static_cast<char>(0xC1), 0x00, 0x00,
                             0x00, 0x01, static_cast<char>(0xF0), 0x00};
    const std::string pmt = {0x02, static_cast<char>(0xB0), 0x17, 0x00, 0x01, static_cast<char>(0xC1), 0x00, 0x00,
                             static_cast<char>(0xE1), 0x00, static_cast<char>(0xF0), 0x00,
                             0x1B, static_cast<char>(0xE1), 0x00, static_cast<char>(0xF0), 0x00,
                             0x03, static_cast<char>(0xE1), 0x01, static_cast<char>(0xF0), 0x00};
    return sectionPacket(0, counter, pat) + sectionPacket(0x1000, counter, pmt);
}

/* The transport packets from the one at packet `from` to the one at `to`
 * (of 188 bytes each) left out. */
std::string without(const std::string& ts, size_t from, size_t to)
{
    return ts.substr(0, from * 188) + ts.substr(to * 188);
}

/* Where a transport stream begins again as a recording does: its tables
 * straight before the next PES, their counters not following the last
 * ones (or a table sent again with its counter, as a recording joined on
 * begins its tables). A dropout, which goes on where the lost packets end,
 * whole PES or not, and a transport that begins again without its tables
 * begin no recording. */
TEST(MpegScan, ATransportStreamSaysWhereANewRecordingBegins)
{
    std::vector<int64_t> pos;
    size_t repeated = 0;
    const std::string one = transportOf(recording(126000, 2), &pos, 0, &repeated);
    const std::string two = transportOf(recording(126000 + 3 * kSecond, 2), &pos, 0, &repeated);
    /* A stretch of every PID from a picture's PES start to a later one. */
    size_t from = 0, to = 0;
    for (size_t k = 0, starts = 0; k < one.size() / 188; ++k)
        if ((static_cast<uint8_t>(one[k * 188 + 1]) & 0x40) && one[k * 188 + 2] == (kVideoPid & 0xFF)) {
            ++starts;
            from = starts == 10 ? k : from;
            to = starts == 30 ? k : to;
        }
    ASSERT_GT(to, from);
    struct Row {
        const char* name;
        std::string ts;
        std::vector<int64_t> starts;
    };
    const std::string first = tables(0) + one;
    const Row rows[] = {
        {"one recording", first, {}},
        {"joined, its tables' counters anew", first + tables(5) + two, {static_cast<int64_t>(first.size())}},
        {"joined, its tables sent again", first + tables(0) + two, {static_cast<int64_t>(first.size())}},
        {"joined without tables", first + two, {}},
        {"a dropout", tables(0) + without(one, from, to), {}},
        {"a dropout before the tables", tables(0) + without(one, from, to) + tables(7) + two,
         {static_cast<int64_t>(tables(0).size() + (one.size() - (to - from) * 188))}},
        {"tables that go on", first + tables(1) + two, {}},
    };
    for (const Row& r : rows) {
        const DS_MpegScan scan = scanOf(r.ts);
        ASSERT_EQ(DS_MpegScan::Transport, scan.kind) << r.name;
        EXPECT_EQ(r.starts, scan.recordingStarts) << r.name;
    }
}

} // namespace
