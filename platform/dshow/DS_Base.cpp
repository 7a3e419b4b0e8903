/* Media types, pins, filters, the reference clock and renderer pacing. */
#include "DS_Graph.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace ds {

/* Identifiers: the platform's published values. */
const GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
const GUID MEDIATYPE_Video = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const GUID MEDIATYPE_Audio = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const GUID MEDIATYPE_Stream = {0xE436EB83, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
const GUID MEDIASUBTYPE_PCM = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const GUID MEDIASUBTYPE_RGB24 = {0xE436EB7D, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
const GUID MEDIASUBTYPE_RGB32 = {0xE436EB7E, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
const GUID MEDIASUBTYPE_ARGB32 = {0x773C9AC0, 0x3274, 0x11D0, {0xB7, 0x24, 0x00, 0xAA, 0x00, 0x6C, 0x1A, 0x01}};
const GUID MEDIASUBTYPE_RGB565 = {0xE436EB7B, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
const GUID MEDIASUBTYPE_RGB555 = {0xE436EB7C, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
const GUID MEDIASUBTYPE_RGB8 = {0xE436EB7A, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
/* FourCC subtypes: the code in Data1, then the fixed tail. */
#define DS_FOURCC_GUID(a, b, c, d)                                                                              \
    {static_cast<uint32_t>(a) | static_cast<uint32_t>(b) << 8 | static_cast<uint32_t>(c) << 16 |                \
         static_cast<uint32_t>(d) << 24,                                                                         \
     0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}}
const GUID MEDIASUBTYPE_I420 = DS_FOURCC_GUID('I', '4', '2', '0');
const GUID MEDIASUBTYPE_YUY2 = DS_FOURCC_GUID('Y', 'U', 'Y', '2');
const GUID MEDIASUBTYPE_UYVY = DS_FOURCC_GUID('U', 'Y', 'V', 'Y');
const GUID MEDIASUBTYPE_YVYU = DS_FOURCC_GUID('Y', 'V', 'Y', 'U');
const GUID FORMAT_None = {0x0F6417D6, 0xC318, 0x11D0, {0xA4, 0x3F, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
const GUID FORMAT_VideoInfo = {0x05589F80, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
const GUID FORMAT_VideoInfo2 = {0xF72A76A0, 0xEB0A, 0x11D0, {0xAC, 0xE4, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
const GUID FORMAT_MPEG2Video = {0xE06D80E3, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};
const GUID FORMAT_WaveFormatEx = {0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
const GUID CLSID_FilterGraph = {0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
const GUID CLSID_NullRenderer = {0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
const GUID CLSID_Colour = {0x1643E180, 0x90F5, 0x11CE, {0x97, 0xD5, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5F}};

} // namespace ds

using namespace ds;

HRESULT DS_CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src)
{
    if (!dst || !src)
        return E_POINTER;
    *dst = *src;
    dst->pbFormat = nullptr;
    if (src->cbFormat && src->pbFormat) {
        dst->pbFormat = static_cast<uint8_t*>(malloc(src->cbFormat));
        if (!dst->pbFormat) {
            dst->cbFormat = 0;
            return E_OUTOFMEMORY;
        }
        memcpy(dst->pbFormat, src->pbFormat, src->cbFormat);
    } else {
        dst->cbFormat = 0;
    }
    return S_OK;
}

void DS_FreeMediaType(AM_MEDIA_TYPE* mt)
{
    if (!mt)
        return;
    free(mt->pbFormat);
    *mt = AM_MEDIA_TYPE{};
}

int DS_RowBytes(const GUID& subtype, int width)
{
    if (subtype == MEDIASUBTYPE_RGB24)
        return (width * 3 + 3) & ~3;
    if (subtype == MEDIASUBTYPE_RGB32 || subtype == MEDIASUBTYPE_ARGB32)
        return width * 4;
    if (subtype == MEDIASUBTYPE_RGB565 || subtype == MEDIASUBTYPE_RGB555)
        return (width * 2 + 3) & ~3;
    if (subtype == MEDIASUBTYPE_RGB8)
        return (width + 3) & ~3;
    if (subtype == MEDIASUBTYPE_YUY2 || subtype == MEDIASUBTYPE_UYVY || subtype == MEDIASUBTYPE_YVYU)
        return width * 2;
    if (subtype == MEDIASUBTYPE_I420)
        return width;
    return 0;
}

int DS_PictureBytes(const GUID& subtype, int width, int height)
{
    if (subtype == MEDIASUBTYPE_I420)
        return width * height + 2 * (((width + 1) / 2) * ((height + 1) / 2));
    return DS_RowBytes(subtype, width) * height;
}

void DS_MakeVideoType(AM_MEDIA_TYPE* mt, const GUID& subtype, int width, int height, REFERENCE_TIME avgTimePerFrame)
{
    *mt = AM_MEDIA_TYPE{};
    mt->majortype = MEDIATYPE_Video;
    mt->subtype = subtype;
    mt->bFixedSizeSamples = 1;
    mt->lSampleSize = static_cast<uint32_t>(DS_PictureBytes(subtype, width, height));
    mt->formattype = FORMAT_VideoInfo;
    mt->cbFormat = sizeof(VIDEOINFOHEADER);
    mt->pbFormat = static_cast<uint8_t*>(calloc(1, sizeof(VIDEOINFOHEADER)));
    if (!mt->pbFormat) {
        mt->cbFormat = 0;
        return;
    }
    VIDEOINFOHEADER vih{};
    vih.rcSource = {0, 0, width, height};
    vih.rcTarget = vih.rcSource;
    vih.AvgTimePerFrame = avgTimePerFrame;
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = width;
    vih.bmiHeader.biHeight = height;
    vih.bmiHeader.biPlanes = 1;
    int bits = 0;
    uint32_t compression = 0; /* BI_RGB */
    if (subtype == MEDIASUBTYPE_RGB24)
        bits = 24;
    else if (subtype == MEDIASUBTYPE_RGB32 || subtype == MEDIASUBTYPE_ARGB32)
        bits = 32;
    else if (subtype == MEDIASUBTYPE_RGB565 || subtype == MEDIASUBTYPE_RGB555)
        bits = 16, compression = subtype == MEDIASUBTYPE_RGB565 ? 3 : 0;
    else if (subtype == MEDIASUBTYPE_RGB8)
        bits = 8;
    else if (subtype == MEDIASUBTYPE_I420)
        bits = 12, compression = subtype.Data1;
    else
        bits = 16, compression = subtype.Data1;
    vih.bmiHeader.biBitCount = static_cast<uint16_t>(bits);
    vih.bmiHeader.biCompression = compression;
    vih.bmiHeader.biSizeImage = mt->lSampleSize;
    memcpy(mt->pbFormat, &vih, sizeof vih);
}

void DS_MakeVideoType2(AM_MEDIA_TYPE* mt, const GUID& subtype, int width, int height, REFERENCE_TIME avgTimePerFrame,
                       uint32_t pictureAspectX, uint32_t pictureAspectY)
{
    DS_MakeVideoType(mt, subtype, width, height, avgTimePerFrame);
    if (!mt->pbFormat)
        return;
    VIDEOINFOHEADER vih;
    memcpy(&vih, mt->pbFormat, sizeof vih);
    uint8_t* block = static_cast<uint8_t*>(calloc(1, sizeof(VIDEOINFOHEADER2)));
    free(mt->pbFormat);
    mt->pbFormat = block;
    mt->cbFormat = block ? sizeof(VIDEOINFOHEADER2) : 0;
    mt->formattype = FORMAT_VideoInfo2;
    if (!block)
        return;
    VIDEOINFOHEADER2 v2{};
    v2.rcSource = vih.rcSource;
    v2.rcTarget = vih.rcTarget;
    v2.AvgTimePerFrame = vih.AvgTimePerFrame;
    v2.dwPictAspectRatioX = pictureAspectX;
    v2.dwPictAspectRatioY = pictureAspectY;
    v2.bmiHeader = vih.bmiHeader;
    memcpy(block, &v2, sizeof v2);
}

const BITMAPINFOHEADER* DS_VideoBitmap(const AM_MEDIA_TYPE* mt)
{
    if (!mt || !mt->pbFormat)
        return nullptr;
    if (mt->formattype == FORMAT_VideoInfo && mt->cbFormat >= sizeof(VIDEOINFOHEADER))
        return &reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader;
    if (mt->formattype == FORMAT_VideoInfo2 && mt->cbFormat >= sizeof(VIDEOINFOHEADER2))
        return &reinterpret_cast<const VIDEOINFOHEADER2*>(mt->pbFormat)->bmiHeader;
    return nullptr;
}

void DS_MakeAudioType(AM_MEDIA_TYPE* mt, int rate, int channels, int bits, uint32_t channelMask)
{
    *mt = AM_MEDIA_TYPE{};
    mt->majortype = MEDIATYPE_Audio;
    mt->subtype = MEDIASUBTYPE_PCM;
    mt->bFixedSizeSamples = 1;
    mt->lSampleSize = static_cast<uint32_t>(channels * bits / 8);
    mt->formattype = FORMAT_WaveFormatEx;
    const bool extensible = channelMask != 0 && channels > 2;
    const uint32_t size = extensible ? sizeof(WAVEFORMATEXTENSIBLE) : sizeof(WAVEFORMATEX);
    mt->cbFormat = size;
    mt->pbFormat = static_cast<uint8_t*>(calloc(1, size));
    if (!mt->pbFormat) {
        mt->cbFormat = 0;
        return;
    }
    WAVEFORMATEXTENSIBLE wf{};
    wf.Format.wFormatTag = extensible ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_PCM;
    wf.Format.nChannels = static_cast<uint16_t>(channels);
    wf.Format.nSamplesPerSec = static_cast<uint32_t>(rate);
    wf.Format.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
    wf.Format.nAvgBytesPerSec = wf.Format.nSamplesPerSec * wf.Format.nBlockAlign;
    wf.Format.wBitsPerSample = static_cast<uint16_t>(bits);
    if (extensible) {
        wf.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
        wf.wValidBitsPerSample = static_cast<uint16_t>(bits);
        wf.dwChannelMask = channelMask;
        wf.SubFormat = MEDIASUBTYPE_PCM;
    }
    memcpy(mt->pbFormat, &wf, size);
}

uint32_t DS_AudioChannelMask(const AM_MEDIA_TYPE* mt)
{
    if (!mt || mt->formattype != FORMAT_WaveFormatEx || !mt->pbFormat || mt->cbFormat < sizeof(WAVEFORMATEXTENSIBLE))
        return 0;
    WAVEFORMATEXTENSIBLE wf;
    memcpy(&wf, mt->pbFormat, sizeof wf);
    return wf.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE ? wf.dwChannelMask : 0;
}

namespace ds {

HRESULT DS_MediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) const
{
    if (!m_hasTime)
        return static_cast<HRESULT>(0x80040249); /* VFW_E_SAMPLE_TIME_NOT_SET */
    if (start)
        *start = m_start;
    if (stop)
        *stop = m_stop;
    return S_OK;
}

DS_Pin::~DS_Pin() { DS_FreeMediaType(&m_type); }

HRESULT DS_Pin::ConnectedTo(DS_Pin** pin)
{
    if (!pin)
        return E_POINTER;
    std::lock_guard<std::mutex> g(m_lock);
    *pin = m_peer;
    if (!m_peer)
        return VFW_E_NOT_CONNECTED;
    m_peer->AddRef();
    return S_OK;
}

HRESULT DS_Pin::ConnectionMediaType(AM_MEDIA_TYPE* mt)
{
    if (!mt)
        return E_POINTER;
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_peer) {
        *mt = AM_MEDIA_TYPE{};
        return VFW_E_NOT_CONNECTED;
    }
    return DS_CopyMediaType(mt, &m_type);
}

bool DS_Pin::isConnected()
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_peer != nullptr;
}

HRESULT DS_Pin::Disconnect()
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_peer)
            return S_FALSE;
        m_peer->Release();
        m_peer = nullptr;
        DS_FreeMediaType(&m_type);
    }
    BreakConnect();
    return S_OK;
}

void DS_Pin::setConnection(DS_Pin* peer, const AM_MEDIA_TYPE* mt)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_peer)
        m_peer->Release();
    m_peer = peer;
    peer->AddRef();
    DS_FreeMediaType(&m_type);
    DS_CopyMediaType(&m_type, mt);
}

HRESULT DS_Pin::Deliver(DS_MediaSample* sample)
{
    DS_Pin* peer = nullptr;
    if (ConnectedTo(&peer) != S_OK)
        return VFW_E_NOT_CONNECTED;
    const HRESULT hr = peer->Receive(sample);
    peer->Release();
    return hr;
}

HRESULT DS_Pin::DeliverEndOfStream()
{
    DS_Pin* peer = nullptr;
    if (ConnectedTo(&peer) != S_OK)
        return VFW_E_NOT_CONNECTED;
    const HRESULT hr = peer->EndOfStream();
    peer->Release();
    return hr;
}

HRESULT DS_Pin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    DS_Pin* peer = nullptr;
    if (ConnectedTo(&peer) != S_OK)
        return VFW_E_NOT_CONNECTED;
    const HRESULT hr = peer->NewSegment(start, stop, rate);
    peer->Release();
    return hr;
}

DS_Filter::~DS_Filter()
{
    for (DS_Pin* p : m_pins)
        p->Release();
    if (m_syncSource)
        m_syncSource->Release();
}

HRESULT DS_Filter::SetSyncSource(DS_ReferenceClock* clock)
{
    if (clock)
        clock->AddRef();
    std::lock_guard<std::mutex> g(m_syncLock);
    if (m_syncSource)
        m_syncSource->Release();
    m_syncSource = clock;
    return S_OK;
}

HRESULT DS_Filter::GetSyncSource(DS_ReferenceClock** clock)
{
    if (!clock)
        return E_POINTER;
    std::lock_guard<std::mutex> g(m_syncLock);
    *clock = m_syncSource;
    if (m_syncSource)
        m_syncSource->AddRef();
    return S_OK;
}

std::vector<DS_Pin*> DS_Filter::EnumPins()
{
    for (DS_Pin* p : m_pins)
        p->AddRef();
    return m_pins;
}

DS_Pin* DS_Filter::findPin(PIN_DIRECTION dir)
{
    for (DS_Pin* p : m_pins)
        if (p->direction() == dir) {
            p->AddRef();
            return p;
        }
    return nullptr;
}

HRESULT DS_Filter::Run(REFERENCE_TIME)
{
    m_state = State_Running;
    return S_OK;
}

HRESULT DS_Filter::Pause()
{
    m_state = State_Paused;
    return S_OK;
}

HRESULT DS_Filter::Stop()
{
    m_state = State_Stopped;
    return S_OK;
}

HRESULT DS_Filter::GetDuration(REFERENCE_TIME* d)
{
    if (!d)
        return E_POINTER;
    /* Renderers answer through the graph, as the platform passes the
     * question upstream to the source: the duration of the stream they
     * render. */
    if (m_graph && (traits() & (DS_TRAIT_BASIC_AUDIO | DS_TRAIT_VIDEO_WINDOW | DS_TRAIT_SEEKING)))
        return m_graph->GetStreamDuration(this, d);
    return E_NOTIMPL;
}

HRESULT DS_ReferenceClock::GetTime(REFERENCE_TIME* t)
{
    if (!t)
        return E_POINTER;
    const REFERENCE_TIME now = GetPrivateTime();
    std::lock_guard<std::mutex> g(m_lock);
    if (now > m_last)
        m_last = now;
    *t = m_last;
    return S_OK;
}

REFERENCE_TIME DS_ReferenceClock::GetPrivateTime()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 100;
}

bool DS_RenderWait::waitForSample(DS_Filter* filter, REFERENCE_TIME sampleStart)
{
    for (;;) {
        const FILTER_STATE st = filter->state();
        if (st == State_Stopped)
            return false;
        DS_Graph* g = filter->graph();
        DS_ReferenceClock* clock = g ? g->syncSource() : nullptr;
        if (st == State_Running) {
            if (!clock)
                return true;
            REFERENCE_TIME now = 0;
            clock->GetTime(&now);
            clock->Release();
            const REFERENCE_TIME left = sampleStart - (now - g->runStart());
            if (left <= 0)
                return true;
            std::this_thread::sleep_for(std::chrono::microseconds(std::min<REFERENCE_TIME>(left / 10, 5000)));
        } else {
            if (clock)
                clock->Release();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

void DS_RenderWait::reportEndOfStream(DS_Filter* filter)
{
    if (filter->graph())
        filter->graph()->rendererEnded(filter);
}

namespace {

class NullRendererPin : public DS_InputPin {
public:
    using DS_InputPin::DS_InputPin;
    HRESULT Receive(DS_MediaSample* s) override
    {
        REFERENCE_TIME start = 0, stop = 0;
        if (s && s->GetTime(&start, &stop) == S_OK && !DS_RenderWait::waitForSample(m_owner, start))
            return S_FALSE;
        return S_OK;
    }
    HRESULT EndOfStream() override
    {
        DS_RenderWait::reportEndOfStream(m_owner);
        return S_OK;
    }
};

class SystemNullRenderer : public DS_Filter {
public:
    SystemNullRenderer() : DS_Filter("Null Renderer") { addPin(new NullRendererPin(this, "In")); }
    uint32_t traits() const override { return DS_TRAIT_SEEKING; }
};

} // namespace

DS_Filter* DS_CreateNullRenderer() { return new SystemNullRenderer(); }

} // namespace ds
