#include "QN_FakeFilters.h"

#include <strings.h>

#include <atomic>
#include <map>

#include "ENC_Registration.h"
#include "FK_ComponentRegistry.h"
#include "FK_Guid.h"
#include "FK_Results.h"
#include "IFK_ComponentFactory.h"
#include "IFK_EncoderStatistics.h"
#include "IFK_MediaType.h"
#include "TX_Registration.h"

namespace {

std::mutex g_lock; /* guards g_records and g_refusals */
std::vector<std::shared_ptr<QN_FakeFilterRecord>> g_records;
std::map<std::string, OS_Error> g_refusals;
std::vector<std::string> g_installed; /* transform types given the fake */
std::atomic<int32_t> g_live{0};
std::atomic<int32_t> g_firstSamples{0};
std::atomic<bool> g_timeGiven{false};
std::atomic<double> g_givenTime{0};

enum class Role
{
    PassThrough,
    VideoEncoder,
    AudioEncoder
};

Role roleOf(const std::string& type)
{
    if (strcasecmp(type.c_str(), "mpeg4VideoEncoder") == 0 || strcasecmp(type.c_str(), "H264VideoEncoder") == 0)
        return Role::VideoEncoder;
    if (strcasecmp(type.c_str(), "audioEncoder") == 0)
        return Role::AudioEncoder;
    return Role::PassThrough;
}

int32_t bytesPerSample(int32_t sampleFormat)
{
    switch (sampleFormat) {
    case FK_SAMPLE_U8:
        return 1;
    case FK_SAMPLE_S16:
        return 2;
    default:
        return 4;
    }
}

class FakeFilter final : public IFK_Filter, public IFK_PreviewSource, public IFK_EncoderStatistics
{
public:
    FakeFilter(IFK_ComponentFactory* factory, IFK_Properties* properties)
        : m_factory(factory), m_record(std::make_shared<QN_FakeFilterRecord>())
    {
        ++g_live;
        m_factory->AddRef();
        m_record->transformType = properties ? properties->getStringDefault("transformType", "") : "";
        m_role = roleOf(m_record->transformType);
        void* bag = nullptr;
        if (properties && m_factory->createInstance(CLSID_CFK_Properties, &bag) == 0) {
            m_record->bag = static_cast<IFK_Properties*>(bag);
            properties->copyTo(m_record->bag);
        }
        void* sample = nullptr;
        if (m_factory->createInstance(CLSID_CFK_MediaSample, &sample) == 0)
            m_output = static_cast<IFK_MediaSample*>(sample);
        std::lock_guard<std::mutex> hold(g_lock);
        g_records.push_back(m_record);
    }
    ~FakeFilter() override
    {
        FK_SafeRelease(m_output);
        FK_SafeRelease(m_outputFormat);
        FK_SafeRelease(m_previewFormat);
        FK_SafeRelease(m_receiver);
        FK_SafeRelease(m_previewReceiver);
        FK_SafeRelease(m_target);
        m_factory->Release();
        --g_live;
    }

    OS_Error QueryInterface(const FK_GUID& iid, void** out) override
    {
        if (FK_IsEqualGUID(iid, IID_IUnknown) || FK_IsEqualGUID(iid, IID_IFK_Filter) ||
            FK_IsEqualGUID(iid, IID_IFK_GraphElement)) {
            *out = static_cast<IFK_Filter*>(this);
        } else if (m_role == Role::VideoEncoder && FK_IsEqualGUID(iid, IID_IFK_PreviewSource)) {
            *out = static_cast<IFK_PreviewSource*>(this);
        } else if (m_role != Role::PassThrough && FK_IsEqualGUID(iid, IID_IFK_EncoderStatistics)) {
            *out = static_cast<IFK_EncoderStatistics*>(this);
        } else {
            *out = nullptr;
            return FK_E_NOINTERFACE;
        }
        AddRef();
        return 0;
    }
    int32_t AddRef() override { return ++m_count; }
    int32_t Release() override
    {
        const int32_t n = --m_count;
        if (n == 0)
            delete this;
        return n;
    }

