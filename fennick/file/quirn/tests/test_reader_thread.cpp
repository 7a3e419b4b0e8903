/* Reader threads of the track streams, on scripted tracks. */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "FI_TestFakes.h"

namespace {

using Clock = std::chrono::steady_clock;

class ReaderThreadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerFakeImporters();
        fake = new FakeImporter("mp4");
    }
    void TearDown() override
    {
        for (RecordingReceiver* r : receivers)
            r->Release();
        factory->Release();
    }
    /* The source over the scripted importer (one object for both tracks). */
    void open(double start = 0, double stop = -1)
    {
        g_nextFake = fake;
        IFK_Properties* bag = makeBag("x.mp4", "mp4", start, stop);
        OS_Error err = 0;
        source = new FI_QuirnFileSource(factory, bag, &err);
        source->AddRef();
        bag->Release();
        ASSERT_EQ(0u, err);
    }
    IFK_SourceStream* stream(int32_t kind)
    {
        IFK_SourceStream* s = nullptr;
        EXPECT_EQ(0u, source->GetStream(kind, 0, &s));
        s->Release(); /* the source keeps its own reference */
        return s;
    }
    RecordingReceiver* receiver(IFK_SourceStream* s)
    {
        RecordingReceiver* r = new RecordingReceiver();
        r->AddRef();
        receivers.push_back(r);
        s->SetOutput(r);
        return r;
    }
    void finish()
    {
        source->Release();
        source = nullptr;
    }

    IFK_ComponentFactory* factory = makeFactory();
    FakeImporter* fake = nullptr;
    FI_QuirnFileSource* source = nullptr;
    std::vector<RecordingReceiver*> receivers;
};

TEST_F(ReaderThreadTest, TrackAtItsEndSendsOnlyEndOfStream)
{
    fake->audio.present = false;
    open();
    IFK_SourceStream* video = stream(FK_STREAM_VIDEO);
    RecordingReceiver* r = receiver(video);
    ASSERT_EQ(0u, video->Start(0));
    ASSERT_TRUE(waitFor([&] { return r->ended(); }));
    video->Stop();
    auto seen = r->snapshot();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(0, seen[0].time);
    EXPECT_EQ(std::vector<int64_t>{0}, fake->seeks);
    finish();
}

TEST_F(ReaderThreadTest, StopTimes)
{
    struct Case { double stop; size_t frames; int64_t endTime; };
    bool first = true;
    for (const Case c : {Case{0.0, 0, 0}, Case{2.0, 50, 2000}, Case{-1, 100, 4000}}) {
        if (!first)
            fake = new FakeImporter("mp4");
        first = false;
        fake->audio.present = false;
        for (int i = 0; i < 100; ++i)
            fake->video.times.push_back(i * 40);
        open(0, c.stop);
        IFK_SourceStream* video = stream(FK_STREAM_VIDEO);
        RecordingReceiver* r = receiver(video);
        ASSERT_EQ(0u, video->Start(0));
        ASSERT_TRUE(waitFor([&] { return r->ended(); }));
        video->Stop();
        auto seen = r->snapshot();
        ASSERT_EQ(c.frames + 1, seen.size()) << c.stop;
        for (size_t i = 0; i < c.frames; ++i) {
            EXPECT_EQ(static_cast<int64_t>(i) * 40, seen[i].time);
            EXPECT_TRUE(seen[i].lent);
            EXPECT_FALSE(seen[i].endOfStream);
        }
        EXPECT_TRUE(seen.back().endOfStream);
        EXPECT_EQ(c.endTime, seen.back().time) << c.stop;
        // Every frame went back to the track.
        EXPECT_EQ(0, fake->outstanding.load());
        finish();
    }
}

TEST_F(ReaderThreadTest, StartSeeksToTheStartTime)
{
    fake->audio.present = false;
    fake->video.times = {1500, 1540};
    open(1.5, -1);
    IFK_SourceStream* video = stream(FK_STREAM_VIDEO);
    RecordingReceiver* r = receiver(video);
    ASSERT_EQ(0u, video->Start(0));
    ASSERT_TRUE(waitFor([&] { return r->ended(); }));
    video->Stop();
    EXPECT_EQ(std::vector<int64_t>{1500}, fake->seeks);
    EXPECT_EQ(1580, r->snapshot().back().time);
    // A failing seek refuses the start.
    fake->seekResult = 3;
    EXPECT_EQ(1000u, video->Start(0));
    video->Stop();
    finish();
}

