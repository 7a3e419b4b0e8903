/* The built-in capture engine over the capture manager. */
#include "CAP_Engine.h"

#include <new>
#include <string.h>

#include "CAP_Capturer.h"
#include "CAP_Manager.h"
#include "OS_Config.h"
#include "OS_Log.h"
#include "PIC_Conversions.h"
#include "TX_ColourConverter.h"

namespace {

/* A picture of the engine's own planes, for the conversions. */
void describePlanes(UT_PaddedPicture* picture, uint8_t* yuv, int32_t width, int32_t height)
{
    // The planes stay in the caller's buffer and owning is 0, so the buffer has to outlive the
    // picture. Each chroma plane holds a quarter as many bytes as the luma plane, which puts V at
    // five quarters of it: for 640x480, Y starts at 0, U at 307200 and V at 384000, and the whole
    // takes 460800 bytes. The cast to size_t comes first so that the products are not computed in
    // 32 bits.
    picture->owning = 0;
    picture->format = UT_PICTURE_YUV420;
    picture->planeY = yuv;
    picture->planeU = yuv + static_cast<size_t>(width) * height;
    picture->planeV = yuv + static_cast<size_t>(width) * height * 5 / 4;
    picture->width = width;
    picture->height = height;
    picture->pitch = width;
    picture->rows = height;
}

/* Contiguous 4:2:0 into RGB of the bit count. */
bool yuvToRgb(const uint8_t* yuv, uint8_t* out, int32_t width, int32_t height, int32_t stride, int32_t bits)
{
    // A bit count without a converter gives false, which CAP_ConvertVideoFrame turns into
    // OS_ERR_BAD_PARAMETER.
    switch (bits) {
    case 32: return PIC_ConvertYuv420ToRgb32(yuv, out, width, height, stride);
    case 24: return PIC_ConvertYuv420ToRgb24(yuv, out, width, height, stride);
    case 16: return PIC_ConvertYuv420ToRgb16(yuv, out, width, height, stride);
    default: return false;
    }
}

} // namespace

// Construction only allocates the manager; init() is a separate step because it can fail and
// report it. The caller ends the engine's life with destroy().
extern "C" OS_Error CAP_CreateEngine(ICAP_Engine** engine)
{
    if (!engine)
        return OS_ERR_NULL_POINTER;
    *engine = new (std::nothrow) CAP_Engine();
    return 0;
}

// The allocation does not throw, so m_manager can be null for the engine's whole life. That is why
// the methods that use it test it first.
CAP_Engine::CAP_Engine() { m_manager = new (std::nothrow) CAP_Manager(this); }

CAP_Engine::~CAP_Engine() { delete m_manager; }

OS_Error CAP_Engine::init()
{
    // A missing manager and a manager that fails to initialise look the same to the caller.
    return m_manager && m_manager->init() ? 0 : OS_ERR_INTERNAL;
}

OS_Error CAP_Engine::terminate()
{
    if (!m_manager)
        return OS_ERR_INTERNAL;
    /* The capturers go with the manager's lists. */
    m_manager->terminate();
    // These pointers are borrowed from the manager's lists and would dangle after its terminate().
    // An index of -1 stands for no selection.
    m_videoDevice = nullptr;
    m_audioDevice = nullptr;
    m_videoIndex = m_audioIndex = -1;
    return 0;
}

