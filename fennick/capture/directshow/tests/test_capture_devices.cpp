// Capturers on the virtual devices: init, formats negotiated and read
// back, the result codes of devices that do not take a format, dialogs,
// and the DV camcorder's decoding resolution.
#include "CAP_Capturer.h"
#include "CAP_DSUtils.h"
#include "CAP_DVFilter.h"
#include "CaptureTestSupport.h"

using namespace ds;
using captest::LogCapture;

namespace {

// Puts video and audio capturers on virtual device filters and checks what they negotiate by
// reading the format back and comparing result codes. make fixes the order of setup: filter,
// capturer, graph, then init. The graph is made on first use and shared by the capturers of one
// test, and TearDown stops and releases it. Refusals are produced by fixing a value of the device,
// which it then keeps whatever is asked. The camcorder test builds and drops its own graph.
class Capturers : public captest::CaptureFixture {
protected:
    void TearDown() override
    {
        // Tests that never made a graph, or gave it up themselves, leave the pointer null.
        if (graph) {
            graph->Stop();
            graph->Release();
        }
        captest::CaptureFixture::TearDown();
    }
    /* A capturer of the device, added to a graph and initialised. */
    template <typename T> std::unique_ptr<T> make(DS_DeviceCategory c, const char* name)
    {
        DS_Filter* f = deviceFilter(c, name);
        auto cap = std::make_unique<T>(name, f);
        // This gives back the reference from deviceFilter; from here on the filter is reached
        // through the capturer.
        if (f)
            f->Release();
        if (!graph)
            graph = new DS_Graph();
        EXPECT_EQ(graph->AddFilter(cap->getFilter(), name), S_OK);
        EXPECT_EQ(cap->init(), 0u);
        return cap;
    }
    // Capturers are locals of the tests, so those still alive at the end of a test body are
    // destroyed before TearDown releases this graph.
    DS_Graph* graph = nullptr;
};

TEST_F(Capturers, VideoSizeRoundedDownToEvenAndFormatReadBack)
{
    auto cap = make<CAP_VideoCapturer>(DS_VIDEO_INPUT_DEVICES, "Test Video Source");
    EXPECT_TRUE(cap->isVideo());
    EXPECT_FALSE(cap->isAudio());
    EXPECT_EQ(cap->getKind(), CAP_VIDEO_DEVICE);
    int w = 0, h = 0, code = 0;
    float rate = 0;
    ASSERT_EQ(cap->getVideoFormat(&w, &h, &rate, &code), 0u);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    EXPECT_FLOAT_EQ(rate, 25.0f);
    EXPECT_EQ(code, CAP_CODE_I420);

    // 321 x 241 is asked as 320 x 240; no preference tries RGB24 first, which the device offers.
    EXPECT_EQ(cap->setVideoFormat(321, 241, 15.0f, -1), 0u);
    ASSERT_EQ(cap->getVideoFormat(&w, &h, &rate, &code), 0u);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    // DirectShow keeps a frame's duration in whole 100 ns units, so 15 frames a second becomes
    // 666,666 units and reads back as about 15.000015.
    EXPECT_NEAR(rate, 15.0f, 0.001f);
    EXPECT_EQ(code, 24);
    // Asked for YUY2, the device delivers it.
    EXPECT_EQ(cap->setVideoFormat(176, 144, 25.0f, CAP_CODE_YUY2), 0u);
    ASSERT_EQ(cap->getVideoFormat(&w, &h, &rate, &code), 0u);
    EXPECT_EQ(code, CAP_CODE_YUY2);
    EXPECT_EQ(w, 176);
    // A code the order does not know tries no format at all.
    EXPECT_EQ(cap->setVideoFormat(320, 240, 25.0f, 12345), 0xB0092u);
}

TEST_F(Capturers, VideoRateMetWhenBothRoundAlike)
{
    // The numbers are width, height, frame rate, sample rate and channels. A 0 leaves that value
    // free, so only the rate is fixed here.
    DS_CaptureTestSetFixedFormat("Test Video Source", 0, 0, 30.0, 0, 0);
    auto cap = make<CAP_VideoCapturer>(DS_VIDEO_INPUT_DEVICES, "Test Video Source");
    // 29.97 and the device's 30 both round to 30, so the request counts as met. The next one asks
    // 25, which differs from 30 and gives 0xB0093.
    EXPECT_EQ(cap->setVideoFormat(320, 240, 29.97f, CAP_CODE_I420), 0u);
    EXPECT_EQ(cap->setVideoFormat(352, 288, 25.0f, CAP_CODE_I420), 0xB0093u);
    int w = 0, h = 0, code = 0;
    float rate = 0;
    ASSERT_EQ(cap->getVideoFormat(&w, &h, &rate, &code), 0u);
    EXPECT_EQ(w, 352); /* the size was set */
    EXPECT_EQ(h, 288);
    EXPECT_NEAR(rate, 30.0f, 0.001f);
    // A device ignoring the size: 0xB0092.
    DS_CaptureTestSetFixedFormat("Test Video Source", 160, 120, 0, 0, 0);
    EXPECT_EQ(cap->setVideoFormat(320, 240, 25.0f, CAP_CODE_I420), 0xB0092u);
}

TEST_F(Capturers, AudioFormatSetAndRefusals)
{
    auto cap = make<CAP_AudioCapturer>(DS_AUDIO_INPUT_DEVICES, "Test Audio Source");
    EXPECT_TRUE(cap->isAudio());
    EXPECT_EQ(cap->getRate(), 48000);
    EXPECT_EQ(cap->getChannels(), 2);
    EXPECT_EQ(cap->getBits(), 16);
    EXPECT_EQ(cap->setAudioFormat(22050, 1), 0u);
    EXPECT_EQ(cap->getRate(), 22050);
    EXPECT_EQ(cap->getChannels(), 1);
    // A device held at 48000 Hz answers a request for 44100 with 0xB008F; one held at two channels
    // answers a request for mono with 0xB0090. The second refusal still leaves the requested 32000
    // Hz set, so an error does not mean that nothing changed.
    DS_CaptureTestSetFixedFormat("Test Audio Source", 0, 0, 0, 48000, 0);
    EXPECT_EQ(cap->setAudioFormat(44100, 2), 0xB008Fu);
    DS_CaptureTestSetFixedFormat("Test Audio Source", 0, 0, 0, 0, 2);
    EXPECT_EQ(cap->setAudioFormat(32000, 1), 0xB0090u);
    EXPECT_EQ(cap->getRate(), 32000);
}

TEST_F(Capturers, DialogsThatDoNotExistHereReportNotAvailable)
{
    auto video = make<CAP_VideoCapturer>(DS_VIDEO_INPUT_DEVICES, "Test Video Source");
    EXPECT_EQ(video->getVfwDialogs(), nullptr);
    EXPECT_EQ(video->getAnalogInputPin(), nullptr);
    {
        // The block limits the log capture to the two video dialogs.
        LogCapture log;
        EXPECT_EQ(video->showDialog(0), 1000u);
        EXPECT_EQ(video->showDialog(1), 1000u);
        EXPECT_NE(log.take().find("Dialog Not Available"), std::string::npos);
    }
    auto audio = make<CAP_AudioCapturer>(DS_AUDIO_INPUT_DEVICES, "Test Audio Source");
    EXPECT_EQ(audio->showDialog(0), 1000u);
    EXPECT_EQ(audio->showDialog(1), 0u); /* no ALSA card: no mixer to run */

    // The recording mixer of a device on an ALSA card.
    DS_CaptureDevice card;
    card.friendlyName = "Card Capture";
    card.inputFormat = "lavfi";
    card.url = "sine";
    // The card is what gives showDialog(1) a mixer to run; the plain test source has none and
    // returns 0 without running one.
    card.alsaCard = "0";
    DS_CaptureTestAddDevice(DS_AUDIO_INPUT_DEVICES, card, 0);
    auto mixerDevice = make<CAP_AudioCapturer>(DS_AUDIO_INPUT_DEVICES, "Card Capture");
    // "true" is the standard command that exits at once with success, so no real mixer is needed.
    // The path set after it does not exist, and the failed start is reported as 0xB0075.
    DS_CaptureTestSetMixerProgram("true");
    EXPECT_EQ(mixerDevice->showDialog(1), 0u);
    DS_CaptureTestSetMixerProgram("/nonexistent/alsamixer");
    EXPECT_EQ(mixerDevice->showDialog(1), 0xB0075u);
}

/* A device filter without pins. */
class NoPins : public DS_Filter {
public:
    NoPins() : DS_Filter("No Pins") {}
};

TEST_F(Capturers, DeviceWithoutOutputPin)
{
    DS_Filter* f = new NoPins();
    // Built directly and not through make, because make expects init to return 0.
    CAP_VideoCapturer cap("No Pins", f);
    f->Release();
    LogCapture log;
    EXPECT_EQ(cap.init(), 1000u);
    const std::string text = log.take();
    EXPECT_NE(text.find("cannot find a capture pin!!"), std::string::npos);
    EXPECT_NE(text.find("cannot find an output pin!!"), std::string::npos);
    EXPECT_EQ(cap.setVideoFormat(320, 240, 25.0f, 24), 0xB0092u);
    // Null outputs are passed on purpose: without a pin the call has to return before it writes a
    // result.
    EXPECT_EQ(cap.getVideoFormat(nullptr, nullptr, nullptr, nullptr), 0xB0091u);
}

TEST_F(Capturers, CamcorderRefusingTheGenericFormatGetsItsDecodingResolution)
{
    useDvFile();
    auto video = std::make_unique<CAP_DVVideoCapturer>("DV File");
    auto audio = std::make_unique<CAP_DVAudioCapturer>("DV File (Audio)");
    EXPECT_EQ(video->getKind(), CAP_DV_VIDEO);
    EXPECT_EQ(audio->getKind(), CAP_DV_AUDIO);
    ASSERT_NE(CAP_SharedDVFilter(), nullptr);
    // make needs a device category, while the DV capturers take only a name, so the graph is set
    // up by hand.
    graph = new DS_Graph();
    ASSERT_EQ(graph->AddFilter(video->getFilter(), "Video Capture"), S_OK);
    ASSERT_EQ(graph->AddFilter(audio->getFilter(), "Audio Capture"), S_OK);
    ASSERT_EQ(video->init(), 0u);
    ASSERT_EQ(audio->init(), 0u);
    EXPECT_EQ(audio->getRate(), 48000);
    EXPECT_EQ(audio->getChannels(), 2);
    EXPECT_EQ(audio->showDialog(0), 0xB0075u);
    int w = 0, h = 0, code = 0;
    float rate = 0;
    ASSERT_EQ(video->getVideoFormat(&w, &h, &rate, &code), 0u);
    EXPECT_EQ(w, 720);
    EXPECT_EQ(h, 576);
    EXPECT_EQ(code, 24);

    struct Case {
        int width, height;
        int display;
    } cases[] = {{176, 144, DVRESOLUTION_QUARTER}, {352, 288, DVRESOLUTION_HALF}, {88, 72, DVRESOLUTION_DC},
                 {720, 576, DVRESOLUTION_FULL}};
    for (const Case& c : cases) {
        EXPECT_EQ(video->setVideoFormat(c.width, c.height, 25.0f, 24), 0u) << c.width;
        IIPDVDec* dec = nullptr;
        ASSERT_EQ(video->getFilter()->QueryInterface(IID_IIPDVDec, reinterpret_cast<void**>(&dec)), S_OK);
        int display = 0;
        dec->get_IPDisplay(&display);
        EXPECT_EQ(display, c.display) << c.width;
        ASSERT_EQ(video->getVideoFormat(&w, &h, &rate, &code), 0u);
        // Each step of the display setting halves the width: full gives 720, half 360, quarter 180
        // and DC 90. The result is the decoder's own size near the one asked, so a request for 352
        // reads back as 360.
        EXPECT_EQ(w, 720 >> (c.display - DVRESOLUTION_FULL)) << c.width;
    }
    graph->Stop();
    graph->Release();
    // Cleared so that TearDown does not stop and release the graph a second time.
    graph = nullptr;
    // The first DV capturer destroyed forgets the shared support filter.
    video.reset();
    EXPECT_EQ(CAP_SharedDVFilter(), nullptr);
    // The audio capturer goes second, when the shared pointer is already null, so its destruction
    // has to cope with that.
    audio.reset();
}

} // namespace
