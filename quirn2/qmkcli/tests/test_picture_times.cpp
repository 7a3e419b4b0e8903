/* Pictures reach the frame-rate converter at their own times, through whole
 * jobs. Scenes of moving pictures (a zoom into a fractal, a test pattern,
 * gradients and colour bars panned and zoomed) are cut hard one after the
 * other, kept at irregular times with B pictures and a little jitter (as a
 * phone records in low light and an editor exports), with speech over them;
 * the same pictures as MP4 and MOV (1 ms and 90 kHz time scales) and MKV.
 * Every slot of 15 pictures a second shows the picture in force at its
 * time (the last that began by then, a millisecond or so given for the
 * rounding of times), so every cut shows from the first slot at or after
 * it, and there is a picture for every slot up to the end. Cuts are found
 * by the difference between pictures decoded by ffmpeg, times read by
 * ffprobe.
 * Then pictures whose times jump by 30 s, 300 s and 100000 s (a recording
 * paused and resumed), as MP4 and MKV: every picture is kept at its time,
 * the one before the jump stays until the next (given again every twelve
 * hours, as an MP4 track at 90 kHz cannot count a picture longer than
 * 13.25 hours), one warning says where and how long, and the job takes
 * hardly longer than on the same clip without the jump. */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "QM_TestSupport.h"

namespace {

using qmtest::TempDir;

constexpr double kOutputRate = 15;  // the job's maxFrameRate
/* A picture counts as begun at a slot up to a couple of milliseconds after
 * it; inputs keep every picture either within kLate after a slot or
 * further than this, so that the rule's slot does not hang on the exact
 * amount. */
constexpr double kSlack = 0.003;
constexpr double kTimeTolerance = 0.002;  // s, the output's time scale and rounding
/* A picture up to two milliseconds late (the wander of recorders' times)
 * counts as begun at a slot: the inputs' jitter of up to a millisecond on
 * pictures that fall on a slot stays within this, and no picture lies
 * between it and kSlack after a slot. */
constexpr double kLate = 0.0015;
constexpr int kSmallWidth = 80, kSmallHeight = 60;  // pictures compared for cuts
constexpr double kCutDifference = 35;  // mean difference of a cut, of 255

bool sh(const std::string& command, std::string* out = nullptr)
{
    const qmtest::CommandResult r = qmtest::run(command + " 2>&1");
    EXPECT_EQ(0, r.exitCode) << command << "\n" << r.out;
    if (out)
        *out = r.out;
    return r.exitCode == 0;
}

/* The shipped 15 pictures a second job at a bit rate at which the encoder
 * codes every picture of these clips: a skipped picture repeats the one
 * before and would hide where a cut lands. */
std::string jobFile(const std::string& dir)
{
    std::string text = qmtest::readFile("defaults/3gppr6_singlerate.xml");
    for (const char* key : {"audienceAvgBitRate", "audienceMaxBitRate"}) {
        const std::string from = std::string("<") + key + ">256000<";
        const size_t at = text.find(from);
        EXPECT_NE(std::string::npos, at) << key;
        if (at != std::string::npos)
            text.replace(at, from.size(), std::string("<") + key + ">1500000<");
    }
    const std::string path = dir + "/job.xml";
    EXPECT_TRUE(qmtest::writeFile(path, text));
    return path;
}

bool speech(const std::string& wav, double seconds)
{
    return sh("espeak-ng -w '" + wav + ".raw.wav' 'Every picture comes at its own time. A phone records in low light, "
              "an editor exports with gaps, a recording is paused and resumed. The cuts stay where they were.'") &&
           sh("ffmpeg -v error -nostdin -y -i '" + wav + ".raw.wav' -af apad -t " + std::to_string(seconds) + " '" +
              wav + "'");
}

struct Decoded
{
    std::vector<double> times;  // presentation times, as shown
    std::string gray;           // the pictures, one after the other
    int width = 0, height = 0;
    const unsigned char* picture(size_t i) const
    {
        return reinterpret_cast<const unsigned char*>(gray.data()) + i * static_cast<size_t>(width) * height;
    }
};

/* Every picture of the file's video with its time, as ffmpeg shows it. */
Decoded decode(const std::string& file, int width, int height)
{
    Decoded d;
    d.width = width;
    d.height = height;
    std::string out;
    sh("ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 '" + file + "'", &out);
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != ',')
            d.times.push_back(atof(line.c_str()));
    const qmtest::CommandResult raw =
        qmtest::run("ffmpeg -v error -i '" + file + "' -map 0:v:0 -fps_mode passthrough -s " + std::to_string(width) +
                    "x" + std::to_string(height) + " -pix_fmt gray -f rawvideo -");
    EXPECT_EQ(0, raw.exitCode);
    d.gray = raw.out;
    EXPECT_EQ(d.times.size() * width * height, d.gray.size()) << file;
    return d;
}

