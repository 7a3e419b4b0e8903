/* The BexaMedia audio and video encoder filters. */
#include "ENC_BexaEncoders.h"

#include <cmath>
#include <iterator>
#include <new>
#include <strings.h>

#include "AU_BexaMediaOutputSession.h"
#include "OS_Log.h"

namespace {

const PSDK_Guid kIidStatistics = PSDK_IID_STATISTICS;
const OS_Error kPartnerFailed = FK_ERR_PARTNER_JOB;

int32_t latencyMode(IFK_Properties* p)
{
    const char* mode = p ? p->getStringDefault("latencyMode", "") : "";
    if (strcasecmp(mode, "Moderate") == 0)
        return 1;
    if (strcasecmp(mode, "Low") == 0)
        return 2;
    return 0;
}

int32_t hundredths(double rate)
{
    return static_cast<int32_t>(std::floor(rate * 100.0 + 0.5));
}

} // namespace

// ---- shared ---------------------------------------------------------------

ENC_BexaEncoderBase::ENC_BexaEncoderBase(IFK_ComponentFactory* factory, IFK_Properties* properties, bool video,
                                         OS_Error* result)
    : ENC_EncoderFilter(factory, properties, video, video ? 2 : 1, result)
{
    if (result && *result != 0)
        return;
    m_bexa = AU_BexaEncoderFromBag(properties);
    if (m_bexa) {
        m_bexa->AddRef();
        m_initResult = m_bexa->initialize(properties->getBoolDefault("isRealTime", 0));
    }
}

ENC_BexaEncoderBase::~ENC_BexaEncoderBase()
{
    if (m_collector) {
        /* The SDK may still hold the collector: it must not call a filter
         * that is gone. */
        m_collector->clearTarget();
        m_collector->release();
    }
    m_statistics.reset();
    m_current.reset();
    m_lifetime.reset();
    m_audience.reset();
    if (m_bexa)
        m_bexa->Release();
}

void ENC_BexaEncoderBase::onStatisticsProgress()
{
    bool read = false;
    {
        std::lock_guard<std::mutex> l(m_statsLock);
        if (!m_statisticsTarget || !m_statistics || !m_current || !m_lifetime)
            return;
        PSDK_Result a = SDK_CALL(m_statistics.get(), getCurrent, m_current.get());
        PSDK_Result b = SDK_CALL(m_statistics.get(), getLifetime, m_lifetime.get());
        read = !PSDK_FAILED(a) || !PSDK_FAILED(b);
    }
    if (read)
        announce();
}

void ENC_BexaEncoderBase::updateTime(IFK_MediaSample* sample)
{
    bool announceNow = false;
    {
        std::lock_guard<std::mutex> l(m_statsLock);
        m_mediaTime = m_inputTimeScale ? static_cast<double>(sample->getTime()) / m_inputTimeScale : 0.0;
        announceNow = !sample->testFlags(FK_SAMPLE_END_OF_STREAM) && m_statisticsTarget &&
                      (m_mediaTime > m_reportTime + 0.1 || m_mediaTime < m_reportTime);
    }
    if (announceNow)
        announce();
}

void ENC_BexaEncoderBase::attachCollector()
{
    if (m_collector)
        return;
    m_collector = new (std::nothrow) QN_BexaStatsCollector(this);
    if (m_collector)
        m_bexa->addEventReceiver(m_collector->receiver());
}

OS_Error ENC_BexaEncoderBase::describeAudience(const char* name, int32_t avg, int32_t max, bool findFirst)
{
    OS_Error e = 0;
    if (findFirst)
        e = m_bexa->findAudience(name, m_audience.out());
    if (!findFirst || QN_BexaFailed(e) || !m_audience)
        e = m_bexa->addAudience(name, m_audience.out(), avg, max);
    return e;
}

void ENC_BexaEncoderBase::findStatistics(const char* kind, bool allWell)
{
    QN_SdkRef<PSDK_Stream> stream;
    if (!m_audience || !m_bexa->findStream(m_audience.get(), kind, stream.out()))
        return;
    void* statistics = nullptr;
    if (PSDK_FAILED(stream->ops->queryInterface(stream.get(), &kIidStatistics, &statistics)))
        return;
    std::lock_guard<std::mutex> l(m_statsLock);
    *m_statistics.out() = static_cast<PSDK_Statistics*>(statistics);
    if (allWell) {
        m_bexa->createSdkProperties(m_current.out());
        m_bexa->createSdkProperties(m_lifetime.out());
    }
}

