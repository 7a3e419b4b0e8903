/* File source: importer choice, opening, the seek check and the streams. */
#include <gtest/gtest.h>

#include "FI_TestFakes.h"
#include "FI_TrackImporter.h"
#include "FK_ComponentRegistry.h"

namespace {

struct Made
{
    OS_Error result;
    FI_QuirnFileSource* source;
};

Made makeSource(IFK_ComponentFactory* factory, IFK_Properties* bag)
{
    OS_Error err = 0xDEAD;
    FI_QuirnFileSource* source = new FI_QuirnFileSource(factory, bag, &err);
    source->AddRef();
    return Made{err, source};
}

class FileSourceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::lock_guard<std::mutex> g(g_fakes.mutex);
        g_fakes.made.clear();
        g_fakes.opened.clear();
    }
    void TearDown() override { factory->Release(); }
    std::vector<std::string> made()
    {
        std::lock_guard<std::mutex> g(g_fakes.mutex);
        return g_fakes.made;
    }
    IFK_ComponentFactory* factory = makeFactory();
    qmtest::TempDir dir{"source"};
};

// Each test runs in its own process under ctest; this one must see the
// registries empty.
TEST_F(FileSourceTest, FactorySeamUntilRegistered)
{
    ASSERT_TRUE(writeYuvClip(dir.path(), "clip", 32, 32, 4, 25));
    IFK_Properties* bag = makeBag(dir.file("clip.hdr").c_str());
    void* out = nullptr;
    EXPECT_EQ(1004u, factory->createComponent(CLSID_FileSource, bag, &out));
    Made direct = makeSource(factory, bag);
    EXPECT_EQ(1004u, direct.result);
    direct.source->Release();

    ASSERT_EQ(0u, FI_RegisterFileSources());
    ASSERT_EQ(0u, factory->createComponent(CLSID_FileSource, bag, &out));
    IFK_Unknown* component = static_cast<IFK_Unknown*>(out);
    void* source = nullptr;
    ASSERT_EQ(0u, component->QueryInterface(IID_IFK_Source, &source));
    int32_t count = 0;
    static_cast<IFK_Source*>(source)->GetStreamCount(FK_STREAM_ANY, &count);
    EXPECT_EQ(1, count);
    static_cast<IFK_Source*>(source)->Release();
    component->Release();
    bag->Release();
}

TEST_F(FileSourceTest, ImporterChoice)
{
    registerFakeImporters();
    static const char kRaw[] = "rawYuvFake";
    static const char kComposite[] = "compositeFake";
    FI_RegisterImporter("rawYuv", makeFake<kRaw>, nullptr);
    FI_RegisterImporter("composite", makeFake<kComposite>, makeFake<kComposite>);
    struct Case
    {
        const char* fileName;
        const char* importLibrary;
        OS_Error result;
        std::vector<std::string> made;
    };
    const std::vector<Case> cases = {
        {"clip", nullptr, 0, {"DirectShowVideo", "DirectShowAudio"}},
        {"folder.d/clip", "AUTOMATIC", 0, {"DirectShowVideo", "DirectShowAudio"}},
        {"x.MOV", nullptr, 0, {"QuickTimeVideo", "QuickTimeAudio"}},
        {"x.3gp", "automatic", 0, {"QuickTimeVideo", "QuickTimeAudio"}},
        {"x.avi", nullptr, 0, {"DirectShowVideo", "DirectShowAudio"}},
        {"x.HDR", nullptr, 0, {"rawYuvFake"}},
        {"x.avi", "videoforwindows", 0, {"VideoForWindowsVideo", "VideoForWindowsAudio"}},
        {"x.mp4", "mp4", 0, {"mp4"}},
        {"x.txt", "Composite", 0, {"compositeFake"}},
        {"x.avi", "bogus", 0xF0002, {}},
        {nullptr, "mp4", 0xF0003, {}},
    };
    for (const Case& c : cases) {
        SetUp();
        IFK_Properties* bag = makeBag(c.fileName, c.importLibrary);
        Made m = makeSource(factory, bag);
        EXPECT_EQ(c.result, m.result) << (c.fileName ? c.fileName : "(none)");
        EXPECT_EQ(c.made, made()) << (c.fileName ? c.fileName : "(none)");
        m.source->Release();
        bag->Release();
    }
}

TEST_F(FileSourceTest, DirectShowImporterIsRegisteredWithTheSources)
{
    ASSERT_EQ(0u, FI_RegisterFileSources());
    for (const char* name : {"x.avi", "noextension"}) {
        IFK_Properties* bag = makeBag(name);
        Made m = makeSource(factory, bag);
        EXPECT_NE(1004u, m.result) << name; /* the importer runs and fails on the missing file */
        EXPECT_NE(0u, m.result) << name;
        m.source->Release();
        bag->Release();
    }
    FI_ImporterMaker video = nullptr, audio = nullptr;
    ASSERT_EQ(0u, FI_LookupImporter("DirectShow", &video, &audio));
    EXPECT_NE(video, audio); /* two graphs unless onegraph */
    EXPECT_TRUE(video && audio);
    ASSERT_EQ(0u, FI_LookupImporter("mp4", &video, &audio));
    EXPECT_NE(nullptr, video);
    EXPECT_EQ(video, audio);
    EXPECT_EQ(1014u, FI_RegisterImporter("bogus", nullptr, nullptr));
}

