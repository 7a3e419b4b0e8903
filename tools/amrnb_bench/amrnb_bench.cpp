// Encodes the speech-like fixture with every AMR-NB mode (DTX off) and with
// 12.2 kbit/s and DTX on; reports frames per second and the real-time factor
// (seconds of speech encoded per second of processing).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "AMR_Interface.h"
#include "QM_SpeechFixture.h"

namespace {

const std::vector<int16_t>& fixture()
{
    static const std::vector<int16_t> samples = [] {
        const std::vector<float> f = qm_test::SpeechFixture::generate();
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
    const size_t frames = samples.size() / 160;
    int64_t encoded = 0;
    for (auto _ : state) {
        amrnb::enc_interface_State* enc = amrnb::Encoder_Interface_init(dtx);
        int16_t frame[160];
        uint8_t out[32];
        for (size_t f = 0; f < frames; ++f) {
            std::memcpy(frame, &samples[f * 160], sizeof(frame));
            benchmark::DoNotOptimize(
                amrnb::Encoder_Interface_encode(enc, static_cast<amrnb::AmrMode>(mode), frame, out, 0));
        }
        amrnb::Encoder_Interface_release(enc);
        encoded += static_cast<int64_t>(frames);
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(encoded), benchmark::Counter::kIsRate);
    // Each frame is 20 ms of speech.
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(encoded) * 0.02, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK_CAPTURE(encodeFixture, mr475_4750, 0, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeFixture, mr515_5150, 1, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeFixture, mr59_5900, 2, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeFixture, mr67_6700, 3, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeFixture, mr74_7400, 4, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeFixture, mr795_7950, 5, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeFixture, mr102_10200, 6, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeFixture, mr122_12200, 7, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeFixture, mr122_12200_dtx, 7, 1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
