/* Where a job's pictures end, through whole jobs of the console program in
 * "-batch" mode on inputs ffmpeg makes here (pictures zoomed and panned with
 * a hard cut to a zooming fractal, espeak-ng speech), read back with
 * ffprobe:
 * - a cut (start and end times) of a Matroska, WebM, transport stream,
 *   program stream or MP4 file holds the whole cut and is not told as an
 *   input that ended early;
 * - a whole AVI whose pictures are stored out of their order (H.264 with B
 *   pictures, MPEG-4 with packed B pictures and sound of variable rate) is
 *   not told so either;
 * - a truncated file whose header declares its length still is. */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "QM_Checked.h"
#include "QM_Markers.h"
#include "QM_TestSupport.h"

namespace {

using qmtest::TempDir;
using qmtest::sh;
using qmtest::streamDuration;

/* A job that cannot end on its own is ended after this long (s): the jobs
 * here take a few seconds, the bound holds on a loaded machine and under
 * the sanitizers. */
#if defined(__SANITIZE_ADDRESS__)
constexpr int kJobLimit = 180;
#else
constexpr int kJobLimit = 60;
#endif

constexpr double kSeconds = 10;               // the inputs' length
constexpr double kPicturePeriod = 1.0 / 15;  // the release 6 job's pictures
constexpr double kAacFrame = 1024.0 / 24000;  // its AAC at 24 kHz

struct JobRun
{
    int exitCode = -1;
    std::string log;
};

/* The release 6 job (H.264 and AAC) over input, cut from start to end when
 * end is above 0. */
JobRun encode(const std::string& input, const std::string& output, double start, double end)
{
    std::string command = "timeout -s KILL " + std::to_string(kJobLimit) +
                          " ./qmkcli -batch -j defaults/3gppr6_singlerate.xml -i '" + input + "' -o '" + output + "'";
    if (end > 0)
        command += " -st " + std::to_string(static_cast<int>(start)) + " -et " + std::to_string(static_cast<int>(end));
    const qmtest::CommandResult c = qmtest::run(command + " 2>&1");
    return JobRun{c.exitCode, c.out};
}

/* The pictures of a file's first video stream, as decoded. */
int decodedPictures(const std::string& file)
{
    const qmtest::CommandResult r = qmtest::run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                                "stream=nb_read_frames -of csv=p=0 '" + file + "'");
    return atoi(r.out.c_str());
}

/* What ffmpeg says when it decodes the whole file (empty: nothing). */
std::string decodeErrors(const std::string& file)
{
    return qmtest::run("ffmpeg -v error -nostdin -i '" + file + "' -f null - 2>&1").out;
}

/* The source of every input, made once per folder: ten seconds of
 * pictures (a photograph-like test picture zoomed and panned, then a hard
 * cut to a zooming fractal) at 25 a second, 320x240, and speech at
 * 44.1 kHz, as a lossless Matroska file. */
std::string source(const std::string& dir)
{
    const std::string path = dir + "/source.mkv";
    if (!qmtest::readFile(path).empty())
        return path;
    const std::string wav = dir + "/speech.wav";
    sh("espeak-ng -w '" + wav +
       "' 'A cut ends where the operator asked it to end, and the pictures stored out of their order end with the "
       "last of them. Neither is an input that ended early.'");
    const std::string half = std::to_string(kSeconds / 2);
    sh("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=s=320x240:r=25:d=" + half +
       " -f lavfi -i mandelbrot=s=320x240:r=25:maxiter=256 -stream_loop -1 -i '" + wav +
       "' -filter_complex \"[0:v]zoompan=z='1+0.004*on':x='iw/2-iw/zoom/2+2*on':y='ih/2-ih/zoom/2':d=1:s=320x240:"
       "fps=25,setpts=PTS-STARTPTS[p];[1:v]trim=duration=" + half +
       ",setpts=PTS-STARTPTS[q];[p][q]concat=n=2:v=1:a=0,format=yuv420p[v];[2:a]aresample=44100,atrim=duration=" +
       std::to_string(kSeconds) + "[a]\" -map '[v]' -map '[a]' -c:v ffv1 -c:a pcm_s16le '" + path + "'");
    return path;
}

struct Input
{
    const char* name;
    const char* extension;
    const char* codecs;  // ffmpeg's output options
    double start, end;   // the cut; end 0: the whole file
    bool truncated;      // the file cut at 60 % of its bytes
};

void PrintTo(const Input& input, std::ostream* os) { *os << input.name; }

class PictureEnds : public testing::TestWithParam<Input>
{
};

/* A whole cut or file gets no early-end warning, and its output holds
 * every picture and the sound to the end; a truncated file keeps the
 * warning. */
