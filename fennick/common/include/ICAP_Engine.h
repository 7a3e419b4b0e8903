/* The capture-engine contract between the capture source and a capture
 * engine: the built-in one (CAP_CreateEngine) or an outside capture plug-in
 * whose entry "CreateInstance" hands out an object with exactly these 40
 * operations in this order. A plain abstract class: no reference counting,
 * no destructor slot; the object is destroyed only through destroy. */
#ifndef ICAP_ENGINE_H
#define ICAP_ENGINE_H

#include <stdint.h>

#include "OS_Error.h"

class UT_KeyValueList;

/* Pixel codes of setVideoFormat and getVideoFormat: the bit count of bottom-up
 * RGB (24, 32; 15 and 16 for 5-5-5 and 5-6-5) or a little-endian four-character
 * code; -1 asks for no particular format. */
#define CAP_PIXEL_FOURCC(a, b, c, d)                                                                              \
    ((int32_t)((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) | ((uint32_t)(uint8_t)(c) << 16) |     \
               ((uint32_t)(uint8_t)(d) << 24)))
#define CAP_PIXEL_RGB24 24
#define CAP_PIXEL_RGB32 32
#define CAP_PIXEL_I420 CAP_PIXEL_FOURCC('I', '4', '2', '0')
#define CAP_PIXEL_YUY2 CAP_PIXEL_FOURCC('Y', 'U', 'Y', '2')
#define CAP_PIXEL_UYVY CAP_PIXEL_FOURCC('U', 'Y', 'V', 'Y')

/* Room of one device name: 159 bytes of UTF-8 and the terminator. */
#define CAP_NAME_SIZE 160
/* Devices kept per medium. */
#define CAP_MAX_DEVICES 10

/* Dialog types of showDialogBox. */
enum CAP_DialogType
{
    CAP_DIALOG_VIDEO_FORMAT = 0,
    CAP_DIALOG_VIDEO_SOURCE = 1,
    CAP_DIALOG_AUDIO_FORMAT = 2,
    CAP_DIALOG_RECORDING_MIXER = 3
};

/* Engine states of getState. */
enum CAP_EngineState
{
    CAP_STATE_START_FAILED = -1,
    CAP_STATE_STOPPED = 0,
    CAP_STATE_RUNNING = 1
};

#ifdef __cplusplus
extern "C" {
#endif

/* One captured buffer: times are the driver's, 100 ns; data is valid only
 * during the call. Audio passes info -1, -1, 0; video the information
 * callback's values (-1, -1, 0 without one). */
typedef void (*CAP_DataCallback)(void* context, int64_t start, int64_t end, void* data, int32_t length,
                                 int32_t info1, int32_t info2, int32_t info3);
/* Called before each video callback while capture runs. */
typedef void (*CAP_VideoInfoCallback)(int64_t start, int32_t* info1, int32_t* info2, int32_t* info3,
                                      void* context);

#ifdef __cplusplus
}
#endif

