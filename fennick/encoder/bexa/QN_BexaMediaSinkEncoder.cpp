/* The wrapper of one partner-SDK job: loading, the job, start, pushes,
 * passes, stop, teardown and the failure classification. */
#include "QN_BexaMediaSinkEncoderImpl.h"

#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <unistd.h>

#include "OS_Config.h"
#include "OS_Log.h"
#include "OS_Time.h"

namespace {

const char kCategory[] = "BEXA";
const char kCappCategory[] = "FI_CAPP";

/* Folders of the SDK below the program folder ('/' for the original '\'). */
const char kMainLibrary[] = "Qz/tools/qzsession.dll";
const char kLogLibrary[] = "Qz/tools/log.dll";
const char kLogFolder[] = "Qz/tools";
const char* const kEnvironment[4][2] = {
    {"DT_Plugins", "Qz/plugins"}, {"DT_Codecs", "Qz/codecs"}, {"DT_EncSDK", "Qz/tools"}, {"DT_Common", "Qz/common"}};
constexpr size_t kEnvironmentMinimum = 2048;

const char kFilterText[] = "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><Filter LOGCODE=\"65280\"/>";

/* The folder of the program's module with its final '/', else the current
 * folder's. */
std::string programFolder()
{
    const QN_BexaTestSettings& settings = QN_BexaSettings();
    if (!settings.sdkFolder.empty())
        return settings.sdkFolder;
    char path[PATH_MAX];
    if (OS_LibraryGetFileName(OS_LibraryGetCurrent(), path, sizeof path) == 0) {
        std::string file(path);
        size_t slash = file.rfind('/');
        if (slash != std::string::npos)
            return file.substr(0, slash + 1);
    }
    if (getcwd(path, sizeof path))
        return std::string(path) + "/";
    return std::string();
}

/* The original kept the low 16 bits of a loud value, which turns clipping
 * into noise: saturate instead. */
int16_t toSample(float value)
{
    double v = static_cast<double>(value) + 0.5;
    if (v >= 32767.0)
        return 32767;
    if (v <= -32768.0)
        return -32768;
    return static_cast<int16_t>(std::trunc(v));
}

} // namespace

QN_BexaTestSettings& QN_BexaSettings()
{
    static QN_BexaTestSettings settings;
    return settings;
}

QN_BexaMediaSinkEncoder::QN_BexaMediaSinkEncoder() = default;

QN_BexaMediaSinkEncoder::~QN_BexaMediaSinkEncoder()
{
    release();
}

IFK_Unknown* QN_CreateBexaMediaSinkEncoder(IFK_ComponentFactory*, IFK_Properties*, OS_Error* result)
{
    QN_BexaMediaSinkEncoder* made = new (std::nothrow) QN_BexaMediaSinkEncoder();
    if (result)
        *result = made ? 0 : OS_ERR_OUT_OF_MEMORY;
    return made;
}

OS_Error QN_BexaMediaSinkEncoder::QueryInterface(const FK_GUID& iid, void** out)
{
    if (!out)
        return OS_ERR_NULL_POINTER;
    if (iid == IID_IUnknown) {
        *out = static_cast<IFK_Unknown*>(this);
        AddRef();
        return 0;
    }
    *out = nullptr;
    return FK_E_NOINTERFACE;
}

int32_t QN_BexaMediaSinkEncoder::AddRef()
{
    return ++m_refCount;
}

int32_t QN_BexaMediaSinkEncoder::Release()
{
    int32_t n = --m_refCount;
    if (n == 0)
        delete this;
    return n;
}

template <class Done> bool QN_BexaMediaSinkEncoder::waitFor(Done done, int32_t limitMs, const char* what)
{
    const QN_BexaTestSettings& settings = QN_BexaSettings();
    const int32_t limit = limitMs > 0 ? limitMs : settings.waitLimitMs;
    int32_t waited = 0;
    while (!done()) {
        if (waited >= limit) {
            OS_LogError(kCategory, __FILE__, __LINE__, "gave up waiting for %s after %d ms", what, waited);
            return false;
        }
        OS_Sleep(settings.stepMs);
        waited += settings.stepMs;
    }
    return true;
}

OS_Error QN_BexaMediaSinkEncoder::initialize(int32_t live)
{
    if (m_initialised)
        return 0;
    m_live = live != 0;
    OS_Error r = loadSdk();
    if (r == 0)
        r = createJob();
    if (r == 0)
        r = createMediaSinkInput();
    m_initialised = true;
    m_initResult = r;
    return r;
}

