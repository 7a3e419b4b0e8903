/* The wrapper of one partner-SDK job, its event sink and its log observer.
 * Private to the BexaMedia library: the session and the filters reach the
 * description operations here. */
#ifndef QN_BEXAMEDIASINKENCODERIMPL_H
#define QN_BEXAMEDIASINKENCODERIMPL_H

#include <atomic>
#include <string>
#include <vector>

#include "OS_Library.h"
#include "OS_Thread.h"
#include "QN_BexaMediaSinkEncoder.h"
#include "QN_BexaSdk.h"

/* Receives the job's events on the SDK's threads. Flags under m_lock. */
class QN_BexaJobEventSink
{
public:
    QN_BexaJobEventSink();
    PSDK_EventReceiver* receiver() { return reinterpret_cast<PSDK_EventReceiver*>(&m_face); }
    uint32_t addRef() { return ++m_refs; }
    uint32_t release();

    bool started();
    bool secondPassStarted();
    bool finished();
    /* The destination reported failing (compared, never called). */
    bool destinationFailed(const void* destination);

    PSDK_Result onEvent(int32_t code, const PSDK_EventValue* value);
    PSDK_Result onData(const uint8_t* data, uint32_t size);

private:
    ~QN_BexaJobEventSink();
    QN_SdkFace<PSDK_EventReceiverOps> m_face;
    std::atomic<uint32_t> m_refs{1};
    OS_Mutex* m_lock; /* guards the flags, the failing destination, the data */
    bool m_started = false;
    bool m_secondPass = false;
    bool m_finished = false;
    bool m_destinationError = false;
    PSDK_Object* m_failedDestination = nullptr;
    std::vector<uint8_t> m_data;
};

/* Keeps the first message the SDK's log system hands it. */
class QN_BexaLogCapture
{
public:
    static constexpr size_t kTextSize = 1024;
    QN_BexaLogCapture();
    PSDK_LogObserver* observer() { return reinterpret_cast<PSDK_LogObserver*>(&m_face); }
    uint32_t addRef() { return ++m_refs; }
    uint32_t release();
    /* Keeps the log system it observes (a reference) until detach. */
    void attach(PSDK_LogSystem* logSystem);
    void detach();
    /* The captured text, empty when none. */
    std::string text();
    PSDK_Result onMessage(int32_t code, const char* message);

private:
    ~QN_BexaLogCapture();
    QN_SdkFace<PSDK_LogObserverOps> m_face;
    std::atomic<uint32_t> m_refs{1};
    OS_Mutex* m_lock; /* guards m_text */
    char m_text[kTextSize] = {};
    QN_SdkRef<PSDK_LogSystem> m_logSystem;
};

/* Test-only settings (fennick_encoder_bexa_testing). */
struct QN_BexaTestSettings
{
    std::string sdkFolder;        /* with its final '/'; empty: the program's */
    int32_t stepMs = 1000;        /* polling step of the waits */
    int32_t errorTextLimitMs = 10000;
    int32_t waitLimitMs = 120000;
};
QN_BexaTestSettings& QN_BexaSettings();

class QN_BexaMediaSinkEncoder final : public IQN_BexaMediaSinkEncoder
{
public:
    QN_BexaMediaSinkEncoder();

    OS_Error QueryInterface(const FK_GUID& iid, void** out) override;
    int32_t AddRef() override;
    int32_t Release() override;

    OS_Error initialize(int32_t live) override;
    OS_Error createAudioInput(int32_t sampleRate, int32_t channels, int32_t* created) override;
    OS_Error createVideoInput(int32_t width, int32_t height, int32_t rowStride, int32_t bufferHeight, double frameRate,
                              int32_t* created) override;
    OS_Error setFileDestinationDefault() override;
    OS_Error setFileDestination(IFK_Properties* properties) override;
    OS_Error setServerDestination(IFK_Properties* properties) override;
    OS_Error setClipInfo(IFK_Properties* properties) override;
    OS_Error startEncoding() override;
    OS_Error pushAudioSample(int64_t time, const float* values, uint32_t count) override;
    OS_Error pushVideoSample(int64_t time, const uint8_t* picture, uint32_t size) override;
    OS_Error beginSecondPass() override;
    OS_Error stopEncoding() override;
    OS_Error release() override;
    OS_Error dumpStatistics() override;
    int32_t isTwoPass() override;
    int32_t hasDestination() override;
    int32_t hasError() override;

