// srcdump: runs a file source (and the transforms asked for on the command
// line) or capture devices through a filter graph into raw files, and
// prints what each stream delivered.
//
//   srcdump -i FILE [--import NAME] [--start S] [--stop S]
//           [--vf TYPE[:KEY=VALUE[,KEY=VALUE]...]]... [--af TYPE[:...]]...
//           [--ov FILE] [--oa FILE]
//   srcdump --capture V:A [--duration S] [--size WxH] [--ov FILE] [--oa FILE]
//
// Capture opens video device V and audio device A (-1: none) as the session
// does and runs them until both end (--duration) or SIGINT/SIGTERM stops
// them.
//
// A compressed stream's units are written back to back (to --ov for a
// visual stream, --oa for audio). Video of pixel format 5 is written as the width x height part of each
// plane (I420), pixel format 2 as top-down rows of 3 x width bytes; audio as
// delivered: interleaved 32-bit floats (sample format 3), 16-bit integers (2)
// or unsigned bytes (1).
#include <atomic>
#include <cinttypes>
#include <csignal>
#include <signal.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <strings.h>
#include <vector>

#include "CAP_CaptureSource.h"
#include "DS3_Export.h"
#include "FI_Importer.h"
#include "FK_ComponentRegistry.h"
#include "IFK_ComponentFactory.h"
#include "IFK_FilterGraph.h"
#include "IFK_OutputSession.h"
#include "OS_Error.h"
#include "OS_Time.h"
#include "TX_FilterTable.h"
#include "TX_Registration.h"

namespace {

/* Without any sample reaching a sink for this long the run is given up: a
 * stream that ends on a read error sends no end of stream. */
constexpr int64_t kStallMilliseconds = 30000;

struct TransformSpec
{
    std::string type;
    std::vector<std::pair<std::string, std::string>> settings;
};

struct Options
{
    std::string input;
    std::string importLibrary = "automatic";
    double start = 0;
    double stop = -1;
    std::vector<TransformSpec> video;
    std::vector<TransformSpec> audio;
    std::string videoOut;
    std::string audioOut;
    bool capture = false;
    int32_t videoDevice = -1, audioDevice = -1;
    double duration = 0;
    int32_t width = 0, height = 0;
};

/* Raised by SIGINT and SIGTERM: the capture run stops. */
volatile std::sig_atomic_t g_stopRequested = 0;

void requestStop(int) { g_stopRequested = 1; }

[[noreturn]] void fail(const char* step, OS_Error code)
{
    printf("srcdump: %s failed (0x%x): %s\n", step, static_cast<unsigned>(code), OS_ErrorToString(code));
    fflush(stdout);
    exit(1);
}

void usage()
{
    fprintf(stderr,
            "usage: srcdump -i FILE [--import NAME] [--start S] [--stop S]\n"
            "               [--vf TYPE[:KEY=VALUE[,KEY=VALUE]...]]... [--af TYPE[:...]]...\n"
            "               [--ov FILE] [--oa FILE]\n"
            "       srcdump --capture V:A [--duration S] [--size WxH] [--ov FILE] [--oa FILE]\n");
}

bool parseNumber(const char* text, double* value)
{
    char* end = nullptr;
    *value = strtod(text, &end);
    return end != text && *end == '\0';
}

bool parseTransform(const std::string& text, TransformSpec* spec)
{
    const size_t colon = text.find(':');
    spec->type = text.substr(0, colon);
    if (spec->type.empty())
        return false;
    if (colon == std::string::npos)
        return true;
    std::string rest = text.substr(colon + 1);
    size_t at = 0;
    while (at <= rest.size()) {
        size_t comma = rest.find(',', at);
        if (comma == std::string::npos)
            comma = rest.size();
        const std::string item = rest.substr(at, comma - at);
        const size_t eq = item.find('=');
        if (eq == std::string::npos || eq == 0)
            return false;
        spec->settings.emplace_back(item.substr(0, eq), item.substr(eq + 1));
        at = comma + 1;
    }
    return true;
}

bool parseOptions(int argc, char** argv, Options* o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return false;
        const char* value = argv[++i];
        if (arg == "-i") {
            o->input = value;
        } else if (arg == "--import") {
            o->importLibrary = value;
        } else if (arg == "--start") {
            if (!parseNumber(value, &o->start))
                return false;
        } else if (arg == "--stop") {
            if (!parseNumber(value, &o->stop))
                return false;
        } else if (arg == "--vf" || arg == "--af") {
            TransformSpec spec;
            if (!parseTransform(value, &spec))
                return false;
            (arg == "--vf" ? o->video : o->audio).push_back(spec);
        } else if (arg == "--capture") {
            char* end = nullptr;
            const long v = strtol(value, &end, 10);
            if (end == value || *end != ':')
                return false;
            const char* audio = end + 1;
            const long a = strtol(audio, &end, 10);
            if (end == audio || *end)
                return false;
            o->capture = true;
            o->videoDevice = static_cast<int32_t>(v);
            o->audioDevice = static_cast<int32_t>(a);
        } else if (arg == "--duration") {
            if (!parseNumber(value, &o->duration))
                return false;
        } else if (arg == "--size") {
            if (sscanf(value, "%dx%d", &o->width, &o->height) != 2 || o->width <= 0 || o->height <= 0)
                return false;
        } else if (arg == "--ov") {
            o->videoOut = value;
        } else if (arg == "--oa") {
            o->audioOut = value;
        } else {
            return false;
        }
    }
    return o->capture ? o->input.empty() && (o->videoDevice >= 0 || o->audioDevice >= 0) : !o->input.empty();
}

