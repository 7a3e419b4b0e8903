/* The capture side of the DirectShow stand-in, over FFmpeg's device layer
 * (libavdevice): the system device enumerator for video and audio input
 * devices, each device's capture filter (one capture-category output pin
 * with IAMStreamConfig and IKsPropertySet), the DV splitter and DV video
 * decoder, and the interfaces capture code asks the filters and pins for.
 *
 * How a capture manager uses it:
 *   for (const DS_CaptureDevice& d : DS_ListCaptureDevices(DS_VIDEO_INPUT_DEVICES))
 *       DS_CreateCaptureFilter(d, &filter);   // "bind the moniker"
 *   graph->AddFilter(filter, "Video Capture");
 *   pin = the output pin whose IKsPropertySet pin category is PIN_CATEGORY_CAPTURE;
 *   pin->QueryInterface(IID_IAMStreamConfig, &config) -> GetFormat / SetFormat / GetStreamCaps;
 *   filter->GetSyncSource(&clock) -> the capture clock (CLOCK_MONOTONIC, 100 ns).
 * Samples leave the capture pin stamped in stream time (the clock's time
 * minus the graph's run start; absolute when the graph has no clock).
 * DV camcorders (DS_CaptureDevice::dv) offer MEDIATYPE_Interleaved /
 * MEDIASUBTYPE_dvsd / FORMAT_DvInfo; DS_CreateFilterByClsid makes the DV
 * splitter and the DV video decoder that turn that stream into PCM and
 * RGB24 / RGB32 / UYVY pictures. */
#pragma once

#include "DS_Graph.h"

#include <string>
#include <vector>

namespace ds {

/* Results capture code meets besides those of DS_Types.h. */
constexpr HRESULT E_PROP_ID_UNSUPPORTED = static_cast<HRESULT>(0x80070490);
constexpr HRESULT E_PROP_SET_UNSUPPORTED = static_cast<HRESULT>(0x80070492);
constexpr HRESULT VFW_E_NO_CAPTURE_HARDWARE = static_cast<HRESULT>(0x80040275);
constexpr HRESULT VFW_E_CANNOT_CONNECT = static_cast<HRESULT>(0x80040217);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110);

/* Identifiers: the platform's published values. */
extern const GUID MEDIATYPE_Interleaved;
extern const GUID MEDIATYPE_AnalogAudio;
extern const GUID MEDIATYPE_AnalogVideo;
extern const GUID MEDIATYPE_AUXLine21Data;
extern const GUID MEDIATYPE_File;
extern const GUID MEDIATYPE_LMRT;
extern const GUID MEDIATYPE_Midi;
extern const GUID MEDIATYPE_MPEG2_PES;
extern const GUID MEDIATYPE_ScriptCommand;
extern const GUID MEDIATYPE_Text;
extern const GUID MEDIATYPE_Timecode;
extern const GUID MEDIATYPE_URL_STREAM;
extern const GUID MEDIASUBTYPE_dvsd;
extern const GUID FORMAT_DvInfo;
extern const GUID FORMAT_MPEGVideo;
extern const GUID PIN_CATEGORY_CAPTURE;       /* {FB6C4281-0353-11D1-905F-0000C0CC16BA} */
extern const GUID PIN_CATEGORY_ANALOGVIDEOIN; /* {FB6C4283-0353-11D1-905F-0000C0CC16BA} */
extern const GUID AMPROPSETID_Pin;            /* {9B00F101-1567-11D1-B3F1-00AA003761C5} */
constexpr uint32_t AMPROPERTY_PIN_CATEGORY = 0;
constexpr uint32_t KSPROPERTY_SUPPORT_GET = 1;
constexpr uint32_t KSPROPERTY_SUPPORT_SET = 2;
extern const GUID CLSID_VideoInputDeviceCategory;
extern const GUID CLSID_AudioInputDeviceCategory;
extern const GUID CLSID_DVSplitter;   /* {4EB31670-9FC6-11CF-AF6E-00AA00B67A42} */
extern const GUID CLSID_DVVideoCodec; /* {B1B77C00-C3E4-11CF-AF79-00AA00B67A42} */
extern const GUID CLSID_DVDecPropertiesPage; /* {101193C0-0BFE-11D0-AF91-00AA00B67A42} */
extern const GUID CLSID_SystemDeviceEnum;
extern const GUID CLSID_CaptureGraphBuilder2;