class ICAP_Engine
{
public:
    /* 1: enumerates the devices and builds the graph: 0, or 1000. */
    virtual OS_Error init() = 0;
    /* 2: tears the graph down: 0, or 1000. */
    virtual OS_Error terminate() = 0;
    /* 3: runs the capture; 0 at once when already running. */
    virtual OS_Error start() = 0;
    /* 4 */
    virtual OS_Error stop() = 0;
    /* 5: while set, both callbacks drop every buffer. */
    virtual void setSuspended(uint8_t suspended) = 0;
    /* 6: a log line only. */
    virtual void resetTimestamps() = 0;
    /* 7: the callbacks deliver only while it is not zero; the context of
     * setCallbacks. */
    virtual void setUserData(intptr_t userData) = 0;
    /* 8: CAP_EngineState. */
    virtual int32_t getState() = 0;
    /* 9: the names (owned by the engine) and their count. */
    virtual char** getVideoDeviceNames(int32_t* count) = 0;
    /* 10: -1 deselects; 1014 for an index out of range. */
    virtual OS_Error selectVideoDevice(int32_t index) = 0;
    /* 11 */
    virtual bool hasVideoDevice() = 0;
    /* 12: -1 for none. */
    virtual int32_t getVideoDeviceIndex() = 0;
    /* 13 */
    virtual bool hasAudioDevice() = 0;
    /* 14: -1 for none. */
    virtual int32_t getAudioDeviceIndex() = 0;
    /* 15: 0 without a video device; the device's format codes. */
    virtual OS_Error setVideoFormat(int32_t width, int32_t height, float frameRate, int32_t pixelCode) = 0;
    /* 16: 1000 without a video device. */
    virtual OS_Error getVideoFormat(int32_t* width, int32_t* height, float* frameRate, int32_t* pixelCode) = 0;
    /* 17: only while a video device is selected. */
    virtual int32_t getVideoPixelCode() = 0;
    /* 18: 0 without a video device. */
    virtual OS_Error setVideoSize(int32_t width, int32_t height) = 0;
    /* 19: 1000 without a video device. */
    virtual OS_Error getVideoSize(int32_t* width, int32_t* height) = 0;
    /* 20: 0 without a video device. */
    virtual OS_Error setFrameRate(float frameRate) = 0;
    /* 21: 1000 without a video device. */
    virtual OS_Error getFrameRate(float* frameRate) = 0;
    /* 22 */
    virtual char** getAudioDeviceNames(int32_t* count) = 0;
    /* 23 */
    virtual OS_Error selectAudioDevice(int32_t index) = 0;
    /* 24 */
    virtual OS_Error showDialogById(int32_t id) = 0;
    /* 25: CAP_DialogType; 1004 for other types, 1000 without the device. */
    virtual OS_Error showDialogBox(int32_t type) = 0;
    /* 26: 1000 without an audio device. */
    virtual OS_Error setAudioFormat(int32_t sampleRate, int32_t channels) = 0;
    /* 27: rate and channels zeroed first; 1000 without an audio device. */
    virtual OS_Error getAudioFormat(int32_t* sampleRate, int32_t* channels, int32_t* bits) = 0;
    /* 28: the last video picture into destination as RGB of bits (0: as
     * captured); 1003 when there is none. */
    virtual OS_Error copyVideoFrame(void* destination, int32_t size, int32_t bits, int32_t stride) = 0;
    /* 29: destroys the engine; 0. */
    virtual OS_Error destroy() = 0;
    /* 30: both callbacks with the user data as context. */
    virtual OS_Error setCallbacks(CAP_DataCallback audio, CAP_DataCallback video) = 0;
    /* 31, 32: a null callback removes it. */
    virtual void setAudioCallback(CAP_DataCallback callback, void* context) = 0;
    virtual void setVideoCallback(CAP_DataCallback callback, void* context) = 0;
    /* 33 to 35: do nothing. */
    virtual void reserved1(intptr_t value) = 0;
    virtual OS_Error reserved2() = 0;
    virtual OS_Error reserved3() = 0;
    /* 36: gaps between consecutive video buffers since start, 100 ns, low
     * 32 bits. */
    virtual int32_t getDroppedTime() = 0;
    /* 37 */
    virtual void setVideoInfoCallback(CAP_VideoInfoCallback callback, void* context) = 0;
    /* 38: 1000 past the end; the name stays the engine's. */
    virtual OS_Error getDialogName(int32_t index, const char** name) = 0;
    /* 39 */
    virtual int32_t getDialogCount() = 0;
    /* 40: adds (dialog id, name) of each dialog of the kind (1 video, 2
     * audio); 1000 when there are none. */
    virtual OS_Error listDialogs(int32_t kind, UT_KeyValueList* list) = 0;

protected:
    ~ICAP_Engine() {}
};

#ifdef __cplusplus
extern "C" {
#endif

/* The plug-in entry "CreateInstance": stores the engine in *engine; 0 or
 * an OS_Error. */
typedef OS_Error (*CAP_CreateInstanceFn)(ICAP_Engine** engine);

#ifdef __cplusplus
}
#endif

#endif /* ICAP_ENGINE_H */