/* The end of one stream's chain: writes the raw data and counts. */
class DumpSink : public IFK_OutputStream
{
public:
    explicit DumpSink(const std::string& path) : m_path(path) {}
    ~DumpSink() override
    {
        if (m_file)
            fclose(m_file);
        FK_SafeRelease(m_format);
    }

    OS_Error QueryInterface(const FK_GUID& iid, void** out) override
    {
        if (FK_IsEqualGUID(iid, IID_IUnknown) || FK_IsEqualGUID(iid, IID_IFK_OutputStream) ||
            FK_IsEqualGUID(iid, IID_IFK_GraphElement)) {
            AddRef();
            *out = static_cast<IFK_OutputStream*>(this);
            return 0;
        }
        *out = nullptr;
        return FK_E_NOINTERFACE;
    }
    int32_t AddRef() override { return ++m_refCount; }
    int32_t Release() override
    {
        int32_t n = --m_refCount;
        if (n == 0)
            delete this;
        return n;
    }
    OS_Error GetInfo(IFK_Properties* info) override
    {
        OS_Error err = info->setString("filterName", "srcdumpSink");
        return err ? err : info->setString("filterDescription", "Raw file writer");
    }
    OS_Error Start(int32_t) override
    {
        if (!m_path.empty() && !m_file) {
            m_file = fopen(m_path.c_str(), "wb");
            if (!m_file)
                return OS_ERR_OPEN_FOR_WRITING;
        }
        return 0;
    }
    OS_Error Stop() override
    {
        if (m_file && fflush(m_file) != 0)
            m_writeError = OS_ERR_IO;
        return 0;
    }
    OS_Error WriteFormat(IFK_MediaType* format) override
    {
        void* itf = nullptr;
        if (format->QueryInterface(IID_IFK_VideoMediaType, &itf) == 0 && itf) {
            IFK_VideoMediaType* v = static_cast<IFK_VideoMediaType*>(itf);
            m_video = true;
            m_width = v->getWidth();
            m_height = v->getHeight();
            m_pixelFormat = v->getPixelFormat();
            m_stride = v->getStride();
            m_planeHeight = v->getPlaneHeight();
            m_rate = v->getFrameRate();
            v->Release();
            if (m_pixelFormat != FK_PIXEL_YUV420 && m_pixelFormat != FK_PIXEL_RGB24)
                return FK_ERR_PIXEL_FORMAT;
            if (m_width <= 0 || m_height <= 0)
                return FK_ERR_FORMAT_NOT_ACCEPTED;
        } else if (format->QueryInterface(IID_IFK_AudioMediaType, &itf) == 0 && itf) {
            IFK_AudioMediaType* a = static_cast<IFK_AudioMediaType*>(itf);
            m_video = false;
            m_sampleRate = a->getSampleRate();
            m_channels = a->getChannels();
            m_sampleFormat = a->getSampleFormat();
            a->Release();
            if (m_sampleFormat != FK_SAMPLE_FLOAT && m_sampleFormat != FK_SAMPLE_S16 && m_sampleFormat != FK_SAMPLE_U8)
                return FK_ERR_SAMPLE_FORMAT;
            if (m_channels <= 0)
                return FK_ERR_FORMAT_NOT_ACCEPTED;
        } else if (format->QueryInterface(IID_IFK_StreamMediaType, &itf) == 0 && itf) {
            IFK_StreamMediaType* c = static_cast<IFK_StreamMediaType*>(itf);
            m_compressed = true;
            m_streamType = c->getStreamType();
            m_objectType = c->getObjectType();
            m_timeScale = c->getTimeScale();
            c->Release();
        } else {
            return FK_ERR_FORMAT_NOT_ACCEPTED;
        }
        format->AddRef();
        FK_SafeRelease(m_format);
        m_format = format;
        return 0;
    }
    OS_Error WriteSample(IFK_MediaSample* sample) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_lastActivity.store(OS_GetCurrentTime());
        if (sample->testFlags(FK_SAMPLE_END_OF_STREAM)) {
            m_ended.store(true);
            return 0;
        }
        const int64_t t = sample->getTime();
        if (m_count == 0)
            m_first = t;
        m_last = t;
        m_count++;
        const uint8_t* data = static_cast<const uint8_t*>(sample->getData());
        const uint32_t size = sample->getSize();
        OS_Error err = 0;
        if (m_compressed)
            err = write(data, size);
        else if (m_video)
            err = writePicture(data, size);
        else {
            const uint32_t bytes = m_sampleFormat == FK_SAMPLE_FLOAT ? 4 : m_sampleFormat == FK_SAMPLE_S16 ? 2 : 1;
            m_samples += size / bytes / static_cast<uint32_t>(m_channels);
            err = write(data, size);
        }
        if (err != 0 && m_writeError == 0)
            m_writeError = err;
        return err;
    }

    bool ended() const { return m_ended.load(); }
    int64_t lastActivity() const { return m_lastActivity.load(); }
    OS_Error writeError() const { return m_writeError; }
    void report() const
    {
        if (m_compressed)
            printf("compressed st=%d oti=%d ts=%u units=%" PRId64 " first=%" PRId64 " last=%" PRId64 "\n", m_streamType,
                   m_objectType, m_timeScale, m_count, m_first, m_last);
        else if (m_video)
            printf("video %dx%d pf=%d stride=%d fps=%.2f frames=%" PRId64 " first=%" PRId64 " last=%" PRId64 "\n",
                   m_width, m_height, m_pixelFormat, m_stride, m_rate, m_count, m_first, m_last);
        else
            printf("audio %dHz ch=%d fmt=%d samples=%" PRId64 " first=%" PRId64 " last=%" PRId64 "\n", m_sampleRate,
                   m_channels, m_sampleFormat, m_samples, m_first, m_last);
    }

