// Sample queue: ring and real-time modes, lent samples, run states, Stop
// and destruction, with a receiver that blocks on demand.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "TX_SampleQueue.h"
#include "TX_TestFakes.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

struct QueueRig
{
    CFK_Properties* bag = makeBag();
    RecordingPool* pool = new RecordingPool();
    RecordingReceiver* receiver = new RecordingReceiver();
    TX_SampleQueue* queue = nullptr;

    QueueRig(int32_t length, bool waitWhenFull, bool realTime, bool withPool = true)
    {
        pool->AddRef();
        receiver->AddRef();
        bag->setInt("queueLength", length);
        bag->setBool("waitWhenFull", waitWhenFull);
        bag->setBool("isRealTime", realTime);
        OS_Error made = 1;
        queue = new TX_SampleQueue(bag, &made);
        queue->AddRef();
        EXPECT_EQ(0u, made);
        IFK_AudioMediaType* in = makeAudioType(8000, 1, FK_SAMPLE_FLOAT);
        IFK_MediaType* out = nullptr;
        EXPECT_EQ(0u, queue->TransformFormat(in, &out));
        EXPECT_EQ(static_cast<IFK_MediaType*>(in), out);
        if (out)
            out->Release();
        in->Release();
        if (withPool)
            EXPECT_EQ(0u, queue->SetAllocator(pool));
        EXPECT_EQ(0u, queue->SetOutput(receiver));
    }
    ~QueueRig()
    {
        receiver->unblock();
        if (queue)
            queue->Release();
        receiver->Release();
        pool->Release();
        bag->Release();
    }
};

} // namespace

TEST(TxSampleQueueTest, FullRingRefusesOrWaits)
{
    QueueRig rig(2, false, false);
    ASSERT_EQ(0u, rig.queue->Start(FK_PASS_SINGLE));
    rig.receiver->block();
    CountingSample* s[3] = {makeSample(4, 0), makeSample(4, 40), makeSample(4, 80)};
    // ProcessSample returns although the receiver is still blocked.
    EXPECT_EQ(0u, rig.queue->ProcessSample(s[0]));
    ASSERT_TRUE(rig.receiver->waitEntered(1));
    EXPECT_EQ(0u, rig.queue->ProcessSample(s[1]));
    EXPECT_EQ(FK_ERR_BUSY, rig.queue->ProcessSample(s[2])); // s0 in delivery and s1 fill both slots
    EXPECT_EQ(1, s[2]->refs());                              // not queued
    rig.receiver->unblock();
    ASSERT_TRUE(rig.receiver->waitDelivered(2));
    EXPECT_EQ(0u, rig.queue->Stop());
    auto got = rig.receiver->samples();
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(static_cast<IFK_MediaSample*>(s[0]), got[0].object); // held by reference, not copied
    EXPECT_EQ(static_cast<IFK_MediaSample*>(s[1]), got[1].object);
    for (CountingSample* x : s) {
        EXPECT_EQ(1, x->refs());
        x->Release();
    }

    QueueRig waiting(2, true, false);
    ASSERT_EQ(0u, waiting.queue->Start(FK_PASS_SINGLE));
    waiting.receiver->block();
    CountingSample* w[3] = {makeSample(4, 0), makeSample(4, 40), makeSample(4, 80)};
    EXPECT_EQ(0u, waiting.queue->ProcessSample(w[0]));
    ASSERT_TRUE(waiting.receiver->waitEntered(1));
    EXPECT_EQ(0u, waiting.queue->ProcessSample(w[1]));
    const auto start = Clock::now();
    auto third = std::async(std::launch::async, [&] { return waiting.queue->ProcessSample(w[2]); });
    EXPECT_EQ(std::future_status::timeout, third.wait_for(std::chrono::milliseconds(100)));
    waiting.receiver->unblock();
    EXPECT_EQ(0u, third.get());
    const int64_t waited = msSince(start);
    EXPECT_GE(waited, 100);
    EXPECT_LE(waited, 10000);
    EXPECT_EQ(0u, waiting.queue->Stop());
    auto all = waiting.receiver->samples();
    ASSERT_EQ(3u, all.size());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(40 * i, all[static_cast<size_t>(i)].time);
    for (CountingSample* x : w)
        x->Release();
}

