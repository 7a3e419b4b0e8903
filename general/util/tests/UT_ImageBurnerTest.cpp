// Digit burn-in on packed RGB and I420 frames, picture burn-in with its
// clipping, and the BT.601 conversion against the formula.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "UT_ImageBurner.h"
#include "UT_RgbToYuv.h"

namespace {

// The conversion rule written out for one 2x2 block (B, G, R per pixel).
struct Yuv { int y[4]; int u, v; };
Yuv convertBlock(const int bgr[4][3]) {
    Yuv out{};
    long sb = 0, sg = 0, sr = 0;
    for (int i = 0; i < 4; ++i) {
        const long b = bgr[i][0], g = bgr[i][1], r = bgr[i][2];
        out.y[i] = static_cast<int>(((410647 * b + 2114472 * g + 1077048 * r) >> 22) + 16);
        sb += b;
        sg += g;
        sr += r;
    }
    out.u = static_cast<int>(((1842204 * sb - 1219539 * sg - 622665 * sr) >> 24) + 128) & 0xFF;
    out.v = static_cast<int>(((1842204 * sr - 1543767 * sg - 298437 * sb) >> 24) + 128) & 0xFF;
    return out;
}

TEST(UT_ImageBurner, StringCoversItsBoxOnPackedRgb) {
    const int w = 64, h = 32;
    std::vector<uint8_t> frame(w * h * 3, 255);
    UT_ImageBurner burner(frame.data(), w, h, w * 3);
    burner.drawString(10, 20, "12:5");
    int minX = w, maxX = -1, minY = h, maxY = -1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = &frame[(y * w + x) * 3];
            if (p[0] == 255 && p[1] == 255 && p[2] == 255) continue;
            minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
            const bool box = p[0] == 119 && p[1] == 119 && p[2] == 119;  // black at opacity 136 over white
            const bool text = p[0] == 100 && p[1] == 255 && p[2] == 100;
            // The six-column "2" reaches into the next character's box, which
            // is blended over it.
            const bool boxOverText = p[0] == 46 && p[1] == 119 && p[2] == 46;
            EXPECT_TRUE(box || text || boxOverText) << x << "," << y;
        }
    EXPECT_EQ(minX, 9);
    EXPECT_EQ(maxX, 33);
    EXPECT_EQ(minY, 13);
    EXPECT_EQ(maxY, 21);
    // The top of "1" (column 2 of its glyph) six rows above the baseline.
    EXPECT_EQ(frame[(14 * w + 12) * 3 + 1], 255);
    EXPECT_EQ(frame[(14 * w + 12) * 3 + 0], 100);

    std::vector<uint8_t> untouched(frame.size(), 255), again(untouched);
    UT_ImageBurner b2(again.data(), w, h, w * 3);
    b2.drawString(0, 20, "1");
    b2.drawChar(10, 6, '1', true);
    b2.drawChar(10, 20, 'x', true);
    b2.drawChar(59, 20, '1', true);
    b2.drawChar(10, 31, '1', true);
    EXPECT_EQ(again, untouched);
}

TEST(UT_ImageBurner, I420GlyphsAreBlackAndWhiteLuma) {
    const int w = 32, h = 16;
    std::vector<uint8_t> frame(w * h * 3 / 2, 128);
    UT_ImageBurner burner(2, frame.data(), w, h, w);
    burner.drawChar(8, 10, '2', true);
    // The baseline row of "2" is six samples wide.
    for (int x = 8; x < 14; ++x) EXPECT_EQ(frame[10 * w + x], 255) << x;
    EXPECT_EQ(frame[10 * w + 7], 0) << "box";
    EXPECT_EQ(frame[3 * w + 8], 0) << "box top row";
    EXPECT_EQ(frame[2 * w + 8], 128) << "above the box";
    for (int i = w * h; i < w * h * 3 / 2; ++i) ASSERT_EQ(frame[static_cast<size_t>(i)], 128) << "chroma unchanged";
}

TEST(UT_RgbToYuv, WhiteBlackAndTheThreeByThreeOverlap) {
    uint8_t white[2 * 2 * 3], black[2 * 2 * 3] = {};
    std::memset(white, 255, sizeof white);
    uint8_t y[4], u[1], v[1];
    UT_YuvImage out{y, u, v, 2, 2, 2, 0};
    UT_RgbImage in{white, 2, 2, 6, 1};
    ASSERT_TRUE(UT_RgbToYuv(&out, &in));
    EXPECT_EQ(y[0], 235);
    EXPECT_EQ(u[0], 128);
    EXPECT_EQ(v[0], 128);
    in.data = black;
    ASSERT_TRUE(UT_RgbToYuv(&out, &in));
    EXPECT_EQ(y[3], 16);
    EXPECT_EQ(u[0], 128);
    EXPECT_EQ(v[0], 128);

    // 3x3, 4 bytes per pixel in both byte orders.
    uint8_t px[3][3][4];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 4; ++k) px[r][c][k] = static_cast<uint8_t>(37 * r + 71 * c + 53 * k + 11);
    for (int format : {0, 4}) {
        // Luma pitch 4, so the chroma planes have a pitch of 2.
        uint8_t yy[12] = {}, uu[4] = {}, vv[4] = {};
        UT_YuvImage o{yy, uu, vv, 3, 3, 4, 0};
        UT_RgbImage i{&px[0][0][0], 3, 3, 12, format};
        ASSERT_TRUE(UT_RgbToYuv(&o, &i));
        const int ob = format == 0 ? 0 : 2, orr = format == 0 ? 2 : 0;
        // Pairs start at 0 and, overlapping the last row and column, at 1;
        // their chroma goes to chroma row and column 0 and 1.
        for (int r0 : {0, 1})
            for (int c0 : {0, 1}) {
                int bgr[4][3];
                for (int k = 0; k < 4; ++k) {
                    const uint8_t* p = px[r0 + k / 2][c0 + k % 2];
                    bgr[k][0] = p[ob];
                    bgr[k][1] = p[1];
                    bgr[k][2] = p[orr];
                }
                const Yuv e = convertBlock(bgr);
                for (int k = 0; k < 4; ++k) EXPECT_EQ(yy[(r0 + k / 2) * 4 + c0 + k % 2], e.y[k]);
                EXPECT_EQ(uu[r0 * 2 + c0], e.u) << format << " " << r0 << c0;
                EXPECT_EQ(vv[r0 * 2 + c0], e.v) << format << " " << r0 << c0;
            }
    }
}

