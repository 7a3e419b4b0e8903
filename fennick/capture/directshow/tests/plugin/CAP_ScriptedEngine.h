/* A capture engine whose devices, formats and results a test scripts, and
 * that records what it was asked. Built into the test capture plug-in
 * (entry "CreateInstance") and reached by the test through the plug-in's
 * "CAPScript_get". The test delivers buffers through deliverVideo and
 * deliverAudio, as a driver's streaming thread would. */
#ifndef CAP_SCRIPTEDENGINE_H
#define CAP_SCRIPTEDENGINE_H

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "ICAP_Engine.h"
#include "UT_KeyValueList.h"

struct CAP_Script
{
    /* Devices. */
    std::vector<std::string> videoNames, audioNames;
    bool listsMissing = false;
    /* The formats the devices report. */
    int32_t width = 320, height = 240, pixelCode = CAP_PIXEL_I420;
    float frameRate = 25.0f;
    int32_t sampleRate = 48000, channels = 2, bits = 16;
    /* Results. */
    OS_Error initResult = 0, createResult = 0, setVideoResult = 0, setAudioResult = 0;
    /* Calls seen. */
    std::atomic<int32_t> creates{0}, inits{0}, terminates{0}, destroys{0}, starts{0}, stops{0}, live{0};
    intptr_t userData = 0;
    int32_t videoIndex = -1, audioIndex = -1;
    int32_t lastDialog = -1, lastDialogId = -1, lastListKind = -1;
    /* The callbacks; the lock is held while one runs, so that removing a
     * callback waits for a delivery in progress. */
    std::mutex callbackLock;
    CAP_DataCallback videoCallback = nullptr, audioCallback = nullptr;
    void* videoContext = nullptr;
    void* audioContext = nullptr;
    /* The name lists last handed out (strdup'ed, null-terminated). */
    std::vector<char*> videoSlots, audioSlots;

    CAP_Script() = default;
    CAP_Script(const CAP_Script&) = delete;
    CAP_Script& operator=(const CAP_Script&) = delete;
    ~CAP_Script()
    {
        for (std::vector<char*>* slots : {&videoSlots, &audioSlots})
            for (char* s : *slots)
                free(s);
    }

    void clear()
    {
        videoNames.clear();
        audioNames.clear();
        listsMissing = false;
        width = 320;
        height = 240;
        pixelCode = CAP_PIXEL_I420;
        frameRate = 25.0f;
        sampleRate = 48000;
        channels = 2;
        bits = 16;
        initResult = createResult = setVideoResult = setAudioResult = 0;
        creates = inits = terminates = destroys = starts = stops = 0;
        userData = 0;
        videoIndex = audioIndex = -1;
        lastDialog = lastDialogId = lastListKind = -1;
    }
    void deliverVideo(int64_t start, void* data, int32_t length)
    {
        std::lock_guard<std::mutex> hold(callbackLock);
        if (videoCallback)
            videoCallback(videoContext, start, start, data, length, -1, -1, 0);
    }
    void deliverAudio(int64_t start, void* data, int32_t length)
    {
        std::lock_guard<std::mutex> hold(callbackLock);
        if (audioCallback)
            audioCallback(audioContext, start, start, data, length, -1, -1, 0);
    }
};

/* The plug-in's script accessor. */
typedef CAP_Script* (*CAP_ScriptGetFn)(void);

#endif /* CAP_SCRIPTEDENGINE_H */
