/* DV camcorder capture filters: the DV support filter and the audio and
 * video capture filters with their pins. */
#include "CAP_DVFilter.h"
#include "OS_Log.h"

#include <cstring>

using namespace ds;

// Presents a DV camcorder as an audio and a video capture filter that share one support filter.
// The support filter finds or creates the camcorder source, the splitter and the decoder, puts
// them in the graph and connects source to splitter. Each capture filter lets the support filter
// join first, then connects its own input pin to the splitter's audio output or to the decoder's
// output. From there a sample enters the input pin, gets its media time from the owning filter and
// leaves through the output pin. Filters and input pins point at each other, so whichever goes
// first clears the other's pointer.
const GUID CAP_DVFilter::CLSID = {0x7C4DA581, 0xF964, 0x4803, {0xA3, 0x95, 0xAB, 0x62, 0x54, 0x67, 0x60, 0xF6}};
const GUID CAP_AudioCaptureFilter::CLSID = {0x44A3CEC6, 0x6161, 0x425A, {0xB6, 0xDF, 0xBA, 0x18, 0x47, 0x7B, 0x8E, 0xB6}};
const GUID CAP_VideoCaptureFilter::CLSID = {0xD85B72EA, 0x1E9B, 0x433B, {0xA5, 0xDF, 0x78, 0x29, 0xC4, 0xA4, 0xE6, 0x16}};

namespace {

// Both words may stand anywhere and in either order, but the match is case-sensitive. Joining uses
// this to recognise filters by name.
bool contains(const std::string& s, const char* a, const char* b)
{
    return s.find(a) != std::string::npos && s.find(b) != std::string::npos;
}

// Gives back the references that EnumPins handed out. A pin needed afterwards must get its own
// AddRef before this call; clearing the list prevents a second release.
void releaseAll(std::vector<DS_Pin*>& pins)
{
    for (DS_Pin* p : pins)
        p->Release();
    pins.clear();
}

/* Whether the pin offers a type of the major type; the last such type into *last when asked. */
bool offers(DS_Pin* pin, const GUID& major, AM_MEDIA_TYPE* last)
{
    bool found = false;
    // Each listed type owns a format block, so the loop runs to the end and frees every one
    // instead of stopping at the first match.
    std::vector<AM_MEDIA_TYPE> types = pin->mediaTypes();
    for (AM_MEDIA_TYPE& t : types) {
        if (t.majortype == major) {
            found = true;
            if (last) {
                // The previous match is freed before being overwritten, so *last must start zeroed
                // or hold a valid type. The copy belongs to the caller, who frees it.
                DS_FreeMediaType(last);
                DS_CopyMediaType(last, &t);
            }
        }
        DS_FreeMediaType(&t);
    }
    return found;
}

// Accepts a null filter, which spares callers a check before the DV parts exist. Callers release
// the pin they get.
DS_Pin* firstPin(DS_Filter* f, PIN_DIRECTION dir) { return f ? f->findPin(dir) : nullptr; }

/* Operations of the objects that only have to exist: all succeed, nothing changes. */
class DoNothing : public IAMAudioInputMixer, public IAMDroppedFrames, public ISpecifyPropertyPages {
public:
    HRESULT put_Enable(int) override { return S_OK; }
    HRESULT get_Enable(int* v) override { return zero(v); }
    HRESULT put_Mono(int) override { return S_OK; }
    HRESULT get_Mono(int* v) override { return zero(v); }
    HRESULT put_MixLevel(double) override { return S_OK; }
    HRESULT get_MixLevel(double* v) override { return zero(v); }
    HRESULT put_Pan(double) override { return S_OK; }
    HRESULT get_Pan(double* v) override { return zero(v); }
    HRESULT put_Loudness(int) override { return S_OK; }
    HRESULT get_Loudness(int* v) override { return zero(v); }
    HRESULT put_TrebleLevel(double) override { return S_OK; }
    HRESULT get_TrebleLevel(double* v) override { return zero(v); }
    HRESULT put_BassLevel(double) override { return S_OK; }
    HRESULT get_BassLevel(double* v) override { return zero(v); }
    HRESULT GetNumDropped(long* v) override { return zero(v); }
    HRESULT GetNumNotDropped(long* v) override { return zero(v); }
    // Zero entries are reported as copied, so the caller's array is left untouched.
    HRESULT GetDroppedInfo(long, long*, long* copied) override { return zero(copied); }
    HRESULT GetAverageFrameSize(long* v) override { return zero(v); }
    HRESULT GetPages(CAUUID* pages) override
    {
        // An empty list with no memory behind it, so the caller has nothing to free.
        if (pages)
            *pages = CAUUID{0, nullptr};
        return S_OK;
    }

private:
    /* The getters report zero rather than leave the caller's variable unset. */
    template <typename T> static HRESULT zero(T* v)
    {
        if (v)
            *v = T{};
        return S_OK;
    }
};

// One stateless instance with static lifetime serves every audio filter and pin that hands out
// these interfaces.
DoNothing g_doNothing;

} // namespace

/* ---- DV support filter ---- */

CAP_DVFilter::CAP_DVFilter() : DS_Filter("") {}

CAP_DVFilter::~CAP_DVFilter() { releaseFilters(); }

// Drops the references and clears the pointers, so a repeated call does nothing. It does not take
// the filters out of a graph; JoinFilterGraph does that first, while the pointers are still there.
void CAP_DVFilter::releaseFilters()
{
    for (DS_Filter** f : {&m_decoder, &m_source, &m_splitter}) {
        if (*f) {
            (*f)->Release();
            *f = nullptr;
        }
    }
}

