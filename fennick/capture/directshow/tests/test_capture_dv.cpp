// DV camcorder capture filters on a DV file camcorder: the support
// filter's life in a graph, media times, pins, stream configuration and
// pin-category answers, and pictures and sound arriving through both.
#include "CAP_DVFilter.h"
#include "CaptureTestSupport.h"

using namespace ds;

namespace {

// Runs the two DV capture filters, which share one support filter, against a camcorder played from
// a file. SetUp creates the filters and an empty graph; a test adds the filters, and joining the
// graph is what brings in and connects the DV source, splitter and decoder. Some tests call
// Transform or DecideBufferSize directly to check the arithmetic, while the last one also runs the
// whole graph into sinks. TearDown takes the graph down before it releases the filters.
class DvCapture : public captest::CaptureFixture {
protected:
    void SetUp() override
    {
        captest::CaptureFixture::SetUp();
        useDvFile();
        dv = new CAP_DVFilter();
        audio = new CAP_AudioCaptureFilter("DV File (Audio)", dv);
        video = new CAP_VideoCaptureFilter("DV File", dv);
        graph = new DS_Graph();
    }
    void TearDown() override
    {
        // Streaming ends and the graph goes first; the three releases after it match the three
        // filters created in SetUp.
        graph->Stop();
        graph->Release();
        audio->Release();
        video->Release();
        dv->Release();
        captest::CaptureFixture::TearDown();
    }
    bool inGraph(const char* name)
    {
        DS_Filter* f = nullptr;
        if (graph->FindFilterByName(name, &f) != S_OK)
            return false;
        // The search hands out a reference, which is given back at once because only the presence
        // matters.
        f->Release();
        return true;
    }
    CAP_DVFilter* dv = nullptr;
    CAP_AudioCaptureFilter* audio = nullptr;
    CAP_VideoCaptureFilter* video = nullptr;
    DS_Graph* graph = nullptr;
};

TEST_F(DvCapture, SupportFilterStaysUntilBothCaptureFiltersLeft)
{
    ASSERT_EQ(graph->AddFilter(video, "Video Capture"), S_OK);
    ASSERT_EQ(graph->AddFilter(audio, "Audio Capture"), S_OK);
    EXPECT_TRUE(inGraph("DV Source") && inGraph("DV Splitter") && inGraph("DV Decoder"));
    EXPECT_TRUE(audio->GetPin(0)->isConnected());
    EXPECT_TRUE(video->GetPin(0)->isConnected());
    const std::vector<DS_Filter*> filters = graph->EnumFilters();
    // The two capture filters plus source, splitter and decoder make five. EnumFilters adds a
    // reference to each, which the loop returns.
    EXPECT_EQ(filters.size(), 5u);
    for (DS_Filter* f : filters)
        f->Release();
    // Audio leaves first while video still needs the support filters, so all three must stay until
    // the second removal.
    ASSERT_EQ(graph->RemoveFilter(audio), S_OK);
    EXPECT_TRUE(inGraph("DV Source") && inGraph("DV Splitter") && inGraph("DV Decoder"));
    ASSERT_EQ(graph->RemoveFilter(video), S_OK);
    // The names are joined with "or" here, so one support filter left behind is enough to fail;
    // the checks for presence use "and".
    EXPECT_FALSE(inGraph("DV Source") || inGraph("DV Splitter") || inGraph("DV Decoder"));
    EXPECT_EQ(dv->getDecoder(), nullptr);
    // And they come back with the next capture filter.
    ASSERT_EQ(graph->AddFilter(audio, "Audio Capture"), S_OK);
    EXPECT_TRUE(inGraph("DV Source") && inGraph("DV Splitter") && inGraph("DV Decoder"));
}

TEST_F(DvCapture, JoiningWithoutSupportFilterOrCamcorder)
{
    CAP_VideoCaptureFilter* lonely = new CAP_VideoCaptureFilter("x", nullptr);
    EXPECT_EQ(graph->AddFilter(lonely, "Video Capture"), E_UNEXPECTED);
    // Leaving a graph must succeed even for a filter that could not join one.
    EXPECT_EQ(lonely->JoinFilterGraph(nullptr, nullptr), S_OK);
    lonely->Release();
    OS_ConfigSet("capture.dvFile", "");
    EXPECT_EQ(graph->AddFilter(audio, "Audio Capture"), static_cast<HRESULT>(0x80040275));
    // A failed join has to undo itself: neither the capture filter nor a support filter may remain
    // in the graph.
    EXPECT_TRUE(graph->EnumFilters().empty());
}

TEST_F(DvCapture, AudioMediaTimesCountSampleFrames)
{
    ASSERT_EQ(graph->AddFilter(audio, "Audio Capture"), S_OK);
    ASSERT_EQ(audio->Run(0), S_OK);
    int64_t start = -1, stop = -1;
    // 3840 bytes at 4 bytes per sample frame are 960 frames, so the three samples are stamped 0 to
    // 960, 960 to 1920 and 1920 to 2880.
    for (int64_t p = 0; p < 3 * 960; p += 960) {
        DS_MediaSample s(3840);
        s.SetActualDataLength(3840); /* 48 kHz 16-bit stereo */
        ASSERT_EQ(audio->Transform(&s), S_OK);
        ASSERT_EQ(s.GetMediaTime(&start, &stop), S_OK);
        EXPECT_EQ(start, p);
        EXPECT_EQ(stop, p + 960);
    }
    audio->Stop();
    ASSERT_EQ(audio->Run(0), S_OK); /* a stopped filter starts at 0 again */
    DS_MediaSample s(3840);
    s.SetActualDataLength(3840);
    audio->Transform(&s);
    s.GetMediaTime(&start, &stop);
    // Without the reset in Stop or Run this sample would start at 2880.
    EXPECT_EQ(start, 0);
    audio->Stop();
}

TEST_F(DvCapture, PinsAndStreamConfiguration)
{
    EXPECT_EQ(video->GetPin(2), nullptr);
    EXPECT_EQ(video->GetPin(0)->name(), "Video Input");
    EXPECT_EQ(video->GetPin(1)->name(), "Video Output");
    IAMStreamConfig* acfg = nullptr;
    ASSERT_EQ(audio->GetPin(1)->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(&acfg)), S_OK);
    AM_MEDIA_TYPE pcm{};
    DS_MakeAudioType(&pcm, 48000, 2, 16);
    // This has to be asked before the filters join the graph: the same format gives
    // VFW_E_NOT_CONNECTED now and E_FAIL once the pins are connected.
    EXPECT_EQ(acfg->SetFormat(&pcm), VFW_E_NOT_CONNECTED);
    IAMBufferNegotiation* neg = nullptr;
    ASSERT_EQ(audio->GetPin(1)->QueryInterface(IID_IAMBufferNegotiation, reinterpret_cast<void**>(&neg)), S_OK);
    ALLOCATOR_PROPERTIES props{};
    neg->GetAllocatorProperties(&props);
    // 5333 buffers of one 4-byte sample frame hold 21,332 bytes, about 111 ms of 48 kHz 16-bit
    // stereo.
    EXPECT_EQ(props.cBuffers, 5333);
    EXPECT_EQ(props.cbBuffer, 4);
    EXPECT_EQ(props.cbAlign, 1);
    EXPECT_EQ(props.cbPrefix, 0);