// Runs the graph and moves the state to running or start-failed. Starting a running engine returns
// at once and leaves the waiting picture and the dropped time as they are.
OS_Error CAP_Engine::start()
{
    if (m_state == CAP_STATE_RUNNING)
        return 0;
    int32_t width = 0, height = 0;
    // Without a video device the call fails and the sizes logged are the zeros set above.
    getVideoSize(&width, &height);
    OS_LogWarning("Cap_Engine", __FILE__, __LINE__, "\n \nSTARTING... w=%d h=%d\n \n", width, height);
    {
        // This is cleared before run() because videoBuffer can be called as soon as the graph
        // runs. An end time left from an earlier run would make the pause between the runs count
        // as dropped time.
        std::lock_guard<std::mutex> hold(m_frameLock);
        m_lastLength = 0;
        m_havePreviousEnd = false;
        m_previousEnd = 0;
        m_droppedTime = 0;
    }
    OS_Error result = 0;
    if (m_manager && m_manager->run()) {
        OS_LogWarning("Cap_Engine", __FILE__, __LINE__, "\n \nSTART\n \n");
        m_state = CAP_STATE_RUNNING;
    } else {
        m_state = CAP_STATE_START_FAILED;
        OS_LogError("CAP_Engine", __FILE__, __LINE__, "start FAILED !");
        result = OS_ERR_INTERNAL;
    }
    {
        // videoBuffer counts gaps without looking at the state, so samples arriving while the
        // graph starts may already have added some. Counting begins anew from here.
        std::lock_guard<std::mutex> hold(m_frameLock);
        m_droppedTime = 0;
    }
    if (m_videoDevice) {
        int32_t w = 0, h = 0, code = 0;
        float rate = 0;
        // The pixel code is read again from the device so that getVideoPixelCode() reports what is
        // in use after the start. A failure here is returned only if starting itself succeeded;
        // the first error wins.
        const OS_Error err = m_videoDevice->getVideoFormat(&w, &h, &rate, &code);
        if (err == 0)
            m_pixelCode = code;
        else if (result == 0)
            result = err;
    }
    return result;
}

// The state becomes stopped even when the manager fails to stop, so copyVideoFrame and the
// callbacks cease either way; the failure shows in the result alone.
OS_Error CAP_Engine::stop()
{
    OS_LogWarning("Cap_Engine", __FILE__, __LINE__, "\n \nSTOPPING...\n \n");
    OS_Error result = 0;
    if (!m_manager || !m_manager->stop()) {
        OS_LogError("Cap_Engine", __FILE__, __LINE__, "\n \nstop FAILED...\n \n");
        result = OS_ERR_INTERNAL;
    }
    OS_LogWarning("Cap_Engine", __FILE__, __LINE__, "\n \nSTOPPED\n \n");
    m_state = CAP_STATE_STOPPED;
    // Forgetting the last end time keeps the stopped period out of the dropped time. The total
    // itself is kept, so getDroppedTime() still answers after a stop.
    std::lock_guard<std::mutex> hold(m_frameLock);
    m_havePreviousEnd = false;
    m_previousEnd = 0;
    return result;
}

// Both buffer methods test this flag on entry and discard the sample, while the graph itself keeps
// running.
void CAP_Engine::setSuspended(uint8_t suspended) { m_suspended = suspended != 0; }

void CAP_Engine::resetTimestamps() { OS_LogWarning("PEMA", __FILE__, __LINE__, "+++++++ RESET TIMESTAMPS +++++++"); }

// A value of 0 keeps the audio, video and info callbacks from being called. setCallbacks() takes
// its context from here, so set this first: callbacks already registered keep the context they
// were given.
void CAP_Engine::setUserData(intptr_t userData) { m_userData = userData; }

int32_t CAP_Engine::getState() { return m_state; }

char** CAP_Engine::getVideoDeviceNames(int32_t* count)
{
    return m_manager ? m_manager->videoNames(count) : nullptr;
}

char** CAP_Engine::getAudioDeviceNames(int32_t* count)
{
    return m_manager ? m_manager->audioNames(count) : nullptr;
}

// Swaps the video branch of the graph to another device; -1 selects none. The old filters leave
// before the new ones enter, and any failure on the way in ends with no device selected rather
// than with the former one.
OS_Error CAP_Engine::selectVideoDevice(int32_t index)
{
    if (!m_manager)
        return OS_ERR_INTERNAL;
    // An unknown index is refused before the graph is touched, so the current device stays
    // selected.
    CAP_VideoCapturer* device = m_manager->videoDevice(index);
    if (!device && index != -1)
        return OS_ERR_BAD_PARAMETER;
    // Selecting the current device again, or none when there is none, leaves the graph alone.
    if (device == m_videoDevice)
        return 0;
    m_manager->disconnectVideoFilters();
    m_manager->removeVideoFilters();
    m_videoDevice = device;
    m_videoIndex = device ? index : -1;
    if (!device)
        return 0;
    // The order matters: the filters must be in the graph before their pins can be connected, and
    // the short-circuit stops at the first step that fails.
    if (!m_manager->addVideoFilters(device) || !m_manager->setVideoGrabberCallback(true) ||
        !m_manager->connectVideoFilters()) {
        /* A device that failed to join stays unselected, so that the next
         * selection starts from a clean graph. */
        m_manager->disconnectVideoFilters();
        m_manager->removeVideoFilters();
        m_videoDevice = nullptr;
        m_videoIndex = -1;
        return OS_ERR_INTERNAL;
    }
    int32_t w = 0, h = 0, code = 0;
    float rate = 0;
    // The new device may deliver another pixel layout than the last one. If it cannot tell its
    // format, the old code stays and the selection still succeeds.
    if (device->getVideoFormat(&w, &h, &rate, &code) == 0)
        m_pixelCode = code;
    return 0;
}

