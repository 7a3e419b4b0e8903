/* The partner-SDK job wrapper over the recording stand-in: loading and its
 * refusals, start and stop with their failure classification, pushes, the
 * job description and the teardown. */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <regex>

#include "BexaTestSupport.h"
#include "CFK_Properties.h"
#include "QN_BexaMediaSinkEncoderImpl.h"

using namespace bexatest;

namespace {

const OS_Error kFail = 0x80004005u;
const OS_Error kSdkError = 0x80041234u;
const char kFilter[] = "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><Filter LOGCODE=\"65280\"/>";

/* Bag names carry serial numbers: the tests compare contents. */
std::vector<std::string> normalised(const std::vector<std::string>& lines)
{
    static const std::regex bag("bag[0-9]+");
    std::vector<std::string> out;
    for (const std::string& l : lines)
        out.push_back(std::regex_replace(l, bag, "bag"));
    return out;
}

IFK_Properties* newBag()
{
    IFK_Properties* b = new CFK_Properties();
    b->AddRef();
    return b;
}

class WrapperTest : public testing::Test
{
protected:
    void SetUp() override
    {
        logPath();
        psdk_reset();
        m_live = psdk_live_objects();
    }
    void TearDown() override
    {
        if (m_wrapper)
            m_wrapper->Release();
        psdk_drain();
        EXPECT_EQ(m_live, psdk_live_objects());
        OS_ConfigSet("qzlog", nullptr);
    }
    QN_BexaMediaSinkEncoder* make()
    {
        OS_Error r = 1;
        m_wrapper = static_cast<QN_BexaMediaSinkEncoder*>(QN_CreateBexaMediaSinkEncoder(nullptr, nullptr, &r));
        EXPECT_EQ(0u, r);
        m_wrapper->AddRef();
        return m_wrapper;
    }
    /* A wrapper with both inputs (stereo 44100 Hz, 176x144 at 25) and a
     * file destination. */
    QN_BexaMediaSinkEncoder* described(int32_t live = 0)
    {
        QN_BexaMediaSinkEncoder* w = make();
        EXPECT_EQ(0u, w->initialize(live));
        int32_t created = 0;
        EXPECT_EQ(0u, w->createAudioInput(44100, 2, &created));
        EXPECT_EQ(0u, w->createVideoInput(176, 144, 176, 144, 25.0, &created));
        IFK_Properties* file = newBag();
        file->setString("fileName", "/tmp/out.xb");
        EXPECT_EQ(0u, w->setFileDestination(file));
        file->Release();
        return w;
    }
    void addServer(const char* kind)
    {
        IFK_Properties* b = newBag();
        b->setString("broadcastOutput", kind);
        EXPECT_EQ(0u, m_wrapper->setServerDestination(b));
        b->Release();
    }