    ASSERT_EQ(graph->AddFilter(video, "Video Capture"), S_OK);
    ASSERT_EQ(graph->AddFilter(audio, "Audio Capture"), S_OK);
    EXPECT_EQ(acfg->SetFormat(&pcm), E_FAIL);
    DS_FreeMediaType(&pcm);
    int count = -1, size = -1;
    // The audio pin succeeds with a count of 0, whereas the video pin below answers E_NOTIMPL.
    // Callers can see the difference, so both answers are pinned down.
    EXPECT_EQ(acfg->GetNumberOfCapabilities(&count, &size), S_OK);
    EXPECT_EQ(count, 0);
    AM_MEDIA_TYPE* mt = nullptr;
    ASSERT_EQ(acfg->GetFormat(&mt), S_OK);
    EXPECT_EQ(mt->majortype, MEDIATYPE_Audio);
    EXPECT_EQ(mt->lSampleSize, 4u);
    // GetFormat allocates the type for the caller. It is freed before mt is used again for the
    // video pin.
    DS_DeleteMediaType(mt);

    IAMStreamConfig* vcfg = nullptr;
    ASSERT_EQ(video->GetPin(1)->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(&vcfg)), S_OK);
    ASSERT_EQ(vcfg->GetFormat(&mt), S_OK);
    EXPECT_EQ(mt->subtype, MEDIASUBTYPE_RGB24);
    // The video pin takes back the format it already has, but refuses a different size such as 360
    // x 288.
    EXPECT_EQ(vcfg->SetFormat(mt), S_OK);
    AM_MEDIA_TYPE other{};
    DS_MakeVideoType(&other, MEDIASUBTYPE_RGB24, 360, 288, 400000);
    EXPECT_EQ(vcfg->SetFormat(&other), E_FAIL);
    DS_FreeMediaType(&other);
    DS_DeleteMediaType(mt);
    EXPECT_EQ(vcfg->GetNumberOfCapabilities(&count, &size), E_NOTIMPL);

    // The decoder and splitter answer through the capture filters; the property page is the decoder's.
    IIPDVDec* dec = nullptr;
    EXPECT_EQ(audio->QueryInterface(IID_IIPDVDec, reinterpret_cast<void**>(&dec)), S_OK);
    IDVSplitter* split = nullptr;
    EXPECT_EQ(video->QueryInterface(IID_IDVSplitter, reinterpret_cast<void**>(&split)), S_OK);
    ISpecifyPropertyPages* pages = nullptr;
    ASSERT_EQ(video->GetPin(1)->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&pages)), S_OK);
    CAUUID ids{};
    ASSERT_EQ(pages->GetPages(&ids), S_OK);
    ASSERT_EQ(ids.cElems, 1u);
    EXPECT_EQ(ids.pElems[0], CLSID_DVDecPropertiesPage);
    // The page list was allocated for the caller, who frees the array.
    DS_TaskMemFree(ids.pElems);
}

