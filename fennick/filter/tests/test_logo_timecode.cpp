/* Logo insertion, the timecode burner and the timecode arithmetic. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "QM_TestSupport.h"
#include "TX_BurnlogoFilter.h"
#include "TX_PictureWriter.h"
#include "TX_TestHelpers.h"
#include "TX_Timecode.h"
#include "TX_TimecodeBurner.h"

using txtest::Rig;

namespace {

class Logo : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dir = new qmtest::TempDir("logo");
        auto r = qmtest::run("ffmpeg -v error -y -f lavfi -i \"color=c=0xFF000080:s=100x50,format=rgba\" -frames:v 1 " +
                             dir->file("logo.png") + " 2>&1");
        ASSERT_EQ(0, r.exitCode) << r.out;
        /* One vertical gradient as PNG and BMP (rows differ, columns not). */
        r = qmtest::run("ffmpeg -v error -y -f lavfi -i \"nullsrc=s=16x32,format=gbrp,geq=r='8*Y':g='4*Y':b='255-8*Y'\" "
                        "-frames:v 1 -pix_fmt rgb24 " +
                        dir->file("grad.png") + " 2>&1");
        ASSERT_EQ(0, r.exitCode) << r.out;
        r = qmtest::run("ffmpeg -v error -y -i " + dir->file("grad.png") + " -pix_fmt bgr24 " + dir->file("grad.bmp") +
                        " 2>&1");
        ASSERT_EQ(0, r.exitCode) << r.out;
    }
    static void TearDownTestSuite() { delete dir; }

    static TX_BurnlogoFilter* make(const std::string& file, int left, int top, bool transparency)
    {
        CFK_Properties* bag = new CFK_Properties();
        bag->AddRef();
        bag->setBool("logoInsertionCustom", 1);
        bag->setString("logoInsertionFile", file.c_str());
        bag->setInt("logoInsertionLeft", left);
        bag->setInt("logoInsertionTop", top);
        bag->setBool("logoInsertionUseTransparency", transparency ? 1 : 0);
        auto* f = new TX_BurnlogoFilter(bag);
        bag->Release();
        return f;
    }
    static qmtest::TempDir* dir;
};

qmtest::TempDir* Logo::dir = nullptr;

TEST_F(Logo, VisiblePartAndBlend)
{
    Rig<TX_BurnlogoFilter> rig(make(dir->file("logo.png"), 600, 0, true));
    ASSERT_EQ(0u, rig.connect(txtest::video(640, 480, FK_PIXEL_RGB24, 1920)));
    EXPECT_EQ(40, rig.filter->logo().width);
    EXPECT_EQ(50, rig.filter->logo().height);
    std::vector<uint8_t> in(1920 * 480);
    for (size_t i = 0; i < in.size(); i += 3)
        in[i] = 200, in[i + 1] = 100, in[i + 2] = 50;
    ASSERT_EQ(0u, rig.push(in));
    const auto& d = rig.out.got.at(0).data;
    EXPECT_EQ(99, d[10 * 1920 + 3 * 620]);
    EXPECT_EQ(49, d[10 * 1920 + 3 * 620 + 1]);
    EXPECT_EQ(152, d[10 * 1920 + 3 * 620 + 2]);
    EXPECT_EQ(200, d[10 * 1920 + 3 * 599]); /* left of the logo */
    EXPECT_EQ(200, d[50 * 1920 + 3 * 620]); /* below it */

    Rig<TX_BurnlogoFilter> opaque(make(dir->file("logo.png"), 600, 0, false));
    ASSERT_EQ(0u, opaque.connect(txtest::video(640, 480, FK_PIXEL_RGB24, 1920)));
    ASSERT_EQ(0u, opaque.push(in));
    const auto& o = opaque.out.got.at(0).data;
    EXPECT_EQ(0, o[10 * 1920 + 3 * 639]);
    EXPECT_EQ(0, o[10 * 1920 + 3 * 639 + 1]);
    EXPECT_EQ(255, o[10 * 1920 + 3 * 639 + 2]);
}

