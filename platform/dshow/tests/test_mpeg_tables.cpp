// A transport stream's program tables read from hand-built packets: every
// section a packet holds, in whatever packets they begin and end, and every
// program of a map PID that several programs share, each followed through
// its own map's versions; and whole ffmpeg-made recordings whose tables a
// multiplexer laid out so, scanned for the stream they move.
#include "DS_MpegRecordings.h"

#include <gtest/gtest.h>

#include "DS_MpegScan.h"
#include "DS_MpegTables.h"
#include "QM_TestSupport.h"
#include "QM_TsRemux.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using ds::DS_MpegTables;
using Bytes = std::vector<uint8_t>;

uint32_t crc32(const Bytes& b)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t byte : b) {
        crc ^= static_cast<uint32_t>(byte) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

/* A long-syntax section: its header, the body, and its CRC. */
Bytes section(int tableId, int extension, int version, const Bytes& body)
{
    const size_t length = 5 + body.size() + 4;
    Bytes b = {static_cast<uint8_t>(tableId), static_cast<uint8_t>(0xB0 | length >> 8),
               static_cast<uint8_t>(length),  static_cast<uint8_t>(extension >> 8),
               static_cast<uint8_t>(extension), static_cast<uint8_t>(0xC1 | version << 1),
               0x00, 0x00};
    b.insert(b.end(), body.begin(), body.end());
    const uint32_t crc = crc32(b);
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back(static_cast<uint8_t>(crc >> shift));
    return b;
}

/* The association table: each program number with its map PID. */
Bytes pat(const std::vector<std::pair<int, int>>& programs)
{
    Bytes body;
    for (const auto& [number, pid] : programs)
        body.insert(body.end(), {static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number),
                                 static_cast<uint8_t>(0xE0 | pid >> 8), static_cast<uint8_t>(pid)});
    return section(0x00, 1, 0, body);
}

/* A program's map: its clock PID and its streams (stream type, PID). */
Bytes pmt(int number, int version, int clockPid, const std::vector<std::pair<int, int>>& streams)
{
    Bytes body = {static_cast<uint8_t>(0xE0 | clockPid >> 8), static_cast<uint8_t>(clockPid), 0xF0, 0x00};
    for (const auto& [type, pid] : streams)
        body.insert(body.end(), {static_cast<uint8_t>(type), static_cast<uint8_t>(0xE0 | pid >> 8),
                                 static_cast<uint8_t>(pid), 0xF0, 0x00});
    return section(0x02, number, version, body);
}

