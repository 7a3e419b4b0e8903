// Sample grabbers and the PCM null renderer in a playing graph.
#include "DS_TestFixtures.h"
#include "FI_SampleGrabber.h"
#include "NullRenderer.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

using namespace ds;
using dstest::fixtures;

namespace {

AM_MEDIA_TYPE pcmType()
{
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Audio;
    mt.subtype = MEDIASUBTYPE_PCM;
    mt.formattype = FORMAT_WaveFormatEx;
    return mt;
}

struct Recorder {
    std::mutex lock;
    std::vector<REFERENCE_TIME> starts;
    int nulls = 0;
    int changed = 0;
    int afterEnd = 0;
    HRESULT result = S_OK;
};

HRESULT record(void* context, DS_MediaSample* sample, REFERENCE_TIME* start, REFERENCE_TIME*, int typeChanged)
{
    Recorder* r = static_cast<Recorder*>(context);
    std::lock_guard<std::mutex> g(r->lock);
    if (!sample) {
        ++r->nulls;
        return S_OK;
    }
    if (r->nulls)
        ++r->afterEnd;
    r->starts.push_back(*start);
    r->changed += typeChanged;
    return r->result;
}

/* Counts what reaches it, and whether the grabber's end came first. */
struct Tail : DS_Filter {
    struct Pin : DS_InputPin {
        Pin(Tail* t) : DS_InputPin(t, "In"), t(t) {}
        HRESULT Receive(DS_MediaSample*) override
        {
            ++t->samples;
            return S_OK;
        }
        HRESULT EndOfStream() override
        {
            t->nullsAtEnd = t->recorder->nulls;
            DS_RenderWait::reportEndOfStream(t);
            return S_OK;
        }
        Tail* t;
    };
    explicit Tail(Recorder* r) : DS_Filter("Tail"), recorder(r) { addPin(new Pin(this)); }
    Recorder* recorder;
    std::atomic<int> samples{0};
    int nullsAtEnd = -1;
};

} // namespace

TEST(SampleGrabberTest, AcceptedTypeDecidesWhatConnects)
{
    SampleGrabber* g = new SampleGrabber();
    EXPECT_EQ("SampleGrabber", g->objectName());
    DS_Pin* in = g->findPin(PINDIR_INPUT);
    EXPECT_EQ("SampleGrabberInputPin", in->name());
    AM_MEDIA_TYPE video{}, audio{};
    DS_MakeVideoType(&video, MEDIASUBTYPE_RGB24, 8, 8, 400000);
    DS_MakeAudioType(&audio, 22050, 1, 8);
    /* Empty: everything. */
    EXPECT_EQ(S_OK, g->CheckInputType(&video));
    AM_MEDIA_TYPE want = pcmType();
    EXPECT_EQ(S_OK, g->SetAcceptedMediaType(&want));
    EXPECT_EQ(static_cast<HRESULT>(0x80040248), g->CheckInputType(&video));
    EXPECT_EQ(S_OK, g->CheckInputType(&audio)); /* any PCM wave format */
    AM_MEDIA_TYPE other = audio;
    other.formattype = FORMAT_VideoInfo;
    EXPECT_EQ(static_cast<HRESULT>(0x80040248), g->CheckInputType(&other));
    other = audio;
    other.subtype = MEDIASUBTYPE_RGB24;
    EXPECT_EQ(static_cast<HRESULT>(0x80040248), g->CheckInputType(&other));
    /* Pin types. */
    AM_MEDIA_TYPE mt{};
    EXPECT_EQ(E_INVALIDARG, g->inputGetMediaType(-1, &mt));
    EXPECT_EQ(VFW_S_NO_MORE_ITEMS, g->inputGetMediaType(1, &mt));
    ASSERT_EQ(S_OK, g->inputGetMediaType(0, &mt));
    EXPECT_TRUE(mt.majortype == MEDIATYPE_Audio);
    EXPECT_TRUE(mt.subtype == GUID_NULL);
    EXPECT_EQ(E_UNEXPECTED, g->GetMediaType(0, &mt));
    EXPECT_EQ(VFW_E_NOT_CONNECTED, g->GetConnectedMediaType(&mt));
    EXPECT_EQ(S_OK, g->SetAcceptedMediaType(nullptr));
    EXPECT_EQ(S_OK, g->CheckInputType(&video));
    DS_FreeMediaType(&video);
    DS_FreeMediaType(&audio);
    in->Release();
    g->Release();

    CAP_SampleGrabber* c = new CAP_SampleGrabber();
    EXPECT_EQ("Tessaro SampleGrabber", c->objectName());
    c->SetAcceptedMediaType(&want);
    EXPECT_EQ(S_OK, c->GetMediaType(0, &mt));
    EXPECT_TRUE(mt.majortype == MEDIATYPE_Audio);
    EXPECT_EQ(VFW_S_NO_MORE_ITEMS, c->GetMediaType(1, &mt));
    EXPECT_EQ(E_INVALIDARG, c->GetMediaType(-1, &mt));
    c->Release();
}

