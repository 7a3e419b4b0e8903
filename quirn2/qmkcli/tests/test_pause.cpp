/* A recording paused and resumed: both streams jump together. A camcorder's
 * MPEG-TS (H.264 + MPEG audio) paused for 61 s and for 600 s costs no idle
 * wall time: the job's wall time against its processor time is what the
 * same recording without the pause shows. A broadcast TS whose sound alone,
 * or whose pictures alone, jump a minute on and stay there costs no more
 * than three times the wall time of the recording without the jump. And a
 * job filling an hour's pause
 * of a TS or an MP4 stops at once, at a random moment of the fill, with
 * SIGTERM and SIGINT, on a processor shared with busy loops: the file is
 * whole (both tracks, ending together in the media itself as well as
 * through the edit lists, decodable) or there is none, the progress never
 * goes back, and the output library leaves no temporary files behind. Moving pictures with
 * speech throughout. */
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "QM_MpegStreams.h"
#include "QM_StopRig.h"
#include "QM_TestSupport.h"

namespace {

/* Two recordings of 3 s each, the second after the pause. */
constexpr double kPart = 3.0;
constexpr int kHourPause = 3600;

std::string g_dir;

/* out: the clip's first `seconds` as one TS (H.264 + MP2, as camcorders
 * and receivers write), the clock of the streams `kinds` ("a", "v" or
 * "av") `pause` s further on from the first of their PES at `at` s on, as a
 * recorder paused there writes it: one transport, packets in the order
 * written, the program clock stepping with both streams. (Two files put
 * one after the other by cat are two recordings joined, not a pause.) */
std::string makeSteppedTs(const std::string& clip, double seconds, const std::string& out, const std::string& kinds,
                          double at, int pause)
{
    const std::string codecs = " -c:v libx264 -preset veryfast -g 25 -bf 2 -c:a mp2 -b:a 128k -muxdelay 0 -muxpreload 0";
    const qmtest::CommandResult r = qmtest::run("ffmpeg -v error -y -i '" + clip + "' -t " + std::to_string(seconds) +
                                                codecs + " '" + out + "' 2>&1");
    if (r.exitCode != 0 || pause == 0)
        return r.exitCode == 0 ? out : std::string();
    std::string bytes = qmtest::readFile(out);
    const char kind = kinds == "a" ? 'a' : 'v';
    const std::vector<qmtest::PesStamp> stamps = qmtest::pesStamps(bytes);
    int64_t first = -1;
    size_t from = 0;
    for (const qmtest::PesStamp& st : stamps) {
        if (st.kind != kind)
            continue;
        if (first < 0)
            first = st.pts;
        if (st.pts >= first + static_cast<int64_t>(at * 90000)) {
            from = st.unit;
            break;
        }
    }
    if (from == 0)
        return std::string();
    qmtest::stepMpegClock(bytes, from, kinds, static_cast<int64_t>(pause) * 90000);
    return qmtest::writeFile(out, bytes) ? out : std::string();
}

/* dir/paused<P>.ts: the clip's 6 s recorded with a pause of P s after the
 * first 3 s. P = 0: the same recording without a pause. */
std::string makePausedTs(int pause)
{
    return makeSteppedTs(g_dir + "/clip.mp4", 2 * kPart, g_dir + "/paused" + std::to_string(pause) + ".ts", "av",
                         kPart, pause);
}

/* dir/paused<P>.mp4: the clip with both streams P s later from 3 s on
 * (H.264 + AAC; the MP4 gives the last picture and the last audio frame
 * before the pause the pause's length). */
std::string makePausedMp4(int pause)
{
    const std::string out = g_dir + "/paused" + std::to_string(pause) + ".mp4";
    const std::string shift = "+gte(T," + std::to_string(kPart) + ")*" + std::to_string(pause) + "/TB";
    const qmtest::CommandResult r = qmtest::run(
        "ffmpeg -v error -y -i '" + g_dir + "/clip.mp4' -filter_complex \"[0:v]setpts='PTS" + shift +
        "'[v];[0:a]asetpts='PTS" + shift + "'[a]\" -map '[v]' -map '[a]' -fps_mode passthrough -c:v libx264 -preset "
        "veryfast -g 25 -c:a aac -b:a 64k '" + out + "' 2>&1");
    return r.exitCode == 0 ? out : std::string();
}

/* Each track's duration as ffprobe gives it. */
struct Durations
{
    double video = -1, audio = -1;
};

Durations probeDurations(const std::string& file)
{
    Durations d;
    const qmtest::CommandResult r = qmtest::run("ffprobe -v error -show_entries stream=codec_type,duration -of "
                                                "csv=p=0 '" + file + "' 2>/dev/null");
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        char type[16] = {0};
        double duration = -1;
        if (sscanf(line.c_str(), "%15[a-z],%lf", type, &duration) != 2)
            continue;
        if (strcmp(type, "video") == 0 && d.video < 0)
            d.video = duration;
        else if (strcmp(type, "audio") == 0 && d.audio < 0)
            d.audio = duration;
    }
    return d;
}