TEST_F(FileSourceTest, SeekCheckOnlyWithBothTimes)
{
    registerFakeImporters();
    // A start time alone is not checked, even for an importer that cannot seek.
    IFK_Properties* bag = makeBag("x.avi", nullptr, 5, -1);
    Made m = makeSource(factory, bag);
    EXPECT_EQ(0u, m.result);
    m.source->Release();
    bag->Release();

    bag = makeBag("x.avi", nullptr, 5, 10);
    testing::internal::CaptureStdout();
    m = makeSource(factory, bag);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(1000u, m.result);
    EXPECT_NE(std::string::npos, log.find("[error:QuirnFileSource] Video track is not seekable!")) << log;
    m.source->Release();
    bag->Release();

    // Raw YUV has no audio importer: it fails whenever both times are given.
    ASSERT_EQ(0u, FI_RegisterFileSources());
    ASSERT_TRUE(writeYuvClip(dir.path(), "clip", 32, 32, 400, 25));
    bag = makeBag(dir.file("clip.hdr").c_str(), nullptr, 5, 10);
    testing::internal::CaptureStdout();
    m = makeSource(factory, bag);
    log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(1000u, m.result);
    EXPECT_NE(std::string::npos, log.find("[info:QuirnFileSource] Video track is seekable!")) << log;
    EXPECT_NE(std::string::npos, log.find("[error:QuirnFileSource] Audio track is not seekable!")) << log;
    m.source->Release();
    bag->Release();
}

TEST_F(FileSourceTest, RawYuvStreams)
{
    ASSERT_EQ(0u, FI_RegisterFileSources());
    ASSERT_TRUE(writeYuvClip(dir.path(), "clip", 48, 32, 9, 25));
    IFK_Properties* bag = makeBag(dir.file("clip.hdr").c_str());
    Made m = makeSource(factory, bag);
    ASSERT_EQ(0u, m.result);
    IFK_Source* source = m.source;
    int32_t count = -1;
    struct Count { int32_t kind, expected; };
    for (const Count c : {Count{0, 1}, Count{1, 1}, Count{2, 0}, Count{7, 0}}) {
        EXPECT_EQ(0u, source->GetStreamCount(c.kind, &count));
        EXPECT_EQ(c.expected, count) << c.kind;
    }
    IFK_SourceStream* stream = nullptr;
    EXPECT_EQ(1014u, source->GetStream(FK_STREAM_AUDIO, 0, &stream));
    EXPECT_EQ(1014u, source->GetStream(FK_STREAM_ANY, 1, &stream));
    EXPECT_EQ(1014u, source->GetStream(FK_STREAM_VIDEO, 1, &stream));
    EXPECT_EQ(1014u, source->GetStream(5, 0, &stream));
    ASSERT_EQ(0u, source->GetStream(FK_STREAM_ANY, 0, &stream));
    IFK_SourceStream* video = nullptr;
    ASSERT_EQ(0u, source->GetStream(FK_STREAM_VIDEO, 0, &video));
    EXPECT_EQ(stream, video);
    video->Release();

    CFK_Properties* info = new CFK_Properties();
    info->AddRef();
    ASSERT_EQ(0u, stream->GetInfo(info));
    EXPECT_STREQ("fileTrackImporter", info->getStringDefault("filterName", ""));
    EXPECT_STREQ("Track importer", info->getStringDefault("filterDescription", ""));
    EXPECT_STREQ("Video track", info->getStringDefault("streamName", ""));
    EXPECT_DOUBLE_EQ(10.0 / 25.0, info->getDoubleDefault("duration", 0));
    EXPECT_EQ(1, info->getBoolDefault("seekable", 0));
    info->Release();

    IFK_MediaType* format = nullptr;
    ASSERT_EQ(0u, stream->GetFormat(&format));
    void* itf = nullptr;
    ASSERT_EQ(0u, format->QueryInterface(IID_IFK_VideoMediaType, &itf));
    IFK_VideoMediaType* v = static_cast<IFK_VideoMediaType*>(itf);
    EXPECT_EQ(48, v->getWidth());
    EXPECT_EQ(32, v->getHeight());
    EXPECT_EQ(FK_PIXEL_YUV420, v->getPixelFormat());
    EXPECT_EQ(48, v->getStride());
    EXPECT_EQ(32, v->getPlaneHeight());
    EXPECT_EQ(1000u, v->getTimeScale());
    EXPECT_DOUBLE_EQ(25.0, v->getFrameRate());
    v->Release();
    format->Release();
    for (const char* id : {"stream", "element", "graph"}) {
        const FK_GUID& iid = id[0] == 's' ? IID_IFK_SourceStream
                             : id[0] == 'e' ? IID_IFK_SourceStreamElement
                                            : IID_IFK_GraphElement;
        void* p = nullptr;
        EXPECT_EQ(0u, stream->QueryInterface(iid, &p)) << id;
        static_cast<IFK_SourceStream*>(p)->Release();
    }
    stream->Release();
    m.source->Release();
    bag->Release();
}