TEST_F(DvCapture, PinCategoryAnswers)
{
    for (DS_Pin* pin : {audio->GetPin(1), video->GetPin(1)}) {
        IKsPropertySet* ks = nullptr;
        ASSERT_EQ(pin->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&ks)), S_OK);
        GUID cat{};
        uint32_t n = 0;
        // A GUID takes 16 bytes, so a 16-byte buffer is just enough, and the 15 bytes tried below
        // are refused.
        EXPECT_EQ(ks->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &cat, 16, &n), S_OK);
        EXPECT_EQ(cat, PIN_CATEGORY_CAPTURE);
        EXPECT_EQ(n, 16u);
        n = 0;
        // A null buffer of length 0 is a question about the size: it succeeds and returns 16. With
        // the size pointer null as well there is nothing to answer, hence E_POINTER.
        EXPECT_EQ(ks->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, nullptr, 0, &n), S_OK);
        EXPECT_EQ(n, 16u);
        EXPECT_EQ(ks->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &cat, 15, &n), E_UNEXPECTED);
        EXPECT_EQ(ks->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, nullptr, 0, nullptr), E_POINTER);
        // An unknown property set and an unknown property within a known set have different codes:
        // 0x80070492 here and 0x80070490 below.
        EXPECT_EQ(ks->Get(PIN_CATEGORY_CAPTURE, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &cat, 16, &n),
                  static_cast<HRESULT>(0x80070492));
        EXPECT_EQ(ks->Get(AMPROPSETID_Pin, 1, nullptr, 0, &cat, 16, &n), static_cast<HRESULT>(0x80070490));
        uint32_t support = 0;
        EXPECT_EQ(ks->QuerySupported(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, &support), S_OK);
        // 1 is the flag for reading alone, which agrees with Set answering E_NOTIMPL.
        EXPECT_EQ(support, 1u);
        EXPECT_EQ(ks->Set(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &cat, 16), E_NOTIMPL);
    }
}

