/* The converting filters: any input to bottom-first RGB24, and to padded
 * planar 4:2:0. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "QM_TestSupport.h"
#include "TX_ColourConverter.h"
#include "TX_ConvertToRgbFilter.h"
#include "TX_ConvertToYuvFilter.h"
#include "TX_TestHelpers.h"

using txtest::Rig;

namespace {

/* Samples whose data lie between guard bytes. */
class GuardPool : public IFK_SamplePool
{
public:
    OS_Error QueryInterface(const FK_GUID&, void** out) override
    {
        *out = nullptr;
        return FK_E_NOINTERFACE;
    }
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    OS_Error getSample(uint32_t size, IFK_MediaSample** out) override
    {
        buffer.assign(size + 128, 0xCD);
        CFK_MediaSample* s = CFK_MediaSample::Create(0);
        s->AddRef();
        s->setData(buffer.data() + 64, size);
        *out = s;
        return 0;
    }
    bool guardsIntact(uint32_t size) const
    {
        for (int i = 0; i < 64; ++i)
            if (buffer[i] != 0xCD || buffer[64 + size + i] != 0xCD)
                return false;
        return true;
    }
    std::vector<uint8_t> buffer;
};

std::vector<uint8_t> planar(int w, int h, uint8_t y, uint8_t u, uint8_t v)
{
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 3 / 2);
    std::fill(p.begin(), p.begin() + w * h, y);
    std::fill(p.begin() + w * h, p.begin() + w * h * 5 / 4, u);
    std::fill(p.begin() + w * h * 5 / 4, p.end(), v);
    return p;
}

TEST(ConvertToRgbFilter, PlanarBecomesBottomFirstRgb24)
{
    Rig<TX_ConvertToRgbFilter> rig(new TX_ConvertToRgbFilter(nullptr));
    ASSERT_EQ(0u, rig.connect(txtest::video(176, 144, FK_PIXEL_YUV420, 176, 144, 25.0)));
    IFK_VideoMediaType* out = rig.outVideo();
    EXPECT_EQ(-528, out->getStride());
    EXPECT_EQ(FK_PIXEL_RGB24, out->getPixelFormat());
    EXPECT_EQ(0, out->getPlaneHeight());
    EXPECT_EQ(176, out->getWidth());
    EXPECT_DOUBLE_EQ(25.0, out->getFrameRate());
    /* Black picture whose bottom picture row is white. */
    auto p = planar(176, 144, 16, 128, 128);
    std::fill(p.begin() + 143 * 176, p.begin() + 144 * 176, 235);
    ASSERT_EQ(0u, rig.push(p, 40));
    ASSERT_EQ(1u, rig.out.got.size());
    const auto& d = rig.out.got[0].data;
    ASSERT_EQ(528u * 144, d.size());
    EXPECT_EQ(40, rig.out.got[0].time);
    for (int i = 0; i < 528; ++i)
        ASSERT_EQ(255, d[i]) << i;
    for (int i = 0; i < 528; ++i)
        ASSERT_EQ(0, d[528 * 143 + i]) << i;
}

TEST(ConvertToRgbFilter, OddSizeWritesNothingOutsideItsRows)
{
    GuardPool pool;
    txtest::Collector out;
    TX_ConvertToRgbFilter* f = new TX_ConvertToRgbFilter(nullptr);
    f->AddRef();
    f->SetAllocator(&pool);
    f->SetOutput(&out);
    CFK_VideoMediaType* in = txtest::video(175, 143, FK_PIXEL_YUV420, 175, 143);
    IFK_MediaType* o = nullptr;
    ASSERT_EQ(0u, f->TransformFormat(in, &o));
    auto p = planar(175, 143, 120, 90, 160);
    CFK_MediaSample* s = txtest::sample(p);
    f->ProcessSample(s);
    ASSERT_EQ(1u, out.got.size());
    EXPECT_TRUE(pool.guardsIntact(528 * 143));
    /* The last column and row are converted like the rest. */
    const auto& d = out.got[0].data;
    EXPECT_EQ(d[3 * 173], d[3 * 174]);
    EXPECT_EQ(d[0], d[528 * 142]);
    s->Release();
    o->Release();
    in->Release();
    f->SetOutput(nullptr);
    f->Release();
}

