/* The built-in capture engine and its manager over the stand-in's virtual
 * devices, the engine's picture copy, and the capture source's plug-in
 * choice from a program without the plug-in beside it. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CAP_CaptureSource.h"
#include "CAP_Capturer.h"
#include "CAP_Engine.h"
#include "CAP_Manager.h"
#include "DS_Capture.h"
#include "OS_Config.h"
#include "OS_NamedMutex.h"
#include "QM_TestSupport.h"
#include "UT_KeyValueList.h"

namespace {

// Drives the built-in capture engine, its device manager, the picture conversion and the capture
// source's choice of engine, with virtual devices in place of hardware. Settings made before main
// send the log to a file of this process and turn the test devices on; countLogged reads that file
// back. The Engine tests either run the graph, whose threads call countCall, or hand buffers to
// videoBuffer themselves. Later tests cover device limits, names, a lock shared between processes,
// and real devices when the machine has them.
std::string logPath()
{
    static const std::string path = "/tmp/capture_engine_test_" + std::to_string(getpid()) + ".log";
    return path;
}

/* Before main: the logger reads its settings on the first line logged. */
const int g_installed = [] {
    // A file left by an earlier process with the same id would otherwise add its lines to the
    // counts.
    unlink(logPath().c_str());
    OS_ConfigSet("log.output", logPath().c_str());
    OS_ConfigSet("capture.testDevices", "true");
    return atexit([] { unlink(logPath().c_str()); });
}();

// Counts matches over the whole log, which grows through all tests of the program. Callers
// therefore ask for at least one and not for an exact number.
int countLogged(const std::string& text)
{
    (void)g_installed;
    const std::string all = qmtest::readFile(logPath());
    int n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
        ++n;
    return n;
}

// Returns -1 when the name is absent. With a count of 0 the array is not read, so it may be null.
int32_t indexOf(char** names, int32_t count, const char* name)
{
    for (int32_t i = 0; i < count; ++i)
        if (strcmp(names[i], name) == 0)
            return i;
    return -1;
}

/* The engine through its contract, as the capture source holds it. */
class Engine : public testing::Test
{
protected:
    void SetUp() override
    {
        ds::DS_CaptureTestReset();
        ICAP_Engine* made = nullptr;
        ASSERT_EQ(0u, CAP_CreateEngine(&made));
        ASSERT_NE(nullptr, made);
        // The tests use the concrete class because they also need the manager and the per-buffer
        // entry.
        m_engine = static_cast<CAP_Engine*>(made);
        m_engine->setUserData(1);
        ASSERT_EQ(0u, m_engine->init());
        int32_t count = 0;
        char** names = m_engine->getVideoDeviceNames(&count);
        // Looked up by name, since the position depends on which other devices are listed.
        m_video = indexOf(names, count, "Test Video Source");
        names = m_engine->getAudioDeviceNames(&count);
        m_audio = indexOf(names, count, "Test Audio Source");
        ASSERT_GE(m_video, 0);
        ASSERT_GE(m_audio, 0);
    }
    void TearDown() override
    {
        // TearDown also runs after a failed assertion in SetUp, when there may be no engine yet.
        // terminate comes first because destroy ends the object.
        if (m_engine) {
            m_engine->terminate();
            m_engine->destroy();
        }
        ds::DS_CaptureTestReset();
    }
    // Counts the filters now in the engine's graph and gives back the references that the
    // enumeration added.
    size_t graphFilters()
    {
        std::vector<ds::DS_Filter*> filters = m_engine->manager()->graph()->EnumFilters();
        for (ds::DS_Filter* f : filters)
            f->Release();
        return filters.size();
    }
    CAP_Engine* m_engine = nullptr;
    int32_t m_video = -1, m_audio = -1;
};

// The counters are atomic because the graph's threads write them while the test thread polls.
struct Delivered
{
    std::atomic<int32_t> calls{0};
    std::atomic<int32_t> lastLength{-1};
};

// The context must be a Delivered that outlives the callback, so tests with a local one remove the
// callback before they return.
void countCall(void* context, int64_t, int64_t, void*, int32_t length, int32_t, int32_t, int32_t)
{
    Delivered* d = static_cast<Delivered*>(context);
    ++d->calls;
    d->lastLength = length;
}

