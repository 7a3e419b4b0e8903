#include "QN_TestEngine.h"

#include "IFK_ErrorList.h"
#include "IFK_Properties.h"

#include <chrono>
#include <thread>

std::atomic<int> TestSession::alive{0};

int32_t TestSession::isFinished()
{
    if (pollSleepMs > 0) {
        ++hungPolls;
        std::this_thread::sleep_for(std::chrono::milliseconds(pollSleepMs.load()));
    }
    std::lock_guard<std::mutex> lock(m_lock);
    return ++m_polls > pollsUntilFinished ? 1 : 0;
}

OS_Error TestSession::finish()
{
    ++finishes;
    int r = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!finishResults.empty()) {
            r = finishResults.front();
            finishResults.pop_front();
        }
        if (r == 0 && m_pass < passes) {
            ++m_pass;
            m_polls = 0;
        } else if (r == 0 && errors) {
            // The end of the last pass: what a damaged input leaves.
            for (const std::string& warning : finishWarnings)
                errors->addWarning(warning.c_str());
        }
    }
    return r;
}

OS_Error TestSession::stop()
{
    ++stops;
    if (stopSleepMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(stopSleepMs));
    return stopResult;
}

OS_Error TestSession::getProgress(int32_t* current, int32_t* total)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const int perPass = pollsUntilFinished > 0 ? 100 * m_polls / pollsUntilFinished : 100;
    *current = passes == 2 ? (m_pass - 1) * 50 + perPass / 2 : perPass;
    *total = 100;
    return 0;
}

OS_Error TestSession::getCurrentTime(double* time)
{
    *time = 0;
    return 0;
}

OS_Error TestSession::getInputFormats(uint8_t* hasVideo, int32_t* pixelFormat, double* frameRate, uint8_t* hasAudio,
                                      int32_t* sampleRate, int32_t* channels, int32_t* sampleFormat)
{
    *hasVideo = hasVideoFlag;
    *hasAudio = hasAudioFlag;
    if (hasVideoFlag) {
        *pixelFormat = 5;
        *frameRate = 25.0;
    }
    if (hasAudioFlag) {
        *sampleRate = 44100;
        *channels = 1;
        *sampleFormat = 2;
    }
    return 0;
}

OS_Error TestSession::getInputDuration(double* seconds, int32_t* seekableFlag)
{
    *seconds = duration;
    *seekableFlag = seekable;
    return 0;
}

OS_Error TestSession::setPreviewPosition(double position)
{
    std::lock_guard<std::mutex> lock(m_lock);
    positions.push_back(position);
    return 0;
}

OS_Error TestSession::getDuration(double* seconds)
{
    *seconds = duration;
    return 0;
}

OS_Error TestSession::getCaptureVideoSize(int32_t* width, int32_t* height)
{
    *width = 176;
    *height = 144;
    return 0;
}

OS_Error TestSession::setInputVideoPreviewRect(int32_t, int32_t, int32_t, int32_t)
{
    ++rectCalls;
    if (rectSleepMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(rectSleepMs));
    return 0;
}

OS_Error TestSession::setFilteredVideoPreviewRect(int32_t, int32_t, int32_t, int32_t)
{
    ++rectCalls;
    if (rectSleepMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(rectSleepMs));
    return 0;
}

OS_Error TestSession::getInputAudioLevels(float* l, float* r)
{
    *l = -6.0f;
    *r = -7.0f;
    return hasAudioFlag ? 0 : 0x100064;
}

OS_Error TestSession::getFilteredAudioLevels(float* l, float* r)
{
    *l = -8.0f;
    *r = -9.0f;
    return hasAudioFlag ? 0 : 0x100064;
}

TestEngine::TestEngine()
{
    QN_CreateEngine(&m_real);
    m_refs = 1;
}

TestEngine::~TestEngine()
{
    if (m_kept)
        m_kept->Release();
    if (m_real)
        m_real->Release();
}