// The array comes from the task allocator because, by COM convention, the caller frees it. If the
// allocation fails the count is set to 0, so the structure never claims an element it lacks.
HRESULT CAP_DVFilter::GetPages(CAUUID* pages)
{
    if (!pages)
        return E_POINTER;
    pages->pElems = static_cast<GUID*>(DS_TaskMemAlloc(sizeof(GUID)));
    if (!pages->pElems) {
        pages->cElems = 0;
        return E_OUTOFMEMORY;
    }
    pages->cElems = 1;
    pages->pElems[0] = CLSID_DVDecPropertiesPage;
    return S_OK;
}

// False means the interface is not one of the DV parts' or the part does not exist yet; *hr is
// then untouched and the caller goes on with its own lookup. True means the part was asked, and
// *hr holds its answer even if that is a failure.
bool CAP_DVFilter::queryPart(const GUID& iid, void** object, HRESULT* hr)
{
    DS_Filter* part = iid == IID_IIPDVDec ? m_decoder : iid == IID_IDVSplitter ? m_splitter : nullptr;
    if (!part)
        return false;
    *hr = part->QueryInterface(iid, object);
    return true;
}

// Returns the first capture device with an output pin offering DV video, plain or interleaved,
// with a DvInfo format. The caller owns the returned reference; devices that cannot be opened are
// skipped and those that do not match are released.
DS_Filter* CAP_DVFilter::findCamcorder()
{
    for (const DS_CaptureDevice& d : DS_ListCaptureDevices(DS_VIDEO_INPUT_DEVICES)) {
        DS_Filter* f = nullptr;
        if (DS_CreateCaptureFilter(d, &f) != S_OK || !f)
            continue;
        bool dv = false;
        std::vector<DS_Pin*> pins = f->EnumPins();
        for (DS_Pin* p : pins) {
            if (p->direction() != PINDIR_OUTPUT || dv)
                continue;
            std::vector<AM_MEDIA_TYPE> types = p->mediaTypes();
            for (AM_MEDIA_TYPE& t : types) {
                // Once dv is true it stays true, while the loop carries on so that the remaining
                // types are still freed.
                dv = dv || ((t.majortype == MEDIATYPE_Video || t.majortype == MEDIATYPE_Interleaved) &&
                            t.subtype == MEDIASUBTYPE_dvsd && t.formattype == FORMAT_DvInfo);
                DS_FreeMediaType(&t);
            }
        }
        releaseAll(pins);
        if (dv)
            return f;
        f->Release();
    }
    return nullptr;
}

// Called by both capture filters with their role as the name; anything other than "Audio" counts
// as video. A null graph means that role is leaving. The DV parts are set up for the first role to
// join and taken down when the last one leaves.
HRESULT CAP_DVFilter::JoinFilterGraph(DS_Graph* graph, const char* name)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (name && strcmp(name, "Audio") == 0)
        m_audioJoined = graph != nullptr;
    else
        m_videoJoined = graph != nullptr;
    DS_Graph* target = graph;
    // While either role is joined, the graph already in use stays the target. Audio joins and
    // builds the graph; video joins and finds it unchanged; audio leaves and video still holds it;
    // video leaves, the target becomes null and the parts are removed.
    if (m_joinedGraph && (m_audioJoined || m_videoJoined))
        target = m_joinedGraph;
    if (target == m_joinedGraph)
        return S_OK;
    if (!target) {
        DS_Graph* old = m_joinedGraph;
        m_joinedGraph = nullptr;
        // The filters leave the graph before releaseFilters clears the pointers needed to name
        // them.
        for (DS_Filter* f : {m_source, m_splitter, m_decoder})
            if (f && old)
                old->RemoveFilter(f);
        releaseFilters();
        return S_OK;
    }
    /* Filters of a camcorder graph built before are reused. */
    for (DS_Filter* f : target->EnumFilters()) {
        const std::string& n = f->name();
        DS_Filter** slot = nullptr;
        // The first match for a slot wins, and the order of the tests counts: a name with both DV
        // and Microsoft is taken as the source while that slot is empty.
        if (!m_source && contains(n, "DV", "Microsoft"))
            slot = &m_source;
        else if (!m_splitter && contains(n, "DV", "Splitter"))
            slot = &m_splitter;
        else if (!m_decoder && contains(n, "DV", "Decoder"))
            slot = &m_decoder;
        if (slot) {
            *slot = f; /* keeps EnumFilters' reference */
            continue;
        }
        f->Release();
    }
    // Recorded before anything is created, because afterwards a reused part looks the same as a
    // new one. Parts already in the graph must not be added again, nor removed if the join fails.
    const bool haveSource = m_source != nullptr, haveSplitter = m_splitter != nullptr, haveDecoder = m_decoder != nullptr;
    if (!m_source) {
        m_source = findCamcorder();
        if (!m_source) {
            // Splitter or decoder references picked up from the graph are given back; the filters
            // themselves stay in it.
            releaseFilters();
            return VFW_E_NO_CAPTURE_HARDWARE;
        }
    }
    HRESULT hr = S_OK;
    if (!m_splitter)
        hr = DS_CreateFilterByClsid(CLSID_DVSplitter, &m_splitter);
    if (hr == S_OK && !m_decoder)
        hr = DS_CreateFilterByClsid(CLSID_DVVideoCodec, &m_decoder);
    std::vector<DS_Filter*> added;
    // Does nothing once hr holds a failure, so the three calls below can follow one another and
    // the first error is the one returned. What was really added is noted for the undo step.
    auto add = [&](bool had, DS_Filter* f, const char* as) {
        if (hr < 0 || had)
            return;
        hr = target->AddFilter(f, as);
        if (hr >= 0)
            added.push_back(f);
    };
    add(haveSource, m_source, "DV Source");
    add(haveSplitter, m_splitter, "DV Splitter");
    add(haveDecoder, m_decoder, "DV Decoder");
    if (hr >= 0) {
        DS_Pin* out = nullptr;
        std::vector<DS_Pin*> pins = m_source->EnumPins();
        for (DS_Pin* p : pins)
            if (!out && p->direction() == PINDIR_OUTPUT && offers(p, MEDIATYPE_Interleaved, nullptr)) {
                out = p;
                // The pin gets its own reference because releaseAll drops the one from the
                // enumeration before the connection is made.
                out->AddRef();
            }
        releaseAll(pins);
        if (!out) {
            hr = VFW_E_NO_CAPTURE_HARDWARE;
        } else {
            DS_Pin* in = firstPin(m_splitter, PINDIR_INPUT);
            // In a reused graph the splitter may already be fed, and that connection is kept. A
            // splitter without an input pin gives E_UNEXPECTED.
            hr = in ? (in->isConnected() ? S_OK : target->ConnectDirect(out, in, nullptr)) : E_UNEXPECTED;
            if (in)
                in->Release();
            out->Release();
        }
    }
    // Only filters added by this call are removed from the graph; reused ones stay there and
    // merely lose the references taken here.
    if (hr < 0) {
        /* Nothing of a failed join stays in the graph. */
        for (DS_Filter* f : added)
            target->RemoveFilter(f);
        releaseFilters();
        return hr;
    }
    // Set only after every step has succeeded, so a failed join does not make a later one believe
    // the parts are in place.
    m_joinedGraph = target;
    return S_OK;
}

