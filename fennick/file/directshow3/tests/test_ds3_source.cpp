// The file-source library's source and tracks over real files: formats,
// stream tables, delivery against ffmpeg's own decode, time ranges, audio
// cuts, error aborts and the branch choices of the playback graph.
#include "CFK_Properties.h"
#include "DS_TestFixtures.h"
#include "FI_DirectShow3FileSource.h"
#include "FK_ComponentRegistry.h"
#include "IFK_ComponentFactory.h"
#include "OS_Config.h"
#include "OS_Time.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

using namespace dsvane3;
using dstest::fixtures;

namespace {

IFK_ComponentFactory* makeFactory()
{
    IFK_FactoryHandle* handle = FK_CreateComponentFactory();
    void* f = nullptr;
    handle->QueryInterface(IID_IFK_ComponentFactory, &f);
    handle->Release();
    return static_cast<IFK_ComponentFactory*>(f);
}

std::string fixture(const char* name, const char* args)
{
    auto& f = const_cast<dstest::Fixtures&>(fixtures());
    f.make(name, args);
    return f(name);
}

std::string v64() { return fixture("v64.avi", "-f lavfi -i testsrc=size=64x48:rate=25 -t 2 -c:v mjpeg"); }
std::string stereoWav()
{
    return fixture("stereo.wav", "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 1 -ac 2 -c:a pcm_s16le");
}

struct Received {
    int64_t time;
    uint32_t size;
    bool end, lent;
    int32_t a2, a3;
};

/* Keeps what every sample carried; an optional hook runs on each. */
class Recorder : public IFK_SampleReceiver {
public:
    OS_Error QueryInterface(const FK_GUID&, void** out) override
    {
        *out = nullptr;
        return FK_E_NOINTERFACE;
    }
    int32_t AddRef() override { return ++refs; }
    int32_t Release() override { return --refs; }
    OS_Error Receive(IFK_MediaSample* s) override
    {
        std::lock_guard<std::mutex> g(lock);
        const bool end = s->testFlags(FK_SAMPLE_END_OF_STREAM);
        samples.push_back({s->getTime(), s->getSize(), end, s->testFlags(FK_SAMPLE_LENT) != 0, s->getAttribute(2),
                           s->getAttribute(3)});
        if (!end && s->getData())
            data.append(static_cast<const char*>(s->getData()), s->getSize());
        if (hook)
            hook(s);
        return 0;
    }
    std::vector<Received> got()
    {
        std::lock_guard<std::mutex> g(lock);
        return samples;
    }
    bool ended()
    {
        std::lock_guard<std::mutex> g(lock);
        return !samples.empty() && samples.back().end;
    }
    std::atomic<int32_t> refs{1};
    std::mutex lock;
    std::vector<Received> samples;
    std::string data;
    std::function<void(IFK_MediaSample*)> hook;
};

/* An opened source with its first video and audio streams. */
struct Opened {
    IFK_ComponentFactory* factory = makeFactory();
    FI_DirectShow3FileSource* source = nullptr;
    int result = -1;
    explicit Opened(const std::string& file, bool withName = true)
    {
        CFK_Properties* bag = new CFK_Properties();
        bag->AddRef();
        if (withName)
            bag->setString("fileName", file.c_str());
        source = new FI_DirectShow3FileSource(factory, bag, &result);
        source->AddRef();
        bag->Release();
    }
    ~Opened()
    {
        source->Release();
        factory->Release();
    }
    FI_DirectShow3Track* stream(int kind, unsigned index)
    {
        IFK_SourceStream* s = nullptr;
        if (source->GetStream(kind, index, &s) != 0)
            return nullptr;
        s->Release(); /* the source keeps one */
        return static_cast<FI_DirectShow3Track*>(s);
    }
    /* Plays every handed-out stream into its recorder to the end. */
    void play(Recorder* video, Recorder* audio, double start = 0, double stop = -1)
    {
        FI_DirectShow3Track* v = stream(1, 0);
        FI_DirectShow3Track* a = stream(2, 0);
        for (auto [t, r] : {std::pair{v, video}, std::pair{a, audio}})
            if (t && r) {
                t->SetOutput(r);
                t->SetTimeRange(start, stop);
                t->Start(0);
            }
        ASSERT_EQ(0u, source->Start(0));
        for (int i = 0; i < 3000; ++i) {
            if ((!video || !v || video->ended()) && (!audio || !a || audio->ended()))
                break;
            OS_Sleep(10);
        }
        source->Stop(0);
        for (auto t : {v, a})
            if (t) {
                t->Stop();
                t->SetOutput(nullptr);
            }
    }
};

std::string ffmpegDecode(const std::string& file, const std::string& map)
{
    return qmtest::run("ffmpeg -v error -i " + file + " " + map + " -").out;
}

/* Pictures arrive bottom-up; ffmpeg writes them top-down. */
std::string flipRows(const std::string& pictures, int row, int height)
{
    std::string out(pictures.size(), 0);
    const size_t picture = static_cast<size_t>(row) * height;
    for (size_t p = 0; p + picture <= pictures.size(); p += picture)
        for (int r = 0; r < height; ++r)
            memcpy(&out[p + static_cast<size_t>(r) * row], &pictures[p + static_cast<size_t>(height - 1 - r) * row], row);
    return out;
}

struct ConfigKey {
    const char* key;
    ConfigKey(const char* k, const char* v) : key(k) { OS_ConfigSet(k, v); }
    ~ConfigKey() { OS_ConfigSet(key, ""); }
};

} // namespace

