// The "amr" and "rawmp4" sources: frame tables, times, seeking, and units
// compared with ffprobe's packets.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FI_Importer.h"
#include "FI_TestFakes.h"
#include "FK_Guid.h"
#include "IFK_MediaType.h"
#include "UT_AMRFrames.h"
#include "UT_AMRInputStream.h"

namespace {

struct Unit
{
    int64_t time;
    bool end;
    bool sync;
    int32_t offset;
    std::string data;
};

class UnitReceiver : public IFK_SampleReceiver
{
public:
    OS_Error QueryInterface(const FK_GUID& iid, void** out) override
    {
        if (FK_IsEqualGUID(iid, IID_IUnknown) || FK_IsEqualGUID(iid, IID_IFK_SampleReceiver)) {
            AddRef();
            *out = static_cast<IFK_SampleReceiver*>(this);
            return 0;
        }
        *out = nullptr;
        return FK_E_NOINTERFACE;
    }
    int32_t AddRef() override { return ++m_refs; }
    int32_t Release() override
    {
        const int32_t n = --m_refs;
        if (n == 0)
            delete this;
        return n;
    }
    OS_Error Receive(IFK_MediaSample* s) override
    {
        std::lock_guard<std::mutex> g(mutex);
        units.push_back(Unit{s->getTime(), s->testFlags(FK_SAMPLE_END_OF_STREAM) != 0,
                             s->testFlags(FK_SAMPLE_SYNC) != 0, s->getAttribute(1),
                             std::string(static_cast<const char*>(s->getData()) ? static_cast<const char*>(s->getData()) : "",
                                         s->getData() ? s->getSize() : 0)});
        return 0;
    }
    std::vector<Unit> waitForEnd()
    {
        waitFor([&] {
            std::lock_guard<std::mutex> g(mutex);
            return !units.empty() && units.back().end;
        });
        std::lock_guard<std::mutex> g(mutex);
        return units;
    }
    std::mutex mutex;
    std::vector<Unit> units;

private:
    std::atomic<int32_t> m_refs{0};
};

struct CompressedSourceTest : ::testing::Test
{
    void SetUp() override { ASSERT_EQ(0u, FI_RegisterFileSources()); }
    void TearDown() override { factory->Release(); }
    IFK_Source* open(const std::string& file, const char* library, OS_Error* err)
    {
        IFK_Properties* bag = makeBag(file.c_str(), library);
        void* out = nullptr;
        *err = factory->createComponent(CLSID_FileSource, bag, &out);
        bag->Release();
        if (*err != 0)
            return nullptr;
        void* source = nullptr;
        static_cast<IFK_Unknown*>(out)->QueryInterface(IID_IFK_Source, &source);
        static_cast<IFK_Unknown*>(out)->Release();
        return static_cast<IFK_Source*>(source);
    }
    std::vector<Unit> run(IFK_SourceStream* stream, double start = 0)
    {
        UnitReceiver* r = new UnitReceiver();
        r->AddRef();
        stream->SetOutput(r);
        stream->SetTimeRange(start, -1);
        EXPECT_EQ(0u, stream->Start(0));
        std::vector<Unit> units = r->waitForEnd();
        stream->Stop();
        stream->SetOutput(nullptr);
        r->Release();
        return units;
    }
    IFK_ComponentFactory* factory = makeFactory();
    qmtest::TempDir dir{"compressed"};
};

TEST(AMRInputStream, FrameTables)
{
    const int32_t nb[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, -1, -1, -1, -1, -1, -1, 0};
    const int32_t wb[16] = {17, 23, 32, 36, 40, 46, 50, 58, 60, 5, -1, -1, -1, -1, 0, 0};
    for (int t = 0; t < 16; ++t) {
        EXPECT_EQ(nb[t], UT_AMRInputStream::payloadLength(false, t)) << t;
        EXPECT_EQ(wb[t], UT_AMRInputStream::payloadLength(true, t)) << t;
    }
}

/* A stored sample of several AMR frames (a 3GP sample may hold up to 15)
 * walked frame by frame: each frame's place and size from its header byte,
 * SID and NO_DATA told apart from speech, and a frame whose type has no
 * size or whose payload is cut short taking the rest. */
struct AmrWalk
{
    const char* name;
    bool wideband;
    std::vector<int> types;     // header frame types, each followed by its payload
    size_t cut;                 // bytes cut off the end
    std::vector<size_t> sizes;  // expected frame sizes, header byte included
    std::vector<bool> comfort;
};

class AMRFrames : public testing::TestWithParam<AmrWalk>
{
};

TEST_P(AMRFrames, WalkSamplesOfSeveralFrames)
{
    const AmrWalk& c = GetParam();
    std::vector<uint8_t> data;
    for (int type : c.types) {
        data.push_back(static_cast<uint8_t>(type << 3 | 0x04));
        const int32_t payload = UT_AMRInputStream::payloadLength(c.wideband, type);
        data.insert(data.end(), static_cast<size_t>(payload > 0 ? payload : payload < 0 ? 7 : 0), 0x5A);
    }
    data.resize(data.size() - c.cut);
    size_t at = 0, offset = 0;
    UT_AMRFrame frame;
    std::vector<size_t> sizes;
    std::vector<bool> comfort;
    while (UT_NextAMRFrame(data.data(), data.size(), c.wideband, &at, &frame)) {
        EXPECT_EQ(offset, frame.offset);
        offset += frame.size;
        sizes.push_back(frame.size);
        comfort.push_back(frame.comfort);
    }
    EXPECT_EQ(data.size(), at);
    EXPECT_EQ(c.sizes, sizes);
    EXPECT_EQ(c.comfort, comfort);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AMRFrames,
    testing::Values(AmrWalk{"nb_speech_sid_nodata", false, {7, 8, 15, 0}, 0, {32, 6, 1, 13}, {false, true, true, false}},
                    AmrWalk{"wb_sid_lost_nodata", true, {9, 14, 15, 8}, 0, {6, 1, 1, 61}, {true, false, true, false}},
                    AmrWalk{"nb_cut_short", false, {8, 7}, 5, {6, 27}, {true, false}},
                    AmrWalk{"nb_cut_sid", false, {7, 8}, 2, {32, 4}, {false, false}},
                    AmrWalk{"nb_reserved_type", false, {2, 12, 7}, 0, {16, 40}, {false, false}}),
    [](const testing::TestParamInfo<AmrWalk>& info) { return std::string(info.param.name); });

TEST_F(CompressedSourceTest, AmrNarrowbandTimesSeekAndEnd)
{
    const std::string amr = dir.file("clip.amr");
    std::string body = "#!AMR\n";
    for (int i = 0; i < 50; ++i)
        body += std::string(1, '\x3C') + std::string(31, static_cast<char>(i));
    ASSERT_TRUE(qmtest::writeFile(amr, body));
    OS_Error err = 0;
    IFK_Source* source = open(amr, "amr", &err);
    ASSERT_EQ(0u, err);
    int32_t count = -1;
    source->GetStreamCount(0, &count);
    EXPECT_EQ(0, count);
    source->GetStreamCount(3, &count);
    EXPECT_EQ(1, count);
    IFK_SourceStream* stream = nullptr;
    EXPECT_EQ(1014u, source->GetStream(3, 1, &stream));
    ASSERT_EQ(0u, source->GetStream(3, 0, &stream));
    IFK_MediaType* type = nullptr;
    ASSERT_EQ(0u, stream->GetFormat(&type));
    void* itf = nullptr;
    ASSERT_EQ(0u, type->QueryInterface(IID_IFK_StreamMediaType, &itf));
    IFK_StreamMediaType* st = static_cast<IFK_StreamMediaType*>(itf);
    EXPECT_EQ(8000u, st->getTimeScale());
    EXPECT_EQ(199, st->getObjectType());
    EXPECT_EQ(12200u, st->getAvgBitrate());
    const void* info = nullptr;
    uint32_t length = 0;
    st->getDecoderInfo(&info, &length);
    EXPECT_EQ(std::string("\0\0\0\0\0\x81\xFF\0\x01", 9), std::string(static_cast<const char*>(info), length));
    st->Release();
    type->Release();

    std::vector<Unit> units = run(stream);
    ASSERT_EQ(51u, units.size());
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(i * 160, units[i].time);
        EXPECT_TRUE(units[i].sync);
        EXPECT_EQ(body.substr(6 + i * 32, 32), units[i].data);
    }
    EXPECT_EQ(8000, units[50].time);
    units = run(stream, 1.0);
    ASSERT_FALSE(units.empty());
    EXPECT_EQ(7840, units[0].time);
    stream->Release();
    source->Release();

