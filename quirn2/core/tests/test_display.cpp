/* The display blitter and the video display filter over the scripted
 * presenter: destination rectangles, failed openings retried, the 16-bit
 * packing and padded rows, the GDI path, lost surfaces; the filter's view
 * rebuilding, first-picture logging, plane addressing and window
 * ownership. */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "DDP_ScriptedDevice.h"
#include "DD_Blitter.h"
#include "DD_WindowFilter.h"
#include "FK_Results.h"
#include "IFK_MediaType.h"
#include "PIC_Conversions.h"
#include "QN_TestFactory.h"

namespace {

class Scripted : public testing::Test
{
protected:
    void SetUp() override { DDP_SetDeviceFactoryForTest(&m_device); }
    void TearDown() override { DDP_SetDeviceFactoryForTest(nullptr); }

    /* A picture of one colour (B, G, R, X bytes) presented once. */
    void present(DD_Blitter& blitter, int32_t w, int32_t h, uint8_t r, uint8_t g, uint8_t b)
    {
        uint8_t* dib = blitter.createDib(w, h);
        ASSERT_NE(nullptr, dib);
        for (int32_t i = 0; i < w * h; ++i) {
            dib[i * 4] = b;
            dib[i * 4 + 1] = g;
            dib[i * 4 + 2] = r;
        }
        blitter.flush(0, 0, w, h);
    }

    DDP_ScriptedFactory m_device;
};

using Blitter = Scripted;

TEST_F(Blitter, DestinationFollowsTheWindowAndItsOrigin)
{
    struct Case
    {
        DDP_Rect window;
        DDP_Rect expected;
    };
    const Case cases[] = {
        {{100, 100, 500, 400}, {100, 100, 276, 244}}, /* larger window: picture-sized at its corner */
        {{0, 0, 400, 300}, {1, 1, 177, 145}},         /* at the origin: one pixel off each side */
        {{-5, -5, 100, 80}, {-4, -4, 99, 79}},        /* smaller and beyond the origin: stretched down */
        {{10, 20, 110, 90}, {10, 20, 110, 90}},
    };
    for (const Case& c : cases) {
        m_device.window = c.window;
        m_device.presents.clear();
        DD_Blitter blitter(0x42);
        blitter.reset();
        present(blitter, 176, 144, 1, 2, 3);
        ASSERT_EQ(1u, m_device.presentCount());
        const DDP_Rect d = m_device.lastPresent().dest;
        EXPECT_EQ(c.expected.left, d.left);
        EXPECT_EQ(c.expected.top, d.top);
        EXPECT_EQ(c.expected.right, d.right);
        EXPECT_EQ(c.expected.bottom, d.bottom);
    }
}

/* A pane laid out by another program: the whole picture is stretched into
 * the largest rectangle of its shape, centred, both smaller and larger than
 * the picture, whatever the viewport says. */
TEST_F(Blitter, FittingStretchesTheWholePictureKeepingItsShape)
{
    struct Case
    {
        DDP_Rect window;
        int32_t w, h;
        DDP_Rect expected;
    };
    const Case cases[] = {
        {{100, 100, 540, 155}, 720, 576, {100 + 185, 100, 100 + 185 + 69, 155}}, /* a wide strip: height limits */
        {{10, 20, 430, 210}, 1280, 720, {10 + 41, 20, 10 + 41 + 338, 210}},      /* 16:9 into 420 x 190 */
        {{0, 0, 400, 400}, 176, 144, {1, 1 + 36, 399, 1 + 36 + 326}},             /* enlarged, origin inset kept */
        {{50, 50, 226, 194}, 176, 144, {50, 50, 226, 194}},                       /* exactly the picture's size */
    };
    for (const Case& c : cases) {
        m_device.window = c.window;
        m_device.presents.clear();
        DD_Blitter blitter(0x42);
        blitter.reset();
        blitter.setViewport(7, 9, 1.0f, 1.0f);
        blitter.setFitToWindow(true);
        present(blitter, c.w, c.h, 1, 2, 3);
        ASSERT_EQ(1u, m_device.presentCount());
        const DDP_Rect d = m_device.lastPresent().dest;
        EXPECT_EQ(c.expected.left, d.left) << c.w << "x" << c.h;
        EXPECT_EQ(c.expected.top, d.top) << c.w << "x" << c.h;
        EXPECT_EQ(c.expected.right, d.right) << c.w << "x" << c.h;
        EXPECT_EQ(c.expected.bottom, d.bottom) << c.w << "x" << c.h;
        /* The shape is kept within a pixel's rounding. */
        const double shown = double(d.right - d.left) / (d.bottom - d.top);
        EXPECT_NEAR(double(c.w) / c.h, shown, double(c.w) / c.h / (d.bottom - d.top) + 1e-9);
    }
}

TEST_F(Blitter, FailedInterfaceQueriesAreRetriedOnTheNextPresent)
{
    m_device.failingQueries = 3;
    DD_Blitter blitter(0x42);
    testing::internal::CaptureStdout();
    present(blitter, 32, 16, 0, 0, 0);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, log.find("Cannot create DirectDraw7 interface Error is UNKNOWN DD_ERROR"));
    EXPECT_NE(std::string::npos, log.find("Cannot create DirectDraw3 interface"));
    EXPECT_NE(std::string::npos, log.find("initdirectDraw failed"));
    EXPECT_EQ(0u, m_device.presentCount());
    EXPECT_FALSE(blitter.initialised());