TEST(DirectShow3SourceTest, OpeningFailuresGiveTheirCodes)
{
    ASSERT_TRUE(fixtures().ok);
    EXPECT_EQ(0xF0003, Opened("", false).result);
    EXPECT_EQ(1003, Opened("/nonexistent/clip.avi").result);
    qmtest::TempDir dir;
    qmtest::writeFile(dir.file("junk.avi"), std::string(4096, 'x'));
    EXPECT_EQ(1003, Opened(dir.file("junk.avi")).result);
    /* A FIFO cannot seek: refused at once, without waiting for a writer. */
    ASSERT_EQ(0, mkfifo(dir.file("pipe.avi").c_str(), 0600));
    EXPECT_EQ(1003, Opened(dir.file("pipe.avi")).result);
}

TEST(DirectShow3SourceTest, StreamTablesAndFormats)
{
    Opened both(fixtures()("clip.mp4"));
    ASSERT_EQ(0, both.result);
    int32_t n = -1;
    const std::pair<int, int> counts[] = {{0, 2}, {1, 1}, {2, 1}, {3, 0}};
    for (auto [kind, want] : counts) {
        EXPECT_EQ(0u, both.source->GetStreamCount(kind, &n));
        EXPECT_EQ(want, n) << kind;
    }
    FI_DirectShow3Track* v = both.stream(1, 0);
    FI_DirectShow3Track* a = both.stream(2, 0);
    ASSERT_TRUE(v && a);
    EXPECT_EQ(v, both.stream(0, 0));
    EXPECT_EQ(a, both.stream(0, 1));
    IFK_SourceStream* s = nullptr;
    for (auto [kind, index] : {std::pair{1, 1}, {2, 1}, {0, 2}, {3, 0}, {-1, 0}})
        EXPECT_EQ(1014u, both.source->GetStream(kind, index, &s)) << kind << "," << index;
    void* itf = nullptr;
    EXPECT_EQ(0u, v->QueryInterface(IID_IFK_GraphElement, &itf));
    v->Release();
    EXPECT_EQ(FK_E_NOINTERFACE, v->QueryInterface(IID_IFK_Filter, &itf));

    IFK_MediaType* t = nullptr;
    ASSERT_EQ(0u, v->GetFormat(&t));
    auto* vt = static_cast<IFK_VideoMediaType*>(t);
    EXPECT_EQ(176, vt->getWidth());
    EXPECT_EQ(FK_PIXEL_RGB24, vt->getPixelFormat());
    EXPECT_EQ(-528, vt->getStride());
    EXPECT_DOUBLE_EQ(25.0, vt->getFrameRate());
    EXPECT_EQ(10000000u, vt->getTimeScale());
    t->Release();
    ASSERT_EQ(0u, a->GetFormat(&t));
    auto* at = static_cast<IFK_AudioMediaType*>(t);
    EXPECT_EQ(44100, at->getSampleRate());
    EXPECT_EQ(2, at->getChannels());
    EXPECT_EQ(FK_SAMPLE_S16, at->getSampleFormat());
    t->Release();
    CFK_Properties info;
    info.AddRef();
    ASSERT_EQ(0u, v->GetInfo(&info));
    EXPECT_STREQ("fileTrackImporter", info.getStringDefault("filterName", ""));
    EXPECT_STREQ("Video track", info.getStringDefault("streamName", ""));
    EXPECT_TRUE(info.getBoolDefault("seekable", 0));

    /* 2.0 s at 25 fps: 50 frames, reported as 51 / 25 s; 64 wide: rows of 192. */
    Opened small(v64());
    ASSERT_EQ(0, small.result);
    FI_DirectShow3Track* sv = small.stream(1, 0);
    ASSERT_TRUE(sv);
    EXPECT_NEAR(2.04, sv->duration(), 1e-9);
    ASSERT_EQ(0u, sv->GetFormat(&t));
    EXPECT_EQ(-192, static_cast<IFK_VideoMediaType*>(t)->getStride());
    t->Release();
    EXPECT_EQ(1014u, small.source->GetStream(0, 1, &s));

    /* Audio only: no video stream, the audio is stream 0. */
    Opened tone(fixtures()("tone.wav"));
    ASSERT_EQ(0, tone.result);
    EXPECT_EQ(0u, tone.source->GetStreamCount(1, &n));
    EXPECT_EQ(0, n);
    EXPECT_EQ(tone.stream(2, 0), tone.stream(0, 0));
    EXPECT_EQ(1014u, tone.source->GetStream(0, 1, &s));

    /* pcm_u8: sample format 1. */
    Opened u8(fixtures()("clip.avi"));
    ASSERT_EQ(0, u8.result);
    ASSERT_EQ(0u, u8.stream(2, 0)->GetFormat(&t));
    EXPECT_EQ(FK_SAMPLE_U8, static_cast<IFK_AudioMediaType*>(t)->getSampleFormat());
    t->Release();
}