TEST_F(FileSourceTest, TwoTracksAndTheirMediaTypes)
{
    registerFakeImporters();
    FakeImporter* fake = new FakeImporter("mp4");
    fake->video.pixelFormat = QN_FRAME_RGB24_PADDED;
    fake->videoWidth = 101;
    fake->video.times = {0, 40, 80};
    g_nextFake = fake;
    IFK_Properties* bag = makeBag("x.mp4", "mp4");
    Made m = makeSource(factory, bag);
    ASSERT_EQ(0u, m.result);
    IFK_SourceStream* first = nullptr;
    IFK_SourceStream* second = nullptr;
    ASSERT_EQ(0u, m.source->GetStream(FK_STREAM_ANY, 0, &first));
    ASSERT_EQ(0u, m.source->GetStream(FK_STREAM_ANY, 1, &second));
    FI_TrackImporter* v = static_cast<FI_TrackImporter*>(first);
    FI_TrackImporter* a = static_cast<FI_TrackImporter*>(second);
    EXPECT_TRUE(v->isVideo());
    EXPECT_FALSE(a->isVideo());
    EXPECT_DOUBLE_EQ(4.0 / 25.0, v->getDuration());
    EXPECT_DOUBLE_EQ(8001.0 / 8000.0, a->getDuration());
    IFK_MediaType* format = nullptr;
    ASSERT_EQ(0u, first->GetFormat(&format));
    EXPECT_EQ(304, static_cast<IFK_VideoMediaType*>(format)->getStride());
    EXPECT_EQ(FK_PIXEL_RGB24, static_cast<IFK_VideoMediaType*>(format)->getPixelFormat());
    format->Release();
    ASSERT_EQ(0u, second->GetFormat(&format));
    EXPECT_EQ(FK_SAMPLE_FLOAT, static_cast<IFK_AudioMediaType*>(format)->getSampleFormat());
    EXPECT_EQ(8000, static_cast<IFK_AudioMediaType*>(format)->getSampleRate());
    format->Release();
    // The one importer lives on in the streams.
    EXPECT_EQ(2, fake->refCount());
    first->Release();
    second->Release();
    m.source->Release();
    bag->Release();

    struct Layout { int32_t track; OS_Error result; int32_t pixelFormat, stride; };
    for (const Layout l : {Layout{QN_FRAME_RGB24, 0, FK_PIXEL_RGB24, 48}, Layout{QN_FRAME_RGB32, 0, FK_PIXEL_RGB32, 64},
                           Layout{3, 1004, 0, 0}}) {
        fake = new FakeImporter("mp4");
        fake->video.pixelFormat = l.track;
        fake->audio.present = false;
        g_nextFake = fake;
        bag = makeBag("x.mp4", "mp4");
        m = makeSource(factory, bag);
        EXPECT_EQ(l.result, m.result) << l.track;
        if (m.result == 0) {
            ASSERT_EQ(0u, m.source->GetStream(FK_STREAM_VIDEO, 0, &first));
            first->GetFormat(&format);
            EXPECT_EQ(l.stride, static_cast<IFK_VideoMediaType*>(format)->getStride());
            EXPECT_EQ(l.pixelFormat, static_cast<IFK_VideoMediaType*>(format)->getPixelFormat());
            EXPECT_EQ(0, static_cast<IFK_VideoMediaType*>(format)->getPlaneHeight());
            format->Release();
            first->Release();
        }
        m.source->Release();
        bag->Release();
    }
}

TEST_F(FileSourceTest, FailedOpenRemovesOnlyThatTrack)
{
    registerFakeImporters();
    FakeImporter* video = new FakeImporter("DirectShowVideo");
    video->openResult = 5;
    g_nextFake = video;
    IFK_Properties* bag = makeBag("clip.avi");
    Made m = makeSource(factory, bag);
    ASSERT_EQ(0u, m.result);
    int32_t count = 0;
    m.source->GetStreamCount(FK_STREAM_ANY, &count);
    EXPECT_EQ(1, count);
    m.source->GetStreamCount(FK_STREAM_AUDIO, &count);
    EXPECT_EQ(1, count);
    m.source->Release();

    // No usable track at all: 1000.
    FakeImporter* both = new FakeImporter("mp4");
    both->openResult = 5;
    g_nextFake = both;
    IFK_Properties* mp4 = makeBag("x.mp4", "mp4");
    m = makeSource(factory, mp4);
    EXPECT_EQ(1000u, m.result);
    m.source->Release();
    mp4->Release();
    bag->Release();
}

} // namespace
