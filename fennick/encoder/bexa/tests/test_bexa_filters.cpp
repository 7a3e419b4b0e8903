/* The BexaMedia output session, encoder filters, flavour table and preview
 * sinks over the recording stand-in, created through the component factory
 * as the session builder creates them. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "AU_BexaMediaOutputSession.h"
#include "BexaTestSupport.h"
#include "CFK_MediaTypes.h"
#include "CFK_Properties.h"
#include "ENC_BexaEncoders.h"
#include "ENC_Registration.h"
#include "ENC_TestHarness.h"

using namespace bexatest;

namespace {

const OS_Error kSdkError = 0x80041234u;

class BexaFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        logPath();
        psdk_reset();
        m_live = psdk_live_objects();
        ENC_RegisterEncoderFilters();
        m_factory = encMakeFactory();
        m_sdk = new SdkFolder();
        void* made = nullptr;
        ASSERT_EQ(0u, m_factory->createInstance(CLSID_QN_BexaMediaSinkEncoder, &made));
        m_hook = static_cast<QN_BexaMediaSinkEncoder*>(static_cast<IFK_Unknown*>(made));
    }
    void TearDown() override
    {
        for (IFK_Unknown* u : m_made)
            u->Release();
        FK_SafeRelease(m_hook);
        FK_SafeRelease(m_factory);
        delete m_sdk;
        psdk_drain();
        EXPECT_EQ(m_live, psdk_live_objects());
    }
    /* A bag with the hook and the given text entries. */
    IFK_Properties* bag(std::initializer_list<std::pair<const char*, const char*>> entries, bool hook = true)
    {
        IFK_Properties* b = encMakeBag(entries);
        if (hook)
            b->setPointer("bexaEncoderHook", static_cast<IFK_Unknown*>(m_hook));
        m_made.push_back(b);
        return b;
    }
    template <class T> T* component(const FK_GUID& classId, IFK_Properties* properties, OS_Error* result)
    {
        void* made = nullptr;
        *result = m_factory->createComponent(classId, properties, &made);
        if (made)
            m_made.push_back(static_cast<IFK_Unknown*>(made));
        return static_cast<T*>(made);
    }
    IFK_Filter* filter(IFK_Properties* properties)
    {
        OS_Error r = 1;
        IFK_Filter* f = component<IFK_Filter>(CLSID_Transform, properties, &r);
        EXPECT_EQ(0u, r);
        return f;
    }
    /* The hook's file destination, through a session stream. */
    void addFile(const char* name = "/tmp/out.xb")
    {
        IFK_Properties* b = bag({{"fileName", name}});
        ASSERT_EQ(0u, m_hook->setFileDestination(b));
    }
    IFK_MediaType* audioFloat(int32_t rate = 32000, int32_t channels = 2)
    {
        IFK_MediaType* t = makeAudioType(rate, channels, FK_SAMPLE_FLOAT, static_cast<uint32_t>(rate));
        m_made.push_back(t);
        return t;
    }
    IFK_MediaType* video25()
    {
        IFK_MediaType* t = makeVideo(25.0, 1000);
        m_made.push_back(t);
        return t;
    }
    IFK_MediaType* transform(IFK_Filter* f, IFK_MediaType* in, OS_Error expected = 0)
    {
        IFK_MediaType* out = nullptr;
        EXPECT_EQ(expected, f->TransformFormat(in, &out));
        if (out)
            m_made.push_back(out);
        return out;
    }

    IFK_ComponentFactory* m_factory = nullptr;
    QN_BexaMediaSinkEncoder* m_hook = nullptr;
    SdkFolder* m_sdk = nullptr;
    std::vector<IFK_Unknown*> m_made;
    int32_t m_live = 0;
};

/* ---- the flavour table ---- */