TEST_F(Logo, Refusals)
{
    {
        Rig<TX_BurnlogoFilter> rig(make(dir->file("logo.png"), 639, 0, true));
        testing::internal::CaptureStdout();
        EXPECT_EQ(1015u, rig.connect(txtest::video(640, 480, FK_PIXEL_RGB24, 1920)));
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string::npos, log.find("Error : cant get logo Frame")) << log;
    }
    {
        Rig<TX_BurnlogoFilter> rig(make(dir->file("missing.png"), 0, 0, true));
        testing::internal::CaptureStdout();
        EXPECT_EQ(1012u, rig.connect(txtest::video(640, 480, FK_PIXEL_RGB24, 1920)));
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string::npos, log.find("Error : cant open logo file")) << log;
    }
    Rig<TX_BurnlogoFilter> none(make("none", 0, 0, true));
    EXPECT_EQ(1014u, none.connect(txtest::video(640, 480, FK_PIXEL_RGB24, 1920)));
    Rig<TX_BurnlogoFilter> negative(make(dir->file("logo.png"), -1, 0, true));
    EXPECT_EQ(1014u, negative.connect(txtest::video(640, 480, FK_PIXEL_RGB24, 1920)));
    Rig<TX_BurnlogoFilter> yuv(make(dir->file("logo.png"), 0, 0, true));
    EXPECT_EQ(0xF0006u, yuv.connect(txtest::video(640, 480, FK_PIXEL_YUV420, 640, 480)));
}

TEST_F(Logo, BmpAndPngInsertIdentically)
{
    std::vector<uint8_t> results[2];
    const char* files[2] = {"grad.png", "grad.bmp"};
    for (int i = 0; i < 2; ++i) {
        Rig<TX_BurnlogoFilter> rig(make(dir->file(files[i]), 4, 2, false));
        ASSERT_EQ(0u, rig.connect(txtest::video(32, 40, FK_PIXEL_RGB24, 96)));
        ASSERT_EQ(0u, rig.push(std::vector<uint8_t>(96 * 40, 0)));
        results[i] = rig.out.got.at(0).data;
    }
    EXPECT_EQ(results[0], results[1]);
    /* The top logo row is the image's top row: red 0, blue 255. */
    EXPECT_EQ(255, results[0][2 * 96 + 12]);
    EXPECT_EQ(0, results[0][2 * 96 + 14]);
}

