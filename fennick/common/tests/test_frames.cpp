/* Frames, frame samples and picture conversions. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CFK_Clock.h"
#include "PIC_Conversions.h"
#include "QM_TestSupport.h"
#include "QN_Frame.h"

namespace {

TEST(VideoFrame, Layouts)
{
    QN_VideoFrame* f = new QN_VideoFrame();
    EXPECT_EQ(1, f->refCount);
    EXPECT_EQ(-1, f->tagSeconds);
    EXPECT_EQ(-1, f->tagFrame);
    QN_FramePicture* pic = f->getPicture();
    ASSERT_NE(nullptr, pic);

    ASSERT_EQ(0u, f->allocate(176, 144, QN_FRAME_YUV420, false));
    EXPECT_EQ(38016u, f->size);
    EXPECT_EQ(176, pic->pitch);
    EXPECT_EQ(f->data, pic->planeY);
    EXPECT_EQ(f->data + 25344, pic->planeU);
    EXPECT_EQ(f->data + 31680, pic->planeV);
    EXPECT_EQ(1, pic->conversionType);
    EXPECT_EQ(0, pic->range);
    EXPECT_EQ(1, f->ownsData);

    ASSERT_EQ(0u, f->allocate(180, 150, QN_FRAME_YUV420, true));
    EXPECT_EQ(46080u, f->size);
    EXPECT_EQ(192, pic->pitch);
    EXPECT_EQ(f->data + 192 * 160, pic->planeU);
    EXPECT_EQ(f->data + 192 * 160 * 5 / 4, pic->planeV);

    // A smaller picture reuses the buffer.
    uint8_t* const buffer = f->data;
    ASSERT_EQ(0u, f->allocate(64, 64, QN_FRAME_RGB24, false));
    EXPECT_EQ(buffer, f->data);
    EXPECT_EQ(buffer, pic->packed);
    EXPECT_EQ(192, pic->pitch);

    EXPECT_EQ(35u, f->allocate(64, 64, 3, false));
    ASSERT_EQ(0u, f->allocate(101, 10, QN_FRAME_RGB24_PADDED, false));
    EXPECT_EQ(304, pic->pitch);
    ASSERT_EQ(0u, f->allocate(10, 10, QN_FRAME_RGB32, false));
    EXPECT_EQ(40, pic->pitch);
    EXPECT_EQ(0, f->release());
}

TEST(VideoFrame, ReleaseBufferWithReferencesKeepsData)
{
    QN_VideoFrame* f = new QN_VideoFrame();
    ASSERT_EQ(0u, f->allocate(32, 32, QN_FRAME_YUV420, false));
    memset(f->data, 7, f->size);
    f->addRef();
    f->releaseBuffer();
    // The other holder still reads the picture.
    ASSERT_NE(nullptr, f->data);
    EXPECT_EQ(7, f->data[f->size - 1]);
    EXPECT_EQ(1, f->release());
    f->releaseBuffer();
    EXPECT_EQ(nullptr, f->data);
    EXPECT_EQ(0u, f->size);
    EXPECT_EQ(0, f->ownsData);
    EXPECT_EQ(nullptr, f->getPicture()->planeY);
    EXPECT_EQ(0, f->release());
}

TEST(AudioFrame, Allocate)
{
    QN_AudioFrame* f = new QN_AudioFrame();
    EXPECT_EQ(nullptr, f->getPicture());
    ASSERT_TRUE(f->allocateAudio(1024));
    EXPECT_EQ(1024u, f->size);
    f->samples()[1023] = 1.5f;
    ASSERT_TRUE(f->allocateAudio(16));
    EXPECT_EQ(16u, f->size);
    f->release();
}

/* Records frames returned to it. */
class RecordingPool : public QN_FramePool
{
public:
    void addPoolReference() override { ++count; }
    void releasePoolReference() override { --count; }
    void returnFrame(QN_Frame* frame, bool video) override
    {
        returned.push_back(frame);
        returnedVideo = video;
    }
    int count = 1;
    std::vector<QN_Frame*> returned;
    bool returnedVideo = false;
};

