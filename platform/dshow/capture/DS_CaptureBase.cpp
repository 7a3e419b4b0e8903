/* Identifiers, heap media types, error texts, the capture clock and the
 * test-only settings of the capture side. */
#include "DS_CaptureInternal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ds {

// These identifiers share the standard DirectShow tail 0000-0010-8000-00AA00389B71 and differ only
// in the first 32 bits, which the macro takes as its argument.
#define DS_TAIL_GUID(code) {code, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}}

// A const at namespace scope is local to its file unless an extern declaration comes before it, so
// an identifier added to this list needs one in a header before other files can link to it.
const GUID MEDIATYPE_Interleaved = DS_TAIL_GUID(0x73766169);
const GUID MEDIATYPE_AnalogAudio = {0x0482DEE1, 0x7817, 0x11CF, {0x8A, 0x03, 0x00, 0xAA, 0x00, 0x6E, 0xCB, 0x65}};
const GUID MEDIATYPE_AnalogVideo = {0x0482DDE1, 0x7817, 0x11CF, {0x8A, 0x03, 0x00, 0xAA, 0x00, 0x6E, 0xCB, 0x65}};
const GUID MEDIATYPE_AUXLine21Data = {0x670AEA80, 0x3A82, 0x11D0, {0xB7, 0x9B, 0x00, 0xAA, 0x00, 0x37, 0x67, 0xA7}};
const GUID MEDIATYPE_File = DS_TAIL_GUID(0x656C6966);
const GUID MEDIATYPE_LMRT = DS_TAIL_GUID(0x74726C6D);
const GUID MEDIATYPE_Midi = DS_TAIL_GUID(0x7364696D);
const GUID MEDIATYPE_MPEG2_PES = {0xE06D8020, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};
const GUID MEDIATYPE_ScriptCommand = DS_TAIL_GUID(0x73636D64);
const GUID MEDIATYPE_Text = DS_TAIL_GUID(0x73747874);
const GUID MEDIATYPE_Timecode = {0x0482DEE3, 0x7817, 0x11CF, {0x8A, 0x03, 0x00, 0xAA, 0x00, 0x6E, 0xCB, 0x65}};
const GUID MEDIATYPE_URL_STREAM = DS_TAIL_GUID(0x736C7275);
const GUID MEDIASUBTYPE_dvsd = DS_TAIL_GUID(0x64737664);
const GUID FORMAT_DvInfo = {0x05589F84, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
const GUID FORMAT_MPEGVideo = {0x05589F82, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
const GUID PIN_CATEGORY_CAPTURE = {0xFB6C4281, 0x0353, 0x11D1, {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
const GUID PIN_CATEGORY_ANALOGVIDEOIN = {0xFB6C4283, 0x0353, 0x11D1, {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
const GUID AMPROPSETID_Pin = {0x9B00F101, 0x1567, 0x11D1, {0xB3, 0xF1, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5}};
const GUID CLSID_VideoInputDeviceCategory = {0x860BB310, 0x5D01, 0x11D0, {0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
const GUID CLSID_AudioInputDeviceCategory = {0x33D9A762, 0x90C8, 0x11D0, {0xBD, 0x43, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
const GUID CLSID_DVSplitter = {0x4EB31670, 0x9FC6, 0x11CF, {0xAF, 0x6E, 0x00, 0xAA, 0x00, 0xB6, 0x7A, 0x42}};
const GUID CLSID_DVVideoCodec = {0xB1B77C00, 0xC3E4, 0x11CF, {0xAF, 0x79, 0x00, 0xAA, 0x00, 0xB6, 0x7A, 0x42}};
const GUID CLSID_DVDecPropertiesPage = {0x101193C0, 0x0BFE, 0x11D0, {0xAF, 0x91, 0x00, 0xAA, 0x00, 0xB6, 0x7A, 0x42}};
const GUID CLSID_SystemDeviceEnum = {0x62BE5D10, 0x60EB, 0x11D0, {0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
const GUID CLSID_CaptureGraphBuilder2 = {0xBF87B6E1, 0x8C27, 0x11D0, {0xB3, 0xF0, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5}};

const GUID IID_IAMStreamConfig = {0xC6E13340, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
const GUID IID_IKsPropertySet = {0x31EFAC30, 0x515C, 0x11D0, {0xA9, 0xAA, 0x00, 0xAA, 0x00, 0x61, 0xBE, 0x93}};
const GUID IID_IAMBufferNegotiation = {0x56ED71A0, 0xAF5F, 0x11D0, {0xB3, 0xF0, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5}};
const GUID IID_IAMAudioInputMixer = {0x54C39221, 0x8380, 0x11D0, {0xB3, 0xF0, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5}};
const GUID IID_IAMDroppedFrames = {0xC6E13344, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
const GUID IID_ISpecifyPropertyPages = {0xB196B28B, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const GUID IID_IIPDVDec = {0xB8E8BD60, 0x0BFE, 0x11D0, {0xAF, 0x91, 0x00, 0xAA, 0x00, 0xB6, 0x7A, 0x42}};
const GUID IID_IDVSplitter = {0x92A3A302, 0xDA7C, 0x4A1F, {0xBA, 0x7E, 0x18, 0x02, 0xBB, 0x5D, 0x2D, 0x02}};
const GUID IID_IAMVfwCaptureDialogs = {0xD8D715A0, 0x6E5E, 0x11D0, {0xB3, 0xF0, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5}};
const GUID IID_IAMCrossbar = {0xC6E13380, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};

// A request for zero bytes still takes one, because malloc(0) may return null and a caller would
// read that as out of memory.
void* DS_TaskMemAlloc(size_t size) { return malloc(size ? size : 1); }
void DS_TaskMemFree(void* p) { free(p); }

// Makes a heap copy of src, or a zeroed type when src is null. A null result means either no
// memory or a failed copy. The caller gives the block back through DS_DeleteMediaType.
AM_MEDIA_TYPE* DS_CreateMediaType(const AM_MEDIA_TYPE* src)
{
    // calloc zeroes the struct, so DS_CopyMediaType and a later DS_FreeMediaType never meet stray
    // pointers in it.
    AM_MEDIA_TYPE* mt = static_cast<AM_MEDIA_TYPE*>(calloc(1, sizeof(AM_MEDIA_TYPE)));
    if (mt && src && DS_CopyMediaType(mt, src) != S_OK) {
        free(mt);
        return nullptr;
    }
    return mt;
}

// For types from DS_CreateMediaType only: free() here pairs with the calloc there. A type that
// lives on the stack or inside another object needs DS_FreeMediaType alone.
void DS_DeleteMediaType(AM_MEDIA_TYPE* mt)
{
    if (!mt)
        return;
    // What the type holds goes first, since its pointers are lost once the struct itself is freed.
    DS_FreeMediaType(mt);
    free(mt);
}

// Two null pointers count as equal, one null does not. Only the three identifiers and the format
// block decide, and a difference in another field of the struct is not noticed.
bool DS_MediaTypesEqual(const AM_MEDIA_TYPE* a, const AM_MEDIA_TYPE* b)
{
    if (!a || !b)
        return a == b;
    if (a->majortype != b->majortype || a->subtype != b->subtype || a->formattype != b->formattype ||
        a->cbFormat != b->cbFormat)
        return false;
    // The lengths are known to match here, so one cbFormat serves both blocks. With length zero
    // the pbFormat pointers are ignored, and with a nonzero length a null block makes the types
    // unequal.
    return a->cbFormat == 0 || (a->pbFormat && b->pbFormat && memcmp(a->pbFormat, b->pbFormat, a->cbFormat) == 0);
}

// Looks for a text in three steps: the table, then the system's errno text, then a line with the
// hexadecimal code, so there is one for every code. Returns the length of the whole text without
// its terminator, even when the buffer held less or was null.
uint32_t DS_GetErrorText(HRESULT hr, char* buffer, uint32_t size)
{
    struct Known {
        HRESULT hr;
        const char* text;
    };
    static const Known known[] = {
        {S_OK, "No error."},
        {S_FALSE, "The operation succeeded with a partial result."},
        {E_NOTIMPL, "Not implemented."},
        {E_NOINTERFACE, "No such interface supported."},
        {E_POINTER, "Invalid pointer."},
        {E_ABORT, "Operation aborted."},
        {E_FAIL, "Unspecified error."},
        {E_UNEXPECTED, "Catastrophic failure."},
        {E_OUTOFMEMORY, "Ran out of memory."},
        {E_INVALIDARG, "One or more arguments are invalid."},
        {E_PROP_ID_UNSUPPORTED, "Element not found."},
        {E_PROP_SET_UNSUPPORTED, "The property set is not supported."},
        {VFW_S_NO_MORE_ITEMS, "Reached the end of the list."},
        {VFW_E_NOT_CONNECTED, "The operation cannot be performed because the pins are not connected."},
        {VFW_E_ALREADY_CONNECTED, "The operation cannot be performed because the pins are already connected."},
        {VFW_E_NO_ACCEPTABLE_TYPES, "No combination of media types was found for these pins."},
        {VFW_E_TYPE_NOT_ACCEPTED, "This pin cannot use the supplied media type."},
        {VFW_E_NOT_FOUND, "An object or name was not found."},
        {VFW_E_CANNOT_CONNECT, "No combination of intermediate filters could be found to make the connection."},
        {VFW_E_NO_CAPTURE_HARDWARE, "Cannot perform the operation because there is no capture hardware."},
        {VFW_E_WRONG_STATE, "The operation could not be performed because the filter is in the wrong state."},
        {REGDB_E_CLASSNOTREG, "Class not registered."},
        {CLASS_E_NOAGGREGATION, "Class does not support aggregation."},
    };
    const char* text = nullptr;
    // Declared at function level because text may point into it until the copy at the end.
    char scratch[160];
    for (const Known& k : known)
        if (k.hr == hr) {
            text = k.text;
            break;
        }
    if (!text && DS_IsErrnoResult(hr)) {
        /* Device opens report the system's errno in the platform's Win32 facility. */
        snprintf(scratch, sizeof scratch, "%s", strerror(hr & 0xFFFF));
        text = scratch;
    }
    if (!text) {
        snprintf(scratch, sizeof scratch, "Unknown error 0x%08X.", static_cast<unsigned>(hr));
        text = scratch;
    }
    const size_t n = strlen(text);
    if (buffer && size) {
        // One byte is kept for the terminator. With size 5, "No error." is stored as "No e" and a
        // zero while 9 is returned, so a result of size or more tells the caller the text was cut.
        const size_t k = n < size - 1 ? n : size - 1;
        memcpy(buffer, text, k);
        buffer[k] = 0;
    }
    return static_cast<uint32_t>(n);
}

HRESULT DS_ShowPropertyFrame(const char*, DS_Unknown*, const CAUUID*)
{
    /* No property pages exist on this platform. */
    return E_NOTIMPL;
}

namespace {

// Gives the reference clock base its time source, so the capture clock and direct calls of
// DS_MonotonicTime read the same time line and their values can be subtracted from one another.
class CaptureClock : public DS_ReferenceClock {
public:
    REFERENCE_TIME GetPrivateTime() override { return DS_MonotonicTime(); }
};

} // namespace

// Time in units of 100 ns, from a clock that setting the wall clock does not make jump. Two
// seconds and 350 ns give 20000000 + 3 = 20000003. The cast comes before the multiplication so
// that the product is formed in REFERENCE_TIME.
REFERENCE_TIME DS_MonotonicTime()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<REFERENCE_TIME>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
}

DS_ReferenceClock* DS_CaptureClock()
{
    // Initialisation of a local static runs once even when several threads make the first call
    // together.
    static CaptureClock* clock = new CaptureClock(); /* one per process, never freed */
    // Each call takes a reference for its caller, who has to release it.
    clock->AddRef();
    return clock;
}

/* ---- Test-only settings ---- */

CaptureTestState& DS_TestState()
{
    // Built on first use, so it is ready even for calls made while other static objects are being
    // set up. The lock is not taken here: each user holds state.lock for as long as it touches the
    // other members.
    static CaptureTestState state;
    return state;
}

// A null name stores the fallback entry, which DS_TestOpenError uses for devices without an error
// of their own.
void DS_CaptureTestSetOpenError(const char* deviceName, int err)
{
    CaptureTestState& s = DS_TestState();
    std::lock_guard<std::mutex> g(s.lock);
    s.openErrors[deviceName ? deviceName : ""] = err;
}

// Values of zero or less leave the matching part of a request alone in DS_OpenDevice, so a test
// can fix the frame rate only, for example.
void DS_CaptureTestSetFixedFormat(const char* deviceName, int width, int height, double frameRate, int sampleRate,
                                  int channels)
{
    CaptureTestState& s = DS_TestState();
    std::lock_guard<std::mutex> g(s.lock);
    s.fixed[deviceName ? deviceName : ""] = FixedFormat{width, height, frameRate, sampleRate, channels};
}

void DS_CaptureTestAddDevice(DS_DeviceCategory category, const DS_CaptureDevice& device, int flags)
{
    CaptureTestState& s = DS_TestState();
    std::lock_guard<std::mutex> g(s.lock);
    DS_CaptureDevice d = device;
    // The category overrules the caller's flag, because DS_OpenDevice chooses between the picture
    // and the sound graph by it.
    d.video = category == DS_VIDEO_INPUT_DEVICES;
    s.extra[category].push_back({d, flags});
}

// Null or empty brings back the default program chosen in DS_RunRecordingMixer.
void DS_CaptureTestSetMixerProgram(const char* program)
{
    CaptureTestState& s = DS_TestState();
    std::lock_guard<std::mutex> g(s.lock);
    s.mixerProgram = program ? program : "";
}

// Tests share this state across the process, so whatever one of them sets stays for the next until
// this call.
void DS_CaptureTestReset()
{
    CaptureTestState& s = DS_TestState();
    std::lock_guard<std::mutex> g(s.lock);
    s.openErrors.clear();
    s.fixed.clear();
    s.extra[0].clear();
    s.extra[1].clear();
    s.mixerProgram.clear();
}

// The errno to pretend when the named device is opened, or 0 for a real open. A stored 0 counts as
// no entry, so it does not exempt a device from the fallback error.
int DS_TestOpenError(const std::string& name)
{
    CaptureTestState& s = DS_TestState();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.openErrors.find(name);
    if (it != s.openErrors.end() && it->second)
        return it->second;
    it = s.openErrors.find("");
    return it != s.openErrors.end() ? it->second : 0;
}

// Unlike the open errors, an entry under the device's own name wins whole: its zero fields are not
// filled in from the fallback entry.
FixedFormat DS_TestFixedFormat(const std::string& name)
{
    CaptureTestState& s = DS_TestState();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.fixed.find(name);
    if (it != s.fixed.end())
        return it->second;
    it = s.fixed.find("");
    return it != s.fixed.end() ? it->second : FixedFormat{};
}

// A device is recognised by friendly name and url together, and the first match gives the flags. A
// device that no test added gives 0.
int DS_TestDeviceFlags(const DS_CaptureDevice& device)
{
    CaptureTestState& s = DS_TestState();
    std::lock_guard<std::mutex> g(s.lock);
    for (const auto& list : s.extra)
        for (const auto& e : list)
            if (e.device.friendlyName == device.friendlyName && e.device.url == device.url)
                return e.flags;
    return 0;
}

// Stands in for a class factory with a fixed set of filters. The output is cleared before the
// choice, so it is null on every failure that follows, and a null from a creating function is
// reported as out of memory.
HRESULT DS_CreateFilterByClsid(const GUID& clsid, DS_Filter** filter)
{
    if (!filter)
        return E_POINTER;
    *filter = nullptr;
    if (clsid == CLSID_DVSplitter)
        *filter = DS_CreateDVSplitter();
    else if (clsid == CLSID_DVVideoCodec)
        *filter = DS_CreateDVDecoder();
    else if (clsid == CLSID_NullRenderer)
        *filter = DS_CreateNullRenderer();
    else if (clsid == CLSID_Colour)
        *filter = DS_CreateColourConverter();
    else
        return REGDB_E_CLASSNOTREG;
    return *filter ? S_OK : E_OUTOFMEMORY;
}

} // namespace ds
