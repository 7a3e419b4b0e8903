// The playback graph: rendering files, connections, result codes, seeking
// and samples equal to the ffmpeg program's decode byte for byte.
#include "DS_Graph.h"
#include "DS_GraphCapture.h"
#include "DS_TestFixtures.h"
#include "QM_TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace ds;
using dstest::fixtures;

namespace {

/* Records every sample it receives; accepts the types it is told to. */
class CaptureFilter : public DS_Filter {
public:
    // The pin keeps no data of its own: what it receives goes into the owning filter, so a test
    // reads the filter's members once the graph has stopped.
    struct Pin : DS_InputPin {
        Pin(CaptureFilter* f) : DS_InputPin(f, "In"), m_f(f) {}
        HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) override
        {
            if (!mt || mt->majortype != m_f->major)
                return S_FALSE;
            // GUID_NULL as the wanted subtype accepts any layout of the right major type. With a
            // definite subtype the other candidates are refused with S_FALSE, which is how a test
            // makes a connection settle on one particular layout.
            return m_f->sub == GUID_NULL || mt->subtype == m_f->sub ? S_OK : S_FALSE;
        }
        HRESULT Receive(DS_MediaSample* s) override
        {
            /* Held: the decoding thread waits here, as behind a slow chain,
             * until the filter is stopped or let go. */
            while (m_f->hold.load() && m_f->state() == State_Running)
                usleep(1000);
            // The lock is taken further down, after the wait above, so a held thread never blocks
            // clear().
            uint8_t* p = nullptr;
            s->GetPointer(&p);
            REFERENCE_TIME a = 0, b = 0;
            s->GetTime(&a, &b);
            std::lock_guard<std::mutex> g(m_f->lock);
            // Samples are joined without marks between them. Pictures are told apart later by
            // their fixed size, in flipDib, and sound is compared as one run of bytes.
            m_f->bytes.insert(m_f->bytes.end(), p, p + s->GetActualDataLength());
            // Sample times count from the start of the segment, so adding that start gives a
            // position in the file. With a segment at 5100000, a picture that began 300000 earlier
            // arrives as -300000 and is recorded as 4800000.
            m_f->times.push_back(a + m_f->segment);
            return S_OK;
        }
        HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME, double) override
        {
            m_f->segment = start;
            return S_OK;
        }
        // Ends are counted, not just flagged, so that a second end of stream in one run shows up
        // as 2. The end is also reported from here because this filter stands in for a renderer in
        // runs that wait for completion.
        HRESULT EndOfStream() override
        {
            ++m_f->ends;
            DS_RenderWait::reportEndOfStream(m_f);
            return S_OK;
        }
        CaptureFilter* m_f;
    };
    // In each initializer the name before the bracket is the member and the one inside it the
    // parameter of the same name.
    CaptureFilter(GUID major, GUID sub) : DS_Filter("Capture"), major(major), sub(sub) { addPin(new Pin(this)); }
    GUID major, sub;
    std::mutex lock;
    std::vector<uint8_t> bytes;
    std::vector<REFERENCE_TIME> times;
    REFERENCE_TIME segment = 0;
    // Atomic, as are the flag below and its reads, because the test thread polls or sets them
    // while the streaming threads run.
    std::atomic<int> ends{0};
    std::atomic<bool> hold{false};
    // Forgets what an earlier run delivered. The segment start and the hold flag stay as they are,
    // so a test that held the filter must let it go itself.
    void clear()
    {
        std::lock_guard<std::mutex> g(lock);
        bytes.clear();
        times.clear();
        ends = 0;
    }
};

/* Polls until the condition holds or the time (ms) is up. */
template <class Condition> bool waitFor(Condition done, int milliseconds)
{
    // The limit counts the sleeps asked for, so 500 ms means at most 100 of them and the real wait
    // can be longer. The condition is tested before the first sleep, so one that already holds
    // costs no time.
    for (int waited = 0; !done() && waited < milliseconds; waited += 5)
        usleep(5000);
    // Asked once more so that a condition met during the last sleep still counts. It can therefore
    // run again after it has held, and must have no side effects.
    return done();
}

// Brings captured pictures into the layout of ffmpeg's raw output so both can be compared
// directly. For a width of 102 a row is 306 bytes, padded to 308, so a picture of 76 rows takes
// 23408 bytes; for 176 the row of 528 bytes needs no padding.
std::vector<uint8_t> flipDib(const std::vector<uint8_t>& dib, int w, int h)
{
    /* Bottom-up rows padded to 4 → top-down packed rows. */
    const int stride = (w * 3 + 3) & ~3, frame = stride * h;
    std::vector<uint8_t> out;
    // Rows are taken from the last stored to the first, without their padding. An incomplete
    // picture at the end is left out, which the callers notice as a difference in size.
    for (size_t f = 0; f + frame <= dib.size(); f += frame)
        for (int r = h - 1; r >= 0; --r)
            out.insert(out.end(), dib.begin() + f + r * stride, dib.begin() + f + r * stride + w * 3);
    return out;
}

