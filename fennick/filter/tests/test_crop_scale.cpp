/* Crop and scale. This program runs with the default configuration (the
 * primitives); test_video_transforms_own repeats the cases marked below
 * with disableIPPCrop and disableIPPScale set. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "IPP_ImageResize.h"
#include "OS_Config.h"
#include "TX_CropFilter.h"
#include "TX_ScaleFilter.h"
#include "TX_ScaleShapeCheck.h"
#include "TX_TestHelpers.h"
#include "TX_VideoFormat.h"

using txtest::Rig;

namespace {

IFK_Properties* cropBag(int w, int h, int left, int top)
{
    CFK_Properties* b = new CFK_Properties();
    b->AddRef();
    b->setInt("croppingWidth", w);
    b->setInt("croppingHeight", h);
    b->setInt("croppingLeft", left);
    b->setInt("croppingTop", top);
    return b;
}

std::vector<uint8_t> pattern(size_t n)
{
    std::vector<uint8_t> p(n);
    for (size_t i = 0; i < n; ++i)
        p[i] = static_cast<uint8_t>(i * 7 + i / 97);
    return p;
}

TEST(CropFilter, ClampsAndCopiesTheRectangle)
{
    IFK_Properties* bag = cropBag(100, 40, 300, 10);
    Rig<TX_CropFilter> rig(new TX_CropFilter(bag));
    bag->Release();
    ASSERT_EQ(0u, rig.connect(txtest::video(320, 64, FK_PIXEL_RGB24, 960)));
    EXPECT_EQ(288, rig.filter->cropLeft());
    EXPECT_EQ(32, rig.filter->cropWidth());
    EXPECT_EQ(40, rig.filter->cropHeight());
    EXPECT_EQ(10, rig.filter->cropTop());
    EXPECT_EQ(96, rig.outVideo()->getStride());
    EXPECT_EQ(32, rig.outVideo()->getWidth());
    const auto in = pattern(960 * 64);
    ASSERT_EQ(0u, rig.push(in, 5));
    ASSERT_EQ(1u, rig.out.got.size());
    const auto& d = rig.out.got[0].data;
    ASSERT_EQ(96u * 40, d.size());
    for (int r = 0; r < 40; ++r)
        for (int i = 0; i < 96; ++i)
            ASSERT_EQ(in[(10 + r) * 960 + 288 * 3 + i], d[r * 96 + i]) << r << "," << i;
}

TEST(CropFilter, NegativePitchCountsTopFromTheStoredFirstRow)
{
    IFK_Properties* bag = cropBag(40, 20, 8, 5);
    Rig<TX_CropFilter> rig(new TX_CropFilter(bag));
    bag->Release();
    ASSERT_EQ(0u, rig.connect(txtest::video(64, 48, FK_PIXEL_RGB24, -192)));
    EXPECT_EQ(48 - 5 - 20, rig.filter->cropTop());
    EXPECT_EQ(-120, rig.outVideo()->getStride());
    const auto in = pattern(192 * 48);
    ASSERT_EQ(0u, rig.push(in));
    ASSERT_EQ(1u, rig.out.got.size());
    const auto& d = rig.out.got[0].data;
    for (int r = 0; r < 20; ++r)
        for (int i = 0; i < 120; ++i)
            ASSERT_EQ(in[(23 + r) * 192 + 24 + i], d[r * 120 + i]);
}

TEST(CropFilter, RefusalsAndIdentity)
{
    {
        IFK_Properties* bag = cropBag(10, 10, 0, 0);
        Rig<TX_CropFilter> rig(new TX_CropFilter(bag));
        bag->Release();
        /* Narrower than 32 pixels: refused on either path. */
        EXPECT_EQ(1000u, rig.connect(txtest::video(20, 64, FK_PIXEL_RGB24, 60)));
        EXPECT_EQ(1000u, rig.connect(txtest::video(64, 20, FK_PIXEL_RGB24, 192)));
        EXPECT_EQ(0xF0006u, rig.connect(txtest::video(64, 64, FK_PIXEL_YUV420, 64, 64)));
        EXPECT_EQ(0xF0006u, rig.connect(txtest::video(64, 64, FK_PIXEL_RGB24, 192, 64)));
    }
    Rig<TX_CropFilter> rig(new TX_CropFilter(nullptr));
    ASSERT_EQ(0u, rig.connect(txtest::video(64, 40, FK_PIXEL_RGB24, 192)));
    CFK_MediaSample* s = txtest::sample(pattern(192 * 40));
    rig.filter->ProcessSample(s);
    ASSERT_EQ(1u, rig.out.got.size());
    EXPECT_EQ(static_cast<IFK_MediaSample*>(s), rig.out.got[0].sample);
    s->Release();
}

