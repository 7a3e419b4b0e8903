/* A capture device's filter: one capture-category output pin whose stream
 * configuration reopens the device with the asked format and reads back
 * what it delivers, and a capture thread per run that reads the device
 * without blocking and delivers stamped buffers. */
#include "DS_CaptureInternal.h"
#include "DS_CaptureLayout.h"
#include "OS_Log.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

namespace ds {

// Answers pin-category queries and turns a capture device into a DirectShow source filter. A probe
// opens the device, caches the media type it really delivers and closes it again; the pin's format
// and capability calls are all answered from that cache, under the filter's lock. Setting a format
// probes with a new request, keeps it only on success, and is refused unless the filter is
// stopped. Run opens the device afresh and passes the open context to a thread, which turns
// packets into samples, stamps them relative to the run's start and closes the context when it
// ends. Stop joins that thread before the base class changes state.
HRESULT DS_KsGetPinCategory(const GUID& category, const GUID& set, uint32_t id, void* data, uint32_t dataLength,
                            uint32_t* returned)
{
    if (set != AMPROPSETID_Pin)
        return E_PROP_SET_UNSUPPORTED;
    if (id != AMPROPERTY_PIN_CATEGORY)
        return E_PROP_ID_UNSUPPORTED;
    // One of the two outputs may be null, but not both: a caller can ask for the size alone or the
    // data alone.
    if (!data && !returned)
        return E_POINTER;
    // The size is reported before the buffer is checked, so a caller whose 15-byte buffer fails
    // with E_UNEXPECTED still learns that 16 are needed.
    if (returned)
        *returned = sizeof(GUID);
    if (!data)
        return S_OK;
    if (dataLength < sizeof(GUID))
        return E_UNEXPECTED;
    memcpy(data, &category, sizeof(GUID));
    return S_OK;
}

// Checks set and id in the same order as the getter, so both give the same error for the same bad
// pair. A null support pointer is accepted and makes the call a plain test for the property.
HRESULT DS_KsQueryPinCategory(const GUID& set, uint32_t id, uint32_t* support)
{
    if (set != AMPROPSETID_Pin)
        return E_PROP_SET_UNSUPPORTED;
    if (id != AMPROPERTY_PIN_CATEGORY)
        return E_PROP_ID_UNSUPPORTED;
    if (support)
        *support = KSPROPERTY_SUPPORT_GET;
    return S_OK;
}

namespace {

const char kCategory[] = "DS_Capture";

/* The DV info format block (32 bytes): the stand-in leaves the DIF packs zero. */
struct DVINFO {
    // Eight 32-bit words, 32 bytes in all. Only dwDVAAuxSrc is ever filled, by probe, and then
    // only if the DV stream carries audio.
    uint32_t dwDVAAuxSrc, dwDVAAuxCtl, dwDVAAuxSrc1, dwDVAAuxCtl1, dwDVVAuxSrc, dwDVVAuxCtl, dwDVReserved[2];
};
static_assert(sizeof(DVINFO) == 32, "DVINFO layout");

class CaptureFilter;

// Keeps no format of its own: every answer is fetched from the filter, so pin and capture thread
// can't disagree about the current type.
class CapturePin : public DS_OutputPin, public IAMStreamConfig, public IKsPropertySet {
public:
    CapturePin(CaptureFilter* f);
    HRESULT QueryInterface(const GUID& iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        // The casts matter because each base class sits at its own address in the object; storing
        // plain this in a void pointer would hand out the wrong interface table.
        if (iid == IID_IAMStreamConfig)
            *object = static_cast<IAMStreamConfig*>(this);
        else if (iid == IID_IKsPropertySet)
            *object = static_cast<IKsPropertySet*>(this);
        else
            return DS_OutputPin::QueryInterface(iid, object);
        return S_OK;
    }
    std::vector<AM_MEDIA_TYPE> mediaTypes() override;
    HRESULT CompleteConnect(DS_Pin* peer, const AM_MEDIA_TYPE* mt) override;

