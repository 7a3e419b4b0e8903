// Benchmarks of the psychoacoustic tools: MDCT, block switching, TNS and
// short-block grouping (one channel, one frame per iteration).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "ap_internal.h"

namespace {

std::vector<float> PsyNoise(size_t n, uint32_t seed)
{
    std::vector<float> x(n);
    for (auto& v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(static_cast<int32_t>(seed >> 8) - (1 << 23)) / (1 << 23);
    }
    return x;
}

void BM_MdctLong(benchmark::State& state)
{
    const auto x = PsyNoise(2048, 1);
    std::vector<float> out(1024);
    for (auto _ : state) {
        AP_Mdct(x.data(), out.data(), 0);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_MdctLong);

void BM_MdctEightShort(benchmark::State& state)
{
    const auto x = PsyNoise(2048, 2);
    std::vector<float> out(1024);
    for (auto _ : state) {
        for (int w = 0; w < 8; ++w)
            AP_Mdct(x.data() + 448 + 128 * w, out.data() + 128 * w, 2);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_MdctEightShort);

void BM_BlockSwitchFrame(benchmark::State& state)
{
    AP_BlockSwitchState bs{};
    AP_InitBlockSwitch(&bs, 64000, 1);
    const auto x = PsyNoise(1024, 3);
    bs.timeSignal = x.data();
    for (auto _ : state) {
        AP_BlockSwitch(&bs, 0);
        benchmark::DoNotOptimize(bs.windowSequence);
    }
}
BENCHMARK(BM_BlockSwitchFrame);

// A long block at 48 kHz, 64 kbit/s stereo, whose spectrum switches TNS on.
struct TnsLongBlock {
    TnsLongBlock() : element(std::make_unique<AP_PsyConfig>()), data(std::make_unique<AP_TnsData>())
    {
        AP_InitPsyConfig(32000, 48000, 20000, 20000, 0, 0, 0, 0, 0, element.get());
        AP_InitTnsConfig(64000, 48000, 2, 0, &element->longBlock.tnsConfig, element.get(), 1);
        psy = &element->longBlock;
        spectrum.resize(1024);
        const auto n = PsyNoise(1024, 4);
        for (int i = 0; i < 1024; ++i)
            spectrum[i] = static_cast<float>(std::cos(0.35 * i)) + 0.1f * n[i];
        scratch.assign(1024, 0.0f);
        energies.assign(128, 0.0f);
        float total;
        AP_BandEnergy(spectrum.data(), psy->bandOffsets, psy->bandCount, energies.data(), &total);
        std::memset(data.get(), 0, sizeof(AP_TnsData));
        std::memset(&info, 0, sizeof(info));
    }
    std::unique_ptr<AP_PsyConfig> element;
    AP_PsyBlockConfig* psy = nullptr;
    std::unique_ptr<AP_TnsData> data;
    AP_TnsInfo info;
    std::vector<float> spectrum, scratch, energies;
};

void BM_TnsDetectLong(benchmark::State& state)
{
    TnsLongBlock b;
    for (auto _ : state) {
        AP_TnsDetect(b.data.get(), b.psy->tnsConfig, b.spectrum.data(), b.scratch.data(), b.psy->bandCount,
                     b.psy->bandOffsets, b.energies.data(), 0, 0);
        benchmark::DoNotOptimize(b.data->longBlock.window.predictionGain);
    }
    state.counters["active"] = b.data->longBlock.window.active;
}
BENCHMARK(BM_TnsDetectLong);

void BM_TnsDetectEncodeLong(benchmark::State& state)
{
    TnsLongBlock b;
    std::vector<float> work(1024);
    for (auto _ : state) {
        std::copy(b.spectrum.begin(), b.spectrum.end(), work.begin());
        AP_TnsDetect(b.data.get(), b.psy->tnsConfig, work.data(), b.scratch.data(), b.psy->bandCount,
                     b.psy->bandOffsets, b.energies.data(), 0, 0);
        AP_TnsEncode(&b.info, b.data.get(), b.psy->tnsConfig, work.data(), b.scratch.data(), b.psy->bandCount,
                     b.psy->bandOffsets, b.energies.data(), 0, 0, b.psy->staticCutoffLine);
        benchmark::DoNotOptimize(work.data());
    }
    state.counters["order"] = b.info.order[0];
}
BENCHMARK(BM_TnsDetectEncodeLong);

void BM_GroupShortData(benchmark::State& state)
{
    auto element = std::make_unique<AP_PsyConfig>();
    AP_InitPsyConfig(32000, 48000, 20000, 20000, 2, 0, 0, 0, 0, element.get());
    const AP_PsyBlockConfig* psy = &element->shortBlock;
    const auto spectrum = PsyNoise(1024, 5);
    const auto bands = PsyNoise(128, 6);
    std::vector<float> work(1024), scratch(1024), thr(128), en(128), ms(128), ratios(128), spread(128);
    std::vector<int32_t> flags(128);
    const int32_t groups[3] = {3, 3, 2};
    int32_t count, count2, offsets[65], maxBands;
    float minSnr[64], groupedRatios[64];
    for (auto _ : state) {
        std::copy(spectrum.begin(), spectrum.end(), work.begin());
        for (int i = 0; i < 128; ++i) {
            thr[i] = en[i] = ms[i] = spread[i] = std::fabs(bands[i]);
            ratios[i] = 0.5f;
            flags[i] = 1;
        }
        AP_GroupShortData(work.data(), scratch.data(), thr.data(), en.data(), ms.data(), ratios.data(),
                          spread.data(), flags.data(), psy->bandCount, psy->cutoffBand, psy->bandOffsets,
                          psy->minSnr, &count, &count2, offsets, &maxBands, minSnr, groupedRatios, 3, groups);
        benchmark::DoNotOptimize(work.data());
    }
}
BENCHMARK(BM_GroupShortData);

}  // namespace
