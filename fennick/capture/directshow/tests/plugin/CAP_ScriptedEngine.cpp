/* The test capture plug-in: a scripted engine behind "CreateInstance". */
#include "CAP_ScriptedEngine.h"

#include <string.h>

namespace {

// Plays a capture engine from one shared script: the engine's calls read their results and device
// data from g_script, and write the chosen indexes, formats and call counts back to it. A test
// reads and changes the same script through CAPScript_get. ScriptedEngine has no fields of its
// own, so a second engine from CreateInstance finds the selection and callbacks the first one
// left. start and stop only count; buffers flow when the test calls deliverVideo or deliverAudio
// on the script.
CAP_Script g_script;

// Frees the strings of the previous list, copies the names with strdup and ends the array with a
// null pointer. The array stays owned by store, so a caller must not free it, and it is valid
// until the next call with the same store. Two names give three slots, but *count is 2.
char** slots(const std::vector<std::string>& names, std::vector<char*>& store, int32_t* count)
{
    for (char* s : store)
        free(s);
    store.clear();
    for (const std::string& n : names)
        store.push_back(strdup(n.c_str()));
    store.push_back(nullptr);
    if (count)
        *count = static_cast<int32_t>(names.size());
    return store.data();
}

class ScriptedEngine final : public ICAP_Engine
{
public:
    ScriptedEngine() { ++g_script.live; }
    OS_Error init() override
    {
        ++g_script.inits;
        return g_script.initResult;
    }
    OS_Error terminate() override
    {
        ++g_script.terminates;
        return 0;
    }
    OS_Error start() override
    {
        ++g_script.starts;
        return 0;
    }
    OS_Error stop() override
    {
        ++g_script.stops;
        return 0;
    }
    void setSuspended(uint8_t) override {}
    void resetTimestamps() override {}
    void setUserData(intptr_t userData) override { g_script.userData = userData; }
    int32_t getState() override { return 0; }
    char** getVideoDeviceNames(int32_t* count) override
    {
        // A missing list returns null and leaves *count as it was, so the caller has to set the
        // count beforehand.
        if (g_script.listsMissing)
            return nullptr;
        return slots(g_script.videoNames, g_script.videoSlots, count);
    }
    OS_Error selectVideoDevice(int32_t index) override
    {
        // -1 is accepted and means no device. With two names, -1, 0 and 1 pass and 2 is refused,
        // which keeps the earlier selection.
        if (index < -1 || index >= static_cast<int32_t>(g_script.videoNames.size()))
            return OS_ERR_BAD_PARAMETER;
        g_script.videoIndex = index;
        return 0;
    }
    bool hasVideoDevice() override { return g_script.videoIndex >= 0; }
    int32_t getVideoDeviceIndex() override { return g_script.videoIndex; }
    bool hasAudioDevice() override { return g_script.audioIndex >= 0; }
    int32_t getAudioDeviceIndex() override { return g_script.audioIndex; }
    OS_Error setVideoFormat(int32_t width, int32_t height, float frameRate, int32_t code) override
    {
        // A scripted failure returns before a field is written, so the earlier format is still
        // reported afterwards.
        if (g_script.setVideoResult != 0)
            return g_script.setVideoResult;
        g_script.width = width;
        g_script.height = height;
        g_script.frameRate = frameRate;
        g_script.pixelCode = code;
        return 0;
    }
    OS_Error getVideoFormat(int32_t* width, int32_t* height, float* frameRate, int32_t* code) override
    {
        if (g_script.videoIndex < 0)
            return OS_ERR_INTERNAL;
        *width = g_script.width;
        *height = g_script.height;
        *frameRate = g_script.frameRate;
        *code = g_script.pixelCode;
        return 0;
    }
    int32_t getVideoPixelCode() override { return g_script.pixelCode; }
    OS_Error setVideoSize(int32_t, int32_t) override { return 0; }
    OS_Error getVideoSize(int32_t* width, int32_t* height) override
    {
        *width = g_script.width;
        *height = g_script.height;
        return 0;
    }
    OS_Error setFrameRate(float) override { return 0; }
    OS_Error getFrameRate(float* rate) override
    {
        *rate = g_script.frameRate;
        return 0;
    }
    char** getAudioDeviceNames(int32_t* count) override
    {
        if (g_script.listsMissing)
            return nullptr;
        return slots(g_script.audioNames, g_script.audioSlots, count);
    }
    OS_Error selectAudioDevice(int32_t index) override
    {
        if (index < -1 || index >= static_cast<int32_t>(g_script.audioNames.size()))
            return OS_ERR_BAD_PARAMETER;
        g_script.audioIndex = index;
        return 0;
    }
    OS_Error showDialogById(int32_t id) override
    {
        g_script.lastDialogId = id;
        return 0;
    }
    OS_Error showDialogBox(int32_t type) override
    {
        g_script.lastDialog = type;
        return 0;
    }
    OS_Error setAudioFormat(int32_t rate, int32_t channels) override
    {
        if (g_script.setAudioResult != 0)
            return g_script.setAudioResult;
        g_script.sampleRate = rate;
        g_script.channels = channels;
        return 0;
    }
    OS_Error getAudioFormat(int32_t* rate, int32_t* channels, int32_t* bits) override
    {
        *rate = 0;
        *channels = 0;
        // Rate and channels are already 0 when this fails; *bits is not touched on this path.
        if (g_script.audioIndex < 0)
            return OS_ERR_INTERNAL;
        *rate = g_script.sampleRate;
        *channels = g_script.channels;
        *bits = g_script.bits;
        return 0;
    }
    OS_Error copyVideoFrame(void*, int32_t, int32_t, int32_t) override { return OS_ERR_NO_DATA; }
    OS_Error destroy() override
    {
        ++g_script.destroys;
        // The constructor raised live, so it is back at 0 once the engines made have all been
        // destroyed. The object then frees itself, and the caller's pointer is dead after this
        // call.
        --g_script.live;
        delete this;
        return 0;
    }
    OS_Error setCallbacks(CAP_DataCallback audio, CAP_DataCallback video) override
    {
        // The number given to setUserData becomes the context of both callbacks. It must be set
        // first: a later setUserData does not change contexts already stored.
        setAudioCallback(audio, reinterpret_cast<void*>(g_script.userData));
        setVideoCallback(video, reinterpret_cast<void*>(g_script.userData));
        return 0;
    }
    void setAudioCallback(CAP_DataCallback callback, void* context) override
    {
        // Callback and context change together under the lock, so a delivery cannot pair a new
        // callback with an old context. The lock is not recursive, so a running callback must not
        // call this.
        std::lock_guard<std::mutex> hold(g_script.callbackLock);
        g_script.audioCallback = callback;
        g_script.audioContext = context;
    }
    void setVideoCallback(CAP_DataCallback callback, void* context) override
    {
        std::lock_guard<std::mutex> hold(g_script.callbackLock);
        g_script.videoCallback = callback;
        g_script.videoContext = context;
    }
    void reserved1(intptr_t) override {}
    OS_Error reserved2() override { return 0; }
    OS_Error reserved3() override { return 0; }
    int32_t getDroppedTime() override { return 0; }
    void setVideoInfoCallback(CAP_VideoInfoCallback, void*) override {}
    OS_Error getDialogName(int32_t, const char**) override { return OS_ERR_INTERNAL; }
    int32_t getDialogCount() override { return 0; }
    OS_Error listDialogs(int32_t kind, UT_KeyValueList*) override
    {
        g_script.lastListKind = kind;
        return OS_ERR_INTERNAL;
    }
};

} // namespace

extern "C" {

__attribute__((visibility("default"))) OS_Error CreateInstance(ICAP_Engine** engine)
{
    ++g_script.creates;
    // The attempt is counted even when it is scripted to fail; in that case no engine is made and
    // *engine is not written.
    if (g_script.createResult != 0)
        return g_script.createResult;
    *engine = new ScriptedEngine();
    return 0;
}

__attribute__((visibility("default"))) CAP_Script* CAPScript_get(void) { return &g_script; }

} // extern "C"
