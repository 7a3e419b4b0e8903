// Pause filter, preview switch and preview inputs.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "PreviewSwitch.h"
#include "QN_PauseFilter.h"
#include "TX_TestFakes.h"

namespace {

class PauseSwitchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        IFK_FactoryHandle* handle = FK_CreateComponentFactory();
        void* object = nullptr;
        ASSERT_EQ(0u, handle->QueryInterface(IID_IFK_ComponentFactory, &object));
        handle->Release();
        factory = static_cast<IFK_ComponentFactory*>(object);
        receiver->AddRef();
        pool->AddRef();
    }
    void TearDown() override
    {
        receiver->Release();
        pool->Release();
        factory->Release();
    }
    std::string info(const std::function<OS_Error(IFK_Properties*)>& get)
    {
        CFK_Properties* bag = makeBag();
        EXPECT_EQ(0u, get(bag));
        std::string text = std::string(bag->getStringDefault("filterName", "")) + " | " +
                           bag->getStringDefault("filterDescription", "");
        bag->Release();
        return text;
    }

    /* A pause filter on 25 pictures a second in milliseconds, delivering to
     * the receiver. */
    void makeVideoPause(QN_PauseFilter** made)
    {
        OS_Error error = 1;
        QN_PauseFilter* pause = new QN_PauseFilter(factory, &error);
        pause->AddRef();
        *made = pause;
        ASSERT_EQ(0u, error);
        pause->SetOutput(receiver);
        IFK_VideoMediaType* in = makeVideo(25, 1000);
        IFK_MediaType* out = nullptr;
        ASSERT_EQ(0u, pause->TransformFormat(in, &out));
        out->Release();
        in->Release();
    }

    IFK_ComponentFactory* factory = nullptr;
    RecordingReceiver* receiver = new RecordingReceiver();
    RecordingPool* pool = new RecordingPool();
};

} // namespace

TEST_F(PauseSwitchTest, PauseFilterDropsWhilePaused)
{
    OS_Error made = 1;
    QN_PauseFilter* pause = new QN_PauseFilter(factory, &made);
    pause->AddRef();
    EXPECT_EQ(0u, made);
    void* itf = nullptr;
    ASSERT_EQ(0u, pause->QueryInterface(IID_IFK_Filter, &itf));
    static_cast<IFK_Filter*>(itf)->Release();

    CountingSample* s = makeSample(4, 10);
    EXPECT_EQ(0u, pause->ProcessSample(s)); // no receiver yet
    EXPECT_EQ(0u, pause->SetOutput(receiver));
    IFK_VideoMediaType* in = makeVideo(25, 1000);
    IFK_MediaType* out = nullptr;
    ASSERT_EQ(0u, pause->TransformFormat(in, &out));
    EXPECT_EQ(static_cast<IFK_MediaType*>(in), out);
    out->Release();
    in->Release();

    EXPECT_EQ("QN_PauseFilter | Pause filter - RUNNING", info([&](IFK_Properties* b) { return pause->GetInfo(b); }));
    EXPECT_EQ(0u, pause->pause());
    EXPECT_EQ("QN_PauseFilter | Pause filter - PAUSED", info([&](IFK_Properties* b) { return pause->GetInfo(b); }));
    receiver->script = {0xF000C};
    EXPECT_EQ(0u, pause->ProcessSample(s));
    EXPECT_EQ(0u, pause->ProcessSample(s));
    EXPECT_TRUE(receiver->samples().empty());
    EXPECT_EQ(0u, pause->resume());
    EXPECT_EQ(0xF000Cu, pause->ProcessSample(s)); // the receiver's result
    ASSERT_EQ(1u, receiver->samples().size());
    EXPECT_EQ(static_cast<IFK_MediaSample*>(s), receiver->samples()[0].object);
    EXPECT_EQ(0u, pause->Start(FK_PASS_SINGLE));
    EXPECT_EQ(0u, pause->SetAllocator(pool));
    EXPECT_EQ(0u, pause->Stop());
    EXPECT_EQ(0, pause->Release());
    EXPECT_EQ(1, s->refs());
    s->Release();
}

/* Every picture goes on at its own time; jumps in the times (over a second
 * and five picture periods) are counted, the first kept, for one warning. */
