/* Where a cut begins, through whole jobs of the console program in "-batch"
 * mode with start and end times (-st, -et: what the studio's time fields
 * write), in every container the importers read: a transport stream of
 * H.264 whose key pictures come five seconds apart, MPEG-2 with B pictures
 * in open groups in transport and program streams, H.264 with B pictures in
 * AVI, Matroska and WebM recorded with a stretch without new pictures (a
 * screen recorder writes none while the picture is still), MP4 and MOV.
 * ffmpeg makes each input once from a lossless marker clip (a white picture
 * and a 1 kHz beep at the same instants, on moving pictures over a chord
 * and noise), and each is cut at places inside a group of pictures, on a
 * key picture, just after one, inside and at the end of a still stretch.
 * For every cut, measured with ffmpeg and ffprobe:
 * - the output's first picture is the input's picture shown at the start
 *   time, within one output picture, and its sound is not silent there;
 * - every marker of the range is in the output where it lies after the
 *   start time, within one output picture, with its beep within 20 ms of
 *   its picture as in the input;
 * - both tracks last as long as the range, within one output picture;
 * - the run tells nothing untrue (no early end, no damaged times). */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "QM_AudioMeasure.h"
#include "QM_Checked.h"
#include "QM_Markers.h"
#include "QM_TestSupport.h"