OS_Error QN_BexaMediaSinkEncoder::loadSdk()
{
    const std::string folder = programFolder();

    /* Four "NAME=folder" strings and the empty one that ends the block; the
     * original's fixed 2048 bytes cannot hold four long paths. */
    std::string block;
    for (const auto& entry : kEnvironment) {
        block += entry[0];
        block += '=';
        block += folder;
        block += entry[1];
        block += '\0';
    }
    std::vector<char> environment(std::max(kEnvironmentMinimum, block.size() + 1), '\0');
    std::memcpy(environment.data(), block.data(), block.size());

    const std::string mainPath = folder + kMainLibrary;
    if (OS_LibraryLoad(mainPath.c_str(), &m_mainLibrary) != 0) {
        m_mainLibrary = nullptr;
        return QN_BEXA_E_FAIL;
    }
    void* proc = nullptr;
    if (OS_LibraryGetProcAddress(m_mainLibrary, PSDK_SET_DLL_ACCESS_PATH, &proc) != 0)
        return QN_BEXA_E_FAIL;
    PSDK_Result r = reinterpret_cast<SetDLLAccessPathProc>(proc)(environment.data());
    if (PSDK_FAILED(r))
        return static_cast<OS_Error>(r);
    proc = nullptr;
    if (OS_LibraryGetProcAddress(m_mainLibrary, PSDK_CREATE_JOB_FACTORY, &proc) != 0)
        return QN_BEXA_E_FAIL;
    r = reinterpret_cast<TQXCreateXBJobFactoryProc>(proc)(m_factory.out());
    if (PSDK_FAILED(r))
        return static_cast<OS_Error>(r);
    if (!m_factory)
        return QN_BEXA_E_FAIL;

    const std::string logPath = folder + kLogLibrary;
    if (OS_LibraryLoad(logPath.c_str(), &m_logLibrary) != 0) {
        m_logLibrary = nullptr;
    } else if (OS_LibraryGetProcAddress(m_logLibrary, PSDK_GET_LOG_SYSTEM, &proc) == 0) {
        reinterpret_cast<TQXGetLogSystemInterfaceProc>(proc)(m_logSystem.out());
        if (!m_logSystem && OS_LibraryGetProcAddress(m_logLibrary, PSDK_CREATE_LOG_SYSTEM, &proc) == 0)
            reinterpret_cast<TQXCreateLogSystemProc>(proc)(m_logSystem.out());
        if (m_logSystem) {
            const std::string logFolder = folder + kLogFolder;
            r = SDK_CALL(m_logSystem.get(), setLogFolder, logFolder.c_str());
            if (PSDK_FAILED(r))
                return static_cast<OS_Error>(r);
        }
    }

    m_logCapture = new (std::nothrow) QN_BexaLogCapture();
    if (!m_logCapture)
        return QN_BEXA_E_OUTOFMEMORY;
    if (!m_logSystem)
        return QN_BEXA_E_FAIL;
    m_logCapture->attach(m_logSystem.get());
    r = SDK_CALL(m_logSystem.get(), addObserver, m_logCapture->observer());
    if (!PSDK_FAILED(r))
        r = SDK_CALL(m_logSystem.get(), setObserverFilter, m_logCapture->observer(), kFilterText);
    if (PSDK_FAILED(r))
        return static_cast<OS_Error>(r);

    const char* qzlog = OS_ConfigGetByName("qzlog", nullptr);
    if (qzlog) {
        r = SDK_CALL(m_factory.get(), createObject, PSDK_KIND_LOG_SINK, nullptr,
                     reinterpret_cast<PSDK_Object**>(m_logSink.out()));
        if (!PSDK_FAILED(r) && m_logSink)
            r = SDK_CALL(m_logSink.get(), setEnabled, 1);
        if (!PSDK_FAILED(r) && m_logSink)
            r = SDK_CALL(m_logSink.get(), setParameter, qzlog);
        if (PSDK_FAILED(r))
            return static_cast<OS_Error>(r);
    }
    return 0;
}