TEST_F(PauseSwitchTest, PauseFilterNotesJumpsInThePicturesTimes)
{
    QN_PauseFilter* pause = nullptr;
    ASSERT_NO_FATAL_FAILURE(makeVideoPause(&pause));
    // 1 s of pictures, a 0.9 s gap, 1 s more, a jump of 30 s, 1 s, a jump of
    // 60 s, a last picture; an end of stream far later counts for nothing.
    std::vector<int64_t> times;
    for (int64_t start : {0, 1860, 32820})
        for (int i = 0; i < 25; ++i)
            times.push_back(start + 40 * i);
    times.push_back(94000);
    auto feed = [&] {
        for (int64_t t : times) {
            CountingSample* s = makeSample(4, t);
            EXPECT_EQ(0u, pause->ProcessSample(s));
            s->Release();
        }
        CountingSample* end = makeSample(0, 500000);
        end->setFlags(FK_SAMPLE_END_OF_STREAM, 1);
        pause->ProcessSample(end);
        end->Release();
    };
    EXPECT_EQ(0u, pause->Start(FK_PASS_FIRST));
    feed();
    EXPECT_EQ(times.size() + 1, receiver->samples().size());
    double from = 0, to = 0;
    EXPECT_EQ(2, pause->timeJumps(&from, &to));
    EXPECT_DOUBLE_EQ(2.82, from);
    EXPECT_DOUBLE_EQ(32.82, to);
    // The second pass reads the same pictures again: nothing new.
    EXPECT_EQ(0u, pause->Start(FK_PASS_SECOND));
    feed();
    EXPECT_EQ(2, pause->timeJumps(nullptr, nullptr));
    EXPECT_EQ(0u, pause->Start(FK_PASS_SINGLE));
    EXPECT_EQ(0, pause->timeJumps(nullptr, nullptr));
    EXPECT_EQ(0, pause->Release());

    // Sound is not watched: its gaps are filled where it is read.
    OS_Error made = 1;
    QN_PauseFilter* sound = new QN_PauseFilter(factory, &made);
    sound->AddRef();
    IFK_AudioMediaType* audio = makeAudioType(48000, 2, FK_SAMPLE_FLOAT);
    IFK_MediaType* out = nullptr;
    ASSERT_EQ(0u, sound->TransformFormat(audio, &out));
    out->Release();
    audio->Release();
    sound->Start(FK_PASS_SINGLE);
    for (int64_t t : {0, 60000}) {
        CountingSample* s = makeSample(4, t);
        sound->ProcessSample(s);
        s->Release();
    }
    EXPECT_EQ(0, sound->timeJumps(nullptr, nullptr));
    EXPECT_EQ(0, sound->Release());
}

/* The session reads the jumps at the end of a run, which an output that
 * failed ends while a picture is still being delivered (a gap of decades
 * filled picture by picture): the reading does not wait for the delivery. */
TEST_F(PauseSwitchTest, PauseFilterJumpsAreReadWhileAPictureIsDelivered)
{
    QN_PauseFilter* pause = nullptr;
    ASSERT_NO_FATAL_FAILURE(makeVideoPause(&pause));
    ASSERT_EQ(0u, pause->Start(FK_PASS_SINGLE));
    CountingSample* first = makeSample(4, 0);
    EXPECT_EQ(0u, pause->ProcessSample(first));
    first->Release();

    receiver->block();
    CountingSample* late = makeSample(4, 60000);
    std::thread delivering([&] { pause->ProcessSample(late); });
    ASSERT_TRUE(receiver->waitEntered(2));
    auto reading = std::async(std::launch::async, [&] { return pause->timeJumps(nullptr, nullptr); });
    const bool read = reading.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    receiver->unblock();
    delivering.join();
    ASSERT_TRUE(read) << "the jumps were not read while the picture was delivered";
    EXPECT_EQ(1, reading.get());
    EXPECT_EQ(2u, receiver->samples().size());
    late->Release();
    EXPECT_EQ(0, pause->Release());
}

TEST_F(PauseSwitchTest, SwitchForwardsOnlyTheActiveInput)
{
    PreviewSwitch* sw = new PreviewSwitch(factory);
    sw->AddRef();
    sw->SetAllocator(pool);
    sw->SetOutput(receiver);
    PreviewInput* inputs[3] = {};
    for (int32_t i = 0; i < 3; ++i) {
        int32_t index = -1;
        ASSERT_EQ(0u, sw->addInput(&index, &inputs[i]));
        EXPECT_EQ(i, index);
    }
    sw->selectInput(7); // cut to the last input
    EXPECT_EQ(2, sw->activeInput());
    EXPECT_TRUE(inputs[2]->isActive());
    EXPECT_FALSE(inputs[0]->isActive());
    EXPECT_EQ("Preview switch | Active input #2", info([&](IFK_Properties* b) { return sw->GetInfo(b); }));
    EXPECT_EQ("Preview input | Input #1", info([&](IFK_Properties* b) { return inputs[1]->GetInfo(b); }));

    CountingSample* s = makeSample(8, 40);
    EXPECT_EQ(0u, inputs[2]->WriteSample(s)); // stopped: nothing dispatched
    EXPECT_TRUE(receiver->samples().empty());
    EXPECT_EQ(0u, inputs[0]->Start(FK_PASS_SINGLE)); // an input starts the switch
    EXPECT_EQ(0u, inputs[0]->WriteSample(s));
    EXPECT_EQ(0u, inputs[2]->WriteSample(s));
    IFK_SampleReceiver* side = nullptr;
    void* itf = nullptr;
    ASSERT_EQ(0u, inputs[2]->QueryInterface(IID_IFK_SampleReceiver, &itf));
    side = static_cast<IFK_SampleReceiver*>(itf);
    EXPECT_EQ(0u, side->Receive(s)); // the receiver side is WriteSample
    side->Release();
    auto got = receiver->samples();
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(static_cast<IFK_MediaSample*>(s), got[0].object);
    EXPECT_EQ(static_cast<IFK_MediaSample*>(s), got[1].object);

    // None selected: every sample makes the display get an empty end of stream.
    sw->selectInput(-1);
    EXPECT_FALSE(inputs[2]->isActive());
    EXPECT_EQ(-1, sw->activeInput());
    inputs[1]->WriteSample(s);
    inputs[2]->WriteSample(s);
    got = receiver->samples();
    ASSERT_EQ(4u, got.size());
    for (size_t i = 2; i < 4; ++i) {
        EXPECT_NE(static_cast<IFK_MediaSample*>(s), got[i].object);
        EXPECT_EQ(0u, got[i].size);
        EXPECT_EQ(static_cast<uint32_t>(FK_SAMPLE_END_OF_STREAM), got[i].flags);
    }
    EXPECT_EQ(pool->made.load(), pool->destroyed.load()); // each empty sample released

    // A receiver failure is reported on standard output.
    sw->selectInput(1);
    receiver->script = {0xF000C};
    testing::internal::CaptureStdout();
    inputs[1]->WriteSample(s);
    EXPECT_EQ("PreviewSwitch: dispatch sample failure\n", testing::internal::GetCapturedStdout());

    EXPECT_EQ(0u, inputs[1]->Stop());
    inputs[1]->WriteSample(s);
    EXPECT_EQ(5u, receiver->samples().size());

    for (PreviewInput* input : inputs)
        input->Release();
    EXPECT_EQ(0, sw->Release());
    EXPECT_EQ(1, s->refs());
    s->Release();
}

