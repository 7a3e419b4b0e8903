/* The sound keeps the input's time line through whole jobs: every channel
 * layout in MP4, MOV and MKV through an AAC and an AMR job, a sound that
 * starts after the pictures, and damaged audio frames. ffmpeg makes the
 * inputs (a chirp under noise bursts, one sharp correlation peak) and
 * decodes input and output; the offset is measured by cross-correlation at
 * several points along the file, not only at its start. */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "QM_AudioMeasure.h"
#include "QM_JobFiles.h"
#include "QM_TestSupport.h"

namespace {

constexpr int kRate = 8000;       // both signals are compared at this rate
constexpr double kWindow = 1.5;   // seconds of sound per measured point
constexpr double kMaxLag = 0.6;   // seconds either way
constexpr double kTolerance = 5;  // ms

/* Clip length: short for the suite; QM_AUDIO_TIMELINE_SECONDS measures
 * longer clips by hand. QM_AUDIO_TIMELINE_PROGRAM runs another build's
 * console program on the same inputs. */
double clipSeconds()
{
    const char* text = getenv("QM_AUDIO_TIMELINE_SECONDS");
    const double v = text ? atof(text) : 0;
    return v >= 6 ? v : 8.0;
}

std::string program()
{
    const char* text = getenv("QM_AUDIO_TIMELINE_PROGRAM");
    return text && *text ? text : "./qmkcli";
}

using qmtest::TempDir;

std::string sh(const std::string& command)
{
    const qmtest::CommandResult r = qmtest::run(command + " 2>&1");
    EXPECT_EQ(0, r.exitCode) << command << "\n" << r.out;
    return r.out;
}

/* Small moving pictures and, in the channel layout given as a pan filter
 * (every channel the same sound at its own gain), a chirp under white-noise
 * bursts at irregular times, AAC; the sound is delayed by audioDelay. */
void makeInput(const std::string& path, const std::string& pan, double seconds, double audioDelay = 0,
               double frameRate = 25)
{
    const std::string d = std::to_string(seconds);
    std::string audio = "[1:a]volume='if(lt(mod(t*1.7+sin(3*t),1.1),0.06),1,0)':eval=frame[n];"
                        "[n][2:a]amix=inputs=2:normalize=0,pan=" + pan;
    if (audioDelay > 0)
        audio += ",atrim=end=" + std::to_string(seconds - audioDelay);
    audio += "[a]";
    const std::string rate = std::to_string(frameRate);
    const std::string raw = path + ".src.mkv";
    sh("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=176x144:rate=" + rate + ":duration=" + d +
       " -f lavfi -i anoisesrc=color=white:sample_rate=48000:amplitude=0.6:duration=" + d +
       " -f lavfi -i 'aevalsrc=0.3*sin(2*PI*(300+900*mod(t\\,0.45))*t):s=48000:d=" + d + "'" +
       " -filter_complex \"" + audio + "\" -map 0:v -map '[a]' -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p"
       " -c:a aac -b:a 192k '" + raw + "'");
    if (audioDelay > 0)
        sh("ffmpeg -v error -nostdin -y -i '" + raw + "' -itsoffset " + std::to_string(audioDelay) + " -i '" + raw +
           "' -map 0:v -map 1:a -c copy '" + path + "'");
    else
        sh("ffmpeg -v error -nostdin -y -i '" + raw + "' -c copy '" + path + "'");
}

using qm_test::readFloats;

/* Mono audio at kRate as a player hears it: the first sample at time 0 of
 * the file (a later start is led by silence), gaps in the time stamps filled. */
std::vector<float> decodeAudio(const std::string& file)
{
    const std::string out = file + ".f32";
    const qmtest::CommandResult r =
        qmtest::run("ffmpeg -v quiet -nostdin -y -i '" + file + "' -vn -af aresample=async=1:first_pts=0 -ac 1 -ar " +
                    std::to_string(kRate) + " -f f32le '" + out + "' 2>&1");
    EXPECT_EQ(0, r.exitCode) << r.out;
    return readFloats(out);
}

/* How late out plays against ref at time `at` (ms), from the windows of
 * kWindow there. */
double offsetAt(const std::vector<float>& ref, const std::vector<float>& out, double at)
{
    return qm_test::lagInWindowMs(ref, out, at, kRate, kWindow, kMaxLag);
}

std::vector<double> pointsAlong(double seconds)
{
    return {2.0, 0.47 * seconds, 0.77 * seconds};
}

struct Job
{
    const char* name;
    double frame;  // one coded audio frame, s
    double delay;  // ms the coder's look-ahead plays late with no signal in the file
};

/* The AAC job's audio: 1024 samples at 24 kHz, its priming in an edit
 * list; AMR-NB: 20 ms frames and a 5 ms look-ahead the file cannot tell. */
const Job kAacJob{"aac", 1024.0 / 24000, 0.0};
const Job kAmrJob{"amr", 0.020, 5.0};

/* The job file: the shipped AAC default, or the AMR default with DTX off
 * (ffmpeg's own AMR decoder drops SID and NO_DATA frames, which would move
 * its time line). */
std::string jobFile(const Job& job, const std::string& dir)
{
    if (strcmp(job.name, "aac") == 0)
        return "defaults/3gppr6_singlerate.xml";
    return qmtest::jobWithoutDtx("defaults/3gppr5.xml", dir + "/amr_nodtx.xml");
}

struct JobRun
{
    int exitCode = -1;
    std::string log;
    std::vector<float> sound;
};

JobRun encode(const Job& job, const std::string& dir, const std::string& input, const std::string& output)
{
    JobRun r;
    const qmtest::CommandResult c = qmtest::run(program() + " -j '" + jobFile(job, dir) + "' -i '" + input +
                                                "' -o '" + output + "' -batch 2>&1");
    r.exitCode = c.exitCode;
    r.log = c.out;
    if (r.exitCode == 0)
        r.sound = decodeAudio(output);
    return r;
}

std::string describe(const std::vector<double>& points, const std::vector<double>& offsets)
{
    std::ostringstream s;
    for (size_t i = 0; i < points.size(); ++i)
        s << (i ? ", " : "") << points[i] << " s: " << offsets[i] << " ms";
    return s.str();
}

/* ---- every channel layout in every container ---- */

struct Layout
{
    const char* name;
    const char* pan;
};

const Layout kLayouts[] = {
    {"mono", "mono|c0=c0"},
    {"stereo", "stereo|c0=c0|c1=0.8*c0"},
    {"2_1", "2.1|c0=c0|c1=0.8*c0|c2=0.3*c0"},
    {"4_0", "4.0|c0=c0|c1=0.8*c0|c2=0.6*c0|c3=0.4*c0"},
    {"5_1", "5.1|c0=c0|c1=0.8*c0|c2=0.6*c0|c3=0.2*c0|c4=0.5*c0|c5=0.4*c0"},
    {"7_1", "7.1|c0=c0|c1=0.8*c0|c2=0.6*c0|c3=0.2*c0|c4=0.5*c0|c5=0.4*c0|c6=0.3*c0|c7=0.3*c0"},
};

using Cell = std::tuple<Layout, const char*, Job>;

class ChannelLayouts : public testing::TestWithParam<Cell>
{
};

TEST_P(ChannelLayouts, SoundStaysInPlaceAlongTheWholeFile)
{
    const Layout layout = std::get<0>(GetParam());
    const std::string container = std::get<1>(GetParam());
    const Job job = std::get<2>(GetParam());
    const double seconds = clipSeconds();
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string input = dir.path() + "/in." + container;
    makeInput(input, layout.pan, seconds);
    const JobRun run = encode(job, dir.path(), input, dir.path() + "/out.3gp");
    ASSERT_EQ(0, run.exitCode) << run.log;
    const std::vector<float> ref = decodeAudio(input);

    const std::vector<double> points = pointsAlong(seconds);
    std::vector<double> offsets;
    for (double at : points)
        offsets.push_back(offsetAt(ref, run.sound, at));
    for (size_t i = 0; i < points.size(); ++i)
        EXPECT_NEAR(job.delay, offsets[i], kTolerance) << "at " << points[i] << " s; " << describe(points, offsets);
    const double length = static_cast<double>(run.sound.size()) / kRate;
    EXPECT_NEAR(static_cast<double>(ref.size()) / kRate, length, job.frame + 0.002);
    EXPECT_EQ(std::string::npos, run.log.find("ended early")) << run.log;
    std::printf("%s %s %s: %s; length %.3f s of %.3f s\n", layout.name, container.c_str(), job.name,
                describe(points, offsets).c_str(), length, static_cast<double>(ref.size()) / kRate);
}

std::string cellName(const testing::TestParamInfo<Cell>& info)
{
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param) + "_" +
           std::get<2>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Table, ChannelLayouts,
                         testing::Combine(testing::ValuesIn(kLayouts), testing::Values("mp4", "mov", "mkv"),
                                          testing::Values(kAacJob, kAmrJob)),
                         cellName);

