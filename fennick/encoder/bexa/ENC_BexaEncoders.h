/* The BexaMedia encoder filters: they describe their input, audience and
 * stream to the partner-SDK job wrapper, start and stop its job and push
 * raw samples into it; their statistics come from the SDK. */
#ifndef ENC_BEXAENCODERS_H
#define ENC_BEXAENCODERS_H

#include <new>
#include <condition_variable>
#include <mutex>

#include "ENC_BexaPreviewSinks.h"
#include "ENC_EncoderFilter.h"
#include "QN_BexaMediaSinkEncoderImpl.h"

/* What the statistics collector calls on progress. */
class IQN_BexaStatisticsNotify
{
public:
    virtual void onStatisticsProgress() = 0;

protected:
    ~IQN_BexaStatisticsNotify() = default;
};

/* Receives the job's events for one filter and calls the filter on
 * progress. The target may go at any time: clearTarget waits for a call in
 * progress and no call starts after it. */
class QN_BexaStatsCollector
{
public:
    explicit QN_BexaStatsCollector(IQN_BexaStatisticsNotify* target);
    PSDK_EventReceiver* receiver() { return reinterpret_cast<PSDK_EventReceiver*>(&m_face); }
    uint32_t addRef() { return ++m_refs; }
    uint32_t release();
    void clearTarget();
    PSDK_Result onEvent(int32_t code, const PSDK_EventValue* value);
    bool started();
    bool finished();

private:
    ~QN_BexaStatsCollector() = default;
    QN_SdkFace<PSDK_EventReceiverOps> m_face;
    std::atomic<uint32_t> m_refs{1};
    std::mutex m_lock; /* guards the target, the calls in progress and the flags */
    std::condition_variable m_idle;
    IQN_BexaStatisticsNotify* m_target;
    int m_calls = 0;
    bool m_started = false;
    bool m_secondPass = false;
    bool m_finished = false;
};

/* What both BexaMedia filters share. */
class ENC_BexaEncoderBase : public ENC_EncoderFilter, protected IQN_BexaStatisticsNotify
{
public:
    OS_Error Start(int32_t passMode) override;
    OS_Error ProcessSample(IFK_MediaSample* sample) override;
    /* Both filters' statistics under the statistics lock. */
    OS_Error GetStatistics(IFK_Properties* statistics) override;
    ~ENC_BexaEncoderBase() override;

    QN_BexaMediaSinkEncoder* wrapper() { return m_bexa; }
    bool inputCreated() const { return m_inputCreated; }

protected:
    ENC_BexaEncoderBase(IFK_ComponentFactory* factory, IFK_Properties* properties, bool video, OS_Error* result);
    /* The SDK's calls replace the codec hooks of the frame. */
    OS_Error openCodec(int32_t) override { return 0; }
    OS_Error beginSecondPass() override { return 0; }
    void closeCodec() override {}

    void onStatisticsProgress() override;
    /* Media time from the sample and the announcement, under the lock. */
    void updateTime(IFK_MediaSample* sample);
    /* The collector, the audience and the stream's statistics. */
    OS_Error describeAudience(const char* name, int32_t avg, int32_t max, bool findFirst);
    void attachCollector();
    void findStatistics(const char* kind, bool allWell);
    /* Reads the statistics bags for GetStatistics: the entry's read result. */
    PSDK_Result readDouble(bool lifetime, const char* key, double* value);
    PSDK_Result readInt64(bool lifetime, const char* key, int64_t* value);
    PSDK_Result readUInt(bool lifetime, const char* key, uint32_t* value);
    const char* name() const { return m_video ? "BexaVideoEncoder" : "BexaAudioEncoder"; }

