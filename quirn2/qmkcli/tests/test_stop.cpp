/* A stopped job ends at once with a complete file whose two tracks end
 * together: qmkcli on one processor shared with two busy loops, stopped
 * with SIGINT and with SIGTERM (the batch window's request) part way
 * through a moving clip with speech, MP4 and MKV, through the 3GPP and ISMA
 * default jobs. */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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

/* qmkcli pinned to the busy processor, signalled once its progress (the
 * mean of the streams' positions) passes 60 %: the audio runs ahead, so the
 * pictures are then at least a second in. */
qmtest::SignalledRun runAndStop(int cpu, const std::vector<std::string>& arguments, const std::string& log, int signal)
{
    std::vector<std::string> all = {"/usr/bin/taskset", "-c", std::to_string(cpu), "./qmkcli"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    all.push_back("-batch");
    qmtest::SignalledRun result = qmtest::runSignalledAt(all, log, 60, signal, 120);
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
    }
    static void TearDownTestSuite() { qmtest::run("rm -rf '" + g_dir + "'"); }
};

TEST_P(StopRun, EndsAtOnceWithBothTracksTogether)
{
    const Row row = GetParam();
    qmtest::BusyCore busy;
    ASSERT_TRUE(busy.running());
    const std::string base = g_dir + "/" + row.job + "_" + row.container + "_" + std::to_string(row.signal);
    const std::string out = base + "." + row.extension;
    const qmtest::SignalledRun run = runAndStop(busy.cpu(),
                                      {"-j", std::string("defaults/") + row.job + ".xml", "-i",
                                       g_dir + "/clip." + row.container, "-o", out},
                                      base + ".log", row.signal);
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
    std::printf("%s %s %s: exit %.3f s after the signal, video %.3f s, audio %.3f s\n", row.job, row.container,
                strsignal(row.signal), run.exitSeconds, t.videoEnd, t.audioEnd);
}

const Row kRows[] = {
    {"3gppr6_singlerate", "3gp", "mp4", SIGINT}, {"3gppr6_singlerate", "3gp", "mp4", SIGTERM},
    {"3gppr6_singlerate", "3gp", "mkv", SIGINT}, {"3gppr6_singlerate", "3gp", "mkv", SIGTERM},
    {"isma", "mp4", "mp4", SIGINT},              {"isma", "mp4", "mp4", SIGTERM},
    {"isma", "mp4", "mkv", SIGINT},              {"isma", "mp4", "mkv", SIGTERM},
};

std::string rowName(const testing::TestParamInfo<Row>& info)
{
    return std::string(info.param.job) + "_" + info.param.container + "_" +
           (info.param.signal == SIGINT ? "SIGINT" : "SIGTERM");
}

INSTANTIATE_TEST_SUITE_P(DefaultJobs, StopRun, testing::ValuesIn(kRows), rowName);

} // namespace
