/* The capture graph of one built-in capture engine: the machine's audio and
 * video capture devices (at most 10 each), the selected devices wired into
 * the graph (capturer, grabber, null renderer per medium), run and stop,
 * the devices' driver dialogs as a numbered list, one reference clock. */
#ifndef CAP_MANAGER_H
#define CAP_MANAGER_H

#include <mutex>
#include <string>
#include <vector>

#include "DS_Capture.h"
#include "ICAP_Engine.h"

class CAP_BufferSink;
class CAP_Capturer;
class CAP_AudioCapturer;
class CAP_VideoCapturer;
class CAP_AudioGrabber;
class CAP_VideoGrabber;
class CAP_NullFilter;
class CAP_Crossbar;
class CAP_Filter;
class UT_KeyValueList;

/* The cross-process mutex around enumeration and video-chain set-up. */
#define CAP_DRIVER_LIST_MUTEX "qn_capture_detect_driver_list"

/* Dialog kinds. */
enum CAP_DialogKind
{
    CAP_DIALOG_KIND_VIDEO = 1,
    CAP_DIALOG_KIND_AUDIO = 2
};

class CAP_Manager
{
public:
    explicit CAP_Manager(CAP_BufferSink* owner);
    ~CAP_Manager();

    /* Enumerates the devices and makes the grabbers and null renderers. */
    bool init();
    void terminate();
    bool isInitialised() const { return m_initialised; }
    bool run();
    bool stop();

    /* The names (slots of 160 bytes, UTF-8) and their count. */
    char** audioNames(int32_t* count);
    char** videoNames(int32_t* count);
    /* The capturer at an index; null outside 0..count-1. */
    CAP_AudioCapturer* audioDevice(int32_t index);
    CAP_VideoCapturer* videoDevice(int32_t index);

    bool addAudioFilters(CAP_AudioCapturer* capturer);
    bool connectAudioFilters();
    bool disconnectAudioFilters();
    bool removeAudioFilters();
    bool setAudioGrabberCallback(bool on);
    bool addVideoFilters(CAP_VideoCapturer* capturer);
    bool connectVideoFilters();
    bool disconnectVideoFilters();
    bool removeVideoFilters();
    bool setVideoGrabberCallback(bool on);

    OS_Error showDialogById(int32_t id);
    OS_Error getDialogName(int32_t index, const char** name);
    int32_t getDialogCount() const { return static_cast<int32_t>(m_dialogs.size()); }
    OS_Error listDialogs(int32_t kind, UT_KeyValueList* list);

    /* The audio capturer in the graph (dialog types 2 and 3). */
    CAP_AudioCapturer* audioCapturer() { return m_audioCapturer; }
    CAP_VideoCapturer* videoCapturer() { return m_videoCapturer; }
    ds::DS_Graph* graph() { return m_graph; }
    /* The ROT registration, 0 when not registered. */
    uint32_t rotRegistration() const { return m_rotRegistration; }

private:
    struct Dialog
    {
        std::string name;
        CAP_Filter* owner;
        int32_t id;
        int32_t kind;
    };
    enum NamedDialog
    {
        DLG_VIDEO_FORMAT,
        DLG_VIDEO_SOURCE,
        DLG_VIDEO_CAPTURE_FILTER,
        DLG_CROSSBAR,
        DLG_VIDEO_CAPTURE_PIN,
        DLG_VENDOR_CONTROL,
        DLG_RECORDING_MIXER,
        DLG_COUNT
    };

    void retrieveDrivers(bool video);
    void listDevices(); /* both lists, once, at the first question about devices */
    void addDialog(NamedDialog which, CAP_Filter* owner, int32_t kind);
    void resetAudioDialogIds();
    void resetVideoDialogIds();
    void removeDialogs(int32_t kind);
    void applyReferenceClock();
    void registerGraph();
    void revokeGraph();

    static ds::HRESULT audioGrabbed(void* context, ds::DS_MediaSample* sample, ds::REFERENCE_TIME* start,
                                    ds::REFERENCE_TIME* stop, int typeChanged);
    static ds::HRESULT videoGrabbed(void* context, ds::DS_MediaSample* sample, ds::REFERENCE_TIME* start,
                                    ds::REFERENCE_TIME* stop, int typeChanged);

    bool m_initialised = false;
    std::mutex m_listLock; /* guards m_listed and the first listing */
    bool m_listed = false;
    bool m_audioConnected = false;
    bool m_videoConnected = false;
    CAP_BufferSink* m_owner;
    ds::DS_Graph* m_graph = nullptr;

    int32_t m_audioCount = 0;
    char* m_audioNames[CAP_MAX_DEVICES + 1] = {};
    CAP_AudioCapturer* m_audioDevices[CAP_MAX_DEVICES] = {};
    int32_t m_videoCount = 0;
    char* m_videoNames[CAP_MAX_DEVICES + 1] = {};
    CAP_VideoCapturer* m_videoDevices[CAP_MAX_DEVICES] = {};

    CAP_AudioCapturer* m_audioCapturer = nullptr;
    CAP_AudioGrabber* m_audioGrabber = nullptr;
    CAP_NullFilter* m_audioNull = nullptr;
    CAP_VideoCapturer* m_videoCapturer = nullptr;
    CAP_VideoGrabber* m_videoGrabber = nullptr;
    CAP_NullFilter* m_videoNull = nullptr;
    CAP_Crossbar* m_crossbar = nullptr;

    int32_t m_nextVideoDialogId = 0;
    int32_t m_nextAudioDialogId = 10;
    ds::DS_ReferenceClock* m_referenceClock = nullptr;
    std::vector<Dialog> m_dialogs;
    int32_t m_namedIds[DLG_COUNT];
    uint32_t m_rotRegistration = 0;
};

/* Copies name into a slot of CAP_NAME_SIZE bytes, cut at a UTF-8 character
 * boundary; returns the slot. */
char* CAP_CopyDeviceName(char* slot, const char* name);

#endif /* CAP_MANAGER_H */
