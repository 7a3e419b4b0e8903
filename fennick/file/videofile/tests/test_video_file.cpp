// Video file library: the reader choice, the AVI reader's codes, pictures
// compared with ffmpeg's bgr24 decoding, and movie frame timing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "QM_TestSupport.h"
#include "VF_Readers.h"

namespace {

void make(const std::string& args)
{
    qmtest::CommandResult r = qmtest::run("ffmpeg -v error -y " + args + " 2>&1");
    ASSERT_EQ(0, r.exitCode) << args << r.out;
}

std::string ffmpegBgr(const std::string& input, const std::string& dir)
{
    const std::string out = dir + "/ref.bgr";
    make("-i '" + input + "' -f rawvideo -pix_fmt bgr24 '" + out + "'");
    return qmtest::readFile(out);
}

struct VideoFileTest : ::testing::Test
{
    qmtest::TempDir dir{"videofile"};
};

TEST_F(VideoFileTest, ReaderChoice)
{
    struct Case
    {
        const char* name;
        int32_t preference;
        int kind; /* -1 no reader */
    } cases[] = {
        {"a.avi", 0, VF_kindMovie}, {"a.avi", 1, VF_kindAvi}, {"a.AVI", 1, VF_kindAvi},
        {"a.avi", 2, VF_kindAvi} /* the movie reader fails, then AVI */,
        {"a.avi", 3, VF_kindMovie} /* the AVI reader fails, then movie */,
        {"a.avi", 4, -1}, {"a.avix", 1, VF_kindAvi}, {"a.mov", 1, VF_kindMovie}, {"a.xyz", 3, VF_kindMovie},
        {"a.HDR", 0, VF_kindYuv}, {"a.yuv", 4, VF_kindYuv},
    };
    for (const Case& c : cases) {
        VF_Reader* r = VF_Open(dir.file(c.name).c_str(), VF_modeRead, c.preference);
        if (c.kind < 0) {
            EXPECT_EQ(nullptr, r) << c.name << " " << c.preference;
            continue;
        }
        ASSERT_NE(nullptr, r) << c.name;
        EXPECT_EQ(c.kind, r->kind()) << c.name << " " << c.preference;
        EXPECT_FALSE(r->isOpen());
        delete r;
    }
}

TEST_F(VideoFileTest, AviReaderCodes)
{
    const std::string audioOnly = dir.file("audio.avi");
    make("-f lavfi -i sine=duration=0.2 -c:a pcm_s16le '" + audioOnly + "'");
    const std::string notAvi = dir.file("wav.avi");
    make("-f lavfi -i sine=duration=0.2 -c:a pcm_s16le -f wav '" + notAvi + "'");
    const std::string unknown = dir.file("unknown.avi");
    make("-f lavfi -i testsrc=size=64x48:rate=5 -t 1 -c:v rawvideo -pix_fmt yuv420p -vtag XQZW '" + unknown + "'");
    struct Case
    {
        std::string name;
        int32_t error;
    } cases[] = {{dir.file("missing.avi"), 4}, {notAvi, 1}, {audioOnly, 8}};
    for (const Case& c : cases) {
        VF_AviReader r(c.name.c_str(), VF_modeRead);
        EXPECT_FALSE(r.isOpen()) << c.name;
        EXPECT_EQ(c.error, r.error()) << c.name;
    }
    VF_AviReader write(audioOnly.c_str(), VF_modeWrite);
    EXPECT_EQ(16, write.error());
    VF_AviReader u(unknown.c_str(), VF_modeRead);
    EXPECT_TRUE(u.isOpen() || u.error() == 14) << u.error();
}

TEST_F(VideoFileTest, AviPicturesEqualFfmpeg)
{
    for (const char* size : {"176x144", "102x80"}) {
        const std::string avi = dir.file("clip.avi");
        make("-f lavfi -i testsrc=size=" + std::string(size) + ":rate=25 -t 1 -c:v mpeg4 -g 7 '" + avi + "'");
        VF_AviReader r(avi.c_str(), VF_modeRead);
        ASSERT_TRUE(r.isOpen()) << r.error();
        EXPECT_EQ(25, r.frameCount());
        EXPECT_DOUBLE_EQ(25.0, r.rate() / r.scale());
        const std::string ref = ffmpegBgr(avi, dir.path());
        const int64_t w = r.width(), h = r.height(), row = w * 3, stride = VF_PaddedRow(r.width());
        ASSERT_EQ(static_cast<size_t>(25 * row * h), ref.size());
        // Backwards too, so that a seek to the key frame before is exercised.
        for (int64_t i : {0, 1, 2, 10, 24, 3, 9}) {
            uint8_t* data = nullptr;
            int64_t bytes = 0;
            ASSERT_EQ(0, r.readFrame(&data, &bytes, i));
            ASSERT_EQ(stride * h, bytes);
            for (int64_t y = 0; y < h; ++y)
                ASSERT_EQ(0, memcmp(data + (h - 1 - y) * stride, ref.data() + (i * h + y) * row, row))
                    << size << " frame " << i << " row " << y;
        }
        uint8_t* yuv = nullptr;
        int64_t capacity = 0;
        ASSERT_EQ(0, r.readFrameYuv(&yuv, &capacity, 0));
        EXPECT_GE(capacity, w * h * 3 / 2);
        free(yuv);
    }
}

TEST_F(VideoFileTest, MovieTiming)
{
    const std::string ten = dir.file("ten.mov");
    make("-f lavfi -i testsrc=size=64x64:rate=1 -frames:v 10 -c:v mpeg4 -video_track_timescale 600 '" + ten + "'");
    VF_MovieReader r(ten.c_str(), VF_modeRead);
    ASSERT_TRUE(r.isOpen()) << r.error();
    EXPECT_EQ(10, r.frameCount());
    EXPECT_DOUBLE_EQ(600.0, r.frameDuration());
    EXPECT_DOUBLE_EQ(1.0, r.rate() / r.scale());
    const std::string ref = ffmpegBgr(ten, dir.path());
    std::string buffer(static_cast<size_t>(64 * 64 * 3), '\0');
    uint8_t* data = reinterpret_cast<uint8_t*>(&buffer[0]);
    int64_t size = 5;
    ASSERT_EQ(0, r.readFrame(&data, &size, 0));
    EXPECT_EQ(64 * 64 * 3, size);
    for (int64_t i : {0, 9, 4}) {
        ASSERT_EQ(0, r.readFrame(&data, &size, i));
        EXPECT_EQ(0, memcmp(data, ref.data() + i * 64 * 64 * 3, 64 * 64 * 3)) << i;
    }

    const std::string msvc = dir.file("msvc.mov");
    make("-f lavfi -i testsrc=size=64x64:rate=5 -t 1 -c:v msvideo1 '" + msvc + "'");
    VF_MovieReader m(msvc.c_str(), VF_modeRead);
    EXPECT_FALSE(m.isOpen());
    EXPECT_EQ(6, m.error());
    VF_MovieReader missing(dir.file("none.mov").c_str(), VF_modeRead);
    EXPECT_EQ(3, missing.error());
}

TEST_F(VideoFileTest, YuvHeaders)
{
    {
        VF_YuvFile out(dir.file("w.yuv").c_str(), VF_modeWrite);
        ASSERT_TRUE(out.isOpen());
        out.setOutputSize(48, 64);
    }
    VF_YuvFile in(dir.file("w.hdr").c_str(), VF_modeRead);
    ASSERT_TRUE(in.isOpen());
    EXPECT_EQ(48, in.height());
    EXPECT_EQ(64, in.width());
    EXPECT_DOUBLE_EQ(25.0, in.rate() / in.scale());
    ASSERT_TRUE(qmtest::writeFile(dir.file("big.hdr"), "YUV420\n99999 99999\n1\n10\n"));
    ASSERT_TRUE(qmtest::writeFile(dir.file("big.yuv"), "x"));
    VF_YuvFile big(dir.file("big.hdr").c_str(), VF_modeRead);
    EXPECT_FALSE(big.isOpen());
}

} // namespace
