// Timestamp cleaners and shifter with a recording clock, reference cell,
// pool and receiver.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "CQN_ReferenceTimeCell.h"
#include "OS_Config.h"
#include "TX_TestFakes.h"
#include "TX_TimestampCleaners.h"

namespace {

class RecordingCell : public CQN_ReferenceTimeCell
{
public:
    RecordingCell() : CQN_ReferenceTimeCell(nullptr, &m_made) {}
    void set(int64_t value) override
    {
        sets.push_back(value);
        value_ = value;
    }
    int64_t get() override { return value_; }
    std::vector<int64_t> sets;
    int64_t value_ = 0;

private:
    OS_Error m_made = 0;
};

template <class Filter> struct Rig
{
    RecordingClock clock;
    RecordingCell* cell = new RecordingCell();
    RecordingPool* pool = new RecordingPool();
    RecordingReceiver* receiver = new RecordingReceiver();
    Filter* filter = nullptr;

    explicit Rig(bool withReceiver = true)
    {
        cell->AddRef();
        pool->AddRef();
        receiver->AddRef();
        CFK_Properties* bag = makeBag();
        bag->setPointer("timestampCleanerReferenceTime", cell);
        bag->setPointer("timestampCleanerClock", &clock);
        filter = new Filter(bag);
        filter->AddRef();
        bag->Release();
        filter->SetAllocator(pool);
        if (withReceiver)
            filter->SetOutput(receiver);
    }
    ~Rig()
    {
        filter->Release();
        receiver->Release();
        pool->Release();
        cell->Release();
    }
};

using AudioRig = Rig<TX_AudioTimestampCleaner>;
using VideoRig = Rig<TX_VideoTimestampCleaner>;

/* 8 kHz mono 16-bit, 1000 units per second. */
void negotiateAudio(TX_AudioTimestampCleaner* f, int32_t format = FK_SAMPLE_S16, int32_t channels = 1)
{
    IFK_AudioMediaType* in = makeAudioType(8000, channels, format);
    IFK_MediaType* out = nullptr;
    ASSERT_EQ(0u, f->TransformFormat(in, &out));
    EXPECT_EQ(static_cast<IFK_MediaType*>(in), out);
    out->Release();
    in->Release();
}

/* A block of ms milliseconds of 8 kHz mono 16-bit at time t. */
OS_Error sendAudio(TX_AudioTimestampCleaner* f, int64_t t, int ms, IFK_MediaSample** kept = nullptr)
{
    CountingSample* s = makeSample(static_cast<uint32_t>(ms * 8 * 2), t);
    OS_Error r = f->ProcessSample(s);
    if (kept)
        *kept = s;
    else
        s->Release();
    return r;
}

std::string capture(const std::function<void()>& run)
{
    testing::internal::CaptureStdout();
    run();
    return testing::internal::GetCapturedStdout();
}

} // namespace

TEST(TxAudioTimestampCleanerTest, FirstBlockLateGetsLeadingSilence)
{
    AudioRig rig;
    negotiateAudio(rig.filter);
    const std::string log = capture([&] { EXPECT_EQ(0u, sendAudio(rig.filter, 1000, 80)); });
    EXPECT_NE(std::string::npos, log.find("[warning:TSCleaner] Skipped audio frame at 0ms!!!")) << log;

    auto got = rig.receiver->samples();
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(0, got[0].time);
    EXPECT_EQ(8000u * 2, got[0].size); // 1000 ms of 8 kHz 16-bit
    EXPECT_EQ(std::vector<uint8_t>(16000, 0), got[0].bytes);
    EXPECT_EQ(1000, got[1].time);
    EXPECT_EQ(0, rig.pool->made.load() - rig.pool->destroyed.load()); // the silence was released
    EXPECT_EQ((std::vector<int64_t>{1080 - 2000}), rig.clock.adjusts);
    EXPECT_EQ((std::vector<int64_t>{1080}), rig.cell->sets);
}