TEST(DirectShow3SourceTest, DeliversWhatFfmpegDecodesThenOneEnd)
{
    const std::string file = fixtures()("clip.mp4");
    Opened o(file);
    ASSERT_EQ(0, o.result);
    Recorder video, audio;
    o.play(&video, &audio);
    const auto vs = video.got();
    ASSERT_EQ(26u, vs.size()); /* 25 pictures and the end */
    EXPECT_EQ(0, vs[0].time);
    for (size_t i = 0; i + 1 < vs.size(); ++i) {
        EXPECT_TRUE(vs[i].lent);
        EXPECT_EQ(-1, vs[i].a2);
        EXPECT_EQ(-1, vs[i].a3);
        EXPECT_FALSE(vs[i].end);
    }
    EXPECT_TRUE(vs.back().end);
    EXPECT_EQ(vs[vs.size() - 2].time, vs.back().time);
    const std::string want = ffmpegDecode(file, "-map 0:v:0 -fps_mode passthrough -vf scale=in_color_matrix=bt709 -f rawvideo -pix_fmt bgr24");
    ASSERT_FALSE(want.empty());
    EXPECT_TRUE(flipRows(video.data, 528, 144) == want);
    const auto as = audio.got();
    ASSERT_GE(as.size(), 2u);
    EXPECT_EQ(1, std::count_if(as.begin(), as.end(), [](const Received& r) { return r.end; }));
    EXPECT_TRUE(as.back().end);
    EXPECT_TRUE(audio.data == ffmpegDecode(file, "-map 0:a:0 -f s16le"));

    /* Nothing before Start, nothing after the end. */
    FI_DirectShow3Track* v = o.stream(1, 0);
    Recorder late;
    v->SetOutput(&late);
    uint8_t px[16] = {};
    EXPECT_EQ(1, v->deliver(0, px, sizeof(px), -1, -1));
    v->SetOutput(nullptr);
    EXPECT_TRUE(late.got().empty());
}

/* The graph's renderers run against the grabber's timestamp-following
 * clock; every picture and every sound buffer still arrives, with its time. */