    // A frame of type 9 ends the thread without an end of stream.
    ASSERT_TRUE(qmtest::writeFile(amr, "#!AMR\n" + std::string(1, '\x3C') + std::string(31, '\0') + "\x4C" +
                                           std::string(40, '\0')));
    source = open(amr, "amr", &err);
    ASSERT_EQ(0u, err);
    ASSERT_EQ(0u, source->GetStream(3, 0, &stream));
    UnitReceiver* r = new UnitReceiver();
    r->AddRef();
    stream->SetOutput(r);
    ASSERT_EQ(0u, stream->Start(0));
    // The first unit arrives; the thread then ends at the bad frame, so a
    // while later there is still nothing more.
    waitFor(
        [&] {
            std::lock_guard<std::mutex> g(r->mutex);
            return !r->units.empty();
        },
        30000);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stream->Stop();
    {
        std::lock_guard<std::mutex> g(r->mutex);
        ASSERT_EQ(1u, r->units.size());
        EXPECT_FALSE(r->units[0].end);
    }
    stream->SetOutput(nullptr);
    r->Release();
    stream->Release();
    source->Release();

    ASSERT_TRUE(qmtest::writeFile(amr, "#!AMR-X\nxxxxxxx"));
    EXPECT_EQ(nullptr, open(amr, "amr", &err));
    EXPECT_EQ(1005u, err);
}