namespace {

using qmtest::sh;

/* A job that cannot end on its own is ended after this long (s). */
#if defined(__SANITIZE_ADDRESS__)
constexpr int kJobLimit = 180;
#else
constexpr int kJobLimit = 60;
#endif

constexpr double kSeconds = 12;
/* On the 15/s grid of the job's pictures and the 25/s of the inputs, none
 * in the still stretch. */
const std::vector<double> kMarkers = {1.2, 2.6, 6.4, 7.6, 9.2, 10.8};
/* The still inputs have no pictures from 3.0 to 5.6 s. Their pictures come
 * at the job's rate: the grid of the job's pictures runs through the first
 * ones a cut gives, which after a still stretch meet the pictures that
 * follow it in another phase than a whole run's grid, up to two thirds of a
 * picture apart when 25 a second become 15. */
const char* const kStillStretch = "fps=15,select='not(between(t,3.0,5.6))'";
constexpr double kPicture = 1.0 / 15;  // the release 6 job codes 15 pictures a second
constexpr double kTolerance = 0.020;   // a beep against its picture, as in the input
constexpr double kMeasureStep = 0.002; // the beeps' onsets are found in 2 ms steps
constexpr int kAudioRate = qmtest::kBeepRate; // the sound is measured where the beeps are
/* The pictures are compared as small grey thumbnails at the inputs' rate. */
constexpr int kThumbWidth = 80, kThumbHeight = 60, kThumbRate = 25;

struct Cut {
    double start, end;
};

struct Container {
    const char* name;  // the input file's name
    const char* args;  // ffmpeg's output options
    bool still;        // recorded without the pictures of the still stretch
    std::vector<Cut> cuts;
};

void PrintTo(const Container& c, std::ostream* os) { *os << c.name; }

const Container kContainers[] = {
    /* Key pictures at 0, 5 and 10 s: inside the first group, on the second
     * key picture, just after it. */
    {"h264_long_gop.ts",
     "-c:v libx264 -preset ultrafast -x264-params keyint=125:min-keyint=125:scenecut=0 -c:a mp2 -b:a 192k -f mpegts",
     false,
     {{3.0, 8.0}, {5.0, 9.0}, {5.2, 10.0}}},
    /* Groups of 12 pictures (0.48 s) whose leading B pictures need the
     * group before. */
    {"mpeg2_b.ts", "-c:v mpeg2video -q:v 4 -bf 2 -g 12 -c:a mp2 -b:a 192k -f mpegts", false, {{3.0, 7.0}, {5.2, 9.6}}},
    {"mpeg2_b.mpg", "-c:v mpeg2video -q:v 4 -bf 2 -g 12 -c:a mp2 -b:a 192k -f vob", false,
     {{3.0, 7.0}, {4.8, 8.4}, {6.0, 10.0}}},
    /* A key picture every second, stored two pictures before it is shown:
     * the picture shown at 4 s belongs to the group before. */
    {"h264_b.avi", "-c:v libx264 -preset ultrafast -bf 2 -x264-params keyint=25:scenecut=0 -c:a libmp3lame -b:a 128k",
     false, {{4.0, 8.0}, {3.4, 7.4}}},
    /* Cuts that start inside the still stretch, and one that ends there. */
    {"h264_still.mkv", "-c:v libx264 -preset ultrafast -g 50 -c:a aac -b:a 128k", true, {{4.0, 9.0}, {2.0, 4.4}}},
    {"vp8_still.webm", "-c:v libvpx -deadline realtime -cpu-used 8 -b:v 600k -c:a libopus -b:a 96k", true,
     {{3.2, 8.2}, {1.8, 5.0}}},
    {"h264_b.mp4", "-c:v libx264 -preset ultrafast -bf 2 -g 50 -c:a aac -b:a 128k", false, {{3.0, 7.0}}},
    {"h264_b.mov", "-c:v libx264 -preset ultrafast -bf 2 -g 50 -c:a aac -b:a 128k", false, {{5.2, 9.2}}},
};

/* What is measured of a file: its markers, the pictures it shows kThumbRate
 * times a second from its start (a picture held across a stretch repeats;
 * of an output, its first picture) and its sound, mono at kAudioRate, each
 * on ffmpeg's time line. */
struct Measured {
    std::vector<double> white, beeps;
    std::vector<std::string> pictures;
    std::vector<float> sound;
};

std::vector<std::string> thumbnails(const std::string& file, const std::string& filters, const char* extra = "")
{
    const std::string raw = file + ".thumbs";
    sh("ffmpeg -v error -nostdin -y -i '" + file + "' -an " + extra + " -vf '" + filters + "scale=" +
       std::to_string(kThumbWidth) + ":" + std::to_string(kThumbHeight) + ",format=gray' -f rawvideo '" + raw + "'");
    const std::string bytes = qmtest::readFile(raw);
    std::remove(raw.c_str());
    std::vector<std::string> list;
    const size_t size = kThumbWidth * kThumbHeight;
    for (size_t at = 0; at + size <= bytes.size(); at += size)
        list.push_back(bytes.substr(at, size));
    return list;
}

std::vector<float> monoSound(const std::string& file)
{
    const std::string raw = file + ".mono";
    sh("ffmpeg -v error -nostdin -y -i '" + file + "' -vn -af aresample=async=1:first_pts=0 -ac 1 -ar " +
       std::to_string(kAudioRate) + " -f f32le '" + raw + "'");
    std::vector<float> x = qm_test::readFloats(raw);
    std::remove(raw.c_str());
    return x;
}

Measured measureInput(const std::string& file)
{
    Measured m;
    m.white = qmtest::whitePictures(file);
    m.pictures = thumbnails(file, "fps=" + std::to_string(kThumbRate) + ":start_time=0,");
    m.sound = monoSound(file);
    m.beeps = qmtest::beepOnsetsIn(m.sound);
    return m;
}

long difference(const std::string& a, const std::string& b)
{
    long sum = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        sum += std::abs(static_cast<int>(static_cast<unsigned char>(a[i])) - static_cast<unsigned char>(b[i]));
    return sum;
}

/* The time of the input's picture that the picture is: of those that
 * differ least from it, the one shown closest to the start time (a picture
 * held across a still stretch is shown at many times). */
double matchingTime(const Measured& input, const std::string& picture, double start)
{
    long least = std::numeric_limits<long>::max();
    double best = -1;
    for (size_t i = 0; i < input.pictures.size(); ++i) {
        const long d = difference(input.pictures[i], picture);
        const double t = static_cast<double>(i) / kThumbRate;
        if (d < least || (d == least && std::fabs(t - start) < std::fabs(best - start))) {
            least = d;
            best = t;
        }
    }
    return best;
}

double rms(const std::vector<float>& x, size_t from, size_t count)
{
    double sum = 0;
    for (size_t i = from; i < from + count && i < x.size(); ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(std::max<size_t>(count, 1)));
}

class CutStarts : public testing::TestWithParam<Container> {
protected:
    static void SetUpTestSuite() { s_dir = new qmtest::TempDir("qm_cut_starts"); }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    static qmtest::TempDir* s_dir;
};

qmtest::TempDir* CutStarts::s_dir = nullptr;

TEST_P(CutStarts, BeginWhereAsked)
{
    const Container& c = GetParam();
    ASSERT_FALSE(s_dir->path().empty());
    const std::string source = s_dir->file("source.mkv");
    ASSERT_TRUE(sh(qmtest::markerSourceCommand(source, kSeconds, kMarkers)));
    const std::string input = s_dir->file(c.name);
    ASSERT_TRUE(sh("ffmpeg -v error -nostdin -y -i '" + source + "' " +
                   (c.still ? std::string("-vf \"") + kStillStretch + "\" -fps_mode passthrough " : std::string()) +
                   c.args + " '" + input + "'"));
    const Measured in = measureInput(input);
    ASSERT_EQ(kMarkers.size(), in.white.size()) << input;
    ASSERT_EQ(kMarkers.size(), in.beeps.size()) << input;

    for (const Cut& cut : c.cuts) {
        char range[64];
        std::snprintf(range, sizeof range, "-st %.1f -et %.1f", cut.start, cut.end);
        SCOPED_TRACE(std::string(c.name) + " " + range);
        const std::string output = s_dir->file(std::string(c.name) + "_" + std::to_string(cut.start) + ".3gp");
        const qmtest::CommandResult run =
            qmtest::run("timeout -s KILL " + std::to_string(kJobLimit) +
                        " ./qmkcli -batch -j defaults/3gppr6_singlerate.xml -i '" + input + "' -o '" + output + "' " +
                        range + " 2>&1");
        ASSERT_EQ(0, run.exitCode) << run.out;
        /* The only thing a cut may tell is that the pictures of a still
         * input stand still. */
        EXPECT_EQ(qmtest::countOf(run.out, "Warning:"), qmtest::countOf(run.out, "The input's video jumps in time"))
            << run.out;
        if (!c.still) {
            EXPECT_EQ(0u, qmtest::countOf(run.out, "jumps in time")) << run.out;
        }

        const double length = cut.end - cut.start;
        const double pictures = qmtest::streamDuration(output, 'v'), sound = qmtest::streamDuration(output, 'a');
        EXPECT_NEAR(length, pictures, kPicture + 0.005);
        EXPECT_NEAR(length, sound, kPicture + 0.005);

        Measured out;
        out.white = qmtest::whitePictures(output);
        out.pictures = thumbnails(output, "", "-frames:v 1");
        out.sound = monoSound(output);
        out.beeps = qmtest::beepOnsetsIn(out.sound);
        ASSERT_FALSE(out.pictures.empty());
        const double firstPicture = matchingTime(in, out.pictures[0], cut.start);
        EXPECT_NEAR(cut.start, firstPicture, kPicture) << "the first picture";
        /* The sound is there from the start: the beeps below are where they
         * lie after the start time, and no silence fills its first picture's
         * time. */
        const size_t from = static_cast<size_t>(cut.start * kAudioRate), opening = kAudioRate / 15;
        ASSERT_GT(in.sound.size(), from + opening);
        const double loudness = rms(out.sound, 0, opening) / rms(in.sound, from, opening);
        EXPECT_GT(loudness, 0.5) << "the first sound is silent";

        std::vector<size_t> inRange;
        for (size_t i = 0; i < kMarkers.size(); ++i)
            if (in.white[i] > cut.start + 0.1 && in.white[i] + qmtest::kMarkerLength < cut.end - 0.1)
                inRange.push_back(i);
        ASSERT_EQ(inRange.size(), out.white.size()) << "white pictures";
        ASSERT_EQ(inRange.size(), out.beeps.size()) << "beeps";
        double worst = 0;
        for (size_t k = 0; k < inRange.size(); ++k) {
            const size_t i = inRange[k];
            EXPECT_NEAR(in.white[i] - cut.start, out.white[k], kPicture) << "marker " << i << "'s picture";
            EXPECT_NEAR(in.beeps[i] - cut.start, out.beeps[k], kPicture) << "marker " << i << "'s beep";
            const double offsetError = (out.beeps[k] - out.white[k]) - (in.beeps[i] - in.white[i]);
            EXPECT_LE(std::fabs(offsetError), kTolerance + kMeasureStep) << "marker " << i;
            worst = std::max(worst, std::fabs(offsetError));
        }
        std::printf("%s %s: first picture of %.3f s, first sound at %.2f of the input's level, markers' beeps within "
                    "%.0f ms, pictures %.3f s, sound %.3f s\n",
                    c.name, range, firstPicture, loudness, worst * 1000, pictures, sound);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CutStarts, testing::ValuesIn(kContainers),
                         [](const testing::TestParamInfo<Container>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

} // namespace
