// The scan of a transport or program stream's bytes against the made-up
// recording they were written from: every PES's position, stream, times
// and bytes, the program clock, where the transport begins again, and the
// packets it sends twice.
#include "DS_MpegRecordings.h"
#include "DS_MpegScan.h"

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

} // namespace