/* Interface ids for QueryInterface. */
extern const GUID IID_IAMStreamConfig;
extern const GUID IID_IKsPropertySet;
extern const GUID IID_IAMBufferNegotiation;
extern const GUID IID_IAMAudioInputMixer;
extern const GUID IID_IAMDroppedFrames;
extern const GUID IID_ISpecifyPropertyPages;
extern const GUID IID_IIPDVDec;
extern const GUID IID_IDVSplitter;
extern const GUID IID_IAMVfwCaptureDialogs;
extern const GUID IID_IAMCrossbar;

/* DV decoder display resolutions (IIPDVDec). */
constexpr int DVRESOLUTION_FULL = 1000;
constexpr int DVRESOLUTION_HALF = 1001;
constexpr int DVRESOLUTION_QUARTER = 1002;
constexpr int DVRESOLUTION_DC = 1003;

/* The video capability record GetStreamCaps fills (128 bytes). */
struct VIDEO_STREAM_CONFIG_CAPS {
    GUID guid; /* format type */
    uint32_t VideoStandard;
    int32_t InputSize[2];
    int32_t MinCroppingSize[2];
    int32_t MaxCroppingSize[2];
    int32_t CropGranularityX;
    int32_t CropGranularityY;
    int32_t CropAlignX;
    int32_t CropAlignY;
    int32_t MinOutputSize[2];
    int32_t MaxOutputSize[2];
    int32_t OutputGranularityX;
    int32_t OutputGranularityY;
    int32_t StretchTapsX;
    int32_t StretchTapsY;
    int32_t ShrinkTapsX;
    int32_t ShrinkTapsY;
    int64_t MinFrameInterval;
    int64_t MaxFrameInterval;
    int32_t MinBitsPerSecond;
    int32_t MaxBitsPerSecond;
};
static_assert(sizeof(VIDEO_STREAM_CONFIG_CAPS) == 128, "VIDEO_STREAM_CONFIG_CAPS layout");

/* The audio capability record (52 bytes). */
struct AUDIO_STREAM_CONFIG_CAPS {
    GUID guid;
    uint32_t MinimumChannels;
    uint32_t MaximumChannels;
    uint32_t ChannelsGranularity;
    uint32_t MinimumBitsPerSample;
    uint32_t MaximumBitsPerSample;
    uint32_t BitsPerSampleGranularity;
    uint32_t MinimumSampleFrequency;
    uint32_t MaximumSampleFrequency;
    uint32_t SampleFrequencyGranularity;
};
static_assert(sizeof(AUDIO_STREAM_CONFIG_CAPS) == 52, "AUDIO_STREAM_CONFIG_CAPS layout");

/* A counted array of class ids; pElems from DS_TaskMemAlloc. */
struct CAUUID {
    uint32_t cElems;
    GUID* pElems;
};

/* The COM task allocator. */
void* DS_TaskMemAlloc(size_t size);
void DS_TaskMemFree(void* p);
/* A media type on the heap (GetFormat, GetStreamCaps): copy and delete. */
AM_MEDIA_TYPE* DS_CreateMediaType(const AM_MEDIA_TYPE* src);
void DS_DeleteMediaType(AM_MEDIA_TYPE* mt);
/* Whether two types are equal: major, sub and format type and the format block. */
bool DS_MediaTypesEqual(const AM_MEDIA_TYPE* a, const AM_MEDIA_TYPE* b);

/* The system's text for a result (AMGetErrorText): writes at most size
 * bytes with the terminator; returns the text's length. */
uint32_t DS_GetErrorText(HRESULT hr, char* buffer, uint32_t size);

/* ---- Interfaces (abstract; reached through QueryInterface) ---- */

class IAMStreamConfig {
public:
    /* Sets the pin's format (the device reopens); the type as delivered is read back by GetFormat. */
    virtual HRESULT SetFormat(const AM_MEDIA_TYPE* mt) = 0;
    /* The current format, a new type (DS_DeleteMediaType). */
    virtual HRESULT GetFormat(AM_MEDIA_TYPE** mt) = 0;
    /* Number of capability records and the size of one (128 video, 52 audio). */
    virtual HRESULT GetNumberOfCapabilities(int* count, int* size) = 0;
    /* Record index: a new type and the record written into caps. */
    virtual HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** mt, uint8_t* caps) = 0;

