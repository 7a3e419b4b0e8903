/* srcdump on the demo clip through timing transforms: the frames reach the
 * file unchanged and in order, re-timed as each transform says. */
#include <gtest/gtest.h>

#include <string>

#include "QM_TestSupport.h"

namespace {

constexpr size_t kFrame = 176 * 144 * 3 / 2;

class SrcdumpTransformsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir = new qmtest::TempDir("srcdump_tx");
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
        return qmtest::run(std::string(QM_SRCDUMP) + " -i " + dir->file("clip.hdr") + " " + args + " 2>&1");
    }

    static qmtest::TempDir* dir;
    static std::string* clip;
};
qmtest::TempDir* SrcdumpTransformsTest::dir = nullptr;
std::string* SrcdumpTransformsTest::clip = nullptr;

} // namespace

TEST_F(SrcdumpTransformsTest, QueueAndShifter)
{
    auto r = srcdump("--start 1 --vf sampleQueue:queueLength=2,waitWhenFull=true --vf timeStampShifter --ov " +
                     dir->file("q.yuv"));
    EXPECT_EQ(0, r.exitCode) << r.out;
    EXPECT_EQ("video 176x144 pf=5 stride=176 fps=25.00 frames=75 first=0 last=2960\nsrcdump: done\n", r.out);
    EXPECT_TRUE(qmtest::readFile(dir->file("q.yuv")) == clip->substr(25 * kFrame));
}

TEST_F(SrcdumpTransformsTest, VideoCleanerKeepsAnEvenClip)
{
    // Without audio the reference time stays 0: every frame keeps its slot.
    auto r = srcdump("--vf videoTimestampCleaner --vf sampleQueue:queueLength=4,waitWhenFull=true --ov " +
                     dir->file("c.yuv"));
    EXPECT_EQ(0, r.exitCode) << r.out;
    EXPECT_EQ("video 176x144 pf=5 stride=176 fps=25.00 frames=100 first=0 last=3960\nsrcdump: done\n", r.out);
    EXPECT_TRUE(qmtest::readFile(dir->file("c.yuv")) == *clip);
}
