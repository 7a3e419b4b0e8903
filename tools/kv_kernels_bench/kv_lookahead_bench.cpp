// The look-ahead's analysis kernels and one push + pop of a CIF picture
// through the whole look-ahead, motion estimation off and on.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "LA_Filter.h"
#include "ME_AnalysisKernels.h"
#include "ME_IppMvfast.h"

namespace {

constexpr int kLaPitch = 352;

struct LaInputs {
    std::vector<uint8_t> a = std::vector<uint8_t>(kLaPitch * 288);
    std::vector<uint8_t> b = std::vector<uint8_t>(kLaPitch * 288);
    std::vector<uint8_t> maps = std::vector<uint8_t>(2 * 352 * 288 / 64 + 64);
    std::vector<uint8_t> hint = std::vector<uint8_t>(22 * 18);
    LaInputs() {
        std::mt19937 rng(11);
        for (auto& v : a) v = static_cast<uint8_t>(rng());
        for (auto& v : b) v = static_cast<uint8_t>(rng());
    }
};

const LaInputs& laInputs() {
    static const LaInputs inputs;
    return inputs;
}

void runSad(benchmark::State& state, ME_SadKernel kernel) {
    const LaInputs& in = laInputs();
    for (auto _ : state) benchmark::DoNotOptimize(kernel(in.a.data() + 17, in.b.data() + 33, kLaPitch));
}

void runDeviation(benchmark::State& state, ME_DeviationKernel kernel) {
    const LaInputs& in = laInputs();
    for (auto _ : state) benchmark::DoNotOptimize(kernel(in.a.data() + 17, kLaPitch));
}

void runTemporal(benchmark::State& state, ME_TemporalDeviationKernel kernel) {
    const LaInputs& in = laInputs();
    for (auto _ : state) benchmark::DoNotOptimize(kernel(in.a.data() + 17, in.b.data() + 33, kLaPitch));
}

// One CIF picture's intra hint.
void runIntraHintPlain(benchmark::State& state) {
    LaInputs& in = const_cast<LaInputs&>(laInputs());
    uint8_t* maxMap = in.maps.data();
    uint8_t* minMap = in.maps.data() + in.maps.size() / 2;
    for (auto _ : state) {
        intra4x4Or16c16Choice_c(in.a.data(), 352, 288, in.hint.data(), 16, minMap, maxMap);
        benchmark::ClobberMemory();
    }
}

void runIntraHintSse2(benchmark::State& state) {
    LaInputs& in = const_cast<LaInputs&>(laInputs());
    for (auto _ : state) {
        intra4x4Or16c16Choice_sse2(in.a.data(), 352, 288, in.hint.data(), 16, nullptr, nullptr);
        benchmark::ClobberMemory();
    }
}

void runInterlace(benchmark::State& state) {
    const LaInputs& in = laInputs();
    for (auto _ : state) benchmark::DoNotOptimize(estimMbaffInterlace_c(in.a.data() + 64, kLaPitch, 12));
}

// Push + pop of a moving CIF picture through a depth-1 look-ahead.
void runPushPop(benchmark::State& state) {
    _LA_MotionFilterParameter p;
    std::memset(&p, 0, sizeof p);
    p.mLookAhead = p.mUseMotionVectors = p.mRateControl = p.mCutDetection = true;
    p.mMotionEstimation = state.range(0) != 0;
    p.mWidth = 352;
    p.mHeight = 288;
    p.mFrameRate = 25.0f;
    p.mSearchRange = 128;
    p.mNbSubBlock = 2;
    p.mDownSamplingWidth = p.mDownSamplingHeight = 2;
    p.mTimeScale = 1000;
    p.mNbRCSamples = 1;
    p.mVbvSize = 1000000;
    p.mBitRate = 1000000;
    p.mKeyFramePeriod = p.mIdrPeriod = 250;
    p.mMinIdrDistance = 1;
    p.mMaxQStep = 45;
    p.mMinQStep = 15;
    p.mFillTrendControl = 1;
    p.mProgressive = true;
    LA_Filter filter;
    if (filter.init(&p) != LA_NoErr) {
        state.SkipWithError("look-ahead set-up failed");
        return;
    }
    // Eight pictures of a texture panning two samples per picture.
    std::vector<std::vector<uint8_t>> pictures(8, std::vector<uint8_t>(352 * 288 * 3 / 2, 128));
    for (int f = 0; f < 8; ++f)
        for (int y = 0; y < 288; ++y)
            for (int x = 0; x < 352; ++x) {
                const double u = x - 2 * f, v = y;
                pictures[static_cast<size_t>(f)][static_cast<size_t>(y * 352 + x)] =
                    static_cast<uint8_t>(128 + 60 * std::sin(u * 0.09) * std::cos(v * 0.07) + 30 * std::sin((u + v) * 0.23));
            }
    size_t i = 0;
    for (auto _ : state) {
        uint8_t* d = pictures[i++ % pictures.size()].data();
        filter.pushFrame(d, d + 352 * 288, d + 352 * 288 * 5 / 4, 352, 176, 0, -1, -1);
        LA_Frame* frame = nullptr;
        if (filter.popFrame(&frame, LA_PopNext) == LA_NoErr) {
            filter.update(frame->m_image->m_imgType, 5000, 50, frame->m_image->m_qp, 0, 0, frame->m_image->m_imgType,
                          frame->m_image->m_isIdr);
            filter.releaseFrame(&frame);
        }
    }
}

}  // namespace

BENCHMARK_CAPTURE(runSad, sad4x4_c, sad4x4_c)->Name("lookahead/sad4x4_c");
BENCHMARK_CAPTURE(runSad, sad8x8_c, sad8x8_c)->Name("lookahead/sad8x8_c");
BENCHMARK_CAPTURE(runSad, sad16x16_c, sad16x16_c)->Name("lookahead/sad16x16_c");
BENCHMARK_CAPTURE(runDeviation, deviation8_8, deviation8_8)->Name("lookahead/deviation8_8");
BENCHMARK_CAPTURE(runDeviation, deviation16_16, deviation16_16)->Name("lookahead/deviation16_16");
BENCHMARK_CAPTURE(runTemporal, deviationTemp8_8, deviationTemp8_8)->Name("lookahead/deviationTemp8_8");
BENCHMARK(runIntraHintPlain)->Name("lookahead/intra4x4Or16c16Choice_c_cif");
BENCHMARK(runIntraHintSse2)->Name("lookahead/intra4x4Or16c16Choice_sse2_cif");
BENCHMARK(runInterlace)->Name("lookahead/estimMbaffInterlace_c");
BENCHMARK(runPushPop)->Arg(0)->Name("lookahead/push_pop_cif_me_off")->Unit(benchmark::kMicrosecond);
BENCHMARK(runPushPop)->Arg(1)->Name("lookahead/push_pop_cif_me_on")->Unit(benchmark::kMicrosecond);
