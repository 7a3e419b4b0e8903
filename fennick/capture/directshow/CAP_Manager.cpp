/* The capture manager: device lists, the capture graph and its dialogs. */
#include "CAP_Manager.h"

#include <chrono>
#include <string.h>
#include <thread>
#include <unistd.h>

#include "CAP_Capturer.h"
#include "CAP_Engine.h"
#include "CAP_DSUtils.h"
#include "CAP_Filter.h"
#include "OS_Config.h"
#include "OS_Log.h"
#include "OS_NamedMutex.h"
#include "UT_KeyValueList.h"

namespace {

// addDialog picks the text with a NamedDialog value as index, so the order here has to follow that
// enumeration.
const char* const kDialogNames[] = {"Video Format",      "Video Source",           "Video Capture Filter",
                                    "CrossBar Filter",   "Video Capture Pin",      "Vendor-Provided Control",
                                    "Recording Mixer"};

/* The video-for-Windows dialog kinds. */
constexpr int kVfwSourceDialog = 1;
constexpr int kVfwFormatDialog = 2;

std::string errorText(ds::HRESULT hr)
{
    // The text is returned as a std::string because this buffer ends with the call. Callers take
    // c_str() inside the log call itself, where the temporary still lives.
    char text[256];
    ds::DS_GetErrorText(hr, text, sizeof text);
    return text;
}

/* The cross-process lock around enumeration and video set-up; a lock that
 * cannot be made only costs the serialisation. */
class DriverListLock
{
public:
    DriverListLock()
    {
        OS_Error err = 0;
        m_mutex = OS_NamedMutexLock(CAP_DRIVER_LIST_MUTEX, &err);
        if (!m_mutex)
            OS_LogWarning("CAP_Manager", __FILE__, __LINE__, "cannot take the mutex %s: %d [%s]",
                          CAP_DRIVER_LIST_MUTEX, static_cast<int>(err), OS_ErrorToString(err));
    }
    ~DriverListLock() { OS_NamedMutexRelease(m_mutex); }
    // A copy would release the same mutex a second time in its destructor.
    DriverListLock(const DriverListLock&) = delete;
    DriverListLock& operator=(const DriverListLock&) = delete;

private:
    OS_NamedMutex* m_mutex = nullptr;
};

/* Whether the object answers property pages, at least one. */
bool hasPropertyPages(ds::DS_Unknown* object)
{
    if (!object)
        return false;
    void* itf = nullptr;
    if (object->QueryInterface(ds::IID_ISpecifyPropertyPages, &itf) != ds::S_OK || !itf)
        return false;
    // Zeroed first, so that pElems and cElems have defined values for the test and the free below
    // even when GetPages fails without filling them.
    ds::CAUUID pages{};
    const bool some = static_cast<ds::ISpecifyPropertyPages*>(itf)->GetPages(&pages) == ds::S_OK && pages.cElems > 0;
    ds::DS_TaskMemFree(pages.pElems);
    return some;
}

/* Shows the object's property pages in the modal property frame. */
OS_Error showPropertyFrame(const char* caption, ds::DS_Unknown* object)
{
    if (!object)
        return OS_ERR_INTERNAL;
    void* itf = nullptr;
    if (object->QueryInterface(ds::IID_ISpecifyPropertyPages, &itf) != ds::S_OK || !itf)
        return OS_ERR_INTERNAL;
    ds::CAUUID pages{};
    ds::HRESULT hr = static_cast<ds::ISpecifyPropertyPages*>(itf)->GetPages(&pages);
    // The frame is tried only once the pages are read. A failure of either step ends as
    // CAP_ERR_DIALOG, and the page array is freed on both paths.
    if (hr == ds::S_OK)
        hr = ds::DS_ShowPropertyFrame(caption, object, &pages);
    ds::DS_TaskMemFree(pages.pElems);
    return hr == ds::S_OK ? 0 : CAP_ERR_DIALOG;
}

/* A device whose current format cannot be read did not open: using it
 * would only fail again at every later step. */
bool readable(CAP_Capturer* capturer)
{
    // The two DV kinds pass without a media type. For the others the type must already have been
    // read, so this is called after the capturer's init().
    if (capturer->getKind() == CAP_DV_AUDIO || capturer->getKind() == CAP_DV_VIDEO || capturer->getMediaType())
        return true;
    OS_LogWarning("CAP_Manager", __FILE__, __LINE__, "the device %s cannot be opened",
                  capturer->getDeviceName().c_str());
    return false;
}

} // namespace

