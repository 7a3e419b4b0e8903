// Plain and SIMD members of the H.264 kernels side by side, on inputs
// prepared once: a reference picture for the SADs, transformed and
// quantised blocks of 8-bit residuals for the transform path. Each
// benchmark is named family/member.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "KV_IntraPred.h"
#include "KV_PixelCopy.h"
#include "KV_Quant.h"
#include "KV_Sad.h"
#include "KV_SadSearch_sse2.h"
#include "KV_Satd.h"
#include "KV_Transform.h"

namespace {

constexpr int kPitch = 64 + 32;
constexpr int kCandidates = 16;

struct Inputs {
    std::vector<uint8_t> picture = std::vector<uint8_t>(kPitch * 96);
    std::vector<uint8_t> block = std::vector<uint8_t>(256);
    int offsets[kCandidates];
    int16_t residuals[kCandidates][16];
    int16_t coefficients[kCandidates][16];
    int16_t levels[kCandidates][16];
    int16_t dequantised[kCandidates][16];
    int16_t diffs16x16[256];
    uint8_t pred[64];
    uint8_t dst[16 * 4];

    Inputs() {
        std::mt19937 rng(7);
        auto byte = [&] { return static_cast<uint8_t>(rng() & 0xFF); };
        for (uint8_t& v : picture) v = byte();
        for (uint8_t& v : block) v = byte();
        for (uint8_t& v : pred) v = byte();
        for (int i = 0; i < kCandidates; ++i) offsets[i] = static_cast<int>(rng() % 32) * kPitch + static_cast<int>(rng() % 48);
        for (int i = 0; i < 256; ++i) diffs16x16[i] = static_cast<int16_t>(byte() - byte());
        const int qp = 28, shift = 15 + qp / 6;
        for (int i = 0; i < kCandidates; ++i) {
            for (int k = 0; k < 16; ++k) residuals[i][k] = static_cast<int16_t>(byte() - byte());
            std::memcpy(coefficients[i], residuals[i], sizeof residuals[i]);
            itrans16_c(coefficients[i]);
            quantize_c(levels[i], coefficients[i], quantizeScale[qp % 6], (1 << shift) / 3, shift);
            std::memcpy(dequantised[i], coefficients[i], sizeof coefficients[i]);
            dequantize_c(dequantised[i], levels[i], dequantizeScale[qp % 6], qp / 6);
        }
    }
};

Inputs& inputs() {
    static Inputs in;
    return in;
}

// Block against prepared picture candidates: the SADs and satd_16x16_c.
using SadFn = int (*)(const uint8_t*, const uint8_t*, int);

void runSad(benchmark::State& state, SadFn fn) {
    Inputs& in = inputs();
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn(in.block.data(), in.picture.data() + in.offsets[i], kPitch));
        i = (i + 1) & (kCandidates - 1);
    }
}

// In-place kernels work on a fresh copy of the prepared block each call;
// the copy costs both members of a pair the same.
void runSatd4x4(benchmark::State& state) {
    Inputs& in = inputs();
    int16_t work[16];
    int i = 0;
    for (auto _ : state) {
        std::memcpy(work, in.residuals[i], sizeof work);
        benchmark::DoNotOptimize(SATD4x4(work));
        i = (i + 1) & (kCandidates - 1);
    }
}

void runForward(benchmark::State& state, void (*fn)(int16_t*)) {
    Inputs& in = inputs();
    int16_t work[16];
    int i = 0;
    for (auto _ : state) {
        std::memcpy(work, in.residuals[i], sizeof work);
        fn(work);
        benchmark::DoNotOptimize(work);
        i = (i + 1) & (kCandidates - 1);
    }
}

void runHadamard(benchmark::State& state, void (*fn)(int16_t*, int)) {
    Inputs& in = inputs();
    int16_t work[16];
    int i = 0;
    for (auto _ : state) {
        std::memcpy(work, in.residuals[i], sizeof work);
        fn(work, 4);
        benchmark::DoNotOptimize(work);
        i = (i + 1) & (kCandidates - 1);
    }
}

