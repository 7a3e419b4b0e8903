/* The encoder filter frame. */
#include "ENC_EncoderFilter.h"

#include <cmath>
#include <new>

#include "OS_Log.h"

ENC_EncoderFilter::ENC_EncoderFilter(IFK_ComponentFactory* factory, IFK_Properties* properties, bool video,
                                     int sampleCount, OS_Error* result)
    : m_video(video)
{
    OS_Error err = 0;
    if (properties) {
        m_properties = properties;
        m_properties->AddRef();
    }
    if (factory) {
        void* f = nullptr;
        err = factory->QueryInterface(IID_IFK_ComponentFactory, &f);
        m_factory = static_cast<IFK_ComponentFactory*>(f);
    } else {
        err = OS_ERR_NULL_POINTER;
    }
    IFK_MediaSample** samples[2] = {&m_outputSample, &m_previewSample};
    for (int i = 0; err == 0 && i < sampleCount && i < 2; ++i) {
        void* made = nullptr;
        err = m_factory->createInstance(CLSID_CFK_MediaSample, &made);
        *samples[i] = static_cast<IFK_MediaSample*>(made);
    }
    if (result)
        *result = err;
}

ENC_EncoderFilter::~ENC_EncoderFilter()
{
    releaseFormats();
    FK_SafeRelease(m_outputSample);
    FK_SafeRelease(m_previewSample);
    FK_SafeRelease(m_receiver);
    FK_SafeRelease(m_previewReceiver);
    FK_SafeRelease(m_statisticsTarget);
    FK_SafeRelease(m_properties);
    FK_SafeRelease(m_factory);
}

OS_Error ENC_EncoderFilter::QueryInterface(const FK_GUID& iid, void** out)
{
    if (!out)
        return OS_ERR_NULL_POINTER;
    if (iid == IID_IUnknown || iid == IID_IFK_Filter || iid == IID_IFK_GraphElement) {
        *out = static_cast<IFK_Filter*>(this);
    } else if (m_video && iid == IID_IFK_PreviewSource) {
        *out = static_cast<IFK_PreviewSource*>(this);
    } else if (iid == IID_IFK_EncoderStatistics) {
        *out = static_cast<IFK_EncoderStatistics*>(this);
    } else {
        *out = nullptr;
        return FK_E_NOINTERFACE;
    }
    AddRef();
    return 0;
}

int32_t ENC_EncoderFilter::AddRef()
{
    return ++m_refCount;
}

int32_t ENC_EncoderFilter::Release()
{
    int32_t n = --m_refCount;
    if (n == 0) {
        delete this;
        return 0;
    }
    return n;
}

void ENC_EncoderFilter::announce()
{
    if (m_statisticsTarget)
        m_statisticsTarget->refresh(static_cast<IFK_EncoderStatistics*>(this));
}

OS_Error ENC_EncoderFilter::Start(int32_t passMode)
{
    m_mediaTime = 0.0;
    m_reportTime = 0.0;
    announce();
    m_passMode = passMode;
    if (passMode == FK_PASS_SINGLE || passMode == FK_PASS_FIRST) {
        closeCodec();
        return openCodec(passMode);
    }
    if (passMode == FK_PASS_SECOND)
        return beginSecondPass();
    return m_video ? ENC_ERR_CODEC : 0;
}

OS_Error ENC_EncoderFilter::Stop()
{
    if (m_passMode != FK_PASS_FIRST)
        closeCodec();
    announce();
    return 0;
}

OS_Error ENC_EncoderFilter::SetAllocator(IFK_SamplePool*)
{
    return 0;
}

template <class T> static void replaceHeld(T*& held, T* next)
{
    if (next)
        next->AddRef();
    if (held)
        held->Release();
    held = next;
}

OS_Error ENC_EncoderFilter::SetOutput(IFK_SampleReceiver* receiver)
{
    replaceHeld(m_receiver, receiver);
    return 0;
}

OS_Error ENC_EncoderFilter::GetPreviewFormat(IFK_MediaType** format)
{
    if (!format)
        return OS_ERR_NULL_POINTER;
    *format = m_previewFormat;
    if (m_previewFormat)
        m_previewFormat->AddRef();
    return 0;
}

