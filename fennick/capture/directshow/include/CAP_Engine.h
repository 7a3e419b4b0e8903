/* The built-in capture engine: the capture-engine contract over the capture
 * manager's graph. */
#ifndef CAP_ENGINE_H
#define CAP_ENGINE_H

#include <atomic>
#include <mutex>
#include <vector>

#include "ICAP_Engine.h"

class CAP_Manager;
class CAP_AudioCapturer;
class CAP_VideoCapturer;

/* The manager's per-buffer calls, on the drivers' streaming threads. */
class CAP_BufferSink
{
public:
    virtual void audioBuffer(int64_t start, int64_t end, uint8_t* data, int32_t length) = 0;
    virtual void videoBuffer(int64_t start, int64_t end, uint8_t* data, int32_t length) = 0;

protected:
    ~CAP_BufferSink() {}
};

class CAP_Engine final : public ICAP_Engine, public CAP_BufferSink
{
public:
    CAP_Engine();

    OS_Error init() override;
    OS_Error terminate() override;
    OS_Error start() override;
    OS_Error stop() override;
    void setSuspended(uint8_t suspended) override;
    void resetTimestamps() override;
    void setUserData(intptr_t userData) override;
    int32_t getState() override;
    char** getVideoDeviceNames(int32_t* count) override;
    OS_Error selectVideoDevice(int32_t index) override;
    bool hasVideoDevice() override;
    int32_t getVideoDeviceIndex() override;
    bool hasAudioDevice() override;
    int32_t getAudioDeviceIndex() override;
    OS_Error setVideoFormat(int32_t width, int32_t height, float frameRate, int32_t pixelCode) override;
    OS_Error getVideoFormat(int32_t* width, int32_t* height, float* frameRate, int32_t* pixelCode) override;
    int32_t getVideoPixelCode() override;
    OS_Error setVideoSize(int32_t width, int32_t height) override;
    OS_Error getVideoSize(int32_t* width, int32_t* height) override;
    OS_Error setFrameRate(float frameRate) override;
    OS_Error getFrameRate(float* frameRate) override;
    char** getAudioDeviceNames(int32_t* count) override;
    OS_Error selectAudioDevice(int32_t index) override;
    OS_Error showDialogById(int32_t id) override;
    OS_Error showDialogBox(int32_t type) override;
    OS_Error setAudioFormat(int32_t sampleRate, int32_t channels) override;
    OS_Error getAudioFormat(int32_t* sampleRate, int32_t* channels, int32_t* bits) override;
    OS_Error copyVideoFrame(void* destination, int32_t size, int32_t bits, int32_t stride) override;
    OS_Error destroy() override;
    OS_Error setCallbacks(CAP_DataCallback audio, CAP_DataCallback video) override;
    void setAudioCallback(CAP_DataCallback callback, void* context) override;
    void setVideoCallback(CAP_DataCallback callback, void* context) override;
    void reserved1(intptr_t value) override;
    OS_Error reserved2() override;
    OS_Error reserved3() override;
    int32_t getDroppedTime() override;
    void setVideoInfoCallback(CAP_VideoInfoCallback callback, void* context) override;
    OS_Error getDialogName(int32_t index, const char** name) override;
    int32_t getDialogCount() override;
    OS_Error listDialogs(int32_t kind, UT_KeyValueList* list) override;

    void audioBuffer(int64_t start, int64_t end, uint8_t* data, int32_t length) override;
    void videoBuffer(int64_t start, int64_t end, uint8_t* data, int32_t length) override;

    CAP_Manager* manager() { return m_manager; }

private:
    ~CAP_Engine();
    /* The selected devices' formats, read after a start. */
    void readFormats();

    CAP_Manager* m_manager = nullptr;
    CAP_AudioCapturer* m_audioDevice = nullptr;
    int32_t m_audioIndex = -1;
    CAP_VideoCapturer* m_videoDevice = nullptr;
    int32_t m_videoIndex = -1;
    std::atomic<int32_t> m_state{CAP_STATE_STOPPED};
    std::atomic<bool> m_suspended{false};
    std::atomic<intptr_t> m_userData{0};
    int32_t m_width = 0, m_height = 0; /* remembered by setVideoFormat */
    int32_t m_pixelCode = -1;          /* last read from the video device */

    /* Guards the callbacks and their contexts; held while one runs, so
     * that removing a callback waits for a delivery in progress. */
    std::mutex m_callbackLock;
    CAP_DataCallback m_audioCallback = nullptr, m_videoCallback = nullptr;
    void* m_audioContext = nullptr;
    void* m_videoContext = nullptr;
    CAP_VideoInfoCallback m_infoCallback = nullptr;
    void* m_infoContext = nullptr;

    /* Guards the engine's copy of the last picture, the previous end time
     * and the dropped-time sum. */
    std::mutex m_frameLock;
    std::vector<uint8_t> m_lastFrame;
    int32_t m_lastLength = 0; /* 0: no picture to copy */
    int64_t m_previousEnd = 0;
    bool m_havePreviousEnd = false;
    int64_t m_droppedTime = 0;
    std::vector<uint8_t> m_scratch; /* conversion buffer of copyVideoFrame */
};

/* One captured picture of the pixel code into RGB of bits (32, 24 or 16)
 * rows stride bytes apart (raised to the row's size), top row first: 0;
 * 1014, writing nothing, when size or the frame is too small for the
 * picture. An I420 frame's first lines are crushed in place when
 * "crushLines" is exactly "true". scratch is the conversion buffer, grown
 * as needed. */
OS_Error CAP_ConvertVideoFrame(uint8_t* frame, int32_t length, int32_t width, int32_t height, int32_t code,
                               void* destination, int32_t size, int32_t bits, int32_t stride,
                               std::vector<uint8_t>* scratch);

#ifdef __cplusplus
extern "C" {
#endif

/* The built-in counterpart of a plug-in's "CreateInstance": stores a new
 * engine (null when memory ran out) and returns 0. */
OS_Error CAP_CreateEngine(ICAP_Engine** engine);

#ifdef __cplusplus
}
#endif

#endif /* CAP_ENGINE_H */
