/* A run leaves a whole file under the output's name or none: a write that
 * fails part way (a file size limit on the program, a small tmpfs where
 * one can be mounted) and a program killed at seeded moments leave no file
 * there but whole ones, and an earlier file of the name as it was; at most
 * a temporary whose name ends in ".partial" stays after a kill, none after
 * a failure. Every kind of file output is covered: 3GP and MP4 movies, a
 * progressive-download movie, raw AMR and MP3 (the QCP coder is a platform
 * library these machines lack; its writer closes its file through the same
 * path as the AMR and MP3 writers). Whole files are read
 * back with ffprobe to the ends of their tracks.
 *
 * The kills run a seeded selection of moments (QM_KILL_SEED sets the seed,
 * which is printed); QM_KILL_FULL=1 runs every moment of the family. */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "QM_ConsoleRunner.h"
#include "QM_JobFiles.h"
#include "QM_StopRig.h"

namespace {

const std::string kDefaults = QM_SOURCE_DIR "/quirn2/core/data/defaults/";
const char kEarlier[] = "an earlier result that a failed run must leave as it was\n";

qmtest::TempDir* g_dir = nullptr;

std::string at(const std::string& name) { return g_dir->file(name); }

bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

/* A kind of file output: the job, the input it codes, the output's name. */
struct Output
{
    const char* name;
    std::string job;
    const char* input;
    const char* file;
    bool video;       /* the file holds a video track beside its audio */
    int limitKiB;     /* a file size limit well below the whole file */
};

std::vector<Output> outputs()
{
    return {
        {"3GP", kDefaults + "3gppr6_singlerate.xml", "clip.mp4", "out.3gp", true, 24},
        {"progressive 3GP", at("progressive.xml"), "clip.mp4", "out.3gp", true, 24},
        {"MP4", kDefaults + "isma.xml", "clip.mp4", "out.mp4", true, 24},
        /* ffmpeg's AMR decoder reads no comfort-noise frames */
        {"AMR", at("amr.xml"), "speech8k.wav", "out.amr", false, 4},
        {"MP3", kDefaults + "mp3.xml", "speech.wav", "out.mp3", false, 16},
    };
}

std::string command(const Output& o, const std::string& folder)
{
    return shellQuoted(consoleProgram()) + " -j " + shellQuoted(o.job) + " -i " + shellQuoted(at(o.input)) +
           " -o " + shellQuoted(folder + "/" + o.file) + " -batch";
}

/* Where a whole output's tracks end (s), as ffprobe reads every packet;
 * empty when it cannot read the file. */
std::string wholeness(const Output& o, const std::string& file, double seconds)
{
    const qmtest::CommandResult r = qmtest::run(
        "ffprobe -v error -show_entries stream=codec_type:format=duration -of default=nw=1 " + shellQuoted(file) +
        " 2>&1");
    if (r.exitCode != 0)
        return "ffprobe cannot read it: " + r.out;
    if (!o.video) {
        const qmtest::CommandResult d = qmtest::run("ffmpeg -nostdin -v error -i " + shellQuoted(file) +
                                                    " -f null - 2>&1");
        if (d.exitCode != 0 || !d.out.empty())
            return "it does not decode to its end: " + d.out;
        return r.out.find("codec_type=audio") == std::string::npos ? "no audio stream: " + r.out : std::string();
    }
    const qmtest::TrackEnds t = qmtest::probeTrackEnds(file);
    if (!t.video || !t.audio)
        return "a track is missing: " + r.out;
    /* A whole run codes the input to its end; a stopped one ends both
     * tracks together. */
    if (seconds > 0 && (t.videoEnd < seconds - 0.5 || t.audioEnd < seconds - 0.5))
        return "its tracks end at " + std::to_string(t.videoEnd) + " s and " + std::to_string(t.audioEnd) +
               " s of " + std::to_string(seconds) + " s";
    const qmtest::CommandResult d =
        qmtest::run("ffmpeg -nostdin -v error -i " + shellQuoted(file) + " -map 0 -f null - 2>&1");
    if (d.exitCode != 0)
        return "it does not decode: " + d.out;
    return std::string();
}

const double kSeconds = 6;

class OutputWhole : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        g_dir = new qmtest::TempDir("qm_outwhole");
        ASSERT_FALSE(g_dir->path().empty());
        const std::string made = qmtest::makeMovingClip(g_dir->path(), kSeconds, 176, 144);
        ASSERT_TRUE(made.empty()) << made;
        ffmpeg("-i " + shellQuoted(at("speech.wav")) + " -ar 8000 -ac 1 " + shellQuoted(at("speech8k.wav")));
        qmtest::jobWithoutDtx(kDefaults + "amr.xml", at("amr.xml"));
        const qmtest::CommandResult job = qmtest::run(
            "sed 's|<progressiveDownload>false</progressiveDownload>|<progressiveDownload>true</progressiveDownload>|' " +
            shellQuoted(kDefaults + "3gppr6_singlerate.xml") + " > " + shellQuoted(at("progressive.xml")));
        ASSERT_EQ(0, job.exitCode) << job.out;
        ASSERT_NE(std::string::npos, qmtest::readFile(at("progressive.xml")).find("<progressiveDownload>true"));
    }
    static void TearDownTestSuite()
    {
        delete g_dir;
        g_dir = nullptr;
    }
};