OS_Error ENC_EncoderFilter::SetPreviewOutput(IFK_SampleReceiver* receiver)
{
    replaceHeld(m_previewReceiver, receiver);
    return 0;
}

OS_Error ENC_EncoderFilter::SetStatisticsTarget(IFK_StatisticsTarget* target)
{
    replaceHeld(m_statisticsTarget, target);
    return 0;
}

OS_Error ENC_EncoderFilter::GetStatistics(IFK_Properties* statistics)
{
    if (!statistics)
        return OS_ERR_NULL_POINTER;
    if (!m_video) {
        m_reportTime = m_mediaTime;
        statistics->setDouble("timestamp", m_mediaTime);
        int32_t kbits = audioBitRate() / 1000;
        /* Below 1 kbit/s the latency has no meaning: report 0 rather than
         * divide by zero. */
        statistics->setInt("audioLatency", kbits > 0 ? audioFrameLength() / kbits : 0);
        return statistics->setInt("audioFrequency", audioSampleRate());
    }

    m_elapsed += m_mediaTime - m_reportTime;
    m_reportTime = m_mediaTime;
    statistics->setDouble("timestamp", m_mediaTime);
    OS_Error result = statistics->setInt("videoLatency",
                                         m_properties ? m_properties->getIntDefault("vbvSizeInMs", 1000) : 1000);
    if (m_elapsed > 1.0 && m_pictures > 1) {
        m_rate = m_pictures / m_elapsed;
        if (m_rate > m_maxRate)
            m_maxRate = m_rate;
        if (!m_minRateSet || m_rate < m_minRate) {
            m_minRate = m_rate;
            m_minRateSet = true;
        }
        OS_Error err = statistics->setInt("fps", static_cast<int32_t>(std::floor(m_rate * 100.0 + 0.5)));
        if (err != 0)
            return err;
        err = statistics->setInt("maxFps", static_cast<int32_t>(std::floor(m_maxRate * 100.0 + 0.5)));
        if (err != 0)
            return err;
        err = statistics->setInt("minFps", static_cast<int32_t>(std::floor(m_minRate * 100.0 + 0.5)));
        if (err != 0)
            return err;
        m_elapsed = 0.0;
        m_pictures = 0;
        result = err;
    }
    statistics->setDouble("videoPSNR", m_psnrCount ? m_psnrSum / m_psnrCount : 0.0);
    statistics->setInt64("givenPictures", m_givenPictures);
    statistics->setInt64("droppedPictures", m_droppedPictures);
    m_psnrSum = 0.0;
    m_psnrCount = 0;
    return result;
}

void ENC_EncoderFilter::countPicture(double psnr)
{
    ++m_pictures;
    m_psnrSum += psnr;
    ++m_psnrCount;
}

void ENC_EncoderFilter::resetRates()
{
    m_maxRate = 0.0;
    m_minRate = 0.0;
    m_minRateSet = false;
}

void ENC_EncoderFilter::updateMediaTime(IFK_MediaSample* sample)
{
    m_mediaTime = m_inputTimeScale ? static_cast<double>(sample->getTime()) / m_inputTimeScale : 0.0;
    if (sample->testFlags(FK_SAMPLE_END_OF_STREAM) || !m_statisticsTarget)
        return;
    if (m_mediaTime > m_reportTime + 0.1 || m_mediaTime < m_reportTime)
        announce();
}

int64_t ENC_EncoderFilter::widenTimestamp(uint32_t codecTime, int64_t reference)
{
    uint32_t low = static_cast<uint32_t>(reference);
    int32_t high = static_cast<int32_t>(static_cast<uint64_t>(reference) >> 32);
    if (codecTime >= low && codecTime - low >= 0x80000000u) {
        /* The codec's time lies far above the reference's low word: it is
         * from before the low word wrapped. */
        if (high == INT32_MIN)
            OS_Assert(__FILE__, __LINE__, "extendedTimeStamp < currentMediaTime");
        high = static_cast<int32_t>(static_cast<uint32_t>(high) - 1u);
    } else if (codecTime < low && low - codecTime >= 0x80000000u) {
        if (high == INT32_MAX)
            OS_Assert(__FILE__, __LINE__, "extendedTimeStamp > currentMediaTime");
        high = static_cast<int32_t>(static_cast<uint32_t>(high) + 1u);
    }
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | codecTime);
}

int64_t ENC_EncoderFilter::to90kHz(int64_t t, int64_t scale)
{
    return scale ? t * 90000 / scale : 0;
}

OS_Error ENC_EncoderFilter::buildOutputFormat(uint32_t timeScale, IFK_StreamMediaType** out)
{
    void* made = nullptr;
    OS_Error err = m_factory->createInstance(CLSID_CFK_StreamMediaType, &made);
    if (err != 0)
        return err;
    IFK_StreamMediaType* format = static_cast<IFK_StreamMediaType*>(made);
    format->setTimeScale(timeScale);
    format->setStreamType(static_cast<int32_t>(m_config.streamType));
    format->setObjectType(static_cast<int32_t>(m_config.objectTypeIndication));
    format->setBufferSize(m_config.bufferSizeDB);
    format->setMaxBitrate(m_config.maxBitrate);
    format->setAvgBitrate(m_config.avgBitrate);
    err = format->setDecoderInfo(m_config.decoderSpecificInfo, m_config.decoderSpecificInfoLength);
    if (err != 0) {
        format->Release();
        return err;
    }
    *out = format;
    return 0;
}

OS_Error ENC_EncoderFilter::emitUnit(void* data, uint32_t size, int64_t time, bool sync, int32_t ctsOffset)
{
    if (!m_receiver || !m_outputSample)
        return 0;
    m_outputSample->clearAttributes();
    m_outputSample->setData(data, size);
    m_outputSample->setTime(time);
    if (sync)
        m_outputSample->setFlags(FK_SAMPLE_SYNC, 1);
    m_outputSample->setFlags(FK_SAMPLE_LENT, 1);
    if (ctsOffset)
        m_outputSample->setAttribute(1, ctsOffset);
    return m_receiver->Receive(m_outputSample);
}

OS_Error ENC_EncoderFilter::emitVideoEndOfStream(IFK_MediaSample* input)
{
    if (m_passMode == FK_PASS_FIRST)
        return 0;
    if (m_receiver && m_outputSample) {
        m_outputSample->clearAttributes();
        m_outputSample->setData(nullptr, 0);
        m_outputSample->setTime(to90kHz(input->getTime(), m_inputTimeScale));
        m_outputSample->setFlags(FK_SAMPLE_LENT | FK_SAMPLE_END_OF_STREAM, 1);
        OS_Error err = m_receiver->Receive(m_outputSample);
        if (err != 0)
            return err;
    }
    if (m_previewReceiver && m_previewSample) {
        m_previewSample->clearAttributes();
        m_previewSample->setData(nullptr, 0);
        m_previewSample->setFlags(FK_SAMPLE_LENT | FK_SAMPLE_END_OF_STREAM, 1);
        return m_previewReceiver->Receive(m_previewSample);
    }
    return 0;
}

void ENC_EncoderFilter::releaseFormats()
{
    FK_SafeRelease(m_outputFormat);
    FK_SafeRelease(m_previewFormat);
}

IFK_Unknown* ENC_CreatedFilter(ENC_EncoderFilter* filter, OS_Error* result)
{
    if (!filter && result)
        *result = ENC_ERR_MEMORY;
    return filter ? static_cast<IFK_Filter*>(filter) : nullptr;
}

OS_Error ENC_SetFilterInfo(IFK_Properties* info, const char* name, const char* description)
{
    if (!info)
        return OS_ERR_NULL_POINTER;
    OS_Error err = info->setString("filterName", name);
    OS_Error second = description ? info->setString("filterDescription", description) : 0;
    return err != 0 ? err : second;
}

