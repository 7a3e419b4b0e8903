// Benchmarks of the SBR analysis tools for one 2048-sample channel frame
// (32 QMF slots of 64 bands): tonality quotas, transient detection with the
// frame splitter, the grid generator and the tonality-correction step.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "ap_internal.h"

namespace {

// 44100 Hz, bs_start_freq 5, bs_stop_freq 9: k0 14, k2 47.
struct Tables {
    int32_t master[AP_SBR_MASTER_MAX] = {};
    int32_t high[AP_SBR_MASTER_MAX] = {};
    int32_t low[AP_SBR_LOW_MAX] = {};
    int32_t masterCount = 0;
    int32_t counts[2] = {};
    const int32_t* tables[2] = {low, high};
    int32_t k0 = 0, k2 = 0;
    Tables()
    {
        AP_SbrStartStopBands(44100, 5, 9, 1, &k0, &k2, 0);
        AP_SbrMasterTable(master, &masterCount, k0, k2, 2, 1);
        int32_t crossover = 0;
        AP_SbrHighResTable(high, &counts[1], master, masterCount, &crossover, 1);
        AP_SbrLowResTable(low, &counts[0], high, counts[1]);
    }
};

// Rows of 64 bands: tones in a few bands over low-level noise.
struct QmfRows {
    std::vector<float> re, im, energy;
    std::vector<float*> reRows, imRows, energyRows;
    explicit QmfRows(int rows) : re(rows * 64), im(rows * 64), energy(rows * 64), reRows(rows), imRows(rows),
                                 energyRows(rows)
    {
        uint32_t s = 12345;
        for (int r = 0; r < rows; ++r) {
            reRows[r] = &re[r * 64];
            imRows[r] = &im[r * 64];
            energyRows[r] = &energy[r * 64];
            for (int k = 0; k < 64; ++k) {
                s = s * 1664525u + 1013904223u;
                const float n = (static_cast<int32_t>(s >> 8) - (1 << 23)) / float(1 << 23);
                const float tone = k % 7 == 3 ? 0.3f : 0.0f;
                re[r * 64 + k] = 0.01f * n + tone * std::cos(0.9f * r);
                im[r * 64 + k] = 0.01f * n + tone * std::sin(0.9f * r);
                energy[r * 64 + k] = re[r * 64 + k] * re[r * 64 + k] + im[r * 64 + k] * im[r * 64 + k];
            }
        }
    }
};

const int32_t kOffsets[5] = {0, 0, 0, 0, 0};

AP_SbrCorrectionEstimator* MakeEstimator(const Tables& t)
{
    AP_SbrCorrectionEstimator* est = nullptr;
    AP_CreateSbrCorrectionEstimator(&est, 2048, 16, 32, 3072, 44100, 64, 0, t.k0, t.master, t.masterCount, 6,
                                    t.tables, t.counts, 2, kOffsets, 1, 0, 0);
    return est;
}

void BM_TonalityRatios(benchmark::State& state)
{
    Tables t;
    AP_SbrCorrectionEstimator* est = MakeEstimator(t);
    QmfRows q(34);
    for (auto _ : state) {
        AP_TonalityRatios(&est->quota, q.reRows.data() + 2, q.imRows.data() + 2, 0);
        benchmark::DoNotOptimize(est->quota.ratioRows[4][20]);
    }
    state.SetItemsProcessed(state.iterations() * 2048);
    AP_FreeSbrCorrectionEstimator(est, 0);
}
BENCHMARK(BM_TonalityRatios);

void BM_DetectTransientAndSplit(benchmark::State& state)
{
    Tables t;
    AP_SbrTransientDetector* det = nullptr;
    AP_CreateSbrTransientDetector(&det, 2048, 44100, 1.0f, 6000.0f, t.k2, 0.0f, 32, 64, 8, 64);
    QmfRows q(64);
    for (auto _ : state) {
        int32_t info[2] = {0, 0};
        AP_DetectTransient(q.energyRows.data(), det, info, 2, 0);
        AP_SplitFrame(q.energyRows.data(), det, t.high, t.counts[1], 2, 32, info, 0);
        benchmark::DoNotOptimize(info[0]);
    }
    state.SetItemsProcessed(state.iterations() * 2048);
    AP_FreeSbrTransientDetector(det);
}
BENCHMARK(BM_DetectTransientAndSplit);

void BM_GenerateFrameInfo(benchmark::State& state)
{
    AP_SbrFrameGenerator* gen = nullptr;
    AP_CreateSbrFrameGenerator(&gen, 1, 2, 0, 1, 1, 16, 1);
    // A repeating mix of transient positions and quiet frames.
    const int32_t sequence[8][2] = {{5, 1}, {0, 0}, {1, 0}, {12, 1}, {3, 1}, {0, 0}, {0, 0}, {9, 1}};
    int i = 0;
    for (auto _ : state) {
        const AP_SbrFrameInfo* info = AP_GenerateFrameInfo(gen, sequence[i]);
        benchmark::DoNotOptimize(info->envCount);
        i = (i + 1) & 7;
    }
    state.SetItemsProcessed(state.iterations() * 2048);
    AP_FreeSbrFrameGenerator(gen);
}
BENCHMARK(BM_GenerateFrameInfo);

void BM_SbrCorrectionStep(benchmark::State& state)
{
    Tables t;
    AP_SbrCorrectionEstimator* est = MakeEstimator(t);
    est->adaptiveInvFilt = 1;
    QmfRows q(34);
    for (int i = 0; i < 3; ++i)
        AP_TonalityRatios(&est->quota, q.reRows.data() + 2, q.imRows.data() + 2, 0);
    AP_SbrFrameInfo info{};
    info.envCount = 2;
    info.borders[1] = 8;
    info.borders[2] = 16;
    info.freqRes[0] = info.freqRes[1] = 1;
    info.noiseEnvCount = 2;
    info.noiseBorders[1] = 8;
    info.noiseBorders[2] = 16;
    int32_t invf[10] = {};
    float noise[10] = {};
    int32_t flag = 0;
    int32_t add[48] = {};
    int32_t comp[48] = {};
    const int32_t transient[2] = {0, 0};
    for (auto _ : state) {
        AP_SbrCorrectionStep(est, invf, noise, &flag, add, comp, &info, transient, t.high, t.counts[1], 0, 2);
        benchmark::DoNotOptimize(noise[0]);
    }
    state.SetItemsProcessed(state.iterations() * 2048);
    AP_FreeSbrCorrectionEstimator(est, 0);
}
BENCHMARK(BM_SbrCorrectionStep);

}  // namespace
