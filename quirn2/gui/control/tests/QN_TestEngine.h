// A scripted engine for the control thread's tests: jobs, bags, error
// lists, export types and capabilities come from a real engine; set-ups,
// sessions, previews, capture devices and driver dialogs follow a script.
// Live sessions are counted, so tests see every reference returned.
#pragma once

#include "IQN_Engine.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

class TestSession : public IQN_Session
{
public:
    static std::atomic<int> alive;

    TestSession() { ++alive; }
    ~TestSession() { --alive; }

    // Script (set before the session is handed out).
    int startResult = 0;
    int pollsUntilFinished = 3;         // isFinished() calls before the end of a pass
    std::deque<int> finishResults;      // one per finish(); 0 when empty
    std::vector<std::string> finishWarnings;  // added to errors by the last pass's finish
    IFK_ErrorList* errors = nullptr;    // the engine's list (not referenced)
    int passes = 1;                     // a second pass restarts the polls
    int stopResult = 0;
    int refreshResult = 0;
    bool hasVideoFlag = true;
    bool hasAudioFlag = true;
    int stopSleepMs = 0;                // a stop that hangs
    std::atomic<int> pollSleepMs{0};    // a poll that hangs
    std::atomic<int> hungPolls{0};      // polls that entered that sleep
    double duration = 4.0;
    int seekable = 1;

    // Observations.
    std::atomic<int> refreshes{0};
    std::atomic<int> finishes{0};
    std::atomic<int> stops{0};
    std::vector<double> positions;

    OS_Error QueryInterface(const FK_GUID&, void**) override { return 1014; }
    int32_t AddRef() override { return ++m_refs; }
    int32_t Release() override
    {
        const int32_t left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }
    int32_t references() const { return m_refs; }

    OS_Error startJob() override { return startResult; }
    int32_t isFinished() override;
    OS_Error finish() override;
    OS_Error stop() override;
    OS_Error getProgress(int32_t* current, int32_t* total) override;
    int32_t hasAudio() override { return hasAudioFlag; }
    int32_t hasVideo() override { return hasVideoFlag; }
    OS_Error getCurrentTime(double* time) override;
    OS_Error getInputFormats(uint8_t* hasVideo, int32_t* pixelFormat, double* frameRate, uint8_t* hasAudio,
                             int32_t* sampleRate, int32_t* channels, int32_t* sampleFormat) override;
    OS_Error getInputDuration(double* seconds, int32_t* seekableFlag) override;
    OS_Error setPreviewPosition(double position) override;
    OS_Error getDuration(double* seconds) override;
    OS_Error getCaptureVideoSize(int32_t* width, int32_t* height) override;
    OS_Error getOutputDescription(IFK_Properties*) override { return 0; }
    int32_t isFirstPass() override { return m_pass == 1 && passes == 2; }
    int32_t isInputAudioPreviewConnected() override { return hasAudioFlag; }
    int32_t isInputVideoPreviewConnected() override { return hasVideoFlag; }
    int32_t isFilteredAudioPreviewConnected() override { return hasAudioFlag; }
    int32_t isFilteredVideoPreviewConnected() override { return hasVideoFlag; }
    OS_Error refreshPreviews() override
    {
        ++refreshes;
        return refreshResult;
    }
    OS_Error stopPreviewRun() override { return 0; }
    OS_Error setInputVideoPreviewRect(int32_t, int32_t, int32_t, int32_t) override;
    OS_Error setFilteredVideoPreviewRect(int32_t, int32_t, int32_t, int32_t) override;
    OS_Error selectInputPreviewSource(int32_t) override { return 0; }
    OS_Error selectFilteredPreviewSource(int32_t) override { return 0; }
    OS_Error getInputAudioLevels(float* l, float* r) override;
    OS_Error getFilteredAudioLevels(float* l, float* r) override;
    OS_Error getJobElement(int32_t, IQN_Audience**) override { return 1014; }
    OS_Error setComputePSNR(int32_t) override { return 0; }
    OS_Error build(IQN_Job*) override { return 0; }

    std::atomic<int> rectCalls{0};
    int rectSleepMs = 0;

private:
    std::atomic<int32_t> m_refs{0};
    std::mutex m_lock;
    int m_polls = 0;
    int m_pass = 1;
};

class TestEngine : public IQN_Engine
{
public:
    TestEngine();
    ~TestEngine();

