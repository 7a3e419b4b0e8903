/* MPEG-4 Visual with one, two and three B pictures through whole jobs whose
 * pictures do not come at the job's own steps: the shipped 3GPP job at
 * several picture sizes, with and without quarter samples and global motion
 * compensation, on moving clips with white flashes and beeps under them;
 * files at 7 to 60 pictures a second into 15, 14.985 and 59.94 a second
 * jobs; and pictures whose times jump by 30 s to 100000 s. ffprobe and
 * ffmpeg read every output: its composition offsets, each picture's time,
 * the flashes against the beeps, and the pictures against their sources. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "QM_AudioMeasure.h"
#include "QM_ProbeTimes.h"
#include "QM_TestSupport.h"

namespace {

constexpr double kTimeTolerance = 0.002;   // s: the file's rounding of each time
constexpr double kSoundTolerance = 0.020;  // s, of a beep against its input time
constexpr int kAudioRate = 8000;           // the rate the sound is measured at
constexpr double kBeepHz = 1000;
constexpr double kFlashes[] = {0.6, 1.4};  // s: white from the first picture at or after these, for 0.2 s

using qmtest::numbers;
using qmtest::pictureTimes;
using qmtest::sh;

/* The first picture time at or after t of a clip at rate (num / den). */
double pictureAtOrAfter(double t, int num, int den)
{
    const double index = std::ceil(t * num / den - 1e-9);
    return index * den / num;
}

/* A moving test picture at the rate num / den, white for 0.2 s from the
 * first picture at each flash time, over pink noise with an 80 ms beep of
 * 1 kHz starting exactly with each flash's first picture. */
bool makeInput(const std::string& path, int num, int den, int width, int height, double seconds)
{
    std::string flash, beep;
    for (double f : kFlashes) {
        const std::string at = std::to_string(pictureAtOrAfter(f, num, den));
        flash += std::string(flash.empty() ? "" : "+") + "between(T\\," + at + "-0.0001\\," + at + "+0.2)";
        beep += std::string(beep.empty() ? "" : "+") + "between(t\\," + at + "\\," + at + "+0.08)";
    }
    const std::string rate = std::to_string(num) + "/" + std::to_string(den);
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string d = std::to_string(seconds);
    return sh("ffmpeg -v error -nostdin -y"
              " -f lavfi -i \"testsrc2=size=" + size + ":rate=" + rate + ":duration=" + d +
              ",scroll=h=0.004:v=0.002\""
              " -f lavfi -i \"aevalsrc='0.6*sin(2*PI*" + std::to_string(kBeepHz) + "*t)*(" + beep + ")':s=48000:d=" +
              d + "\""
              " -f lavfi -i anoisesrc=color=pink:sample_rate=48000:amplitude=0.05:duration=" + d +
              " -filter_complex \"[0]format=yuv420p,geq=lum='if(" + flash + ",235,lum(X,Y))':cb='if(" + flash +
              ",128,cb(X,Y))':cr='if(" + flash + ",128,cr(X,Y))'[v];[1][2]amix=inputs=2:normalize=0[a]\""
              " -map '[v]' -map '[a]' -fps_mode passthrough -c:v libx264 -preset veryfast -crf 16 -c:a aac -b:a 128k"
              " -video_track_timescale 90000 '" + path + "'");
}

void replaceOnce(std::string& text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    EXPECT_NE(std::string::npos, at) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
}

struct JobSettings
{
    int bPictures = 0;
    bool quarterAndGmc = false;
    const char* rate = "15";  // maxFrameRate
    int width = 176, height = 144;
    int bitRate = 384000;   // the most an MPEG-4 job takes
    bool constantQuality = false;  // no picture left out for the buffer
};

/* The shipped 3GPP job at the size, rate and bit rate given, with the
 * advanced simple profile settings. */