TEST_F(DvCapture, PicturesAndSoundArriveWithMediaTimes)
{
    captest::SinkRef vs;
    captest::SinkRef as;
    ASSERT_EQ(graph->AddFilter(video, "Video Capture"), S_OK);
    ASSERT_EQ(graph->AddFilter(audio, "Audio Capture"), S_OK);
    ASSERT_EQ(graph->AddFilter(vs, "v"), S_OK);
    ASSERT_EQ(graph->AddFilter(as, "a"), S_OK);
    ASSERT_EQ(graph->ConnectDirect(video->GetPin(1), vs->input(), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(audio->GetPin(1), as->input(), nullptr), S_OK);
    ASSERT_EQ(graph->Run(), S_OK);
    EXPECT_GE(vs->waitFor(5, 10), 5u);
    // Stopped before the buffers are taken, so the pictures and sound examined are from a finished
    // run.
    graph->Stop();
    const std::vector<captest::Buffer> pictures = vs->take();
    ASSERT_GE(pictures.size(), 5u);
    for (size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_EQ(pictures[i].bytes.size(), 720u * 576u * 3u);
        // Video media times count pictures: the first is 0 to 1, the second 1 to 2. A lost or
        // repeated number would shift all that follow.
        EXPECT_EQ(pictures[i].mediaStart, static_cast<int64_t>(i));
        EXPECT_EQ(pictures[i].mediaStop, static_cast<int64_t>(i) + 1);
    }
    const std::vector<captest::Buffer> sound = as->take();
    ASSERT_GE(sound.size(), 4u);
    int64_t p = 0;
    for (const captest::Buffer& b : sound) {
        // Each sound buffer must start where the one before it stopped. The length in sample
        // frames is the byte count divided by 4, so buffers of differing size are handled too.
        EXPECT_EQ(b.mediaStart, p);
        p += static_cast<int64_t>(b.bytes.size() / 4);
        EXPECT_EQ(b.mediaStop, p);
    }
    // few describes an allocator that grants one buffer of the right size. The video filter asks
    // for two, so that grant is refused with E_FAIL, while a null grant only fills in the request.
    ALLOCATOR_PROPERTIES req{}, few{1, 720 * 576 * 3, 1, 0};
    EXPECT_EQ(video->DecideBufferSize(&req, nullptr), S_OK);
    EXPECT_EQ(req.cBuffers, 2);
    EXPECT_EQ(req.cbBuffer, 720 * 576 * 3);
    EXPECT_EQ(video->DecideBufferSize(&req, &few), E_FAIL);
    // The upstream buffer size of 7680 is passed on, while a count and an alignment of 0 are
    // raised to 1.
    const ALLOCATOR_PROPERTIES upstream{0, 7680, 0, 0};
    EXPECT_EQ(audio->DecideBufferSize(&upstream, &req, nullptr), S_OK);
    EXPECT_EQ(req.cBuffers, 1);
    EXPECT_EQ(req.cbBuffer, 7680);
    EXPECT_EQ(req.cbAlign, 1);
    IAMDroppedFrames* dropped = nullptr;
    ASSERT_EQ(video->QueryInterface(IID_IAMDroppedFrames, reinterpret_cast<void**>(&dropped)), S_OK);
    long n = -1;
    dropped->GetNumDropped(&n);
    EXPECT_EQ(n, 0);
    dropped->GetNumNotDropped(&n);
    // No picture was dropped, so the count of delivered ones equals the filter's own frame
    // counter.
    EXPECT_EQ(n, static_cast<long>(video->frameCounter()));
    EXPECT_EQ(dropped->GetDroppedInfo(1, &n, &n), E_NOTIMPL);
}

} // namespace
