/* srcdump on the demo clip: a copy of the raw frames, and time ranges. */
#include <gtest/gtest.h>

#include <string>

#include "QM_TestSupport.h"

namespace {

constexpr size_t kFrame = 176 * 144 * 3 / 2;

class SrcdumpTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir = new qmtest::TempDir("srcdump");
        auto r = qmtest::run(std::string(QM_MAKE_CLIP) + " " + dir->path() + " 2>&1");
        ASSERT_EQ(0, r.exitCode) << r.out;
        clip = new std::string(qmtest::readFile(dir->file("clip.yuv")));
        ASSERT_EQ(100 * kFrame, clip->size());
    }
    static void TearDownTestSuite()
    {
        delete clip;
        delete dir;
    }
    qmtest::CommandResult srcdump(const std::string& args)
    {
        return qmtest::run(std::string(QM_SRCDUMP) + " " + args + " 2>&1");
    }

    static qmtest::TempDir* dir;
    static std::string* clip;
};
qmtest::TempDir* SrcdumpTest::dir = nullptr;
std::string* SrcdumpTest::clip = nullptr;

TEST_F(SrcdumpTest, CopiesTheClip)
{
    auto r = srcdump("-i " + dir->file("clip.hdr") + " --ov " + dir->file("v.yuv"));
    EXPECT_EQ(0, r.exitCode) << r.out;
    EXPECT_EQ("video 176x144 pf=5 stride=176 fps=25.00 frames=100 first=0 last=3960\nsrcdump: done\n", r.out);
    EXPECT_TRUE(qmtest::readFile(dir->file("v.yuv")) == *clip);
}

TEST_F(SrcdumpTest, TimeRanges)
{
    struct Case { std::string args; size_t firstFrame, frames; std::string line; };
    const Case cases[] = {
        {"--start 1", 25, 75, "video 176x144 pf=5 stride=176 fps=25.00 frames=75 first=1000 last=3960\n"},
        {"--stop 2", 0, 50, "video 176x144 pf=5 stride=176 fps=25.00 frames=50 first=0 last=1960\n"},
    };
    for (const Case& c : cases) {
        auto r = srcdump("-i " + dir->file("clip.hdr") + " " + c.args + " --ov " + dir->file("part.yuv"));
        EXPECT_EQ(0, r.exitCode) << r.out;
        EXPECT_EQ(c.line + "srcdump: done\n", r.out);
        EXPECT_TRUE(qmtest::readFile(dir->file("part.yuv")) == clip->substr(c.firstFrame * kFrame, c.frames * kFrame))
            << c.args;
    }
}

TEST_F(SrcdumpTest, Failures)
{
    struct Case { std::string args; std::string out; };
    const Case cases[] = {
        // Both times given: the raw YUV input has no audio importer to check.
        {"-i " + dir->file("clip.hdr") + " --start 1 --stop 2", "srcdump: create source failed (0x3e8): "},
        {"-i " + dir->file("missing.hdr"), "srcdump: create source failed (0x3e8): "},
        // Any other extension goes to the DirectShow file-source library.
        {"-i " + dir->file("missing.avi"), "srcdump: create source failed (0x3eb): "},
        {"-i " + dir->file("clip.hdr") + " --vf bogusFilter", "srcdump: create transform failed (0x80004002): "},
        // The crop takes only RGB24: the planar clip is refused at connection.
        {"-i " + dir->file("clip.hdr") + " --vf cropFilter:croppingWidth=88",
         "srcdump: connect failed (0xf0006): "},
        {"-i " + dir->file("clip.hdr") + " --vf cropFilter:croppingWidth=wide",
         "srcdump: transform settings failed (0x3f6): "},
        {"--start 1", "srcdump: arguments failed (0x3f6): "},
        {"-i " + dir->file("clip.hdr") + " --start", "srcdump: arguments failed (0x3f6): "},
    };
    for (const Case& c : cases) {
        auto r = srcdump(c.args);
        EXPECT_EQ(1, r.exitCode) << c.args << "\n" << r.out;
        EXPECT_NE(std::string::npos, r.out.find(c.out)) << c.args << "\n" << r.out;
    }
}

} // namespace
