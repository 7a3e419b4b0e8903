/* The encoder filter frame, through a small video filter built on it. */
#include <climits>

#include "ENC_TestHarness.h"
#include "ENC_TimeResolution.h"

namespace {

/* A video filter whose codec is a pair of counters. */
class FrameProbe : public ENC_EncoderFilter
{
public:
    FrameProbe(IFK_ComponentFactory* factory, IFK_Properties* bag, OS_Error* result)
        : ENC_EncoderFilter(factory, bag, true, 2, result)
    {
    }
    OS_Error GetInfo(IFK_Properties*) override { return 0; }
    OS_Error TransformFormat(IFK_MediaType* input, IFK_MediaType** output) override
    {
        m_inputTimeScale = input->getTimeScale();
        resetRates();
        *output = nullptr;
        return 0;
    }
    OS_Error ProcessSample(IFK_MediaSample* sample) override
    {
        updateMediaTime(sample);
        if (sample->testFlags(FK_SAMPLE_END_OF_STREAM))
            return emitVideoEndOfStream(sample);
        return 0;
    }
    void picture(double psnr) { countPicture(psnr); }
    OS_Error openCodec(int32_t) override
    {
        ++opens;
        open = true;
        return 0;
    }
    OS_Error beginSecondPass() override
    {
        ++secondPasses;
        return 0;
    }
    void closeCodec() override
    {
        if (open)
            ++closes;
        open = false;
    }
    int opens = 0, closes = 0, secondPasses = 0;
    bool open = false;
};

class EncFrameTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        factory = encMakeFactory();
        bag = encMakeBag({{"vbvSizeInMs", "1500"}});
        OS_Error result = 0;
        filter = new FrameProbe(factory, bag, &result);
        filter->AddRef();
        ASSERT_EQ(0u, result);
        IFK_VideoMediaType* video = makeVideo(25.0, 1000);
        IFK_MediaType* out = nullptr;
        ASSERT_EQ(0u, filter->TransformFormat(video, &out));
        video->Release();
    }
    void TearDown() override
    {
        filter->Release();
        bag->Release();
        factory->Release();
    }
    OS_Error feed(int64_t time, uint32_t flags = 0)
    {
        IFK_MediaSample* s = encMakeSample(nullptr, 0, time, flags);
        OS_Error err = filter->ProcessSample(s);
        s->Release();
        return err;
    }
    IFK_ComponentFactory* factory = nullptr;
    IFK_Properties* bag = nullptr;
    FrameProbe* filter = nullptr;
};

TEST_F(EncFrameTest, InterfacesShareOneCount)
{
    struct Case {
        FK_GUID iid;
        bool answered;
    } cases[] = {{IID_IUnknown, true},          {IID_IFK_Filter, true},      {IID_IFK_GraphElement, true},
                 {IID_IFK_PreviewSource, true}, {IID_IFK_EncoderStatistics, true}, {IID_IFK_MediaType, false}};
    for (const Case& c : cases) {
        void* p = reinterpret_cast<void*>(1);
        OS_Error err = filter->QueryInterface(c.iid, &p);
        if (!c.answered) {
            EXPECT_EQ(FK_E_NOINTERFACE, err);
            EXPECT_EQ(nullptr, p);
            continue;
        }
        ASSERT_EQ(0u, err);
        IFK_Unknown* u = static_cast<IFK_Unknown*>(nullptr);
        if (c.iid == IID_IFK_PreviewSource)
            u = static_cast<IFK_PreviewSource*>(p);
        else if (c.iid == IID_IFK_EncoderStatistics)
            u = static_cast<IFK_EncoderStatistics*>(p);
        else
            u = static_cast<IFK_Filter*>(p);
        EXPECT_EQ(2, filter->AddRef() - 1);
        filter->Release();
        u->Release();
    }
    EXPECT_EQ(2, filter->AddRef());
    filter->Release();
}

TEST_F(EncFrameTest, PassesOpenSwitchAndKeepTheCodec)
{
    ASSERT_EQ(0u, filter->Start(0));
    EXPECT_EQ(1, filter->opens);
    filter->Stop();
    EXPECT_EQ(1, filter->closes);

    ASSERT_EQ(0u, filter->Start(1));
    EXPECT_EQ(2, filter->opens);
    filter->Stop();
    EXPECT_TRUE(filter->open) << "the first pass keeps the codec";
    ASSERT_EQ(0u, filter->Start(2));
    EXPECT_EQ(2, filter->opens);
    EXPECT_EQ(1, filter->secondPasses);
    filter->Stop();
    EXPECT_FALSE(filter->open);

    ASSERT_EQ(0u, filter->Start(0));
    ASSERT_EQ(0u, filter->Start(1));
    EXPECT_EQ(4, filter->opens);
    EXPECT_EQ(3, filter->closes) << "a fresh codec replaces the open one";
    EXPECT_EQ(1000u, filter->Start(3));
}