std::string jobFile(const std::string& path, const JobSettings& s)
{
    std::string text = qmtest::readFile("defaults/3gppr5.xml");
    const std::string tools = s.quarterAndGmc ? "true" : "false";
    replaceOnce(text, "</videoEncoder>",
                "<SpecificASProfileSettings><useQuarterPel>" + tools + "</useQuarterPel><useGMC>" + tools +
                    "</useGMC><GMCTransformModel>3</GMCTransformModel><iBbetweenP>" + std::to_string(s.bPictures) +
                    "</iBbetweenP><useInterlaced>false</useInterlaced></SpecificASProfileSettings></videoEncoder>");
    replaceOnce(text, "<maxFrameRate>15</maxFrameRate>", std::string("<maxFrameRate>") + s.rate + "</maxFrameRate>");
    replaceOnce(text, "<resizeWidth>176</resizeWidth>", "<resizeWidth>" + std::to_string(s.width) + "</resizeWidth>");
    replaceOnce(text, "<resizeHeight>144</resizeHeight>",
                "<resizeHeight>" + std::to_string(s.height) + "</resizeHeight>");
    replaceOnce(text, "<resizeKeepAspectRatio>true<", "<resizeKeepAspectRatio>false<");
    for (const char* key : {"audienceAvgBitRate", "audienceMaxBitRate"})
        replaceOnce(text, std::string("<") + key + ">128000<",
                    std::string("<") + key + ">" + std::to_string(s.bitRate) + "<");
    if (s.constantQuality)
        replaceOnce(text, "<rateControlMode>cbr<", "<rateControlMode>qc<");
    /* ffmpeg does not decode AMR's comfort-noise frames. */
    replaceOnce(text, "<useDTX>true</useDTX>", "<useDTX>false</useDTX>");
    EXPECT_TRUE(qmtest::writeFile(path, text));
    return path;
}

qmtest::CommandResult runJob(const std::string& job, const std::string& input, const std::string& output)
{
    return qmtest::run("./qmkcli -j '" + job + "' -i '" + input + "' -o '" + output + "' -batch 2>&1");
}

/* The largest composition offset of the video track (s), and what ffprobe
 * says when it reads it, warnings included (the hint and object descriptor
 * tracks it cannot read aside). */
double largestOffset(const std::string& file, std::string* warnings)
{
    const qmtest::CommandResult r =
        qmtest::run("ffprobe -v warning -select_streams v:0 -show_entries packet=pts_time,dts_time -of csv=p=0 '" +
                    file + "' 2>&1");
    EXPECT_EQ(0, r.exitCode) << r.out;
    double largest = 0;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        double pts = 0, dts = 0;
        if (sscanf(line.c_str(), "%lf,%lf", &pts, &dts) == 2)
            largest = std::max(largest, pts - dts);
        else if (!line.empty() && line.find("Unsupported codec with id 0") == std::string::npos)
            *warnings += line + "\n";  // the file's other tracks are not ffprobe's
    }
    return largest;
}

/* Times of the pictures that begin a white flash. */
std::vector<double> flashTimes(const std::string& file)
{
    const std::vector<double> times = pictureTimes(file);
    const qmtest::CommandResult raw = qmtest::run("ffmpeg -v error -i '" + file +
                                                  "' -map 0:v:0 -fps_mode passthrough -s 16x16 -pix_fmt gray "
                                                  "-f rawvideo -");
    EXPECT_EQ(0, raw.exitCode);
    EXPECT_EQ(times.size() * 256, raw.out.size()) << file;
    std::vector<double> found;
    bool white = false;
    for (size_t i = 0; i < times.size() && (i + 1) * 256 <= raw.out.size(); ++i) {
        double sum = 0;
        for (size_t p = 0; p < 256; ++p)
            sum += static_cast<unsigned char>(raw.out[i * 256 + p]);
        if (sum / 256 > 200 && !white)
            found.push_back(times[i]);
        white = sum / 256 > 200;
    }
    return found;
}

/* Mean luma PSNR of the output's pictures against the source's, both at
 * the output's size. */
double psnr(const std::string& output, const std::string& source, int width, int height)
{
    std::string out;
    sh("ffmpeg -v info -nostdin -i '" + output + "' -i '" + source + "' -filter_complex \"[1:v]scale=" +
       std::to_string(width) + ":" + std::to_string(height) +
       ":flags=bicubic,format=yuv420p[s];[0:v]format=yuv420p[o];[o][s]psnr\" -f null - 2>&1 | grep -o 'y:[0-9.inf]*'",
       &out);
    return out.size() > 2 ? atof(out.c_str() + 2) : 0;
}

class Mpeg4BTiming : public testing::Test
{
protected:
    static void SetUpTestSuite() { s_dir = new qmtest::TempDir("mpeg4btiming"); }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    static qmtest::TempDir* s_dir;
};

qmtest::TempDir* Mpeg4BTiming::s_dir = nullptr;