// Decodes with the ffmpeg program into a file and returns its bytes. The exit code is not passed
// on, so callers assert that the result is not empty before comparing: two empty results would
// otherwise count as equal.
std::vector<uint8_t> ffmpegDecode(const std::string& file, const std::string& args)
{
    // The process id in the name keeps test processes that share the fixture folder from writing
    // over each other's reference.
    const std::string out = file + "." + std::to_string(getpid()) + ".ref";
    qmtest::run("ffmpeg -v error -y -i " + file + " " + args + " " + out);
    std::string s = qmtest::readFile(out);
    unlink(out.c_str());
    return std::vector<uint8_t>(s.begin(), s.end());
}

} // namespace

// Gives each test a graph of its own and undoes the test settings afterwards.
class DsGraphTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The first call in a process makes whichever media files are not there yet, so the first
        // test can take noticeably longer than the rest.
        ASSERT_TRUE(fixtures().ok) << "ffmpeg could not make the fixtures";
        g = new DS_Graph();
    }
    void TearDown() override
    {
        g->Stop();
        g->Release();
        // These settings belong to the class, not to one graph, so they would carry over into the
        // next test. Resetting them here also covers a test that left early through an ASSERT.
        DS_Graph::testSetUndecodable(nullptr);
        DS_Graph::testSetVideoOutputOnly(GUID_NULL);
    }
    std::vector<std::string> names()
    {
        std::vector<std::string> n;
        // EnumFilters hands out a reference to each filter, which is given back once the name is
        // copied. The order is kept, since one test compares the whole list.
        for (DS_Filter* f : g->EnumFilters()) {
            n.push_back(f->name());
            f->Release();
        }
        return n;
    }
    DS_Graph* g = nullptr;
};

TEST_F(DsGraphTest, RendersEveryDecodableStreamAndReportsWhatIsMissing)
{
    struct Case {
        const char* file;
        const char* blocked;
        // A file that plays in part gives a success code naming the kind of stream left out.
        // Blocking the sound of tone.wav leaves nothing to play, so that is a failure. 0x80070002
        // is the Win32 "file not found" error as an HRESULT.
        HRESULT expected;
    } cases[] = {
        {"clip.mp4", nullptr, S_OK},
        {"clip.mp4", "aac", VFW_S_AUDIO_NOT_RENDERED},
        {"clip.mp4", "h264", VFW_S_VIDEO_NOT_RENDERED},
        {"three.mkv", "vorbis", VFW_S_AUDIO_NOT_RENDERED},
        {"tone.wav", "pcm_s16le", VFW_E_CANNOT_RENDER},
        {"nothing-here.avi", nullptr, static_cast<HRESULT>(0x80070002)},
    };
    for (const Case& c : cases) {
        DS_Graph* graph = new DS_Graph();
        DS_Graph::testSetUndecodable(c.blocked);
        EXPECT_EQ(c.expected, graph->RenderFile(fixtures()(c.file).c_str(), nullptr)) << c.file << " " << (c.blocked ? c.blocked : "");
        // Cleared at once, so that the next case starts with its own blocked decoder alone.
        DS_Graph::testSetUndecodable(nullptr);
        graph->Release();
    }
    DS_Graph::testSetUndecodable("aac");
    // The second call adds to the first. If it replaced it, the sound would still be rendered and
    // the result would be VFW_S_VIDEO_NOT_RENDERED, as in the case above that blocks h264 alone.
    DS_Graph::testSetUndecodable("h264");
    DS_Graph* both = new DS_Graph();
    EXPECT_EQ(VFW_E_CANNOT_RENDER, both->RenderFile(fixtures()("clip.mp4").c_str(), nullptr));
    both->Release();
}

