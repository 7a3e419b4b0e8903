// The capture side of the stand-in against ffmpeg: the virtual test
// devices byte for byte with lavfi's sources, a DV file through the DV
// splitter and decoder against ffmpeg's decode, an ALSA PCM from a private
// configuration, formats set by reopening, stamps, and the device list.
#include "CaptureTestSink.h"
#include "OS_Config.h"
#include "QM_TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace ds;
using captest::SinkFilter;

namespace {

// Before main: the logger reads its settings on the first line logged.
const int g_logToStderr = [] { return OS_ConfigSet("log.output", "stderr"); }();

// The command's stderr is folded into its output, so a failed run shows ffmpeg's own message. A
// failure is recorded but does not end the test; the file's content is returned regardless, which
// is why callers check its size before comparing. With -y an existing file is overwritten, so one
// output name can serve several runs.
std::string ffmpeg(const std::string& args, const std::string& out)
{
    const qmtest::CommandResult r = qmtest::run("ffmpeg -v error -y " + args + " " + out + " 2>&1");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    return qmtest::readFile(out);
}

// Owns the graph's creation reference and stops it before giving that up. In tests that declare
// their SinkRefs after the Graph, those references go first, and the sinks live on through the
// graph's own until Stop has returned.
struct Graph {
    DS_Graph* graph = new DS_Graph();
    ~Graph()
    {
        graph->Stop();
        graph->Release();
    }
};

class CaptureStandIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both settings are written again for every test, because tests change them: the listing
        // test turns testDevices off and the DvFile fixture sets dvFile.
        DS_CaptureTestReset();
        OS_ConfigSet("capture.testDevices", "true");
        OS_ConfigSet("capture.dvFile", "");
    }
    void TearDown() override { DS_CaptureTestReset(); }
    // googletest builds a new fixture object for each test, so reference files and .asoundrc files
    // are not shared between tests.
    qmtest::TempDir dir{"capture_standin"};
};

/* The device's capture filter, added to the graph and connected to a sink. */
DS_Filter* captureInto(DS_Graph* g, const DS_CaptureDevice& d, SinkFilter* sink)
{
    (void)g_logToStderr;
    // The device's name goes into both filter names, so a video and an audio device can share one
    // graph, as "Capture Test Video Source" beside "Capture Test Audio Source".
    const std::string capture = "Capture " + d.friendlyName, render = "Sink " + d.friendlyName;
    DS_Filter* f = nullptr;
    EXPECT_EQ(DS_CreateCaptureFilter(d, &f), S_OK);
    // The ASSERT macros need a void function, so a failed creation is recorded by EXPECT and
    // reported as null; callers assert on the returned pointer.
    if (!f)
        return nullptr;
    EXPECT_EQ(g->AddFilter(f, capture.c_str()), S_OK);
    EXPECT_EQ(g->AddFilter(sink, render.c_str()), S_OK);
    EXPECT_EQ(g->ConnectDirect(captest::outputPin(f), sink->input(), nullptr), S_OK);
    // Gives back the creation reference. The pointer returned is borrowed from the graph, so it
    // must not be released by the caller nor used once the graph is gone.
    f->Release();
    return f;
}

// The interface is a view of the output pin with no reference added: callers do not release it,
// and it is valid only while the filter lives.
IAMStreamConfig* configOf(DS_Filter* f)
{
    IAMStreamConfig* c = nullptr;
    captest::outputPin(f)->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(&c));
    return c;
}

