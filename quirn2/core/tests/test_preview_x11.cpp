/* The display filter drawing into real X windows of a virtual display: the
 * picture read back equals the framework's conversion (at 16 bits its
 * 5-6-5 packing), the filter's own top-level window, windows it was given
 * left alone, and a window that vanished. Without a display: 1000. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "DDP_Device.h"
#include "DD_WindowFilter.h"
#include "IFK_MediaType.h"
#include "PIC_Conversions.h"
#include "QN_TestFactory.h"

namespace {

class X11Display : public testing::Test
{
protected:
    void SetUp() override
    {
        m_factory = makeFactory();
        void* pool = nullptr;
        ASSERT_EQ(0u, m_factory->createInstance(CLSID_CFK_SamplePool, &pool));
        m_pool = static_cast<IFK_SamplePool*>(pool);
    }
    void TearDown() override
    {
        FK_SafeRelease(m_pool);
        FK_SafeRelease(m_factory);
    }
    DD_WindowFilter* makeFilter(uintptr_t window)
    {
        OS_Error result = 1;
        DD_WindowFilter* f = new DD_WindowFilter(m_factory, m_pool, &result);
        f->AddRef();
        EXPECT_EQ(0u, result);
        f->setWindow(window);
        return f;
    }
    OS_Error writeFormat(DD_WindowFilter* f, int32_t w, int32_t h)
    {
        void* made = nullptr;
        EXPECT_EQ(0u, m_factory->createInstance(CLSID_CFK_VideoMediaType, &made));
        IFK_VideoMediaType* v = static_cast<IFK_VideoMediaType*>(made);
        v->setPixelFormat(FK_PIXEL_YUV420);
        v->setWidth(w);
        v->setHeight(h);
        v->setStride(w);
        v->setPlaneHeight(h);
        const OS_Error err = f->WriteFormat(v);
        v->Release();
        return err;
    }
    void show(DD_WindowFilter* f, const std::vector<uint8_t>& yuv)
    {
        f->Start(0);
        IFK_MediaSample* s = nullptr;
        ASSERT_EQ(0u, m_pool->getSample(static_cast<uint32_t>(yuv.size()), &s));
        memcpy(s->getData(), yuv.data(), yuv.size());
        f->WriteSample(s);
        s->Release();
        f->refresh(0, 0, 0, 0);
    }
    static std::vector<uint8_t> testPicture(int32_t w, int32_t h)
    {
        std::vector<uint8_t> yuv(w * h * 3 / 2);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                yuv[y * w + x] = static_cast<uint8_t>(16 + (x * 219) / w);
        for (int32_t y = 0; y < h / 2; ++y)
            for (int32_t x = 0; x < w / 2; ++x) {
                yuv[w * h + y * w / 2 + x] = static_cast<uint8_t>(16 + (y * 224) / (h / 2));
                yuv[w * h * 5 / 4 + y * w / 2 + x] = static_cast<uint8_t>(240 - (x * 224) / (w / 2));
            }
        return yuv;
    }

    IFK_ComponentFactory* m_factory = nullptr;
    IFK_SamplePool* m_pool = nullptr;
};

/* A given window is a pane the picture is fitted to: at the picture's own
 * size it is drawn pixel for pixel, at twice its size every pixel becomes
 * a block of four. */
