/* The fixed-point colour converter. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "QM_TestSupport.h"
#include "TX_ColourConverter.h"

namespace {

TEST(ColourConverter, CoefficientRows)
{
    const struct
    {
        int32_t code, range;
        int32_t toRgb[5];
        int32_t toYuv[9];
    } rows[] = {
        {1, 0, {4883779, 7519837, -2234298, -895032, 8859103},
         {765821, 2576270, 260076, -420023, -1422182, 1842204, 1842204, -1672721, -169483}},
        {4, 0, {4883779, 6686718, -3401568, -1587896, 8500390},
         {1080650, 2125279, 396238, -622665, -1219539, 1842204, 1842204, -1551136, -291068}},
        {5, 0, {4883779, 6692726, -3409990, -1641065, 8461651},
         {1077048, 2114472, 410647, -622665, -1219539, 1842204, 1842204, -1543767, -298437}},
        {6, 0, {4883779, 6692726, -3409990, -1641065, 8461651},
         {1077048, 2114472, 410647, -622665, -1219539, 1842204, 1842204, -1543767, -298437}},
        {7, 0, {4883779, 7524303, -2275314, -1081094, 8718524},
         {763659, 2525119, 313389, -427391, -1414813, 1842204, 1842204, -1639562, -202642}},
        {1, 1, {4194304, 6605660, -1962677, -786224, 7782114},
         {891709, 2999766, 302829, -478151, -1619001, 2097152, 2097152, -1904214, -192938}},
        {4, 1, {4194304, 5873823, -2988044, -1394858, 7467009},
         {1258291, 2474639, 461373, -708837, -1388315, 2097152, 2097152, -1765802, -331350}},
        {5, 1, {4194304, 5879100, -2995442, -1441563, 7432980},
         {1254097, 2462056, 478151, -708837, -1388315, 2097152, 2097152, -1757413, -339739}},
        {6, 1, {4194304, 5879100, -2995442, -1441563, 7432980},
         {1254097, 2462056, 478151, -708837, -1388315, 2097152, 2097152, -1757413, -339739}},
        {7, 1, {4194304, 6609584, -1998708, -949667, 7658625},
         {889192, 2940207, 364904, -486539, -1610613, 2097152, 2097152, -1866465, -230687}},
    };
    for (const auto& r : rows) {
        int32_t a[5], b[9];
        ASSERT_EQ(0, TX_GetYuvToRgbCoefficients(r.code, r.range, a)) << r.code << "/" << r.range;
        ASSERT_EQ(0, TX_GetRgbToYuvCoefficients(r.code, r.range, b));
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(r.toRgb[i], a[i]) << r.code << "/" << r.range << " " << i;
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(r.toYuv[i], b[i]) << r.code << "/" << r.range << " " << i;
    }
    int32_t a[5];
    EXPECT_EQ(-1, TX_GetYuvToRgbCoefficients(2, 0, a));
    EXPECT_EQ(-1, TX_GetYuvToRgbCoefficients(1, 2, a));
}

/* A planar 4:2:0 picture in one buffer (luma pitch = width). */
struct Planar
{
    Planar(int w, int h) : w(w), h(h), data(static_cast<size_t>(w) * h * 3 / 2 + 16, 0) {}
    uint8_t* y() { return data.data(); }
    uint8_t* u() { return data.data() + w * h; }
    uint8_t* v() { return data.data() + w * h + (w / 2) * (h / 2); }
    int w, h;
    std::vector<uint8_t> data;
};

TEST(ColourConverter, StudioWhiteAndBlackAndRefusals)
{
    Planar p(8, 4);
    memset(p.y(), 235, 32);
    memset(p.u(), 128, 16);
    std::vector<uint8_t> rgb(8 * 4 * 3, 7);
    ASSERT_EQ(0, TX_ConvertYuvToRgb(p.y(), p.u(), p.v(), 8, 4, 8, rgb.data(), 24, 8, 4, TX_RGB_BGR, 1, 0));
    for (uint8_t b : rgb)
        ASSERT_EQ(255, b);
    memset(p.y(), 16, 32);
    ASSERT_EQ(0, TX_ConvertYuvToRgb(p.y(), p.u(), p.v(), 8, 4, 8, rgb.data(), 24, 8, 4, TX_RGB_BGR, 1, 0));
    for (uint8_t b : rgb)
        ASSERT_EQ(0, b);
    /* Layout 0 adds an opaque fourth byte. */
    std::vector<uint8_t> rgbx(8 * 4 * 4, 7);
    ASSERT_EQ(0, TX_ConvertYuvToRgb(p.y(), p.u(), p.v(), 8, 4, 8, rgbx.data(), 32, 8, 4, TX_RGB_BGRX, 1, 0));
    EXPECT_EQ(0, rgbx[0]);
    EXPECT_EQ(255, rgbx[3]);

    std::fill(rgb.begin(), rgb.end(), 7);
    EXPECT_EQ(-1, TX_ConvertYuvToRgb(p.y(), p.u(), p.v(), 8, 4, 8, rgb.data(), 24, 8, 4, TX_RGB_BGR, 2, 0));
    EXPECT_EQ(-1, TX_ConvertYuvToRgb(p.y(), p.u(), p.v(), 8, 4, 8, rgb.data(), 24, 8, 4, TX_RGB_BGR, 3, 0));
    EXPECT_EQ(-1, TX_ConvertYuvToRgb(p.y(), p.u(), p.v(), 8, 4, 8, rgb.data(), 24, 8, 4, TX_RGB_BGR, 1, 2));
    EXPECT_EQ(-1, TX_ConvertYuvToRgb(p.y(), nullptr, p.v(), 8, 4, 8, rgb.data(), 24, 8, 4, TX_RGB_BGR, 1, 0));
    EXPECT_EQ(-1, TX_ConvertYuvToRgb(p.y(), p.u(), p.v(), 8, 4, 8, rgb.data(), 24, 6, 4, TX_RGB_BGR, 1, 0));
    EXPECT_EQ(-1, TX_ConvertRgbToYuv(rgb.data(), 24, 8, 4, TX_RGB_BGR, p.y(), p.u(), p.v(), 8, 8, 4, 2, 0));
    EXPECT_EQ(-1, TX_ConvertRgbToYuv(rgb.data(), 24, 8, 4, TX_RGB_BGR, p.y(), p.u(), p.v(), 8, 8, 4, 1, 2));
    for (uint8_t b : rgb)
        ASSERT_EQ(7, b);
}