int32_t TestEngine::Release()
{
    const int32_t left = --m_refs;
    if (left == 0)
        delete this;
    return left;
}

OS_Error TestEngine::setupJob(IQN_Job* job, IQN_Session** session)
{
    ++setups;
    if (setupSleepMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(setupSleepMs));
    std::lock_guard<std::mutex> lock(scriptLock);
    IFK_Properties* bag = nullptr;
    if (m_real->createProperties(&bag) == 0 && bag) {
        const char* name = nullptr;
        job->getInput(bag);
        setupInputs.emplace_back(bag->getString("fileName", &name) ? name : "");
        setupDeviceSizes.emplace_back(bag->getIntDefault("videoDeviceWidth", -1), bag->getIntDefault("videoDeviceHeight", -1));
        bag->Release();
    }
    if (m_kept) {
        m_kept->Release();
        m_kept = nullptr;
    }
    int r = 0;
    if (!setupResults.empty()) {
        r = setupResults.front();
        setupResults.pop_front();
    }
    if (r != 0 && !(r >= 0x100075 && r <= 0x10009a))
        return r;
    auto* s = new TestSession;
    s->startResult = startResult;
    s->pollsUntilFinished = pollsUntilFinished;
    s->finishResults = finishResults;
    s->finishWarnings = finishWarnings;
    IFK_ErrorList* list = nullptr;
    if (m_real->getErrors(&list) == 0)
        s->errors = list;
    s->passes = passes;
    s->stopResult = stopResult;
    s->refreshResult = refreshResult;
    s->stopSleepMs = stopSleepMs;
    s->hasVideoFlag = hasVideo;
    s->hasAudioFlag = hasAudio;
    s->duration = duration;
    s->AddRef();
    m_kept = s;
    lastSession = s;
    *session = s;
    return r;
}

OS_Error TestEngine::getInputPreviewSize(int32_t* width, int32_t* height)
{
    *width = hasVideo ? 176 : 0;
    *height = hasVideo ? 144 : 0;
    return hasVideo ? 0 : 0x100064;
}

OS_Error TestEngine::getFilterPreviewSize(int32_t* width, int32_t* height)
{
    *width = hasVideo ? 176 : 0;
    *height = hasVideo ? 144 : 0;
    return hasVideo ? 0 : 0x100064;
}

OS_Error TestEngine::listCaptureDevices(int32_t kind, UT_KeyValueList** devices)
{
    UT_KeyValueList& list = kind == 1 ? m_videoList : m_audioList;
    const std::vector<std::string>& names = kind == 1 ? videoDevices : audioDevices;
    list.clear();
    for (size_t i = 0; i < names.size(); ++i) {
        m_storage.push_back(names[i]);
        list.add(reinterpret_cast<void*>(static_cast<intptr_t>(i)), const_cast<char*>(m_storage.back().c_str()));
    }
    *devices = &list;
    return 0;
}

OS_Error TestEngine::listDeviceDialogs(int32_t, int32_t device, UT_KeyValueList** dialogs)
{
    if (device < 0)
        return 1014;
    dialogListDevices.push_back(device);
    m_dialogList.clear();
    for (size_t i = 0; i < dialogNames.size(); ++i)
        m_dialogList.add(reinterpret_cast<void*>(static_cast<intptr_t>(i)), const_cast<char*>(dialogNames[i].c_str()));
    *dialogs = &m_dialogList;
    return 0;
}

OS_Error TestEngine::showDeviceDialog(int32_t kind, int32_t device, int32_t dialog)
{
    if (device < 0)
        return 1014;
    std::lock_guard<std::mutex> lock(scriptLock);
    shownDialogs.push_back(kind * 1000 + device * 100 + dialog);
    return 0;
}

OS_Error TestEngine::getVideoDeviceSize(int32_t kind, int32_t device, int32_t* width, int32_t* height)
{
    if (kind != 1 || device < 0 || videoSizeFails)
        return 1014;
    *width = videoWidth;
    *height = videoHeight;
    return 0;
}