    QN_BexaMediaSinkEncoder* m_wrapper = nullptr;
    int32_t m_live = 0;
};

TEST_F(WrapperTest, LoadsTheSdkInTheContractsOrder)
{
    SdkFolder sdk;
    QN_BexaMediaSinkEncoder* w = make();
    ASSERT_EQ(0u, w->initialize(1));
    const std::string f = sdk.path();
    const std::vector<std::string> expected = {
        "main.SetDLLAccessPath DT_Plugins=" + f + "Qz/plugins|DT_Codecs=" + f + "Qz/codecs|DT_EncSDK=" + f +
            "Qz/tools|DT_Common=" + f + "Qz/common| => 0x0",
        "main.TQXCreateXBJobFactory => 0x0",
        "log.TQXGetLogSystemInterface => 0x0",
        "logSystem.setLogFolder " + f + "Qz/tools => 0x0",
        "logSystem.addObserver => 0x0",
        std::string("logSystem.setObserverFilter ") + kFilter + " => 0x0",
        "factory.createObject JOB => 0x0",
        "events.advise => 0x0",
        "factory.createObject SAMPLE_ALLOCATOR => 0x0",
        "factory.createObject INPUT_SETTINGS => 0x0",
        "job.setInputSettings inputSettings => 0x0",
        "factory.createObject SETTINGS => 0x0",
        "inputSettings.attach settings => 0x0",
        "factory.createProperties => 0x0",
        "bag.set pluginType=s:mediaSinkInput => 0x0",
        "bag.set isRealTime=b:1 => 0x0",
        "factory.createObject MEDIA_SINK_INPUT {pluginType=s:mediaSinkInput, isRealTime=b:1} => 0x0",
        "job.setInput input => 0x0",
    };
    EXPECT_EQ(expected, normalised(record()));
    EXPECT_TRUE(loaded(sdk.mainLibrary()));
    EXPECT_TRUE(loaded(sdk.logLibrary()));

    /* Once initialised, initialising again adds nothing. */
    EXPECT_EQ(0u, w->initialize(0));
    EXPECT_EQ(expected.size(), record().size());

    w->Release();
    m_wrapper = nullptr;
    EXPECT_FALSE(loaded(sdk.mainLibrary()));
    EXPECT_FALSE(loaded(sdk.logLibrary()));
}

TEST_F(WrapperTest, LogSinkKeySwitchesTheSdkLogOn)
{
    SdkFolder sdk;
    OS_ConfigSet("qzlog", "level=5");
    ASSERT_EQ(0u, make()->initialize(0));
    const std::vector<std::string> sink = {"factory.createObject LOG_SINK => 0x0", "logSink.setEnabled 1 => 0x0",
                                           "logSink.setParameter level=5 => 0x0"};
    std::vector<std::string> lines = record();
    auto at = std::find(lines.begin(), lines.end(), sink[0]);
    ASSERT_NE(lines.end(), at);
    EXPECT_EQ(sink, std::vector<std::string>(at, at + 3));
    m_wrapper->release();
    EXPECT_EQ(1u, recorded("logSink.setEnabled 0").size());
}

TEST_F(WrapperTest, RefusedLoadingsFailWithoutRetry)
{
    struct Case {
        const char* name;
        Layout layout;
        int32_t logMode;
        OS_Error expected;
        const char* lastLine; /* null: nothing recorded */
    };
    const Case cases[] = {
        {"no main library", kNoMain, 0, kFail, nullptr},
        {"no job factory entry", kNoFactory, 0, kFail, "main.SetDLLAccessPath"},
        {"no log library", kNoLog, 0, kFail, "main.TQXCreateXBJobFactory"},
        {"no log system", kFull, 2, kFail, "log.TQXCreateLogSystem"},
        {"second log entry", kFull, 1, 0, "job.setInput input"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        psdk_reset();
        psdk_set_log_system_mode(c.logMode);
        {
            SdkFolder sdk(c.layout);
            QN_BexaMediaSinkEncoder* w = make();
            EXPECT_EQ(c.expected, w->initialize(0));
            std::vector<std::string> lines = record();
            if (!c.lastLine) {
                EXPECT_TRUE(lines.empty());
            } else {
                ASSERT_FALSE(lines.empty());
                EXPECT_EQ(0u, lines.back().find(c.lastLine)) << lines.back();
            }
            if (c.logMode == 1)
                EXPECT_EQ(1u, recorded("log.TQXCreateLogSystem => 0x0").size());
            if (c.layout == kNoLog)
                EXPECT_TRUE(loaded(sdk.mainLibrary()));
            /* No retry, and nothing reaches missing objects. */
            const size_t before = record().size();
            EXPECT_EQ(0u, w->initialize(0));
            if (c.expected != 0) {
                EXPECT_EQ(kFail, w->startEncoding());
                int32_t created = 0;
                EXPECT_EQ(kFail, w->createAudioInput(44100, 2, &created));
                EXPECT_EQ(kFail, w->stopEncoding());
            }
            EXPECT_EQ(before, record().size());
            w->Release();
            m_wrapper = nullptr;
            EXPECT_FALSE(loaded(sdk.mainLibrary()));
            EXPECT_EQ(m_live, psdk_live_objects());
        }
    }
}

TEST_F(WrapperTest, AnyFailingSdkCallIsReturnedUnchanged)
{
    const char* const steps[] = {"main.SetDLLAccessPath",
                                 "main.TQXCreateXBJobFactory",
                                 "log.TQXGetLogSystemInterface",
                                 "logSystem.setLogFolder",
                                 "logSystem.addObserver",
                                 "logSystem.setObserverFilter",
                                 "factory.createObject JOB",
                                 "events.advise",
                                 "factory.createObject SAMPLE_ALLOCATOR",
                                 "factory.createObject INPUT_SETTINGS",
                                 "job.setInputSettings",
                                 "factory.createObject SETTINGS",
                                 "inputSettings.attach",
                                 "factory.createProperties",
                                 "factory.createObject MEDIA_SINK_INPUT",
                                 "job.setInput"};
    for (const char* step : steps) {
        SCOPED_TRACE(step);
        psdk_reset();
        psdk_fail(step, static_cast<int32_t>(kSdkError));
        SdkFolder sdk;
        QN_BexaMediaSinkEncoder* w = make();
        /* The log system's entry failing leaves no log system: E_FAIL. */
        const OS_Error expected = std::strcmp(step, "log.TQXGetLogSystemInterface") == 0 ? kFail : kSdkError;
        EXPECT_EQ(expected, w->initialize(0));
        std::vector<std::string> lines = record();
        ASSERT_FALSE(lines.empty());
        if (expected == kSdkError)
            EXPECT_EQ(0u, lines.back().find(step)) << lines.back();
        const size_t before = lines.size();
        EXPECT_EQ(0u, w->initialize(0));
        EXPECT_EQ(before, record().size());
        w->Release();
        m_wrapper = nullptr;
        EXPECT_EQ(m_live, psdk_live_objects());
        EXPECT_FALSE(loaded(sdk.mainLibrary()));
        EXPECT_FALSE(loaded(sdk.logLibrary()));
    }
}

TEST_F(WrapperTest, WithoutTheSettingTheProgramFolderIsSearched)
{
    QN_BexaSetTestSdkFolder(nullptr, 2, 200, 2000);
    EXPECT_EQ(kFail, make()->initialize(0));
    char exe[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    std::string folder(exe);
    folder.resize(folder.rfind('/') + 1);
    EXPECT_GE(countLogged("Load library failed: " + folder + "Qz/tools/qzsession.dll"), 1) << folder;
    EXPECT_TRUE(record().empty());
}

TEST_F(WrapperTest, StartSucceedsOnTheStartedEvent)
{
    SdkFolder sdk;
    QN_BexaMediaSinkEncoder* w = described();
    const int before = countLogged("encoding started succeeded ");
    EXPECT_EQ(0u, w->startEncoding());
    EXPECT_EQ(before + 1, countLogged("encoding started succeeded "));
    EXPECT_EQ(1u, recorded("job.setEnableTwoPass 0").size());
    EXPECT_EQ(1u, recorded("job.start => 0x0").size());
    EXPECT_EQ(0, w->hasError());
    /* Running: a second start is ignored. */
    EXPECT_EQ(0u, w->startEncoding());
    EXPECT_EQ(1u, recorded("job.start").size());
}

TEST_F(WrapperTest, FailedStartsAreClassified)
{
    struct Case {
        const char* script;
        bool server;
        OS_Error code;
    };
    const Case cases[] = {
        {"L65280:Authentication failed;E1", false, 0xF001B},
        {"L65280:Specified host name could not be found.;E1", true, 0xF001C},
        {"E123@file", false, 0xF0019},
        {"E123@server", true, 0xF001A},
        {"L65280:Out of disk space;E1", false, 0xF0018},
        {"L65280:Authentication failed;E123@file", false, 0xF0019},
        {"E1", false, 0xF0018},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        psdk_reset();
        SdkFolder sdk;
        QN_BexaMediaSinkEncoder* w = described();
        if (c.server)
            addServer("pushServerPasswordOnly");
        psdk_script("start", c.script);
        EXPECT_EQ(kFail, w->startEncoding());
        EXPECT_EQ(1, w->hasError());
        EXPECT_EQ(c.code, w->classifyFailure());
        w->Release();
        m_wrapper = nullptr;
        psdk_drain();
        EXPECT_EQ(m_live, psdk_live_objects());
    }
    EXPECT_GE(countLogged("encoding started failed "), 1);
}

TEST_F(WrapperTest, StopFlushesAtTheLatestTimesAndWaitsForTheEnd)
{
    SdkFolder sdk;
    QN_BexaMediaSinkEncoder* w = described();
    ASSERT_EQ(0u, w->startEncoding());
    std::vector<float> values(441, 0.0f);
    std::vector<uint8_t> picture(176 * 144 * 3 / 2, 16);
    EXPECT_EQ(0u, w->pushAudioSample(0, values.data(), 441));
    EXPECT_EQ(0u, w->pushVideoSample(40, picture.data(), static_cast<uint32_t>(picture.size())));
    EXPECT_EQ(0u, w->stopEncoding());
    EXPECT_EQ(1u, recorded("audioPin.encodeSample 5 5 0 eos => 0x0").size());
    EXPECT_EQ(1u, recorded("videoPin.encodeSample 50 50 0 eos => 0x0").size());
    /* A second stop returns at once. */
    const size_t before = record().size();
    EXPECT_EQ(0u, w->stopEncoding());
    EXPECT_EQ(before, record().size());
}

TEST_F(WrapperTest, StopWithoutStartOnlyLogs)
{
    SdkFolder sdk;
    QN_BexaMediaSinkEncoder* w = described();
    const size_t before = record().size();
    const int logged = countLogged("stop encoding failed : not started ");
    EXPECT_EQ(0u, w->stopEncoding());
    EXPECT_EQ(logged + 1, countLogged("stop encoding failed : not started "));
    EXPECT_EQ(before, record().size());
}

TEST_F(WrapperTest, TwoPassesFlushBetweenThem)
{
    SdkFolder sdk;
    QN_BexaMediaSinkEncoder* w = described();
    QN_SdkRef<PSDK_Audience> audience;
    ASSERT_EQ(0u, w->addAudience("a", audience.out(), 100000, 100000));
    int32_t index = -1;
    ASSERT_EQ(0u, w->setVideoStreamSettings(audience.get(), 2, "smooth", "cbr", "bx9", "medium", 30, 0, 0, 25.0, 10.0,
                                            1400, 4.0, &index));
    ASSERT_EQ(1, w->isTwoPass());
    ASSERT_EQ(0u, w->startEncoding());
    EXPECT_EQ(1u, recorded("job.setEnableTwoPass 1").size());
    /* The first pass ends without a flush. */
    EXPECT_EQ(0u, w->stopEncoding());
    EXPECT_EQ(0, countRecorded(" eos"));
    /* The second pass begins with the flush and the SDK's event 4. */
    EXPECT_EQ(0u, w->beginSecondPass());
    EXPECT_EQ(2, countRecorded(" eos"));
    EXPECT_EQ(0u, w->stopEncoding());
    EXPECT_EQ(4, countRecorded(" eos"));
}

TEST_F(WrapperTest, ReleaseStopsARunningJobBeforeTakingItApart)
{
    SdkFolder sdk;
    QN_BexaMediaSinkEncoder* w = described();
    addServer("pullServer");
    QN_SdkRef<PSDK_Audience> audience;
    ASSERT_EQ(0u, w->addAudience("a", audience.out(), 100000, 100000));
    ASSERT_EQ(0u, w->setAudioStreamSettings(audience.get(), "BXMA", 20, 0, 0, 1400));
    audience.reset();
    ASSERT_EQ(0u, w->startEncoding());
    w->release();
    const std::vector<std::string> lines = record();
    auto index = [&](const std::string& prefix) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].compare(0, prefix.size(), prefix) == 0)
                return static_cast<int>(i);
        return -1;
    };
    const int flush = index("videoPin.encodeSample 0 0 0 eos");
    ASSERT_GE(flush, 0);
    const std::vector<std::string> order = {"audience", "audiences.remove", "output.removeDestination dest:pullServer",
                                            "output.removeDestination dest:fileDestination", "job.setInput null",
                                            "events.unadvise", "logSystem.removeObserver", "logSystem.close"};
    int last = flush;
    for (const std::string& step : order) {
        int at = index(step);
        if (step == "audience")
            at = index("audience") >= 0 ? static_cast<int>(std::find_if(lines.begin(), lines.end(),
                                                                        [](const std::string& l) {
                                                                            return l.find(".removeStream") !=
                                                                                   std::string::npos;
                                                                        }) -
                                                           lines.begin())
                                        : -1;
        EXPECT_GT(at, last) << step;
        last = at;
    }
    EXPECT_FALSE(loaded(sdk.mainLibrary()));
}