TEST(TxAudioTimestampCleanerTest, JitterIsIgnoredAndLateBlocksGetSilence)
{
    AudioRig rig;
    negotiateAudio(rig.filter);
    std::string log = capture([&] {
        sendAudio(rig.filter, 0, 80);
        sendAudio(rig.filter, 100, 80); // 20 ms off: placed right after the first
    });
    EXPECT_EQ(std::string::npos, log.find("Skipped")) << log;
    auto got = rig.receiver->samples();
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(0, got[0].time);
    EXPECT_EQ(80, got[1].time);

    // Expected next at 180; a block at 330 is 150 ms late.
    log = capture([&] { sendAudio(rig.filter, 330, 80); });
    EXPECT_NE(std::string::npos, log.find("[warning:TSCleaner] Skipped audio frame at 180ms!!!")) << log;
    got = rig.receiver->samples();
    ASSERT_EQ(4u, got.size());
    EXPECT_EQ(160, got[2].time);         // silence follows the 160 ms emitted so far
    EXPECT_EQ(150u * 8 * 2, got[2].size); // 150 ms
    EXPECT_EQ(310, got[3].time);
    // Every block: clock to its end plus the offset, cell to its end.
    EXPECT_EQ((std::vector<int64_t>{80 - 2000, 160 - 2000, 390 - 2000}), rig.clock.adjusts);
    EXPECT_EQ((std::vector<int64_t>{80, 160, 390}), rig.cell->sets);
}

TEST(TxAudioTimestampCleanerTest, LongJumpSendsOneSecondSilences)
{
    AudioRig rig;
    negotiateAudio(rig.filter);
    sendAudio(rig.filter, 0, 80);
    const int64_t hour = 3600 * 1000;
    capture([&] { sendAudio(rig.filter, 80 + hour, 80); });
    auto got = rig.receiver->samples();
    ASSERT_EQ(2u + 3600u, got.size());
    for (size_t i = 1; i <= 3600; ++i) {
        ASSERT_EQ(16000u, got[i].size) << i; // one second each, none larger
        ASSERT_EQ(80 + static_cast<int64_t>(i - 1) * 1000, got[i].time) << i;
    }
    EXPECT_EQ(80 + hour, got.back().time);
    EXPECT_EQ(160 + hour, rig.cell->sets.back());
    EXPECT_EQ(rig.pool->made.load(), rig.pool->destroyed.load());
}

TEST(TxAudioTimestampCleanerTest, AStopEndsTheSilenceOfALongJump)
{
    /* A year's jump is 31.5 million one-second silences: once the run is
     * being stopped no more are sent, nor the sound beyond the jump. */
    AudioRig rig;
    rig.receiver->stopAfter = 5;
    negotiateAudio(rig.filter);
    sendAudio(rig.filter, 0, 80);
    const int64_t year = int64_t{365} * 86400 * 1000;
    capture([&] { EXPECT_EQ(0u, sendAudio(rig.filter, 80 + year, 80)); });
    auto got = rig.receiver->samples();
    ASSERT_EQ(5u, got.size());
    for (size_t i = 1; i < got.size(); ++i)
        EXPECT_EQ(16000u, got[i].size) << i;
    EXPECT_EQ(rig.pool->made.load(), rig.pool->destroyed.load());
}

TEST(TxAudioTimestampCleanerTest, BytesPerSampleFollowTheFormat)
{
    // 800 bytes of mono: 800, 400 or 200 frames at 8 kHz.
    const struct
    {
        int32_t format;
        int64_t secondTime;
    } cases[] = {{FK_SAMPLE_U8, 100}, {FK_SAMPLE_S16, 50}, {FK_SAMPLE_FLOAT, 25}, {9, 25}};
    for (const auto& c : cases) {
        AudioRig rig;
        negotiateAudio(rig.filter, c.format);
        for (int64_t t : {int64_t(0), c.secondTime}) {
            CountingSample* s = makeSample(800, t);
            rig.filter->ProcessSample(s);
            s->Release();
        }
        auto got = rig.receiver->samples();
        ASSERT_EQ(2u, got.size()) << c.format;
        EXPECT_EQ(c.secondTime, got[1].time) << c.format;
    }
}

TEST(TxAudioTimestampCleanerTest, WithoutReceiverClockAndCellStillFollow)
{
    AudioRig rig(false);
    negotiateAudio(rig.filter);
    std::atomic<int> releases{0};
    CountingSample* s = makeSample(1280, 500, &releases);
    std::string log = capture([&] { EXPECT_EQ(0u, rig.filter->ProcessSample(s)); });
    EXPECT_EQ(500, s->getTime()); // no silence sent, but the block still follows the gap
    EXPECT_EQ((std::vector<int64_t>{580 - 2000}), rig.clock.adjusts);
    EXPECT_EQ((std::vector<int64_t>{580}), rig.cell->sets);
    EXPECT_EQ(0, rig.pool->made.load());
    s->Release();
    EXPECT_EQ(1, releases.load());

    // The receiver's result is passed back.
    AudioRig withReceiver;
    negotiateAudio(withReceiver.filter);
    withReceiver.receiver->script.push_back(0xF000C);
    EXPECT_EQ(0xF000Cu, sendAudio(withReceiver.filter, 0, 80));
}

