/* The words of a run over inputs cut short or whole with bytes added, in
 * the containers whose cut was once untold or told falsely: an AVI (with
 * its sizes, and written into a pipe without them), an Ogg file and a
 * transport stream cut inside their media tell each stream ended early
 * once, at the time the output holds of it; a whole AVI written into a
 * pipe (whose headers hold placeholders for its lengths), a fragmented MP4
 * with four zero bytes added and an FLV with three bytes added say
 * nothing of an early end, and their output holds them whole. */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "QM_ConsoleRunner.h"
#include "QM_TestSupport.h"

namespace {

const std::string kJob = QM_SOURCE_DIR "/quirn2/core/data/defaults/3gppr6_singlerate.xml";

struct Row
{
    const char* name;
    const char* extension;
    const char* arguments; /* ffmpeg's, after the inputs */
    bool live;
    double cut;        /* share of the bytes kept; 0 for whole */
    const char* added; /* bytes added after a whole file */
    size_t addedLength;
};

const Row kRows[] = {
    {"AviCut", "avi", "-c:v mpeg4 -q:v 3 -c:a libmp3lame -f avi", false, 0.6, "", 0},
    {"AviIntoAPipeCut", "avi", "-c:v mpeg4 -q:v 3 -c:a libmp3lame -f avi", true, 0.6, "", 0},
    {"AviIntoAPipeWhole", "avi", "-c:v mpeg4 -q:v 3 -c:a libmp3lame -f avi", true, 0, "", 0},
    {"OggCut", "ogg", "-c:v libtheora -q:v 6 -c:a libvorbis -f ogg", true, 0.3, "", 0},
    {"TransportStreamCut", "ts", "-c:v mpeg2video -q:v 3 -c:a mp2 -f mpegts", true, 0.5, "", 0},
    {"FragmentedMp4FourZeros", "mp4",
     "-c:v libx264 -pix_fmt yuv420p -g 25 -c:a aac -movflags frag_keyframe+empty_moov -f mp4", true, 0,
     "\0\0\0\0", 4},
    {"FlvThreeBytes", "flv", "-c:v flv1 -q:v 3 -c:a libmp3lame -ar 44100 -f flv", true, 0, "\x5a\xc3\x11", 3},
};

class CutWords : public testing::TestWithParam<Row>
{
};

TEST_P(CutWords, EachStreamEndedByTheCutIsToldOnceAndWholeFilesSayNothing)
{
    const Row& row = GetParam();
    qmtest::TempDir dir("qm_cut_words_run");
    ASSERT_FALSE(dir.path().empty());
    const std::string whole = dir.file(std::string("whole.") + row.extension);
    const std::string sources = "-f lavfi -i testsrc2=s=176x144:r=25:d=8 -f lavfi -i sine=f=440:r=48000:d=8 ";
    const qmtest::CommandResult made =
        qmtest::run("ffmpeg -nostdin -v error -y " + sources + row.arguments + (row.live ? " - 2>/dev/null > " : " ") +
                    shellQuoted(whole) + (row.live ? "" : " 2>&1"));
    ASSERT_EQ(0, made.exitCode) << row.name << "\n" << made.out;
    const std::string bytes = qmtest::readFile(whole);
    const std::string input = dir.file(std::string("input.") + row.extension);
    /* A cut off the grid of a transport stream's packets: one where a
     * packet ends reads as a recording stopped there. */
    const size_t kept = static_cast<size_t>(static_cast<double>(bytes.size()) * row.cut) + 101;
    const std::string in = row.cut > 0 ? bytes.substr(0, kept) : bytes + std::string(row.added, row.addedLength);
    ASSERT_TRUE(qmtest::writeFile(input, in));
    const std::string output = dir.file("out.3gp");
    const ConsoleResult r = runConsole({"-batch", "-j", kJob, "-i", input, "-o", output});
    EXPECT_EQ(0, r.status) << row.name << "\n" << r.out;
    for (const std::string kind : {"video", "audio"}) {
        const double held = durationOf(output, kind);
        const double told = toldEnd(r.out, kind);
        ASSERT_GT(held, 0) << row.name << " " << kind << "\n" << r.out;
        if (row.cut > 0) {
            EXPECT_GE(told, 0) << row.name << ": the " << kind << "'s end is told once\n" << r.out;
            /* A length it says the stream was to have is no more than the
             * whole file's. */
            const std::string words = "The input's " + kind + " ended early, at ";
            const size_t at = r.out.find(words);
            double reached = 0, expected = 0;
            if (at != std::string::npos &&
                sscanf(r.out.c_str() + at + words.size(), "%lf s of %lf s", &reached, &expected) == 2) {
                EXPECT_LT(expected, 8.5) << row.name << " " << kind << "\n" << r.out;
            }
            EXPECT_NEAR(held, told, 0.15) << row.name << " " << kind << "\n" << r.out;
            EXPECT_LT(held, 8 * row.cut + 1.5) << row.name << " " << kind;
        } else {
            EXPECT_EQ(-1, told) << row.name << " " << kind << "\n" << r.out;
            EXPECT_NEAR(8.0, held, 0.15) << row.name << " " << kind;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, CutWords, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

} // namespace