Bytes joined(const std::vector<Bytes>& parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

/* The sections carried as a multiplexer carries them on one PID: each
 * packet's payload of 184 bytes, a section beginning wherever the one
 * before ended (the pointer field of the packet it begins in saying
 * where), the last packet stuffed. `perPacket`: each section begins a
 * packet of its own. */
void carry(DS_MpegTables& tables, int pid, const std::vector<Bytes>& sections, bool perPacket)
{
    constexpr size_t kPayload = 184;
    std::vector<Bytes> groups = perPacket ? sections : std::vector<Bytes>{joined(sections)};
    for (const Bytes& group : groups) {
        /* The first packet's pointer is 0: the group begins with it. */
        Bytes first = {0x00};
        size_t at = 0;
        const size_t n = std::min(kPayload - 1, group.size());
        first.insert(first.end(), group.begin(), group.begin() + n);
        at = n;
        first.resize(kPayload, 0xFF);
        tables.packet(pid, first.data(), first.size(), true);
        while (at < group.size()) {
            const size_t m = std::min(kPayload, group.size() - at);
            Bytes next(group.begin() + at, group.begin() + at + m);
            next.resize(kPayload, 0xFF);
            tables.packet(pid, next.data(), next.size(), false);
            at += m;
        }
    }
}

/* Two programs on one map PID (0x100), each with pictures and sound, each
 * moving its sound to another PID with its map's next version. */
const Bytes kPat = pat({{1, 0x100}, {2, 0x100}});
const Bytes kFirstV0 = pmt(1, 0, 0x111, {{0x02, 0x111}, {0x04, 0x112}});
const Bytes kSecondV0 = pmt(2, 0, 0x121, {{0x02, 0x121}, {0x04, 0x122}});
const Bytes kFirstV1 = pmt(1, 1, 0x111, {{0x02, 0x111}, {0x04, 0x113}});
const Bytes kSecondV1 = pmt(2, 1, 0x121, {{0x02, 0x121}, {0x04, 0x123}});
const std::map<int, int> kBothMoves = {{0x113, 0x112}, {0x123, 0x122}};

TEST(MpegTables, EverySectionOfEveryProgramIsRead)
{
    struct Case
    {
        const char* name;
        std::vector<std::vector<Bytes>> maps; /* the map PID's sections, in turns */
        bool perPacket;
        std::map<int, int> follows;
    };
    const Case cases[] = {
        {"each section in a packet of its own", {{kFirstV0, kSecondV0}, {kFirstV1, kSecondV1}}, true, kBothMoves},
        {"both programs' maps in one packet", {{kFirstV0, kSecondV0}, {kFirstV1, kSecondV1}}, false, kBothMoves},
        {"a map and its next version in one packet", {{kFirstV0, kFirstV1, kSecondV0, kSecondV1}}, false,
         kBothMoves},
        {"the second program only moves", {{kSecondV0, kFirstV0}, {kSecondV1, kFirstV0}}, false,
         {{0x123, 0x122}}},
        {"no version moves", {{kFirstV0, kSecondV0}, {kSecondV0, kFirstV0}}, false, {}},
    };
    for (const Case& c : cases) {
        DS_MpegTables tables;
        carry(tables, 0, {kPat}, true);
        EXPECT_TRUE(tables.mapPid(0x100)) << c.name;
        for (const std::vector<Bytes>& turn : c.maps)
            carry(tables, 0x100, turn, c.perPacket);
        EXPECT_EQ(c.follows, tables.follows()) << c.name;
        EXPECT_TRUE(tables.clockFollows().empty()) << c.name;
    }
}

/* Sections longer than what is left of a packet go on in the next, and
 * the next section begins there where the pointer field says, whatever
 * the cut: every cut of the four maps' bytes into packets reads them all. */
TEST(MpegTables, SectionsGoOnAcrossPackets)
{
    const Bytes all = joined({kFirstV0, kSecondV0, kFirstV1, kSecondV1});
    for (size_t payload = 8; payload <= 184; payload += 11) {
        DS_MpegTables tables;
        carry(tables, 0, {kPat}, true);
        /* Each packet but the first begins a section where one does; its
         * pointer field points there past the end of the one going on. */
        std::vector<size_t> starts;
        for (size_t at = 0; at < all.size();) {
            starts.push_back(at);
            at += 3 + ((all[at + 1] & 0x0F) << 8 | all[at + 2]);
        }
        size_t at = 0;
        while (at < all.size()) {
            size_t begins = all.size();
            for (size_t s : starts)
                if (s >= at && s < at + payload - 1) {
                    begins = s;
                    break;
                }
            Bytes packet;
            const bool unitStart = begins != all.size();
            size_t room = payload;
            if (unitStart) {
                packet.push_back(static_cast<uint8_t>(begins - at));
                room = payload - 1;
            } else if (std::find(starts.begin(), starts.end(), at + payload - 1) != starts.end()) {
                /* A section begins in the last byte: the packet is cut
                 * short before it (as stuffing in its adaptation field
                 * does), the next one beginning with it. */
                room = payload - 1;
            }
            const size_t n = std::min(all.size() - at, room);
            packet.insert(packet.end(), all.begin() + at, all.begin() + at + n);
            at += n;
            /* Only after the last section is the rest of a payload
             * stuffing. */
            if (at == all.size())
                packet.resize(payload, 0xFF);
            tables.packet(0x100, packet.data(), packet.size(), unitStart);
        }
        EXPECT_EQ(kBothMoves, tables.follows()) << "payload " << payload;
    }
}

/* A damaged section (its CRC wrong) is not believed; the section after it
 * in the same packet still is. */
TEST(MpegTables, ADamagedSectionLeavesTheNextOneRead)
{
    Bytes damaged = kFirstV1;
    damaged[damaged.size() - 6] ^= 0x04;
    DS_MpegTables tables;
    carry(tables, 0, {kPat}, true);
    carry(tables, 0x100, {kFirstV0, kSecondV0}, false);
    carry(tables, 0x100, {damaged, kSecondV1}, false);
    EXPECT_EQ((std::map<int, int>{{0x123, 0x122}}), tables.follows());
}

/* A section's bytes whole, from where it begins. */
std::string sectionAt(const std::string& ts, size_t s)
{
    return ts.substr(s, 3 + ((static_cast<unsigned char>(ts[s + 1]) & 0x0F) << 8 | static_cast<unsigned char>(ts[s + 2])));
}

/* The packet at p carries the sections one after another from the start
 * of its payload (it has no adaptation field), the rest stuffed; false
 * when they do not fit. */
bool carryInPacket(std::string& ts, size_t p, const std::string& sections)
{
    if (static_cast<unsigned char>(ts[p + 3]) & 0x20 || 1 + sections.size() > qmtest::kTsPacket - 4)
        return false;
    std::string payload = std::string(1, '\0') + sections;
    payload.resize(qmtest::kTsPacket - 4, '\xFF');
    ts.replace(p + 4, payload.size(), payload);
    return true;
}

/* The PAT, in every packet that carries it, names a second program on
 * the first program's map PID after it. */
bool withProgramSharingTheMap(std::string& ts)
{
    const int pmt = qmtest::tsPmtPid(ts);
    int changed = 0;
    for (size_t p = 0; p + qmtest::kTsPacket <= ts.size(); p += qmtest::kTsPacket) {
        const size_t s = qmtest::tsPid(ts, p) == 0 ? qmtest::tsSectionStart(ts, p) : 0;
        if (!s)
            continue;
        std::string pat = sectionAt(ts, s);
        const size_t length = pat.size() - 3 + 4;
        pat.insert(pat.size() - 4, {'\0', '\2', static_cast<char>(0xE0 | pmt >> 8), static_cast<char>(pmt & 0xFF)});
        pat[1] = static_cast<char>((pat[1] & 0xF0) | length >> 8);
        pat[2] = static_cast<char>(length & 0xFF);
        const uint32_t crc =
            qmtest::mpegSectionCrc(reinterpret_cast<const unsigned char*>(pat.data()), pat.size() - 4);
        for (int i = 0; i < 4; ++i)
            pat[pat.size() - 4 + i] = static_cast<char>(crc >> (24 - 8 * i));
        if (!carryInPacket(ts, p, pat))
            return false;
        ++changed;
    }
    return changed > 0;
}

/* A recording whose sound moves from 0x101 to 0x141 halfway, its map's
 * new version laid out as `layout` says: each of its packets carrying the
 * previous version first, or the association table naming another
 * program on the same map PID. The scan follows the sound to its new PID
 * whatever the layout. */
TEST(MpegTables, AMoveIsFollowedWhateverTheTablesLayout)
{
    qmtest::TempDir dir("qm_mpeg_tables");
    const std::string clean = dir.path() + "/clean.ts";
    ASSERT_EQ(0, qmtest::run("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=s=160x120:r=25:d=4 -f lavfi -i "
                             "sine=frequency=440:sample_rate=48000:d=4 -c:v mpeg2video -c:a mp2 -f mpegts '" +
                             clean + "' 2>&1")
                     .exitCode);
    for (const char* layout : {"the previous version first", "a second program on the map PID", "both"}) {
        std::string bytes = qmtest::readFile(clean);
        const int pmt = qmtest::tsPmtPid(bytes);
        ASSERT_GT(pmt, 0);
        size_t first = 0;
        while (qmtest::tsPid(bytes, first) != pmt || !qmtest::tsSectionStart(bytes, first))
            first += qmtest::kTsPacket;
        const std::string before = sectionAt(bytes, qmtest::tsSectionStart(bytes, first));
        const size_t change = qmtest::moveTsStream(bytes, 0x101, 0x141, bytes.size() / 2);
        ASSERT_GT(change, 0u) << layout;
        const std::string which = layout;
        if (which != "a second program on the map PID") {
            int carried = 0;
            for (size_t p = 0; p + qmtest::kTsPacket <= bytes.size(); p += qmtest::kTsPacket) {
                const size_t s = qmtest::tsPid(bytes, p) == pmt ? qmtest::tsSectionStart(bytes, p) : 0;
                const std::string section = s ? sectionAt(bytes, s) : std::string();
                if (section.empty() || section == before)
                    continue;
                ASSERT_TRUE(carryInPacket(bytes, p, before + section)) << layout;
                ++carried;
            }
            ASSERT_GT(carried, 0) << layout;
        }
        if (which != "the previous version first") {
            ASSERT_TRUE(withProgramSharingTheMap(bytes)) << layout;
        }
        const std::string moved = dir.path() + "/moved.ts";
        ASSERT_TRUE(qmtest::writeFile(moved, bytes));
        const ds::DS_MpegScan scan = dstest::scanFileOf(moved);
        ASSERT_EQ(ds::DS_MpegScan::Transport, scan.kind) << layout;
        EXPECT_EQ((std::map<int, int>{{0x141, 0x101}}), scan.follows) << layout;
    }
}

/* A recording joined on that its own multiplexer wrote begins its tables
 * again: at the version of the one before or any other, on PIDs of its
 * own, or on another service (a channel switch: an association table that
 * names none of the services before). Its streams go on from those of the
 * same coding before, its clock from that one; a second service beside
 * the first, or tables sent again, move nothing. */
TEST(MpegTables, ARecordingOnOtherPidsOrAnotherServiceGoesOnFromTheOneBefore)
{
    const Bytes first = pmt(1, 0, 0x100, {{0x1B, 0x100}, {0x03, 0x101}});
    const std::map<int, int> moved = {{0x200, 0x100}, {0x201, 0x101}};
    struct Turn {
        Bytes association;
        int mapPid;
        Bytes map;
    };
    struct Case {
        const char* name;
        std::vector<Turn> turns;
        std::map<int, int> follows, clockFollows;
        /* By the PID and coding the maps name: the PID of its own the
         * stream is read on. */
        std::map<std::pair<int, int>, int> renames = {};
    };
    const Case cases[] = {
        {"the same version on other PIDs",
         {{pat({{1, 0x1000}}), 0x1000, first}, {pat({{1, 0x1000}}), 0x1000, pmt(1, 0, 0x200, {{0x1B, 0x200}, {0x03, 0x201}})}},
         moved,
         {{0x200, 0x100}}},
        {"another service on its own map PID",
         {{pat({{1, 0x1000}}), 0x1000, first}, {pat({{7, 0x1100}}), 0x1100, pmt(7, 0, 0x200, {{0x1B, 0x200}, {0x03, 0x201}})}},
         moved,
         {{0x200, 0x100}}},
        {"sound alone on another PID, then back",
         {{pat({{1, 0x1000}}), 0x1000, first},
          {pat({{1, 0x1000}}), 0x1000, pmt(1, 0, 0x150, {{0x03, 0x150}})},
          {pat({{1, 0x1000}}), 0x1000, first}},
         {{0x150, 0x101}},
         {{0x150, 0x100}}},
        {"another service on the same PIDs",
         {{pat({{1, 0x1000}}), 0x1000, first}, {pat({{7, 0x1100}}), 0x1100, pmt(7, 0, 0x100, {{0x1B, 0x100}, {0x03, 0x101}})}},
         {},
         {}},
        {"a second service beside the first",
         {{pat({{1, 0x1000}}), 0x1000, first},
          {pat({{1, 0x1000}, {2, 0x1010}}), 0x1010, pmt(2, 0, 0x200, {{0x1B, 0x200}, {0x03, 0x201}})},
          {pat({{1, 0x1000}, {2, 0x1010}}), 0x1000, first}},
         {},
         {}},
        {"PIDs rotated: pictures to a new PID, sound onto the pictures' PID",
         {{pat({{1, 0x1000}}), 0x1000, first}, {pat({{1, 0x1000}}), 0x1000, pmt(1, 1, 0x102, {{0x1B, 0x102}, {0x03, 0x100}})}},
         {{0x102, 0x100}, {0x100, 0x101}},
         {{0x102, 0x100}}},
        {"sound alone on the pictures' PID, then pictures and sound again",
         {{pat({{1, 0x1000}}), 0x1000, first},
          {pat({{1, 0x1000}}), 0x1000, pmt(1, 0, 0x100, {{0x03, 0x100}})},
          {pat({{1, 0x1000}}), 0x1000, first}},
         {},
         {}},
        {"pictures on the PID the sound began on: the pictures on a PID of their own, the sound goes on",
         {{pat({{1, 0x1000}}), 0x1000, pmt(1, 0, 0x100, {{0x03, 0x100}})},
          {pat({{1, 0x1000}}), 0x1000, first},
          {pat({{1, 0x1000}}), 0x1000, pmt(1, 0, 0x100, {{0x03, 0x100}})},
          {pat({{1, 0x1000}}), 0x1000, first}},
         {{0x101, 0x100}},
         {},
         {{{0x100, 0x1B}, 0x1FEF}}},
        {"pictures on the PID the sound began on, their PID's own taken by a stream",
         {{pat({{1, 0x1000}}), 0x1000, pmt(1, 0, 0x100, {{0x03, 0x100}, {0x06, 0x1FEF}})},
          {pat({{1, 0x1000}}), 0x1000, pmt(1, 0, 0x100, {{0x1B, 0x100}, {0x03, 0x101}, {0x06, 0x1FEF}})}},
         {{0x101, 0x100}},
         {},
         {{{0x100, 0x1B}, 0x1FEE}}},
        {"pictures of another coding on the pictures' PID stay that stream's",
         {{pat({{1, 0x1000}}), 0x1000, pmt(1, 0, 0x100, {{0x02, 0x100}, {0x03, 0x101}})},
          {pat({{1, 0x1000}}), 0x1000, pmt(1, 1, 0x100, {{0x1B, 0x100}, {0x03, 0x101}})}},
         {},
         {}},
        {"the same tables sent again",
         {{pat({{1, 0x1000}}), 0x1000, first}, {pat({{1, 0x1000}}), 0x1000, first}},
         {},
         {}},
    };
    for (const Case& c : cases) {
        DS_MpegTables tables;
        for (const Turn& t : c.turns) {
            carry(tables, 0, {t.association}, true);
            carry(tables, t.mapPid, {t.map}, true);
        }
        EXPECT_EQ(c.follows, tables.follows()) << c.name;
        EXPECT_EQ(c.clockFollows, tables.clockFollows()) << c.name;
        EXPECT_EQ(c.renames, tables.renames()) << c.name;
    }
}

} // namespace