PSDK_Result ENC_BexaEncoderBase::readDouble(bool lifetime, const char* key, double* value)
{
    PSDK_Bag* bag = lifetime ? m_lifetime.get() : m_current.get();
    return bag ? SDK_CALL(bag, getDouble, key, value) : PSDK_E_FAIL;
}

PSDK_Result ENC_BexaEncoderBase::readInt64(bool lifetime, const char* key, int64_t* value)
{
    PSDK_Bag* bag = lifetime ? m_lifetime.get() : m_current.get();
    return bag ? SDK_CALL(bag, getInt64, key, value) : PSDK_E_FAIL;
}

PSDK_Result ENC_BexaEncoderBase::readUInt(bool lifetime, const char* key, uint32_t* value)
{
    PSDK_Bag* bag = lifetime ? m_lifetime.get() : m_current.get();
    return bag ? SDK_CALL(bag, getUInt, key, value) : PSDK_E_FAIL;
}

OS_Error ENC_BexaEncoderBase::Start(int32_t passMode)
{
    OS_LogInfo(nullptr, __FILE__, __LINE__, "%s::Start mode = %d\n", name(), passMode);
    if (m_bexa && !m_bexa->hasDestination())
        return 0;
    {
        std::lock_guard<std::mutex> l(m_statsLock);
        m_mediaTime = 0.0;
        m_reportTime = 0.0;
    }
    announce();
    return 0;
}

OS_Error ENC_BexaEncoderBase::ProcessSample(IFK_MediaSample*)
{
    return 0;
}

OS_Error ENC_BexaEncoderBase::finishStatistics(IFK_Properties* out, const StatRow* current, size_t currentCount,
                                               const StatRow* lifetime, size_t lifetimeCount)
{
    OS_Error e = 0;
    copyStatistics(out, current, currentCount, &e);
    if (e != 0)
        return e;
    m_reportTime = m_mediaTime;
    if ((e = out->setDouble("timestamp", m_mediaTime)) != 0)
        return e;
    const PSDK_Result last = copyStatistics(out, lifetime, lifetimeCount, &e);
    if (e != 0)
        return e;
    return last == 0 ? 0 : ENC_ERR_PARAMETER;
}

OS_Error ENC_BexaEncoderBase::GetStatistics(IFK_Properties* out)
{
    if (!out)
        return OS_ERR_NULL_POINTER;
    std::lock_guard<std::mutex> l(m_statsLock);
    return fillStatistics(out);
}

bool ENC_BexaEncoderBase::startingWithDestination(int32_t passMode)
{
    ENC_BexaEncoderBase::Start(passMode);
    return !m_bexa || m_bexa->hasDestination();
}

OS_Error ENC_BexaEncoderBase::handOutFormat(IFK_MediaType** output)
{
    m_outputFormat->AddRef();
    *output = m_outputFormat;
    return 0;
}

OS_Error ENC_BexaEncoderBase::beginTransformFormat(IFK_MediaType* input, IFK_MediaType** output)
{
    if (!input || !output)
        return OS_ERR_NULL_POINTER;
    {
        std::lock_guard<std::mutex> l(m_statsLock);
        m_reportTime = 0.0;
    }
    OS_LogInfo(nullptr, __FILE__, __LINE__, "%s::TransformFormat\n", name());
    return 0;
}

OS_Error ENC_BexaEncoderBase::startPass(int32_t passMode)
{
    if (!m_inputCreated)
        return 0;
    m_passMode = passMode;
    if (!m_bexa)
        return 0;
    OS_Error r;
    if (passMode == FK_PASS_SINGLE || passMode == FK_PASS_FIRST) {
        r = prepareFirstPass();
        if (!QN_BexaFailed(r))
            r = m_bexa->startEncoding();
    } else if (passMode == FK_PASS_SECOND) {
        r = m_bexa->beginSecondPass();
    } else {
        return m_bexa->classifyFailure();
    }
    return QN_BexaFailed(r) ? m_bexa->classifyFailure() : 0;
}

