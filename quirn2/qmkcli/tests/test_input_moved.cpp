/* An input moved away during the run (a pulled stick, a watch folder that
 * moves what it has handed over, a recorder that renames its file when
 * done) is still read to its end through the open file: the run reports
 * that the input is gone, and its whole output takes the output's name
 * all the same. Over every kind of file output that codes quickly (3GP and
 * MP4 movies, a progressive-download movie, raw AMR and MP3), the input
 * renamed once the progress shows the run under way; and a run stopped
 * after its input was moved. The outputs are read back with ffprobe and
 * decoded with ffmpeg to the ends of their tracks.
 *
 * qmkcli runs on one processor shared with busy loops, so that the run is
 * still going when its progress is seen. */
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <set>
#include <string>
#include <vector>

#include "QM_ConsoleRunner.h"
#include "QM_JobFiles.h"
#include "QM_StopRig.h"

namespace {

const std::string kDefaults = QM_SOURCE_DIR "/quirn2/core/data/defaults/";
const char kInputGone[] =
    "Couldn't find the input file defined in the job. Select a new input file.(Input/Output tab)";
const double kSeconds = 6;

qmtest::TempDir* g_dir = nullptr;

std::string at(const std::string& name) { return g_dir->file(name); }

struct Output
{
    const char* name;
    std::string job;
    const char* input;
    const char* file;
    bool video; /* the file holds a video track beside its audio */
};

std::vector<Output> outputs()
{
    return {
        {"3GP", kDefaults + "3gppr6_singlerate.xml", "clip.mp4", "out.3gp", true},
        {"progressive 3GP", at("progressive.xml"), "clip.mp4", "out.3gp", true},
        {"MP4", kDefaults + "isma.xml", "clip.mp4", "out.mp4", true},
        /* ffmpeg's AMR decoder reads no comfort-noise frames */
        {"AMR", at("amr.xml"), "speech8k.wav", "out.amr", false},
        {"MP3", kDefaults + "mp3.xml", "speech.wav", "out.mp3", false},
    };
}

/* Empty when the file's tracks each run at least `seconds` and decode
 * without an error, else what is wrong. */
std::string wholeness(const Output& o, const std::string& file, double seconds)
{
    const qmtest::TrackEnds t = qmtest::probeTrackEnds(file);
    if (!t.audio || t.video != o.video)
        return std::string("a track is missing (video ") + (t.video ? "present" : "absent") + ", audio " +
               (t.audio ? "present" : "absent") + ")";
    if (t.audioEnd < seconds || (o.video && t.videoEnd < seconds))
        return "its tracks end at " + std::to_string(t.videoEnd) + " s (video) and " + std::to_string(t.audioEnd) +
               " s (audio), short of " + std::to_string(seconds) + " s";
    const qmtest::CommandResult d =
        qmtest::run("ffmpeg -nostdin -v error -i " + shellQuoted(file) + " -map 0 -f null - 2>&1");
    if (d.exitCode != 0 || !d.out.empty())
        return "it does not decode cleanly: " + d.out;
    return std::string();
}

/* The last "progress=" of the batch lines, -1 before the first. */
int lastProgress(const std::string& log)
{
    const size_t found = log.rfind("progress=");
    return found == std::string::npos ? -1 : atoi(log.c_str() + found + 9);
}

class InputMoved : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        g_dir = new qmtest::TempDir("qm_inmoved");
        ASSERT_FALSE(g_dir->path().empty());
        const std::string made = qmtest::makeMovingClip(g_dir->path(), kSeconds, 176, 144);
        ASSERT_TRUE(made.empty()) << made;
        ffmpeg("-i " + shellQuoted(at("speech.wav")) + " -ar 8000 -ac 1 " + shellQuoted(at("speech8k.wav")));
        qmtest::jobWithoutDtx(kDefaults + "amr.xml", at("amr.xml"));
        std::string job = qmtest::readFile(kDefaults + "3gppr6_singlerate.xml");
        const std::string off = "<progressiveDownload>false</progressiveDownload>";
        ASSERT_NE(std::string::npos, job.find(off));
        job.replace(job.find(off), off.size(), "<progressiveDownload>true</progressiveDownload>");
        ASSERT_TRUE(qmtest::writeFile(at("progressive.xml"), job));
        ASSERT_EQ(0, mkdir(at("away").c_str(), 0755));
    }
    static void TearDownTestSuite()
    {
        delete g_dir;
        g_dir = nullptr;
    }
};

/* A copy of the row's input in its own folder, with the output beside
 * it: the folder then holds nothing but what the run left. */