class PausedRecording : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/qm_pause_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        g_dir = pattern;
        const std::string made = qmtest::makeMovingClip(g_dir, 2 * kPart, 320, 240);
        ASSERT_TRUE(made.empty()) << made;
    }
    static void TearDownTestSuite() { qmtest::run("rm -rf '" + g_dir + "'"); }
};

/* One whole run: its wall time and the processor time it used. */
struct Timed
{
    int status = -1;
    double wall = 0;
    double processor = 0;
    std::string log;
};

Timed runTimed(const std::string& input, const std::string& output)
{
    Timed t;
    std::vector<std::string> command = {"./qmkcli", "-j", "defaults/3gppr6_singlerate.xml", "-i", input, "-o",
                                        output, "-batch"};
    const std::string log = output + ".log";
    const auto begun = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (qmtest::spawnLogged(command, log, &pid) != 0)
        return t;
    struct rusage usage;
    memset(&usage, 0, sizeof usage);
    int status = 0;
    if (wait4(pid, &status, 0, &usage) != pid)
        return t;
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    t.status = status;
    t.processor = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + usage.ru_stime.tv_sec +
                  usage.ru_stime.tv_usec * 1e-6;
    t.log = qmtest::readFile(log);
    return t;
}

/* A pause costs the silence coded into it, not waiting: the paused run's
 * wall time per processor second stays what the unpaused run's is (a run
 * that waits shows many wall seconds per processor second, however busy
 * the machine). Both tracks hold the whole recording, pause included. */
TEST_F(PausedRecording, CostsNoIdleTime)
{
    const std::string plain = makePausedTs(0);
    ASSERT_FALSE(plain.empty());
    const Timed base = runTimed(plain, g_dir + "/plain.3gp");
    ASSERT_TRUE(WIFEXITED(base.status) && WEXITSTATUS(base.status) == 0) << base.log;
    ASSERT_GT(base.processor, 0);
    const double baseRatio = base.wall / base.processor;
    for (const int pause : {61, 600}) {
        const std::string input = makePausedTs(pause);
        ASSERT_FALSE(input.empty()) << pause;
        const std::string out = g_dir + "/paused" + std::to_string(pause) + ".3gp";
        const Timed run = runTimed(input, out);
        ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.log;
        ASSERT_GT(run.processor, 0);
        const double ratio = run.wall / run.processor;
        EXPECT_LT(ratio, 3 * std::max(1.0, baseRatio))
            << pause << " s pause: " << run.wall << " s wall for " << run.processor << " s of processor time; "
            << "without the pause " << base.wall << " s for " << base.processor << " s";
        const Durations d = probeDurations(out);
        EXPECT_NEAR(2 * kPart + pause, d.video, 0.1) << out;
        EXPECT_NEAR(2 * kPart + pause, d.audio, 0.1) << out;
        std::printf("%d s pause: %.2f s wall, %.2f s processor; without it %.2f s wall, %.2f s processor; "
                    "video %.3f s, audio %.3f s\n",
                    pause, run.wall, run.processor, base.wall, base.processor, d.video, d.audio);
    }
}

/* ---- one stream paused ---- */

/* A recording of 3 s and 12 s whose second part has one stream's times
 * further on (a broadcast whose sound runs on a minute ahead of its
 * pictures, or the reverse) and stays so; the other stream goes on. The
 * part after the jump is longer than the file source lets one stream run
 * ahead of the other, so that the stream at the gap waits there for the
 * other. */
