/* A stopped job ends at once with a complete file whose two tracks end
 * together, in the media itself and not only through the edit lists, and
 * whose progress never went back: qmkcli on one processor shared with two
 * busy loops, stopped with SIGINT and with SIGTERM (the batch window's
 * request) at a random point of a moving clip with speech, MP4 and MKV,
 * through the 3GPP (also with hint tracks) and ISMA default jobs; and
 * stopped in its first moments, when one stream may have
 * nothing coded yet: the tracks still end together, or no file is left and
 * a line says that nothing was encoded. The same from the moment the
 * process starts, while its libraries load. And the job goes by the name
 * qmkcli from start to end. */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <random>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QM_ProcessFiles.h"
#include "QM_StopRig.h"
#include "QM_TestSupport.h"

namespace {

constexpr double kClipSeconds = 5.0;

std::string g_dir;

struct Row
{
    const char* job;
    const char* extension;
    const char* container;
    int signal;
};

void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.job << "_" << row.container << "_" << strsignal(row.signal);
}

/* qmkcli pinned to the busy processor, signalled once its progress (where
 * every stream of the file has got) passes `percent`. */
qmtest::SignalledRun runAndStop(int cpu, const std::vector<std::string>& arguments, const std::string& log, int signal,
                                int percent)
{
    std::vector<std::string> all = {"/usr/bin/taskset", "-c", std::to_string(cpu), "./qmkcli"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    all.push_back("-batch");
    qmtest::SignalledRun result = qmtest::runSignalledAt(all, log, percent, signal, 120);
    if (result.failure.empty() && !result.sent)
        result.failure = "the job ended before it was stopped";
    return result;
}

class StopRun : public testing::TestWithParam<Row>
{
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/qm_stop_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        g_dir = pattern;
        const std::string made = qmtest::makeMovingClip(g_dir, kClipSeconds, 320, 240);
        ASSERT_TRUE(made.empty()) << made;
        /* The 3GPP job writing hint tracks for streaming servers. */
        const qmtest::CommandResult hinted =
            qmtest::run("sed 's|<hinted>false</hinted>|<hinted>true</hinted>|' defaults/3gppr6_singlerate.xml > '" +
                        g_dir + "/3gppr6_hinted.xml'");
        ASSERT_EQ(0, hinted.exitCode) << hinted.out;
    }
    static void TearDownTestSuite() { qmtest::run("rm -rf '" + g_dir + "'"); }
};

/* A shipped job, or one the suite made beside its clip. */
std::string jobPath(const std::string& job)
{
    const std::string made = g_dir + "/" + job + ".xml";
    struct stat status;
    return stat(made.c_str(), &status) == 0 ? made : "defaults/" + job + ".xml";
}

/* Stopped at a progress drawn at random: each track of the file ends
 * where the other does in the media itself, as a player or a streaming
 * server that ignores edit lists reads it (the audio's priming, which
 * every coded sound has, aside), and the progress never goes back. */
