/* Sample grabber filters: an in-place filter that accepts one media type
 * chosen by its owner, hands every sample with its file times to a
 * callback and passes it on. Two variants: the playback grabber and the
 * capture grabber. */
#pragma once

#include "DS_Graph.h"

#include <memory>
#include <mutex>

/* (context, sample or null at end of stream, start, stop, media-type-changed) → the transform's result. */
typedef ds::HRESULT (*FI_SampleGrabberCallback)(void* context, ds::DS_MediaSample* sample, ds::REFERENCE_TIME* start,
                                                ds::REFERENCE_TIME* stop, int typeChanged);

/* The grabber allocator: lays its samples over the caller's buffer. */
class FI_SampleGrabberAllocator {
public:
    FI_SampleGrabberAllocator(const ds::ALLOCATOR_PROPERTIES& props, uint8_t* buffer) : m_props(props), m_buffer(buffer) {}
    const char* name() const { return "SampleGrabberAllocator"; }
    /* S_OK, E_OUTOFMEMORY without a caller buffer. */
    ds::HRESULT Commit();
    /* Start of sample i after Commit (prefix skipped), or null. */
    uint8_t* sampleData(int i) const;
    const ds::ALLOCATOR_PROPERTIES& properties() const { return m_props; }

private:
    ds::ALLOCATOR_PROPERTIES m_props;
    uint8_t* m_buffer;
    bool m_committed = false;
};

class FI_SampleGrabberFilter : public ds::DS_Filter {
public:
    /* The grabber's own operations. */
    ds::HRESULT SetAcceptedMediaType(const ds::AM_MEDIA_TYPE* mt);
    ds::HRESULT GetConnectedMediaType(ds::AM_MEDIA_TYPE* mt);
    ds::HRESULT SetCallback(FI_SampleGrabberCallback callback, void* context);
    ds::HRESULT SetDeliveryBuffer(const ds::ALLOCATOR_PROPERTIES& props, uint8_t* buffer);

    /* The filter's GetMediaType: the capture variant answers like its input pin. */
    ds::HRESULT GetMediaType(int position, ds::AM_MEDIA_TYPE* mt);
    /* The input pin's types: position 0 the accepted major type. */
    ds::HRESULT inputGetMediaType(int position, ds::AM_MEDIA_TYPE* mt);
    /* Input types offered: the pin's own while the output is unconnected, else downstream's. */
    std::vector<ds::AM_MEDIA_TYPE> inputEnumMediaTypes();
    /* 0 or 0x80040248. */
    ds::HRESULT CheckInputType(const ds::AM_MEDIA_TYPE* mt);
    /* Buffer needs from the upstream allocator's properties (null: unconnected);
     * granted are what the allocator gave. */
    ds::HRESULT DecideBufferSize(const ds::ALLOCATOR_PROPERTIES* upstream, ds::ALLOCATOR_PROPERTIES* request,
                                 const ds::ALLOCATOR_PROPERTIES* granted);
    FI_SampleGrabberAllocator* allocator() { return m_allocator.get(); }
    /* Input-pin allocator agreement: with a delivery buffer only the grabber's own passes. */
    ds::HRESULT NotifyAllocator(const FI_SampleGrabberAllocator* alloc, bool readOnly);

    /* Streaming (input pin). */
    ds::HRESULT receive(ds::DS_MediaSample* sample);
    ds::HRESULT endOfStream();
    void newSegment(ds::REFERENCE_TIME start) { m_segmentStart = start; }
    void typeSet() { m_typeChanged = true; }

protected:
    FI_SampleGrabberFilter(const char* objectName, const char* inputPinName, bool capture);

private:
    ds::HRESULT transform(ds::DS_MediaSample* sample);

    const bool m_capture;
    ds::AM_MEDIA_TYPE m_accepted{};
    FI_SampleGrabberCallback m_callback = nullptr;
    void* m_context = nullptr;
    std::mutex m_lock; /* guards m_accepted, m_callback, m_context and the callback's run */
    ds::ALLOCATOR_PROPERTIES m_request{};
    uint8_t* m_buffer = nullptr;
    std::unique_ptr<FI_SampleGrabberAllocator> m_allocator;
    std::atomic<ds::REFERENCE_TIME> m_segmentStart{0};
    std::atomic<bool> m_typeChanged{false};

public:
    ~FI_SampleGrabberFilter() override;
};

/* The playback grabber: "SampleGrabber", {2FA4F053-6D60-4CB0-9503-8E89234F3F73}. */
class SampleGrabber : public FI_SampleGrabberFilter {
public:
    SampleGrabber() : FI_SampleGrabberFilter("SampleGrabber", "SampleGrabberInputPin", false) {}
    static const ds::GUID CLSID;
};

/* The capture grabber: "Tessaro SampleGrabber", {2FA4F054-6D60-4CB0-9503-8E89234F3F73}. */
class CAP_SampleGrabber : public FI_SampleGrabberFilter {
public:
    CAP_SampleGrabber() : FI_SampleGrabberFilter("Tessaro SampleGrabber", "TessaroSampleGrabberInputPin", true) {}
    static const ds::GUID CLSID;
};

/* The grabber interface's id {6B652FFF-11FE-4FCE-92AD-0266B5D7C78F}. */
extern const ds::GUID IID_ISampleGrabber;
