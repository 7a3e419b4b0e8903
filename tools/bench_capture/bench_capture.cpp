// Capture benchmarks at 720x576: the picture copy of the capture engine
// (the per-buffer copy into its own buffer, then the conversion to 24-bit
// RGB that copyVideoFrame makes) for each pixel code a device delivers, and
// DV decoding through the stand-in's DV video decoder at each display
// resolution.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "CAP_Engine.h"
#include "DS_Capture.h"
#include "ICAP_Engine.h"

namespace {

constexpr int kWidth = 720;
constexpr int kHeight = 576;

std::vector<uint8_t> pattern(size_t bytes)
{
    std::vector<uint8_t> v(bytes);
    uint32_t x = 12345;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return v;
}

size_t frameBytes(int32_t code)
{
    switch (code) {
    case CAP_PIXEL_RGB24: return static_cast<size_t>(kWidth) * 3 * kHeight;
    case CAP_PIXEL_RGB32: return static_cast<size_t>(kWidth) * 4 * kHeight;
    case CAP_PIXEL_YUY2: return static_cast<size_t>(kWidth) * 2 * kHeight;
    default: return static_cast<size_t>(kWidth) * kHeight * 3 / 2;
    }
}

void BM_CopyVideoFrame(benchmark::State& state)
{
    const int32_t code = static_cast<int32_t>(state.range(0));
    const std::vector<uint8_t> driver = pattern(frameBytes(code));
    std::vector<uint8_t> copy(driver.size());
    std::vector<uint8_t> out(static_cast<size_t>(kWidth) * 3 * kHeight);
    std::vector<uint8_t> scratch;
    for (auto _ : state) {
        memcpy(copy.data(), driver.data(), driver.size());
        const OS_Error err = CAP_ConvertVideoFrame(copy.data(), static_cast<int32_t>(copy.size()), kWidth, kHeight,
                                                   code, out.data(), static_cast<int32_t>(out.size()), 24,
                                                   kWidth * 3, &scratch);
        if (err != 0) {
            state.SkipWithError("conversion refused");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(code == CAP_PIXEL_RGB24   ? "RGB24"
                   : code == CAP_PIXEL_RGB32 ? "RGB32"
                   : code == CAP_PIXEL_I420  ? "I420"
                                             : "YUY2");
}
BENCHMARK(BM_CopyVideoFrame)
    ->Arg(CAP_PIXEL_RGB24)
    ->Arg(CAP_PIXEL_RGB32)
    ->Arg(CAP_PIXEL_I420)
    ->Arg(CAP_PIXEL_YUY2)
    ->Unit(benchmark::kMillisecond);

/* PAL DV frames of a clip ffmpeg makes once per run. */
const std::vector<std::vector<uint8_t>>& dvFrames()
{
    static const std::vector<std::vector<uint8_t>> frames = [] {
        std::vector<std::vector<uint8_t>> out;
        const std::string path = "/tmp/bench_capture_" + std::to_string(getpid()) + ".dv";
        const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -t 2 -target pal-dv -an " +
                                 path;
        if (system(make.c_str()) != 0)
            return out;
        FILE* f = fopen(path.c_str(), "rb");
        if (f) {
            std::vector<uint8_t> frame(144000);
            while (fread(frame.data(), 1, frame.size(), f) == frame.size())
                out.push_back(frame);
            fclose(f);
        }
        unlink(path.c_str());
        return out;
    }();
    return frames;
}

/* Hands DV frames to whatever is connected to its pin. */
class DvFeeder : public ds::DS_Filter
{
public:
    class Pin : public ds::DS_OutputPin
    {
    public:
        explicit Pin(DvFeeder* f) : ds::DS_OutputPin(f, "DV Out") {}
        std::vector<ds::AM_MEDIA_TYPE> mediaTypes() override
        {
            ds::AM_MEDIA_TYPE t{};
            t.majortype = ds::MEDIATYPE_Video;
            t.subtype = ds::MEDIASUBTYPE_dvsd;
            t.bFixedSizeSamples = 1;
            t.lSampleSize = 144000;
            t.formattype = ds::FORMAT_None;
            return {t};
        }
    };
    DvFeeder() : ds::DS_Filter("DV feeder")
    {
        m_pin = new Pin(this);
        addPin(m_pin);
    }
    Pin* pin() { return m_pin; }

private:
    Pin* m_pin;
};

/* Counts the decoded pictures. */
class PictureSink : public ds::DS_Filter
{
public:
    class Pin : public ds::DS_InputPin
    {
    public:
        explicit Pin(PictureSink* f) : ds::DS_InputPin(f, "In"), m_sink(f) {}
        ds::HRESULT QueryAccept(const ds::AM_MEDIA_TYPE* mt) override
        {
            return mt && mt->subtype == ds::MEDIASUBTYPE_RGB24 ? ds::S_OK : ds::S_FALSE;
        }
        ds::HRESULT Receive(ds::DS_MediaSample* s) override
        {
            m_sink->pictures++;
            m_sink->bytes = s->GetActualDataLength();
            return ds::S_OK;
        }

    private:
        PictureSink* m_sink;
    };
    PictureSink() : ds::DS_Filter("Picture sink")
    {
        m_pin = new Pin(this);
        addPin(m_pin);
    }
    Pin* pin() { return m_pin; }
    std::atomic<long> pictures{0};
    std::atomic<long> bytes{0};

private:
    Pin* m_pin;
};

void BM_DecodeDv(benchmark::State& state)
{
    const int display = static_cast<int>(state.range(0));
    const auto& frames = dvFrames();
    if (frames.empty()) {
        state.SkipWithError("no DV clip (ffmpeg)");
        return;
    }
    ds::DS_Graph* graph = new ds::DS_Graph();
    DvFeeder* feeder = new DvFeeder();
    PictureSink* sink = new PictureSink();
    ds::DS_Filter* decoder = nullptr;
    if (ds::DS_CreateFilterByClsid(ds::CLSID_DVVideoCodec, &decoder) != ds::S_OK || !decoder) {
        state.SkipWithError("no DV decoder");
        return;
    }
    graph->AddFilter(feeder, "DV feeder");
    graph->AddFilter(decoder, "DV Decoder");
    graph->AddFilter(sink, "Picture sink");
    ds::DS_Pin* decoderIn = decoder->findPin(ds::PINDIR_INPUT);
    ds::DS_Pin* decoderOut = decoder->findPin(ds::PINDIR_OUTPUT);
    ds::AM_MEDIA_TYPE rgb{};
    rgb.majortype = ds::MEDIATYPE_Video;
    rgb.subtype = ds::MEDIASUBTYPE_RGB24;
    bool ok = graph->ConnectDirect(feeder->pin(), decoderIn, nullptr) == ds::S_OK &&
              graph->ConnectDirect(decoderOut, sink->pin(), &rgb) == ds::S_OK;
    void* itf = nullptr;
    ok = ok && decoder->QueryInterface(ds::IID_IIPDVDec, &itf) == ds::S_OK && itf &&
         static_cast<ds::IIPDVDec*>(itf)->put_IPDisplay(display) == ds::S_OK;
    if (!ok) {
        state.SkipWithError("the DV decoder cannot be connected");
    } else {
        size_t i = 0;
        for (auto _ : state) {
            ds::DS_MediaSample* sample = new ds::DS_MediaSample(frames[i].size());
            memcpy(sample->buffer().data(), frames[i].data(), frames[i].size());
            sample->SetActualDataLength(static_cast<long>(frames[i].size()));
            feeder->pin()->Deliver(sample);
            sample->Release();
            i = (i + 1) % frames.size();
        }
        state.SetItemsProcessed(state.iterations());
        if (sink->pictures.load() != static_cast<long>(state.iterations()))
            state.SkipWithError("pictures were lost");
        const long bytes = sink->bytes.load();
        state.SetLabel(display == ds::DVRESOLUTION_FULL      ? "full " + std::to_string(bytes) + " bytes"
                       : display == ds::DVRESOLUTION_HALF    ? "half " + std::to_string(bytes) + " bytes"
                       : display == ds::DVRESOLUTION_QUARTER ? "quarter " + std::to_string(bytes) + " bytes"
                                                             : "DC " + std::to_string(bytes) + " bytes");
    }
    if (decoderIn)
        decoderIn->Release();
    if (decoderOut)
        decoderOut->Release();
    graph->RemoveFilter(feeder);
    graph->RemoveFilter(decoder);
    graph->RemoveFilter(sink);
    feeder->Release();
    sink->Release();
    decoder->Release();
    graph->Release();
}
BENCHMARK(BM_DecodeDv)
    ->Arg(ds::DVRESOLUTION_FULL)
    ->Arg(ds::DVRESOLUTION_HALF)
    ->Arg(ds::DVRESOLUTION_QUARTER)
    ->Arg(ds::DVRESOLUTION_DC)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
