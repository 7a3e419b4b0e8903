/* The session over a scripted capture source and its clock: device choice
 * by index or name, the sizes and rates asked of fresh devices, reuse of
 * the cached devices, a build failing in the prefilters, and runs limited
 * by the clock or unlimited. Encoders and the authoring library are fakes. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CQN_CaptureDeviceCache.h"
#include "DDP_ScriptedDevice.h"
#include "CQN_GraphBuilder.h"
#include "FK_Guid.h"
#include "FK_Results.h"
#include "IQN_Engine.h"
#include "OS_Time.h"
#include "QM_TestSupport.h"
#include "QN_JobTestSupport.h"
#include "QN_Results.h"
#include "QN_TestFactory.h"
#include "fakes/QN_FakeCapture.h"
#include "fakes/QN_FakeFilters.h"
#include "fakes/QN_FakeScribon.h"

namespace {

const std::vector<QN_FakeVideoDevice> kCameras = {
    {"Cam A", 176, 144, 25.0, 5},
    {"Cam B", 176, 144, 25.0, 5},
    {"Odd size", 641, 481, 0.0, 5},
    {"No size", -1, 240, 15.0, 5},
};
const std::vector<QN_FakeAudioDevice> kMicrophones = {{"Mic", 8000, 1}};

class Capture : public testing::Test
{
protected:
    static void SetUpTestSuite() { QN_FakeScribonInstall(); }

    void SetUp() override
    {
        QN_FakeScribonReset();
        QN_FakeFiltersReset();
        ASSERT_EQ(0u, QN_CreateEngine(&m_engine));
        /* The engine registered the real encoders. */
        QN_FakeEncodersInstall();
        ASSERT_EQ(0u, m_engine->getErrors(&m_errors));
        ASSERT_EQ(0u, m_engine->getNamedObjectTable(&m_named));
        ASSERT_EQ(0u, m_engine->getEncoderCapabilities(&m_capabilities));
        m_factory = makeFactory();
        void* pool = nullptr;
        ASSERT_EQ(0u, m_factory->createInstance(CLSID_CFK_SamplePool, &pool));
        m_pool = static_cast<IFK_SamplePool*>(pool);
        m_cache = new CQN_CaptureDeviceCache();
        m_clock = new QN_FakeClock();
        m_clock->AddRef();
        m_source = new QN_FakeCaptureSource(m_clock, kCameras, kMicrophones);
        m_source->AddRef();
    }
    void TearDown() override
    {
        for (CQN_GraphBuilder* b : m_builders)
            b->Release();
        delete m_cache;
        FK_SafeRelease(m_source);
        FK_SafeRelease(m_clock);
        FK_SafeRelease(m_job);
        FK_SafeRelease(m_pool);
        FK_SafeRelease(m_factory);
        FK_SafeRelease(m_engine);
        QN_FakeFiltersUninstall();
        EXPECT_EQ(0, QN_FakeCaptureLive()) << "a device stream, the source or the clock was leaked";
        EXPECT_EQ(0, QN_FakeFiltersLive());
        EXPECT_EQ(0, QN_FakeScribonLiveObjects());
    }

    /* The demo job turned into a capture job writing a file. */
    void loadCaptureJob(const char* video, const char* audio, double duration)
    {
        FK_SafeRelease(m_job);
        ASSERT_EQ(0u, m_engine->loadJob(&m_job, QM_SOURCE_DIR "/tools/demo/e2e_h264_amrnb.xml"));
        ASSERT_EQ(0u, m_job->setInputKind(1));
        IFK_Properties* bag = newBag();
        m_job->getInput(bag);
        if (video)
            bag->setString("videoDeviceID", video);
        if (audio)
            bag->setString("audioDeviceID", audio);
        bag->setDouble("duration", duration);
        ASSERT_EQ(0u, m_job->setInput(bag));
        bag->Release();
        bag = newBag();
        m_job->getFileOutput(bag);
        bag->setString("fileName", (m_dir.path() + "/capture.3gp").c_str());
        ASSERT_EQ(0u, m_job->setFileOutput(bag));
        bag->Release();
    }
    CQN_GraphBuilder* newSession()
    {
        CQN_GraphBuilder* b = new CQN_GraphBuilder(m_factory, m_pool, m_named, m_source, m_capabilities, m_errors,
                                                   m_cache);
        b->AddRef();
        m_builders.push_back(b);
        return b;
    }
    bool hasMessage(const std::string& text, int32_t kind)
    {
        int32_t count = 0;
        m_errors->getCount(&count);
        for (int32_t i = 0; i < count; ++i) {
            char entry[1024] = {};
            int32_t k = -1;
            m_errors->getEntry(i, entry, sizeof entry, &k);
            if (text == entry && k == kind)
                return true;
        }
        return false;
    }
    /* Starts the session and polls it until it reports the end; the clock
     * time from before the start to the first positive poll. */
    int64_t runUntilFinished(CQN_GraphBuilder* session)
    {
        const int64_t before = m_clock->getTime();
        EXPECT_EQ(0u, session->startJob());
        for (int i = 0; i < 60000 && !session->isFinished(); ++i)
            OS_Sleep(1);
        EXPECT_EQ(1, session->isFinished());
        return m_clock->getTime() - before;
    }

    qmtest::TempDir m_dir{"qm_capture"};
    IQN_Engine* m_engine = nullptr;
    IFK_ErrorList* m_errors = nullptr;
    CQN_NamedObjectTable* m_named = nullptr;
    CQN_EncoderCapabilities* m_capabilities = nullptr;
    IFK_ComponentFactory* m_factory = nullptr;
    IFK_SamplePool* m_pool = nullptr;
    CQN_CaptureDeviceCache* m_cache = nullptr;
    QN_FakeClock* m_clock = nullptr;
    QN_FakeCaptureSource* m_source = nullptr;
    IQN_Job* m_job = nullptr;
    std::vector<CQN_GraphBuilder*> m_builders;
};

