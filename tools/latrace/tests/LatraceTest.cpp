// The driver end to end on ffmpeg-made pictures: a black-to-white cut, key
// and IDR periods, deep windows, and its refusals.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "QM_TestSupport.h"

namespace {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

class LatraceTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new qmtest::TempDir("latrace");
        const std::string f = "ffmpeg -v error -y -f lavfi -i ";
        for (const char* c : {"black", "white"})
            ASSERT_EQ(qmtest::run(f + "color=c=" + c + ":size=176x144:rate=15 -frames:v 15 -pix_fmt yuv420p -f rawvideo " +
                                  dir->file(std::string(c) + ".yuv")).exitCode, 0);
        ASSERT_EQ(qmtest::run("cat " + dir->file("black.yuv") + " " + dir->file("white.yuv") + " > " + dir->file("cut.yuv"))
                      .exitCode, 0);
        ASSERT_EQ(qmtest::run(f + "testsrc2=size=176x144:rate=15 -frames:v 301 -pix_fmt yuv420p -f rawvideo " +
                              dir->file("q301.yuv")).exitCode, 0);
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    static qmtest::CommandResult latrace(const std::string& args) { return qmtest::run("./latrace " + args); }
    static qmtest::TempDir* dir;
};

qmtest::TempDir* LatraceTest::dir = nullptr;

TEST_F(LatraceTest, CutFromBlackToWhiteIsAnIdrPicture) {
    for (const char* me : {"0", "1"}) {
        const auto r = latrace("--size 176x144 --fps 15 -i " + dir->file("cut.yuv") + " --la-me " + me);
        ASSERT_EQ(r.exitCode, 0) << r.out;
        const auto l = lines(r.out);
        ASSERT_EQ(l.size(), 30u);
        EXPECT_EQ(l[0].substr(0, l[0].find(" qp=")), "n=0 type=I idr=1 cut=1");
        EXPECT_EQ(l[15].substr(0, l[15].find(" qp=")), "n=15 type=I idr=1 cut=1") << "motion estimation " << me;
        for (int i = 1; i < 30; ++i)
            if (i != 15) {
                EXPECT_NE(l[i].find("type=P"), std::string::npos) << l[i];
            }
    }
}

TEST_F(LatraceTest, KeyAndIdrPeriods) {
    const auto r = latrace("--size 176x144 -i " + dir->file("q301.yuv") + " --key-frame-period 100 --idr-period 300");
    ASSERT_EQ(r.exitCode, 0);
    int intra = 0, idr = 0;
    for (const auto& l : lines(r.out)) {
        intra += l.find("type=I") != std::string::npos;
        idr += l.find("idr=1") != std::string::npos;
    }
    EXPECT_EQ(intra, 4);
    EXPECT_EQ(idr, 2);
}

TEST_F(LatraceTest, DeepAndZeroWindowsReleaseEveryPicture) {
    for (const char* depth : {"48", "0", "5"}) {
        const auto r = latrace("--size 176x144 -i " + dir->file("q301.yuv") + " --frames 60 --la-me 1 --depth " + depth);
        ASSERT_EQ(r.exitCode, 0) << depth;
        const auto l = lines(r.out);
        ASSERT_EQ(l.size(), 60u) << depth;
        for (int i = 0; i < 60; ++i) EXPECT_EQ(l[i].rfind("n=" + std::to_string(i) + " ", 0), 0u) << l[i];
    }
}

TEST_F(LatraceTest, RefusalsAndFailures) {
    EXPECT_EQ(latrace("").exitCode, 1);
    EXPECT_EQ(latrace("--size 170x144 -i " + dir->file("cut.yuv")).exitCode, 1);
    EXPECT_EQ(latrace("--size 176x144 -i /nonexistent/in.yuv").exitCode, 1);
    EXPECT_EQ(latrace("--size 176x144 -i " + dir->file("cut.yuv") + " --qp 40:20").exitCode, 1);
    const auto r = qmtest::run("./latrace --size 176x144 -i " + dir->file("cut.yuv") + " --sub-blocks 4 --factors 2x2 2>&1");
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.out.find("latrace: init returned 2"), std::string::npos) << r.out;
}

}  // namespace
