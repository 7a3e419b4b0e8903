/* encfilt: runs one encoder filter over a WAV file or raw I420 pictures and
 * writes the access units it emits.
 *
 *   encfilt --filter TYPE [--set KEY=VALUE]... [--passes 1|2] [--size WxH]
 *           [--buffer WxH] [--fps F] [-v] IN OUT
 *
 * Exit 0; 1 for usage or bad input; 2 when a filter call fails. */
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CFK_MediaSample.h"
#include "CFK_Properties.h"
#include "ENC_Registration.h"
#include "FK_ComponentRegistry.h"
#include "IFK_ComponentFactory.h"
#include "IFK_EncoderStatistics.h"
#include "OS_Error.h"

namespace {

struct Options
{
    std::string type;
    std::vector<std::pair<std::string, std::string>> sets;
    int passes = 1;
    int width = 0, height = 0, bufferWidth = 0, bufferHeight = 0;
    double fps = 15.0;
    bool verbose = false;
    std::string in, out;
};

int usage(const char* why)
{
    std::fprintf(stderr,
                 "encfilt: %s\nusage: encfilt --filter TYPE [--set KEY=VALUE]... [--passes 1|2] [--size WxH] "
                 "[--buffer WxH] [--fps F] [-v] IN OUT\n",
                 why);
    return 1;
}

bool parseSize(const char* text, int* w, int* h)
{
    char x = 0;
    return std::sscanf(text, "%d%c%d", w, &x, h) == 3 && (x == 'x' || x == 'X') && *w > 0 && *h > 0;
}

bool endsWith(const std::string& s, const char* suffix)
{
    size_t n = std::strlen(suffix);
    return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

int failed(const char* call, OS_Error code)
{
    std::fprintf(stderr, "encfilt: %s returned %u: %s\n", call, static_cast<unsigned>(code), OS_ErrorToString(code));
    return 2;
}

struct Wav
{
    int rate = 0, channels = 0;
    std::vector<int16_t> samples;
};

/* Holds one reference and gives it back when main returns, on every path. */
template <class T> struct Held {
    T* p = nullptr;
    Held() = default;
    explicit Held(T* q) : p(q) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held()
    {
        if (p)
            p->Release();
    }
    T* operator->() const { return p; }
    T* get() const { return p; }
};

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

/* 16-bit PCM only; false with a message for anything else. */
bool readWav(const std::vector<uint8_t>& bytes, Wav* wav, std::string* why)
{
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) || std::memcmp(bytes.data() + 8, "WAVE", 4)) {
        *why = "not a RIFF WAVE file";
        return false;
    }
    size_t at = 12;
    bool haveFormat = false;
    while (at + 8 <= bytes.size()) {
        uint32_t size = le32(&bytes[at + 4]);
        const uint8_t* body = &bytes[at + 8];
        size_t available = bytes.size() - at - 8;
        if (!std::memcmp(&bytes[at], "fmt ", 4)) {
            if (size < 16 || available < 16) {
                *why = "short fmt chunk";
                return false;
            }
            uint16_t tag = le16(body);
            wav->channels = le16(body + 2);
            wav->rate = static_cast<int>(le32(body + 4));
            uint16_t bits = le16(body + 14);
            if ((tag != 1 && tag != 0xFFFE) || bits != 16 || wav->channels < 1 || wav->rate < 1) {
                *why = "only 16-bit PCM is read";
                return false;
            }
            haveFormat = true;
        } else if (!std::memcmp(&bytes[at], "data", 4)) {
            if (!haveFormat) {
                *why = "data before fmt";
                return false;
            }
            size_t n = std::min<size_t>(size, available) / 2;
            wav->samples.resize(n);
            for (size_t i = 0; i < n; ++i)
                wav->samples[i] = static_cast<int16_t>(le16(body + 2 * i));
            return true;
        }
        at += 8 + size + (size & 1);
    }
    *why = "no data chunk";
    return false;
}

