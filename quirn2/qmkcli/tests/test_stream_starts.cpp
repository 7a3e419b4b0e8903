/* Every stream keeps its own start through whole jobs: transport and
 * program streams whose clocks start late (a camcorder's near 1.4 s, a
 * DVD's near 0.5 s), a Matroska, MP4, MOV and WebM recording whose
 * pictures begin a little after the sound, and a phone's H.263 and AMR
 * 3GP, each through the default jobs with pictures and the release 6
 * job at 25 pictures a second. ffmpeg makes the
 * inputs: moving pictures with a white picture and a 1 kHz beep at the
 * same three instants, over a chord and noise. ffmpeg decodes input and
 * output; the beep-to-picture offset at each marker must stay that of the
 * input, the sound last as long as the pictures and no early end or other
 * warning be told of a whole file: within 10 ms at 25 pictures a second,
 * within 20 ms through the shipped jobs' 15/s, whose pictures last 67 ms. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "QM_AudioMeasure.h"
#include "QM_Markers.h"
#include "QM_TestSupport.h"

namespace {

constexpr double kSeconds = 5;
constexpr double kMarkers[] = {1.2, 2.4, 3.6};  // on the 25/s and the 15/s grid alike

qmtest::TempDir* g_dir = nullptr;

std::string at(const std::string& name) { return g_dir->path() + "/" + name; }

std::string sh(const std::string& command)
{
    const qmtest::CommandResult r = qmtest::run(command + " 2>&1");
    EXPECT_EQ(0, r.exitCode) << command << "\n" << r.out;
    return r.out;
}

/* The source: moving pictures at 25/s with white markers, stereo sound of
 * a chord under pink noise with 1 kHz beeps at the markers, both lossless. */
void makeSource(const std::string& path)
{
    sh(qmtest::markerSourceCommand(path, kSeconds, {std::begin(kMarkers), std::end(kMarkers)}));
}

/* A job file in the folder: a shipped default, with DTX off for AMR
 * (ffmpeg's AMR decoder drops SID and NO_DATA frames, which would move its
 * time line), for "h263" the release 5 job with an H.263 encoder and for
 * "3gppr6_25" the release 6 job at 25 pictures a second. */
std::string jobFile(const std::string& name)
{
    const std::string path = at(name + ".xml");
    if (!qmtest::readFile(path).empty())
        return path;
    const bool h263 = name == "h263", at25 = name == "3gppr6_25";
    std::string text =
        qmtest::readFile("defaults/" + (h263 ? std::string("3gppr5") : at25 ? "3gppr6_singlerate" : name) + ".xml");
    EXPECT_FALSE(text.empty()) << name;
    if (at25) {
        const size_t rate = text.find("<maxFrameRate>15</maxFrameRate>");
        EXPECT_NE(std::string::npos, rate);
        if (rate != std::string::npos)
            text.replace(rate, strlen("<maxFrameRate>15</maxFrameRate>"), "<maxFrameRate>25</maxFrameRate>");
    }
    const size_t dtx = text.find("<useDTX>true</useDTX>");
    if (dtx != std::string::npos)
        text.replace(dtx, strlen("<useDTX>true</useDTX>"), "<useDTX>false</useDTX>");
    if (h263) {
        const size_t begin = text.find("<videoEncoder xsi:type=\"mpeg4sp\">");
        const size_t end = text.find("</videoEncoder>", begin);
        EXPECT_NE(std::string::npos, end);
        if (end != std::string::npos)
            text.replace(begin, end - begin,
                         "<videoEncoder xsi:type=\"h263\"><keyFramePeriodInMs>10000</keyFramePeriodInMs>"
                         "<maxFrameRate>15</maxFrameRate><level>Automatic</level><videoMode>normal</videoMode>"
                         "<encodingComplexity>medium</encodingComplexity><motionEstimationMethod>normal"
                         "</motionEstimationMethod><multiThreadedOptimization>1</multiThreadedOptimization>"
                         "<allowBitRateUnderflow>true</allowBitRateUnderflow><limitMaxBitRate>true</limitMaxBitRate>"
                         "<ViVBRperiodInSeconds>60</ViVBRperiodInSeconds><qualityFactor>50</qualityFactor>"
                         "<useSpatialFilter>false</useSpatialFilter><spatialFilterThreshold>1"
                         "</spatialFilterThreshold>");
    }
    EXPECT_TRUE(qmtest::writeFile(path, text));
    return path;
}