TEST_F(Capture, DevicesAreChosenByIndexOrName)
{
    struct Case
    {
        const char* video;
        const char* audio;
        OS_Error expected;
        int32_t videoIndex; /* opened, -1 for none */
        int32_t audioIndex;
    };
    const Case cases[] = {
        {"1", "0", 0, 1, 0},
        {"Cam B", "Mic", 0, 1, 0},
        {"None", "Mic", 0, -1, 0},
        {"Cam C", "0", QN_ERR_CAPTURE_CONFIG, -1, -1},
        {"7", "0", QN_ERR_CAPTURE_CONFIG, -1, -1},
        {"0", "Line in", QN_ERR_CAPTURE_CONFIG, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.video) + " / " + c.audio);
        m_errors->clear();
        m_cache->clear();
        const size_t before = m_source->devices().size();
        loadCaptureJob(c.video, c.audio, 0);
        CQN_GraphBuilder* session = newSession();
        EXPECT_EQ(c.expected, session->build(m_job));
        EXPECT_EQ(QN_SESSION_BUILT, session->getState());
        if (c.expected == QN_ERR_CAPTURE_CONFIG) {
            EXPECT_TRUE(hasMessage("Capture configuration error.(Input/Output tab)", FK_ERROR_KIND_ERROR));
        }
        int32_t video = -1, audio = -1;
        const auto devices = m_source->devices();
        for (size_t i = before; i < devices.size(); ++i)
            (devices[i]->kind == CAP_DEVICE_VIDEO ? video : audio) = devices[i]->index;
        EXPECT_EQ(c.videoIndex, video);
        EXPECT_EQ(c.audioIndex, audio);
        if (c.expected == 0) {
            EXPECT_EQ(c.videoIndex >= 0 ? 1 : 0, session->hasVideo());
            EXPECT_EQ(1, session->hasAudio());
            /* A device stream is no file stream: previews cannot seek it. */
            EXPECT_EQ(FK_E_NOINTERFACE, session->setPreviewPosition(1.0));
        }
    }
}

TEST_F(Capture, FreshDevicesGetEvenSizesAndAFrameRate)
{
    struct Case
    {
        const char* video;
        int32_t width, height;
        double frameRate;
    };
    const Case cases[] = {
        {"Odd size", 640, 480, 25.0},
        {"No size", 320, 240, 15.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.video);
        m_cache->clear();
        loadCaptureJob(c.video, "0", 0);
        const size_t before = m_source->devices().size();
        newSession()->build(m_job);
        const auto devices = m_source->devices();
        ASSERT_GT(devices.size(), before);
        const QN_FakeDeviceRecord& d = *devices[before];
        ASSERT_EQ(CAP_DEVICE_VIDEO, d.kind);
        EXPECT_GE(d.setFormats.load(), 1);
        EXPECT_EQ(c.width, d.width.load());
        EXPECT_EQ(c.height, d.height.load());
        EXPECT_DOUBLE_EQ(c.frameRate, d.frameRate.load());
        EXPECT_EQ(5, d.pixelFormat.load());
    }
}

