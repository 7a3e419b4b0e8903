/* Pictures held longer than one picture of their stream, through whole
 * jobs at 15 pictures a second. ffmpeg makes a 30 a second moving pattern
 * with a tone, leaves pictures out here and there (so that the ones before
 * them last 67 to 133 ms) and holds a white picture 100 ms from 2.5 s, as a
 * Theora recorder writes it: between the slots of 2.467 and 2.533 s, the
 * first of them taken by the picture before. As Ogg Theora and as Matroska
 * H.264, through the H.264 and the MPEG-4 job: every slot of the output
 * has a picture (ffprobe counts them, each on its slot) and the slot of
 * 2.533 s shows the white one, the only white picture. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "QM_TestSupport.h"

namespace {

constexpr double kSeconds = 6;
constexpr double kOutputRate = 15;
/* Input pictures (of 30 a second) left out besides the two that hold the
 * white one: each leaves the one before it on screen longer. */
const int kLeftOut[] = {10, 20, 21, 33, 34, 35, 50, 100, 101, 130, 150, 151, 152};
constexpr double kTimeTolerance = 0.002;

struct Case
{
    const char* name;
    const char* extension;
    const char* video;  // ffmpeg's coding of the input
    const char* audio;
    const char* job;
    int bitRate;         // the job's, high enough to code every picture
    const char* output;  // the output's extension
    /* The picture made white, and the first of the two left out to hold it
     * 100 ms from 2.5 s: Matroska keeps the times, so the two after it; an
     * Ogg Theora stream carries only the pictures' count, and the picture
     * after a gap is read as beginning where the gap begins, so the two
     * before it. */
    int white;
    int firstLeftOut;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

bool sh(const std::string& command, std::string* out = nullptr)
{
    const qmtest::CommandResult r = qmtest::run(command + " 2>&1");
    EXPECT_EQ(0, r.exitCode) << command << "\n" << r.out;
    if (out)
        *out = r.out;
    return r.exitCode == 0;
}

/* The shipped job at a bit rate at which its encoder codes every picture:
 * a skipped picture repeats the one before and would hide the white one. */
std::string jobFile(const std::string& dir, const std::string& job, int bitRate)
{
    std::string text = qmtest::readFile("defaults/" + job);
    for (const char* key : {"audienceAvgBitRate", "audienceMaxBitRate"}) {
        const std::regex value(std::string("<") + key + ">[0-9]+<");
        text = std::regex_replace(text, value, std::string("<") + key + ">" + std::to_string(bitRate) + "<");
    }
    const std::string path = dir + "/job.xml";
    EXPECT_TRUE(qmtest::writeFile(path, text));
    return path;
}

std::string input(const std::string& dir, const Case& c)
{
    std::string leftOut = "eq(n\\," + std::to_string(c.firstLeftOut) + ")+eq(n\\," +
                          std::to_string(c.firstLeftOut + 1) + ")";
    for (int n : kLeftOut)
        leftOut += "+eq(n\\," + std::to_string(n) + ")";
    const std::string path = dir + "/held." + c.extension;
    sh("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=320x240:rate=30:d=" + std::to_string(kSeconds) +
       " -f lavfi -i sine=frequency=440:sample_rate=48000:d=" + std::to_string(kSeconds) +
       " -filter_complex \"[0]drawbox=c=white:t=fill:enable='eq(n\\," + std::to_string(c.white) +
       ")',select='not(" + leftOut + ")',format=yuv420p[v]\" -map '[v]' -map 1:a -fps_mode passthrough " +
       c.video + " " + c.audio + " '" + path + "'");
    return path;
}

struct Picture
{
    double time;
    double luma;
};

/* Every picture of the file's video with its time (from the file's
 * start) and mean luma, as ffmpeg decodes it. */
std::vector<Picture> pictures(const std::string& file)
{
    std::string log;
    sh("ffmpeg -v error -nostdin -i '" + file +
           "' -an -vf signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=- -f null -",
       &log);
    static const std::regex time("pts_time:([-0-9.]+)"), luma("YAVG=([0-9.]+)");
    std::vector<Picture> list;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, time))
            list.push_back({atof(m[1].str().c_str()), -1});
        else if (std::regex_search(line, m, luma) && !list.empty())
            list.back().luma = atof(m[1].str().c_str());
    }
    return list;
}

int probedPictures(const std::string& file)
{
    std::string out;
    sh("ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames -of csv=p=0 '" + file +
           "'",
       &out);
    return atoi(out.c_str());
}

