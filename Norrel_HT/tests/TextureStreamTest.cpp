// Streams coded through the core's texture, prediction, packet and writer
// stages, decoded by ffmpeg and compared with our own reconstruction.
#include <gtest/gtest.h>

#include <map>

#include "KernelTestSupport.h"
#include "TextureLoop.h"

namespace {

using namespace jqtest;

constexpr int kFrames = 10;

void useLevel(uint32_t level)
{
  JQ_initKernelTable();
  JQ_selectKernels(level, &JQ_kernels);
}

struct Variant {
  const char* name;
  int width, height;
  int intraPeriod, qpIntra, qpInter;
  void (*configure)(JQ_CodingSettings&);
  bool blackWhite;  // source with pure black and white areas
};

LoopResult codeVariant(const Variant& v, uint32_t level)
{
  useLevel(level);
  const int codedW = (v.width + 15) & ~15, codedH = (v.height + 15) & ~15;
  std::vector<uint8_t> src = testSource(codedW, codedH, kFrames);
  if (src.empty()) return {};
  if (v.blackWhite) {
    const size_t frame = static_cast<size_t>(codedW) * codedH * 3 / 2;
    for (int n = 0; n < kFrames; ++n)
      for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
          src[frame * n + static_cast<size_t>(y) * codedW + x] = 0;
          src[frame * n + static_cast<size_t>(y + 80) * codedW + x + 96] = 255;
        }
  }
  JQ_CodingSettings s = qcifSettings(v.width, v.height);
  if (v.configure) v.configure(s);
  JQ_EncoderCore core;
  if (core.setup(s, 2) != 0) return {};
  return codeLoop(core, src, kFrames, v.intraPeriod, v.qpIntra, v.qpInter);
}

const Variant kVariants[] = {
    {"i2", 176, 144, 1, 2, 2, nullptr, false},
    {"i8", 176, 144, 1, 8, 8, nullptr, false},
    {"i31", 176, 144, 1, 31, 31, nullptr, false},
    {"ip", 176, 144, 10, 6, 6, nullptr, false},
    {"packets", 176, 144, 5, 6, 6,
     [](JQ_CodingSettings& s) {
       s.resync = 1;
       s.VideoPacket = 4096;
       s.HEC = 1;
     },
     false},
    {"packet1", 176, 144, 5, 6, 6,
     [](JQ_CodingSettings& s) {
       s.resync = 1;
       s.VideoPacket = 1;
     },
     false},
    {"datapart", 176, 144, 5, 6, 6,
     [](JQ_CodingSettings& s) {
       s.resync = 1;
       s.DataPartition = 1;
       s.VideoPacket = 4096;
     },
     false},
    {"rvlc", 176, 144, 5, 6, 6,
     [](JQ_CodingSettings& s) {
       s.resync = 1;
       s.DataPartition = 1;
       s.RVLC = 1;
       s.VideoPacket = 4096;
     },
     false},
    {"h263", 176, 144, 5, 6, 6, [](JQ_CodingSettings& s) { s.shortHeader = 1; }, true},
    {"mpegquant", 176, 144, 5, 6, 6, [](JQ_CodingSettings& s) { s.Quantif = 1; }, false},
    {"interlaced", 176, 144, 5, 6, 6, [](JQ_CodingSettings& s) { s.Interlaced = 1; }, false},
    {"180x144", 180, 144, 5, 6, 6, nullptr, false},
};

class TextureStream : public ::testing::TestWithParam<std::tuple<Variant, uint32_t>> {};

TEST_P(TextureStream, DecoderReproducesReconstruction)
{
  const Variant& v = std::get<0>(GetParam());
  const uint32_t level = std::get<1>(GetParam());
  const LoopResult r = codeVariant(v, level);
  ASSERT_FALSE(r.stream.empty()) << "no stream (ffmpeg missing or set-up failed)";
  EXPECT_FALSE(r.overflowed);
  const bool h263 = std::string(v.name) == "h263";
  const std::string base = std::string("texture-") + v.name + "-L" + std::to_string(level);
  const std::filesystem::path stream = mpeg4Out() / (base + (h263 ? ".263" : ".m4v"));
  writeAll(stream, r.stream);
  writeAll(mpeg4Out() / (base + ".yuv"), r.reconstruction);
  const std::vector<uint8_t> decoded = decodeAndCompare(stream, h263, level, r.reconstruction);
  ASSERT_EQ(decoded.size(), r.reconstruction.size());
  const size_t frame = static_cast<size_t>(v.width) * v.height * 3 / 2;
  for (int n = 0; n < kFrames; ++n) {
    const double p = psnr(decoded.data() + frame * n, r.reconstruction.data() + frame * n, frame);
    EXPECT_GE(p, r.types[n] == JQ_VOP_I ? 50.0 : 40.0) << "picture " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, TextureStream,
                         ::testing::Combine(::testing::ValuesIn(kVariants), ::testing::Values(0u, 7u)),
                         [](const auto& info) {
                           std::string n = std::string(std::get<0>(info.param).name) + "_L" +
                                           std::to_string(std::get<1>(info.param));
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

}  // namespace