TEST(CropFilter, LastRowReadsNothingBeyondThePicture)
{
    /* 33 pixels (99 bytes of a 100-byte row), crop of the right 32 pixels
     * on the last row: the rounded-up row would read past the buffer. The
     * sample ends exactly after the picture's last pixel. */
    IFK_Properties* bag = cropBag(32, 32, 1, 0);
    Rig<TX_CropFilter> rig(new TX_CropFilter(bag));
    bag->Release();
    ASSERT_EQ(0u, rig.connect(txtest::video(33, 32, FK_PIXEL_RGB24, 100)));
    std::vector<uint8_t> in = pattern(100 * 31 + 99);
    ASSERT_EQ(0u, rig.push(in));
    ASSERT_EQ(1u, rig.out.got.size());
    const auto& d = rig.out.got[0].data;
    for (int i = 0; i < 96; ++i)
        ASSERT_EQ(in[31 * 100 + 3 + i], d[31 * 96 + i]);
}

/* Job values at the ends of the 32-bit range, as a job file's texts read:
 * every rectangle handed on lies inside the picture, and no row length
 * wraps. */
TEST(CropFilter, ExtremeValuesGiveARectangleInsideThePictureOrARefusal)
{
    EXPECT_EQ(960, TX_Rgb24RowLength(320));
    EXPECT_EQ(100, TX_Rgb24RowLength(33));
    EXPECT_EQ(-1, TX_Rgb24RowLength(INT32_MAX));
    EXPECT_EQ(-1, TX_Rgb24RowLength(INT32_MIN));
    EXPECT_EQ(-1, TX_Rgb24RowLength(715827882));
    EXPECT_EQ(2147483644, TX_Rgb24RowLength(715827881));
    const char* const values[] = {"-2147483649", "-2147483648", "-1", "2147483647", "2147483648",
                                  "100000000000000000000000"};
    const char* const keys[] = {"croppingLeft", "croppingTop", "croppingWidth", "croppingHeight"};
    for (const char* key : keys)
        for (const char* value : values) {
            CFK_Properties* bag = new CFK_Properties();
            bag->AddRef();
            bag->setText(key, value);
            Rig<TX_CropFilter> rig(new TX_CropFilter(bag));
            bag->Release();
            const OS_Error err = rig.connect(txtest::video(320, 240, FK_PIXEL_RGB24, -960));
            const std::string what = std::string(key) + " " + value;
            if (err != 0) {
                EXPECT_EQ(1000u, err) << what;
                continue;
            }
            const TX_CropFilter& f = *rig.filter;
            EXPECT_GE(f.cropLeft(), 0) << what;
            EXPECT_GE(f.cropTop(), 0) << what;
            EXPECT_GT(f.cropWidth(), 0) << what;
            EXPECT_GT(f.cropHeight(), 0) << what;
            EXPECT_LE(f.cropLeft() + f.cropWidth(), 320) << what;
            EXPECT_LE(f.cropTop() + f.cropHeight(), 240) << what;
            EXPECT_EQ(-TX_Rgb24RowLength(f.cropWidth()), rig.outVideo()->getStride()) << what;
        }
}

TEST(ScaleFilter, SizesWithoutPictureRowsAreRefused)
{
    for (const char* value : {"-2147483649", "-5", "2147483647", "715827882"}) {
        CFK_Properties* bag = new CFK_Properties();
        bag->AddRef();
        bag->setText("resizeWidth", value);
        Rig<TX_ScaleFilter> rig(new TX_ScaleFilter(bag));
        bag->Release();
        testing::internal::CaptureStdout();
        EXPECT_EQ(1000u, rig.connect(txtest::video(320, 240, FK_PIXEL_RGB24, -960))) << value;
        testing::internal::GetCapturedStdout();
    }
}