/* Indexes of the pictures that begin a new scene. */
std::vector<size_t> cuts(const Decoded& d)
{
    std::vector<size_t> found;
    const size_t size = static_cast<size_t>(d.width) * d.height;
    for (size_t i = 1; i < d.times.size() && (i + 1) * size <= d.gray.size(); ++i) {
        double sum = 0;
        for (size_t p = 0; p < size; ++p)
            sum += std::abs(static_cast<int>(d.picture(i)[p]) - static_cast<int>(d.picture(i - 1)[p]));
        if (sum / static_cast<double>(size) > kCutDifference)
            found.push_back(i);
    }
    return found;
}

/* The 15 a second slot of a time on the input's time line. */
long slotOf(double seconds)
{
    return static_cast<long>(std::floor(seconds * kOutputRate + 1e-9));
}

/* ---- pictures at irregular times ---- */

struct Container
{
    const char* name;
    const char* extension;
    int timeScale;  // of the video track; 0: the container's own
};

void PrintTo(const Container& c, std::ostream* os)
{
    *os << c.name;
}

/* Four scenes, 8 s, cut at 2.24, 4.62 and 6.1 s: of each scene's pictures at
 * 50 a second a share is kept at random (85, 30, 70 and 30 %, so that a
 * constant rate would put the cuts far off), with 0, 0.5 or 1 ms of
 * jitter, coded with up to three B pictures in a row. */
void makeScenes(const std::string& path, const Container& c, const std::string& wav)
{
    std::string mux;
    if (c.timeScale > 0)
        mux = " -video_track_timescale " + std::to_string(c.timeScale);
    /* The pictures begin the Matroska file's time line, the AAC priming
     * before it: moved after the sound's start by the priming, some of
     * these irregular pictures would fall within a millisecond of a slot. */
    if (strcmp(c.extension, "mkv") == 0)
        mux += " -avoid_negative_ts disabled";
    sh("ffmpeg -v error -nostdin -y"
       " -f lavfi -i \"mandelbrot=size=320x240:rate=50,zoompan=z='1+0.004*on':d=1:s=320x240:fps=50\""
       " -f lavfi -i testsrc2=size=320x240:rate=50"
       " -f lavfi -i \"gradients=size=640x480:rate=50:speed=0.02,zoompan=z='1.2+0.003*on':x='iw/4+40*sin(on/30)':"
       "y='ih/4':d=1:s=320x240:fps=50\""
       " -f lavfi -i \"smptehdbars=size=640x480:rate=50,zoompan=z='1.5+0.004*on':x='on*2':y='on':d=1:s=320x240:"
       "fps=50\""
       " -i '" + wav + "'"
       " -filter_complex \"[0]trim=end=2.24,setpts=PTS-STARTPTS,format=yuv420p[a];"
       "[1]trim=end=2.38,setpts=PTS-STARTPTS,format=yuv420p[b];"
       "[2]trim=end=1.48,setpts=PTS-STARTPTS,format=yuv420p[c];"
       "[3]trim=end=1.9,setpts=PTS-STARTPTS,format=yuv420p[d];"
       "[a][b][c][d]concat=n=4:v=1:a=0,"
       "select='eq(n\\,0)+eq(n\\,112)+eq(n\\,231)+eq(n\\,305)+"
       "lt(random(0)\\,if(lt(n\\,112)\\,0.85\\,if(lt(n\\,231)\\,0.3\\,if(lt(n\\,305)\\,0.7\\,0.3))))',"
       "settb=1/90000,setpts='PTS+90*mod(N*7\\,3)/2'[v]\""
       " -map '[v]' -map 4:a -fps_mode passthrough -enc_time_base:v 1/90000 -c:v libx264 -preset veryfast -bf 3"
       " -g 60 -c:a aac -b:a 64k" + mux + " '" + path + "'");
}

class IrregularPictures : public testing::TestWithParam<Container>
{
};