TEST_F(EncFrameTest, AnnouncesWhenTheMediaTimeMoves)
{
    CountingTarget target;
    filter->SetStatisticsTarget(&target);
    EXPECT_EQ(1, target.refs);
    filter->Start(0);
    EXPECT_EQ(1, target.calls);
    feed(50);   /* 0.05 s: within 0.1 s of the report time 0 */
    EXPECT_EQ(1, target.calls);
    feed(150);  /* 0.15 s */
    EXPECT_EQ(2, target.calls);
    EXPECT_EQ(static_cast<IFK_Unknown*>(static_cast<IFK_EncoderStatistics*>(filter)), target.lastObject);
    target.readStatistics = true; /* now the report time follows */
    feed(400);
    EXPECT_EQ(3, target.calls);
    feed(450);
    EXPECT_EQ(3, target.calls);
    feed(300);  /* backwards */
    EXPECT_EQ(4, target.calls);
    feed(5000, FK_SAMPLE_END_OF_STREAM);
    EXPECT_EQ(4, target.calls) << "never for end of stream";
    EXPECT_DOUBLE_EQ(5.0, filter->mediaTime());
    filter->Stop();
    EXPECT_EQ(5, target.calls);
    filter->SetStatisticsTarget(nullptr);
    EXPECT_EQ(0, target.refs);
}

TEST_F(EncFrameTest, EndOfStreamSamples)
{
    /* Nothing without receivers. */
    filter->Start(0);
    EXPECT_EQ(0u, feed(2000, FK_SAMPLE_END_OF_STREAM));

    RecordingReceiver* out = new RecordingReceiver();
    RecordingReceiver* preview = new RecordingReceiver();
    filter->SetOutput(out);
    filter->SetPreviewOutput(preview);
    EXPECT_EQ(0u, feed(1234, FK_SAMPLE_END_OF_STREAM));
    ASSERT_EQ(1u, out->samples().size());
    EXPECT_EQ(1234 * 90, out->samples()[0].time);
    EXPECT_EQ(0u, out->samples()[0].size);
    EXPECT_EQ(12u, out->samples()[0].flags);
    ASSERT_EQ(1u, preview->samples().size());
    EXPECT_EQ(12u, preview->samples()[0].flags);
    EXPECT_EQ(0u, preview->samples()[0].size);

    filter->Start(1);
    EXPECT_EQ(0u, feed(1234, FK_SAMPLE_END_OF_STREAM));
    EXPECT_EQ(1u, out->samples().size()) << "none in the first pass";
    EXPECT_EQ(1u, preview->samples().size());

    filter->Start(0);
    out->script.push_back(77);
    EXPECT_EQ(77u, feed(10, FK_SAMPLE_END_OF_STREAM));
    EXPECT_EQ(1u, preview->samples().size()) << "the output's error ends the call";
    filter->SetOutput(nullptr);
    filter->SetPreviewOutput(nullptr);
}

TEST(EncTimestamps, WideningAgainstTheReference)
{
    EXPECT_EQ(0x500000010LL, ENC_EncoderFilter::widenTimestamp(0x00000010u, 0x4FFFFFFF0LL));
    EXPECT_EQ(0x3FFFFFFF0LL, ENC_EncoderFilter::widenTimestamp(0xFFFFFFF0u, 0x400000010LL));
    EXPECT_EQ(0x400001000LL, ENC_EncoderFilter::widenTimestamp(0x00001000u, 0x400000010LL));
    EXPECT_EQ(0x10LL, ENC_EncoderFilter::widenTimestamp(0x10u, 0x20LL));

    testing::internal::CaptureStdout();
    int64_t below = ENC_EncoderFilter::widenTimestamp(0xFFFFFFF0u, static_cast<int64_t>(0x8000000000000010ULL));
    int64_t above = ENC_EncoderFilter::widenTimestamp(0x00000010u, 0x7FFFFFFFFFFFFFF0LL);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, log.find("extendedTimeStamp < currentMediaTime")) << log;
    EXPECT_NE(std::string::npos, log.find("extendedTimeStamp > currentMediaTime")) << log;
    EXPECT_EQ(static_cast<int64_t>(0x7FFFFFFFFFFFFFF0ULL), below);
    EXPECT_EQ(static_cast<int64_t>(0x8000000000000010ULL), above);

    /* 90 kHz in 64 bits: no 32-bit overflow on long streams. */
    EXPECT_EQ(3LL * 3600 * 90000, ENC_EncoderFilter::to90kHz(3LL * 3600 * 30000, 30000));
    EXPECT_EQ(INT64_C(0x100000000) * 90000 / 1001, ENC_EncoderFilter::to90kHz(INT64_C(0x100000000), 1001));
}