// The slot must hold CAP_NAME_SIZE bytes. A null name gives an empty string, and a longer name is
// cut to CAP_NAME_SIZE - 1 bytes or slightly fewer.
char* CAP_CopyDeviceName(char* slot, const char* name)
{
    size_t n = name ? strlen(name) : 0;
    if (n > CAP_NAME_SIZE - 1) {
        // name[n] is the first byte dropped. If a three-byte UTF-8 character starts at
        // CAP_NAME_SIZE - 2, the cut falls on its second byte; one step back puts n on the lead
        // byte, which the terminator then replaces, so the whole character goes.
        n = CAP_NAME_SIZE - 1;
        /* Back off continuation bytes so no character is split. */
        while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80)
            --n;
    }
    // With a null name n is 0, and this test keeps the null pointer away from memcpy.
    if (n)
        memcpy(slot, name, n);
    slot[n] = 0;
    return slot;
}

CAP_Manager::CAP_Manager(CAP_BufferSink* owner) : m_owner(owner)
{
    // -1 marks a dialog that the current devices do not offer; showDialogById turns that id away
    // before comparing.
    for (int32_t& id : m_namedIds)
        id = -1;
}

CAP_Manager::~CAP_Manager()
{
    // terminate() deletes the devices but keeps the name buffers for reuse by a later listing, so
    // they are freed here and the pointers handed out by audioNames and videoNames last until
    // destruction.
    terminate();
    for (char* n : m_audioNames)
        free(n);
    for (char* n : m_videoNames)
        free(n);
}

bool CAP_Manager::init()
{
    // An existing graph is reported but kept. The filters below are likewise made only when
    // missing.
    if (m_graph)
        OS_LogError("assert", __FILE__, __LINE__, "m_graphBuilder==NULL");
    if (!m_graph) {
        m_graph = new (std::nothrow) ds::DS_Graph();
        if (!m_graph) {
            OS_LogWarning("CAP_Engine::initDirectShow", __FILE__, __LINE__,
                          "cannot create coinstance for CLSID_FilterGraph: %s", "CLASS_E_NOAGGREGATION");
            return false;
        }
    }
    /* The devices are listed when first asked for: listing them opens the
     * sound server and every capture node, which a file job never needs. */
    m_listed = false;

    // The grabbers and null renderers outlive a change of device: removing the filters takes them
    // out of the graph, and terminate() deletes them.
    if (!m_audioGrabber) {
        m_audioGrabber = new CAP_AudioGrabber();
        m_audioGrabber->create();
    }
    if (!m_audioNull) {
        m_audioNull = new CAP_NullFilter();
        m_audioNull->create();
    }
    if (!m_videoGrabber) {
        m_videoGrabber = new CAP_VideoGrabber();
        m_videoGrabber->create();
    }
    if (!m_videoNull) {
        m_videoNull = new CAP_NullFilter();
        m_videoNull->create();
    }
    // listDevices does nothing until this is set.
    m_initialised = true;
    resetAudioDialogIds();
    resetVideoDialogIds();
    return true;
}