    OS_Error GetInfo(IFK_Properties* info) override
    {
        info->setString("filterName", m_record->transformType.c_str());
        return info->setString("filterDescription", "recording fake");
    }
    OS_Error Start(int32_t passMode) override
    {
        {
            std::lock_guard<std::mutex> hold(m_record->lock);
            ++m_record->starts;
            m_record->startPasses.push_back(passMode);
        }
        m_passMode = passMode;
        m_mediaTime = 0;
        announce();
        return 0;
    }
    OS_Error Stop() override
    {
        announce();
        return 0;
    }
    OS_Error TransformFormat(IFK_MediaType* input, IFK_MediaType** output) override
    {
        {
            std::lock_guard<std::mutex> hold(g_lock);
            auto refusal = g_refusals.find(m_record->transformType);
            if (refusal != g_refusals.end() && refusal->second != 0)
                return refusal->second;
        }
        record(input);
        FK_SafeRelease(m_outputFormat);
        FK_SafeRelease(m_previewFormat);
        if (m_role == Role::PassThrough) {
            OS_Error err = input->clone(&m_outputFormat);
            if (err != 0)
                return err;
        } else {
            void* made = nullptr;
            OS_Error err = m_factory->createInstance(CLSID_CFK_StreamMediaType, &made);
            if (err != 0)
                return err;
            IFK_StreamMediaType* stream = static_cast<IFK_StreamMediaType*>(made);
            stream->setTimeScale(m_timeScale);
            if (m_role == Role::VideoEncoder) {
                stream->setStreamType(4); /* visual stream */
                stream->setWidth(m_width);
                stream->setHeight(m_height);
                stream->setFrameRate(m_frameRate);
                if ((err = input->clone(&m_previewFormat)) != 0)
                    return err;
            } else {
                stream->setStreamType(5); /* audio stream */
            }
            m_outputFormat = stream;
        }
        m_outputFormat->AddRef();
        *output = m_outputFormat;
        return 0;
    }
    OS_Error SetAllocator(IFK_SamplePool*) override { return 0; }
    OS_Error SetOutput(IFK_SampleReceiver* receiver) override
    {
        hold(m_receiver, receiver);
        return 0;
    }
    OS_Error ProcessSample(IFK_MediaSample* sample) override
    {
        const bool end = sample->testFlags(FK_SAMPLE_END_OF_STREAM) != 0;
        const int64_t time = sample->getTime();
        {
            std::lock_guard<std::mutex> hold(m_record->lock);
            if (m_record->firstSampleOrder < 0)
                m_record->firstSampleOrder = g_firstSamples++;
            m_record->samples.push_back(
                {m_timeScale ? time * 1000 / static_cast<int64_t>(m_timeScale) : time, sample->getSize(), end});
            if (m_role == Role::AudioEncoder && !end && m_channels > 0)
                m_record->audioFrames += sample->getSize() / (m_channels * bytesPerSample(m_sampleFormat));
        }
        if (m_role == Role::PassThrough)
            return m_receiver ? m_receiver->Receive(sample) : 0;
        if (!end) {
            m_mediaTime = m_timeScale ? static_cast<double>(time) / m_timeScale : 0;
            announce();
        }
        /* A first pass only analyses: nothing reaches the output. */
        if (!m_receiver || !m_output || m_passMode == FK_PASS_FIRST)
            return 0;
        m_output->clearAttributes();
        m_output->setTime(time);
        if (end) {
            m_output->setData(nullptr, 0);
            m_output->setFlags(FK_SAMPLE_LENT | FK_SAMPLE_END_OF_STREAM, 1);
        } else {
            m_output->setData(m_unit, sizeof m_unit);
            m_output->setFlags(FK_SAMPLE_LENT, 1);
            if (m_role == Role::VideoEncoder)
                m_output->setFlags(FK_SAMPLE_SYNC, 1);
        }
        {
            std::lock_guard<std::mutex> hold(m_record->lock);
            ++m_record->outputs;
        }
        return m_receiver->Receive(m_output);
    }

    OS_Error GetPreviewFormat(IFK_MediaType** format) override
    {
        if (m_previewFormat)
            m_previewFormat->AddRef();
        *format = m_previewFormat;
        return 0;
    }
    OS_Error SetPreviewOutput(IFK_SampleReceiver* receiver) override
    {
        hold(m_previewReceiver, receiver);
        return 0;
    }
    OS_Error SetStatisticsTarget(IFK_StatisticsTarget* target) override
    {
        hold(m_target, target);
        return 0;
    }
    OS_Error GetStatistics(IFK_Properties* statistics) override
    {
        return statistics->setDouble("timestamp", g_timeGiven ? g_givenTime.load() : m_mediaTime.load());
    }

private:
    template <class T> static void hold(T*& slot, T* next)
    {
        if (next)
            next->AddRef();
        FK_SafeRelease(slot);
        slot = next;
    }
    void announce()
    {
        if (m_target)
            m_target->refresh(static_cast<IFK_EncoderStatistics*>(this));
    }
    void record(IFK_MediaType* input)
    {
        m_timeScale = input->getTimeScale();
        void* itf = nullptr;
        std::lock_guard<std::mutex> hold(m_record->lock);
        ++m_record->formats;
        m_record->formatKind = input->getKind();
        m_record->timeScale = m_timeScale;
        if (input->QueryInterface(IID_IFK_VideoMediaType, &itf) == 0) {
            IFK_VideoMediaType* v = static_cast<IFK_VideoMediaType*>(itf);
            m_width = m_record->width = v->getWidth();
            m_height = m_record->height = v->getHeight();
            m_record->pixelFormat = v->getPixelFormat();
            m_frameRate = m_record->frameRate = v->getFrameRate();
            v->Release();
        } else if (input->QueryInterface(IID_IFK_AudioMediaType, &itf) == 0) {
            IFK_AudioMediaType* a = static_cast<IFK_AudioMediaType*>(itf);
            m_record->sampleRate = a->getSampleRate();
            m_channels = m_record->channels = a->getChannels();
            m_sampleFormat = m_record->sampleFormat = a->getSampleFormat();
            a->Release();
        }
    }