// Works like selectVideoDevice, but takes the old branch down only when a device was selected, and
// checks how that went.
OS_Error CAP_Engine::selectAudioDevice(int32_t index)
{
    if (!m_manager)
        return OS_ERR_INTERNAL;
    CAP_AudioCapturer* device = m_manager->audioDevice(index);
    if (!device && index != -1)
        return OS_ERR_BAD_PARAMETER;
    if (device == m_audioDevice)
        return 0;
    if (m_audioDevice) {
        // If the old branch cannot be disconnected, its filters are still removed and the engine
        // ends without an audio device; the new one is not tried. A failure of the removal alone,
        // further down, is logged and the switch goes on.
        if (!m_manager->disconnectAudioFilters()) {
            OS_LogWarning("PEMA", __FILE__, __LINE__, "problem during audio filters disconnection");
            m_manager->removeAudioFilters();
            m_audioDevice = nullptr;
            m_audioIndex = -1;
            return OS_ERR_INTERNAL;
        }
        OS_LogWarning("PEMA", __FILE__, __LINE__, "audio filters disconnected");
        if (!m_manager->removeAudioFilters())
            OS_LogWarning("PEMA", __FILE__, __LINE__, "problem during audio filter disconnection");
    }
    m_audioDevice = device;
    m_audioIndex = device ? index : -1;
    if (!device) {
        OS_LogWarning("PEMA", __FILE__, __LINE__, "No audio driver in use!");
        return 0;
    }
    OS_LogWarning("PEMA", __FILE__, __LINE__, "new audio driver in use: %d (%p)", index, static_cast<void*>(device));
    if (!m_manager->addAudioFilters(device) || !m_manager->connectAudioFilters() ||
        !m_manager->setAudioGrabberCallback(true)) {
        // A branch that is only partly built is taken out again, so the next selection does not
        // meet its filters.
        m_manager->disconnectAudioFilters();
        m_manager->removeAudioFilters();
        m_audioDevice = nullptr;
        m_audioIndex = -1;
        return OS_ERR_INTERNAL;
    }
    OS_LogWarning("PEMA", __FILE__, __LINE__, "audio filters connected");
    return 0;
}

bool CAP_Engine::hasVideoDevice() { return m_videoDevice != nullptr; }
int32_t CAP_Engine::getVideoDeviceIndex() { return m_videoIndex; }
bool CAP_Engine::hasAudioDevice() { return m_audioDevice != nullptr; }
int32_t CAP_Engine::getAudioDeviceIndex() { return m_audioIndex; }

// With no device selected this does nothing and reports success. The caller gets the device's own
// result otherwise.
OS_Error CAP_Engine::setVideoFormat(int32_t width, int32_t height, float frameRate, int32_t pixelCode)
{
    if (!m_videoDevice)
        return 0;
    const OS_Error err = m_videoDevice->setVideoFormat(width, height, frameRate, pixelCode);
    // CAP_ERR_VIDEO_RATE still counts as a size taken over, so the size is stored while the error
    // goes back to the caller.
    if (err == 0 || err == CAP_ERR_VIDEO_RATE) {
        m_width = width;
        m_height = height;
    }
    int32_t w = 0, h = 0, code = 0;
    float rate = 0;
    // The code is asked from the device, even after a failure, because what it uses can differ
    // from what was requested.
    if (m_videoDevice->getVideoFormat(&w, &h, &rate, &code) == 0)
        m_pixelCode = code;
    return err;
}

