/* The preview sinks of the BexaMedia video filter and their registration at
 * the SDK's preview points. */
#include "ENC_BexaPreviewSinks.h"

#include <cinttypes>

#include "ENC_BexaEncoders.h"
#include "OS_Log.h"

namespace {

const PSDK_Guid kIidSink = PSDK_IID_PREVIEW_SINK;
const PSDK_Guid kIidPoint = PSDK_IID_PREVIEW_POINT;
const PSDK_Result kNoVideo = static_cast<PSDK_Result>(0x80040009u);

QN_BexaPreviewSinkBase* owner(void* self)
{
    return QN_SdkOwner<QN_BexaPreviewSinkBase, PSDK_PreviewSinkOps>(self);
}

const PSDK_PreviewSinkOps kOps = {
    [](void* self, const PSDK_Guid* iid, void** out) -> PSDK_Result {
        if (!out)
            return PSDK_E_POINTER;
        if (!QN_SdkGuidEqual(iid, kIidSink)) {
            *out = nullptr;
            return PSDK_E_FAIL;
        }
        owner(self)->addRef();
        *out = self;
        return PSDK_S_OK;
    },
    [](void* self) { return owner(self)->addRef(); },
    [](void* self) { return owner(self)->release(); },
    [](void* self, PSDK_Bag* format) { return owner(self)->OnFormatChanged(format); },
    [](void* self, PSDK_Sample* sample) { return owner(self)->OnSample(sample); },
};

/* The preview point of an SDK object (a reference), or null. */
PSDK_PreviewPoint* pointOf(PSDK_Object* object)
{
    void* point = nullptr;
    if (!object || PSDK_FAILED(object->ops->queryInterface(object, &kIidPoint, &point)))
        return nullptr;
    return static_cast<PSDK_PreviewPoint*>(point);
}

} // namespace

QN_BexaPreviewSinkBase::QN_BexaPreviewSinkBase(int32_t position, const char* name, int32_t outputIndex,
                                               int32_t audienceIndex)
    : m_face{&kOps, this}, m_position(position), m_name(name ? name : ""), m_outputIndex(outputIndex),
      m_audienceIndex(audienceIndex)
{
}

uint32_t QN_BexaPreviewSinkBase::release()
{
    uint32_t n = --m_refs;
    if (n == 0)
        delete this;
    return n;
}

ENC_BexaVideoPreviewSink::ENC_BexaVideoPreviewSink(ENC_BexaVideoEncoder* filter)
    : QN_BexaPreviewSinkBase(PSDK_PREVIEW_ENCODED, "UncompressedVideo", 0, 0), m_filter(filter)
{
}

void ENC_BexaVideoPreviewSink::detach()
{
    m_filter = nullptr;
}

PSDK_Result ENC_BexaVideoPreviewSink::OnFormatChanged(PSDK_Bag* format)
{
    int32_t colour = 0, width = 0, height = 0;
    if (format) {
        SDK_CALL(format, getInt, "videoColorFormat", &colour);
        SDK_CALL(format, getInt, "videoFrameWidth", &width);
        SDK_CALL(format, getInt, "videoFrameHeight", &height);
    }
    OS_LogInfo("QZ", __FILE__, __LINE__, "Preview:  OnFormatChanged(format=%d, videowidth=%d, videoheight=%d)\n",
               colour, width, height);
    if (colour != 0 && colour != 1)
        OS_LogInfo("QZ", __FILE__, __LINE__,
                   "INFORMATIONAL:  Unable to create the video preview window. The format must be RGB24 or RGB24 "
                   "Inverted to display in the video window.\n");
    return PSDK_S_OK;
}

PSDK_Result ENC_BexaVideoPreviewSink::OnSample(PSDK_Sample* sample)
{
    if (!sample)
        return PSDK_E_POINTER;
    sample->ops->addRef(sample);
    int64_t start = 0, stop = 0;
    uint8_t* data = nullptr;
    uint32_t size = 0;
    SDK_CALL(sample, getTime, &start, &stop);
    SDK_CALL(sample, getBuffer, &data, &size);
    OS_LogInfo("QZ", __FILE__, __LINE__, "Preview:  OnSample start %" PRId64 ", end %" PRId64 " - size = %u\n", start,
               stop, size);
    ENC_BexaVideoEncoder* filter = m_filter;
    if (filter)
        filter->previewSample(sample);
    sample->ops->release(sample);
    return PSDK_S_OK;
}

ENC_BexaPreviewSinks::ENC_BexaPreviewSinks(PSDK_JobFactory* factory, PSDK_Job* job, PSDK_Input* input)
{
    m_factory.assign(factory);
    m_job.assign(job);
    m_input.assign(input);
}

ENC_BexaPreviewSinks::~ENC_BexaPreviewSinks()
{
    removeAll();
}

OS_Error ENC_BexaPreviewSinks::add(QN_BexaPreviewSinkBase* sink)
{
    if (m_count + 1 > kUsable)
        return QN_BEXA_E_FAIL;
    if (!sink)
        return QN_BEXA_E_OUTOFMEMORY;
    sink->addRef();
    m_entries[m_count++] = sink;
    return 0;
}