TEST(BexaFlavourTable, FamiliesIdentifiersAndRefusals)
{
    const struct {
        const char* family;
        int rows;
        int voice;
    } families[] = {{"BXVA", 4, 1}, {"BXMA", 34, 0}, {"BXMB", 12, 0}};
    int total = 0;
    for (const auto& f : families) {
        for (int n = 1; n <= f.rows + 1; ++n) {
            const std::string id = std::string(f.family) + std::to_string(n);
            const char* codec = nullptr;
            int32_t number = -1, voice = -1, rate = -1, sampleRate = -1;
            const OS_Error r = QN_GetBexaAudioFlavour(id.c_str(), &codec, &number, &voice, &rate, &sampleRate);
            if (n > f.rows) {
                EXPECT_EQ(1000u, r) << id;
                EXPECT_EQ(-1, number);
                continue;
            }
            ++total;
            ASSERT_EQ(0u, r) << id;
            EXPECT_STREQ(f.family, codec);
            EXPECT_EQ(n, number);
            EXPECT_EQ(f.voice, voice);
            EXPECT_GT(rate, 0);
            EXPECT_GE(sampleRate, 8000);
        }
    }
    EXPECT_EQ(50, total);
    int32_t rate = -1;
    EXPECT_EQ(0u, QN_GetBexaAudioFlavour("bxma20", nullptr, nullptr, nullptr, &rate, nullptr));
    EXPECT_EQ(0u, QN_GetBexaAudioFlavour(QN_BEXA_DEFAULT_AUDIO_FLAVOUR, nullptr, nullptr, nullptr, &rate, nullptr));
    int32_t untouched = -7;
    EXPECT_EQ(0u, QN_GetBexaAudioFlavour(nullptr, nullptr, &untouched, &untouched, &untouched, &untouched));
    EXPECT_EQ(-7, untouched);
    EXPECT_EQ(1000u, QN_GetBexaAudioFlavour("", nullptr, nullptr, nullptr, nullptr, nullptr));
}

/* ---- the output session ---- */

TEST_F(BexaFixture, SessionCreatesFileAndBroadcastStreams)
{
    OS_Error r = 1;
    IFK_Properties* sessionBag = bag({{"exportType", "BEXAMEDIA"}, {"fileName", "/tmp/session.xb"}, {"title", "T"}});
    IFK_OutputSession* session = component<IFK_OutputSession>(CLSID_OutputSession, sessionBag, &r);
    ASSERT_EQ(0u, r);
    ASSERT_NE(nullptr, session);
    EXPECT_EQ(OS_ERR_NOT_IMPLEMENTED, session->GetProperties(sessionBag));
    EXPECT_EQ(0u, session->GetError());

    IFK_OutputStream* stream = nullptr;
    EXPECT_EQ(FK_ERR_OUTPUT_TYPE, session->CreateOutputStream(bag({{"type", "rtp"}}, false), &stream));
    EXPECT_EQ(nullptr, stream);

    ASSERT_EQ(0u, session->CreateOutputStream(bag({{"type", "File"}, {"fileName", "/tmp/stream.xb"}}, false), &stream));
    m_made.push_back(stream);
    IFK_Properties* info = bag({}, false);
    ASSERT_EQ(0u, stream->GetInfo(info));
    EXPECT_STREQ("BexaMedia file output stream", info->getStringDefault("filterDescription", ""));
    EXPECT_EQ(0u, stream->WriteFormat(nullptr));
    /* The session's values win: its file name. */
    EXPECT_EQ(1u, recorded("factory.createObject DESTINATION {pluginType=s:fileDestination, "
                           "pluginName=s:qz-file-bexamedia, filename=s:/tmp/session.xb}")
                      .size());

    IFK_OutputStream* broadcast = nullptr;
    ASSERT_EQ(0u, session->CreateOutputStream(
                      bag({{"type", "Broadcast"}, {"broadcastOutput", "pullServer"}}, false), &broadcast));
    m_made.push_back(broadcast);
    ASSERT_EQ(0u, broadcast->GetInfo(info));
    EXPECT_STREQ("BexaMedia broadcast output stream", info->getStringDefault("filterDescription", ""));
    EXPECT_EQ(0u, broadcast->WriteFormat(nullptr));
    /* Both destinations on the one job; the clip written once. */
    EXPECT_EQ(2u, recorded("output.addDestination").size());
    EXPECT_EQ(1u, recorded("clip.set Title=s:T").size());

    /* Samples do not pass through the streams. */
    CountingSample* sample = makeSample(8, 1234);
    sample->setFlags(1, 1);
    EXPECT_EQ(0u, stream->WriteSample(sample));
    EXPECT_EQ(0u, broadcast->WriteSample(sample));
    EXPECT_EQ(1234, sample->getTime());
    EXPECT_EQ(8u, sample->getSize());
    EXPECT_EQ(1, sample->getAttribute(0));
    sample->Release();
    EXPECT_EQ(0u, session->Close());
}

TEST_F(BexaFixture, FileStreamWithoutFileNameSetsNothing)
{
    OS_Error r = 1;
    IFK_OutputSession* session =
        component<IFK_OutputSession>(CLSID_OutputSession, bag({{"exportType", "bexaMedia"}}), &r);
    ASSERT_EQ(0u, r);
    IFK_OutputStream* stream = nullptr;
    ASSERT_EQ(0u, session->CreateOutputStream(bag({{"type", "file"}}, false), &stream));
    m_made.push_back(stream);
    const size_t before = record().size();
    EXPECT_EQ(FK_ERR_NO_FILE_NAME, stream->WriteFormat(nullptr));
    EXPECT_EQ(before, record().size());
    EXPECT_EQ(0, m_hook->hasDestination());
}

