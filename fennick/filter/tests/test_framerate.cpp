/* Frame-rate converter (grid mode), divider and timecode offset. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "TX_FrameRateFilters.h"
#include "TX_TestHelpers.h"

using txtest::Rig;

namespace {

template <class F> F* withBag(std::initializer_list<std::pair<const char*, double>> doubles,
                              std::initializer_list<std::pair<const char*, int>> ints = {})
{
    CFK_Properties* bag = new CFK_Properties();
    bag->AddRef();
    for (const auto& d : doubles)
        bag->setDouble(d.first, d.second);
    for (const auto& i : ints)
        bag->setInt(i.first, i.second);
    F* f = new F(bag);
    bag->Release();
    return f;
}

/* A converter to 15 pictures a second, whose receiver may change the
 * samples it is given or not. */
TX_FrameRateConverter* converterTo15(bool mayModify)
{
    CFK_Properties* bag = new CFK_Properties();
    bag->AddRef();
    bag->setBool("canModifySamples", mayModify ? 1 : 0);
    bag->setDouble("framerateConverterFramerate", 15.0);
    TX_FrameRateConverter* f = new TX_FrameRateConverter(bag);
    bag->Release();
    return f;
}

TEST(FrameRateConverter, SnapsToTheOutputGrid)
{
    Rig<TX_FrameRateConverter> rig(withBag<TX_FrameRateConverter>({{"framerateConverterFramerate", 15.0}}));
    ASSERT_EQ(0u, rig.connect(txtest::video(4, 2, FK_PIXEL_RGB24, 12, 0, 30.0)));
    EXPECT_DOUBLE_EQ(15.0, rig.outVideo()->getFrameRate());
    for (int pass = 0; pass < 2; ++pass) {
        rig.out.got.clear();
        ASSERT_EQ(0u, rig.filter->Start(pass));
        for (int64_t t : {0, 33, 67, 100, 133}) {
            CFK_MediaSample* s = txtest::sample(std::vector<uint8_t>(24, static_cast<uint8_t>(t)), t);
            s->setFlags(FK_SAMPLE_LENT | FK_SAMPLE_LENT_COPY | FK_SAMPLE_TIMECODE, 1);
            s->setAttribute(2, 77);
            ASSERT_EQ(0u, rig.filter->ProcessSample(s));
            for (const auto& g : rig.out.got)
                EXPECT_NE(static_cast<IFK_MediaSample*>(s), g.sample);
            s->Release();
        }
        ASSERT_EQ(3u, rig.out.got.size());
        // Multiples of 1000 / 15 ms, rounded.
        const int64_t want[3] = {0, 67, 133};
        const uint8_t data[3] = {0, 67, 133};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(want[i], rig.out.got[i].time);
            EXPECT_EQ(data[i], rig.out.got[i].data[0]);
            EXPECT_EQ(0u, rig.out.got[i].flags & (FK_SAMPLE_LENT | FK_SAMPLE_LENT_COPY));
            EXPECT_TRUE(rig.out.got[i].flags & FK_SAMPLE_TIMECODE);
            EXPECT_EQ(77, rig.out.got[i].attributes[2]);
        }
    }
}

TEST(FrameRateConverter, EveryOutputPictureOfALongRun)
{
    // 25 to 15 frames per second over 20 s: 300 pictures, on the grid of
    // the exact period, however the millisecond times round; an input at
    // the output's rate keeps every picture, its times rounded or cut.
    struct Case { double in, out; int inputs, outputs; bool cut; };
    for (const Case c : {Case{25, 15, 500, 300, false}, Case{25, 25, 500, 500, false}, Case{30, 10, 600, 200, false},
                         Case{30, 30, 600, 600, false}, Case{30, 30, 600, 600, true}, Case{30, 15, 600, 300, false},
                         Case{30, 15, 600, 300, true}, Case{60, 30, 600, 300, true}}) {
        Rig<TX_FrameRateConverter> rig(withBag<TX_FrameRateConverter>({{"framerateConverterFramerate", c.out}}));
        ASSERT_EQ(0u, rig.connect(txtest::video(4, 2, FK_PIXEL_RGB24, 12, 0, c.in)));
        ASSERT_EQ(0u, rig.filter->Start(0));
        for (int i = 0; i < c.inputs; ++i) {
            const double exact = i * 1000.0 / c.in;
            CFK_MediaSample* s = txtest::sample(std::vector<uint8_t>(24, 0),
                                                c.cut ? static_cast<int64_t>(exact) : std::llround(exact));
            ASSERT_EQ(0u, rig.filter->ProcessSample(s));
            s->Release();
        }
        ASSERT_EQ(static_cast<size_t>(c.outputs), rig.out.got.size()) << c.in << " to " << c.out << (c.cut ? " cut" : "");
        for (size_t i = 0; i < rig.out.got.size(); ++i)
            EXPECT_EQ(std::llround(static_cast<double>(i) * 1000.0 / c.out), rig.out.got[i].time) << i;
    }
}

