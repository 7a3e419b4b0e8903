/* Stand-ins shared by the transform tests: samples that count their
 * releases, a pool that records its requests, a receiver that records (and
 * may block or answer from a script), a clock and a reference-time cell
 * that record their calls. */
#ifndef TX_TESTFAKES_H
#define TX_TESTFAKES_H

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "CFK_MediaTypes.h"
#include "CFK_Properties.h"
#include "IFK_Clock.h"
#include "IFK_Filter.h"

/* Lets a test feed a filter, watch which buffers it asks for and inspect what it delivers. Samples
   handed out by the pool report their destruction through a pointer to the pool's own counter, so
   the pool has to outlive them. The receiver copies a sample's contents before it may block, and
   one mutex with one condition variable lets a test thread hold up a delivery or wait for it.
   Samples, pool and receiver start with no references and delete themselves when a release brings
   the count to zero, so a holder calls AddRef first; the clock is not counted. */
class CountingSample : public IFK_MediaSample
{
public:
    explicit CountingSample(uint32_t size, std::atomic<int>* releases = nullptr)
        : m_bytes(size), m_releases(releases)
    {
    }
    OS_Error QueryInterface(const FK_GUID&, void** out) override
    {
        *out = nullptr;
        return FK_E_NOINTERFACE;
    }
    int32_t AddRef() override { return ++m_refs; }
    int32_t Release() override
    {
        /* Counts each Release call, not just the last: two AddRefs and two Releases add 2 here but
           1 to m_destroyed. It has to come before the delete, which takes the pointer with it. */
        if (m_releases)
            ++*m_releases;
        /* Kept in a local because the members are gone after delete this, while the caller still
           needs the count. */
        int32_t n = --m_refs;
        if (n == 0) {
            if (m_destroyed)
                ++*m_destroyed;
            delete this;
        }
        return n;
    }
    void setData(void*, uint32_t) override {}
    void setTime(int64_t time) override { m_time = time; }
    /* The flags are attribute 0 itself, so copying or clearing the attributes does the same to
       them. From flags 1, setting mask 2 gives 3, and clearing mask 1 then leaves 2. */
    void setFlags(uint32_t mask, int on) override { m_attributes[0] = on ? (m_attributes[0] | mask) : (m_attributes[0] & ~mask); }
    void setAttribute(int32_t index, int32_t value) override
    {
        if (index >= 0 && index < 4)
            m_attributes[index] = value;
    }
    int64_t getTime() override { return m_time; }
    int testFlags(uint32_t mask) override { return (static_cast<uint32_t>(m_attributes[0]) & mask) ? 1 : 0; }
    /* A sample of size 0 has no data pointer; the receiver below then records empty bytes. */
    void* getData() override { return m_bytes.empty() ? nullptr : m_bytes.data(); }
    uint32_t getSize() override { return static_cast<uint32_t>(m_bytes.size()); }
    int32_t getAttribute(int32_t index) override { return index >= 0 && index < 4 ? m_attributes[index] : 0; }
    void clearAttributes() override { memset(m_attributes, 0, sizeof(m_attributes)); }
    void copyAttributesTo(IFK_MediaSample* other) override
    {
        /* Goes through the other sample's setAttribute, so any implementation can be the target.
           The time is not carried over. */
        for (int i = 0; i < 4; ++i)
            other->setAttribute(i, m_attributes[i]);
    }
    int32_t refs() const { return m_refs.load(); }
    /* Counts the sample's destruction. */
    std::atomic<int>* m_destroyed = nullptr;

private:
    std::atomic<int32_t> m_refs{0};
    std::vector<uint8_t> m_bytes;
    std::atomic<int>* m_releases;
    int64_t m_time = 0;
    int32_t m_attributes[4] = {0, 0, 0, 0};
};

/* A sample held by the test with one reference. */
inline CountingSample* makeSample(uint32_t size, int64_t time, std::atomic<int>* releases = nullptr)
{
    CountingSample* s = new CountingSample(size, releases);
    s->AddRef();
    s->setTime(time);
    return s;
}

class RecordingPool : public IFK_SamplePool
{
public:
    OS_Error QueryInterface(const FK_GUID&, void** out) override
    {
        *out = nullptr;
        return FK_E_NOINTERFACE;
    }
    int32_t AddRef() override { return ++m_refs; }
    int32_t Release() override
    {
        int32_t n = --m_refs;
        if (n == 0)
            delete this;
        return n;
    }
    OS_Error getSample(uint32_t size, IFK_MediaSample** out) override
    {
        std::lock_guard<std::mutex> g(m_mutex);
        /* Recorded before the failure test, so refused requests show up in sizes as well but not
           in made. */
        sizes.push_back(size);
        if (failWith != 0)
            return failWith;
        CountingSample* s = new CountingSample(size);
        /* With this, made minus destroyed is the number of pool samples still alive, which shows a
           leaked reference. */
        s->m_destroyed = &destroyed;
        /* The caller receives the sample with one reference and has to release it. */
        s->AddRef();
        ++made;
        *out = s;
        return 0;
    }
    std::vector<uint32_t> sizes;
    OS_Error failWith = 0;
    std::atomic<int> made{0};
    std::atomic<int> destroyed{0};

private:
    std::atomic<int32_t> m_refs{0};
    std::mutex m_mutex;
};