TEST_F(BexaFixture, WithoutTheHookTheSessionRefusesAndFiltersCannotDescribe)
{
    const int asserts = countLogged("m_bexaEncoder");
    OS_Error r = 0;
    EXPECT_EQ(nullptr, component<IFK_OutputSession>(CLSID_OutputSession, bag({{"exportType", "bexaMedia"}}, false), &r));
    EXPECT_EQ(OS_ERR_NULL_POINTER, r);
    EXPECT_EQ(asserts + 1, countLogged("m_bexaEncoder"));

    IFK_Filter* audio = filter(bag({{"transformType", "bexaAudioEncoder"}, {"audienceName", "a"}}, false));
    IFK_Filter* video = filter(bag({{"transformType", "bexaVideoEncoder"}, {"audienceName", "a"}}, false));
    ASSERT_NE(nullptr, audio);
    ASSERT_NE(nullptr, video);
    transform(audio, audioFloat(), OS_ERR_NULL_POINTER);
    transform(video, video25(), OS_ERR_NULL_POINTER);
}

TEST_F(BexaFixture, VideoFilterRefusesAJobWithoutSdk)
{
    delete m_sdk;
    m_sdk = new SdkFolder(kNoMain);
    OS_Error r = 0;
    EXPECT_EQ(nullptr, component<IFK_Filter>(CLSID_Transform, bag({{"transformType", "bexaVideoEncoder"}}), &r));
    EXPECT_EQ(FK_ERR_PARTNER_JOB, r);
    /* The audio filter goes on; its description fails later. */
    IFK_Filter* audio = filter(bag({{"transformType", "bexaAudioEncoder"}, {"audienceName", "a"}}));
    ASSERT_NE(nullptr, audio);
    transform(audio, audioFloat(), OS_ERR_BAD_PARAMETER);
}

/* ---- the filters ---- */

TEST_F(BexaFixture, AudioFilterDescribesItsInputAudienceAndStream)
{
    IFK_Filter* f = filter(bag({{"transformType", "bexaAudioEncoder"}, {"audienceName", "low"},
                                {"latencyMode", "moderate"}, {"codecFlavor", "bxva2"}}));
    IFK_Properties* info = bag({}, false);
    ASSERT_EQ(0u, f->GetInfo(info));
    EXPECT_STREQ("bexaAudioEncoder", info->getStringDefault("filterName", ""));
    EXPECT_STREQ("Bexa audio encoder", info->getStringDefault("filterDescription", ""));

    IFK_MediaType* s16 = makeAudioType(32000, 2, FK_SAMPLE_S16);
    m_made.push_back(s16);
    transform(f, s16, FK_ERR_SAMPLE_FORMAT);
    IFK_MediaType* out = transform(f, audioFloat());
    ASSERT_NE(nullptr, out);
    IFK_StreamMediaType* stream = nullptr;
    ASSERT_EQ(0u, out->QueryInterface(IID_IFK_StreamMediaType, reinterpret_cast<void**>(&stream)));
    EXPECT_EQ(32000u, stream->getTimeScale());
    EXPECT_EQ(8000u, stream->getAvgBitrate());
    EXPECT_EQ(8000u, stream->getMaxBitrate());
    stream->Release();
    EXPECT_EQ(1u, recorded("audioPin.setAudioFormat 32000 1032 6").size());
    EXPECT_EQ(1u, recorded("factory.createObject AUDIENCE {name=s:low, avgBitrate=i:50000, maxBitrate=i:51000}").size());
    EXPECT_EQ(1u, recorded("audienceSettings.set audioMode=s:voice").size());
    EXPECT_EQ(1u, recorded("audienceSettings.set latencyMode=i:1").size());
    EXPECT_EQ(1u, recorded("audienceSettings.set maxPacketSize=i:1400").size());
    EXPECT_EQ(1u, recorded("factory.createObject STREAM {pluginType=s:audioStream, "
                           "pluginName=s:qz-audiocodec-bexaaudio, codecName=s:BXVA, codecFlavor=i:2}")
                      .size());
    /* The wrapper's event sink and this filter's collector. */
    EXPECT_EQ(2u, recorded("events.advise").size());
}