TEST_F(ReaderThreadTest, WithoutReceiverEveryFrameIsReleased)
{
    fake->audio.present = false;
    for (int i = 0; i < 30; ++i)
        fake->video.times.push_back(i * 40);
    open();
    IFK_SourceStream* video = stream(FK_STREAM_VIDEO);
    ASSERT_EQ(0u, video->Start(0));
    ASSERT_TRUE(waitFor([&] { return fake->video.times.size() == 30 && fake->getVideoTrack()->isFinished(); }));
    video->Stop();
    EXPECT_EQ(0, fake->outstanding.load());
    finish();
}

TEST_F(ReaderThreadTest, ReadErrorEndsWithoutEndOfStream)
{
    fake->audio.present = false;
    fake->video.times = {0, 40, 80};
    fake->video.endResult = 3;
    open();
    IFK_SourceStream* video = stream(FK_STREAM_VIDEO);
    RecordingReceiver* r = receiver(video);
    ASSERT_EQ(0u, video->Start(0));
    // Stopped only once the failing read is done: a stop while the last
    // frame is still on its way ends the stream as any stop does.
    ASSERT_TRUE(waitFor([&] { return fake->videoReadPastEnd.load(); }));
    video->Stop();
    auto seen = r->snapshot();
    ASSERT_EQ(3u, seen.size());
    for (const auto& s : seen)
        EXPECT_FALSE(s.endOfStream);
    finish();
}

TEST_F(ReaderThreadTest, ReceiverErrorEndsWithoutEndOfStream)
{
    fake->audio.present = false;
    fake->video.times = {0, 40, 80};
    open();
    IFK_SourceStream* video = stream(FK_STREAM_VIDEO);
    RecordingReceiver* r = receiver(video);
    r->result = 1000;
    ASSERT_EQ(0u, video->Start(0));
    ASSERT_TRUE(waitFor([&] { return !r->snapshot().empty(); }));
    video->Stop();
    auto seen = r->snapshot();
    ASSERT_EQ(1u, seen.size());
    EXPECT_FALSE(seen[0].endOfStream);
    finish();
}

TEST_F(ReaderThreadTest, VideoAheadWaitsUntilWithinFiveSeconds)
{
    fake->video.times = {6000, 6040};
    fake->audioRuns = true;
    open();
    IFK_SourceStream* video = stream(FK_STREAM_VIDEO);
    IFK_SourceStream* audio = stream(FK_STREAM_AUDIO);
    RecordingReceiver* rv = receiver(video);
    receiver(audio);
    ASSERT_EQ(0u, audio->Start(0));
    const auto started = Clock::now();
    ASSERT_EQ(0u, video->Start(0));
    // The audio catches up to 1000 ms after 400 ms; only then may video
    // (6000 ms) deliver.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_TRUE(rv->snapshot().empty());
    fake->audioNow = 1000;
    ASSERT_TRUE(waitFor([&] { return !rv->snapshot().empty(); }));
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(rv->snapshot()[0].at - started).count();
    EXPECT_GE(elapsed, 400);
    EXPECT_EQ(6000, rv->snapshot()[0].time);
    fake->audioRuns = false;
    ASSERT_TRUE(waitFor([&] { return rv->ended(); }));
    video->Stop();
    audio->Stop();
    finish();
}

