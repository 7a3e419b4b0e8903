// Encodes the 16 kHz speech-like fixture with every AMR-WB mode (DTX off) and
// with 23.85 kbit/s and DTX on; reports frames per second and the real-time
// factor (seconds of speech encoded per second of processing).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "QM_SpeechFixture.h"
#include "WB_Interface.h"

namespace {

const std::vector<int16_t>& fixture()
{
    static const std::vector<int16_t> samples = [] {
        const std::vector<float> f = qm_test::SpeechFixture::generate(6.0, 16000);
        std::vector<int16_t> s(f.size());
        for (size_t i = 0; i < f.size(); ++i)
            s[i] = static_cast<int16_t>(f[i]);
        return s;
    }();
    return samples;
}

void encodeFixture(benchmark::State& state, int mode, int dtx)
{
    const std::vector<int16_t>& samples = fixture();
    const size_t frames = samples.size() / 320;
    int64_t encoded = 0;
    for (auto _ : state) {
        amrwb::WbInterfaceState* enc = amrwb::WbInterface_create();
        int16_t frame[320];
        uint8_t out[100];
        for (size_t f = 0; f < frames; ++f) {
            std::memcpy(frame, &samples[f * 320], sizeof(frame));
            benchmark::DoNotOptimize(amrwb::WbInterface_encode(enc, mode, frame, out, dtx));
        }
        amrwb::WbInterface_release(enc);
        encoded += static_cast<int64_t>(frames);
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(encoded), benchmark::Counter::kIsRate);
    // Each frame is 20 ms of speech.
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(encoded) * 0.02, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK_CAPTURE(encodeFixture, wb_6600, 0, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeFixture, wb_8850, 1, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeFixture, wb_12650, 2, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeFixture, wb_14250, 3, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeFixture, wb_15850, 4, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeFixture, wb_18250, 5, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeFixture, wb_19850, 6, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeFixture, wb_23050, 7, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeFixture, wb_23850, 8, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeFixture, wb_23850_dtx, 8, 1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
