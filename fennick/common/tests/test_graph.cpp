/* Filter graph: negotiation, moves and purges, start and stop order,
 * delivery with busy receivers, previews and end of stream. */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "CFK_FilterGraph.h"
#include "CFK_MediaSample.h"
#include "FK_TestFakes.h"

namespace {

using Events = std::vector<std::string>;

class FkGraphTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        graph = new CFK_FilterGraph();
        graph->AddRef();
        format = makeVideoType(176, 144);
        stream = hold(new FakeStream("stream", &log, format));
        filter = hold(new FakeFilter("filter", &log));
        sink = hold(new FakeSink("sink", &log));
        sample = CFK_MediaSample::Create(16);
        sample->AddRef();
    }
    void TearDown() override
    {
        graph->stop();
        EXPECT_EQ(0, graph->Release());
        /* The graph gave back every reference it took. */
        EXPECT_EQ(1, stream->refs());
        EXPECT_EQ(1, filter->refs());
        EXPECT_EQ(1, sink->refs());
        stream->Release();
        filter->Release();
        sink->Release();
        format->Release();
        sample->Release();
    }
    template <class T> T* hold(T* p)
    {
        p->AddRef();
        return p;
    }
    void buildChain()
    {
        ASSERT_EQ(0u, graph->connect(stream, filter));
        ASSERT_EQ(0u, graph->connect(filter, sink));
    }

    FakeEventLog log;
    CFK_FilterGraph* graph = nullptr;
    IFK_VideoMediaType* format = nullptr;
    FakeStream* stream = nullptr;
    FakeFilter* filter = nullptr;
    FakeSink* sink = nullptr;
    CFK_MediaSample* sample = nullptr;
};

TEST_F(FkGraphTest, StartsDownstreamFirstAndStopsSourceFirst)
{
    FakeSource* source = hold(new FakeSource(&log));
    buildChain();
    EXPECT_EQ((Events{"format filter", "format sink"}), log.events());
    EXPECT_EQ(FK_MEDIA_VIDEO, sink->formatKind);
    graph->setSource(source);
    log.clear();
    ASSERT_EQ(0u, graph->start(FK_PASS_SINGLE));
    EXPECT_EQ((Events{"start sink", "start filter", "start stream", "start source"}), log.events());
    log.clear();
    EXPECT_EQ(0u, graph->stop());
    EXPECT_EQ((Events{"stop source", "stop stream", "stop filter", "stop sink"}), log.events());
    graph->setSource(nullptr);
    EXPECT_EQ(1, source->refs());
    source->Release();
}

TEST_F(FkGraphTest, FailedSourceStartStopsTheGraph)
{
    FakeSource* source = hold(new FakeSource(&log));
    source->startResult = 0xF0009;
    buildChain();
    graph->setSource(source);
    log.clear();
    EXPECT_EQ(0xF0009u, graph->start(FK_PASS_SINGLE));
    Events e = log.events();
    ASSERT_EQ(8u, e.size());
    EXPECT_EQ("stop source", e[4]);
    EXPECT_EQ("stop sink", e[7]);
    graph->setSource(nullptr);
    source->Release();
}

TEST_F(FkGraphTest, ConnectingAFedSinkElsewhereMovesIt)
{
    FakeFilter* other = hold(new FakeFilter("other", &log));
    buildChain();
    ASSERT_EQ(0u, graph->connect(stream, other));
    ASSERT_EQ(0u, graph->connect(other, sink));
    ASSERT_EQ(4u, graph->getEntryCount());
    ASSERT_EQ(0u, graph->start(0));
    stream->deliver(sample);
    EXPECT_EQ(1, sink->written.load()); /* once, through the new upstream only */
    graph->stop();

    /* The old upstream no longer feeds the sink: removing it purges nothing else. */
    EXPECT_EQ(1, graph->remove(filter));
    EXPECT_EQ(3u, graph->getEntryCount());
    EXPECT_TRUE(graph->contains(sink));
    ASSERT_EQ(0u, graph->start(0));
    stream->deliver(sample);
    EXPECT_EQ(2, sink->written.load());
    graph->stop();
    graph->removeAll();
    EXPECT_EQ(1, other->refs());
    other->Release();
}