TEST_P(PictureEnds, AreToldOnlyWhenTheInputIsShort)
{
    const Input& c = GetParam();
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string made = dir.file(std::string("made.") + c.extension);
    sh("ffmpeg -v error -nostdin -y -i '" + source(dir.path()) + "' " + c.codecs + " '" + made + "'");
    std::string input = made;
    if (c.truncated) {
        const std::string bytes = qmtest::readFile(made);
        input = dir.file(std::string("cut.") + c.extension);
        ASSERT_TRUE(qmtest::writeFile(input, bytes.substr(0, bytes.size() * 60 / 100)));
    }
    const std::string output = dir.file("out.3gp");
    const JobRun run = encode(input, output, c.start, c.end);
    ASSERT_EQ(0, run.exitCode) << run.log;
    const double pictures = streamDuration(output, 'v'), sound = streamDuration(output, 'a');
    std::printf("%s: pictures %.3f s (%d), sound %.3f s\n", c.name, pictures, decodedPictures(output), sound);
    if (c.truncated) {
        EXPECT_EQ(1u, qmtest::countOf(run.log, "[batch]error=Warning: The input's video ended early")) << run.log;
        return;
    }
    EXPECT_EQ(0u, qmtest::countOf(run.log, "ended early")) << run.log;
    const double length = c.end > 0 ? c.end - c.start : kSeconds;
    EXPECT_NEAR(length, pictures, 2 * kPicturePeriod + 0.05) << run.log;
    EXPECT_NEAR(length, sound, 2 * kAacFrame + 0.05) << run.log;
    /* Every picture of the job's 15 a second is there, and decodes. */
    EXPECT_NEAR(length / kPicturePeriod, decodedPictures(output), 2) << run.log;
    EXPECT_EQ("", decodeErrors(output));
}

const char* const kH264Aac = "-c:v libx264 -preset ultrafast -bf 2 -g 50 -c:a aac -b:a 96k";
/* An MP4 whose index comes first, so that a truncated copy still declares
 * its lengths. */
const char* const kH264AacIndexFirst =
    "-c:v libx264 -preset ultrafast -bf 2 -g 50 -c:a aac -b:a 96k -movflags +faststart";

const Input kInputs[] = {
    {"mkv_cut", "mkv", kH264Aac, 2, 8, false},
    {"webm_cut", "webm", "-c:v libvpx -deadline realtime -cpu-used 8 -b:v 400k -c:a libopus -b:a 64k", 2, 8, false},
    {"ts_cut", "ts", "-c:v libx264 -preset ultrafast -bf 2 -g 50 -c:a mp2 -b:a 128k", 2, 8, false},
    {"ps_cut", "mpg", "-c:v mpeg2video -q:v 4 -bf 2 -c:a mp2 -b:a 128k -f vob", 2, 8, false},
    {"mp4_cut", "mp4", kH264AacIndexFirst, 2, 8, false},
    {"avi_h264_b_pictures", "avi", "-c:v libx264 -preset ultrafast -bf 2 -g 50 -c:a libmp3lame -b:a 96k", 0, 0,
     false},
    {"avi_mpeg4_packed_b_pictures_vbr_mp3", "avi", "-c:v libxvid -bf 2 -q:v 4 -c:a libmp3lame -q:a 4", 0, 0, false},
    {"mkv_truncated_cut", "mkv", kH264Aac, 2, 8, true},
    {"mp4_truncated_cut", "mp4", kH264AacIndexFirst, 2, 8, true},
};

INSTANTIATE_TEST_SUITE_P(Table, PictureEnds, testing::ValuesIn(kInputs),
                         [](const testing::TestParamInfo<Input>& info) { return std::string(info.param.name); });

/* A cut that starts inside the input's last picture (its pictures come at
 * 25 a second, the last from 9.96 s to its 10 s end): the picture in force
 * is shown for the length asked, whatever the container's reader. The
 * start is drawn from a printed seed (QM_CUT_SEED). */
struct LastPictureInput
{
    const char* name;
    const char* extension;
    const char* codecs;
};

void PrintTo(const LastPictureInput& input, std::ostream* os) { *os << input.name; }

class CutInsideTheLastPicture : public testing::TestWithParam<LastPictureInput>
{
};

