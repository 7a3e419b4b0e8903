#include <gtest/gtest.h>

#include <cstring>

#include "UT_PaddedPicture.h"

namespace {

TEST(PaddedPicture, YuvGeometry)
{
    UT_PaddedPicture pic;
    ASSERT_EQ(0u, pic.allocate(176, 144, UT_PICTURE_YUV420, 0, 0));
    EXPECT_EQ(240, pic.pitch);
    EXPECT_EQ(208, pic.rows);
    ASSERT_NE(nullptr, pic.planeY);
    // The luma block starts 32 rows and 32 columns before the first pixel
    // and holds (rows + 8) x pitch zero bytes.
    const uint8_t* y = pic.planeY - (240 * 32 + 32);
    for (int i = 0; i < 216 * 240; ++i)
        ASSERT_EQ(0, y[i]) << i;
    for (uint8_t* plane : {pic.planeU, pic.planeV}) {
        const uint8_t* block = plane - 1936;
        for (int i = 0; i < 12480; ++i)
            ASSERT_EQ(128, block[i]) << i;
    }
    EXPECT_EQ(1, pic.owning);
}

TEST(PaddedPicture, PackedGeometryAndCopy)
{
    for (int32_t format : {UT_PICTURE_RGB24, UT_PICTURE_RGB32}) {
        UT_PaddedPicture a, b;
        ASSERT_EQ(0u, a.allocate(100, 50, format, 16, 32));
        ASSERT_EQ(0u, b.allocate(100, 50, format, 0, 0));
        EXPECT_EQ(16, a.offsetX);
        EXPECT_EQ(32, a.offsetY);
        EXPECT_EQ(176, a.pitch);
        EXPECT_EQ(128, a.rows);
        const size_t bytes = 176u * 50 * (format == UT_PICTURE_RGB32 ? 4 : 3);
        memset(b.packed, 0x5A, bytes);
        ASSERT_EQ(0u, a.copyFrom(&b));
        EXPECT_EQ(0, memcmp(a.packed, b.packed, bytes));
    }
}

TEST(PaddedPicture, Refusals)
{
    struct Case { int32_t format, offX, offY; OS_Error expected; };
    const Case cases[] = {
        {UT_PICTURE_RGB24, 8, 0, 1014},
        {UT_PICTURE_YUV420, 0, 24, 1014},
        {3, 0, 0, 1000},
        {-1, 0, 0, 1000},
    };
    for (const Case& c : cases) {
        UT_PaddedPicture pic;
        EXPECT_EQ(c.expected, pic.allocate(100, 100, c.format, c.offX, c.offY)) << c.format;
        EXPECT_EQ(nullptr, pic.packed);
        EXPECT_EQ(nullptr, pic.planeY);
    }
}

TEST(PaddedPicture, SwapAndCopyRules)
{
    UT_PaddedPicture small, large;
    ASSERT_EQ(0u, small.allocate(176, 144, UT_PICTURE_YUV420, 0, 0));
    ASSERT_EQ(0u, large.allocate(352, 288, UT_PICTURE_YUV420, 0, 0));
    uint8_t* const y = small.planeY;
    uint8_t* const u = small.planeU;
    uint8_t* const v = small.planeV;
    EXPECT_EQ(1000u, small.swap(&large));
    EXPECT_EQ(y, small.planeY);
    EXPECT_EQ(u, small.planeU);
    EXPECT_EQ(v, small.planeV);

    UT_PaddedPicture other;
    ASSERT_EQ(0u, other.allocate(176, 144, UT_PICTURE_YUV420, 0, 0));
    other.planeY[0] = 77;
    ASSERT_EQ(0u, small.swap(&other));
    EXPECT_EQ(77, small.planeY[0]);
    EXPECT_EQ(y, other.planeY);
    EXPECT_EQ(v, other.planeV);

    UT_PaddedPicture empty;
    empty.width = 176;
    empty.height = 144;
    empty.format = UT_PICTURE_YUV420;
    empty.owning = 0;
    EXPECT_EQ(1013u, small.swap(&empty));
    EXPECT_EQ(1013u, small.copyFrom(&empty));
    small.planeY[5] = 9;
    ASSERT_EQ(0u, other.copyFrom(&small));
    EXPECT_EQ(9, other.planeY[5]);
}

// Run under valgrind (ctest -T memcheck) this shows that storage made after
// a freeStorage is released by the destructor.
TEST(PaddedPicture, FreeStorageThenAllocateIsOwned)
{
    UT_PaddedPicture* pic = new UT_PaddedPicture();
    ASSERT_EQ(0u, pic->allocate(64, 48, UT_PICTURE_YUV420, 0, 0));
    pic->freeStorage();
    EXPECT_EQ(0, pic->owning);
    EXPECT_EQ(nullptr, pic->planeY);
    EXPECT_EQ(0, pic->pitch);
    EXPECT_EQ(UT_PICTURE_YUV420, pic->format);
    ASSERT_EQ(0u, pic->allocate(32, 32, UT_PICTURE_RGB24, 0, 0));
    EXPECT_EQ(1, pic->owning);
    delete pic;

    // A descriptor never frees what it describes.
    uint8_t pixels[16] = {};
    UT_PaddedPicture descriptor;
    descriptor.owning = 0;
    descriptor.packed = pixels;
}

TEST(TimeSpan, SplitsAndPrints)
{
    UT_TimeSpan span(90061);
    EXPECT_EQ(1, span.days);
    EXPECT_EQ(1, span.hours);
    EXPECT_EQ(1, span.minutes);
    EXPECT_EQ(1, span.seconds);
    char out[12];
    memset(out, 'x', sizeof(out));
    span.format(out);
    EXPECT_STREQ("01:01:01", out);
    EXPECT_EQ('x', out[10]);

    UT_TimeSpan late(86399);
    late.format(out);
    EXPECT_STREQ("23:59:59", out);
    EXPECT_EQ(0, late.days);
}

} // namespace
