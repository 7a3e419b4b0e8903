/* An OpenDML AVI cut short: a file of several RIFF forms (the first 'AVI ',
 * the others 'AVIX'), each indexing its own chunks at its end ('ix00',
 * 'ix01') and the header listing those indexes ('indx'), as a writer lays
 * out a file past a gigabyte. Here the forms hold ten seconds each of an
 * ffmpeg-made AVI of a minute, laid out again. Cut at points drawn in its
 * later half and in the indexes at its end (a seed printed, QM_CUT_SEED
 * sets it), the streams with packets after the cut are told, and only
 * they, each with where ffprobe's last packet of it in the cut file ends;
 * the finder reads well under the cut file's bytes, from a little before
 * what the whole forms index. Whole, and whole with bytes added, nothing
 * is told. */
#include "AV_CutShort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "AV_ProbedPackets.h"
#include "QM_ShellQuote.h"
#include "QM_TestSupport.h"

namespace {

using qm_test::shellQuoted;

constexpr double kSeconds = 60;
constexpr int kForms = 6;

uint32_t get32(const std::string& b, size_t at)
{
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k)
        v |= static_cast<uint32_t>(static_cast<unsigned char>(b[at + k])) << (8 * k);
    return v;
}

std::string le32(uint32_t v)
{
    std::string s(4, '\0');
    for (size_t k = 0; k < 4; ++k)
        s[k] = static_cast<char>((v >> (8 * k)) & 0xFF);
    return s;
}

std::string le16(uint16_t v) { return le32(v).substr(0, 2); }

std::string le64(uint64_t v) { return le32(static_cast<uint32_t>(v)) + le32(static_cast<uint32_t>(v >> 32)); }

void put32(std::string* b, size_t at, uint32_t v) { b->replace(at, 4, le32(v)); }

struct Chunk
{
    size_t at; /* its header's place in the source */
    int stream;
    uint32_t size;
    bool key;
};

/* The AVI ffmpeg writes to a file (its header with room kept in each
 * stream list for a super index and in the header list for 'odml', its
 * chunks in one 'movi' list, then 'idx1') laid out again in `forms` RIFF
 * forms, each with its own indexes; empty when the source does not read
 * so. */