TEST_F(Mpeg4BTiming, OneTwoAndThreeBPicturesAtEachSize)
{
    /* The job's own rate: every picture on its slot of the 15 a second grid,
     * decoded without an error and close to its source. */
    const std::string input = s_dir->file("sizes.mp4");
    ASSERT_TRUE(makeInput(input, 15, 1, 640, 480, 2));
    /* At 640x480 the buffer of 384 kbit/s would leave pictures out: those
     * jobs keep a constant quality. */
    struct Case
    {
        int width, height, bPictures;
        bool quarterAndGmc, constantQuality;
    } cases[] = {
        {176, 144, 3, false, false}, {176, 144, 3, true, false},  {320, 240, 1, true, false},
        {320, 240, 2, false, false}, {320, 240, 3, true, false},  {640, 480, 1, false, true},
        {640, 480, 2, true, true},   {640, 480, 3, false, true},
    };
    std::printf("%-9s %2s %6s %8s %10s %9s\n", "size", "B", "tools", "pictures", "largest ct", "PSNR (dB)");
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + ", " +
                                 std::to_string(c.bPictures) + " B" + (c.quarterAndGmc ? ", QPel and GMC" : "");
        SCOPED_TRACE(name);
        JobSettings s;
        s.bPictures = c.bPictures;
        s.quarterAndGmc = c.quarterAndGmc;
        s.width = c.width;
        s.height = c.height;
        s.constantQuality = c.constantQuality;
        const std::string output = s_dir->file("sizes.3gp");
        const qmtest::CommandResult run = runJob(jobFile(s_dir->file("sizes.xml"), s), input, output);
        ASSERT_EQ(0, run.exitCode) << run.out;
        std::string errors;
        sh("ffmpeg -v error -i '" + output + "' -map 0:v:0 -f null -", &errors);
        EXPECT_EQ("", errors);
        const std::vector<double> times = pictureTimes(output);
        ASSERT_EQ(30u, times.size());
        for (size_t i = 0; i < times.size(); ++i)
            EXPECT_NEAR(static_cast<double>(i) / 15, times[i], kTimeTolerance) << "picture " << i;
        std::string warnings;
        const double offset = largestOffset(output, &warnings);
        EXPECT_EQ("", warnings);
        EXPECT_LE(offset, (c.bPictures + 1) / 15.0 + kTimeTolerance);
        /* Each flash from its own picture on. */
        const std::vector<double> flashes = flashTimes(output);
        ASSERT_EQ(2u, flashes.size());
        for (size_t m = 0; m < 2; ++m)
            EXPECT_NEAR(pictureAtOrAfter(kFlashes[m], 15, 1), flashes[m], kTimeTolerance) << "flash " << m;
        /* A busy scrolling picture at these rates: far from perfect, far
         * from another picture's place. */
        const double quality = psnr(output, input, c.width, c.height);
        EXPECT_GT(quality, 18.0);
        std::printf("%3dx%-5d %2d %6s %8zu %10.3f %9.2f\n", c.width, c.height, c.bPictures,
                    c.quarterAndGmc ? "yes" : "no", times.size(), offset, quality);
    }
}