OS_Error CAP_Engine::getVideoFormat(int32_t* width, int32_t* height, float* frameRate, int32_t* pixelCode)
{
    if (!width || !height || !frameRate || !pixelCode)
        return OS_ERR_NULL_POINTER;
    if (!m_videoDevice)
        return OS_ERR_INTERNAL;
    const OS_Error err = m_videoDevice->getVideoFormat(width, height, frameRate, pixelCode);
    // Each successful query also refreshes the code that getVideoPixelCode() returns.
    if (err == 0)
        m_pixelCode = *pixelCode;
    return err;
}

int32_t CAP_Engine::getVideoPixelCode() { return m_pixelCode; }

// Changes the size alone: the present rate and pixel code are read from the device and handed back
// to it. Going through setVideoFormat keeps the stored size and pixel code in step.
OS_Error CAP_Engine::setVideoSize(int32_t width, int32_t height)
{
    if (!m_videoDevice)
        return 0;
    int32_t w = 0, h = 0, code = 0;
    float rate = 0;
    OS_Error err = m_videoDevice->getVideoFormat(&w, &h, &rate, &code);
    if (err != 0)
        return err;
    return setVideoFormat(width, height, rate, code);
}

// The answer comes from the device, not from the size stored by setVideoFormat.
OS_Error CAP_Engine::getVideoSize(int32_t* width, int32_t* height)
{
    if (!width || !height)
        return OS_ERR_NULL_POINTER;
    if (!m_videoDevice)
        return OS_ERR_INTERNAL;
    float rate = 0;
    int32_t code = 0;
    return m_videoDevice->getVideoFormat(width, height, &rate, &code);
}

OS_Error CAP_Engine::setFrameRate(float frameRate)
{
    if (!m_videoDevice)
        return 0;
    int32_t w = 0, h = 0, code = 0;
    float rate = 0;
    OS_Error err = m_videoDevice->getVideoFormat(&w, &h, &rate, &code);
    if (err != 0)
        return err;
    // Size and pixel code go back unchanged, so the device is called directly and the engine's
    // stored values need no update.
    return m_videoDevice->setVideoFormat(w, h, frameRate, code);
}

OS_Error CAP_Engine::getFrameRate(float* frameRate)
{
    if (!frameRate)
        return OS_ERR_NULL_POINTER;
    if (!m_videoDevice)
        return OS_ERR_INTERNAL;
    int32_t w = 0, h = 0, code = 0;
    return m_videoDevice->getVideoFormat(&w, &h, frameRate, &code);
}

OS_Error CAP_Engine::showDialogById(int32_t id)
{
    return m_manager ? m_manager->showDialogById(id) : OS_ERR_INTERNAL;
}

// Video dialogs get the type as it stands, while the audio capturer numbers its own: 0 for the
// format and 1 for the recording mixer.
OS_Error CAP_Engine::showDialogBox(int32_t type)
{
    switch (type) {
    case CAP_DIALOG_VIDEO_FORMAT:
    case CAP_DIALOG_VIDEO_SOURCE:
        if (!m_videoDevice)
            return OS_ERR_INTERNAL;
        return m_videoDevice->showDialog(type);
    case CAP_DIALOG_AUDIO_FORMAT:
    case CAP_DIALOG_RECORDING_MIXER:
        if (!m_audioDevice) {
            OS_LogWarning("showDialogBox", __FILE__, __LINE__, "No audio capturer");
            return OS_ERR_INTERNAL;
        }
        return m_audioDevice->showDialog(type == CAP_DIALOG_AUDIO_FORMAT ? 0 : 1);
    default:
        return OS_ERR_NOT_IMPLEMENTED;
    }
}

OS_Error CAP_Engine::setAudioFormat(int32_t sampleRate, int32_t channels)
{
    if (!m_audioDevice || !m_manager)
        return OS_ERR_INTERNAL;
    /* The capture pin takes a new format only while unconnected. */
    m_manager->disconnectAudioFilters();
    m_manager->connectAudioFilters();
    return m_audioDevice->setAudioFormat(sampleRate, channels);
}

