// Threads, recursive mutexes, thread-local slots and conditions.
#include "OS_Thread.h"
#include "os_sys_test_support.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

int ownNice() { return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))); }

struct NiceProbe {
    std::atomic<int> nice{-100};
};

int recordNice(void* arg)
{
    static_cast<NiceProbe*>(arg)->nice = ownNice();
    return 0;
}

TEST(Thread, PriorityBecomesNiceValue)
{
    if (ownNice() != 0)
        GTEST_SKIP() << "test process does not run at nice 0";
    const struct {
        int priority;
        int nice;
    } cases[] = {{1, 10}, {2, 5}, {3, 0}, {9, 0}, {0, 0}};
    for (const auto& c : cases) {
        NiceProbe probe;
        OS_Thread* t = OS_ThreadCreate(recordNice, &probe, c.priority);
        ASSERT_NE(t, nullptr);
        OS_ThreadDestroy(t);  // joins
        EXPECT_EQ(probe.nice.load(), c.nice) << "priority " << c.priority;
    }
}

struct SlowWorker {
    std::atomic<bool> done{false};
};

int slowWork(void* arg)
{
    usleep(50 * 1000);
    static_cast<SlowWorker*>(arg)->done = true;
    return 7;
}

TEST(Thread, DestroyWaitsForTheProcedure)
{
    SlowWorker w;
    OS_Thread* t = OS_ThreadCreate(slowWork, &w, OS_THREAD_PRIORITY_NORMAL);
    ASSERT_NE(t, nullptr);
    OS_ThreadDestroy(t);
    EXPECT_TRUE(w.done.load());
    EXPECT_EQ(OS_ThreadCreate(nullptr, nullptr, 3), nullptr);
}

struct SelfEnding {
    OS_Condition* recordReady = nullptr;
    OS_Thread* self = nullptr;
    std::atomic<bool> before{false};
    std::atomic<bool> after{false};
};

int endSelf(void* arg)
{
    auto* s = static_cast<SelfEnding*>(arg);
    OS_ConditionWait(s->recordReady);
    s->before = true;
    OS_ThreadDestroy(s->self);
    s->after = true;  // never reached
    return 0;
}

TEST(Thread, DestroyingItsOwnRecordEndsTheThreadAtOnce)
{
    SelfEnding s;
    s.recordReady = OS_ConditionCreate();
    ASSERT_NE(s.recordReady, nullptr);
    s.self = OS_ThreadCreate(endSelf, &s, OS_THREAD_PRIORITY_NORMAL);
    ASSERT_NE(s.self, nullptr);
    OS_ConditionNotify(s.recordReady);
    OS_ThreadDestroy(s.self);  // the record survived; the owner joins and frees it
    EXPECT_TRUE(s.before.load());
    EXPECT_FALSE(s.after.load());
    OS_ConditionDestroy(s.recordReady);
}

struct LockTaker {
    OS_Mutex* mutex = nullptr;
    OS_Condition* taken = nullptr;
    std::atomic<bool> got{false};
};

int takeLock(void* arg)
{
    auto* l = static_cast<LockTaker*>(arg);
    OS_MutexLock(l->mutex);
    l->got = true;
    OS_MutexUnlock(l->mutex);
    OS_ConditionNotify(l->taken);
    return 0;
}

TEST(Mutex, RecursiveLockIsFreeOnlyAfterAsManyUnlocks)
{
    LockTaker l;
    l.mutex = OS_MutexCreate();
    l.taken = OS_ConditionCreate();
    ASSERT_NE(l.mutex, nullptr);
    ASSERT_NE(l.taken, nullptr);

    OS_MutexLock(l.mutex);
    OS_MutexLock(l.mutex);  // the owner may lock again
    OS_MutexUnlock(l.mutex);
    OS_Thread* t = OS_ThreadCreate(takeLock, &l, OS_THREAD_PRIORITY_NORMAL);
    ASSERT_NE(t, nullptr);
    OS_ConditionWaitUntil(l.taken, 0.1f);
    EXPECT_FALSE(l.got.load()) << "still held once";
    OS_MutexUnlock(l.mutex);
    OS_ConditionWaitUntil(l.taken, 10.0f);
    EXPECT_TRUE(l.got.load());
    OS_ThreadDestroy(t);
    OS_ConditionDestroy(l.taken);
    OS_MutexDestroy(l.mutex);
}

TEST(Mutex, NullMutexAssertsAndIsNotUsed)
{
    os_test::LogWatcher log;
    OS_MutexLock(nullptr);
    OS_MutexUnlock(nullptr);
    OS_MutexDestroy(nullptr);
    EXPECT_TRUE(log.contains("[error:assert] Assert: mutex\n"));
}