TEST(FrameRateConverter, PicturesThatBeginLateKeepTheirOwnPlaces)
{
    // Pictures that begin after the sound: the first is shown from 0, the
    // others come at their own times. The grid runs through the first
    // one's own place, so that the pictures on it (every `every`-th) keep
    // their times; every slot after it shows the picture in force then,
    // never one more than half an input period
    // before its time or after the next has begun; the next
    // pass, from 0, has the grid from 0 again.
    constexpr int kPictures = 250;
    struct Case { double in, out, lead; int every; };
    for (const Case c : {Case{25, 15, 21, 5}, Case{25, 25, 21, 1}, Case{30, 15, 21, 2}, Case{25, 15, 521, 5},
                         Case{30, 10, 47, 3}, Case{50, 25, 13, 2}}) {
        Rig<TX_FrameRateConverter> rig(withBag<TX_FrameRateConverter>({{"framerateConverterFramerate", c.out}}));
        ASSERT_EQ(0u, rig.connect(txtest::video(4, 2, FK_PIXEL_RGB24, 12, 0, c.in)));
        const double period = 1000.0 / c.out;
        for (int pass = 0; pass < 2; ++pass) {
            const double lead = pass == 0 ? c.lead : 0;
            SCOPED_TRACE(testing::Message() << c.in << " to " << c.out << ", lead " << lead);
            rig.out.got.clear();
            ASSERT_EQ(0u, rig.filter->Start(pass));
            std::vector<int64_t> times;
            for (int i = 0; i < kPictures; ++i) {
                times.push_back(i == 0 ? 0 : std::llround(lead + i * 1000.0 / c.in));
                ASSERT_EQ(0u, rig.push(std::vector<uint8_t>(24, static_cast<uint8_t>(i)), times.back()));
            }
            const int64_t end = times.back() + std::llround(1000.0 / c.in);
            ASSERT_EQ(0u, rig.push({}, end, FK_SAMPLE_END_OF_STREAM));
            ASSERT_GE(rig.out.got.size(), 2u);
            ASSERT_TRUE(rig.out.got.back().flags & FK_SAMPLE_END_OF_STREAM);
            rig.out.got.pop_back();
            EXPECT_EQ(0, rig.out.got[0].time);
            EXPECT_EQ(0, rig.out.got[0].data[0]);
            int on = 0;
            for (size_t k = 1; k < rig.out.got.size(); ++k) {
                const int i = rig.out.got[k].data[0];
                const int64_t at = rig.out.got[k].time;
                if (k > 1) {
                    // Every slot, one period after the one before.
                    EXPECT_NEAR(period, static_cast<double>(at - rig.out.got[k - 1].time), 1.0) << "output " << k;
                    EXPECT_GE(i, rig.out.got[k - 1].data[0]) << "output " << k;
                }
                // Half an input period early at most (a picture that
                // begins so soon after a slot is the nearest to it).
                EXPECT_GE(static_cast<double>(at), times[i] - std::min(1000.0 / c.in, period) / 2 - 1) << "picture " << i;
                if (i + 1 < kPictures) {
                    EXPECT_LT(at, times[i + 1]) << "picture " << i;
                }
                if (i % c.every == 0 && std::fabs(static_cast<double>(times[i] - at)) <= 1.0)
                    ++on;
            }
            // Up to the end: the last slot is less than a period and half an
            // input period before it.
            EXPECT_GT(static_cast<double>(rig.out.got.back().time) + period + std::min(1000.0 / c.in, period) / 2 + 2,
                      static_cast<double>(end));
            EXPECT_EQ((kPictures - 1) / c.every, on);
        }
    }
}