TEST_F(CaptureStandIn, ListsTheVirtualDevicesOnlyWhenConfigured)
{
    // A missing device comes back from findDevice with empty fields, so its absence shows as a
    // failed comparison here.
    EXPECT_EQ(captest::findDevice(DS_VIDEO_INPUT_DEVICES, "Test Video Source").inputFormat, "lavfi");
    EXPECT_EQ(captest::findDevice(DS_AUDIO_INPUT_DEVICES, "Test Audio Source").inputFormat, "lavfi");
    // The setting takes effect at the next listing; nothing has to be reset or created again in
    // between.
    OS_ConfigSet("capture.testDevices", "false");
    EXPECT_TRUE(captest::findDevice(DS_VIDEO_INPUT_DEVICES, "Test Video Source").friendlyName.empty());
    EXPECT_TRUE(captest::findDevice(DS_AUDIO_INPUT_DEVICES, "Test Audio Source").friendlyName.empty());
    for (const DS_CaptureDevice& d : DS_ListCaptureDevices(DS_AUDIO_INPUT_DEVICES))
        EXPECT_NE(d.url, "null");
    // Extra devices follow, and a repeated name is made unique by the device in brackets.
    DS_CaptureDevice extra;
    extra.friendlyName = "Cam";
    extra.inputFormat = "lavfi";
    extra.url = "testsrc";
    DS_CaptureTestAddDevice(DS_VIDEO_INPUT_DEVICES, extra, 0);
    // The same struct is changed and added a second time, so the first entry has to keep its own
    // url for "Cam [testsrc]" to be found below.
    extra.url = "testsrc2";
    DS_CaptureTestAddDevice(DS_VIDEO_INPUT_DEVICES, extra, 0);
    const std::vector<DS_CaptureDevice> list = DS_ListCaptureDevices(DS_VIDEO_INPUT_DEVICES);
    // Guards the index below: size() is unsigned, and size() - 2 would wrap on a shorter list.
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ(list[list.size() - 2].friendlyName, "Cam [testsrc]");
    EXPECT_EQ(list.back().friendlyName, "Cam [testsrc2]");
    // The test leaves the video member of extra alone; the category it was added under has to be
    // enough for the listed device to carry the flag.
    EXPECT_TRUE(list.back().video);
}

TEST_F(CaptureStandIn, TestDevicesEqualLavfiSourcesByteForByte)
{
    const std::string video = ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 50 -pix_fmt yuv420p -f rawvideo",
                                     dir.file("v.yuv"));
    // An I420 picture takes width * height * 3 / 2 bytes: 320 * 240 * 3 / 2 = 115200.
    ASSERT_EQ(video.size(), 50u * 115200u);

    Graph g;
    captest::SinkRef vs;
    captest::SinkRef as;
    DS_Filter* vf = captureInto(g.graph, captest::findDevice(DS_VIDEO_INPUT_DEVICES, "Test Video Source"), vs);
    DS_Filter* af = captureInto(g.graph, captest::findDevice(DS_AUDIO_INPUT_DEVICES, "Test Audio Source"), as);
    ASSERT_TRUE(vf && af);

    // The first formats: 320x240, 25 fps, I420; 48 kHz stereo 16-bit.
    AM_MEDIA_TYPE* mt = nullptr;
    // GetFormat hands over a newly allocated type that the caller frees; vih and wf point into its
    // format block, so they are read before DS_DeleteMediaType.
    ASSERT_EQ(configOf(vf)->GetFormat(&mt), S_OK);
    EXPECT_EQ(mt->subtype, MEDIASUBTYPE_I420);
    const VIDEOINFOHEADER* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
    EXPECT_EQ(vih->bmiHeader.biWidth, 320);
    EXPECT_EQ(vih->bmiHeader.biHeight, 240);
    // Frame times are in units of 100 ns: 10000000 / 25 = 400000.
    EXPECT_EQ(vih->AvgTimePerFrame, 400000);
    DS_DeleteMediaType(mt);
    ASSERT_EQ(configOf(af)->GetFormat(&mt), S_OK);
    const WAVEFORMATEX* wf = reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat);
    EXPECT_EQ(wf->nSamplesPerSec, 48000u);
    EXPECT_EQ(wf->nChannels, 2);
    EXPECT_EQ(wf->wBitsPerSample, 16);
    DS_DeleteMediaType(mt);

    ASSERT_EQ(g.graph->Run(), S_OK);
    EXPECT_EQ(vs->waitFor(50, 20), 50u);
    // 94 buffers of 1024 sample frames are 96256 frames, about 2.005 s at 48 kHz, roughly the
    // length of the 50 pictures.
    as->waitFor(94, 20);
    const auto t0 = std::chrono::steady_clock::now();
    g.graph->Stop();
    // Stop has to end both capture sources promptly even though they would otherwise run on
    // without end.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));

    const std::vector<captest::Buffer> pictures = vs->take();
    ASSERT_GE(pictures.size(), 50u);
    // More than 50 pictures may have arrived before the stop; the reference holds just 50, so the
    // comparison ends there.
    for (size_t i = 0; i < 50; ++i) {
        ASSERT_EQ(pictures[i].bytes.size(), 115200u);
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of 115200 bytes.
        EXPECT_TRUE(pictures[i].bytes == video.substr(i * 115200, 115200)) << "picture " << i;
        // Nominal times after the first picture.
        EXPECT_EQ(pictures[i].start - pictures[0].start, static_cast<REFERENCE_TIME>(i) * 400000) << i;
    }
    const std::vector<captest::Buffer> sound = as->take();
    ASSERT_GE(sound.size(), 2u);
    EXPECT_EQ(sound[0].bytes.size(), 4096u); // 1024 stereo sample frames
    int64_t samples = 0;
    // The expected stamp is worked out from the running total, not by adding rounded durations.
    // One buffer of 1024 frames lasts 213333 units after truncation; after three, 3072 * 10000000
    // / 48000 gives 640000, where three rounded steps would give 639999.
    for (const captest::Buffer& b : sound) {
        // Stamped from the first buffer plus the samples since.
        EXPECT_EQ(b.start - sound[0].start, samples * 10000000 / 48000);
        // A stereo 16-bit sample frame is 4 bytes, so 4096 bytes add 1024.
        samples += static_cast<int64_t>(b.bytes.size() / 4);
    }
    // The source runs until the stop, which on a loaded machine may come
    // well after the 94 buffers waited for: the reference covers all of it.
    const std::string got = as->joined();
    // One second of sound is 48000 * 4 = 192000 bytes. The division rounds down, and the 2 added
    // covers the lost fraction with room to spare: 385024 bytes give 2 + 2 = 4 seconds of
    // reference.
    const std::string audio = ffmpeg("-f lavfi -i sine=frequency=1000:sample_rate=48000 -t " +
                                         std::to_string(got.size() / 192000 + 2) + " -ac 2 -f s16le",
                                     dir.file("a.raw"));
    ASSERT_LE(got.size(), audio.size());
    EXPECT_TRUE(got == audio.substr(0, got.size()));
}

