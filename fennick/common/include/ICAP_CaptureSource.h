/* The capture source: lists the audio and video capture devices its capture
 * engine found and opens one as a device stream. */
#ifndef ICAP_CAPTURESOURCE_H
#define ICAP_CAPTURESOURCE_H

#include <atomic>
#include <new>

#include "IFK_Clock.h"
#include "IFK_Source.h"
#include "ICAP_DeviceStream.h"

/* The interface id is the capture class id itself. QueryInterface answers
 * IID_IUnknown and this id; anything else FK_E_NOINTERFACE. */
FK_DEFINE_GUID(IID_ICAP_CaptureSource, 0xCC342236, 0x1663, 0x4E34, 0x8B, 0xCB, 0xEC, 0x04, 0x90, 0x71, 0x0D, 0x7D);

/* Device kinds of every operation. */
enum CAP_DeviceKind
{
    CAP_DEVICE_ANY = 0, /* video devices first, then audio devices */
    CAP_DEVICE_VIDEO = 1,
    CAP_DEVICE_AUDIO = 2
};

/* Start, Stop and getDeviceCount answer for IFK_Source's first operations
 * (a graph takes the source through CAP_SourceAdapter); from getDeviceName on
 * the capture source names and opens devices by kind and index. */
class ICAP_CaptureSource : public IFK_Unknown
{
public:
    /* 0xF0009 when already started; else the capture engine's start. */
    virtual OS_Error Start() = 0;
    /* 0xF0009 when not started; else the capture engine's stop. */
    virtual OS_Error Stop() = 0;
    /* Devices of the kind (0 sums both, an unknown kind counts 0); 1001 when
     * the engine has no device lists. */
    virtual OS_Error getDeviceCount(int32_t kind, int32_t* count) = 0;
    /* The engine's own name text (not copied); 1014 for a bad kind or index,
     * 1001 without device lists. */
    virtual OS_Error getDeviceName(int32_t kind, int32_t index, const char** name) = 0;
    /* Opens the device; the stream is handed out with one reference only
     * when its construction succeeded, whose code is returned. */
    virtual OS_Error createStream(int32_t kind, int32_t index, ICAP_DeviceStream** stream) = 0;
    /* The source's clock with a reference; 0. */
    virtual OS_Error getClock(IFK_Clock** clock) = 0;
    /* Replaces the capture engine; 0 whatever the reload gives. */
    virtual OS_Error reset() = 0;
    virtual ~ICAP_CaptureSource() {}
    /* The plug-in engine when the settings ask for it, else the built-in
     * one; then its user data and init. */
    virtual OS_Error loadCaptureEngine() = 0;
    virtual void unloadCaptureEngine() = 0;
};

/* The capture source as a filter graph's source: the graph starts and stops
 * its source with a pass mode and a reserved word, the capture source takes
 * neither. Holds a reference to the capture source; created with one
 * reference of its own. */
class CAP_SourceAdapter final : public IFK_Source
{
public:
    explicit CAP_SourceAdapter(ICAP_CaptureSource* source) : m_source(source) { m_source->AddRef(); }
    OS_Error QueryInterface(const FK_GUID& iid, void** out) override
    {
        if (!out)
            return OS_ERR_NULL_POINTER;
        if (FK_IsEqualGUID(iid, IID_IUnknown)) {
            AddRef();
            *out = static_cast<IFK_Source*>(this);
            return 0;
        }
        return m_source->QueryInterface(iid, out);
    }
    int32_t AddRef() override { return ++m_refs; }
    int32_t Release() override
    {
        const int32_t left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }
    OS_Error Start(int32_t) override { return m_source->Start(); }
    OS_Error Stop(int32_t) override { return m_source->Stop(); }
    OS_Error GetStreamCount(int32_t kind, int32_t* count) override { return m_source->getDeviceCount(kind, count); }
    /* Device streams are opened by createStream, never handed out here. */
    OS_Error GetStream(int32_t, uint32_t, IFK_SourceStream** stream) override
    {
        if (stream)
            *stream = nullptr;
        return OS_ERR_NOT_IMPLEMENTED;
    }

private:
    ~CAP_SourceAdapter() override { m_source->Release(); }
    ICAP_CaptureSource* m_source;
    std::atomic<int32_t> m_refs{1};
};

#endif /* ICAP_CAPTURESOURCE_H */
