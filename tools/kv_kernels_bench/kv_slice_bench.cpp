// Picture path: one CIF intra picture through KV_Slice::encode_slice (one
// slice), and the deblocking of a CIF intra picture; argument 0 for frame
// coding, 4 for MBAFF with every pair coded as fields.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "KV_LoopFilter.h"
#include "KV_LoopFilterTables.h"
#include "KV_Slice.h"

namespace {

constexpr int kWidth = 352, kHeight = 288;

struct CifPicture {
    std::vector<uint8_t> yuv = std::vector<uint8_t>(kWidth * kHeight * 3 / 2);
    CifPicture() {
        uint32_t s = 12345;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                s = s * 1103515245u + 12345u;
                yuv[y * kWidth + x] = static_cast<uint8_t>((x * 3 + y * 2) / 4 + ((s >> 16) & 15));
            }
        for (size_t i = kWidth * kHeight; i < yuv.size(); ++i) yuv[i] = static_cast<uint8_t>(96 + i % 64);
    }
};

KV_SliceParameters cifSlice(uint8_t* buffer, int interlace) {
    KV_SliceParameters p;
    std::memset(&p, 0, sizeof p);
    p.width = kWidth;
    p.height = kHeight;
    p.numRef = 1;
    p.sliceCount = 1;
    p.deblockControl = 1;
    p.entropyMode = 1;
    p.halfPelOnly = 1;
    p.interlace = interlace;
    p.bitstreamBuffer = buffer;
    return p;
}

KV_SliceInitParameters intraPicture(const CifPicture& pic, int idc) {
    KV_SliceInitParameters r;
    std::memset(&r, 0, sizeof r);
    r.type = 0;
    r.qp = 28;
    r.idc = idc;
    r.idr = 1;
    r.y = pic.yuv.data();
    r.u = r.y + kWidth * kHeight;
    r.v = r.u + kWidth * kHeight / 4;
    r.mbCount = kWidth * kHeight / 256;
    r.lumaInputPitch = kWidth;
    r.chromaInputPitch = kWidth / 2;
    return r;
}

void BM_KV_Slice_encode_slice_CifIntra(benchmark::State& state) {
    CifPicture pic;
    std::vector<uint8_t> buffer(4 * kWidth * kHeight);
    KV_Slice slice(cifSlice(buffer.data(), static_cast<int>(state.range(0))));
    const KV_SliceInitParameters r = intraPicture(pic, 1);  // no deblocking: the coding alone
    for (auto _ : state) benchmark::DoNotOptimize(slice.encode_slice(r));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KV_Slice_encode_slice_CifIntra)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_KV_LoopFilter_CifIntraPicture(benchmark::State& state) {
    CifPicture pic;
    std::vector<uint8_t> buffer(4 * kWidth * kHeight);
    KV_Slice slice(cifSlice(buffer.data(), static_cast<int>(state.range(0))));
    slice.encode_slice(intraPicture(pic, 1));
    KV_LoopFilter filter(kWidth, kHeight, slice.refIdxRows(), slice.mvRows(), slice.getMbBuffer(),
                         static_cast<int>(state.range(0)));
    const int lumaPitch = kWidth + 32, chromaPitch = kWidth / 2 + 16;
    std::vector<uint8_t> y(kHeight * lumaPitch), u(kHeight / 2 * chromaPitch), v(kHeight / 2 * chromaPitch);
    for (auto _ : state) {
        state.PauseTiming();
        for (int r = 0; r < kHeight; ++r) std::memcpy(&y[r * lumaPitch], slice.recY() + r * lumaPitch, kWidth);
        for (int r = 0; r < kHeight / 2; ++r) {
            std::memcpy(&u[r * chromaPitch], slice.recU() + r * chromaPitch, kWidth / 2);
            std::memcpy(&v[r * chromaPitch], slice.recV() + r * chromaPitch, kWidth / 2);
        }
        state.ResumeTiming();
        filter.init_slice(y.data(), u.data(), v.data());
        filter.set_slice_params(0, 0, 0);
        filter.deblockSlice(0);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KV_LoopFilter_CifIntraPicture)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond);

// Sixteen luma lines of one horizontal edge (strengths 2 and 4), on smooth
// rows that every line filters; the rows are restored after each call.
void BM_KV_LumaEdgeLines(benchmark::State& state, void (*fn)(uint8_t*, int, uint8_t*, int, const int*, int, int, int)) {
    constexpr int kPitch = 64;
    std::vector<uint8_t> rows(8 * kPitch);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(100 + (i * 7) % 5 + (i >= 4 * kPitch ? 6 : 0));
    const std::vector<uint8_t> original = rows;
    const int strengths[2][4] = {{2, 2, 2, 2}, {4, 4, 4, 4}};
    const int* bS = strengths[state.range(0)];
    for (auto _ : state) {
        fn(rows.data() + 4 * kPitch, kPitch, rows.data() + 3 * kPitch, -kPitch, bS, 30, KV_alphaTable[30], KV_betaTable[30]);
        benchmark::DoNotOptimize(rows.data());
        std::memcpy(rows.data(), original.data(), rows.size());  // the same in both members
    }
    state.SetItemsProcessed(state.iterations());
}
// The same across a vertical edge.
void BM_KV_LumaEdgeColumns(benchmark::State& state, void (*fn)(uint8_t*, int, const int*, int, int, int)) {
    constexpr int kPitch = 64;
    std::vector<uint8_t> rows(16 * kPitch);
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = static_cast<uint8_t>(100 + (i * 7) % 5 + (i % kPitch >= 8 ? 6 : 0));
    const std::vector<uint8_t> original = rows;
    const int strengths[2][4] = {{2, 2, 2, 2}, {4, 4, 4, 4}};
    const int* bS = strengths[state.range(0)];
    for (auto _ : state) {
        fn(rows.data() + 8, kPitch, bS, 30, KV_alphaTable[30], KV_betaTable[30]);
        benchmark::DoNotOptimize(rows.data());
        std::memcpy(rows.data(), original.data(), rows.size());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_KV_LumaEdgeColumns, c, deblockLumaColumns16_c)->Name("deblock/lumaColumns16_c")->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(BM_KV_LumaEdgeColumns, sse2, deblockLumaColumns16_sse2)
    ->Name("deblock/lumaColumns16_sse2")
    ->Arg(0)
    ->Arg(1);
BENCHMARK_CAPTURE(BM_KV_LumaEdgeLines, c, deblockLumaLines16_c)->Name("deblock/lumaLines16_c")->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(BM_KV_LumaEdgeLines, sse2, deblockLumaLines16_sse2)->Name("deblock/lumaLines16_sse2")->Arg(0)->Arg(1);

}  // namespace
