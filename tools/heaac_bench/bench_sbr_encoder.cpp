// SBR encoder and parametric stereo: one element frame (stereo switched
// coding, parametric stereo), the parametric-stereo analysis, and 10 s
// encodes of HE-AAC stereo at 48 kbit/s and HE-AAC v2 at 32 kbit/s
// (real-time factors).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "ap_internal.h"

namespace {

std::vector<float> Noise(size_t n, uint32_t seed, float gain)
{
    std::vector<float> v(n);
    for (float& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = gain * static_cast<float>(static_cast<int32_t>(seed)) / 2147483648.0f;
    }
    return v;
}

AP_SbrConfig Config(int32_t channels, int32_t bitRate, bool ps)
{
    AP_SbrConfig c{};
    AP_InitSbrConfig(&c, 0, 2, 1024);
    AP_TuneSbrConfig(&c, bitRate, ps ? 1 : channels, 22050, 8, 24000, 0, 0, 0, 1, 0);
    c.parametricStereo = ps ? 1 : 0;
    return c;
}

// One element frame: arg 0 a stereo element in switched (mode 3) coding,
// arg 1 a parametric-stereo element.
void BM_SbrEncodeElement(benchmark::State& state)
{
    const bool ps = state.range(0) == 1;
    AP_SbrConfig c = Config(2, ps ? 32000 : 48000, ps);
    AP_BitStream* stream = AP_CreateBitStream(AP_SBR_PAYLOAD_BITS);
    AP_SbrEncoder* e = nullptr;
    if (AP_CreateSbrEncoder(&e, &c, stream) != nullptr) {
        state.SkipWithError("set-up failed");
        return;
    }
    std::vector<float> core(1024);
    e->coreInput = core.data();
    const auto input = Noise(2 * 2048, 9, 0.2f);
    for (auto _ : state) {
        AP_SbrEncodeElement(e, stream, const_cast<float*>(input.data()));
        AP_ResetBitBuffer(stream->bitBuffer);
    }
    AP_DestroySbrEncoder(e);
    AP_DestroyBitStream(&stream);
}
BENCHMARK(BM_SbrEncodeElement)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_PsAnalyse(benchmark::State& state)
{
    AP_PsEncoder* ps = nullptr;
    AP_CreatePsEncoder(&ps, 44100, 64, 32, 1, 0, 32000);
    std::vector<std::vector<float>> rows(4, Noise(38 * 64, 3, 100.0f));
    std::vector<std::vector<float*>> ptr(4);
    for (size_t a = 0; a < 4; ++a)
        for (size_t s = 0; s < 38; ++s)
            ptr[a].push_back(rows[a].data() + s * 64);
    for (auto _ : state) {
        AP_PsAnalyse(ps, ptr[0].data(), ptr[1].data(), ptr[2].data(), ptr[3].data());
        AP_PsEncodeParams(ps, 0);
        AP_PsGetBits(ps, nullptr);
        AP_ResetBitBuffer(ps->bitBuffer);
    }
    AP_DestroyPsEncoder(&ps);
}
BENCHMARK(BM_PsAnalyse)->Unit(benchmark::kMicrosecond);

// 10 s of stereo music-like input at 44100 Hz: arg 0 HE-AAC 48 kbit/s, arg 1
// HE-AAC v2 32 kbit/s; x_realtime is audio seconds per second of encoding.
void BM_Encode10sHeAac(benchmark::State& state)
{
    const bool ps = state.range(0) == 1;
    const int32_t rate = 44100;
    std::vector<int16_t> pcm(static_cast<size_t>(rate) * 10 * 2);
    uint32_t seed = 3;
    for (size_t i = 0; i < pcm.size() / 2; ++i) {
        const double t = static_cast<double>(i) / rate;
        seed = seed * 1664525u + 1013904223u;
        const double noise = static_cast<double>(static_cast<int32_t>(seed)) / 2147483648.0 * 0.02;
        const double chord = 0.2 * std::sin(2 * M_PI * 220 * t) + 0.15 * std::sin(2 * M_PI * 277.2 * t) +
                             0.12 * std::sin(2 * M_PI * 329.6 * t);
        const double note = std::sin(2 * M_PI * 659.3 * t) * std::exp(-4.0 * std::fmod(t, 0.5));
        pcm[2 * i] = static_cast<int16_t>(32767.0 * (chord + 0.25 * note + 0.05 * std::sin(2 * M_PI * 1320 * t) + noise));
        pcm[2 * i + 1] = static_cast<int16_t>(32767.0 * (chord + 0.1 * note + 0.05 * std::sin(2 * M_PI * 1760 * t) + noise));
    }
    std::vector<uint8_t> out(16384);
    for (auto _ : state) {
        AP_Encoder* enc = AP_Open(rate, 2, AP_FORMAT_S16, ps ? 1 : 0);
        AP_CoreConfig core{rate, ps ? 4 : 2, 1, ps ? 32000 : 48000, 0, 0};
        if (AP_SetCoreConfig(enc, &core) != AP_OK) {
            state.SkipWithError("set-up failed");
            AP_Close(enc);
            return;
        }
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
        size_t offset = 0;
        for (;;) {
            uint32_t used = 0, produced = static_cast<uint32_t>(out.size());
            const bool flush = offset >= pcm.size() * 2;
            const int32_t r = AP_EncodeFrame(enc, flush ? nullptr : bytes + offset,
                                             flush ? 0 : static_cast<uint32_t>(pcm.size() * 2 - offset), &used,
                                             out.data(), &produced, nullptr, nullptr, 0);
            offset += used;
            if (r != AP_OK)
                break;
        }
        AP_Close(enc);
    }
    state.counters["x_realtime"] =
        benchmark::Counter(10.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Encode10sHeAac)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
