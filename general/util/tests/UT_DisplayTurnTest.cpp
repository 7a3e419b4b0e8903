#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "UT_DisplayTurn.h"

namespace {

constexpr int32_t kOne = 0x10000;
constexpr int32_t kW = 0x40000000; /* 2.30 fixed point, as written for w */

struct MatrixCase
{
    const char* name;
    int32_t a, b, c, d;
    int32_t kind;
    int32_t quarterTurns;
};

/* The first rows as phones and FFmpeg's muxers write them: a picture shown
 * turned clockwise by 90 degrees has its x axis along (0, 1). */
const MatrixCase kMatrices[] = {
    {"identity", kOne, 0, 0, kOne, UT_DISPLAY_TURN, 0},
    {"clockwise90", 0, kOne, -kOne, 0, UT_DISPLAY_TURN, 1},
    {"half", -kOne, 0, 0, -kOne, UT_DISPLAY_TURN, 2},
    {"clockwise270", 0, -kOne, kOne, 0, UT_DISPLAY_TURN, 3},
    {"scaledQuarter", 0, 2 * kOne, -2 * kOne, 0, UT_DISPLAY_TURN, 1},
    {"cosineRounded", 1, kOne, -kOne, 1, UT_DISPLAY_TURN, 1},
    {"none", 0, 0, 0, 0, UT_DISPLAY_TURN, 0},
    {"mirroredAcross", -kOne, 0, 0, kOne, UT_DISPLAY_MIRRORED, 0},
    {"mirroredUpDown", kOne, 0, 0, -kOne, UT_DISPLAY_MIRRORED, 0},
    {"mirroredTransposed", 0, kOne, kOne, 0, UT_DISPLAY_MIRRORED, 0},
    {"deg45", 46341, 46341, -46341, 46341, UT_DISPLAY_ODD_ANGLE, 0},
    {"deg30", 56756, 32768, -32768, 56756, UT_DISPLAY_ODD_ANGLE, 0},
};

TEST(DisplayTurn, FromMatrix)
{
    for (const MatrixCase& m : kMatrices) {
        const int32_t matrix[9] = {m.a, m.b, 0, m.c, m.d, 0, 0, 0, kW};
        const UT_DisplayTurn turn = UT_DisplayTurnFromMatrix(matrix);
        EXPECT_EQ(m.kind, turn.kind) << m.name;
        EXPECT_EQ(m.quarterTurns, turn.quarterTurns) << m.name;
        char text[200];
        EXPECT_EQ(m.kind != UT_DISPLAY_TURN, UT_DisplayTurnWarning(&turn, text, sizeof text)) << m.name;
        EXPECT_EQ(m.kind != UT_DISPLAY_TURN, text[0] != '\0') << m.name;
    }
}

TEST(DisplayTurn, OddAnglesNameTheirAngleAndMirrorsSayMirrored)
{
    const int32_t deg45[9] = {46341, 46341, 0, -46341, 46341, 0, 0, 0, kW};
    UT_DisplayTurn turn = UT_DisplayTurnFromMatrix(deg45);
    EXPECT_NEAR(45.0, turn.degrees, 0.01);
    char text[200];
    ASSERT_TRUE(UT_DisplayTurnWarning(&turn, text, sizeof text));
    EXPECT_NE(std::string::npos, std::string(text).find("45 degrees clockwise")) << text;
    EXPECT_NE(std::string::npos, std::string(text).find("kept as stored")) << text;
    const int32_t mirror[9] = {-kOne, 0, 0, 0, kOne, 0, 0, 0, kW};
    turn = UT_DisplayTurnFromMatrix(mirror);
    ASSERT_TRUE(UT_DisplayTurnWarning(&turn, text, sizeof text));
    EXPECT_NE(std::string::npos, std::string(text).find("mirrors")) << text;
    // A short buffer gets a cut, terminated text.
    char shortText[8];
    ASSERT_TRUE(UT_DisplayTurnWarning(&turn, shortText, sizeof shortText));
    EXPECT_EQ(7u, std::string(shortText).size());
}

TEST(DisplayTurn, FromTagDegrees)
{
    struct Case
    {
        double degrees;
        int32_t kind;
        int32_t quarterTurns;
    };
    const Case cases[] = {{0, UT_DISPLAY_TURN, 0},       {90, UT_DISPLAY_TURN, 1},   {180, UT_DISPLAY_TURN, 2},
                          {270, UT_DISPLAY_TURN, 3},     {-90, UT_DISPLAY_TURN, 3},  {450, UT_DISPLAY_TURN, 1},
                          {360, UT_DISPLAY_TURN, 0},     {89.9, UT_DISPLAY_TURN, 1}, {45, UT_DISPLAY_ODD_ANGLE, 0},
                          {-10, UT_DISPLAY_ODD_ANGLE, 0}, {NAN, UT_DISPLAY_TURN, 0}};
    for (const Case& c : cases) {
        const UT_DisplayTurn turn = UT_DisplayTurnFromDegrees(c.degrees);
        EXPECT_EQ(c.kind, turn.kind) << c.degrees;
        EXPECT_EQ(c.quarterTurns, turn.quarterTurns) << c.degrees;
    }
    EXPECT_NEAR(350.0, UT_DisplayTurnFromDegrees(-10).degrees, 1e-9);
}

/* The turned element at (x, y) of the result, written out from the rule
 * that one clockwise quarter turn shows the stored picture's left column
 * as the top row, read from the bottom up. */
std::vector<uint8_t> referenceTurn(const std::vector<uint8_t>& src, int w, int h, int turns, int bytes)
{
    int cw = w, ch = h;
    std::vector<uint8_t> cur = src;
    for (int t = 0; t < turns; ++t) {
        std::vector<uint8_t> next(cur.size());
        const int nw = ch, nh = cw;
        for (int y = 0; y < nh; ++y)
            for (int x = 0; x < nw; ++x)
                for (int k = 0; k < bytes; ++k)
                    next[(static_cast<size_t>(y) * nw + x) * bytes + k] =
                        cur[(static_cast<size_t>(ch - 1 - x) * cw + y) * bytes + k];
        cur.swap(next);
        cw = nw;
        ch = nh;
    }
    return cur;
}

TEST(DisplayTurn, TurnPlaneMatchesQuarterTurnsOneByOne)
{
    std::mt19937 random(81);
    const int sizes[][2] = {{1, 1}, {7, 3}, {33, 65}, {64, 64}, {100, 37}};
    for (const int bytes : {1, 2, 3, 4, 6, 8}) {
        for (const auto& size : sizes) {
            const int w = size[0], h = size[1];
            std::vector<uint8_t> src(static_cast<size_t>(w) * h * bytes);
            for (uint8_t& v : src)
                v = static_cast<uint8_t>(random());
            // Padded strides on both sides: the rows' tails stay untouched.
            const int64_t srcStride = static_cast<int64_t>(w) * bytes + 5;
            std::vector<uint8_t> padded(static_cast<size_t>(srcStride) * h, 0xEE);
            for (int y = 0; y < h; ++y)
                std::copy(src.begin() + static_cast<int64_t>(y) * w * bytes,
                          src.begin() + static_cast<int64_t>(y + 1) * w * bytes, padded.begin() + y * srcStride);
            for (int turns = 0; turns < 4; ++turns) {
                const int tw = turns & 1 ? h : w, th = turns & 1 ? w : h;
                const int64_t dstStride = static_cast<int64_t>(tw) * bytes + 3;
                std::vector<uint8_t> dst(static_cast<size_t>(dstStride) * th, 0x5A);
                UT_TurnPlane(padded.data(), srcStride, w, h, dst.data(), dstStride, turns, bytes);
                const std::vector<uint8_t> want = referenceTurn(src, w, h, turns, bytes);
                for (int y = 0; y < th; ++y) {
                    for (int i = 0; i < tw * bytes; ++i)
                        ASSERT_EQ(want[static_cast<size_t>(y) * tw * bytes + i], dst[y * dstStride + i])
                            << bytes << " bytes " << w << "x" << h << " turns " << turns << " at row " << y;
                    for (int i = tw * bytes; i < dstStride; ++i)
                        ASSERT_EQ(0x5A, dst[y * dstStride + i]);
                }
            }
        }
    }
}

TEST(DisplayTurn, TurnPlaneTakesTurnsModuloFourAndRefusesOddElementSizes)
{
    const uint8_t src[6] = {1, 2, 3, 4, 5, 6}; // 3 x 2
    uint8_t a[6] = {}, b[6] = {};
    UT_TurnPlane(src, 3, 3, 2, a, 2, 1, 1);
    UT_TurnPlane(src, 3, 3, 2, b, 2, -3, 1);
    EXPECT_EQ(0, memcmp(a, b, 6));
    // Clockwise: the left column read bottom-up becomes the top row.
    const uint8_t want[6] = {4, 1, 5, 2, 6, 3};
    EXPECT_EQ(0, memcmp(want, a, 6));
    uint8_t untouched[6] = {9, 9, 9, 9, 9, 9};
    UT_TurnPlane(src, 3, 3, 2, untouched, 2, 1, 5);
    for (uint8_t v : untouched)
        EXPECT_EQ(9, v);
}

} // namespace