/* ---- a sound that starts after the pictures ---- */

class LateAudio : public testing::TestWithParam<const char*>
{
};

TEST_P(LateAudio, KeepsItsDistanceFromThePictures)
{
    const std::string container = GetParam();
    const double seconds = clipSeconds();
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string input = dir.path() + "/late." + container;
    makeInput(input, kLayouts[1].pan, seconds, 0.5);
    const JobRun run = encode(kAacJob, dir.path(), input, dir.path() + "/out.3gp");
    ASSERT_EQ(0, run.exitCode) << run.log;
    const std::vector<float> ref = decodeAudio(input);
    // The input's sound does start half a second in.
    double early = 0;
    for (size_t i = 0; i < static_cast<size_t>(0.45 * kRate) && i < ref.size(); ++i)
        early = std::max(early, std::fabs(static_cast<double>(ref[i])));
    ASSERT_LT(early, 1e-3);

    std::vector<double> points = {0.4};
    for (double at : pointsAlong(seconds))
        points.push_back(at);
    std::vector<double> offsets;
    for (double at : points)
        offsets.push_back(offsetAt(ref, run.sound, at));
    for (size_t i = 0; i < points.size(); ++i)
        EXPECT_NEAR(0.0, offsets[i], kTolerance) << "at " << points[i] << " s; " << describe(points, offsets);
    std::printf("late start %s: %s\n", container.c_str(), describe(points, offsets).c_str());
}