TEST_F(X11Display, PictureReadBackEqualsTheConversion)
{
    const int32_t depth = DDP_ScreenDepth();
    ASSERT_TRUE(depth == 24 || depth == 16) << depth;
    const int32_t w = 176, h = 144;
    const std::vector<uint8_t> yuv = testPicture(w, h);
    std::vector<uint8_t> expected(w * h * 3);
    ASSERT_TRUE(PIC_ConvertYuv420ToRgb24(yuv.data(), expected.data(), w, h, w * 3));
    const uint8_t keep[3] = {static_cast<uint8_t>(depth == 16 ? 0xF8 : 0xFF),
                             static_cast<uint8_t>(depth == 16 ? 0xFC : 0xFF),
                             static_cast<uint8_t>(depth == 16 ? 0xF8 : 0xFF)};
    for (int32_t scale = 1; scale <= 2; ++scale) {
        uintptr_t window = 0;
        ASSERT_EQ(0u, DDP_CreateWindow("preview", 20, 20, w * scale, h * scale, &window));
        DD_WindowFilter* f = makeFilter(window);
        ASSERT_EQ(0u, writeFormat(f, w, h));
        show(f, yuv);
        std::vector<uint8_t> shown;
        ASSERT_TRUE(DDP_ReadWindow(window, 0, 0, w * scale, h * scale, &shown));
        int mismatches = 0;
        for (int32_t y = 0; y < h * scale; ++y)
            for (int32_t x = 0; x < w * scale; ++x) {
                const int32_t i = (y / scale) * w + x / scale, o = y * w * scale + x;
                for (int c = 0; c < 3; ++c) /* converted B, G, R; read back R, G, B */
                    if (shown[o * 3 + c] != (expected[i * 3 + 2 - c] & keep[c]))
                        ++mismatches;
            }
        EXPECT_EQ(0, mismatches) << "scale " << scale;
        f->Release();
        EXPECT_TRUE(DDP_GetWindowInfo(window, nullptr, 0, nullptr)) << "the given window outlives the filter";
        DDP_DestroyWindow(window);
    }
}

TEST_F(X11Display, WithoutAWindowTheFilterMakesAndDestroysItsOwn)
{
    DD_WindowFilter* f = makeFilter(0);
    ASSERT_EQ(0u, writeFormat(f, 176, 144));
    ASSERT_TRUE(f->ownsWindow());
    const uintptr_t window = f->getWindow();
    char title[64] = {};
    DDP_Rect rect{};
    ASSERT_TRUE(DDP_GetWindowInfo(window, title, sizeof title, &rect));
    EXPECT_STREQ("Blah!", title);
    EXPECT_EQ(180, rect.left);
    EXPECT_EQ(50, rect.top);
    EXPECT_EQ(186, rect.right - rect.left);
    EXPECT_EQ(173, rect.bottom - rect.top);
    show(f, testPicture(176, 144));
    f->Release();
    EXPECT_FALSE(DDP_GetWindowInfo(window, nullptr, 0, nullptr));
}

TEST_F(X11Display, VanishedWindowIsLoggedWithoutACrash)
{
    uintptr_t window = 0;
    ASSERT_EQ(0u, DDP_CreateWindow("short-lived", 40, 40, 200, 200, &window));
    DD_WindowFilter* f = makeFilter(window);
    ASSERT_EQ(0u, writeFormat(f, 64, 48));
    show(f, testPicture(64, 48));
    DDP_DestroyWindow(window);
    testing::internal::CaptureStdout();
    f->setDisplayMode(0, 0);
    show(f, testPicture(64, 48));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, log.find("Cannot restore")) << log;
    f->Release();
}

TEST(NoDisplay, OwnWindowCannotBeMade)
{
    if (getenv("DISPLAY") && *getenv("DISPLAY"))
        GTEST_SKIP() << "runs without a display";
    IFK_ComponentFactory* factory = makeFactory();
    OS_Error result = 1;
    DD_WindowFilter* f = new DD_WindowFilter(factory, nullptr, &result);
    f->AddRef();
    void* made = nullptr;
    ASSERT_EQ(0u, factory->createInstance(CLSID_CFK_VideoMediaType, &made));
    IFK_VideoMediaType* v = static_cast<IFK_VideoMediaType*>(made);
    v->setPixelFormat(FK_PIXEL_YUV420);
    v->setWidth(32);
    v->setHeight(16);
    v->setStride(32);
    v->setPlaneHeight(16);
    EXPECT_EQ(OS_ERR_INTERNAL, f->WriteFormat(v));
    v->Release();
    f->Release();
    factory->Release();
}

} // namespace