constexpr double kFirstPart = 3.0;
constexpr double kSecondPart = 12.0;
constexpr int kOneStreamPause = 60;

std::string g_oneDir;

class OneStreamPause : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/qm_one_pause_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        g_oneDir = pattern;
        const std::string made = qmtest::makeMovingClip(g_oneDir, kFirstPart + kSecondPart, 320, 240);
        ASSERT_TRUE(made.empty()) << made;
    }
    static void TearDownTestSuite() { qmtest::run("rm -rf '" + g_oneDir + "'"); }
};

/* dir/<name>.ts: the clip as a TS whose stream `stream` ("v" or "a") runs
 * `pause` s further on from kFirstPart on, packets in the order the
 * recorder wrote them; no stream: the same recording without a pause. */
std::string makeOneStreamPausedTs(const std::string& name, const char* stream, int pause)
{
    return makeSteppedTs(g_oneDir + "/clip.mp4", kFirstPart + kSecondPart, g_oneDir + "/" + name + ".ts",
                         stream ? stream : "av", kFirstPart, stream ? pause : 0);
}

/* The stream that jumps waits at its gap while the other goes on, and
 * neither waits for the other's next delivery: the run takes no more than
 * three times the wall time of the same recording without the jump. The
 * jumping stream keeps its pause (the pictures' last one held, the sound's
 * gap silent), the other its own length. */
TEST_F(OneStreamPause, CostsNoIdleTime)
{
    const std::string plain = makeOneStreamPausedTs("plain", nullptr, 0);
    ASSERT_FALSE(plain.empty());
    const Timed base = runTimed(plain, g_oneDir + "/plain.3gp");
    ASSERT_TRUE(WIFEXITED(base.status) && WEXITSTATUS(base.status) == 0) << base.log;
    const double whole = kFirstPart + kSecondPart;
    for (const char* stream : {"a", "v"}) {
        const std::string name = std::string(stream) + "_paused";
        const std::string input = makeOneStreamPausedTs(name, stream, kOneStreamPause);
        ASSERT_FALSE(input.empty()) << stream;
        const std::string out = g_oneDir + "/" + name + ".3gp";
        const Timed run = runTimed(input, out);
        ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.log;
        EXPECT_LT(run.wall, 3 * base.wall)
            << (*stream == 'a' ? "sound" : "pictures") << " paused: " << run.wall << " s wall for " << run.processor
            << " s of processor time; without the pause " << base.wall << " s for " << base.processor << " s";
        const Durations d = probeDurations(out);
        const bool sound = *stream == 'a';
        EXPECT_NEAR(sound ? whole : whole + kOneStreamPause, d.video, 0.1) << out;
        EXPECT_NEAR(sound ? whole + kOneStreamPause : whole, d.audio, 0.1) << out;
        std::printf("%s paused %d s: %.2f s wall, %.2f s processor; without it %.2f s wall, %.2f s processor; "
                    "video %.3f s, audio %.3f s\n",
                    sound ? "sound" : "pictures", kOneStreamPause, run.wall, run.processor, base.wall, base.processor,
                    d.video, d.audio);
    }
}

struct StopRow
{
    const char* container;
    int signal;
};

class StopInPause : public PausedRecording, public testing::WithParamInterface<StopRow>
{
};

void PrintTo(const StopRow& row, std::ostream* os)
{
    *os << row.container << "_" << strsignal(row.signal);
}

/* An hour's pause: the sound's silence is being coded when the stop comes,
 * at a moment drawn at random from 2 s to 8 s after the run shows its
 * first progress (the 3 s before the pause take a fraction of that on the
 * shared processor, the hour's silence many times more). The moment is
 * drawn in time, not in progress: the progress shows what the file holds,
 * which stays at the pause's start while the pictures wait there. */
