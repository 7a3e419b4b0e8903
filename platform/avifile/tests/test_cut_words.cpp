/* Cut short or whole, over every container a user brings: AVI (with its
 * sizes and index, with its sizes and no index, and written into a pipe
 * without either), Ogg, MPEG program and transport streams, MP4 with its index in front, fragmented
 * MP4, Matroska muxed live, FLV muxed live and WAVE. Each is cut at points
 * inside its packets, drawn with a seed that is printed (QM_CUT_SEED sets
 * it), and left whole with 1 to 64 bytes added (zeros or drawn bytes). A
 * cut names exactly the streams that have packets after it, each with what
 * the cut file holds of it by ffprobe's reading; a whole file with bytes
 * added names none.
 *
 * CI draws two cuts and two additions per container; QM_CUT_FULL=1 draws
 * sixteen of each. The files are long enough that their ends are read
 * from near the end, as a big file's are. */
#include "AV_CutShort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "AV_ProbedPackets.h"
#include "QM_ShellQuote.h"
#include "QM_TestSupport.h"

namespace {

using qm_test::shellQuoted;

struct Container
{
    const char* name;
    const char* extension;
    const char* arguments; /* ffmpeg's, after the inputs */
    bool live;             /* muxed into a pipe, as a live recording is */
    bool soundOnly;
    /* The unit a cut inside leaves readable, where its start is where a
     * packet's bytes are read from (a transport stream's packets, a
     * program stream's packs): a cut less than a start code into one is
     * read as bytes added. 0 for none. */
    size_t unit;
    /* An AVI whose index ('idx1', after its data) is taken out, its form's
     * size made to end before it: a file its writer gave none. */
    bool withoutIndex = false;
};

const Container kContainers[] = {
    {"Avi", "avi", "-c:v mpeg4 -q:v 3 -c:a libmp3lame -f avi", false, false, 0},
    {"AviWithoutIndex", "avi", "-c:v mpeg4 -q:v 3 -c:a libmp3lame -f avi", false, false, 0, true},
    {"AviIntoAPipe", "avi", "-c:v mpeg4 -q:v 3 -c:a libmp3lame -f avi", true, false, 0},
    {"Ogg", "ogg", "-c:v libtheora -q:v 6 -c:a libvorbis -f ogg", true, false, 0},
    {"ProgramStream", "mpg", "-c:v mpeg2video -q:v 3 -c:a mp2 -f vob", false, false, 2048},
    {"TransportStream", "ts", "-c:v mpeg2video -q:v 3 -c:a mp2 -f mpegts", true, false, 188},
    {"Mp4IndexInFront", "mp4", "-c:v libx264 -pix_fmt yuv420p -g 25 -c:a aac -movflags faststart -f mp4", false,
     false, 0},
    {"FragmentedMp4", "mp4", "-c:v libx264 -pix_fmt yuv420p -g 25 -c:a aac -movflags frag_keyframe+empty_moov -f mp4",
     true, false, 0},
    {"MatroskaLive", "mkv", "-c:v libx264 -pix_fmt yuv420p -g 25 -c:a aac -f matroska", true, false, 0},
    {"FlvLive", "flv", "-c:v flv1 -q:v 3 -c:a libmp3lame -ar 44100 -f flv", true, false, 0},
    {"Wave", "wav", "-vn -ac 2 -c:a pcm_s16le -f wav", false, true, 0},
};

using Packet = av_test::ProbedPacket;
using av_test::probedPackets;

uint32_t littleEndian32(const std::string& b, size_t at)
{
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k)
        v |= static_cast<uint32_t>(static_cast<unsigned char>(b[at + k])) << (8 * k);
    return v;
}

/* An AVI with its sizes without its 'idx1' chunk, the form's size less
 * that chunk; empty when the file has none at its top level. */
std::string withoutIndex(const std::string& avi)
{
    for (size_t at = 12; at + 8 <= avi.size();) {
        const uint32_t size = littleEndian32(avi, at + 4);
        const size_t length = 8 + size + (size & 1);
        if (avi.compare(at, 4, "idx1") == 0) {
            std::string out = avi.substr(0, at) + avi.substr(std::min(avi.size(), at + length));
            const uint32_t form = littleEndian32(avi, 4) - static_cast<uint32_t>(length);
            for (size_t k = 0; k < 4; ++k)
                out[4 + k] = static_cast<char>((form >> (8 * k)) & 0xFF);
            return out;
        }
        at += length;
    }
    return "";
}

bool fullFamily()
{
    const char* full = std::getenv("QM_CUT_FULL");
    return full && std::string(full) == "1";
}

uint64_t seed()
{
    const char* text = std::getenv("QM_CUT_SEED");
    return text && *text ? std::strtoull(text, nullptr, 10) : 20261218;
}

class CutWords : public testing::TestWithParam<Container>
{
};