TEST_F(Engine, SelectionKeepsOrRemovesTheGraphsFilters)
{
    EXPECT_EQ(0u, graphFilters());
    EXPECT_EQ(OS_ERR_BAD_PARAMETER, m_engine->selectVideoDevice(99));
    ASSERT_EQ(0u, m_engine->selectVideoDevice(m_video));
    EXPECT_TRUE(m_engine->hasVideoDevice());
    EXPECT_EQ(m_video, m_engine->getVideoDeviceIndex());
    const size_t withVideo = graphFilters();
    EXPECT_EQ(3u, withVideo) << "capture filter, grabber, null renderer";
    ds::DS_Filter* capture = nullptr;
    ASSERT_EQ(ds::S_OK, m_engine->manager()->graph()->FindFilterByName("Video Capture", &capture));
    ASSERT_EQ(0u, m_engine->selectVideoDevice(m_video));
    ds::DS_Filter* again = nullptr;
    // The first reference is still held here. Had the filter been freed, a new one could have been
    // given the same address and the comparison would prove nothing.
    ASSERT_EQ(ds::S_OK, m_engine->manager()->graph()->FindFilterByName("Video Capture", &again));
    EXPECT_EQ(capture, again) << "the same index keeps the graph";
    capture->Release();
    again->Release();
    ASSERT_EQ(0u, m_engine->selectAudioDevice(m_audio));
    // Each selected device brings three filters: 3 with video, 6 with audio added, 3 after video
    // is removed and 0 at the end.
    EXPECT_EQ(6u, graphFilters());
    ASSERT_EQ(0u, m_engine->selectVideoDevice(-1));
    EXPECT_FALSE(m_engine->hasVideoDevice());
    EXPECT_EQ(-1, m_engine->getVideoDeviceIndex());
    EXPECT_EQ(3u, graphFilters()) << "-1 removes the video filters only";
    int32_t w = 0, h = 0, code = 0;
    float rate = 0;
    EXPECT_EQ(OS_ERR_INTERNAL, m_engine->getVideoFormat(&w, &h, &rate, &code));
    // Without a device, reading the format is an error but setting it succeeds and does nothing,
    // so a caller may set a format before a device is chosen.
    EXPECT_EQ(0u, m_engine->setVideoFormat(320, 240, 25, CAP_PIXEL_I420)) << "0 without a video device";
    ASSERT_EQ(0u, m_engine->selectAudioDevice(-1));
    EXPECT_EQ(0u, graphFilters());
}