TEST(FrameRateConverter, PicturesThatWanderAMillisecondOrTwoKeepTheGridFromZero)
{
    // 25 to 15 frames per second; the second picture 1 or 2 ms late is
    // not a late start. Times in 1 ms and in 100 ns units.
    for (const int64_t unit : {int64_t{1}, int64_t{10000}}) {
        for (const int64_t late : {int64_t{1}, int64_t{2}}) {
            Rig<TX_FrameRateConverter> rig(withBag<TX_FrameRateConverter>({{"framerateConverterFramerate", 15.0}}));
            CFK_VideoMediaType* format = txtest::video(4, 2, FK_PIXEL_RGB24, 12, 0, 25.0);
            format->setTimeScale(static_cast<uint32_t>(1000 * unit));
            ASSERT_EQ(0u, rig.connect(format));
            ASSERT_EQ(0u, rig.filter->Start(0));
            for (const int64_t t : {int64_t{0}, 40 + late, int64_t{80}, 120 + late, int64_t{160}, 200 + late})
                ASSERT_EQ(0u, rig.push(std::vector<uint8_t>(24, 0), t * unit));
            ASSERT_EQ(4u, rig.out.got.size()) << unit << " " << late;
            const int64_t want[4] = {0, 67, 133, 200};
            for (int i = 0; i < 4; ++i)
                EXPECT_NEAR(static_cast<double>(want[i] * unit), static_cast<double>(rig.out.got[i].time), unit)
                    << unit << " " << late << " " << i;
        }
    }
}

TEST(FrameRateConverter, MayModifyPassesTheSameSample)
{
    Rig<TX_FrameRateConverter> rig(converterTo15(true));
    ASSERT_EQ(0u, rig.connect(txtest::video(4, 2, FK_PIXEL_RGB24, 12, 0, 30.0)));
    rig.filter->Start(0);
    CFK_MediaSample* s = txtest::sample(std::vector<uint8_t>(24, 1), 33);
    rig.filter->ProcessSample(s);
    ASSERT_EQ(1u, rig.out.got.size());
    EXPECT_EQ(static_cast<IFK_MediaSample*>(s), rig.out.got[0].sample);
    EXPECT_EQ(0, s->getTime());
    s->Release();
    /* Rates at or below 0 are refused. */
    Rig<TX_FrameRateConverter> zero(withBag<TX_FrameRateConverter>({}));
    EXPECT_EQ(0xF0006u, zero.connect(txtest::video(4, 2, FK_PIXEL_RGB24, 12, 0, 0.0)));
}