OS_Error ENC_BexaEncoderBase::acceptSample(IFK_MediaSample* sample, bool skipFirstPass, bool* push, int64_t* ms)
{
    *push = false;
    if (!sample)
        return OS_ERR_NULL_POINTER;
    if (m_bexa && !m_bexa->hasDestination())
        return 0;
    updateTime(sample);
    if (!m_inputCreated || !m_bexa)
        return 0;
    if (sample->testFlags(FK_SAMPLE_END_OF_STREAM)) {
        OS_LogInfo(nullptr, __FILE__, __LINE__, "%s: got end of stream\n", name());
        return 0;
    }
    if ((skipFirstPass && m_passMode == FK_PASS_FIRST) || m_inputTimeScale == 0)
        return 0;
    *ms = sample->getTime() * 1000 / static_cast<int64_t>(m_inputTimeScale);
    *push = true;
    return 0;
}

OS_Error ENC_BexaEncoderBase::stopJob(bool needInput)
{
    if (!m_bexa || !m_bexa->hasDestination())
        return 0;
    if (needInput && !m_inputCreated)
        return 0;
    OS_Error r = 0;
    if (m_inputCreated)
        r = m_bexa->stopEncoding();
    announce();
    removePreviews();
    if (m_bexa->hasError())
        return m_bexa->classifyFailure();
    return r != 0 ? ENC_ERR_PARAMETER : 0;
}

PSDK_Result ENC_BexaEncoderBase::copyStatistic(IFK_Properties* out, bool lifetime, const char* key,
                                               const char* outKey, StatKind kind, OS_Error* error)
{
    PSDK_Result read;
    *error = 0;
    switch (kind) {
    case StatKind::UInt: {
        uint32_t u = 0;
        read = readUInt(lifetime, key, &u);
        if (!PSDK_FAILED(read))
            *error = out->setInt64(outKey, u);
        break;
    }
    case StatKind::Int64: {
        int64_t l64 = 0;
        read = readInt64(lifetime, key, &l64);
        if (!PSDK_FAILED(read))
            *error = out->setInt64(outKey, l64);
        break;
    }
    default: {
        double d = 0.0;
        read = readDouble(lifetime, key, &d);
        if (!PSDK_FAILED(read))
            *error = out->setDouble(outKey, d);
        break;
    }
    }
    return read;
}

PSDK_Result ENC_BexaEncoderBase::copyStatistics(IFK_Properties* out, const StatRow* rows, size_t count,
                                                OS_Error* error)
{
    PSDK_Result last = 0;
    *error = 0;
    for (size_t i = 0; i < count && *error == 0; ++i)
        last = copyStatistic(out, rows[i].lifetime, rows[i].key, rows[i].outKey, rows[i].kind, error);
    return last;
}

// ---- audio ----------------------------------------------------------------

ENC_BexaAudioEncoder::ENC_BexaAudioEncoder(IFK_ComponentFactory* factory, IFK_Properties* properties,
                                           OS_Error* result)
    : ENC_BexaEncoderBase(factory, properties, false, result)
{
}

OS_Error ENC_BexaAudioEncoder::TransformFormat(IFK_MediaType* input, IFK_MediaType** output)
{
    if (OS_Error opened = beginTransformFormat(input, output))
        return opened;
    void* q = nullptr;
    if (input->QueryInterface(IID_IFK_AudioMediaType, &q) != 0)
        return ENC_ERR_NOT_FLOAT;
    IFK_AudioMediaType* audio = static_cast<IFK_AudioMediaType*>(q);
    const int32_t sampleFormat = audio->getSampleFormat();
    m_inputTimeScale = audio->getTimeScale();
    m_channels = audio->getChannels();
    m_sampleRate = audio->getSampleRate();
    audio->Release();
    if (sampleFormat != FK_SAMPLE_FLOAT)
        return ENC_ERR_NOT_FLOAT;
    if (!m_bexa) {
        OS_LogError(nullptr, __FILE__, __LINE__, "no bexaEncoderHook");
        return OS_ERR_NULL_POINTER;
    }
    int32_t created = 0;
    if (QN_BexaFailed(m_bexa->createAudioInput(m_sampleRate, m_channels, &created)))
        return OS_ERR_BAD_PARAMETER;
    m_inputCreated = created != 0;
    attachCollector();
    const char* audienceName = nullptr;
    if (!m_properties || !m_properties->getString("audienceName", &audienceName))
        return OS_ERR_BAD_PARAMETER;
    OS_Error e = describeAudience(audienceName, 50000, 51000, true);

    const char* codec = nullptr;
    int32_t number = 0, voice = 0, bitRate = 0, sampleRate = 0;
    const OS_Error found =
        QN_GetBexaAudioFlavour(m_properties->getStringDefault("codecFlavor", QN_BEXA_DEFAULT_AUDIO_FLAVOUR), &codec,
                               &number, &voice, &bitRate, &sampleRate);
    if (found == 0 && codec && m_audience && !QN_BexaFailed(e))
        e = m_bexa->setAudioStreamSettings(m_audience.get(), codec, number, voice, latencyMode(m_properties),
                                           m_properties->getIntDefault("MTUSize", 1400));
    findStatistics("audioStream", found == 0 && !QN_BexaFailed(e));

    releaseFormats();
    OS_Error err = buildOutputFormat(static_cast<uint32_t>(m_sampleRate), &m_outputFormat);
    if (err != 0)
        return err;
    m_outputFormat->setMaxBitrate(static_cast<uint32_t>(found == 0 ? bitRate : 0));
    m_outputFormat->setAvgBitrate(static_cast<uint32_t>(found == 0 ? bitRate : 0));
    return handOutFormat(output);
}

