/* Capturers: a capture device's pin, stream configuration, format and dialogs. */
#include "CAP_Capturer.h"
#include "CAP_DSUtils.h"
#include "CAP_DVFilter.h"
#include "OS_Log.h"

#include <cmath>
#include <cstring>
#include <mutex>

using namespace ds;

namespace {

const char kCategory[] = "CAP_Capturer";

std::mutex g_dvLock; /* guards g_dvFilter */
CAP_DVFilter* g_dvFilter = nullptr;

/* The process-wide DV support filter: made by the first DV capturer. */
CAP_DVFilter* acquireDVFilter()
{
    std::lock_guard<std::mutex> g(g_dvLock);
    if (!g_dvFilter)
        g_dvFilter = new CAP_DVFilter(); /* the one reference the capturers share */
    return g_dvFilter;
}

/* The first DV capturer destroyed gives the shared reference back; capture
 * filters still alive keep the support filter through their own references. */
void forgetDVFilter()
{
    std::lock_guard<std::mutex> g(g_dvLock);
    if (g_dvFilter) {
        g_dvFilter->Release();
        g_dvFilter = nullptr;
    }
}

bool pinCategoryIs(DS_Pin* pin, const GUID& category)
{
    IKsPropertySet* ks = nullptr;
    if (pin->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&ks)) != S_OK || !ks)
        return false;
    GUID got{};
    uint32_t n = 0;
    return ks->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &got, sizeof got, &n) == S_OK &&
           got == category;
}

GUID subtypeOfCode(int code)
{
    if (code == CAP_CODE_I420)
        return MEDIASUBTYPE_I420;
    if (code == CAP_CODE_YUY2)
        return MEDIASUBTYPE_YUY2;
    if (code == 32)
        return MEDIASUBTYPE_RGB32;
    return MEDIASUBTYPE_RGB24;
}

} // namespace

CAP_DVFilter* CAP_SharedDVFilter()
{
    std::lock_guard<std::mutex> g(g_dvLock);
    return g_dvFilter;
}

CAP_Capturer::CAP_Capturer(int kind, const char* deviceName, DS_Filter* filter)
    : m_kind(kind), m_deviceName(deviceName ? deviceName : "")
{
    m_filter = filter;
    if (m_filter)
        m_filter->AddRef();
}

CAP_Capturer::~CAP_Capturer() = default;

bool CAP_Capturer::readCurrentType()
{
    if (!m_streamConfig)
        return false;
    AM_MEDIA_TYPE* mt = nullptr;
    if (m_streamConfig->GetFormat(&mt) != S_OK || !mt)
        return false;
    setMediaType(mt);
    DS_DeleteMediaType(mt);
    m_formatRead = false;
    return true;
}

OS_Error CAP_Capturer::init()
{
    if (!m_filter)
        return OS_ERR_INTERNAL;
    /* An analog video input means a crossbar feeds the device. */
    if (!m_inputPin) {
        for (DS_Pin* p : m_filter->EnumPins()) {
            if (!m_inputPin && p->direction() == PINDIR_INPUT && pinCategoryIs(p, PIN_CATEGORY_ANALOGVIDEOIN)) {
                m_inputPin = p;
                continue;
            }
            p->Release();
        }
    }
    if (!m_outputPin) {
        m_outputPin = findCapturePin();
        if (!m_outputPin) {
            OS_LogWarning(kCategory, __FILE__, __LINE__, "cannot find a capture pin!!");
            m_outputPin = findPin(PINDIR_OUTPUT);
        }
    }
    if (!m_outputPin) {
        OS_LogWarning(kCategory, __FILE__, __LINE__, "cannot find an output pin!!");
        return OS_ERR_INTERNAL;
    }
    if (m_streamConfig)
        OS_LogWarning(kCategory, __FILE__, __LINE__, "the configurator is not null!");
    IAMStreamConfig* config = nullptr;
    if (m_outputPin->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(&config)) == S_OK && config) {
        m_streamConfig = config;
        if (!readCurrentType())
            OS_LogWarning(kCategory, __FILE__, __LINE__, "cannot retreive stream config interface!!");
    } else {
        m_streamConfig = nullptr;
        OS_LogWarning(kCategory, __FILE__, __LINE__, "cannot retreive MediaType!!");
    }
    return OS_ERR_NONE;
}