// Appends the devices of one direction to its list. An entry is built in the slot at count, and
// count moves on only when the device is accepted, so a rejected device's name is overwritten by
// the next one and the list has no gaps.
void CAP_Manager::retrieveDrivers(bool video)
{
    DriverListLock lock;
    // Used to test whether a device's filter can join a graph at all. Without memory for it the
    // test is skipped and the devices are still listed.
    ds::DS_Graph* scratch = new (std::nothrow) ds::DS_Graph();
    const std::vector<ds::DS_CaptureDevice> devices =
        ds::DS_ListCaptureDevices(video ? ds::DS_VIDEO_INPUT_DEVICES : ds::DS_AUDIO_INPUT_DEVICES);
    int32_t& count = video ? m_videoCount : m_audioCount;
    char** names = video ? m_videoNames : m_audioNames;
    for (const ds::DS_CaptureDevice& device : devices) {
        if (count >= CAP_MAX_DEVICES)
            break;
        if (device.friendlyName.empty()) {
            OS_LogWarning("CAP_Engine::retrieveDrivers", __FILE__, __LINE__, "%s", "E_FAIL");
            continue;
        }
        // The buffer may already exist from a listing before terminate(); it is then reused.
        if (!names[count]) {
            names[count] = static_cast<char*>(malloc(CAP_NAME_SIZE));
            if (!names[count])
                break;
        }
        // Copied before the filter is created, because the warnings below print the name from the
        // slot.
        CAP_CopyDeviceName(names[count], device.friendlyName.c_str());
        ds::DS_Filter* filter = nullptr;
        if (ds::DS_CreateCaptureFilter(device, &filter) != ds::S_OK || !filter) {
            OS_LogWarning("createCaptureDevice", __FILE__, __LINE__, "unexpected NULL filter for device %s",
                          names[count]);
            continue;
        }
        if (scratch) {
            if (scratch->AddFilter(filter, "Test") < 0) {
                OS_LogWarning("createCaptureDevice", __FILE__, __LINE__, "Impossible to add filter for device %s",
                              names[count]);
                filter->Release();
                continue;
            }
            // Taken out again at once, so each device is tried in the graph by itself.
            scratch->RemoveFilter(filter);
        }
        // A DV capturer is built from the name alone; the filter created above served just for the
        // test and is released below. One camcorder fills two entries: "Cam" in the video list and
        // "Cam (Audio)" in the audio list.
        if (video && device.dv) {
            m_videoDevices[count] = new CAP_DVVideoCapturer(names[count]);
            /* The camcorder's sound follows the audio input devices. */
            if (m_audioCount < CAP_MAX_DEVICES) {
                std::string audioName = std::string(names[count]) + " (Audio)";
                char* slot = m_audioNames[m_audioCount];
                if (!slot)
                    slot = m_audioNames[m_audioCount] = static_cast<char*>(malloc(CAP_NAME_SIZE));
                if (slot) {
                    CAP_CopyDeviceName(slot, audioName.c_str());
                    m_audioDevices[m_audioCount] = new CAP_DVAudioCapturer(slot);
                    // This is the audio count, while the loop is advancing the video count, so the
                    // two lists grow independently here.
                    ++m_audioCount;
                }
            } else {
                OS_LogWarning("createCaptureDevice", __FILE__, __LINE__,
                              "the audio list is full: \"%s (Audio)\" is left out", names[count]);
            }
        } else if (video) {
            m_videoDevices[count] = new CAP_VideoCapturer(names[count], filter);
        } else {
            m_audioDevices[count] = new CAP_AudioCapturer(names[count], filter);
        }
        // Drops the reference from DS_CreateCaptureFilter; a capturer built on the filter holds
        // its own.
        filter->Release();
        ++count;
    }
    if (scratch)
        scratch->Release();
}

void CAP_Manager::listDevices()
{
    /* Two threads asking first (the studio's device pages and a job) list
     * the devices once. */
    std::lock_guard<std::mutex> g(m_listLock);
    // A call before init() leaves m_listed false, so the first call after init() still lists the
    // devices.
    if (m_listed || !m_initialised)
        return;
    // Set before the lists are filled, which is harmless because m_listLock is held to the end: a
    // second thread waits and then finds complete lists.
    m_listed = true;
    /* Audio first: a camcorder's sound follows the audio devices. */
    retrieveDrivers(false);
    retrieveDrivers(true);
}

// The array belongs to the manager. Read no further than count, since later slots can be null or
// hold the name of a rejected device.
char** CAP_Manager::audioNames(int32_t* count)
{
    listDevices();
    if (count)
        *count = m_audioCount;
    return m_audioNames;
}

char** CAP_Manager::videoNames(int32_t* count)
{
    listDevices();
    if (count)
        *count = m_videoCount;
    return m_videoNames;
}

// The capturer stays owned by the manager and is deleted by terminate(), so callers must not keep
// it beyond that. An index outside the list gives null.
CAP_AudioCapturer* CAP_Manager::audioDevice(int32_t index)
{
    listDevices();
    return index >= 0 && index < m_audioCount ? m_audioDevices[index] : nullptr;
}

CAP_VideoCapturer* CAP_Manager::videoDevice(int32_t index)
{
    listDevices();
    return index >= 0 && index < m_videoCount ? m_videoDevices[index] : nullptr;
}

// Ids run in order of adding, video from 0 and audio from 10. A camera with property pages on its
// filter and its pin but no other dialog gets 0 and 1; a sound device gets 10 for the mixer and 11
// for the vendor control.
void CAP_Manager::addDialog(NamedDialog which, CAP_Filter* owner, int32_t kind)
{
    int32_t& next = kind == CAP_DIALOG_KIND_VIDEO ? m_nextVideoDialogId : m_nextAudioDialogId;
    m_dialogs.push_back(Dialog{kDialogNames[which], owner, next, kind});
    m_namedIds[which] = next++;
}

void CAP_Manager::resetAudioDialogIds()
{
    // Starting at 10 keeps audio ids apart from video ids, as there are five video dialogs and a
    // fresh count gives them at most 0 to 4. showDialogById compares ids without looking at the
    // kind, so the ranges must not overlap.
    m_nextAudioDialogId = 10;
    m_namedIds[DLG_VENDOR_CONTROL] = -1;
    m_namedIds[DLG_RECORDING_MIXER] = -1;
}