TEST_P(IrregularPictures, EveryPictureAndCutOnTheConvertersSlotForItsTime)
{
    const Container& c = GetParam();
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string wav = dir.path() + "/speech.wav";
    ASSERT_TRUE(speech(wav, 8));
    const std::string input = dir.path() + "/scenes." + c.extension;
    makeScenes(input, c, wav);

    const Decoded in = decode(input, kSmallWidth, kSmallHeight);
    ASSERT_GT(in.times.size(), 100u);
    const std::vector<size_t> inCuts = cuts(in);
    ASSERT_EQ(3u, inCuts.size()) << "the input's scenes";
    const double first = in.times.front();
    const double meanRate = static_cast<double>(in.times.size() - 1) / (in.times.back() - first);
    /* The input's time line begins with its earliest stream: pictures that
     * begin after the sound keep that distance, their first one shown from
     * the line's start. */
    std::string fileStart;
    sh("ffprobe -v error -show_entries format=start_time -of csv=p=0 '" + input + "'", &fileStart);
    const double zero = std::min(first, std::max(0.0, atof(fileStart.c_str())));
    ASSERT_GT(meanRate, kOutputRate + 1) << "the converter would lower its rate to the input's";
    /* The converter's rule on the input's times: every slot shows the
     * picture in force at its time, the last one that began by then (the
     * times rounded by a millisecond or so), up to the end of the last
     * picture, one step after it. */
    const double end = in.times.back() - zero + (in.times.back() - in.times[in.times.size() - 2]);
    std::vector<double> slots;  // s
    std::vector<size_t> shown;  // the input index each slot shows
    for (long k = 0; static_cast<double>(k) / kOutputRate + kSlack < end; ++k) {
        const double slot = static_cast<double>(k) / kOutputRate;
        size_t i = 0;
        while (i + 1 < in.times.size() && in.times[i + 1] - zero <= slot + kLate)
            ++i;
        slots.push_back(slot);
        shown.push_back(i);
    }
    ASSERT_GT(end - slots.back(), kSlack) << "the end too near a slot";
    for (size_t i = 1; i < in.times.size(); ++i) {
        const double t = in.times[i] - zero;
        ASSERT_EQ(slotOf(t - kLate), slotOf(t - kSlack))
            << "input picture " << i << " at " << t << " s: too near after a slot";
    }
    std::vector<double> expectedCuts;
    for (size_t cut : inCuts)
        for (size_t k = 0; k < shown.size(); ++k)
            if (shown[k] >= cut) {
                expectedCuts.push_back(slots[k]);
                break;
            }
    ASSERT_EQ(3u, expectedCuts.size());

    const std::string output = dir.path() + "/out.3gp";
    const qmtest::CommandResult run = qmtest::run("./qmkcli -j '" + jobFile(dir.path()) + "' -i '" + input +
                                                  "' -o '" + output + "' -batch 2>&1");
    ASSERT_EQ(0, run.exitCode) << run.out;
    EXPECT_EQ(std::string::npos, run.out.find("jumps in time")) << run.out;
    std::string sizes;
    sh("ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 '" + output + "'", &sizes);
    std::istringstream packetSizes(sizes);
    for (std::string line; std::getline(packetSizes, line);)
        ASSERT_GT(atoi(line.c_str()), 40) << "the encoder skipped a picture: the cuts cannot be told";

    const Decoded out = decode(output, kSmallWidth, kSmallHeight);
    std::vector<double> outCuts;
    for (size_t cut : cuts(out))
        outCuts.push_back(out.times[cut] - out.times.front());
    std::ostringstream report;
    report << c.name << ": cuts in " << in.times[inCuts[0]] - zero << " " << in.times[inCuts[1]] - zero << " "
           << in.times[inCuts[2]] - zero << ", slots";
    for (double t : expectedCuts)
        report << " " << t;
    report << ", out";
    for (double t : outCuts)
        report << " " << t;
    report << "; pictures " << out.times.size() << " of " << slots.size() << " slots";
    SCOPED_TRACE(report.str());
    std::printf("%s\n", report.str().c_str());

    ASSERT_EQ(expectedCuts.size(), outCuts.size());
    for (size_t i = 0; i < outCuts.size(); ++i)
        EXPECT_NEAR(expectedCuts[i], outCuts[i], kTimeTolerance) << "cut " << i;
    /* Every slot up to the last picture's time; of those within the last
     * picture's length after it, as many as the end the reader gives the
     * stream (from the container's own reckoning) leaves. */
    size_t beforeLast = 0;
    while (beforeLast < slots.size() && slots[beforeLast] <= in.times.back() - zero + kLate)
        ++beforeLast;
    ASSERT_GE(out.times.size(), beforeLast);
    ASSERT_LE(out.times.size(), slots.size());
    for (size_t i = 0; i < out.times.size(); ++i)
        ASSERT_NEAR(slots[i], out.times[i] - out.times.front(), kTimeTolerance) << "output picture " << i;
}