    HRESULT SetFormat(const AM_MEDIA_TYPE* mt) override;
    HRESULT GetFormat(AM_MEDIA_TYPE** mt) override;
    HRESULT GetNumberOfCapabilities(int* count, int* size) override;
    HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** mt, uint8_t* caps) override;

    HRESULT Set(const GUID&, uint32_t, void*, uint32_t, void*, uint32_t) override { return E_NOTIMPL; }
    HRESULT Get(const GUID& set, uint32_t id, void*, uint32_t, void* data, uint32_t dataLength,
                uint32_t* returned) override
    {
        return DS_KsGetPinCategory(PIN_CATEGORY_CAPTURE, set, id, data, dataLength, returned);
    }
    HRESULT QuerySupported(const GUID& set, uint32_t id, uint32_t* support) override
    {
        return DS_KsQueryPinCategory(set, id, support);
    }

private:
    CaptureFilter* m_f;
};

class CaptureFilter : public DS_Filter {
public:
    // The test flags are fixed here for the filter's lifetime. The pin is registered with the base
    // class, and m_pin is kept as a plain pointer for the capture thread to deliver through.
    CaptureFilter(const DS_CaptureDevice& device, int flags) : DS_Filter(device.friendlyName), m_device(device), m_flags(flags)
    {
        m_pin = new CapturePin(this);
        addPin(m_pin);
    }
    ~CaptureFilter() override
    {
        // The thread uses the members below, so it has to be gone before they are destroyed;
        // destroying a std::thread that is still joinable would also end the process.
        stopThread();
        DS_FreeMediaType(&m_current);
    }
    HRESULT JoinFilterGraph(DS_Graph* graph, const char* name) override
    {
        // The refusal applies only to joining. Leaving a graph passes a null graph and always
        // reaches the base class.
        if (graph && (m_flags & DS_TEST_DEVICE_REFUSES_GRAPH))
            return E_FAIL;
        return DS_Filter::JoinFilterGraph(graph, name);
    }
    HRESULT GetSyncSource(DS_ReferenceClock** clock) override
    {
        const HRESULT hr = DS_Filter::GetSyncSource(clock);
        // With no clock set on the filter, the capture clock is offered instead; a clock that was
        // set takes precedence.
        if (hr == S_OK && !*clock)
            *clock = DS_CaptureClock();
        return hr;
    }
    HRESULT Run(REFERENCE_TIME start) override;
    HRESULT Stop() override
    {
        // Joining first means no sample is delivered once the base class has begun to stop.
        stopThread();
        return DS_Filter::Stop();
    }

    const DS_CaptureDevice& device() const { return m_device; }
    /* The current type (copy) after probing; failure when the device cannot be opened. */
    HRESULT currentType(AM_MEDIA_TYPE* mt);
    HRESULT setFormat(const AM_MEDIA_TYPE* mt);
    std::vector<GUID> offeredSubtypes();
    bool isVideo() const { return m_device.video; }

private:
    HRESULT probe(const DeviceRequest& req); /* caller holds m_lock */
    void captureLoop(AVFormatContext* ctx, int stream, REFERENCE_TIME base);
    // Raises the flag, waits for the loop to see it, then lowers it so that the next Run starts
    // with a clear flag. Without a thread it does nothing lasting. It must not be called from the
    // capture thread, as a thread can't join itself.
    void stopThread()
    {
        m_stopping = true;
        if (m_thread.joinable())
            m_thread.join();
        m_stopping = false;
    }