void CAP_Manager::resetVideoDialogIds()
{
    // Forgetting the ids does not touch m_dialogs; its entries are dropped by removeDialogs.
    m_nextVideoDialogId = 0;
    for (NamedDialog d : {DLG_VIDEO_FORMAT, DLG_VIDEO_SOURCE, DLG_VIDEO_CAPTURE_FILTER, DLG_CROSSBAR,
                          DLG_VIDEO_CAPTURE_PIN})
        m_namedIds[d] = -1;
}

void CAP_Manager::removeDialogs(int32_t kind)
{
    // erase returns the iterator after the removed entry, so the loop advances in one of the two
    // ways and skips nothing.
    for (auto it = m_dialogs.begin(); it != m_dialogs.end();)
        it = it->kind == kind ? m_dialogs.erase(it) : it + 1;
}

// Puts the capturer, grabber and null renderer into the graph and collects the dialogs;
// connectVideoFilters joins the pins afterwards. A false result can leave some of this done, and
// removeVideoFilters undoes it.
bool CAP_Manager::addVideoFilters(CAP_VideoCapturer* capturer)
{
    // True is returned even when another capturer is passed; to change device, remove the filters
    // first.
    if (m_videoCapturer) {
        OS_LogWarning("addVideoFilters", __FILE__, __LINE__, "filters already added!");
        return true;
    }
    if (!capturer || !m_graph)
        return false;
    // Set before the steps that can fail, because removeVideoFilters does nothing while this is
    // null.
    m_videoCapturer = capturer;
    if (m_graph->AddFilter(capturer->getFilter(), "Video Capture") < 0)
        return false;
    // init() finds the pins and the current type, which readable() and the dialog checks below
    // depend on.
    if (capturer->init() != 0 || !readable(capturer))
        return false;

    if (ds::IAMVfwCaptureDialogs* vfw = capturer->getVfwDialogs()) {
        if (vfw->HasDialog(kVfwFormatDialog) == ds::S_OK)
            addDialog(DLG_VIDEO_FORMAT, capturer, CAP_DIALOG_KIND_VIDEO);
        if (vfw->HasDialog(kVfwSourceDialog) == ds::S_OK)
            addDialog(DLG_VIDEO_SOURCE, capturer, CAP_DIALOG_KIND_VIDEO);
    }
    if (hasPropertyPages(capturer->getFilter()))
        addDialog(DLG_VIDEO_CAPTURE_FILTER, capturer, CAP_DIALOG_KIND_VIDEO);
    if (hasPropertyPages(capturer->getOutputPin()))
        addDialog(DLG_VIDEO_CAPTURE_PIN, capturer, CAP_DIALOG_KIND_VIDEO);

    // An analog input pin means the device is fed through a crossbar. If no crossbar filter is
    // connected to that pin, adding the device fails as a whole.
    if (ds::DS_Pin* analog = capturer->getAnalogInputPin()) {
        DriverListLock lock;
        ds::DS_Pin* upstream = nullptr;
        ds::DS_Filter* crossbarFilter = nullptr;
        void* control = nullptr;
        if (analog->ConnectedTo(&upstream) == ds::S_OK && upstream) {
            crossbarFilter = upstream->filter();
            if (crossbarFilter && crossbarFilter->QueryInterface(ds::IID_IAMCrossbar, &control) != ds::S_OK)
                control = nullptr;
        }
        if (!control) {
            if (upstream)
                upstream->Release();
            return false;
        }
        m_crossbar = new CAP_Crossbar(analog, crossbarFilter);
        m_crossbar->setCrossbar(static_cast<ds::IAMCrossbar*>(control));
        // The pin returned by ConnectedTo carries a reference, released here and on the failure
        // path above.
        upstream->Release();
        addDialog(DLG_CROSSBAR, m_crossbar, CAP_DIALOG_KIND_VIDEO);
    }

    // Evaluated left to right: the grabber has to be in the graph before it is configured, and a
    // failed step stops the rest.
    if (!m_videoGrabber || m_graph->AddFilter(m_videoGrabber->getFilter(), "videoGrabber") < 0 ||
        !m_videoGrabber->configure())
        return false;
    if (!m_videoNull || m_graph->AddFilter(m_videoNull->getFilter(), "videoNullRenderer") < 0 ||
        !m_videoNull->findInputPin())
        return false;
    return true;
}