TEST_F(Mpeg4BTiming, FilesAtOtherRatesKeepEveryPictureAndTheSoundInStep)
{
    /* Each input rate into each job rate, with B pictures and without (at
     * a constant quality, so that the buffer leaves no picture out of
     * either): the same pictures at the same times, each second of the input covered,
     * composition offsets within a group, and the beeps where the input has
     * them while the flashes stay where the job without B pictures puts
     * them. */
    struct Rate
    {
        const char* name;
        int num, den;
    } inputs[] = {{"7", 7, 1}, {"12.5", 25, 2}, {"23.976", 24000, 1001}, {"25", 25, 1}, {"29.97", 30000, 1001},
                  {"60", 60, 1}};
    const struct
    {
        const char* rate;
        double value;
    } jobs[] = {{"15", 15}, {"14.985", 14.985}, {"59.94", 59.94}};
    constexpr double kSeconds = 2;
    std::printf("%-7s %-7s %2s %8s %8s %10s %14s\n", "input", "job", "B", "pictures", "without", "largest ct",
                "beeps (ms)");
    int variant = 0;
    for (const Rate& in : inputs) {
        const std::string input = s_dir->file(std::string("rate") + in.name + ".mp4");
        ASSERT_TRUE(makeInput(input, in.num, in.den, 176, 144, kSeconds));
        const std::vector<double> inBeeps = qmtest::beepTimes(input, kAudioRate, kBeepHz);
        ASSERT_EQ(2u, inBeeps.size());
        for (const auto& job : jobs) {
            const int b = 1 + (variant + variant / 3) % 3;
            const bool tools = variant % 2 == 1;
            ++variant;
            SCOPED_TRACE(std::string(in.name) + " a second into " + job.rate + ", " + std::to_string(b) + " B" +
                         (tools ? ", QPel and GMC" : ""));
            JobSettings s;
            s.rate = job.rate;
            s.constantQuality = true;
            const std::string plain = s_dir->file("plain.3gp");
            const qmtest::CommandResult without = runJob(jobFile(s_dir->file("plain.xml"), s), input, plain);
            ASSERT_EQ(0, without.exitCode) << without.out;
            s.bPictures = b;
            s.quarterAndGmc = tools;
            const std::string output = s_dir->file("rate.3gp");
            const qmtest::CommandResult run = runJob(jobFile(s_dir->file("rate.xml"), s), input, output);
            ASSERT_EQ(0, run.exitCode) << run.out;

            std::string errors;
            sh("ffmpeg -v error -i '" + output + "' -map 0:v:0 -f null -", &errors);
            EXPECT_EQ("", errors);
            const std::vector<double> expected = pictureTimes(plain), times = pictureTimes(output);
            ASSERT_EQ(expected.size(), times.size());
            for (size_t i = 0; i < times.size(); ++i)
                EXPECT_NEAR(expected[i], times[i], kTimeTolerance) << "picture " << i;
            /* Every second of the input has its pictures (the converter
             * leaves some of a 60 a second input out on the 59.94 grid, with
             * B pictures or without). */
            const double least = std::min(static_cast<double>(in.num) / in.den, job.value);
            for (int second = 0; second < static_cast<int>(kSeconds); ++second) {
                const auto n = std::count_if(times.begin(), times.end(),
                                             [&](double t) { return t >= second - 1e-6 && t < second + 1 - 1e-6; });
                EXPECT_GE(static_cast<double>(n), 0.8 * least) << "second " << second;
            }
            std::string warnings;
            const double offset = largestOffset(output, &warnings);
            EXPECT_EQ("", warnings);
            const double longestStep = std::max(1.0 / job.value, static_cast<double>(in.den) / in.num) + 1.0 / job.value;
            EXPECT_LE(offset, (b + 1) * longestStep + kTimeTolerance);

            const std::vector<double> flashes = flashTimes(output), plainFlashes = flashTimes(plain),
                                      beeps = qmtest::beepTimes(output, kAudioRate, kBeepHz);
            ASSERT_EQ(2u, flashes.size());
            ASSERT_EQ(2u, plainFlashes.size());
            ASSERT_EQ(2u, beeps.size());
            std::string shifts;
            for (size_t m = 0; m < 2; ++m) {
                EXPECT_NEAR(plainFlashes[m], flashes[m], kTimeTolerance) << "flash " << m;
                EXPECT_NEAR(inBeeps[m], beeps[m], kSoundTolerance) << "beep " << m;
                char text[32];
                std::snprintf(text, sizeof text, "%s%.1f", m ? " " : "", (beeps[m] - inBeeps[m]) * 1000);
                shifts += text;
            }
            std::printf("%-7s %-7s %2d %8zu %8zu %10.3f %14s\n", in.name, job.rate, b, times.size(), expected.size(),
                        offset, shifts.c_str());
        }
    }
}

/* ---- pictures whose times jump ---- */

constexpr int kBarWidth = 40;  // 8 bars: picture numbers up to 255
constexpr int kJumpPictures = 40;
constexpr int kBeforeJump = 20;

/* A moving test pattern over bars that show each picture's number, at 15 a
 * second; the pictures from the 21st on jump by the seconds given. */
bool makeJump(const std::string& path, int seconds)
{
    return sh("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=320x200:rate=15"
              " -f lavfi -i nullsrc=size=320x40:rate=15 -f lavfi -i anoisesrc=color=pink:sample_rate=48000:"
              "amplitude=0.1:duration=3"
              " -filter_complex \"[1]format=gray,geq=lum='if(mod(floor(N/pow(2\\,floor(X/" +
              std::to_string(kBarWidth) + ")))\\,2)\\,235\\,16)',format=yuv420p[bars];"
              "[0]format=yuv420p[pattern];[pattern][bars]vstack,trim=end_frame=" + std::to_string(kJumpPictures) +
              ",setpts='PTS+gte(N\\," + std::to_string(kBeforeJump) + ")*" + std::to_string(seconds) +
              "/TB'[v]\" -map '[v]' -map 2:a -fps_mode passthrough -c:v libx264 -preset veryfast -crf 16"
              " -c:a aac -b:a 64k -video_track_timescale 1000 '" + path + "'");
}