struct SlotUser {
    OS_ThreadSpecific* slot = nullptr;
    int value = 0;
    std::atomic<bool> sawNullFirst{false};
    std::atomic<bool> sawOwn{false};
};

int useSlot(void* arg)
{
    auto* u = static_cast<SlotUser*>(arg);
    u->sawNullFirst = OS_ThreadSpecificGet(u->slot) == nullptr;
    OS_ThreadSpecificSet(u->slot, &u->value);
    usleep(20 * 1000);  // overlap with the other user
    u->sawOwn = OS_ThreadSpecificGet(u->slot) == &u->value;
    return 0;
}

TEST(ThreadSpecific, EachThreadSeesItsOwnValue)
{
    OS_ThreadSpecific* slot = OS_ThreadSpecificCreate();
    ASSERT_NE(slot, nullptr);
    int mine = 0;
    ASSERT_EQ(OS_ThreadSpecificSet(slot, &mine), 0u);
    SlotUser a, b;
    a.slot = b.slot = slot;
    OS_Thread* ta = OS_ThreadCreate(useSlot, &a, OS_THREAD_PRIORITY_NORMAL);
    OS_Thread* tb = OS_ThreadCreate(useSlot, &b, OS_THREAD_PRIORITY_NORMAL);
    ASSERT_NE(ta, nullptr);
    ASSERT_NE(tb, nullptr);
    OS_ThreadDestroy(ta);
    OS_ThreadDestroy(tb);
    EXPECT_TRUE(a.sawNullFirst && b.sawNullFirst);
    EXPECT_TRUE(a.sawOwn && b.sawOwn);
    EXPECT_EQ(OS_ThreadSpecificGet(slot), &mine);
    OS_ThreadSpecificDestroy(slot);
}

TEST(Condition, NotifyBeforeWaitStaysPendingOnce)
{
    OS_Condition* c = OS_ConditionCreate();
    ASSERT_NE(c, nullptr);
    OS_ConditionNotify(c);
    OS_ConditionNotify(c);  // an event: two notifies without a waiter count once
    auto start = Clock::now();
    OS_ConditionWaitUntil(c, 10.0f);
    EXPECT_LT(msSince(start), 5000) << "pending notify should release at once";

    start = Clock::now();
    OS_ConditionWaitUntil(c, 0.05f);  // auto-reset: nothing left
    long long waited = msSince(start);
    EXPECT_GE(waited, 50);
    // Ends by itself at the timeout, however late a loaded machine wakes it.
    EXPECT_LE(waited, 10000);
    OS_ConditionDestroy(c);
}

struct Waiter {
    OS_Condition* c = nullptr;
    std::atomic<int>* released = nullptr;
};

int waitOnce(void* arg)
{
    auto* w = static_cast<Waiter*>(arg);
    OS_ConditionWait(w->c);
    ++*w->released;
    return 0;
}

TEST(Condition, EachNotifyReleasesOneWaiter)
{
    OS_Condition* c = OS_ConditionCreate();
    ASSERT_NE(c, nullptr);
    std::atomic<int> released{0};
    Waiter w{c, &released};
    OS_Thread* t1 = OS_ThreadCreate(waitOnce, &w, OS_THREAD_PRIORITY_NORMAL);
    OS_Thread* t2 = OS_ThreadCreate(waitOnce, &w, OS_THREAD_PRIORITY_NORMAL);
    ASSERT_NE(t1, nullptr);
    ASSERT_NE(t2, nullptr);
    usleep(50 * 1000);
    EXPECT_EQ(released.load(), 0);
    OS_ConditionNotify(c);
    auto start = Clock::now();
    while (released.load() < 1 && msSince(start) < 5000)
        usleep(1000);
    usleep(100 * 1000);  // a second release would show by now
    EXPECT_EQ(released.load(), 1);
    OS_ConditionNotify(c);
    OS_ThreadDestroy(t1);
    OS_ThreadDestroy(t2);
    EXPECT_EQ(released.load(), 2);
    OS_ConditionDestroy(c);
}

struct LateNotifier {
    OS_Condition* c = nullptr;
};

int notifyLater(void* arg)
{
    usleep(100 * 1000);
    OS_ConditionNotify(static_cast<LateNotifier*>(arg)->c);
    return 0;
}

TEST(Condition, NegativeTimeWaitsWithoutLimit)
{
    LateNotifier n{OS_ConditionCreate()};
    ASSERT_NE(n.c, nullptr);
    auto start = Clock::now();
    OS_Thread* t = OS_ThreadCreate(notifyLater, &n, OS_THREAD_PRIORITY_NORMAL);
    ASSERT_NE(t, nullptr);
    OS_ConditionWaitUntil(n.c, -1.0f);
    EXPECT_GE(msSince(start), 100);
    OS_ThreadDestroy(t);
    OS_ConditionDestroy(n.c);
}

}  // namespace