qmtest::CommandResult encode(const std::string& job, const std::string& input, const std::string& output)
{
    return qmtest::run("./qmkcli -j '" + jobFile(job) + "' -i '" + input + "' -o '" + output + "' -batch 2>&1");
}

struct Input
{
    const char* name;
    const char* file;
    /* The ffmpeg arguments that make it from the source (after -i), or
     * null for the phone's 3GP, which the H.263 job makes. */
    const char* make;
};

const Input kInputs[] = {
    {"ts_ac3", "cam.mts",
     "-c:v libx264 -preset ultrafast -g 25 -c:a ac3 -b:a 192k -muxdelay 0 -output_ts_offset 1.4 -f mpegts"},
    {"ts_ac3_5_1", "cam51.mts",
     "-c:v libx264 -preset ultrafast -g 25 -af 'pan=5.1|c0=c0|c1=c1|c2=0.7*c0|c3=0*c0|c4=0.5*c0|c5=0.5*c1'"
     " -c:a ac3 -b:a 384k -muxdelay 0 -output_ts_offset 1.4 -f mpegts"},
    {"ps_mp2", "dvd.mpg", "-c:v mpeg2video -q:v 3 -c:a mp2 -b:a 192k -muxdelay 0.5 -f vob"},
    /* The AAC coder's priming puts the pictures 21 ms after the sound. */
    {"mkv_late_video", "screen.mkv", "-c:v libx264 -preset ultrafast -g 25 -c:a aac -b:a 128k"},
    /* Pictures that begin half a second after the sound. */
    {"mkv_half_second_late_video", "late.mkv",
     "-itsoffset 0.5 -i SOURCE -map 1:v -map 0:a -t 5 -c:v libx264 -preset ultrafast -g 25 -c:a aac -b:a 128k"},
    {"mp4_edit_list", "screen.mp4", nullptr},
    {"mov_edit_list", "screen.mov", nullptr},
    {"webm", "screen.webm", "-c:v libvpx -deadline realtime -cpu-used 8 -threads 1 -b:v 600k -c:a libopus -b:a 96k"},
    {"3gp_h263_amr", "phone.3gp", nullptr},
};

/* Makes the input once per folder. */
std::string input(const Input& in)
{
    const std::string path = at(in.file);
    if (!qmtest::readFile(path).empty())
        return path;
    const std::string source = at("source.mkv");
    if (qmtest::readFile(source).empty())
        makeSource(source);
    if (in.make) {
        std::string make = in.make;
        const size_t named = make.find("SOURCE");
        if (named != std::string::npos)
            make.replace(named, strlen("SOURCE"), "'" + source + "'");
        sh("ffmpeg -v error -nostdin -y -i '" + source + "' " + make + " '" + path + "'");
    } else if (strcmp(in.name, "3gp_h263_amr") == 0) {
        const qmtest::CommandResult r = encode("h263", source, path);
        EXPECT_EQ(0, r.exitCode) << r.out;
    } else {
        /* The Matroska recording's streams copied: the pictures' late start
         * becomes an edit list. */
        sh("ffmpeg -v error -nostdin -y -i '" + input(kInputs[3]) + "' -c copy '" + path + "'");
    }
    return path;
}

/* The 1 kHz beeps' onsets (s) in a file's sound as ffmpeg plays it, on the
 * file's own time stamps. */
std::vector<double> beeps(const std::string& file)
{
    const std::string raw = file + ".f32";
    sh("ffmpeg -v error -nostdin -y -copyts -i '" + file + "' -vn -af aresample=async=1:first_pts=0 -ac 1 -ar " +
       std::to_string(qmtest::kBeepRate) + " -f f32le '" + raw + "'");
    return qmtest::beepOnsetsIn(qm_test::readFloats(raw));
}

