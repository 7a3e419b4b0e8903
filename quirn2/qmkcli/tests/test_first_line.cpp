/* The console's first line about a file job comes before the input is
 * opened: a transport or program stream is read whole then, which for a
 * big recording takes a while, and the operator sees at once that it is
 * being read. Told by the order of the lines: the line stands before
 * "Encoding started..." of a run that reads its input, and before the
 * error of one whose input cannot be read. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QM_ConsoleRunner.h"
#include "QM_TestSupport.h"

namespace {

const char* const kReading = "Reading the input file...";

/* The lines after the console's banner (its line and the empty one). */
std::vector<std::string> afterBanner(const std::string& out, bool batch)
{
    std::vector<std::string> lines = linesOf(out);
    if (!batch && lines.size() >= 2)
        lines.erase(lines.begin(), lines.begin() + 2);
    return lines;
}

class FirstLine : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new qmtest::TempDir("qm_first_line");
        qmtest::run("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=s=320x240:r=25:d=2 -f lavfi -i "
                    "sine=f=440:r=48000:d=2 -c:v mpeg2video -c:a mp2 -f mpegts '" +
                    s_dir->file("clip.ts") + "' 2>&1");
        qmtest::writeFile(s_dir->file("noise.ts"), std::string(188 * 40, '\x47'));
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    static std::string job() { return programDirectory() + "defaults/3gppr6_singlerate.xml"; }
    /* The job from input to output, both in the suite's folder. */
    static ConsoleResult runJob(const std::string& input, const std::string& output, bool batch)
    {
        std::vector<std::string> arguments = {"-j", job(), "-i", s_dir->file(input), "-o", s_dir->file(output)};
        if (batch)
            arguments.push_back("-batch");
        return runConsole(arguments);
    }
    static qmtest::TempDir* s_dir;
};

qmtest::TempDir* FirstLine::s_dir = nullptr;

TEST_F(FirstLine, ComesBeforeTheRunInBothModes)
{
    for (const bool batch : {false, true}) {
        const ConsoleResult r = runJob("clip.ts", batch ? "b.3gp" : "c.3gp", batch);
        const std::string where = std::string(batch ? "batch" : "console") + "\n" + r.out;
        EXPECT_EQ(0, r.status) << where;
        const std::vector<std::string> lines = afterBanner(r.out, batch);
        ASSERT_GE(lines.size(), 2u) << where;
        EXPECT_EQ(kReading, lines[0]) << where;
        EXPECT_EQ("Encoding started...", lines[1]) << where;
        EXPECT_EQ(1u, qmtest::countOf(r.out, kReading)) << where;
    }
}

TEST_F(FirstLine, ComesBeforeTheErrorOfAnInputThatCannotBeRead)
{
    for (const bool batch : {false, true}) {
        const ConsoleResult r = runJob("noise.ts", "noise.3gp", batch);
        const std::string where = std::string(batch ? "batch" : "console") + "\n" + r.out;
        EXPECT_EQ(1, r.status) << where;
        const std::vector<std::string> lines = afterBanner(r.out, batch);
        ASSERT_GE(lines.size(), 2u) << where;
        EXPECT_EQ(kReading, lines[0]) << where;
        EXPECT_EQ(std::string::npos, r.out.find("Encoding started")) << where;
        EXPECT_NE(std::string::npos, lines[1].find("Error: ")) << where;
    }
}

} // namespace
