/* A capture source with scripted devices and a clock that only moves when
 * the source delivers, for the session's capture paths.
 *
 * Started by the filter graph, the source runs one thread that, every
 * tick, advances the clock by one frame period (40 ms), hands each started
 * video stream one planar 4:2:0 picture stamped with the clock time and
 * each started audio stream 40 ms of a 16-bit tone, then sleeps a few real
 * milliseconds. Device streams record what the session asked of them.
 * Like real devices on request (endLikeRealDevices): the streams end
 * themselves once their duration is delivered, and the clock may run ahead
 * of the samples, as the session's clock does while it follows them. */
#ifndef QN_FAKECAPTURE_H
#define QN_FAKECAPTURE_H

#include <stdint.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ICAP_CaptureSource.h"

class QN_FakeClock final : public IFK_Clock
{
public:
    QN_FakeClock();
    OS_Error QueryInterface(const FK_GUID& iid, void** out) override;
    int32_t AddRef() override { return ++m_count; }
    int32_t Release() override;
    /* Milliseconds, whether started or not: only the source moves it. */
    int64_t getTime() override { return m_time; }
    void adjust(int64_t) override { ++adjusts; }
    void start() override { ++starts; }
    void stop() override { ++stops; }
    void advance(int64_t ms) { m_time += ms; }

    std::atomic<int32_t> starts{0}, stops{0}, adjusts{0};

private:
    ~QN_FakeClock() override;
    std::atomic<int32_t> m_count{0};
    std::atomic<int64_t> m_time{0};
};

struct QN_FakeVideoDevice
{
    std::string name;
    int32_t width, height; /* what the device reports */
    double frameRate;
    int32_t pixelFormat;
};

struct QN_FakeAudioDevice
{
    std::string name;
    int32_t sampleRate, channels;
};

/* What one opened device was asked. */
struct QN_FakeDeviceRecord
{
    int32_t kind = 0, index = 0;
    std::atomic<int32_t> setFormats{0};
    /* The format after the last SetFormat. */
    std::atomic<int32_t> width{0}, height{0}, pixelFormat{0}, sampleRate{0}, channels{0};
    std::atomic<double> frameRate{0};
    std::atomic<double> duration{-1}; /* the last setDuration */
    std::atomic<int32_t> durationCalls{0};
    std::atomic<int32_t> delivered{0};
};

class QN_FakeCaptureSource final : public ICAP_CaptureSource
{
public:
    /* Keeps the clock with a reference; realMsPerTick paces the thread. */
    QN_FakeCaptureSource(QN_FakeClock* clock, std::vector<QN_FakeVideoDevice> video,
                         std::vector<QN_FakeAudioDevice> audio, int32_t realMsPerTick = 4);

    OS_Error QueryInterface(const FK_GUID& iid, void** out) override;
    int32_t AddRef() override { return ++m_count; }
    int32_t Release() override;
    /* Called by the graph through the source slots. */
    OS_Error Start() override;
    OS_Error Stop() override;
    OS_Error getDeviceCount(int32_t kind, int32_t* count) override;
    OS_Error getDeviceName(int32_t kind, int32_t index, const char** name) override;
    OS_Error createStream(int32_t kind, int32_t index, ICAP_DeviceStream** stream) override;
    OS_Error getClock(IFK_Clock** clock) override;
    OS_Error reset() override
    {
        ++resets;
        return 0;
    }
    OS_Error loadCaptureEngine() override { return 0; }
    void unloadCaptureEngine() override {}

    /* Device streams send their end of stream at their duration; the clock
     * advances by one tick and this percentage more per tick. Before the
     * source starts. */
    void endLikeRealDevices(int32_t clockAheadPercent)
    {
        m_endAtDuration = true;
        m_clockAheadPercent = clockAheadPercent;
    }

    std::atomic<int32_t> resets{0}, opens{0}, starts{0};
    /* Every device opened, in order. */
    std::vector<std::shared_ptr<QN_FakeDeviceRecord>> devices() const;

    class Stream;

private:
    ~QN_FakeCaptureSource() override;
    void run();

    std::atomic<int32_t> m_count{0};
    QN_FakeClock* m_clock;
    std::vector<QN_FakeVideoDevice> m_video;
    std::vector<QN_FakeAudioDevice> m_audio;
    int32_t m_realMsPerTick;
    bool m_endAtDuration = false;
    int32_t m_clockAheadPercent = 0;
    mutable std::mutex m_lock; /* guards m_streams and m_records */
    std::vector<Stream*> m_streams; /* open streams, not referenced */
    std::vector<std::shared_ptr<QN_FakeDeviceRecord>> m_records;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    friend class Stream;
};

/* Fake clocks, sources and device streams alive now. */
int32_t QN_FakeCaptureLive();

#endif /* QN_FAKECAPTURE_H */
