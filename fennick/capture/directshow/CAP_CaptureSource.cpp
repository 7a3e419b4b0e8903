/* The capture source: the engine it binds, device naming and opening. */
#include "CAP_CaptureSource.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <string.h>

#include "CAP_DeviceStream.h"
#include "CAP_Engine.h"
#include "FK_ComponentRegistry.h"
#include "FK_Guid.h"
#include "FK_Results.h"
#include "OS_Log.h"

namespace {

/* The program's own path is read into a buffer of this size. */
constexpr size_t kProgramPathSize = 1024;

} // namespace

CAP_CaptureSource::CAP_CaptureSource(IFK_Unknown* factory, IFK_Properties* properties, OS_Error* result)
{
    OS_Error err = factory ? 0 : OS_ERR_NULL_POINTER;
    void* object = nullptr;
    if (err == 0)
        err = factory->QueryInterface(IID_IFK_ComponentFactory, &object);
    if (err == 0) {
        m_factory = static_cast<IFK_ComponentFactory*>(object);
        object = nullptr;
        err = m_factory->createInstance(CLSID_CFK_Properties, &object);
    }
    if (err == 0) {
        m_settings = static_cast<IFK_Properties*>(static_cast<IFK_Unknown*>(object));
        if (properties)
            err = properties->copyTo(m_settings);
    }
    if (err == 0)
        err = loadCaptureEngine();
    if (err == 0) {
        object = nullptr;
        err = m_factory->createInstance(CLSID_CFK_Clock, &object);
        if (err == 0)
            m_clock = static_cast<IFK_Clock*>(static_cast<IFK_Unknown*>(object));
    }
    if (result)
        *result = err;
}

CAP_CaptureSource::~CAP_CaptureSource()
{
    unloadCaptureEngine();
    FK_SafeRelease(m_settings);
    FK_SafeRelease(m_clock);
    FK_SafeRelease(m_factory);
}

OS_Error CAP_CaptureSource::QueryInterface(const FK_GUID& iid, void** out)
{
    if (!out)
        return OS_ERR_NULL_POINTER;
    if (FK_IsEqualGUID(iid, IID_IUnknown) || FK_IsEqualGUID(iid, IID_ICAP_CaptureSource)) {
        AddRef();
        *out = static_cast<ICAP_CaptureSource*>(this);
        return 0;
    }
    *out = nullptr;
    return FK_E_NOINTERFACE;
}

int32_t CAP_CaptureSource::AddRef() { return ++m_refCount; }

int32_t CAP_CaptureSource::Release()
{
    const int32_t left = --m_refCount;
    if (left == 0)
        delete this;
    return left;
}

OS_Error CAP_CaptureSource::Start()
{
    if (m_started)
        return FK_ERR_WRONG_STATE;
    if (!m_engine)
        return OS_ERR_NOT_READY;
    if (m_clock)
        m_clock->start();
    const OS_Error err = m_engine->start();
    /* The session counts a capture duration from the end of this start. */
    m_startedAt = std::chrono::steady_clock::now();
    m_started = true;
    return err;
}

OS_Error CAP_CaptureSource::Stop()
{
    if (!m_started)
        return FK_ERR_WRONG_STATE;
    m_started = false;
    {
        /* The caller counts a timed run's duration on its own clock, so its
         * stop may come while the buffers before the end are still on their
         * way from the devices: each stream finishes at its duration before
         * the devices stop. */
        std::lock_guard<std::mutex> hold(m_streamsLock);
        const std::chrono::steady_clock::duration ran = std::chrono::steady_clock::now() - m_startedAt;
        for (CAP_DeviceStream* stream : m_streams)
            stream->finishTimedRun(ran);
    }
    /* The clock keeps running: the session reads it after the stop. */
    return m_engine ? m_engine->stop() : OS_ERR_NOT_READY;
}

OS_Error CAP_CaptureSource::addStream(CAP_DeviceStream* stream)
{
    std::lock_guard<std::mutex> hold(m_streamsLock);
    try {
        m_streams.push_back(stream);
    } catch (const std::bad_alloc&) {
        return OS_ERR_OUT_OF_MEMORY;
    }
    return 0;
}

void CAP_CaptureSource::removeStream(CAP_DeviceStream* stream)
{
    std::lock_guard<std::mutex> hold(m_streamsLock);
    m_streams.erase(std::remove(m_streams.begin(), m_streams.end(), stream), m_streams.end());
}

OS_Error CAP_CaptureSource::locate(int32_t kind, int32_t index, bool* video, int32_t* deviceIndex, char*** names)
{
    if (!m_engine)
        return OS_ERR_NOT_READY;
    int32_t videoCount = 0, audioCount = 0;
    char** videoNames = m_engine->getVideoDeviceNames(&videoCount);
    char** audioNames = m_engine->getAudioDeviceNames(&audioCount);
    if (!videoNames || !audioNames)
        return OS_ERR_OUT_OF_MEMORY;
    if (index < 0)
        return OS_ERR_BAD_PARAMETER;
    if (kind == CAP_DEVICE_ANY) {
        if (index < videoCount) {
            kind = CAP_DEVICE_VIDEO;
        } else if (index < videoCount + audioCount) {
            kind = CAP_DEVICE_AUDIO;
            index -= videoCount;
        } else {
            return OS_ERR_BAD_PARAMETER;
        }
    }
    if (kind == CAP_DEVICE_VIDEO && index < videoCount) {
        *video = true;
        *names = videoNames;
    } else if (kind == CAP_DEVICE_AUDIO && index < audioCount) {
        *video = false;
        *names = audioNames;
    } else {
        return OS_ERR_BAD_PARAMETER;
    }
    *deviceIndex = index;
    return 0;
}