TEST_F(WrapperTest, AudioPushesSaturateAndFollowEachOther)
{
    SdkFolder sdk;
    QN_BexaMediaSinkEncoder* w = make();
    ASSERT_EQ(0u, w->initialize(0));
    int32_t created = 0;
    ASSERT_EQ(0u, w->createAudioInput(44100, 1, &created));
    ASSERT_EQ(0u, w->startEncoding());
    /* 1.7, -1.7, 40000, -40000 -> 2, -1, 32767, -32768 (little endian). */
    const float loud[4] = {1.7f, -1.7f, 40000.0f, -40000.0f};
    EXPECT_EQ(0u, w->pushAudioSample(0, loud, 4));
    EXPECT_EQ(1u, recorded("audioPin.encodeSample 0 0 8 bytes 0200ffffff7f0080 => 0x0").size());
    m_wrapper->release();
}

TEST_F(WrapperTest, StereoPushesStartWhereThePreviousEnded)
{
    SdkFolder sdk;
    QN_BexaMediaSinkEncoder* w = described();
    ASSERT_EQ(0u, w->startEncoding());
    std::vector<float> values(441, 100.0f);
    EXPECT_EQ(0u, w->pushAudioSample(0, values.data(), 441));
    EXPECT_EQ(0u, w->pushAudioSample(3, values.data(), 441));
    EXPECT_EQ(1u, recorded("audioPin.encodeSample 0 5 882").size());
    EXPECT_EQ(1u, recorded("audioPin.encodeSample 5 10 882").size());
}