private:
    OS_Error write(const uint8_t* data, size_t bytes)
    {
        if (!m_file || bytes == 0)
            return 0;
        return fwrite(data, 1, bytes, m_file) == bytes ? 0 : OS_ERR_IO;
    }

    OS_Error writePicture(const uint8_t* data, uint32_t size)
    {
        if (!data)
            return OS_ERR_NULL_POINTER;
        const int64_t w = m_width, h = m_height;
        const int64_t stride = m_stride < 0 ? -static_cast<int64_t>(m_stride) : m_stride;
        if (m_pixelFormat == FK_PIXEL_YUV420) {
            const int64_t rows = m_planeHeight > 0 ? m_planeHeight : h;
            if (stride < w || rows < h || stride * rows * 3 / 2 > size)
                return OS_ERR_INDEX_OUT_OF_BOUND;
            for (int64_t r = 0; r < h; ++r)
                if (OS_Error e = write(data + r * stride, static_cast<size_t>(w)))
                    return e;
            const uint8_t* planes[2] = {data + stride * rows, data + stride * rows * 5 / 4};
            for (const uint8_t* plane : planes)
                for (int64_t r = 0; r < h / 2; ++r)
                    if (OS_Error e = write(plane + r * (stride / 2), static_cast<size_t>(w / 2)))
                        return e;
            return 0;
        }
        /* RGB24: a negative stride means the buffer starts with the last row. */
        if (stride < w * 3 || stride * h > size)
            return OS_ERR_INDEX_OUT_OF_BOUND;
        for (int64_t r = 0; r < h; ++r) {
            const int64_t bufferRow = m_stride < 0 ? h - 1 - r : r;
            if (OS_Error e = write(data + bufferRow * stride, static_cast<size_t>(w * 3)))
                return e;
        }
        return 0;
    }

    std::atomic<int32_t> m_refCount{0};
    std::string m_path;
    FILE* m_file = nullptr;
    IFK_MediaType* m_format = nullptr;
    std::mutex m_mutex; /* guards the counters and the file */
    std::atomic<bool> m_ended{false};
    std::atomic<int64_t> m_lastActivity{0};
    OS_Error m_writeError = 0;
    bool m_video = false;
    bool m_compressed = false;
    int32_t m_streamType = 0, m_objectType = 0;
    uint32_t m_timeScale = 0;
    int32_t m_width = 0, m_height = 0, m_pixelFormat = 0, m_stride = 0, m_planeHeight = 0;
    double m_rate = 0;
    int32_t m_sampleRate = 0, m_channels = 0, m_sampleFormat = 0;
    int64_t m_count = 0, m_samples = 0, m_first = 0, m_last = 0;
};