TEST_F(ReaderThreadTest, StopDuringTheWaitStillSendsEndOfStream)
{
    fake->video.times = {6000, 6040};
    fake->audioRuns = true;
    open();
    IFK_SourceStream* video = stream(FK_STREAM_VIDEO);
    IFK_SourceStream* audio = stream(FK_STREAM_AUDIO);
    RecordingReceiver* rv = receiver(video);
    receiver(audio);
    ASSERT_EQ(0u, audio->Start(0));
    ASSERT_EQ(0u, video->Start(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    // The audio never catches up: only the stop can end the video's wait,
    // and Stop returns once the reader has ended. The wait looks at the
    // stop every 100 ms; the bound only tells a stop that is heard from one
    // that is not, with room for a machine loaded many times over.
    const auto stopAt = Clock::now();
    video->Stop();
    const auto stopped =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopAt).count();
    EXPECT_LE(stopped, 20000 * qmtest::kTimeFactor);
    auto seen = rv->snapshot();
    ASSERT_EQ(1u, seen.size());
    EXPECT_TRUE(seen[0].endOfStream);
    fake->audioRuns = false;
    audio->Stop();
    EXPECT_EQ(0, fake->outstanding.load());
    finish();
}

TEST_F(ReaderThreadTest, StopEndsEachStreamWhereItIsWithoutWaitingForTheOther)
{
    // Audio runs ahead of a slow video consumer, as it does ahead of a video
    // encoder. A stop ends both readers at once; each stream ends where it
    // got (the output cuts the one ahead), and the video is not read on.
    for (int i = 0; i < 250; ++i)
        fake->video.times.push_back(i * 40);
    for (int i = 0; i < 1000; ++i)
        fake->audio.times.push_back(i * 10);
    open();
    IFK_SourceStream* video = stream(FK_STREAM_VIDEO);
    IFK_SourceStream* audio = stream(FK_STREAM_AUDIO);
    RecordingReceiver* rv = receiver(video);
    RecordingReceiver* ra = receiver(audio);
    rv->delayMs = 50;
    ASSERT_EQ(0u, video->Start(0));
    ASSERT_EQ(0u, audio->Start(0));
    // The audio gets seconds ahead of the pictures.
    ASSERT_TRUE(waitFor([&] { return rv->snapshot().size() >= 3 && ra->snapshot().size() > 400; }));
    const size_t picturesBefore = rv->snapshot().size();
    video->Stop();
    audio->Stop();
    auto v = rv->snapshot();
    // The picture in the consumer at the stop, and perhaps the one the
    // reader had in hand, then the end: the video is not read on to catch
    // up with the audio (seconds of pictures), however long the stop took
    // on a busy machine.
    EXPECT_LE(v.size(), picturesBefore + 3);
    auto a = ra->snapshot();
    ASSERT_GE(v.size(), 2u);
    ASSERT_GE(a.size(), 2u);
    ASSERT_TRUE(v.back().endOfStream);
    ASSERT_TRUE(a.back().endOfStream);
    // Each end of stream closes its own last frame.
    EXPECT_EQ(v[v.size() - 2].time + 40, v.back().time);
    EXPECT_EQ(a[a.size() - 2].time + 10, a.back().time);
    EXPECT_GT(a.back().time, v.back().time + 2000);
    EXPECT_EQ(0, fake->outstanding.load());
    finish();
}

TEST_F(ReaderThreadTest, StopReleasesAReadBlockedInsideTheImporter)
{
    // The video read blocks, holding the source's lock, until the track's
    // stop: Stop reaches the track without that lock.
    fake->video.times = {0, 40, 80};
    fake->videoBlocks = true;
    fake->audio.present = false;
    open();
    IFK_SourceStream* video = stream(FK_STREAM_VIDEO);
    RecordingReceiver* rv = receiver(video);
    ASSERT_EQ(0u, video->Start(0));
    ASSERT_TRUE(waitFor([&] { return fake->videoBlocked.load(); }));
    const auto begun = Clock::now();
    std::atomic<bool> returned{false};
    std::thread stopper([&] {
        video->Stop();
        returned = true;
    });
    // The importer's read blocks for good unless the stop reaches it: the
    // bound only tells the two apart, with room for a loaded machine.
    const bool inTime = waitFor([&] { return returned.load(); }, static_cast<int>(20000 * qmtest::kTimeFactor));
    if (!inTime)
        fake->videoStopped = true; // frees the reader, so the test can end
    stopper.join();
    EXPECT_TRUE(inTime) << "Stop still waiting after "
                        << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun).count()
                        << " ms";
    EXPECT_EQ(3u, rv->snapshot().size());
    EXPECT_EQ(0, fake->outstanding.load());
    finish();
}

TEST_F(ReaderThreadTest, SampleReleasedElsewhereReturnsItsFrameUnderTheLock)
{
    fake->audio.present = false;
    fake->video.times = {0, 40};
    open();
    fake->addRef(); /* the test looks at the importer after the last sample */
    fake->probeLock = source->getLock();
    fake->probeLock->AddRef(); /* the probes may still wait on it */
    IFK_SourceStream* video = stream(FK_STREAM_VIDEO);
    RecordingReceiver* r = receiver(video);
    r->keep = true;
    ASSERT_EQ(0u, video->Start(0));
    ASSERT_TRUE(waitFor([&] { return r->ended(); }));
    video->Stop();
    ASSERT_EQ(2u, r->kept.size());
    EXPECT_EQ(2, fake->outstanding.load());
    // The source and its streams may go first: the samples keep the importer.
    finish();
    EXPECT_EQ(3, fake->refCount());
    std::thread other([&] {
        for (IFK_MediaSample* s : r->kept)
            s->Release();
    });
    const std::thread::id otherId = other.get_id();
    other.join();
    r->kept.clear();
    EXPECT_EQ(otherId, fake->releasingThread.load());
    EXPECT_EQ(2, fake->releasesUnderLock.load());
    EXPECT_EQ(0, fake->releasesWithoutLock.load());
    for (std::thread& t : fake->probes)
        t.join();
    fake->probeLock->Release();
    // The samples dropped their importer references.
    EXPECT_EQ(1, fake->refCount());
    fake->release();
}

} // namespace
