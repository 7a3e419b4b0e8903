/* Files cut short, found from their containers' structure: fragmented MP4,
 * MP4 with its index in front, Matroska and WebM muxed live (no Duration,
 * clusters of known size), FLV muxed live and 24-bit WAVE, each whole and
 * cut at every twentieth of its bytes. A whole file has no stream cut; a
 * cut one names each stream whose data reaches the cut, with what it holds
 * whole of it: no more than ffprobe reads of the stream in the cut file, a
 * packet's length less at most (the one the cut went through), and less
 * than the whole file holds. */
#include "AV_CutShort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "QM_CutRecordings.h"
#include "QM_ShellQuote.h"
#include "QM_TestSupport.h"

namespace {

using qm_test::shellQuoted;
using qmtest::CutContainer;

/* Per stream index: where ffprobe's last packet of it ends (s) and its
 * longest packet. */
struct Held
{
    std::vector<double> end;
    std::vector<double> longest;
};

/* Only the packets whose bytes the file holds whole count. */
Held heldOf(const std::string& path, size_t fileSize)
{
    const qmtest::CommandResult r = qmtest::run(
        "ffprobe -v quiet -show_entries packet=stream_index,pts_time,dts_time,duration_time,pos,size -of csv=p=0 " +
        shellQuoted(path));
    Held held;
    size_t from = 0;
    while (from < r.out.size()) {
        size_t to = r.out.find('\n', from);
        if (to == std::string::npos)
            to = r.out.size();
        const std::string line = r.out.substr(from, to - from);
        from = to + 1;
        std::vector<std::string> fields;
        for (size_t p = 0, q; p <= line.size(); p = q + 1) {
            q = line.find(',', p);
            if (q == std::string::npos)
                q = line.size();
            fields.push_back(line.substr(p, q - p));
        }
        if (fields.size() < 6 || fields[0].empty())
            continue;
        if (fields[5] != "N/A" && static_cast<size_t>(atoll(fields[5].c_str()) + atoll(fields[4].c_str())) >= fileSize)
            continue;
        const size_t i = static_cast<size_t>(atoi(fields[0].c_str()));
        const std::string& time = fields[1] != "N/A" ? fields[1] : fields[2];
        if (time == "N/A")
            continue;
        const double length = fields[3] != "N/A" ? atof(fields[3].c_str()) : 0;
        if (held.end.size() <= i) {
            held.end.resize(i + 1, -1);
            held.longest.resize(i + 1, 0);
        }
        held.end[i] = std::max(held.end[i], atof(time.c_str()) + length);
        held.longest[i] = std::max(held.longest[i], length);
    }
    return held;
}

class CutShort : public testing::TestWithParam<CutContainer>
{
};

TEST_P(CutShort, EveryStreamTheCutEndsIsFoundWithWhatItHolds)
{
    const CutContainer& c = GetParam();
    qmtest::TempDir dir("qm_cut_short");
    ASSERT_FALSE(dir.path().empty());
    const std::string whole = dir.file(std::string("whole.") + c.extension);
    const qmtest::CommandResult made = qmtest::recordForCut(c, whole);
    ASSERT_EQ(0, made.exitCode) << made.out;
    EXPECT_TRUE(AV_FindCutStreams(whole.c_str()).empty()) << c.name << " whole";
    const std::string bytes = qmtest::readFile(whole);
    const Held all = heldOf(whole, bytes.size() + 1);
    const size_t streams = c.sampleBytes > 0 ? 1 : 2;
    ASSERT_EQ(streams, all.end.size());

    int found[2] = {0, 0};
    for (int twentieth = 2; twentieth < 20; ++twentieth) {
        const size_t length = qmtest::throughSampleFrame(c, bytes.size() * static_cast<size_t>(twentieth) / 20);
        const std::string cut = dir.file(std::string("cut.") + c.extension);
        ASSERT_TRUE(qmtest::writeFile(cut, bytes.substr(0, length)));
        const std::string where = std::string(c.name) + " cut at " + std::to_string(length) + " bytes";
        const std::vector<AV_CutStream> got = AV_FindCutStreams(cut.c_str());
        const Held held = heldOf(cut, length);
        /* Some stream runs up to the cut; each stream told holds less than
         * the whole file does. */
        ASSERT_FALSE(got.empty()) << where;
        double latest = 0;
        for (size_t i = 0; i < held.end.size(); ++i)
            latest = std::max(latest, held.end[i]);
        bool latestTold = false;
        for (const AV_CutStream& s : got) {
            ASSERT_GE(s.index, 0) << where;
            ASSERT_LT(static_cast<size_t>(s.index), held.end.size()) << where;
            const size_t i = static_cast<size_t>(s.index);
            EXPECT_TRUE(s.chosen) << where;
            /* A packet that states no length ends where it starts in
             * ffprobe's reading. A fragmented file's stream may lose only
             * fragments after the cut. */
            EXPECT_NEAR(s.kept, held.end[i], 0.1) << where << " stream " << i;
            if (std::string(c.name) == "FragmentedMp4")
                EXPECT_LE(s.kept, all.end[i] + 1e-3) << where << " stream " << i;
            else
                EXPECT_LT(s.kept, all.end[i] - 1e-3) << where << " stream " << i;
            EXPECT_LE(s.keptInOrder, s.kept) << where << " stream " << i;
            EXPECT_GE(s.keptInOrder, s.kept - 1.0) << where << " stream " << i;
            EXPECT_EQ(s.stream.rfind(s.video ? "video " : "audio ", 0), 0u) << where << " " << s.stream;
            EXPECT_EQ(s.kept, AV_CutStreamKept(got, s.stream.c_str(), s.video)) << where;
            EXPECT_EQ(s.kept, AV_CutStreamKept(got, nullptr, s.video)) << where;
            latestTold = latestTold || held.end[i] >= latest - 1e-3;
            found[s.video ? 1 : 0]++;
        }
        /* ISO media index their samples: the streams with samples past the
         * cut are told, and only they, which need not be the latest. */
        if (std::string(c.name) != "Mp4IndexInFront") {
            EXPECT_TRUE(latestTold) << where;
        }
        EXPECT_EQ(-1, AV_CutStreamKept(got, "video track 99", true)) << where;
    }
    /* The streams are interleaved closely: the cut ends each of them,
     * nearly everywhere. */
    EXPECT_GE(found[0], 16) << c.name;
    if (streams == 2) {
        EXPECT_GE(found[1], 16) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(EachContainer, CutShort, testing::ValuesIn(qmtest::kCutContainers),
                         [](const testing::TestParamInfo<CutContainer>& info) { return std::string(info.param.name); });

/* AVI muxed into a pipe keeps, in its form and its 'movi' list, the sizes
 * that stand for unknown: its chunks measure the cut. */
const CutContainer kWithoutSizes[] = {{"AviLive", "avi", "-c:v mpeg4 -q:v 3 -c:a libmp3lame -f avi", true, 0}};

INSTANTIATE_TEST_SUITE_P(WithoutSizes, CutShort, testing::ValuesIn(kWithoutSizes),
                         [](const testing::TestParamInfo<CutContainer>& info) { return std::string(info.param.name); });

/* Files that are no media, or that cannot be read, are never cut. */
TEST(CutShortFiles, OthersAreNeverCut)
{
    qmtest::TempDir dir("qm_cut_short_others");
    ASSERT_FALSE(dir.path().empty());
    EXPECT_TRUE(AV_FindCutStreams(nullptr).empty());
    EXPECT_TRUE(AV_FindCutStreams(dir.file("missing.mp4").c_str()).empty());
    EXPECT_TRUE(AV_FindCutStreams(dir.path().c_str()).empty());
    ASSERT_TRUE(qmtest::writeFile(dir.file("empty.mkv"), ""));
    EXPECT_TRUE(AV_FindCutStreams(dir.file("empty.mkv").c_str()).empty());
    ASSERT_TRUE(qmtest::writeFile(dir.file("text.flv"), "no media here\n"));
    EXPECT_TRUE(AV_FindCutStreams(dir.file("text.flv").c_str()).empty());
}

} // namespace
