// The synchronized session: ownership rules and serialisation.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "AU_SynchronizedOutputSession.h"
#include "AU_TestLog.h"

namespace {

// Counts how many threads are inside it at once.
struct Inside {
    std::atomic<int> now{0};
    std::atomic<int> most{0};
    void enter()
    {
        const int n = ++now;
        int m = most.load();
        while (n > m && !most.compare_exchange_weak(m, n)) {
        }
        std::this_thread::yield();
    }
    void leave() { --now; }
};

class FakeStream : public AU_OutputStream {
public:
    explicit FakeStream(Inside* inside) : m_inside(inside) {}
    OS_Error open(const AU_DecoderInfo*) override { return 0; }
    OS_Error writeAU(const AU_AccessUnit*) override { return busy(); }
    OS_Error close() override { ++closes; return 0; }
    OS_Error getStatistics(AU_StreamStatistics*) override { return busy(); }
    OS_Error setStreamInfo(const AU_DecoderInfo*) override { return busy(); }
    int closes = 0;

private:
    OS_Error busy()
    {
        m_inside->enter();
        std::this_thread::yield();
        m_inside->leave();
        return 0;
    }
    Inside* m_inside;
};

class FakeSession : public AU_OutputSession {
public:
    FakeSession(int* destroyed, OS_Error closeResult) : m_destroyed(destroyed), m_closeResult(closeResult) {}
    ~FakeSession() override
    {
        for (FakeStream* s : streams)
            delete s;
        ++*m_destroyed;
    }
    OS_Error open() override { return 0; }
    OS_Error createStream(const AU_ESRecord*, AU_OutputStream** out) override
    {
        streams.push_back(new FakeStream(&inside));
        *out = streams.back();
        return 0;
    }
    OS_Error setProfiles(uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) override { return 0; }
    OS_Error setDuration(int64_t) override { return 0; }
    OS_Error close() override { ++closes; return m_closeResult; }
    OS_Error getStatus() override { return 0; }
    std::vector<FakeStream*> streams;
    Inside inside;
    int closes = 0;

private:
    int* m_destroyed;
    OS_Error m_closeResult;
};

TEST(SynchronizedSession, CloseWithoutStreamsClosesAndDestroysTheInnerSession)
{
    int destroyed = 0;
    AU_SynchronizedOutputSession s;
    s.setSession(new FakeSession(&destroyed, 1005));
    ASSERT_EQ(s.open(), 0u);
    EXPECT_EQ(s.close(), 1005u);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(s.close(), 0u);
    EXPECT_EQ(destroyed, 1);
}

TEST(SynchronizedSession, SetSessionTwiceAssertsAndReplaces)
{
    int destroyed = 0;
    FakeSession* first = new FakeSession(&destroyed, 0);
    FakeSession* second = new FakeSession(&destroyed, 0);
    {
        AU_SynchronizedOutputSession s;
        s.setSession(first);
        const int before = autest::countLogged("Assert: m_session == NULL");
        s.setSession(second);
        EXPECT_EQ(autest::countLogged("Assert: m_session == NULL"), before + 1);
        EXPECT_EQ(s.getSession(), second);
    }
    EXPECT_EQ(destroyed, 1);
    delete first;
    AU_SynchronizedOutputSession empty;
    empty.setSession(nullptr);
    EXPECT_GE(autest::countLogged("Assert: m_session != NULL"), 1);
}

TEST(SynchronizedSession, WrapperWithoutInnerStreamClosesWithZero)
{
    AU_SynchronizedOutputStream w(nullptr);
    EXPECT_EQ(w.close(), 0u);
}

TEST(SynchronizedSession, TwoThreadsNeverMeetInsideTheInnerSession)
{
    int destroyed = 0;
    FakeSession* inner = new FakeSession(&destroyed, 0);
    AU_SynchronizedOutputSession s;
    s.setSession(inner);
    ASSERT_EQ(s.open(), 0u);
    AU_ESRecord record{};
    AU_OutputStream* a = nullptr;
    AU_OutputStream* b = nullptr;
    ASSERT_EQ(s.createStream(&record, &a), 0u);
    ASSERT_EQ(s.createStream(&record, &b), 0u);
    AU_DecoderInfo info{};
    AU_AccessUnit unit{};
    auto work = [&](AU_OutputStream* stream, bool infoCalls) {
        AU_StreamStatistics st;
        for (int i = 0; i < 3000; ++i) {
            if (infoCalls && (i & 1))
                stream->setStreamInfo(&info);
            else
                stream->writeAU(&unit);
            if (i % 100 == 0)
                stream->getStatistics(&st);
        }
    };
    std::thread t1(work, a, false);
    std::thread t2(work, b, true);
    t1.join();
    t2.join();
    EXPECT_EQ(inner->inside.most.load(), 1);
    FakeStream* innerA = inner->streams[0];
    EXPECT_EQ(s.close(), 0u);
    EXPECT_EQ(destroyed, 1);
    (void)innerA;
}

}  // namespace