TEST(FrameSample, CarriesFrameAndReturnsIt)
{
    OS_Error err = 1;
    CFK_Lock* lock = new CFK_Lock(&err);
    lock->AddRef();
    RecordingPool pool;
    QN_VideoFrame* frame = new QN_VideoFrame();
    ASSERT_EQ(0u, frame->allocate(16, 16, QN_FRAME_YUV420, false));
    frame->time = 1234;
    frame->tagSeconds = 3600;
    frame->tagFrame = 7;

    QN_FrameSample* s = new QN_FrameSample(lock, true, 1, frame, &pool, &err);
    ASSERT_EQ(0u, err);
    s->AddRef();
    EXPECT_EQ(2, frame->refCount);
    EXPECT_EQ(2, pool.count);
    EXPECT_EQ(1234, s->getTime());
    EXPECT_EQ(frame->data, s->getData());
    EXPECT_EQ(384u, s->getSize());
    EXPECT_EQ(0, s->getAttribute(0));
    EXPECT_EQ(3600, s->getAttribute(2));
    EXPECT_EQ(7, s->getAttribute(3));
    s->setFlags(FK_SAMPLE_LENT, 1);
    EXPECT_EQ(1, s->testFlags(FK_SAMPLE_LENT));
    EXPECT_EQ(0, s->Release());
    EXPECT_EQ(1, frame->refCount);
    EXPECT_EQ(1, pool.count);
    ASSERT_EQ(1u, pool.returned.size());
    EXPECT_EQ(frame, pool.returned[0]);
    EXPECT_TRUE(pool.returnedVideo);

    // Audio: size counts 32-bit samples, no timecode attributes.
    QN_AudioFrame* audio = new QN_AudioFrame();
    ASSERT_TRUE(audio->allocateAudio(100));
    s = new QN_FrameSample(lock, false, 4, audio, &pool, &err);
    s->AddRef();
    EXPECT_EQ(400u, s->getSize());
    EXPECT_EQ(0, s->getAttribute(2));
    s->Release();
    EXPECT_FALSE(pool.returnedVideo);

    QN_FrameSample* refused = new QN_FrameSample(lock, true, 1, nullptr, &pool, &err);
    EXPECT_EQ(1013u, err);
    delete refused;
    frame->release();
    audio->release();
    EXPECT_EQ(0, lock->Release());
}

TEST(PictureConversion, RgbToYuvExtremes)
{
    struct Case { uint8_t value; uint8_t y; };
    for (const Case c : {Case{255, 235}, Case{0, 16}}) {
        for (int32_t layout : {PIC_LAYOUT_BGR, PIC_LAYOUT_BGRX, PIC_LAYOUT_RGB, PIC_LAYOUT_RGBX}) {
            const int bpp = layout == PIC_LAYOUT_BGR || layout == PIC_LAYOUT_RGB ? 3 : 4;
            std::vector<uint8_t> rgb(4 * 4 * bpp, c.value);
            UT_PaddedPicture yuv;
            ASSERT_EQ(0u, yuv.allocate(4, 4, UT_PICTURE_YUV420, 0, 0));
            const PIC_RgbPicture src = {rgb.data(), 4 * bpp, 4, 4, layout};
            ASSERT_TRUE(PIC_ConvertRgbToYuv420(&yuv, &src));
            EXPECT_EQ(c.y, yuv.planeY[0]);
            EXPECT_EQ(c.y, yuv.planeY[3 * yuv.pitch + 3]);
            EXPECT_EQ(128, yuv.planeU[0]);
            EXPECT_EQ(128, yuv.planeV[yuv.pitch / 2 + 1]);
        }
    }
}

TEST(PictureConversion, RgbToYuvRefusals)
{
    std::vector<uint8_t> rgb(8 * 8 * 3, 10);
    UT_PaddedPicture yuv;
    ASSERT_EQ(0u, yuv.allocate(8, 8, UT_PICTURE_YUV420, 0, 0));
    PIC_RgbPicture src = {rgb.data(), 24, 8, 6, PIC_LAYOUT_BGR};
    EXPECT_FALSE(PIC_ConvertRgbToYuv420(&yuv, &src));
    src.height = 8;
    src.layout = 6;
    EXPECT_FALSE(PIC_ConvertRgbToYuv420(&yuv, &src));
    // Already YUV: nothing converted.
    src.layout = PIC_LAYOUT_YUYV;
    EXPECT_TRUE(PIC_ConvertRgbToYuv420(&yuv, &src));
    EXPECT_EQ(0, yuv.planeY[0]);
    src.layout = PIC_LAYOUT_BGR;
    src.data = nullptr;
    EXPECT_FALSE(PIC_ConvertRgbToYuv420(&yuv, &src));
}