TEST(ScaleFilter, OutputFormatAndLogLines)
{
    CFK_Properties* bag = new CFK_Properties();
    bag->AddRef();
    bag->setInt("resizeWidth", 160);
    bag->setInt("resizeHeight", 120);
    Rig<TX_ScaleFilter> rig(new TX_ScaleFilter(bag));
    bag->Release();
    testing::internal::CaptureStdout();
    ASSERT_EQ(0u, rig.connect(txtest::video(320, 240, FK_PIXEL_RGB24, -960)));
    EXPECT_EQ(0xF0006u, rig.connect(txtest::video(320, 240, FK_PIXEL_YUV420, 320, 240)));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, log.find("Input width=320, height=240, pitch=-960, plane=0, format=2")) << log;
    EXPECT_NE(std::string::npos, log.find("Output width=160, height=120, pitch=480, plane=0")) << log;
    EXPECT_NE(std::string::npos, log.find("Input format for scaling filter: KO!")) << log;
    EXPECT_EQ(-480, rig.outVideo()->getStride());
    EXPECT_EQ(160, rig.outVideo()->getWidth());
    EXPECT_EQ(120, rig.outVideo()->getHeight());
}

TEST(ScaleFilter, ResizesBothWays)
{
    const struct
    {
        int w, h, ow, oh;
    } cases[] = {{176, 144, 352, 288}, {352, 288, 176, 144}, {320, 240, 160, 120}};
    for (const auto& c : cases) {
        CFK_Properties* bag = new CFK_Properties();
        bag->AddRef();
        bag->setInt("resizeWidth", c.ow);
        bag->setInt("resizeHeight", c.oh);
        Rig<TX_ScaleFilter> rig(new TX_ScaleFilter(bag));
        bag->Release();
        const int L = (3 * c.w + 3) & ~3, OL = (3 * c.ow + 3) & ~3;
        ASSERT_EQ(0u, rig.connect(txtest::video(c.w, c.h, FK_PIXEL_RGB24, L)));
        /* A flat picture stays flat (up to the own resizer's 254 ceiling). */
        ASSERT_EQ(0u, rig.push(std::vector<uint8_t>(static_cast<size_t>(L) * c.h, 120)));
        ASSERT_EQ(1u, rig.out.got.size());
        const auto& d = rig.out.got[0].data;
        ASSERT_EQ(static_cast<size_t>(OL) * c.oh, d.size());
        for (int r = 0; r < c.oh; ++r)
            for (int i = 0; i < 3 * c.ow; ++i)
                ASSERT_NEAR(120, d[r * OL + i], 1) << c.w << "->" << c.ow << " " << r << "," << i;
    }
}

TEST(ScaleFilter, EnlargingTakesCubicAndReducingSuper)
{
    const struct
    {
        int w, h, ow, oh, interpolation;
    } cases[] = {{176, 144, 352, 288, IPPI_INTER_CUBIC}, {352, 288, 176, 144, IPPI_INTER_SUPER},
                 {64, 48, 32, 60, IPPI_INTER_CUBIC}};
    for (const auto& c : cases) {
        CFK_Properties* bag = new CFK_Properties();
        bag->AddRef();
        bag->setInt("resizeWidth", c.ow);
        bag->setInt("resizeHeight", c.oh);
        Rig<TX_ScaleFilter> rig(new TX_ScaleFilter(bag));
        bag->Release();
        const int L = (3 * c.w + 3) & ~3, OL = (3 * c.ow + 3) & ~3;
        ASSERT_EQ(0u, rig.connect(txtest::video(c.w, c.h, FK_PIXEL_RGB24, L)));
        const auto in = pattern(static_cast<size_t>(L) * c.h);
        ASSERT_EQ(0u, rig.push(in));
        ASSERT_EQ(1u, rig.out.got.size());
        std::vector<uint8_t> want(static_cast<size_t>(OL) * c.oh);
        ASSERT_EQ(ippStsNoErr, ippiResize_8u_C3R(in.data(), {c.w, c.h}, L, {0, 0, c.w, c.h}, want.data(), OL,
                                                 {c.ow, c.oh}, double(c.ow) / c.w, double(c.oh) / c.h,
                                                 c.interpolation));
        const auto& d = rig.out.got[0].data;
        for (int r = 0; r < c.oh; ++r)
            ASSERT_TRUE(std::equal(want.begin() + r * OL, want.begin() + r * OL + 3 * c.ow, d.begin() + r * OL))
                << c.w << "->" << c.ow << " row " << r;
    }
}