TEST_F(Capture, SameDevicesAreReusedAndAnotherCameraResetsTheSource)
{
    loadCaptureJob("0", "0", 0);
    ASSERT_EQ(0u, newSession()->build(m_job));
    EXPECT_EQ(2, m_source->opens.load());
    EXPECT_EQ(1, m_source->resets.load()) << "the empty cache is not reused";

    ASSERT_EQ(0u, newSession()->build(m_job));
    EXPECT_EQ(2, m_source->opens.load()) << "the cached devices are taken again";
    EXPECT_EQ(1, m_source->resets.load());

    loadCaptureJob("1", "0", 0);
    ASSERT_EQ(0u, newSession()->build(m_job));
    EXPECT_EQ(4, m_source->opens.load()) << "both devices are opened afresh";
    EXPECT_EQ(2, m_source->resets.load());
    EXPECT_EQ(1, m_cache->getVideoIndex());
}

TEST_F(Capture, PrefilterFailureLeavesTheSessionBuiltAndDestructionReleasesAll)
{
    /* Every filter of the video chain up to the refusing crop is a fake, so
     * that each one is counted. */
    for (const char* type : {"sampleQueue", "videoTimestampCleaner", "timeStampShifter", "convertToRgbFilter",
                             "cropFilter"})
        QN_FakeTransformInstall(type);
    QN_FakeFiltersRefuseFormat("cropFilter", FK_ERR_FORMAT_NOT_ACCEPTED);
    loadCaptureJob("0", "0", 5);
    IFK_Properties* bag = newBag();
    m_job->getVideoPreFilters(bag);
    bag->setBool("enableCropping", 1);
    ASSERT_EQ(0u, m_job->setVideoPreFilters(bag));
    bag->Release();

    CQN_GraphBuilder* session = newSession();
    EXPECT_EQ(QN_ERR_VIDEO_PREFILTERS, session->build(m_job));
    EXPECT_TRUE(hasMessage("Video prefilters configuration error.", FK_ERROR_KIND_ERROR));
    EXPECT_EQ(QN_SESSION_BUILT, session->getState());
    std::vector<std::string> made;
    for (const auto& r : QN_FakeFilterRecords())
        made.push_back(r->transformType);
    EXPECT_EQ((std::vector<std::string>{"sampleQueue", "videoTimestampCleaner", "timeStampShifter",
                                        "convertToRgbFilter", "cropFilter"}),
              made);
    EXPECT_EQ(4, QN_FakeFiltersLive()) << "the refused filter is released at once";
    EXPECT_EQ(2u, m_source->devices().size());

    m_builders.clear();
    session->Release();
    delete m_cache;
    m_cache = nullptr;
    EXPECT_EQ(0, QN_FakeFiltersLive());
    FK_SafeRelease(m_source);
    FK_SafeRelease(m_clock);
    EXPECT_EQ(0, QN_FakeCaptureLive());
}

TEST_F(Capture, LimitedCaptureEndsWhenTheClockPassesItsDuration)
{
    const double duration = 2.0;
    loadCaptureJob("0", "0", duration);
    CQN_GraphBuilder* session = newSession();
    ASSERT_EQ(0u, session->build(m_job));
    double d = 0;
    ASSERT_EQ(0u, session->getDuration(&d));
    EXPECT_DOUBLE_EQ(duration, d);

    const int64_t elapsed = runUntilFinished(session);
    /* The limit is the nominal duration; a slow machine only lets the
     * clock run on before the poll notices. */
    EXPECT_GE(elapsed, 2000);
    EXPECT_LE(elapsed, 20000);
    for (const auto& device : m_source->devices()) {
        EXPECT_EQ(duration, device->duration.load()) << "fresh devices get the duration when the run starts";
        EXPECT_GT(device->delivered.load(), 0);
    }
    ASSERT_EQ(0u, session->finish());
    double now = 0;
    ASSERT_EQ(0u, session->getCurrentTime(&now));
    EXPECT_GT(now, 0);
    int32_t current = -1, total = -1;
    ASSERT_EQ(0u, session->getProgress(&current, &total));
    EXPECT_EQ(100, total);
    EXPECT_EQ(static_cast<int32_t>(100.0 * now / duration), current);

    auto video = QN_FakeFilterRecords("H264VideoEncoder");
    auto audio = QN_FakeFilterRecords("audioEncoder");
    ASSERT_EQ(1u, video.size());
    ASSERT_EQ(1u, audio.size());
    EXPECT_GT(video[0]->mediaSamples(), 0u);
    EXPECT_GT(audio[0]->audioFrames, 0);
    const auto sessions = QN_FakeScribonSessions();
    ASSERT_EQ(1u, sessions.size());
    EXPECT_EQ(1, sessions[0]->closes);
    ASSERT_NE(nullptr, sessions[0]->stream(201));
    ASSERT_NE(nullptr, sessions[0]->stream(101));
    EXPECT_EQ(static_cast<int32_t>(video[0]->mediaSamples()), sessions[0]->stream(201)->samples.load() -
                                                                    sessions[0]->stream(201)->emptySamples.load());
    EXPECT_GE(m_clock->stops.load(), 1);
}