/* The Part's glyphs, transcribed independently of the writer's table. */
const char* const kDigits[12][7] = {
    {".###.", "#..##", "#.#.#", "#.#.#", "#.#.#", "##..#", ".###."},
    {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", "..#.."},
    {".###.", "#...#", "#...#", "...#.", "..#..", ".#...", "######"},
    {".###.", "#...#", "....#", "...#.", "....#", "#...#", ".###."},
    {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."},
    {"#####", "#....", "#....", "####.", "....#", "....#", "####."},
    {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."},
    {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."},
    {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."},
    {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."},
    {".....", ".....", "..#..", ".....", ".....", "..#..", "....."},
    {".....", ".....", "..#..", ".....", ".....", "..#..", ".#..."},
};

/* Expected luma plane: each character's box at 0, its glyph at 255. */
std::vector<uint8_t> expectedLuma(int w, int h, uint8_t fill, const char* text)
{
    std::vector<uint8_t> p(static_cast<size_t>(w) * h, fill);
    const int y = h - 4;
    const size_t n = strlen(text);
    for (size_t i = 0; i < n; ++i) {
        const int x = 4 + 6 * static_cast<int>(i);
        const int right = i + 1 == n ? x + 5 : x + 4;
        for (int r = y - 7; r <= y + 1; ++r)
            for (int c = x - 1; c <= right; ++c)
                p[r * w + c] = 0;
        const int g = text[i] == ':' ? 10 : text[i] == ';' ? 11 : text[i] - '0';
        for (int cy = 0; cy < 7; ++cy)
            for (int cx = 0; kDigits[g][cy][cx]; ++cx)
                if (kDigits[g][cy][cx] == '#')
                    p[(y + cy - 6) * w + x + cx] = 255;
    }
    return p;
}

TEST(TimecodeBurner, DrawsTheAttachedTimecode)
{
    Rig<TX_TimecodeBurner> rig(new TX_TimecodeBurner(nullptr));
    ASSERT_EQ(0u, rig.connect(txtest::video(96, 32, FK_PIXEL_YUV420, 96, 32, 25.0)));
    std::vector<uint8_t> in(96 * 32 * 3 / 2, 128);
    CFK_MediaSample* s = txtest::sample(in);
    s->setFlags(FK_SAMPLE_TIMECODE, 1);
    s->setAttribute(2, 3661);
    s->setAttribute(3, 7);
    EXPECT_EQ(0u, rig.filter->ProcessSample(s));
    ASSERT_EQ(1u, rig.out.got.size());
    EXPECT_EQ(static_cast<IFK_MediaSample*>(s), rig.out.got[0].sample);
    const auto want = expectedLuma(96, 32, 128, "01:01:01:07");
    EXPECT_TRUE(std::equal(want.begin(), want.end(), rig.out.got[0].data.begin()));
    s->Release();

    /* No timecode flag: untouched. */
    ASSERT_EQ(0u, rig.push(in));
    EXPECT_EQ(in, rig.out.got[1].data);
}

TEST(TimecodeBurner, Rgb24ColoursAndFormats)
{
    Rig<TX_TimecodeBurner> rig(new TX_TimecodeBurner(nullptr));
    EXPECT_EQ(0xF0008u, rig.connect(txtest::video(96, 32, FK_PIXEL_RGB32, 384)));
    ASSERT_EQ(0u, rig.connect(txtest::video(96, 32, FK_PIXEL_RGB24, -288, 0, 25.0)));
    std::vector<uint8_t> in(288 * 32, 200);
    ASSERT_EQ(0u, rig.push(in, 0, FK_SAMPLE_TIMECODE));
    const auto& d = rig.out.got.at(0).data;
    /* Bottom-first: picture row r is memory row 31 - r. Text 00:00:00:00;
     * the first '0' glyph's top-left pixel is clear, (1, 0) is set. */
    const int y = 28;
    auto at = [&](int col, int row) { return &d[(31 - row) * 288 + 3 * col]; };
    EXPECT_EQ(119 * 200 / 255, at(4, y - 6)[0]); /* box over the clear pixel */
    EXPECT_EQ(100, at(5, y - 6)[0]);
    EXPECT_EQ(255, at(5, y - 6)[1]);
    EXPECT_EQ(100, at(5, y - 6)[2]);
    EXPECT_EQ(200, at(2, y)[0]); /* left of the box */
}

TEST(Timecode, DropFrameLabels)
{
    uint32_t s = 60, f = 2;
    ASSERT_EQ(1, TX_DropFrameToFrameCount(&s, &f));
    EXPECT_EQ(60u, s);
    EXPECT_EQ(0u, f);
    uint32_t seconds = 0, rem = 0;
    TX_TimecodeToMediaTime(60, 2, TX_TIMECODE_BASE, 29.97, 1, &seconds, &rem);
    EXPECT_EQ(60u, seconds);
    EXPECT_EQ(5400000u, rem);
    uint32_t back = 0, frame = 0;
    TX_TimecodeFromTime(seconds, rem, TX_TIMECODE_BASE, 29.97, 1, &back, &frame);
    EXPECT_EQ(60u, back);
    EXPECT_EQ(2u, frame);
    char text[12];
    TX_FormatTimecode(seconds, rem, TX_TIMECODE_BASE, 29.97, 1, text);
    EXPECT_STREQ("00:01:00;02", text);
    TX_FormatTimecode(seconds, rem, TX_TIMECODE_BASE, 29.97, 0, text);
    EXPECT_EQ(':', text[8]);
    TX_FormatTimecode(1, 0, TX_TIMECODE_BASE, 25.0, 1, text);
    EXPECT_STREQ("00:00:01:00", text);

    s = 60, f = 0;
    EXPECT_EQ(0, TX_DropFrameToFrameCount(&s, &f));
    EXPECT_EQ(60u, s);
    EXPECT_EQ(0u, f);
    s = 600, f = 0; /* every tenth minute keeps its labels */
    EXPECT_EQ(1, TX_DropFrameToFrameCount(&s, &f));

    /* The encoder filters' alias. */
    TX_MediaTimeToTimecode(3661, 7, TX_TIMECODE_BASE, 25.0, 0, &seconds, &rem);
    EXPECT_EQ(3661u, seconds);
    EXPECT_EQ(7u * TX_TIMECODE_BASE / 25, rem);
}

TEST(Timecode, AddTimeOffsetWrapsAtMidnight)
{
    const uint32_t B = TX_TIMECODE_BASE;
    uint32_t s = 0, r = B / 2;
    TX_AddTimeOffset(-static_cast<int64_t>(B), B, &s, &r);
    EXPECT_EQ(86399u, s);
    EXPECT_EQ(B / 2, r);
    TX_AddTimeOffset(B, B, &s, &r);
    EXPECT_EQ(0u, s);
    EXPECT_EQ(B / 2, r);
    /* Beyond 23 seconds and beyond a day. */
    s = 10, r = 0;
    TX_AddTimeOffset(30LL * B, B, &s, &r);
    EXPECT_EQ(40u, s);
    TX_AddTimeOffset(-2LL * 86400 * B - 50LL * B, B, &s, &r);
    EXPECT_EQ(86390u, s);
}

} // namespace