    EXPECT_TRUE(blitter.flush(0, 0, 32, 16));
    EXPECT_EQ(2, m_device.opens);
    EXPECT_EQ(3, blitter.version());
    EXPECT_EQ(1u, m_device.presentCount());
}

TEST_F(Blitter, SixteenBitScreenPacksFiveSixFiveIntoPaddedRows)
{
    m_device.depth = 16;
    m_device.extraPitch = 6;
    DD_Blitter blitter(0x42);
    present(blitter, 5, 3, 255, 128, 0);
    ASSERT_EQ(1u, m_device.presentCount());
    const DDP_Present p = m_device.lastPresent();
    ASSERT_EQ(5 * 2 + 6, p.pitch);
    for (int32_t y = 0; y < 3; ++y) {
        for (int32_t x = 0; x < 5; ++x) {
            uint16_t v = 0;
            memcpy(&v, p.pixels.data() + y * p.pitch + x * 2, 2);
            EXPECT_EQ(0xFC00, v) << x << "," << y;
        }
        for (int32_t pad = 10; pad < 16; ++pad)
            EXPECT_EQ(0xAA, p.pixels[y * p.pitch + pad]) << "row padding is not written";
    }
}

TEST_F(Blitter, ThirtyTwoBitRowsCopyTheDib)
{
    DD_Blitter blitter(0x42);
    present(blitter, 4, 2, 10, 20, 30);
    const DDP_Present p = m_device.lastPresent();
    ASSERT_EQ(16, p.pitch);
    EXPECT_EQ(30, p.pixels[0]);
    EXPECT_EQ(20, p.pixels[1]);
    EXPECT_EQ(10, p.pixels[2]);
}

TEST_F(Blitter, EightBitScreenGoesThroughGdiAndLogsItsFailures)
{
    m_device.depth = 8;
    m_device.clientX = 100;
    m_device.clientY = 100;
    m_device.gdiError = 5;
    DD_Blitter blitter(0x42);
    testing::internal::CaptureStdout();
    present(blitter, 16, 8, 1, 2, 3);
    m_device.window = {100, 100, 110, 105};
    blitter.flush(0, 0, 16, 8);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_EQ(2u, m_device.presentCount());
    EXPECT_TRUE(m_device.presents[0].gdi);
    EXPECT_EQ(0, m_device.presents[0].dest.left);
    EXPECT_EQ(16, m_device.presents[0].dest.right);
    EXPECT_NE(std::string::npos, log.find("BitBlt failed: 5"));
    EXPECT_NE(std::string::npos, log.find("StretchBlt failed: 5"));
}

TEST_F(Blitter, TinyPictureNeverOpensTheDevice)
{
    DD_Blitter blitter(0x42);
    present(blitter, 1, 1, 0, 0, 0);
    EXPECT_EQ(0, m_device.opens);
    EXPECT_EQ(0u, m_device.presentCount());
}

TEST_F(Blitter, LostSurfaceIsRestoredOrTheDeviceReopened)
{
    DD_Blitter blitter(0x42);
    present(blitter, 8, 8, 0, 0, 0);
    m_device.lostPrimary = 1;
    testing::internal::CaptureStdout();
    blitter.flush(0, 0, 8, 8);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, log.find("Front buffer was lost: restoring primary surface"));
    EXPECT_EQ(2u, m_device.presentCount());

    m_device.lostPrimary = 1;
    m_device.failRestore = true;
    testing::internal::CaptureStdout();
    blitter.flush(0, 0, 8, 8);
    log = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, log.find("Cannot restore DirectDraw primary surface"));
    EXPECT_EQ(2u, m_device.presentCount());
    EXPECT_FALSE(blitter.initialised());
    m_device.failRestore = false;
    blitter.flush(0, 0, 8, 8);
    EXPECT_EQ(2, m_device.opens);
    EXPECT_EQ(3u, m_device.presentCount());
}