TEST_F(BexaFixture, AudioFilterRefusalsAndUnknownFlavour)
{
    IFK_Filter* nameless = filter(bag({{"transformType", "bexaAudioEncoder"}}));
    transform(nameless, audioFloat(), OS_ERR_BAD_PARAMETER);

    psdk_reset();
    IFK_Filter* f = filter(bag({{"transformType", "bexaAudioEncoder"}, {"audienceName", "a"}, {"latencyMode", "LOW"},
                                {"codecFlavor", "nothing"}}));
    IFK_MediaType* out = transform(f, audioFloat());
    ASSERT_NE(nullptr, out);
    IFK_StreamMediaType* stream = nullptr;
    ASSERT_EQ(0u, out->QueryInterface(IID_IFK_StreamMediaType, reinterpret_cast<void**>(&stream)));
    EXPECT_EQ(0u, stream->getAvgBitrate());
    EXPECT_EQ(0u, stream->getMaxBitrate());
    stream->Release();
    EXPECT_EQ(0u, recorded("factory.createObject STREAM").size());
    EXPECT_EQ(0u, recorded("audienceSettings.set latencyMode").size());
    EXPECT_EQ(1u, recorded("factory.createObject AUDIENCE {name=s:a, avgBitrate=i:50000, maxBitrate=i:51000}").size());

    /* Latency modes by name. */
    const struct {
        const char* mode;
        int value;
    } modes[] = {{"LOW", 2}, {"Moderate", 1}, {"high", 0}};
    for (const auto& m : modes) {
        SCOPED_TRACE(m.mode);
        psdk_reset();
        TearDown();
        m_made.clear();
        m_hook = nullptr;
        m_factory = nullptr;
        m_sdk = nullptr;
        SetUp();
        IFK_Filter* g = filter(bag({{"transformType", "bexaAudioEncoder"}, {"audienceName", "a"},
                                    {"latencyMode", m.mode}}));
        transform(g, audioFloat());
        EXPECT_EQ(1u, recorded("audienceSettings.set latencyMode=i:" + std::to_string(m.value)).size());
    }
}

TEST_F(BexaFixture, VideoFilterDefaultsAndNames)
{
    struct Case {
        std::vector<std::pair<const char*, const char*>> keys;
        std::string stream;
        std::string audience;
    };
    const Case cases[] = {
        {{},
         "{pluginType=s:videoStream, pluginName=s:qz-videocodec-bexavideo, codecName=s:bx8, "
         "encodingComplexity=s:medium, encodingType=s:cbr, quality=i:30, enableLossProtection=b:0, "
         "maxFrameRate=d:30, maxKeyFrameInterval=d:10, maxStartupLatency=d:4}",
         "{name=s:v, avgBitrate=i:1000000, maxBitrate=i:2000000}"},
        {{{"videoEncoder", "BEXAVIDEO9"}, {"rateControlMode", "VBR"}, {"bitRate", "300000"},
          {"maxBitRate", "400000"}, {"keyFramePeriodInMs", "2500"}, {"maxStartupLatency", "1500"},
          {"maxFrameRate", "12.5"}, {"lossProtection", "true"}, {"encodingComplexity", "high"}},
         "{pluginType=s:videoStream, pluginName=s:qz-videocodec-bexavideo, codecName=s:bx9, "
         "encodingComplexity=s:high, encodingType=s:vbrBitrate, quality=i:30, enableLossProtection=b:1, "
         "maxFrameRate=d:12.5, maxKeyFrameInterval=d:2.5, maxStartupLatency=d:1.5}",
         "{name=s:v, avgBitrate=i:300000, maxBitrate=i:400000}"},
        {{{"videoEncoder", "bexaVideo10"}},
         "{pluginType=s:videoStream, pluginName=s:qz-videocodec-bexavideo, codecName=s:bx10, "
         "encodingComplexity=s:medium, encodingType=s:cbr, quality=i:30, enableLossProtection=b:0, "
         "maxFrameRate=d:30, maxKeyFrameInterval=d:10, maxStartupLatency=d:4}",
         "{name=s:v, avgBitrate=i:1000000, maxBitrate=i:2000000}"},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stream);
        if (!first) {
            TearDown();
            m_made.clear();
            SetUp();
        }
        first = false;
        IFK_Properties* b = bag({{"transformType", "bexaVideoEncoder"}, {"audienceName", "v"}});
        for (const auto& k : c.keys)
            b->setText(k.first, k.second);
        IFK_Filter* f = filter(b);
        IFK_MediaType* out = transform(f, video25());
        ASSERT_NE(nullptr, out);
        EXPECT_EQ(1u, recorded("factory.createObject STREAM " + c.stream).size()) << psdk_record();
        EXPECT_EQ(1u, recorded("factory.createObject AUDIENCE " + c.audience).size());
        EXPECT_EQ(1u, recorded("audienceSettings.set videoMode=s:smooth").size());
        EXPECT_EQ(1u, recorded("videoPin.setVideoFormat 176 144 24 25").size());
        IFK_StreamMediaType* stream = nullptr;
        ASSERT_EQ(0u, out->QueryInterface(IID_IFK_StreamMediaType, reinterpret_cast<void**>(&stream)));
        EXPECT_EQ(90000u, stream->getTimeScale());
        EXPECT_EQ(176, stream->getWidth());
        EXPECT_EQ(144, stream->getHeight());
        EXPECT_DOUBLE_EQ(25.0, stream->getFrameRate());
        EXPECT_EQ(static_cast<uint32_t>(b->getIntDefault("bitRate", 1000000)), stream->getAvgBitrate());
        stream->Release();
        IFK_PreviewSource* preview = nullptr;
        ASSERT_EQ(0u, f->QueryInterface(IID_IFK_PreviewSource, reinterpret_cast<void**>(&preview)));
        IFK_MediaType* pf = nullptr;
        ASSERT_EQ(0u, preview->GetPreviewFormat(&pf));
        IFK_VideoMediaType* pv = nullptr;
        ASSERT_EQ(0u, pf->QueryInterface(IID_IFK_VideoMediaType, reinterpret_cast<void**>(&pv)));
        EXPECT_EQ(90000u, pv->getTimeScale());
        EXPECT_EQ(176, pv->getWidth());
        EXPECT_EQ(144, pv->getHeight());
        EXPECT_EQ(FK_PIXEL_YUV420, pv->getPixelFormat());
        pv->Release();
        pf->Release();
        preview->Release();
    }
}