TEST(EncTimeResolution, RowsOfTheTable)
{
    struct Case {
        double fps;
        int32_t resolution;
        int32_t ticks;
        const char* text;
    } cases[] = {
        {25.0, 25000, 1000, "TIME RESOLUTION: PAL 25 fps"},
        {29.97, 30000, 1001, "TIME RESOLUTION: NTSC"},
        {29.955, 30000, 1001, "TIME RESOLUTION: NTSC"}, /* above the single-precision bound */
        {24.0, 24000, 1000, "TIME RESOLUTION: 24fps"},
        {23.976, 24000, 1001, "TIME RESOLUTION: NTSC - inverse telecine - 23,976 fps"},
        {23.988, 30000, 1250, "CUSTOM TIME RESOLUTION (1250 / 30000)"},
        {15.0, 30000, 2000, "CUSTOM TIME RESOLUTION (2000 / 30000)"},
        {0.3, 30000, 34464, "CUSTOM TIME RESOLUTION (34464 / 30000)"}, /* 100000 kept to 16 bits */
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        ENC_TimeResolution r = ENC_ChooseTimeResolution(c.fps);
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.resolution, r.resolution) << c.fps;
        EXPECT_EQ(c.ticks, r.ticksPerPicture) << c.fps;
        EXPECT_NE(std::string::npos, log.find(c.text)) << c.fps << ": " << log;
        char numbers[80];
        snprintf(numbers, sizeof numbers, "timeResolution = %d / vopTimeIncrement = %d", c.resolution, c.ticks);
        EXPECT_NE(std::string::npos, log.find(numbers)) << log;
    }
}

TEST_F(EncFrameTest, VideoStatistics)
{
    CFK_Properties* stats = new CFK_Properties();
    stats->AddRef();
    filter->Start(0);
    feed(500);
    filter->picture(30.0);
    filter->picture(40.0);
    ASSERT_EQ(0u, filter->GetStatistics(stats));
    EXPECT_DOUBLE_EQ(0.5, stats->getDoubleDefault("timestamp", -1));
    EXPECT_EQ(1500, stats->getIntDefault("videoLatency", -1));
    EXPECT_DOUBLE_EQ(35.0, stats->getDoubleDefault("videoPSNR", -1));
    EXPECT_EQ(-1, stats->getIntDefault("fps", -1)) << "no rate within the first second";

    /* 25 pictures over 1.0002 s in all: 24.995 fps. */
    stats->clear();
    for (int i = 0; i < 23; ++i)
        filter->picture(0.0);
    feed(1000);
    ASSERT_EQ(0u, filter->GetStatistics(stats));
    EXPECT_EQ(-1, stats->getIntDefault("fps", -1)) << "exactly 1 s is not more than 1 s";
    EXPECT_DOUBLE_EQ(0.0, stats->getDoubleDefault("videoPSNR", -1)) << "PSNR was reset";
    feed(1001);
    filter->picture(0.0);
    filter->picture(0.0);
    ASSERT_EQ(0u, filter->GetStatistics(stats));
    /* 27 pictures in 1.001 s = 26.97 */
    EXPECT_EQ(2697, stats->getIntDefault("fps", -1));
    EXPECT_EQ(2697, stats->getIntDefault("maxFps", -1));
    EXPECT_EQ(2697, stats->getIntDefault("minFps", -1));

    /* A finer time scale; TransformFormat restarts the highest and lowest
     * rates. 25 pictures in 1.0002 s. */
    stats->clear();
    filter->Stop();
    IFK_VideoMediaType* video = makeVideo(25.0, 10000);
    IFK_MediaType* out = nullptr;
    filter->TransformFormat(video, &out);
    video->Release();
    filter->Start(0);
    for (int i = 0; i < 25; ++i)
        filter->picture(0.0);
    feed(10002);
    ASSERT_EQ(0u, filter->GetStatistics(stats));
    EXPECT_EQ(2500, stats->getIntDefault("fps", -1)) << "24.9975 rounds to 2500";
    EXPECT_EQ(2500, stats->getIntDefault("maxFps", -1));
    EXPECT_EQ(2500, stats->getIntDefault("minFps", -1));
    stats->Release();
}

} // namespace