/* Each kind of output, first whole (so the limit below is known to cut
 * it), then under a file size limit with and without an earlier file of
 * the output's name. */
TEST_F(OutputWhole, AWriteThatFailsLeavesNoFileUnderTheOutputsName)
{
    int index = 0;
    for (const Output& o : outputs()) {
        const std::string folder = at("full" + std::to_string(index++));
        ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
        const std::string file = folder + "/" + o.file;
        const qmtest::CommandResult whole = qmtest::run(command(o, folder) + " 2>&1");
        ASSERT_EQ(0, whole.exitCode) << o.name << "\n" << whole.out;
        EXPECT_EQ(qmtest::namesIn(folder), std::set<std::string>{o.file}) << o.name;
        EXPECT_EQ("", wholeness(o, file, o.video ? kSeconds : 0)) << o.name;
        struct stat st;
        ASSERT_EQ(0, stat(file.c_str(), &st));
        ASSERT_GT(st.st_size, o.limitKiB * 1024 * 2) << o.name << ": the limit would not cut it";
        ASSERT_EQ(0, unlink(file.c_str()));
        for (const bool earlier : {false, true}) {
            if (earlier) {
                ASSERT_TRUE(qmtest::writeFile(file, kEarlier));
            }
            /* The limit's signal ignored, a write past it fails as a full
             * disk's does. */
            const qmtest::CommandResult r = qmtest::run("trap '' XFSZ; ulimit -f " + std::to_string(o.limitKiB) +
                                                        " && " + command(o, folder) + " 2>&1");
            const std::string where = std::string(o.name) + (earlier ? ", earlier file" : "") + "\n" + r.out;
            EXPECT_EQ(1, r.exitCode) << where;
            EXPECT_NE(std::string::npos, r.out.find("[batch]error=Error: ")) << where;
            EXPECT_EQ(std::string::npos, r.out.find("Encoding done.")) << where;
            if (earlier) {
                EXPECT_EQ(qmtest::namesIn(folder), std::set<std::string>{o.file}) << where;
                EXPECT_EQ(kEarlier, qmtest::readFile(file)) << where;
                ASSERT_EQ(0, unlink(file.c_str()));
            } else {
                EXPECT_EQ(qmtest::namesIn(folder), std::set<std::string>{}) << where;
            }
        }
    }
}

/* A tmpfs of 300 kB under the output, in a mount namespace of the test's
 * own: the disk really fills. Skipped where mounting is not allowed. */
