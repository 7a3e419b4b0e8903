/* The session's graph over the demo clip with recording encoders and
 * transforms and the scripted authoring library: the order of the
 * prefilter chains, a broadcast job whose SDP file cannot be written, and
 * a two-pass run. */
#include "QN_SessionFixture.h"

#include <cmath>

#include "OS_Config.h"
#include "fakes/QN_FakeFilters.h"
#include "fakes/QN_FakeScribon.h"

namespace {

class FakeGraph : public Session
{
protected:
    static void SetUpTestSuite()
    {
        Session::SetUpTestSuite();
        QN_FakeScribonInstall();
    }
    void SetUp() override
    {
        QN_FakeScribonReset();
        QN_FakeFiltersReset();
        Session::SetUp();
        /* The engine registered the real encoders. */
        QN_FakeEncodersInstall();
    }
    void TearDown() override
    {
        Session::TearDown();
        QN_FakeFiltersUninstall();
        EXPECT_EQ(0, QN_FakeFiltersLive());
        EXPECT_EQ(0, QN_FakeScribonLiveObjects());
    }

    /* Polls until the graph has run out; the progress values seen. */
    std::vector<int32_t> runPass(IQN_Session* session)
    {
        std::vector<int32_t> seen;
        for (int i = 0; i < 60000 && !session->isFinished(); ++i) {
            int32_t current = 0, total = 0;
            EXPECT_EQ(0u, session->getProgress(&current, &total));
            EXPECT_EQ(100, total);
            seen.push_back(current);
            OS_Sleep(5);
        }
        EXPECT_EQ(1, session->isFinished());
        return seen;
    }
    /* The fake of that type handling the medium (1 video, 2 audio). */
    std::shared_ptr<QN_FakeFilterRecord> filter(const char* type, int32_t kind)
    {
        for (const auto& r : QN_FakeFilterRecords(type))
            if (r->formatKind == kind)
                return r;
        return nullptr;
    }
};

TEST_F(FakeGraph, AllNineVideoTransformsChainInTheirFixedOrder)
{
    const char* const video[] = {"convertToRgbFilter", "inverseTelecineFilter", "cropFilter",
                                 "deinterlaceFilter",  "brightnessFilter",      "contrastFilter",
                                 "gammaFilter",        "scaleFilter",           "noiseReductionFilter",
                                 "logoInsertionFilter", "convertToYuvFilter"};
    for (const char* type : video)
        QN_FakeTransformInstall(type);
    QN_FakeTransformInstall("timeStampShifter");
    QN_FakeTransformInstall("convertAudioFilter");
    loadJob(g_dir + "/clip.hdr", g_dir + "/nine.3gp");
    setKey(&IQN_Job::getVideoPreFilters, &IQN_Job::setVideoPreFilters, [](IFK_Properties* b) {
        /* Set in an order of their own: the chain takes the fixed one. */
        for (const char* key : {"enableLogoInsertion", "enableNoiseReductionAdjustment", "enableResize",
                                "enableGammaAdjustment", "enableContrastAdjustment", "enableBrightnessAdjustment",
                                "enableDeinterlace", "enableCropping", "enableInverseTelecine"})
            b->setBool(key, 1);
        b->setInt("croppingLeft", 8);
        b->setInt("croppingTop", 0);
        b->setInt("croppingWidth", 160);
        b->setInt("croppingHeight", 128);
        b->setInt("resizeWidth", 176);
        b->setInt("resizeHeight", 0);
        b->setInt("brightnessAdjustmentLevel", 12);
        b->setInt("inverseTelecineFieldOrder", 0);
    });
    IQN_Session* session = nullptr;
    ASSERT_EQ(0u, m_engine->setupJob(m_job, &session));
    ASSERT_EQ(0u, session->startJob());
    runPass(session);
    ASSERT_EQ(0u, session->finish());

    /* Samples pass a chain on one thread, so the order in which the
     * filters saw their first sample is the chain's order. */
    int32_t previous = -1;
    for (const char* type : video) {
        auto r = filter(type, FK_MEDIA_VIDEO);
        ASSERT_NE(nullptr, r) << type;
        EXPECT_GT(r->firstSampleOrder, previous) << type;
        previous = r->firstSampleOrder;
        EXPECT_EQ(100u, r->mediaSamples()) << type;
    }
    auto shifter = filter("timeStampShifter", FK_MEDIA_VIDEO);
    ASSERT_NE(nullptr, shifter);
    EXPECT_LT(shifter->firstSampleOrder, filter("convertToRgbFilter", FK_MEDIA_VIDEO)->firstSampleOrder);
    auto audioShifter = filter("timeStampShifter", FK_MEDIA_AUDIO);
    auto convert = filter("convertAudioFilter", FK_MEDIA_AUDIO);
    ASSERT_NE(nullptr, audioShifter);
    ASSERT_NE(nullptr, convert);
    EXPECT_LT(audioShifter->firstSampleOrder, convert->firstSampleOrder) << "audio: pause, shifter, conversion";

    /* Keys: zero sizes are left out, levels always go, no logo file means no
     * logo keys, the YUV conversion adapts the size. */
    IFK_Properties* crop = filter("cropFilter", FK_MEDIA_VIDEO)->bag;
    EXPECT_EQ(8, crop->getIntDefault("croppingLeft", -1));
    EXPECT_EQ(-1, crop->getIntDefault("croppingTop", -1));
    EXPECT_EQ(160, crop->getIntDefault("croppingWidth", -1));
    EXPECT_EQ(128, crop->getIntDefault("croppingHeight", -1));
    IFK_Properties* scale = filter("scaleFilter", FK_MEDIA_VIDEO)->bag;
    EXPECT_EQ(176, scale->getIntDefault("resizeWidth", -1));
    EXPECT_EQ(-1, scale->getIntDefault("resizeHeight", -1));
    EXPECT_EQ(12, filter("brightnessFilter", FK_MEDIA_VIDEO)->bag->getIntDefault("brightnessAdjustmentLevel", -1));
    EXPECT_EQ(0, filter("inverseTelecineFilter", FK_MEDIA_VIDEO)->bag->getIntDefault("inverseTelecineFieldOrder", -1));
    const char* logo = nullptr;
    EXPECT_FALSE(filter("logoInsertionFilter", FK_MEDIA_VIDEO)->bag->getString("logoInsertionFile", &logo));
    EXPECT_EQ(1, filter("convertToYuvFilter", FK_MEDIA_VIDEO)->bag->getBoolDefault("adaptVideoSize", 0));
}

TEST_F(FakeGraph, SdpFileCloseFailureEndsTheStart)
{
    loadJob(g_dir + "/clip.hdr", g_dir + "/sdp.3gp");
    const std::string sdp = g_dir + "/session.sdp";
    ASSERT_EQ(0u, m_job->setBroadcastOutputEnabled(1));
    setKey(&IQN_Job::getBroadcastOutput, &IQN_Job::setBroadcastOutput, [&](IFK_Properties* b) {
        b->setString("broadcastOutput", "rtp");
        b->setString("sdpFileName", sdp.c_str());
        b->setString("destinationAddress", "127.0.0.1");
        b->setInt("destinationPort", 5000);
        b->setInt("TTL", 1);
    });
    QN_FakeScribonScripted().closeError = OS_ERR_INTERNAL;
    QN_FakeScribonScripted().closeErrorType = "sdp";
    /* A file input may feed a broadcast only when the configuration says so. */
    ASSERT_EQ(1, OS_ConfigSet("fileToBroadcast", "true"));
    IQN_Session* session = nullptr;
    const OS_Error built = m_engine->setupJob(m_job, &session);
    OS_ConfigSet("fileToBroadcast", nullptr);
    ASSERT_EQ(0u, built);
    EXPECT_EQ(0, session->isFirstPass());
    EXPECT_EQ(QN_ERR_SDP_FILE, session->startJob());
    std::vector<Message> list = messages();
    ASSERT_FALSE(list.empty());
    EXPECT_EQ("Error while creating the SDP file.", list.back().text);
    EXPECT_EQ(FK_ERROR_KIND_ERROR, list.back().kind);

    /* File, SDP-file and RTP sessions, in that order; the stream ids run on
     * across them. */
    const auto sessions = QN_FakeScribonSessions();
    ASSERT_EQ(3u, sessions.size());
    const char* const types[] = {"3gppv6sr", "sdp", "rtp"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(types[i]);
        EXPECT_EQ(types[i], sessions[i]->exportType);
        EXPECT_NE(nullptr, sessions[i]->stream(201 + i));
        EXPECT_NE(nullptr, sessions[i]->stream(101 + i));
    }
    EXPECT_EQ("file", sessions[1]->type);
    EXPECT_EQ("broadcast", sessions[2]->type);
    EXPECT_EQ(1, sessions[1]->closes);
    EXPECT_EQ(0, sessions[0]->closes) << "the failed start closes nothing else";

    IFK_Properties* description = newBag();
    ASSERT_EQ(0u, session->getOutputDescription(description));
    EXPECT_STREQ("127.0.0.1 : 5000-5004, ttl : 1", description->getStringDefault("outputStream", ""));
    EXPECT_STREQ(sdp.c_str(), description->getStringDefault("outputSdpFile", ""));
    description->Release();
}

/* Encoders whose reached time lies ages past the input's end (a track an
 * edit list starts 2^40 or 2^63 ticks in), before its start, or is no
 * number: the progress stays a count from 0 to the end of the pass. */
TEST_F(FakeGraph, ProgressOfTimesFarOutsideTheInputStaysWithinThePass)
{
    const struct
    {
        double seconds;
        int32_t current;
    } cases[] = {
        {1099511627.776, 100}, {7.2057594037927936e14, 100}, {1e300, 100}, {-7.2e14, 0}, {std::nan(""), 0},
    };
    for (const auto& c : cases) {
        loadJob(g_dir + "/clip.hdr", g_dir + "/far.3gp");
        IQN_Session* session = nullptr;
        ASSERT_EQ(0u, m_engine->setupJob(m_job, &session));
        /* The encoders publish their time as they start. */
        QN_FakeEncodersReportTime(c.seconds);
        ASSERT_EQ(0u, session->startJob());
        int32_t current = -1, total = -1;
        ASSERT_EQ(0u, session->getProgress(&current, &total));
        EXPECT_EQ(100, total) << c.seconds;
        EXPECT_EQ(c.current, current) << c.seconds;
        for (int32_t seen : runPass(session))
            EXPECT_EQ(c.current, seen) << c.seconds;
        ASSERT_EQ(0u, session->finish());
        QN_FakeFiltersReset();
    }
}

TEST_F(FakeGraph, TwoPassRunRestartsTheGraphWithoutNewOutputs)
{
    loadJob(g_dir + "/clip.hdr", g_dir + "/twopass.3gp");
    setKey(&IQN_Job::getEncodingParameters, &IQN_Job::setEncodingParameters,
           [](IFK_Properties* b) { b->setInt("numberOfPass", 2); });
    IQN_Session* session = nullptr;
    ASSERT_EQ(0u, m_engine->setupJob(m_job, &session));
    EXPECT_EQ(1, session->isFirstPass());

    ASSERT_EQ(0u, session->startJob());
    std::vector<int32_t> first = runPass(session);
    ASSERT_EQ(0u, session->finish());
    EXPECT_EQ(0, session->isFirstPass());
    std::vector<int32_t> second = runPass(session);
    int32_t current = 0, total = 0;
    ASSERT_EQ(0u, session->getProgress(&current, &total));
    EXPECT_GE(current, 99);
    ASSERT_EQ(0u, session->finish());
    EXPECT_EQ(1, session->isFinished());

    ASSERT_FALSE(first.empty());
    for (int32_t p : first) {
        EXPECT_GE(p, 0);
        EXPECT_LE(p, 50);
    }
    for (int32_t p : second) {
        EXPECT_GE(p, 50);
        EXPECT_LE(p, 100);
    }
    auto video = QN_FakeFilterRecords("H264VideoEncoder");
    ASSERT_EQ(1u, video.size());
    EXPECT_EQ((std::vector<int32_t>{FK_PASS_FIRST, FK_PASS_SECOND}), video[0]->startPasses);
    EXPECT_EQ(200u, video[0]->mediaSamples()) << "every picture in both passes";

    const auto sessions = QN_FakeScribonSessions();
    ASSERT_EQ(1u, sessions.size()) << "the second pass makes no new session";
    EXPECT_EQ(2u, sessions[0]->streams.size());
    EXPECT_EQ(1, sessions[0]->closes);
    auto stream = sessions[0]->stream(201);
    ASSERT_NE(nullptr, stream);
    EXPECT_EQ(100, stream->samples.load() - stream->emptySamples.load()) << "only the second pass is written";
}

} // namespace