OS_Error CAP_Engine::getAudioFormat(int32_t* sampleRate, int32_t* channels, int32_t* bits)
{
    if (!sampleRate || !channels || !bits)
        return OS_ERR_NULL_POINTER;
    *sampleRate = 0;
    *channels = 0;
    if (!m_audioDevice)
        return OS_ERR_INTERNAL;
    *sampleRate = m_audioDevice->getRate();
    *channels = m_audioDevice->getChannels();
    *bits = m_audioDevice->getBits();
    return 0;
}

// Turns one captured frame into RGB of 16, 24 or 32 bits. RGB and YUY2 input is first brought to
// 4:2:0 in scratch, and I420 is read in place, so all three end in yuvToRgb. The input is writable
// because the I420 path may change its first lines.
OS_Error CAP_ConvertVideoFrame(uint8_t* frame, int32_t length, int32_t width, int32_t height, int32_t code,
                               void* destination, int32_t size, int32_t bits, int32_t stride,
                               std::vector<uint8_t>* scratch)
{
    if (!frame || !destination || !scratch)
        return OS_ERR_NULL_POINTER;
    uint8_t* out = static_cast<uint8_t*>(destination);
    // Zero marks a bit count that cannot be written and is refused below.
    const int32_t pixelBytes = bits == 32 ? 4 : bits == 24 ? 3 : bits == 16 ? 2 : 0;
    if (pixelBytes == 0 || width < 2 || height < 2)
        return OS_ERR_BAD_PARAMETER;
    // A stride below one packed row, such as 0, is raised to the packed row; a larger one is kept.
    if (stride < width * pixelBytes)
        stride = width * pixelBytes;
    // The product is taken in 64 bits so that large sizes cannot wrap past the check. At 640x480
    // and 24 bits the stride is 1920 and the destination needs 921600 bytes.
    if (static_cast<int64_t>(stride) * height > size)
        return OS_ERR_BAD_PARAMETER;

    // Bytes of a full 4:2:0 picture: the luma plane and half as much again for chroma, 460800 at
    // 640x480.
    const size_t planes = static_cast<size_t>(width) * height * 3 / 2;
    if (code == CAP_PIXEL_RGB24 || code == CAP_PIXEL_RGB32) {
        // Rows of 24-bit bitmaps are padded to a multiple of four bytes: a width of 322 gives 966
        // bytes of pixels and rows of 968. Rows of 32-bit pixels need no padding.
        const int32_t rowBytes = code == CAP_PIXEL_RGB24 ? (width * 3 + 3) / 4 * 4 : width * 4;
        if (static_cast<int64_t>(rowBytes) * height > length)
            return OS_ERR_BAD_PARAMETER;
        // The buffer only grows and is kept by the caller, so frames of a steady size allocate
        // once.
        if (scratch->size() < planes)
            scratch->resize(planes);
        UT_PaddedPicture yuv;
        describePlanes(&yuv, scratch->data(), width, height);
        /* Bottom-up rows: the picture starts at the last row. */
        PIC_RgbPicture rgb{frame + static_cast<int64_t>(rowBytes) * (height - 1), -rowBytes, width, height,
                           code == CAP_PIXEL_RGB24 ? PIC_LAYOUT_BGR : PIC_LAYOUT_BGRX};
        if (!PIC_ConvertRgbToYuv420(&yuv, &rgb) || !yuvToRgb(scratch->data(), out, width, height, stride, bits))
            return OS_ERR_BAD_PARAMETER;
        return 0;
    }
    if (code == CAP_PIXEL_I420) {
        if (static_cast<int64_t>(planes) > length)
            return OS_ERR_BAD_PARAMETER;
        /* Crushing works on the caller's copy, never the driver's buffer. */
        const char* crush = OS_ConfigGetByName("crushLines", "true");
        // Unless the setting says otherwise, the second row of each plane is copied over the
        // first, so the top line of the picture repeats the one below it. At 640 wide this is 640
        // bytes of Y and 320 each of U and V.
        if (crush && strcmp(crush, "true") == 0) {
            uint8_t* y = frame;
            uint8_t* u = frame + static_cast<size_t>(width) * height;
            uint8_t* v = u + static_cast<size_t>(width / 2) * (height / 2);
            memcpy(y, y + width, static_cast<size_t>(width));
            memcpy(u, u + width / 2, static_cast<size_t>(width / 2));
            memcpy(v, v + width / 2, static_cast<size_t>(width / 2));
        }
        return yuvToRgb(frame, out, width, height, stride, bits) ? 0 : OS_ERR_BAD_PARAMETER;
    }
    if (code == CAP_PIXEL_YUY2) {
        // YUY2 packs two bytes per pixel, so 640x480 needs 614400 bytes; a shorter sample is
        // refused before it is read.
        if (static_cast<int64_t>(width) * 2 * height > length)
            return OS_ERR_BAD_PARAMETER;
        if (scratch->size() < planes)
            scratch->resize(planes);
        uint8_t* y = scratch->data();
        uint8_t* u = y + static_cast<size_t>(width) * height;
        uint8_t* v = u + static_cast<size_t>(width) * height / 4;
        /* Read bottom-up: the last row comes first. */
        const int32_t rowBytes = width * 2;
        // Starting at the last row with a negative row length walks the source upwards, which
        // turns the picture over on its way into scratch.
        TX_ConvertToYuv420(frame + static_cast<int64_t>(rowBytes) * (height - 1), -rowBytes, width, height,
                           TX_YUV_YUYV, y, u, v, width);
        return yuvToRgb(scratch->data(), out, width, height, stride, bits) ? 0 : OS_ERR_BAD_PARAMETER;
    }
    OS_LogError("CAP_Engine", __FILE__, __LINE__, "unsupported frame conversion !");
    return 0;
}