/* The white pictures' first times (s), on the same time stamps. */
std::vector<double> flashes(const std::string& file)
{
    const std::string out = sh("ffmpeg -v error -nostdin -copyts -i '" + file +
                               "' -an -vf signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=- -f null -");
    return qmtest::whitePicturesIn(out);
}

/* How late each beep plays after its picture, ms; empty unless every
 * marker was found once in both. */
std::vector<double> offsets(const std::string& file)
{
    const std::vector<double> b = beeps(file), f = flashes(file);
    const size_t n = sizeof kMarkers / sizeof kMarkers[0];
    std::vector<double> list;
    if (b.size() != n || f.size() != n) {
        ADD_FAILURE() << file << ": " << b.size() << " beeps, " << f.size() << " white pictures";
        return list;
    }
    for (size_t i = 0; i < n; ++i)
        list.push_back((b[i] - f[i]) * 1000);
    return list;
}

struct Job
{
    const char* name;
    const char* extension;
    double delay;  // ms the sound coder's look-ahead plays late with no signal in the file
    double rate;   // pictures a second the job codes
    double tolerance;  // ms against the input's own offset
};

/* AMR-NB's 5 ms look-ahead is not in the file; AAC's priming is. */
const Job kJobs[] = {
    {"3gppr6_singlerate", "3gp", 0, 15, 20}, {"3gppr5", "3gp", 5, 15, 20}, {"isma", "mp4", 0, 15, 20},
    {"h263", "3gp", 5, 15, 20},              {"3gppr6_25", "3gp", 0, 25, 10},
};

void PrintTo(const Input& in, std::ostream* os) { *os << in.name; }
void PrintTo(const Job& job, std::ostream* os) { *os << job.name; }

using Cell = std::tuple<Input, Job>;

class StreamStarts : public testing::TestWithParam<Cell>
{
protected:
    static void SetUpTestSuite()
    {
        g_dir = new qmtest::TempDir("qm_starts");
        ASSERT_FALSE(g_dir->path().empty());
    }
    static void TearDownTestSuite()
    {
        delete g_dir;
        g_dir = nullptr;
    }
};

TEST_P(StreamStarts, EveryBeepStaysWithItsPicture)
{
    const Input in = std::get<0>(GetParam());
    const Job job = std::get<1>(GetParam());
    const std::string source = input(in);
    ASSERT_FALSE(qmtest::readFile(source).empty()) << in.file;
    const std::vector<double> own = offsets(source);
    ASSERT_FALSE(own.empty());

    const std::string output = at(std::string(in.name) + "_" + job.name + "." + job.extension);
    const qmtest::CommandResult r = encode(job.name, source, output);
    ASSERT_EQ(0, r.exitCode) << r.out;
    /* A whole file: nothing ended early, nothing to warn of. */
    EXPECT_EQ(std::string::npos, r.out.find("Warning")) << r.out;

    const std::vector<double> got = offsets(output);
    ASSERT_EQ(own.size(), got.size());
    std::printf("%s %s: offsets in", in.name, job.name);
    for (double o : own)
        std::printf(" %.1f", o);
    std::printf(" ms, out");
    for (double o : got)
        std::printf(" %.1f", o - job.delay);
    std::printf(" ms\n");
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(own[i], got[i] - job.delay, job.tolerance)
            << "marker at " << kMarkers[i] << " s: input " << own[i] << " ms, output " << got[i] << " ms";

    const double period = 1 / job.rate;
    const double video = qmtest::streamDuration(output, 'v'), audio = qmtest::streamDuration(output, 'a');
    EXPECT_NEAR(kSeconds, video, period + 0.001);
    EXPECT_NEAR(video, audio, period) << "pictures " << video << " s, sound " << audio << " s";
}

std::string cellName(const testing::TestParamInfo<Cell>& info)
{
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Inputs, StreamStarts, testing::Combine(testing::ValuesIn(kInputs), testing::ValuesIn(kJobs)),
                         cellName);

}  // namespace