OS_Error CAP_Capturer::refreshFormat()
{
    if (!readCurrentType())
        return isVideo() ? CAP_ERR_VIDEO_GET_FORMAT : CAP_ERR_AUDIO_GET_FORMAT;
    logMediaType(getMediaType());
    if (isAudio()) {
        if (!getMediaTypeAudioFormat(getMediaType(), &m_rate, &m_channels, &m_bits))
            m_rate = m_channels = m_bits = -1;
    } else {
        getMediaTypeVideoFormat(getMediaType(), &m_width, &m_height, &m_frameRate, &m_pixelCode);
        m_formatRead = true;
    }
    return OS_ERR_NONE;
}

/* ---- Audio ---- */

CAP_AudioCapturer::CAP_AudioCapturer(const char* deviceName, DS_Filter* filter, int kind)
    : CAP_Capturer(kind, deviceName, filter)
{
}

OS_Error CAP_AudioCapturer::init()
{
    const OS_Error e = CAP_Capturer::init();
    if (e != OS_ERR_NONE)
        return e;
    if (!getMediaTypeAudioFormat(getMediaType(), &m_rate, &m_channels, &m_bits))
        m_rate = m_channels = m_bits = -1;
    return OS_ERR_NONE;
}

OS_Error CAP_AudioCapturer::setAudioFormat(int rate, int channels)
{
    if (!getMediaType() || !m_streamConfig)
        return OS_ERR_NONE;
    AM_MEDIA_TYPE mt{};
    setMediaTypeAudioPCM(&mt, rate, channels);
    m_streamConfig->SetFormat(&mt);
    DS_FreeMediaType(&mt);
    /* What the device delivers now, whether it took the format or not. */
    readCurrentType();
    logMediaType(getMediaType());
    if (!getMediaTypeAudioFormat(getMediaType(), &m_rate, &m_channels, &m_bits))
        m_rate = m_channels = m_bits = -1;
    if (m_rate != rate)
        return CAP_ERR_AUDIO_RATE;
    if (m_channels != channels)
        return CAP_ERR_AUDIO_CHANNELS;
    return OS_ERR_NONE;
}

OS_Error CAP_AudioCapturer::showDialog(int which)
{
    if (which == 0) {
        if (!m_streamConfig || !getMediaType()) {
            OS_LogError(kCategory, __FILE__, __LINE__, "GetFormat failed, error =%d [%s]", E_FAIL, "Unspecified error.");
            return CAP_ERR_AUDIO_GET_FORMAT;
        }
        /* No system format chooser exists on this platform. */
        OS_LogWarning(kCategory, __FILE__, __LINE__, "Dialog Not Available\n");
        return OS_ERR_INTERNAL;
    }
    if (which == 1) {
        /* The recording mixer of the ALSA card whose device carries this name. */
        for (const DS_CaptureDevice& d : DS_ListCaptureDevices(DS_AUDIO_INPUT_DEVICES)) {
            if (d.friendlyName != m_deviceName || d.alsaCard.empty())
                continue;
            if (DS_RunRecordingMixer(d) != S_OK)
                return CAP_ERR_DIALOG;
            return OS_ERR_NONE;
        }
        return OS_ERR_NONE;
    }
    return OS_ERR_INTERNAL;
}

/* ---- Video ---- */

CAP_VideoCapturer::CAP_VideoCapturer(const char* deviceName, DS_Filter* filter, int kind)
    : CAP_Capturer(kind, deviceName, filter)
{
}

OS_Error CAP_VideoCapturer::init()
{
    const OS_Error e = CAP_Capturer::init();
    if (e != OS_ERR_NONE)
        return e;
    IAMVfwCaptureDialogs* dialogs = nullptr;
    if (m_filter->QueryInterface(IID_IAMVfwCaptureDialogs, reinterpret_cast<void**>(&dialogs)) == S_OK)
        m_vfwDialogs = dialogs;
    return OS_ERR_NONE;
}