TEST_F(Engine, FormatsAndDialogs)
{
    ASSERT_EQ(0u, m_engine->selectVideoDevice(m_video));
    ASSERT_EQ(0u, m_engine->selectAudioDevice(m_audio));
    int32_t w = 0, h = 0, code = 0;
    float rate = 0;
    ASSERT_EQ(0u, m_engine->getVideoFormat(&w, &h, &rate, &code));
    EXPECT_EQ(320, w);
    EXPECT_EQ(240, h);
    EXPECT_FLOAT_EQ(25.0f, rate);
    EXPECT_EQ(CAP_PIXEL_I420, code);
    EXPECT_EQ(CAP_PIXEL_I420, m_engine->getVideoPixelCode());
    ASSERT_EQ(0u, m_engine->setVideoFormat(176, 144, 15, CAP_PIXEL_I420));
    ASSERT_EQ(0u, m_engine->getVideoSize(&w, &h));
    EXPECT_EQ(176, w);
    EXPECT_EQ(144, h);
    ASSERT_EQ(0u, m_engine->getFrameRate(&rate));
    EXPECT_NEAR(15.0f, rate, 0.01f);
    int32_t sampleRate = 0, channels = 0, bits = 0;
    ASSERT_EQ(0u, m_engine->getAudioFormat(&sampleRate, &channels, &bits));
    EXPECT_EQ(48000, sampleRate);
    EXPECT_EQ(2, channels);
    EXPECT_EQ(16, bits);
    ASSERT_EQ(0u, m_engine->setAudioFormat(22050, 1));
    ASSERT_EQ(0u, m_engine->getAudioFormat(&sampleRate, &channels, &bits));
    EXPECT_EQ(22050, sampleRate);
    EXPECT_EQ(1, channels);

    // 7 is no known dialog and gives the not-implemented code. A known dialog without its device
    // gives the internal error instead, as the recording mixer shows below.
    EXPECT_EQ(OS_ERR_NOT_IMPLEMENTED, m_engine->showDialogBox(7));
    EXPECT_EQ(0u, m_engine->reserved2());
    EXPECT_EQ(0u, m_engine->reserved3());
    /* Audio dialogs are numbered from 10, again after every selection. */
    for (int round = 0; round < 2; ++round) {
        UT_KeyValueList list;
        ASSERT_EQ(0u, m_engine->listDialogs(CAP_DIALOG_KIND_AUDIO, &list));
        ASSERT_EQ(1, list.count());
        void* key = nullptr;
        void* value = nullptr;
        list.getAt(0, &key, &value);
        // With a single dialog in the list, numbering that ran on after the new selection would
        // give 11 in the second round.
        EXPECT_EQ(10, static_cast<int>(reinterpret_cast<intptr_t>(key)));
        EXPECT_STREQ("Recording Mixer", static_cast<const char*>(value));
        ASSERT_EQ(0u, m_engine->selectAudioDevice(-1));
        ASSERT_EQ(0u, m_engine->selectAudioDevice(m_audio));
    }
    EXPECT_EQ(OS_ERR_INTERNAL, m_engine->showDialogById(-1));
    const char* name = nullptr;
    // The count is the first number past the end, so it must be refused.
    EXPECT_EQ(OS_ERR_INTERNAL, m_engine->getDialogName(m_engine->getDialogCount(), &name));

    ASSERT_EQ(0u, m_engine->selectAudioDevice(-1));
    EXPECT_EQ(OS_ERR_INTERNAL, m_engine->showDialogBox(CAP_DIALOG_RECORDING_MIXER));
    EXPECT_GE(countLogged("No audio capturer"), 1);
    EXPECT_EQ(OS_ERR_INTERNAL, m_engine->getAudioFormat(&sampleRate, &channels, &bits));
    // Both variables still held 22050 and 1 from the earlier read, so a sum of 0 proves that the
    // failing call overwrote them.
    EXPECT_EQ(0, sampleRate + channels) << "zeroed first";

    m_engine->resetTimestamps();
    EXPECT_GE(countLogged("+++++++ RESET TIMESTAMPS +++++++"), 1);
}