TEST_F(FkGraphTest, RemovingTheMiddleFilterPurgesTheSinkAndKeepsTheStream)
{
    buildChain();
    EXPECT_EQ(1, graph->remove(filter));
    EXPECT_FALSE(graph->contains(filter));
    EXPECT_FALSE(graph->contains(sink));
    EXPECT_TRUE(graph->contains(stream));
    EXPECT_EQ(1, filter->refs());
    EXPECT_EQ(1, sink->refs());
    EXPECT_EQ(0, graph->remove(filter));
    EXPECT_EQ(0, graph->disconnect(stream, filter));
}

TEST_F(FkGraphTest, FailedTransformFormatLeavesNoNewEntries)
{
    filter->transformResult = FK_ERR_FORMAT_NOT_ACCEPTED;
    EXPECT_EQ(FK_ERR_FORMAT_NOT_ACCEPTED, graph->connect(stream, filter));
    EXPECT_EQ(0u, graph->getEntryCount());
    EXPECT_EQ(nullptr, stream->receiver());
}

TEST_F(FkGraphTest, ComponentWithoutGraphInterfaceIsRefused)
{
    CFK_Properties* bag = hold(new CFK_Properties());
    EXPECT_EQ(FK_ERR_NOT_A_GRAPH_ELEMENT, graph->connect(stream, bag));
    EXPECT_EQ(0u, graph->getEntryCount());
    EXPECT_EQ(0, bag->Release());
}

TEST_F(FkGraphTest, BusyReceiverIsRetriedEveryTenMilliseconds)
{
    buildChain();
    sink->script = {FK_ERR_BUSY, FK_ERR_BUSY, FK_ERR_BUSY, 0};
    ASSERT_EQ(0u, graph->start(0));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(0u, stream->deliver(sample));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, 30);
    // Three waits of 10 ms, each as long as a loaded machine makes it: far
    // below the seconds a receiver retried once a second would take.
    EXPECT_LT(ms, 2500);
    EXPECT_EQ(4, sink->calls.load());
    EXPECT_EQ(1, sink->written.load());
}

TEST_F(FkGraphTest, LiveSampleIsDroppedAtTheFirstBusyAnswer)
{
    buildChain();
    sink->script = {FK_ERR_BUSY, 0};
    ASSERT_EQ(0u, graph->start(0));
    sample->setFlags(FK_SAMPLE_LIVE, 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(0u, stream->deliver(sample));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(1, sink->calls.load());
    EXPECT_EQ(0, sink->written.load());
    EXPECT_NE(std::string::npos, out.find("Error in filter: 983052")) << out;
}

TEST_F(FkGraphTest, EverBusyReceiverIsGivenUpWhenTheGraphStops)
{
    buildChain();
    sink->alwaysBusy = true;
    ASSERT_EQ(0u, graph->start(0));
    std::atomic<bool> returned{false};
    std::thread delivering([&] {
        stream->deliver(sample);
        returned = true;
    });
    /* Like a reader stream, the stream's Stop waits for its delivering
     * thread, and the sink is stopped only after it: the retries must end
     * on the graph's stop alone. */
    stream->onStop = [&] { delivering.join(); };
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned.load());
    testing::internal::CaptureStdout();
    EXPECT_EQ(0u, graph->stop());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(returned.load());
    EXPECT_GE(sink->calls.load(), 2);
    /* The abandoned sample is reported like any other failed delivery. */
    EXPECT_NE(std::string::npos, out.find("Error in filter: 983052")) << out;
    stream->onStop = nullptr;
}