TEST(TxAudioTimestampCleanerTest, FormatWithoutAudioInterfaceIsRefused)
{
    AudioRig rig;
    IFK_VideoMediaType* video = makeVideo(25, 1000);
    IFK_MediaType* out = reinterpret_cast<IFK_MediaType*>(0x1);
    EXPECT_EQ(FK_E_NOINTERFACE, rig.filter->TransformFormat(video, &out));
    EXPECT_EQ(reinterpret_cast<IFK_MediaType*>(0x1), out);
    video->Release();
}

TEST(TxVideoTimestampCleanerTest, FramesSnapToTheGrid)
{
    VideoRig rig;
    IFK_VideoMediaType* in = makeVideo(25.0, 1000);
    IFK_MediaType* out = nullptr;
    ASSERT_EQ(0u, rig.filter->TransformFormat(in, &out));
    EXPECT_EQ(static_cast<IFK_MediaType*>(in), out); // the very object
    out->Release();
    in->Release();
    EXPECT_EQ(-2000, rig.filter->clockOffset());

    std::vector<OS_Error> results;
    const std::string log = capture([&] {
        for (int64_t t : {0, 39, 41, 80}) {
            CountingSample* s = makeSample(16, t);
            results.push_back(rig.filter->ProcessSample(s));
            s->Release();
        }
    });
    EXPECT_EQ((std::vector<OS_Error>{0, 0, 0, 0}), results);
    EXPECT_NE(std::string::npos, log.find("[warning:TSCleaner] Dropped video frame, num = 1.")) << log;
    auto got = rig.receiver->samples();
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ(0, got[0].time);
    EXPECT_EQ(40, got[1].time);
    EXPECT_EQ(80, got[2].time);
    EXPECT_EQ((std::vector<int64_t>{-2000, -1960, -1920}), rig.clock.adjusts);
    EXPECT_EQ(0, rig.pool->made.load());
}

TEST(TxVideoTimestampCleanerTest, ReferenceTimeAlignsTheGrid)
{
    VideoRig rig;
    IFK_VideoMediaType* in = makeVideo(25.0, 1000);
    IFK_MediaType* out = nullptr;
    ASSERT_EQ(0u, rig.filter->TransformFormat(in, &out));
    out->Release();
    in->Release();
    rig.cell->value_ = 1010;
    CountingSample* s = makeSample(16, 5000);
    rig.filter->ProcessSample(s);
    EXPECT_EQ(1000, s->getTime()); // frame 25
    s->setTime(5040);              // same reference: the offset stays
    rig.filter->ProcessSample(s);
    EXPECT_EQ(1040, s->getTime());
    s->Release();
    EXPECT_EQ((std::vector<int64_t>{-2000 + 1000, -2000 + 1040}), rig.clock.adjusts);

    // A 90 kHz time scale: times come back in its units.
    VideoRig wide;
    in = makeVideo(25.0, 90000);
    ASSERT_EQ(0u, wide.filter->TransformFormat(in, &out));
    out->Release();
    in->Release();
    s = makeSample(16, 3600 * 3 + 100);
    wide.filter->ProcessSample(s);
    EXPECT_EQ(3600 * 3, s->getTime());
    s->Release();
}

TEST(TxVideoTimestampCleanerTest, WithoutReceiverFramesAreDropped)
{
    VideoRig rig(false);
    IFK_VideoMediaType* in = makeVideo(25.0, 1000);
    IFK_MediaType* out = nullptr;
    ASSERT_EQ(0u, rig.filter->TransformFormat(in, &out));
    out->Release();
    in->Release();
    CountingSample* s = makeSample(16, 0);
    const std::string log = capture([&] { EXPECT_EQ(0u, rig.filter->ProcessSample(s)); });
    EXPECT_NE(std::string::npos, log.find("Dropped video frame, num = 0.")) << log;
    EXPECT_TRUE(rig.clock.adjusts.empty());
    s->Release();
}

