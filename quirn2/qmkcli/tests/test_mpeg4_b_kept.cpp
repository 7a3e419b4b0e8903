/* MPEG-4 Visual with one to three B pictures keeps the pictures the same
 * job without B pictures keeps: the shipped ISMA job at 15 and 30 pictures
 * a second on marker clips at 25, 50 and 60 a second, a white picture every
 * half second, the buffer filled by them. Every picture of the job without
 * B pictures is in the output or among those the console says the encoder
 * left out, that count is the true one, and every white picture is where
 * the job without B pictures shows it. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "QM_Markers.h"
#include "QM_TestSupport.h"

namespace {

constexpr double kSeconds = 5;
constexpr double kTimeTolerance = 0.002;  // s: the file's rounding of each time
const std::vector<double> kMarkers = {1.0, 1.5, 2.0, 2.5, 3.0, 3.5, 4.0, 4.5};

void replaceOnce(std::string& text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    EXPECT_NE(std::string::npos, at) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
}

/* The shipped ISMA job at the picture rate given, with B pictures between
 * its anchors. */
std::string jobFile(const std::string& path, int rate, int bPictures)
{
    std::string text = qmtest::readFile("defaults/isma.xml");
    replaceOnce(text, "<maxFrameRate>15</maxFrameRate>", "<maxFrameRate>" + std::to_string(rate) + "</maxFrameRate>");
    replaceOnce(text, "</videoEncoder>",
                "<SpecificASProfileSettings><useQuarterPel>false</useQuarterPel><useGMC>false</useGMC>"
                "<GMCTransformModel>3</GMCTransformModel><iBbetweenP>" + std::to_string(bPictures) +
                    "</iBbetweenP><useInterlaced>false</useInterlaced></SpecificASProfileSettings></videoEncoder>");
    EXPECT_TRUE(qmtest::writeFile(path, text));
    return path;
}

struct JobResult
{
    std::vector<double> times;   // of the pictures in the file
    std::vector<double> whites;  // first times of the white pictures
    int leftOut = 0, given = -1; // as the console tells them (given -1: not told)
};

JobResult runJob(const std::string& job, const std::string& input, const std::string& output)
{
    JobResult r;
    const qmtest::CommandResult run =
        qmtest::run("./qmkcli -j '" + job + "' -i '" + input + "' -o '" + output + "' -batch 2>&1");
    EXPECT_EQ(0, run.exitCode) << run.out;
    std::istringstream out(run.out);
    int told = 0;
    for (std::string line; std::getline(out, line);)
        if (qmtest::leftOutCounts(line, &r.leftOut, &r.given))
            ++told;
    EXPECT_LE(told, 1) << run.out;
    /* One decode gives every picture's time and brightness; anything else
     * it prints is a decoding error. */
    const qmtest::CommandResult decoded =
        qmtest::run("ffmpeg -v error -nostdin -i '" + output +
                    "' -map 0:v:0 -vf signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=- -f null - 2>&1");
    EXPECT_EQ(0, decoded.exitCode);
    std::istringstream lines(decoded.out);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find("pts_time:");
        if (line.rfind("frame:", 0) == 0 && at != std::string::npos)
            r.times.push_back(atof(line.c_str() + at + 9));
        else
            EXPECT_EQ(0u, line.rfind("lavfi.signalstats.YAVG=", 0)) << line;
    }
    r.whites = qmtest::whitePicturesIn(decoded.out);
    return r;
}

class Mpeg4BKept : public testing::Test
{
protected:
    static void SetUpTestSuite() { s_dir = new qmtest::TempDir("mpeg4bkept"); }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    static qmtest::TempDir* s_dir;
};

qmtest::TempDir* Mpeg4BKept::s_dir = nullptr;

TEST_F(Mpeg4BKept, EveryPictureOfTheJobWithoutBPicturesIsKeptOrTold)
{
    std::printf("%5s %4s %2s %8s %8s %9s %7s %7s\n", "input", "job", "B", "pictures", "without", "left out", "missing",
                "whites");
    for (const int inputRate : {25, 50, 60}) {
        const std::string input = s_dir->file("in" + std::to_string(inputRate) + ".mkv");
        const qmtest::CommandResult made =
            qmtest::run(qmtest::markerSourceCommand(input, kSeconds, kMarkers, inputRate) + " 2>&1");
        ASSERT_EQ(0, made.exitCode) << made.out;
        for (const int rate : {15, 30}) {
            /* The converter hands the encoder one picture per slot of the
             * slower of the two rates. */
            const int given = static_cast<int>(std::lround(kSeconds * std::min(inputRate, rate)));
            const std::string plainFile = s_dir->file("plain.mp4");
            const JobResult plain = runJob(jobFile(s_dir->file("plain.xml"), rate, 0), input, plainFile);
            ASSERT_EQ(kMarkers.size(), plain.whites.size()) << inputRate << " a second into " << rate;
            EXPECT_EQ(given, static_cast<int>(plain.times.size()) + plain.leftOut);
            for (int b = 1; b <= 3; ++b) {
                SCOPED_TRACE(std::to_string(inputRate) + " a second into " + std::to_string(rate) + ", " +
                             std::to_string(b) + " B");
                const JobResult run = runJob(jobFile(s_dir->file("b.xml"), rate, b), input, s_dir->file("b.mp4"));
                /* What is missing is told, and what is told is missing. */
                if (run.given >= 0) {
                    EXPECT_EQ(given, run.given);
                }
                EXPECT_EQ(given, static_cast<int>(run.times.size()) + run.leftOut);
                int missing = 0;
                for (double t : plain.times)
                    missing += std::none_of(run.times.begin(), run.times.end(),
                                            [t](double u) { return std::abs(u - t) < kTimeTolerance; });
                EXPECT_LE(missing, run.leftOut);
                /* A flash is no picture to leave out for B pictures. */
                EXPECT_EQ(plain.whites.size(), run.whites.size());
                for (size_t m = 0; m < std::min(run.whites.size(), plain.whites.size()); ++m)
                    EXPECT_NEAR(plain.whites[m], run.whites[m], kTimeTolerance) << "white picture " << m;
                std::printf("%5d %4d %2d %8zu %8zu %9d %7d %7zu\n", inputRate, rate, b, run.times.size(),
                            plain.times.size(), run.leftOut, missing, run.whites.size());
            }
        }
    }
}

} // namespace
