/* Media clock with the default configuration (no "clockOffset"). Timed
 * values are checked from their nominal value up to a generous margin. */
#include <gtest/gtest.h>

#include "IFK_Clock.h"
#include "IFK_ComponentFactory.h"
#include "OS_Time.h"

namespace {

class FkClockTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        IFK_FactoryHandle* handle = FK_CreateComponentFactory();
        ASSERT_NE(nullptr, handle);
        void* f = nullptr;
        ASSERT_EQ(0u, handle->QueryInterface(IID_IFK_ComponentFactory, &f));
        handle->Release();
        factory = static_cast<IFK_ComponentFactory*>(f);
        void* c = nullptr;
        ASSERT_EQ(0u, factory->createInstance(CLSID_CFK_Clock, &c));
        clock = static_cast<IFK_Clock*>(c);
    }
    void TearDown() override
    {
        FK_SafeRelease(clock);
        FK_SafeRelease(factory);
    }
    IFK_ComponentFactory* factory = nullptr;
    IFK_Clock* clock = nullptr;
};

const int64_t kMargin = 200; /* milliseconds, far above the few elapsed */

TEST_F(FkClockTest, StartsAtDefaultOffsetAndRuns)
{
    EXPECT_EQ(0, clock->getTime());
    clock->start();
    int64_t t0 = clock->getTime();
    EXPECT_GE(t0, -2000);
    EXPECT_LT(t0, -2000 + kMargin);
    OS_Sleep(50);
    int64_t t1 = clock->getTime();
    EXPECT_GE(t1 - t0, 50);
    EXPECT_LT(t1 - t0, 500);
    clock->stop();
    EXPECT_EQ(0, clock->getTime());
}

TEST_F(FkClockTest, FirstAdjustSetsTheTime)
{
    clock->start();
    clock->adjust(5000);
    int64_t t = clock->getTime();
    EXPECT_GE(t, 5000);
    EXPECT_LT(t, 5000 + kMargin);
}

TEST_F(FkClockTest, SecondAdjustBlendsNinePartsGivenTime)
{
    clock->start();
    clock->adjust(10000);
    clock->adjust(20000); /* (9 x 20000 + 1 x ~10000) / 10 */
    int64_t t = clock->getTime();
    EXPECT_GE(t, 19000);
    EXPECT_LT(t, 19000 + kMargin);
}

TEST_F(FkClockTest, NegativeOffsetCountsAsZeroAfterRestart)
{
    clock->start();
    clock->adjust(5000); /* first adjustment */
    clock->stop();
    clock->start();      /* offset back to -2000, adjust count stays 1 */
    clock->adjust(1000);
    int64_t t = clock->getTime();
    EXPECT_GE(t, 900);
    EXPECT_LT(t, 900 + kMargin);
}

/* A capture under the default offset: the timestamp cleaners tell the clock
 * the time of every block of samples less 2 s, so the clock reads about
 * -2000 + the capture time from the first block on, and moves at the pace
 * of the samples while it is still negative. Each block's time here is the
 * time actually passed since the start, so the clock should agree with it
 * whatever the load. */
TEST_F(FkClockTest, FollowsTheSamplesWhileStillNegative)
{
    clock->start();
    const int64_t begin = OS_GetCurrentTime();
    int64_t first = 0, last = 0;
    for (int block = 0; block < 30; ++block) {
        OS_Sleep(5);
        const int64_t sampleTime = OS_GetCurrentTime() - begin - 2000;
        clock->adjust(sampleTime);
        const int64_t t = clock->getTime();
        EXPECT_GE(t, sampleTime - 20) << "block " << block;
        EXPECT_LT(t, sampleTime + kMargin) << "block " << block;
        (block == 0 ? first : last) = t;
    }
    EXPECT_LT(last, 0);
    EXPECT_GE(last - first, (OS_GetCurrentTime() - begin) * 8 / 10 - 30) << "the clock kept the samples' pace";
}

} // namespace