OS_Error QN_BexaMediaSinkEncoder::createJob()
{
    PSDK_JobFactory* f = m_factory.get();
    PSDK_Result r = SDK_CALL(f, createObject, PSDK_KIND_JOB, nullptr, reinterpret_cast<PSDK_Object**>(m_job.out()));
    if (PSDK_FAILED(r))
        return static_cast<OS_Error>(r);
    if (!m_job)
        return QN_BEXA_E_FAIL;
    m_eventSink = new (std::nothrow) QN_BexaJobEventSink();
    if (!m_eventSink)
        return QN_BEXA_E_OUTOFMEMORY;
    r = SDK_CALL(m_job.get(), getEventSource, m_eventSource.out());
    if (!PSDK_FAILED(r))
        r = SDK_CALL(m_eventSource.get(), advise, m_eventSink->receiver());
    if (!PSDK_FAILED(r))
        r = SDK_CALL(f, createObject, PSDK_KIND_SAMPLE_ALLOCATOR, nullptr,
                     reinterpret_cast<PSDK_Object**>(m_allocator.out()));
    if (!PSDK_FAILED(r))
        r = SDK_CALL(f, createObject, PSDK_KIND_INPUT_SETTINGS, nullptr,
                     reinterpret_cast<PSDK_Object**>(m_inputSettings.out()));
    if (!PSDK_FAILED(r))
        r = SDK_CALL(m_job.get(), setInputSettings, m_inputSettings.get());
    if (!PSDK_FAILED(r))
        r = SDK_CALL(f, createObject, PSDK_KIND_SETTINGS, nullptr, reinterpret_cast<PSDK_Object**>(m_settings.out()));
    if (!PSDK_FAILED(r))
        r = SDK_CALL(m_inputSettings.get(), attach, reinterpret_cast<PSDK_Object*>(m_settings.get()));
    return PSDK_FAILED(r) ? static_cast<OS_Error>(r) : 0;
}

OS_Error QN_BexaMediaSinkEncoder::createMediaSinkInput()
{
    QN_SdkRef<PSDK_Bag> bag;
    PSDK_Result r = SDK_CALL(m_factory.get(), createProperties, bag.out());
    if (!PSDK_FAILED(r))
        r = SDK_CALL(bag.get(), setText, "pluginType", "mediaSinkInput");
    if (!PSDK_FAILED(r))
        r = SDK_CALL(bag.get(), setBool, "isRealTime", m_live ? 1 : 0);
    if (!PSDK_FAILED(r))
        r = SDK_CALL(m_factory.get(), createObject, PSDK_KIND_MEDIA_SINK_INPUT, bag.get(),
                     reinterpret_cast<PSDK_Object**>(m_input.out()));
    if (!PSDK_FAILED(r))
        r = SDK_CALL(m_job.get(), setInput, m_input.get());
    return PSDK_FAILED(r) ? static_cast<OS_Error>(r) : 0;
}

OS_Error QN_BexaMediaSinkEncoder::startEncoding()
{
    if (!ready())
        return QN_BEXA_E_FAIL;
    if (m_running)
        return 0;
    m_audioEnd = 0;
    m_startedOk = false;
    m_error = 0;
    m_errorText[0] = '\0';
    PSDK_Job* job = m_job.get();
    SDK_CALL(job, setEnableTwoPass, m_twoPass ? 1 : 0);
    m_videoStart = 0;
    m_videoStop = 0;
    const char* qzjob = OS_ConfigGetByName("qzjob", nullptr);
    if (qzjob)
        SDK_CALL(job, configure, qzjob);
    PSDK_Result r = SDK_CALL(job, start);

    const QN_BexaTestSettings& settings = QN_BexaSettings();
    OS_Sleep(settings.stepMs);
    bool waited = true;
    if (!PSDK_FAILED(r))
        waited = waitFor([this] { return m_eventSink->started() || m_eventSink->finished(); }, 0, "the job's start");
    std::string text = m_logCapture->text();
    bool ok = false;
    if (waited && m_eventSink->finished()) {
        OS_LogInfo(kCategory, __FILE__, __LINE__, "encoding started failed ");
        /* The original waited without limit for an error text that a
         * destination error may never bring. */
        waitFor([this] { return !m_logCapture->text().empty(); }, settings.errorTextLimitMs, "the error text");
        text = m_logCapture->text();
    } else {
        ok = waited && !PSDK_FAILED(r) && m_eventSink->started() && text.empty();
    }
    std::snprintf(m_errorText, sizeof m_errorText, "%s", text.c_str());
    if (ok) {
        OS_LogInfo(kCategory, __FILE__, __LINE__, "encoding started succeeded ");
        m_startedOk = true;
        m_running = true;
        m_stopped = false;
        return 0;
    }
    m_running = false;
    m_error = 1;
    return QN_BEXA_E_FAIL;
}