TEST(UT_RgbToYuv, RefusalsAndSixteenBitFormats) {
    uint8_t rgb[4 * 4 * 4] = {}, y[16], u[4], v[4];
    std::memset(y, 7, sizeof y);
    UT_YuvImage out{y, u, v, 4, 4, 4, 0};
    UT_RgbImage in{rgb, 4, 4, 16, 2};
    EXPECT_TRUE(UT_RgbToYuv(&out, &in));
    EXPECT_EQ(y[5], 7) << "16-bit formats write nothing";
    in.format = 3;
    EXPECT_TRUE(UT_RgbToYuv(&out, &in));
    in.format = 6;
    EXPECT_FALSE(UT_RgbToYuv(&out, &in));
    in.format = 1;
    in.width = 3;
    EXPECT_FALSE(UT_RgbToYuv(&out, &in)) << "sizes differ";
    in.width = 4;
    EXPECT_FALSE(UT_RgbToYuv(nullptr, &in));
    out.u = nullptr;
    EXPECT_FALSE(UT_RgbToYuv(&out, &in));
}

TEST(UT_RgbToYuv, PreshiftedMembersDifferByAtMostOne) {
    std::vector<uint8_t> rgb(8 * 8 * 4);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 97 + 13);
    std::vector<uint8_t> y1(64), u1(16), v1(16), y2(64), u2(16), v2(16);
    UT_YuvImage a{y1.data(), u1.data(), v1.data(), 8, 8, 8, 0}, b{y2.data(), u2.data(), v2.data(), 8, 8, 8, 0};
    UT_RgbImage in{rgb.data(), 8, 8, 32, 0};
    ASSERT_TRUE(UT_RgbToYuv_32_c_O(&a, &in));
    ASSERT_TRUE(UT_RgbToYuv_32_c(&b, &in));
    EXPECT_EQ(y1, y2);
    for (int i = 0; i < 16; ++i) {
        EXPECT_LE(std::abs(u1[i] - u2[i]), 1) << i;
        EXPECT_LE(std::abs(v1[i] - v2[i]), 1) << i;
    }
}

TEST(UT_ImageBurner, PicturesAreClippedToTheFrame) {
    const int w = 16, h = 8;
    // Guard bytes after the three planes catch any write past the frame.
    std::vector<uint8_t> frame(w * h * 3 / 2 + 64, 0xAA);
    UT_ImageBurner burner(2, frame.data(), w, h, w);
    std::vector<uint8_t> white(10 * 10 * 3, 255);
    burner.burnRGBImage(10, 4, white.data(), 10, 10, 30);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) EXPECT_EQ(frame[r * w + c], r >= 4 && c >= 10 ? 235 : 0xAA) << r << "," << c;
    for (size_t i = w * h * 3 / 2; i < frame.size(); ++i) ASSERT_EQ(frame[i], 0xAA) << "guard " << i;
    EXPECT_EQ(frame[w * h + 2 * 8 + 5], 128) << "U under the picture";
    EXPECT_EQ(frame[w * h + 0], 0xAA);

    std::vector<uint8_t> rgbFrame(w * h * 3, 0);
    UT_ImageBurner rgbBurner(rgbFrame.data(), w, h, w * 3);
    std::vector<uint8_t> rgba(4 * 4 * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = 200;      // red
        rgba[i + 1] = 100;  // green
        rgba[i + 2] = 50;   // blue
        rgba[i + 3] = 51;   // alpha 0.2
    }
    rgbBurner.burnRGBAImage(14, 6, rgba.data(), 4, 4, 16, false);
    EXPECT_EQ(rgbFrame[(6 * w + 14) * 3 + 0], 50) << "written as blue, green, red";
    EXPECT_EQ(rgbFrame[(6 * w + 14) * 3 + 2], 200);
    EXPECT_EQ(rgbFrame[(7 * w + 15) * 3 + 1], 100);
    rgbBurner.burnRGBAImage(0, 0, rgba.data(), 4, 4, 16, true);
    EXPECT_EQ(rgbFrame[0], 50 * 51 / 255);
    EXPECT_EQ(rgbFrame[2], 200 * 51 / 255);
    std::vector<uint8_t> pic(3 * 3 * 3, 9);
    rgbBurner.burnRGBImage(15, 7, pic.data(), 3, 3, 9);
    EXPECT_EQ(rgbFrame[(7 * w + 15) * 3], 9);
}

}  // namespace