TEST(TxSampleQueueTest, RealTimeKeepsOnlyWhatTheConsumerCanTake)
{
    QueueRig rig(1, false, true);
    ASSERT_EQ(0u, rig.queue->Start(FK_PASS_SINGLE));
    rig.receiver->block();
    std::vector<CountingSample*> samples;
    for (int i = 0; i < 4; ++i)
        samples.push_back(makeSample(4, 40 * i));
    EXPECT_EQ(0u, rig.queue->ProcessSample(samples[0]));
    ASSERT_TRUE(rig.receiver->waitEntered(1));
    for (int i = 1; i < 4 - 1; ++i) // arriving while the first is delivered
        EXPECT_EQ(0u, rig.queue->ProcessSample(samples[static_cast<size_t>(i)]));
    rig.receiver->unblock();
    ASSERT_TRUE(rig.receiver->waitDelivered(1));
    // Once the worker has emptied the slot, a new sample is delivered. The
    // worker empties it just after the delivery returns: a sample that still
    // meets the slot full is dropped, so offer it until one gets through.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(1u, rig.receiver->samples().size());
    bool delivered = false;
    for (int tries = 0; tries < 20 && !delivered; ++tries) {
        EXPECT_EQ(0u, rig.queue->ProcessSample(samples[3]));
        delivered = rig.receiver->waitDelivered(2);
    }
    ASSERT_TRUE(delivered);
    EXPECT_EQ(0u, rig.queue->Stop());
    auto got = rig.receiver->samples();
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(0, got[0].time);
    EXPECT_EQ(120, got[1].time);
    for (CountingSample* s : samples) {
        EXPECT_EQ(1, s->refs());
        s->Release();
    }
}

TEST(TxSampleQueueTest, LentSamplesAreCopied)
{
    QueueRig rig(4, false, false);
    ASSERT_EQ(0u, rig.queue->Start(FK_PASS_SINGLE));
    CountingSample* s = makeSample(6, 1234);
    memcpy(s->getData(), "abcdef", 6);
    s->setAttribute(0, FK_SAMPLE_LENT | FK_SAMPLE_LENT_COPY | FK_SAMPLE_TIMECODE | FK_SAMPLE_LIVE);
    s->setAttribute(1, -3);
    s->setAttribute(2, 45296);
    s->setAttribute(3, 7);
    EXPECT_EQ(0u, rig.queue->ProcessSample(s));
    ASSERT_TRUE(rig.receiver->waitDelivered(1));
    EXPECT_EQ(0u, rig.queue->Stop());
    auto got = rig.receiver->samples();
    ASSERT_EQ(1u, got.size());
    EXPECT_NE(static_cast<IFK_MediaSample*>(s), got[0].object);
    EXPECT_EQ(1234, got[0].time);
    EXPECT_EQ(static_cast<uint32_t>(FK_SAMPLE_TIMECODE | FK_SAMPLE_LIVE), got[0].flags);
    EXPECT_EQ(-3, got[0].attributes[1]);
    EXPECT_EQ(45296, got[0].attributes[2]);
    EXPECT_EQ(7, got[0].attributes[3]);
    EXPECT_EQ(std::vector<uint8_t>({'a', 'b', 'c', 'd', 'e', 'f'}), got[0].bytes);
    EXPECT_EQ(1, s->testFlags(FK_SAMPLE_LENT));
    EXPECT_EQ(1, s->testFlags(FK_SAMPLE_LENT_COPY));
    EXPECT_EQ(1, s->refs());
    EXPECT_EQ(rig.pool->made.load(), rig.pool->destroyed.load()); // the copy was released
    s->Release();

    QueueRig noPool(4, false, false, false);
    ASSERT_EQ(0u, noPool.queue->Start(FK_PASS_SINGLE));
    s = makeSample(6, 0);
    s->setFlags(FK_SAMPLE_LENT, 1);
    EXPECT_EQ(OS_ERR_INTERNAL, noPool.queue->ProcessSample(s));
    rig.pool->failWith = OS_ERR_OUT_OF_MEMORY;
    ASSERT_EQ(0u, rig.queue->Start(FK_PASS_SINGLE));
    EXPECT_EQ(OS_ERR_OUT_OF_MEMORY, rig.queue->ProcessSample(s));
    EXPECT_EQ(0u, rig.queue->Stop());
    EXPECT_EQ(0u, noPool.queue->Stop());
    EXPECT_EQ(1u, rig.receiver->samples().size());
    EXPECT_TRUE(noPool.receiver->samples().empty());
    s->Release();
}