TEST(ConvertToRgbFilter, AlignedRgbPassesAndUnalignedIsReLaid)
{
    {
        Rig<TX_ConvertToRgbFilter> rig(new TX_ConvertToRgbFilter(nullptr));
        ASSERT_EQ(0u, rig.connect(txtest::video(8, 2, FK_PIXEL_RGB24, 24)));
        CFK_MediaSample* s = txtest::sample(std::vector<uint8_t>(48, 9));
        rig.filter->ProcessSample(s);
        ASSERT_EQ(1u, rig.out.got.size());
        EXPECT_EQ(static_cast<IFK_MediaSample*>(s), rig.out.got[0].sample);
        s->Release();
    }
    /* 6 pixels, pitch 19 (3 x 6 + 1) top-first, and the same rows with a
     * negative pitch: each into bottom-first rows of 20 bytes. */
    for (int32_t pitch : {19, -19}) {
        Rig<TX_ConvertToRgbFilter> rig(new TX_ConvertToRgbFilter(nullptr));
        ASSERT_EQ(0u, rig.connect(txtest::video(6, 3, FK_PIXEL_RGB24, pitch)));
        EXPECT_EQ(-20, rig.outVideo()->getStride());
        std::vector<uint8_t> in(57);
        for (int m = 0; m < 3; ++m) /* memory row m */
            for (int i = 0; i < 19; ++i)
                in[m * 19 + i] = static_cast<uint8_t>(m * 50 + i);
        ASSERT_EQ(0u, rig.push(in));
        ASSERT_EQ(1u, rig.out.got.size());
        const auto& d = rig.out.got[0].data;
        ASSERT_EQ(60u, d.size());
        for (int r = 0; r < 3; ++r) {
            const int memoryRow = pitch > 0 ? r : 2 - r;
            const int bufferRow = 2 - r;
            for (int i = 0; i < 18; ++i)
                ASSERT_EQ(memoryRow * 50 + i, d[bufferRow * 20 + i]) << pitch << " " << r;
            EXPECT_EQ(0, d[bufferRow * 20 + 18]);
            EXPECT_EQ(0, d[bufferRow * 20 + 19]);
        }
    }
}

TEST(ConvertToYuvFilter, RgbBecomesPaddedPlanes)
{
    {
        Rig<TX_ConvertToYuvFilter> rig(new TX_ConvertToYuvFilter(nullptr));
        ASSERT_EQ(0u, rig.connect(txtest::video(320, 240, FK_PIXEL_RGB24, 960)));
        EXPECT_EQ(320, rig.outVideo()->getStride());
        EXPECT_EQ(240, rig.outVideo()->getPlaneHeight());
        EXPECT_EQ(FK_PIXEL_YUV420, rig.outVideo()->getPixelFormat());
        ASSERT_EQ(0u, rig.push(std::vector<uint8_t>(960 * 240, 255)));
        ASSERT_EQ(1u, rig.out.got.size());
        EXPECT_EQ(320u * 240 * 3 / 2, rig.out.got[0].data.size());
        EXPECT_EQ(235, rig.out.got[0].data[0]);
    }
    /* 330 x 250 with a gradient, stored bottom first (negative pitch). */
    Rig<TX_ConvertToYuvFilter> rig(new TX_ConvertToYuvFilter(nullptr));
    const int w = 330, h = 250, L = 992;
    ASSERT_EQ(0u, rig.connect(txtest::video(w, h, FK_PIXEL_RGB24, -L)));
    EXPECT_EQ(336, rig.outVideo()->getStride());
    EXPECT_EQ(256, rig.outVideo()->getPlaneHeight());
    std::vector<uint8_t> in(L * h, 0);
    for (int r = 0; r < h; ++r) /* picture row r sits in memory row h - 1 - r */
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                in[(h - 1 - r) * L + 3 * x + c] = static_cast<uint8_t>((r + x) & 255);
    ASSERT_EQ(0u, rig.push(in));
    ASSERT_EQ(1u, rig.out.got.size());
    const auto& d = rig.out.got[0].data;
    ASSERT_EQ(336u * 256 * 3 / 2, d.size());
    std::vector<uint8_t> ref(w * h * 3 / 2 + 8);
    ASSERT_EQ(0, TX_ConvertRgbToYuv(in.data() + (h - 1) * L, -L, w, h, 1, ref.data(), ref.data() + w * h,
                                    ref.data() + w * h + (w / 2) * (h / 2), w, w, h, 1, 0));
    for (int r = 0; r < 256; ++r)
        for (int x = 0; x < 336; ++x)
            ASSERT_EQ(ref[std::min(r, h - 1) * w + std::min(x, w - 1)], d[r * 336 + x]) << r << "," << x;
    const uint8_t* u = d.data() + 336 * 256;
    for (int r = 0; r < 128; ++r)
        for (int x = 0; x < 168; ++x)
            ASSERT_EQ(ref[w * h + std::min(r, h / 2 - 1) * (w / 2) + std::min(x, w / 2 - 1)], u[r * 168 + x]);
}