TEST(SampleGrabberTest, DeliveryBufferAndBufferSizes)
{
    for (int capture = 0; capture < 2; ++capture) {
        FI_SampleGrabberFilter* g = capture ? static_cast<FI_SampleGrabberFilter*>(new CAP_SampleGrabber())
                                            : static_cast<FI_SampleGrabberFilter*>(new SampleGrabber());
        std::vector<uint8_t> buf(4096);
        EXPECT_EQ(E_INVALIDARG, g->SetDeliveryBuffer({2, 100, 1, 0}, buf.data()));
        EXPECT_EQ(E_POINTER, g->SetDeliveryBuffer({1, 100, 1, 0}, nullptr));
        EXPECT_EQ(nullptr, g->allocator());
        EXPECT_EQ(S_OK, g->NotifyAllocator(nullptr, true)); /* no delivery buffer: any allocator */
        ASSERT_EQ(S_OK, g->SetDeliveryBuffer({1, 100, 16, 8}, buf.data()));
        FI_SampleGrabberAllocator* a = g->allocator();
        ASSERT_NE(nullptr, a);
        EXPECT_STREQ("SampleGrabberAllocator", a->name());
        EXPECT_EQ(S_OK, a->Commit());
        EXPECT_EQ(buf.data() + 8, a->sampleData(0));
        EXPECT_EQ(E_FAIL, g->NotifyAllocator(nullptr, false));
        EXPECT_EQ(E_FAIL, g->NotifyAllocator(a, true));
        EXPECT_EQ(S_OK, g->NotifyAllocator(a, false));
        FI_SampleGrabberAllocator none({1, 10, 1, 0}, nullptr);
        EXPECT_EQ(E_OUTOFMEMORY, none.Commit());
        ALLOCATOR_PROPERTIES req{};
        EXPECT_EQ(S_OK, g->DecideBufferSize(nullptr, &req, nullptr));
        EXPECT_EQ(1, req.cBuffers);
        EXPECT_EQ(1, req.cbBuffer);
        const ALLOCATOR_PROPERTIES up{0, -5, 0, 0};
        EXPECT_EQ(S_OK, g->DecideBufferSize(&up, &req, nullptr));
        EXPECT_EQ(1, req.cBuffers);
        EXPECT_EQ(1, req.cbBuffer);
        EXPECT_EQ(capture ? 1 : 0, req.cbAlign);
        const ALLOCATOR_PROPERTIES big{4, 1000, 1, 0}, small{4, 999, 1, 0};
        EXPECT_EQ(E_FAIL, g->DecideBufferSize(&big, &req, &small));
        g->Release();
    }
}