/* ---- Audio capture filter and pins ---- */

class CAP_AudioInputPin : public DS_InputPin {
public:
    CAP_AudioInputPin(CAP_AudioCaptureFilter* f) : DS_InputPin(f, "AudioInput"), m_f(f) {}
    ~CAP_AudioInputPin() override
    {
        // Tells the filter that its input pin is gone. After detach the pointer is null and a pin
        // that outlives the filter skips this.
        if (m_f)
            m_f->clearInputPin();
    }
    const char* QueryId() const { return "In"; }
    HRESULT QueryInternalConnections() const { return E_NOTIMPL; }
    // CheckInputType reports a rejection as an error code; QueryAccept turns that into S_FALSE, a
    // plain no.
    HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) override { return m_f->CheckInputType(mt) == S_OK ? S_OK : S_FALSE; }
    HRESULT Receive(DS_MediaSample* s) override
    {
        if (!s)
            return E_POINTER;
        // A stopped filter answers with an error here, whereas the video pin drops such a sample
        // and reports success.
        if (m_f->state() == State_Stopped)
            return VFW_E_WRONG_STATE;
        return m_f->receive(s);
    }
    HRESULT EndOfStream() override;
    void detach() { m_f = nullptr; }

private:
    CAP_AudioCaptureFilter* m_f;
};

class CAP_AudioOutputPin : public DS_OutputPin, public IAMStreamConfig, public IKsPropertySet, public IAMBufferNegotiation {
public:
    CAP_AudioOutputPin(CAP_AudioCaptureFilter* f) : DS_OutputPin(f, "AudioOutput"), m_f(f)
    {
        // Starting values only; SuggestAllocatorProperties replaces the whole set.
        m_props = ALLOCATOR_PROPERTIES{5333, 4, 1, 0};
    }
    ~CAP_AudioOutputPin() override { DS_FreeMediaType(&m_current); }
    const char* QueryId() const { return "AudioOutput"; }
    HRESULT QueryInternalConnections() const { return E_NOTIMPL; }
    HRESULT QueryInterface(const GUID& iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        // Each interface is a separate base with its own address inside the object, so the pointer
        // must be cast to that base before it becomes void*. The mixer interface is answered by
        // the shared do-nothing object, and unlisted ones go to the base class.
        if (iid == IID_IAMStreamConfig)
            *object = static_cast<IAMStreamConfig*>(this);
        else if (iid == IID_IKsPropertySet)
            *object = static_cast<IKsPropertySet*>(this);
        else if (iid == IID_IAMBufferNegotiation)
            *object = static_cast<IAMBufferNegotiation*>(this);
        else if (iid == IID_IAMAudioInputMixer)
            *object = static_cast<IAMAudioInputMixer*>(&g_doNothing);
        else
            return DS_OutputPin::QueryInterface(iid, object);
        return S_OK;
    }
    /* The upstream (splitter audio) pin's types, once the input is connected. */
    std::vector<AM_MEDIA_TYPE> mediaTypes() override
    {
        std::vector<AM_MEDIA_TYPE> types;
        // Asking for types has a side effect: it may connect the input pin to the splitter first.
        // An empty list is what the caller sees when that fails.
        if (m_f->connectInputFromSplitter() != S_OK)
            return types;
        DS_Pin* in = m_f->inputPin();
        DS_Pin* up = nullptr;
        if (in && in->ConnectedTo(&up) == S_OK) {
            types = up->mediaTypes();
            up->Release();
        }
        return types;
    }

    // The format is dictated by what the splitter delivers, so every request is refused; the error
    // only tells whether the input is connected.
    HRESULT SetFormat(const AM_MEDIA_TYPE*) override
    {
        DS_Pin* in = m_f->inputPin();
        return in && in->isConnected() ? E_FAIL : VFW_E_NOT_CONNECTED;
    }
    HRESULT GetFormat(AM_MEDIA_TYPE** mt) override
    {
        if (!mt)
            return E_POINTER;
        *mt = nullptr;
        AM_MEDIA_TYPE t{};
        const HRESULT hr = m_f->GetMediaType(0, &t);
        if (hr != S_OK)
            return hr;
        // The cached type is replaced only when the filter's type differs. The caller gets a
        // separate copy of the cache and has to free it.
        if (!DS_MediaTypesEqual(&t, &m_current)) {
            DS_FreeMediaType(&m_current);
            DS_CopyMediaType(&m_current, &t);
        }
        DS_FreeMediaType(&t);
        *mt = DS_CreateMediaType(&m_current);
        return *mt ? S_OK : E_OUTOFMEMORY;
    }
    // Zero capabilities with a success code tells callers there is nothing to list, which fits
    // GetStreamCaps being unimplemented.
    HRESULT GetNumberOfCapabilities(int* count, int* size) override
    {
        if (!count || !size)
            return E_POINTER;
        *count = 0;
        *size = 0;
        return S_OK;
    }
    HRESULT GetStreamCaps(int, AM_MEDIA_TYPE**, uint8_t*) override { return E_NOTIMPL; }