void runFsad(benchmark::State& state, int (*fn)(int16_t*)) {
    Inputs& in = inputs();
    int16_t work[256];
    for (auto _ : state) {
        std::memcpy(work, in.diffs16x16, sizeof work);
        benchmark::DoNotOptimize(fn(work));
    }
}

void runReconstruct(benchmark::State& state, void (*fn)(uint8_t*, int, int16_t*, const uint8_t*)) {
    Inputs& in = inputs();
    int16_t work[16];
    int i = 0;
    for (auto _ : state) {
        std::memcpy(work, in.dequantised[i], sizeof work);
        fn(in.dst, 16, work, in.pred);
        benchmark::DoNotOptimize(in.dst);
        i = (i + 1) & (kCandidates - 1);
    }
}

void reconst16_mmx_nonconst(uint8_t* d, int s, int16_t* c, const uint8_t* p) { reconst16_mmx(d, s, c, p); }

void runReconstructDc(benchmark::State& state, void (*fn)(uint8_t*, int, int, const uint8_t*)) {
    Inputs& in = inputs();
    int i = 0;
    for (auto _ : state) {
        fn(in.dst, 16, in.dequantised[i][0], in.pred);
        benchmark::DoNotOptimize(in.dst);
        i = (i + 1) & (kCandidates - 1);
    }
}

void runQuantize(benchmark::State& state, void (*fn)(int16_t*, const int16_t*, const int16_t*, int, int)) {
    Inputs& in = inputs();
    int16_t levels[16];
    const int shift = 15 + 28 / 6;
    int i = 0;
    for (auto _ : state) {
        fn(levels, in.coefficients[i], quantizeScale[28 % 6], (1 << shift) / 3, shift);
        benchmark::DoNotOptimize(levels);
        i = (i + 1) & (kCandidates - 1);
    }
}

void runDequantize(benchmark::State& state, void (*fn)(int16_t*, const int16_t*, const int16_t*, int)) {
    Inputs& in = inputs();
    int16_t work[16];
    int i = 0;
    for (auto _ : state) {
        std::memcpy(work, in.coefficients[i], sizeof work);
        fn(work, in.levels[i], dequantizeScale[28 % 6], 28 / 6);
        benchmark::DoNotOptimize(work);
        i = (i + 1) & (kCandidates - 1);
    }
}

struct SadPair {
    const char* plainName;
    SadFn plain;
    const char* simdName;
    SadFn simd;
};

const SadPair kSadPairs[] = {
    {"KV_sad4x4_c", KV_sad4x4_c, "KV_sad4x4_sse", KV_sad4x4_sse},
    {"KV_sad4x8_c", KV_sad4x8_c, "KV_sad4x8_sse", KV_sad4x8_sse},
    {"KV_sad8x4_c", KV_sad8x4_c, "KV_sad8x4_sse", KV_sad8x4_sse},
    {"KV_sad8x8_c", KV_sad8x8_c, "KV_sad8x8_sse", KV_sad8x8_sse},
    {"KV_sad8x16_c", KV_sad8x16_c, "KV_sad8x16_sse", KV_sad8x16_sse},
    {"KV_sad4x4_stride16_c", KV_sad4x4_stride16_c, "KV_sad4x4_stride16_sse", KV_sad4x4_stride16_sse},
    {"KV_sad4x8_stride16_c", KV_sad4x8_stride16_c, "KV_sad4x8_stride16_sse", KV_sad4x8_stride16_sse},
    {"KV_sad8x4_stride16_c", KV_sad8x4_stride16_c, "KV_sad8x4_stride16_sse", KV_sad8x4_stride16_sse},
    {"KV_sad8x8_stride16_c", KV_sad8x8_stride16_c, "KV_sad8x8_stride16_sse", KV_sad8x8_stride16_sse},
    {"KV_sad8x16_stride16_c", KV_sad8x16_stride16_c, "KV_sad8x16_stride16_sse", KV_sad8x16_stride16_sse},
    {"KV_sad16x8_c", KV_sad16x8_c, "KV_sad16x8_sse2", KV_sad16x8_sse2},
    {"KV_sad16x16_c", KV_sad16x16_c, "KV_sad16x16_sse2", KV_sad16x16_sse2},
};

