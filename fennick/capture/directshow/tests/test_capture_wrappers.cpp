// Filter wrappers and media-type helpers: connection and its failures,
// capture-pin search, grabbers carrying live buffers, the crossbar's
// dialog, and decoding video formats with the errors they log.
#include "CAP_Capturer.h"
#include "CAP_DSUtils.h"
#include "CaptureTestSupport.h"

#include <atomic>

using namespace ds;
using captest::LogCapture;

namespace {

class Wrappers : public captest::CaptureFixture {};

/* A filter with only an output pin, as a destination without input. */
class OutputOnly : public DS_Filter {
public:
    OutputOnly() : DS_Filter("Output Only") { addPin(new DS_OutputPin(this, "Out")); }
};

class Wrapped : public CAP_Filter {
public:
    explicit Wrapped(DS_Filter* f)
    {
        m_filter = f;
        m_inputPin = findPin(PINDIR_INPUT);
        m_outputPin = findPin(PINDIR_OUTPUT);
    }
};

TEST_F(Wrappers, ConnectingToAFilterWithoutInputPinLogsAndConnectsNothing)
{
    DS_Graph* g = new DS_Graph();
    CAP_VideoCapturer cap("Test Video Source", deviceFilter(DS_VIDEO_INPUT_DEVICES, "Test Video Source"));
    cap.getFilter()->Release(); /* the capturer keeps its own reference */
    ASSERT_EQ(cap.init(), 0u);
    Wrapped dest(new OutputOnly());
    g->AddFilter(cap.getFilter(), "Video Capture");
    g->AddFilter(dest.getFilter(), "dest");
    {
        LogCapture log;
        EXPECT_FALSE(cap.connectTo(g, &dest));
        EXPECT_NE(log.take().find("cannot connect : the input pin is NULL!!!"), std::string::npos);
    }
    {
        LogCapture log;
        EXPECT_FALSE(cap.connectTo(g, nullptr));
        EXPECT_NE(log.take().find("cannot connect : the destination filter is NULL!!!"), std::string::npos);
    }
    EXPECT_FALSE(cap.getOutputPin()->isConnected());
    EXPECT_FALSE(dest.getOutputPin()->isConnected());
    CAP_Filter empty;
    {
        LogCapture log;
        EXPECT_EQ(empty.findCapturePin(), nullptr);
        EXPECT_FALSE(empty.disconnect(g));
        const std::string text = log.take();
        EXPECT_NE(text.find("findCapturePin: teh base filter is null"), std::string::npos);
        EXPECT_NE(text.find("cannot disconnect : the output pin is NULL!!!"), std::string::npos);
    }
    EXPECT_EQ(empty.showDialog(0), 1000u);
    EXPECT_EQ(empty.setSyncSource(nullptr), 1000u);
    g->Stop();
    g->Release();
}

/* Counts buffers handed to a grabber callback. */
struct Counter {
    std::atomic<int> buffers{0};
    std::atomic<int> bytes{0};
    static HRESULT callback(void* context, DS_MediaSample* sample, REFERENCE_TIME*, REFERENCE_TIME*, int)
    {
        Counter* c = static_cast<Counter*>(context);
        if (sample) {
            ++c->buffers;
            c->bytes += static_cast<int>(sample->GetActualDataLength());
        }
        return S_OK;
    }
};

TEST_F(Wrappers, CapturerGrabberAndNullRendererCarryLiveBuffers)
{
    DS_Graph* g = new DS_Graph();
    DS_Filter* f = deviceFilter(DS_AUDIO_INPUT_DEVICES, "Test Audio Source");
    CAP_AudioCapturer cap("Test Audio Source", f);
    f->Release();
    CAP_AudioGrabber grabber;
    CAP_NullFilter null;
    ASSERT_TRUE(grabber.create());
    ASSERT_TRUE(null.create());
    ASSERT_EQ(g->AddFilter(cap.getFilter(), "Audio Capture"), S_OK);
    ASSERT_EQ(cap.init(), 0u);
    ASSERT_EQ(g->AddFilter(grabber.getFilter(), "audioGrabber"), S_OK);
    ASSERT_TRUE(grabber.configure());
    ASSERT_EQ(g->AddFilter(null.getFilter(), "audioNullRenderer"), S_OK);
    ASSERT_TRUE(null.findInputPin());
    // The capture pin is found by its category.
    DS_Pin* capturePin = cap.findCapturePin();
    ASSERT_NE(capturePin, nullptr);
    EXPECT_EQ(capturePin, cap.getOutputPin());
    capturePin->Release();

    ASSERT_TRUE(cap.connectTo(g, &grabber));
    EXPECT_EQ(grabber.getMediaType(), cap.getMediaType()); /* shared with the next filter */
    ASSERT_TRUE(grabber.connectTo(g, &null));
    AM_MEDIA_TYPE* connected = grabber.getConnectedType();
    ASSERT_NE(connected, nullptr);
    EXPECT_EQ(connected->majortype, MEDIATYPE_Audio);
    DS_DeleteMediaType(connected);

    Counter counter;
    grabber.setCallback(&Counter::callback, &counter);
    DS_ReferenceClock* clock = nullptr;
    cap.getFilter()->GetSyncSource(&clock);
    EXPECT_EQ(cap.setSyncSource(clock), 0u);
    clock->Release();
    ASSERT_EQ(g->Run(), S_OK);
    for (int i = 0; i < 100 && counter.buffers < 5; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    g->Stop();
    EXPECT_GE(counter.buffers.load(), 5);
    EXPECT_EQ(counter.bytes % 4, 0);
    grabber.setCallback(nullptr, nullptr);

    // Disconnected, the chain connects again.
    EXPECT_TRUE(cap.disconnect(g));
    EXPECT_TRUE(grabber.disconnect(g));
    EXPECT_TRUE(cap.connectTo(g, &grabber));
    EXPECT_TRUE(grabber.connectTo(g, &null));
    g->Stop();
    g->Release();
}

/* A crossbar stand-in with or without property pages. */
class CrossbarFilter : public DS_Filter, public ISpecifyPropertyPages {
public:
    explicit CrossbarFilter(bool pages) : DS_Filter("Crossbar"), m_pages(pages)
    {
        addPin(new DS_OutputPin(this, "Video Decoder Out"));
    }
    HRESULT QueryInterface(const GUID& iid, void** object) override
    {
        if (m_pages && iid == IID_ISpecifyPropertyPages) {
            *object = static_cast<ISpecifyPropertyPages*>(this);
            return S_OK;
        }
        return DS_Filter::QueryInterface(iid, object);
    }
    HRESULT GetPages(CAUUID* pages) override
    {
        ++asked;
        pages->cElems = 0;
        pages->pElems = nullptr;
        return S_OK;
    }
    int asked = 0;

private:
    bool m_pages;
};

TEST_F(Wrappers, CrossbarDialogAskedThroughItsPropertyPages)
{
    DS_InputPin* analog = new DS_InputPin(nullptr, "Analog Video In");
    CrossbarFilter* withPages = new CrossbarFilter(true);
    {
        CAP_Crossbar bar(analog, withPages);
        EXPECT_EQ(bar.getStartingInputPin(), analog);
        EXPECT_EQ(bar.showDialog(0), 0u);
        EXPECT_EQ(withPages->asked, 1);
    }
    CrossbarFilter* without = new CrossbarFilter(false);
    {
        CAP_Crossbar bar(analog, without);
        LogCapture log;
        EXPECT_EQ(bar.showDialog(0), 0xB0075u);
        EXPECT_NE(log.take().find("QueryInterface failed, error ="), std::string::npos);
    }
    withPages->Release();
    without->Release();
    analog->Release();
}

AM_MEDIA_TYPE videoType(uint32_t compression, int bits, const GUID& subtype = MEDIASUBTYPE_RGB24)
{
    AM_MEDIA_TYPE mt{};
    DS_MakeVideoType(&mt, subtype, 64, 48, 400000);
    VIDEOINFOHEADER* v = reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat);
    v->bmiHeader.biCompression = compression;
    v->bmiHeader.biBitCount = static_cast<uint16_t>(bits);
    return mt;
}

TEST_F(Wrappers, VideoFormatsDecodeToPixelCodes)
{
    struct Case {
        uint32_t compression;
        int bits;
        GUID subtype;
        int code;
        const char* logged; /* null: nothing logged */
    } cases[] = {
        {0, 24, MEDIASUBTYPE_RGB24, 24, nullptr},
        {0, 32, MEDIASUBTYPE_RGB32, 32, nullptr},
        {0, 16, MEDIASUBTYPE_RGB565, -1, nullptr},
        {static_cast<uint32_t>(CAP_CODE_YUY2), 16, MEDIASUBTYPE_YUY2, CAP_CODE_YUY2, nullptr},
        {static_cast<uint32_t>(CAP_CODE_YUY2), 12, MEDIASUBTYPE_YUY2, -1,
         "INVALID VIDEO FORMAT !!! SEEMS TO BE YUY2 WITH biBitCount=12"},
        {static_cast<uint32_t>(CAP_CODE_I420), 12, MEDIASUBTYPE_I420, CAP_CODE_I420, nullptr},
        {static_cast<uint32_t>(CAP_CODE_IYUV), 12, MEDIASUBTYPE_I420, -1, nullptr},
        {static_cast<uint32_t>(CAP_CODE_UYVY), 16, MEDIASUBTYPE_UYVY, -1, "unknown compression format"},
    };
    for (const Case& c : cases) {
        AM_MEDIA_TYPE mt = videoType(c.compression, c.bits, c.subtype);
        int w = 0, h = 0, code = 0;
        float rate = 0;
        LogCapture log;
        ASSERT_TRUE(getMediaTypeVideoFormat(&mt, &w, &h, &rate, &code));
        const std::string text = log.take();
        EXPECT_EQ(code, c.code) << c.bits;
        EXPECT_EQ(w, 64);
        EXPECT_EQ(h, 48);
        EXPECT_FLOAT_EQ(rate, 25.0f);
        if (c.logged)
            EXPECT_NE(text.find(c.logged), std::string::npos) << text;
        else
            EXPECT_EQ(text, "") << c.bits;
        DS_FreeMediaType(&mt);
    }
}

TEST_F(Wrappers, VideoFormatsAreWrittenByCode)
{
    struct Case {
        int code;
        int bits;
        uint32_t imageSize;
        const char* logged;
    } cases[] = {{24, 24, 320 * 240 * 3, "setting RGB24"},     {32, 32, 320 * 240 * 4, "setting RGB32"},
                 {CAP_CODE_I420, 12, 320 * 240 * 3 / 2, "setting I420"}, {CAP_CODE_YUY2, 16, 320 * 240 * 2, "setting YUY2"},
                 {15, 16, 320 * 240 * 2, "setting RGB555"},  {16, 16, 320 * 240 * 2, "setting RGB565"},
                 {7, 24, 320 * 240 * 3, "setting RGB24"}};
    for (const Case& c : cases) {
        AM_MEDIA_TYPE mt{};
        DS_MakeVideoType(&mt, MEDIASUBTYPE_RGB24, 16, 16, 0);
        LogCapture log;
        setMediaTypeVideoFormat(&mt, 320, 240, 29.97f, c.code);
        EXPECT_NE(log.take().find(c.logged), std::string::npos) << c.code;
        const VIDEOINFOHEADER* v = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
        EXPECT_EQ(v->bmiHeader.biWidth, 320);
        EXPECT_EQ(v->bmiHeader.biHeight, 240);
        EXPECT_EQ(v->bmiHeader.biBitCount, c.bits);
        EXPECT_EQ(v->bmiHeader.biSizeImage, c.imageSize);
        EXPECT_EQ(v->AvgTimePerFrame, 333667); /* 10,000,000 / 29.97, truncated */
        if (c.code == CAP_CODE_I420) {
            EXPECT_EQ(mt.subtype, MEDIASUBTYPE_I420);
            int code = 0;
            getMediaTypeVideoFormat(&mt, nullptr, nullptr, nullptr, &code);
            EXPECT_EQ(code, CAP_CODE_I420);
        }
        if (c.code == 24 || c.code == 32 || c.code == CAP_CODE_YUY2)
            EXPECT_EQ(mt.subtype, MEDIASUBTYPE_RGB24); /* left as the capability entry had it */
        DS_FreeMediaType(&mt);
    }
}

TEST_F(Wrappers, AudioTypesAndTheirLog)
{
    AM_MEDIA_TYPE mt{};
    setMediaTypeAudioPCM(&mt, 44100, 1);
    EXPECT_EQ(mt.cbFormat, 18u);
    EXPECT_EQ(mt.lSampleSize, 2u);
    int rate = 0, channels = 0, bits = 0;
    ASSERT_TRUE(getMediaTypeAudioFormat(&mt, &rate, &channels, &bits));
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(mt.pbFormat)->nAvgBytesPerSec, 88200u);
    {
        LogCapture log;
        logMediaType(&mt);
        const std::string text = log.take();
        EXPECT_NE(text.find("major type is : MEDIATYPE_Audio"), std::string::npos);
        EXPECT_NE(text.find("Wave PCM frequency = 44100 nbChannels=1"), std::string::npos);
        EXPECT_NE(text.find("format type: FORMAT_WaveFormatEx"), std::string::npos);
    }
    reinterpret_cast<WAVEFORMATEX*>(mt.pbFormat)->wFormatTag = 3;
    EXPECT_FALSE(getMediaTypeAudioFormat(&mt, &rate, &channels, &bits));
    DS_FreeMediaType(&mt);
    {
        LogCapture log;
        logMediaType(nullptr);
        EXPECT_EQ(log.take(), "");
    }
    char name[32];
    EXPECT_STREQ(getMajorTypeName(MEDIATYPE_Interleaved), "MEDIATYPE_Interleaved");
    EXPECT_STREQ(getMajorTypeName(GUID_NULL), "unknown major type");
    EXPECT_STREQ(getFormatTypeName(FORMAT_VideoInfo2), "FORMAT_VideoInfo2");
    EXPECT_STREQ(getVideoSubtypeName(MEDIASUBTYPE_dvsd), "MEDIASUBTYPE_dvsd");
    EXPECT_STREQ(getVideoSubtypeName(MEDIASUBTYPE_RGB565), "MEDIASUBTYPE_RGB565");
    EXPECT_STREQ(getCompressionName(0x3231564E, name), "unknown compression (NV12)");
    EXPECT_STREQ(getCompressionName(3, name), "BI_BITFIELDS");
}

} // namespace