INSTANTIATE_TEST_SUITE_P(Containers, IrregularPictures,
                         testing::Values(Container{"mp4_1ms", "mp4", 1000}, Container{"mp4_90kHz", "mp4", 90000},
                                         Container{"mov_1ms", "mov", 1000}, Container{"mov_90kHz", "mov", 90000},
                                         Container{"mkv", "mkv", 0}),
                         [](const testing::TestParamInfo<Container>& info) { return std::string(info.param.name); });

/* ---- a jump in the pictures' times ---- */

constexpr int kBarWidth = 40;  // 8 bars: picture numbers up to 255
constexpr int kJumpRate = 15;  // the job's rate: every picture is kept
constexpr int kPictures = 60;
constexpr int kBeforeJump = 30;
/* A picture held longer is given again; the track's 32-bit durations at
 * 90 kHz hold 2^32 / 90000 s. */
constexpr double kLongestHold = 12 * 3600.0;
constexpr double kLongestSample = 4294967296.0 / 90000;

struct Jump
{
    const char* name;
    const char* extension;
    int seconds;
};

void PrintTo(const Jump& j, std::ostream* os)
{
    *os << j.name;
}

/* The number each picture shows in its bars (the bottom 40 rows). */
std::vector<int> numbers(const Decoded& d)
{
    std::vector<int> n;
    for (size_t i = 0; i < d.times.size(); ++i) {
        const unsigned char* row = d.picture(i) + static_cast<size_t>(d.height - 20) * d.width;
        int value = 0;
        for (int b = 0; b < 8; ++b)
            if (row[b * kBarWidth + kBarWidth / 2] > 128)
                value |= 1 << b;
        n.push_back(value);
    }
    return n;
}

/* A moving test pattern over bars that show each picture's number; the
 * pictures from the 31st on jump by the seconds given. Made straight into
 * the container: an MP4 counts in milliseconds, so that ffmpeg keeps the
 * B pictures' offsets across the longest jump. */
bool makeJump(const std::string& dir, const std::string& wav, const Jump& j, int seconds, std::string* input)
{
    *input = dir + "/jump" + std::to_string(seconds) + "." + j.extension;
    const std::string mp4 = std::string(j.extension) == "mp4" ? " -video_track_timescale 1000" : "";
    return sh("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=320x200:rate=" + std::to_string(kJumpRate) +
              " -f lavfi -i nullsrc=size=320x40:rate=" + std::to_string(kJumpRate) + " -i '" + wav + "'" +
              " -filter_complex \"[1]format=gray,geq=lum='if(mod(floor(N/pow(2\\,floor(X/" +
              std::to_string(kBarWidth) + ")))\\,2)\\,235\\,16)',format=yuv420p[bars];"
              "[0]format=yuv420p[pattern];[pattern][bars]vstack,trim=end_frame=" + std::to_string(kPictures) +
              ",setpts='PTS+gte(N\\," + std::to_string(kBeforeJump) + ")*" + std::to_string(seconds) +
              "/TB'[v]\" -map '[v]' -map 2:a -fps_mode passthrough -c:v libx264 -preset veryfast -bf 3"
              " -c:a aac -b:a 64k" + mp4 + " '" + *input + "'");
}

struct Timed
{
    qmtest::CommandResult run;
    double seconds = 0;
};

Timed runJob(const std::string& dir, const std::string& input, const std::string& output)
{
    Timed t;
    const auto begun = std::chrono::steady_clock::now();
    t.run = qmtest::run("./qmkcli -j '" + jobFile(dir) + "' -i '" + input + "' -o '" + output + "' -batch 2>&1");
    t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    return t;
}

class PictureTimeJumps : public testing::TestWithParam<Jump>
{
};