TEST(PictureConversion, RgbToYuvOddLastRowAndColumn)
{
    // 5 x 5: the last row and column are paired with the ones before them.
    std::vector<uint8_t> rgb(5 * 5 * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<uint8_t>(i * 37);
    UT_PaddedPicture yuv;
    ASSERT_EQ(0u, yuv.allocate(5, 5, UT_PICTURE_YUV420, 0, 0));
    const PIC_RgbPicture src = {rgb.data(), 15, 5, 5, PIC_LAYOUT_BGR};
    ASSERT_TRUE(PIC_ConvertRgbToYuv420(&yuv, &src));
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) {
            const uint8_t* p = &rgb[r * 15 + c * 3];
            const int64_t y = ((1077048LL * p[2] + 2114472LL * p[1] + 410647LL * p[0]) >> 22) + 16;
            EXPECT_EQ(y, yuv.planeY[r * yuv.pitch + c]) << r << "," << c;
        }
    // Nothing written past the width or the height.
    EXPECT_EQ(0, yuv.planeY[5]);
    EXPECT_EQ(0, yuv.planeY[5 * yuv.pitch]);
}

TEST(PictureConversion, YuvToRgbKnownValues)
{
    struct Case { uint8_t y, u, v, r, g, b; };
    const Case cases[] = {{235, 128, 128, 253, 253, 253}, {16, 128, 128, 0, 0, 0}};
    for (const Case& c : cases) {
        std::vector<uint8_t> yuv(8 * 4 * 3 / 2);
        memset(yuv.data(), c.y, 32);
        memset(yuv.data() + 32, c.u, 8);
        memset(yuv.data() + 40, c.v, 8);
        std::vector<uint8_t> out24(8 * 3 * 4), out32(8 * 4 * 4);
        std::vector<uint16_t> out16(8 * 4);
        ASSERT_TRUE(PIC_ConvertYuv420ToRgb24(yuv.data(), out24.data(), 8, 4, 24));
        ASSERT_TRUE(PIC_ConvertYuv420ToRgb32(yuv.data(), out32.data(), 8, 4, 32));
        ASSERT_TRUE(PIC_ConvertYuv420ToRgb16(yuv.data(), reinterpret_cast<uint8_t*>(out16.data()), 8, 4, 16));
        for (int i = 0; i < 32; ++i) {
            EXPECT_EQ(c.b, out24[3 * i]);
            EXPECT_EQ(c.g, out24[3 * i + 1]);
            EXPECT_EQ(c.r, out24[3 * i + 2]);
            EXPECT_EQ(c.b, out32[4 * i]);
            EXPECT_EQ(c.r, out32[4 * i + 2]);
            EXPECT_EQ(255, out32[4 * i + 3]);
            EXPECT_EQ(((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3), out16[i]);
        }
    }
}

TEST(PictureConversion, YuvToRgbBounds)
{
    std::vector<uint8_t> yuv(16 * 5 * 3 / 2, 128);
    // Width 3 and height 1 write nothing.
    std::vector<uint8_t> out(16 * 4 * 8, 0xEE);
    EXPECT_FALSE(PIC_ConvertYuv420ToRgb32(yuv.data(), out.data(), 3, 4, 64));
    EXPECT_FALSE(PIC_ConvertYuv420ToRgb24(yuv.data(), out.data(), 8, 1, 64));
    for (uint8_t b : out)
        ASSERT_EQ(0xEE, b);

    // Width 5, height 5, rows 20 bytes apart: nothing beyond the 15 bytes
    // of each row or the fifth row.
    for (int i = 0; i < 25; ++i)
        yuv[i] = static_cast<uint8_t>(40 + i * 7);
    const int cw = 2;
    for (int i = 0; i < 4; ++i) {
        yuv[25 + i] = static_cast<uint8_t>(90 + 20 * i);
        yuv[25 * 5 / 4 + i] = static_cast<uint8_t>(200 - 20 * i);
    }
    std::vector<uint8_t> rgb(20 * 6, 0xEE);
    ASSERT_TRUE(PIC_ConvertYuv420ToRgb24(yuv.data(), rgb.data(), 5, 5, 20));
    for (int r = 0; r < 6; ++r)
        for (int x = 15; x < 20; ++x)
            ASSERT_EQ(0xEE, rgb[r * 20 + x]) << r << "," << x;
    for (int x = 0; x < 20; ++x)
        ASSERT_EQ(0xEE, rgb[5 * 20 + x]);
    // The odd last row takes the chroma of the pair above it.
    std::vector<uint8_t> pair(20 * 2);
    std::vector<uint8_t> twoRows(5 * 2 * 3 / 2 + 4);
    for (int x = 0; x < 5; ++x) {
        twoRows[x] = yuv[3 * 5 + x];
        twoRows[5 + x] = yuv[4 * 5 + x];
    }
    // Chroma of the two-row picture: row 1 of the original chroma.
    twoRows[10] = yuv[25 + cw];
    twoRows[11] = yuv[25 + cw + 1];
    twoRows[10 + 2] = yuv[25 * 5 / 4 + cw];
    twoRows[10 + 3] = yuv[25 * 5 / 4 + cw + 1];
    // With width 5 the planes start at 10 and 12 (10 x 5 / 4 = 12).
    ASSERT_TRUE(PIC_ConvertYuv420ToRgb24(twoRows.data(), pair.data(), 5, 2, 20));
    EXPECT_EQ(0, memcmp(&pair[20], &rgb[4 * 20], 15));
}

TEST(PictureConversion, PadYuv420)
{
    QN_VideoFrame* f = new QN_VideoFrame();
    ASSERT_EQ(0u, f->allocate(20, 10, QN_FRAME_YUV420, true));
    QN_FramePicture* p = f->getPicture();
    for (int r = 0; r < 10; ++r)
        for (int x = 0; x < 20; ++x)
            p->planeY[r * 32 + x] = static_cast<uint8_t>(r * 20 + x);
    for (int r = 0; r < 5; ++r)
        for (int x = 0; x < 10; ++x) {
            p->planeU[r * 16 + x] = static_cast<uint8_t>(r * 10 + x);
            p->planeV[r * 16 + x] = static_cast<uint8_t>(100 + r * 10 + x);
        }
    ASSERT_TRUE(PIC_PadYuv420(p, 16));
    for (int r = 0; r < 16; ++r) {
        const int src = r < 10 ? r : 9;
        for (int x = 0; x < 32; ++x)
            ASSERT_EQ(src * 20 + (x < 20 ? x : 19), p->planeY[r * 32 + x]) << r << "," << x;
    }
    for (int r = 0; r < 8; ++r) {
        const int src = r < 5 ? r : 4;
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(100 + src * 10 + (x < 10 ? x : 9), p->planeV[r * 16 + x]);
    }
    f->release();
    UT_PaddedPicture empty;
    EXPECT_FALSE(PIC_PadYuv420(&empty, 16));
}

TEST(PictureConversion, FramesGoThroughTheColourConverter)
{
    QN_VideoFrame* yuvFrame = new QN_VideoFrame();
    QN_VideoFrame* rgbFrame = new QN_VideoFrame();
    ASSERT_EQ(0u, yuvFrame->allocate(32, 16, QN_FRAME_YUV420, false));
    ASSERT_EQ(0u, rgbFrame->allocate(32, 16, QN_FRAME_RGB24_PADDED, false));
    memset(rgbFrame->data, 0xEE, rgbFrame->size);
    // Studio-range white: Y 235, U = V = 128 (BT.709, the frame's type).
    memset(yuvFrame->data, 235, 512);
    memset(yuvFrame->data + 512, 128, 256);
    EXPECT_TRUE(PIC_ConvertYuv420ToRgbFrame(yuvFrame->getPicture(), rgbFrame->getPicture(), PIC_OUTPUT_BGR));
    const int32_t pitch = rgbFrame->getPicture()->pitch;
    for (int r = 0; r < 16; ++r) {
        for (int x = 0; x < 96; ++x)
            ASSERT_EQ(255, rgbFrame->data[r * pitch + x]) << r << "," << x;
    }
    memset(rgbFrame->data, 0xEE, rgbFrame->size);
    memset(yuvFrame->data, 16, 512);
    const PIC_YuvPlanes planes = {yuvFrame->data, yuvFrame->data + 512, yuvFrame->data + 640, 32, 16, 32};
    EXPECT_TRUE(PIC_ConvertYuvPlanesToRgbFrame(&planes, rgbFrame->getPicture(), PIC_OUTPUT_BGR));
    EXPECT_TRUE(PIC_CropYuv420(yuvFrame->getPicture(), rgbFrame->getPicture()));
    for (int r = 0; r < 16; ++r) {
        for (int x = 0; x < 96; ++x)
            ASSERT_EQ(0, rgbFrame->data[r * pitch + x]) << r << "," << x;
    }
    // An unknown conversion type fails and leaves the output untouched.
    memset(rgbFrame->data, 0xEE, rgbFrame->size);
    rgbFrame->getPicture()->conversionType = 2;
    EXPECT_FALSE(PIC_ScaleYuv420(yuvFrame->getPicture(), rgbFrame->getPicture()));
    for (uint32_t i = 0; i < rgbFrame->size; ++i)
        ASSERT_EQ(0xEE, rgbFrame->data[i]);
    rgbFrame->getPicture()->conversionType = 1;
    // Sizes that differ, or a missing plane, fail before the converter.
    ASSERT_EQ(0u, rgbFrame->allocate(30, 16, QN_FRAME_RGB24_PADDED, false));
    EXPECT_FALSE(PIC_ScaleYuv420(yuvFrame->getPicture(), rgbFrame->getPicture()));
    const PIC_YuvPlanes noU = {yuvFrame->data, nullptr, yuvFrame->data + 640, 32, 16, 32};
    EXPECT_FALSE(PIC_ConvertYuvPlanesToRgbFrame(&noU, rgbFrame->getPicture(), PIC_OUTPUT_BGR));
    yuvFrame->release();
    rgbFrame->release();
}

/* Every byte of all 100 frames of the demo clip, against ffmpeg. */
class ClipOracle : public ::testing::Test
{
protected:
    static constexpr int W = 176, H = 144, N = 100;
    static constexpr size_t kYuv = W * H * 3 / 2, kRgb = W * H * 3;

    void SetUp() override
    {
        ASSERT_FALSE(dir.path().empty());
        auto r = qmtest::run(std::string(QM_MAKE_CLIP) + " " + dir.path() + " 2>&1");
        ASSERT_EQ(0, r.exitCode) << r.out;
        clip = qmtest::readFile(dir.file("clip.yuv"));
        ASSERT_EQ(kYuv * N, clip.size());
    }
    std::string ffmpeg(const std::string& in, const char* inFormat, const char* outFormat, const char* filter,
                       const char* name)
    {
        const std::string out = dir.file(name);
        const std::string cmd = std::string("ffmpeg -v error -y -f rawvideo -pix_fmt ") + inFormat + " -s 176x144 -i " +
                                in + " -vf " + filter + " -pix_fmt " + outFormat + " -f rawvideo " + out + " 2>&1";
        auto r = qmtest::run(cmd);
        EXPECT_EQ(0, r.exitCode) << r.out;
        return qmtest::readFile(out);
    }

    qmtest::TempDir dir{"frames"};
    std::string clip;
};

TEST_F(ClipOracle, YuvToRgb24WithinTwoOfFfmpeg)
{
    const std::string ref =
        ffmpeg(dir.file("clip.yuv"), "yuv420p", "bgr24", "scale=in_color_matrix=bt601:in_range=tv", "ref.bgr");
    ASSERT_EQ(kRgb * N, ref.size());
    std::vector<uint8_t> out(kRgb);
    int worst = 0;
    for (int f = 0; f < N; ++f) {
        ASSERT_TRUE(PIC_ConvertYuv420ToRgb24(reinterpret_cast<const uint8_t*>(clip.data()) + f * kYuv, out.data(), W,
                                             H, W * 3));
        for (size_t i = 0; i < kRgb; ++i)
            worst = std::max(worst, std::abs(int(out[i]) - int(uint8_t(ref[f * kRgb + i]))));
    }
    EXPECT_LE(worst, 2);
    RecordProperty("worst", worst);
    printf("worst difference %d\n", worst);
}

TEST_F(ClipOracle, RgbToYuvWithinOneOfFfmpeg)
{
    const std::string rgbPath = dir.file("src.bgr");
    const std::string rgb =
        ffmpeg(dir.file("clip.yuv"), "yuv420p", "bgr24", "scale=in_color_matrix=bt601:in_range=tv", "src.bgr");
    ASSERT_EQ(kRgb * N, rgb.size());
    const std::string ref = ffmpeg(rgbPath, "bgr24", "yuv420p",
                                   "scale=out_color_matrix=bt601:out_range=tv:flags=area+accurate_rnd", "ref.yuv");
    ASSERT_EQ(kYuv * N, ref.size());
    std::vector<uint8_t> yuv(kYuv);
    UT_PaddedPicture pic;
    pic.owning = 0;
    pic.width = W;
    pic.height = H;
    pic.pitch = W;
    pic.format = UT_PICTURE_YUV420;
    pic.planeY = yuv.data();
    pic.planeU = yuv.data() + W * H;
    pic.planeV = yuv.data() + W * H * 5 / 4;
    int worst = 0;
    for (int f = 0; f < N; ++f) {
        const PIC_RgbPicture src = {reinterpret_cast<const uint8_t*>(rgb.data()) + f * kRgb, W * 3, W, H,
                                    PIC_LAYOUT_BGR};
        ASSERT_TRUE(PIC_ConvertRgbToYuv420(&pic, &src));
        for (size_t i = 0; i < kYuv; ++i)
            worst = std::max(worst, std::abs(int(yuv[i]) - int(uint8_t(ref[f * kYuv + i]))));
    }
    EXPECT_LE(worst, 1);
    printf("worst difference %d\n", worst);
}

} // namespace
