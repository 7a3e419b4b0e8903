/* The progress of a file job's batch lines: it never goes back, it moves
 * on while any stream is still coded (also after the other stream ended
 * early), and a run that ends whole says 100 last, then "Encoding done.".
 * Over whole runs, cuts of the last second and inputs whose one stream
 * ends early: a video whose sound is much shorter than its pictures and a
 * WAV cut short of the length its header gives. The outputs are read back
 * with ffprobe. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QM_ConsoleRunner.h"
#include "QM_StopRig.h"

namespace {

const std::string kDefaults = QM_SOURCE_DIR "/quirn2/core/data/defaults/";

qmtest::TempDir* g_dir = nullptr;

std::string at(const std::string& name) { return g_dir->file(name); }

class ProgressEnd : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        g_dir = new qmtest::TempDir("qm_progend");
        ASSERT_FALSE(g_dir->path().empty());
        const std::string made = qmtest::makeMovingClip(g_dir->path(), 6, 176, 144);
        ASSERT_TRUE(made.empty()) << made;
        /* 16 s of moving pictures with 2 s of sound. */
        ffmpeg("-f lavfi -i \"testsrc2=s=176x144:r=25:d=16\" -f lavfi -i \"sine=f=440:beep_factor=4:d=2:r=48000\" "
               "-c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac " + shellQuoted(at("short_sound.mp4")));
        /* 8 s of sound whose WAV header says so, cut after 4.5 s. */
        ffmpeg("-f lavfi -i \"sine=f=300:beep_factor=3:d=8:r=8000\" -ac 1 " + shellQuoted(at("whole.wav")));
        const qmtest::CommandResult cut =
            qmtest::run("head -c " + std::to_string(44 + 8000 * 2 * 9 / 2) + " " + shellQuoted(at("whole.wav")) +
                        " > " + shellQuoted(at("cut.wav")));
        ASSERT_EQ(0, cut.exitCode) << cut.out;
    }
    static void TearDownTestSuite()
    {
        delete g_dir;
        g_dir = nullptr;
    }
};

struct Case
{
    const char* name;
    const char* job;
    const char* input;
    const char* output;
    std::vector<std::string> more;  /* a cut's -st and -et */
    /* Where one stream ends early (percent of the run): the progress must
     * have shown a value past it before its last line; 0 for none. */
    int earlyEnd;
    double videoSeconds;  /* the output's tracks (0: none of that kind) */
    double audioSeconds;
};

TEST_F(ProgressEnd, NeverBackMovingWhileCodedAndAHundredAtTheEnd)
{
    const Case cases[] = {
        {"whole 3GP", "3gppr6_singlerate.xml", "clip.mp4", "whole.3gp", {}, 0, 6, 6},
        {"whole AMR", "amr.xml", "whole.wav", "whole.amr", {}, 0, 0, 8},
        {"cut of the last second", "3gppr6_singlerate.xml", "clip.mp4", "last.3gp", {"-st", "5", "-et", "6"}, 0, 1,
         1},
        {"sound much shorter than the pictures", "3gppr6_singlerate.xml", "short_sound.mp4", "short_sound.3gp", {},
         13, 16, 2},
        {"WAV cut short", "amr.xml", "cut.wav", "cut.amr", {}, 0, 0, 4.5},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"-j", kDefaults + c.job, "-i", at(c.input), "-o", at(c.output), "-batch"};
        arguments.insert(arguments.end(), c.more.begin(), c.more.end());
        const ConsoleResult r = runConsole(arguments);
        const std::string where = std::string(c.name) + "\n" + r.out;
        ASSERT_EQ(0, r.status) << where;
        const std::vector<int> shown = qmtest::progressShown(r.out);
        ASSERT_FALSE(shown.empty()) << where;
        EXPECT_EQ("", qmtest::progressWentBack(r.out)) << where;
        EXPECT_EQ(100, shown.back()) << where;
        /* The line that says 100 comes before the run's last line. */
        const std::vector<std::string> lines = linesOf(r.out);
        ASSERT_FALSE(lines.empty()) << where;
        EXPECT_EQ("Encoding done.", lines.back()) << where;
        if (c.earlyEnd > 0) {
            /* Coding the pictures after the sound ended moved it on: some
             * line shows a value well past the sound's end, below 100. */
            bool moved = false;
            for (size_t i = 0; i + 1 < shown.size(); ++i)
                moved = moved || (shown[i] >= c.earlyEnd + 20 && shown[i] < 100);
            EXPECT_TRUE(moved) << where;
        }
        /* What the file holds: each track to its input's end. */
        const qmtest::TrackEnds t = qmtest::probeTrackEnds(at(c.output));
        if (c.videoSeconds > 0) {
            EXPECT_TRUE(t.video) << where;
            EXPECT_NEAR(c.videoSeconds, t.videoEnd, 0.3) << where;
        }
        EXPECT_TRUE(t.audio || c.videoSeconds == 0) << where;
        if (c.videoSeconds > 0)
            EXPECT_NEAR(c.audioSeconds, t.audioEnd, 0.3) << where;
        else {
            const qmtest::CommandResult d = qmtest::run(
                "ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 " +
                shellQuoted(at(c.output)));
            EXPECT_NEAR(c.audioSeconds, atof(d.out.c_str()) * 0.02, 0.3) << where;
        }
    }
}

}  // namespace