OS_Error CAP_VideoCapturer::getVideoFormat(int* width, int* height, float* frameRate, int* code)
{
    if (!getMediaType() || !m_streamConfig)
        return CAP_ERR_VIDEO_GET_FORMAT;
    if (!m_formatRead) {
        if (!readCurrentType()) {
            OS_LogError(kCategory, __FILE__, __LINE__, "getVideoFormat failed !");
            return CAP_ERR_VIDEO_GET_FORMAT;
        }
        getMediaTypeVideoFormat(getMediaType(), &m_width, &m_height, &m_frameRate, &m_pixelCode);
        m_formatRead = true;
    }
    if (width)
        *width = m_width;
    if (height)
        *height = m_height;
    if (frameRate)
        *frameRate = m_frameRate;
    if (code)
        *code = m_pixelCode;
    return OS_ERR_NONE;
}

OS_Error CAP_VideoCapturer::setVideoFormat(int width, int height, float frameRate, int code)
{
    if (!getMediaType() || !m_streamConfig)
        return CAP_ERR_VIDEO_SIZE;
    int currentCode = -1;
    getMediaTypeVideoFormat(getMediaType(), nullptr, nullptr, nullptr, &currentCode);
    int count = 0, size = 0;
    const HRESULT capsResult = m_streamConfig->GetNumberOfCapabilities(&count, &size);
    if (capsResult != S_OK || (count > 0 && size != static_cast<int>(sizeof(VIDEO_STREAM_CONFIG_CAPS))))
        return static_cast<OS_Error>(E_FAIL);
    width &= ~1;
    height &= ~1;
    static const int order[] = {24, CAP_CODE_I420, CAP_CODE_YUY2, 32};
    int first = -1;
    if (code == 24 || code == -1)
        first = 0;
    else if (code == CAP_CODE_I420)
        first = 1;
    else if (code == CAP_CODE_YUY2)
        first = 2;
    else if (code == 32)
        first = 3;
    for (int i = first; i >= 0 && i < 4; ++i) {
        const int c = order[i];
        const GUID sub = subtypeOfCode(c);
        AM_MEDIA_TYPE* candidate = nullptr;
        if (getMediaType()->subtype == sub) {
            candidate = DS_CreateMediaType(getMediaType());
        } else {
            for (int k = 0; k < count && !candidate; ++k) {
                AM_MEDIA_TYPE* mt = nullptr;
                VIDEO_STREAM_CONFIG_CAPS caps{};
                if (m_streamConfig->GetStreamCaps(k, &mt, reinterpret_cast<uint8_t*>(&caps)) != S_OK || !mt)
                    continue;
                if (mt->subtype == sub) {
                    if (mt->formattype != FORMAT_VideoInfo)
                        OS_Assert(__FILE__, __LINE__, "m_mediaType->formattype == FORMAT_VideoInfo");
                    else
                        candidate = mt, mt = nullptr;
                }
                DS_DeleteMediaType(mt);
            }
        }
        if (!candidate)
            continue;
        setMediaTypeVideoFormat(candidate, width, height, frameRate, c);
        m_streamConfig->SetFormat(candidate);
        DS_DeleteMediaType(candidate);
        readCurrentType();
        int got = -1;
        getMediaTypeVideoFormat(getMediaType(), nullptr, nullptr, nullptr, &got);
        if (got == c || c == 32)
            break;
    }
    (void)currentCode;
    if (!readCurrentType())
        return CAP_ERR_VIDEO_SIZE;
    getMediaTypeVideoFormat(getMediaType(), &m_width, &m_height, &m_frameRate, &m_pixelCode);
    m_formatRead = true;
    if (m_width != width || std::abs(m_height) != height)
        return CAP_ERR_VIDEO_SIZE;
    if (std::lround(m_frameRate) == std::lround(frameRate))
        return OS_ERR_NONE;
    return CAP_ERR_VIDEO_RATE;
}