TEST(ConvertToYuvFilter, PlanarPassesOrIsPadded)
{
    {
        Rig<TX_ConvertToYuvFilter> rig(new TX_ConvertToYuvFilter(nullptr));
        ASSERT_EQ(0u, rig.connect(txtest::video(32, 16, FK_PIXEL_YUV420, 32, 16)));
        CFK_MediaSample* s = txtest::sample(planar(32, 16, 1, 2, 3));
        rig.filter->ProcessSample(s);
        ASSERT_EQ(1u, rig.out.got.size());
        EXPECT_EQ(static_cast<IFK_MediaSample*>(s), rig.out.got[0].sample);
        s->Release();
    }
    Rig<TX_ConvertToYuvFilter> rig(new TX_ConvertToYuvFilter(nullptr));
    ASSERT_EQ(0u, rig.connect(txtest::video(20, 10, FK_PIXEL_YUV420, 20, 10)));
    auto p = planar(20, 10, 50, 60, 70);
    p[9 * 20 + 19] = 99;
    ASSERT_EQ(0u, rig.push(p));
    ASSERT_EQ(1u, rig.out.got.size());
    const auto& d = rig.out.got[0].data;
    ASSERT_EQ(32u * 16 * 3 / 2, d.size());
    EXPECT_EQ(99, d[15 * 32 + 31]);
    EXPECT_EQ(70, d[32 * 16 + 128 + 127]);
}

/* A 4:2:2 fixture made by ffmpeg, converted through the filters, against
 * the planar clip frame it came from. */
class PackedFixture : public ::testing::TestWithParam<int>
{
};