TEST_F(WrapperTest, PaddedPictureGoesOutCropped)
{
    SdkFolder sdk;
    QN_BexaMediaSinkEncoder* w = make();
    ASSERT_EQ(0u, w->initialize(0));
    int32_t created = 0;
    /* 6x4 picture in a 16-byte stride and 8 rows. */
    ASSERT_EQ(0u, w->createVideoInput(6, 4, 16, 8, 25.0, &created));
    ASSERT_EQ(0u, w->startEncoding());
    std::vector<uint8_t> picture(16 * 8 * 3 / 2);
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<uint8_t>(i * 7 + 1);
    std::vector<uint8_t> crop;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            crop.push_back(picture[y * 16 + x]);
    for (int plane = 0; plane < 2; ++plane)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                crop.push_back(picture[16 * 8 + plane * 8 * 4 + y * 8 + x]);
    ASSERT_EQ(36u, crop.size());
    uint32_t sum = 0;
    for (uint8_t b : crop)
        sum = sum * 31 + b;
    char digest[16];
    snprintf(digest, sizeof digest, "#%08x", sum);
    EXPECT_EQ(0u, w->pushVideoSample(80, picture.data(), static_cast<uint32_t>(picture.size())));
    EXPECT_EQ(1u, recorded(std::string("videoPin.encodeSample 80 90 36 ") + digest).size()) << psdk_record();
    /* A short picture is refused before any SDK call. */
    const size_t before = record().size();
    EXPECT_EQ(QN_BEXA_E_INVALIDARG, w->pushVideoSample(120, picture.data(), static_cast<uint32_t>(picture.size() - 1)));
    EXPECT_EQ(before, record().size());
}