TEST_P(StopRun, EndsAtOnceWithBothTracksTogether)
{
    const Row row = GetParam();
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    const int percent = std::uniform_int_distribution<int>(20, 75)(random);
    SCOPED_TRACE(testing::Message() << "seed " << seed << ", stopped at " << percent << " %");
    qmtest::BusyCore busy;
    ASSERT_TRUE(busy.running());
    const std::string base = g_dir + "/" + row.job + "_" + row.container + "_" + std::to_string(row.signal);
    const std::string out = base + "." + row.extension;
    const qmtest::SignalledRun run = runAndStop(busy.cpu(),
                                      {"-j", jobPath(row.job), "-i", g_dir + "/clip." + row.container, "-o", out},
                                      base + ".log", row.signal, percent);
    ASSERT_TRUE(run.failure.empty()) << run.failure << "\n" << run.log;
    ASSERT_TRUE(WIFEXITED(run.status)) << run.log;
    EXPECT_EQ(0, WEXITSTATUS(run.status)) << run.log;
    EXPECT_NE(std::string::npos, run.log.find("Encoding stopped.")) << run.log;
    EXPECT_LT(run.exitSeconds, 2.0 * qmtest::kTimeFactor) << run.log;

    const qmtest::TrackEnds t = qmtest::probeTrackEnds(out);
    ASSERT_TRUE(t.video && t.audio) << "tracks of " << out;
    EXPECT_NEAR(t.videoEnd, t.audioEnd, 0.1) << "pictures end at " << t.videoEnd << " s, audio at " << t.audioEnd;
    EXPECT_GT(t.videoEnd, 0.5);
    EXPECT_LT(t.videoEnd, kClipSeconds - 0.2);

    // The last progress line shows what the file holds (to the percent and
    // a picture).
    const size_t at = run.log.rfind("progress=");
    ASSERT_NE(std::string::npos, at);
    const double shown = atoi(run.log.c_str() + at + 9) * kClipSeconds / 100;
    EXPECT_NEAR(shown, std::min(t.videoEnd, t.audioEnd), kClipSeconds / 100 + 0.1)
        << "the last progress line shows " << shown << " s, pictures end at " << t.videoEnd << " s, audio at "
        << t.audioEnd;
    EXPECT_EQ("", qmtest::progressWentBack(run.log)) << run.log;

    const qmtest::MediaEnds m = qmtest::probeMediaEnds(out);
    ASSERT_TRUE(m.video && m.audio && m.audioFrame > 0) << "media of " << out;
    EXPECT_NEAR(m.videoEnd, m.audioEnd - m.priming, m.audioFrame + 0.001)
        << "without the edit lists the pictures end at " << m.videoEnd << " s, the audio at " << m.audioEnd
        << " s (" << m.priming << " s of it priming)";
    std::printf("%s %s %s at %d %%: exit %.3f s after the signal, video %.3f s, audio %.3f s; media: video %.3f s, "
                "audio %.3f s (priming %.3f s)\n",
                row.job, row.container, strsignal(row.signal), percent, run.exitSeconds, t.videoEnd, t.audioEnd,
                m.videoEnd, m.audioEnd, m.priming);
}

const Row kRows[] = {
    {"3gppr6_singlerate", "3gp", "mp4", SIGINT}, {"3gppr6_singlerate", "3gp", "mp4", SIGTERM},
    {"3gppr6_singlerate", "3gp", "mkv", SIGINT}, {"3gppr6_singlerate", "3gp", "mkv", SIGTERM},
    {"isma", "mp4", "mp4", SIGINT},              {"isma", "mp4", "mp4", SIGTERM},
    {"isma", "mp4", "mkv", SIGINT},              {"isma", "mp4", "mkv", SIGTERM},
    {"3gppr6_hinted", "3gp", "mp4", SIGINT},     {"3gppr6_hinted", "3gp", "mp4", SIGTERM},
};

std::string rowName(const testing::TestParamInfo<Row>& info)
{
    return std::string(info.param.job) + "_" + info.param.container + "_" +
           (info.param.signal == SIGINT ? "SIGINT" : "SIGTERM");
}

INSTANTIATE_TEST_SUITE_P(DefaultJobs, StopRun, testing::ValuesIn(kRows), rowName);

/* A two-pass job stopped in its second pass: the batch lines count the
 * first pass as 0 to 50 and the second as 50 to 100, the last line after
 * the stop too, so the progress never goes back; that line shows what the
 * file holds, in the second half. */