// Formats are changed while the pin is connected and the graph stopped. The last case, RGB32,
// stays in force and is the one the run at the end delivers.
TEST_F(CaptureStandIn, FormatsAreSetByReopeningAndReadBackAsDelivered)
{
    Graph g;
    captest::SinkRef vs;
    DS_Filter* vf = captureInto(g.graph, captest::findDevice(DS_VIDEO_INPUT_DEVICES, "Test Video Source"), vs);
    ASSERT_TRUE(vf);
    IAMStreamConfig* cfg = configOf(vf);
    int count = 0, size = 0;
    ASSERT_EQ(cfg->GetNumberOfCapabilities(&count, &size), S_OK);
    // The size in bytes of the capabilities block that GetStreamCaps fills, for which vc is passed
    // below.
    EXPECT_EQ(size, 128);
    EXPECT_EQ(count, 5);
    // Each layout at 102x76 (RGB24 rows padded from 306 to 308 bytes).
    struct Case {
        GUID subtype;
        // Bytes of a whole picture with rows padded to a multiple of 4. At a width of 102, YUY2
        // needs 204 bytes a row and RGB32 408, so neither gains padding.
        int sampleBytes;
    } cases[] = {{MEDIASUBTYPE_RGB24, 308 * 76}, {MEDIASUBTYPE_YUY2, 204 * 76}, {MEDIASUBTYPE_RGB32, 408 * 76}};
    for (const Case& c : cases) {
        AM_MEDIA_TYPE* caps = nullptr;
        VIDEO_STREAM_CONFIG_CAPS vc{};
        // Every type returned belongs to the caller: the match is kept in caps and the others are
        // freed at once.
        for (int i = 0; i < count; ++i) {
            AM_MEDIA_TYPE* t = nullptr;
            ASSERT_EQ(cfg->GetStreamCaps(i, &t, reinterpret_cast<uint8_t*>(&vc)), S_OK);
            if (t->subtype == c.subtype)
                caps = t;
            else
                DS_DeleteMediaType(t);
        }
        // Finding caps proves that the layout is offered; the type requested next is built afresh
        // at a size and rate of the test's choosing.
        ASSERT_NE(caps, nullptr);
        AM_MEDIA_TYPE want{};
        DS_MakeVideoType(&want, c.subtype, 102, 76, 10000000 / 10);
        ASSERT_EQ(cfg->SetFormat(&want), S_OK);
        // want lives on the stack, so only what it points to is freed; types returned by GetFormat
        // or GetStreamCaps are freed together with their struct by DS_DeleteMediaType.
        DS_FreeMediaType(&want);
        DS_DeleteMediaType(caps);
        AM_MEDIA_TYPE* mt = nullptr;
        ASSERT_EQ(cfg->GetFormat(&mt), S_OK);
        EXPECT_EQ(mt->subtype, c.subtype);
        EXPECT_EQ(mt->lSampleSize, static_cast<uint32_t>(c.sampleBytes));
        EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat)->AvgTimePerFrame, 1000000);
        DS_DeleteMediaType(mt);
    }
    // RGB32 delivered bottom-up: the first picture equals ffmpeg's bgr0 with rows reversed.
    ASSERT_EQ(g.graph->Run(), S_OK);
    ASSERT_GE(vs->waitFor(1, 10), 1u);
    g.graph->Stop();
    const std::string ref =
        ffmpeg("-f lavfi -i testsrc2=size=102x76:rate=10,format=bgr0 -frames:v 1 -f rawvideo", dir.file("p.rgb"));
    const std::string got = vs->take()[0].bytes;
    // Equal sizes make the row arithmetic below valid for both strings: 102 * 4 = 408 bytes a row,
    // with delivered row 0 matched to reference row 75.
    ASSERT_EQ(got.size(), ref.size());
    // The fourth byte of each pixel is unused.
    for (int r = 0; r < 76; ++r)
        for (int x = 0; x < 102; ++x)
            ASSERT_EQ(got.substr(static_cast<size_t>(r) * 408 + x * 4, 3), ref.substr(static_cast<size_t>(75 - r) * 408 + x * 4, 3))
                << r << "," << x;
}