/* A transform's bag: its type and the settings typed as the table says. */
OS_Error makeTransformBag(IFK_ComponentFactory* factory, const TransformSpec& spec, IFK_Properties** out)
{
    void* object = nullptr;
    OS_Error err = factory->createInstance(CLSID_CFK_Properties, &object);
    if (err != 0)
        return err;
    IFK_Properties* bag = static_cast<IFK_Properties*>(static_cast<IFK_Unknown*>(object));
    err = bag->setString("transformType", spec.type.c_str());
    const TX_FilterInfo* info = TX_FindFilterInfo(spec.type.c_str());
    for (const auto& kv : spec.settings) {
        if (err != 0)
            break;
        const TX_FilterSetting* setting = nullptr;
        for (int i = 0; info && i < info->settingCount; ++i)
            if (strcasecmp(info->settings[i].key, kv.first.c_str()) == 0)
                setting = &info->settings[i];
        const char* key = kv.first.c_str();
        const char* value = kv.second.c_str();
        char* end = nullptr;
        switch (setting ? setting->kind : TX_SETTING_STRING) {
        case TX_SETTING_INT: {
            const long v = strtol(value, &end, 10);
            err = (end == value || *end) ? OS_ERR_BAD_PARAMETER : bag->setInt(key, static_cast<int32_t>(v));
            break;
        }
        case TX_SETTING_BOOL:
            err = bag->setBool(key, strcasecmp(value, "true") == 0 || strcmp(value, "1") == 0);
            break;
        case TX_SETTING_DOUBLE: {
            const double v = strtod(value, &end);
            err = (end == value || *end) ? OS_ERR_BAD_PARAMETER : bag->setDouble(key, v);
            break;
        }
        case TX_SETTING_POINTER:
            err = OS_ERR_BAD_PARAMETER;
            break;
        default:
            err = bag->setString(key, value);
            break;
        }
    }
    if (err != 0) {
        bag->Release();
        return err;
    }
    *out = bag;
    return 0;
}