TEST(ScaleFilter, KeepingTheShapeFitsTheLargestFrameOfWholeMultiples)
{
    const struct
    {
        int w, h, num, den, boxW, boxH, multiple;
        int ow, oh, sx, sy, sw, sh;
    } cases[] = {
        /* 16:9 into QCIF in even sizes (176x100 cuts 1 % of the width); into
         * QVGA in macroblocks 320x176, cutting 2.2 % of the height (288x160
         * would be 80 % of 320x180). */
        {1280, 720, 1, 1, 176, 144, 2, 176, 100, 6, 0, 1267, 720},
        {1280, 720, 1, 1, 320, 240, 16, 320, 176, 0, 8, 1280, 704},
        {1280, 720, 1, 1, 320, 240, 2, 320, 180, 0, 0, 1280, 720},
        /* 5:4 into QCIF and QVGA; 4:3 into QVGA exactly. */
        {720, 576, 1, 1, 176, 144, 2, 176, 142, 3, 0, 714, 576},
        {720, 576, 1, 1, 320, 240, 16, 304, 240, 0, 4, 720, 568},
        {640, 480, 1, 1, 320, 240, 16, 320, 240, 0, 0, 640, 480},
        /* Never enlarged; too small for a whole multiple: left as it is. */
        {160, 120, 1, 1, 320, 240, 2, 160, 120, 0, 0, 160, 120},
        {18, 14, 1, 1, 176, 144, 16, 18, 14, 0, 0, 18, 14},
        /* Upright pictures are cut at top and bottom: 9:16 fills 128x224
         * of its 320x240 box in macroblocks, 136x240 in even sizes. */
        {720, 1280, 1, 1, 320, 240, 16, 128, 224, 0, 10, 720, 1260},
        {1080, 1920, 1, 1, 320, 240, 2, 136, 240, 0, 7, 1080, 1906},
        /* The displayed shape: 64:45 pixels show 720x576 as 16:9, 16:15 as
         * 4:3, 32:27 show 720x480 as 16:9, 1:2 show 640x360 as 8:9. */
        {720, 576, 64, 45, 320, 240, 16, 320, 176, 0, 6, 720, 563},
        {720, 576, 64, 45, 176, 144, 2, 176, 100, 3, 0, 713, 576},
        {720, 576, 64, 45, 320, 240, 2, 320, 180, 0, 0, 720, 576},
        {720, 576, 16, 15, 320, 240, 16, 320, 240, 0, 0, 720, 576},
        {720, 576, 16, 15, 176, 144, 2, 176, 132, 0, 0, 720, 576},
        {720, 480, 32, 27, 320, 240, 2, 320, 180, 0, 0, 720, 480},
        {640, 360, 1, 2, 320, 240, 16, 208, 240, 8, 0, 624, 360},
        /* Inside the size a player shows: 176x144 of 2:1 pixels is 352x144. */
        {176, 144, 2, 1, 320, 240, 2, 320, 130, 0, 0, 176, 143},
        /* A damaged aspect means square pixels; an absurd one gives the
         * nearest shape the box holds. */
        {1280, 720, 0, 0, 320, 240, 2, 320, 180, 0, 0, 1280, 720},
        {1920, 1080, 65535, 1, 320, 240, 16, 320, 16, 959, 0, 1, 1080},
        {1920, 1080, 1, 65535, 320, 240, 16, 16, 240, 0, 539, 1920, 1},
    };
    for (const auto& c : cases) {
        const TX_ScaleFilter::Fit f =
            TX_ScaleFilter::fitInside(c.w, c.h, c.num, c.den, c.boxW, c.boxH, c.multiple);
        const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " (" + std::to_string(c.num) +
                                 ":" + std::to_string(c.den) + ") in " + std::to_string(c.boxW) + "x" +
                                 std::to_string(c.boxH) + " by " + std::to_string(c.multiple);
        EXPECT_EQ(c.ow, f.width) << what;
        EXPECT_EQ(c.oh, f.height) << what;
        EXPECT_EQ(c.sx, f.sourceX) << what;
        EXPECT_EQ(c.sy, f.sourceY) << what;
        EXPECT_EQ(c.sw, f.sourceWidth) << what;
        EXPECT_EQ(c.sh, f.sourceHeight) << what;
    }
}