INSTANTIATE_TEST_SUITE_P(Containers, LateAudio, testing::Values("mp4", "mkv"));

/* ---- damaged audio frames ---- */

struct Packet
{
    double time = 0;
    long position = 0;
    long size = 0;
};

std::vector<Packet> audioPackets(const std::string& file)
{
    const qmtest::CommandResult r = qmtest::run("ffprobe -v error -select_streams a:0 -show_entries "
                                                "packet=pts_time,pos,size -of csv=p=0 '" + file + "'");
    std::vector<Packet> packets;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        Packet p;
        if (sscanf(line.c_str(), "%lf,%ld,%ld", &p.time, &p.size, &p.position) == 3)
            packets.push_back(p);
    }
    return packets;
}

TEST(DamagedAudio, FramesBecomeSilenceAndLaterSoundKeepsItsPlace)
{
    const double seconds = clipSeconds();
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string clean = dir.path() + "/clean.mp4";
    makeInput(clean, kLayouts[1].pan, seconds);
    const std::vector<Packet> packets = audioPackets(clean);
    ASSERT_GT(packets.size(), 100u);

    // Every byte but the first of ten audio frames a third of the way in
    // turned over: the decoder cannot use them.
    std::string bytes = qmtest::readFile(clean);
    int damaged = 0;
    for (const Packet& p : packets) {
        if (p.time < seconds / 3 || damaged >= 10 || p.size < 8)
            continue;
        for (long i = p.position + 1; i < p.position + p.size && i < static_cast<long>(bytes.size()); ++i)
            bytes[static_cast<size_t>(i)] = static_cast<char>(~bytes[static_cast<size_t>(i)]);
        ++damaged;
    }
    ASSERT_EQ(10, damaged);
    const std::string input = dir.path() + "/damaged.mp4";
    ASSERT_TRUE(qmtest::writeFile(input, bytes));

    const JobRun run = encode(kAacJob, dir.path(), input, dir.path() + "/out.3gp");
    ASSERT_EQ(0, run.exitCode) << run.log;
    const std::vector<float> ref = decodeAudio(clean);
    const double length = static_cast<double>(run.sound.size()) / kRate;
    EXPECT_NEAR(static_cast<double>(ref.size()) / kRate, length, kAacJob.frame + 0.002);
    std::vector<double> points;
    for (double at : pointsAlong(seconds))
        if (at > seconds / 3 + 0.5)
            points.push_back(at);
    points.push_back(seconds - kWindow - 0.2);
    std::vector<double> offsets;
    for (double at : points)
        offsets.push_back(offsetAt(ref, run.sound, at));
    for (size_t i = 0; i < points.size(); ++i)
        EXPECT_NEAR(0.0, offsets[i], 1000.0 * kAacJob.frame) << "at " << points[i] << " s; "
                                                             << describe(points, offsets);
    EXPECT_NE(std::string::npos, run.log.find("damaged")) << run.log;
    EXPECT_EQ(std::string::npos, run.log.find("could not be read")) << run.log;
    std::printf("damaged frames: %s; length %.3f s of %.3f s\n", describe(points, offsets).c_str(), length,
                static_cast<double>(ref.size()) / kRate);
}