TEST_P(PackedFixture, ConvertsLikeItsPlanarForm)
{
    const int pf = GetParam();
    qmtest::TempDir dir("packed");
    auto r = qmtest::run(std::string(QM_MAKE_CLIP) + " " + dir.path() + " 2>&1");
    ASSERT_EQ(0, r.exitCode) << r.out;
    r = qmtest::run("ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s 176x144 -i " + dir.file("clip.yuv") +
                    " -frames:v 1 -vf scale=flags=neighbor -pix_fmt " + (pf == 7 ? "yuyv422" : "uyvy422") +
                    " -f rawvideo " + dir.file("p.raw") + " 2>&1");
    ASSERT_EQ(0, r.exitCode) << r.out;
    const std::string packed = qmtest::readFile(dir.file("p.raw"));
    const std::string clip = qmtest::readFile(dir.file("clip.yuv"));
    ASSERT_EQ(176u * 144 * 2, packed.size());

    Rig<TX_ConvertToRgbFilter> a(new TX_ConvertToRgbFilter(nullptr));
    ASSERT_EQ(0u, a.connect(txtest::video(176, 144, pf, 352)));
    ASSERT_EQ(0u, a.push(std::vector<uint8_t>(packed.begin(), packed.end())));
    Rig<TX_ConvertToRgbFilter> b(new TX_ConvertToRgbFilter(nullptr));
    ASSERT_EQ(0u, b.connect(txtest::video(176, 144, FK_PIXEL_YUV420, 176, 144)));
    ASSERT_EQ(0u, b.push(std::vector<uint8_t>(clip.begin(), clip.begin() + 176 * 144 * 3 / 2)));
    ASSERT_EQ(1u, a.out.got.size());
    ASSERT_EQ(1u, b.out.got.size());
    int worst = 0;
    for (size_t i = 0; i < a.out.got[0].data.size(); ++i)
        worst = std::max(worst, std::abs(int(a.out.got[0].data[i]) - int(b.out.got[0].data[i])));
    EXPECT_LE(worst, 2);

    /* Through the YUV filter too: the luma is copied exactly. */
    Rig<TX_ConvertToYuvFilter> c(new TX_ConvertToYuvFilter(nullptr));
    ASSERT_EQ(0u, c.connect(txtest::video(176, 144, pf, 352)));
    ASSERT_EQ(0u, c.push(std::vector<uint8_t>(packed.begin(), packed.end())));
    ASSERT_EQ(1u, c.out.got.size());
    EXPECT_TRUE(std::equal(c.out.got[0].data.begin(), c.out.got[0].data.begin() + 176 * 144,
                           reinterpret_cast<const uint8_t*>(clip.data())));
}

INSTANTIATE_TEST_SUITE_P(Yuy2AndUyvy, PackedFixture, ::testing::Values(7, 8));

TEST(ConvertToRgbFilter, UnhandledFormatsDeliverNothing)
{
    for (int pf : {1, 3, 4, 6}) {
        Rig<TX_ConvertToRgbFilter> rig(new TX_ConvertToRgbFilter(nullptr));
        ASSERT_EQ(0u, rig.connect(txtest::video(16, 4, pf, 64)));
        ASSERT_EQ(0u, rig.push(std::vector<uint8_t>(256, 1)));
        EXPECT_TRUE(rig.out.got.empty()) << pf;
        ASSERT_EQ(0u, rig.push(std::vector<uint8_t>(), 0, FK_SAMPLE_END_OF_STREAM));
        EXPECT_EQ(1u, rig.out.got.size());
    }
}

/* srcdump's RGB conversion of the demo clip against ffmpeg's BT.709. */
TEST(ConvertToRgbFilter, SrcdumpWithinThreeOfFfmpeg)
{
    qmtest::TempDir dir("rgbdump");
    auto r = qmtest::run(std::string(QM_MAKE_CLIP) + " " + dir.path() + " 2>&1");
    ASSERT_EQ(0, r.exitCode) << r.out;
    r = qmtest::run(std::string(QM_BIN) + "/srcdump -i " + dir.file("clip.hdr") + " --vf convertToRgbFilter --ov " +
                    dir.file("c.bgr") + " 2>&1");
    ASSERT_EQ(0, r.exitCode) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("video 176x144 pf=2 stride=-528")) << r.out;
    r = qmtest::run("ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s 176x144 -i " + dir.file("clip.yuv") +
                    " -vf scale=in_color_matrix=bt709:in_range=tv,format=bgr24 -f rawvideo " + dir.file("ref.bgr") +
                    " 2>&1");
    ASSERT_EQ(0, r.exitCode) << r.out;
    const std::string ours = qmtest::readFile(dir.file("c.bgr"));
    const std::string ref = qmtest::readFile(dir.file("ref.bgr"));
    const size_t frame = 528 * 144;
    ASSERT_EQ(frame * 100, ours.size());
    ASSERT_EQ(frame * 100, ref.size());
    int worst = 0;
    /* srcdump writes the bottom-first rows top row first, as ffmpeg does. */
    for (size_t i = 0; i < ours.size(); ++i)
        worst = std::max(worst, std::abs(int(uint8_t(ours[i])) - int(uint8_t(ref[i]))));
    EXPECT_LE(worst, 3);
    printf("worst difference %d\n", worst);
}

} // namespace