    HRESULT Set(const GUID&, uint32_t, void*, uint32_t, void*, uint32_t) override { return E_NOTIMPL; }
    // Answers the pin category query with the capture category, by which applications recognise
    // this as a capture pin.
    HRESULT Get(const GUID& set, uint32_t id, void*, uint32_t, void* data, uint32_t len, uint32_t* returned) override
    {
        return DS_KsGetPinCategory(PIN_CATEGORY_CAPTURE, set, id, data, len, returned);
    }
    HRESULT QuerySupported(const GUID& set, uint32_t id, uint32_t* support) override
    {
        return DS_KsQueryPinCategory(set, id, support);
    }

    HRESULT SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES* props) override
    {
        if (!props)
            return E_POINTER;
        // The suggestion is only stored, to be handed back by GetAllocatorProperties.
        m_props = *props;
        return S_OK;
    }
    HRESULT GetAllocatorProperties(ALLOCATOR_PROPERTIES* props) override
    {
        if (!props)
            return E_POINTER;
        *props = m_props;
        return S_OK;
    }

private:
    CAP_AudioCaptureFilter* m_f;
    AM_MEDIA_TYPE m_current{};
    ALLOCATOR_PROPERTIES m_props;
};

// Passes the end of the stream on to the output pin. Both checks are needed, since the pin may
// have been detached and the filter may have no output.
HRESULT CAP_AudioInputPin::EndOfStream()
{
    if (m_f && m_f->outputPin())
        m_f->outputPin()->DeliverEndOfStream();
    return S_OK;
}

// Creates both pins at once and takes a reference on the support filter, which in turn is told of
// this filter through setAudioFilter. The destructor undoes both.
CAP_AudioCaptureFilter::CAP_AudioCaptureFilter(const char* deviceName, CAP_DVFilter* dvFilter)
    : DS_Filter(deviceName ? deviceName : ""), m_dvFilter(dvFilter)
{
    m_input = new CAP_AudioInputPin(this);
    m_output = new CAP_AudioOutputPin(this);
    addPin(m_input);
    addPin(m_output);
    if (m_dvFilter) {
        m_dvFilter->AddRef();
        m_dvFilter->setAudioFilter(this);
    }
}

CAP_AudioCaptureFilter::~CAP_AudioCaptureFilter()
{
    // The input pin is detached first because it may outlive the filter, and its destructor would
    // otherwise call back into an object that is gone.
    if (m_input)
        m_input->detach();
    m_input = nullptr;
    DS_DeleteMediaType(m_accepted);
    if (m_dvFilter) {
        // The support filter's pointer to this filter is cleared before the reference is dropped,
        // after which the support filter may no longer exist.
        m_dvFilter->setAudioFilter(nullptr);
        m_dvFilter->Release();
    }
}

DS_Pin* CAP_AudioCaptureFilter::GetPin(int n)
{
    if (n == 0)
        return m_input;
    if (n == 1)
        return m_output;
    return nullptr;
}

// Looks in three places in turn: the shared do-nothing object, the DV parts of the support filter,
// then the base class. The property pages reported here are therefore always an empty list.
HRESULT CAP_AudioCaptureFilter::QueryInterface(const GUID& iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (iid == IID_IAMAudioInputMixer) {
        *object = static_cast<IAMAudioInputMixer*>(&g_doNothing);
        return S_OK;
    }
    if (iid == IID_IAMDroppedFrames) {
        *object = static_cast<IAMDroppedFrames*>(&g_doNothing);
        return S_OK;
    }
    if (iid == IID_ISpecifyPropertyPages) {
        *object = static_cast<ISpecifyPropertyPages*>(&g_doNothing);
        return S_OK;
    }
    HRESULT hr = S_OK;
    if (m_dvFilter && m_dvFilter->queryPart(iid, object, &hr))
        return hr;
    return DS_Filter::QueryInterface(iid, object);
}

HRESULT CAP_AudioCaptureFilter::JoinFilterGraph(DS_Graph* graph, const char* name)
{
    // Without a support filter there is nothing to capture from, so only leaving a graph can
    // succeed.
    if (!m_dvFilter)
        return graph ? E_UNEXPECTED : S_OK;
    // Comes first because the splitter, whose audio pin is looked up next, is only available once
    // the support filter has joined.
    HRESULT hr = m_dvFilter->JoinFilterGraph(graph, "Audio");
    if (hr < 0)
        return hr;
    DS_Pin* audioPin = nullptr;
    if (graph && m_dvFilter->getSplitter()) {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        AM_MEDIA_TYPE last{};
        std::vector<DS_Pin*> pins = m_dvFilter->getSplitter()->EnumPins();
        // The loop does not stop at a match, so with several audio outputs the last one is used,
        // together with the last audio type it offers.
        for (DS_Pin* p : pins)
            if (p->direction() == PINDIR_OUTPUT && offers(p, MEDIATYPE_Audio, &last))
                audioPin = p;
        if (audioPin) {
            // Done before releaseAll so that the chosen pin stays alive until it is connected
            // further down.
            audioPin->AddRef();
            DS_DeleteMediaType(m_accepted);
            m_accepted = DS_CreateMediaType(&last);
        }
        DS_FreeMediaType(&last);
        releaseAll(pins);
    }
    hr = DS_Filter::JoinFilterGraph(graph, name);
    if (audioPin) {
        {
            std::lock_guard<std::recursive_mutex> g(m_lock);
            if (m_accepted) {
                // These fields are set before connecting, because m_accepted is both the type
                // proposed in the connection and the one CheckInputType compares against.
                m_accepted->bFixedSizeSamples = 1;
                m_accepted->lSampleSize = 4;
            }
        }
        // The outcome does not affect the result of the join. If the input stays unconnected,
        // connectInputFromSplitter tries again when the output pin is asked for its types.
        if (!audioPin->isConnected() && m_input && m_accepted)
            graph->ConnectDirect(audioPin, m_input, m_accepted);
        audioPin->Release();
    }
    return hr;
}

