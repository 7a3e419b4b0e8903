/* A job trimmed with -st and -et keeps the pictures on the input's time
 * line. The input is an MKV whose pictures do not begin on a whole picture
 * time (ffmpeg shifts them by the AAC encoder's lead-in), so the start time
 * falls inside a picture. Every picture carries its number as bars, read
 * back from the decoded output; ffprobe gives the input's and the output's
 * picture times. */
#include <gtest/gtest.h>

#include <unistd.h>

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

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kBits = 8;          // bars of 40 pixels: picture numbers up to 255
constexpr double kRate = 25;      // input pictures a second
constexpr double kStart = 1.5;    // -st
constexpr double kEnd = 3.5;      // -et
constexpr double kGridTolerance = 0.0015; // s

using qmtest::TempDir;

struct Picture
{
    double time;
    int number;
};

/* Every picture of the file's video with its presentation time and the
 * number its bars show. */
std::vector<Picture> pictures(const std::string& file)
{
    std::vector<Picture> out;
    const qmtest::CommandResult times = qmtest::run("ffprobe -v error -select_streams v:0 -show_entries frame=pts_time"
                                                    " -of csv=p=0 '" + file + "'");
    EXPECT_EQ(0, times.exitCode) << times.out;
    std::vector<double> t;
    std::istringstream lines(times.out);
    for (std::string line; std::getline(lines, line);) {
        const size_t comma = line.find(',');
        if (comma != std::string::npos)
            line.resize(comma);
        if (!line.empty())
            t.push_back(atof(line.c_str()));
    }
    const qmtest::CommandResult raw =
        qmtest::run("ffmpeg -v error -i '" + file + "' -map 0:v:0 -fps_mode passthrough -s " + std::to_string(kWidth) +
                    "x" + std::to_string(kHeight) + " -pix_fmt gray -f rawvideo -");
    EXPECT_EQ(0, raw.exitCode);
    const size_t size = static_cast<size_t>(kWidth) * kHeight;
    const size_t count = raw.out.size() / size;
    EXPECT_EQ(t.size(), count) << file;
    for (size_t i = 0; i < count && i < t.size(); ++i) {
        const unsigned char* row = reinterpret_cast<const unsigned char*>(raw.out.data()) + i * size +
                                   static_cast<size_t>(kHeight / 2) * kWidth;
        int n = 0;
        for (int b = 0; b < kBits; ++b)
            if (row[b * (kWidth / kBits) + kWidth / kBits / 2] > 128)
                n |= 1 << b;
        out.push_back({t[i], n});
    }
    return out;
}

struct Job
{
    const char* name;
    const char* file;  // in defaults/
    int frameRate;     // the job's picture rate, 0: as shipped
};

void PrintTo(const Job& job, std::ostream* os)
{
    *os << job.name;
}

class TrimmedPictures : public testing::TestWithParam<Job>
{
};

TEST_P(TrimmedPictures, StayOnTheInputsTimeLineWithoutAnExtraPicture)
{
    const Job& job = GetParam();
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string input = dir.path() + "/bars.mkv";
    const std::string output = dir.path() + "/out.mp4";
    const qmtest::CommandResult made = qmtest::run(
        "ffmpeg -y -v error -f lavfi -i nullsrc=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
        ":rate=25:duration=5 -f lavfi -i sine=frequency=440:sample_rate=44100:duration=5 -vf \"format=gray,geq=lum="
        "'if(mod(floor(N/pow(2\\,floor(X/" + std::to_string(kWidth / kBits) + ")))\\,2)\\,235\\,16)',format=yuv420p\""
        " -c:v libx264 -g 25 -c:a aac '" + input + "' 2>&1");
    ASSERT_EQ(0, made.exitCode) << made.out;

    const std::vector<Picture> in = pictures(input);
    ASSERT_EQ(125u, in.size());
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(static_cast<int>(i), in[i].number) << "input picture " << i;
    const double lead = in[0].time;
    /* The start time must fall inside a picture for this to test anything:
     * the picture shown there begins before it. */
    ASSERT_GT(lead, 0.005);
    ASSERT_LT(lead, 1 / kRate - 0.005);

    std::string jobPath = std::string("defaults/") + job.file;
    if (job.frameRate) {
        std::string text = qmtest::readFile(jobPath);
        const std::string from = "<maxFrameRate>15</maxFrameRate>";
        const size_t at = text.find(from);
        ASSERT_NE(std::string::npos, at);
        text.replace(at, from.size(), "<maxFrameRate>" + std::to_string(job.frameRate) + "</maxFrameRate>");
        jobPath = dir.path() + "/job.xml";
        ASSERT_TRUE(qmtest::writeFile(jobPath, text));
    }
    const auto seconds = [](double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", value);
        return std::string(text);
    };
    const qmtest::CommandResult c = qmtest::run("./qmkcli -j '" + jobPath + "' -i '" + input + "' -o '" + output +
                                                "' -st " + seconds(kStart) + " -et " + seconds(kEnd) + " -batch 2>&1");
    ASSERT_EQ(0, c.exitCode) << c.out;

    const std::vector<Picture> out = pictures(output);
    ASSERT_FALSE(out.empty());
    const double span = kEnd - kStart;
    std::ostringstream list;
    for (const Picture& p : out)
        list << p.time << ":" << p.number << " ";
    SCOPED_TRACE(list.str());
    EXPECT_NEAR(0.0, out[0].time, 1e-6);
    /* The cut begins with the first picture that begins at or after the
     * start time (the output's pictures are on a grid of their rate from
     * the first), and everything keeps its distance from it. */
    ASSERT_GE(out[0].number, 0);
    ASSERT_LT(out[0].number, static_cast<int>(in.size()));
    const double origin = in[static_cast<size_t>(out[0].number)].time;
    EXPECT_GE(origin, kStart - 1e-6);
    EXPECT_LT(origin, kStart + 1 / kRate - 1e-6);
    for (size_t i = 0; i < out.size(); ++i) {
        const Picture& p = out[i];
        ASSERT_GE(p.number, 0);
        ASSERT_LT(p.number, static_cast<int>(in.size()));
        EXPECT_LT(p.time, span - 1e-6) << "picture " << i << " at or past the end";
        if (i > 0) {
            EXPECT_GT(p.number, out[i - 1].number) << "picture " << i << " repeated or out of order";
        }
        const double source = in[static_cast<size_t>(p.number)].time - origin;
        if (job.frameRate == 25) {
            /* Every picture at its own time. */
            EXPECT_NEAR(source, p.time, kGridTolerance) << "picture " << i << " (input " << p.number << ")";
        } else {
            /* Fewer pictures: each output picture shows one of the two
             * input pictures around its own time. */
            EXPECT_NEAR(source, p.time, 1 / kRate - kGridTolerance)
                << "picture " << i << " (input " << p.number << ")";
        }
    }
    if (job.frameRate == 25) {
        /* Each input picture shown in [start, end) once. */
        int want = 0;
        for (const Picture& p : in)
            if (p.time > origin - 1e-6 && p.time < origin + span - 1e-6)
                ++want;
        EXPECT_EQ(static_cast<size_t>(want), out.size());
    } else {
        EXPECT_EQ(static_cast<size_t>(std::lround(span * 15)), out.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Jobs, TrimmedPictures,
                         testing::Values(Job{"Shipped3gpp", "3gppr6_singlerate.xml", 0},
                                         Job{"ShippedIsma", "isma.xml", 0},
                                         Job{"IsmaAtTheInputsRate", "isma.xml", 25}),
                         [](const testing::TestParamInfo<Job>& info) { return std::string(info.param.name); });

} // namespace