std::string asOpenDml(const std::string& src, int forms)
{
    size_t movi = 0, idx1 = 0;
    for (size_t at = 12; at + 12 <= src.size();) {
        const uint32_t size = get32(src, at + 4);
        if (src.compare(at, 4, "LIST") == 0 && src.compare(at + 8, 4, "movi") == 0)
            movi = at;
        if (src.compare(at, 4, "idx1") == 0)
            idx1 = at;
        at += 8 + size + (size & 1);
    }
    if (movi == 0 || idx1 == 0)
        return "";
    /* The chunks, keyed by the index after them. */
    std::vector<Chunk> chunks;
    const uint32_t idxSize = get32(src, idx1 + 4);
    for (size_t e = idx1 + 8; e + 16 <= idx1 + 8 + idxSize; e += 16) {
        const std::string id = src.substr(e, 4);
        if (id[2] != 'd' && id[2] != 'w')
            continue;
        const size_t at = movi + 8 + get32(src, e + 8);
        chunks.push_back(Chunk{at, (id[0] - '0') * 10 + (id[1] - '0'), get32(src, at + 4), (get32(src, e + 4) & 0x10) != 0});
    }
    if (chunks.empty())
        return "";
    std::string head = src.substr(0, movi);
    /* Where the header keeps room: a 'JUNK' chunk in each stream list
     * (the super index), and one in the header list (its 'odml'). */
    std::vector<size_t> superAt;
    size_t odmlAt = 0;
    for (size_t at = 24; at + 8 <= head.size();) {
        const uint32_t size = get32(head, at + 4);
        if (head.compare(at, 4, "LIST") == 0 && head.compare(at + 8, 4, "strl") == 0) {
            for (size_t in = at + 12; in + 8 <= at + 8 + size;) {
                const uint32_t s = get32(head, in + 4);
                if (head.compare(in, 4, "JUNK") == 0)
                    superAt.push_back(in);
                in += 8 + s + (s & 1);
            }
        } else if (head.compare(at, 4, "JUNK") == 0 && odmlAt == 0 && size >= 12) {
            odmlAt = at;
        }
        if (head.compare(at, 4, "LIST") == 0 && head.compare(at + 8, 4, "hdrl") == 0) {
            at += 12;
            continue;
        }
        at += 8 + size + (size & 1);
    }
    const int streams = static_cast<int>(superAt.size());
    if (streams < 1 || odmlAt == 0)
        return "";

    /* The forms: their chunks split by bytes. */
    const size_t perForm = (chunks.back().at - chunks.front().at) / static_cast<size_t>(forms) + 1;
    std::string out = head;
    struct IndexPlace
    {
        uint64_t at;
        uint32_t size;
        uint32_t duration;
    };
    std::vector<std::vector<IndexPlace>> indexes(static_cast<size_t>(streams));
    size_t next = 0;
    uint32_t videoChunks = 0;
    for (int form = 0; form < forms && next < chunks.size(); ++form) {
        const size_t formAt = form == 0 ? 0 : out.size();
        if (form > 0)
            out += "RIFF" + le32(0) + "AVIX";
        const size_t listAt = out.size();
        out += "LIST" + le32(0) + "movi";
        std::vector<std::vector<std::pair<uint64_t, uint32_t>>> entries(static_cast<size_t>(streams));
        const size_t limit = chunks.front().at + perForm * static_cast<size_t>(form + 1);
        for (; next < chunks.size() && (chunks[next].at < limit || form == forms - 1); ++next) {
            const Chunk& c = chunks[next];
            if (c.stream >= streams)
                continue;
            entries[static_cast<size_t>(c.stream)].emplace_back(out.size() + 8,
                                                                c.size | (c.key ? 0u : 0x80000000u));
            if (c.stream == 0)
                ++videoChunks;
            out += src.substr(c.at, 8 + c.size + (c.size & 1));
        }
        /* Each stream's index of the form's chunks, from the form's 'movi'
         * list on. */
        for (int s = 0; s < streams; ++s) {
            const std::vector<std::pair<uint64_t, uint32_t>>& e = entries[static_cast<size_t>(s)];
            const std::string id = std::string() + char('0' + s / 10) + char('0' + s % 10) + (s == 0 ? "dc" : "wb");
            std::string body = le16(2) + std::string(1, '\0') + std::string(1, '\1') +
                               le32(static_cast<uint32_t>(e.size())) + id + le64(listAt) + le32(0);
            for (const auto& [at, size] : e)
                body += le32(static_cast<uint32_t>(at - listAt)) + le32(size);
            const std::string name = std::string("ix") + char('0' + s / 10) + char('0' + s % 10);
            indexes[static_cast<size_t>(s)].push_back(
                IndexPlace{out.size(), static_cast<uint32_t>(body.size() + 8), static_cast<uint32_t>(e.size())});
            out += name + le32(static_cast<uint32_t>(body.size())) + body;
        }
        put32(&out, listAt + 4, static_cast<uint32_t>(out.size() - listAt - 8));
        put32(&out, formAt + 4, static_cast<uint32_t>(out.size() - formAt - 8));
    }
    /* The super indexes and the total of pictures in the room kept. */
    for (int s = 0; s < streams; ++s) {
        const size_t at = superAt[static_cast<size_t>(s)];
        const uint32_t room = get32(out, at + 4);
        const std::string id = std::string() + char('0' + s / 10) + char('0' + s % 10) + (s == 0 ? "dc" : "wb");
        std::string body = le16(4) + std::string(1, '\0') + std::string(1, '\0') +
                           le32(static_cast<uint32_t>(indexes[static_cast<size_t>(s)].size())) + id + le32(0) +
                           le32(0) + le32(0);
        for (const IndexPlace& p : indexes[static_cast<size_t>(s)])
            body += le64(p.at) + le32(p.size) + le32(p.duration);
        if (body.size() > room)
            return "";
        body.resize(room, '\0');
        out.replace(at, 8 + room, "indx" + le32(room) + body);
    }
    const uint32_t room = get32(out, odmlAt + 4);
    std::string odml = "odml" + std::string("dmlh") + le32(room - 12) + le32(videoChunks);
    odml.resize(room, '\0');
    out.replace(odmlAt, 8 + room, "LIST" + le32(room) + odml);
    return out;
}

using Packet = av_test::ProbedPacket;
using av_test::probedPackets;

long long bytesRead()
{
    std::ifstream in("/proc/self/io");
    std::string key;
    long long value = 0;
    while (in >> key >> value)
        if (key == "rchar:")
            return value;
    return -1;
}

