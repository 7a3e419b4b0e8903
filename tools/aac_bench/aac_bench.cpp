// aac_bench: frames per second and real-time factor of the own AAC-LC coder
// on 10 s of the music fixture (stereo 44100 Hz at 128 kbit/s, and made mono
// at 48000 Hz by ffmpeg at 64 kbit/s), plus its MDCT, one psychoacoustic
// analysis and both band quantisation kernels; the same for the own HE-AAC
// coder (2048-sample frames, stereo 44100 Hz at 48 kbit/s, mono 48000 Hz at
// 24 kbit/s) and one frame's QMF analysis with envelope estimation.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "AAC.h"
#include "SbrCoder.h"
#include "QM_AudioMeasure.h"
#include "QM_TestSupport.h"

namespace {

struct Fixture {
    int rate = 0;
    int channels = 0;
    std::vector<float> samples;  // interleaved, 16-bit scale
};

Fixture loadFixture(bool mono48)
{
    Fixture f;
    qmtest::TempDir dir("aac_bench");
    const std::string wav = dir.file("m.wav");
    if (std::system(qm_test::musicFixtureCommand(wav, 10.0).c_str()) != 0)
        return f;
    std::string cmd = "ffmpeg -nostdin -v error -i '" + wav + "'" + (mono48 ? " -ac 1 -ar 48000" : "") +
                      " -f wav -acodec pcm_s16le - 2>/dev/null";
    const std::vector<int16_t> s = qm_test::wavSamples(qmtest::run(cmd).out);
    f.rate = mono48 ? 48000 : 44100;
    f.channels = mono48 ? 1 : 2;
    f.samples.assign(s.begin(), s.end());
    return f;
}

const Fixture& fixture(bool mono48)
{
    static const Fixture stereo = loadFixture(false);
    static const Fixture mono = loadFixture(true);
    return mono48 ? mono : stereo;
}

void encodeFixture(benchmark::State& state, bool mono48, int bitRate)
{
    const Fixture& f = fixture(mono48);
    if (f.samples.empty()) {
        state.SkipWithError("ffmpeg could not make the music fixture");
        return;
    }
    const size_t frameValues = 1024u * static_cast<size_t>(f.channels);
    const size_t frames = f.samples.size() / frameValues;
    std::vector<uint8_t> out(frameValues * 4);
    for (auto _ : state) {
        AAC coder;
        AudioCoderParams p{};
        p.sampleRate = f.rate;
        setAudioCoderParamsDefaults(p, kAudioCoderKindAac);
        p.channels = f.channels;
        p.bitRate = bitRate;
        p.aac.useMS = 1;
        p.aac.aacPeakFactor = 2.0f;
        p.aac.bandwidth = -1.0f;
        if (coder.init(p) != 0) {
            state.SkipWithError("init failed");
            return;
        }
        for (size_t i = 0; i < frames; ++i) {
            int32_t bytes = 0;
            coder.encode(f.samples.data() + i * frameValues, 0, out.data(), &bytes, bitRate);
            benchmark::DoNotOptimize(bytes);
        }
    }
    const double seconds = static_cast<double>(frames) * 1024.0 / f.rate;
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(frames) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["x_realtime"] =
        benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(encodeFixture, stereo44100_128k, false, 128000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeFixture, mono48000_64k, true, 64000)->Unit(benchmark::kMillisecond);

void encodeHeAac(benchmark::State& state, bool mono48, int bitRate)
{
    const Fixture& f = fixture(mono48);
    if (f.samples.empty()) {
        state.SkipWithError("ffmpeg could not make the music fixture");
        return;
    }
    const size_t frameValues = static_cast<size_t>(SbrCoder::kFrame) * static_cast<size_t>(f.channels);
    const size_t frames = f.samples.size() / frameValues;
    std::vector<uint8_t> out(frameValues * 4);
    for (auto _ : state) {
        SbrCoder coder;
        AudioCoderParams p{};
        p.sampleRate = f.rate;
        setAudioCoderParamsDefaults(p, kAudioCoderKindAac);
        p.channels = f.channels;
        p.bitRate = bitRate;
        p.aac.useMS = 1;
        p.aac.useSbr = 1;
        p.aac.aacPeakFactor = 2.0f;
        p.aac.bandwidth = -1.0f;
        if (coder.init(p) != 0) {
            state.SkipWithError("init failed");
            return;
        }
        for (size_t i = 0; i < frames; ++i) {
            int32_t bytes = 0;
            coder.encode(f.samples.data() + i * frameValues, 0, out.data(), &bytes, bitRate);
            benchmark::DoNotOptimize(bytes);
        }
    }
    const double seconds = static_cast<double>(frames) * SbrCoder::kFrame / f.rate;
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(frames) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["x_realtime"] =
        benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(encodeHeAac, he_stereo44100_48k, false, 48000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeHeAac, he_mono48000_24k, true, 24000)->Unit(benchmark::kMillisecond);

// One channel's 2048 new samples: time buffer, 32 slots of QMF analysis and
// the two envelopes' band values.
void sbrEnvelope(benchmark::State& state)
{
    SbrCoder coder;
    AudioCoderParams p{};
    p.sampleRate = 44100;
    setAudioCoderParamsDefaults(p, kAudioCoderKindAac);
    p.channels = 1;
    p.bitRate = 24000;
    p.aac.useSbr = 1;
    p.aac.aacPeakFactor = 2.0f;
    p.aac.bandwidth = -1.0f;
    if (coder.init(p) != 0) {
        state.SkipWithError("init failed");
        return;
    }
    std::vector<float> x(SbrCoder::kFrame);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-30000.0f, 30000.0f);
    for (float& v : x)
        v = u(rng);
    for (auto _ : state) {
        coder.estimateEnvelope(0, x.data());
        benchmark::DoNotOptimize(coder.channel(0).envelope[0][0]);
    }
}
BENCHMARK(sbrEnvelope);

void longMdct(benchmark::State& state)
{
    AacFilterBank bank;
    bank.setup(1024);
    std::vector<float> x(1024), y(1024);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-30000.0f, 30000.0f);
    for (float& v : x)
        v = u(rng);
    for (auto _ : state) {
        bank.transform(x.data(), y.data(), 0, 0);
        benchmark::DoNotOptimize(y.data());
    }
}
BENCHMARK(longMdct);

void psychoAnalysis(benchmark::State& state)
{
    AacPsychoModel model;
    model.setup(44100.0f, 1, 1024);
    std::vector<float> x(1024);
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> u(-30000.0f, 30000.0f);
    int32_t seq, groups, lengths[8];
    float lt[51], st[15];
    uint8_t nf[51];
    float* in[1] = {x.data()};
    float* ltp[1] = {lt};
    float* stp[1] = {st};
    uint8_t* nfp[1] = {nf};
    for (auto _ : state) {
        for (float& v : x)
            v = u(rng);
        model.analyse(in, &seq, &groups, lengths, ltp, stp, nfp);
        benchmark::DoNotOptimize(lt);
    }
}
BENCHMARK(psychoAnalysis);

void quantizeKernel(benchmark::State& state, AacQuantizeBandFn kernel)
{
    alignas(16) float m[32], a[32];
    alignas(16) int32_t q[32];
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0.0f, 1.0e6f);
    for (int i = 0; i < 32; ++i) {
        a[i] = u(rng);
        m[i] = std::pow(a[i], 0.75f);
    }
    for (auto _ : state) {
        for (int k = 140; k < 176; ++k)
            benchmark::DoNotOptimize(kernel(m, a, 32, kAacInverseStep[k], kAacStep[k], q));
    }
    state.counters["bands_per_s"] =
        benchmark::Counter(36.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(quantizeKernel, plain, aacQuantizeBandPlain);
BENCHMARK_CAPTURE(quantizeKernel, sse2, aacQuantizeBandSse2);

}  // namespace

BENCHMARK_MAIN();