OS_Error ENC_BexaAudioEncoder::Start(int32_t passMode)
{
    return startingWithDestination(passMode) ? startPass(passMode) : 0;
}

OS_Error ENC_BexaAudioEncoder::ProcessSample(IFK_MediaSample* sample)
{
    bool push = false;
    int64_t ms = 0;
    if (OS_Error e = acceptSample(sample, true, &push, &ms); e != 0 || !push)
        return e;
    const uint32_t count = sample->getSize() / 4;
    OS_Error r = m_bexa->pushAudioSample(ms, static_cast<const float*>(sample->getData()), count);
    {
        std::lock_guard<std::mutex> l(m_statsLock);
        m_valueCount = count;
    }
    return QN_BexaFailed(r) ? m_bexa->classifyFailure() : 0;
}

OS_Error ENC_BexaAudioEncoder::Stop()
{
    return stopJob(true);
}

OS_Error ENC_BexaAudioEncoder::fillStatistics(IFK_Properties* out)
{
    OS_Error e;
    uint32_t u = 0;
    if (!PSDK_FAILED(readUInt(false, "bitrate", &u))) {
        if ((e = out->setInt64("bitrate", u)) != 0)
            return e;
        const uint32_t kbits = u / 1000;
        /* Below 1 kbit/s the latency has no meaning: 0 rather than a
         * division by zero. */
        if ((e = out->setInt("audioLatency", kbits ? static_cast<int32_t>(m_valueCount / kbits) : 0)) != 0)
            return e;
    }
    static const StatRow current[] = {{false, "duration", "duration", StatKind::Int64},
                                      {false, "preroll", "preroll", StatKind::Double},
                                      {false, "time", "time", StatKind::Int64}};
    static const StatRow lifetime[] = {{true, "bitrate", "lifetime_bitrate", StatKind::UInt},
                                       {true, "duration", "lifetime_duration", StatKind::Int64},
                                       {true, "preroll", "lifetime_preroll", StatKind::Double},
                                       {true, "time", "lifetime_time", StatKind::Int64}};
    return finishStatistics(out, current, std::size(current), lifetime, std::size(lifetime));
}

// ---- video ----------------------------------------------------------------

ENC_BexaVideoEncoder::ENC_BexaVideoEncoder(IFK_ComponentFactory* factory, IFK_Properties* properties,
                                           OS_Error* result)
    : ENC_BexaEncoderBase(factory, properties, true, result)
{
    if (result && *result != 0)
        return;
    m_previewSink = new (std::nothrow) ENC_BexaVideoPreviewSink(this);
    if (!m_previewSink) {
        *result = OS_ERR_OUT_OF_MEMORY;
        return;
    }
    if (!m_bexa)
        return;
    if (m_initResult != 0) {
        *result = kPartnerFailed;
        return;
    }
    m_previewSinks = new (std::nothrow) ENC_BexaPreviewSinks(m_bexa->jobFactory(), m_bexa->job(), m_bexa->input());
    if (!m_previewSinks)
        *result = OS_ERR_OUT_OF_MEMORY;
}