/* The per-buffer calls as the manager makes them on a driver's thread. */
TEST_F(Engine, VideoBuffersAndTheLastPicture)
{
    ASSERT_EQ(0u, m_engine->selectVideoDevice(m_video));
    Delivered delivered;
    m_engine->setVideoCallback(countCall, &delivered);
    // I420 has 76,800 luma bytes followed by 38,400 chroma bytes, 115,200 in all. Luma 16 with
    // chroma 128 is black.
    std::vector<uint8_t> picture(320 * 240 * 3 / 2, 16);
    std::fill(picture.begin() + 320 * 240, picture.end(), 128);
    std::vector<uint8_t> rgb(320 * 240 * 3, 0);

    // The picture is asked as 24 bits a pixel with 960 bytes a row, which is 320 pixels of 3
    // bytes.
    EXPECT_EQ(OS_ERR_NO_DATA, m_engine->copyVideoFrame(rgb.data(), static_cast<int32_t>(rgb.size()), 24, 960))
        << "nothing while stopped";
    ASSERT_EQ(0u, m_engine->start());
    EXPECT_EQ(CAP_STATE_RUNNING, m_engine->getState());
    /* Stop the graph's own buffers from mixing in: suspended drops them all. */
    m_engine->setSuspended(1);
    m_engine->videoBuffer(0, 400000, picture.data(), static_cast<int32_t>(picture.size()));
    EXPECT_EQ(0, delivered.calls.load());
    /* The graph's own buffers are turned off before the engine resumes:
     * one that slipped in between would count its gap as dropped time. */
    m_engine->manager()->setVideoGrabberCallback(false);
    m_engine->setSuspended(0);
    delivered.calls = 0;
    // Times are in 100 ns units, so each picture lasts 40 ms. The second starts 100,000 units, or
    // 10 ms, after the first one ended.
    m_engine->videoBuffer(1000000, 1400000, picture.data(), static_cast<int32_t>(picture.size()));
    m_engine->videoBuffer(1500000, 1900000, picture.data(), static_cast<int32_t>(picture.size()));
    EXPECT_EQ(2, delivered.calls.load());
    EXPECT_EQ(100000, m_engine->getDroppedTime()) << "the gap between 1,400,000 and 1,500,000";
    EXPECT_EQ(0u, m_engine->start()) << "a second start does nothing";
    EXPECT_EQ(100000, m_engine->getDroppedTime()) << "and does not restart the count";

    /* The engine keeps its own copy: the driver's buffer may change after
     * the call. */
    std::fill(picture.begin(), picture.begin() + 320 * 240, 235);
    m_engine->videoBuffer(1900000, 2300000, picture.data(), static_cast<int32_t>(picture.size()));
    std::fill(picture.begin(), picture.begin() + 320 * 240, 16);
    // One byte less than the 230,400 needed. The fill value shows whether part of the picture was
    // written before the size was refused.
    std::vector<uint8_t> canary(rgb.size() - 1, 0x5A);
    EXPECT_EQ(OS_ERR_BAD_PARAMETER,
              m_engine->copyVideoFrame(canary.data(), static_cast<int32_t>(canary.size()), 24, 960));
    EXPECT_TRUE(std::all_of(canary.begin(), canary.end(), [](uint8_t b) { return b == 0x5A; }))
        << "a short destination is not written";
    // The refused copy above must not use up the picture, or this call would find no data.
    ASSERT_EQ(0u, m_engine->copyVideoFrame(rgb.data(), static_cast<int32_t>(rgb.size()), 24, 960));
    // The offset is row 120, pixel 100. Luma 235 converts to about 255, while the 16 now in the
    // driver's buffer would give about 0.
    EXPECT_GE(rgb[960 * 120 + 300], 253) << "white as captured, not as the driver's buffer is now";
    EXPECT_EQ(OS_ERR_NO_DATA, m_engine->copyVideoFrame(rgb.data(), static_cast<int32_t>(rgb.size()), 24, 960))
        << "each picture is copied once";

    // This picture is deliberately not copied out. The missing data below then shows that an empty
    // buffer also discards the picture stored before it.
    m_engine->videoBuffer(2300000, 2700000, picture.data(), static_cast<int32_t>(picture.size()));
    delivered.calls = 0;
    m_engine->videoBuffer(2700000, 3100000, picture.data(), 0);
    EXPECT_EQ(0, delivered.calls.load()) << "a zero-length buffer is not delivered";
    EXPECT_EQ(OS_ERR_NO_DATA, m_engine->copyVideoFrame(rgb.data(), static_cast<int32_t>(rgb.size()), 24, 960));

    // The callback points to a local, so it is removed before the test returns.
    m_engine->setVideoCallback(nullptr, nullptr);
    ASSERT_EQ(0u, m_engine->stop());
    EXPECT_EQ(CAP_STATE_STOPPED, m_engine->getState());
}