TEST_F(WrapperTest, PushesAfterTheEndAreRefused)
{
    for (int withText = 0; withText < 2; ++withText) {
        SCOPED_TRACE(withText ? "error text" : "finished");
        psdk_reset();
        SdkFolder sdk;
        QN_BexaMediaSinkEncoder* w = described();
        if (withText)
            psdk_script("start", "E0;W300;L65280:Connection lost");
        ASSERT_EQ(0u, w->startEncoding());
        if (withText)
            psdk_drain();
        else
            ASSERT_EQ(0u, w->stopEncoding());
        float v[2] = {0, 0};
        std::vector<uint8_t> picture(176 * 144 * 3 / 2);
        EXPECT_EQ(QN_BEXA_E_JOB_ENDED, w->pushAudioSample(1000, v, 2));
        EXPECT_EQ(QN_BEXA_E_JOB_ENDED, w->pushVideoSample(1000, picture.data(), static_cast<uint32_t>(picture.size())));
        EXPECT_EQ(1, w->hasError());
        w->Release();
        m_wrapper = nullptr;
    }
}

TEST_F(WrapperTest, RefusedPushStepsAreLogged)
{
    struct Case {
        const char* fail;
        const char* logLine;
    };
    const Case cases[] = {{"allocator.getSample 4", "GetMediaSampleOfSize error"},
                          {"sample.setTime 0 0", "SetTime error"},
                          {"audioPin.encodeSample 0", "EncodeSample error"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fail);
        psdk_reset();
        SdkFolder sdk;
        QN_BexaMediaSinkEncoder* w = described();
        ASSERT_EQ(0u, w->startEncoding());
        psdk_fail(c.fail, static_cast<int32_t>(kSdkError));
        const int before = countLogged(c.logLine);
        float v[2] = {0, 0};
        EXPECT_EQ(kSdkError, w->pushAudioSample(0, v, 2));
        EXPECT_EQ(before + 1, countLogged(c.logLine));
        psdk_reset();
        w->Release();
        m_wrapper = nullptr;
    }
}