TEST(CutShortOpenDml, TheWholeFormsIndexesTellWhereTheReadingStarts)
{
    qmtest::TempDir dir("qm_cut_opendml");
    ASSERT_FALSE(dir.path().empty());
    const std::string made = dir.file("made.avi");
    const std::string seconds = std::to_string(static_cast<int>(kSeconds));
    const qmtest::CommandResult r =
        qmtest::run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=176x144:r=25:d=" + seconds +
                    " -f lavfi -i sine=f=440:r=48000:d=" + seconds +
                    " -c:v mpeg4 -q:v 3 -c:a libmp3lame -f avi " + shellQuoted(made) + " 2>&1");
    ASSERT_EQ(0, r.exitCode) << r.out;
    const std::string bytes = asOpenDml(qmtest::readFile(made), kForms);
    ASSERT_FALSE(bytes.empty());
    const std::string whole = dir.file("whole.avi");
    ASSERT_TRUE(qmtest::writeFile(whole, bytes));
    /* Laid out again, the file reads as the one ffmpeg made. */
    const std::vector<Packet> packets = probedPackets(whole), original = probedPackets(made);
    ASSERT_EQ(original.size(), packets.size());
    for (size_t k = 0; k < packets.size(); ++k) {
        ASSERT_EQ(original[k].stream, packets[k].stream) << k;
        ASSERT_DOUBLE_EQ(original[k].end, packets[k].end) << k;
    }
    EXPECT_TRUE(AV_FindCutStreams(whole.c_str()).empty());

    const char* seedText = std::getenv("QM_CUT_SEED");
    const uint64_t seed = seedText && *seedText ? std::strtoull(seedText, nullptr, 10) : 20261218;
    std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
    std::mt19937_64 draw(seed);
    const std::string cut = dir.file("cut.avi");
    /* After the last packet, the last form's indexes. */
    int64_t dataEnd = 0;
    for (const Packet& p : packets)
        dataEnd = std::max(dataEnd, p.pos + p.size);
    ASSERT_LT(dataEnd + 64, static_cast<int64_t>(bytes.size()));
    std::vector<const Packet*> late;
    for (const Packet& p : packets)
        if (p.pos > static_cast<int64_t>(bytes.size() / 2) && p.size >= 64)
            late.push_back(&p);
    ASSERT_FALSE(late.empty());
    for (int d = 0; d < 6; ++d) {
        /* Inside a packet of the later forms (the last one ends with sound
         * alone), or in the indexes after them. */
        int64_t at = dataEnd + 16 + static_cast<int64_t>(draw() % static_cast<uint64_t>(bytes.size() - dataEnd - 32));
        if (d > 0) {
            const Packet& p = *late[draw() % late.size()];
            at = p.pos + 16 + static_cast<int64_t>(draw() % static_cast<uint64_t>(p.size - 32));
        }
        ASSERT_TRUE(qmtest::writeFile(cut, bytes.substr(0, static_cast<size_t>(at))));
        const std::string where = "cut at " + std::to_string(at) + " of " + std::to_string(bytes.size()) + " bytes";
        std::vector<bool> ended(2, false);
        for (const Packet& q : packets)
            if (q.stream < 2 && q.pos >= at)
                ended[q.stream] = true;
        std::vector<double> held(2, -1);
        for (const Packet& q : probedPackets(cut))
            if (q.stream < 2 && q.pos + q.size < at)
                held[q.stream] = std::max(held[q.stream], q.end);
        const long long before = bytesRead();
        const std::vector<AV_CutStream> got = AV_FindCutStreams(cut.c_str());
        const long long read = bytesRead() - before;
        std::vector<bool> told(2, false);
        for (const AV_CutStream& t : got) {
            ASSERT_GE(t.index, 0) << where;
            ASSERT_LT(t.index, 2) << where;
            told[static_cast<size_t>(t.index)] = true;
            EXPECT_NEAR(held[static_cast<size_t>(t.index)], t.kept, 1e-3) << where << " stream " << t.index;
        }
        for (size_t i = 0; i < 2; ++i)
            EXPECT_EQ(ended[i], told[i]) << where << " stream " << i;
        /* From the forms' indexes, not counted from the start. */
        EXPECT_LT(read, at * 3 / 4) << where;
    }
    for (const char* added : {"\0\0\0\0", "\x5a\xc3\x11\x07\x99"}) {
        ASSERT_TRUE(qmtest::writeFile(cut, bytes + std::string(added, added[0] ? 5 : 4)));
        EXPECT_TRUE(AV_FindCutStreams(cut.c_str()).empty()) << "whole with bytes added";
    }
}

} // namespace