TEST(SampleGrabberTest, CallbackSeesFileTimesAndOneNullSampleBeforeTheEnd)
{
    ASSERT_TRUE(fixtures().ok);
    DS_Graph* graph = new DS_Graph();
    HRESULT hr = E_FAIL;
    NullRenderer* pcm = new NullRenderer(nullptr, &hr);
    EXPECT_EQ(S_OK, hr);
    ASSERT_EQ(S_OK, graph->AddFilter(pcm, "Null Audio Renderer 0"));
    ASSERT_EQ(S_OK, graph->RenderFile(fixtures()("clip.mp4").c_str(), nullptr));
    /* The audio stream went to our PCM renderer. */
    DS_Pin* pcmIn = pcm->findPin(PINDIR_INPUT);
    EXPECT_TRUE(pcmIn->isConnected());
    pcmIn->Release();

    DS_Filter* renderer = nullptr;
    ASSERT_EQ(S_OK, graph->FindFilterByName("Video Renderer", &renderer));
    DS_Pin* rin = renderer->findPin(PINDIR_INPUT);
    DS_Pin* up = nullptr;
    ASSERT_EQ(S_OK, rin->ConnectedTo(&up));
    rin->Release();
    graph->RemoveFilter(renderer);
    renderer->Release();

    SampleGrabber* grabber = new SampleGrabber();
    AM_MEDIA_TYPE want{};
    want.majortype = MEDIATYPE_Video;
    want.subtype = MEDIASUBTYPE_RGB24;
    grabber->SetAcceptedMediaType(&want);
    graph->AddFilter(grabber, "VideoGrabber");
    Recorder rec;
    Tail* tail = new Tail(&rec);
    graph->AddFilter(tail, "Tail");
    DS_Pin* gin = grabber->findPin(PINDIR_INPUT);
    DS_Pin* gout = grabber->findPin(PINDIR_OUTPUT);
    DS_Pin* tin = tail->findPin(PINDIR_INPUT);
    ASSERT_EQ(S_OK, graph->Connect(up, gin));
    ASSERT_EQ(S_OK, graph->ConnectDirect(gout, tin, nullptr));
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(S_OK, grabber->GetConnectedMediaType(&mt));
    EXPECT_TRUE(mt.subtype == MEDIASUBTYPE_RGB24);
    DS_FreeMediaType(&mt);
    grabber->SetCallback(record, &rec);

    REFERENCE_TIME pos = 5000000;
    ASSERT_EQ(S_OK, graph->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
    ASSERT_EQ(S_OK, graph->Run());
    long code = 0;
    ASSERT_EQ(S_OK, graph->WaitForCompletion(30000, &code));
    EXPECT_EQ(EC_COMPLETE, code);
    graph->Stop();
    ASSERT_FALSE(rec.starts.empty());
    EXPECT_EQ(4800000, rec.starts.front()); /* positions in the file, not since the seek */
    EXPECT_EQ(9600000, rec.starts.back());
    EXPECT_EQ(1, rec.changed);
    EXPECT_EQ(1, rec.nulls);
    EXPECT_EQ(0, rec.afterEnd);
    EXPECT_EQ(1, tail->nullsAtEnd); /* the null sample came before the end passed on */
    EXPECT_EQ(static_cast<int>(rec.starts.size()), tail->samples.load());

    /* A callback's other success code keeps the sample; a failure is the result. */
    rec.result = S_FALSE;
    const int before = tail->samples.load();
    DS_MediaSample* s = new DS_MediaSample(16);
    s->SetTime(0, 1);
    EXPECT_EQ(S_OK, gin->Receive(s));
    EXPECT_EQ(before, tail->samples.load());
    rec.result = E_FAIL;
    EXPECT_EQ(E_FAIL, gin->Receive(s));
    rec.result = S_OK;
    EXPECT_EQ(S_OK, gin->Receive(s));
    EXPECT_EQ(before + 1, tail->samples.load());
    s->Release();

    up->Release();
    gin->Release();
    gout->Release();
    tin->Release();
    grabber->Release();
    tail->Release();
    pcm->Release();
    graph->Release();
}

TEST(NullRendererTest, TakesPcmAudioOnly)
{
    AM_MEDIA_TYPE mt = pcmType();
    EXPECT_EQ(S_OK, NullRenderer::CheckMediaType(&mt));
    mt.subtype = MEDIASUBTYPE_PCMAudioObsolete;
    EXPECT_EQ(S_OK, NullRenderer::CheckMediaType(&mt));
    mt.subtype = MEDIASUBTYPE_RGB24;
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, NullRenderer::CheckMediaType(&mt));
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = MEDIASUBTYPE_PCM;
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, NullRenderer::CheckMediaType(&mt));
}