/* Writes each emitted unit to OUT in the stream's storage form. */
class FileWriter : public IFK_SampleReceiver
{
public:
    FileWriter(FILE* file, int oti, const std::vector<uint8_t>& dsi, bool verbose)
        : m_file(file), m_oti(oti), m_dsi(dsi), m_verbose(verbose)
    {
        if (oti == 199)
            std::fwrite("#!AMR\n", 1, 6, file);
        else if (oti == 200)
            std::fwrite("#!AMR-WB\n", 1, 9, file);
        else if (oti == 32 && !dsi.empty())
            std::fwrite(dsi.data(), 1, dsi.size(), file); /* MPEG-4 Visual: the headers open the stream */
    }
    OS_Error QueryInterface(const FK_GUID&, void** out) override
    {
        *out = nullptr;
        return FK_E_NOINTERFACE;
    }
    int32_t AddRef() override { return ++m_refs; }
    int32_t Release() override { return --m_refs; }
    OS_Error Receive(IFK_MediaSample* sample) override
    {
        if (sample->testFlags(FK_SAMPLE_END_OF_STREAM))
            return 0;
        uint32_t size = sample->getSize();
        const uint8_t* data = static_cast<const uint8_t*>(sample->getData());
        if (m_verbose)
            std::printf("au %d time=%" PRId64 " cts-dts=%d size=%u sync=%d\n", m_count, sample->getTime(),
                        sample->getAttribute(1), size, sample->testFlags(FK_SAMPLE_SYNC));
        ++m_count;
        if (m_oti == 64 && m_dsi.size() >= 2)
            writeAdtsHeader(size);
        if (size && data && std::fwrite(data, 1, size, m_file) != size)
            return OS_ERR_IO;
        return 0;
    }

private:
    /* ADTS fixed and variable header (ISO/IEC 13818-7, 7 bytes, no CRC) from
     * the AudioSpecificConfig's object type, frequency index and channels. */
    void writeAdtsHeader(uint32_t size)
    {
        int objectType = m_dsi[0] >> 3;
        int frequency = ((m_dsi[0] & 7) << 1) | (m_dsi[1] >> 7);
        int channels = (m_dsi[1] >> 3) & 15;
        uint32_t length = size + 7;
        uint8_t h[7];
        h[0] = 0xFF;
        h[1] = 0xF1;
        h[2] = static_cast<uint8_t>(((objectType - 1) & 3) << 6 | (frequency & 15) << 2 | (channels >> 2 & 1));
        h[3] = static_cast<uint8_t>((channels & 3) << 6 | (length >> 11 & 3));
        h[4] = static_cast<uint8_t>(length >> 3);
        h[5] = static_cast<uint8_t>((length & 7) << 5 | 0x1F);
        h[6] = 0xFC;
        std::fwrite(h, 1, 7, m_file);
    }
    FILE* m_file;
    int m_oti;
    std::vector<uint8_t> m_dsi;
    bool m_verbose;
    int m_count = 0;
    int32_t m_refs = 0;
};

} // namespace

