/* Filter wrappers of the capture graph. */
#include "CAP_Filter.h"
#include "CAP_DSUtils.h"
#include "OS_Log.h"

#include <cstring>

using namespace ds;

namespace {

const char kFilterCategory[] = "CAP_Filter";

// Serves as the deleter of the shared media types, matching DS_CreateMediaType.
void deleteType(AM_MEDIA_TYPE* mt) { DS_DeleteMediaType(mt); }

} // namespace

CAP_Filter::CAP_Filter() = default;

// The wrapper holds one reference on each pin and on the filter, and gives the pins back before
// the filter they belong to.
CAP_Filter::~CAP_Filter()
{
    if (m_inputPin)
        m_inputPin->Release();
    if (m_outputPin)
        m_outputPin->Release();
    if (m_filter)
        m_filter->Release();
}

// The answer for filters without a dialog of their own; CAP_Crossbar has its own version.
OS_Error CAP_Filter::showDialog(int) { return OS_ERR_INTERNAL; }

// A null clock is passed on too, which in DirectShow makes the filter run without one.
OS_Error CAP_Filter::setSyncSource(DS_ReferenceClock* clock)
{
    if (!m_filter || m_filter->SetSyncSource(clock) != S_OK)
        return OS_ERR_INTERNAL;
    return OS_ERR_NONE;
}

// Keeps a private copy, so the caller's type can be freed afterwards; null clears it. If no copy
// can be made, the former type stays.
void CAP_Filter::setMediaType(const AM_MEDIA_TYPE* mt)
{
    if (!mt) {
        m_mediaType.reset();
        return;
    }
    AM_MEDIA_TYPE* copy = DS_CreateMediaType(mt);
    if (copy)
        m_mediaType = std::shared_ptr<AM_MEDIA_TYPE>(copy, deleteType);
}

// The pin comes back with a reference that the caller must release or keep in a member.
DS_Pin* CAP_Filter::findPin(int direction)
{
    if (!m_filter)
        return nullptr;
    /* The stand-in's pin list cannot fail to enumerate, reset or answer its
     * pin information; the first pin of the direction wins. */
    DS_Pin* found = nullptr;
    for (DS_Pin* p : m_filter->EnumPins()) {
        // The matching pin skips the Release below and so keeps its reference. The loop runs on
        // after the match because each remaining pin has to be released as well.
        if (!found && static_cast<int>(p->direction()) == direction) {
            found = p;
            continue;
        }
        p->Release();
    }
    return found;
}

// Looks for the pin whose category is capture, since a device may have other output pins, such as
// preview, which findPin could return first. The reference passes to the caller, as with findPin.
DS_Pin* CAP_Filter::findCapturePin()
{
    if (!m_filter) {
        OS_LogWarning(kFilterCategory, __FILE__, __LINE__, "findCapturePin: teh base filter is null");
        return nullptr;
    }
    DS_Pin* found = nullptr;
    for (DS_Pin* p : m_filter->EnumPins()) {
        if (!found) {
            IKsPropertySet* ks = nullptr;
            const HRESULT hr = p->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&ks));
            // A pin without the property set is logged and passed over; the search goes on with
            // the next.
            if (hr != S_OK || !ks) {
                char text[256];
                DS_GetErrorText(hr, text, sizeof text);
                OS_LogError(kFilterCategory, __FILE__, __LINE__, "QueryInterface failed, error =%d [%s]", hr, text);
            } else {
                GUID category{};
                uint32_t got = 0;
                if (ks->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, sizeof category, &got) ==
                        S_OK &&
                    category == PIN_CATEGORY_CAPTURE) {
                    found = p;
                    continue;
                }
            }
        }
        p->Release();
    }
    return found;
}

