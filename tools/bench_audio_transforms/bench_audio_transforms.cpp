// Audio transforms: the polyphase resampler at the rates the encoders ask
// for, the conversion and audio filters on 48 kHz stereo blocks, and the
// sample queue's hand-off to its worker. Rates are in input samples (one
// channel each) or samples handed over per second.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "CFK_MediaSample.h"
#include "CFK_MediaTypes.h"
#include "CFK_Properties.h"
#include "TX_AudioTransforms.h"
#include "TX_SampleQueue.h"
#include "UT_Resampler.h"

namespace {

constexpr int kFrames = 4800; // 100 ms at 48 kHz

/* Counts what reaches it and lets it go. */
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
    OS_Error Receive(IFK_MediaSample*) override
    {
        ++received;
        return 0;
    }
    std::atomic<int32_t> refs{1};
    std::atomic<int64_t> received{0};
};

void BM_Resampler(benchmark::State& state)
{
    const int in = static_cast<int>(state.range(0));
    const int out = static_cast<int>(state.range(1));
    std::vector<float> x(kFrames);
    for (int i = 0; i < kFrames; ++i)
        x[static_cast<size_t>(i)] = static_cast<float>(10000.0 * sin(2.0 * M_PI * 1000.0 * i / in));
    UT_Resampler rs;
    rs.init(static_cast<float>(in), static_cast<float>(out));
    std::vector<float> y(static_cast<size_t>(rs.maxOutputCount(kFrames)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(rs.process(x.data(), kFrames, y.data()));
        benchmark::ClobberMemory();
    }
    state.counters["samples/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kFrames, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Resampler)->Args({48000, 44100})->Args({44100, 32000})->Args({48000, 8000})->Args({8000, 16000});

/* A transform between a pool and a counting receiver, on 48 kHz stereo. */
template <class Filter> void runFilter(benchmark::State& state, int32_t sampleFormat, IFK_Properties* bag)
{
    CFK_SamplePool* pool = new CFK_SamplePool();
    pool->AddRef();
    CountingReceiver receiver;
    Filter* filter = new Filter(nullptr, bag);
    filter->AddRef();
    CFK_AudioMediaType* format = new CFK_AudioMediaType();
    format->AddRef();
    format->setSampleRate(48000);
    format->setChannels(2);
    format->setSampleFormat(sampleFormat);
    format->setTimeScale(1000);
    IFK_MediaType* out = nullptr;
    if (filter->TransformFormat(format, &out) != 0) {
        state.SkipWithError("TransformFormat failed");
        return;
    }
    out->Release();
    filter->SetAllocator(pool);
    filter->SetOutput(&receiver);
    const uint32_t bytes = kFrames * 2 * (sampleFormat == FK_SAMPLE_S16 ? 2u : 4u);
    CFK_MediaSample* sample = CFK_MediaSample::Create(bytes);
    sample->AddRef();
    if (sampleFormat == FK_SAMPLE_S16) {
        int16_t* d = static_cast<int16_t*>(sample->getData());
        for (int i = 0; i < kFrames * 2; ++i)
            d[i] = static_cast<int16_t>((i * 37) % 20000 - 10000);
    } else {
        float* d = static_cast<float*>(sample->getData());
        for (int i = 0; i < kFrames * 2; ++i)
            d[i] = static_cast<float>((i * 37) % 20000 - 10000);
    }
    for (auto _ : state)
        filter->ProcessSample(sample);
    state.counters["samples/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kFrames * 2, benchmark::Counter::kIsRate);
    sample->Release();
    filter->Release();
    format->Release();
    pool->Release();
}

void BM_ConvertAudioFilter(benchmark::State& state)
{
    runFilter<TX_ConvertAudioFilter>(state, FK_SAMPLE_S16, nullptr);
}
BENCHMARK(BM_ConvertAudioFilter);

void BM_AudioFilter(benchmark::State& state)
{
    CFK_Properties* bag = new CFK_Properties();
    bag->AddRef();
    bag->setInt("audioGain", 6);
    bag->setInt("audioBalance", 30);
    runFilter<TX_AudioFilter>(state, FK_SAMPLE_FLOAT, bag);
    bag->Release();
}
BENCHMARK(BM_AudioFilter);

void BM_SampleRateConverter(benchmark::State& state)
{
    CFK_Properties* bag = new CFK_Properties();
    bag->AddRef();
    bag->setInt("samplingRate", 44100);
    runFilter<TX_SampleRateConverter>(state, FK_SAMPLE_FLOAT, bag);
    bag->Release();
}
BENCHMARK(BM_SampleRateConverter);

void BM_SampleQueueHandOff(benchmark::State& state)
{
    CFK_Properties* bag = new CFK_Properties();
    bag->AddRef();
    bag->setInt("queueLength", static_cast<int32_t>(state.range(0)));
    bag->setBool("waitWhenFull", 1);
    OS_Error made = 0;
    TX_SampleQueue* queue = new TX_SampleQueue(bag, &made);
    queue->AddRef();
    CountingReceiver receiver;
    CFK_AudioMediaType* format = new CFK_AudioMediaType();
    format->AddRef();
    IFK_MediaType* out = nullptr;
    queue->TransformFormat(format, &out);
    out->Release();
    queue->SetOutput(&receiver);
    queue->Start(0);
    CFK_MediaSample* sample = CFK_MediaSample::Create(64);
    sample->AddRef();
    for (auto _ : state)
        queue->ProcessSample(sample);
    queue->Stop();
    state.counters["samples/s"] =
        benchmark::Counter(static_cast<double>(receiver.received.load()), benchmark::Counter::kIsRate);
    queue->Release();
    sample->Release();
    format->Release();
    bag->Release();
}
// Short rings show the 5 ms polling of a full ring; a long one the hand-off itself.
BENCHMARK(BM_SampleQueueHandOff)->Arg(1)->Arg(16)->Arg(1024)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