// The motion search's inline members (working block at pitch 16), here
// called through a pointer like the members above.
const std::pair<const char*, SadFn> kSearchSads[] = {
    {"search_sad16x16", kv_sad::sad<16, 16>}, {"search_sad16x8", kv_sad::sad<16, 8>},
    {"search_sad8x16", kv_sad::sad<8, 16>},   {"search_sad8x8", kv_sad::sad<8, 8>},
    {"search_sad8x4", kv_sad::sad<8, 4>},     {"search_sad4x8", kv_sad::sad<4, 8>},
    {"search_sad4x4", kv_sad::sad<4, 4>},
};

void registerAll() {
    for (const SadPair& p : kSadPairs) {
        benchmark::RegisterBenchmark((std::string("sad/") + p.plainName).c_str(), runSad, p.plain);
        benchmark::RegisterBenchmark((std::string("sad/") + p.simdName).c_str(), runSad, p.simd);
    }
    for (const auto& [name, fn] : kSearchSads)
        benchmark::RegisterBenchmark((std::string("sad/") + name).c_str(), runSad, fn);
    benchmark::RegisterBenchmark("satd/SATD4x4", runSatd4x4);
    benchmark::RegisterBenchmark("satd/satd_16x16_c", runSad, satd_16x16_c);
    benchmark::RegisterBenchmark("satd/fsad16x16_c", runFsad, fsad16x16_c);
    benchmark::RegisterBenchmark("satd/fsad16x16_mmx", runFsad, fsad16x16_mmx);
    benchmark::RegisterBenchmark("transform/hadamard16_c", runHadamard, hadamard16_c);
    benchmark::RegisterBenchmark("transform/hadamard16_sse", runHadamard, hadamard16_sse);
    benchmark::RegisterBenchmark("transform/itrans16_c", runForward, itrans16_c);
    benchmark::RegisterBenchmark("transform/itrans16_mmx", runForward, itrans16_mmx);
    benchmark::RegisterBenchmark("transform/reconst16_c", runReconstruct, reconst16_c);
    benchmark::RegisterBenchmark("transform/reconst16_mmx", runReconstruct, reconst16_mmx_nonconst);
    benchmark::RegisterBenchmark("transform/reconst16DC_c", runReconstructDc, reconst16DC_c);
    benchmark::RegisterBenchmark("transform/reconst16DC_sse2", runReconstructDc, reconst16DC_sse2);
    benchmark::RegisterBenchmark("quant/quantize_c", runQuantize, quantize_c);
    benchmark::RegisterBenchmark("quant/quantize_mmx", runQuantize, quantize_mmx);
    benchmark::RegisterBenchmark("quant/dequantize_c", runDequantize, dequantize_c);
    benchmark::RegisterBenchmark("quant/dequantize_mmx", runDequantize, dequantize_mmx);
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// ---------------------------------------------------------------------------
// Entropy side: run-level conversion of quantised blocks (a realistic mix of
// empty and sparse blocks), the bit writer's Exp-Golomb and fixed-length
// fields, and emulation prevention over a slice-sized RBSP.
// ---------------------------------------------------------------------------
#include "KV_Bitstream.h"
#include "KV_RunLevel.h"

namespace {

struct RunLevelInputs {
    static constexpr int kBlocks = 64;
    int16_t coef[kBlocks][16];
    int16_t magnitude[kBlocks][16];
    RunLevelInputs() {
        std::mt19937 rng(11);
        for (int b = 0; b < kBlocks; ++b) {
            const bool empty = b % 2 == 0;  // half the blocks of a typical P picture
            for (int i = 0; i < 16; ++i) {
                const int v = empty || rng() % 4 != 0 ? 0 : static_cast<int>(rng() % 5) + 1;
                magnitude[b][i] = static_cast<int16_t>(v);
                coef[b][i] = static_cast<int16_t>(rng() % 2 ? -v : v);
            }
        }
    }
};

void runVlc(benchmark::State& state, int (*fn)(const int16_t*, const int16_t*, int*, int16_t*, int16_t*)) {
    static const RunLevelInputs in;
    int16_t levels[17], runs[16];
    int cost = 0;
    for (auto _ : state) {
        cost = 0;  // a macroblock's cost, not the whole run's (it would overflow)
        for (int b = 0; b < RunLevelInputs::kBlocks; ++b) {
            benchmark::DoNotOptimize(fn(in.coef[b], in.magnitude[b], &cost, levels, runs));
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * RunLevelInputs::kBlocks);
}

// The intra 16x16 residual of one macroblock against one prediction.
void runCopysub(benchmark::State& state, void (*fn)(int16_t*, const uint8_t*, int, const uint8_t*)) {
    std::mt19937 rng(7);
    std::vector<uint8_t> picture(352 * 16), pred(256);
    for (auto& v : picture) v = static_cast<uint8_t>(rng());
    for (auto& v : pred) v = static_cast<uint8_t>(rng());
    alignas(16) int16_t diff[256];
    for (auto _ : state) {
        fn(diff, picture.data() + 48, 352, pred.data());
        benchmark::DoNotOptimize(diff);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void runBitstreamUe(benchmark::State& state) {
    std::vector<uint8_t> buffer(8192);
    KV_Bitstream* b = KV_Bitstream__create(static_cast<int>(buffer.size()), buffer.data());
    for (auto _ : state) {
        KV_Bitstream__reset(b);
        for (unsigned v = 0; v < 1024; ++v) KV_Bitstream__ue_v(b, v & 63);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations() * 1024);
    KV_Bitstream__delete(b);
}

void runBitstreamU(benchmark::State& state) {
    std::vector<uint8_t> buffer(8192);
    KV_Bitstream* b = KV_Bitstream__create(static_cast<int>(buffer.size()), buffer.data());
    for (auto _ : state) {
        KV_Bitstream__reset(b);
        for (unsigned v = 0; v < 1024; ++v) KV_Bitstream__u_v(b, 1 + static_cast<int>(v % 12), v);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations() * 1024);
    KV_Bitstream__delete(b);
}

void runRbspToEbsp(benchmark::State& state) {
    constexpr int kLength = 4096;
    std::vector<uint8_t> rbsp(kLength);
    std::mt19937 rng(5);
    for (auto& x : rbsp) x = rng() % 8 == 0 ? 0 : static_cast<uint8_t>(rng());
    std::vector<uint8_t> buffer(2 * kLength);
    KV_Bitstream* b = KV_Bitstream__create(static_cast<int>(buffer.size()), buffer.data());
    for (auto _ : state) {
        std::memcpy(buffer.data(), rbsp.data(), kLength);
        b->bytePos = kLength;
        KV_Bitstream__RBSPtoEBSP(b, 0);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * kLength);
    KV_Bitstream__delete(b);
}

// The 4x4 luma search of one block with every neighbour available.
void runIntra4x4(benchmark::State& state,
                 int (*fn)(const uint8_t*, int, const uint8_t*, int, int, int, int, uint8_t (*)[16], int*)) {
    std::mt19937 rng(11);
    std::vector<uint8_t> picture(64 * 16), source(16 * 4);
    for (auto& v : picture) v = static_cast<uint8_t>(rng());
    for (auto& v : source) v = static_cast<uint8_t>(rng());
    alignas(16) uint8_t pred[9][16];
    int sad[9];
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn(source.data(), 16, picture.data() + 4 * 64 + 8, 64, 1, 1, 1, pred, sad));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

// The intra 16x16 measure of one macroblock against one prediction.
void runIntra16x16Satd(benchmark::State& state, int (*fn)(const uint8_t*, int, const uint8_t*, int)) {
    std::mt19937 rng(13);
    std::vector<uint8_t> source(256), pred(256);
    for (auto& v : source) v = static_cast<uint8_t>(rng());
    for (auto& v : pred) v = static_cast<uint8_t>(rng());
    for (auto _ : state) benchmark::DoNotOptimize(fn(source.data(), 16, pred.data(), 0x7FFFFFFF));
    state.SetItemsProcessed(state.iterations());
}

// Residual, transform and quantisation of the sixteen blocks of a macroblock.
using ForwardQuantizeFn = void (*)(int16_t*, int16_t*, const uint8_t*, int, const uint8_t*, const int16_t*, int, int);
void forwardQuantizeInSteps(int16_t* coef, int16_t* levels, const uint8_t* src, int srcPitch, const uint8_t* pred,
                            const int16_t* scaleRow, int offset, int shift) {
    setm7_mmx(coef, src, pred, srcPitch);
    itrans16_mmx(coef);
    quantize_mmx(levels, coef, scaleRow, offset, shift);
}

void runForwardQuantize(benchmark::State& state, ForwardQuantizeFn fn) {
    std::mt19937 rng(17);
    std::vector<uint8_t> source(256), pred(256);
    for (auto& v : source) v = static_cast<uint8_t>(rng());
    for (auto& v : pred) v = static_cast<uint8_t>(rng());
    alignas(16) int16_t coef[16], levels[16];
    for (auto _ : state) {
        for (int b = 0; b < 16; ++b) {
            const int offset = (b / 4) * 64 + (b % 4) * 4;
            fn(coef, levels, source.data() + offset, 16, pred.data() + offset, quantizeScale[4], 5461, 19);
            benchmark::DoNotOptimize(levels);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 16);
}

BENCHMARK_CAPTURE(runForwardQuantize, steps, forwardQuantizeInSteps)->Name("transform/forwardQuantize4x4_in_steps");
BENCHMARK_CAPTURE(runForwardQuantize, sse2, forwardQuantize4x4_sse2)->Name("transform/forwardQuantize4x4_sse2");
BENCHMARK_CAPTURE(runIntra16x16Satd, c, intra16x16Satd_c)->Name("intra/intra16x16Satd_c");
BENCHMARK_CAPTURE(runIntra16x16Satd, sse2, intra16x16Satd_sse2)->Name("intra/intra16x16Satd_sse2");
BENCHMARK_CAPTURE(runIntra4x4, c, intra4x4Predictions_c)->Name("intra/intra4x4Predictions_c");
BENCHMARK_CAPTURE(runIntra4x4, sse2, intra4x4Predictions_sse2)->Name("intra/intra4x4Predictions_sse2");
BENCHMARK_CAPTURE(runVlc, vlc_c, vlc_c)->Name("runlevel/vlc_c");
BENCHMARK_CAPTURE(runVlc, vlc_sse, vlc_sse)->Name("runlevel/vlc_sse");
BENCHMARK_CAPTURE(runVlc, vlcAC_c, vlcAC_c)->Name("runlevel/vlcAC_c");
BENCHMARK_CAPTURE(runVlc, vlcAC_sse, vlcAC_sse)->Name("runlevel/vlcAC_sse");
BENCHMARK_CAPTURE(runCopysub, c, copysub16x16_8to16_c)->Name("copy/copysub16x16_8to16_c");
BENCHMARK_CAPTURE(runCopysub, sse2, copysub16x16_8to16_sse2)->Name("copy/copysub16x16_8to16_sse2");
BENCHMARK(runBitstreamUe)->Name("bitstream/KV_Bitstream__ue_v");
BENCHMARK(runBitstreamU)->Name("bitstream/KV_Bitstream__u_v");
BENCHMARK(runRbspToEbsp)->Name("bitstream/RBSPtoEBSP");

}  // namespace