/* The graph runs: both devices' buffers reach the callbacks. */
TEST_F(Engine, RunningDevicesDeliver)
{
    ASSERT_EQ(0u, m_engine->selectVideoDevice(m_video));
    ASSERT_EQ(0u, m_engine->selectAudioDevice(m_audio));
    Delivered video, audio;
    m_engine->setVideoCallback(countCall, &video);
    m_engine->setAudioCallback(countCall, &audio);
    ASSERT_EQ(0u, m_engine->start());
    // Waits at most 3 seconds, 300 turns of 10 ms, and ends early once both devices have delivered
    // three buffers.
    for (int i = 0; i < 300 && (video.calls < 3 || audio.calls < 3); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(0u, m_engine->stop());
    EXPECT_GE(video.calls.load(), 3);
    EXPECT_GE(audio.calls.load(), 3);
    // A 320 x 240 I420 picture is 115,200 bytes; a sound buffer is 1024 sample frames of 4 bytes,
    // or 4096.
    EXPECT_EQ(320 * 240 * 3 / 2, video.lastLength.load());
    EXPECT_EQ(1024 * 4, audio.lastLength.load());
    // Read after stop has returned. The pause that follows would fit two more pictures at 25 a
    // second, so a graph still running would show.
    const int32_t after = video.calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(after, video.calls.load()) << "nothing after stop";
    m_engine->setVideoCallback(nullptr, nullptr);
    m_engine->setAudioCallback(nullptr, nullptr);
}

/* White and black pictures of every pixel code come out white and black. */
TEST(FrameCopy, WhiteAndBlackInEveryPixelCode)
{
    const int32_t w = 64, h = 48;
    struct Level
    {
        // RGB uses the full range of 0 to 255, while video luma runs from 16 for black to 235 for
        // white.
        uint8_t rgb, y;
    } levels[] = {{255, 235}, {0, 16}};
    for (const Level& level : levels) {
        for (int32_t code : {CAP_PIXEL_RGB24, CAP_PIXEL_RGB32, CAP_PIXEL_I420, CAP_PIXEL_YUY2}) {
            std::vector<uint8_t> frame;
            if (code == CAP_PIXEL_RGB24 || code == CAP_PIXEL_RGB32) {
                // The two RGB codes equal their bits per pixel, so dividing by 8 gives 3 or 4
                // bytes.
                frame.assign(static_cast<size_t>(w) * h * (code / 8), level.rgb);
            } else if (code == CAP_PIXEL_I420) {
                frame.assign(static_cast<size_t>(w) * h * 3 / 2, 128);
                std::fill(frame.begin(), frame.begin() + w * h, level.y);
            } else {
                frame.resize(static_cast<size_t>(w) * h * 2);
                // YUY2 alternates one luma and one chroma byte, so each pair gets the level and
                // then a neutral 128.
                for (size_t i = 0; i < frame.size(); i += 2) {
                    frame[i] = level.y;
                    frame[i + 1] = 128;
                }
            }
            for (int32_t bits : {24, 32}) {
                // Sized for 4 bytes a pixel, which suits both outputs. The fill of 77 is far from
                // black and white, so a pixel left unwritten fails the check.
                std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4, 77);
                std::vector<uint8_t> scratch;
                ASSERT_EQ(0u, CAP_ConvertVideoFrame(frame.data(), static_cast<int32_t>(frame.size()), w, h, code,
                                                    out.data(), static_cast<int32_t>(out.size()), bits, 0, &scratch))
                    << code;
                const int32_t step = bits / 8;
                // Pixels are read without gaps between the rows, which is what a row size of 0
                // must produce. Only the three colour bytes are compared; the fourth byte of
                // 32-bit output is left open. The tolerance of 2 allows for rounding.
                for (int32_t i = 0; i < w * h; ++i)
                    for (int32_t c = 0; c < 3; ++c)
                        ASSERT_NEAR(level.rgb, out[static_cast<size_t>(i) * step + c], 2)
                            << "code " << code << " bits " << bits << " pixel " << i;
            }
        }
    }
}

TEST(FrameCopy, CrushLinesOnlyWhenExactlyTrue)
{
    const int32_t w = 16, h = 8;
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3);
    std::vector<uint8_t> scratch;
    // Converts a white picture whose first line alone is black and returns the first output byte.
    // A result near 0 means the line was kept, and one near 255 means the line below took its
    // place.
    auto firstRow = [&](const char* value) {
        OS_ConfigSet("crushLines", value);
        std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 3 / 2, 128);
        std::fill(frame.begin(), frame.begin() + w * h, 235);
        std::fill(frame.begin(), frame.begin() + w, 16);
        EXPECT_EQ(0u, CAP_ConvertVideoFrame(frame.data(), static_cast<int32_t>(frame.size()), w, h, CAP_PIXEL_I420,
                                            out.data(), static_cast<int32_t>(out.size()), 24, w * 3, &scratch));
        return out[0];
    };
    EXPECT_LE(firstRow("TRUE"), 2) << "TRUE is not exactly true: the dark line stays";
    EXPECT_GE(firstRow("true"), 253) << "the second line replaces the first";
    // Null removes the setting. The call below passes null as well, so the default is also what
    // later tests find.
    OS_ConfigSet("crushLines", nullptr);
    EXPECT_GE(firstRow(nullptr), 253) << "crushing is the default";
    std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 3 / 2, 128);
    // The buffer is declared as 383 bytes where 16 x 8 pixels of 3 bytes need 384.
    EXPECT_EQ(OS_ERR_BAD_PARAMETER, CAP_ConvertVideoFrame(frame.data(), static_cast<int32_t>(frame.size()), w, h,
                                                          CAP_PIXEL_I420, out.data(), 16 * 8 * 3 - 1, 24, 0, &scratch));
}