TEST(TwoPassStop, TheProgressNeverGoesBack)
{
    char pattern[] = "/tmp/qm_twopass_stop_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::string dir = pattern;
    const std::string made = qmtest::makeMovingClip(dir, kClipSeconds, 320, 240);
    ASSERT_TRUE(made.empty()) << made;
    std::string job = qmtest::readFile("defaults/3gppr6_singlerate.xml");
    const std::string one = "<numberOfPass>1</numberOfPass>";
    ASSERT_NE(std::string::npos, job.find(one));
    job.replace(job.find(one), one.size(), "<numberOfPass>2</numberOfPass>");
    ASSERT_TRUE(qmtest::writeFile(dir + "/two_pass.xml", job));

    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    const int percent = std::uniform_int_distribution<int>(60, 90)(random);
    SCOPED_TRACE(testing::Message() << "seed " << seed << ", stopped at " << percent << " %");
    qmtest::BusyCore busy;
    ASSERT_TRUE(busy.running());
    const std::string out = dir + "/out.3gp";
    const qmtest::SignalledRun run =
        runAndStop(busy.cpu(), {"-j", dir + "/two_pass.xml", "-i", dir + "/clip.mp4", "-o", out}, dir + "/run.log",
                   SIGINT, percent);
    ASSERT_TRUE(run.failure.empty()) << run.failure << "\n" << run.log;
    ASSERT_TRUE(WIFEXITED(run.status)) << run.log;
    EXPECT_EQ(0, WEXITSTATUS(run.status)) << run.log;
    EXPECT_NE(std::string::npos, run.log.find("Encoding stopped.")) << run.log;
    EXPECT_EQ("", qmtest::progressWentBack(run.log)) << run.log;

    const qmtest::TrackEnds t = qmtest::probeTrackEnds(out);
    ASSERT_TRUE(t.video && t.audio) << "tracks of " << out << "\n" << run.log;
    const size_t at = run.log.rfind("progress=");
    ASSERT_NE(std::string::npos, at);
    const int last = atoi(run.log.c_str() + at + 9);
    const double shown = (last - 50) * 2 * kClipSeconds / 100;
    EXPECT_NEAR(shown, std::min(t.videoEnd, t.audioEnd), 2 * kClipSeconds / 100 + 0.1)
        << "the last progress line shows " << last << " %, pictures end at " << t.videoEnd << " s, audio at "
        << t.audioEnd << "\n" << run.log;
    qmtest::run("rm -rf '" + dir + "'");
}

/* ---- stops in the first moments ---- */

/* Long enough that no run on the shared processor ends before its stop. */
constexpr double kEarlyClipSeconds = 20.0;

std::string g_earlyDir;

struct EarlyRow
{
    const char* job;
    int signal;
    double delay; /* seconds after the first progress line */
};

void PrintTo(const EarlyRow& row, std::ostream* os)
{
    *os << row.job << "_" << strsignal(row.signal) << "_" << row.delay;
}

/* The time the last "Encoding: <time> / <duration>" line shows (seconds),
 * -1 without one. */
double lastProgressTime(const std::string& log)
{
    const size_t at = log.rfind("Encoding: ");
    int hours = 0, minutes = 0;
    double seconds = 0;
    if (at == std::string::npos || sscanf(log.c_str() + at + 10, "%d:%d:%lf", &hours, &minutes, &seconds) != 3)
        return -1;
    return hours * 3600.0 + minutes * 60.0 + seconds;
}

/* Each track's duration as ffprobe gives it, its packets and the picture
 * rate. */
struct Tracks
{
    double video = -1, audio = -1;
    int videoPackets = 0, audioPackets = 0;
    double pictureRate = 0;
};

Tracks probeTracks(const std::string& file)
{
    Tracks t;
    const qmtest::CommandResult r =
        qmtest::run("ffprobe -v error -count_packets -show_entries stream=codec_type,duration,nb_read_packets,"
                    "avg_frame_rate -of csv=p=0 '" + file + "' 2>/dev/null");
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        char type[16] = {0};
        int num = 0, den = 0, packets = 0;
        double duration = -1;
        /* codec_type,avg_frame_rate,duration,nb_read_packets */
        if (sscanf(line.c_str(), "%15[a-z],%d/%d,%lf,%d", type, &num, &den, &duration, &packets) != 5)
            continue;
        if (strcmp(type, "video") == 0 && t.video < 0) {
            t.video = duration;
            t.videoPackets = packets;
            t.pictureRate = den > 0 ? static_cast<double>(num) / den : 0;
        } else if (strcmp(type, "audio") == 0 && t.audio < 0) {
            t.audio = duration;
            t.audioPackets = packets;
        }
    }
    return t;
}