TEST(ColourConverter, RgbLayoutsAndSixteenBitInputs)
{
    /* Random BGR(x) pictures; layouts 4 and 5 read the byte-swapped
     * picture and must give what 0 and 1 give. */
    const int w = 10, h = 6;
    std::vector<uint8_t> bgr(w * h * 3), rgb(w * h * 3), bgrx(w * h * 4), rgbx(w * h * 4);
    srand(7);
    for (int i = 0; i < w * h; ++i) {
        const uint8_t b = rand() & 255, g = rand() & 255, r = rand() & 255;
        bgr[3 * i] = b, bgr[3 * i + 1] = g, bgr[3 * i + 2] = r;
        rgb[3 * i] = r, rgb[3 * i + 1] = g, rgb[3 * i + 2] = b;
        bgrx[4 * i] = b, bgrx[4 * i + 1] = g, bgrx[4 * i + 2] = r, bgrx[4 * i + 3] = 1;
        rgbx[4 * i] = r, rgbx[4 * i + 1] = g, rgbx[4 * i + 2] = b, rgbx[4 * i + 3] = 99;
    }
    Planar a(w, h), b(w, h), c(w, h), d(w, h);
    ASSERT_EQ(0, TX_ConvertRgbToYuv(bgr.data(), w * 3, w, h, 1, a.y(), a.u(), a.v(), w, w, h, 1, 0));
    ASSERT_EQ(0, TX_ConvertRgbToYuv(rgb.data(), w * 3, w, h, 5, b.y(), b.u(), b.v(), w, w, h, 1, 0));
    ASSERT_EQ(0, TX_ConvertRgbToYuv(bgrx.data(), w * 4, w, h, 0, c.y(), c.u(), c.v(), w, w, h, 1, 0));
    ASSERT_EQ(0, TX_ConvertRgbToYuv(rgbx.data(), w * 4, w, h, 4, d.y(), d.u(), d.v(), w, w, h, 1, 0));
    EXPECT_EQ(a.data, b.data);
    EXPECT_EQ(a.data, c.data);
    EXPECT_EQ(a.data, d.data);
    /* 16-bit inputs have no reader: refused, planes untouched. */
    Planar e(w, h);
    std::fill(e.data.begin(), e.data.end(), 0x5A);
    for (int layout : {2, 3}) {
        EXPECT_EQ(-1, TX_ConvertRgbToYuv(bgr.data(), w * 3, w, h, layout, e.y(), e.u(), e.v(), w, w, h, 1, 0));
        for (uint8_t v : e.data)
            ASSERT_EQ(0x5A, v);
    }
}

TEST(ColourConverter, OddSizesStayInsideThePicture)
{
    /* 7 x 5 inside guard bytes: the last row and column are paired with the
     * ones before them; nothing outside 5 rows of 21 bytes is written. */
    const int w = 7, h = 5;
    Planar p(w, h);
    for (size_t i = 0; i < p.data.size(); ++i)
        p.data[i] = static_cast<uint8_t>(60 + i % 100);
    std::vector<uint8_t> out(64 + w * 3 * h + 64, 0xCD);
    ASSERT_EQ(0, TX_ConvertYuvToRgb(p.y(), p.u(), p.v(), w, h, w, out.data() + 64, w * 3, w, h, 1, 1, 0));
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(0xCD, out[i]);
        EXPECT_EQ(0xCD, out[64 + w * 3 * h + i]);
    }

    /* Packed 4:2:2 of odd size: the last pair reads the last two pixels
     * and rows, never beyond the rows given. */
    std::vector<uint8_t> packed(2 * 8 * h, 0);
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < 8; ++x) {
            packed[r * 16 + 2 * x] = static_cast<uint8_t>(16 + 10 * r + x);      /* Y */
            packed[r * 16 + 2 * x + 1] = static_cast<uint8_t>(x & 1 ? 200 : 100); /* U or V */
        }
    Planar q(w, h);
    ASSERT_EQ(0, TX_ConvertToYuv420(packed.data(), 16, w, h, TX_YUV_YUYV, q.y(), q.u(), q.v(), w));
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(16 + 10 * r + x, q.y()[r * w + x]);
    EXPECT_EQ(-1, TX_ConvertToYuv420(packed.data(), 16, w, h, 1, q.y(), q.u(), q.v(), w));
}