TEST(FrameRateConverter, GivesAPictureHeldAcrossAGapAgainEveryTwelveHours)
{
    /* Pictures at 0 and 67 ms, then one after a gap: the picture at 67 ms
     * is given again, on the 15 per second grid, each time it has stayed
     * twelve hours, so that no picture lasts longer than an MP4 track at
     * 90 kHz can count; a picture that comes in time needs no repeat. */
    const int64_t kHold = 43200000; // ms
    struct Case {
        const char* name;
        int64_t gap;  // ms after the held picture
        int repeats;
    };
    const Case cases[] = {
        {"an hour", 3600000, 0},
        {"twelve hours", kHold, 0},
        {"twelve hours and a picture", kHold + 67, 1},
        {"100000 s", 100000000, 2},
        {"three days", 3 * 86400000, 5},
    };
    for (bool mayModify : {false, true}) {
        for (const Case& c : cases) {
            Rig<TX_FrameRateConverter> rig(converterTo15(mayModify));
            /* Pictures at the input's own 15 a second, so that the grid
             * keeps its place from 0. */
            ASSERT_EQ(0u, rig.connect(txtest::video(4, 2, FK_PIXEL_RGB24, 12, 0, 15.0)));
            for (int pass = 0; pass < 2; ++pass) {
                rig.out.got.clear();
                ASSERT_EQ(0u, rig.filter->Start(pass));
                const int64_t times[] = {0, 67, 67 + c.gap, 67 + c.gap + 67};
                for (int i = 0; i < 4; ++i) {
                    CFK_MediaSample* s = txtest::sample(std::vector<uint8_t>(24, static_cast<uint8_t>(i + 1)), times[i]);
                    ASSERT_EQ(0u, rig.filter->ProcessSample(s));
                    s->Release();
                }
                const std::string what = std::string(c.name) + (mayModify ? ", may modify" : "") + ", pass " +
                                         std::to_string(pass);
                ASSERT_EQ(static_cast<size_t>(4 + c.repeats), rig.out.got.size()) << what;
                EXPECT_EQ(2, rig.out.got[1].data[0]) << what;
                for (int r = 0; r < c.repeats; ++r) {
                    const auto& got = rig.out.got[static_cast<size_t>(2 + r)];
                    EXPECT_EQ(2, got.data[0]) << what << ", repeat " << r;
                    // On the grid: whole periods of 1000 / 15 ms from the held slot.
                    EXPECT_EQ(std::llround((1 + (r + 1) * 648000) * 1000.0 / 15), got.time) << what;
                }
                EXPECT_EQ(3, rig.out.got[static_cast<size_t>(2 + c.repeats)].data[0]) << what;
                for (size_t i = 1; i < rig.out.got.size(); ++i) {
                    EXPECT_GT(rig.out.got[i].time, rig.out.got[i - 1].time) << what;
                    EXPECT_LE(rig.out.got[i].time - rig.out.got[i - 1].time, kHold + 67) << what << ", " << i;
                }
            }
        }
    }
}

TEST(FrameRateConverter, AFirstPictureLongBeforeTheSecondIsGivenAgainEveryTwelveHours)
{
    /* The first picture stands for the slots up to the place the second
     * one shows it had; when that is days or decades on (an edit list that
     * starts the pictures ages after the sound), it is still given again
     * each time it has stayed twelve hours, on times that go forward, and
     * the second picture follows it. */
    const int64_t kHold = 43200000; // ms
    for (const int64_t gap : {int64_t{3} * 86400000, int64_t{1} << 40}) {
        for (bool mayModify : {false, true}) {
            Rig<TX_FrameRateConverter> rig(converterTo15(mayModify));
            ASSERT_EQ(0u, rig.connect(txtest::video(4, 2, FK_PIXEL_RGB24, 12, 0, 15.0)));
            ASSERT_EQ(0u, rig.filter->Start(0));
            const int64_t times[] = {0, gap, gap + 67, gap + 133};
            for (int i = 0; i < 4; ++i) {
                CFK_MediaSample* s = txtest::sample(std::vector<uint8_t>(24, static_cast<uint8_t>(i + 1)), times[i]);
                ASSERT_EQ(0u, rig.filter->ProcessSample(s));
                s->Release();
            }
            const std::string what = std::to_string(gap) + (mayModify ? " ms, may modify" : " ms");
            const size_t repeats = static_cast<size_t>((gap - 67) / kHold);
            ASSERT_GE(rig.out.got.size(), 1 + repeats + 1) << what;
            for (size_t i = 0; i <= repeats; ++i)
                ASSERT_EQ(1, rig.out.got[i].data[0]) << what << ", output " << i;
            EXPECT_EQ(2, rig.out.got[repeats + 1].data[0]) << what;
            EXPECT_NEAR(static_cast<double>(gap), static_cast<double>(rig.out.got[repeats + 1].time), 67) << what;
            for (size_t i = 1; i < rig.out.got.size(); ++i) {
                ASSERT_GT(rig.out.got[i].time, rig.out.got[i - 1].time) << what << ", " << i;
                // The grid takes the second picture's phase: up to a period more.
                ASSERT_LE(rig.out.got[i].time - rig.out.got[i - 1].time, kHold + 67) << what << ", " << i;
            }
        }
    }
}

