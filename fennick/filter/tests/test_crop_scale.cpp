/* Crop and scale. This program runs with the default configuration (the
 * primitives); test_video_transforms_own repeats the cases marked below
 * with disableIPPCrop and disableIPPScale set. */
#include <gtest/gtest.h>

#include <cstdlib>

#include "IPP_ImageResize.h"
#include "OS_Config.h"
#include "TX_CropFilter.h"
#include "TX_ScaleFilter.h"
#include "TX_ScaleShapeCheck.h"
#include "TX_TestHelpers.h"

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
        int w, h, boxW, boxH, multiple;
        int ow, oh, sx, sy, sw, sh;
    } cases[] = {
        /* 16:9 into QCIF in even sizes (176x100 cuts 1 % of the width); into
         * QVGA in macroblocks, where 320x176 would cut 2.3 % and 288x160
         * cuts 1.25 % of the height. */
        {1280, 720, 176, 144, 2, 176, 100, 6, 0, 1267, 720},
        {1280, 720, 320, 240, 16, 288, 160, 0, 4, 1280, 711},
        {1280, 720, 320, 240, 2, 320, 180, 0, 0, 1280, 720},
        /* 5:4 into QCIF and QVGA; 4:3 into QVGA exactly. */
        {720, 576, 176, 144, 2, 176, 142, 3, 0, 714, 576},
        {720, 576, 320, 240, 16, 304, 240, 0, 4, 720, 568},
        {640, 480, 320, 240, 16, 320, 240, 0, 0, 640, 480},
        /* Never enlarged; too small for a whole multiple: left as it is. */
        {160, 120, 320, 240, 2, 160, 120, 0, 0, 160, 120},
        {18, 14, 176, 144, 16, 18, 14, 0, 0, 18, 14},
        /* Upright pictures are cut at top and bottom. */
        {720, 1280, 320, 240, 16, 80, 144, 4, 0, 711, 1280},
    };
    for (const auto& c : cases) {
        const TX_ScaleFilter::Fit f = TX_ScaleFilter::fitInside(c.w, c.h, c.boxW, c.boxH, c.multiple);
        const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " in " + std::to_string(c.boxW) +
                                 "x" + std::to_string(c.boxH) + " by " + std::to_string(c.multiple);
        EXPECT_EQ(c.ow, f.width) << what;
        EXPECT_EQ(c.oh, f.height) << what;
        EXPECT_EQ(c.sx, f.sourceX) << what;
        EXPECT_EQ(c.sy, f.sourceY) << what;
        EXPECT_EQ(c.sw, f.sourceWidth) << what;
        EXPECT_EQ(c.sh, f.sourceHeight) << what;
        /* The frame holds whole multiples and the shape of the input. */
        if (f.width != c.w || f.height != c.h) {
            EXPECT_EQ(0, f.width % c.multiple) << what;
            EXPECT_EQ(0, f.height % c.multiple) << what;
            EXPECT_NEAR(double(f.width) / f.height, double(f.sourceWidth) / f.sourceHeight,
                        0.005 * f.width / f.height)
                << what;
        }
    }
}

TEST(ScaleFilter, KeepingTheShapeScalesTheCentrePart)
{
    for (const auto& c : txtest::shapeCases())
        txtest::checkShapeIsKept(c);
}

} // namespace