// Connects this filter's output pin to the destination's input pin, so both must have been found
// beforehand. True means that the graph answered exactly S_OK.
bool CAP_Filter::connectTo(DS_Graph* graph, CAP_Filter* destination)
{
    if (!m_outputPin) {
        OS_LogWarning("connectTo", __FILE__, __LINE__, "cannot connect : the output pin is NULL!!!");
        return false;
    }
    if (!destination) {
        OS_LogWarning("connectTo", __FILE__, __LINE__, "cannot connect : the destination filter is NULL!!!");
        return false;
    }
    if (!destination->m_inputPin) {
        OS_LogWarning("connectTo", __FILE__, __LINE__, "cannot connect : the input pin is NULL!!!");
        return false;
    }
    if (!graph)
        return false;
    // The type is shared with the destination, so a chain connected from the source onwards
    // carries it from filter to filter.
    destination->m_mediaType = m_mediaType;
    AM_MEDIA_TYPE* mt = m_mediaType.get();
    if (mt)
        destination->m_inputPin->QueryAccept(mt); /* asked, as the platform does; the answer is not binding */
    HRESULT hr = graph->ConnectDirect(m_outputPin, destination->m_inputPin, mt);
    // When the wanted type is refused, a second try with no type lets the pins agree on one
    // themselves.
    if (hr < 0 && mt)
        hr = graph->ConnectDirect(m_outputPin, destination->m_inputPin, nullptr);
    if (hr < 0) {
        OS_LogWarning("connectTo", __FILE__, __LINE__, "Unable to Connect the Filter\n");
        return false;
    }
    // A success code other than S_OK also counts as a failure here.
    if (hr != S_OK) {
        char text[256];
        DS_GetErrorText(hr, text, sizeof text);
        OS_LogError(kFilterCategory, __FILE__, __LINE__, "connection between pins failed, error =%d [%s]", hr, text);
        logMediaType(mt);
        return false;
    }
    return true;
}

// Breaks the far end first, because the peer can only be asked for while the output pin is still
// connected. Only the output pin's own result decides the return value.
bool CAP_Filter::disconnect(DS_Graph* graph)
{
    if (!m_outputPin) {
        OS_LogWarning("disconnect", __FILE__, __LINE__, "cannot disconnect : the output pin is NULL!!!");
        return false;
    }
    /* Both ends of the connection break, as the graph's Disconnect of each pin does. */
    DS_Pin* peer = nullptr;
    if (m_outputPin->ConnectedTo(&peer) == S_OK) {
        if (graph)
            graph->Disconnect(peer);
        else
            peer->Disconnect();
        // ConnectedTo hands out a reference, which is given back here.
        peer->Release();
    }
    const HRESULT hr = graph ? graph->Disconnect(m_outputPin) : m_outputPin->Disconnect();
    if (hr == S_OK)
        return true;
    char text[256];
    DS_GetErrorText(hr, text, sizeof text);
    OS_LogError(kFilterCategory, __FILE__, __LINE__, "disconnection between pins failed, error =%d [%s]", hr, text);
    return false;
}

// A wrapper creates its filter once; a second call would lose the reference already held.
bool CAP_NullFilter::create()
{
    if (m_filter) {
        OS_Assert(__FILE__, __LINE__, "m_filter == NULL");
        return false;
    }
    return DS_CreateFilterByClsid(CLSID_NullRenderer, &m_filter) == S_OK;
}

bool CAP_NullFilter::findInputPin()
{
    // The former pin is released first, so the search can be repeated, for instance on a new
    // graph.
    if (m_inputPin)
        m_inputPin->Release();
    m_inputPin = findPin(PINDIR_INPUT);
    return m_inputPin != nullptr;
}

CAP_Grabber::~CAP_Grabber()
{
    // The graph may still hold the grabber after this wrapper is gone, so the callback is taken
    // off before its context can disappear.
    if (m_grabber)
        m_grabber->SetCallback(nullptr, nullptr);
    m_grabber = nullptr; /* the interface is the filter itself, released by the base */
}