/* Whatever the shape, pixel aspect, box and multiple: a frame of whole
 * multiples inside the box and inside the input as shown, at least 85 % of
 * the largest frame of exactly the input's displayed shape inside both,
 * reached by cutting at most one multiple off each edge at the output's
 * scale, from a centred part of the input shown with the frame's shape. */
TEST(ScaleFilter, KeptShapesFillTheirBox)
{
    const struct
    {
        int w, h, num, den;
    } inputs[] = {{1920, 1080, 1, 1}, {1080, 1920, 1, 1}, {1280, 720, 1, 1}, {720, 1280, 1, 1}, {720, 576, 1, 1},
                  {640, 480, 1, 1},   {480, 640, 1, 1},   {352, 288, 1, 1},  {1920, 804, 1, 1}, {804, 1920, 1, 1},
                  {1080, 1080, 1, 1}, {2160, 1080, 1, 1}, {720, 576, 64, 45}, {720, 576, 16, 15}, {720, 480, 32, 27},
                  {720, 480, 8, 9},   {1440, 1080, 4, 3}, {640, 360, 1, 2},  {1200, 500, 1, 1}, {500, 1200, 1, 1}};
    const struct
    {
        int w, h;
    } boxes[] = {{176, 144}, {320, 240}, {352, 288}, {640, 480}, {240, 320}, {1280, 720}};
    int checked = 0;
    for (const auto& in : inputs)
        for (const auto& box : boxes)
            for (int m : {2, 4, 16}) {
                const std::string what = std::to_string(in.w) + "x" + std::to_string(in.h) + " (" +
                                         std::to_string(in.num) + ":" + std::to_string(in.den) + ") in " +
                                         std::to_string(box.w) + "x" + std::to_string(box.h) + " by " +
                                         std::to_string(m);
                const TX_ScaleFilter::Fit f = TX_ScaleFilter::fitInside(in.w, in.h, in.num, in.den, box.w, box.h, m);
                const double shownW = in.num >= in.den ? double(in.w) * in.num / in.den : in.w;
                const double shownH = in.num >= in.den ? in.h : double(in.h) * in.den / in.num;
                const double limitW = std::min<double>(box.w, std::floor(shownW));
                const double limitH = std::min<double>(box.h, std::floor(shownH));
                const double shape = shownW / shownH;
                const double trueW = std::min(limitW, limitH * shape);
                const double trueArea = trueW * trueW / shape;
                EXPECT_EQ(0, f.width % m) << what;
                EXPECT_EQ(0, f.height % m) << what;
                EXPECT_LE(f.width, limitW) << what;
                EXPECT_LE(f.height, limitH) << what;
                EXPECT_GE(double(f.width) * f.height, 0.85 * trueArea) << what << ": " << f.width << "x" << f.height;
                /* The cut, in output pixels, off the side the frame is short of. */
                const double frameShape = double(f.width) / f.height;
                const double cut = frameShape > shape ? f.width / shape - f.height : f.height * shape - f.width;
                EXPECT_LE(cut, 2.0 * m + 1e-6) << what << ": " << f.width << "x" << f.height;
                /* The part scaled: centred, whole on the other side, shown
                 * with the frame's shape to within a source pixel. */
                EXPECT_EQ((in.w - f.sourceWidth) / 2, f.sourceX) << what;
                EXPECT_EQ((in.h - f.sourceHeight) / 2, f.sourceY) << what;
                EXPECT_TRUE(f.sourceWidth == in.w || f.sourceHeight == in.h) << what;
                const double partShape = double(f.sourceWidth) * in.num / (double(f.sourceHeight) * in.den);
                EXPECT_NEAR(frameShape, partShape, frameShape / std::min(f.sourceWidth, f.sourceHeight)) << what;
                ++checked;
            }
    EXPECT_EQ(20 * 6 * 3, checked);
}