struct Place
{
    std::string folder, input, output, away;
};

Place placeFor(const Output& o, const std::string& tag)
{
    Place p;
    p.folder = at(tag);
    EXPECT_EQ(0, mkdir(p.folder.c_str(), 0755)) << p.folder;
    const std::string input = o.input;
    p.input = p.folder + "/in" + input.substr(input.rfind('.'));
    p.output = p.folder + "/" + o.file;
    p.away = at("away/" + tag + input.substr(input.rfind('.')));
    const qmtest::CommandResult copied = qmtest::run("cp " + shellQuoted(at(o.input)) + " " + shellQuoted(p.input));
    EXPECT_EQ(0, copied.exitCode) << copied.out;
    return p;
}

std::vector<std::string> pinned(int cpu, const Output& o, const Place& p)
{
    return {"/usr/bin/taskset", "-c", std::to_string(cpu), consoleProgram(), "-j", o.job, "-i", p.input, "-o",
            p.output, "-batch"};
}

/* Moved once the progress shows the run under way and short of its end:
 * the run reads its input to the end, reports it gone, and its whole file
 * is under the output's name, alone. */
TEST_F(InputMoved, TheWholeOutputIsKeptAndTheInputReportedGone)
{
    qmtest::BusyCore busy;
    ASSERT_TRUE(busy.running());
    int index = 0;
    for (const Output& o : outputs()) {
        const Place p = placeFor(o, "run" + std::to_string(index++));
        int movedAt = -1;
        const auto moveOnce = [&](const std::string& log) {
            const int shown = lastProgress(log);
            if (shown < 10 || shown >= 90)
                return false;
            movedAt = shown;
            return rename(p.input.c_str(), p.away.c_str()) == 0;
        };
        /* Signal 0 tells nothing to the program: the move is the event. */
        const qmtest::SignalledRun run = qmtest::runSignalledWhen(pinned(busy.cpu(), o, p), at("run.log"), moveOnce,
                                                                  0, 0, 120);
        const std::string where = std::string(o.name) + ", input moved at " + std::to_string(movedAt) + " %\n" +
                                  run.log;
        ASSERT_EQ("", run.failure) << where;
        ASSERT_TRUE(run.sent) << "the run ended before its input was moved\n" << where;
        ASSERT_TRUE(WIFEXITED(run.status)) << where;
        EXPECT_EQ(1, WEXITSTATUS(run.status)) << where;
        EXPECT_NE(std::string::npos, run.log.find(std::string("[batch]error=Error: ") + kInputGone)) << where;
        EXPECT_EQ(std::string::npos, run.log.find("Encoding done.")) << where;
        EXPECT_EQ(qmtest::namesIn(p.folder), std::set<std::string>{o.file}) << where;
        EXPECT_EQ("", wholeness(o, p.output, kSeconds - 0.3)) << where;
    }
}

/* Moved, then stopped by the operator: the stopped run's file, both
 * tracks ending together, is under the output's name, and the run fails
 * as one whose input is gone. */
TEST_F(InputMoved, AStoppedRunKeepsItsFileToo)
{
    qmtest::BusyCore busy;
    ASSERT_TRUE(busy.running());
    const Output o = outputs()[0];
    const Place p = placeFor(o, "stop");
    bool moved = false;
    const auto moveThenStop = [&](const std::string& log) {
        const int shown = lastProgress(log);
        if (!moved && shown >= 10)
            moved = rename(p.input.c_str(), p.away.c_str()) == 0;
        return moved && shown >= 40;
    };
    const qmtest::SignalledRun run =
        qmtest::runSignalledWhen(pinned(busy.cpu(), o, p), at("stop.log"), moveThenStop, 0, SIGINT, 120);
    const std::string where = run.log;
    ASSERT_EQ("", run.failure) << where;
    ASSERT_TRUE(run.sent) << "the run ended before it was stopped\n" << where;
    ASSERT_TRUE(WIFEXITED(run.status)) << where;
    EXPECT_EQ(1, WEXITSTATUS(run.status)) << where;
    EXPECT_NE(std::string::npos, run.log.find("Encoding stopped.")) << where;
    EXPECT_EQ(qmtest::namesIn(p.folder), std::set<std::string>{o.file}) << where;
    EXPECT_EQ("", wholeness(o, p.output, 0.5)) << where;
    const qmtest::TrackEnds t = qmtest::probeTrackEnds(p.output);
    EXPECT_NEAR(t.videoEnd, t.audioEnd, 0.2) << where;
    EXPECT_LT(t.videoEnd, kSeconds - 0.2) << where;
}

}  // namespace