OS_Error ENC_BexaPreviewSinks::registerOne(int32_t position, PSDK_PreviewPoint* point)
{
    /* With several audiences the original registered entries it never
     * filled; the SDK gets only real sinks. */
    QN_BexaPreviewSinkBase* entry = m_next < kEntries ? m_entries[m_next] : nullptr;
    if (!entry)
        return 0;
    QN_SdkRef<PSDK_Bag> bag;
    PSDK_Result r = SDK_CALL(m_factory.get(), createProperties, bag.out());
    if (!PSDK_FAILED(r) && !bag)
        r = PSDK_E_FAIL;
    if (!PSDK_FAILED(r))
        r = SDK_CALL(bag.get(), setInt, "previewSinkPosition", position);
    if (!PSDK_FAILED(r))
        r = SDK_CALL(bag.get(), setText, "MediaFormat", "UncompressedVideo");
    if (!PSDK_FAILED(r))
        r = SDK_CALL(point, getPreviewDefaults, bag.get());
    if (!PSDK_FAILED(r))
        r = SDK_CALL(bag.get(), setInt64, "sinkUpdateInterval", 0);
    if (!PSDK_FAILED(r))
        r = SDK_CALL(point, registerSink, entry->sink(), bag.get());
    ++m_next;
    return static_cast<OS_Error>(r);
}

OS_Error ENC_BexaPreviewSinks::setup(int32_t point)
{
    m_next = 0;
    if (!m_job)
        return QN_BEXA_E_FAIL;
    QN_SdkRef<PSDK_Bag> inputProps;
    int32_t hasAudio = 0, hasVideo = 0;
    const bool readable = !PSDK_FAILED(SDK_CALL(m_job.get(), getInputProperties, inputProps.out())) && inputProps;
    if (readable) {
        SDK_CALL(inputProps.get(), getBool, "hasAudio", &hasAudio);
        SDK_CALL(inputProps.get(), getBool, "hasVideo", &hasVideo);
    }
    if (point == 3) {
        if (!readable)
            return static_cast<OS_Error>(kNoVideo);
        if (!hasVideo)
            return 0;
        int32_t outputs = 0;
        SDK_CALL(m_job.get(), getOutputCount, &outputs);
        for (int32_t o = 0; o < outputs; ++o) {
            QN_SdkRef<PSDK_Output> output;
            QN_SdkRef<PSDK_AudienceList> list;
            if (PSDK_FAILED(SDK_CALL(m_job.get(), getOutput, o, output.out())) || !output)
                continue;
            if (PSDK_FAILED(SDK_CALL(output.get(), getAudienceList, list.out())) || !list)
                continue;
            int32_t audiences = 0;
            SDK_CALL(list.get(), getCount, &audiences);
            for (int32_t a = 0; a < audiences; ++a) {
                QN_SdkRef<PSDK_Audience> audience;
                if (PSDK_FAILED(SDK_CALL(list.get(), getItem, a, audience.out())) || !audience)
                    continue;
                QN_SdkRef<PSDK_PreviewPoint> at(pointOf(reinterpret_cast<PSDK_Object*>(audience.get())));
                if (!at)
                    return static_cast<OS_Error>(kNoVideo);
                m_outputIndex = o;
                m_audienceIndex = a;
                OS_Error e = registerOne(PSDK_PREVIEW_ENCODED, at.get());
                if (QN_BexaFailed(e))
                    return e;
            }
        }
        return 0;
    }
    if (point != 1 && point != 2)
        return QN_BEXA_E_FAIL;
    if (!readable || !hasVideo)
        return static_cast<OS_Error>(kNoVideo);
    QN_SdkRef<PSDK_PreviewPoint> at(pointOf(reinterpret_cast<PSDK_Object*>(m_input.get())));
    if (!at)
        return static_cast<OS_Error>(kNoVideo);
    return registerOne(point == 1 ? PSDK_PREVIEW_INPUT : PSDK_PREVIEW_PREFILTERED, at.get());
}

void ENC_BexaPreviewSinks::removeAll()
{
    for (int i = 0; i < kEntries; ++i) {
        QN_BexaPreviewSinkBase* entry = m_entries[i];
        if (!entry)
            continue;
        if (m_job) {
            if (entry->position() == PSDK_PREVIEW_INPUT || entry->position() == PSDK_PREVIEW_PREFILTERED) {
                QN_SdkRef<PSDK_PreviewPoint> at(pointOf(reinterpret_cast<PSDK_Object*>(m_input.get())));
                if (at)
                    SDK_CALL(at.get(), unregisterSink, entry->sink());
            } else {
                int32_t outputs = 0;
                SDK_CALL(m_job.get(), getOutputCount, &outputs);
                for (int32_t o = 0; o < outputs; ++o) {
                    QN_SdkRef<PSDK_Output> output;
                    QN_SdkRef<PSDK_AudienceList> list;
                    if (PSDK_FAILED(SDK_CALL(m_job.get(), getOutput, o, output.out())) || !output ||
                        PSDK_FAILED(SDK_CALL(output.get(), getAudienceList, list.out())) || !list)
                        continue;
                    int32_t audiences = 0;
                    SDK_CALL(list.get(), getCount, &audiences);
                    for (int32_t a = 0; a < audiences; ++a) {
                        if (o != entry->outputIndex() || a != entry->audienceIndex())
                            continue;
                        QN_SdkRef<PSDK_Audience> audience;
                        if (PSDK_FAILED(SDK_CALL(list.get(), getItem, a, audience.out())) || !audience)
                            continue;
                        QN_SdkRef<PSDK_PreviewPoint> at(pointOf(reinterpret_cast<PSDK_Object*>(audience.get())));
                        if (at)
                            SDK_CALL(at.get(), unregisterSink, entry->sink());
                    }
                }
            }
        }
        entry->release();
        m_entries[i] = nullptr;
    }
    m_count = 0;
    m_next = 0;
}