TEST_F(CaptureStandIn, DevicesIgnoringTheRequestAndFailingOpens)
{
    // This filter joins no graph, so the test holds its sole known reference and releases it
    // before f is used for the next device.
    DS_Filter* f = nullptr;
    ASSERT_EQ(DS_CreateCaptureFilter(captest::findDevice(DS_VIDEO_INPUT_DEVICES, "Test Video Source"), &f), S_OK);
    IAMStreamConfig* cfg = configOf(f);
    // Set after the filter was created and still honoured, because SetFormat opens the device
    // again.
    DS_CaptureTestSetFixedFormat("Test Video Source", 160, 120, 30.0, 0, 0);
    AM_MEDIA_TYPE want{};
    DS_MakeVideoType(&want, MEDIASUBTYPE_I420, 320, 240, 400000);
    // Success does not mean that the requested size was granted: 320x240 is asked for, and
    // GetFormat then reports the 160x120 the device delivers. Callers have to read the format
    // back.
    ASSERT_EQ(cfg->SetFormat(&want), S_OK);
    DS_FreeMediaType(&want);
    AM_MEDIA_TYPE* mt = nullptr;
    ASSERT_EQ(cfg->GetFormat(&mt), S_OK);
    const VIDEOINFOHEADER* v = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
    EXPECT_EQ(v->bmiHeader.biWidth, 160);
    EXPECT_EQ(v->bmiHeader.biHeight, 120);
    // 10000000 / 30 is 333333.33, truncated.
    EXPECT_EQ(v->AvgTimePerFrame, 333333);
    DS_DeleteMediaType(mt);
    f->Release();

    // An open failing with EBUSY: the format cannot be read, the error names the device.
    DS_CaptureTestSetOpenError("Test Audio Source", EBUSY);
    // Creation succeeds in spite of the open error; the failure first appears when GetFormat needs
    // the device.
    ASSERT_EQ(DS_CreateCaptureFilter(captest::findDevice(DS_AUDIO_INPUT_DEVICES, "Test Audio Source"), &f), S_OK);
    // Capturing surrounds just the failing call, and the log reaches stderr because of the setting
    // made before main. The text is collected before any check, so a failing check cannot leave
    // the capture open.
    testing::internal::CaptureStderr();
    const HRESULT hr = configOf(f)->GetFormat(&mt);
    const std::string log = testing::internal::GetCapturedStderr();
    // Failure codes have the top bit set, which makes an HRESULT negative.
    EXPECT_LT(hr, 0);
    char text[256];
    DS_GetErrorText(hr, text, sizeof text);
    EXPECT_STREQ(text, "Device or resource busy");
    EXPECT_NE(log.find("Test Audio Source"), std::string::npos) << log;
    EXPECT_NE(log.find("Device or resource busy"), std::string::npos) << log;
    f->Release();

    // A device that cannot be bound, and one whose filter refuses a graph.
    DS_CaptureDevice d;
    d.friendlyName = "Broken";
    d.inputFormat = "lavfi";
    d.url = "testsrc";
    // Here creation itself fails, so there is no filter to release, unlike the refusing device
    // below.
    DS_CaptureTestAddDevice(DS_VIDEO_INPUT_DEVICES, d, DS_TEST_DEVICE_UNBINDABLE);
    EXPECT_EQ(DS_CreateCaptureFilter(captest::findDevice(DS_VIDEO_INPUT_DEVICES, "Broken"), &f), E_FAIL);
    d.friendlyName = "Refusing";
    DS_CaptureTestAddDevice(DS_VIDEO_INPUT_DEVICES, d, DS_TEST_DEVICE_REFUSES_GRAPH);
    ASSERT_EQ(DS_CreateCaptureFilter(captest::findDevice(DS_VIDEO_INPUT_DEVICES, "Refusing"), &f), S_OK);
    Graph g;
    // The refusal comes from the filter when it is told to join, and AddFilter passes it on. The
    // graph must not keep the filter, and the test's own reference still has to be released.
    EXPECT_EQ(g.graph->AddFilter(f, "Test"), E_FAIL);
    EXPECT_TRUE(g.graph->EnumFilters().empty());
    f->Release();
}