TEST_F(BexaFixture, WithoutDestinationTheFiltersDoNothing)
{
    IFK_Filter* v = filter(bag({{"transformType", "bexaVideoEncoder"}, {"audienceName", "v"}}));
    IFK_Filter* a = filter(bag({{"transformType", "bexaAudioEncoder"}, {"audienceName", "v"}}));
    transform(v, video25());
    transform(a, audioFloat());
    const size_t before = record().size();
    EXPECT_EQ(0u, v->Start(0));
    EXPECT_EQ(0u, a->Start(0));
    std::vector<uint8_t> picture(176 * 144 * 3 / 2);
    IFK_MediaSample* s = encMakeSample(picture.data(), static_cast<uint32_t>(picture.size()), 40);
    EXPECT_EQ(0u, v->ProcessSample(s));
    s->Release();
    EXPECT_EQ(0u, v->Stop());
    EXPECT_EQ(0u, a->Stop());
    EXPECT_EQ(before, record().size());
}

TEST_F(BexaFixture, UnknownModeIsAPartnerFailure)
{
    IFK_Filter* v = filter(bag({{"transformType", "bexaVideoEncoder"}, {"audienceName", "v"}}));
    transform(v, video25());
    addFile();
    EXPECT_EQ(FK_ERR_PARTNER_JOB, v->Start(3));
    EXPECT_EQ(0u, recorded("job.start").size());
}

TEST_F(BexaFixture, TwoPassesPushAudioOnlyInTheSecond)
{
    IFK_Filter* v = filter(bag({{"transformType", "bexaVideoEncoder"}, {"audienceName", "v"}, {"numberOfPass", "2"}}));
    IFK_Filter* a = filter(bag({{"transformType", "bexaAudioEncoder"}, {"audienceName", "v"}}));
    transform(v, video25());
    transform(a, audioFloat(32000, 2));
    addFile();
    ASSERT_EQ(1, m_hook->isTwoPass());
    std::vector<uint8_t> picture(176 * 144 * 3 / 2);
    std::vector<float> sound(640);
    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE(pass);
        ASSERT_EQ(0u, v->Start(pass));
        ASSERT_EQ(0u, a->Start(pass));
        for (int i = 0; i < 3; ++i) {
            IFK_MediaSample* p = encMakeSample(picture.data(), static_cast<uint32_t>(picture.size()), i * 40);
            IFK_MediaSample* s = encMakeSample(sound.data(), static_cast<uint32_t>(sound.size() * 4), i * 320);
            EXPECT_EQ(0u, v->ProcessSample(p));
            EXPECT_EQ(0u, a->ProcessSample(s));
            p->Release();
            s->Release();
        }
        EXPECT_EQ(0u, v->Stop());
        EXPECT_EQ(0u, a->Stop());
    }
    EXPECT_EQ(1u, recorded("job.start").size());
    auto pushes = [](const char* pin) {
        int n = 0;
        for (const std::string& l : recorded(pin))
            n += l.find(" eos") == std::string::npos ? 1 : 0;
        return n;
    };
    /* Video in both passes, audio in the second only. */
    EXPECT_EQ(6, pushes("videoPin.encodeSample"));
    EXPECT_EQ(3, pushes("audioPin.encodeSample"));
    EXPECT_EQ(1u, recorded("audioPin.encodeSample 0 10 1280").size());
    EXPECT_EQ(1u, recorded("audioPin.encodeSample 20 30 1280").size());
}