TEST(DirectShow3SourceTest, GraphRunsAgainstItsTimestampFollowingClock)
{
    const std::string file = fixtures()("clip.mp4");
    Opened o(file);
    ASSERT_EQ(0, o.result);
    FI_DirectShowGrabber* grabber = o.source->grabber();
    ds::DS_ReferenceClock* clock = grabber->graph()->syncSource();
    ASSERT_TRUE(clock != nullptr) << "the graph runs without a reference clock";
    EXPECT_EQ(static_cast<ds::DS_ReferenceClock*>(grabber->clock()), clock);
    clock->Release();

    Recorder video, audio;
    o.play(&video, &audio);
    const auto vs = video.got();
    ASSERT_EQ(26u, vs.size()); /* 25 pictures and the end */
    for (size_t i = 0; i + 1 < vs.size(); ++i)
        EXPECT_EQ(static_cast<int64_t>(i) * 400000, vs[i].time) << "picture " << i;
    const std::string sound = ffmpegDecode(file, "-map 0:a:0 -f s16le");
    ASSERT_FALSE(sound.empty());
    EXPECT_TRUE(audio.data == sound) << audio.data.size() << " bytes of " << sound.size();
    /* Each sound buffer starts where the ones before it end (44100 Hz,
     * 4 bytes a frame), within a tenth of a millisecond. */
    const auto as = audio.got();
    ASSERT_GE(as.size(), 2u);
    int64_t frames = 0;
    for (const Received& r : as) {
        if (r.end)
            break;
        EXPECT_NEAR(static_cast<double>(frames) * 1e7 / 44100.0, static_cast<double>(r.time), 1000.0)
            << "after " << frames << " frames";
        frames += r.size / 4;
    }
    /* The renderers waited for the clock: it reached the last picture's time. */
    ds::REFERENCE_TIME now = 0;
    grabber->clock()->GetTime(&now);
    EXPECT_GE(now - grabber->graph()->runStart(), vs[vs.size() - 2].time);
}

TEST(DirectShow3SourceTest, TimeRangesEndAndStartTheStreams)
{
    const std::string file = fixtures()("clip.mp4");
    {
        Opened o(file);
        Recorder video, audio;
        o.play(&video, &audio, 0, 0.5);
        const auto vs = video.got();
        ASSERT_FALSE(vs.empty());
        EXPECT_TRUE(vs.back().end);
        for (const Received& r : vs) {
            if (!r.end) {
                EXPECT_LT(r.time, 5000000);
            }
        }
        EXPECT_EQ(13u, vs.size() - 1); /* 0 to 0.48 s */
        /* Audio stops at 0.5 s in whole sample frames. */
        EXPECT_TRUE(audio.ended());
        EXPECT_EQ(0u, audio.data.size() % 4);
        EXPECT_EQ(22050u * 4, audio.data.size());
    }
    {
        Opened o(file);
        Recorder video;
        o.play(&video, nullptr, 0.5, -1);
        const auto vs = video.got();
        ASSERT_GE(vs.size(), 2u);
        /* The first picture that begins at or after the start time. */
        EXPECT_GE(vs[0].time, 5000000);
        EXPECT_LT(vs[0].time, 5000000 + 400000);
        EXPECT_TRUE(vs.back().end);
    }
}

/* Pictures a second long, a jump of 30 s in their times (a recorder that
 * writes no pictures while the picture is still), a second more: a cut
 * that starts in the jump starts with the picture shown there, from the
 * start time; one that stops in it shows the last picture at the
 * pictures' rate up to the stop. */
TEST(DirectShow3SourceTest, ACutInAStretchWithoutNewPicturesShowsThePictureBeforeIt)
{
    const std::string file = fixtures()("jump.mkv");
    {
        Opened o(file);
        Recorder video;
        o.play(&video, nullptr, 10.0, 31.5);
        const auto vs = video.got();
        ASSERT_EQ(15u, vs.size()); /* the picture of 0.96 s, those of 31 to 31.48 s and the end */
        EXPECT_EQ(100000000, vs[0].time);
        for (size_t i = 1; i + 1 < vs.size(); ++i)
            EXPECT_EQ(310000000 + static_cast<int64_t>(i - 1) * 400000, vs[i].time) << "picture " << i;
        EXPECT_TRUE(vs.back().end);
    }
    {
        Opened o(file);
        Recorder video;
        o.play(&video, nullptr, 0.48, 2.0);
        const auto vs = video.got();
        ASSERT_EQ(39u, vs.size()); /* 0.48 to 0.96 s, the last again from 1 to 1.96 s, and the end */
        for (size_t i = 0; i + 1 < vs.size(); ++i)
            EXPECT_EQ(4800000 + static_cast<int64_t>(i) * 400000, vs[i].time) << "picture " << i;
        EXPECT_TRUE(vs.back().end);
        const size_t bytes = video.data.size() / (vs.size() - 1);
        for (size_t i = 13; i + 1 < vs.size(); ++i)
            EXPECT_TRUE(video.data.compare(i * bytes, bytes, video.data, 12 * bytes, bytes) == 0) << "picture " << i;
    }
}