TEST_F(Capture, ATimedCaptureEndsWhenItsDevicesHaveDeliveredTheDuration)
{
    /* The clock, pulled towards the media times, passes the limit while
     * the duration's last samples are still to come. */
    m_source->endLikeRealDevices(20);
    const double duration = 2.0;
    loadCaptureJob("0", "0", duration);
    CQN_GraphBuilder* session = newSession();
    ASSERT_EQ(0u, session->build(m_job));
    const int64_t elapsed = runUntilFinished(session);
    EXPECT_GE(elapsed, 2000 * 120 / 100) << "the clock shows the last tick's time";
    ASSERT_EQ(0u, session->finish());
    ASSERT_EQ(2u, m_source->devices().size());
    for (const auto& device : m_source->devices())
        EXPECT_EQ(50, device->delivered.load()) << "2 s of 40 ms ticks, the clock at 2.4 s by then";
}

TEST_F(Capture, UnlimitedCaptureRunsUntilStoppedAndCountsFiveTimesItsTime)
{
    loadCaptureJob("0", "0", 0);
    CQN_GraphBuilder* session = newSession();
    ASSERT_EQ(0u, session->build(m_job));
    ASSERT_EQ(0u, session->startJob());
    /* Well past where a limit would have ended it. */
    for (int i = 0; i < 60000 && m_clock->getTime() < 3000; ++i) {
        EXPECT_EQ(0, session->isFinished());
        OS_Sleep(1);
    }
    ASSERT_EQ(0u, session->stop());
    EXPECT_EQ(1, session->isFinished());
    double now = 0;
    ASSERT_EQ(0u, session->getCurrentTime(&now));
    EXPECT_GT(now, 0);
    int32_t current = -1, total = -1;
    ASSERT_EQ(0u, session->getProgress(&current, &total));
    EXPECT_EQ(0, total);
    EXPECT_EQ(static_cast<int32_t>(now * 5), current);
    for (const auto& device : m_source->devices())
        EXPECT_EQ(0, device->durationCalls.load()) << "an unlimited capture sets no duration";
}

/* A capture preview lifts the devices' time limit and leaves the graph
 * running ("pauseCapture" is true by default). Its audio preview never
 * counts a block here and a live capture sends no end, so the wait runs its
 * 101 rounds of 10 ms. A second refresh while the devices run cannot change
 * their limit and fails with their refusal. */
TEST_F(Capture, PreviewRunKeepsTheCaptureRunning)
{
    DDP_ScriptedFactory presenter;
    DDP_SetDeviceFactoryForTest(&presenter);
    loadCaptureJob("0", "0", 5);
    CQN_GraphBuilder* session = newSession();
    ASSERT_EQ(0u, session->build(m_job));
    OS_Error made = 1;
    DD_WindowFilter* display = new DD_WindowFilter(m_factory, m_pool, &made);
    display->AddRef();
    display->setWindow(0x77);
    QN_AudioPreviewFilter* audio = new QN_AudioPreviewFilter(m_factory);
    audio->AddRef();
    audio->setThreshold(1000000);
    EXPECT_EQ(0u, session->setInputVideoPreview(display));
    EXPECT_EQ(0u, session->setInputAudioPreview(audio));
    ASSERT_EQ(0u, session->selectInputPreviewSource(0));
    EXPECT_EQ(1, session->isInputVideoPreviewConnected());

    const int64_t before = OS_GetCurrentTime();
    EXPECT_EQ(0u, session->refreshPreviews());
    EXPECT_GE(OS_GetCurrentTime() - before, 1010) << "101 sleeps of 10 ms";
    EXPECT_EQ(1, display->isFirstPictureReceived());
    EXPECT_EQ(0, audio->isReceived());
    EXPECT_EQ(QN_SESSION_PREVIEW, session->getState());
    for (const auto& device : m_source->devices())
        EXPECT_EQ(0.0, device->duration.load()) << "unlimited while previewing";

    EXPECT_EQ(0xF0009u, session->refreshPreviews());

    EXPECT_EQ(0u, session->stopPreviewRun());
    EXPECT_EQ(QN_SESSION_BUILT, session->getState());
    EXPECT_EQ(0u, session->setInputVideoPreview(nullptr));
    EXPECT_EQ(0u, session->setInputAudioPreview(nullptr));
    EXPECT_EQ(0, session->isInputVideoPreviewConnected());
    EXPECT_EQ(0, session->isInputAudioPreviewConnected());
    display->Release();
    audio->Release();
    DDP_SetDeviceFactoryForTest(nullptr);
}

} // namespace