TEST_P(StopInPause, EndsAtOnceWithAWholeFileOrNone)
{
    const StopRow row = GetParam();
    const std::string input =
        std::string(row.container) == "ts" ? makePausedTs(kHourPause) : makePausedMp4(kHourPause);
    ASSERT_FALSE(input.empty());
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    const double delay = std::uniform_real_distribution<double>(2.0, 8.0)(random);
    SCOPED_TRACE(testing::Message() << "seed " << seed << ", stopped " << delay << " s after the first progress");
    qmtest::BusyCore busy;
    ASSERT_TRUE(busy.running());
    const std::string base = g_dir + "/stop_" + row.container + "_" + std::to_string(row.signal);
    const std::string out = base + ".3gp";
    const std::string temporary = base + "_tmp";
    ASSERT_EQ(0, mkdir(temporary.c_str(), 0700));
    const auto progressShown = [](const std::string& text) { return text.find("progress=") != std::string::npos; };
    const qmtest::SignalledRun run = qmtest::runSignalledWhen(
        {"/usr/bin/env", "TMPDIR=" + temporary, "/usr/bin/taskset", "-c", std::to_string(busy.cpu()), "./qmkcli",
         "-j", "defaults/3gppr6_singlerate.xml", "-i", input, "-o", out, "-batch"},
        base + ".log", progressShown, delay, row.signal, 240);
    ASSERT_TRUE(run.failure.empty()) << run.failure << "\n" << run.log;
    ASSERT_TRUE(run.sent) << "the job ended before it was stopped\n" << run.log;
    ASSERT_TRUE(WIFEXITED(run.status)) << run.log;
    EXPECT_EQ(0, WEXITSTATUS(run.status)) << run.log;
    EXPECT_NE(std::string::npos, run.log.find("Encoding stopped.")) << run.log;
    EXPECT_LT(run.exitSeconds, 2.0 * qmtest::kTimeFactor) << run.log;
    EXPECT_EQ("", qmtest::progressWentBack(run.log)) << run.log;
    const qmtest::CommandResult left = qmtest::run("ls -A '" + temporary + "'");
    EXPECT_EQ("", left.out) << "temporary files left in " << temporary;

    struct stat status;
    if (stat(out.c_str(), &status) != 0) {
        EXPECT_NE(std::string::npos, run.log.find("no output file was written")) << run.log;
        std::printf("%s %s %.2f s in: exit %.3f s after the signal, no file\n", row.container,
                    strsignal(row.signal), delay, run.exitSeconds);
        return;
    }
    const Durations d = probeDurations(out);
    ASSERT_GT(d.video, 0) << out << "\n" << run.log;
    ASSERT_GT(d.audio, 0) << out << "\n" << run.log;
    EXPECT_NEAR(d.video, d.audio, 0.1) << out;
    /* The tracks end together in the media itself, not only through the
     * edit lists: no minutes of the pause's silence past the pictures for
     * a player that ignores them (the sound's priming aside). */
    const qmtest::MediaEnds m = qmtest::probeMediaEnds(out);
    ASSERT_TRUE(m.video && m.audio && m.audioFrame > 0) << "media of " << out;
    EXPECT_NEAR(m.videoEnd, m.audioEnd - m.priming, m.audioFrame + 0.001)
        << "without the edit lists the pictures end at " << m.videoEnd << " s, the audio at " << m.audioEnd
        << " s (" << m.priming << " s of it priming)";
    const qmtest::CommandResult decode = qmtest::run("ffmpeg -v error -i '" + out + "' -f null - 2>&1");
    EXPECT_EQ(0, decode.exitCode) << decode.out;
    EXPECT_EQ("", decode.out) << out;
    std::printf("%s %s %.2f s in: exit %.3f s after the signal, video %.3f s, audio %.3f s; media: video %.3f s, "
                "audio %.3f s (priming %.3f s), %lld bytes\n",
                row.container, strsignal(row.signal), delay, run.exitSeconds, d.video, d.audio, m.videoEnd,
                m.audioEnd, m.priming, static_cast<long long>(status.st_size));
}

INSTANTIATE_TEST_SUITE_P(HourPause, StopInPause,
                         testing::Values(StopRow{"ts", SIGTERM}, StopRow{"ts", SIGINT}, StopRow{"mp4", SIGTERM},
                                         StopRow{"mp4", SIGINT}),
                         [](const testing::TestParamInfo<StopRow>& info) {
                             return std::string(info.param.container) + "_" +
                                    (info.param.signal == SIGINT ? "SIGINT" : "SIGTERM");
                         });

} // namespace