TEST_F(CaptureStandIn, CapturePinCategoryAndClock)
{
    DS_Filter* f = nullptr;
    ASSERT_EQ(DS_CreateCaptureFilter(captest::findDevice(DS_AUDIO_INPUT_DEVICES, "Test Audio Source"), &f), S_OK);
    IKsPropertySet* ks = nullptr;
    ASSERT_EQ(captest::outputPin(f)->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&ks)), S_OK);
    GUID cat{};
    uint32_t n = 0;
    // The property takes no instance data; n receives the number of bytes written, 16 for a GUID.
    EXPECT_EQ(ks->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &cat, sizeof cat, &n), S_OK);
    EXPECT_EQ(cat, PIN_CATEGORY_CAPTURE);
    EXPECT_EQ(n, 16u);
    DS_ReferenceClock* clock = nullptr;
    // Adds a reference to the clock, released at the end of the test.
    ASSERT_EQ(f->GetSyncSource(&clock), S_OK);
    ASSERT_NE(clock, nullptr);
    REFERENCE_TIME t = 0;
    // The filter's clock is read before the system's, so t cannot exceed mono when both follow
    // CLOCK_MONOTONIC. The lower bound leaves one second, 10000000 units, for delay between the
    // two reads.
    clock->GetTime(&t);
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds times 10000000 plus nanoseconds divided by 100 gives units of 100 ns.
    const REFERENCE_TIME mono = static_cast<REFERENCE_TIME>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
    EXPECT_LE(t, mono);
    EXPECT_GT(t, mono - 10000000);
    clock->Release();
    f->Release();
}