    std::atomic<int32_t> m_count{0};
    IFK_ComponentFactory* m_factory;
    std::shared_ptr<QN_FakeFilterRecord> m_record;
    Role m_role = Role::PassThrough;
    IFK_MediaType* m_outputFormat = nullptr;
    IFK_MediaType* m_previewFormat = nullptr;
    IFK_SampleReceiver* m_receiver = nullptr;
    IFK_SampleReceiver* m_previewReceiver = nullptr;
    IFK_StatisticsTarget* m_target = nullptr;
    IFK_MediaSample* m_output = nullptr;
    uint8_t m_unit[16] = {};
    uint32_t m_timeScale = 0;
    std::atomic<int32_t> m_passMode{FK_PASS_SINGLE};
    int32_t m_width = 0, m_height = 0;
    double m_frameRate = 0;
    int32_t m_channels = 0, m_sampleFormat = 0;
    std::atomic<double> m_mediaTime{0};
};

IFK_Unknown* createFakeFilter(IFK_ComponentFactory* factory, IFK_Properties* properties, OS_Error* result)
{
    if (!factory) {
        *result = OS_ERR_NULL_POINTER;
        return nullptr;
    }
    *result = 0;
    return static_cast<IFK_Filter*>(new FakeFilter(factory, properties));
}

} // namespace

QN_FakeFilterRecord::~QN_FakeFilterRecord() { FK_SafeRelease(bag); }

size_t QN_FakeFilterRecord::mediaSamples() const
{
    std::lock_guard<std::mutex> hold(lock);
    size_t n = 0;
    for (const QN_FakeSampleRecord& s : samples)
        n += s.endOfStream ? 0 : 1;
    return n;
}

void QN_FakeTransformInstall(const char* transformType)
{
    FK_RegisterTransform(transformType, &createFakeFilter);
    std::lock_guard<std::mutex> hold(g_lock);
    g_installed.push_back(transformType);
}

void QN_FakeEncodersInstall()
{
    for (const char* type : {"mpeg4VideoEncoder", "H264VideoEncoder", "audioEncoder"})
        QN_FakeTransformInstall(type);
}

void QN_FakeFiltersUninstall()
{
    /* Types without a real filter (the MPEG-4 encoder) become unknown again;
     * the others get their real constructors back. */
    std::vector<std::string> installed;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        installed.swap(g_installed);
    }
    for (const std::string& type : installed)
        FK_RegisterTransform(type.c_str(), nullptr);
    TX_RegisterTransforms();
    ENC_RegisterEncoderFilters();
}

void QN_FakeFiltersReset()
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_records.clear();
    g_refusals.clear();
    g_firstSamples = 0;
    g_timeGiven = false;
}

void QN_FakeEncodersReportTime(double seconds)
{
    g_givenTime = seconds;
    g_timeGiven = true;
}

void QN_FakeFiltersRefuseFormat(const char* transformType, OS_Error error)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_refusals[transformType] = error;
}

std::vector<std::shared_ptr<QN_FakeFilterRecord>> QN_FakeFilterRecords()
{
    std::lock_guard<std::mutex> hold(g_lock);
    return g_records;
}

std::vector<std::shared_ptr<QN_FakeFilterRecord>> QN_FakeFilterRecords(const char* transformType)
{
    std::lock_guard<std::mutex> hold(g_lock);
    std::vector<std::shared_ptr<QN_FakeFilterRecord>> list;
    for (const auto& r : g_records)
        if (r->transformType == transformType)
            list.push_back(r);
    return list;
}

int32_t QN_FakeFiltersLive() { return g_live; }
