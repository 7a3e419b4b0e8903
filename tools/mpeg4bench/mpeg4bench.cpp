// Google Benchmark of every kernel-table entry at levels 0 (plain) and 7
// (SSE2). Plane interpolators run over a padded CIF luminance plane.
#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "JQ_EncoderCore.h"
#include "JQ_KernelTable.h"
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

}  // namespace

int main(int argc, char** argv)
{
  registerAll();
  registerStages();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