TEST_F(CompressedSourceTest, AmrWidebandSteps)
{
    const std::string amr = dir.file("wb.amr");
    std::string body = "#!AMR-WB\n";
    for (int t : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 14, 15})
        body += std::string(1, static_cast<char>(t << 3 | 4)) +
                std::string(static_cast<size_t>(UT_AMRInputStream::payloadLength(true, t)), '\x55');
    ASSERT_TRUE(qmtest::writeFile(amr, body));
    OS_Error err = 0;
    IFK_Source* source = open(amr, "amr", &err);
    ASSERT_EQ(0u, err);
    IFK_SourceStream* stream = nullptr;
    ASSERT_EQ(0u, source->GetStream(3, 0, &stream));
    IFK_MediaType* type = nullptr;
    stream->GetFormat(&type);
    void* itf = nullptr;
    type->QueryInterface(IID_IFK_StreamMediaType, &itf);
    IFK_StreamMediaType* st = static_cast<IFK_StreamMediaType*>(itf);
    EXPECT_EQ(200, st->getObjectType());
    EXPECT_EQ(16000u, st->getTimeScale());
    const void* info = nullptr;
    uint32_t length = 0;
    st->getDecoderInfo(&info, &length);
    EXPECT_EQ(std::string("\0\0\0\0\0\x83\xFF\0\x01", 9), std::string(static_cast<const char*>(info), length));
    st->Release();
    type->Release();
    std::vector<Unit> units = run(stream);
    ASSERT_EQ(13u, units.size());
    for (size_t i = 0; i < 12; ++i)
        EXPECT_EQ(static_cast<int64_t>(i) * 320, units[i].time);
    EXPECT_EQ(12 * 320, units[12].time);
    stream->Release();
    source->Release();
}