    DS_CaptureDevice m_device;
    int m_flags;
    CapturePin* m_pin;
    std::mutex m_lock; /* guards m_request, m_current, m_probed, the layout below */
    // The last request the device accepted. It starts with all values zero, which leaves
    // everything to the device.
    DeviceRequest m_request;
    AM_MEDIA_TYPE m_current{};
    // True while m_current describes the device under m_request. When false, the next currentType
    // or Run probes again.
    bool m_probed = false;
    /* Delivered layout. */
    int m_width = 0, m_height = 0;
    // Frames per second for stamping. A successful video probe always leaves it above zero; for
    // audio devices it stays 0.
    double m_rate = 0;
    int m_sampleRate = 0, m_channels = 0;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
};

CapturePin::CapturePin(CaptureFilter* f) : DS_OutputPin(f, "Capture"), m_f(f) {}

// Offers the one current type, or an empty list if the device can't be opened. The copy isn't
// freed here, so its format block goes to the caller with the vector.
std::vector<AM_MEDIA_TYPE> CapturePin::mediaTypes()
{
    std::vector<AM_MEDIA_TYPE> types;
    AM_MEDIA_TYPE mt{};
    if (m_f->currentType(&mt) == S_OK)
        types.push_back(mt);
    return types;
}

HRESULT CapturePin::CompleteConnect(DS_Pin*, const AM_MEDIA_TYPE* mt)
{
    AM_MEDIA_TYPE cur{};
    if (m_f->currentType(&cur) != S_OK)
        return VFW_E_NOT_CONNECTED;
    // An equal type needs no work. Skipping setFormat avoids closing and reopening the device on
    // an ordinary connection, where the peer takes the type this pin offered.
    const bool same = DS_MediaTypesEqual(&cur, mt);
    DS_FreeMediaType(&cur);
    return same ? S_OK : m_f->setFormat(mt);
}

HRESULT CapturePin::SetFormat(const AM_MEDIA_TYPE* mt)
{
    if (!mt)
        return E_POINTER;
    // The filter does the validation and the reopening. On failure the connection is left
    // untouched.
    const HRESULT hr = m_f->setFormat(mt);
    if (hr != S_OK)
        return hr;
    /* A connected pin keeps its peer: the connection now carries the new type. */
    DS_Pin* peer = nullptr;
    if (ConnectedTo(&peer) == S_OK) {
        AM_MEDIA_TYPE cur{};
        // The type is read back rather than taken from mt, because the device may settle on
        // something other than what was asked. Both ends must then hold that same type before the
        // peer is told to complete the connection again.
        if (m_f->currentType(&cur) == S_OK) {
            setConnection(peer, &cur);
            peer->setConnection(this, &cur);
            peer->CompleteConnect(this, &cur);
            DS_FreeMediaType(&cur);
        }
        peer->Release();
    }
    return S_OK;
}

// The caller receives a newly allocated type and has to free it. The output is null on every
// failure after the pointer check.
HRESULT CapturePin::GetFormat(AM_MEDIA_TYPE** mt)
{
    if (!mt)
        return E_POINTER;
    *mt = nullptr;
    AM_MEDIA_TYPE cur{};
    const HRESULT hr = m_f->currentType(&cur);
    if (hr != S_OK)
        return hr;
    *mt = DS_CreateMediaType(&cur);
    DS_FreeMediaType(&cur);
    return *mt ? S_OK : E_OUTOFMEMORY;
}

HRESULT CapturePin::GetNumberOfCapabilities(int* count, int* size)
{
    if (!count || !size)
        return E_POINTER;
    AM_MEDIA_TYPE cur{};
    // The probe has to come before offeredSubtypes, which for an ordinary camera returns the
    // subtype the probe stored.
    const HRESULT hr = m_f->currentType(&cur);
    DS_FreeMediaType(&cur);
    if (hr != S_OK)
        return hr;
    // Video gives one entry per offered subtype: five for lavfi, one for DV or a camera. Audio has
    // a single entry. The size tells the caller how large a caps buffer GetStreamCaps will fill.
    if (m_f->isVideo()) {
        *count = static_cast<int>(m_f->offeredSubtypes().size());
        *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
    } else {
        *count = 1;
        *size = sizeof(AUDIO_STREAM_CONFIG_CAPS);
    }
    return S_OK;
}

// Describes entry index as a media type plus a block of limits. The caps buffer must have the size
// reported by GetNumberOfCapabilities, since its length can't be checked here.
HRESULT CapturePin::GetStreamCaps(int index, AM_MEDIA_TYPE** mt, uint8_t* caps)
{
    if (!mt || !caps)
        return E_POINTER;
    *mt = nullptr;
    AM_MEDIA_TYPE cur{};
    HRESULT hr = m_f->currentType(&cur);
    if (hr != S_OK)
        return hr;
    if (!m_f->isVideo()) {
        // S_FALSE marks an index past the list, so a caller can count upwards until it sees it.
        // The copied type must still be freed on this path.
        if (index != 0) {
            DS_FreeMediaType(&cur);
            return S_FALSE;
        }
        // These limits are fixed and not read from the device. The 16-bit limit matches setFormat,
        // which rejects any other sample size.
        AUDIO_STREAM_CONFIG_CAPS c{};
        c.guid = MEDIATYPE_Audio;
        c.MinimumChannels = 1;
        c.MaximumChannels = 2;
        c.ChannelsGranularity = 1;
        c.MinimumBitsPerSample = c.MaximumBitsPerSample = 16;
        c.BitsPerSampleGranularity = 16;
        c.MinimumSampleFrequency = 8000;
        c.MaximumSampleFrequency = 192000;
        c.SampleFrequencyGranularity = 1;
        memcpy(caps, &c, sizeof c);
        *mt = DS_CreateMediaType(&cur);
        DS_FreeMediaType(&cur);
        return *mt ? S_OK : E_OUTOFMEMORY;
    }
    const std::vector<GUID> subs = m_f->offeredSubtypes();
    if (index < 0 || index >= static_cast<int>(subs.size())) {
        DS_FreeMediaType(&cur);
        return S_FALSE;
    }
    VIDEO_STREAM_CONFIG_CAPS c{};
    c.guid = cur.formattype;
    int w = 0, h = 0;
    REFERENCE_TIME avg = 0;
    if (cur.formattype == FORMAT_VideoInfo && cur.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        const VIDEOINFOHEADER* v = reinterpret_cast<const VIDEOINFOHEADER*>(cur.pbFormat);
        w = v->bmiHeader.biWidth;
        h = std::abs(v->bmiHeader.biHeight);
        avg = v->AvgTimePerFrame;
    } else if (cur.formattype == FORMAT_DvInfo) {
        w = 720;
        h = 576;
        avg = 400000;
    }
    // A lavfi source is generated and can be asked for a range of sizes and rates. Other devices
    // get minimum equal to maximum and a step of 0, which pins them to the current size and
    // interval.
    const bool ranged = m_f->device().inputFormat == "lavfi";
    c.InputSize[0] = w;
    c.InputSize[1] = h;
    c.MinCroppingSize[0] = c.MaxCroppingSize[0] = w;
    c.MinCroppingSize[1] = c.MaxCroppingSize[1] = h;
    c.CropGranularityX = c.CropGranularityY = 1;
    c.CropAlignX = c.CropAlignY = 1;
    c.MinOutputSize[0] = ranged ? 16 : w;
    c.MinOutputSize[1] = ranged ? 16 : h;
    c.MaxOutputSize[0] = ranged ? 1920 : w;
    c.MaxOutputSize[1] = ranged ? 1088 : h;
    c.OutputGranularityX = c.OutputGranularityY = ranged ? 2 : 0;
    // Intervals are in 100 ns units: 10000000 / 60 gives 166666, the shortest frame at 60 fps, and
    // 10000000 is one frame per second.
    c.MinFrameInterval = ranged ? 10000000 / 60 : avg;
    c.MaxFrameInterval = ranged ? 10000000 : avg;
    c.MinBitsPerSecond = 0;
    c.MaxBitsPerSecond = 0;
    memcpy(caps, &c, sizeof c);
    // Another subtype than the current one is built with the current size and interval, so the
    // result can be passed straight to SetFormat. DV and the current subtype return the current
    // type unchanged.
    if (cur.formattype == FORMAT_VideoInfo && subs[index] != cur.subtype) {
        AM_MEDIA_TYPE t{};
        DS_MakeVideoType(&t, subs[index], w, h, avg);
        *mt = DS_CreateMediaType(&t);
        DS_FreeMediaType(&t);
    } else {
        *mt = DS_CreateMediaType(&cur);
    }
    DS_FreeMediaType(&cur);
    return *mt ? S_OK : E_OUTOFMEMORY;
}

// Takes m_lock itself, and the mutex isn't recursive, so a caller must not already hold it.
std::vector<GUID> CaptureFilter::offeredSubtypes()
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_device.dv)
        return {MEDIASUBTYPE_dvsd};
    if (m_device.inputFormat == "lavfi")
        return {MEDIASUBTYPE_I420, MEDIASUBTYPE_YUY2, MEDIASUBTYPE_UYVY, MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB32};
    return {m_current.subtype};
}