OS_Error CAP_VideoCapturer::showDialog(int which)
{
    OS_Error result = OS_ERR_INTERNAL;
    if (which == 0 || which == 1) {
        if (m_vfwDialogs) {
            const int kind = which == 0 ? 2 : 1; /* format, source */
            if (m_vfwDialogs->HasDialog(kind) != S_OK) {
                OS_LogWarning(kCategory, __FILE__, __LINE__, "Dialog Not Available\n");
                result = OS_ERR_INTERNAL;
            } else {
                const HRESULT hr = m_vfwDialogs->ShowDialog(kind, nullptr);
                if (hr != S_OK) {
                    char text[256];
                    DS_GetErrorText(hr, text, sizeof text);
                    OS_LogWarning(kCategory, __FILE__, __LINE__, "ShowDialog failed, error =%d [%s]", hr, text);
                    result = CAP_ERR_DIALOG;
                } else {
                    result = OS_ERR_NONE;
                }
            }
        } else {
            /* Property frames of the pin ("DirectShow Input Pin") or the filter: none exist here. */
            const HRESULT hr = DS_ShowPropertyFrame(which == 0 ? "DirectShow Input Pin" : m_filter->name().c_str(),
                                                    which == 0 ? static_cast<DS_Unknown*>(m_outputPin) : m_filter,
                                                    nullptr);
            if (hr == S_OK) {
                result = OS_ERR_NONE;
            } else {
                OS_LogWarning(kCategory, __FILE__, __LINE__, "Dialog Not Available\n");
                result = OS_ERR_INTERNAL;
            }
        }
        refreshFormat();
    }
    return result;
}

/* ---- DV camcorder ---- */

CAP_DVAudioCapturer::CAP_DVAudioCapturer(const char* deviceName)
    : CAP_AudioCapturer(deviceName, nullptr, CAP_DV_AUDIO)
{
    CAP_DVFilter* dv = acquireDVFilter();
    m_filter = new CAP_AudioCaptureFilter(deviceName, dv);
}

CAP_DVAudioCapturer::~CAP_DVAudioCapturer() { forgetDVFilter(); }

OS_Error CAP_DVAudioCapturer::showDialog(int) { return CAP_ERR_DIALOG; }

CAP_DVVideoCapturer::CAP_DVVideoCapturer(const char* deviceName)
    : CAP_VideoCapturer(deviceName, nullptr, CAP_DV_VIDEO)
{
    CAP_DVFilter* dv = acquireDVFilter();
    m_filter = new CAP_VideoCaptureFilter(deviceName, dv);
}

CAP_DVVideoCapturer::~CAP_DVVideoCapturer() { forgetDVFilter(); }

OS_Error CAP_DVVideoCapturer::setVideoFormat(int width, int height, float frameRate, int code)
{
    const OS_Error e = CAP_VideoCapturer::setVideoFormat(width, height, frameRate, code);
    if (e == OS_ERR_NONE)
        return e;
    IIPDVDec* dec = nullptr;
    if (m_filter && m_filter->QueryInterface(IID_IIPDVDec, reinterpret_cast<void**>(&dec)) == S_OK && dec) {
        const int display = width <= 99    ? DVRESOLUTION_DC
                            : width <= 189 ? DVRESOLUTION_QUARTER
                            : width <= 369 ? DVRESOLUTION_HALF
                                           : DVRESOLUTION_FULL;
        dec->put_IPDisplay(display);
    }
    IDVSplitter* split = nullptr;
    if (m_filter && m_filter->QueryInterface(IID_IDVSplitter, reinterpret_cast<void**>(&split)) == S_OK && split) {
        const bool fullRate = frameRate == 25.0f || std::fabs(frameRate - 29.97f) < 0.001f || frameRate == 30.0f;
        split->DiscardAlternateVideoFrames(fullRate ? 0 : 1);
    }
    readCurrentType();
    m_formatRead = false;
    return OS_ERR_NONE;
}
