/* Sample grabber filters (playback and capture variants). */
#include "FI_SampleGrabber.h"

using namespace ds;

namespace {

constexpr HRESULT kTypeRefused = static_cast<HRESULT>(0x80040248);

bool isEmpty(const GUID& g) { return g == GUID_NULL; }

class GrabberInputPin : public DS_InputPin {
public:
    GrabberInputPin(FI_SampleGrabberFilter* f, const char* name) : DS_InputPin(f, name), m_grabber(f) {}
    HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) override { return m_grabber->CheckInputType(mt) == S_OK ? S_OK : S_FALSE; }
    HRESULT CompleteConnect(DS_Pin*, const AM_MEDIA_TYPE*) override
    {
        m_grabber->typeSet();
        return S_OK;
    }
    HRESULT Receive(DS_MediaSample* s) override { return m_grabber->receive(s); }
    HRESULT EndOfStream() override { return m_grabber->endOfStream(); }
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override
    {
        m_grabber->newSegment(start);
        DS_Pin* out = m_grabber->findPin(PINDIR_OUTPUT);
        if (out) {
            out->DeliverNewSegment(start, stop, rate);
            out->Release();
        }
        return S_OK;
    }

private:
    FI_SampleGrabberFilter* m_grabber;
};

/* In place: the output offers exactly the input's connection type. */
class GrabberOutputPin : public DS_OutputPin {
public:
    GrabberOutputPin(FI_SampleGrabberFilter* f) : DS_OutputPin(f, "Output"), m_grabber(f) {}
    std::vector<AM_MEDIA_TYPE> mediaTypes() override
    {
        std::vector<AM_MEDIA_TYPE> types;
        AM_MEDIA_TYPE mt{};
        if (m_grabber->GetConnectedMediaType(&mt) == S_OK)
            types.push_back(mt);
        return types;
    }

private:
    FI_SampleGrabberFilter* m_grabber;
};

} // namespace

const GUID SampleGrabber::CLSID = {0x2FA4F053, 0x6D60, 0x4CB0, {0x95, 0x03, 0x8E, 0x89, 0x23, 0x4F, 0x3F, 0x73}};
const GUID CAP_SampleGrabber::CLSID = {0x2FA4F054, 0x6D60, 0x4CB0, {0x95, 0x03, 0x8E, 0x89, 0x23, 0x4F, 0x3F, 0x73}};
const GUID IID_ISampleGrabber = {0x6B652FFF, 0x11FE, 0x4FCE, {0x92, 0xAD, 0x02, 0x66, 0xB5, 0xD7, 0xC7, 0x8F}};

HRESULT FI_SampleGrabberAllocator::Commit()
{
    if (!m_buffer)
        return E_OUTOFMEMORY;
    m_committed = true;
    return S_OK;
}

uint8_t* FI_SampleGrabberAllocator::sampleData(int i) const
{
    if (!m_committed || i < 0 || i >= m_props.cBuffers)
        return nullptr;
    int64_t step = static_cast<int64_t>(m_props.cbBuffer) + m_props.cbPrefix;
    if (m_props.cbAlign > 1)
        step = (step + m_props.cbAlign - 1) / m_props.cbAlign * m_props.cbAlign;
    return m_buffer + step * i + m_props.cbPrefix;
}

FI_SampleGrabberFilter::FI_SampleGrabberFilter(const char* objectName, const char* inputPinName, bool capture)
    : DS_Filter(objectName), m_capture(capture)
{
    addPin(new GrabberInputPin(this, inputPinName));
    addPin(new GrabberOutputPin(this));
}

FI_SampleGrabberFilter::~FI_SampleGrabberFilter() { DS_FreeMediaType(&m_accepted); }

HRESULT FI_SampleGrabberFilter::SetAcceptedMediaType(const AM_MEDIA_TYPE* mt)
{
    std::lock_guard<std::mutex> g(m_lock);
    DS_FreeMediaType(&m_accepted);
    return mt ? DS_CopyMediaType(&m_accepted, mt) : S_OK;
}

HRESULT FI_SampleGrabberFilter::GetConnectedMediaType(AM_MEDIA_TYPE* mt)
{
    if (!mt)
        return E_POINTER;
    DS_Pin* in = findPin(PINDIR_INPUT);
    const HRESULT hr = in->ConnectionMediaType(mt);
    in->Release();
    return hr == S_OK ? S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT FI_SampleGrabberFilter::SetCallback(FI_SampleGrabberCallback callback, void* context)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_callback = callback;
    m_context = context;
    return S_OK;
}