OS_Error QN_BexaMediaSinkEncoder::pushAudioSample(int64_t time, const float* values, uint32_t count)
{
    if (!ready() || !m_audioPin || m_sampleRate <= 0 || m_channels <= 0)
        return QN_BEXA_E_FAIL;
    if (m_eventSink->finished() || !m_logCapture->text().empty()) {
        m_error = 1;
        return QN_BEXA_E_JOB_ENDED;
    }
    QN_SdkRef<PSDK_Sample> sample;
    PSDK_Result r = SDK_CALL(m_allocator.get(), getSample, count * 2, sample.out());
    if (PSDK_FAILED(r) || !sample) {
        if (!PSDK_FAILED(r))
            r = PSDK_E_FAIL;
        OS_LogError(kCategory, __FILE__, __LINE__, "GetMediaSampleOfSize error %d", r);
    } else {
        uint8_t* data = nullptr;
        uint32_t size = 0;
        r = SDK_CALL(sample.get(), getBuffer, &data, &size);
        if (!PSDK_FAILED(r) && (!data || size < count * 2))
            r = PSDK_E_FAIL;
        if (!PSDK_FAILED(r)) {
            for (uint32_t i = 0; i < count; ++i) {
                int16_t v = toSample(values[i]);
                std::memcpy(data + 2 * i, &v, 2);
            }
        }
    }
    const int64_t start = time < m_audioEnd ? m_audioEnd : time;
    const int64_t stop = start + static_cast<int64_t>(count) * 1000 / (static_cast<int64_t>(m_sampleRate) * m_channels);
    if (!PSDK_FAILED(r))
        r = SDK_CALL(sample.get(), setTime, start, stop);
    OS_LogInfo(kCategory, __FILE__, __LINE__, "Audio timeStamp Bexa start: %" PRId64 " stop : %" PRId64, start, stop);
    if (PSDK_FAILED(r)) {
        OS_LogError(kCategory, __FILE__, __LINE__, "SetTime error %d", r);
    } else {
        r = SDK_CALL(m_audioPin.get(), encodeSample, sample.get());
        if (PSDK_FAILED(r))
            OS_LogError(kCategory, __FILE__, __LINE__, "EncodeSample error %d", r);
    }
    OS_LogInfo(kCappCategory, __FILE__, __LINE__, "Sent audio sample time: %" PRId64 "\n", time);
    m_audioEnd = stop;
    return static_cast<OS_Error>(r);
}

OS_Error QN_BexaMediaSinkEncoder::pushVideoSample(int64_t time, const uint8_t* picture, uint32_t size)
{
    if (!ready() || !m_videoPin)
        return QN_BEXA_E_FAIL;
    if (m_eventSink->finished() || !m_logCapture->text().empty()) {
        m_error = 1;
        return QN_BEXA_E_JOB_ENDED;
    }
    const uint64_t needed = static_cast<uint64_t>(m_rowStride) * m_bufferHeight * 3 / 2;
    if (!picture || size < needed)
        return QN_BEXA_E_INVALIDARG;
    const uint32_t w = static_cast<uint32_t>(m_width), h = static_cast<uint32_t>(m_height);
    const uint32_t bytes = w * h * 3 / 2;
    QN_SdkRef<PSDK_Sample> sample;
    PSDK_Result r = SDK_CALL(m_allocator.get(), getSample, bytes, sample.out());
    if (!PSDK_FAILED(r) && !sample)
        r = PSDK_E_FAIL;
    if (PSDK_FAILED(r)) {
        OS_LogError(kCategory, __FILE__, __LINE__, "GetMediaSampleOfSize error %d", r);
    } else {
        uint8_t* data = nullptr;
        uint32_t capacity = 0;
        r = SDK_CALL(sample.get(), getBuffer, &data, &capacity);
        if (!PSDK_FAILED(r) && (!data || capacity < bytes))
            r = PSDK_E_FAIL;
        if (!PSDK_FAILED(r)) {
            const size_t stride = static_cast<size_t>(m_rowStride);
            const size_t half = stride / 2;
            const uint8_t* y = picture;
            const uint8_t* u = y + stride * m_bufferHeight;
            const uint8_t* v = u + half * (m_bufferHeight / 2);
            uint8_t* out = data;
            for (uint32_t row = 0; row < h; ++row, out += w)
                std::memcpy(out, y + row * stride, w);
            for (uint32_t row = 0; row < h / 2; ++row, out += w / 2)
                std::memcpy(out, u + row * half, w / 2);
            for (uint32_t row = 0; row < h / 2; ++row, out += w / 2)
                std::memcpy(out, v + row * half, w / 2);
        }
    }
    const int64_t start = time, stop = time + 10;
    if (!PSDK_FAILED(r))
        r = SDK_CALL(sample.get(), setTime, start, stop);
    OS_LogInfo(kCategory, __FILE__, __LINE__, "Video timeStamp Bexa start: %" PRId64 " stop : %" PRId64, start, stop);
    if (!PSDK_FAILED(r))
        r = SDK_CALL(m_videoPin.get(), encodeSample, sample.get());
    OS_LogInfo(kCappCategory, __FILE__, __LINE__, "Sent video sample time: %" PRId64 "\n", time);
    m_videoStart = start;
    m_videoStop = stop;
    return static_cast<OS_Error>(r);
}