// Prefers the type of the existing connection and otherwise searches the splitter's outputs, where
// the last audio type found wins. *mt is overwritten without being freed, so it should come in
// empty; on success the caller frees it.
HRESULT CAP_AudioCaptureFilter::GetMediaType(int, AM_MEDIA_TYPE* mt)
{
    if (!mt)
        return E_POINTER;
    if (m_input && m_input->ConnectionMediaType(mt) == S_OK)
        return S_OK;
    *mt = AM_MEDIA_TYPE{};
    if (!m_dvFilter || !m_dvFilter->getSplitter())
        return VFW_E_NOT_CONNECTED;
    bool found = false;
    std::vector<DS_Pin*> pins = m_dvFilter->getSplitter()->EnumPins();
    for (DS_Pin* p : pins)
        if (p->direction() == PINDIR_OUTPUT && offers(p, MEDIATYPE_Audio, mt))
            found = true;
    releaseAll(pins);
    return found ? S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT CAP_AudioCaptureFilter::CheckInputType(const AM_MEDIA_TYPE* mt)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // Until a join has found an audio type any type passes, even null; afterwards only an equal
    // one does.
    if (!m_accepted)
        return S_OK;
    if (!mt || !DS_MediaTypesEqual(mt, m_accepted))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

namespace {

// A null grant means there is nothing to compare yet and passes. Otherwise the allocator may give
// more than requested but not less: a request for 2 buffers with 1 granted fails.
HRESULT checkGranted(const ALLOCATOR_PROPERTIES* request, const ALLOCATOR_PROPERTIES* granted)
{
    if (granted && (granted->cBuffers < request->cBuffers || granted->cbBuffer < request->cbBuffer))
        return E_FAIL;
    return S_OK;
}

} // namespace

HRESULT CAP_AudioCaptureFilter::DecideBufferSize(const ALLOCATOR_PROPERTIES* upstream, ALLOCATOR_PROPERTIES* request,
                                                 const ALLOCATOR_PROPERTIES* granted)
{
    if (!request)
        return E_POINTER;
    const ALLOCATOR_PROPERTIES up = upstream ? *upstream : ALLOCATOR_PROPERTIES{1, 1, 1, 0};
    // Takes over the upstream sizes but raises each to at least 1. An upstream of 0 buffers of
    // 4096 bytes with alignment 0 becomes 1 buffer of 4096 bytes with alignment 1.
    request->cBuffers = up.cBuffers > 0 ? up.cBuffers : 1;
    request->cbBuffer = up.cbBuffer > 0 ? up.cbBuffer : 1;
    request->cbAlign = up.cbAlign > 0 ? up.cbAlign : 1;
    request->cbPrefix = 0;
    return checkGranted(request, granted);
}

// Offers each audio type of each free splitter output to the input pin until one connects. An
// input that is already connected counts as success, so the call may be repeated.
HRESULT CAP_AudioCaptureFilter::connectInputFromSplitter()
{
    if (!m_input)
        return VFW_E_NOT_CONNECTED;
    if (m_input->isConnected())
        return S_OK;
    if (!m_dvFilter || !m_dvFilter->getSplitter() || !graph())
        return VFW_E_NOT_CONNECTED;
    std::vector<DS_Pin*> pins = m_dvFilter->getSplitter()->EnumPins();
    for (DS_Pin* p : pins) {
        if (p->direction() != PINDIR_OUTPUT || p->isConnected() || m_input->isConnected())
            continue;
        std::vector<AM_MEDIA_TYPE> types = p->mediaTypes();
        for (AM_MEDIA_TYPE& t : types) {
            // Testing the connection here instead of leaving the loop ensures that the remaining
            // types are still freed.
            if (t.majortype == MEDIATYPE_Audio && !m_input->isConnected())
                graph()->ConnectDirect(p, m_input, &t);
            DS_FreeMediaType(&t);
        }
    }
    releaseAll(pins);
    return m_input->isConnected() ? S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT CAP_AudioCaptureFilter::Pause()
{
    // The count restarts only from the stopped state, so pausing a running filter and resuming
    // keeps the media times continuous.
    if (state() == State_Stopped) {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        m_position = 0;
    }
    return DS_Filter::Pause();
}

HRESULT CAP_AudioCaptureFilter::Run(REFERENCE_TIME start)
{
    if (state() == State_Stopped) {
        /* The graph runs a stopped filter without pausing it first. */
        std::lock_guard<std::recursive_mutex> g(m_lock);
        m_position = 0;
    }
    AM_MEDIA_TYPE mt{};
    if (GetMediaType(0, &mt) == S_OK && mt.pbFormat && mt.cbFormat >= sizeof(WAVEFORMATEX)) {
        WAVEFORMATEX wf{};
        memcpy(&wf, mt.pbFormat, sizeof wf);
        std::lock_guard<std::recursive_mutex> g(m_lock);
        // Bytes per audio frame over all channels: 16 bits and 2 channels give 16 * 2 / 8 = 4.
        // Without a usable type, or with a block shorter than WAVEFORMATEX, the previous value
        // stays.
        m_blockSize = wf.wBitsPerSample * wf.nChannels / 8;
    }
    DS_FreeMediaType(&mt);
    return DS_Filter::Run(start);
}

// Stamps media time in audio frames, each sample starting where the last one ended. With 4-byte
// blocks, 1920 bytes are 480 frames, so the first sample gets 0 to 480 and the next 480 to 960.
HRESULT CAP_AudioCaptureFilter::Transform(DS_MediaSample* sample)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    /* An unknown block size stamps an empty range rather than divide by zero. */
    const int64_t n = m_blockSize > 0 ? sample->GetActualDataLength() / m_blockSize : 0;
    sample->SetMediaTime(m_position, m_position + n);
    m_position += n;
    return S_OK;
}

// Called by the input pin for each sample. The stamp goes on before delivery so that downstream
// sees it; without an output pin the sample is consumed and counts as success.
HRESULT CAP_AudioCaptureFilter::receive(DS_MediaSample* sample)
{
    const HRESULT hr = Transform(sample);
    if (hr != S_OK)
        return hr;
    return m_output ? m_output->Deliver(sample) : S_OK;
}

/* ---- Video capture filter and pins ---- */

class CAP_VideoInputPin : public DS_InputPin {
public:
    CAP_VideoInputPin(CAP_VideoCaptureFilter* f) : DS_InputPin(f, "Video Input"), m_f(f) {}
    ~CAP_VideoInputPin() override
    {
        if (m_f)
            m_f->clearInputPin();
    }
    const char* QueryId() const { return "In"; }
    HRESULT QueryInternalConnections() const { return E_NOTIMPL; }
    HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) override
    {
        return mt && mt->majortype == MEDIATYPE_Video && mt->subtype == MEDIASUBTYPE_RGB24 ? S_OK : S_FALSE;
    }
    HRESULT Receive(DS_MediaSample* s) override
    {
        /* A sample the pin cannot take is dropped quietly. */
        if (!s || m_f->state() == State_Stopped)
            return S_OK;
        return m_f->receive(s);
    }
    HRESULT EndOfStream() override
    {
        if (DS_Pin* out = m_f->GetPin(1))
            out->DeliverEndOfStream();
        return S_OK;
    }
    void detach() { m_f = nullptr; }

private:
    CAP_VideoCaptureFilter* m_f;
};