TEST_F(Mpeg4BTiming, AcrossAJumpEveryPictureKeepsItsTimeAndOffsetsStaySmall)
{
    /* A B group never spans the jump: the composition offsets stay a few
     * pictures long whatever the jump, ffprobe reads them without a word,
     * and every picture is shown once, in order, at its time: the time the
     * same job without B pictures gives it (both at a constant quality, so
     * that the buffer leaves no picture out), on the input's own steps
     * before the jump (the one before the jump given again within it as often as
     * the track needs). */
    struct Case
    {
        int seconds, bPictures;
        bool quarterAndGmc;
    } cases[] = {{30, 2, false}, {3000, 3, true}, {30000, 2, true}, {100000, 3, false}};
    std::printf("%8s %2s %8s %10s\n", "jump (s)", "B", "pictures", "largest ct");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.seconds) + " s, " + std::to_string(c.bPictures) + " B");
        const std::string input = s_dir->file("jump.mp4");
        ASSERT_TRUE(makeJump(input, c.seconds));
        std::string inText;
        sh("ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 '" + input + "'", &inText);
        const std::vector<double> in = numbers(inText);
        ASSERT_EQ(static_cast<size_t>(kJumpPictures), in.size());
        JobSettings s;
        s.bPictures = c.bPictures;
        s.quarterAndGmc = c.quarterAndGmc;
        s.width = 320;
        s.height = 240;
        s.constantQuality = true;
        const std::string plain = s_dir->file("jumpplain.3gp");
        JobSettings withoutB = s;
        withoutB.bPictures = 0;
        const qmtest::CommandResult without = runJob(jobFile(s_dir->file("jumpplain.xml"), withoutB), input, plain);
        ASSERT_EQ(0, without.exitCode) << without.out;
        const std::vector<double> expected = pictureTimes(plain);
        const std::string output = s_dir->file("jump.3gp");
        const qmtest::CommandResult run = runJob(jobFile(s_dir->file("jump.xml"), s), input, output);
        ASSERT_EQ(0, run.exitCode) << run.out;

        std::string warnings;
        const double offset = largestOffset(output, &warnings);
        EXPECT_EQ("", warnings);
        EXPECT_LE(offset, (c.bPictures + 1) / 15.0 + kTimeTolerance);

        const std::vector<double> times = pictureTimes(output);
        ASSERT_EQ(expected.size(), times.size());
        const qmtest::CommandResult raw = qmtest::run("ffmpeg -v error -i '" + output +
                                                      "' -map 0:v:0 -fps_mode passthrough -s 320x240 -pix_fmt gray "
                                                      "-f rawvideo -");
        ASSERT_EQ(0, raw.exitCode);
        ASSERT_EQ(times.size() * 320 * 240, raw.out.size());
        std::vector<int> shown;
        for (size_t i = 0; i < times.size(); ++i) {
            const unsigned char* row =
                reinterpret_cast<const unsigned char*>(raw.out.data()) + i * 320 * 240 + static_cast<size_t>(220) * 320;
            int value = 0;
            for (int b = 0; b < 8; ++b)
                if (row[b * kBarWidth + kBarWidth / 2] > 128)
                    value |= 1 << b;
            shown.push_back(value);
        }
        size_t next = 0;
        for (size_t o = 0; o < shown.size(); ++o) {
            if (next > 0 && shown[o] == static_cast<int>(next) - 1 && next == kBeforeJump) {
                /* The picture before the jump, given again within it. */
                EXPECT_GT(times[o], times[o - 1]);
                EXPECT_NEAR(expected[o], times[o], kTimeTolerance) << "output picture " << o;
                continue;
            }
            ASSERT_EQ(static_cast<int>(next), shown[o]) << "output picture " << o;
            EXPECT_NEAR(expected[o], times[o], kTimeTolerance) << "output picture " << o;
            if (next < kBeforeJump)
                EXPECT_NEAR(in[next] - in.front(), times[o] - times.front(), kTimeTolerance) << "output picture " << o;
            ++next;
        }
        EXPECT_EQ(static_cast<size_t>(kJumpPictures), next);
        std::printf("%8d %2d %8zu %10.3f\n", c.seconds, c.bPictures, shown.size(), offset);
    }
}

} // namespace