OS_Error CAP_CaptureSource::getDeviceCount(int32_t kind, int32_t* count)
{
    if (!count)
        return OS_ERR_NULL_POINTER;
    if (!m_engine)
        return OS_ERR_NOT_READY;
    int32_t videoCount = 0, audioCount = 0;
    char** videoNames = m_engine->getVideoDeviceNames(&videoCount);
    char** audioNames = m_engine->getAudioDeviceNames(&audioCount);
    if (!videoNames || !audioNames)
        return OS_ERR_OUT_OF_MEMORY;
    *count = kind == CAP_DEVICE_ANY     ? videoCount + audioCount
             : kind == CAP_DEVICE_VIDEO ? videoCount
             : kind == CAP_DEVICE_AUDIO ? audioCount
                                        : 0;
    return 0;
}

OS_Error CAP_CaptureSource::getDeviceName(int32_t kind, int32_t index, const char** name)
{
    if (!name)
        return OS_ERR_NULL_POINTER;
    bool video = false;
    int32_t deviceIndex = 0;
    char** names = nullptr;
    const OS_Error err = locate(kind, index, &video, &deviceIndex, &names);
    if (err != 0)
        return err;
    *name = names[deviceIndex];
    return 0;
}

OS_Error CAP_CaptureSource::createStream(int32_t kind, int32_t index, ICAP_DeviceStream** stream)
{
    if (!stream)
        return OS_ERR_NULL_POINTER;
    bool video = false;
    int32_t deviceIndex = 0;
    char** names = nullptr;
    OS_Error err = locate(kind, index, &video, &deviceIndex, &names);
    if (err != 0)
        return err;
    CAP_DeviceStream* made =
        new (std::nothrow) CAP_DeviceStream(m_factory, this, m_clock, m_engine, video, deviceIndex, &err);
    if (!made)
        return OS_ERR_OUT_OF_MEMORY;
    made->AddRef();
    if (err != 0) {
        made->Release();
        return err;
    }
    *stream = made;
    return 0;
}

OS_Error CAP_CaptureSource::getClock(IFK_Clock** clock)
{
    if (!clock)
        return OS_ERR_NULL_POINTER;
    if (m_clock)
        m_clock->AddRef();
    *clock = m_clock;
    return 0;
}

OS_Error CAP_CaptureSource::reset()
{
    unloadCaptureEngine();
    const OS_Error err = loadCaptureEngine();
    if (err != 0)
        OS_LogError("CAP_CaptureSource", __FILE__, __LINE__, "capture engine reload failed: %d [%s]",
                    static_cast<int>(err), OS_ErrorToString(err));
    return 0;
}

OS_Error CAP_CaptureSource::loadCaptureEngine()
{
    OS_Error err = 0;
    if (m_settings && m_settings->equalsStringNoCase("captureLibrary", CAP_PLUGIN_VALUE)) {
        char path[kProgramPathSize];
        err = OS_LibraryGetFileName(OS_LibraryGetCurrent(), path, sizeof path);
        if (err != 0)
            return err;
        char* slash = strrchr(path, '/');
        char* at = slash ? slash + 1 : path;
        const size_t room = sizeof path - static_cast<size_t>(at - path);
        if (strlen(CAP_PLUGIN_FILE) + 1 > room)
            return OS_ERR_OUT_OF_MEMORY;
        memcpy(at, CAP_PLUGIN_FILE, strlen(CAP_PLUGIN_FILE) + 1);
        err = OS_LibraryLoad(path, &m_library);
        if (err != 0) {
            m_library = nullptr;
            return err;
        }
        void* entry = nullptr;
        err = OS_LibraryGetProcAddress(m_library, "CreateInstance", &entry);
        if (err != 0)
            return err;
        err = reinterpret_cast<CAP_CreateInstanceFn>(entry)(&m_engine);
    } else {
        err = CAP_CreateEngine(&m_engine);
    }
    if (err != 0)
        return err;
    if (!m_engine)
        return OS_ERR_OUT_OF_MEMORY;
    m_engine->setUserData(1);
    return m_engine->init();
}

void CAP_CaptureSource::unloadCaptureEngine()
{
    ++m_generation;
    if (m_engine) {
        m_engine->terminate();
        m_engine->destroy();
        m_engine = nullptr;
    }
    if (m_library) {
        OS_LibraryUnload(m_library);
        m_library = nullptr;
    }
}

extern "C" {

IFK_Unknown* CAP_ConstructCaptureSource(IFK_ComponentFactory* factory, IFK_Properties* properties,
                                        OS_Error* result)
{
    return static_cast<ICAP_CaptureSource*>(new (std::nothrow) CAP_CaptureSource(factory, properties, result));
}

OS_Error CAP_RegisterCaptureSource(void)
{
    static std::once_flag once;
    static OS_Error result = 0;
    std::call_once(once, [] { result = FK_RegisterClass(&CLSID_CAP_CaptureSource, CAP_ConstructCaptureSource); });
    return result;
}

} // extern "C"