class EarlyStop : public testing::TestWithParam<EarlyRow>
{
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/qm_early_stop_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        g_earlyDir = pattern;
        const std::string made = qmtest::makeMovingClip(g_earlyDir, kEarlyClipSeconds, 320, 240);
        ASSERT_TRUE(made.empty()) << made;
    }
    static void TearDownTestSuite() { qmtest::run("rm -rf '" + g_earlyDir + "'"); }
};

/* Whatever the moment the stop lands on (on a loaded processor the
 * pictures may not have reached their coder yet), the result is one of
 * two: both tracks, ending within 100 ms of each other, or no file and a
 * line that says nothing was encoded. Either way the last progress line
 * shows what the file holds. */
TEST_P(EarlyStop, LeavesBothTracksTogetherOrNoFile)
{
    const EarlyRow row = GetParam();
    qmtest::BusyCore busy;
    ASSERT_TRUE(busy.running());
    const std::string base = g_earlyDir + "/" + row.job + "_" + std::to_string(row.signal) + "_" +
                             std::to_string(static_cast<int>(row.delay * 1000));
    const std::string out = base + ".3gp";
    const std::vector<std::string> command = {"/usr/bin/taskset", "-c", std::to_string(busy.cpu()), "./qmkcli",
                                              "-j", std::string("defaults/") + row.job + ".xml", "-i",
                                              g_earlyDir + "/clip.mp4", "-o", out};
    const auto progressShown = [](const std::string& text) { return text.find("Encoding: ") != std::string::npos; };
    const qmtest::SignalledRun run =
        qmtest::runSignalledWhen(command, base + ".log", progressShown, row.delay, row.signal, 120);
    ASSERT_TRUE(run.failure.empty()) << run.failure << "\n" << run.log;
    ASSERT_TRUE(run.sent) << "the job ended before it was stopped\n" << run.log;
    ASSERT_TRUE(WIFEXITED(run.status)) << run.log;
    EXPECT_EQ(0, WEXITSTATUS(run.status)) << run.log;
    EXPECT_NE(std::string::npos, run.log.find("Encoding stopped.")) << run.log;
    const double shown = lastProgressTime(run.log);
    ASSERT_GE(shown, 0) << run.log;
    EXPECT_EQ("", qmtest::progressWentBack(run.log)) << run.log;

    struct stat status;
    if (stat(out.c_str(), &status) != 0) {
        EXPECT_NE(std::string::npos,
                  run.log.find("Warning: Encoding was stopped before anything was encoded: no output file was written."))
            << run.log;
        EXPECT_EQ(0.0, shown) << run.log;
        std::printf("%s %s %.2f s: no file, last progress %.3f s\n", row.job, strsignal(row.signal), row.delay, shown);
        return;
    }
    EXPECT_EQ(std::string::npos, run.log.find("before anything was encoded")) << run.log;
    const Tracks t = probeTracks(out);
    ASSERT_GT(t.videoPackets, 0) << out << "\n" << run.log;
    ASSERT_GT(t.audioPackets, 0) << out << "\n" << run.log;
    ASSERT_GT(t.pictureRate, 0) << out;
    EXPECT_GT(t.video, 0) << out;
    EXPECT_NEAR(t.video, t.audio, 0.1) << "video " << t.video << " s, audio " << t.audio << " s\n" << run.log;
    EXPECT_NEAR(shown, std::max(t.video, t.audio), 1.0 / t.pictureRate)
        << "the last progress line shows " << shown << " s, the file holds video " << t.video << " s, audio "
        << t.audio << " s";
    std::printf("%s %s %.2f s: video %.3f s (%d), audio %.3f s (%d), last progress %.3f s\n", row.job,
                strsignal(row.signal), row.delay, t.video, t.videoPackets, t.audio, t.audioPackets, shown);
}

/* Both signals at each moment; the two stop the run alike, so each takes
 * one job: H.264 with AAC (a primed coder, whose first units start before
 * the input does) and MPEG-4 with AMR. */