bool CAP_Manager::addAudioFilters(CAP_AudioCapturer* capturer)
{
    if (m_audioCapturer) {
        OS_LogWarning("addAudioFilters", __FILE__, __LINE__, "capturer already added!");
        return true;
    }
    if (!capturer || !m_graph)
        return false;
    m_audioCapturer = capturer;
    if (m_graph->AddFilter(capturer->getFilter(), "Audio Capture") < 0)
        return false;
    if (capturer->init() != 0 || !readable(capturer))
        return false;
    // The mixer is offered for each audio device without a check, ahead of the vendor control,
    // which needs property pages.
    addDialog(DLG_RECORDING_MIXER, capturer, CAP_DIALOG_KIND_AUDIO);
    if (hasPropertyPages(capturer->getFilter()))
        addDialog(DLG_VENDOR_CONTROL, capturer, CAP_DIALOG_KIND_AUDIO);
    if (!m_audioGrabber || m_graph->AddFilter(m_audioGrabber->getFilter(), "audioGrabber") < 0 ||
        !m_audioGrabber->configure())
        return false;
    if (!m_audioNull || m_graph->AddFilter(m_audioNull->getFilter(), "audioNullRenderer") < 0 ||
        !m_audioNull->findInputPin())
        return false;
    return true;
}

// Joins capturer to grabber to null renderer. The samples leave through the grabber's callback,
// and the null renderer just ends the chain.
bool CAP_Manager::connectAudioFilters()
{
    if (m_audioConnected) {
        OS_LogWarning("connectAudioFilters", __FILE__, __LINE__, "already connected!!");
        return true;
    }
    if (!m_audioCapturer) {
        OS_LogWarning("connectAudioFilters", __FILE__, __LINE__, "audio filters not added!");
        return false;
    }
    // Set before the pins are joined, so that disconnectAudioFilters, which returns early while
    // this is false, also undoes a half-made chain. After a failure, disconnect before connecting
    // again.
    m_audioConnected = true;
    ds::DS_ReferenceClock* clock = nullptr;
    const ds::HRESULT hr = m_audioCapturer->getFilter()->GetSyncSource(&clock);
    if (hr != ds::S_OK) {
        OS_LogError("connectAudioFilters", __FILE__, __LINE__, "GetSyncSource failed, error =%d [%s]",
                    static_cast<int>(hr), errorText(hr).c_str());
    } else if (clock) {
        // The audio device's clock replaces one taken from the video device, whereas
        // connectVideoFilters asks for a clock only when there is none. So audio wins whichever
        // side connects first.
        if (m_referenceClock)
            m_referenceClock->Release();
        // Keeps the reference GetSyncSource returned; terminate() releases it. A failed query or a
        // null clock leaves the earlier clock in place and does not stop the connection.
        m_referenceClock = clock;
    }
    if (!m_audioCapturer->connectTo(m_graph, m_audioGrabber)) {
        OS_LogError("connectAudioFilters", __FILE__, __LINE__, "connecting pins between capturer and grabber FAILED");
        return false;
    }
    if (ds::AM_MEDIA_TYPE* type = m_audioGrabber->getConnectedType()) {
        logMediaType(type);
        // getConnectedType hands over a media type that the caller has to delete.
        ds::DS_DeleteMediaType(type);
    }
    if (!m_audioGrabber->connectTo(m_graph, m_audioNull)) {
        OS_LogError("connectAudioFilters", __FILE__, __LINE__,
                    "connecting pins between grabber and null renderer FAILED");
        return false;
    }
    // Whichever side connects second applies the clock, so with sound alone or picture alone this
    // step does not run.
    if (m_videoConnected)
        applyReferenceClock();
    // One registration covers the whole graph, so the side that connects second does not repeat
    // it.
    if (!m_rotRegistration)
        registerGraph();
    return true;
}

bool CAP_Manager::connectVideoFilters()
{
    if (m_videoConnected) {
        OS_LogWarning("connectVideoFilters", __FILE__, __LINE__, "already connected!!");
        return true;
    }
    if (!m_videoCapturer) {
        OS_LogWarning("connectVideoFilters", __FILE__, __LINE__, "video filters not added!");
        return false;
    }
    // Set early for the same reason as in connectAudioFilters: a partial chain must remain
    // something disconnectVideoFilters will undo.
    m_videoConnected = true;
    if (!m_referenceClock) {
        ds::DS_ReferenceClock* clock = nullptr;
        const ds::HRESULT hr = m_videoCapturer->getFilter()->GetSyncSource(&clock);
        if (hr != ds::S_OK)
            OS_LogError("connectVideoFilters", __FILE__, __LINE__, "GetSyncSource failed, error =%d [%s]",
                        static_cast<int>(hr), errorText(hr).c_str());
        else
            m_referenceClock = clock;
    }
    if (!m_videoCapturer->connectTo(m_graph, m_videoGrabber)) {
        OS_LogError("connectVideoFilters", __FILE__, __LINE__, "Can't Connect VideoCapturer and VideoGrabber Filter\n");
        return false;
    }
    if (ds::AM_MEDIA_TYPE* type = m_videoGrabber->getConnectedType()) {
        logMediaType(type);
        ds::DS_DeleteMediaType(type);
    }
    if (!m_videoGrabber->connectTo(m_graph, m_videoNull)) {
        OS_LogError("connectVideoFilters", __FILE__, __LINE__, "Can't Connect VideoGrabberFilter and VideoNullFilter\n");
        return false;
    }
    if (m_audioConnected)
        applyReferenceClock();
    if (!m_rotRegistration)
        registerGraph();
    return true;
}

