// The timestamp-following clock, driven by a test wall clock.
#include "FI_SyncSource.h"

#include <gtest/gtest.h>

using dsvane3::FI_SyncSource;

class SyncSourceTest : public ::testing::Test {
protected:
    SyncSourceTest()
    {
        clock = new FI_SyncSource();
        clock->testSetWallClock(1000);
        clock->GetPrivateTime(); /* the first read advances from the origin */
    }
    ~SyncSourceTest() override { clock->Release(); }
    FI_SyncSource* clock;
};

TEST_F(SyncSourceTest, RateOfOneMediumIsClamped)
{
    clock->testSetWallClock(4000);
    clock->SetVideoTime(200000000); /* 20 s in 4 s since the mark 0: t / now */
    EXPECT_DOUBLE_EQ(50000.0, clock->videoRate());
    clock->reset();
    clock->SetVideoTime(0);
    EXPECT_DOUBLE_EQ(10000.0, clock->videoRate());
    clock->testSetWallClock(4100);
    clock->SetVideoTime(20000000); /* +2 s in 100 ms */
    EXPECT_DOUBLE_EQ(200000.0, clock->videoRate());
    clock->testSetWallClock(4200);
    clock->SetVideoTime(60000000); /* +4 s in 100 ms */
    EXPECT_DOUBLE_EQ(300000.0, clock->videoRate());
    clock->SetVideoTime(60000500); /* same millisecond: dt 1 */
    EXPECT_DOUBLE_EQ(10000.0, clock->videoRate());
    clock->SetVideoTime(60100500);
    EXPECT_DOUBLE_EQ(100000.0, clock->videoRate());
}

struct RateCase {
    double videoRateTarget, audioRateTarget;
    int64_t apart;
    int64_t expected;
};

TEST_F(SyncSourceTest, ClockRateFromBothMedia)
{
    const RateCase cases[] = {
        {100000, 50000, 30000000, 75000},
        {200000, 40000, 60000000, 20000},
        {200000, 10000, 60000000, 10000},
        {200000, 40000, 34000000, 20000}, /* ends exactly 5 s apart: the slower-rate rule */
    };
    for (const RateCase& c : cases) {
        FI_SyncSource* s = new FI_SyncSource();
        s->testSetWallClock(0);
        s->GetPrivateTime();
        /* Rates are measured over 100 ms from a first time at 100 s. */
        s->testSetWallClock(1000);
        s->SetVideoTime(1000000000 + c.apart);
        s->SetAudioTime(1000000000);
        s->testSetWallClock(1100);
        s->SetVideoTime(1000000000 + c.apart + static_cast<int64_t>(c.videoRateTarget * 100));
        s->SetAudioTime(1000000000 + static_cast<int64_t>(c.audioRateTarget * 100));
        const int64_t before = s->GetPrivateTime();
        s->testSetWallClock(1101);
        EXPECT_EQ(c.expected, s->GetPrivateTime() - before) << c.apart;
        s->Release();
    }
}

TEST_F(SyncSourceTest, ReadsWithinAMillisecondAndResetsNeverGoBack)
{
    clock->testSetWallClock(2000);
    const int64_t a = clock->GetPrivateTime();
    EXPECT_EQ(a, clock->GetPrivateTime());
    EXPECT_EQ(10000 * 1000, a - 10000000); /* no rate known: normal speed */
    clock->reset();
    ds::REFERENCE_TIME t = 0;
    clock->GetTime(&t);
    EXPECT_GE(t, a);
}

struct GapCase {
    const char* name;
    int64_t videoJump, audioJump; /* 100 ns, added to every later time of the medium */
    int64_t skipped;              /* how far the clock passes at once: the longer step */
};

/* A file whose times jump (a paused recording) is read on at once: the
 * clock passes over the gap instead of running through it, once when both
 * media jump, and not for the ordinary steps between samples. */
TEST_F(SyncSourceTest, PassesOverAGapInTheTimesOnce)
{
    const int64_t kDay = 864000000000;
    const GapCase cases[] = {
        {"video a day", kDay, 0, kDay + 400000},
        {"audio a day", 0, kDay, kDay + 200000},
        {"both a day", kDay, kDay, kDay + 400000},
        {"video a day, audio an hour", kDay, 36000000000, kDay + 400000},
        {"video an hour, audio a day", 36000000000, kDay, kDay + 200000},
        {"steps of half a second", 5000000, 5000000, 0},
    };
    for (const GapCase& c : cases) {
        FI_SyncSource* s = new FI_SyncSource();
        s->testSetWallClock(0);
        s->GetPrivateTime();
        int64_t wall = 1000;
        int64_t video = 0, audio = 0;
        /* Pictures every 40 ms and sound every 20 ms of stream time, at
         * twice real time; the jumps come after 2 s. */
        int64_t before = 0, after = 0;
        for (int i = 1; i <= 100; ++i) {
            s->testSetWallClock(wall);
            if (i == 51) {
                before = s->GetPrivateTime();
                video += c.videoJump;
                audio += c.audioJump;
            }
            video += 400000;
            audio += 200000;
            s->SetVideoTime(video);
            s->SetAudioTime(audio);
            if (i == 51)
                after = s->GetPrivateTime();
            wall += 10;
        }
        EXPECT_EQ(c.skipped, after - before) << c.name;
        s->Release();
    }
    /* Times that begin an hour in: the clock is there with the first. */
    clock->testSetWallClock(2000);
    const int64_t start = clock->GetPrivateTime();
    clock->SetVideoTime(36000000000);
    clock->SetAudioTime(36000000000);
    EXPECT_EQ(36000000000, clock->GetPrivateTime() - start);
}
