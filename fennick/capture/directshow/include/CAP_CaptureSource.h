/* The capture source: binds one capture engine (the built-in one or an
 * outside capture plug-in), names its devices and opens them as device
 * streams. */
#ifndef CAP_CAPTURESOURCE_H
#define CAP_CAPTURESOURCE_H

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "ICAP_CaptureSource.h"
#include "ICAP_Engine.h"
#include "IFK_ComponentFactory.h"
#include "OS_Library.h"

/* The plug-in's file beside the program; "lib<name>.so" is tried after it. */
#define CAP_PLUGIN_FILE "capture_digitalrapids.dll"
/* The captureLibrary value (any case) that selects the plug-in. */
#define CAP_PLUGIN_VALUE "DigitalRapids"

class CAP_DeviceStream;

class CAP_CaptureSource : public ICAP_CaptureSource
{
public:
    /* Each step's failure (factory query, settings copy, engine load, clock)
     * ends construction with its code in *result. */
    CAP_CaptureSource(IFK_Unknown* factory, IFK_Properties* properties, OS_Error* result);

    OS_Error QueryInterface(const FK_GUID& iid, void** out) override;
    int32_t AddRef() override;
    int32_t Release() override;
    OS_Error Start() override;
    OS_Error Stop() override;
    OS_Error getDeviceCount(int32_t kind, int32_t* count) override;
    OS_Error getDeviceName(int32_t kind, int32_t index, const char** name) override;
    OS_Error createStream(int32_t kind, int32_t index, ICAP_DeviceStream** stream) override;
    OS_Error getClock(IFK_Clock** clock) override;
    OS_Error reset() override;
    ~CAP_CaptureSource() override;
    OS_Error loadCaptureEngine() override;
    void unloadCaptureEngine() override;

    /* The engine in use (none after a failed reset) and a number that
     * changes whenever the engine is replaced. */
    ICAP_Engine* engine() { return m_engine; }
    uint32_t engineGeneration() const { return m_generation; }

    /* The device streams opened on this source, from their construction to
     * their destruction: a stop lets the timed ones finish first. */
    OS_Error addStream(CAP_DeviceStream* stream); /* 0, or 1001 when memory ran out */
    void removeStream(CAP_DeviceStream* stream);

private:
    /* The device list of the kind and the index within it for (kind, index):
     * 1001 without lists, 1014 for a bad kind or index. */
    OS_Error locate(int32_t kind, int32_t index, bool* video, int32_t* deviceIndex, char*** names);

    std::atomic<int32_t> m_refCount{0};
    OS_Library m_library = nullptr;
    IFK_ComponentFactory* m_factory = nullptr;
    ICAP_Engine* m_engine = nullptr;
    IFK_Clock* m_clock = nullptr;
    IFK_Properties* m_settings = nullptr;
    bool m_started = false;
    /* When the engine had started: a stop that comes once a stream's
     * duration has passed since then is the end of a timed run. */
    std::chrono::steady_clock::time_point m_startedAt;
    uint32_t m_generation = 0;

    /* Guards m_streams; held while a stop waits for them, so that a
     * stream's destruction waits for the stop. */
    std::mutex m_streamsLock;
    std::vector<CAP_DeviceStream*> m_streams;
};

#ifdef __cplusplus
extern "C" {
#endif

/* The factory's constructor for the capture class id. */
IFK_Unknown* CAP_ConstructCaptureSource(IFK_ComponentFactory* factory, IFK_Properties* properties,
                                        OS_Error* result);
/* Registers the capture source with the component factory, once per
 * process: a constructor registered after the first call stays in place. */
OS_Error CAP_RegisterCaptureSource(void);

#ifdef __cplusplus
}
#endif

#endif /* CAP_CAPTURESOURCE_H */