    /* Opening of TransformFormat: both pointers given, the report time reset,
     * the call logged. 0 or OS_ERR_NULL_POINTER. */
    OS_Error beginTransformFormat(IFK_MediaType* input, IFK_MediaType** output);
    /* Starts the pass in the SDK's job once the input exists: the first (or
     * single) pass after prepareFirstPass, the second pass as such. */
    OS_Error startPass(int32_t passMode);
    virtual OS_Error prepareFirstPass() { return 0; }
    /* The filter's own statistics, the lock held. */
    virtual OS_Error fillStatistics(IFK_Properties* out) = 0;
    /* Start's common part; false when the job has no destination and the
     * filter has nothing more to start. */
    bool startingWithDestination(int32_t passMode);
    /* The output format to the caller, with a reference. 0. */
    OS_Error handOutFormat(IFK_MediaType** output);
    /* Common front of ProcessSample: *push tells whether the sample goes to
     * the SDK, at *ms milliseconds. The first pass is skipped when asked. */
    OS_Error acceptSample(IFK_MediaSample* sample, bool skipFirstPass, bool* push, int64_t* ms);
    /* The SDK's stop; the preview sinks go before the failure is judged. */
    OS_Error stopJob(bool needInput);
    virtual void removePreviews() {}
    /* A statistics entry copied from the current or lifetime bag into out
     * under outKey when the bag has it; the read result, with *error set
     * when writing failed. */
    enum class StatKind { UInt, Int64, Double };
    PSDK_Result copyStatistic(IFK_Properties* out, bool lifetime, const char* key, const char* outKey, StatKind kind,
                              OS_Error* error);
    /* Copies the rows in order; stops at the first failed write. The read
     * result of the last row, or the write error in *error. */
    struct StatRow {
        bool lifetime;
        const char* key;
        const char* outKey;
        StatKind kind;
    };
    PSDK_Result copyStatistics(IFK_Properties* out, const StatRow* rows, size_t count, OS_Error* error);
    /* The current rows, the report time stamped, then the lifetime rows;
     * ENC_ERR_PARAMETER when the last lifetime entry was missing. */
    OS_Error finishStatistics(IFK_Properties* out, const StatRow* current, size_t currentCount,
                              const StatRow* lifetime, size_t lifetimeCount);

    QN_BexaMediaSinkEncoder* m_bexa = nullptr; /* held */
    OS_Error m_initResult = 0;
    bool m_inputCreated = false;
    QN_BexaStatsCollector* m_collector = nullptr;
    QN_SdkRef<PSDK_Audience> m_audience;
    QN_SdkRef<PSDK_Statistics> m_statistics;
    QN_SdkRef<PSDK_Bag> m_current;
    QN_SdkRef<PSDK_Bag> m_lifetime;
    std::mutex m_statsLock; /* guards the times, the bags and the counts read by GetStatistics */
};

class ENC_BexaAudioEncoder : public ENC_BexaEncoderBase
{
public:
    static IFK_Unknown* create(IFK_ComponentFactory* factory, IFK_Properties* properties, OS_Error* result)
    {
        return ENC_CreatedFilter(new (std::nothrow) ENC_BexaAudioEncoder(factory, properties, result), result);
    }
    OS_Error GetInfo(IFK_Properties* info) override { return ENC_SetFilterInfo(info, "bexaAudioEncoder", "Bexa audio encoder"); }
    OS_Error Start(int32_t passMode) override;
    OS_Error Stop() override;
    OS_Error TransformFormat(IFK_MediaType* input, IFK_MediaType** output) override;
    OS_Error ProcessSample(IFK_MediaSample* sample) override;
    OS_Error fillStatistics(IFK_Properties* out) override;

private:
    ENC_BexaAudioEncoder(IFK_ComponentFactory* factory, IFK_Properties* properties, OS_Error* result);
    int32_t m_channels = 0;
    int32_t m_sampleRate = 0;
    uint32_t m_valueCount = 0;
};

class ENC_BexaVideoEncoder : public ENC_BexaEncoderBase
{
public:
    static IFK_Unknown* create(IFK_ComponentFactory* factory, IFK_Properties* properties, OS_Error* result)
    {
        return ENC_CreatedFilter(new (std::nothrow) ENC_BexaVideoEncoder(factory, properties, result), result);
    }
    OS_Error GetInfo(IFK_Properties* info) override { return ENC_SetFilterInfo(info, "bexaVideoEncoder", "Bexa video encoder"); }
    OS_Error Start(int32_t passMode) override;
    OS_Error Stop() override;
    OS_Error TransformFormat(IFK_MediaType* input, IFK_MediaType** output) override;
    OS_Error ProcessSample(IFK_MediaSample* sample) override;
    OS_Error SetPreviewOutput(IFK_SampleReceiver* receiver) override;
    OS_Error fillStatistics(IFK_Properties* out) override;
    ~ENC_BexaVideoEncoder() override;

    /* The preview sink's callbacks. */
    PSDK_Result previewFormatChanged(PSDK_Bag* format);
    PSDK_Result previewSample(PSDK_Sample* sample);
    ENC_BexaPreviewSinks* previewSinks() { return m_previewSinks; }
    int32_t streamIndex() const { return m_streamIndex; }

private:
    ENC_BexaVideoEncoder(IFK_ComponentFactory* factory, IFK_Properties* properties, OS_Error* result);
    OS_Error prepareFirstPass() override;
    void removePreviews() override;
    std::mutex m_previewLock; /* guards the preview receiver and sample */
    ENC_BexaVideoPreviewSink* m_previewSink = nullptr;
    ENC_BexaPreviewSinks* m_previewSinks = nullptr;
    double m_maxFps = 0.0;
    int32_t m_streamIndex = 0;
};

#endif /* ENC_BEXAENCODERS_H */