TEST_F(BexaFixture, SampleTimesBecomeMillisecondsIn64Bits)
{
    IFK_Filter* v = filter(bag({{"transformType", "bexaVideoEncoder"}, {"audienceName", "v"}}));
    IFK_MediaType* in = makeVideo(25.0, 90000);
    m_made.push_back(in);
    transform(v, in);
    addFile();
    ASSERT_EQ(0u, v->Start(0));
    const int64_t t = int64_t(1) << 40;
    std::vector<uint8_t> picture(176 * 144 * 3 / 2);
    IFK_MediaSample* p = encMakeSample(picture.data(), static_cast<uint32_t>(picture.size()), t);
    EXPECT_EQ(0u, v->ProcessSample(p));
    p->Release();
    const int64_t ms = t * 1000 / 90000;
    EXPECT_EQ(1u, recorded("videoPin.encodeSample " + std::to_string(ms) + " " + std::to_string(ms + 10)).size());
    EXPECT_EQ(0u, v->Stop());
}

TEST_F(BexaFixture, VideoStatisticsComeFromTheSdk)
{
    psdk_set_statistics("videoStream",
                        "u:bitrate=250000;l:duration=4000;d:fps=24.996;d:preroll=2.5;l:time=3960;u:videoFrameQuality=80",
                        "u:bitrate=240000;d:minimumfps=20;d:fps=24.5;l:minimumfpstime=1200;l:time=3960;"
                        "u:minimumvideoFrameQuality=50");
    IFK_Filter* v = filter(bag({{"transformType", "bexaVideoEncoder"}, {"audienceName", "v"}}));
    transform(v, video25());
    IFK_EncoderStatistics* stats = nullptr;
    ASSERT_EQ(0u, v->QueryInterface(IID_IFK_EncoderStatistics, reinterpret_cast<void**>(&stats)));
    m_made.push_back(stats);
    CountingTarget target;
    ASSERT_EQ(0u, stats->SetStatisticsTarget(&target));

    /* Before any report: "maxFps" 0, nothing read. */
    IFK_Properties* out = bag({}, false);
    EXPECT_EQ(FK_ERR_FORMAT_NOT_ACCEPTED, stats->GetStatistics(out));
    EXPECT_EQ(0, out->getIntDefault("maxFps", -1));
    EXPECT_EQ(-1, out->getIntDefault("fps", -1));

    /* A progress event reads both bags and calls the target. */
    addFile();
    ASSERT_EQ(0u, v->Start(0));
    const int calls = target.calls;
    psdk_script("flush", "E6=40;E1");
    ASSERT_EQ(0u, v->Stop());
    psdk_drain();
    EXPECT_GT(target.calls, calls);
    EXPECT_EQ(1, countRecorded(".getCurrent => 0x0"));

    out = bag({}, false);
    EXPECT_EQ(0u, stats->GetStatistics(out));
    EXPECT_EQ(2500, out->getIntDefault("fps", 0));
    EXPECT_EQ(2000, out->getIntDefault("minFps", 0));
    EXPECT_EQ(2500, out->getIntDefault("maxFps", 0));
    EXPECT_EQ(2500, out->getIntDefault("videoLatency", 0));
    EXPECT_DOUBLE_EQ(2.5, out->getDoubleDefault("preroll", 0));
    EXPECT_EQ(250000, out->getInt64Default("bitrate", 0));
    EXPECT_EQ(80, out->getInt64Default("videoframeQuality", 0));
    EXPECT_DOUBLE_EQ(24.5, out->getDoubleDefault("lifetime_fps", 0));
    EXPECT_EQ(50, out->getInt64Default("lifetime_minVideoframeQuality", 0));
    EXPECT_EQ(1200, out->getInt64Default("lifetime_minFpsTime", 0));
    /* Entries the SDK did not give are left out. */
    int64_t absent = 0;
    EXPECT_FALSE(out->getInt64("lifetime_duration", &absent));
    EXPECT_EQ(0u, stats->SetStatisticsTarget(nullptr));
}