TEST_F(WrapperTest, FirstLogMessageIsKeptCutToTheBuffer)
{
    QN_BexaLogCapture* capture = new QN_BexaLogCapture();
    EXPECT_EQ("", capture->text());
    const std::string first(2000, 'x');
    capture->observer()->ops->onMessage(capture->observer(), 65280, first.c_str());
    capture->observer()->ops->onMessage(capture->observer(), 65280, "second");
    EXPECT_EQ(std::string(1023, 'x'), capture->text());
    capture->release();
}

/* ---- the job description ---- */

TEST_F(WrapperTest, InputsSetTheirPinsOnce)
{
    SdkFolder sdk;
    QN_BexaMediaSinkEncoder* w = make();
    ASSERT_EQ(0u, w->initialize(0));
    int32_t created = -1;
    EXPECT_EQ(QN_BEXA_E_INVALIDARG, w->createAudioInput(0, 2, &created));
    EXPECT_EQ(0u, w->createAudioInput(22050, 1, &created));
    EXPECT_EQ(1, created);
    EXPECT_EQ(0u, w->createAudioInput(44100, 2, &created));
    EXPECT_EQ(0, created);
    EXPECT_EQ(0u, w->createVideoInput(176, 144, 192, 160, 25.0, &created));
    EXPECT_EQ(1, created);
    EXPECT_EQ(0u, w->createVideoInput(176, 144, 192, 160, 25.0, &created));
    EXPECT_EQ(0, created);
    const std::vector<std::string> expected = {
        "input.getPin audioInputPin => 0x0", "audioPin.setEnable 1 => 0x0",
        "audioPin.setAudioFormat 22050 1032 1 => 0x0", "input.getPin videoInputPin => 0x0",
        "videoPin.setEnable 1 => 0x0", "videoPin.setVideoFormat 176 144 24 25 => 0x0"};
    std::vector<std::string> lines = record();
    auto at = std::find(lines.begin(), lines.end(), expected[0]);
    ASSERT_NE(lines.end(), at);
    EXPECT_EQ(expected, std::vector<std::string>(at, lines.end()));
}

TEST_F(WrapperTest, FileDestinationIsSetOnceEvenWhenRefused)
{
    SdkFolder sdk;
    QN_BexaMediaSinkEncoder* w = make();
    ASSERT_EQ(0u, w->initialize(0));
    psdk_fail("factory.createObject DESTINATION", static_cast<int32_t>(kSdkError));
    IFK_Properties* b = newBag();
    b->setString("fileName", "/tmp/a.xb");
    b->setString("bexaTempDir", "/tmp/t");
    EXPECT_EQ(0, w->hasDestination());
    EXPECT_EQ(kSdkError, w->setFileDestination(b));
    EXPECT_EQ(1, w->hasDestination());
    EXPECT_EQ(1u, recorded("factory.createObject DESTINATION {pluginType=s:fileDestination, "
                           "pluginName=s:qz-file-bexamedia, filename=s:/tmp/a.xb, tempDir=s:/tmp/t}")
                      .size());
    EXPECT_EQ(0u, w->setFileDestination(b));
    EXPECT_EQ(1u, recorded("factory.createObject DESTINATION").size());
    b->Release();
}