TEST(ColourConverter, PackedYuvLayouts)
{
    /* Two rows of two pixels: Y0 U Y1 V (layout 2) and U Y0 V Y1 (3). */
    const uint8_t yuyv[8] = {10, 100, 20, 200, 30, 51, 40, 60};
    const uint8_t uyvy[8] = {100, 10, 200, 20, 51, 30, 60, 40};
    for (int layout : {2, 3}) {
        Planar p(2, 2);
        ASSERT_EQ(0, TX_ConvertToYuv420(layout == 2 ? yuyv : uyvy, 4, 2, 2, layout, p.y(), p.u(), p.v(), 2));
        EXPECT_EQ(10, p.y()[0]);
        EXPECT_EQ(20, p.y()[1]);
        EXPECT_EQ(30, p.y()[2]);
        EXPECT_EQ(40, p.y()[3]);
        EXPECT_EQ((100 + 51) >> 1, p.u()[0]);
        EXPECT_EQ((200 + 60) >> 1, p.v()[0]);
    }
}

TEST(ColourConverter, CopyPlanesWithPadding)
{
    const int w = 5, h = 3;
    std::vector<uint8_t> src(w * h * 3 / 2 + 4);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<uint8_t>(i);
    const int pw = 16, ph = 16;
    std::vector<uint8_t> dst(pw * ph * 3 / 2, 0);
    TX_CopyPlanesWithPadding(dst.data(), src.data(), w, h, pw, ph, w, h);
    for (int r = 0; r < ph; ++r)
        for (int x = 0; x < pw; ++x)
            ASSERT_EQ(src[std::min(r, h - 1) * w + std::min(x, w - 1)], dst[r * pw + x]) << r << "," << x;
    const uint8_t* u = dst.data() + pw * ph;
    for (int r = 0; r < ph / 2; ++r)
        for (int x = 0; x < pw / 2; ++x)
            ASSERT_EQ(src[w * h + std::min(x, 1)], u[r * (pw / 2) + x]);
}

/* RGB to YUV against ffmpeg's area-averaged BT.709 studio conversion of
 * 100 frames of the demo clip. */
TEST(ColourConverter, RgbToYuvWithinOneOfFfmpeg)
{
    qmtest::TempDir dir("colour");
    ASSERT_FALSE(dir.path().empty());
    auto r = qmtest::run(std::string(QM_MAKE_CLIP) + " " + dir.path() + " 2>&1");
    ASSERT_EQ(0, r.exitCode) << r.out;
    r = qmtest::run("ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s 176x144 -i " + dir.file("clip.yuv") +
                    " -pix_fmt bgr24 -f rawvideo " + dir.file("src.bgr") + " 2>&1");
    ASSERT_EQ(0, r.exitCode) << r.out;
    r = qmtest::run("ffmpeg -v error -y -f rawvideo -pix_fmt bgr24 -s 176x144 -i " + dir.file("src.bgr") +
                    " -vf scale=out_color_matrix=bt709:out_range=tv:flags=area+accurate_rnd -pix_fmt yuv420p "
                    "-f rawvideo " +
                    dir.file("ref.yuv") + " 2>&1");
    ASSERT_EQ(0, r.exitCode) << r.out;
    const std::string rgb = qmtest::readFile(dir.file("src.bgr"));
    const std::string ref = qmtest::readFile(dir.file("ref.yuv"));
    const int W = 176, H = 144, N = 100;
    const size_t kRgb = W * H * 3, kYuv = W * H * 3 / 2;
    ASSERT_EQ(kRgb * N, rgb.size());
    ASSERT_EQ(kYuv * N, ref.size());
    Planar p(W, H);
    int worst = 0;
    for (int f = 0; f < N; ++f) {
        ASSERT_EQ(0, TX_ConvertRgbToYuv(reinterpret_cast<const uint8_t*>(rgb.data()) + f * kRgb, W * 3, W, H, 1,
                                        p.y(), p.u(), p.v(), W, W, H, 1, 0));
        for (size_t i = 0; i < kYuv; ++i)
            worst = std::max(worst, std::abs(int(p.data[i]) - int(uint8_t(ref[f * kYuv + i]))));
    }
    EXPECT_LE(worst, 1);
    printf("worst difference %d\n", worst);
}

} // namespace