/* The manager's device lists over extra test devices. */
class Manager : public testing::Test
{
protected:
    void SetUp() override { ds::DS_CaptureTestReset(); }
    void TearDown() override
    {
        ds::DS_CaptureTestReset();
        // The camcorder test points this setting at a file in its own temporary folder, which
        // later tests must not use.
        OS_ConfigSet("capture.dvFile", nullptr);
    }
    // Describes a device fed by one of FFmpeg's generators, a test pattern or a tone, so no
    // hardware is needed.
    static ds::DS_CaptureDevice device(const std::string& name, bool video)
    {
        ds::DS_CaptureDevice d;
        d.friendlyName = name;
        d.inputFormat = "lavfi";
        d.url = video ? "testsrc2" : "sine";
        d.video = video;
        return d;
    }
};

TEST_F(Manager, TenDevicesOfAKindAreKept)
{
    // Twelve devices on top of the standard test source exceed the limit of ten, so the last one
    // added has to be missing.
    for (int i = 0; i < 12; ++i)
        ds::DS_CaptureTestAddDevice(ds::DS_VIDEO_INPUT_DEVICES, device("Extra " + std::to_string(i), true), 0);
    CAP_Manager manager(nullptr);
    ASSERT_TRUE(manager.init());
    int32_t count = 0;
    char** names = manager.videoNames(&count);
    EXPECT_EQ(10, count);
    EXPECT_EQ(-1, indexOf(names, count, "Extra 11"));
    EXPECT_NE(nullptr, manager.videoDevice(9));
    // Ten kept devices have the indexes 0 to 9. The values just outside on both sides return null.
    EXPECT_EQ(nullptr, manager.videoDevice(10));
    EXPECT_EQ(nullptr, manager.videoDevice(-1));
}

TEST_F(Manager, DevicesThatCannotJoinAGraphTakeNoIndex)
{
    // The two unusable devices are added before the good one. If either took an index, the good
    // one would no longer directly follow the standard source.
    ds::DS_CaptureTestAddDevice(ds::DS_AUDIO_INPUT_DEVICES, device("Unbindable", false), ds::DS_TEST_DEVICE_UNBINDABLE);
    ds::DS_CaptureTestAddDevice(ds::DS_AUDIO_INPUT_DEVICES, device("Refuses graphs", false),
                                ds::DS_TEST_DEVICE_REFUSES_GRAPH);
    ds::DS_CaptureTestAddDevice(ds::DS_AUDIO_INPUT_DEVICES, device("Fine", false), 0);
    CAP_Manager manager(nullptr);
    ASSERT_TRUE(manager.init());
    int32_t count = 0;
    char** names = manager.audioNames(&count);
    const int32_t fine = indexOf(names, count, "Fine");
    // At least 1 is required because the entry before it is read next.
    ASSERT_GE(fine, 1);
    EXPECT_STREQ("Test Audio Source", names[fine - 1]) << "the refused devices took no index";
    EXPECT_EQ(-1, indexOf(names, count, "Unbindable"));
    EXPECT_EQ(-1, indexOf(names, count, "Refuses graphs"));
    EXPECT_GE(countLogged("unexpected NULL filter for device Unbindable"), 1);
    EXPECT_GE(countLogged("Impossible to add filter for device Refuses graphs"), 1);
}

TEST_F(Manager, ACamcorderIsListedAsVideoAndLastAsAudio)
{
    qmtest::TempDir dir("cap_dv");
    const std::string dv = dir.file("cam.dv");
    // Makes one second of PAL DV with picture and sound. The ffmpeg program has to be on the path,
    // or the test fails here.
    ASSERT_EQ(0, system(("ffmpeg -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i "
                         "sine=sample_rate=48000 -t 1 -target pal-dv " +
                         dv)
                            .c_str()));
    OS_ConfigSet("capture.dvFile", dv.c_str());
    // Another microphone is added so that being last in the audio list means something: the
    // camcorder's sound must come after it.
    ds::DS_CaptureTestAddDevice(ds::DS_AUDIO_INPUT_DEVICES, device("Extra mic", false), 0);
    CAP_Manager manager(nullptr);
    ASSERT_TRUE(manager.init());
    int32_t videoCount = 0, audioCount = 0;
    char** video = manager.videoNames(&videoCount);
    char** audio = manager.audioNames(&audioCount);
    // The camcorder's picture and sound are two entries in separate lists, and each is found at
    // its own index.
    const int32_t camera = indexOf(video, videoCount, "DV File");
    ASSERT_GE(camera, 0);
    EXPECT_EQ(-1, indexOf(video, videoCount, "DV File (Audio)"));
    EXPECT_EQ(audioCount - 1, indexOf(audio, audioCount, "DV File (Audio)"));
    EXPECT_EQ(CAP_DV_VIDEO, manager.videoDevice(camera)->getKind());
    EXPECT_EQ(CAP_DV_AUDIO, manager.audioDevice(audioCount - 1)->getKind());
}

