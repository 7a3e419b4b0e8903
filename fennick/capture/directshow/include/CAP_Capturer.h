/* Capturers: one capture device found by the capture manager, with its
 * capture pin and stream configuration, its audio or video format and its
 * driver dialogs. Kinds: 0 audio device, 1 video device, 2 a DV
 * camcorder's audio, 3 its video. */
#pragma once

#include "CAP_Filter.h"

#include <string>

/* Result codes of the capturers. */
constexpr OS_Error CAP_ERR_DIALOG = 0xB0075u;
constexpr OS_Error CAP_ERR_AUDIO_GET_FORMAT = 0xB008Eu;
constexpr OS_Error CAP_ERR_AUDIO_RATE = 0xB008Fu;
constexpr OS_Error CAP_ERR_AUDIO_CHANNELS = 0xB0090u;
constexpr OS_Error CAP_ERR_VIDEO_GET_FORMAT = 0xB0091u;
constexpr OS_Error CAP_ERR_VIDEO_SIZE = 0xB0092u;
constexpr OS_Error CAP_ERR_VIDEO_RATE = 0xB0093u;

enum CAP_CapturerKind { CAP_AUDIO_DEVICE = 0, CAP_VIDEO_DEVICE = 1, CAP_DV_AUDIO = 2, CAP_DV_VIDEO = 3 };

class CAP_DVFilter;

class CAP_Capturer : public CAP_Filter {
public:
    /* Takes a reference to filter (the device's filter, or the program's DV capture filter). */
    CAP_Capturer(int kind, const char* deviceName, ds::DS_Filter* filter);
    ~CAP_Capturer() override;
    /* Finds the capture pin, its stream configuration and current type: 0, or 1000 without an output pin. */
    virtual OS_Error init();
    virtual bool isAudio() const { return m_kind == CAP_AUDIO_DEVICE || m_kind == CAP_DV_AUDIO; }
    virtual bool isVideo() const { return m_kind == CAP_VIDEO_DEVICE || m_kind == CAP_DV_VIDEO; }
    /* Re-reads the current type from the stream configuration and logs it. */
    virtual OS_Error refreshFormat();

    int getKind() const { return m_kind; }
    const std::string& getDeviceName() const { return m_deviceName; }
    ds::IAMStreamConfig* getStreamConfig() const { return m_streamConfig; }
    /* The input pin of the analog-video-input category (a crossbar feeds it), null when none. */
    ds::DS_Pin* getAnalogInputPin() const { return m_inputPin; }

protected:
    /* Re-reads the current type; false when it cannot. */
    bool readCurrentType();

    int m_kind;
    std::string m_deviceName;
    ds::IAMStreamConfig* m_streamConfig = nullptr;
    bool m_formatRead = false;
    /* audio format */
    int m_rate = -1, m_channels = -1, m_bits = -1;
    /* video format */
    int m_width = -1, m_height = -1;
    float m_frameRate = -1.0f;
    int m_pixelCode = -1;
};

class CAP_AudioCapturer : public CAP_Capturer {
public:
    CAP_AudioCapturer(const char* deviceName, ds::DS_Filter* filter, int kind = CAP_AUDIO_DEVICE);
    /* 0 format chooser (not available here), 1 recording mixer. */
    OS_Error showDialog(int which) override;
    /* Base init, then reads rate, channels and bits. */
    OS_Error init() override;
    /* 0, 0xB008F (rate not taken) or 0xB0090 (channels not taken); 0 without type or configuration. */
    virtual OS_Error setAudioFormat(int rate, int channels);
    /* The values last read (-1 unknown). */
    int getRate() const { return m_rate; }
    int getChannels() const { return m_channels; }
    int getBits() const { return m_bits; }
};

class CAP_VideoCapturer : public CAP_Capturer {
public:
    CAP_VideoCapturer(const char* deviceName, ds::DS_Filter* filter, int kind = CAP_VIDEO_DEVICE);
    /* 0 format dialog, 1 source dialog: none exists here (1000, or a property frame's 0xB0075). */
    OS_Error showDialog(int which) override;
    /* Base init, then the video-for-Windows dialog interface (none here). */
    OS_Error init() override;
    /* 0, 0xB0092 (size not taken or no configuration) or 0xB0093 (rate not met). */
    virtual OS_Error setVideoFormat(int width, int height, float frameRate, int code);
    /* 0 or 0xB0091. */
    virtual OS_Error getVideoFormat(int* width, int* height, float* frameRate, int* code);
    ds::IAMVfwCaptureDialogs* getVfwDialogs() const { return m_vfwDialogs; }

protected:
    ds::IAMVfwCaptureDialogs* m_vfwDialogs = nullptr;
};

/* A DV camcorder's audio: the program's audio capture filter for the device name. */
class CAP_DVAudioCapturer : public CAP_AudioCapturer {
public:
    explicit CAP_DVAudioCapturer(const char* deviceName);
    ~CAP_DVAudioCapturer() override;
    /* No dialog: 0xB0075. */
    OS_Error showDialog(int which) override;
};

/* A DV camcorder's video: the program's video capture filter for the device name. */
class CAP_DVVideoCapturer : public CAP_VideoCapturer {
public:
    explicit CAP_DVVideoCapturer(const char* deviceName);
    ~CAP_DVVideoCapturer() override;
    /* The generic negotiation; when it fails, the DV decoder's resolution by
     * width and the splitter's frame discarding by rate; then 0. */
    OS_Error setVideoFormat(int width, int height, float frameRate, int code) override;
};

/* The process-wide DV support filter the DV capturers share (null when no DV capturer lives). */
CAP_DVFilter* CAP_SharedDVFilter();