TEST_F(WrapperTest, ServerDestinationBagsFollowTheKind)
{
    const std::string push = "pluginType=s:pushServer, streamname=s:live.xb, password=s:, savePassword=b:0";
    const std::string connection = "address=s:none, transport=s:udp/unicast, allowResends=b:1, listenAddress=s:0, "
                                   "enableTCPReconnect=b:1, TCPReconnectInterval=i:30";
    const std::string fec = "fecPercent=i:0, fecOffset=i:0";
    struct Case {
        const char* kind;
        std::vector<std::pair<const char*, const char*>> keys;
        std::string bag;
        bool refuse;
    };
    const Case cases[] = {
        {"pullServer",
         {{"listenAddress", "automatic"}},
         "pluginType=s:pullServer, listenAddress=s:0, listenPort=i:3031, streamname=s:live.xb, password=s:, "
         "savePassword=b:0, serverTimeout=i:30, name=s:ObjectName",
         false},
        {"pullServer",
         {{"listenAddress", "10.0.0.2"}},
         "pluginType=s:pullServer, listenAddress=s:10.0.0.2, listenPort=i:3031, streamname=s:live.xb, password=s:, "
         "savePassword=b:0, serverTimeout=i:30, name=s:ObjectName",
         false},
        {"pushServerAccountBased",
         {},
         push + ", " + connection + ", " + fec + ", authType=s:account-based, port=i:80, username=s:, name=s:ObjectName",
         false},
        {"pushServerPasswordOnly",
         {{"transport", "UDP"}},
         push + ", address=s:none, transport=s:tcp, allowResends=b:1, listenAddress=s:0, enableTCPReconnect=b:1, "
                "TCPReconnectInterval=i:30, " +
             fec + ", authType=s:single-password, port=i:3020, endPort=i:3050, name=s:ObjectName",
         false},
        {"pushServerMulticast",
         {{"multicastTTL", "7"}, {"TTL", "9"}},
         push + ", " + fec +
             ", authType=s:single-password, port=i:3020, endPort=i:3050, multicastAddress=s:none, multicastTTL=i:7, "
             "transport=s:udp/multicast, metadataResendInterval=i:3, name=s:ObjectName",
         false},
        {"pushServerMulticast",
         {{"TTL", "9"}, {"transport", "tcp"}},
         push + ", " + fec +
             ", authType=s:single-password, port=i:3020, endPort=i:3050, multicastAddress=s:none, multicastTTL=i:9, "
             "transport=s:tcp, metadataResendInterval=i:3, name=s:ObjectName",
         false},
        {"pushServerMulticast",
         {},
         push + ", " + fec +
             ", authType=s:single-password, port=i:3020, endPort=i:3050, multicastAddress=s:none, multicastTTL=i:3, "
             "transport=s:udp/multicast, metadataResendInterval=i:3, name=s:ObjectName",
         false},
        {"rtsp", {}, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.bag);
        psdk_reset();
        SdkFolder sdk;
        QN_BexaMediaSinkEncoder* w = make();
        ASSERT_EQ(0u, w->initialize(0));
        if (c.refuse)
            psdk_fail("factory.createObject DESTINATION", static_cast<int32_t>(kSdkError));
        IFK_Properties* b = newBag();
        b->setString("broadcastOutput", c.kind);
        for (const auto& k : c.keys) {
            if (std::strcmp(k.first, "multicastTTL") == 0 || std::strcmp(k.first, "TTL") == 0)
                b->setInt(k.first, std::atoi(k.second));
            else
                b->setString(k.first, k.second);
        }
        EXPECT_EQ(0u, w->setServerDestination(b));
        b->Release();
        const std::string bag = "{pluginName=s:qz-server-qsv" + (c.bag.empty() ? "" : ", " + c.bag) + "}";
        EXPECT_EQ(1u, recorded("factory.createObject DESTINATION " + bag).size()) << psdk_record();
        EXPECT_EQ(1, w->hasDestination());
        EXPECT_EQ(c.refuse ? 0u : 1u, recorded("output.addDestination").size());
        w->Release();
        m_wrapper = nullptr;
    }
}

TEST_F(WrapperTest, ClipInformationIsWrittenInOrder)
{
    struct Case {
        const char* rating;
        const char* title;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"Older teens",
         "T\xc3\xa9",
         {"clip.set Title=s:T\x69 => 0x0", "clip.set Author=s:A => 0x0", "clip.set Copyright=s:C => 0x0",
          "clip.set Keywords=s:K => 0x0", "clip.set Description=s:D => 0x0", "clip.set Content Rating=i:4 => 0x0"}},
        {"older teens", "T", {}},
        {"3", "Bad \xff title", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rating);
        psdk_reset();
        SdkFolder sdk;
        QN_BexaMediaSinkEncoder* w = make();
        ASSERT_EQ(0u, w->initialize(0));
        IFK_Properties* b = newBag();
        b->setString("title", c.title);
        b->setString("author", "A");
        b->setString("copyright", "C");
        b->setString("mediaKeywords", "K");
        b->setString("description", "D");
        b->setString("mediaRating", c.rating);
        EXPECT_EQ(0u, w->setClipInfo(b));
        b->Release();
        std::vector<std::string> lines = recorded("clip.set");
        if (std::string(c.rating) == "older teens") {
            ASSERT_EQ(6u, lines.size());
            EXPECT_EQ("clip.set Content Rating=i:0 => 0x0", lines.back());
        } else if (c.expected.empty()) {
            EXPECT_TRUE(lines.empty());
        } else {
            /* U+00E9 becomes the 7-bit low byte of its code. */
            EXPECT_EQ(6u, lines.size());
            EXPECT_EQ("clip.set Author=s:A => 0x0", lines[1]);
            EXPECT_EQ(std::vector<std::string>(c.expected.begin() + 1, c.expected.end()),
                      std::vector<std::string>(lines.begin() + 1, lines.end()));
        }
        /* Set once. */
        b = newBag();
        EXPECT_EQ(0u, w->setClipInfo(b));
        b->Release();
        EXPECT_EQ(lines.size(), recorded("clip.set").size());
        w->Release();
        m_wrapper = nullptr;
    }
}