bool CAP_Grabber::create()
{
    if (m_filter) {
        OS_Assert(__FILE__, __LINE__, "m_filter == NULL");
        return false;
    }
    // Both members point to one object and share a single reference, which is why m_grabber is not
    // released separately.
    m_grabber = new CAP_SampleGrabber();
    m_filter = m_grabber;
    return true;
}

void CAP_Grabber::setCallback(FI_SampleGrabberCallback callback, void* context)
{
    // The pair is stored in the wrapper as well; the grabber gets a null context when the callback
    // is cleared.
    m_callback = callback;
    m_context = context;
    if (m_grabber)
        m_grabber->SetCallback(callback, callback ? context : nullptr);
}

// Returns a copy that the caller must delete, or null while the type cannot be read. The local
// structure's own contents are freed once copied.
AM_MEDIA_TYPE* CAP_Grabber::getConnectedType()
{
    if (!m_grabber)
        return nullptr;
    AM_MEDIA_TYPE mt{};
    if (m_grabber->GetConnectedMediaType(&mt) != S_OK)
        return nullptr;
    AM_MEDIA_TYPE* copy = DS_CreateMediaType(&mt);
    DS_FreeMediaType(&mt);
    return copy;
}

bool CAP_Grabber::configureFor(const GUID& majorType)
{
    if (!m_grabber)
        return false;
    // Pins found by an earlier call are kept, so configuring again takes no further references.
    if (!m_inputPin)
        m_inputPin = findPin(PINDIR_INPUT);
    if (!m_outputPin)
        m_outputPin = findPin(PINDIR_OUTPUT);
    AM_MEDIA_TYPE accepted{};
    // Only the major type is filled in and the other fields stay zero, so the grabber is told
    // audio or video but no particular format.
    accepted.majortype = majorType;
    const bool ok = m_grabber->SetAcceptedMediaType(&accepted) == S_OK;
    return ok && m_inputPin && m_outputPin;
}

bool CAP_AudioGrabber::configure() { return configureFor(MEDIATYPE_Audio); }
bool CAP_VideoGrabber::configure() { return configureFor(MEDIATYPE_Video); }

CAP_Crossbar::CAP_Crossbar(DS_Pin* startingInputPin, DS_Filter* crossbarFilter)
{
    if (!startingInputPin || !crossbarFilter) {
        OS_Assert(__FILE__, __LINE__, "pStartingInputPin != NULL && iBaseFilter!=NULL");
        return;
    }
    m_startingInputPin = startingInputPin;
    // The caller keeps its own references; the ones taken here are released by this destructor
    // and, for the filter, by the base class. With a null argument nothing is taken and both
    // members stay unset.
    m_startingInputPin->AddRef();
    m_filter = crossbarFilter;
    m_filter->AddRef();
}

CAP_Crossbar::~CAP_Crossbar()
{
    if (m_startingInputPin)
        m_startingInputPin->Release();
}

// Shows the filter's property pages, if it offers any through ISpecifyPropertyPages.
OS_Error CAP_Crossbar::showDialog(int)
{
    ISpecifyPropertyPages* pages = nullptr;
    HRESULT hr = E_NOINTERFACE;
    if (m_filter)
        hr = m_filter->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&pages));
    if (hr != S_OK || !pages) {
        char text[256];
        DS_GetErrorText(hr, text, sizeof text);
        OS_LogWarning("CAP_Crossbar", __FILE__, __LINE__, "QueryInterface failed, error =%d [%s]", hr, text);
        return 0xB0075u;
    }
    CAUUID ids{};
    // GetPages allocates the list of page identifiers, and the caller has to free it with the task
    // allocator once the frame has been shown.
    if (pages->GetPages(&ids) == S_OK) {
        DS_ShowPropertyFrame("Crossbar Filter", m_filter, &ids);
        DS_TaskMemFree(ids.pElems);
    }
    return OS_ERR_NONE;
}