TEST(DeviceNames, CutAtACharacterBoundary)
{
    char slot[CAP_NAME_SIZE];
    // 158 bytes plus two characters of 2 bytes make 162. A cut at 159 would keep half of the first
    // accented letter, so the copy ends at 158.
    std::string name(158, 'a');
    name += "\xC3\xA9\xC3\xA9"; /* two 2-byte characters across the 159-byte limit */
    CAP_CopyDeviceName(slot, name.c_str());
    EXPECT_EQ(158u, strlen(slot)) << "the split character is left out whole";
    CAP_CopyDeviceName(slot, "Cam\xC3\xA9ra");
    EXPECT_STREQ("Cam\xC3\xA9ra", slot) << "names stay UTF-8";
}

/* Another process holding the driver-list lock delays enumeration (when
 * the devices are first asked for) until it lets go. */
TEST(DriverListLock, AHeldLockDelaysEnumeration)
{
    // One pipe for each direction: the child reports that it holds the lock, and the parent later
    // tells it to let go.
    int toChild[2], toParent[2];
    ASSERT_EQ(0, pipe(toChild));
    ASSERT_EQ(0, pipe(toParent));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        OS_Error err = 0;
        OS_NamedMutex* held = OS_NamedMutexLock(CAP_DRIVER_LIST_MUTEX, &err);
        // The child makes no test assertions. It reports a failed lock as 'x' and a broken pipe
        // through exit code 2, and the parent checks both.
        char c = held ? 'h' : 'x';
        if (write(toParent[1], &c, 1) != 1 || read(toChild[0], &c, 1) != 1)
            _exit(2);
        OS_NamedMutexRelease(held);
        // Leaves without running the exit handlers, one of which would delete the log file that
        // the parent still uses.
        _exit(0);
    }
    char c = 0;
    // Waiting for this byte ensures that the lock is held before the thread starts; otherwise the
    // enumeration could get there first.
    ASSERT_EQ(1, read(toParent[0], &c, 1));
    ASSERT_EQ('h', c);
    std::atomic<bool> listed{false};
    // Enumeration runs on its own thread because it blocks, and the test thread has to stay free
    // to release the child.
    std::thread enumerate([&] {
        CAP_Manager manager(nullptr);
        manager.init();
        int32_t count = 0;
        manager.videoNames(&count);
        listed = true;
    });
    // Gives an enumeration that ignored the lock time to finish, so that the check after it would
    // notice.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(listed.load()) << "enumeration waits while the other process holds the lock";
    c = 'r';
    ASSERT_EQ(1, write(toChild[1], &c, 1));
    // Joined before the flag is read, so the result does not depend on timing.
    enumerate.join();
    EXPECT_TRUE(listed.load());
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(0, WEXITSTATUS(status));
    // The child's copies of these ends were closed when it exited.
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]})
        close(fd);
}

/* This program has no plug-in beside it. */
TEST(CaptureSourceChoice, AMissingPlugInFailsConstructionOthersUseTheBuiltInEngine)
{
    IFK_FactoryHandle* handle = FK_CreateComponentFactory();
    void* object = nullptr;
    ASSERT_EQ(0u, handle->QueryInterface(IID_IFK_ComponentFactory, &object));
    // The factory interface holds its own reference, so the handle can go.
    handle->Release();
    IFK_ComponentFactory* factory = static_cast<IFK_ComponentFactory*>(object);
    // The null entry stands for a property that is not set at all, as distinct from one set to an
    // unknown value or to no text.
    for (const char* value : {"DigitalRapids", "other", "", static_cast<const char*>(nullptr)}) {
        ASSERT_EQ(0u, factory->createInstance(CLSID_CFK_Properties, &object));
        // The pointer came back untyped as an IFK_Unknown, so it is turned into that type before
        // the cast down to the properties interface.
        IFK_Properties* bag = static_cast<IFK_Properties*>(static_cast<IFK_Unknown*>(object));
        if (value)
            bag->setString("captureLibrary", value);
        OS_Error result = 0;
        CAP_CaptureSource* source = new CAP_CaptureSource(factory, bag, &result);
        // Failure is reported through result and not by an exception. The object exists in both
        // cases and is released in the same way.
        source->AddRef();
        bag->Release();
        if (value && strcmp(value, "DigitalRapids") == 0) {
            EXPECT_EQ(OS_ERR_LIBRARY, result);
        } else {
            EXPECT_EQ(0u, result) << (value ? value : "(none)");
            EXPECT_NE(nullptr, dynamic_cast<CAP_Engine*>(source->engine()));
            const char* name = nullptr;
            int32_t count = 0;
            EXPECT_EQ(0u, source->getDeviceCount(CAP_DEVICE_VIDEO, &count));
            // Asks for the last device. The test devices are turned on for this program, so the
            // list is not empty.
            EXPECT_EQ(0u, source->getDeviceName(CAP_DEVICE_VIDEO, count - 1, &name));
        }
        source->Release();
    }
    factory->Release();
}

} // namespace

