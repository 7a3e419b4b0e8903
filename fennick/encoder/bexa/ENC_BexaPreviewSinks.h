/* Preview sinks registered with the partner SDK: the SDK hands them the
 * uncompressed pictures of a preview point. */
#ifndef ENC_BEXAPREVIEWSINKS_H
#define ENC_BEXAPREVIEWSINKS_H

#include <atomic>
#include <string>

#include "OS_Error.h"
#include "QN_BexaSdk.h"

/* A named, counted preview sink of one output and audience. */
class QN_BexaPreviewSinkBase
{
public:
    QN_BexaPreviewSinkBase(int32_t position, const char* name, int32_t outputIndex, int32_t audienceIndex);
    PSDK_PreviewSink* sink() { return reinterpret_cast<PSDK_PreviewSink*>(&m_face); }
    uint32_t addRef() { return ++m_refs; }
    uint32_t release();
    int32_t position() const { return m_position; }
    int32_t outputIndex() const { return m_outputIndex; }
    int32_t audienceIndex() const { return m_audienceIndex; }
    const std::string& name() const { return m_name; }
    virtual PSDK_Result OnFormatChanged(PSDK_Bag* format) = 0;
    virtual PSDK_Result OnSample(PSDK_Sample* sample) = 0;

protected:
    virtual ~QN_BexaPreviewSinkBase() = default;

private:
    QN_SdkFace<PSDK_PreviewSinkOps> m_face;
    std::atomic<uint32_t> m_refs{1};
    int32_t m_position;
    int32_t m_value = 0;
    std::string m_name;
    int32_t m_outputIndex;
    int32_t m_audienceIndex;
};

class ENC_BexaVideoEncoder;

/* The video filter's sink: position 200, "UncompressedVideo", output 0,
 * audience 0. */
class ENC_BexaVideoPreviewSink : public QN_BexaPreviewSinkBase
{
public:
    explicit ENC_BexaVideoPreviewSink(ENC_BexaVideoEncoder* filter);
    PSDK_Result OnFormatChanged(PSDK_Bag* format) override;
    PSDK_Result OnSample(PSDK_Sample* sample) override;
    /* The filter is going: later callbacks do nothing. */
    void detach();

private:
    std::atomic<ENC_BexaVideoEncoder*> m_filter;
};

/* The filter's table of sinks and their registration at the SDK's preview
 * points. */
class ENC_BexaPreviewSinks
{
public:
    static constexpr int kEntries = 20;
    static constexpr int kUsable = 19;
    ENC_BexaPreviewSinks(PSDK_JobFactory* factory, PSDK_Job* job, PSDK_Input* input);
    ~ENC_BexaPreviewSinks();
    /* 0; E_FAIL when 19 entries are held; E_OUTOFMEMORY for null. */
    OS_Error add(QN_BexaPreviewSinkBase* sink);
    /* 1 input, 2 pre-filtered, 3 encoded: the SDK's result. */
    OS_Error setup(int32_t point);
    void removeAll();
    int32_t count() const { return m_count; }

private:
    OS_Error registerOne(int32_t position, PSDK_PreviewPoint* point);
    QN_SdkRef<PSDK_JobFactory> m_factory;
    QN_SdkRef<PSDK_Job> m_job;
    QN_SdkRef<PSDK_Input> m_input;
    QN_BexaPreviewSinkBase* m_entries[kEntries] = {};
    int32_t m_count = 0;
    int32_t m_next = 0;
    int32_t m_outputIndex = 0;
    int32_t m_audienceIndex = 0;
};

#endif /* ENC_BEXAPREVIEWSINKS_H */