void CAP_Manager::applyReferenceClock()
{
    // The setting is on by default; when it is off, the filters keep the clocks they have.
    if (!m_referenceClock || !OS_ConfigGetBool8ByName("referenceClock", 1))
        return;
    CAP_Filter* order[] = {m_videoCapturer, m_videoNull, m_videoGrabber, m_audioCapturer, m_audioNull, m_audioGrabber};
    // Both chains get the same clock, so that audio and video time stamps can be compared. Filters
    // not present are skipped.
    for (CAP_Filter* f : order)
        if (f)
            f->setSyncSource(m_referenceClock);
}

void CAP_Manager::registerGraph()
{
    // Registration in the running object table is off unless the setting asks for it.
    // m_rotRegistration then stays 0, the value that means not registered.
    if (!m_graph || !OS_ConfigGetBool8ByName("registerROT", 0))
        return;
    uint32_t registration = 0;
    if (m_graph->AddToRot(&registration) == ds::S_OK)
        m_rotRegistration = registration;
}

void CAP_Manager::revokeGraph()
{
    if (m_graph && m_rotRegistration)
        m_graph->RemoveFromRot(m_rotRegistration);
    // Cleared so that the next successful connect can register the graph again.
    m_rotRegistration = 0;
}

// Call this before removeAudioFilters, which clears the m_audioCapturer pointer needed here. The
// dialog ids are reset even when nothing was connected.
bool CAP_Manager::disconnectAudioFilters()
{
    resetAudioDialogIds();
    if (!m_audioConnected)
        return true;
    bool ok = true;
    if (m_audioCapturer && !m_audioCapturer->disconnect(m_graph))
        ok = false;
    if (m_audioGrabber && !m_audioGrabber->disconnect(m_graph))
        ok = false;
    // Cleared even if a pin failed to disconnect; the failure shows only in the result, and the
    // grabber is still tried after the capturer fails.
    m_audioConnected = false;
    revokeGraph();
    return ok;
}

bool CAP_Manager::disconnectVideoFilters()
{
    resetVideoDialogIds();
    if (!m_videoConnected)
        return true;
    bool ok = true;
    if (m_videoCapturer && !m_videoCapturer->disconnect(m_graph))
        ok = false;
    if (m_videoGrabber && !m_videoGrabber->disconnect(m_graph))
        ok = false;
    m_videoConnected = false;
    revokeGraph();
    return ok;
}

bool CAP_Manager::removeAudioFilters()
{
    if (!m_audioCapturer) {
        OS_LogWarning("removeAudioFilters", __FILE__, __LINE__, "filters already removed!");
        return true;
    }
    removeDialogs(CAP_DIALOG_KIND_AUDIO);
    if (m_graph) {
        m_graph->RemoveFilter(m_audioCapturer->getFilter());
        if (m_audioGrabber)
            m_graph->RemoveFilter(m_audioGrabber->getFilter());
        if (m_audioNull)
            m_graph->RemoveFilter(m_audioNull->getFilter());
    }
    // Only the pointer is dropped. The capturer belongs to the device list and can be added again
    // later.
    m_audioCapturer = nullptr;
    return true;
}

bool CAP_Manager::removeVideoFilters()
{
    if (!m_videoCapturer) {
        OS_LogWarning("removeVideoFilters", __FILE__, __LINE__, "filters already removed!");
        return true;
    }
    // The crossbar's dialog entry holds it as owner, so the entries go before the crossbar is
    // deleted below.
    removeDialogs(CAP_DIALOG_KIND_VIDEO);
    if (m_graph) {
        m_graph->RemoveFilter(m_videoCapturer->getFilter());
        if (m_videoGrabber)
            m_graph->RemoveFilter(m_videoGrabber->getFilter());
        if (m_videoNull)
            m_graph->RemoveFilter(m_videoNull->getFilter());
        if (m_crossbar)
            m_graph->RemoveFilter(m_crossbar->getFilter());
    }
    // Unlike the capturer, the crossbar is created anew by addVideoFilters and belongs to this set
    // of filters.
    delete m_crossbar;
    m_crossbar = nullptr;
    m_videoCapturer = nullptr;
    return true;
}