TEST_P(CutInsideTheLastPicture, ShowsThatPictureForTheLengthAsked)
{
    const LastPictureInput& c = GetParam();
    const char* seedText = std::getenv("QM_CUT_SEED");
    const unsigned seed = seedText && *seedText ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10))
                                                : static_cast<unsigned>(std::hash<std::string>{}(c.name) % 100000);
    std::printf("%s: QM_CUT_SEED=%u\n", c.name, seed);
    /* 5 to 35 ms into the last picture's 40 ms. */
    const double start = kSeconds - 0.04 + 0.005 + 0.001 * static_cast<double>(seed % 31);
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string made = dir.file(std::string("made.") + c.extension);
    sh("ffmpeg -v error -nostdin -y -i '" + source(dir.path()) + "' " + c.codecs + " '" + made + "'");
    const std::string output = dir.file("out.3gp");
    char range[64];
    std::snprintf(range, sizeof range, " -st %.3f -et %.3f", start, kSeconds);
    const qmtest::CommandResult run = qmtest::run("timeout -s KILL " + std::to_string(kJobLimit) +
                                                  " ./qmkcli -batch -j defaults/3gppr6_singlerate.xml -i '" + made +
                                                  "' -o '" + output + "'" + range + " 2>&1");
    ASSERT_EQ(0, run.exitCode) << range << "\n" << run.out;
    const double asked = kSeconds - start;
    const double pictures = streamDuration(output, 'v'), sound = streamDuration(output, 'a');
    std::printf("%s: cut from %.3f s: pictures %.4f s (%d), sound %.4f s\n", c.name, start, pictures,
                decodedPictures(output), sound);
    EXPECT_EQ(1, decodedPictures(output)) << run.out;
    /* Within a few milliseconds: the streams are placed on the sound's
     * samples. */
    EXPECT_NEAR(asked, pictures, 0.010) << run.out;
    EXPECT_NEAR(asked, sound, 0.010) << run.out;
    EXPECT_EQ("", decodeErrors(output));
    /* The picture shown is the input's last (the fractal, zoomed in),
     * not its first nor a blank one: it is far closer to the last picture
     * than to the one a second earlier. */
    const std::string shown = dir.file("shown.png");
    sh("ffmpeg -v error -nostdin -y -i '" + output + "' -frames:v 1 -vf scale=176:144 '" + shown + "'");
    const auto psnrAgainst = [&](double at) {
        const std::string reference = dir.file("reference.png");
        sh("ffmpeg -v error -nostdin -y -i '" + made + "' -vf \"select='gte(t," + std::to_string(at) +
           ")',scale=176:144\" -frames:v 1 '" + reference + "'");
        const qmtest::CommandResult r =
            qmtest::run("ffmpeg -v info -nostdin -i '" + shown + "' -i '" + reference +
                        "' -lavfi psnr -f null - 2>&1 | grep -o 'average:[0-9.inf]*' | cut -d: -f2");
        return r.out.rfind("inf", 0) == 0 ? 99.0 : std::atof(r.out.c_str());
    };
    const double last = psnrAgainst(kSeconds - 0.045), earlier = psnrAgainst(kSeconds - 1.0);
    std::printf("%s: PSNR against the last picture %.1f dB, against one a second earlier %.1f dB\n", c.name, last,
                earlier);
    EXPECT_GT(last, earlier + 3) << run.out;
}

const LastPictureInput kLastPictureInputs[] = {
    {"mp4", "mp4", kH264AacIndexFirst},
    {"vob", "vob", "-c:v mpeg2video -q:v 4 -bf 2 -c:a ac3 -b:a 192k -f vob"},
    {"ts", "ts", "-c:v libx264 -preset ultrafast -bf 2 -g 50 -c:a mp2 -b:a 128k"},
    {"mkv", "mkv", kH264Aac},
};

INSTANTIATE_TEST_SUITE_P(Table, CutInsideTheLastPicture, testing::ValuesIn(kLastPictureInputs),
                         [](const testing::TestParamInfo<LastPictureInput>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

namespace {

/* A cut across the end of a sound that stops while the pictures go on (a
 * live recording's): the sound keeps all it has in the cut, to its last
 * frame's end, and the pictures the whole range, whatever the container
 * (a transport stream gives its last PES only at the file's end). */
class CutAcrossTheSoundsEnd : public testing::TestWithParam<const char*>
{
};

TEST_P(CutAcrossTheSoundsEnd, KeepsTheSoundUpToItsEnd)
{
    const std::string format = GetParam();
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string made = dir.file("made." + std::string(format == "mpegts" ? "ts" : "mkv"));
    sh("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=s=320x240:r=25:d=30 -f lavfi -i "
       "sine=f=440:sample_rate=48000:d=10 -c:v mpeg2video -q:v 4 -g 25 -c:a mp2 -b:a 192k -f " +
       format + " '" + made + "'");
    constexpr double soundEnd = 10;
    const std::string output = dir.file("out.3gp");
    const JobRun run = encode(made, output, 8, 14);
    ASSERT_EQ(0, run.exitCode) << run.log;
    const double pictures = streamDuration(output, 'v'), sound = streamDuration(output, 'a');
    std::printf("%s: sound ends at %.0f s; cut 8-14: pictures %.3f s, sound %.3f s\n", format.c_str(), soundEnd,
                pictures, sound);
    EXPECT_NEAR(6.0, pictures, 2 * kPicturePeriod) << run.log;
    /* Less than an output frame short: the last PES, which a transport
     * stream gives only at its end, is not lost. */
    EXPECT_NEAR(soundEnd - 8.0, sound, kAacFrame) << run.log;
}

INSTANTIATE_TEST_SUITE_P(Containers, CutAcrossTheSoundsEnd, testing::Values("mpegts", "matroska"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