protected:
    ~IAMStreamConfig() = default;
};

class IKsPropertySet {
public:
    virtual HRESULT Set(const GUID& set, uint32_t id, void* instance, uint32_t instanceLength, void* data,
                        uint32_t dataLength) = 0;
    virtual HRESULT Get(const GUID& set, uint32_t id, void* instance, uint32_t instanceLength, void* data,
                        uint32_t dataLength, uint32_t* returned) = 0;
    virtual HRESULT QuerySupported(const GUID& set, uint32_t id, uint32_t* support) = 0;

protected:
    ~IKsPropertySet() = default;
};

class IAMBufferNegotiation {
public:
    virtual HRESULT SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES* props) = 0;
    virtual HRESULT GetAllocatorProperties(ALLOCATOR_PROPERTIES* props) = 0;

protected:
    ~IAMBufferNegotiation() = default;
};

class IAMAudioInputMixer {
public:
    virtual HRESULT put_Enable(int enable) = 0;
    virtual HRESULT get_Enable(int* enable) = 0;
    virtual HRESULT put_Mono(int mono) = 0;
    virtual HRESULT get_Mono(int* mono) = 0;
    virtual HRESULT put_MixLevel(double level) = 0;
    virtual HRESULT get_MixLevel(double* level) = 0;
    virtual HRESULT put_Pan(double pan) = 0;
    virtual HRESULT get_Pan(double* pan) = 0;
    virtual HRESULT put_Loudness(int loudness) = 0;
    virtual HRESULT get_Loudness(int* loudness) = 0;
    virtual HRESULT put_TrebleLevel(double level) = 0;
    virtual HRESULT get_TrebleLevel(double* level) = 0;
    virtual HRESULT put_BassLevel(double level) = 0;
    virtual HRESULT get_BassLevel(double* level) = 0;

protected:
    ~IAMAudioInputMixer() = default;
};

class IAMDroppedFrames {
public:
    virtual HRESULT GetNumDropped(long* dropped) = 0;
    virtual HRESULT GetNumNotDropped(long* notDropped) = 0;
    virtual HRESULT GetDroppedInfo(long size, long* array, long* copied) = 0;
    virtual HRESULT GetAverageFrameSize(long* averageSize) = 0;

protected:
    ~IAMDroppedFrames() = default;
};

class ISpecifyPropertyPages {
public:
    /* The pages' class ids, pElems from DS_TaskMemAlloc (caller frees). */
    virtual HRESULT GetPages(CAUUID* pages) = 0;

protected:
    ~ISpecifyPropertyPages() = default;
};

class IIPDVDec {
public:
    virtual HRESULT get_IPDisplay(int* display) = 0;
    virtual HRESULT put_IPDisplay(int display) = 0;

protected:
    ~IIPDVDec() = default;
};

class IDVSplitter {
public:
    /* Nonzero: every second video frame is dropped. */
    virtual HRESULT DiscardAlternateVideoFrames(int discard) = 0;

protected:
    ~IDVSplitter() = default;
};

class IAMVfwCaptureDialogs {
public:
    /* which: 1 source, 2 format, 4 display. S_OK when the dialog exists. */
    virtual HRESULT HasDialog(int which) = 0;
    virtual HRESULT ShowDialog(int which, void* parentWindow) = 0;

protected:
    ~IAMVfwCaptureDialogs() = default;
};

class IAMCrossbar {
public:
    virtual HRESULT get_PinCounts(long* outputs, long* inputs) = 0;
    virtual HRESULT CanRoute(long output, long input) = 0;
    virtual HRESULT Route(long output, long input) = 0;
    virtual HRESULT get_IsRoutedTo(long output, long* input) = 0;
    virtual HRESULT get_CrossbarPinInfo(int isInput, long index, long* related, long* physicalType) = 0;

protected:
    ~IAMCrossbar() = default;
};

/* IKsPropertySet::Get and QuerySupported of a pin whose only property is
 * its pin category (AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY): the 16-byte
 * category (size 16 also when only the size is asked); a shorter buffer
 * E_UNEXPECTED; neither buffer nor size E_POINTER; another set
 * E_PROP_SET_UNSUPPORTED, another property E_PROP_ID_UNSUPPORTED. */