double streamDuration(const std::string& file, const char* stream)
{
    std::string out;
    sh(std::string("ffprobe -v error -select_streams ") + stream +
           " -show_entries packet=pts_time,duration_time -of csv=p=0 '" + file + "'",
       &out);
    double first = 1e9, end = 0;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        double pts = 0, duration = 0;
        if (sscanf(line.c_str(), "%lf,%lf", &pts, &duration) >= 1) {
            first = std::min(first, pts);
            end = std::max(end, pts + duration);
        }
    }
    return end - first;
}

class HeldPictures : public testing::TestWithParam<Case>
{
};

TEST_P(HeldPictures, EverySlotHasThePictureInForceTheHeldWhiteOneIncluded)
{
    const Case& c = GetParam();
    qmtest::TempDir dir("qm_held");
    ASSERT_FALSE(dir.path().empty());
    const std::string in = input(dir.path(), c);

    /* The input as made: the white picture from 2.5 s, the next at 2.6 s. */
    const std::vector<Picture> source = pictures(in);
    ASSERT_EQ(static_cast<size_t>(kSeconds * 30) - std::size(kLeftOut) - 2, source.size());
    size_t white = 0;
    for (size_t i = 0; i < source.size(); ++i)
        if (source[i].luma > 200)
            white = i;
    ASSERT_GT(white, 0u);
    ASSERT_NEAR(2.5, source[white].time - source.front().time, 0.001);
    ASSERT_NEAR(2.6, source[white + 1].time - source.front().time, 0.001);

    const std::string out = dir.path() + "/out." + c.output;
    const qmtest::CommandResult run = qmtest::run("./qmkcli -j '" + jobFile(dir.path(), c.job, c.bitRate) + "' -i '" + in +
                                                  "' -o '" + out + "' -batch 2>&1");
    ASSERT_EQ(0, run.exitCode) << run.out;

    /* One picture for each slot of the 6 s, each on its slot. */
    const int slots = static_cast<int>(std::lround(kSeconds * kOutputRate));
    const int probed = probedPictures(out);
    const std::vector<Picture> shown = pictures(out);
    int whites = 0;
    double whiteAt = -1;
    for (const Picture& p : shown)
        if (p.luma > 200) {
            ++whites;
            whiteAt = p.time - shown.front().time;
        }
    std::printf("%s: %d pictures (ffprobe), %zu decoded, of %d slots; %d white, at %.3f s\n", c.name, probed,
                shown.size(), slots, whites, whiteAt);
    EXPECT_EQ(slots, probed);
    ASSERT_EQ(static_cast<size_t>(slots), shown.size());
    for (size_t k = 0; k < shown.size(); ++k)
        EXPECT_NEAR(static_cast<double>(k) / kOutputRate, shown[k].time - shown.front().time, kTimeTolerance)
            << "picture " << k;
    EXPECT_EQ(1, whites);
    EXPECT_NEAR(38.0 / kOutputRate, whiteAt, kTimeTolerance) << "the slot of 2.533 s";
    EXPECT_GT(shown[37].luma, -1);
    EXPECT_LT(shown[37].luma, 200) << "the slot of 2.467 s shows the picture before";
    EXPECT_LT(shown[39].luma, 200) << "the slot of 2.6 s shows the picture after";

    /* Both tracks last the input's 6 s (the sound with the coder's
     * priming and last frame). */
    EXPECT_NEAR(kSeconds, streamDuration(out, "v:0"), 1 / kOutputRate + kTimeTolerance);
    EXPECT_NEAR(kSeconds, streamDuration(out, "a:0"), 0.15);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, HeldPictures,
    testing::Values(Case{"theora_h264", "ogv", "-c:v libtheora -q:v 7", "-c:a libvorbis", "3gppr6_singlerate.xml",
                         1500000, "3gp", 77, 75},
                    Case{"theora_mpeg4", "ogv", "-c:v libtheora -q:v 7", "-c:a libvorbis", "isma.xml", 384000, "mp4",
                         77, 75},
                    /* The pictures begin the file's time line, the AAC
                     * priming before it (else they begin after the sound
                     * and the grid runs through their own places). */
                    Case{"mkv_h264", "mkv", "-c:v libx264 -preset veryfast -bf 2",
                         "-c:a aac -b:a 96k -avoid_negative_ts disabled", "3gppr6_singlerate.xml", 1500000, "3gp", 75,
                         76}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
