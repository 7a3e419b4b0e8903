// Picture conversions (PIC_ConvertRgbToYuv420, PIC_ConvertYuv420ToRgb24) and
// raw YUV source delivery, all at 720x576.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "CFK_Properties.h"
#include "FI_Importer.h"
#include "FI_QuirnFileSource.h"
#include "IFK_ComponentFactory.h"
#include "IFK_Filter.h"
#include "PIC_Conversions.h"

namespace {

constexpr int kWidth = 720;
constexpr int kHeight = 576;
constexpr int kClipFrames = 100;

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

void BM_ConvertRgbToYuv420(benchmark::State& state)
{
    const std::vector<uint8_t> rgb = pattern(kWidth * kHeight * 3);
    std::vector<uint8_t> yuv(kWidth * kHeight * 3 / 2);
    UT_PaddedPicture pic;
    pic.owning = 0;
    pic.width = kWidth;
    pic.height = kHeight;
    pic.pitch = kWidth;
    pic.format = UT_PICTURE_YUV420;
    pic.planeY = yuv.data();
    pic.planeU = yuv.data() + kWidth * kHeight;
    pic.planeV = yuv.data() + kWidth * kHeight * 5 / 4;
    const PIC_RgbPicture src = {rgb.data(), kWidth * 3, kWidth, kHeight, PIC_LAYOUT_BGR};
    for (auto _ : state) {
        PIC_ConvertRgbToYuv420(&pic, &src);
        benchmark::DoNotOptimize(yuv.data());
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConvertRgbToYuv420)->Unit(benchmark::kMillisecond);

void BM_ConvertYuv420ToRgb24(benchmark::State& state)
{
    const std::vector<uint8_t> yuv = pattern(kWidth * kHeight * 3 / 2);
    std::vector<uint8_t> rgb(kWidth * kHeight * 3);
    for (auto _ : state) {
        PIC_ConvertYuv420ToRgb24(yuv.data(), rgb.data(), kWidth, kHeight, kWidth * 3);
        benchmark::DoNotOptimize(rgb.data());
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConvertYuv420ToRgb24)->Unit(benchmark::kMillisecond);

class CountingReceiver : public IFK_SampleReceiver
{
public:
    OS_Error QueryInterface(const FK_GUID&, void** out) override
    {
        *out = nullptr;
        return FK_E_NOINTERFACE;
    }
    int32_t AddRef() override { return ++refs; }
    int32_t Release() override { return --refs; }
    OS_Error Receive(IFK_MediaSample* sample) override
    {
        if (sample->testFlags(FK_SAMPLE_END_OF_STREAM))
            ended.store(true);
        else
            frames++;
        return 0;
    }
    std::atomic<int32_t> refs{1};
    std::atomic<int> frames{0};
    std::atomic<bool> ended{false};
};

/* A 720x576 clip of kClipFrames frames in a temporary folder. */
struct Clip
{
    Clip()
    {
        char pattern[] = "/tmp/bench_pictures.XXXXXX";
        if (!mkdtemp(pattern))
            return;
        folder = pattern;
        header = folder + "/clip.hdr";
        FILE* h = fopen(header.c_str(), "w");
        fprintf(h, "%% Color Format\nYUV420\n%% Image Size (NbRows,NbCols)\n%d %d\n%% Number of Fields\n1\n"
                   "%% Number of Image\n%d\n%% Frame per second\n25\n", kHeight, kWidth, kClipFrames);
        fclose(h);
        const std::vector<uint8_t> frame(kWidth * kHeight * 3 / 2, 128);
        FILE* d = fopen((folder + "/clip.yuv").c_str(), "wb");
        for (int i = 0; i < kClipFrames; ++i)
            fwrite(frame.data(), 1, frame.size(), d);
        fclose(d);
    }
    ~Clip()
    {
        if (!folder.empty()) {
            unlink(header.c_str());
            unlink((folder + "/clip.yuv").c_str());
            rmdir(folder.c_str());
        }
    }
    std::string folder, header;
};

void BM_RawYuvSourceDelivery(benchmark::State& state)
{
    static Clip clip;
    FI_RegisterFileSources();
    IFK_FactoryHandle* handle = FK_CreateComponentFactory();
    void* f = nullptr;
    handle->QueryInterface(IID_IFK_ComponentFactory, &f);
    handle->Release();
    IFK_ComponentFactory* factory = static_cast<IFK_ComponentFactory*>(f);
    int64_t frames = 0;
    for (auto _ : state) {
        CFK_Properties* bag = new CFK_Properties();
        bag->AddRef();
        bag->setString("fileName", clip.header.c_str());
        OS_Error err = 0;
        FI_QuirnFileSource* source = new FI_QuirnFileSource(factory, bag, &err);
        source->AddRef();
        IFK_SourceStream* stream = nullptr;
        if (err != 0 || source->GetStream(FK_STREAM_VIDEO, 0, &stream) != 0) {
            state.SkipWithError("source not made");
            source->Release();
            bag->Release();
            break;
        }
        CountingReceiver receiver;
        stream->SetOutput(&receiver);
        stream->Start(0);
        while (!receiver.ended.load())
            std::this_thread::yield();
        stream->Stop();
        stream->SetOutput(nullptr);
        frames += receiver.frames.load();
        stream->Release();
        source->Release();
        bag->Release();
    }
    factory->Release();
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawYuvSourceDelivery)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
