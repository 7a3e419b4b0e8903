// The access-unit file, parsed back byte by byte.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "AU_TestLog.h"
#include "QM_TestSupport.h"
#include "UT_MMFOutputStream.h"

namespace {

uint32_t be32(const std::string& s, size_t at)
{
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
           uint8_t(s[at + 3]);
}

std::string hex(const std::string& s, size_t at, size_t n)
{
    std::string out;
    char b[4];
    for (size_t i = 0; i < n && at + i < s.size(); ++i) {
        snprintf(b, sizeof b, "%02X ", unsigned(uint8_t(s[at + i])));
        out += b;
    }
    if (!out.empty())
        out.pop_back();
    return out;
}

AU_DecoderInfo info(const uint8_t* dsi, uint32_t dsiLength)
{
    AU_DecoderInfo i{};
    i.timeScale = 8000;
    i.objectTypeIndication = 64;
    i.streamType = 5;
    i.bufferSizeDB = 0x123;
    i.maxBitrate = 64000;
    i.avgBitrate = 48000;
    i.decoderSpecificInfo = dsi;
    i.decoderSpecificInfoLength = dsiLength;
    return i;
}

// Payloads are string literals, which outlive the units.
AU_AccessUnit unit(int64_t cts, int64_t dts, uint16_t flags, const char* bytes)
{
    return AU_AccessUnit{cts, dts, flags, reinterpret_cast<const uint8_t*>(bytes), uint32_t(strlen(bytes))};
}

class MMFFile : public ::testing::Test {
protected:
    qmtest::TempDir dir{"mmf"};
    std::string path = dir.file("s.mmf");
};

TEST_F(MMFFile, HeaderAndConfigurationWithAndWithoutDecoderSpecificInfo)
{
    const uint8_t dsi[2] = {0x12, 0x10};
    {
        UT_MMFOutputStream s(path.c_str(), "MP4A", 0);
        AU_DecoderInfo i = info(dsi, 2);
        ASSERT_EQ(s.open(&i), 0u);
        ASSERT_EQ(s.close(), 0u);
    }
    std::string f = qmtest::readFile(path);
    EXPECT_EQ(hex(f, 0, 16), "6D 61 67 6E 65 74 00 00 4D 50 34 41 00 00 1F 40");
    EXPECT_EQ(hex(f, 16, 8), "00 00 00 17 04 80 80 13");
    // OTI, stream type 5 << 26 | reserved bit | buffer size, rates, DSI tag.
    EXPECT_EQ(hex(f, 24, 13), "40 15 00 01 23 00 00 FA 00 00 00 BB 80");
    EXPECT_EQ(hex(f, 37, 6), "05 80 80 02 12 10");
    EXPECT_EQ(hex(f, 43, 4), "00 00 00 00");
    EXPECT_EQ(f.size(), 47u);  // 16 + 4 + L (L = 0x17) + terminator

    {
        UT_MMFOutputStream s(path.c_str(), "MP4V", 0);
        AU_DecoderInfo i = info(nullptr, 0);
        ASSERT_EQ(s.open(&i), 0u);
        ASSERT_EQ(s.close(), 0u);
    }
    f = qmtest::readFile(path);
    EXPECT_EQ(hex(f, 16, 8), "00 00 00 11 04 80 80 0D");
    EXPECT_EQ(f.size(), 16u + 21u + 4u);
    EXPECT_EQ(hex(f, 37, 4), "00 00 00 00");
}

TEST_F(MMFFile, RecordsCarryTheFirstRecordTagAndSkipLaterFragments)
{
    UT_MMFOutputStream s(path.c_str(), "MP4A", 2048);
    AU_DecoderInfo i = info(nullptr, 0);
    ASSERT_EQ(s.open(&i), 0u);
    AU_AccessUnit a = unit(0, 0, 3, "abc");
    AU_AccessUnit b = unit(10, 10, 3, "skipped");
    AU_AccessUnit c = unit(20, 20, 1, "de");
    ASSERT_EQ(s.writeAU(&a), 0u);
    ASSERT_EQ(s.writeAU(&b), 0u);
    ASSERT_EQ(s.writeAU(&c), 0u);
    EXPECT_EQ(s.getLastPayloadOffset(), 37u + 16 + 3 + 16);
    AU_StreamStatistics st;
    ASSERT_EQ(s.getStatistics(&st), 0u);
    EXPECT_EQ(st.accessUnits, 2u);
    EXPECT_EQ(st.lastDts, 20u);
    ASSERT_EQ(s.close(), 0u);
    const std::string f = qmtest::readFile(path);
    size_t at = 37;
    EXPECT_EQ(be32(f, at), 3u);
    EXPECT_EQ(be32(f, at + 12), 0x80000u | 1u);  // tag 2048 << 8, sync; bit 1 is not a group bit here
    EXPECT_EQ(f.substr(at + 16, 3), "abc");
    at += 19;
    EXPECT_EQ(be32(f, at), 2u);
    EXPECT_EQ(be32(f, at + 4), 20u);
    EXPECT_EQ(be32(f, at + 12), 1u);
    EXPECT_EQ(f.substr(at + 16, 2), "de");
    EXPECT_EQ(be32(f, at + 18), 0u);
    EXPECT_EQ(f.size(), at + 22);
}

TEST_F(MMFFile, ModeRules)
{
    AU_DecoderInfo i = info(nullptr, 0);
    {
        UT_MMFOutputStream s(path.c_str(), "MP4A", 0);
        s.setMode(2);
        EXPECT_EQ(s.open(&i), 1000u);
    }
    UT_MMFOutputStream s(path.c_str(), "MP4A", 0);
    ASSERT_EQ(s.open(&i), 0u);
    AU_AccessUnit two[2] = {unit(0, 0, 1, "a"), unit(1, 1, 0, "b")};
    EXPECT_EQ(s.writeAUs(two, 2), 1000u);
    EXPECT_EQ(s.setStreamInfo(&i), 1000u);
    EXPECT_EQ(s.writeAUs(two, 0), 0u);
}

TEST_F(MMFFile, ModeThreeGroupsWithNewConfiguration)
{
    UT_MMFOutputStream s(path.c_str(), "MP4V", 0);
    s.setMode(3);
    AU_DecoderInfo i = info(nullptr, 0);
    ASSERT_EQ(s.open(&i), 0u);
    const uint8_t dsi[2] = {1, 2};
    AU_DecoderInfo changed = info(dsi, 2);
    ASSERT_EQ(s.setStreamInfo(&changed), 0u);
    AU_AccessUnit group[2] = {unit(0, 0, 1, "xy"), unit(5, 5, 0, "z")};
    ASSERT_EQ(s.writeAUs(group, 2), 0u);
    ASSERT_EQ(s.close(), 0u);
    const std::string f = qmtest::readFile(path);
    const size_t at = 16 + 21;
    EXPECT_EQ(be32(f, at), 2u + 4u + 0x17u);
    EXPECT_EQ(be32(f, at + 12), 0x80u | 2u | 1u);
    EXPECT_EQ(be32(f, at + 16), 1u);
    EXPECT_EQ(be32(f, at + 28), 0u);
    EXPECT_EQ(hex(f, at + 32, 8), "00 00 00 17 04 80 80 13");
    EXPECT_EQ(f.substr(at + 32 + 27, 3), "xyz");
}

TEST_F(MMFFile, AGroupIsCheckedBeforeAnythingIsWritten)
{
    UT_MMFOutputStream s(path.c_str(), "MP4A", 0);
    s.setMode(1);
    AU_DecoderInfo i = info(nullptr, 0);
    ASSERT_EQ(s.open(&i), 0u);
    AU_AccessUnit first = unit(0, 0, 1, "a");
    ASSERT_EQ(s.writeAU(&first), 0u);
    AU_AccessUnit bad[2] = {unit(1, 1, 1, "b"), unit(-1, 2, 0, "c")};
    EXPECT_EQ(s.writeAUs(bad, 2), 1000u);
    // A skipped last unit leaves no dangling "another record follows" bit.
    AU_AccessUnit tail[2] = {unit(3, 3, 1, "d"), unit(4, 4, 3, "skip")};
    ASSERT_EQ(s.writeAUs(tail, 2), 0u);
    AU_AccessUnit dup = unit(4, 3, 0, "e");
    ASSERT_EQ(s.writeAU(&dup), 0u);
    ASSERT_EQ(s.close(), 0u);
    EXPECT_GE(autest::countLogged("DTS <= lastDTS (3 <= 3)"), 1);
    const std::string f = qmtest::readFile(path);
    size_t at = 37;
    EXPECT_EQ(f.substr(at + 16, 1), "a");
    at += 17;
    EXPECT_EQ(be32(f, at + 8), 3u);
    EXPECT_EQ(be32(f, at + 12), 1u);
    EXPECT_EQ(f.substr(at + 16, 1), "d");
    at += 17;
    EXPECT_EQ(f.substr(at + 16, 1), "e");
    EXPECT_EQ(f.size(), at + 17 + 4);
}

}  // namespace