TEST_F(WrapperTest, AudiencesAndStreams)
{
    SdkFolder sdk;
    QN_BexaMediaSinkEncoder* w = described();
    QN_SdkRef<PSDK_Audience> first, second, found;
    ASSERT_EQ(0u, w->addAudience("first", first.out(), 300000, 310000));
    ASSERT_EQ(0u, w->addAudience("second", second.out(), 100000, 110000));
    EXPECT_EQ(1u, recorded("factory.createObject AUDIENCE {name=s:first, avgBitrate=i:300000, maxBitrate=i:310000}")
                      .size());
    ASSERT_EQ(0u, w->findAudience("second", found.out()));
    EXPECT_EQ(second.get(), found.get());
    ASSERT_EQ(0u, w->findAudience("Second", found.out()));
    EXPECT_FALSE(found);

    int32_t index = -1;
    ASSERT_EQ(0u, w->setVideoStreamSettings(first.get(), 1, "smooth", "cbr", "bx9", "medium", 30, 1, 0, 25.0, 10.0,
                                            1400, 4.0, &index));
    EXPECT_EQ(0, index);
    ASSERT_EQ(0u, w->setVideoStreamSettings(second.get(), 1, "sharp", "cbr", "bx9", "medium", 30, 1, 0, 25.0, 10.0,
                                            1200, 4.0, &index));
    EXPECT_EQ(1, index);
    /* The list's settings are written once. */
    EXPECT_EQ(1u, recorded("audienceSettings.set videoMode=s:smooth").size());
    EXPECT_EQ(0u, recorded("audienceSettings.set videoMode=s:sharp").size());
    ASSERT_EQ(0u, w->setAudioStreamSettings(first.get(), "BXVA", 2, 1, 2, 1400));
    EXPECT_EQ(1u, recorded("audienceSettings.set audioMode=s:voice").size());
    EXPECT_EQ(1u, recorded("factory.createObject STREAM {pluginType=s:audioStream, "
                           "pluginName=s:qz-audiocodec-bexaaudio, codecName=s:BXVA, codecFlavor=i:2}")
                      .size());

    QN_SdkRef<PSDK_Stream> stream;
    EXPECT_EQ(1, w->findStream(first.get(), "audioStream", stream.out()));
    EXPECT_EQ(1, w->findStream(first.get(), "videoStream", stream.out()));
    EXPECT_EQ(0, w->findStream(second.get(), "audioStream", stream.out()));

    /* The list's "disableAudio" hides the audio streams. */
    QN_SdkRef<PSDK_Output> output;
    QN_SdkRef<PSDK_AudienceList> list;
    QN_SdkRef<PSDK_Bag> settings;
    ASSERT_EQ(0, SDK_CALL(w->job(), getOutput, 0, output.out()));
    ASSERT_EQ(0, SDK_CALL(output.get(), getAudienceList, list.out()));
    ASSERT_EQ(0, SDK_CALL(list.get(), getSettings, settings.out()));
    SDK_CALL(settings.get(), setBool, "disableAudio", 1);
    EXPECT_EQ(0, w->findStream(first.get(), "audioStream", stream.out()));
    EXPECT_EQ(1, w->findStream(first.get(), "videoStream", stream.out()));
    SDK_CALL(settings.get(), setBool, "disableVideo", 1);
    EXPECT_EQ(0, w->findStream(first.get(), "videoStream", stream.out()));
}

TEST_F(WrapperTest, LiveJobsRunOnePass)
{
    for (int32_t live = 0; live < 2; ++live) {
        psdk_reset();
        SdkFolder sdk;
        QN_BexaMediaSinkEncoder* w = described(live);
        QN_SdkRef<PSDK_Audience> audience;
        ASSERT_EQ(0u, w->addAudience("a", audience.out(), 1, 1));
        int32_t index = 0;
        ASSERT_EQ(0u, w->setVideoStreamSettings(audience.get(), 2, "smooth", "cbr", "bx8", "medium", 30, 0, 0, 25.0,
                                                10.0, 1400, 4.0, &index));
        EXPECT_EQ(live ? 0 : 1, w->isTwoPass());
        audience.reset();
        w->Release();
        m_wrapper = nullptr;
    }
}

} // namespace