class CAP_VideoOutputPin : public DS_OutputPin, public IAMStreamConfig, public IKsPropertySet {
public:
    CAP_VideoOutputPin(CAP_VideoCaptureFilter* f) : DS_OutputPin(f, "Video Output"), m_f(f) {}
    ~CAP_VideoOutputPin() override
    {
        // Clears the filter's pointer to this pin, unless the filter went first and has already
        // called detach.
        if (m_f)
            m_f->clearOutputPin();
        DS_FreeMediaType(&m_current);
        DS_FreeMediaType(&m_alternative);
    }
    /* The filter is going: the pin may outlive it in a connection. */
    void detach() { m_f = nullptr; }
    const char* QueryId() const { return "Video Output"; }
    HRESULT QueryInternalConnections() const { return E_NOTIMPL; }
    HRESULT QueryInterface(const GUID& iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (iid == IID_IAMStreamConfig) {
            *object = static_cast<IAMStreamConfig*>(this);
            return S_OK;
        }
        if (iid == IID_IKsPropertySet) {
            *object = static_cast<IKsPropertySet*>(this);
            return S_OK;
        }
        // These two belong to the support filter's side, so the request goes to the capture
        // filter, which knows how to reach it.
        if (iid == IID_ISpecifyPropertyPages || iid == IID_IIPDVDec)
            return m_f->QueryInterface(iid, object);
        return DS_OutputPin::QueryInterface(iid, object);
    }
    /* Connections are offered the alternative type only. */
    std::vector<AM_MEDIA_TYPE> mediaTypes() override
    {
        std::vector<AM_MEDIA_TYPE> types;
        std::lock_guard<std::mutex> g(m_typeLock);
        if (refresh() != S_OK)
            return types;
        AM_MEDIA_TYPE t{};
        // A deep copy, so the caller can free it without touching the cached alternative.
        DS_CopyMediaType(&t, &m_alternative);
        types.push_back(t);
        return types;
    }
    /* The current type or the alternative; remembers which one was taken. */
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt)
    {
        std::lock_guard<std::mutex> g(m_typeLock);
        refresh();
        // The current type is tested first, so when both are equal, as they are unless the header
        // was converted, the choice counts as current.
        if (DS_MediaTypesEqual(mt, &m_current)) {
            m_tookAlternative = false;
            return S_OK;
        }
        if (DS_MediaTypesEqual(mt, &m_alternative)) {
            m_tookAlternative = true;
            return S_OK;
        }
        return VFW_E_TYPE_NOT_ACCEPTED;
    }

    HRESULT SetFormat(const AM_MEDIA_TYPE* mt) override
    {
        if (!mt)
            return E_POINTER;
        std::lock_guard<std::mutex> g(m_typeLock);
        if (m_current.majortype == GUID_NULL)
            refresh();
        // Only a type equal to the current one is accepted, so this call can confirm the format
        // but not change it.
        if (!DS_MediaTypesEqual(mt, &m_current))
            return E_FAIL;
        AM_MEDIA_TYPE copy{};
        DS_CopyMediaType(&copy, mt);
        DS_FreeMediaType(&m_current);
        m_current = copy;
        return S_OK;
    }
    HRESULT GetFormat(AM_MEDIA_TYPE** mt) override
    {
        if (!mt)
            return E_POINTER;
        *mt = nullptr;
        std::lock_guard<std::mutex> g(m_typeLock);
        const HRESULT hr = refresh();
        if (hr != S_OK)
            return hr;
        *mt = DS_CreateMediaType(&m_current);
        return *mt ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT GetNumberOfCapabilities(int* count, int* size) override
    {
        // Unlike the audio pin this reports E_NOTIMPL, yet still zeroes whichever outputs were
        // passed.
        if (count)
            *count = 0;
        if (size)
            *size = 0;
        return E_NOTIMPL;
    }
    HRESULT GetStreamCaps(int, AM_MEDIA_TYPE**, uint8_t*) override { return E_NOTIMPL; }

    HRESULT Set(const GUID&, uint32_t, void*, uint32_t, void*, uint32_t) override { return E_NOTIMPL; }
    HRESULT Get(const GUID& set, uint32_t id, void*, uint32_t, void* data, uint32_t len, uint32_t* returned) override
    {
        return DS_KsGetPinCategory(PIN_CATEGORY_CAPTURE, set, id, data, len, returned);
    }
    HRESULT QuerySupported(const GUID& set, uint32_t id, uint32_t* support) override
    {
        return DS_KsQueryPinCategory(set, id, support);
    }
    bool tookAlternative() const { return m_tookAlternative; }

private:
    /* Current and alternative from the filter's type when unset or changed; caller holds m_typeLock. */
    HRESULT refresh()
    {
        AM_MEDIA_TYPE t{};
        const HRESULT hr = m_f->GetMediaType(0, &t);
        if (hr != S_OK)
            return hr;
        if (m_current.majortype != GUID_NULL && DS_MediaTypesEqual(&t, &m_current)) {
            DS_FreeMediaType(&t);
            return S_OK;
        }
        DS_FreeMediaType(&m_current);
        // The structure is assigned, not deep-copied, so m_current takes over t's format block and
        // t must not be freed on this path.
        m_current = t;
        DS_FreeMediaType(&m_alternative);
        DS_CopyMediaType(&m_alternative, &m_current);
        if (m_current.formattype == FORMAT_VideoInfo2 && m_current.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
            /* The plain video-info header of the same picture. */
            const VIDEOINFOHEADER2* v2 = reinterpret_cast<const VIDEOINFOHEADER2*>(m_current.pbFormat);
            // Carries over the fields both headers share; those that only VIDEOINFOHEADER2 has are
            // dropped. A downstream filter that knows only the plain header can then still
            // connect.
            VIDEOINFOHEADER v{};
            v.rcSource = v2->rcSource;
            v.rcTarget = v2->rcTarget;
            v.dwBitRate = v2->dwBitRate;
            v.dwBitErrorRate = v2->dwBitErrorRate;
            v.AvgTimePerFrame = v2->AvgTimePerFrame;
            v.bmiHeader = v2->bmiHeader;
            free(m_alternative.pbFormat);
            m_alternative.formattype = FORMAT_VideoInfo;
            m_alternative.cbFormat = sizeof v;
            m_alternative.pbFormat = static_cast<uint8_t*>(malloc(sizeof v));
            if (m_alternative.pbFormat)
                memcpy(m_alternative.pbFormat, &v, sizeof v);
            else
                m_alternative.cbFormat = 0;
        }
        return S_OK;
    }

    CAP_VideoCaptureFilter* m_f;
    std::mutex m_typeLock; /* guards m_current, m_alternative */
    AM_MEDIA_TYPE m_current{};
    AM_MEDIA_TYPE m_alternative{};
    // Set by the last successful CheckMediaType; a rejected type leaves it as it was.
    bool m_tookAlternative = false;
};