TEST(FrameRateConverter, AStopEndsTheRepeatsAcrossAGapOfDecades)
{
    /* A picture 2^40 ms (35 years) after the one before it would be
     * preceded by some 25000 repeats. Once the run is being stopped the
     * repeats end, and the picture beyond the gap is not passed on; a
     * receiver that never says stop gets every repeat. */
    const int64_t far = int64_t{1} << 40;
    for (int stopAfter : {-1, 2, 12}) {
        Rig<TX_FrameRateConverter> rig(withBag<TX_FrameRateConverter>({{"framerateConverterFramerate", 15.0}}));
        rig.out.stopAfter = stopAfter;
        ASSERT_EQ(0u, rig.connect(txtest::video(4, 2, FK_PIXEL_RGB24, 12, 0, 15.0)));
        ASSERT_EQ(0u, rig.filter->Start(0));
        const int64_t times[] = {0, 67, 67 + far};
        for (int i = 0; i < 3; ++i) {
            CFK_MediaSample* s = txtest::sample(std::vector<uint8_t>(24, static_cast<uint8_t>(i + 1)), times[i]);
            EXPECT_EQ(0u, rig.filter->ProcessSample(s)) << stopAfter;
            s->Release();
        }
        const size_t repeats = static_cast<size_t>(far / TX_FrameRateConverter::kLongestHold / 1000);
        if (stopAfter < 0) {
            // The picture beyond the gap lies between two slots: the end of
            // the stream, a picture's length on, gives it its slot.
            ASSERT_EQ(0u, rig.push({}, 67 + far + 67, FK_SAMPLE_END_OF_STREAM));
            ASSERT_EQ(3 + repeats + 1, rig.out.got.size());
            EXPECT_EQ(3, rig.out.got[rig.out.got.size() - 2].data[0]);
            continue;
        }
        ASSERT_EQ(static_cast<size_t>(std::max(stopAfter, 2)), rig.out.got.size()) << stopAfter;
        for (size_t i = 1; i < rig.out.got.size(); ++i)
            EXPECT_EQ(2, rig.out.got[i].data[0]) << stopAfter << ", output " << i;
    }
}

/* A receiver that may change samples changes each one in place once it has
 * looked at it, as an encoder working on its input may. */
class ChangingReceiver : public txtest::Collector
{
public:
    OS_Error Receive(IFK_MediaSample* s) override
    {
        const OS_Error err = Collector::Receive(s);
        if (changes && s->getData())
            memset(s->getData(), 0xEE, s->getSize());
        return err;
    }
    bool changes = false;
};

TEST(FrameRateConverter, RepeatsAPictureAsItCameNotAsItWasChangedAfterwards)
{
    /* The picture before a gap of twelve hours and a picture is given
     * again. What is repeated is that picture as it came in: not as the
     * receiver changed it in place (when it may change samples), nor as
     * the upstream refilled its lent buffer after the call. */
    const int64_t kHold = 43200000; // ms
    for (bool mayModify : {false, true}) {
        for (bool lent : {false, true}) {
            const std::string what = std::string(mayModify ? "may modify" : "copies") + (lent ? ", lent" : "");
            TX_FrameRateConverter* filter = converterTo15(mayModify);
            filter->AddRef();
            CFK_SamplePool* pool = new CFK_SamplePool();
            pool->AddRef();
            ChangingReceiver out;
            out.changes = mayModify;
            filter->SetAllocator(pool);
            filter->SetOutput(&out);
            IFK_MediaType* format = nullptr;
            CFK_VideoMediaType* input = txtest::video(4, 2, FK_PIXEL_RGB24, 12, 0, 15.0);
            ASSERT_EQ(0u, filter->TransformFormat(input, &format));
            input->Release();
            ASSERT_EQ(0u, filter->Start(0));
            const int64_t times[] = {0, 67, 67 + kHold + 67, 67 + kHold + 133};
            for (int i = 0; i < 4; ++i) {
                CFK_MediaSample* s = txtest::sample(std::vector<uint8_t>(24, static_cast<uint8_t>(i + 1)), times[i]);
                if (lent)
                    s->setFlags(FK_SAMPLE_LENT, 1);
                ASSERT_EQ(0u, filter->ProcessSample(s)) << what;
                if (lent)
                    memset(s->getData(), 0xDD, s->getSize());
                s->Release();
            }
            ASSERT_EQ(5u, out.got.size()) << what;
            const uint8_t shows[] = {1, 2, 2, 3, 4};
            for (size_t i = 0; i < 5; ++i)
                EXPECT_EQ(std::vector<uint8_t>(24, shows[i]), out.got[i].data) << what << ", output " << i;
            filter->SetOutput(nullptr);
            filter->Release();
            pool->Release();
            format->Release();
        }
    }
}