bool CAP_Manager::setAudioGrabberCallback(bool on)
{
    if (!m_audioGrabber || !m_owner)
        return false;
    // m_owner travels as the untyped context, which audioGrabbed casts back to CAP_BufferSink.
    // Without an owner the call fails, even for switching off.
    if (on)
        m_audioGrabber->setCallback(audioGrabbed, m_owner);
    else
        m_audioGrabber->setCallback(nullptr, nullptr);
    return true;
}

bool CAP_Manager::setVideoGrabberCallback(bool on)
{
    if (!m_videoGrabber || !m_owner)
        return false;
    if (on)
        m_videoGrabber->setCallback(videoGrabbed, m_owner);
    else
        m_videoGrabber->setCallback(nullptr, nullptr);
    return true;
}

// Hands one sample to the sink. A missing start or stop time becomes 0, and a discontinuity is
// logged while the sample is still delivered.
ds::HRESULT CAP_Manager::audioGrabbed(void* context, ds::DS_MediaSample* sample, ds::REFERENCE_TIME* start,
                                      ds::REFERENCE_TIME* stop, int)
{
    if (!sample)
        return ds::E_POINTER;
    uint8_t* data = nullptr;
    sample->GetPointer(&data);
    if (sample->IsDiscontinuity())
        OS_LogInfo("CAP_Manager", __FILE__, __LINE__, "AUDIO IS DISCONTINUITY !!!!!!!! \n");
    static_cast<CAP_BufferSink*>(context)->audioBuffer(start ? *start : 0, stop ? *stop : 0, data,
                                                      static_cast<int32_t>(sample->GetActualDataLength()));
    return ds::S_OK;
}

ds::HRESULT CAP_Manager::videoGrabbed(void* context, ds::DS_MediaSample* sample, ds::REFERENCE_TIME* start,
                                      ds::REFERENCE_TIME* stop, int)
{
    // A missing sample is passed over as success here, whereas audioGrabbed returns E_POINTER for
    // it.
    if (!sample)
        return ds::S_OK;
    uint8_t* data = nullptr;
    sample->GetPointer(&data);
    if (sample->IsDiscontinuity())
        OS_LogInfo("CAP_Manager", __FILE__, __LINE__, "VIDEO IS DISCONTINUITY !!!!!!!! \n");
    static_cast<CAP_BufferSink*>(context)->videoBuffer(start ? *start : 0, stop ? *stop : 0, data,
                                                      static_cast<int32_t>(sample->GetActualDataLength()));
    return ds::S_OK;
}

bool CAP_Manager::run()
{
    if (!m_graph) {
        OS_LogError("CAP_Manager", __FILE__, __LINE__, "Unable to Run MediaControl, mediaControl is NULL !!");
        return false;
    }
    const ds::HRESULT hr = m_graph->Run();
    if (hr == ds::S_OK)
        return true;
    // S_FALSE means that some filters have not finished the change to running yet; it counts as
    // started.
    if (hr == ds::S_FALSE) {
        OS_LogWarning("CAP_Manager", __FILE__, __LINE__, "Start of Run ...");
        return true;
    }
    OS_LogError("CAP_Manager", __FILE__, __LINE__, "Run of MediaControl failed, error =%d [%s]", static_cast<int>(hr),
                errorText(hr).c_str());
    return false;
}

bool CAP_Manager::stop()
{
    if (!m_graph)
        return false;
    // The graph is paused and given 100 ms before the stop, so stopping takes at least that long.
    m_graph->Pause();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const ds::HRESULT hr = m_graph->Stop();
    /* A stopped graph has nothing left to complete: the wait is only for a
     * graph that did not stop. */
    ds::FILTER_STATE state = ds::State_Stopped;
    // A timeout of 0 asks for the state without waiting. Only a graph that still reports another
    // state costs the wait of up to 1000 ms.
    if (m_graph->GetState(0, &state) == ds::S_OK && state != ds::State_Stopped) {
        long code = 0;
        m_graph->WaitForCompletion(1000, &code);
    }
    // Any non-negative code is success, S_FALSE included. The wait above does not change the
    // result.
    return hr >= 0;
}