CAP_VideoCaptureFilter::CAP_VideoCaptureFilter(const char* deviceName, CAP_DVFilter* dvFilter)
    : DS_Filter(deviceName ? deviceName : ""), m_dvFilter(dvFilter)
{
    if (m_dvFilter) {
        m_dvFilter->AddRef();
        m_dvFilter->setVideoFilter(this);
    }
    /* Every pin enumeration asks for both pins, so they exist from the start. */
    makePins();
}

CAP_VideoCaptureFilter::~CAP_VideoCaptureFilter()
{
    // Both pins are detached here, since either may live on in a connection and would otherwise
    // reach back into the destroyed filter.
    if (m_input)
        m_input->detach();
    m_input = nullptr;
    if (m_output)
        m_output->detach();
    m_output = nullptr;
    if (m_dvFilter) {
        m_dvFilter->setVideoFilter(nullptr);
        m_dvFilter->Release();
    }
}

void CAP_VideoCaptureFilter::makePins()
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // Repeated calls change nothing. Testing the pin list as well means that an input pin that has
    // gone is not replaced while the list still holds pins.
    if (!m_input && m_pins.empty()) {
        m_input = new CAP_VideoInputPin(this);
        m_output = new CAP_VideoOutputPin(this);
        addPin(m_input);
        addPin(m_output);
    }
}

DS_Pin* CAP_VideoCaptureFilter::GetPin(int n)
{
    makePins();
    if (n == 0)
        return m_input;
    if (n == 1)
        return m_output;
    return nullptr;
}

HRESULT CAP_VideoCaptureFilter::QueryInterface(const GUID& iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // Answered by the filter itself, which keeps frame counters; the audio filter hands out the
    // do-nothing object instead.
    if (iid == IID_IAMDroppedFrames) {
        *object = static_cast<IAMDroppedFrames*>(this);
        return S_OK;
    }
    // The support filter supplies the pages, so the video filter shows the DV decoder's property
    // page.
    if (iid == IID_ISpecifyPropertyPages && m_dvFilter) {
        *object = m_dvFilter->getPropertyPages();
        return S_OK;
    }
    HRESULT hr = S_OK;
    if (m_dvFilter && m_dvFilter->queryPart(iid, object, &hr))
        return hr;
    return DS_Filter::QueryInterface(iid, object);
}