/* ---- display filter ---- */

class Display : public Scripted
{
protected:
    void SetUp() override
    {
        Scripted::SetUp();
        m_factory = makeFactory();
        void* pool = nullptr;
        ASSERT_EQ(0u, m_factory->createInstance(CLSID_CFK_SamplePool, &pool));
        m_pool = static_cast<IFK_SamplePool*>(pool);
        OS_Error result = 1;
        m_filter = new DD_WindowFilter(m_factory, m_pool, &result);
        m_filter->AddRef();
        ASSERT_EQ(0u, result);
        m_filter->setWindow(0x4242);
    }
    void TearDown() override
    {
        FK_SafeRelease(m_filter);
        FK_SafeRelease(m_pool);
        FK_SafeRelease(m_factory);
        Scripted::TearDown();
    }
    IFK_VideoMediaType* videoFormat(int32_t pixelFormat, int32_t w, int32_t h, int32_t stride, int32_t rows)
    {
        void* made = nullptr;
        EXPECT_EQ(0u, m_factory->createInstance(CLSID_CFK_VideoMediaType, &made));
        IFK_VideoMediaType* v = static_cast<IFK_VideoMediaType*>(made);
        v->setPixelFormat(pixelFormat);
        v->setWidth(w);
        v->setHeight(h);
        v->setStride(stride);
        v->setPlaneHeight(rows);
        return v;
    }
    OS_Error writeFormat(int32_t pixelFormat, int32_t w, int32_t h, int32_t stride, int32_t rows)
    {
        IFK_VideoMediaType* v = videoFormat(pixelFormat, w, h, stride, rows);
        const OS_Error err = m_filter->WriteFormat(v);
        v->Release();
        return err;
    }
    IFK_MediaSample* sample(const std::vector<uint8_t>& bytes, bool lent)
    {
        IFK_MediaSample* s = nullptr;
        EXPECT_EQ(0u, m_pool->getSample(static_cast<uint32_t>(bytes.size()), &s));
        memcpy(s->getData(), bytes.data(), bytes.size());
        s->setFlags(FK_SAMPLE_LENT, lent ? 1 : 0);
        return s;
    }

    IFK_ComponentFactory* m_factory = nullptr;
    IFK_SamplePool* m_pool = nullptr;
    DD_WindowFilter* m_filter = nullptr;
};

TEST_F(Display, RefusesFormatsItCannotShow)
{
    EXPECT_EQ(FK_ERR_PIXEL_FORMAT, writeFormat(FK_PIXEL_YUY2, 16, 16, 32, 16));
    void* made = nullptr;
    ASSERT_EQ(0u, m_factory->createInstance(CLSID_CFK_AudioMediaType, &made));
    IFK_MediaType* audio = static_cast<IFK_MediaType*>(made);
    EXPECT_EQ(FK_ERR_NO_VIDEO_INTERFACE, m_filter->WriteFormat(audio));
    audio->Release();
}

TEST_F(Display, SameSizeKeepsTheViewAnotherRebuildsItInTheSameWindow)
{
    ASSERT_EQ(0u, writeFormat(FK_PIXEL_YUV420, 32, 16, 32, 16));
    const DD_View* first = m_filter->view();
    ASSERT_NE(nullptr, first);
    ASSERT_EQ(0u, writeFormat(FK_PIXEL_YUV420, 32, 16, 32, 16));
    EXPECT_EQ(first, m_filter->view());
    ASSERT_EQ(0u, writeFormat(FK_PIXEL_YUV420, 64, 32, 64, 32));
    ASSERT_NE(nullptr, m_filter->view());
    EXPECT_EQ(64, m_filter->view()->width);
    EXPECT_EQ(0x4242u, m_filter->view()->window);
    EXPECT_EQ(0x4242u, m_filter->getWindow());
    EXPECT_FALSE(m_filter->ownsWindow()) << "a given window is only drawn into";
}

TEST_F(Display, AGivenWindowIsFittedToThePicture)
{
    ASSERT_EQ(0u, writeFormat(FK_PIXEL_YUV420, 32, 16, 32, 16));
    ASSERT_NE(nullptr, m_filter->view());
    EXPECT_TRUE(m_filter->view()->blitter->fitToWindow()) << "the engine's window is a pane of another program";
    /* A rebuilt view fits as well. */
    ASSERT_EQ(0u, writeFormat(FK_PIXEL_YUV420, 64, 32, 64, 32));
    EXPECT_TRUE(m_filter->view()->blitter->fitToWindow());
}

