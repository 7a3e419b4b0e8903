// MPEG-2 group-of-pictures timecodes: header decoding, drop frame, anchors.
#include "FI_TimecodeFilter.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

/* A group-of-pictures header (13818-2 6.2.2.6) then `pictures` picture start codes. */
std::vector<uint8_t> gop(bool drop, int h, int m, int s, int p, int pictures)
{
    std::vector<uint8_t> b = {0, 0, 1, 0xB8};
    const uint32_t bits = (drop ? 1u : 0u) << 31 | static_cast<uint32_t>(h) << 26 | static_cast<uint32_t>(m) << 20 |
                          1u << 19 /* marker */ | static_cast<uint32_t>(s) << 13 | static_cast<uint32_t>(p) << 7;
    for (int i = 3; i >= 0; --i)
        b.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    for (int i = 0; i < pictures; ++i)
        b.insert(b.end(), {0, 0, 1, 0, 0x12, 0x34});
    return b;
}

} // namespace

TEST(TimecodeFilterTest, GroupHeaderGivesSecondsOfDayAndPicture)
{
    FI_TimecodeFilter tc;
    tc.setFrameRate(25);
    const std::vector<uint8_t> b = gop(false, 1, 23, 45, 12, 3);
    /* Split across two samples: the scanner keeps its state. */
    tc.parse(b.data(), 6);
    tc.parse(b.data() + 6, b.size() - 6);
    int s = -1, p = -1;
    ASSERT_TRUE(tc.getTimecode(0, &s, &p));
    EXPECT_EQ(5025, s);
    EXPECT_EQ(12, p);
    ASSERT_TRUE(tc.getTimecode(40, &s, &p));
    EXPECT_EQ(5025, s);
    EXPECT_EQ(13, p);
}

TEST(TimecodeFilterTest, DropFrameAt2997)
{
    FI_TimecodeFilter tc;
    tc.setFrameRate(29.97);
    std::vector<uint8_t> b = gop(true, 0, 1, 0, 2, 1); /* e = 1802 */
    tc.parse(b.data(), b.size());
    int s = -1, p = -1;
    ASSERT_TRUE(tc.getTimecode(0, &s, &p));
    EXPECT_EQ(60, s);
    EXPECT_EQ(0, p);
    /* 00:01:00;00 is a label drop frame skips: still queued (and logged). */
    tc.resetTimecode();
    b = gop(true, 0, 1, 0, 0, 1);
    tc.parse(b.data(), b.size());
    EXPECT_EQ(1, tc.queued());
}

TEST(TimecodeFilterTest, AnchorsFollowTheClockAndTheQueueIsBounded)
{
    FI_TimecodeFilter tc;
    tc.setFrameRate(25);
    std::vector<uint8_t> b = gop(false, 0, 0, 10, 0, 1);
    tc.parse(b.data(), b.size());
    int s = -1, p = -1;
    ASSERT_TRUE(tc.getTimecode(1000, &s, &p));
    EXPECT_EQ(10, s);
    EXPECT_EQ(0, p);
    ASSERT_TRUE(tc.getTimecode(1500, &s, &p));
    EXPECT_EQ(10, s);
    EXPECT_EQ(13, p);
    s = p = -1;
    EXPECT_FALSE(FI_TimecodeFilter().getTimecode(0, &s, &p));
    EXPECT_EQ(-1, s);
    EXPECT_EQ(-1, p);
    FI_TimecodeFilter full;
    full.setFrameRate(25);
    for (int i = 0; i < 513; ++i) {
        b = gop(false, 0, 0, i % 60, 0, 1);
        full.parse(b.data(), b.size());
    }
    EXPECT_EQ(512, full.queued()); /* entry 513 dropped */
}