TEST_F(FkGraphTest, ReceiversTellAStopWhileTheSourceIsBeingStopped)
{
    /* The stop waits for the source's delivering thread: a filter turning
     * one sample into a great many asks its receiver between them, and
     * hears the stop from its first moment until the next start. */
    buildChain();
    ASSERT_EQ(0u, graph->start(0));
    ASSERT_NE(nullptr, stream->receiver());
    EXPECT_EQ(0, FK_IsStopRequested(stream->receiver()));
    int heard = -1;
    stream->onStop = [&] { heard = FK_IsStopRequested(stream->receiver()); };
    ASSERT_EQ(0u, graph->stop());
    EXPECT_EQ(1, heard);
    stream->onStop = nullptr;
    ASSERT_EQ(0u, graph->start(0));
    EXPECT_EQ(0, FK_IsStopRequested(stream->receiver()));
}

TEST_F(FkGraphTest, PreviewBranchReceivesOnlyPreviewSamples)
{
    FakePreviewFilter* encoder = new FakePreviewFilter("encoder", &log);
    encoder->AddRef();
    FakeSink* display = hold(new FakeSink("display", &log));
    ASSERT_EQ(0u, graph->connect(stream, static_cast<IFK_Filter*>(encoder)));
    ASSERT_EQ(0u, graph->connect(static_cast<IFK_Filter*>(encoder), sink));
    ASSERT_EQ(0u, graph->connectPreview(static_cast<IFK_Filter*>(encoder), display));
    ASSERT_EQ(0u, graph->start(0));
    stream->deliver(sample);
    EXPECT_EQ(1, sink->written.load());
    EXPECT_EQ(0, display->written.load());
    EXPECT_EQ(0u, encoder->deliverPreview(sample));
    EXPECT_EQ(1, sink->written.load());
    EXPECT_EQ(1, display->written.load());
    graph->stop();
    graph->removeAll();
    EXPECT_EQ(1, display->refs());
    display->Release();
    encoder->Release();
}

TEST_F(FkGraphTest, FinishedOnceEveryStreamPassedEndOfStream)
{
    FakeStream* second = hold(new FakeStream("second", &log, format));
    FakeSink* sink2 = hold(new FakeSink("sink2", &log));
    buildChain();
    ASSERT_EQ(0u, graph->connect(second, sink2));
    EXPECT_EQ(1, graph->isFinished()); /* never started */
    ASSERT_EQ(0u, graph->start(0));
    EXPECT_EQ(0, graph->isFinished());
    CFK_MediaSample* eos = CFK_MediaSample::Create(0);
    eos->AddRef();
    eos->setFlags(FK_SAMPLE_END_OF_STREAM, 1);
    stream->deliver(eos);
    EXPECT_EQ(0, graph->isFinished());
    second->deliver(eos);
    EXPECT_EQ(1, graph->isFinished());
    EXPECT_EQ(1, sink2->written.load());
    eos->Release();
    graph->stop();
    graph->removeAll();
    second->Release();
    sink2->Release();
}

TEST_F(FkGraphTest, ConnectWhileRunningRaisesTheAssertion)
{
    buildChain();
    ASSERT_EQ(0u, graph->start(0));
    FakeSink* late = hold(new FakeSink("late", &log));
    testing::internal::CaptureStdout();
    graph->connect(filter, late);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("Assert: !m_running")) << out;
    graph->stop();
    graph->removeAll();
    late->Release();
}

TEST_F(FkGraphTest, DisconnectedEntryDropsLateDeliveries)
{
    buildChain();
    ASSERT_EQ(0u, graph->start(0));
    graph->stop();
    EXPECT_EQ(1, graph->disconnect(filter, sink));
    EXPECT_FALSE(graph->contains(sink));
    ASSERT_EQ(0u, graph->start(0));
    stream->deliver(sample);
    EXPECT_EQ(1, filter->processed.load());
    EXPECT_EQ(0, sink->calls.load());
}

} // namespace