TEST_F(Display, FirstSampleIsLoggedOnceAndFreezeHoldsIt)
{
    ASSERT_EQ(0u, writeFormat(FK_PIXEL_YUV420, 8, 4, 8, 4));
    m_filter->Start(0);
    m_filter->setDisplayMode(0, 1);
    std::vector<uint8_t> picture(8 * 4 * 3 / 2, 128);
    testing::internal::CaptureStdout();
    for (int i = 0; i < 3; ++i) {
        IFK_MediaSample* s = sample(picture, false);
        m_filter->WriteSample(s);
        s->Release();
    }
    const std::string log = testing::internal::GetCapturedStdout();
    const size_t at = log.find("received first sample.");
    ASSERT_NE(std::string::npos, at);
    EXPECT_EQ(std::string::npos, log.find("received first sample.", at + 1));
    EXPECT_EQ(1, m_filter->isFirstPictureReceived());
}

TEST_F(Display, EndOfStreamCountsAsTheFirstPicture)
{
    ASSERT_EQ(0u, writeFormat(FK_PIXEL_YUV420, 8, 4, 8, 4));
    m_filter->Start(0);
    IFK_MediaSample* s = sample({0}, false);
    s->setFlags(FK_SAMPLE_END_OF_STREAM, 1);
    m_filter->WriteSample(s);
    s->Release();
    EXPECT_EQ(1, m_filter->isFirstPictureReceived());
    m_filter->refresh(0, 0, 0, 0);
    EXPECT_EQ(0u, m_device.presentCount());
}

/* Chroma follows the padded luma plane: U at stride x planeRows, V at
 * stride x planeRows x 5 / 4; the drawn picture equals the framework's
 * conversion of the unpadded planes. */
TEST_F(Display, PaddedPlanesAreAddressedByStrideAndPlaneRows)
{
    const int32_t w = 8, h = 4, stride = 16, rows = 6;
    ASSERT_EQ(0u, writeFormat(FK_PIXEL_YUV420, w, h, stride, rows));
    m_filter->Start(0);
    std::vector<uint8_t> padded(stride * rows * 3 / 2, 0);
    std::vector<uint8_t> plain(w * h * 3 / 2);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            padded[y * stride + x] = plain[y * w + x] = static_cast<uint8_t>(40 + x * 20 + y * 5);
    for (int32_t y = 0; y < h / 2; ++y)
        for (int32_t x = 0; x < w / 2; ++x) {
            padded[stride * rows + y * stride / 2 + x] = plain[w * h + y * w / 2 + x] = static_cast<uint8_t>(90 + x * 9);
            padded[stride * rows * 5 / 4 + y * stride / 2 + x] = plain[w * h * 5 / 4 + y * w / 2 + x] =
                static_cast<uint8_t>(170 - y * 30);
        }
    IFK_MediaSample* s = sample(padded, true);
    m_filter->WriteSample(s);
    s->Release();
    m_filter->refresh(0, 0, 0, 0);
    ASSERT_EQ(1u, m_device.presentCount());
    std::vector<uint8_t> rgb(w * h * 3);
    ASSERT_TRUE(PIC_ConvertYuv420ToRgb24(plain.data(), rgb.data(), w, h, w * 3));
    const DDP_Present p = m_device.lastPresent();
    for (int32_t i = 0; i < w * h; ++i)
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(rgb[i * 3 + c], p.pixels[i * 4 + c]) << "pixel " << i;
}

TEST_F(Display, LentSamplesArrivingFasterThanRefreshAreDropped)
{
    ASSERT_EQ(0u, writeFormat(FK_PIXEL_RGB24, 4, 2, 12, 0));
    m_filter->Start(0);
    std::vector<uint8_t> a(24, 10), b(24, 200);
    IFK_MediaSample* s = sample(a, true);
    m_filter->WriteSample(s);
    s->Release();
    s = sample(b, true);
    m_filter->WriteSample(s);
    s->Release();
    m_filter->refresh(0, 0, 0, 0);
    ASSERT_EQ(1u, m_device.presentCount());
    EXPECT_EQ(10, m_device.lastPresent().pixels[0]) << "the pending picture is kept";
    /* A bottom-up RGB picture is flipped. */
    ASSERT_EQ(0u, writeFormat(FK_PIXEL_RGB24, 4, 2, -12, 0));
    std::vector<uint8_t> rows(24, 0);
    memset(rows.data() + 12, 99, 12);
    m_filter->setDisplayMode(0, 0);
    s = sample(rows, false);
    m_filter->WriteSample(s);
    s->Release();
    m_filter->refresh(0, 0, 0, 0);
    EXPECT_EQ(99, m_device.lastPresent().pixels[0]);
}

} // namespace