TEST_P(CutWords, EveryCutStreamIsToldAndNoWholeFileWithBytesAdded)
{
    const Container& c = GetParam();
    qmtest::TempDir dir("qm_cut_words");
    ASSERT_FALSE(dir.path().empty());
    const std::string whole = dir.file(std::string("whole.") + c.extension);
    const std::string sources = "-f lavfi -i testsrc2=s=320x240:r=25:d=8 -f lavfi -i sine=f=440:r=48000:d=8 ";
    const qmtest::CommandResult made =
        qmtest::run("ffmpeg -nostdin -v error -y " + sources + c.arguments + (c.live ? " - 2>/dev/null > " : " ") +
                    shellQuoted(whole) + (c.live ? "" : " 2>&1"));
    ASSERT_EQ(0, made.exitCode) << c.name << "\n" << made.out;
    if (c.withoutIndex) {
        const std::string unindexed = withoutIndex(qmtest::readFile(whole));
        ASSERT_FALSE(unindexed.empty()) << c.name;
        ASSERT_TRUE(qmtest::writeFile(whole, unindexed));
    }
    const std::string bytes = qmtest::readFile(whole);
    ASSERT_GT(bytes.size(), 300000u) << c.name;
    const std::vector<Packet> packets = probedPackets(whole);
    const size_t streams = c.soundOnly ? 1 : 2;
    ASSERT_FALSE(packets.empty()) << c.name;
    /* The times kept are told from the start of the file's time line. */
    double origin = -1;
    for (const Packet& p : packets)
        if (p.start >= 0)
            origin = origin < 0 ? p.start : std::min(origin, p.start);
    origin = std::max(origin, 0.0);
    EXPECT_TRUE(AV_FindCutStreams(whole.c_str()).empty()) << c.name << " whole";

    const uint64_t s = seed();
    std::printf("%s: seed %llu\n", c.name, static_cast<unsigned long long>(s));
    std::mt19937_64 draw(s ^ std::hash<std::string>{}(c.name));
    const int draws = fullFamily() ? 16 : 2;
    const std::string cut = dir.file(std::string("cut.") + c.extension);

    /* Cut inside a packet of the middle of the file. */
    std::vector<const Packet*> middle;
    for (const Packet& p : packets)
        if (p.pos > static_cast<int64_t>(bytes.size() / 4) && p.pos < static_cast<int64_t>(bytes.size() * 4 / 5) &&
            p.size >= 64)
            middle.push_back(&p);
    ASSERT_FALSE(middle.empty()) << c.name;
    for (int d = 0; d < draws; ++d) {
        const Packet& p = *middle[draw() % middle.size()];
        int64_t at = p.pos + 16 + static_cast<int64_t>(draw() % static_cast<uint64_t>(p.size - 32));
        if (c.unit > 0 && at % static_cast<int64_t>(c.unit) < 16)
            at += 16;
        ASSERT_TRUE(qmtest::writeFile(cut, bytes.substr(0, static_cast<size_t>(at))));
        const std::string where = std::string(c.name) + " cut at " + std::to_string(at) + " of " +
                                  std::to_string(bytes.size()) + " bytes";
        /* The streams with packets after the cut, and where what the cut
         * file holds whole of each ends. */
        std::vector<bool> ended(streams, false);
        for (const Packet& q : packets)
            if (q.stream < streams && q.pos >= at)
                ended[q.stream] = true;
        std::vector<double> held(streams, -1);
        for (const Packet& q : probedPackets(cut))
            if (q.stream < streams && q.pos + q.size < at)
                held[q.stream] = std::max(held[q.stream], q.end - origin);
        const std::vector<AV_CutStream> got = AV_FindCutStreams(cut.c_str());
        std::vector<bool> told(streams, false);
        for (const AV_CutStream& t : got) {
            ASSERT_GE(t.index, 0) << where;
            ASSERT_LT(static_cast<size_t>(t.index), streams) << where;
            const size_t i = static_cast<size_t>(t.index);
            EXPECT_FALSE(told[i]) << where << ": stream " << i << " told twice";
            told[i] = true;
            EXPECT_TRUE(t.chosen) << where;
            EXPECT_EQ(0u, t.stream.rfind(t.video ? "video " : "audio ", 0)) << where << " " << t.stream;
            /* A reader counts a packet the cut shortened or one whose end
             * only the next shows (an MPEG stream's) as held or not. */
            EXPECT_NEAR(held[i], t.kept, 0.3) << where << " stream " << i;
        }
        for (size_t i = 0; i < streams; ++i)
            EXPECT_EQ(ended[i], told[i]) << where << " stream " << i;
    }

    /* Whole, with bytes added. */
    for (int d = 0; d < draws; ++d) {
        const size_t n = 1 + draw() % 64;
        std::string added(n, '\0');
        if (d % 2 == 1)
            for (char& b : added)
                b = static_cast<char>(draw() & 0xFF);
        ASSERT_TRUE(qmtest::writeFile(cut, bytes + added));
        const std::vector<AV_CutStream> got = AV_FindCutStreams(cut.c_str());
        EXPECT_TRUE(got.empty()) << c.name << " whole with " << n << (d % 2 ? " drawn" : " zero") << " bytes added, "
                                 << got.size() << " streams told, the first " << (got.empty() ? "" : got[0].stream);
    }
}

INSTANTIATE_TEST_SUITE_P(EachContainer, CutWords, testing::ValuesIn(kContainers),
                         [](const testing::TestParamInfo<Container>& info) { return std::string(info.param.name); });

} // namespace