TEST_F(PauseSwitchTest, SelectionWithoutInputsAndActiveFormat)
{
    PreviewSwitch* sw = new PreviewSwitch(factory);
    sw->AddRef();
    sw->selectInput(0);
    EXPECT_EQ(-1, sw->activeInput()); // nothing to select
    IFK_MediaType* format = reinterpret_cast<IFK_MediaType*>(0x1);
    EXPECT_EQ(0u, sw->getActiveFormat(&format));
    EXPECT_EQ(nullptr, format);

    PreviewInput* a = nullptr;
    PreviewInput* b = nullptr;
    int32_t index = -1;
    ASSERT_EQ(0u, sw->addInput(&index, &a));
    ASSERT_EQ(0u, sw->addInput(&index, &b));
    sw->selectInput(1);
    EXPECT_EQ(FK_ERR_WRONG_STATE, sw->getActiveFormat(&format));

    IFK_VideoMediaType* video = makeVideo(29.97, 90000);
    video->setWidth(352);
    video->setHeight(288);
    EXPECT_EQ(0u, b->WriteFormat(video));
    int32_t w = 0, h = 0;
    double rate = 0;
    EXPECT_EQ(0u, b->getVideoInfo(&w, &h, &rate));
    EXPECT_EQ(352, w);
    EXPECT_EQ(288, h);
    EXPECT_DOUBLE_EQ(29.97, rate);
    ASSERT_EQ(0u, sw->getActiveFormat(&format));
    ASSERT_NE(nullptr, format);
    EXPECT_NE(static_cast<IFK_MediaType*>(video), format); // a copy
    void* itf = nullptr;
    ASSERT_EQ(0u, format->QueryInterface(IID_IFK_VideoMediaType, &itf));
    EXPECT_EQ(352, static_cast<IFK_VideoMediaType*>(itf)->getWidth());
    static_cast<IFK_VideoMediaType*>(itf)->Release();
    EXPECT_EQ(0, format->Release());
    video->Release();

    // An audio format is stored too, but leaves the video facts alone.
    IFK_AudioMediaType* audio = makeAudioType(48000, 2, FK_SAMPLE_FLOAT);
    EXPECT_EQ(0u, a->WriteFormat(audio));
    EXPECT_EQ(0u, a->getVideoInfo(&w, &h, &rate));
    EXPECT_EQ(0, w);
    audio->Release();

    // The identities of an input.
    for (const FK_GUID* iid : {&IID_IUnknown, &IID_IFK_OutputStream, &IID_IFK_GraphElement}) {
        ASSERT_EQ(0u, a->QueryInterface(*iid, &itf));
        EXPECT_EQ(static_cast<IFK_OutputStream*>(a), itf);
        static_cast<IFK_OutputStream*>(itf)->Release();
    }
    EXPECT_EQ(FK_E_NOINTERFACE, a->QueryInterface(IID_IFK_Filter, &itf));
    EXPECT_EQ(nullptr, itf);
    ASSERT_EQ(0u, sw->QueryInterface(IID_IFK_Filter, &itf));
    EXPECT_EQ(static_cast<void*>(sw), itf);
    sw->Release();

    // An input that outlives its switch no longer reaches it.
    EXPECT_EQ(0, sw->Release());
    CountingSample* s = makeSample(4, 0);
    EXPECT_EQ(0u, a->WriteSample(s));
    EXPECT_EQ(0u, a->Start(FK_PASS_SINGLE));
    s->Release();
    a->Release();
    b->Release();
}