TEST(ScaleFilter, FixedSizeEncodersTakeTheLargestFormatInsideTheBox)
{
    const std::vector<TX_ScaleFilter::Size> h263 =
        TX_ScaleFilter::parseSizes("352x288@12:11,176x144@12:11,128x96@12:11");
    ASSERT_EQ(3u, h263.size());
    EXPECT_EQ(176, h263[1].width);
    EXPECT_EQ(144, h263[1].height);
    EXPECT_EQ(12, h263[1].aspectNum);
    EXPECT_EQ(11, h263[1].aspectDen);
    /* Blanks separate too; square pixels unless said; entries that are
     * not of positive numbers are left out. */
    const std::vector<TX_ScaleFilter::Size> some =
        TX_ScaleFilter::parseSizes(" 352x288 x9,0x5,7,12x9q,12x9@,12x9@1:0,12x9@4:3x, 128x96 ");
    ASSERT_EQ(2u, some.size());
    EXPECT_EQ(1, some[0].aspectNum);
    EXPECT_EQ(1, some[0].aspectDen);
    EXPECT_EQ(128, some[1].width);
    EXPECT_TRUE(TX_ScaleFilter::parseSizes("").empty());
    EXPECT_TRUE(TX_ScaleFilter::parseSizes(nullptr).empty());

    const struct
    {
        int w, h, num, den, boxW, boxH;
        const char* sizes;
        int ow, oh, sx, sy, sw, sh;
    } cases[] = {
        /* H.263's formats show 12:11 pixels: CIF and QCIF are 4:3 pictures,
         * which 16:9, 5:4 and 11:9 reach by a cut of the centre and 4:3
         * without one. */
        {1280, 720, 1, 1, 176, 144, "h263", 176, 144, 160, 0, 960, 720},
        {720, 576, 1, 1, 176, 144, "h263", 176, 144, 0, 18, 720, 540},
        {640, 480, 1, 1, 176, 144, "h263", 176, 144, 0, 0, 640, 480},
        {352, 288, 1, 1, 176, 144, "h263", 176, 144, 0, 12, 352, 264},
        /* The displayed shape decides the cut: 64:45 pixels make 720x576
         * 16:9, 16:15 4:3. */
        {720, 576, 64, 45, 176, 144, "h263", 176, 144, 90, 0, 540, 576},
        {720, 576, 16, 15, 176, 144, "h263", 176, 144, 0, 0, 720, 576},
        /* Upright: cut at top and bottom. */
        {1080, 1920, 1, 1, 176, 144, "h263", 176, 144, 0, 555, 1080, 810},
        /* The largest format the box holds, not the one the input's shape
         * would fit in multiples; enlarged when the input is smaller. */
        {1280, 720, 1, 1, 320, 240, "h263", 176, 144, 160, 0, 960, 720},
        {1920, 1080, 1, 1, 352, 288, "h263", 352, 288, 240, 0, 1440, 1080},
        {1280, 720, 1, 1, 176, 100, "h263", 128, 96, 116, 0, 1047, 720},
        {160, 120, 1, 1, 176, 144, "h263", 176, 144, 0, 0, 160, 120},
        /* Square pixels of a format: 11:9. */
        {1280, 720, 1, 1, 176, 144, "176x144", 176, 144, 200, 0, 880, 720},
        /* None inside: no frame. */
        {1280, 720, 1, 1, 120, 96, "h263", 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const bool isH263 = strcmp(c.sizes, "h263") == 0;
        const TX_ScaleFilter::Fit f = TX_ScaleFilter::fitFormat(
            c.w, c.h, c.num, c.den, c.boxW, c.boxH, isH263 ? h263 : TX_ScaleFilter::parseSizes(c.sizes));
        const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " (" + std::to_string(c.num) +
                                 ":" + std::to_string(c.den) + ") in " + std::to_string(c.boxW) + "x" +
                                 std::to_string(c.boxH) + " as " + c.sizes;
        EXPECT_EQ(c.ow, f.width) << what;
        EXPECT_EQ(c.oh, f.height) << what;
        EXPECT_EQ(c.sx, f.sourceX) << what;
        EXPECT_EQ(c.sy, f.sourceY) << what;
        EXPECT_EQ(c.sw, f.sourceWidth) << what;
        EXPECT_EQ(c.sh, f.sourceHeight) << what;
        if (c.ow != 0) {
            EXPECT_EQ(isH263 ? 12 : 1, f.aspectNum) << what;
            EXPECT_EQ(isH263 ? 11 : 1, f.aspectDen) << what;
        }
    }
}

TEST(ScaleFilter, KeepingTheShapeScalesTheCentrePart)
{
    for (const auto& c : txtest::shapeCases())
        txtest::checkShapeIsKept(c);
}

} // namespace