TEST_F(DsGraphTest, FiltersAreNamedInStreamOrderAndAudioFillsAFreePcmFilter)
{
    // Added before RenderFile, so that rendering finds these filters with free inputs and can use
    // them in place of renderers of its own.
    CaptureFilter* pcm = new CaptureFilter(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
    EXPECT_EQ(S_OK, g->AddFilter(pcm, "Null Audio Renderer 0"));
    CaptureFilter* second = new CaptureFilter(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
    // VFW_S_DUPLICATE_NAME is a success code: the filter is added all the same, under the name
    // with " 1" appended that the list below expects.
    EXPECT_EQ(VFW_S_DUPLICATE_NAME, g->AddFilter(second, "Null Audio Renderer 0"));
    ASSERT_EQ(S_OK, g->RenderFile(fixtures()("three.mkv").c_str(), nullptr));
    // The file has three sound streams. Two end in the filters added above, so a single Audio
    // Renderer is expected, after the third decoder.
    const std::vector<std::string> expected = {"Null Audio Renderer 0", "Null Audio Renderer 0 1", fixtures()("three.mkv"),
                                               "Video Decoder", "Video Renderer", "Audio Decoder", "Audio Decoder 1",
                                               "Audio Decoder 2", "Audio Renderer"};
    EXPECT_EQ(expected, names());
    DS_Pin* in = pcm->findPin(PINDIR_INPUT);
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(S_OK, in->ConnectionMediaType(&mt));
    EXPECT_TRUE(mt.subtype == MEDIASUBTYPE_PCM);
    // This points into the format block that mt owns, so it must not be used after
    // DS_FreeMediaType.
    const WAVEFORMATEX* wf = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
    EXPECT_EQ(48000u, wf->nSamplesPerSec);
    EXPECT_EQ(16, wf->wBitsPerSample);
    DS_FreeMediaType(&mt);
    in->Release();
    pcm->Release();
    second->Release();
}

TEST_F(DsGraphTest, VideoDecoderOffersRgb24ThenRgb32ThenItsOwnLayout)
{
    ASSERT_EQ(S_OK, g->RenderFile(fixtures()("clip.mp4").c_str(), nullptr));
    DS_Filter* dec = nullptr;
    ASSERT_EQ(S_OK, g->FindFilterByName("Video Decoder", &dec));
    DS_Pin* out = dec->findPin(PINDIR_OUTPUT);
    std::vector<AM_MEDIA_TYPE> types = out->mediaTypes();
    ASSERT_EQ(3u, types.size());
    EXPECT_TRUE(types[0].subtype == MEDIASUBTYPE_RGB24);
    EXPECT_TRUE(types[1].subtype == MEDIASUBTYPE_RGB32);
    EXPECT_TRUE(types[2].subtype == MEDIASUBTYPE_I420);
    const VIDEOINFOHEADER* vih = reinterpret_cast<const VIDEOINFOHEADER*>(types[0].pbFormat);
    EXPECT_EQ(176, vih->bmiHeader.biWidth);
    EXPECT_EQ(144, vih->bmiHeader.biHeight);
    // Times are in units of 100 ns: 400000 is 40 ms, the length of a picture at 25 a second.
    EXPECT_EQ(400000, vih->AvgTimePerFrame);
    // A row of 176 pixels takes 528 bytes, already a multiple of 4, so there is no padding to add:
    // 528 * 144 = 76032.
    EXPECT_EQ(static_cast<uint32_t>(176 * 3 * 144), types[0].lSampleSize);
    // Each listed type has a format block of its own to free, and vih above points into the first
    // one, so this comes after the last use of vih.
    for (AM_MEDIA_TYPE& t : types)
        DS_FreeMediaType(&t);
    /* The renderer took the first type; a connected pin refuses another connection. */
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(S_OK, out->ConnectionMediaType(&mt));
    EXPECT_TRUE(mt.subtype == MEDIASUBTYPE_RGB24);
    DS_FreeMediaType(&mt);
    CaptureFilter* cap = new CaptureFilter(MEDIATYPE_Video, MEDIASUBTYPE_RGB32);
    g->AddFilter(cap, "cap");
    DS_Pin* capIn = cap->findPin(PINDIR_INPUT);
    EXPECT_EQ(VFW_E_ALREADY_CONNECTED, g->Connect(out, capIn));
    // The first pin must be the output. Here the two are swapped, and the error names the
    // direction although out is connected as well.
    EXPECT_EQ(VFW_E_INVALID_DIRECTION, g->ConnectDirect(capIn, out, nullptr));
    DS_Pin* rendererIn = nullptr;
    ASSERT_EQ(S_OK, out->ConnectedTo(&rendererIn));
    // Each end is disconnected by its own call. A further call on a pin that is already free gives
    // S_FALSE, which is not an error.
    EXPECT_EQ(S_OK, g->Disconnect(out));
    EXPECT_EQ(S_OK, g->Disconnect(rendererIn));
    EXPECT_EQ(S_FALSE, g->Disconnect(rendererIn));
    /* Only RGB32 accepted: the second candidate connects. */
    EXPECT_EQ(S_OK, g->Connect(out, capIn));
    ASSERT_EQ(S_OK, capIn->ConnectionMediaType(&mt));
    EXPECT_TRUE(mt.subtype == MEDIASUBTYPE_RGB32);
    DS_FreeMediaType(&mt);
    rendererIn->Release();
    capIn->Release();
    cap->Release();
    out->Release();
    dec->Release();
}

/* FFmpeg averages the picture rate over a jump in the pictures' times (50
 * pictures in 32 s here): the decoder offers the pictures' own rate, and
 * every picture still arrives at its own time. */
TEST_F(DsGraphTest, AJumpInThePicturesTimesKeepsTheirRate)
{
    const std::string file = fixtures()("jump.mkv");
    ASSERT_EQ(S_OK, g->RenderFile(file.c_str(), nullptr));
    DS_Filter* dec = nullptr;
    ASSERT_EQ(S_OK, g->FindFilterByName("Video Decoder", &dec));
    DS_Pin* out = dec->findPin(PINDIR_OUTPUT);
    std::vector<AM_MEDIA_TYPE> types = out->mediaTypes();
    ASSERT_FALSE(types.empty());
    // The mean over the jump would be 32 s / 50 = 0.64 s, or 6400000 units, instead of the 400000
    // expected here.
    EXPECT_EQ(400000, reinterpret_cast<const VIDEOINFOHEADER*>(types[0].pbFormat)->AvgTimePerFrame);
    for (AM_MEDIA_TYPE& t : types)
        DS_FreeMediaType(&t);
    out->Release();
    dec->Release();

    CaptureFilter* video = new CaptureFilter(MEDIATYPE_Video, MEDIASUBTYPE_RGB24);
    ASSERT_EQ(S_OK, dstest::replaceRenderer(g, "Video Renderer", video, "VideoCapture"));
    ASSERT_EQ(S_OK, g->Run());
    long code = 0;
    // The pictures span about 32 s of file time, so the limit of 60 s leaves room even if the run
    // is paced by a clock.
    ASSERT_EQ(S_OK, g->WaitForCompletion(60000, &code));
    g->Stop();
    const qmtest::CommandResult probe = qmtest::run("ffprobe -v error -select_streams v:0 -show_entries "
                                                    "frame=pts_time -of csv=p=0 " + file);
    std::vector<REFERENCE_TIME> want;
    // Reads one number after another from ffprobe's text and stops at the first thing that is not
    // a number, or at the end of the text.
    for (const char* p = probe.out.c_str(); *p;) {
        char* end = nullptr;
        const double t = strtod(p, &end);
        if (end == p)
            break;
        // The half added before the cast rounds to the nearest unit, since the cast alone would
        // cut off a product that falls just short of a whole number. A time of 31.04 becomes
        // 310400000.
        want.push_back(static_cast<REFERENCE_TIME>(t * 10000000.0 + 0.5));
        p = end;
        while (*p == '\n' || *p == ',')
            ++p;
    }
    ASSERT_EQ(50u, want.size());
    // Must be an ASSERT, because the loop below indexes both lists by the length of the first.
    ASSERT_EQ(want.size(), video->times.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(want[i], video->times[i], 1) << "picture " << i;
    video->Release();
}

TEST_F(DsGraphTest, ATestDecoderOfferingOneLayoutConnectsOnlyWithIt)
{
    // Set before RenderFile, since the decoder is built and connected during that call.
    DS_Graph::testSetVideoOutputOnly(MEDIASUBTYPE_UYVY);
    ASSERT_EQ(S_OK, g->RenderFile(fixtures()("clip.mp4").c_str(), nullptr));
    DS_Filter* renderer = nullptr;
    ASSERT_EQ(S_OK, g->FindFilterByName("Video Renderer", &renderer));
    // Removing the renderer also frees the decoder's output: no Disconnect follows, yet the same
    // pin connects again below.
    EXPECT_EQ(S_OK, g->RemoveFilter(renderer));
    // The reference from FindFilterByName keeps the filter alive for this second call, which fails
    // because the graph no longer has it.
    EXPECT_EQ(E_FAIL, g->RemoveFilter(renderer));
    renderer->Release();
    DS_Filter* dec = nullptr;
    ASSERT_EQ(S_OK, g->FindFilterByName("Video Decoder", &dec));
    DS_Pin* out = dec->findPin(PINDIR_OUTPUT);
    CaptureFilter* rgb = new CaptureFilter(MEDIATYPE_Video, MEDIASUBTYPE_RGB24);
    CaptureFilter* uyvy = new CaptureFilter(MEDIATYPE_Video, MEDIASUBTYPE_UYVY);
    g->AddFilter(rgb, "rgb");
    g->AddFilter(uyvy, "uyvy");
    DS_Pin* a = rgb->findPin(PINDIR_INPUT);
    DS_Pin* b = uyvy->findPin(PINDIR_INPUT);
    EXPECT_EQ(VFW_E_NO_ACCEPTABLE_TYPES, g->Connect(out, a));
    AM_MEDIA_TYPE want{};
    want.majortype = MEDIATYPE_Video;
    want.subtype = MEDIASUBTYPE_RGB24;
    // The decoder offers UYVY alone, so asking for RGB24 fails even though the two pins share a
    // layout. The failed attempts must leave both pins free, or the last ConnectDirect could not
    // succeed.
    EXPECT_EQ(VFW_E_NO_ACCEPTABLE_TYPES, g->ConnectDirect(out, b, &want));
    want.subtype = MEDIASUBTYPE_UYVY;
    EXPECT_EQ(S_OK, g->ConnectDirect(out, b, &want));
    a->Release();
    b->Release();
    rgb->Release();
    uyvy->Release();
    out->Release();
    dec->Release();
}

// The size is needed to undo the padded, bottom-up layout of the captured pictures, which carry no
// size of their own.
struct OracleCase {
    const char* file;
    int width, height;
    const char* audioFormat; /* ffmpeg's raw format of the PCM we deliver */
};
// googletest finds this by argument-dependent lookup and uses it to show a case in its messages,
// where it would otherwise print the raw bytes of the struct.
void PrintTo(const OracleCase& c, std::ostream* os) { *os << c.file; }

class DsOracleTest : public DsGraphTest, public ::testing::WithParamInterface<OracleCase> {};

TEST_P(DsOracleTest, SamplesEqualFfmpegsDecodeByteForByte)
{
    const OracleCase& c = GetParam();
    const std::string file = fixtures()(c.file);
    // The sound filter goes in before RenderFile so the sound stream connects to it, while the
    // video filter takes the place of the renderer afterwards.
    CaptureFilter* audio = new CaptureFilter(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
    g->AddFilter(audio, "AudioCapture");
    ASSERT_EQ(S_OK, g->RenderFile(file.c_str(), nullptr));
    CaptureFilter* video = new CaptureFilter(MEDIATYPE_Video, MEDIASUBTYPE_RGB24);
    ASSERT_EQ(S_OK, dstest::replaceRenderer(g, "Video Renderer", video, "VideoCapture"));
    ASSERT_EQ(S_OK, g->Run());
    long code = 0;
    ASSERT_EQ(S_OK, g->WaitForCompletion(60000, &code));
    EXPECT_EQ(EC_COMPLETE, code);
    // Stopped before the captured bytes are read, because they are read below without the filter's
    // lock.
    g->Stop();
    EXPECT_EQ(1, video->ends.load());
    EXPECT_EQ(1, audio->ends.load());
    const std::vector<uint8_t> pictures = flipDib(video->bytes, c.width, c.height);
    // Passthrough keeps ffmpeg from repeating or dropping pictures to hold a steady rate. The
    // colour matrix is named so that both sides convert alike, and bgr24 matches RGB24 samples,
    // which store blue first.
    const std::vector<uint8_t> ref = ffmpegDecode(file, "-map 0:v:0 -fps_mode passthrough -vf scale=in_color_matrix=bt709 -f rawvideo -pix_fmt bgr24");
    ASSERT_FALSE(ref.empty());
    EXPECT_EQ(ref.size(), pictures.size());
    // Compared as a single bool, so a failure prints the short message and not the whole contents
    // of both buffers. The size check before it already tells missing data from differing data.
    EXPECT_TRUE(ref == pictures) << "pictures differ from ffmpeg's decode";
    const std::vector<uint8_t> pcm = ffmpegDecode(file, std::string("-map 0:a:0 -f ") + c.audioFormat);
    ASSERT_FALSE(pcm.empty());
    EXPECT_EQ(pcm.size(), audio->bytes.size());
    EXPECT_TRUE(pcm == audio->bytes) << "samples differ from ffmpeg's decode";
    /* Times rise and are positions in the file. */
    EXPECT_TRUE(std::is_sorted(video->times.begin(), video->times.end()));
    EXPECT_EQ(25u, video->times.size());
    audio->Release();
    video->Release();
}

// The test name is cut from the file name, as a dot is not allowed in it: "clip.mp4" from index 5,
// three characters long, gives "mp4".
INSTANTIATE_TEST_SUITE_P(Files, DsOracleTest,
                         ::testing::Values(OracleCase{"clip.mp4", 176, 144, "s16le"}, OracleCase{"clip.avi", 102, 76, "u8"}),
                         [](const ::testing::TestParamInfo<OracleCase>& i) { return std::string(i.param.file).substr(5, 3); });

TEST_F(DsGraphTest, SeekingStartsAtThePictureShownAtThePositionAndTheClockPaces)
{
    ASSERT_EQ(S_OK, g->RenderFile(fixtures()("clip.mp4").c_str(), nullptr));
    uint32_t caps = 0x3;
    EXPECT_EQ(S_OK, g->CheckCapabilities(&caps));
    // The value goes in through a pointer, so it is set afresh before each call and never reused
    // from the last one.
    caps = 0x38;
    EXPECT_EQ(S_OK, g->CheckCapabilities(&caps));
    caps = 0x1C0;
    EXPECT_EQ(E_FAIL, g->CheckCapabilities(&caps));
    REFERENCE_TIME d = 0;
    ASSERT_EQ(S_OK, g->GetDuration(&d));
    // Allows 50 ms either way, because AAC sound is coded in whole frames and need not end at
    // exactly 1 s.
    EXPECT_NEAR(10000000, d, 500000);
    // Any layout will do here, since this test looks at the times and not at the pixels.
    CaptureFilter* video = new CaptureFilter(MEDIATYPE_Video, GUID_NULL);
    ASSERT_EQ(S_OK, dstest::replaceRenderer(g, "Video Renderer", video, "VideoCapture"));
    DS_ReferenceClock* clock = new DS_ReferenceClock();
    g->SetSyncSource(clock);
    REFERENCE_TIME pos = 5100000; /* 0.51 s: the picture of 0.48 s is shown */
    ASSERT_EQ(S_OK, g->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
    REFERENCE_TIME t0 = 0;
    clock->GetTime(&t0);
    ASSERT_EQ(S_OK, g->Run());
    long code = 0;
    ASSERT_EQ(S_OK, g->WaitForCompletion(30000, &code));
    REFERENCE_TIME t1 = 0;
    clock->GetTime(&t1);
    g->Stop();
    ASSERT_FALSE(video->times.empty());
    EXPECT_EQ(4800000, video->times.front());
    // Pictures lie 0.04 s apart, so 0.48 s is number 12 counted from 0 and the last, at 0.96 s, is
    // number 24: 13 pictures in all.
    EXPECT_EQ(13u, video->times.size());
    /* Paced by the clock: the last picture (0.96 s, 0.45 s after the segment start) waited. */
    EXPECT_GE(t1 - t0, 4000000);
    /* Running again replays from the same position. */
    video->times.clear();
    // Without a clock the second run need not wait between pictures. No position is set again,
    // which is what this part tests.
    g->SetSyncSource(nullptr);
    ASSERT_EQ(S_OK, g->Run());
    ASSERT_EQ(S_OK, g->WaitForCompletion(30000, &code));
    g->Stop();
    ASSERT_FALSE(video->times.empty());
    EXPECT_EQ(4800000, video->times.front());
    clock->Release();
    video->Release();
}

/* The pictures a whole decode of the file shows, on its time line from its
 * earliest stream's start, as ffprobe reads them. */
std::vector<REFERENCE_TIME> shownTimes(const std::string& file)
{
    const qmtest::CommandResult start =
        qmtest::run("ffprobe -v error -show_entries format=start_time -of csv=p=0 " + file);
    const qmtest::CommandResult probe = qmtest::run(
        "ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp_time -of csv=p=0 " + file);
    // A start below zero is taken as zero, and so is text that is not a number, for which atof
    // gives 0. With a start of 1.4 s, a picture read as 2.4 s becomes 10000000.
    const double zero = std::max(0.0, atof(start.out.c_str()));
    std::vector<REFERENCE_TIME> times;
    std::istringstream lines(probe.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != 'N')
            times.push_back(std::llround((atof(line.c_str()) - zero) * 1e7));
    // The caller searches this list with upper_bound, which needs it in rising order whatever
    // order ffprobe printed it in.
    std::sort(times.begin(), times.end());
    return times;
}

struct LandingCase {
    const char* file;
    double position; /* s */
};

void PrintTo(const LandingCase& c, std::ostream* os) { *os << c.file << " at " << c.position << " s"; }

class DsLandingTest : public DsGraphTest, public ::testing::WithParamInterface<LandingCase> {};

/* A seek to any place in a group of pictures starts with the picture a
 * whole decode shows there, and then the one after it, in every container:
 * the seek lands on a key picture at or before the position however the
 * container finds it, and the picture shown at the position is delivered
 * with its own start however long before it began. The sound begins at or
 * before the position too. */
TEST_P(DsLandingTest, StartsWithThePictureShownAtThePosition)
{
    const LandingCase& c = GetParam();
    const std::string file = fixtures()(c.file);
    const std::vector<REFERENCE_TIME> shown = shownTimes(file);
    const REFERENCE_TIME position = std::llround(c.position * 1e7);
    // The first picture that starts after the position, so the one before it is on show there. A
    // picture starting exactly at the position counts as shown. For jump.mkv at 10 s the two are
    // the pictures on either side of the jump, about 30 s apart.
    const auto after = std::upper_bound(shown.begin(), shown.end(), position);
    // Both neighbours are dereferenced below, so neither end of the list will do.
    ASSERT_TRUE(after != shown.begin() && after != shown.end()) << "no picture around the position in " << file;

    CaptureFilter* audio = new CaptureFilter(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
    // The .mkv file used here was made without a sound stream, so the sound filter stays out of
    // the graph and is merely released at the end.
    const bool sound = std::string(c.file).find(".mkv") == std::string::npos;
    if (sound)
        g->AddFilter(audio, "AudioCapture");
    ASSERT_EQ(S_OK, g->RenderFile(file.c_str(), nullptr));
    CaptureFilter* video = new CaptureFilter(MEDIATYPE_Video, MEDIASUBTYPE_RGB24);
    ASSERT_EQ(S_OK, dstest::replaceRenderer(g, "Video Renderer", video, "VideoCapture"));
    // Without a clock the wait between the pictures on either side of the jump does not have to be
    // sat through.
    g->SetSyncSource(nullptr);
    // A copy, because SetPositions takes a pointer and position is still needed unchanged for the
    // check on the sound.
    REFERENCE_TIME pos = position;
    ASSERT_EQ(S_OK, g->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
    ASSERT_EQ(S_OK, g->Run());
    long code = 0;
    ASSERT_EQ(S_OK, g->WaitForCompletion(60000, &code));
    g->Stop();
    ASSERT_GE(video->times.size(), 2u);
    // The tolerance of 10 units is 1 µs, the last decimal that ffprobe prints.
    EXPECT_NEAR(*(after - 1), video->times[0], 10) << "the first picture";
    EXPECT_NEAR(*after, video->times[1], 10) << "the second picture";
    if (sound) {
        ASSERT_FALSE(audio->times.empty());
        EXPECT_LE(audio->times.front(), position);
    }
    audio->Release();
    video->Release();
}

// The places are chosen against the key pictures. In gop.ts, with one every 50 pictures or 2 s,
// they fall in the middle of a group, about at the next key picture and just past it. The groups
// of 12 in gop.mpg last 0.48 s.
INSTANTIATE_TEST_SUITE_P(Containers, DsLandingTest,
                         ::testing::Values(LandingCase{"gop.ts", 1.0}, LandingCase{"gop.ts", 2.0},
                                           LandingCase{"gop.ts", 2.04}, LandingCase{"gop.mpg", 1.0},
                                           LandingCase{"gop.mpg", 1.5}, LandingCase{"gop.avi", 1.0},
                                           LandingCase{"gop.avi", 1.5}, LandingCase{"jump.mkv", 10.0}),
                         [](const ::testing::TestParamInfo<LandingCase>& i) {
                             // The position goes in as hundredths, rounded, because 2.04 * 100 may
                             // not be exactly 204 in floating point: gop.ts at 2.04 s becomes
                             // "gop_ts_204".
                             std::string name = std::string(i.param.file) + "_" +
                                                std::to_string(std::llround(i.param.position * 100));
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

/* A run that was stopped while a slow branch still had pictures queued,
 * after the demuxer had read the whole file: the next run must not play
 * what it left. The graph starts the decoders' threads before their source
 * seeks and hands out the new run's packets; here the source starts only
 * once the threads had time to act on what they found, the order a busy
 * machine may give the graph's own Run. */
TEST_F(DsGraphTest, ARunPlaysNothingThatTheStoppedRunLeftQueued)
{
    const std::string file = fixtures()("clip.avi");
    CaptureFilter* audio = new CaptureFilter(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
    g->AddFilter(audio, "AudioCapture");
    ASSERT_EQ(S_OK, g->RenderFile(file.c_str(), nullptr));
    CaptureFilter* video = new CaptureFilter(MEDIATYPE_Video, MEDIASUBTYPE_RGB24);
    ASSERT_EQ(S_OK, dstest::replaceRenderer(g, "Video Renderer", video, "VideoCapture"));

    // Set before Run, so that the very first picture is already held and the ones after it pile up
    // behind it.
    video->hold = true;
    ASSERT_EQ(S_OK, g->Run());
    /* The audio branch ends once the demuxer has passed the end of the file;
     * the held video branch keeps the rest of its pictures queued. */
    ASSERT_TRUE(waitFor([&] { return audio->ends.load() == 1; }, 30000));
    g->Stop();
    // Let go only after Stop. The other way round, the video branch could play out its queue and
    // leave nothing behind for the next run to trip over.
    video->hold = false;
    // The held Receive goes on to record its picture once Stop releases it, so the first run's
    // data is dropped here, before the second run begins.
    audio->clear();
    video->clear();

    DS_Filter* source = nullptr;
    std::vector<DS_Filter*> filters = g->EnumFilters();
    // The source is the filter without an input pin. It is remembered, not run, wherever it stands
    // in the list, while the others are started at once.
    for (auto it = filters.rbegin(); it != filters.rend(); ++it) {
        DS_Pin* in = (*it)->findPin(PINDIR_INPUT);
        if (in) {
            in->Release();
            (*it)->Run(0);
        } else {
            source = *it;
        }
    }
    ASSERT_NE(nullptr, source);
    // The result is ignored on purpose: when nothing was left queued no end arrives and the full
    // 500 ms pass. An end that does arrive cuts the wait short, and the checks below judge what
    // was delivered.
    waitFor([&] { return audio->ends.load() + video->ends.load() > 0; }, 500);
    source->Run(0);
    EXPECT_TRUE(waitFor([&] { return audio->ends.load() == 1 && video->ends.load() == 1; }, 30000));
    g->Stop();
    // The references from EnumFilters are held until here, because source and the list are used as
    // plain pointers up to this point.
    for (DS_Filter* f : filters)
        f->Release();

    // Checked again after Stop, since a further end could still have arrived after the wait above
    // was satisfied.
    EXPECT_EQ(1, audio->ends.load());
    EXPECT_EQ(1, video->ends.load());
    ASSERT_FALSE(video->times.empty());
    EXPECT_EQ(0, video->times.front());
    EXPECT_TRUE(std::is_sorted(video->times.begin(), video->times.end()));
    const std::vector<uint8_t> pictures = flipDib(video->bytes, 102, 76);
    const std::vector<uint8_t> refPictures =
        ffmpegDecode(file, "-map 0:v:0 -fps_mode passthrough -vf scale=in_color_matrix=bt709 -f rawvideo -pix_fmt bgr24");
    ASSERT_FALSE(refPictures.empty());
    EXPECT_EQ(refPictures.size(), pictures.size());
    EXPECT_TRUE(refPictures == pictures) << "the pictures are not the file's, once each, from its start";
    const std::vector<uint8_t> pcm = ffmpegDecode(file, "-map 0:a:0 -f u8");
    ASSERT_FALSE(pcm.empty());
    EXPECT_EQ(pcm.size(), audio->bytes.size());
    EXPECT_TRUE(pcm == audio->bytes) << "the samples are not the file's, once each, from its start";
    audio->Release();
    video->Release();
}

TEST_F(DsGraphTest, StopEndsAPacedRunAndEventsAreQueued)
{
    ASSERT_EQ(S_OK, g->RenderFile(fixtures()("clip.mp4").c_str(), nullptr));
    DS_ReferenceClock* clock = new DS_ReferenceClock();
    // The clock stretches the run over about a second, so it is still going while the checks below
    // are made.
    g->SetSyncSource(clock);
    ASSERT_EQ(S_OK, g->Run());
    FILTER_STATE st = State_Stopped;
    EXPECT_EQ(S_OK, g->GetState(10, &st));
    EXPECT_EQ(State_Running, st);
    // Starts at -1 so that the 0 checked after the timeout is known to have been written by the
    // call.
    long code = -1;
    EXPECT_EQ(E_ABORT, g->WaitForCompletion(0, &code));
    EXPECT_EQ(0, code);
    g->testErrorAbort(E_FAIL);
    EXPECT_EQ(S_OK, g->WaitForCompletion(0, &code));
    EXPECT_EQ(EC_ERRORABORT, code);
    intptr_t p1 = 0, p2 = 0;
    // WaitForCompletion reported the abort but left its event in the queue, so GetEvent still
    // returns it, once. The next call finds the queue empty and gives E_ABORT.
    EXPECT_EQ(S_OK, g->GetEvent(&code, &p1, &p2, 0));
    EXPECT_EQ(EC_ERRORABORT, code);
    // The event carries the HRESULT in a pointer-sized integer, so it is cast back before
    // comparing.
    EXPECT_EQ(E_FAIL, static_cast<HRESULT>(p1));
    EXPECT_EQ(E_ABORT, g->GetEvent(&code, &p1, &p2, 0));
    EXPECT_EQ(S_OK, g->Stop()); /* returns although the renderers were waiting on the clock */
    EXPECT_EQ(S_OK, g->GetState(10, &st));
    EXPECT_EQ(State_Stopped, st);
    clock->Release();
}

TEST(DsClockTest, TimeNeverGoesBack)
{
    // Replaces the time source with a settable number to drive GetTime by hand. When it falls from
    // 1000 to 500 the clock stays at 1000, and at 1500 it moves on again.
    struct Backwards : DS_ReferenceClock {
        REFERENCE_TIME next = 1000;
        REFERENCE_TIME GetPrivateTime() override { return next; }
    } clock;
    REFERENCE_TIME t = 0;
    clock.GetTime(&t);
    EXPECT_EQ(1000, t);
    clock.next = 500;
    clock.GetTime(&t);
    EXPECT_EQ(1000, t);
    clock.next = 1500;
    clock.GetTime(&t);
    EXPECT_EQ(1500, t);
    clock.AddRef(); /* on the stack: never freed by Release */
}