/* A device's format as the session sets it: the asked size, else the
 * device's own; RGB24 or planar 4:2:0, whichever the device gives. */
OS_Error prepareVideo(ICAP_DeviceStream* device, int32_t width, int32_t height)
{
    IFK_MediaType* format = nullptr;
    OS_Error err = device->GetFormat(&format);
    if (err != 0)
        return err;
    void* itf = nullptr;
    err = format->QueryInterface(IID_IFK_VideoMediaType, &itf);
    format->Release();
    if (err != 0)
        return err;
    IFK_VideoMediaType* video = static_cast<IFK_VideoMediaType*>(itf);
    bool changed = false;
    if (video->getFrameRate() < 0.1) {
        video->setFrameRate(25.0);
        changed = true;
    }
    if (width > 0 && (width != video->getWidth() || height != video->getHeight())) {
        video->setWidth(width);
        video->setHeight(height);
        changed = true;
    }
    const int32_t pf = video->getPixelFormat();
    if (pf != FK_PIXEL_RGB24 && pf != FK_PIXEL_YUV420) {
        video->setPixelFormat(FK_PIXEL_RGB24);
        changed = true;
    }
    if (changed)
        err = device->SetFormat(video);
    video->Release();
    if (err != 0)
        return err;
    /* A device without RGB24 is asked for planar 4:2:0. */
    format = nullptr;
    if ((err = device->GetFormat(&format)) != 0)
        return err;
    err = format->QueryInterface(IID_IFK_VideoMediaType, &itf);
    format->Release();
    if (err != 0)
        return err;
    video = static_cast<IFK_VideoMediaType*>(itf);
    if (video->getPixelFormat() != FK_PIXEL_RGB24 && video->getPixelFormat() != FK_PIXEL_YUV420) {
        video->setPixelFormat(FK_PIXEL_YUV420);
        err = device->SetFormat(video);
    }
    video->Release();
    return err;
}

/* The source component made from the bag (released here), as the asked
 * interface with one reference; any failure ends the program. */
template <class T>
T* createSource(IFK_ComponentFactory* factory, const FK_GUID& clsid, IFK_Properties* bag, const FK_GUID& iid)
{
    void* object = nullptr;
    OS_Error err = factory->createComponent(clsid, bag, &object);
    bag->Release();
    if (err != 0)
        fail("create source", err);
    IFK_Unknown* component = static_cast<IFK_Unknown*>(object);
    object = nullptr;
    err = component->QueryInterface(iid, &object);
    component->Release();
    if (err != 0)
        fail("create source", err);
    return static_cast<T*>(object);
}