// Hands out the waiting picture once: m_lastLength above zero means one is there, and taking it
// sets the length to 0 until videoBuffer stores the next. The lock is held through the conversion
// so that a new sample cannot overwrite the picture meanwhile; videoBuffer waits for it.
OS_Error CAP_Engine::copyVideoFrame(void* destination, int32_t size, int32_t bits, int32_t stride)
{
    std::lock_guard<std::mutex> hold(m_frameLock);
    // A picture left from before a stop is thrown away here, so it cannot turn up after a restart.
    if (m_state != CAP_STATE_RUNNING || m_lastLength <= 0 || !m_videoDevice) {
        m_lastLength = 0;
        return OS_ERR_NO_DATA;
    }
    if (!destination)
        return OS_ERR_NULL_POINTER;
    // A bit count of 0 asks for the raw bytes in the device's own format. A destination that is
    // too small leaves the picture waiting.
    if (bits == 0) {
        if (size < m_lastLength)
            return OS_ERR_BAD_PARAMETER;
        memcpy(destination, m_lastFrame.data(), static_cast<size_t>(m_lastLength));
        m_lastLength = 0;
        return 0;
    }
    int32_t width = 0, height = 0, code = 0;
    float rate = 0;
    if (m_videoDevice->getVideoFormat(&width, &height, &rate, &code) != 0) {
        OS_LogError("CAP_Engine", __FILE__, __LINE__, "unable to getVideoFormat");
        m_lastLength = 0;
        return 0;
    }
    const OS_Error err = CAP_ConvertVideoFrame(m_lastFrame.data(), m_lastLength, width, height, code, destination,
                                               size, bits, stride, &m_scratch);
    /* A refused copy keeps the picture for a call with room for it. */
    if (err == 0)
        m_lastLength = 0;
    return err;
}

// The engine must come from new, as CAP_CreateEngine makes it, and no pointer to it may be used
// afterwards.
OS_Error CAP_Engine::destroy()
{
    delete this;
    return 0;
}

OS_Error CAP_Engine::setCallbacks(CAP_DataCallback audio, CAP_DataCallback video)
{
    // Read once, so that both callbacks get the same context even if the user data changes in
    // between.
    void* context = reinterpret_cast<void*>(m_userData.load());
    setAudioCallback(audio, context);
    setVideoCallback(video, context);
    return 0;
}

// The buffer methods hold this lock while they call out, so once a setter returns, the former
// callback is no longer running and its context can go. For the same reason a callback must not
// call these setters: the mutex is not recursive and the thread would wait for itself.
void CAP_Engine::setAudioCallback(CAP_DataCallback callback, void* context)
{
    std::lock_guard<std::mutex> hold(m_callbackLock);
    m_audioCallback = callback;
    m_audioContext = callback ? context : nullptr;
}

