// Video file library: the reader choice, the AVI reader's codes, pictures
// compared with ffmpeg's bgr24 decoding, and movie frame timing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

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
    /* A picture a second is a slide show: given 30 a second, each picture
     * for the second it declares. */
    EXPECT_EQ(300, r.pictureCount());
    EXPECT_EQ(300, r.frameCount());
    EXPECT_DOUBLE_EQ(20.0, r.frameDuration());
    EXPECT_DOUBLE_EQ(30.0, r.rate() / r.scale());
    EXPECT_DOUBLE_EQ(4.5, r.frameSeconds(135) - r.startSeconds());
    EXPECT_FALSE(r.isRepeat(120));
    EXPECT_TRUE(r.isRepeat(121));
    const std::string ref = ffmpegBgr(ten, dir.path());
    std::string buffer(static_cast<size_t>(64 * 64 * 3), '\0');
    uint8_t* data = reinterpret_cast<uint8_t*>(&buffer[0]);
    int64_t size = 5;
    ASSERT_EQ(0, r.readFrame(&data, &size, 0));
    EXPECT_EQ(64 * 64 * 3, size);
    /* Pictures and their repeats, forth and back. */
    for (int64_t i : {0, 1, 29, 30, 270, 299, 120, 135, 149}) {
        ASSERT_EQ(0, r.readFrame(&data, &size, i));
        EXPECT_EQ(0, memcmp(data, ref.data() + i / 30 * 64 * 64 * 3, 64 * 64 * 3)) << i;
    }

    const std::string msvc = dir.file("msvc.mov");
    make("-f lavfi -i testsrc=size=64x64:rate=5 -t 1 -c:v msvideo1 '" + msvc + "'");
    VF_MovieReader m(msvc.c_str(), VF_modeRead);
    EXPECT_FALSE(m.isOpen());
    EXPECT_EQ(6, m.error());
    VF_MovieReader missing(dir.file("none.mov").c_str(), VF_modeRead);
    EXPECT_EQ(3, missing.error());
}

/* The presentation times ffprobe reads from a file's first video stream,
 * in the order they are shown. */
std::vector<double> shownTimes(const std::string& file)
{
    const qmtest::CommandResult r = qmtest::run("ffprobe -v error -select_streams v:0 -show_entries frame=pts_time"
                                                " -of csv=p=0 '" + file + "'");
    EXPECT_EQ(0, r.exitCode) << r.out;
    std::vector<double> times;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            times.push_back(atof(line.c_str()));
    return times;
}

/* Pictures at irregular times (half of a 50 pictures a second source kept
 * at random, with up to a millisecond of jitter), coded with B pictures. */
const char kIrregular[] =
    "-f lavfi -i testsrc2=size=64x48:rate=50:duration=3 -vf \"select='eq(n\\,0)+lt(random(0)\\,0.5)',"
    "settb=1/90000,setpts='PTS+90*mod(N*7\\,3)/2'\" -fps_mode passthrough -enc_time_base 1/90000"
    " -c:v libx264 -preset veryfast -bf 3 -g 30 -pix_fmt yuv420p";

struct MovieCase
{
    const char* name;
    const char* file;
    std::string make; /* ffmpeg arguments before the output file */
    const char* remux; /* ffmpeg arguments that make the read file from the made one, or null */
    double rate;       /* pictures a second the reader gives, 0: the file's mean */
};

/* Each picture the movie reader draws is the one ffmpeg shows at that
 * index, at ffmpeg's time for it, whatever the rate: B pictures in the
 * order they are shown, composition offsets and edit lists applied. */
TEST_F(VideoFileTest, MoviePicturesKeepTheirOwnTimes)
{
    const MovieCase cases[] = {
        {"irregular, 1 ms time scale", "ms.mp4", std::string(kIrregular) + " -video_track_timescale 1000", nullptr,
         0},
        {"irregular, 90 kHz time scale", "90k.mov", std::string(kIrregular) + " -video_track_timescale 90000",
         nullptr, 0},
        {"edit list that starts between key pictures", "edit.mp4",
         std::string(kIrregular) + " -video_track_timescale 90000", "-ss 1.23 -c copy", 0},
        {"a jump of 30 s", "jump.mp4",
         "-f lavfi -i testsrc2=size=64x48:rate=25:duration=2 -vf \"setpts='PTS+gte(T\\,1)*30/TB'\""
         " -fps_mode passthrough -c:v libx264 -preset veryfast -bf 3 -pix_fmt yuv420p",
         nullptr, 25},
    };
    for (const MovieCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = dir.file(c.file);
        if (c.remux) {
            const std::string made = dir.file(std::string("made_") + c.file);
            make(c.make + " '" + made + "'");
            make("-i '" + made + "' " + c.remux + " '" + file + "'");
        } else {
            make(c.make + " '" + file + "'");
        }
        const std::vector<double> times = shownTimes(file);
        ASSERT_GT(times.size(), 20u);
        VF_MovieReader r(file.c_str(), VF_modeRead);
        ASSERT_TRUE(r.isOpen()) << r.error();
        ASSERT_EQ(static_cast<int64_t>(times.size()), r.pictureCount());
        const double mean = (times.back() - times.front()) / static_cast<double>(times.size() - 1);
        EXPECT_NEAR(c.rate > 0 ? c.rate : 1 / mean, r.rate() / r.scale(), 1e-3);
        // Every picture at ffmpeg's time for it, from the first on.
        for (size_t i = 0; i < times.size(); ++i)
            ASSERT_NEAR(times[i] - times.front(), r.frameSeconds(static_cast<int64_t>(i)) - r.startSeconds(), 2e-6)
                << "picture " << i;
        // Each time finds its own picture, and a time just before it the one before.
        for (size_t i = 1; i < times.size(); ++i) {
            const double at = r.frameSeconds(static_cast<int64_t>(i));
            ASSERT_EQ(static_cast<int64_t>(i), r.frameAt(at)) << "picture " << i;
            ASSERT_EQ(static_cast<int64_t>(i - 1), r.frameAt(at - 0.0004)) << "picture " << i;
        }
        const std::string out = dir.path() + "/ref.bgr";
        make("-i '" + file + "' -fps_mode passthrough -f rawvideo -pix_fmt bgr24 '" + out + "'");
        const std::string ref = qmtest::readFile(out);
        const size_t bytes = static_cast<size_t>(r.width()) * r.height() * 3;
        ASSERT_EQ(times.size() * bytes, ref.size());
        std::string buffer(bytes, '\0');
        uint8_t* data = reinterpret_cast<uint8_t*>(&buffer[0]);
        // In order, then back and forth.
        std::vector<int64_t> order;
        for (size_t i = 0; i < times.size(); ++i)
            order.push_back(static_cast<int64_t>(i));
        for (int64_t i : {5, 2, static_cast<int>(times.size()) - 1, 11})
            order.push_back(i);
        for (int64_t i : order) {
            int64_t size = static_cast<int64_t>(bytes);
            ASSERT_EQ(0, r.readFrame(&data, &size, i)) << "picture " << i;
            ASSERT_EQ(0, memcmp(data, ref.data() + static_cast<size_t>(i) * bytes, bytes)) << "picture " << i;
        }
        int64_t size = static_cast<int64_t>(bytes);
        EXPECT_EQ(-1, r.readFrame(&data, &size, r.pictureCount()));
        EXPECT_EQ(0, size);
    }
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