// Probes on first use and after a failed format change, then serves the cached type. On success
// the caller owns the copy's format block.
HRESULT CaptureFilter::currentType(AM_MEDIA_TYPE* mt)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_probed) {
        const HRESULT hr = probe(m_request);
        if (hr != S_OK)
            return hr;
    }
    return DS_CopyMediaType(mt, &m_current);
}

// Opens the device, derives the type and layout members from the stream's parameters, and closes
// it again. Each failure return comes before m_current is touched, so a failed probe leaves the
// previous type in place.
HRESULT CaptureFilter::probe(const DeviceRequest& req)
{
    AVFormatContext* ctx = nullptr;
    HRESULT hr = DS_OpenDevice(m_device, req, &ctx);
    if (hr != S_OK)
        return hr;
    const int stream = av_find_best_stream(ctx, m_device.video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO, -1, -1,
                                           nullptr, 0);
    if (stream < 0) {
        avformat_close_input(&ctx);
        OS_LogError(kCategory, __FILE__, __LINE__, "capture device \"%s\" offers no %s stream",
                    m_device.friendlyName.c_str(), m_device.video ? "video" : "audio");
        return VFW_E_NO_CAPTURE_HARDWARE;
    }
    const AVStream* st = ctx->streams[stream];
    const AVCodecParameters* par = st->codecpar;
    int firstPacket = 0;
    if (m_device.video && (par->width <= 0 || par->height <= 0)) {
        /* DV inputs learn the picture from the first frame. */
        AVPacket* pkt = av_packet_alloc();
        // Packets are read until the demuxer fills in the width. With only EAGAIN coming back,
        // 2000 tries at 2 ms give up after about four seconds. Packets of other streams use up
        // tries but don't set firstPacket.
        for (int tries = 0; pkt && tries < 2000 && par->width <= 0; ++tries) {
            const int r = av_read_frame(ctx, pkt);
            if (r == AVERROR(EAGAIN)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            if (r < 0)
                break;
            if (pkt->stream_index == stream)
                firstPacket = pkt->size;
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
    }
    DS_FreeMediaType(&m_current);
    if (m_device.video) {
        // The stream's real frame rate is preferred, then the average rate. If neither is known,
        // one time-base tick counts as one frame, so 1/25 becomes 25 fps.
        AVRational fr = st->r_frame_rate.num > 0 ? st->r_frame_rate : st->avg_frame_rate;
        if (fr.num <= 0 && st->time_base.num > 0)
            fr = av_inv_q(st->time_base);
        m_width = par->width;
        m_height = par->height;
        m_rate = fr.num > 0 && fr.den > 0 ? av_q2d(fr) : 25.0;
        // For 30000/1001 this gives 10000000 * 1001 / 30000, rounded to 333667. An unknown rate
        // falls back to 400000, which matches the 25.0 above.
        const REFERENCE_TIME avg = fr.num > 0 ? av_rescale(10000000, fr.den, fr.num) : 400000;
        if (m_device.dv) {
            m_current.majortype = MEDIATYPE_Interleaved;
            m_current.subtype = MEDIASUBTYPE_dvsd;
            m_current.bFixedSizeSamples = 1;
            // A packet size seen while waiting for the width wins. Otherwise the height decides:
            // 576 lines give 144000 bytes, 480 lines give 120000.
            m_current.lSampleSize = firstPacket > 0 ? static_cast<uint32_t>(firstPacket) : m_height >= 576 ? 144000 : 120000;
            m_current.formattype = FORMAT_DvInfo;
            m_current.cbFormat = sizeof(DVINFO);
            m_current.pbFormat = static_cast<uint8_t*>(calloc(1, sizeof(DVINFO)));
            const int audio = av_find_best_stream(ctx, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
            if (m_current.pbFormat && audio >= 0) {
                /* AAUX source pack, PC4 bits 3..5: the sampling frequency (0 48 kHz, 1 44.1, 2 32). */
                const int sr = ctx->streams[audio]->codecpar->sample_rate;
                // PC4 is the top byte of the word, so its bit 3 is bit 27 of the whole: 44100 Hz
                // gives 0x08000000 and 32000 Hz gives 0x10000000. Other rates are written as 48
                // kHz.
                const uint32_t smp = sr == 44100 ? 1u : sr == 32000 ? 2u : 0u;
                DVINFO info{};
                info.dwDVAAuxSrc = smp << 27;
                memcpy(m_current.pbFormat, &info, sizeof info);
            }
        } else {
            DS_MakeVideoType(&m_current, DS_DeliveredSubtype(par), m_width, m_height, avg);
        }
    } else {
        m_sampleRate = par->sample_rate;
        m_channels = par->ch_layout.nb_channels;
        DS_MakeAudioType(&m_current, m_sampleRate, m_channels, 16);
    }
    // st and par point into ctx, so everything needed from them has to be copied before this call.
    avformat_close_input(&ctx);
    m_probed = true;
    return S_OK;
}

// Turns a media type into a device request and probes with it. Nothing is stored until the whole
// type has been checked and the device has opened.
HRESULT CaptureFilter::setFormat(const AM_MEDIA_TYPE* mt)
{
    if (state() != State_Stopped)
        return VFW_E_WRONG_STATE;
    DeviceRequest req;
    if (m_device.video) {
        // DV has one fixed format, so a matching subtype succeeds without reopening the device.
        if (m_device.dv)
            return mt->subtype == MEDIASUBTYPE_dvsd ? S_OK : VFW_E_INVALIDMEDIATYPE;
        if (mt->majortype != MEDIATYPE_Video || mt->formattype != FORMAT_VideoInfo || !mt->pbFormat ||
            mt->cbFormat < sizeof(VIDEOINFOHEADER))
            return VFW_E_INVALIDMEDIATYPE;
        // Has to run before m_lock is taken below, because offeredSubtypes locks the same mutex.
        const std::vector<GUID> subs = offeredSubtypes();
        bool offered = false;
        for (const GUID& s : subs)
            offered = offered || s == mt->subtype;
        if (!offered)
            return VFW_E_INVALIDMEDIATYPE;
        const VIDEOINFOHEADER* v = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
        req.width = v->bmiHeader.biWidth;
        // A negative height in a bitmap header marks a top-down picture; only its size matters to
        // the device.
        req.height = std::abs(v->bmiHeader.biHeight);
        // An interval of 400000 becomes 25 fps. Zero or less becomes 0, which leaves the rate to
        // the device.
        req.frameRate = v->AvgTimePerFrame > 0 ? 10000000.0 / static_cast<double>(v->AvgTimePerFrame) : 0;
        req.subtype = mt->subtype;
        if (req.width <= 0 || req.height <= 0)
            return VFW_E_INVALIDMEDIATYPE;
    } else {
        if (mt->majortype != MEDIATYPE_Audio || mt->formattype != FORMAT_WaveFormatEx || !mt->pbFormat ||
            mt->cbFormat < sizeof(WAVEFORMATEX))
            return VFW_E_INVALIDMEDIATYPE;
        const WAVEFORMATEX* w = reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat);
        if (w->wFormatTag != WAVE_FORMAT_PCM || w->wBitsPerSample != 16 || w->nChannels == 0 || w->nSamplesPerSec == 0)
            return VFW_E_INVALIDMEDIATYPE;
        req.sampleRate = static_cast<int>(w->nSamplesPerSec);
        req.channels = w->nChannels;
    }
    std::lock_guard<std::mutex> g(m_lock);
    const HRESULT hr = probe(req);
    if (hr != S_OK) {
        /* The device keeps the format it had. */
        m_probed = false;
        // m_request still holds the last accepted request, so this restores the cached type and
        // layout. If it fails too, m_probed stays false and the next use tries again. The caller
        // gets the error of its own request, not of this retry.
        if (probe(m_request) != S_OK)
            m_probed = false;
        return hr;
    }
    m_request = req;
    return S_OK;
}

HRESULT CaptureFilter::Run(REFERENCE_TIME start)
{
    if (state() == State_Running)
        return S_OK;
    // Assigning to a std::thread that is still joinable ends the process, so an earlier thread is
    // joined first, even one whose loop has already finished.
    stopThread();
    AVFormatContext* ctx = nullptr;
    DeviceRequest req;
    {
        // The lock covers copying the request and any probe still due, and is released before the
        // device is opened for the run.
        std::lock_guard<std::mutex> g(m_lock);
        req = m_request;
        if (!m_probed) {
            const HRESULT hr = probe(req);
            if (hr != S_OK)
                return hr;
        }
    }
    HRESULT hr = DS_OpenDevice(m_device, req, &ctx);
    if (hr != S_OK)
        return hr;
    // This is a new context, so the stream is looked up again; the index found by probe isn't
    // kept.
    const int stream = av_find_best_stream(ctx, m_device.video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO, -1, -1,
                                           nullptr, 0);
    if (stream < 0) {
        avformat_close_input(&ctx);
        return VFW_E_NO_CAPTURE_HARDWARE;
    }
    DS_Filter::Run(start);
    // From here the thread owns ctx, and captureLoop closes it on every way out of its loop.
    // Starting it after the base class's Run keeps deliveries from preceding that call.
    m_thread = std::thread([this, ctx, stream, start] { captureLoop(ctx, stream, start); });
    return S_OK;
}

void CaptureFilter::captureLoop(AVFormatContext* ctx, int stream, REFERENCE_TIME base)
{
    AM_MEDIA_TYPE type{};
    {
        std::lock_guard<std::mutex> g(m_lock);
        // A private copy lets the loop work without holding m_lock while it reads and delivers.
        DS_CopyMediaType(&type, &m_current);
    }
    DS_LayoutWriter writer(type, ctx->streams[stream]->codecpar);
    /* Virtual devices and files are stamped at their nominal times after the first buffer. */
    const bool nominal = m_device.inputFormat == "lavfi" || m_device.inputFormat == "dv";
    const bool paced = m_device.inputFormat == "dv";
    const double rate = m_rate > 0 ? m_rate : 25.0;
    const int sampleRate = m_sampleRate > 0 ? m_sampleRate : 48000;
    // Samples are 16-bit, so a sample frame takes two bytes per channel: 4 for stereo.
    const int blockAlign = (m_channels > 0 ? m_channels : 2) * 2;
    bool first = true;
    REFERENCE_TIME t0 = 0;
    int64_t count = 0; /* frames (video) or sample frames (audio) since the first buffer */
    AVPacket* pkt = av_packet_alloc();
    while (!m_stopping && pkt) {
        // A silent test device behaves like one that never has data ready: the loop keeps running
        // and still reacts to a stop.
        const int r = (m_flags & DS_TEST_DEVICE_SILENT) ? AVERROR(EAGAIN) : av_read_frame(ctx, pkt);
        if (r == AVERROR(EAGAIN)) {
            // Reads don't block, so this short sleep keeps the loop from spinning and lets it
            // notice m_stopping within about 3 ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            continue;
        }
        if (r < 0) {
            // Reaching the end of the input is normal and isn't logged. Either way downstream gets
            // an end of stream and the thread finishes; it is joined later by stopThread.
            if (r != AVERROR_EOF) {
                char text[AV_ERROR_MAX_STRING_SIZE] = {0};
                av_strerror(r, text, sizeof text);
                OS_LogError(kCategory, __FILE__, __LINE__, "capture device \"%s\" stopped: %s",
                            m_device.friendlyName.c_str(), text);
            }
            m_pin->DeliverEndOfStream();
            break;
        }
        if (pkt->stream_index != stream) {
            av_packet_unref(pkt);
            continue;
        }
        // Subtracting the run's start turns the monotonic time into stream time, in 100 ns units.
        const REFERENCE_TIME now = DS_MonotonicTime() - base;
        if (first) {
            t0 = now;
            first = false;
        }
        REFERENCE_TIME start = now, stop = now;
        int64_t units = 1;
        if (m_device.video) {
            // Computed from the frame count rather than by adding intervals, so rounding doesn't
            // build up: at 30 fps frames 1, 2 and 3 fall at 333333, 666667 and 1000000 after t0.
            // Real cameras are stamped with their arrival time.
            start = nominal ? t0 + static_cast<REFERENCE_TIME>(std::llround(count * 1e7 / rate)) : now;
            stop = start + static_cast<REFERENCE_TIME>(std::llround(1e7 / rate));
            if (paced) {
                /* A file is read at its frame rate, as the camcorder would send it. */
                while (!m_stopping && DS_MonotonicTime() - base < start)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        } else {
            // Audio time follows the number of samples, not arrival. At 48 kHz stereo a 4096-byte
            // packet holds 1024 sample frames and lasts 213333 units; each stop equals the next
            // start because both use the same formula.
            units = pkt->size / blockAlign;
            start = t0 + static_cast<REFERENCE_TIME>(count * 10000000 / sampleRate);
            stop = t0 + static_cast<REFERENCE_TIME>((count + units) * 10000000 / sampleRate);
        }
        std::vector<DS_MediaSample*> samples;
        writer.write(pkt, samples);
        // One packet may yield no sample or several, and all from one packet share its times. The
        // flag is tested again before each delivery, but the release happens regardless, or
        // samples would leak on a stop.
        for (DS_MediaSample* s : samples) {
            s->SetTime(start, stop);
            if (!m_stopping)
                m_pin->Deliver(s);
            s->Release();
        }
        // A packet that produced nothing doesn't advance the nominal clock, so the next sample
        // takes its place in time.
        if (!samples.empty())
            count += units;
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ctx);
    DS_FreeMediaType(&type);
}

} // namespace

HRESULT DS_CreateCaptureFilter(const DS_CaptureDevice& device, DS_Filter** filter)
{
    if (!filter)
        return E_POINTER;
    *filter = nullptr;
    // An unbindable test device fails before any filter is built, with the output already null.
    const int flags = DS_TestDeviceFlags(device);
    if (flags & DS_TEST_DEVICE_UNBINDABLE)
        return E_FAIL;
    *filter = new CaptureFilter(device, flags);
    return S_OK;
}

} // namespace ds
