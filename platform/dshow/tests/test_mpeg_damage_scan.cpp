// What the scan of a transport stream tells as damage: a packet of a PES
// stream lost (its PID's counter skips) or flagged in error damages the PES
// open at that point, once however often it is hit; recordings joined end
// to end (every counter starting again at a clock's step) and packets sent
// twice are no damage.
#include "DS_MpegRecordings.h"
#include "DS_MpegScan.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace dstest;

namespace {

int pidOf(const std::string& ts, size_t packet)
{
    return (static_cast<uint8_t>(ts[packet * 188 + 1]) & 0x1F) << 8 | static_cast<uint8_t>(ts[packet * 188 + 2]);
}

bool beginsPes(const std::string& ts, size_t packet) { return (static_cast<uint8_t>(ts[packet * 188 + 1]) & 0x40) != 0; }

int64_t damageOf(const DS_MpegScan& scan, int pid)
{
    return ds::DS_CountMpegDamage(scan.damage, pid, 0, INT64_MAX);
}

TEST(MpegDamageScan, JoinsAndRepeatsAreNoDamage)
{
    const std::vector<std::vector<int64_t>> joins = {
        {126000}, {126000, 3600 * kSecond}, {3600 * kSecond, 126000}, {126000, 126000, 7200 * kSecond}};
    for (const std::vector<int64_t>& starts : joins)
        for (size_t repeatEvery : {size_t(0), size_t(7), size_t(1)}) {
            std::vector<int64_t> pos;
            size_t repeated = 0;
            const DS_MpegScan scan = scanOf(transportOf(joined(starts, 2), &pos, repeatEvery, &repeated));
            ASSERT_EQ(DS_MpegScan::Transport, scan.kind);
            EXPECT_TRUE(scan.damage.empty()) << starts.size() << " recordings, every " << repeatEvery;
        }
}

/* Packets of the middle second, picked by what: each lost or flagged. */
struct Hit {
    const char* name;
    int pid;
    bool flag;        // the error flag and garbage instead of a loss
    bool pesStart;    // the packet that begins a PES
    size_t count;     // how many, each in a PES of its own
};

TEST(MpegDamageScan, EachDamagedPesOfAStreamCountsOnce)
{
    std::vector<int64_t> pos;
    size_t repeated = 0;
    const std::string clean = transportOf(joined({126000}, 3), &pos, 0, &repeated);
    const size_t packets = clean.size() / 188;
    const Hit hits[] = {
        {"video lost", kVideoPid, false, false, 1}, {"video lost x3", kVideoPid, false, false, 3},
        {"video start lost", kVideoPid, false, true, 2}, {"audio flagged", kAudioPid, true, false, 1},
        {"audio start flagged", kAudioPid, true, true, 4}, {"video flagged x5", kVideoPid, true, false, 5},
    };
    for (const Hit& h : hits) {
        /* The packets hit, one per PES, PES far apart in the middle. */
        std::set<size_t> chosen;
        std::set<size_t> pesSeen;
        size_t pes = 0;
        for (size_t i = packets / 3; i < packets && chosen.size() < h.count; ++i) {
            if (pidOf(clean, i) != h.pid)
                continue;
            if (beginsPes(clean, i))
                ++pes;
            if (beginsPes(clean, i) != h.pesStart || pes % 4 != 0 || pesSeen.count(pes))
                continue;
            /* A packet within a PES that a later packet of it follows. */
            if (!h.pesStart && (i + 1 >= packets || pidOf(clean, i + 1) != h.pid || beginsPes(clean, i + 1)))
                continue;
            chosen.insert(i);
            pesSeen.insert(pes);
        }
        ASSERT_EQ(h.count, chosen.size()) << h.name;
        std::string ts;
        for (size_t i = 0; i < packets; ++i) {
            std::string packet = clean.substr(i * 188, 188);
            if (chosen.count(i)) {
                if (!h.flag)
                    continue;
                packet[1] = static_cast<char>(packet[1] | 0x80);
                for (size_t k = 4; k < 188; ++k)
                    packet[k] = static_cast<char>(k * 37);
            }
            ts += packet;
        }
        const DS_MpegScan scan = scanOf(ts);
        EXPECT_EQ(static_cast<int64_t>(h.count), damageOf(scan, h.pid)) << h.name;
        EXPECT_EQ(0, damageOf(scan, h.pid == kVideoPid ? kAudioPid : kVideoPid)) << h.name;
        /* Counted where it happened: none before the first hit. */
        ASSERT_FALSE(scan.damage.empty()) << h.name;
        EXPECT_EQ(0, ds::DS_CountMpegDamage(scan.damage, h.pid, 0, scan.damage.front().pos - 1)) << h.name;
    }
}

} // namespace