TEST(FrameRateDivider, KeepsOneInN)
{
    Rig<TX_FrameRateDivider> rig(withBag<TX_FrameRateDivider>({}, {{"framerateDividerRatio", 3}}));
    ASSERT_EQ(0u, rig.connect(txtest::video(4, 2, FK_PIXEL_RGB24, 12, 0, 30.0)));
    EXPECT_DOUBLE_EQ(10.0, rig.outVideo()->getFrameRate());
    for (int pass = 0; pass < 2; ++pass) {
        rig.out.got.clear();
        rig.filter->Start(pass);
        for (int i = 0; i < 8; ++i)
            rig.push(std::vector<uint8_t>(24, 0), i);
        ASSERT_EQ(3u, rig.out.got.size());
        EXPECT_EQ(0, rig.out.got[0].time);
        EXPECT_EQ(3, rig.out.got[1].time);
        EXPECT_EQ(6, rig.out.got[2].time);
    }
    /* A refused frame keeps its slot: the next frame is offered instead. */
    rig.out.got.clear();
    rig.filter->Start(0);
    rig.out.answer = 0xF000C;
    rig.push(std::vector<uint8_t>(24, 0), 0);
    rig.out.answer = 0;
    rig.push(std::vector<uint8_t>(24, 0), 1);
    rig.push(std::vector<uint8_t>(24, 0), 2);
    ASSERT_EQ(2u, rig.out.got.size());
    EXPECT_EQ(1, rig.out.got[1].time);

    for (int ratio : {0, -1}) {
        Rig<TX_FrameRateDivider> bad(withBag<TX_FrameRateDivider>({}, {{"framerateDividerRatio", ratio}}));
        EXPECT_EQ(0xF0006u, bad.connect(txtest::video(4, 2, FK_PIXEL_RGB24, 12, 0, 30.0))) << ratio;
    }
}

TEST(TimecodeOffset, MovesByWholeSeconds)
{
    const struct
    {
        int offset;
        int32_t seconds, frame;
        int32_t wantSeconds, wantFrame;
    } cases[] = {{5, 3600, 10, 3605, 10}, {-5, 2, 0, 86397, 0}, {30, 100, 3, 130, 3}, {-86400 * 2, 7, 1, 7, 1}};
    for (const auto& c : cases) {
        Rig<TX_TimecodeOffsetFilter> rig(withBag<TX_TimecodeOffsetFilter>({}, {{"offsetFrames", c.offset}}));
        ASSERT_EQ(0u, rig.connect(txtest::video(4, 2, FK_PIXEL_RGB24, 12, 0, 25.0)));
        CFK_MediaSample* s = txtest::sample(std::vector<uint8_t>(24, 0));
        s->setFlags(FK_SAMPLE_TIMECODE, 1);
        s->setAttribute(2, c.seconds);
        s->setAttribute(3, c.frame);
        EXPECT_EQ(0u, rig.filter->ProcessSample(s));
        EXPECT_EQ(c.wantSeconds, s->getAttribute(2)) << c.offset;
        EXPECT_EQ(c.wantFrame, s->getAttribute(3)) << c.offset;
        s->Release();
        /* Samples without a timecode pass unchanged. */
        ASSERT_EQ(0u, rig.push(std::vector<uint8_t>(24, 0)));
        EXPECT_EQ(0, rig.out.got.back().attributes[2]);
    }
}

} // namespace