namespace {

/* Real devices where this machine has them; skipped with the reason
 * otherwise. */
bool captureFor(const ds::DS_CaptureDevice& wanted, bool video, int32_t* buffers)
{
    // Returns true when the device was found, selected and started; how much arrived is reported
    // apart in *buffers. If no engine can be made, *buffers is not written, so the caller sets it
    // first.
    ICAP_Engine* made = nullptr;
    if (CAP_CreateEngine(&made) != 0 || !made)
        return false;
    made->setUserData(1);
    bool ok = made->init() == 0;
    int32_t count = 0;
    char** names = video ? made->getVideoDeviceNames(&count) : made->getAudioDeviceNames(&count);
    const int32_t index = ok ? indexOf(names, count, wanted.friendlyName.c_str()) : -1;
    Delivered delivered;
    // A device that is not listed skips the selection and the run, but still goes through the
    // cleanup below.
    ok = index >= 0 && (video ? made->selectVideoDevice(index) : made->selectAudioDevice(index)) == 0;
    if (ok) {
        if (video)
            made->setVideoCallback(countCall, &delivered);
        else
            made->setAudioCallback(countCall, &delivered);
        ok = made->start() == 0;
        // Waits at most 2 seconds, and not at all if the start failed.
        for (int i = 0; ok && i < 200 && delivered.calls < 3; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        made->stop();
    }
    // The callbacks point to a local, so both are removed before the engine is shut down, even if
    // only one was set.
    made->setVideoCallback(nullptr, nullptr);
    made->setAudioCallback(nullptr, nullptr);
    made->terminate();
    made->destroy();
    *buffers = delivered.calls;
    return ok;
}

TEST(RealDevices, Video4Linux2WhenNamed)
{
    // The test runs only when the variable names a device path; unset and empty both skip it.
    const char* path = getenv("QM_TEST_V4L2_DEVICE");
    if (!path || !*path)
        GTEST_SKIP() << "QM_TEST_V4L2_DEVICE names no video4linux2 device";
    ds::DS_CaptureTestReset();
    for (const ds::DS_CaptureDevice& d : ds::DS_ListCaptureDevices(ds::DS_VIDEO_INPUT_DEVICES)) {
        if (d.inputFormat == "video4linux2" && d.url == path) {
            int32_t buffers = 0;
            EXPECT_TRUE(captureFor(d, true, &buffers)) << d.friendlyName;
            EXPECT_GE(buffers, 3) << d.friendlyName;
            // The first match ends the test. Reaching the end of the list means a device was named
            // but not found, which counts as a failure and not as a reason to skip.
            return;
        }
    }
    ADD_FAILURE() << path << " is not listed";
}

TEST(RealDevices, PulseWhenAServerAnswers)
{
    // A missing pactl program also gives a nonzero status, so the test is skipped in that case
    // too.
    if (system("pactl info > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "no PulseAudio server answers";
    ds::DS_CaptureTestReset();
    for (const ds::DS_CaptureDevice& d : ds::DS_ListCaptureDevices(ds::DS_AUDIO_INPUT_DEVICES)) {
        if (d.inputFormat == "pulse") {
            int32_t buffers = 0;
            EXPECT_TRUE(captureFor(d, false, &buffers)) << d.friendlyName;
            EXPECT_GE(buffers, 3) << d.friendlyName;
            // Only the first PulseAudio source is tried. A server that answers but offers none
            // leads to the failure below.
            return;
        }
    }
    ADD_FAILURE() << "a server answers but no pulse source is listed";
}

} // namespace