TEST_P(PictureTimeJumps, KeepEveryPictureHoldTheOneBeforeAndWarnOnce)
{
    const Jump& j = GetParam();
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string wav = dir.path() + "/speech.wav";
    ASSERT_TRUE(speech(wav, 6));
    std::string input, still;
    ASSERT_TRUE(makeJump(dir.path(), wav, j, j.seconds, &input));
    ASSERT_TRUE(makeJump(dir.path(), wav, j, 0, &still));
    const Decoded in = decode(input, 320, 240);
    ASSERT_EQ(static_cast<size_t>(kPictures), in.times.size());
    const double gap = in.times[kBeforeJump] - in.times[kBeforeJump - 1];
    ASSERT_NEAR(j.seconds + 1.0 / kJumpRate, gap, 0.002) << "the input's jump";

    /* The same clip without the jump first: what the job takes anyway. */
    const Timed base = runJob(dir.path(), still, dir.path() + "/still.3gp");
    ASSERT_EQ(0, base.run.exitCode) << base.run.out;
    const std::string output = dir.path() + "/out.3gp";
    const Timed jumped = runJob(dir.path(), input, output);
    const qmtest::CommandResult& run = jumped.run;
    ASSERT_EQ(0, run.exitCode) << run.out;
    // A gap costs no waiting: a day's jump is read as fast as none.
    EXPECT_LT(jumped.seconds, 2 * base.seconds + 2.0 * qmtest::kTimeFactor)
        << "without the jump " << base.seconds << " s";

    // One warning, naming where the jump is and how long the picture stays.
    size_t warnings = 0;
    std::string warning;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);)
        if (line.find("jumps in time") != std::string::npos) {
            ++warnings;
            warning = line;
        }
    ASSERT_EQ(1u, warnings) << run.out;
    double from = 0, to = 0, held = 0;
    const size_t at = warning.find("from ");
    ASSERT_NE(std::string::npos, at) << warning;
    ASSERT_EQ(3, sscanf(warning.c_str() + at, "from %lf s to %lf s: the picture at %*f s stays on screen for %lf s",
                        &from, &to, &held))
        << warning;
    EXPECT_NEAR(in.times[kBeforeJump - 1], from, 0.001) << warning;
    EXPECT_NEAR(in.times[kBeforeJump], to, 0.001) << warning;
    EXPECT_NEAR(gap, held, 0.002) << warning;

    // Every picture, once, in order, each at its own time on the input's
    // time line (the Matroska copy's pictures may begin after its sound,
    // the first shown from the line's start): the one before the jump held
    // until the next, given again within the gap only as often as the
    // track's durations need.
    std::string fileStart;
    sh("ffprobe -v error -show_entries format=start_time -of csv=p=0 '" + input + "'", &fileStart);
    const double zero = std::min(in.times.front(), std::max(0.0, atof(fileStart.c_str())));
    const Decoded out = decode(output, 320, 240);
    const std::vector<int> shown = numbers(out);
    const size_t repeats = static_cast<size_t>(std::ceil(gap / kLongestHold)) - 1;
    ASSERT_EQ(kPictures + repeats, shown.size());
    for (size_t o = 0; o < shown.size(); ++o) {
        const bool repeat = o >= kBeforeJump && o < kBeforeJump + repeats;
        const size_t i = o < kBeforeJump ? o : repeat ? kBeforeJump - 1 : o - repeats;
        ASSERT_EQ(static_cast<int>(i), shown[o]) << "output picture " << o;
        if (repeat) {
            EXPECT_GT(out.times[o], out.times[o - 1]) << "output picture " << o;
            EXPECT_LT(out.times[o], out.times[kBeforeJump + repeats]) << "output picture " << o;
        } else {
            EXPECT_NEAR(o == 0 ? 0.0 : in.times[i] - zero, out.times[o] - out.times.front(), kTimeTolerance)
                << "output picture " << o;
        }
        if (o > 0) {
            EXPECT_LT(out.times[o] - out.times[o - 1], kLongestSample) << "output picture " << o;
        }
    }
    EXPECT_NEAR(gap, out.times[kBeforeJump + repeats] - out.times[kBeforeJump - 1], kTimeTolerance);
    std::printf("%s: %zu pictures (%zu repeats), the one at %.3f s held %.3f s, %.1f s against %.1f s without the "
                "jump; %s\n",
                j.name, shown.size(), repeats, out.times[kBeforeJump - 1],
                out.times[kBeforeJump + repeats] - out.times[kBeforeJump - 1], jumped.seconds, base.seconds,
                warning.c_str());
}

INSTANTIATE_TEST_SUITE_P(Jumps, PictureTimeJumps,
                         testing::Values(Jump{"mp4_30s", "mp4", 30}, Jump{"mp4_300s", "mp4", 300},
                                         Jump{"mp4_100000s", "mp4", 100000}, Jump{"mkv_30s", "mkv", 30},
                                         Jump{"mkv_300s", "mkv", 300}, Jump{"mkv_100000s", "mkv", 100000}),
                         [](const testing::TestParamInfo<Jump>& info) { return std::string(info.param.name); });

} // namespace