TEST_F(BexaFixture, AudioStatisticsLatencyAndLastRead)
{
    struct Case {
        const char* bitrate;
        const char* lifetimeTime;
        int latency;
        OS_Error result;
    };
    const Case cases[] = {{"32000", "l:time=5", 64, 0}, {"999", "l:time=5", 0, 0}, {"32000", "r1:time;l:time=5", 64,
                                                                                     FK_ERR_FORMAT_NOT_ACCEPTED}};
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.bitrate) + " " + c.lifetimeTime);
        if (!first) {
            TearDown();
            m_made.clear();
            SetUp();
        }
        first = false;
        psdk_set_statistics("audioStream", (std::string("u:bitrate=") + c.bitrate + ";d:preroll=1.5").c_str(),
                            c.lifetimeTime);
        IFK_Filter* a = filter(bag({{"transformType", "bexaAudioEncoder"}, {"audienceName", "a"}}));
        transform(a, audioFloat(32000, 2));
        addFile();
        IFK_EncoderStatistics* stats = nullptr;
        ASSERT_EQ(0u, a->QueryInterface(IID_IFK_EncoderStatistics, reinterpret_cast<void**>(&stats)));
        m_made.push_back(stats);
        CountingTarget target;
        stats->SetStatisticsTarget(&target);
        ASSERT_EQ(0u, a->Start(0));
        std::vector<float> sound(2048);
        IFK_MediaSample* s = encMakeSample(sound.data(), 2048 * 4, 0);
        EXPECT_EQ(0u, a->ProcessSample(s));
        s->Release();
        psdk_script("flush", "E6=99;E1");
        ASSERT_EQ(0u, a->Stop());
        psdk_drain();
        IFK_Properties* out = bag({}, false);
        EXPECT_EQ(c.result, stats->GetStatistics(out));
        EXPECT_EQ(c.latency, out->getIntDefault("audioLatency", -1));
        EXPECT_DOUBLE_EQ(1.5, out->getDoubleDefault("preroll", 0));
        EXPECT_EQ(5, out->getInt64Default("lifetime_time", 0));
        int64_t absent = 0;
        EXPECT_FALSE(out->getInt64("duration", &absent));
        stats->SetStatisticsTarget(nullptr);
    }
}

/* ---- preview sinks ---- */

class PreviewTest : public BexaFixture
{
protected:
    ENC_BexaPreviewSinks* sinks(bool video = true, int audiences = 1)
    {
        EXPECT_EQ(0u, m_hook->initialize(0));
        int32_t created = 0;
        if (video)
            EXPECT_EQ(0u, m_hook->createVideoInput(176, 144, 176, 144, 25.0, &created));
        for (int i = 0; i < audiences; ++i) {
            QN_SdkRef<PSDK_Audience> a;
            EXPECT_EQ(0u, m_hook->addAudience(("a" + std::to_string(i)).c_str(), a.out(), 1, 1));
        }
        m_sinks = new ENC_BexaPreviewSinks(m_hook->jobFactory(), m_hook->job(), m_hook->input());
        return m_sinks;
    }
    void TearDown() override
    {
        delete m_sinks;
        if (m_sink)
            m_sink->release();
        BexaFixture::TearDown();
    }
    ENC_BexaVideoPreviewSink* sink()
    {
        if (!m_sink)
            m_sink = new ENC_BexaVideoPreviewSink(nullptr);
        return m_sink;
    }
    ENC_BexaPreviewSinks* m_sinks = nullptr;
    ENC_BexaVideoPreviewSink* m_sink = nullptr;
};

TEST_F(PreviewTest, TableHoldsNineteen)
{
    ENC_BexaPreviewSinks* s = sinks();
    for (int i = 0; i < 19; ++i)
        EXPECT_EQ(0u, s->add(sink())) << i;
    EXPECT_EQ(QN_BEXA_E_FAIL, s->add(sink()));
    s->removeAll();
    EXPECT_EQ(QN_BEXA_E_OUTOFMEMORY, s->add(nullptr));
}