OS_Error QN_BexaMediaSinkEncoder::flushInputs()
{
    PSDK_Result r = PSDK_S_OK;
    auto flush = [this](PSDK_Pin* pin, int64_t at) {
        QN_SdkRef<PSDK_Sample> sample;
        PSDK_Result res = SDK_CALL(m_allocator.get(), getSample, 0, sample.out());
        if (!PSDK_FAILED(res) && !sample)
            res = PSDK_E_FAIL;
        if (!PSDK_FAILED(res))
            res = SDK_CALL(sample.get(), setEndOfStream, 1);
        if (!PSDK_FAILED(res))
            res = SDK_CALL(sample.get(), setTime, at, at);
        if (!PSDK_FAILED(res))
            res = SDK_CALL(pin, encodeSample, sample.get());
        return res;
    };
    if (m_audioCreated && m_audioPin)
        r = flush(m_audioPin.get(), m_audioEnd);
    if (m_videoCreated && m_videoPin && !PSDK_FAILED(r))
        r = flush(m_videoPin.get(), m_videoStop);
    return static_cast<OS_Error>(r);
}

OS_Error QN_BexaMediaSinkEncoder::beginSecondPass()
{
    if (!ready())
        return QN_BEXA_E_FAIL;
    if (m_running)
        return 0;
    OS_Error r = flushInputs();
    m_audioEnd = 0;
    if (!QN_BexaFailed(r) && m_twoPass) {
        /* A job that ends instead of starting its second pass would hold
         * the original here for ever. */
        if (!waitFor([this] { return m_eventSink->secondPassStarted() || m_eventSink->finished(); }, 0,
                     "the second pass")) {
            m_error = 1;
            return QN_BEXA_E_FAIL;
        }
    }
    m_running = true;
    m_stopped = false;
    return r;
}

OS_Error QN_BexaMediaSinkEncoder::stopEncoding()
{
    if (!ready())
        return QN_BEXA_E_FAIL;
    if (m_stopped)
        return 0;
    if (m_twoPass && !m_eventSink->secondPassStarted()) {
        m_stopped = true;
        m_running = false;
        return 0;
    }
    if (!m_startedOk) {
        OS_LogInfo(kCategory, __FILE__, __LINE__, "stop encoding failed : not started ");
        return 0;
    }
    OS_Error r = flushInputs();
    if (QN_BexaFailed(r) && !(m_twoPass && m_eventSink->secondPassStarted())) {
        m_stopped = true;
        m_running = false;
        return r;
    }
    bool done = waitFor([this] { return m_eventSink->finished(); }, 0, "the job's end");
    m_stopped = true;
    m_running = false;
    if (!done) {
        m_error = 1;
        return QN_BEXA_E_FAIL;
    }
    return r;
}