HRESULT DS_KsGetPinCategory(const GUID& category, const GUID& set, uint32_t id, void* data, uint32_t dataLength,
                            uint32_t* returned);
HRESULT DS_KsQueryPinCategory(const GUID& set, uint32_t id, uint32_t* support);

/* The modal property frame (OleCreatePropertyFrame): no property pages exist
 * here, so it shows nothing and answers E_NOTIMPL. */
HRESULT DS_ShowPropertyFrame(const char* caption, DS_Unknown* object, const CAUUID* pages);

/* ---- Devices ---- */

enum DS_DeviceCategory { DS_VIDEO_INPUT_DEVICES = 0, DS_AUDIO_INPUT_DEVICES = 1 };

/* One device of the system device enumerator ("a moniker"). */
struct DS_CaptureDevice {
    std::string friendlyName; /* "FriendlyName": the description's first line, made unique by " [<device>]" */
    std::string inputFormat;  /* libavdevice input: video4linux2, alsa, pulse, iec61883, lavfi, dv */
    std::string url;          /* what that input opens */
    bool video = false;       /* listed among video input devices */
    bool dv = false;          /* a DV camcorder: its pin offers the interleaved DV stream */
    std::string alsaCard;     /* ALSA card of the device (index), empty when none: the recording mixer's card */
};

/* The devices of a category in enumeration order. Video: video4linux2
 * sources, then iec61883 camcorders (where FireWire nodes exist), then, when
 * configured, "Test Video Source" (capture.testDevices) and "DV File"
 * (capture.dvFile). Audio: alsa ("default", each card's device as plughw:,
 * configured PCMs with a description, never "null"), pulse sources when a
 * server answers, then "Test Audio Source". A source that fails to list adds
 * nothing; this never fails. Test devices (DS_CaptureTestAddDevice) follow. */
std::vector<DS_CaptureDevice> DS_ListCaptureDevices(DS_DeviceCategory category);

/* The device's capture filter (reference to the caller). Nothing is opened
 * until the pin's format is read or set or the filter runs; S_OK, E_POINTER,
 * or E_FAIL for a device that cannot be bound (test setter). */
HRESULT DS_CreateCaptureFilter(const DS_CaptureDevice& device, DS_Filter** filter);

/* CoCreateInstance for the platform filters: CLSID_DVSplitter,
 * CLSID_DVVideoCodec, CLSID_NullRenderer, CLSID_Colour; REGDB_E_CLASSNOTREG
 * for any other class. */
HRESULT DS_CreateFilterByClsid(const GUID& clsid, DS_Filter** filter);

/* The capture clock every capture filter answers from GetSyncSource: 100 ns
 * of CLOCK_MONOTONIC (one clock for all devices); reference to the caller. */
DS_ReferenceClock* DS_CaptureClock();

/* The recording mixer of an audio device that lives on an ALSA card:
 * runs "alsamixer -c <card> -V capture" (fork/execvp, no shell) and waits
 * for it. S_OK when it ran; E_FAIL when the device has no card or the
 * program could not be started. */
HRESULT DS_RunRecordingMixer(const DS_CaptureDevice& device);

/* ---- Test-only setters (process-wide; DS_CaptureTestReset clears all) ---- */

/* Opening the named device (every device when name is null) fails with errno err (0 clears). */
void DS_CaptureTestSetOpenError(const char* deviceName, int err);
/* The named device (null: every device) delivers these values whatever is
 * asked; 0 (or 0.0) leaves that value to the request. */
void DS_CaptureTestSetFixedFormat(const char* deviceName, int width, int height, double frameRate, int sampleRate,
                                  int channels);
/* Flags of an extra test device. */
enum DS_TestDeviceFlags {
    DS_TEST_DEVICE_UNBINDABLE = 1, /* DS_CreateCaptureFilter fails */
    DS_TEST_DEVICE_REFUSES_GRAPH = 2, /* its filter refuses to join a graph (E_FAIL) */
    DS_TEST_DEVICE_SILENT = 4, /* opens, but its reads never bring data */
};
/* Appends a device to the category's list. */
void DS_CaptureTestAddDevice(DS_DeviceCategory category, const DS_CaptureDevice& device, int flags);
/* The program the recording mixer runs (null: "alsamixer"). */
void DS_CaptureTestSetMixerProgram(const char* program);
void DS_CaptureTestReset();

} // namespace ds