TEST_F(PreviewTest, EncodedPointRegistersAtTheFirstAudienceOnce)
{
    ENC_BexaPreviewSinks* s = sinks(true, 2);
    ASSERT_EQ(0u, s->add(sink()));
    EXPECT_EQ(0u, s->setup(3));
    const std::vector<std::string> registered = recorded("audience");
    std::vector<std::string> lines;
    for (const std::string& l : record())
        if (l.find(".registerSink") != std::string::npos || l.find(".getPreviewDefaults") != std::string::npos)
            lines.push_back(l);
    ASSERT_EQ(2u, lines.size()) << psdk_record();
    EXPECT_NE(std::string::npos, lines[1].find(".registerSink {previewSinkPosition=i:200, "
                                               "MediaFormat=s:UncompressedVideo, videoColorFormat=i:0, "
                                               "videoFrameWidth=i:176, videoFrameHeight=i:144, sinkUpdateInterval=l:0} "
                                               "=> 0x0"));
    const std::string audience = lines[1].substr(0, lines[1].find('.'));
    s->removeAll();
    EXPECT_EQ(1u, recorded(audience + ".unregisterSink => 0x0").size());
}

TEST_F(PreviewTest, NoVideoRegistersNothingAtTheEncodedPoint)
{
    ENC_BexaPreviewSinks* s = sinks(false);
    ASSERT_EQ(0u, s->add(sink()));
    EXPECT_EQ(0u, s->setup(3));
    EXPECT_EQ(0, countRecorded(".registerSink"));
    EXPECT_EQ(QN_BEXA_E_NO_VIDEO, s->setup(1));
    EXPECT_EQ(0, countRecorded(".registerSink"));
}

TEST_F(PreviewTest, InputPointsUsePositionsZeroAndHundred)
{
    for (int point = 1; point <= 2; ++point) {
        SCOPED_TRACE(point);
        if (point == 2) {
            TearDown();
            m_made.clear();
            m_sinks = nullptr;
            m_sink = nullptr;
            SetUp();
        }
        ENC_BexaPreviewSinks* s = sinks();
        QN_BexaPreviewSinkBase* base = new ENC_BexaVideoPreviewSink(nullptr);
        ASSERT_EQ(0u, s->add(base));
        base->release();
        EXPECT_EQ(0u, s->setup(point));
        EXPECT_EQ(1u, recorded(std::string("input.registerSink {previewSinkPosition=i:") +
                               (point == 1 ? "0" : "100"))
                          .size())
            << psdk_record();
    }
}

TEST_F(PreviewTest, FilterHandsThePicturesOn)
{
    IFK_Filter* v = filter(bag({{"transformType", "bexaVideoEncoder"}, {"audienceName", "v"}}));
    transform(v, video25());
    addFile();
    IFK_PreviewSource* preview = nullptr;
    ASSERT_EQ(0u, v->QueryInterface(IID_IFK_PreviewSource, reinterpret_cast<void**>(&preview)));
    m_made.push_back(preview);
    ASSERT_EQ(0u, v->Start(0));
    EXPECT_EQ(1, countRecorded(".registerSink {previewSinkPosition=i:200"));

    /* No receiver: only the log line. */
    const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    const int logged = countLogged("Preview:  OnSample start 120, end 160 - size = 6");
    psdk_preview_picture(bytes, 6, 120, 160);
    EXPECT_EQ(logged + 1, countLogged("Preview:  OnSample start 120, end 160 - size = 6"));

    RecordingReceiver* receiver = new RecordingReceiver();
    receiver->AddRef();
    ASSERT_EQ(0u, preview->SetPreviewOutput(receiver));
    psdk_preview_picture(bytes, 6, 200, 240);
    ASSERT_EQ(1u, receiver->samples().size());
    const Delivered d = receiver->samples()[0];
    EXPECT_EQ(200, d.time);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 6), d.bytes);
    EXPECT_EQ(static_cast<uint32_t>(FK_SAMPLE_LENT), d.flags);

    /* Format changes: only colour formats other than 0 and 1 log the
     * informational line. */
    const char kInfo[] = "INFORMATIONAL:  Unable to create the video preview window.";
    const int infos = countLogged(kInfo);
    psdk_preview_format(0, 176, 144);
    psdk_preview_format(1, 176, 144);
    EXPECT_EQ(infos, countLogged(kInfo));
    psdk_preview_format(2, 176, 144);
    EXPECT_EQ(infos + 1, countLogged(kInfo));
    EXPECT_GE(countLogged("Preview:  OnFormatChanged(format=2, videowidth=176, videoheight=144)"), 1);

    ASSERT_EQ(0u, v->Stop());
    EXPECT_EQ(1, countRecorded(".unregisterSink => 0x0"));
    ASSERT_EQ(0u, preview->SetPreviewOutput(nullptr));
    receiver->Release();
}

} // namespace