TEST_F(OutputWhole, AFullDiskLeavesNoFileUnderTheOutputsName)
{
    const std::string folder = at("tmpfs");
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
    const qmtest::CommandResult probe =
        qmtest::run("unshare -m sh -c 'mount -t tmpfs -o size=300k tmpfs " + folder + "' 2>&1");
    if (probe.exitCode != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here: " << probe.out;
    /* A 30 s job, far more than the disk holds. */
    ASSERT_EQ(0, mkdir(at("long").c_str(), 0755));
    const std::string made = qmtest::makeMovingClip(at("long"), 30, 176, 144);
    ASSERT_TRUE(made.empty()) << made;
    for (const bool earlier : {false, true}) {
        const std::string inside =
            "mount -t tmpfs -o size=300k tmpfs " + folder + " && " +
            (earlier ? "printf '" + std::string("earlier\\n") + "' > " + folder + "/out.3gp && " : std::string()) +
            shellQuoted(consoleProgram()) + " -j " + shellQuoted(kDefaults + "3gppr6_singlerate.xml") + " -i " +
            shellQuoted(at("long/clip.mp4")) + " -o " + folder + "/out.3gp -batch; echo status=$?; ls -A " + folder +
            "; echo listed; cat " + folder + "/out.3gp 2>/dev/null";
        const qmtest::CommandResult r = qmtest::run("unshare -m sh -c " + shellQuoted(inside) + " 2>&1");
        const std::string where = std::string(earlier ? "earlier file\n" : "\n") + r.out;
        EXPECT_NE(std::string::npos, r.out.find("status=1")) << where;
        EXPECT_NE(std::string::npos, r.out.find("Error while closing the stream.")) << where;
        EXPECT_NE(std::string::npos, r.out.find("No space left on device")) << where;
        const size_t listed = r.out.find("listed");
        const size_t status = r.out.find("status=");
        ASSERT_NE(std::string::npos, listed) << where;
        const std::string names = r.out.substr(r.out.find('\n', status) + 1, listed - r.out.find('\n', status) - 1);
        EXPECT_EQ(earlier ? "out.3gp\n" : "", names) << where;
        if (earlier) {
            EXPECT_EQ("earlier\n", r.out.substr(listed + 7)) << where;
        }
    }
}

/* The moments of the kill: how many bytes the run's file holds when the
 * program is killed, across the whole run (a moment past the file's size
 * is the run's end). */
std::vector<long> killMoments(uint64_t seed, bool full)
{
    std::vector<long> all;
    for (long bytes = 0; bytes <= 200 * 1024; bytes += 8 * 1024)
        all.push_back(bytes);
    if (full)
        return all;
    std::mt19937_64 random(seed);
    std::shuffle(all.begin(), all.end(), random);
    all.resize(4);
    return all;
}

TEST_F(OutputWhole, AKilledRunLeavesAWholeFileOrNone)
{
    const char* given = getenv("QM_KILL_SEED");
    const uint64_t seed = given ? strtoull(given, nullptr, 10) : std::random_device{}();
    const bool full = getenv("QM_KILL_FULL") && std::string(getenv("QM_KILL_FULL")) == "1";
    std::cout << "QM_KILL_SEED=" << seed << std::endl;
    const std::vector<Output> kinds = outputs();
    int index = 0;
    for (const long moment : killMoments(seed, full)) {
        for (const size_t kind : {size_t(0), size_t(1), size_t(3)}) {
            const Output& o = kinds[kind];
            for (const bool earlier : {false, true}) {
                const std::string folder = at("kill" + std::to_string(index++));
                ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
                const std::string file = folder + "/" + o.file;
                if (earlier) {
                    ASSERT_TRUE(qmtest::writeFile(file, kEarlier));
                }
                /* Killed once what the run wrote (under any name) reaches
                 * the moment's size. */
                const auto written = [&](const std::string&) {
                    long bytes = 0;
                    for (const std::string& name : qmtest::namesIn(folder)) {
                        struct stat st;
                        if (name != o.file && stat((folder + "/" + name).c_str(), &st) == 0)
                            bytes += st.st_size;
                    }
                    return bytes >= moment && (moment > 0 || !qmtest::namesIn(folder).empty());
                };
                const qmtest::SignalledRun run = qmtest::runSignalledWhen(
                    {consoleProgram(), "-j", o.job, "-i", at(o.input), "-o", file, "-batch"}, at("kill.log"), written,
                    0, SIGKILL, 120);
                const std::string where = std::string(o.name) + " killed at " + std::to_string(moment) + " bytes" +
                                          (earlier ? ", earlier file" : "") + " (QM_KILL_SEED=" + std::to_string(seed) +
                                          ")\n" + run.log;
                ASSERT_EQ("", run.failure) << where;
                bool named = false;
                for (const std::string& name : qmtest::namesIn(folder)) {
                    if (name == o.file) {
                        named = true;
                        continue;
                    }
                    /* What a kill leaves says that it is partial. */
                    EXPECT_TRUE(endsWith(name, ".partial")) << name << "\n" << where;
                }
                const bool killed = run.sent && WIFSIGNALED(run.status);
                if (!named) {
                    EXPECT_TRUE(killed && !earlier) << where;
                    continue;
                }
                const std::string bytes = qmtest::readFile(file);
                if (earlier && bytes == kEarlier) {
                    EXPECT_TRUE(killed) << where;
                    continue;
                }
                /* The run got to its end before the kill: its file is whole. */
                EXPECT_EQ("", wholeness(o, file, o.video ? kSeconds : 0)) << where;
            }
        }
    }
}

/* A stop by the operator still leaves a whole file, both tracks ending
 * together, under the output's name, and nothing else. */
TEST_F(OutputWhole, AStopStillLeavesAWholeFile)
{
    const Output o = outputs()[0];
    for (const bool earlier : {false, true}) {
        const std::string folder = at(earlier ? "stop1" : "stop0");
        ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
        const std::string file = folder + "/" + o.file;
        if (earlier) {
            ASSERT_TRUE(qmtest::writeFile(file, kEarlier));
        }
        const qmtest::SignalledRun run = qmtest::runSignalledAt(
            {consoleProgram(), "-j", o.job, "-i", at(o.input), "-o", file, "-batch"}, at("stop.log"), 40, SIGINT, 120);
        const std::string where = std::string(earlier ? "earlier file\n" : "\n") + run.log;
        ASSERT_EQ("", run.failure) << where;
        ASSERT_TRUE(WIFEXITED(run.status)) << where;
        EXPECT_EQ(0, WEXITSTATUS(run.status)) << where;
        EXPECT_EQ(qmtest::namesIn(folder), std::set<std::string>{o.file}) << where;
        EXPECT_NE(kEarlier, qmtest::readFile(file)) << where;
        EXPECT_EQ("", wholeness(o, file, 0)) << where;
        const qmtest::TrackEnds t = qmtest::probeTrackEnds(file);
        EXPECT_NEAR(t.videoEnd, t.audioEnd, 0.2) << where;
    }
}

}  // namespace