/* ---- streams that end early, and complete inputs that do not ---- */

TEST(EarlyEnd, EveryStreamCutShortIsNamed)
{
    const double seconds = clipSeconds();
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string whole = dir.path() + "/whole.mp4";
    makeInput(dir.path() + "/made.mp4", kLayouts[1].pan, seconds);
    sh("ffmpeg -v error -nostdin -y -i '" + dir.path() + "/made.mp4' -c copy -movflags +faststart '" + whole + "'");
    std::string bytes = qmtest::readFile(whole);
    const std::string cut = dir.path() + "/cut.mp4";
    ASSERT_TRUE(qmtest::writeFile(cut, bytes.substr(0, bytes.size() * 85 / 100)));
    const JobRun run = encode(kAacJob, dir.path(), cut, dir.path() + "/out.3gp");
    ASSERT_EQ(0, run.exitCode) << run.log;
    EXPECT_NE(std::string::npos, run.log.find("The input's video ended early")) << run.log;
    EXPECT_NE(std::string::npos, run.log.find("The input's audio ended early")) << run.log;
}

TEST(EarlyEnd, CompleteInputsAtFewPicturesASecondAreTakenWhole)
{
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    for (double rate : {1.0, 1.5}) {
        const std::string input = dir.path() + "/slow" + std::to_string(static_cast<int>(rate * 10)) + ".mp4";
        makeInput(input, kLayouts[1].pan, 8, 0, rate);
        const JobRun run = encode(kAacJob, dir.path(), input, dir.path() + "/out.3gp");
        ASSERT_EQ(0, run.exitCode) << rate << " pictures/s\n" << run.log;
        EXPECT_EQ(std::string::npos, run.log.find("ended early")) << rate << " pictures/s\n" << run.log;
        const qmtest::CommandResult frames = qmtest::run("ffprobe -v error -select_streams v:0 -count_packets "
                                                         "-show_entries stream=nb_read_packets -of csv=p=0 '" +
                                                         dir.path() + "/out.3gp'");
        EXPECT_GE(atoi(frames.out.c_str()), static_cast<int>(8 * rate) - 1) << rate << " pictures/s";
    }
}

} // namespace