TEST(DirectShow3SourceTest, StopReleasesABranchWaitingForTheOtherAtOnce)
{
    /* The pictures go to a slow consumer, so the audio branch runs its five
     * seconds ahead and waits there. A stop must not let the pictures catch
     * up first (seconds of this consumer): each branch ends where it is. */
    const std::string file = fixture("long.mkv", "-f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i "
                                                 "sine=frequency=300:sample_rate=8000 -t 10 -c:v mjpeg -c:a pcm_s16le");
    Opened o(file);
    ASSERT_EQ(0, o.result);
    Recorder video, audio;
    video.hook = [](IFK_MediaSample*) { std::this_thread::sleep_for(std::chrono::milliseconds(100)); };
    FI_DirectShow3Track* v = o.stream(1, 0);
    FI_DirectShow3Track* a = o.stream(2, 0);
    ASSERT_TRUE(v && a);
    for (auto [t, r] : {std::pair{v, &video}, std::pair{a, &audio}}) {
        t->SetOutput(r);
        t->SetTimeRange(0, -1);
        t->Start(0);
    }
    ASSERT_EQ(0u, o.source->Start(0));
    auto lastTime = [](Recorder& r) {
        const auto got = r.got();
        return got.empty() ? int64_t(-1) : got.back().time;
    };
    for (int i = 0; i < 3000 && lastTime(audio) < 50000000; ++i)
        OS_Sleep(10);
    ASSERT_GE(lastTime(audio), 50000000) << "the audio never got five seconds ahead";
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(0u, o.source->Stop(0));
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun).count();
    // The stop does not wait for the video to catch up (the picture times
    // say so); the bound only tells it from a hang, with room for load.
    EXPECT_LT(took, 20000);
    EXPECT_LT(lastTime(video), 20000000);
    for (auto t : {v, a}) {
        t->Stop();
        t->SetOutput(nullptr);
    }
}

TEST(DirectShow3SourceTest, AudioCutKeepsWholeSampleFrames)
{
    Opened o(stereoWav());
    ASSERT_EQ(0, o.result);
    FI_DirectShow3Track* a = o.stream(2, 0);
    ASSERT_TRUE(a);
    Recorder r;
    a->SetOutput(&r);
    a->SetTimeRange(0, 2.0);
    a->Start(0);
    std::vector<uint8_t> buf(17640);
    a->deliver(19900000, buf.data(), 17640, -1, -1); /* 0.1 s from 0.1 s before the stop */
    a->deliver(19899900, buf.data(), 17640, -1, -1); /* 100,100 units before: 1,765.76 bytes */
    a->deliver(20000000, buf.data(), 17640, -1, -1); /* at the stop: the end */
    a->deliver(20400000, buf.data(), 17640, -1, -1); /* after the end: dropped */
    const auto got = r.got();
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ(1764u, got[0].size);
    EXPECT_EQ(1764u, got[1].size);
    EXPECT_TRUE(got[2].end);
    EXPECT_EQ(19899900, got[2].time);
    EXPECT_EQ(0u, a->Stop());
    a->SetOutput(nullptr);
}

TEST(DirectShow3SourceTest, ErrorAbortEndsEveryTrack)
{
    Opened o(fixtures()("clip.mp4"));
    ASSERT_EQ(0, o.result);
    Recorder video, audio;
    ds::DS_Graph* graph = o.source->grabber()->graph();
    std::atomic<bool> posted{false};
    video.hook = [&](IFK_MediaSample*) {
        if (!posted.exchange(true))
            graph->testErrorAbort(ds::E_FAIL);
    };
    FI_DirectShow3Track* v = o.stream(1, 0);
    FI_DirectShow3Track* a = o.stream(2, 0);
    v->SetOutput(&video);
    a->SetOutput(&audio);
    v->Start(0);
    a->Start(0);
    ASSERT_EQ(0u, o.source->Start(0));
    for (int i = 0; i < 1000 && !(video.ended() && audio.ended()); ++i)
        OS_Sleep(10);
    EXPECT_TRUE(video.ended());
    EXPECT_TRUE(audio.ended());
    EXPECT_EQ(1, std::count_if(video.samples.begin(), video.samples.end(), [](auto& r) { return r.end; }));
    /* The aborted run is not started again as if it were running. */
    EXPECT_EQ(1000u, o.source->Start(0));
    EXPECT_EQ(0xF0009u, v->Stop());
    EXPECT_EQ(0xF0009u, a->Stop());
    o.source->Stop(0);
    v->SetOutput(nullptr);
    a->SetOutput(nullptr);
}

