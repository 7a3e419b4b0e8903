/* Audio preview filter: the levels behind the audio displays. */
#include "QN_AudioPreviewFilter.h"

#include <new>

#include "IFK_Clock.h"
#include "IFK_MediaType.h"
#include "QN_LockScope.h"

QN_AudioPreviewFilter::QN_AudioPreviewFilter(IFK_ComponentFactory* factory)
{
    void* lock = nullptr;
    if (factory && factory->createInstance(CLSID_CFK_Lock, &lock) == 0)
        m_lock = static_cast<IFK_Lock*>(lock);
}

QN_AudioPreviewFilter::~QN_AudioPreviewFilter()
{
    FK_SafeRelease(m_lock);
    delete m_meter;
}

OS_Error QN_AudioPreviewFilter::QueryInterface(const FK_GUID& iid, void** out)
{
    if (!out)
        return OS_ERR_NULL_POINTER;
    if (FK_IsEqualGUID(iid, IID_IUnknown) || FK_IsEqualGUID(iid, IID_IFK_OutputStream) ||
        FK_IsEqualGUID(iid, IID_IFK_GraphElement)) {
        AddRef();
        *out = static_cast<IFK_OutputStream*>(this);
        return 0;
    }
    *out = nullptr;
    return FK_E_NOINTERFACE;
}

int32_t QN_AudioPreviewFilter::AddRef() { return ++m_refCount; }

int32_t QN_AudioPreviewFilter::Release()
{
    const int32_t n = --m_refCount;
    if (n == 0)
        delete this;
    return n;
}

OS_Error QN_AudioPreviewFilter::GetInfo(IFK_Properties* info)
{
    if (!info)
        return OS_ERR_NULL_POINTER;
    OS_Error err = info->setString("filterName", "QN_AudioPreviewFilter");
    if (err == 0)
        err = info->setString("filterDescription", "Audio preview filter");
    return err;
}

OS_Error QN_AudioPreviewFilter::Start(int32_t)
{
    m_running.store(1);
    return 0;
}

OS_Error QN_AudioPreviewFilter::Stop()
{
    m_running.store(0);
    return 0;
}

OS_Error QN_AudioPreviewFilter::WriteFormat(IFK_MediaType* format)
{
    {
        QN_LockScope guard(m_lock);
        m_level1 = QN_PREVIEW_IDLE_LEVEL;
        m_level2 = QN_PREVIEW_IDLE_LEVEL;
    }
    m_received.store(0);
    m_counter = 0;
    if (!format)
        return OS_ERR_NULL_POINTER;
    void* audio = nullptr;
    OS_Error err = format->QueryInterface(IID_IFK_AudioMediaType, &audio);
    if (err != 0)
        return err;
    IFK_AudioMediaType* type = static_cast<IFK_AudioMediaType*>(audio);
    const int32_t sampleFormat = type->getSampleFormat();
    const int32_t channels = type->getChannels();
    const int32_t sampleRate = type->getSampleRate();
    type->Release();
    if (sampleFormat == 0)
        return FK_ERR_SAMPLE_FORMAT;
    QN_AudioLevelMeter* meter = new (std::nothrow) QN_AudioLevelMeter(static_cast<float>(sampleRate), channels);
    if (!meter)
        return OS_ERR_OUT_OF_MEMORY;
    delete m_meter;
    m_meter = meter;
    m_sampleFormat = sampleFormat;
    m_channels = channels;
    m_sampleRate = sampleRate;
    return 0;
}

OS_Error QN_AudioPreviewFilter::WriteSample(IFK_MediaSample* sample)
{
    if (!sample || !m_running.load() || (m_stopAfterFirst.load() && m_received.load()))
        return 0;
    /* A format without channels has no frames to measure or count. */
    if (m_channels <= 0 || !m_meter)
        return 0;
    const uint8_t* data = static_cast<const uint8_t*>(sample->getData());
    const uint32_t size = sample->getSize();
    if (!data || size == 0 || sample->testFlags(FK_SAMPLE_END_OF_STREAM)) {
        m_counter = m_threshold;
    } else {
        bool measured = true;
        if (m_sampleFormat == FK_SAMPLE_U8) {
            const uint32_t count = size < QN_PREVIEW_MEASURED_SAMPLES ? size : QN_PREVIEW_MEASURED_SAMPLES;
            m_meter->feed8(data, static_cast<int32_t>(count));
        } else if (m_sampleFormat == FK_SAMPLE_S16) {
            uint32_t count = size / 2;
            if (count > QN_PREVIEW_MEASURED_SAMPLES)
                count = QN_PREVIEW_MEASURED_SAMPLES;
            measured = count > 0;
            m_meter->feed16(reinterpret_cast<const int16_t*>(data), static_cast<int32_t>(count));
        } else {
            uint32_t count = size / 4;
            if (count > QN_PREVIEW_MEASURED_SAMPLES)
                count = QN_PREVIEW_MEASURED_SAMPLES;
            measured = count > 0;
            m_meter->feedFloat(reinterpret_cast<const float*>(data), static_cast<int32_t>(count));
        }
        if (measured) {
            int8_t first = 0, second = 0;
            m_meter->getLevels(&first, &second);
            QN_LockScope guard(m_lock);
            m_level1 = first;
            m_level2 = m_channels == 1 ? first : second;
        }
    }
    if (!m_received.load()) {
        ++m_counter;
        if (m_counter >= m_threshold)
            m_received.store(1);
    }
    return 0;
}

OS_Error QN_AudioPreviewFilter::getFormat(int32_t* channels, int32_t* sampleRate)
{
    if (channels)
        *channels = m_channels;
    if (sampleRate)
        *sampleRate = m_sampleRate;
    return 0;
}

void QN_AudioPreviewFilter::getLevels(float* level1, float* level2)
{
    QN_LockScope guard(m_lock);
    if (level1)
        *level1 = m_level1;
    if (level2)
        *level2 = m_level2;
}