TEST_F(CaptureStandIn, AlsaPcmFromAPrivateConfiguration)
{
    const std::string tone = ffmpeg("-f lavfi -i sine=frequency=1000:sample_rate=48000:duration=3 -ac 2 -f s16le",
                                    dir.file("tone.raw"));
    ASSERT_EQ(tone.size(), 3u * 48000u * 4u);
    // ALSA's file plugin replaces what the null slave captures with the content of infile, so no
    // sound hardware is needed. The hint makes the PCM appear in the device list under its
    // description.
    ASSERT_TRUE(qmtest::writeFile(dir.file(".asoundrc"),
                                  "pcm.qmtone { type file; slave.pcm \"null\"; file \"/dev/null\"; infile \"" +
                                      dir.file("tone.raw") +
                                      "\"; format \"raw\"; hint { show on; description \"Test tone source\" } }\n"));
    // ALSA looks for .asoundrc in the home directory, so HOME has to be set before the devices are
    // listed.
    setenv("HOME", dir.path().c_str(), 1);
    const DS_CaptureDevice d = captest::findDevice(DS_AUDIO_INPUT_DEVICES, "Test tone source");
    ASSERT_EQ(d.inputFormat, "alsa") << "the PCM of $HOME/.asoundrc is listed";
    // The url is the PCM's name, whereas the name searched for above was the hint's description.
    EXPECT_EQ(d.url, "qmtone");

    Graph g;
    captest::SinkRef as;
    DS_Filter* af = captureInto(g.graph, d, as);
    ASSERT_TRUE(af);
    AM_MEDIA_TYPE want{};
    DS_MakeAudioType(&want, 48000, 2, 16);
    EXPECT_EQ(configOf(af)->SetFormat(&want), S_OK);
    DS_FreeMediaType(&want);
    ASSERT_EQ(g.graph->Run(), S_OK);
    // Waits for an amount of data because the size of ALSA's buffers is not known here, and
    // waitFor counts buffers. The limit is 3000 * 10 ms, about 30 s; 4096 bytes are 1024 stereo
    // sample frames.
    for (int i = 0; i < 3000 && as->joined().size() < 4096u; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    g.graph->Stop();
    const std::string got = as->joined();
    ASSERT_GE(got.size(), 4096u);
    // The capture may be shorter or longer than the three-second file, so the common length is
    // compared; the check above ensures that it is not trivially short.
    const size_t n = std::min(got.size(), tone.size());
    EXPECT_TRUE(got.substr(0, n) == tone.substr(0, n));
}

TEST_F(CaptureStandIn, AlsaPcmWithoutItsFileNamesTheSystemError)
{
    // The configuration is that of the previous test, but missing.raw is never written. Listing
    // and creating the filter still succeed, and the error comes up when GetFormat opens the PCM.
    ASSERT_TRUE(qmtest::writeFile(dir.file(".asoundrc"),
                                  "pcm.qmtone { type file; slave.pcm \"null\"; file \"/dev/null\"; infile \"" +
                                      dir.file("missing.raw") +
                                      "\"; format \"raw\"; hint { show on; description \"Test tone source\" } }\n"));
    setenv("HOME", dir.path().c_str(), 1);
    const DS_CaptureDevice d = captest::findDevice(DS_AUDIO_INPUT_DEVICES, "Test tone source");
    ASSERT_EQ(d.url, "qmtone");
    DS_Filter* f = nullptr;
    ASSERT_EQ(DS_CreateCaptureFilter(d, &f), S_OK);
    AM_MEDIA_TYPE* mt = nullptr;
    testing::internal::CaptureStderr();
    const HRESULT hr = configOf(f)->GetFormat(&mt);
    const std::string log = testing::internal::GetCapturedStderr();
    char text[256];
    DS_GetErrorText(hr, text, sizeof text);
    EXPECT_STREQ(text, "No such file or directory");
    // The message carries the friendly name that a user would see, not the PCM's name.
    EXPECT_NE(log.find("cannot open capture device \"Test tone source\""), std::string::npos) << log;
    f->Release();
}

TEST_F(CaptureStandIn, StopReturnsQuicklyFromASilentDevice)
{
    DS_CaptureDevice d;
    d.friendlyName = "Silent";
    d.inputFormat = "lavfi";
    d.url = "testsrc2";
    // The device is opened and run but delivers nothing, so Stop has to end a capture that is
    // waiting for data.
    DS_CaptureTestAddDevice(DS_VIDEO_INPUT_DEVICES, d, DS_TEST_DEVICE_SILENT);
    Graph g;
    captest::SinkRef vs;
    ASSERT_TRUE(captureInto(g.graph, captest::findDevice(DS_VIDEO_INPUT_DEVICES, "Silent"), vs));
    ASSERT_EQ(g.graph->Run(), S_OK);
    // Gives the capture time to get under way, so that the stop does not merely meet a graph that
    // is still starting.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto t0 = std::chrono::steady_clock::now();
    g.graph->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    EXPECT_TRUE(vs->take().empty());
}

/* Real devices when the machine has them; otherwise skipped with the reason. */
TEST_F(CaptureStandIn, Video4LinuxDeviceNamedByTheEnvironment)
{
    const char* dev = getenv("QM_TEST_V4L2_DEVICE");
    if (!dev || !*dev)
        GTEST_SKIP() << "QM_TEST_V4L2_DEVICE names no video4linux2 device";
    // Filled in by hand, so the test does not depend on the device being listed.
    DS_CaptureDevice d;
    d.friendlyName = "V4L2 under test";
    d.inputFormat = "video4linux2";
    d.url = dev;
    d.video = true;
    Graph g;
    captest::SinkRef vs;
    DS_Filter* f = captureInto(g.graph, d, vs);
    ASSERT_TRUE(f);
    AM_MEDIA_TYPE* mt = nullptr;
    ASSERT_EQ(configOf(f)->GetFormat(&mt), S_OK);
    // Copied before the type is freed; every captured buffer must later be exactly one picture of
    // this size.
    const uint32_t size = mt->lSampleSize;
    DS_DeleteMediaType(mt);
    ASSERT_EQ(g.graph->Run(), S_OK);
    EXPECT_GE(vs->waitFor(5, 10), 5u);
    g.graph->Stop();
    for (const captest::Buffer& b : vs->take())
        EXPECT_EQ(b.bytes.size(), size);
}

TEST_F(CaptureStandIn, PulseSourceWhenAServerAnswers)
{
    DS_CaptureDevice d;
    // The check for an empty url keeps the first PulseAudio source found. Later ones do not
    // replace it.
    for (const DS_CaptureDevice& x : DS_ListCaptureDevices(DS_AUDIO_INPUT_DEVICES))
        if (x.inputFormat == "pulse" && d.url.empty())
            d = x;
    if (d.url.empty())
        GTEST_SKIP() << "no PulseAudio server answers";
    Graph g;
    captest::SinkRef as;
    ASSERT_TRUE(captureInto(g.graph, d, as));
    ASSERT_EQ(g.graph->Run(), S_OK);
    // What a real source records is unknown, so just the arrival of buffers is checked.
    EXPECT_GE(as->waitFor(3, 10), 3u);
    g.graph->Stop();
}

/* DV file fixture: 3 s of PAL DV with 48 kHz sound, and the DV source, splitter and decoder in one graph. */
class DvFile : public CaptureStandIn {
protected:
    void SetUp() override
    {
        // Must come first: the base SetUp writes capture.dvFile too and would undo the path set
        // below.
        CaptureStandIn::SetUp();
        path = dir.file("fix.dv");
        ffmpeg("-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 -t 3 -target pal-dv", path);
        OS_ConfigSet("capture.dvFile", path.c_str());
    }
    /* Runs the DV file through splitter and decoder (display resolution code) for n pictures. */
    void capture(int display, size_t n, std::vector<captest::Buffer>& pictures, std::string& sound)
    {
        // The ASSERTs here leave this helper, not the calling test. The results are then still
        // empty, which the caller notices by checking the number of pictures.
        const DS_CaptureDevice d = captest::findDevice(DS_VIDEO_INPUT_DEVICES, "DV File");
        ASSERT_TRUE(d.dv);
        Graph g;
        DS_Filter *src = nullptr, *split = nullptr, *dec = nullptr;
        ASSERT_EQ(DS_CreateCaptureFilter(d, &src), S_OK);
        ASSERT_EQ(DS_CreateFilterByClsid(CLSID_DVSplitter, &split), S_OK);
        ASSERT_EQ(DS_CreateFilterByClsid(CLSID_DVVideoCodec, &dec), S_OK);
        captest::SinkRef vs;
        captest::SinkRef as;
        // The pair type is spelled out so that the SinkRefs vs and as convert to plain filter
        // pointers.
        for (auto [f, name] : {std::pair<DS_Filter*, const char*>{src, "DV Source"}, {split, "DV Splitter"},
                               {dec, "DV Decoder"}, {vs, "v"}, {as, "a"}})
            ASSERT_EQ(g.graph->AddFilter(f, name), S_OK);
        IIPDVDec* ip = nullptr;
        ASSERT_EQ(dec->QueryInterface(IID_IIPDVDec, reinterpret_cast<void**>(&ip)), S_OK);
        // The resolution is chosen before any pin of the decoder is connected.
        ASSERT_EQ(ip->put_IPDisplay(display), S_OK);
        // The splitter's pins are used by position: 0 takes the DV stream, 1 gives video and 2
        // sound. EnumPins adds a reference to each, given back once the connections are made.
        std::vector<DS_Pin*> sp = split->EnumPins();
        ASSERT_EQ(sp.size(), 3u);
        ASSERT_EQ(g.graph->ConnectDirect(captest::outputPin(src), sp[0], nullptr), S_OK);
        ASSERT_EQ(g.graph->ConnectDirect(sp[1], captest::inputPin(dec), nullptr), S_OK);
        ASSERT_EQ(g.graph->ConnectDirect(sp[2], as->input(), nullptr), S_OK);
        // The sink accepts any type, so this partial type, with no size or format block, is what
        // pins the decoder's output to RGB24.
        AM_MEDIA_TYPE rgb{};
        rgb.majortype = MEDIATYPE_Video;
        rgb.subtype = MEDIASUBTYPE_RGB24;
        ASSERT_EQ(g.graph->ConnectDirect(captest::outputPin(dec), vs->input(), &rgb), S_OK);
        for (DS_Pin* p : sp)
            p->Release();
        ASSERT_EQ(g.graph->Run(), S_OK);
        vs->waitFor(n, 20);
        g.graph->Stop();
        // Read after Stop, so that pictures and sound come from a finished run.
        pictures = vs->take();
        sound = as->joined();
        src->Release();
        split->Release();
        dec->Release();
    }
    std::string path;
};

TEST_F(DvFile, PicturesEqualFfmpegDecodeAtFullAndQuarterResolution)
{
    struct Case {
        int display, width, height;
        // A decoder option, hence placed before -i: -lowres 2 divides each side by 4, turning
        // 720x576 into 180x144.
        const char* lowres;
    } cases[] = {{DVRESOLUTION_FULL, 720, 576, ""}, {DVRESOLUTION_QUARTER, 180, 144, "-lowres 2 "}};
    for (const Case& c : cases) {
        const std::string ref = ffmpeg(std::string(c.lowres) + "-i " + path +
                                           " -frames:v 10 -vf scale=in_color_matrix=bt709:flags=bicubic -pix_fmt bgr24 -f rawvideo",
                                       dir.file("dv.rgb"));
        // Rows need no padding at either width, as 720 * 3 = 2160 and 180 * 3 = 540 are both
        // multiples of 4, so a picture is simply width * height * 3 bytes.
        const size_t frame = static_cast<size_t>(c.width) * c.height * 3;
        ASSERT_EQ(ref.size(), 10 * frame);
        std::vector<captest::Buffer> pictures;
        std::string sound;
        capture(c.display, 10, pictures, sound);
        ASSERT_GE(pictures.size(), 10u) << c.width;
        for (size_t i = 0; i < 10; ++i) {
            const std::string& got = pictures[i].bytes;
            ASSERT_EQ(got.size(), frame);
            // Bottom-up rows.
            size_t differing = 0;
            // Row r is compared with reference row height - 1 - r, so 0 with 575 at full size.
            // Counting the rows that differ gives one message per picture instead of one per row.
            for (int r = 0; r < c.height; ++r)
                differing += got.compare(static_cast<size_t>(r) * c.width * 3, static_cast<size_t>(c.width) * 3, ref,
                                         i * frame + (static_cast<size_t>(c.height - 1 - r)) * c.width * 3,
                                         static_cast<size_t>(c.width) * 3) != 0;
            EXPECT_EQ(differing, 0u) << "picture " << i << " at " << c.width;
            // Read at the file's frame rate: nominal times 40 ms apart.
            EXPECT_EQ(pictures[i].start - pictures[0].start, static_cast<REFERENCE_TIME>(i) * 400000);
        }
        if (c.display == DVRESOLUTION_FULL) {
            const std::string pcm = ffmpeg("-i " + path + " -map 0:a:0 -f s16le", dir.file("dv.pcm"));
            ASSERT_GE(sound.size(), 10u * 3840u);
            // The run stops before the file ends, so the sound is compared with the beginning of
            // ffmpeg's. Sound longer than the reference would fail too, since substr cannot return
            // more than there is.
            EXPECT_TRUE(sound == pcm.substr(0, sound.size()));
        }
    }
}

TEST_F(CaptureStandIn, RecordingMixerRunsWithoutAShell)
{
    DS_CaptureDevice card;
    card.friendlyName = "Card";
    card.inputFormat = "alsa";
    card.url = "plughw:CARD=X,DEV=0";
    card.alsaCard = "X";
    // The command true ignores its arguments and exits with 0, which stands for a mixer that ran
    // well.
    DS_CaptureTestSetMixerProgram("true");
    EXPECT_EQ(DS_RunRecordingMixer(card), S_OK);
    // The card travels as one argument, never through a shell.
    const std::string marker = dir.file("ran");
    // If a shell parsed this name, the semicolon would begin a second command and create the
    // marker file; its absence below shows that none did.
    card.alsaCard = "X; touch " + marker;
    EXPECT_EQ(DS_RunRecordingMixer(card), S_OK);
    EXPECT_TRUE(qmtest::readFile(marker).empty() && access(marker.c_str(), F_OK) != 0);
    DS_CaptureTestSetMixerProgram("/nonexistent/mixer");
    EXPECT_EQ(DS_RunRecordingMixer(card), E_FAIL);
    // With the program that succeeded above, an empty card name alone has to cause the failure.
    card.alsaCard.clear();
    DS_CaptureTestSetMixerProgram("true");
    EXPECT_EQ(DS_RunRecordingMixer(card), E_FAIL);
}

} // namespace