HRESULT FI_SampleGrabberFilter::SetDeliveryBuffer(const ALLOCATOR_PROPERTIES& props, uint8_t* buffer)
{
    DS_Pin* in = findPin(PINDIR_INPUT);
    DS_Pin* out = findPin(PINDIR_OUTPUT);
    const bool connected = in->isConnected() || out->isConnected();
    in->Release();
    out->Release();
    if (connected || props.cBuffers != 1)
        return E_INVALIDARG;
    if (!buffer)
        return E_POINTER;
    m_request = props;
    m_buffer = buffer;
    m_allocator = std::make_unique<FI_SampleGrabberAllocator>(props, buffer);
    return S_OK;
}

HRESULT FI_SampleGrabberFilter::NotifyAllocator(const FI_SampleGrabberAllocator* alloc, bool readOnly)
{
    if (m_allocator && (alloc != m_allocator.get() || readOnly))
        return E_FAIL;
    return S_OK;
}

HRESULT FI_SampleGrabberFilter::inputGetMediaType(int position, AM_MEDIA_TYPE* mt)
{
    if (position < 0)
        return E_INVALIDARG;
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    if (!mt)
        return E_POINTER;
    std::lock_guard<std::mutex> g(m_lock);
    *mt = AM_MEDIA_TYPE{};
    mt->majortype = m_accepted.majortype;
    return S_OK;
}

HRESULT FI_SampleGrabberFilter::GetMediaType(int position, AM_MEDIA_TYPE* mt)
{
    return m_capture ? inputGetMediaType(position, mt) : E_UNEXPECTED;
}

std::vector<AM_MEDIA_TYPE> FI_SampleGrabberFilter::inputEnumMediaTypes()
{
    DS_Pin* out = findPin(PINDIR_OUTPUT);
    DS_Pin* down = nullptr;
    std::vector<AM_MEDIA_TYPE> types;
    if (out->ConnectedTo(&down) == S_OK) {
        types = down->mediaTypes();
        down->Release();
    } else {
        AM_MEDIA_TYPE mt{};
        if (inputGetMediaType(0, &mt) == S_OK)
            types.push_back(mt);
    }
    out->Release();
    return types;
}

HRESULT FI_SampleGrabberFilter::CheckInputType(const AM_MEDIA_TYPE* mt)
{
    if (!mt)
        return E_POINTER;
    std::lock_guard<std::mutex> g(m_lock);
    if (isEmpty(m_accepted.majortype))
        return S_OK;
    if (m_accepted.majortype != mt->majortype)
        return kTypeRefused;
    if (isEmpty(m_accepted.subtype))
        return S_OK;
    if (m_accepted.subtype != mt->subtype)
        return kTypeRefused;
    if (isEmpty(m_accepted.formattype))
        return S_OK;
    return m_accepted.formattype != mt->formattype ? kTypeRefused : S_OK;
}

HRESULT FI_SampleGrabberFilter::DecideBufferSize(const ALLOCATOR_PROPERTIES* upstream, ALLOCATOR_PROPERTIES* request,
                                                 const ALLOCATOR_PROPERTIES* granted)
{
    if (!request)
        return E_POINTER;
    *request = upstream ? *upstream : ALLOCATOR_PROPERTIES{1, 1, 0, 0};
    if (request->cBuffers <= 0)
        request->cBuffers = 1;
    if (request->cbBuffer <= 0)
        request->cbBuffer = 1;
    if (m_capture && request->cbAlign <= 0)
        request->cbAlign = 1;
    if (granted && (granted->cBuffers < request->cBuffers || granted->cbBuffer < request->cbBuffer))
        return E_FAIL;
    return S_OK;
}

HRESULT FI_SampleGrabberFilter::transform(DS_MediaSample* sample)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_callback)
        return S_OK;
    REFERENCE_TIME start = 0, stop = 0;
    sample->GetTime(&start, &stop);
    start += m_segmentStart;
    stop += m_segmentStart;
    const int changed = m_typeChanged.exchange(false) ? 1 : 0;
    return m_callback(m_context, sample, &start, &stop, changed);
}

HRESULT FI_SampleGrabberFilter::receive(DS_MediaSample* sample)
{
    if (!sample)
        return E_POINTER;
    /* Samples pass by reference: input and output share the buffer. */
    const HRESULT hr = transform(sample);
    if (hr != S_OK)
        return hr < 0 ? hr : S_OK;
    DS_Pin* out = findPin(PINDIR_OUTPUT);
    const HRESULT d = out->Deliver(sample);
    out->Release();
    return d;
}

HRESULT FI_SampleGrabberFilter::endOfStream()
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_callback)
            m_callback(m_context, nullptr, nullptr, nullptr, 0);
    }
    DS_Pin* out = findPin(PINDIR_OUTPUT);
    out->DeliverEndOfStream();
    out->Release();
    return S_OK;
}