// Takes everything down in reverse: stop, disconnect, remove, then delete. It can run twice, as
// the destructor calls it again; the second pass meets null pointers and just logs that the
// filters are already removed.
void CAP_Manager::terminate()
{
    if (m_graph)
        stop();
    disconnectAudioFilters();
    removeAudioFilters();
    disconnectVideoFilters();
    removeVideoFilters();
    // Comes after the filters are removed, because m_audioCapturer and m_videoCapturer point at
    // these same objects.
    for (int32_t i = 0; i < CAP_MAX_DEVICES; ++i) {
        delete m_audioDevices[i];
        m_audioDevices[i] = nullptr;
        delete m_videoDevices[i];
        m_videoDevices[i] = nullptr;
    }
    m_audioCount = m_videoCount = 0;
    m_listed = false;
    delete m_audioGrabber;
    delete m_videoGrabber;
    delete m_audioNull;
    delete m_videoNull;
    m_audioGrabber = nullptr;
    m_videoGrabber = nullptr;
    m_audioNull = nullptr;
    m_videoNull = nullptr;
    m_dialogs.clear();
    if (m_referenceClock) {
        m_referenceClock->Release();
        m_referenceClock = nullptr;
    }
    if (m_graph) {
        m_graph->Release();
        m_graph = nullptr;
    }
    // Device queries now report empty lists until init() is called again.
    m_initialised = false;
}

OS_Error CAP_Manager::showDialogById(int32_t id)
{
    // -1 is also the stored value of each absent dialog, so without this test it would match the
    // first one missing below.
    if (id == -1)
        return OS_ERR_INTERNAL;
    if (id == m_namedIds[DLG_VIDEO_FORMAT] || id == m_namedIds[DLG_VIDEO_SOURCE]) {
        if (!m_videoCapturer || !m_videoCapturer->getVfwDialogs())
            return OS_ERR_INTERNAL;
        const ds::HRESULT hr = m_videoCapturer->getVfwDialogs()->ShowDialog(
            id == m_namedIds[DLG_VIDEO_FORMAT] ? kVfwFormatDialog : kVfwSourceDialog, nullptr);
        if (hr == ds::VFW_E_CANNOT_CONNECT)
            OS_LogWarning("CAP_Manager", __FILE__, __LINE__, "DIALOG CORRUPTED GRAPH!\n");
        // The user may have changed the format in the dialog, so the cached one is read again,
        // whatever the dialog returned.
        m_videoCapturer->refreshFormat();
        return hr == ds::S_OK ? 0 : CAP_ERR_DIALOG;
    }
    if (id == m_namedIds[DLG_VIDEO_CAPTURE_FILTER]) {
        const OS_Error err = showPropertyFrame(m_videoCapturer->getDeviceName().c_str(), m_videoCapturer->getFilter());
        m_videoCapturer->refreshFormat();
        return err;
    }
    if (id == m_namedIds[DLG_VIDEO_CAPTURE_PIN]) {
        const OS_Error err = showPropertyFrame("DirectShow Input Pin", m_videoCapturer->getOutputPin());
        m_videoCapturer->refreshFormat();
        return err;
    }
    if (id == m_namedIds[DLG_CROSSBAR]) {
        const OS_Error err = m_crossbar ? m_crossbar->showDialog(0) : OS_ERR_INTERNAL;
        if (m_videoCapturer)
            m_videoCapturer->refreshFormat();
        return err;
    }
    if (id == m_namedIds[DLG_VENDOR_CONTROL])
        return showPropertyFrame(m_audioCapturer->getDeviceName().c_str(), m_audioCapturer->getFilter());
    if (id == m_namedIds[DLG_RECORDING_MIXER])
        return m_audioCapturer ? m_audioCapturer->showDialog(1) : OS_ERR_INTERNAL;
    return OS_ERR_INTERNAL;
}

// The index is a position in m_dialogs, not a dialog id. The returned text belongs to the entry
// and is valid until the dialog list changes.
OS_Error CAP_Manager::getDialogName(int32_t index, const char** name)
{
    if (!name)
        return OS_ERR_NULL_POINTER;
    if (index < 0 || index >= getDialogCount())
        return OS_ERR_INTERNAL;
    *name = m_dialogs[index].name.c_str();
    return 0;
}

// Adds id and name for each dialog of one kind. If dialogs exist but none is of that kind, the
// result is 0 and the list is left as it was.
OS_Error CAP_Manager::listDialogs(int32_t kind, UT_KeyValueList* list)
{
    if (m_dialogs.empty())
        return OS_ERR_INTERNAL;
    if (!list)
        return OS_ERR_NULL_POINTER;
    for (const Dialog& d : m_dialogs) {
        if (d.name.empty())
            break;
        if (d.kind != kind)
            continue;
        // The id itself is stored as the key, not a pointer to it: id 10 becomes the pointer value
        // 0xA, and id 0 becomes a null key that is still a valid dialog.
        const OS_Error err = list->add(reinterpret_cast<void*>(static_cast<intptr_t>(d.id)),
                                       const_cast<char*>(d.name.c_str()));
        // Entries added before the failure stay in the caller's list.
        if (err != 0)
            return err;
    }
    return 0;
}