std::vector<EarlyRow> earlyRows()
{
    std::vector<EarlyRow> rows;
    for (double delay : {0.0, 0.15, 0.3, 0.5}) {
        rows.push_back(EarlyRow{"3gppr6_singlerate", SIGTERM, delay});
        rows.push_back(EarlyRow{"3gppr5", SIGINT, delay});
    }
    return rows;
}

std::string earlyRowName(const testing::TestParamInfo<EarlyRow>& info)
{
    return std::string(info.param.job) + "_" + (info.param.signal == SIGINT ? "SIGINT" : "SIGTERM") + "_" +
           std::to_string(static_cast<int>(info.param.delay * 1000)) + "ms";
}

INSTANTIATE_TEST_SUITE_P(FirstMoments, EarlyStop, testing::ValuesIn(earlyRows()), earlyRowName);

/* ---- stops while the program starts ---- */

std::string g_startDir;
std::string g_phoneClip;

class StartUpStop : public testing::TestWithParam<double>
{
protected:
    /* A phone's clip: HEVC with AAC where ffmpeg can make HEVC, else the
     * H.264 clip. */
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/qm_start_stop_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        g_startDir = pattern;
        const std::string made = qmtest::makeMovingClip(g_startDir, 10.0, 640, 360);
        ASSERT_TRUE(made.empty()) << made;
        g_phoneClip = g_startDir + "/clip.mp4";
        const qmtest::CommandResult hevc =
            qmtest::run("ffmpeg -v error -y -i '" + g_phoneClip + "' -c:v libx265 -preset ultrafast -x265-params "
                        "log-level=error -tag:v hvc1 -c:a copy '" + g_startDir + "/phone.mp4' 2>&1");
        if (hevc.exitCode == 0)
            g_phoneClip = g_startDir + "/phone.mp4";
    }
    static void TearDownTestSuite() { qmtest::run("rm -rf '" + g_startDir + "'"); }
};

/* A stop from the program's first moments (its libraries still loading,
 * the job being read, the session being built) ends the run as a later
 * stop does: exit 0 with the stop's line, and no file or a whole one. The
 * delay counts from the start of the process (its first instructions hold
 * the stop signals back: a signal before them would end any program), on
 * a processor shared with busy loops; the program is started there
 * directly (the affinity is inherited), so that the signal finds it and
 * not a program before it. */
TEST_P(StartUpStop, EndsAsALaterStopDoes)
{
    const double delay = GetParam();
    qmtest::BusyCore busy;
    ASSERT_TRUE(busy.running());
    const std::string base = g_startDir + "/start_" + std::to_string(static_cast<int>(delay * 1000));
    const std::string out = base + ".3gp";
    const std::vector<std::string> command = {"./qmkcli", "-j", "defaults/3gppr6_singlerate.xml", "-i", g_phoneClip,
                                              "-o", out};
    const auto started = [](const std::string&, pid_t pid) { return qmtest::handlesSignal(pid, SIGINT); };
    qmtest::SignalledRun run;
    {
        qmtest::PinnedProcess pinned(busy.cpu());
        run = qmtest::runSignalledWhen(command, base + ".log", started, delay, SIGINT, 120);
    }
    ASSERT_TRUE(run.failure.empty()) << run.failure << "\n" << run.log;
    ASSERT_TRUE(run.sent) << "the job ended before it was stopped\n" << run.log;
    ASSERT_TRUE(WIFEXITED(run.status)) << "ended by signal " << (WIFSIGNALED(run.status) ? WTERMSIG(run.status) : 0)
                                       << "\n" << run.log;
    EXPECT_EQ(0, WEXITSTATUS(run.status)) << run.log;
    EXPECT_NE(std::string::npos, run.log.find("Encoding stopped.")) << run.log;
    EXPECT_EQ("", qmtest::progressWentBack(run.log)) << run.log;

    struct stat status;
    if (stat(out.c_str(), &status) != 0) {
        EXPECT_NE(std::string::npos,
                  run.log.find("Warning: Encoding was stopped before anything was encoded: no output file was written."))
            << run.log;
        std::printf("stop %.2f s after start: no file\n", delay);
        return;
    }
    EXPECT_EQ(std::string::npos, run.log.find("before anything was encoded")) << run.log;
    const Tracks t = probeTracks(out);
    EXPECT_GT(t.videoPackets, 0) << out << "\n" << run.log;
    EXPECT_GT(t.audioPackets, 0) << out << "\n" << run.log;
    EXPECT_NEAR(t.video, t.audio, 0.1) << "video " << t.video << " s, audio " << t.audio << " s\n" << run.log;
    const qmtest::CommandResult decode = qmtest::run("ffmpeg -v error -i '" + out + "' -f null - 2>&1");
    EXPECT_EQ(0, decode.exitCode) << decode.out;
    EXPECT_EQ("", decode.out) << out;
    std::printf("stop %.2f s after start: video %.3f s (%d), audio %.3f s (%d)\n", delay, t.video, t.videoPackets,
                t.audio, t.audioPackets);
}