TEST(TxVideoTimestampCleanerTest, ClockOffsetComesFromTheConfiguration)
{
    ASSERT_EQ(1, OS_ConfigSet("clockOffset", "-500"));
    TX_VideoTimestampCleaner video(nullptr);
    TX_AudioTimestampCleaner audio(nullptr);
    EXPECT_EQ(-500, video.clockOffset());
    EXPECT_EQ(-500, audio.clockOffset());
    OS_ConfigSet("clockOffset", nullptr);
    TX_VideoTimestampCleaner plain(nullptr);
    EXPECT_EQ(-2000, plain.clockOffset());
}

/* Set-up: the bag's pointers are borrowed, the output format is the input
 * object itself with one more reference, a non-video input gets the query's
 * error, and the receiver is released with the filter. */
TEST(TxVideoTimestampCleanerTest, SetUpBorrowsPointersAndHandsBackTheInput)
{
    RecordingCell* cell = new RecordingCell();
    cell->AddRef();
    RecordingClock clock;
    CFK_Properties* bag = makeBag();
    bag->setPointer("timestampCleanerReferenceTime", cell);
    bag->setPointer("timestampCleanerClock", &clock);
    int32_t cellRefs = cell->AddRef() - 1;
    cell->Release();
    TX_VideoTimestampCleaner* filter = new TX_VideoTimestampCleaner(bag);
    filter->AddRef();
    EXPECT_EQ(cellRefs, cell->AddRef() - 1) << "no reference taken on the cell";
    cell->Release();
    bag->Release();

    RecordingReceiver* receiver = new RecordingReceiver();
    receiver->AddRef();
    filter->SetOutput(receiver);
    IFK_VideoMediaType* in = makeVideo(25.0, 1000);
    int32_t before = in->AddRef() - 1;
    in->Release();
    IFK_MediaType* out = nullptr;
    ASSERT_EQ(0u, filter->TransformFormat(in, &out));
    EXPECT_EQ(static_cast<IFK_MediaType*>(in), out);
    EXPECT_EQ(before + 1, in->AddRef() - 1);
    in->Release();
    out->Release();

    IFK_AudioMediaType* audio = makeAudioType(8000, 1, FK_SAMPLE_S16);
    IFK_MediaType* none = nullptr;
    EXPECT_EQ(FK_E_NOINTERFACE, filter->TransformFormat(audio, &none));
    EXPECT_EQ(nullptr, none);
    audio->Release();

    int32_t held = receiver->AddRef() - 1;
    receiver->Release();
    filter->Release();
    EXPECT_EQ(held - 1, receiver->AddRef() - 1) << "released with the filter";
    receiver->Release();
    receiver->Release();
    in->Release();
    cell->Release();
}

TEST(TxTimeStampShifterTest, EveryPassStartsAtZero)
{
    TX_TimeStampShifter* shifter = new TX_TimeStampShifter();
    shifter->AddRef();
    RecordingReceiver* receiver = new RecordingReceiver();
    receiver->AddRef();
    RecordingPool* pool = new RecordingPool();
    pool->AddRef();
    EXPECT_EQ(0u, shifter->SetAllocator(pool));
    EXPECT_EQ(0, pool->Release()); // the shifter kept no reference
    shifter->SetOutput(receiver);
    IFK_VideoMediaType* in = makeVideo(25.0, 1000);
    IFK_MediaType* out = nullptr;
    ASSERT_EQ(0u, shifter->TransformFormat(in, &out));
    EXPECT_EQ(static_cast<IFK_MediaType*>(in), out);
    out->Release();
    in->Release();

    ASSERT_EQ(0u, shifter->Start(FK_PASS_SINGLE));
    for (int64_t t : {5000, 5040}) {
        CountingSample* s = makeSample(4, t);
        shifter->ProcessSample(s);
        s->Release();
    }
    ASSERT_EQ(0u, shifter->Start(FK_PASS_SECOND));
    CountingSample* s = makeSample(4, 9000);
    receiver->script = {0xF000C};
    EXPECT_EQ(0xF000Cu, shifter->ProcessSample(s)); // the receiver's result
    s->Release();
    auto got = receiver->samples();
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ(0, got[0].time);
    EXPECT_EQ(40, got[1].time);
    EXPECT_EQ(0, got[2].time);
    shifter->Release();
    receiver->Release();
}