int main(int argc, char** argv)
{
    Options o;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                usage((std::string(name) + " needs a value").c_str());
                std::exit(1);
            }
            return argv[++i];
        };
        if (a == "--filter") {
            o.type = next("--filter");
        } else if (a == "--set") {
            std::string kv = next("--set");
            size_t eq = kv.find('=');
            if (eq == std::string::npos || eq == 0)
                return usage("--set needs KEY=VALUE");
            o.sets.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
        } else if (a == "--passes") {
            o.passes = std::atoi(next("--passes"));
            if (o.passes != 1 && o.passes != 2)
                return usage("--passes is 1 or 2");
        } else if (a == "--size") {
            if (!parseSize(next("--size"), &o.width, &o.height))
                return usage("--size is WxH");
        } else if (a == "--buffer") {
            if (!parseSize(next("--buffer"), &o.bufferWidth, &o.bufferHeight))
                return usage("--buffer is WxH");
        } else if (a == "--fps") {
            o.fps = std::atof(next("--fps"));
            if (!(o.fps > 0.0))
                return usage("--fps must be positive");
        } else if (a == "-v") {
            o.verbose = true;
        } else if (!a.empty() && a[0] == '-' && a.size() > 1) {
            return usage(("unknown option " + a).c_str());
        } else {
            positional.push_back(a);
        }
    }
    if (o.type.empty() || positional.size() != 2)
        return usage("--filter, IN and OUT are required");
    o.in = positional[0];
    o.out = positional[1];

    FILE* in = std::fopen(o.in.c_str(), "rb");
    if (!in) {
        std::fprintf(stderr, "encfilt: cannot open %s\n", o.in.c_str());
        return 1;
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(in);

    bool audio = endsWith(o.in, ".wav");
    Wav wav;
    if (audio) {
        std::string why;
        if (!readWav(bytes, &wav, &why)) {
            std::fprintf(stderr, "encfilt: %s: %s\n", o.in.c_str(), why.c_str());
            return 1;
        }
    } else {
        if (o.width == 0)
            return usage("--size is needed for raw pictures");
        if (o.bufferWidth == 0) {
            o.bufferWidth = o.width;
            o.bufferHeight = o.height;
        }
        if (o.bufferWidth < o.width || o.bufferHeight < o.height)
            return usage("--buffer must hold --size");
    }

    ENC_RegisterEncoderFilters();
    IFK_FactoryHandle* handle = FK_CreateComponentFactory();
    void* f = nullptr;
    handle->QueryInterface(IID_IFK_ComponentFactory, &f);
    handle->Release();
    Held<IFK_ComponentFactory> factory(static_cast<IFK_ComponentFactory*>(f));
    Held<CFK_Properties> bag(new CFK_Properties());
    bag->AddRef();
    bag->setText("transformType", o.type.c_str());
    for (const auto& kv : o.sets)
        bag->setText(kv.first.c_str(), kv.second.c_str());

    void* made = nullptr;
    OS_Error err = factory->createComponent(CLSID_Transform, bag.get(), &made);
    if (err != 0)
        return failed("createComponent", err);
    Held<IFK_Filter> filter(static_cast<IFK_Filter*>(made));

    void* t = nullptr;
    if (audio) {
        factory->createInstance(CLSID_CFK_AudioMediaType, &t);
        IFK_AudioMediaType* type = static_cast<IFK_AudioMediaType*>(t);
        type->setTimeScale(static_cast<uint32_t>(wav.rate));
        type->setSampleRate(wav.rate);
        type->setChannels(wav.channels);
        type->setSampleFormat(FK_SAMPLE_FLOAT);
    } else {
        factory->createInstance(CLSID_CFK_VideoMediaType, &t);
        IFK_VideoMediaType* type = static_cast<IFK_VideoMediaType*>(t);
        type->setTimeScale(1000);
        type->setWidth(o.width);
        type->setHeight(o.height);
        type->setStride(o.bufferWidth);
        type->setPlaneHeight(o.bufferHeight);
        type->setFrameRate(o.fps);
        type->setPixelFormat(FK_PIXEL_YUV420);
    }
    Held<IFK_MediaType> input(static_cast<IFK_MediaType*>(t));
    Held<IFK_MediaType> output;
    err = filter->TransformFormat(input.get(), &output.p);
    if (err != 0)
        return failed("TransformFormat", err);
    Held<IFK_StreamMediaType> stream;
    if (output->QueryInterface(IID_IFK_StreamMediaType, reinterpret_cast<void**>(&stream.p)) != 0) {
        std::fprintf(stderr, "encfilt: the filter's output is not a stream format\n");
        return 1;
    }
    const void* dsiData = nullptr;
    uint32_t dsiLength = 0;
    stream->getDecoderInfo(&dsiData, &dsiLength);
    std::vector<uint8_t> dsi(static_cast<const uint8_t*>(dsiData),
                             static_cast<const uint8_t*>(dsiData) + (dsiData ? dsiLength : 0));
    std::string hex;
    for (uint8_t b : dsi) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    int oti = stream->getObjectType();
    std::printf("format timescale=%u streamType=%d oti=%d bufferSizeDB=%u maxBitrate=%u avgBitrate=%u dsi=%s\n",
                stream->getTimeScale(), stream->getStreamType(), oti, stream->getBufferSize(),
                stream->getMaxBitrate(), stream->getAvgBitrate(), hex.c_str());
    std::fflush(stdout);

    std::unique_ptr<FILE, int (*)(FILE*)> outFile(std::fopen(o.out.c_str(), "wb"), std::fclose);
    FILE* out = outFile.get();
    if (!out) {
        std::fprintf(stderr, "encfilt: cannot create %s\n", o.out.c_str());
        return 1;
    }
    /* A raw H.264 stream starts with its parameter sets. */
    if (stream->getStreamType() == 4 && oti == 33 && !dsi.empty())
        std::fwrite(dsi.data(), 1, dsi.size(), out);
    FileWriter writer(out, oti, dsi, o.verbose);
    filter->SetOutput(&writer);
    /* The writer goes before the filter does: detach it on every path. */
    struct Detach {
        IFK_Filter* filter;
        ~Detach() { filter->SetOutput(nullptr); }
    } detach{filter.get()};

    Held<CFK_MediaSample> sample(CFK_MediaSample::Create(0));
    sample->AddRef();
    std::vector<float> block;
    int64_t endTime = 0;
    auto feed = [&]() -> OS_Error {
        if (audio) {
            /* Float samples on the 16-bit scale the graph uses. */
            size_t frames = wav.samples.size() / static_cast<size_t>(wav.channels);
            for (size_t start = 0; start < frames; start += 1024) {
                size_t count = std::min<size_t>(1024, frames - start) * static_cast<size_t>(wav.channels);
                block.assign(wav.samples.begin() + static_cast<std::ptrdiff_t>(start * wav.channels),
                             wav.samples.begin() + static_cast<std::ptrdiff_t>(start * wav.channels + count));
                sample->clearAttributes();
                sample->setData(block.data(), static_cast<uint32_t>(count * 4));
                sample->setTime(static_cast<int64_t>(start));
                OS_Error e = filter->ProcessSample(sample.get());
                if (e != 0)
                    return e;
            }
            endTime = static_cast<int64_t>(frames);
            return 0;
        }
        size_t pictureBytes = static_cast<size_t>(o.width) * o.height * 3 / 2;
        size_t bufferBytes = static_cast<size_t>(o.bufferWidth) * o.bufferHeight * 3 / 2;
        std::vector<uint8_t> picture(bufferBytes, 0);
        size_t pictures = bytes.size() / pictureBytes;
        for (size_t k = 0; k < pictures; ++k) {
            const uint8_t* src = bytes.data() + k * pictureBytes;
            uint8_t* planes[3] = {picture.data(), picture.data() + o.bufferWidth * o.bufferHeight,
                                  picture.data() + o.bufferWidth * o.bufferHeight * 5 / 4};
            for (int p = 0; p < 3; ++p) {
                int w = p ? o.width / 2 : o.width, h = p ? o.height / 2 : o.height;
                int stride = p ? o.bufferWidth / 2 : o.bufferWidth;
                for (int r = 0; r < h; ++r)
                    std::memcpy(planes[p] + static_cast<size_t>(r) * stride, src + static_cast<size_t>(r) * w,
                                static_cast<size_t>(w));
                src += static_cast<size_t>(w) * h;
            }
            sample->clearAttributes();
            sample->setData(picture.data(), static_cast<uint32_t>(bufferBytes));
            sample->setTime(static_cast<int64_t>(k * 1000.0 / o.fps + 0.5));
            OS_Error e = filter->ProcessSample(sample.get());
            if (e != 0)
                return e;
        }
        endTime = static_cast<int64_t>(pictures * 1000.0 / o.fps + 0.5);
        return 0;
    };

    if (o.passes == 2) {
        if ((err = filter->Start(1)) != 0)
            return failed("Start", err);
        if ((err = feed()) != 0)
            return failed("ProcessSample", err);
        filter->Stop();
        err = filter->Start(2);
    } else {
        err = filter->Start(0);
    }
    if (err != 0)
        return failed("Start", err);
    if ((err = feed()) != 0)
        return failed("ProcessSample", err);
    sample->clearAttributes();
    sample->setData(nullptr, 0);
    sample->setTime(endTime);
    sample->setFlags(FK_SAMPLE_END_OF_STREAM, 1);
    if ((err = filter->ProcessSample(sample.get())) != 0)
        return failed("ProcessSample", err);
    filter->Stop();
    if (std::fclose(outFile.release()) != 0) {
        std::fprintf(stderr, "encfilt: cannot write %s\n", o.out.c_str());
        return 1;
    }

    IFK_EncoderStatistics* statistics = nullptr;
    if (filter->QueryInterface(IID_IFK_EncoderStatistics, reinterpret_cast<void**>(&statistics)) == 0) {
        CFK_Properties* values = new CFK_Properties();
        values->AddRef();
        statistics->GetStatistics(values);
        std::string line = "stats";
        int32_t count = 0;
        values->getCount(&count);
        for (int32_t i = 0; i < count; ++i) {
            const char* key = nullptr;
            char text[128];
            uint32_t length = 0;
            if (values->getEntryText(i, sizeof text, &key, text, &length))
                line += std::string(" ") + key + "=" + text;
        }
        std::printf("%s\n", line.c_str());
        values->Release();
        statistics->Release();
    }
    return 0;
}