struct Delivered
{
    /* Holds no reference, so the sample may be gone by the time a test looks; fit for comparing
       identity, not for reading through. */
    IFK_MediaSample* object;
    int64_t time;
    uint32_t size;
    uint32_t flags;
    int32_t attributes[4];
    std::vector<uint8_t> bytes;
};

/* Records every sample; optionally blocks inside Receive until released. */
/* Answers the stop signal, once stopAfter samples have come, when
 * stopAfter is set. */
class RecordingReceiver : public IFK_SampleReceiver, public IFK_StopSignal
{
public:
    OS_Error QueryInterface(const FK_GUID& iid, void** out) override
    {
        /* With stopAfter negative the interface is denied altogether, so a filter sees a receiver
           that cannot ask for a stop. */
        if (stopAfter >= 0 && FK_IsEqualGUID(iid, IID_IFK_StopSignal)) {
            AddRef();
            *out = static_cast<IFK_StopSignal*>(this);
            return 0;
        }
        *out = nullptr;
        return FK_E_NOINTERFACE;
    }
    int isStopRequested() override
    {
        std::lock_guard<std::mutex> g(m_mutex);
        /* Counts recorded samples, not entered calls: with stopAfter 2 the answer turns to 1 once
           the second sample is stored. A value of 0 asks for a stop from the outset. */
        return m_samples.size() >= static_cast<size_t>(stopAfter) ? 1 : 0;
    }
    int32_t AddRef() override { return ++m_refs; }
    int32_t Release() override
    {
        int32_t n = --m_refs;
        if (n == 0)
            delete this;
        return n;
    }
    OS_Error Receive(IFK_MediaSample* sample) override
    {
        Delivered d;
        d.object = sample;
        d.time = sample->getTime();
        d.size = sample->getSize();
        d.flags = static_cast<uint32_t>(sample->getAttribute(0));
        for (int i = 0; i < 4; ++i)
            d.attributes[i] = sample->getAttribute(i);
        const uint8_t* p = static_cast<const uint8_t*>(sample->getData());
        if (p)
            d.bytes.assign(p, p + d.size);
        /* The copy above is made without the lock, as it touches only the local record and the
           sample. */
        std::unique_lock<std::mutex> lock(m_mutex);
        m_entered++;
        m_changed.notify_all();
        /* Waiting gives up the mutex, so unblock and waitEntered can get in meanwhile. The call is
           already counted as entered but its sample is not yet in m_samples, which is how a test
           tells a held delivery from a finished one. */
        m_changed.wait(lock, [this] { return !m_blocked; });
        m_samples.push_back(std::move(d));
        m_changed.notify_all();
        /* One scripted answer is used up per call, and an empty script means success. The sample
           has been recorded by now, even if the answer is an error. */
        if (!script.empty()) {
            OS_Error r = script.front();
            script.pop_front();
            return r;
        }
        return 0;
    }

    void block()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_blocked = true;
    }
    void unblock()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_blocked = false;
        /* A waiting Receive looks at m_blocked again only when woken, so clearing the flag without
           this would leave it asleep. */
        m_changed.notify_all();
    }
    /* Waits until Receive has been entered n times (false after 10 s). */
    bool waitEntered(int n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        /* The count runs over the receiver's whole life and is tested before sleeping, so a call
           that came earlier satisfies the wait at once. */
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_entered >= n; });
    }
    bool waitDelivered(size_t n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_samples.size() >= n; });
    }
    std::vector<Delivered> samples()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        /* Returns a copy, so the test can walk through it while another thread goes on delivering. */
        return m_samples;
    }
    int entered()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_entered;
    }
    /* Public and set without the lock, so fill it before samples start to flow. */
    std::deque<OS_Error> script;
    int stopAfter = -1;

private:
    std::atomic<int32_t> m_refs{0};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_blocked = false;
    int m_entered = 0;
    std::vector<Delivered> m_samples;
};

class RecordingClock : public IFK_Clock
{
public:
    OS_Error QueryInterface(const FK_GUID&, void** out) override
    {
        *out = nullptr;
        return FK_E_NOINTERFACE;
    }
    /* The count is fixed and nothing is deleted, so the clock can live on the stack or as a member
       and must outlast its users. */
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    int64_t getTime() override { return 0; }
    void adjust(int64_t time) override { adjusts.push_back(time); }
    void start() override {}
    void stop() override {}
    std::vector<int64_t> adjusts;
};

/* The caller owns the one reference taken here. */
inline IFK_AudioMediaType* makeAudioType(int32_t rate, int32_t channels, int32_t format, uint32_t timeScale = 1000)
{
    CFK_AudioMediaType* t = new CFK_AudioMediaType();
    t->AddRef();
    t->setSampleRate(rate);
    t->setChannels(channels);
    t->setSampleFormat(format);
    t->setTimeScale(timeScale);
    return t;
}

/* A fixed 176x144 picture whose stride equals its width, leaving rate and time scale to vary. The
   caller releases it. */
inline IFK_VideoMediaType* makeVideo(double rate, uint32_t timeScale)
{
    CFK_VideoMediaType* t = new CFK_VideoMediaType();
    t->AddRef();
    t->setWidth(176);
    t->setHeight(144);
    t->setFrameRate(rate);
    t->setStride(176);
    t->setPlaneHeight(144);
    t->setPixelFormat(5);
    t->setTimeScale(timeScale);
    return t;
}

inline CFK_Properties* makeBag()
{
    CFK_Properties* bag = new CFK_Properties();
    bag->AddRef();
    return bag;
}

#endif /* TX_TESTFAKES_H */