TEST(TxSampleQueueTest, RunStates)
{
    QueueRig rig(2, false, false);
    CountingSample* s = makeSample(4, 0);
    EXPECT_EQ(FK_ERR_WRONG_STATE, rig.queue->Stop());
    EXPECT_EQ(FK_ERR_WRONG_STATE, rig.queue->ProcessSample(s));
    ASSERT_EQ(0u, rig.queue->Start(FK_PASS_FIRST));
    EXPECT_EQ(FK_ERR_WRONG_STATE, rig.queue->Start(FK_PASS_FIRST));
    IFK_AudioMediaType* in = makeAudioType(8000, 1, FK_SAMPLE_FLOAT);
    IFK_MediaType* out = reinterpret_cast<IFK_MediaType*>(0x1);
    EXPECT_EQ(FK_ERR_WRONG_STATE, rig.queue->TransformFormat(in, &out));
    EXPECT_EQ(reinterpret_cast<IFK_MediaType*>(0x1), out);
    EXPECT_EQ(FK_ERR_WRONG_STATE, rig.queue->SetAllocator(nullptr));
    EXPECT_EQ(FK_ERR_WRONG_STATE, rig.queue->SetOutput(nullptr));
    EXPECT_EQ(0u, rig.queue->ProcessSample(s));
    EXPECT_EQ(0u, rig.queue->Stop());
    EXPECT_EQ(FK_ERR_WRONG_STATE, rig.queue->Stop());
    // A second pass runs the same queue again.
    ASSERT_EQ(0u, rig.queue->Start(FK_PASS_SECOND));
    EXPECT_EQ(0u, rig.queue->ProcessSample(s));
    EXPECT_EQ(0u, rig.queue->Stop());
    EXPECT_EQ(2u, rig.receiver->samples().size());

    // A ring of no entries cannot work.
    CFK_Properties* bag = makeBag();
    bag->setInt("queueLength", 0);
    OS_Error made = 1;
    TX_SampleQueue* empty = new TX_SampleQueue(bag, &made);
    empty->AddRef();
    EXPECT_EQ(OS_ERR_BAD_PARAMETER, empty->TransformFormat(in, &out));
    EXPECT_EQ(reinterpret_cast<IFK_MediaType*>(0x1), out);
    empty->Release();
    bag->Release();
    in->Release();
    s->Release();

    // The texts of the table.
    CFK_Properties* info = makeBag();
    EXPECT_EQ(0u, rig.queue->GetInfo(info));
    EXPECT_STREQ("sampleQueue", info->getStringDefault("filterName", ""));
    EXPECT_STREQ("Sample queue", info->getStringDefault("filterDescription", ""));
    info->Release();
}

TEST(TxSampleQueueTest, StopWaitsForEveryQueuedSample)
{
    QueueRig rig(4, false, false);
    ASSERT_EQ(0u, rig.queue->Start(FK_PASS_SINGLE));
    rig.receiver->block();
    CountingSample* s = makeSample(4, 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(0u, rig.queue->ProcessSample(s));
    ASSERT_TRUE(rig.receiver->waitEntered(1));
    const auto start = Clock::now();
    auto stopped = std::async(std::launch::async, [&] { return rig.queue->Stop(); });
    EXPECT_EQ(std::future_status::timeout, stopped.wait_for(std::chrono::milliseconds(100)));
    EXPECT_EQ(0u, rig.receiver->samples().size());
    rig.receiver->unblock();
    EXPECT_EQ(0u, stopped.get());
    EXPECT_EQ(3u, rig.receiver->samples().size()); // all delivered when Stop returned
    const int64_t waited = msSince(start);
    EXPECT_GE(waited, 100);
    EXPECT_LE(waited, 10000);
    EXPECT_EQ(1, s->refs());
    s->Release();
}

TEST(TxSampleQueueTest, DestructionReleasesQueuedSamplesUndelivered)
{
    std::atomic<int> releases{0};
    QueueRig rig(4, false, false);
    ASSERT_EQ(0u, rig.queue->Start(FK_PASS_SINGLE));
    rig.receiver->block();
    CountingSample* first = makeSample(4, 0);
    EXPECT_EQ(0u, rig.queue->ProcessSample(first));
    ASSERT_TRUE(rig.receiver->waitEntered(1));
    CountingSample* queued[2] = {makeSample(4, 40, &releases), makeSample(4, 80, &releases)};
    for (CountingSample* q : queued)
        EXPECT_EQ(0u, rig.queue->ProcessSample(q));
    EXPECT_EQ(2, queued[0]->refs());
    // The worker finishes the delivery in progress, then drops the rest.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        rig.receiver->unblock();
    });
    rig.queue->Release();
    rig.queue = nullptr;
    release.join();
    auto got = rig.receiver->samples();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(0, got[0].time);
    for (CountingSample* q : queued) {
        EXPECT_EQ(1, q->refs());
        q->Release();
    }
    EXPECT_EQ(4, releases.load()); // the queue's two and the test's two
    EXPECT_EQ(1, first->refs());
    first->Release();
}
