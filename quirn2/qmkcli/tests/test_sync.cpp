/* Audio and video of whole jobs stay together: every shipped default job
 * with both tracks, on a clip that moves and sounds, run whole, cut with
 * -st/-et and stopped with SIGINT. ffprobe measures the tracks; the
 * decoded audio's offset against the matching range of the input comes
 * from a cross-correlation, whose noise bursts give it one sharp peak. */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "QM_AudioMeasure.h"
#include "QM_StopRig.h"
#include "QM_TestSupport.h"

namespace {

constexpr double kClipSeconds = 16.0;
constexpr int kRate = 8000;  // the rate both signals are compared at
constexpr double kMaxLag = 0.25;

std::string g_dir;

void sh(const std::string& command)
{
    const qmtest::CommandResult r = qmtest::run(command + " 2>&1");
    ASSERT_EQ(0, r.exitCode) << command << "\n" << r.out;
}

/* The input: testsrc2 with a second picture moving over it, and a chirp
 * under white-noise bursts at irregular times, H.264 and AAC. */
void makeClips(const std::string& dir)
{
    const std::string d = std::to_string(kClipSeconds);
    sh("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=" + d +
       " -f lavfi -i testsrc=size=80x60:rate=25"
       " -f lavfi -i anoisesrc=color=white:sample_rate=48000:amplitude=0.6:duration=" + d +
       " -f lavfi -i 'aevalsrc=0.3*sin(2*PI*(300+900*mod(t\\,0.45))*t):s=48000:d=" + d + "'"
       " -filter_complex \"[0:v][1:v]overlay=x='mod(t*67,W-w)':y='mod(t*29,H-h)':shortest=1,format=yuv420p[v];"
       "[2:a]volume='if(lt(mod(t*1.7+sin(3*t),1.1),0.06),1,0)':eval=frame[n];"
       "[n][3:a]amix=inputs=2:normalize=0,pan=stereo|c0=c0|c1=c0[a]\""
       " -map '[v]' -map '[a]' -c:v libx264 -preset veryfast -g 50 -c:a aac -b:a 128k -t " + d + " '" + dir +
       "/clip.mp4'");
    sh("ffmpeg -v error -y -i '" + dir + "/clip.mp4' -c copy '" + dir + "/clip.mkv'");
}

using qm_test::readFloats;

/* Mono audio at kRate. Gaps in the decoded time line (frames a decoder
 * skips) are filled, so that sample n stays at time n / kRate. */
std::vector<float> decodeAudio(const std::string& file, double start = 0, double end = -1)
{
    const std::string out = file + ".f32";
    std::string filter = "aresample=async=1:first_pts=0";
    if (end > 0)
        filter = "atrim=start=" + std::to_string(start) + ":end=" + std::to_string(end) + ",asetpts=PTS-STARTPTS";
    const qmtest::CommandResult r = qmtest::run("ffmpeg -v quiet -y -i '" + file + "' -vn -af " + filter +
                                                " -ac 1 -ar " + std::to_string(kRate) + " -f f32le '" + out +
                                                "' 2>&1");
    EXPECT_EQ(0, r.exitCode) << r.out;
    return readFloats(out);
}

struct Offset
{
    double ms = 0;    // > 0: the output plays late
    double peak = 0;  // normalised correlation at the best lag
};

/* Best lag of out against ref over up to 4 s of out, refined between
 * samples by a parabola through the peak and its neighbours. */
Offset offsetOf(const std::vector<float>& ref, const std::vector<float>& out)
{
    const long maxLag = static_cast<long>(kMaxLag * kRate);
    const long begin = kRate / 2;
    const long end = std::min<long>({static_cast<long>(out.size()), static_cast<long>(ref.size()) - maxLag,
                                     begin + 4 * kRate});
    Offset result;
    if (end - begin < kRate)
        return result;
    std::vector<double> c(2 * maxLag + 1);
    long best = 0;
    for (long lag = -maxLag; lag <= maxLag; ++lag) {
        double s = 0;
        for (long i = begin; i < end; ++i) {
            const long j = i - lag;
            if (j >= 0 && j < static_cast<long>(ref.size()))
                s += static_cast<double>(out[i]) * ref[j];
        }
        c[lag + maxLag] = s;
        if (s > c[best + maxLag])
            best = lag;
    }
    double eOut = 0, eRef = 0;
    for (long i = begin; i < end; ++i) {
        eOut += static_cast<double>(out[i]) * out[i];
        const long j = i - best;
        if (j >= 0 && j < static_cast<long>(ref.size()))
            eRef += static_cast<double>(ref[j]) * ref[j];
    }
    double fraction = 0;
    if (best > -maxLag && best < maxLag) {
        const double a = c[best + maxLag - 1], b = c[best + maxLag], d = c[best + maxLag + 1];
        if (a - 2 * b + d != 0)
            fraction = 0.5 * (a - d) / (a - 2 * b + d);
    }
    result.ms = (static_cast<double>(best) + fraction) * 1000.0 / kRate;
    result.peak = c[best + maxLag] / std::sqrt(eOut * eRef + 1e-30);
    return result;
}

struct Tracks
{
    int pictures = 0;
    double picture = 0;     // one picture's duration, s
    double videoEnd = 0;    // last picture's time + one picture: what the video shows
    double audioEnd = 0;    // end of the last audio frame
    double videoStored = 0; // end of the video track as stored (a held last picture counts)
};

/* The time of the input's first picture that begins at or after `time`: a
 * cut starts there, its sound with it. */
double firstPictureFrom(const std::string& file, double time)
{
    const qmtest::CommandResult r = qmtest::run("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time "
                                                "-of csv=p=0 '" + file + "'");
    std::istringstream in(r.out);
    double first = -1;
    for (std::string line; std::getline(in, line);) {
        double pts = 0;
        if (sscanf(line.c_str(), "%lf", &pts) == 1 && pts >= time - 1e-6 && (first < 0 || pts < first))
            first = pts;
    }
    return first < 0 ? time : first;
}

Tracks probe(const std::string& file)
{
    Tracks t;
    qmtest::CommandResult r = qmtest::run("ffprobe -v error -select_streams v:0 -show_entries stream=avg_frame_rate "
                                          "-of csv=p=0 '" + file + "'");
    int num = 0, den = 1;
    if (sscanf(r.out.c_str(), "%d/%d", &num, &den) == 2 && num > 0 && den > 0)
        t.picture = static_cast<double>(den) / num;
    for (const char* kind : {"v", "a"}) {
        r = qmtest::run(std::string("ffprobe -v error -select_streams ") + kind +
                        ":0 -show_entries packet=pts_time,duration_time -of csv=p=0 '" + file + "'");
        std::istringstream in(r.out);
        double lastPts = -1, end = 0;
        int count = 0;
        for (std::string line; std::getline(in, line);) {
            double pts = 0, duration = 0;
            if (sscanf(line.c_str(), "%lf,%lf", &pts, &duration) < 1)
                continue;
            ++count;
            lastPts = std::max(lastPts, pts);
            end = std::max(end, pts + duration);
        }
        if (*kind == 'v') {
            t.pictures = count;
            t.videoEnd = lastPts + t.picture;
            t.videoStored = end;
        } else {
            t.audioEnd = end;
        }
    }
    return t;
}

/* qmkcli with SIGINT once its progress reaches a third: its log, or what
 * went wrong. */
std::string runStopped(const std::vector<std::string>& arguments, const std::string& log)
{
    std::vector<std::string> all = {"./qmkcli"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    all.push_back("-batch");
    const qmtest::SignalledRun r = qmtest::runSignalledAt(all, log, 33, SIGINT, 60);
    return r.failure.empty() ? r.log : r.failure;
}

struct Job
{
    const char* name;
    const char* extension;
    /* The audio coder's priming delay has no signal in the file: the whole
     * run plays that much late, and the cut and stopped runs are held to the
     * whole run's offset. */
    bool unsignalledDelay;
};

/* AAC's priming delay is carried by an edit list, so those jobs are held
 * to the input itself; AMR-NB's 5 ms look-ahead has no signal in the file. */
const Job kJobs[] = {
    {"3gppr5", "3gp", true},
    {"3gppr6_singlerate", "3gp", false},
    {"3gppr6_multirate", "3gp", false},
    {"isma", "mp4", false},
};

void PrintTo(const Job& job, std::ostream* os)
{
    *os << job.name;
}

class JobSync : public testing::TestWithParam<std::tuple<Job, const char*>>
{
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/qm_sync_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        g_dir = pattern;
        makeClips(g_dir);
    }
    static void TearDownTestSuite() { qmtest::run("rm -rf '" + g_dir + "'"); }
};

TEST_P(JobSync, WholeCutAndStoppedRunsKeepAudioWithVideo)
{
    const Job job = std::get<0>(GetParam());
    const std::string container = std::get<1>(GetParam());
    const std::string input = g_dir + "/clip." + container;
    const std::string base = g_dir + "/" + job.name + "_" + container;
    const std::string jobFile = std::string("defaults/") + job.name + ".xml";

    struct RunResult
    {
        Tracks tracks;
        Offset offset;
    };
    auto measure = [&](const std::string& out, double from, double to) {
        RunResult r;
        r.tracks = probe(out);
        r.offset = offsetOf(decodeAudio(input, from, to), decodeAudio(out));
        return r;
    };
    /* One picture, and the audio track's last coder frame (AAC at 24 kHz:
     * 43 ms), which ends past the stop time it began before. */
    auto slack = [](const Tracks& t) { return t.picture + 0.045; };
    auto together = [&](const std::string& what, const Tracks& t) {
        ASSERT_GT(t.picture, 0) << what;
        EXPECT_NEAR(t.videoEnd, t.audioEnd, slack(t)) << what << ": pictures end at " << t.videoEnd
                                                      << " s, audio at " << t.audioEnd << " s";
        // No last picture held over audio the video never reached.
        EXPECT_LE(t.videoStored, t.videoEnd + slack(t)) << what;
    };

    // The whole clip.
    const std::string full = base + "_full." + job.extension;
    qmtest::CommandResult r =
        qmtest::run("./qmkcli -j " + jobFile + " -i '" + input + "' -o '" + full + "' -batch 2>&1");
    ASSERT_EQ(0, r.exitCode) << r.out;
    const RunResult fullRun = measure(full, 0, kClipSeconds);
    together("whole", fullRun.tracks);
    EXPECT_NEAR(kClipSeconds, fullRun.tracks.audioEnd, 0.1);
    EXPECT_GT(fullRun.offset.peak, 0.3);
    if (job.unsignalledDelay)
        EXPECT_NEAR(0.0, fullRun.offset.ms, 100.0);
    else
        EXPECT_NEAR(0.0, fullRun.offset.ms, 2.0);
    const double reference = job.unsignalledDelay ? fullRun.offset.ms : 0.0;

    // 4 s to 11 s.
    const std::string cut = base + "_cut." + job.extension;
    r = qmtest::run("./qmkcli -j " + jobFile + " -i '" + input + "' -o '" + cut +
                    "' -st 00:00:00:04 -et 00:00:00:11 -batch 2>&1");
    ASSERT_EQ(0, r.exitCode) << r.out;
    const double cutStart = firstPictureFrom(input, 4);
    EXPECT_LT(cutStart - 4, 0.05);
    const RunResult cutRun = measure(cut, cutStart, cutStart + 7);
    together("cut", cutRun.tracks);
    EXPECT_NEAR(7.0, cutRun.tracks.videoEnd, slack(cutRun.tracks));
    EXPECT_NEAR(7.0, cutRun.tracks.audioEnd, slack(cutRun.tracks));
    EXPECT_GT(cutRun.offset.peak, 0.3) << "the cut's audio is not the input's 4-11 s";
    EXPECT_NEAR(reference, cutRun.offset.ms, 2.0);

    // Stopped a third of the way through.
    const std::string stopped = base + "_stop." + job.extension;
    const std::string log = runStopped({"-j", jobFile, "-i", input, "-o", stopped}, base + "_stop.log");
    if (log.find("Encoding stopped.") == std::string::npos) {
        // The job ended before the signal reached it: still a whole run.
        EXPECT_NE(std::string::npos, log.find("Encoding done.")) << log;
    }
    const RunResult stopRun = measure(stopped, 0, kClipSeconds);
    together("stopped", stopRun.tracks);
    EXPECT_GT(stopRun.offset.peak, 0.3);
    EXPECT_NEAR(reference, stopRun.offset.ms, 2.0);
    std::printf("%s %s: whole %.2f/%.2f s %+.2f ms; cut %.2f/%.2f s %+.2f ms; stopped %.2f/%.2f s %+.2f ms\n",
                job.name, container.c_str(), fullRun.tracks.videoEnd, fullRun.tracks.audioEnd, fullRun.offset.ms,
                cutRun.tracks.videoEnd, cutRun.tracks.audioEnd, cutRun.offset.ms, stopRun.tracks.videoEnd,
                stopRun.tracks.audioEnd, stopRun.offset.ms);
}

std::string caseName(const testing::TestParamInfo<JobSync::ParamType>& info)
{
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
}

INSTANTIATE_TEST_SUITE_P(DefaultJobs, JobSync,
                         testing::Combine(testing::ValuesIn(kJobs), testing::Values("mp4", "mkv")), caseName);

} // namespace