OS_Error QN_BexaMediaSinkEncoder::release()
{
    /* Stop first: the original removed the streams, audiences, destinations
     * and input of a job still running. */
    if (ready() && m_startedOk && m_eventSink && !m_eventSink->finished())
        stopEncoding();

    if (m_job) {
        QN_SdkRef<PSDK_Output> output;
        QN_SdkRef<PSDK_AudienceList> list;
        if (!QN_BexaFailed(firstOutput(output.out())) && output &&
            !PSDK_FAILED(SDK_CALL(output.get(), getAudienceList, list.out())) && list) {
            int32_t audiences = 0;
            SDK_CALL(list.get(), getCount, &audiences);
            for (int32_t a = audiences - 1; a >= 0; --a) {
                QN_SdkRef<PSDK_Audience> audience;
                if (PSDK_FAILED(SDK_CALL(list.get(), getItem, a, audience.out())) || !audience)
                    continue;
                int32_t streams = 0;
                SDK_CALL(audience.get(), getStreamCount, &streams);
                for (int32_t s = streams - 1; s >= 0; --s) {
                    QN_SdkRef<PSDK_Stream> stream;
                    if (!PSDK_FAILED(SDK_CALL(audience.get(), getStream, s, stream.out())) && stream)
                        SDK_CALL(audience.get(), removeStream, stream.get());
                }
                SDK_CALL(list.get(), remove, audience.get());
            }
        }
        if (output && m_serverDestination)
            SDK_CALL(output.get(), removeDestination, m_serverDestination.get());
        if (output && m_fileDestination)
            SDK_CALL(output.get(), removeDestination, m_fileDestination.get());
        SDK_CALL(m_job.get(), setInput, nullptr);
    }
    if (m_eventSink) {
        if (m_eventSource)
            SDK_CALL(m_eventSource.get(), unadvise, m_eventSink->receiver());
        m_eventSink->release();
        m_eventSink = nullptr;
    }
    for (PSDK_EventReceiver* receiver : m_receivers) {
        if (m_eventSource)
            SDK_CALL(m_eventSource.get(), unadvise, receiver);
        receiver->ops->release(receiver);
    }
    m_receivers.clear();
    m_eventSource.reset();
    m_serverDestination.reset();
    m_fileDestination.reset();
    m_allocator.reset();
    m_settings.reset();
    m_inputSettings.reset();
    m_job.reset();
    m_audioPin.reset();
    m_videoPin.reset();
    m_input.reset();
    if (m_logSink) {
        SDK_CALL(m_logSink.get(), setEnabled, 0);
        m_logSink.reset();
    }
    if (m_logCapture) {
        if (m_logSystem)
            SDK_CALL(m_logSystem.get(), removeObserver, m_logCapture->observer());
        m_logCapture->detach();
        m_logCapture->release();
        m_logCapture = nullptr;
    }
    if (m_logSystem) {
        SDK_CALL(m_logSystem.get(), close);
        m_logSystem.reset();
    }
    m_factory.reset();
    if (m_logLibrary) {
        OS_LibraryUnload(m_logLibrary);
        m_logLibrary = nullptr;
    }
    if (m_mainLibrary) {
        OS_LibraryUnload(m_mainLibrary);
        m_mainLibrary = nullptr;
    }
    m_running = false;
    return 0;
}

OS_Error QN_BexaMediaSinkEncoder::dumpStatistics()
{
    return 0;
}

int32_t QN_BexaMediaSinkEncoder::isTwoPass()
{
    return m_twoPass ? 1 : 0;
}

int32_t QN_BexaMediaSinkEncoder::hasDestination()
{
    return m_fileSet || m_serverSet ? 1 : 0;
}

int32_t QN_BexaMediaSinkEncoder::hasError()
{
    return m_error.load();
}

bool QN_BexaMediaSinkEncoder::fileDestinationFailed()
{
    return m_eventSink && m_fileDestination && m_eventSink->destinationFailed(m_fileDestination.get());
}

bool QN_BexaMediaSinkEncoder::serverDestinationFailed()
{
    return m_eventSink && m_serverDestination && m_eventSink->destinationFailed(m_serverDestination.get());
}

bool QN_BexaMediaSinkEncoder::authenticationError()
{
    return m_logCapture && m_logCapture->text().compare(0, 14, "Authentication") == 0;
}

bool QN_BexaMediaSinkEncoder::hostNotFound()
{
    static const char kHost[] = "Specified host name could not be found";
    return m_logCapture && m_logCapture->text().compare(0, 24, kHost, 24) == 0;
}

OS_Error QN_BexaMediaSinkEncoder::classifyFailure()
{
    if (fileDestinationFailed())
        return FK_ERR_PARTNER_FILE;
    if (authenticationError())
        return FK_ERR_PARTNER_AUTHENTICATION;
    if (hostNotFound())
        return FK_ERR_PARTNER_HOST;
    if (serverDestinationFailed())
        return FK_ERR_PARTNER_SERVER;
    return FK_ERR_PARTNER_JOB;
}