/* ffprobe's packets of one stream with pts >= 0: dts, pts - dts, key, size. */
std::vector<Unit> probePackets(const std::string& file, const char* selector)
{
    qmtest::CommandResult r = qmtest::run("ffprobe -v error -select_streams " + std::string(selector) +
                                          " -show_entries packet=pts,dts,flags,size -of csv=p=0 '" + file + "'");
    std::vector<Unit> out;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        long long pts = 0, dts = 0;
        char flags[8] = {0};
        int size = 0;
        if (sscanf(line.c_str(), "%lld,%lld,%d,%7s", &pts, &dts, &size, flags) != 4)
            continue;
        if (pts < 0)
            continue;
        out.push_back(Unit{dts, false, flags[0] == 'K', static_cast<int32_t>(pts - dts), std::string(size, '\0')});
    }
    return out;
}

TEST_F(CompressedSourceTest, RawMp4MatchesFfprobe)
{
    const std::string clip = dir.file("clip.3gp"), hint = dir.file("hint.3gp"), x264 = dir.file("b.mp4");
    ASSERT_EQ(0, qmtest::run("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -f lavfi -i "
                             "sine=frequency=440:sample_rate=16000 -t 2 -c:v h263 -c:a aac -ac 1 '" +
                             clip + "' && ffmpeg -v error -y -i '" + clip + "' -c copy -movflags +rtphint '" + hint +
                             "' && ffmpeg -v error -y -f lavfi -i testsrc=size=128x96:rate=25 -t 1 -c:v libx264 "
                             "-bf 2 '" + x264 + "'")
                     .exitCode);
    OS_Error err = 0;
    IFK_Source* source = open(hint, "rawmp4", &err);
    ASSERT_EQ(0u, err);
    int32_t n = 0;
    source->GetStreamCount(0, &n);
    EXPECT_EQ(2, n);
    source->GetStreamCount(1, &n);
    EXPECT_EQ(1, n);
    EXPECT_EQ(1014u, source->GetStreamCount(7, &n));
    IFK_SourceStream* audio = nullptr;
    ASSERT_EQ(0u, source->GetStream(2, 0, &audio));
    IFK_MediaType* type = nullptr;
    audio->GetFormat(&type);
    void* itf = nullptr;
    type->QueryInterface(IID_IFK_StreamMediaType, &itf);
    EXPECT_EQ(5, static_cast<IFK_StreamMediaType*>(itf)->getStreamType());
    static_cast<IFK_StreamMediaType*>(itf)->Release();
    type->Release();
    audio->Release();
    source->Release();

    for (const std::string& file : {hint, x264}) {
        source = open(file, "rawmp4", &err);
        ASSERT_EQ(0u, err) << file;
        IFK_SourceStream* video = nullptr;
        ASSERT_EQ(0u, source->GetStream(1, 0, &video));
        std::vector<Unit> units = run(video);
        std::vector<Unit> ref = probePackets(file, "v:0");
        ASSERT_EQ(ref.size() + 1, units.size()) << file;
        for (size_t i = 0; i < ref.size(); ++i) {
            EXPECT_EQ(ref[i].sync, units[i].sync) << file << " " << i;
            EXPECT_EQ(ref[i].data.size(), units[i].data.size()) << file << " " << i;
            // The MP4 library's track reader places units that decode before
            // the edit's start (B-frame delay) at the start; the others carry
            // ffprobe's times.
            if (ref[i].time < 0)
                continue;
            EXPECT_EQ(ref[i].time, units[i].time) << file << " " << i;
            EXPECT_EQ(ref[i].offset, units[i].offset) << file << " " << i;
        }
        video->Release();
        source->Release();
    }
    EXPECT_EQ(nullptr, open(dir.file("missing.mp4"), "rawmp4", &err));
    EXPECT_EQ(1000u, err);
}

} // namespace