void CAP_Engine::setVideoCallback(CAP_DataCallback callback, void* context)
{
    std::lock_guard<std::mutex> hold(m_callbackLock);
    m_videoCallback = callback;
    m_videoContext = callback ? context : nullptr;
}

void CAP_Engine::reserved1(intptr_t) {}
OS_Error CAP_Engine::reserved2() { return 0; }
OS_Error CAP_Engine::reserved3() { return 0; }

int32_t CAP_Engine::getDroppedTime()
{
    std::lock_guard<std::mutex> hold(m_frameLock);
    // Gives the low 32 bits of the 64-bit total.
    return static_cast<int32_t>(static_cast<uint32_t>(m_droppedTime));
}

void CAP_Engine::setVideoInfoCallback(CAP_VideoInfoCallback callback, void* context)
{
    std::lock_guard<std::mutex> hold(m_callbackLock);
    m_infoCallback = callback;
    m_infoContext = context;
}

OS_Error CAP_Engine::getDialogName(int32_t index, const char** name)
{
    return m_manager ? m_manager->getDialogName(index, name) : OS_ERR_INTERNAL;
}

int32_t CAP_Engine::getDialogCount() { return m_manager ? m_manager->getDialogCount() : 0; }

OS_Error CAP_Engine::listDialogs(int32_t kind, UT_KeyValueList* list)
{
    return m_manager ? m_manager->listDialogs(kind, list) : OS_ERR_INTERNAL;
}

// Passes a sample straight to the audio callback; nothing is stored. The trailing -1, -1 and 0 are
// the values videoBuffer also sends when no info callback fills them in.
void CAP_Engine::audioBuffer(int64_t start, int64_t end, uint8_t* data, int32_t length)
{
    if (m_suspended || m_userData == 0 || m_state != CAP_STATE_RUNNING || !m_audioDevice)
        return;
    std::lock_guard<std::mutex> hold(m_callbackLock);
    if (m_audioCallback)
        m_audioCallback(m_audioContext, start, end, data, length, -1, -1, 0);
}

// Stores the sample for copyVideoFrame, then offers it to the callbacks. Storing needs neither
// user data nor a callback, so a caller can poll instead.
void CAP_Engine::videoBuffer(int64_t start, int64_t end, uint8_t* data, int32_t length)
{
    if (m_suspended)
        return;
    {
        std::lock_guard<std::mutex> hold(m_frameLock);
        // Samples that follow on each other add nothing. With a previous end of 400, a start of
        // 700 adds 300, while an overlapping start of 350 takes 50 away.
        if (m_havePreviousEnd && start != m_previousEnd)
            m_droppedTime += start - m_previousEnd;
        // An empty sample also discards the picture still waiting.
        if (length <= 0 || !data) {
            m_lastLength = 0;
            return;
        }
        /* The driver's buffer lives only for this call: copyVideoFrame
         * works on the engine's copy. */
        if (m_lastFrame.size() < static_cast<size_t>(length))
            m_lastFrame.resize(static_cast<size_t>(length));
        memcpy(m_lastFrame.data(), data, static_cast<size_t>(length));
        // The vector may be larger than the picture, so this length, not its size, says how many
        // bytes are valid.
        m_lastLength = length;
        m_previousEnd = end;
        m_havePreviousEnd = true;
    }
    if (m_userData == 0 || m_state != CAP_STATE_RUNNING)
        return;
    // The frame lock has been released by now, so a callback may call copyVideoFrame or
    // getDroppedTime without blocking on itself. Audio and video callbacks share this lock and do
    // not overlap.
    std::lock_guard<std::mutex> hold(m_callbackLock);
    int32_t info1 = -1, info2 = -1, info3 = 0;
    // The info callback runs first because its three values travel with the picture to the video
    // callback.
    if (m_infoCallback)
        m_infoCallback(start, &info1, &info2, &info3, m_infoContext);
    if (m_videoCallback)
        m_videoCallback(m_videoContext, start, end, data, length, info1, info2, info3);
}
