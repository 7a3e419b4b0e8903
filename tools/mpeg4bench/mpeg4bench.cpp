// Google Benchmark of every kernel-table entry at levels 0 (plain) and 7
// (SSE2). Plane interpolators run over a padded CIF luminance plane.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "JQ_EncoderCore.h"
#include "JQ_KernelTable.h"
#include "JQ_MotionEstimator.h"
#include "JQ_Picture.h"
#include "JQ_TextureCoder.h"

namespace {

constexpr int kStride = 352 + 64, kRows = 288 + 64;

struct Data {
  std::vector<uint8_t> plane = std::vector<uint8_t>(kStride * (kRows + 2));
  std::vector<uint8_t> out = std::vector<uint8_t>(kStride * (kRows + 2));
  alignas(16) int16_t blocks[6 * 64];
  alignas(16) int16_t coef[64];
  alignas(16) int16_t matrix[64];
  Data()
  {
    std::mt19937 g(1);
    for (auto& p : plane) p = static_cast<uint8_t>(g());
    for (auto& c : blocks) c = static_cast<int16_t>(static_cast<int>(g() % 64) - 32);
    for (auto& c : coef) c = static_cast<int16_t>(static_cast<int>(g() % 512) - 256);
    for (auto& m : matrix) m = 16;
  }
};

Data& data()
{
  static Data d;
  return d;
}

using Call = std::function<void(const JQ_KernelTable&)>;

void run(benchmark::State& state, uint32_t level, const Call& call)
{
  JQ_KernelTable t{};
  JQ_selectKernels(level, &t);
  for (auto _ : state) {
    call(t);
    benchmark::ClobberMemory();
  }
  t.clearSimdState();
}

void registerAll()
{
  Data& d = data();
  uint8_t* p = d.plane.data() + 32 * kStride + 33;
  uint8_t* o = d.out.data() + 32 * kStride + 32;
  int16_t* b = d.blocks;
  const std::vector<std::pair<const char*, Call>> calls = {
      {"copy8to16", [=](auto& t) { t.copy8to16(b, p, kStride); }},
      {"copy16to8", [=](auto& t) { t.copy16to8(o, b, kStride); }},
      {"add16to8", [=](auto& t) { t.add16to8(o, b, kStride); }},
      {"sub8to16", [=](auto& t) { t.sub8to16(b, o, p, kStride); }},
      {"sub8to16Packed8", [=](auto& t) { t.sub8to16Packed8(b, o, p, kStride); }},
      {"sub8to16Packed16", [=](auto& t) { t.sub8to16Packed16(b, o, p, kStride); }},
      {"subAvg8to16", [=](auto& t) { t.subAvg8to16(b, o, p, p + 1, kStride); }},
      {"subAvg8to16Strided", [=](auto& t) { t.subAvg8to16Strided(b, o, p, p + 1, kStride, 16); }},
      {"copy8x8", [=](auto& t) { t.copy8x8(o, p, kStride); }},
      {"fillBytes", [=](auto& t) { t.fillBytes(o + 1, 7, 32); }},
      {"sad16", [=](auto& t) { benchmark::DoNotOptimize(t.sad16(p, o, kStride, 1048576)); }},
      {"sad8", [=](auto& t) { benchmark::DoNotOptimize(t.sad8(p, o, kStride)); }},
      {"sad16Packed", [=](auto& t) { benchmark::DoNotOptimize(t.sad16Packed(p, o, kStride, 1048576)); }},
      {"sad8Packed", [=](auto& t) { benchmark::DoNotOptimize(t.sad8Packed(p, o, kStride)); }},
      {"sad16Bi", [=](auto& t) { benchmark::DoNotOptimize(t.sad16Bi(p, o, o + 3, kStride)); }},
      {"sad8Bi", [=](auto& t) { benchmark::DoNotOptimize(t.sad8Bi(p, o, o + 3, kStride)); }},
      {"sad16BiPacked", [=](auto& t) { benchmark::DoNotOptimize(t.sad16BiPacked(p, o, o + 300, kStride)); }},
      {"sad8BiPacked", [=](auto& t) { benchmark::DoNotOptimize(t.sad8BiPacked(p, o, o + 300, kStride)); }},
      {"maxDiff16", [=](auto& t) { benchmark::DoNotOptimize(t.maxDiff16(p, o, kStride)); }},
      {"maxDiff16Packed", [=](auto& t) { benchmark::DoNotOptimize(t.maxDiff16Packed(p, o, kStride)); }},
      {"deviation16", [=](auto& t) { benchmark::DoNotOptimize(t.deviation16(p, kStride)); }},
      {"interpolate8x8HalfH", [=](auto& t) { t.interpolate8x8HalfH(o, p, kStride, 1); }},
      {"interpolate8x8HalfV", [=](auto& t) { t.interpolate8x8HalfV(o, p, kStride, 1); }},
      {"interpolate8x8HalfHV", [=](auto& t) { t.interpolate8x8HalfHV(o, p, kStride, 1); }},
      {"interpolate16x16Qpel", [=](auto& t) { t.interpolate16x16Qpel(p, 3, -5, o, 0, kStride); }},
      {"interpolate8x8Qpel", [=](auto& t) { t.interpolate8x8Qpel(p, 3, -5, o, 0, kStride); }},
      {"fdct", [=](auto& t) { std::memcpy(b, d.coef, sizeof d.coef); t.fdct(b); }},
      {"idct", [=](auto& t) { std::memcpy(b, d.coef, sizeof d.coef); t.idct(b); }},
      {"quantH263Intra", [=](auto& t) { t.quantH263Intra(b, d.coef, 7, 14); }},
      {"quantH263Inter", [=](auto& t) { benchmark::DoNotOptimize(t.quantH263Inter(b, d.coef, 7)); }},
      {"dequantH263Intra", [=](auto& t) { t.dequantH263Intra(b, d.coef, 7, 14); }},
      {"dequantH263Inter", [=](auto& t) { t.dequantH263Inter(b, d.coef, 7); }},
      {"quantMpegIntra", [=](auto& t) { t.quantMpegIntra(b, d.coef, 7, 14, d.matrix); }},
      {"quantMpegInter", [=](auto& t) { benchmark::DoNotOptimize(t.quantMpegInter(b, d.coef, 7, d.matrix)); }},
      {"dequantMpegIntra", [=](auto& t) { t.dequantMpegIntra(b, d.coef, 7, 14, d.matrix); }},
      {"dequantMpegInter", [=](auto& t) { t.dequantMpegInter(b, d.coef, 7, d.matrix); }},
      {"codedBlockPattern", [=](auto& t) { benchmark::DoNotOptimize(t.codedBlockPattern(d.blocks)); }},
      {"clearSimdState", [=](auto& t) { t.clearSimdState(); }},
      {"sub8to16Alt", [=](auto& t) { t.sub8to16Alt(b, o, p, kStride); }},
      {"interpolatePlaneHalfH", [&d](auto& t) { t.interpolatePlaneHalfH(d.out.data(), d.plane.data(), kStride, kRows, 0); }},
      {"interpolatePlaneHalfV", [&d](auto& t) { t.interpolatePlaneHalfV(d.out.data(), d.plane.data(), kStride, kRows, 0); }},
      {"interpolatePlaneHalfHV", [&d](auto& t) { t.interpolatePlaneHalfHV(d.out.data(), d.plane.data(), kStride, kRows, 0); }},
  };
  for (uint32_t level : {0u, 7u})
    for (const auto& [name, call] : calls)
      benchmark::RegisterBenchmark((std::string(name) + "/level" + std::to_string(level)).c_str(),
                                   [level, call](benchmark::State& s) { run(s, level, call); });
}


// Texture stages per macroblock and picture at a level: the coder reads the
// process-wide table, refilled here (no encoder alive while it changes).
struct CifPicture {
  JQ_Picture picture;
  std::vector<uint8_t> frame = std::vector<uint8_t>(352 * 288 * 3 / 2);
  CifPicture()
  {
    picture.allocate(352, 288, 2, 352, 288);
    std::mt19937 g(3);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>((i % 352) / 2 + (g() & 31));
    picture.copyIn(frame.data());
  }
};

void useLevel(uint32_t level)
{
  JQ_initKernelTable();
  JQ_selectKernels(level, &JQ_kernels);
}

void registerStages()
{
  for (uint32_t level : {0u, 7u}) {
    const std::string suffix = "/level" + std::to_string(level);
    benchmark::RegisterBenchmark(("stage_codeIntra" + suffix).c_str(), [level](benchmark::State& s) {
      useLevel(level);
      CifPicture c;
      JQ_TextureCoder coder(0, nullptr, nullptr, false, false);
      alignas(16) JQ_Blocks work, levels;
      uint32_t mb = 0;
      for (auto _ : s) {
        coder.codeIntra(8, mb % 22, (mb / 22) % 18, c.picture, work, levels);
        ++mb;
      }
    });
    benchmark::RegisterBenchmark(("stage_codeInter" + suffix).c_str(), [level](benchmark::State& s) {
      useLevel(level);
      CifPicture c;
      JQ_TextureCoder coder(0, nullptr, nullptr, false, false);
      alignas(16) JQ_Blocks work, levels;
      std::mt19937 g(5);
      JQ_Blocks residual;
      for (auto& b : residual)
        for (auto& v : b) v = static_cast<int16_t>(static_cast<int>(g() % 41) - 20);
      uint32_t mb = 0;
      for (auto _ : s) {
        std::memcpy(work, residual, sizeof work);
        benchmark::DoNotOptimize(coder.codeInter(8, mb % 22, (mb / 22) % 18, c.picture, work, levels));
        ++mb;
      }
    });
    benchmark::RegisterBenchmark(("stage_predictIntra" + suffix).c_str(), [level](benchmark::State& s) {
      useLevel(level);
      CifPicture c;
      JQ_TextureCoder coder(0, nullptr, nullptr, false, false);
      alignas(16) JQ_Blocks work;
      JQ_MacroblockGrid& grid = *c.picture.grid;
      for (uint32_t i = 0; i < grid.columns * grid.rows; ++i) {
        grid.macroblocks[i].mode = JQ_MB_INTRA;
        grid.macroblocks[i].qp = 8;
        coder.codeIntra(8, i % grid.columns, i / grid.columns, c.picture, work, grid.macroblocks[i].levels);
      }
      coder.setMacroblocks(grid.macroblocks);
      alignas(16) JQ_Blocks levels;
      uint32_t mb = 23;
      for (auto _ : s) {
        const uint32_t i = 23 + mb % 300;
        std::memcpy(levels, grid.macroblocks[i].levels, sizeof levels);
        coder.predictIntra(8, i % 22, i / 22, 22, levels);
        ++mb;
      }
    });
    benchmark::RegisterBenchmark(("stage_padEdgesCif" + suffix).c_str(), [level](benchmark::State& s) {
      useLevel(level);
      CifPicture c;
      for (auto _ : s) benchmark::DoNotOptimize(c.picture.padEdges());
    });
    benchmark::RegisterBenchmark(("stage_cifIPicture" + suffix).c_str(), [level](benchmark::State& s) {
      useLevel(level);
      JQ_EncoderCore core;
      JQ_CodingSettings cs{};
      cs.width = 352, cs.height = 288, cs.TimeResolution = 25, cs.VOPTimeIcrement = 1, cs.Bitrate = 384000;
      cs.NbOfThreads = 1, cs.PAR = 1, cs.fcode = 1;
      if (core.setup(cs, 2) != 0) {
        s.SkipWithError("set-up failed");
        return;
      }
      CifPicture c;
      JQ_MacroblockGrid& g = *core.current()->grid;
      for (auto _ : s) {
        core.writer.reset(core.writerBuffer.data(), core.writerBuffer.size());
        core.current()->copyIn(c.frame.data());
        core.writeVopHeader(JQ_VOP_I, 0, 8, true);
        for (uint32_t r = 0; r < g.rows; ++r)
          for (uint32_t col = 0; col < g.columns; ++col) {
            JQ_Macroblock& mb = g.at(col, r);
            core.textureI(mb, col, r);
            core.textureCoder->predictIntra(mb.qp, col, r, g.columns, mb.levels);
            core.writeMacroblock(mb);
          }
        core.writer.byteAlign();
        benchmark::DoNotOptimize(core.writer.flush());
      }
    });
  }
}

// Motion stages per CIF macroblock: a core with a textured reference and a
// current picture moved by (3, -2) samples, phase pictures built once.
struct MotionBench {
  JQ_EncoderCore core;
  JQ_Picture h, v, hv, futureH, futureV, futureHV;
  bool ok = false;
  MotionBench(uint32_t level, int motEst, bool quarter)
  {
    useLevel(level);
    JQ_CodingSettings cs{};
    cs.width = 352, cs.height = 288, cs.TimeResolution = 25, cs.VOPTimeIcrement = 1, cs.Bitrate = 384000;
    cs.NbOfThreads = 1, cs.PAR = 1, cs.fcode = 2, cs.MotEst = motEst, cs.quarterPel = quarter, cs.NbOfB = 1;
    if (core.setup(cs, 2) != 0) return;
    for (JQ_Picture* p : {&h, &v, &hv, &futureH, &futureV, &futureHV}) p->allocate(352, 288, 2, 352, 288);
    auto tex = [](int x, int y) {
      return static_cast<uint8_t>(128 + 60 * std::sin(x * 0.21 + y * 0.07) + 50 * std::cos(y * 0.17 - x * 0.05));
    };
    JQ_Picture& ref = *core.reference();
    JQ_Picture& fut = *core.pictures[JQ_EncoderCore::kFutureReference];
    JQ_Picture& cur = *core.current();
    for (int y = 0; y < 288; ++y)
      for (int x = 0; x < 352; ++x) {
        ref.planeY[y * ref.pitch + x] = tex(x, y);
        fut.planeY[y * fut.pitch + x] = tex(x + 6, y - 4);
        cur.planeY[y * cur.pitch + x] = tex(x + 3, y - 2);
      }
    ref.padEdges();
    fut.padEdges();
    const ptrdiff_t m = 32 * ref.pitch + 32;
    JQ_kernels.interpolatePlaneHalfH(h.planeY - m, ref.planeY - m, ref.pitch, ref.rows - 2, 0);
    JQ_kernels.interpolatePlaneHalfV(v.planeY - m, ref.planeY - m, ref.pitch, ref.rows - 2, 0);
    JQ_kernels.interpolatePlaneHalfHV(hv.planeY - m, ref.planeY - m, ref.pitch, ref.rows - 2, 0);
    JQ_kernels.interpolatePlaneHalfH(futureH.planeY - m, fut.planeY - m, ref.pitch, ref.rows - 2, 0);
    JQ_kernels.interpolatePlaneHalfV(futureV.planeY - m, fut.planeY - m, ref.pitch, ref.rows - 2, 0);
    JQ_kernels.interpolatePlaneHalfHV(futureHV.planeY - m, fut.planeY - m, ref.pitch, ref.rows - 2, 0);
    core.vop.vopType = JQ_VOP_P;
    core.vop.quantiser = 6;
    int32_t total;
    // One pass leaves the records of a decided picture (the neighbours).
    core.motionEstimator->estimatePPicture(core.vop, ref, h, v, hv, cur, 1000, &total);
    core.vop.fcodeForward = 2;
    ok = true;
  }
};

void registerMotion()
{
  for (uint32_t level : {0u, 7u}) {
    const std::string suffix = "/level" + std::to_string(level);
    auto perMacroblock = [&](const char* name, int motEst, bool quarter, auto body) {
      benchmark::RegisterBenchmark((std::string(name) + suffix).c_str(), [=](benchmark::State& s) {
        MotionBench b(level, motEst, quarter);
        if (!b.ok) {
          s.SkipWithError("set-up failed");
          return;
        }
        uint32_t mb = 0;
        for (auto _ : s) {
          body(b, (mb % 396) % 22, (mb % 396) / 22);
          ++mb;
        }
      });
    };
    perMacroblock("motion_searchMacroblockHalfPel", 0, false, [](MotionBench& b, uint32_t c, uint32_t r) {
      JQ_Vector v, d;
      benchmark::DoNotOptimize(b.core.motionEstimator->searchMacroblockHalfPel(c, r, &v, &d));
    });
    perMacroblock("motion_searchMacroblockQpel", 0, true, [](MotionBench& b, uint32_t c, uint32_t r) {
      JQ_Vector v, d;
      b.core.vop.quarterPel = 1;
      benchmark::DoNotOptimize(b.core.motionEstimator->searchMacroblockQpel(c, r, &v, &d, 0));
    });
    perMacroblock("motion_decidePMacroblock", 0, false, [](MotionBench& b, uint32_t c, uint32_t r) {
      JQ_MotionEstimator& e = *b.core.motionEstimator;
      benchmark::DoNotOptimize(e.decidePMacroblock(e.records[r * 22 + c], r, c));
    });
    benchmark::RegisterBenchmark(("motion_decideBMacroblock" + suffix).c_str(), [=](benchmark::State& s) {
      MotionBench b(level, 0, false);
      if (!b.ok) {
        s.SkipWithError("set-up failed");
        return;
      }
      JQ_Picture* const past[3] = {&b.h, &b.v, &b.hv};
      JQ_Picture* const future[3] = {&b.futureH, &b.futureV, &b.futureHV};
      JQ_Picture& fut = *b.core.pictures[JQ_EncoderCore::kFutureReference];
      // The future reference's records are the decided P picture's.
      std::swap(fut.grid, b.core.current()->grid);
      b.core.vop.vopType = JQ_VOP_B;
      JQ_MotionEstimator& e = *b.core.motionEstimator;
      e.estimateBVop(b.core.vop, *b.core.reference(), past, fut, future, *b.core.current(), 1, 2);
      uint32_t mb = 0;
      JQ_Vector fp{0, 0}, bp{0, 0};
      for (auto _ : s) {
        const uint32_t i = mb % 396;
        if (i % 22 == 0) fp = bp = {0, 0};
        benchmark::DoNotOptimize(e.decideBMacroblock(e.records[i], i / 22, i % 22, fp, bp));
        ++mb;
      }
      std::swap(fut.grid, b.core.current()->grid);
    });
  }
  for (uint32_t level : {0u, 7u}) {
    const std::string suffix = "/level" + std::to_string(level);
    for (int points : {1, 2, 3})
      benchmark::RegisterBenchmark(("motion_estimateGlobalMotionCif/points" + std::to_string(points) + suffix).c_str(),
                                   [=](benchmark::State& s) {
                                     MotionBench b(level, 0, false);
                                     if (!b.ok) {
                                       s.SkipWithError("set-up failed");
                                       return;
                                     }
                                     b.core.vop.vopType = JQ_VOP_S;
                                     for (auto _ : s)
                                       b.core.motionEstimator->estimateGlobalMotion(b.core.vop, *b.core.reference(),
                                                                                    *b.core.current(), points);
                                   });
    for (int points : {1, 2, 3})
      benchmark::RegisterBenchmark(("motion_gmcMacroblockCost/points" + std::to_string(points) + suffix).c_str(),
                                   [=](benchmark::State& s) {
                                     MotionBench b(level, 0, false);
                                     if (!b.ok) {
                                       s.SkipWithError("set-up failed");
                                       return;
                                     }
                                     JQ_MotionEstimator& e = *b.core.motionEstimator;
                                     b.core.vop.vopType = JQ_VOP_S;
                                     e.estimateGlobalMotion(b.core.vop, *b.core.reference(), *b.core.current(),
                                                            points);
                                     uint32_t mb = 0;
                                     for (auto _ : s) {
                                       const uint32_t i = mb % 396;
                                       benchmark::DoNotOptimize(e.gmcMacroblockCost(i % 22, i / 22));
                                       ++mb;
                                     }
                                   });
  }
  // The rewrite of a CIF P B B group: every third macroblock skippable
  // everywhere, the B macroblocks forward-coded.
  benchmark::RegisterBenchmark("motion_rewriteCifGroup", [](benchmark::State& s) {
    useLevel(7);
    JQ_EncoderCore core;
    JQ_CodingSettings cs{};
    cs.width = 352, cs.height = 288, cs.TimeResolution = 25, cs.VOPTimeIcrement = 1, cs.Bitrate = 384000;
    cs.NbOfThreads = 1, cs.PAR = 1, cs.fcode = 1, cs.NbOfB = 2;
    if (core.setup(cs, 2) != 0 || core.groupSummaries.size() != 3) {
      s.SkipWithError("set-up failed");
      return;
    }
    std::vector<std::vector<uint8_t>> original(3);
    std::vector<JQ_PictureRecord> records(3);
    for (int k = 0; k < 3; ++k) {
      std::vector<uint8_t>& bytes = original[k];
      bytes.assign(40000, 0);
      JQ_BitWriter w;
      w.reset(bytes.data(), bytes.size());
      w.putBits(0xABCD, 16);
      std::mt19937 g(static_cast<uint32_t>(k));
      for (int i = 0; i < 396; ++i) {
        JQ_MacroblockSummary& m = core.groupSummaries[static_cast<size_t>(k)].summaries[static_cast<size_t>(i)];
        const uint32_t start = w.bitPosition();
        const int32_t fx = static_cast<int32_t>(g() % 9) - 4, fy = static_cast<int32_t>(g() % 9) - 4;
        if (k == 0) {
          w.putBits(g() & 0xFFFF, 16);
          w.putBits(g() & 0xFFFFFF, 24);
        } else {
          JQ_writeModbAndType(w, 0, 6);
          JQ_writeBMotionVectors(w, 6, 1, 1, fx, fy, 0, 0);
        }
        m = JQ_MacroblockSummary{i % 3 == 0, static_cast<int32_t>(start), static_cast<int32_t>(w.bitPosition() - start),
                                 fx, fy, 0, 0, 6, 0};
      }
      records[static_cast<size_t>(k)] = JQ_PictureRecord{w.bitPosition(), k == 0 ? JQ_VOP_P : JQ_VOP_B};
      w.byteAlign();
      bytes.resize(w.flush());
    }
    std::vector<std::vector<uint8_t>> units(3);
    for (auto _ : s) {
      std::vector<JQ_RewriteUnit> out;
      std::vector<JQ_PictureRecord> recs = records;
      for (int k = 0; k < 3; ++k) {
        units[k] = original[k];
        const uint32_t size = static_cast<uint32_t>(units[k].size());
        units[k].resize(size + 4096);
        out.push_back(JQ_RewriteUnit{units[k].data(), size, static_cast<uint32_t>(units[k].size())});
      }
      JQ_BufferModel model{100000, 0};
      core.rewriteSkippedMacroblocks(out.data(), recs.data(), 3, core.groupSummaries.data(), &model);
      benchmark::DoNotOptimize(model.occupancy);
    }
  });
}

}  // namespace

int main(int argc, char** argv)
{
  registerAll();
  registerStages();
  registerMotion();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