ENC_BexaVideoEncoder::~ENC_BexaVideoEncoder()
{
    delete m_previewSinks;
    if (m_previewSink) {
        m_previewSink->detach();
        m_previewSink->release();
    }
}

OS_Error ENC_BexaVideoEncoder::TransformFormat(IFK_MediaType* input, IFK_MediaType** output)
{
    if (OS_Error opened = beginTransformFormat(input, output))
        return opened;
    void* q = nullptr;
    OS_Error err = input->QueryInterface(IID_IFK_VideoMediaType, &q);
    if (err != 0)
        return err;
    IFK_VideoMediaType* video = static_cast<IFK_VideoMediaType*>(q);
    m_inputFrameRate = video->getFrameRate();
    m_inputTimeScale = video->getTimeScale();
    m_width = video->getWidth();
    m_height = video->getHeight();
    const int32_t stride = video->getStride() > 0 ? video->getStride() : m_width;
    const int32_t planeHeight = video->getPlaneHeight() > 0 ? video->getPlaneHeight() : m_height;
    video->Release();
    if (!m_bexa) {
        OS_LogError(nullptr, __FILE__, __LINE__, "no bexaEncoderHook");
        return OS_ERR_NULL_POINTER;
    }
    int32_t created = 0;
    const OS_Error made = m_bexa->createVideoInput(m_width, m_height, stride, planeHeight, m_inputFrameRate, &created);
    m_inputCreated = created != 0;
    if (!QN_BexaFailed(made))
        attachCollector();

    IFK_Properties* p = m_properties;
    const char* audienceName = nullptr;
    if (!p || !p->getString("audienceName", &audienceName))
        return OS_ERR_BAD_PARAMETER;
    const int32_t bitRate = p->getIntDefault("bitRate", 1000000);
    const int32_t maxBitRate = p->getIntDefault("maxBitRate", 2000000);
    const int32_t passes = p->getIntDefault("numberOfPass", 1);
    const char* encodingType = strcasecmp(p->getStringDefault("rateControlMode", ""), "vbr") == 0 ? "vbrBitrate" : "cbr";
    const double maxFrameRate = p->getDoubleDefault("maxFrameRate", 30.0);
    OS_Error e = describeAudience(audienceName, bitRate, maxBitRate, m_inputCreated);
    if (m_audience) {
        const char* encoder = p->getStringDefault("videoEncoder", "");
        const char* codec = strcasecmp(encoder, "bexaVideo10") == 0  ? "bx10"
                            : strcasecmp(encoder, "bexaVideo9") == 0 ? "bx9"
                                                                      : "bx8";
        e = m_bexa->setVideoStreamSettings(
            m_audience.get(), passes, p->getStringDefault("videoMode", "smooth"), encodingType, codec,
            p->getStringDefault("encodingComplexity", "medium"), 30, latencyMode(p),
            p->getBoolDefault("lossProtection", 0), maxFrameRate, p->getIntDefault("keyFramePeriodInMs", 10000) * 0.001,
            p->getIntDefault("MTUSize", 1400), p->getIntDefault("maxStartupLatency", 4000) * 0.001, &m_streamIndex);
    }
    findStatistics("videoStream", !QN_BexaFailed(e) && !QN_BexaFailed(made));

    releaseFormats();
    void* f = nullptr;
    if ((err = m_factory->createInstance(CLSID_CFK_StreamMediaType, &f)) != 0)
        return err;
    m_outputFormat = static_cast<IFK_StreamMediaType*>(f);
    m_outputFormat->setTimeScale(90000);
    m_outputFormat->setMaxBitrate(static_cast<uint32_t>(maxBitRate));
    m_outputFormat->setAvgBitrate(static_cast<uint32_t>(bitRate));
    if ((err = describePictures(m_outputFormat, m_width, m_height, m_width, m_height)) != 0)
        return err;
    return handOutFormat(output);
}

OS_Error ENC_BexaVideoEncoder::Start(int32_t passMode)
{
    if (!startingWithDestination(passMode))
        return 0;
    if (m_previewSinks && QN_BexaFailed(m_previewSinks->add(m_previewSink)))
        return kPartnerFailed;
    return startPass(passMode);
}

OS_Error ENC_BexaVideoEncoder::prepareFirstPass()
{
    return m_previewSinks ? m_previewSinks->setup(3) : 0;
}

void ENC_BexaVideoEncoder::removePreviews()
{
    if (m_previewSinks)
        m_previewSinks->removeAll();
}

OS_Error ENC_BexaVideoEncoder::ProcessSample(IFK_MediaSample* sample)
{
    bool push = false;
    int64_t ms = 0;
    if (OS_Error e = acceptSample(sample, false, &push, &ms); e != 0 || !push)
        return e;
    OS_Error r = m_bexa->pushVideoSample(ms, static_cast<const uint8_t*>(sample->getData()), sample->getSize());
    return QN_BexaFailed(r) ? m_bexa->classifyFailure() : 0;
}

OS_Error ENC_BexaVideoEncoder::Stop()
{
    return stopJob(false);
}

OS_Error ENC_BexaVideoEncoder::SetPreviewOutput(IFK_SampleReceiver* receiver)
{
    std::lock_guard<std::mutex> l(m_previewLock);
    return ENC_EncoderFilter::SetPreviewOutput(receiver);
}

PSDK_Result ENC_BexaVideoEncoder::previewSample(PSDK_Sample* sample)
{
    std::lock_guard<std::mutex> l(m_previewLock);
    if (!m_previewReceiver || !m_previewSample)
        return PSDK_S_OK;
    int64_t start = 0, stop = 0;
    uint8_t* data = nullptr;
    uint32_t size = 0;
    SDK_CALL(sample, getTime, &start, &stop);
    SDK_CALL(sample, getBuffer, &data, &size);
    m_previewSample->clearAttributes();
    m_previewSample->setData(data, size);
    m_previewSample->setTime(start);
    m_previewSample->setFlags(FK_SAMPLE_LENT, 1);
    m_previewReceiver->Receive(m_previewSample);
    return PSDK_S_OK;
}

OS_Error ENC_BexaVideoEncoder::fillStatistics(IFK_Properties* out)
{
    OS_Error e;
    uint32_t u = 0;
    int64_t l64 = 0;
    double d = 0.0;
    if (!PSDK_FAILED(readUInt(false, "bitrate", &u)) && (e = out->setInt64("bitrate", u)) != 0)
        return e;
    if (!PSDK_FAILED(readInt64(false, "duration", &l64)) && (e = out->setInt64("duration", l64)) != 0)
        return e;
    double fps = 0.0;
    const bool haveFps = !PSDK_FAILED(readDouble(false, "fps", &fps));
    if (haveFps) {
        if (fps > m_maxFps)
            m_maxFps = fps;
        if ((e = out->setInt("fps", hundredths(fps))) != 0)
            return e;
    }
    double minimum = 0.0;
    if (!PSDK_FAILED(readDouble(true, "minimumfps", &minimum)) &&
        (e = out->setInt("minFps", hundredths(haveFps ? std::min(fps, minimum) : minimum))) != 0)
        return e;
    if ((e = out->setInt("maxFps", hundredths(m_maxFps))) != 0)
        return e;
    if (!PSDK_FAILED(readDouble(false, "preroll", &d))) {
        if ((e = out->setDouble("preroll", d)) != 0)
            return e;
        if ((e = out->setInt("videoLatency", static_cast<int32_t>(d * 1000.0))) != 0)
            return e;
    }
    static const StatRow current[] = {{false, "time", "time", StatKind::Int64},
                                      {false, "videoFrameQuality", "videoframeQuality", StatKind::UInt}};
    static const StatRow lifetime[] = {
        {true, "bitrate", "lifetime_bitrate", StatKind::UInt},
        {true, "duration", "lifetime_duration", StatKind::Int64},
        {true, "fps", "lifetime_fps", StatKind::Double},
        {true, "minimumfpstime", "lifetime_minFpsTime", StatKind::Int64},
        {true, "minimumvideoFrameQualitytime", "lifetime_minVideoframeQualitytime", StatKind::Int64},
        {true, "preroll", "lifetime_preroll", StatKind::Double},
        {true, "time", "lifetime_time", StatKind::Int64},
        {true, "videoFrameQuality", "lifetime_videoframeQuality", StatKind::UInt},
        {true, "minimumvideoFrameQuality", "lifetime_minVideoframeQuality", StatKind::UInt}};
    return finishStatistics(out, current, std::size(current), lifetime, std::size(lifetime));
}
