// Video transforms at 720x576 (inverse telecine at 720x480): the colour
// converter both ways, the converting filters, own and primitive resize
// (plain and SSE2), deinterlace, noise level 3, contrast, gamma, logo
// blend and inverse telecine per frame; the frame-rate converter per
// picture passed on, as the jobs drive it (may change samples, lent input)
// and as several audiences do (a copy for each).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CFK_MediaSample.h"
#include "CFK_MediaTypes.h"
#include "CFK_Properties.h"
#include "IPP_ImageResize.h"
#include "OS_Config.h"
#include "TX_BurnlogoFilter.h"
#include "TX_ColourConverter.h"
#include "TX_ConvertToRgbFilter.h"
#include "TX_ConvertToYuvFilter.h"
#include "TX_DeinterlaceFilters.h"
#include "TX_FrameRateFilters.h"
#include "TX_InverseTelecineFilter.h"
#include "TX_LevelsFilters.h"
#include "TX_ScaleFilter.h"
#include "UT_CpuFeatures.h"
#include "UT_CpuFeaturesTesting.h"

namespace {

constexpr int W = 720, H = 576;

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

class NullReceiver : public IFK_SampleReceiver
{
public:
    OS_Error QueryInterface(const FK_GUID&, void** out) override
    {
        *out = nullptr;
        return FK_E_NOINTERFACE;
    }
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    OS_Error Receive(IFK_MediaSample*) override
    {
        ++count;
        return 0;
    }
    int64_t count = 0;
};

/* A filter connected to a video format, a pool and a null receiver. */
struct Chain
{
    Chain(IFK_Filter* f, int w, int h, int pf, int stride, int planeHeight, double fps = 25.0,
          uint32_t timeScale = 0)
        : filter(f)
    {
        filter->AddRef();
        pool = new CFK_SamplePool();
        pool->AddRef();
        CFK_VideoMediaType* t = new CFK_VideoMediaType();
        t->AddRef();
        t->setWidth(w);
        t->setHeight(h);
        t->setPixelFormat(pf);
        t->setStride(stride);
        t->setPlaneHeight(planeHeight);
        t->setFrameRate(fps);
        if (timeScale != 0)
            t->setTimeScale(timeScale);
        IFK_MediaType* out = nullptr;
        result = filter->TransformFormat(t, &out);
        if (out)
            out->Release();
        t->Release();
        filter->SetAllocator(pool);
        filter->SetOutput(&receiver);
        filter->Start(0);
    }
    ~Chain()
    {
        filter->SetOutput(nullptr);
        filter->Release();
        pool->Release();
    }
    IFK_Filter* filter;
    CFK_SamplePool* pool;
    NullReceiver receiver;
    OS_Error result = 0;
};

CFK_Properties* bag(std::initializer_list<std::pair<const char*, int>> ints)
{
    CFK_Properties* b = new CFK_Properties();
    b->AddRef();
    for (const auto& i : ints)
        b->setInt(i.first, i.second);
    return b;
}

void runFilter(benchmark::State& state, IFK_Filter* f, int w, int h, int pf, int stride, int planeHeight,
               size_t bytes, double fps = 25.0)
{
    Chain chain(f, w, h, pf, stride, planeHeight, fps);
    if (chain.result != 0) {
        state.SkipWithError("TransformFormat failed");
        return;
    }
    CFK_MediaSample* s = CFK_MediaSample::Create(static_cast<uint32_t>(bytes));
    s->AddRef();
    const auto p = pattern(bytes);
    memcpy(s->getData(), p.data(), bytes);
    int64_t t = 0;
    for (auto _ : state) {
        s->setTime(t += 33);
        chain.filter->ProcessSample(s);
    }
    s->Release();
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ConverterYuvToRgb(benchmark::State& state)
{
    const auto yuv = pattern(W * H * 3 / 2);
    std::vector<uint8_t> rgb(W * H * 3);
    for (auto _ : state)
        TX_ConvertYuvToRgb(yuv.data(), yuv.data() + W * H, yuv.data() + W * H * 5 / 4, W, H, W, rgb.data(), W * 3, W,
                           H, TX_RGB_BGR, 1, 0);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ConverterRgbToYuv(benchmark::State& state)
{
    const auto rgb = pattern(W * H * 3);
    std::vector<uint8_t> yuv(W * H * 3 / 2);
    for (auto _ : state)
        TX_ConvertRgbToYuv(rgb.data(), W * 3, W, H, TX_RGB_BGR, yuv.data(), yuv.data() + W * H,
                           yuv.data() + W * H * 5 / 4, W, W, H, 1, 0);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ConvertToRgbFilter(benchmark::State& state)
{
    runFilter(state, new TX_ConvertToRgbFilter(nullptr), W, H, 5, W, H, W * H * 3 / 2);
}

void BM_ConvertToYuvFilter(benchmark::State& state)
{
    runFilter(state, new TX_ConvertToYuvFilter(nullptr), W, H, 2, -W * 3, 0, W * H * 3);
}

/* Resize: arg 0 own, 1 primitive plain, 2 primitive SSE2; range 1 picks
 * 720x576 -> 352x288 (0) or 176x144 -> 352x288 (1). */
void BM_Resize(benchmark::State& state)
{
    const int mode = static_cast<int>(state.range(0));
    const bool up = state.range(1) != 0;
    const int w = up ? 176 : W, h = up ? 144 : H;
    OS_ConfigSet("disableIPPScale", mode == 0 ? "true" : "false");
    UT_SetCpuFeaturesForTesting(mode == 1 ? ~static_cast<uint32_t>(UT_CPU_SSE2) : 0xFFFFFFFFu);
    CFK_Properties* b = bag({{"resizeWidth", 352}, {"resizeHeight", 288}});
    TX_ScaleFilter* f = new TX_ScaleFilter(b);
    b->Release();
    runFilter(state, f, w, h, 2, w * 3, 0, static_cast<size_t>(w) * h * 3);
    UT_SetCpuFeaturesForTesting(0xFFFFFFFFu);
    state.SetLabel(mode == 0 ? "own" : mode == 1 ? "stand-in plain" : "stand-in SSE2");
}

void BM_Deinterlace(benchmark::State& state)
{
    runFilter(state, new TX_DeinterlaceFilter(nullptr), W, H, 2, W * 3, 0, W * H * 3);
}

void BM_NoiseLevel3(benchmark::State& state)
{
    CFK_Properties* b = bag({{"noiseReductionAdjustmentLevel", 3}});
    TX_NoiseReductionFilter* f = new TX_NoiseReductionFilter(b);
    b->Release();
    runFilter(state, f, W, H, 2, W * 3, 0, W * H * 3);
}

void BM_Contrast(benchmark::State& state)
{
    CFK_Properties* b = bag({{"contrastAdjustmentLevel", 40}});
    TX_ContrastFilter* f = new TX_ContrastFilter(b);
    b->Release();
    runFilter(state, f, W, H, 2, W * 3, 0, W * H * 3);
}

void BM_Gamma(benchmark::State& state)
{
    CFK_Properties* b = bag({{"gammaAdjustmentRed", 30}, {"gammaAdjustmentGreen", -20}, {"gammaAdjustmentBlue", 10}});
    TX_GammaFilter* f = new TX_GammaFilter(b);
    b->Release();
    runFilter(state, f, W, H, 2, W * 3, 0, W * H * 3);
}

void BM_LogoBlend(benchmark::State& state)
{
    char dir[] = "/tmp/bench_logo_XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string file = std::string(dir) + "/logo.png";
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i \"color=c=0xFF000080:s=200x100,format=rgba\" -frames:v 1 " +
                            file + " >/dev/null 2>&1";
    if (system(cmd.c_str()) != 0) {
        state.SkipWithError("ffmpeg could not make the logo");
        return;
    }
    CFK_Properties* b = bag({{"logoInsertionLeft", 40}, {"logoInsertionTop", 40}});
    b->setBool("logoInsertionCustom", 1);
    b->setString("logoInsertionFile", file.c_str());
    TX_BurnlogoFilter* f = new TX_BurnlogoFilter(b);
    b->Release();
    runFilter(state, f, W, H, 2, W * 3, 0, W * H * 3);
    remove(file.c_str());
    rmdir(dir);
}

void BM_InverseTelecine(benchmark::State& state)
{
    runFilter(state, new TX_InverseTelecineFilter(nullptr), 720, 480, 2, 720 * 3, 0, 720 * 480 * 3, 29.97);
}

/* Frame-rate converter at the input's rate, every picture passed on and
 * kept for a repeat across a gap. range(0): 1 the receiver may change
 * samples (one audience), 0 the converter copies each picture it passes
 * (several audiences); range(1): 1 the input is lent (the source's buffer,
 * as the prefilters hand it on), 0 a sample of the input's own; range(2):
 * 1 grid mode, 0 counting mode (the input itself goes on). */
void BM_FrameRateConverter(benchmark::State& state)
{
    OS_ConfigSet("frameratecleaner", state.range(2) != 0 ? "true" : "false");
    CFK_Properties* b = bag({});
    b->setBool("canModifySamples", state.range(0) != 0);
    b->setDouble("framerateConverterFramerate", 25.0);
    TX_FrameRateConverter* f = new TX_FrameRateConverter(b);
    b->Release();
    const size_t bytes = W * H * 3 / 2;
    Chain chain(f, W, H, FK_PIXEL_YUV420, W, H, 25.0, 1000);
    if (chain.result != 0) {
        state.SkipWithError("TransformFormat failed");
        return;
    }
    CFK_MediaSample* s = CFK_MediaSample::Create(static_cast<uint32_t>(bytes));
    s->AddRef();
    const auto p = pattern(bytes);
    memcpy(s->getData(), p.data(), bytes);
    int64_t t = 0;
    for (auto _ : state) {
        s->setTime(t += 40);
        if (state.range(1) != 0)
            s->setFlags(FK_SAMPLE_LENT, 1);
        chain.filter->ProcessSample(s);
    }
    s->Release();
    OS_ConfigSet("frameratecleaner", "true");
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ConverterYuvToRgb);
BENCHMARK(BM_ConverterRgbToYuv);
BENCHMARK(BM_ConvertToRgbFilter);
BENCHMARK(BM_ConvertToYuvFilter);
BENCHMARK(BM_Resize)->ArgsProduct({{0, 1, 2}, {0, 1}});
BENCHMARK(BM_Deinterlace);
BENCHMARK(BM_NoiseLevel3);
BENCHMARK(BM_Contrast);
BENCHMARK(BM_Gamma);
BENCHMARK(BM_LogoBlend);
BENCHMARK(BM_InverseTelecine);
BENCHMARK(BM_FrameRateConverter)->ArgsProduct({{1, 0}, {1, 0}, {1, 0}});

} // namespace

BENCHMARK_MAIN();