int runCapture(const Options& options, IFK_ComponentFactory* factory)
{
    struct sigaction action = {};
    action.sa_handler = requestStop;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    void* object = nullptr;
    OS_Error err = factory->createInstance(CLSID_CFK_Properties, &object);
    if (err != 0)
        fail("create properties", err);
    IFK_Properties* bag = static_cast<IFK_Properties*>(static_cast<IFK_Unknown*>(object));
    ICAP_CaptureSource* source = createSource<ICAP_CaptureSource>(factory, CLSID_CAP_CaptureSource, bag,
                                                                  IID_ICAP_CaptureSource);

    object = nullptr;
    if ((err = factory->createInstance(CLSID_CFK_FilterGraph, &object)) != 0)
        fail("create graph", err);
    IFK_FilterGraph* graph = static_cast<IFK_FilterGraph*>(static_cast<IFK_Unknown*>(object));
    object = nullptr;
    if ((err = factory->createInstance(CLSID_CFK_SamplePool, &object)) != 0)
        fail("create pool", err);
    IFK_SamplePool* pool = static_cast<IFK_SamplePool*>(static_cast<IFK_Unknown*>(object));

    std::vector<ICAP_DeviceStream*> devices;
    std::vector<DumpSink*> sinks;
    const struct
    {
        int32_t kind, index;
        const std::string& out;
    } wanted[] = {{CAP_DEVICE_VIDEO, options.videoDevice, options.videoOut},
                  {CAP_DEVICE_AUDIO, options.audioDevice, options.audioOut}};
    for (const auto& w : wanted) {
        if (w.index < 0)
            continue;
        ICAP_DeviceStream* device = nullptr;
        err = source->createStream(w.kind, w.index, &device);
        if (err != 0)
            fail(w.kind == CAP_DEVICE_VIDEO ? "open video device" : "open audio device", err);
        device->SetAllocator(pool);
        device->setDuration(options.duration);
        if (w.kind == CAP_DEVICE_VIDEO && (err = prepareVideo(device, options.width, options.height)) != 0)
            fail("video format", err);
        DumpSink* sink = new DumpSink(w.out);
        sink->AddRef();
        if ((err = graph->connect(device, sink)) != 0)
            fail("connect", err);
        devices.push_back(device);
        sinks.push_back(sink);
    }
    {
        CAP_SourceAdapter* asSource = new CAP_SourceAdapter(source);
        graph->setSource(asSource);
        asSource->Release();
    }
    if ((err = graph->start(FK_PASS_SINGLE)) != 0)
        fail("start", err);
    for (;;) {
        bool allEnded = true;
        for (DumpSink* s : sinks)
            allEnded = allEnded && s->ended();
        if (allEnded || g_stopRequested)
            break;
        OS_Sleep(10);
    }
    err = graph->stop();
    if (err != 0 && err != FK_ERR_WRONG_STATE)
        fail("stop", err);
    for (DumpSink* s : sinks)
        if (s->writeError() != 0)
            fail("write", s->writeError());
    for (DumpSink* s : sinks)
        s->report();
    printf("srcdump: done\n");
    fflush(stdout);
    graph->removeAll();
    graph->setSource(nullptr);
    graph->Release();
    for (DumpSink* s : sinks)
        s->Release();
    for (ICAP_DeviceStream* d : devices)
        d->Release();
    source->Release();
    pool->Release();
    factory->Release();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parseOptions(argc, argv, &options)) {
        usage();
        fail("arguments", OS_ERR_BAD_PARAMETER);
    }

    /* The components the engine registers; transform libraries add their
     * registrations here as they are built. */
    OS_Error err = FI_RegisterFileSources();
    if (err != 0)
        fail("register", err);
    FK_RegisterDirectShow3FileSource(createDirectShow3FileSource);
    TX_RegisterTransforms();
    CAP_RegisterCaptureSource();

    IFK_FactoryHandle* handle = FK_CreateComponentFactory();
    if (!handle)
        fail("create factory", OS_ERR_OUT_OF_MEMORY);
    void* object = nullptr;
    err = handle->QueryInterface(IID_IFK_ComponentFactory, &object);
    handle->Release();
    if (err != 0)
        fail("create factory", err);
    IFK_ComponentFactory* factory = static_cast<IFK_ComponentFactory*>(object);
    if (options.capture)
        return runCapture(options, factory);

    object = nullptr;
    err = factory->createInstance(CLSID_CFK_Properties, &object);
    if (err != 0)
        fail("create properties", err);
    IFK_Properties* bag = static_cast<IFK_Properties*>(static_cast<IFK_Unknown*>(object));
    bag->setString("fileName", options.input.c_str());
    bag->setString("importLibrary", options.importLibrary.c_str());
    bag->setDouble("startTime", options.start);
    bag->setDouble("stopTime", options.stop);

    IFK_Source* source = createSource<IFK_Source>(factory, CLSID_FileSource, bag, IID_IFK_Source);

    object = nullptr;
    err = factory->createInstance(CLSID_CFK_FilterGraph, &object);
    if (err != 0)
        fail("create graph", err);
    IFK_FilterGraph* graph = static_cast<IFK_FilterGraph*>(static_cast<IFK_Unknown*>(object));
    object = nullptr;
    err = factory->createInstance(CLSID_CFK_SamplePool, &object);
    if (err != 0)
        fail("create pool", err);
    IFK_SamplePool* pool = static_cast<IFK_SamplePool*>(static_cast<IFK_Unknown*>(object));

    /* Decoded streams are counted by kind 0; sources of compressed units
     * (kind 3) only by their own kind. */
    int32_t streamKind = FK_STREAM_ANY;
    int32_t streamCount = 0;
    source->GetStreamCount(FK_STREAM_ANY, &streamCount);
    if (streamCount == 0) {
        streamKind = FK_MEDIA_STREAM;
        source->GetStreamCount(streamKind, &streamCount);
    }
    std::vector<DumpSink*> sinks;
    for (int32_t i = 0; i < streamCount; ++i) {
        IFK_SourceStream* stream = nullptr;
        err = source->GetStream(streamKind, static_cast<uint32_t>(i), &stream);
        if (err != 0)
            fail("get stream", err);
        IFK_MediaType* format = nullptr;
        err = stream->GetFormat(&format);
        if (err != 0)
            fail("get format", err);
        bool video = format->getKind() == FK_MEDIA_VIDEO;
        void* streamType = nullptr;
        if (format->QueryInterface(IID_IFK_StreamMediaType, &streamType) == 0 && streamType) {
            video = static_cast<IFK_StreamMediaType*>(streamType)->getStreamType() == 4;
            static_cast<IFK_StreamMediaType*>(streamType)->Release();
        }
        format->Release();

        IFK_Unknown* upstream = stream;
        std::vector<IFK_Unknown*> held;
        for (const TransformSpec& spec : video ? options.video : options.audio) {
            IFK_Properties* transformBag = nullptr;
            err = makeTransformBag(factory, spec, &transformBag);
            if (err != 0)
                fail("transform settings", err);
            object = nullptr;
            err = factory->createComponent(CLSID_Transform, transformBag, &object);
            transformBag->Release();
            if (err != 0)
                fail("create transform", err);
            IFK_Unknown* transform = static_cast<IFK_Unknown*>(object);
            void* filter = nullptr;
            if (transform->QueryInterface(IID_IFK_Filter, &filter) == 0 && filter) {
                static_cast<IFK_Filter*>(filter)->SetAllocator(pool);
                static_cast<IFK_Filter*>(filter)->Release();
            }
            err = graph->connect(upstream, transform);
            if (err != 0)
                fail("connect", err);
            held.push_back(transform);
            upstream = transform;
        }
        DumpSink* sink = new DumpSink(video ? options.videoOut : options.audioOut);
        sink->AddRef();
        err = graph->connect(upstream, sink);
        if (err != 0)
            fail("connect", err);
        sinks.push_back(sink);
        for (IFK_Unknown* t : held)
            t->Release();
        stream->Release();
    }
    graph->setSource(source);

    err = graph->start(FK_PASS_SINGLE);
    if (err != 0)
        fail("start", err);
    const int64_t started = OS_GetCurrentTime();
    for (;;) {
        bool allEnded = true;
        int64_t latest = started;
        for (DumpSink* s : sinks) {
            allEnded = allEnded && s->ended();
            latest = s->lastActivity() > latest ? s->lastActivity() : latest;
        }
        if (allEnded)
            break;
        if (OS_GetCurrentTime() - latest > kStallMilliseconds) {
            graph->stop();
            fail("run", OS_ERR_TIMEOUT);
        }
        OS_Sleep(10);
    }
    err = graph->stop();
    if (err != 0)
        fail("stop", err);
    for (DumpSink* s : sinks)
        if (s->writeError() != 0)
            fail("write", s->writeError());

    for (DumpSink* s : sinks)
        s->report();
    printf("srcdump: done\n");
    graph->removeAll();
    graph->setSource(nullptr);
    graph->Release();
    for (DumpSink* s : sinks)
        s->Release();
    source->Release();
    pool->Release();
    factory->Release();
    return 0;
}
