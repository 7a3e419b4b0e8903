// Benchmarks of the AAC core's analysis: one stereo element's frame analysis
// (a long and an eight-short frame), the PE pre-step of a stereo frame and
// the M/S decision. Each iteration restores the records it changes (outside
// the timing) so that every run analyses the same frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "ap_internal.h"

namespace {

float BenchNoise(int32_t n, uint32_t seed)
{
    uint32_t h = static_cast<uint32_t>(n) * 2654435761u ^ (seed * 0x9E3779B9u);
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return static_cast<float>(static_cast<int32_t>(h >> 8) - (1 << 23)) / (1 << 23);
}

// A stereo core at 48000 Hz and 96000 bit/s, run up to the frame whose
// analysis gives the wanted window sequence of the first channel.
struct StereoCore {
    AP_ChannelConfig config{};
    AP_AnalysisState* state = nullptr;
    AP_BandStates* out = nullptr;
    AP_ThresholdState* thresholds = nullptr;
    // Snapshot taken just before the wanted frame's analysis.
    AP_AnalysisChannel channels[2];
    std::vector<float> rings[2];
    AP_TnsData tns[2];
    bool ready = false;

    explicit StereoCore(int32_t wantedSequence)
    {
        AP_BuildElementList(&config, 2, 96000, 0);
        config.elements[0].bitRate = 96000;
        AP_CreateAnalysisState(&state, 2);
        AP_CreateBandStates(&out, 2, 1);
        AP_CreateThresholdState(&thresholds, 1);
        AP_InitThresholdState(thresholds, 1000.0f, config.elements, 1);
        const float bw[AP_MAX_ELEMENTS] = {16000.0f};
        AP_FrameStepB(state, 48000, 96000, config, 3, 2, bw, 0, 0, 0, nullptr);
        for (int32_t f = 0; f < 40 && !ready; ++f) {
            std::vector<float> x(2048);
            for (int32_t n = 0; n < 1024; ++n) {
                const int32_t t = f * 1024 + n;
                // Steady noise with a click every fourth frame.
                const float click = (f % 4 == 3 && n >= 500 && n < 530) ? 0.9f : 0.0f;
                x[2 * n] = 0.05f * BenchNoise(t, 1) + click;
                x[2 * n + 1] = 0.04f * BenchNoise(t, 2) + 0.02f * BenchNoise(t, 1) + click;
            }
            AP_FrameStepA(x.data(), 2048, state, nullptr, config);
            Save();
            Analyse();
            if (f > 4 && out->channels[0]->windowSequence == wantedSequence)
                ready = true;
        }
    }
    ~StereoCore()
    {
        AP_FreeAnalysisState(state);
        AP_FreeBandStates(out);
        AP_FreeThresholdState(thresholds);
    }

    void Save()
    {
        for (int c = 0; c < 2; ++c) {
            channels[c] = *state->channels[c];
            rings[c].assign(state->channels[c]->input->cells, state->channels[c]->input->cells + AP_INPUT_RING_CELLS);
            tns[c] = *state->tnsData[c];
        }
    }
    void Restore()
    {
        for (int c = 0; c < 2; ++c) {
            AP_RingBuffer* ring = state->channels[c]->input;
            const AP_RingBuffer saved = *channels[c].input;
            *state->channels[c] = channels[c];
            state->channels[c]->input = ring;
            ring->readPosition = saved.readPosition;
            ring->writePosition = saved.writePosition;
            std::memcpy(ring->cells, rings[c].data(), sizeof(float) * AP_INPUT_RING_CELLS);
            *state->tnsData[c] = tns[c];
        }
    }
    void Analyse()
    {
        AP_AnalysisChannel* ch[2] = {state->channels[0], state->channels[1]};
        AP_ChannelAnalysis* o[2] = {out->channels[0], out->channels[1]};
        AP_FrameStepD(2, ch, state->tnsData, &state->psyConfig[0], o, out->elements[0], state->tnsScratch);
    }
};

void FrameStepD(benchmark::State& st, int32_t sequence)
{
    StereoCore core(sequence);
    if (!core.ready) {
        st.SkipWithError("no frame with the wanted window sequence");
        return;
    }
    for (auto _ : st) {
        st.PauseTiming();
        core.Restore();
        st.ResumeTiming();
        core.Analyse();
        benchmark::DoNotOptimize(core.out->channels[0]->spectralLines);
    }
}

void BM_FrameStepD_StereoLong(benchmark::State& st)
{
    FrameStepD(st, 0);
}
BENCHMARK(BM_FrameStepD_StereoLong)->Unit(benchmark::kMicrosecond);

void BM_FrameStepD_StereoShort(benchmark::State& st)
{
    FrameStepD(st, 2);
}
BENCHMARK(BM_FrameStepD_StereoShort)->Unit(benchmark::kMicrosecond);

void BM_FrameStepC_Stereo(benchmark::State& st)
{
    StereoCore core(0);
    auto saved = std::make_unique<AP_ChannelAnalysis[]>(2);
    saved[0] = *core.out->channels[0];
    saved[1] = *core.out->channels[1];
    for (auto _ : st) {
        st.PauseTiming();
        *core.out->channels[0] = saved[0];
        *core.out->channels[1] = saved[1];
        st.ResumeTiming();
        AP_FrameStepC(core.config, core.thresholds, core.out, 0);
        benchmark::DoNotOptimize(core.thresholds->elements[0]->peData.pe);
    }
}
BENCHMARK(BM_FrameStepC_Stereo)->Unit(benchmark::kMicrosecond);

void BM_MsStereoDecision(benchmark::State& st)
{
    // The pair's data of an analysed long frame as the decision receives it:
    // the frame is analysed again with the decision switched off.
    StereoCore core(0);
    core.Restore();
    AP_AnalysisChannel* l = core.state->channels[0];
    AP_AnalysisChannel* r = core.state->channels[1];
    AP_PsyConfig& cfg = core.state->psyConfig[0];
    cfg.longBlock.independentChannels = 1;
    core.Analyse();
    cfg.longBlock.independentChannels = 0;
    // Mid/side energies as the pair analysis measures them.
    AP_BandEnergyMidSide(l->spectrum, r->spectrum, cfg.longBlock.bandOffsets, cfg.longBlock.activeBands, l->energyMs,
                         &l->energyMsSum[0], r->energyMs, &r->energyMsSum[0]);
    const AP_AnalysisChannel left = *l;
    const AP_AnalysisChannel right = *r;
    const AP_ChannelAnalysis* o = core.out->channels[0];
    std::vector<float> ratios[2] = {std::vector<float>(64, 1.0f), std::vector<float>(64, 1.0f)};
    AP_ElementAnalysis element{};
    for (auto _ : st) {
        st.PauseTiming();
        *l = left;
        *r = right;
        st.ResumeTiming();
        AP_MsStereoDecision(l->energy, r->energy, l->energyMs, r->energyMs, l->spectrum, r->spectrum, l->threshold,
                            r->threshold, ratios[0].data(), ratios[1].data(), l->spreadEnergy, r->spreadEnergy,
                            l->noiseFlags, r->noiseFlags, &element, o->bandCount, o->bandsPerGroup,
                            o->codedBandsPerGroup, o->bandBorders, 0, 0);
        benchmark::DoNotOptimize(element.msWeight);
    }
}
BENCHMARK(BM_MsStereoDecision)->Unit(benchmark::kMicrosecond);

}  // namespace