    /* Description of audiences and streams (used by the encoder filters). */
    OS_Error findAudience(const char* name, PSDK_Audience** audience);
    OS_Error addAudience(const char* name, PSDK_Audience** audience, int32_t avgBitRate, int32_t maxBitRate);
    OS_Error setAudioStreamSettings(PSDK_Audience* audience, const char* codecName, int32_t flavour, int32_t voice,
                                    int32_t latencyMode, int32_t maxPacketSize);
    OS_Error setVideoStreamSettings(PSDK_Audience* audience, int32_t passes, const char* videoMode,
                                    const char* encodingType, const char* codecName, const char* complexity,
                                    int32_t quality, int32_t latencyMode, int32_t lossProtection, double maxFrameRate,
                                    double maxKeyFrameInterval, int32_t maxPacketSize, double maxStartupLatency,
                                    int32_t* index);
    /* 1 and the stream (a reference) when found, else 0. */
    int32_t findStream(PSDK_Audience* audience, const char* kind, PSDK_Stream** stream);
    OS_Error createSdkProperties(PSDK_Bag** bag);
    OS_Error addEventReceiver(PSDK_EventReceiver* receiver);

    /* Failure classification. */
    bool fileDestinationFailed();
    bool serverDestinationFailed();
    bool authenticationError();
    bool hostNotFound();
    /* The encoder filters' code for a failed SDK call: 0xF0019, 0xF001B,
     * 0xF001C, 0xF001A or 0xF0018, in this order. */
    OS_Error classifyFailure();

    /* The job and factory for the preview sinks (no reference). */
    PSDK_Job* job() { return m_job.get(); }
    PSDK_JobFactory* jobFactory() { return m_factory.get(); }
    PSDK_Input* input() { return m_input.get(); }

private:
    ~QN_BexaMediaSinkEncoder();
    /* Initialised without failure and not released: the SDK objects exist. */
    bool ready() const { return m_initialised && m_initResult == 0 && m_job; }
    OS_Error loadSdk();
    OS_Error createJob();
    OS_Error createMediaSinkInput();
    OS_Error flushInputs();
    /* Polls until done() or the limit (ms, 0: waitLimitMs); false after the
     * limit, logged with what. */
    template <class Done> bool waitFor(Done done, int32_t limitMs, const char* what);
    OS_Error firstOutput(PSDK_Output** output);
    OS_Error audienceList(PSDK_AudienceList** list);
    OS_Error makeBag(QN_SdkRef<PSDK_Bag>& bag);

    std::atomic<int32_t> m_refCount{0};

    OS_Library m_mainLibrary = nullptr;
    OS_Library m_logLibrary = nullptr;
    QN_SdkRef<PSDK_JobFactory> m_factory;
    QN_SdkRef<PSDK_LogSystem> m_logSystem;
    QN_BexaLogCapture* m_logCapture = nullptr;
    QN_SdkRef<PSDK_LogSink> m_logSink;
    QN_SdkRef<PSDK_Job> m_job;
    QN_SdkRef<PSDK_EventSource> m_eventSource;
    QN_BexaJobEventSink* m_eventSink = nullptr;
    QN_SdkRef<PSDK_SampleAllocator> m_allocator;
    QN_SdkRef<PSDK_Settings> m_inputSettings;
    QN_SdkRef<PSDK_Settings> m_settings;
    QN_SdkRef<PSDK_Input> m_input;
    QN_SdkRef<PSDK_Pin> m_audioPin;
    QN_SdkRef<PSDK_Pin> m_videoPin;
    QN_SdkRef<PSDK_Destination> m_fileDestination;
    QN_SdkRef<PSDK_Destination> m_serverDestination;
    std::vector<PSDK_EventReceiver*> m_receivers; /* each held */

    bool m_initialised = false;
    OS_Error m_initResult = 0;
    bool m_live = false;
    bool m_audioCreated = false;
    bool m_videoCreated = false;
    bool m_fileSet = false;
    bool m_serverSet = false;
    bool m_clipSet = false;
    bool m_audioConfigured = false;
    bool m_videoConfigured = false;
    bool m_audioSettingsWritten = false;
    bool m_videoSettingsWritten = false;
    bool m_startedOk = false;
    bool m_running = false;
    bool m_stopped = false;
    std::atomic<int32_t> m_error{0};
    bool m_twoPass = false;
    int32_t m_videoStreams = 0;

    int32_t m_sampleRate = 0;
    int32_t m_channels = 0;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_rowStride = 0;
    int32_t m_bufferHeight = 0;
    double m_frameRate = 0.0;
    int64_t m_audioEnd = 0;
    int64_t m_videoStart = 0;
    int64_t m_videoStop = 0;
    char m_errorText[QN_BexaLogCapture::kTextSize] = {};
};

#endif /* QN_BEXAMEDIASINKENCODERIMPL_H */