TEST(DirectShow3SourceTest, GraphChoosesItsBranches)
{
    const std::string mkv = fixtures()("three.mkv");
    const std::string second = ffmpegDecode(mkv, "-map 0:a:1 -f s16le");
    const std::string first = ffmpegDecode(mkv, "-map 0:a:0 -f s16le");
    ASSERT_FALSE(second.empty());
    ASSERT_TRUE(first != second);
    const std::pair<const char*, const std::string*> cases[] = {{"1", &second}, {"5", &first}, {"-1", &first}};
    for (auto [index, want] : cases) {
        ConfigKey k("preferredAudioTrackNumber", index);
        Opened o(mkv);
        ASSERT_EQ(0, o.result);
        Recorder audio;
        o.play(nullptr, &audio);
        EXPECT_TRUE(audio.data == *want) << index;
    }
    {
        /* Every audio renderer becomes a track; only the first is handed out. */
        ConfigKey k("multipleInput", "true");
        Opened o(mkv);
        ASSERT_EQ(0, o.result);
        int32_t n = 0;
        o.source->GetStreamCount(2, &n);
        EXPECT_EQ(3, n);
        o.source->GetStreamCount(0, &n);
        EXPECT_EQ(4, n);
        IFK_SourceStream* s = nullptr;
        EXPECT_EQ(1014u, o.source->GetStream(2, 1, &s));
    }
    {
        /* A decoder giving UYVY only goes through the colour converter. */
        ds::DS_Graph::testSetVideoOutputOnly(ds::MEDIASUBTYPE_UYVY);
        Opened o(fixtures()("clip.mp4"));
        ds::DS_Graph::testSetVideoOutputOnly(ds::GUID_NULL);
        ASSERT_EQ(0, o.result);
        ds::DS_Filter* converter = nullptr;
        ASSERT_EQ(ds::S_OK, o.source->grabber()->graph()->FindFilterByName("Color Space Converter", &converter));
        ds::DS_Pin* in = converter->findPin(ds::PINDIR_INPUT);
        ds::AM_MEDIA_TYPE mt{};
        ASSERT_EQ(ds::S_OK, in->ConnectionMediaType(&mt));
        EXPECT_TRUE(mt.subtype == ds::MEDIASUBTYPE_UYVY);
        DS_FreeMediaType(&mt);
        in->Release();
        converter->Release();
        Recorder video;
        o.play(&video, nullptr);
        EXPECT_EQ(26u, video.got().size());
    }
}

TEST(DirectShow3SourceTest, LibraryExportsTheSource)
{
    /* By path from the program's folder, as the system loads it (a bare
       name would depend on whose search path the loader applies). */
    void* lib = dlopen("./libdsvane3.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(lib) << dlerror();
    auto create = reinterpret_cast<FK_CreateDirectShow3FileSourceFn>(dlsym(lib, "createDirectShow3FileSource"));
    ASSERT_TRUE(create);
    EXPECT_EQ(nullptr, dlsym(lib, "OS_Init")); /* its own OS layer stays inside */
    IFK_ComponentFactory* factory = makeFactory();
    CFK_Properties* bag = new CFK_Properties();
    bag->AddRef();
    bag->setString("fileName", fixtures()("clip.avi").c_str());
    int result = -1;
    IFK_Source* source = create(factory, bag, &result);
    ASSERT_TRUE(source);
    source->AddRef();
    EXPECT_EQ(0, result);
    int32_t n = 0;
    source->GetStreamCount(0, &n);
    EXPECT_EQ(2, n);
    source->Release();
    bag->Release();
    factory->Release();
    dlclose(lib);
}