// Builds the chain in order: support filter, this filter, splitter to decoder, then decoder to the
// input pin. Connections that already exist are left alone.
HRESULT CAP_VideoCaptureFilter::JoinFilterGraph(DS_Graph* graph, const char* name)
{
    if (!m_dvFilter)
        return graph ? E_UNEXPECTED : S_OK;
    HRESULT hr = m_dvFilter->JoinFilterGraph(graph, "Video");
    if (hr < 0)
        return hr;
    makePins();
    hr = DS_Filter::JoinFilterGraph(graph, name);
    // Leaving a graph ends here, as there is nothing to connect.
    if (hr < 0 || !graph)
        return hr;
    DS_Filter* splitter = m_dvFilter->getSplitter();
    DS_Filter* decoder = m_dvFilter->getDecoder();
    DS_Pin* videoOut = nullptr;
    if (splitter) {
        std::vector<DS_Pin*> pins = splitter->EnumPins();
        for (DS_Pin* p : pins)
            if (!videoOut && p->direction() == PINDIR_OUTPUT && offers(p, MEDIATYPE_Video, nullptr)) {
                videoOut = p;
                videoOut->AddRef();
            }
        releaseAll(pins);
    }
    if (!videoOut)
        return VFW_E_NOT_CONNECTED;
    DS_Pin* decIn = firstPin(decoder, PINDIR_INPUT);
    if (!decIn) {
        videoOut->Release();
        return E_UNEXPECTED;
    }
    if (!decIn->isConnected())
        graph->ConnectDirect(videoOut, decIn, nullptr);
    decIn->Release();
    videoOut->Release();
    DS_Pin* decOut = firstPin(decoder, PINDIR_OUTPUT);
    if (decOut && m_input && !m_input->isConnected()) {
        std::vector<AM_MEDIA_TYPE> offered = decOut->mediaTypes();
        // Tried in order of preference, ending with the first that connects. If the decoder does
        // not offer a subtype, type stays null and the connection is attempted without prescribing
        // one.
        for (const GUID& sub : {MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB32, MEDIASUBTYPE_UYVY}) {
            const AM_MEDIA_TYPE* type = nullptr;
            for (const AM_MEDIA_TYPE& t : offered)
                if (!type && t.subtype == sub)
                    type = &t;
            if (graph->ConnectDirect(decOut, m_input, type) == S_OK)
                break;
        }
        // Freed only after the attempts, because type points into this list.
        for (AM_MEDIA_TYPE& t : offered)
            DS_FreeMediaType(&t);
    }
    if (decOut)
        decOut->Release();
    // This is the result of the base class join; an input pin left unconnected does not turn it
    // into a failure.
    return hr;
}

HRESULT CAP_VideoCaptureFilter::GetMediaType(int, AM_MEDIA_TYPE* mt)
{
    if (!mt)
        return E_POINTER;
    if (m_input && m_input->ConnectionMediaType(mt) == S_OK)
        return S_OK;
    *mt = AM_MEDIA_TYPE{};
    DS_Pin* decOut = m_dvFilter ? firstPin(m_dvFilter->getDecoder(), PINDIR_OUTPUT) : nullptr;
    if (!decOut)
        return VFW_E_NOT_CONNECTED;
    std::vector<AM_MEDIA_TYPE> offered = decOut->mediaTypes();
    decOut->Release();
    bool found = false;
    // Preference is the outer loop, so RGB24 wins even if the decoder lists RGB32 first. This is
    // the order used when connecting, which keeps the type reported beforehand in line with the
    // first one tried.
    for (const GUID& sub : {MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB32, MEDIASUBTYPE_UYVY})
        for (const AM_MEDIA_TYPE& t : offered)
            if (!found && t.subtype == sub) {
                DS_CopyMediaType(mt, &t);
                found = true;
            }
    for (AM_MEDIA_TYPE& t : offered)
        DS_FreeMediaType(&t);
    return found ? S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT CAP_VideoCaptureFilter::DecideBufferSize(ALLOCATOR_PROPERTIES* request, const ALLOCATOR_PROPERTIES* granted)
{
    if (!request)
        return E_POINTER;
    AM_MEDIA_TYPE mt{};
    // The buffer size comes from the type agreed on the output pin, so this fails until that pin
    // is connected.
    if (!m_output || m_output->ConnectionMediaType(&mt) != S_OK)
        return VFW_E_NOT_CONNECTED;
    /* Two buffers of one picture each: one filled while the other travels. */
    request->cBuffers = 2;
    // One whole picture: 720 by 576 in RGB24 is 1244160 bytes, so the two buffers take 2488320.
    request->cbBuffer = static_cast<int32_t>(mt.lSampleSize);
    request->cbAlign = 1;
    request->cbPrefix = 0;
    DS_FreeMediaType(&mt);
    return checkGranted(request, granted);
}

HRESULT CAP_VideoCaptureFilter::Pause()
{
    // Counting starts over only when leaving the stopped state; a pause in the middle of a capture
    // keeps the numbers going. Run repeats this for a filter started without a pause.
    if (state() == State_Stopped) {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        m_frames = 0;
        m_dropped = 0;
    }
    return DS_Filter::Pause();
}

HRESULT CAP_VideoCaptureFilter::Run(REFERENCE_TIME start)
{
    if (state() == State_Stopped) {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        m_frames = 0;
        m_dropped = 0;
    }
    return DS_Filter::Run(start);
}

HRESULT CAP_VideoCaptureFilter::Transform(DS_MediaSample* sample)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // Media time counts frames here, one for each sample: the first gets 0 to 1, the second 1 to
    // 2.
    sample->SetMediaTime(m_frames, m_frames + 1);
    ++m_frames;
    return S_OK;
}

// Stamps first and delivers second, as on the audio side; a missing output pin counts as success.
HRESULT CAP_VideoCaptureFilter::receive(DS_MediaSample* sample)
{
    const HRESULT hr = Transform(sample);
    if (hr != S_OK)
        return hr;
    return m_output ? m_output->Deliver(sample) : S_OK;
}

HRESULT CAP_VideoCaptureFilter::GetNumDropped(long* dropped)
{
    if (!dropped)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    *dropped = m_dropped;
    return S_OK;
}

HRESULT CAP_VideoCaptureFilter::GetNumNotDropped(long* notDropped)
{
    if (!notDropped)
        return E_POINTER;
    // Both counters are read under the lock that Transform and the resets hold, so the difference
    // belongs to a single moment.
    std::lock_guard<std::recursive_mutex> g(m_lock);
    *notDropped = static_cast<long>(m_frames - m_dropped);
    return S_OK;
}