OS_Error ENC_EncoderFilter::readPictureLayout(IFK_VideoMediaType* video, const PictureRules& rules,
                                               double* frameRate)
{
    if (video->getPixelFormat() != FK_PIXEL_YUV420)
        return ENC_ERR_PIXEL_FORMAT;
    const int32_t w = video->getWidth(), h = video->getHeight();
    const int32_t bw = video->getStride(), bh = video->getPlaneHeight();
    const int32_t odd = rules.evenPicture ? 1 : 0;
    if ((w & odd) || (bw % rules.strideAlign) != 0 || bw < w || bw >= w + 16)
        return ENC_ERR_WIDTH;
    if ((h & odd) || (bh % 16) != 0 || bh < h || bh >= h + 16)
        return ENC_ERR_HEIGHT;
    *frameRate = video->getFrameRate();
    if (*frameRate < 0.0001)
        return ENC_ERR_FRAME_RATE;
    if ((rules.minimumOnBuffer ? bw : w) < 32)
        return ENC_ERR_WIDTH;
    if ((rules.minimumOnBuffer ? bh : h) < 32)
        return ENC_ERR_HEIGHT;
    m_width = w;
    m_height = h;
    m_bufferWidth = bw;
    m_bufferHeight = bh;
    return 0;
}

OS_Error ENC_EncoderFilter::describePictures(IFK_StreamMediaType* format, int32_t width, int32_t height,
                                             int32_t stride, int32_t planeHeight)
{
    format->setWidth(width);
    format->setHeight(height);
    format->setFrameRate(m_inputFrameRate);
    void* made = nullptr;
    OS_Error err = m_factory->createInstance(CLSID_CFK_VideoMediaType, &made);
    if (err != 0)
        return err;
    m_previewFormat = static_cast<IFK_VideoMediaType*>(made);
    m_previewFormat->setTimeScale(90000);
    m_previewFormat->setWidth(width);
    m_previewFormat->setHeight(height);
    m_previewFormat->setFrameRate(m_inputFrameRate);
    m_previewFormat->setStride(stride);
    m_previewFormat->setPlaneHeight(planeHeight);
    m_previewFormat->setPixelFormat(FK_PIXEL_YUV420);
    m_previewSize = static_cast<uint32_t>(stride) * planeHeight * 3 / 2;
    return 0;
}

OS_Error ENC_EncoderFilter::completeTransformFormat(OS_Error err, IFK_StreamMediaType* format, IFK_MediaType** output)
{
    closeCodec();
    if (err != 0) {
        if (format)
            format->Release();
        return err;
    }
    resetRates();
    m_givenPictures = m_droppedPictures = 0;
    m_outputFormat = format;
    m_outputFormat->AddRef();
    *output = format;
    return 0;
}

OS_Error ENC_EncoderFilter::emitCodedUnit(void* data, uint32_t size, uint32_t decodingTime, uint32_t compositionTime,
                                          int64_t reference, int64_t scale, bool sync)
{
    const int64_t dts = to90kHz(widenTimestamp(decodingTime, reference), scale);
    const int64_t cts = to90kHz(widenTimestamp(compositionTime, reference), scale);
    return emitUnit(data, size, dts, sync, static_cast<int32_t>(cts - dts));
}

bool ENC_EncoderFilter::acceptVideoSample(IFK_MediaSample* sample, OS_Error* result)
{
    *result = 0;
    if (!sample) {
        *result = OS_ERR_NULL_POINTER;
        return false;
    }
    if (sample->testFlags(FK_SAMPLE_END_OF_STREAM)) {
        /* The end's own time is not where the pictures end (a cut ends
         * where the reading stopped, a reordered stream's end carries a
         * decoding time): the reached time stays the last picture's. The
         * last pictures' figures (how many were left out) are published
         * before the end goes on and the run is summed up. */
        announce();
        *result = emitVideoEndOfStream(sample);
        return false;
    }
    updateMediaTime(sample);
    return true;
}

OS_Error ENC_EncoderFilter::sendPreviewPicture(void* data, int64_t time)
{
    m_previewSample->clearAttributes();
    m_previewSample->setData(data, m_previewSize);
    m_previewSample->setTime(time);
    m_previewSample->setFlags(FK_SAMPLE_LENT, 1);
    return m_previewReceiver->Receive(m_previewSample);
}