INSTANTIATE_TEST_SUITE_P(AfterStart, StartUpStop, testing::Values(0.05, 0.2, 0.5, 1.0),
                         [](const testing::TestParamInfo<double>& info) {
                             return std::to_string(static_cast<int>(info.param * 1000)) + "ms";
                         });

/* A running job goes by the program's name: ps, pidof and process
 * monitors find it as "qmkcli", not by the name of the file the starter
 * runs. Looked at once the job reports progress, then stopped. */
TEST(RunningJob, GoesByTheProgramsName)
{
    char pattern[] = "/tmp/qm_name_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::string dir = pattern;
    const std::string made = qmtest::makeMovingClip(dir, kClipSeconds, 320, 240);
    ASSERT_TRUE(made.empty()) << made;
    const std::string log = dir + "/run.log";
    std::vector<std::string> command = {"./qmkcli", "-batch", "-j", "defaults/3gppr6_singlerate.xml",
                                        "-i", dir + "/clip.mp4", "-o", dir + "/out.3gp"};
    pid_t pid = 0;
    ASSERT_EQ(0, qmtest::spawnLogged(command, log, &pid));

    /* Polled until the job reports progress while it still runs. */
    int status = 0;
    bool running = false;
    while (!running && waitpid(pid, &status, WNOHANG) == 0) {
        running = qmtest::readFile(log).find("progress=") != std::string::npos;
        if (!running)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    /* Whether a list of process numbers holds the job's. */
    const auto lists = [pid](const std::string& numbers) {
        std::istringstream words(numbers);
        for (long each = 0; words >> each;)
            if (each == pid)
                return true;
        return false;
    };
    std::string comm, byPidof, byPs;
    if (running) {
        comm = qmtest::readProcessFile("/proc/" + std::to_string(pid) + "/comm");
        byPidof = qmtest::run("pidof qmkcli").out;
        byPs = qmtest::run("ps -C qmkcli -o pid=").out;
        kill(pid, SIGTERM);
        waitpid(pid, &status, 0);
    }
    const std::string text = qmtest::readFile(log);
    qmtest::run("rm -rf '" + dir + "'");
    ASSERT_TRUE(running) << "the job ended before it was looked at\n" << text;
    EXPECT_EQ("qmkcli\n", comm);
    EXPECT_TRUE(lists(byPidof)) << "pidof qmkcli: " << byPidof << ", the job: " << pid;
    EXPECT_TRUE(lists(byPs)) << "ps -C qmkcli: " << byPs << ", the job: " << pid;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
}

/* The names a process goes by: its own (/proc/PID/comm, what ps -C and
 * process monitors read) and those of its file and of its first argument
 * (what pidof reads besides), each without its folder; empty when the
 * process is gone or its file is no longer there to read. */
struct ProcessNames
{
    std::string comm, file, argument;
};

std::string baseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

ProcessNames namesOf(pid_t pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    ProcessNames n;
    n.comm = qmtest::readProcessFile(proc + "/comm");
    if (!n.comm.empty() && n.comm.back() == '\n')
        n.comm.pop_back();
    char file[PATH_MAX];
    const ssize_t length = readlink((proc + "/exe").c_str(), file, sizeof file - 1);
    if (length > 0)
        n.file = baseName(std::string(file, static_cast<size_t>(length)));
    n.argument = baseName(qmtest::readProcessFile(proc + "/cmdline").c_str());
    return n;
}

/* The process and every process that descends from it. */
std::vector<pid_t> processTree(pid_t root)
{
    std::vector<std::pair<pid_t, pid_t>> parents;  // (pid, parent)
    if (DIR* proc = opendir("/proc")) {
        while (dirent* e = readdir(proc)) {
            const pid_t pid = static_cast<pid_t>(atoi(e->d_name));
            if (pid <= 0)
                continue;
            /* "pid (comm) state ppid ...": the name may hold anything. */
            const std::string stat = qmtest::readProcessFile("/proc/" + std::string(e->d_name) + "/stat");
            const size_t close = stat.rfind(')');
            int parent = 0;
            if (close != std::string::npos && sscanf(stat.c_str() + close + 1, " %*c %d", &parent) == 1)
                parents.emplace_back(pid, static_cast<pid_t>(parent));
        }
        closedir(proc);
    }
    std::vector<pid_t> tree = {root};
    for (size_t i = 0; i < tree.size(); ++i)
        for (const auto& [pid, parent] : parents)
            if (parent == tree[i])
                tree.push_back(pid);
    return tree;
}

/* A job goes by the name qmkcli from the moment it is started to its end:
 * every process of it, looked at every few milliseconds, under each of its
 * names; once on a quiet processor and once on one shared with busy loops,
 * where the runner's libraries take longest to load. */
TEST(RunningJob, IsNamedQmkcliFromStartToEnd)
{
    char pattern[] = "/tmp/qm_names_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::string dir = pattern;
    const std::string made = qmtest::makeMovingClip(dir, 1.0, 320, 240);
    ASSERT_TRUE(made.empty()) << made;
    std::printf("%-6s %8s %12s  %s\n", "load", "samples", "other names", "first other");
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "busy processor" : "quiet processor");
        std::unique_ptr<qmtest::BusyCore> loops;
        std::unique_ptr<qmtest::PinnedProcess> pinned;
        if (busy) {
            loops = std::make_unique<qmtest::BusyCore>();
            ASSERT_TRUE(loops->running());
            pinned = std::make_unique<qmtest::PinnedProcess>(loops->cpu());
        }
        std::vector<std::string> command = {"./qmkcli", "-batch", "-j", "defaults/3gppr6_singlerate.xml",
                                            "-i", dir + "/clip.mp4", "-o", dir + "/out.3gp"};
        pid_t pid = 0;
        /* posix_spawn returns once the child has taken the program's
         * image; the kernel renames it an instant later, so a sample may
         * still find this program's copy of itself, which is no job yet. */
        ASSERT_EQ(0, qmtest::spawnLogged(command, dir + "/run.log", &pid));
        int samples = 0, others = 0, status = 0;
        std::string firstOther;
        std::string spawner = qmtest::readProcessFile("/proc/self/comm");
        if (!spawner.empty() && spawner.back() == '\n')
            spawner.pop_back();
        while (waitpid(pid, &status, WNOHANG) == 0) {
            for (const pid_t each : processTree(pid)) {
                const ProcessNames n = namesOf(each);
                if (n.comm.empty() || n.comm == spawner)
                    continue;
                ++samples;
                bool other = false;
                for (const std::string& name : {n.comm, n.file, n.argument})
                    other = other || (!name.empty() && name != "qmkcli");
                if (other && others++ == 0)
                    firstOther = n.comm + ", " + n.file + ", " + n.argument + " after " + std::to_string(samples) +
                                 " samples";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::printf("%-6s %8d %12d  %s\n", busy ? "busy" : "quiet", samples, others, firstOther.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << qmtest::readFile(dir + "/run.log");
        EXPECT_GT(samples, 10);
        EXPECT_EQ(0, others) << "first: " << firstOther;
    }
    qmtest::run("rm -rf '" + dir + "'");
}

} // namespace
