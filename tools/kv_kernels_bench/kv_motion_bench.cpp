// Reference interpolation and motion-cost members (plain and SIMD), and the
// whole motion search of one CIF macroblock on a moving picture.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "KV_ClipTables.h"
#include "KV_FrameBuffer.h"
#include "KV_Interpolate.h"
#include "KV_Interpolation.h"
#include "KV_Motion.h"
#include "KV_MotionCost.h"
#include "KV_PixelCopy.h"

namespace {

constexpr int kW = 352, kH = 288, kS = kW + 32;

std::vector<uint8_t> cifPicture(double shift) {
    std::vector<uint8_t> p(kW * kH);
    std::mt19937 rng(11);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            p[y * kW + x] = static_cast<uint8_t>(128 + 50 * std::sin((x + shift) * 0.21 + y * 0.07) +
                                                 40 * std::cos(y * 0.13 - (x + shift) * 0.05) + (rng() % 9));
    return p;
}

struct Rows {
    std::vector<uint8_t> src = std::vector<uint8_t>(kS * 40), dst = std::vector<uint8_t>(kS * 40);
    std::vector<int16_t> sums = std::vector<int16_t>(kS * 40);
    Rows() {
        std::mt19937 rng(3);
        for (auto& v : src) v = static_cast<uint8_t>(rng());
    }
};

template <void (*Fn)(uint8_t*, const uint8_t*, int)>
void BM_HalfpelH(benchmark::State& state) {
    Rows r;
    for (auto _ : state) {
        Fn(r.dst.data(), r.src.data(), kS);
        benchmark::DoNotOptimize(r.dst.data());
    }
    state.SetItemsProcessed(state.iterations() * kS);
}
BENCHMARK(BM_HalfpelH<interpolateHalfpelH_one_line_c>)->Name("interpolate/HalfpelH_one_line_c");
BENCHMARK(BM_HalfpelH<interpolateHalfpelH_one_line_sse>)->Name("interpolate/HalfpelH_one_line_sse");

template <void (*Fn)(uint8_t*, int, int16_t*, const uint8_t*, int, int, int)>
void BM_HalfpelV(benchmark::State& state) {
    Rows r;
    for (auto _ : state) {
        Fn(r.dst.data(), kS, r.sums.data(), r.src.data() + 2 * kS, kS, kS, 16);
        benchmark::DoNotOptimize(r.dst.data());
    }
    state.SetItemsProcessed(state.iterations() * kS * 16);
}
BENCHMARK(BM_HalfpelV<interpolateHalfpelV_continuousBuffer_c>)->Name("interpolate/HalfpelV_continuousBuffer_c");
BENCHMARK(BM_HalfpelV<interpolateHalfpelV_continuousBuffer_mmx>)->Name("interpolate/HalfpelV_continuousBuffer_mmx");

template <void (*Fn)(uint8_t*, const int16_t*, int)>
void BM_HalfpelHV(benchmark::State& state) {
    Rows r;
    for (auto& s : r.sums) s = static_cast<int16_t>((&s - r.sums.data()) * 37 % 9000 - 1000);
    for (auto _ : state) {
        Fn(r.dst.data(), r.sums.data(), kS);
        benchmark::DoNotOptimize(r.dst.data());
    }
    state.SetItemsProcessed(state.iterations() * kS);
}
BENCHMARK(BM_HalfpelHV<interpolateHalfpelHV_horizontal_one_line_c>)->Name("interpolate/HalfpelHV_horizontal_one_line_c");
BENCHMARK(BM_HalfpelHV<interpolateHalfpelHV_horizontal_one_line_mmx>)->Name("interpolate/HalfpelHV_horizontal_one_line_mmx");

// Whole-picture forms over a 40-row picture (sums of the horizontal pass for j).
template <void (*Fn)(uint8_t*, int, int16_t*, const uint8_t*, int, int, int)>
void BM_HalfpelVPicture(benchmark::State& state) {
    Rows r;
    for (auto _ : state) {
        Fn(r.dst.data(), kS, r.sums.data(), r.src.data(), kS, kS, 40);
        benchmark::DoNotOptimize(r.dst.data());
    }
    state.SetItemsProcessed(state.iterations() * kS * 40);
}
BENCHMARK(BM_HalfpelVPicture<interpolateHalfpelV_c>)->Name("interpolate/HalfpelV_c_40rows");
BENCHMARK(BM_HalfpelVPicture<interpolateHalfpelV_mmx>)->Name("interpolate/HalfpelV_mmx_40rows");

const uint8_t* clampedRow40(const void* context, int y) {
    return static_cast<const uint8_t*>(context) + (y < 0 ? 0 : (y > 39 ? 39 : y)) * kS;
}
template <void (*Fn)(uint8_t*, int, int16_t*, KV_RowSource, const void*, int, int, int)>
void BM_HalfpelVBand(benchmark::State& state) {
    Rows r;
    for (auto _ : state) {
        Fn(r.dst.data(), kS, r.sums.data(), clampedRow40, r.src.data(), 0, kS, 40);
        benchmark::DoNotOptimize(r.dst.data());
    }
    state.SetItemsProcessed(state.iterations() * kS * 40);
}
BENCHMARK(BM_HalfpelVBand<interpolateHalfpelV_lessmemcpy_c>)->Name("interpolate/HalfpelV_lessmemcpy_c_40rows");
BENCHMARK(BM_HalfpelVBand<interpolateHalfpelV_lessmemcpy_c64_c>)->Name("interpolate/HalfpelV_lessmemcpy_c64_c_40rows");
BENCHMARK(BM_HalfpelVBand<interpolateHalfpelV_noextraline_c>)->Name("interpolate/HalfpelV_noextraline_c_40rows");

void BM_HalfpelHVPicture(benchmark::State& state) {
    Rows r;
    interpolateHalfpelH_c(r.dst.data(), r.sums.data(), r.src.data(), kS, kS, 40);
    int* rowClip = setclip(0, 39);
    int* valueClip = setclip(0, 255);
    const int form = static_cast<int>(state.range(0));
    for (auto _ : state) {
        if (form == 0)
            interpolateHalfpelHV_c(r.dst.data(), kS, r.sums.data(), kS, 40, rowClip);
        else if (form == 1)
            interpolateHalfpelHV_opt_c(r.dst.data(), kS, r.sums.data(), kS, 40, rowClip);
        else
            interpolateHalfpelHV_mmx(r.dst.data(), kS, r.sums.data(), kS, 40, rowClip, valueClip);
        benchmark::DoNotOptimize(r.dst.data());
    }
    state.SetItemsProcessed(state.iterations() * kS * 40);
    delclip(rowClip);
    delclip(valueClip);
}
// 0 = interpolateHalfpelHV_c, 1 = _opt_c, 2 = _mmx.
BENCHMARK(BM_HalfpelHVPicture)->Name("interpolate/HalfpelHV_c_opt_mmx_40rows")->Arg(0)->Arg(1)->Arg(2);

template <void (*Fn)(uint8_t*, int, int, int, int)>
void BM_Quarter(benchmark::State& state) {
    const int rows = 16, planeSize = kS * rows;
    std::vector<uint8_t> planes(16 * planeSize + 16, 90);
    for (auto _ : state) {
        Fn(planes.data(), planeSize, kS, kS, rows);
        benchmark::DoNotOptimize(planes.data());
    }
    state.SetItemsProcessed(state.iterations() * kS * rows);
}
BENCHMARK(BM_Quarter<interpolateQuarter_example_c>)->Name("interpolate/Quarter_example_c");
BENCHMARK(BM_Quarter<interpolateQuarter_oldcode>)->Name("interpolate/Quarter_oldcode");
BENCHMARK(BM_Quarter<interpolateQuarter_sse2>)->Name("interpolate/Quarter_sse2");

void BM_Chroma(benchmark::State& state) {
    std::vector<uint8_t> ref(64 * 64, 77);
    uint8_t dst[64];
    int mv = 0;
    for (auto _ : state) {
        if (state.range(0) == 4)
            interpolateUV4x4(dst, 16, ref.data() + 20 * 64 + 20, 64, mv & 15, (mv >> 4) & 15);
        else
            interpolateUV2x2(dst, 16, ref.data() + 20 * 64 + 20, 64, mv & 15, (mv >> 4) & 15);
        mv = (mv + 37) & 255;
        benchmark::DoNotOptimize(dst);
    }
}
BENCHMARK(BM_Chroma)->Name("interpolate/UV")->Arg(4)->Arg(2);

// One frame pass of KV_Interpolation::run over a CIF band (all 16 planes).
struct CifStore {
    int planeSize = (kH + 66) * kS;
    std::unique_ptr<KV_FrameBuffer> store;
    KV_Interpolation interp;
    CifStore(int refs) {
        store.reset(new KV_FrameBuffer(refs, kW, kH, planeSize, (kH / 2 + 33) * kS, (kH / 2 + 34) * (kW / 2 + 16), 0, 0,
                                       nullptr));
        interp.init(kW, kH, 0, 1, store.get(), planeSize, (kH / 2 + 33) * kS, 0, 0, 0);
    }
    void add(const std::vector<uint8_t>& pic, int n) {
        uint8_t *y, *u, *v;
        store->setFrames();
        store->updateReferences(&y, &u, &v);
        for (int r = 0; r < kH; ++r) std::memcpy(y + r * kS, &pic[r * kW], kW);
        horPadd_16_c(y, kW, kH);
        store->add_frame(n, true, true, 0);
        interp.run(store->lumaRef(0), 0, 0, 0);
    }
};

void BM_InterpolationRun(benchmark::State& state) {
    CifStore s(1);
    const auto pic = cifPicture(0);
    s.add(pic, 0);
    for (auto _ : state) s.interp.run(s.store->lumaRef(0), 0, 0, 0);
}
BENCHMARK(BM_InterpolationRun)->Name("interpolate/KV_Interpolation_run_cif")->Unit(benchmark::kMillisecond);

// Cost kernels: one candidate and one pattern per call.
struct CostInputs {
    std::vector<uint8_t> plane = std::vector<uint8_t>(kS * 96);
    alignas(16) uint8_t block[256];
    std::vector<int> bitsStore = std::vector<int>(4097);
    std::vector<uint16_t> cost = std::vector<uint16_t>(1024);
    CostInputs() {
        std::mt19937 rng(5);
        for (auto& v : plane) v = static_cast<uint8_t>(rng());
        for (auto& v : block) v = static_cast<uint8_t>(rng());
        for (int d = -2048; d <= 2048; ++d) {
            int m = 0;
            while ((1 << m) <= std::abs(d)) ++m;
            bitsStore[d + 2048] = d == 0 ? 1 : 2 * m + 1;
        }
        for (int i = 0; i < 1024; ++i) cost[i] = static_cast<uint16_t>(4 * i);
    }
};

void BM_MotionCost(benchmark::State& state) {
    static CostInputs in;
    const KV_MotionCostKernels& k = KV_motionCostKernels(static_cast<int>(state.range(0)));
    const int* bits = in.bitsStore.data() + 2048;
    const uint8_t* ref0 = in.plane.data() + 40 * kS + 100;
    int kind = static_cast<int>(state.range(1));
    for (auto _ : state) {
        int x = 4, y = -8, c = 1 << 20, m = 0, r;
        if (kind == 0)
            r = k.cost(in.block, ref0, kS, x, y, 0, 0, &m, in.cost.data(), bits);
        else if (kind == 1)
            r = k.smallDiamond(in.block, ref0, kS, &x, &y, 0, 0, &c, in.cost.data(), &m, bits);
        else if (kind == 2)
            r = k.diamond(in.block, ref0, kS, &x, &y, 0, 0, &c, in.cost.data(), &m, 4, bits);
        else
            r = k.hexagon(in.block, ref0, kS, &x, &y, 0, 0, &c, in.cost.data(), &m, 4, bits);
        benchmark::DoNotOptimize(r);
    }
}
// Modes 1..7 (16x16 .. 4x4) x compute_cost, find_mmv, find_2_mmv, find_hex_mmv.
BENCHMARK(BM_MotionCost)->Name("motioncost/mode_kind")->ArgsProduct({{1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3}});

// motionSearch of every macroblock of a CIF P picture (time per macroblock),
// speed 0 and 2, partitions 16x16, 16x8, 8x16 (the defaults) or all.
void BM_MotionSearchCif(benchmark::State& state) {
    const int speed = static_cast<int>(state.range(0));
    const bool allParts = state.range(1) != 0;
    CifStore s(1);
    const auto ref = cifPicture(0), cur = cifPicture(2.5);
    s.add(ref, 0);
    std::vector<signed char> refIdx((kH / 4) * (kW / 4), 0);
    std::vector<int16_t> mv((kH / 4) * (kW / 4) * 2, 0);
    std::vector<signed char*> refRows;
    std::vector<int16_t*> mvRows;
    for (int r = 0; r < kH / 4; ++r) refRows.push_back(refIdx.data() + r * (kW / 4)), mvRows.push_back(mv.data() + r * (kW / 2));
    KV_Motion motion(kW, kH, refRows.data(), mvRows.data());
    motion.init(0, 1, 16, 1, s.store.get(), s.planeSize, 0, 0, 0, 576, speed, 0);
    motion.init_frame(1, 1, 16, 0);
    const int enabled[9] = {0, 1, 1, 1, allParts, allParts, allParts, allParts, allParts};
    const int modeCost[4] = {0, 0, 0, 0}, subCost[4] = {15, 47, 47, 79};
    alignas(16) uint8_t src[256];
    KV_Macroblock mb;
    for (auto _ : state) {
        motion.init_slice();
        for (int mbY = 0; mbY < kH / 16; ++mbY)
            for (int mbX = 0; mbX < kW / 16; ++mbX) {
                for (int y = 0; y < 16; ++y) std::memcpy(src + 16 * y, &cur[(16 * mbY + y) * kW + 16 * mbX], 16);
                motion.init_local(mbX, mbY, 16 * mbX, 16 * mbY, 4 * mbX, 4 * mbY, 0);
                int16_t last[2];
                int mode = 1;
                benchmark::DoNotOptimize(motion.motionSearch(enabled, modeCost, subCost, last, &mode, src));
                motion.SetFinalModeAndParams(&mb, mode, 4 * mbX, 4 * mbY);
            }
    }
    state.SetItemsProcessed(state.iterations() * (kW / 16) * (kH / 16));
}
BENCHMARK(BM_MotionSearchCif)->Name("motion/motionSearch_cif_speed_allparts")->ArgsProduct({{0, 2}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace
