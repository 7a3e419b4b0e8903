/* One opened capture device as a source stream: every captured buffer
 * becomes one live, lent media sample timed from the run's first buffer,
 * until the stream is stopped or its duration is reached. */
#ifndef CAP_DEVICESTREAM_H
#define CAP_DEVICESTREAM_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "CAP_CaptureSource.h"
#include "ICAP_DeviceStream.h"
#include "ICAP_Engine.h"
#include "IFK_ComponentFactory.h"

class CAP_DeviceStream final : public ICAP_DeviceStream
{
public:
    /* Selects the device and installs the capture callback; the first
     * failing step's code in *result (1000 when the engine already has a
     * device of that kind). */
    CAP_DeviceStream(IFK_ComponentFactory* factory, CAP_CaptureSource* source, IFK_Clock* clock,
                     ICAP_Engine* engine, bool isVideo, int32_t deviceIndex, OS_Error* result);

    OS_Error QueryInterface(const FK_GUID& iid, void** out) override;
    int32_t AddRef() override;
    int32_t Release() override;
    OS_Error GetInfo(IFK_Properties* info) override;
    OS_Error Start(int32_t passMode) override;
    OS_Error Stop() override;
    OS_Error GetFormat(IFK_MediaType** format) override;
    OS_Error SetAllocator(IFK_SamplePool* pool) override;
    OS_Error SetOutput(IFK_SampleReceiver* receiver) override;
    OS_Error SetFormat(IFK_MediaType* format) override;
    OS_Error showDialog(int32_t type) override;
    OS_Error showDialogById(int32_t id) override;
    OS_Error listDialogs(int32_t kind, UT_KeyValueList* list) override;
    OS_Error setDuration(double seconds) override;
    OS_Error getDialogName(int32_t index, const char** name) override;
    int32_t getDialogCount() override;

    /* Called by the source before the devices stop, the run having lasted
     * ran since the engine started. When that is the stream's duration
     * (the session ends a timed run by its own count of it), waits until
     * the buffers before the duration have been delivered and the stream
     * has finished by itself: bounded by one buffer period and a margin
     * without a new buffer, and by the media time still missing. An
     * earlier stop (the operator's) does not wait. */
    void finishTimedRun(std::chrono::steady_clock::duration ran);

    /* The engine's data callback; context is the stream. */
    static void captureCallback(void* context, int64_t start, int64_t end, void* data, int32_t length,
                                int32_t info1, int32_t info2, int32_t info3);

private:
    ~CAP_DeviceStream();
    void deliverBuffer(int64_t start, uint8_t* data, int32_t length);
    /* Hands the reused sample to the receiver; the receiver's result. */
    OS_Error deliver(int64_t time, void* data, uint32_t length, bool endOfStream);
    OS_Error readRates();
    /* The engine while it is still the one the device was selected on;
     * after the source replaced it, null (operations then give 1017). */
    ICAP_Engine* engine();

    std::atomic<int32_t> m_refCount{0};
    IFK_ComponentFactory* m_factory = nullptr;
    CAP_CaptureSource* m_source = nullptr;
    IFK_Clock* m_clock = nullptr;
    ICAP_Engine* m_engine = nullptr;
    bool m_isVideo = false;
    uint32_t m_generation = 0;
    char* m_name = nullptr;
    IFK_MediaSample* m_sample = nullptr;

    /* Guards everything below: delivery, Start, Stop and SetFormat meet on
     * the one reused sample. */
    std::mutex m_lock;
    std::condition_variable m_finishedChanged; /* with m_lock: finished or stopped */
    int32_t m_frameBytes = 0;
    double m_duration = 0;
    IFK_SampleReceiver* m_receiver = nullptr;
    int64_t m_currentTime = 0;
    int64_t m_timeScale = 10000000;
    double m_frameRate = 0;
    int64_t m_bytesPerSecond = 0;
    bool m_started = false;
    bool m_finished = false;
    bool m_firstPending = false;
    int64_t m_baseTime = 0;
    int64_t m_bufferPeriod = 0; /* 100 ns: the span of the last delivered buffer */
    std::chrono::steady_clock::time_point m_lastArrival; /* of the last buffer taken while started */
};

#endif /* CAP_DEVICESTREAM_H */