    // Script.
    std::mutex scriptLock;
    std::deque<int> setupResults;  // one per setupJob; 0 when empty
    int startResult = 0;
    int pollsUntilFinished = 3;
    std::deque<int> finishResults;
    std::vector<std::string> finishWarnings;  // each session's end adds them as warnings
    int passes = 1;
    int stopResult = 0;
    int refreshResult = 0;
    int stopSleepMs = 0;
    bool hasVideo = true;
    bool hasAudio = true;
    std::vector<std::string> videoDevices;
    std::vector<std::string> audioDevices;
    std::vector<std::string> dialogNames;  // of every device
    int videoWidth = 320, videoHeight = 240;
    bool videoSizeFails = false;
    int setupSleepMs = 0;
    double duration = 4.0;

    // Observations.
    std::atomic<int> setups{0};
    std::vector<std::string> setupInputs;  // the job's input fileName at each set-up
    std::vector<std::pair<int, int>> setupDeviceSizes;  // its videoDeviceWidth/Height (-1 when absent)
    std::vector<int> shownDialogs;         // kind * 1000 + device * 100 + dialog
    std::vector<int> dialogListDevices;
    TestSession* lastSession = nullptr;    // may be gone; compare only
    int32_t references() const { return m_refs; }

    OS_Error QueryInterface(const FK_GUID&, void**) override { return 1014; }
    int32_t AddRef() override { return ++m_refs; }
    int32_t Release() override;

    OS_Error createProperties(IFK_Properties** bag) override { return m_real->createProperties(bag); }
    OS_Error loadJobFromText(IQN_Job** job, const char* text) override { return m_real->loadJobFromText(job, text); }
    OS_Error createJob(IQN_Job** job, int32_t index, IFK_Properties* input, IFK_Properties* fileOutput,
                       IFK_Properties* broadcastOutput, IFK_Properties* clipInformation) override
    {
        return m_real->createJob(job, index, input, fileOutput, broadcastOutput, clipInformation);
    }
    OS_Error loadJob(IQN_Job** job, const char* path) override { return m_real->loadJob(job, path); }
    OS_Error setupJob(IQN_Job* job, IQN_Session** session) override;
    OS_Error getErrors(IFK_ErrorList** errors) override { return m_real->getErrors(errors); }
    OS_Error createErrorList(IFK_ErrorList** errors) override { return m_real->createErrorList(errors); }
    OS_Error loadJob(IQN_Job** job, const char* path, IFK_ErrorList* errors) override
    {
        return m_real->loadJob(job, path, errors);
    }
    OS_Error loadJobFromBuffer(IQN_Job** job, const char* text) override { return m_real->loadJobFromBuffer(job, text); }
    OS_Error loadJobFromBuffer(IQN_Job** job, const char* text, IFK_ErrorList* errors) override
    {
        return m_real->loadJobFromBuffer(job, text, errors);
    }
    OS_Error getNamedObjectTable(CQN_NamedObjectTable** table) override { return m_real->getNamedObjectTable(table); }
    OS_Error getExportTypes(CQN_ExportTypeList** types) override { return m_real->getExportTypes(types); }
    OS_Error reserved(void*) override { return 1004; }
    OS_Error getEncoderCapabilities(CQN_EncoderCapabilities** c) override { return m_real->getEncoderCapabilities(c); }
    OS_Error setStatus(int32_t) override { return 0; }
    OS_Error startStatusLink() override { return 1000; }
    OS_Error stopStatusLink() override { return 0; }
    OS_Error createInputPreview(void*) override { return 0; }
    OS_Error createFilterPreview(void*) override { return 0; }
    OS_Error getInputPreviewSize(int32_t* width, int32_t* height) override;
    OS_Error getFilterPreviewSize(int32_t* width, int32_t* height) override;
    OS_Error listCaptureDevices(int32_t kind, UT_KeyValueList** devices) override;
    OS_Error listDeviceDialogs(int32_t kind, int32_t device, UT_KeyValueList** dialogs) override;
    OS_Error showDeviceDialog(int32_t kind, int32_t device, int32_t dialog) override;
    OS_Error getVideoDeviceSize(int32_t kind, int32_t device, int32_t* width, int32_t* height) override;

private:
    IQN_Engine* m_real = nullptr;
    IQN_Session* m_kept = nullptr;  // the engine's own reference, as the real engine keeps it
    std::atomic<int32_t> m_refs{0};
    UT_KeyValueList m_videoList;
    UT_KeyValueList m_audioList;
    UT_KeyValueList m_dialogList;
    std::deque<std::string> m_storage;
};
