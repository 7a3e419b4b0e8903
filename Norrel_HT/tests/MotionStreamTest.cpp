// Streams with estimated motion, decoded by ffmpeg and compared with our
// own reconstruction (byte for byte where an ffmpeg IDCT matches ours).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "KernelTestSupport.h"
#include "MotionLoop.h"

namespace {

using namespace jqtest;

constexpr int kFrames = 20;

struct Variant {
  const char* name;
  int width, height;
  int intraPeriod, qpIntra, qpInter;
  void (*configure)(JQ_CodingSettings&);
  int warpingPoints = -1;          // S-VOPs with that many points when 0..3
  const char* zoompan = nullptr;   // a pan and zoom of the source
  const char* warp = nullptr;      // or a named filter chain turning or shearing it
};

constexpr const char* kPan = "z=1.25:x='20+on*3':y='10+on*1.5'";
constexpr const char* kZoom = "z='1.15+0.01*on':x='iw/2-(iw/zoom/2)':y='ih/2-(ih/zoom/2)'";
// A turn about the centre (a similarity) and a parallelogram shear with an
// uneven zoom (a general affine map): the warp's cross terms at work.
constexpr const char* kTurn = "rotate=a='0.008*n',crop=264:216";
constexpr const char* kShear =
    "perspective=x0='3*in':y0='in':x1='W-in':y1='2*in':x2='2*in':y2='H-2*in':x3='W-2*in':y3='H-in':eval=frame";

struct Coded {
  LoopResult loop;
  MotionLoopStats stats;
};

std::vector<uint8_t> sourceOf(const Variant& v)
{
  if (v.warp) {
    const std::string name = v.warp == kTurn ? "turn" : "shear";
    return cachedRender(mpeg4Out() / ("warp-" + name + "-" + std::to_string(v.width) + "x" +
                                      std::to_string(v.height) + "-" + std::to_string(kFrames) + ".yuv"),
                        std::string("-f lavfi -i testsrc2=size=352x288:rate=25 -vf \"") + v.warp + ",scale=" +
                            std::to_string(v.width) + ":" + std::to_string(v.height) + "\" -frames:v " +
                            std::to_string(kFrames) + " -pix_fmt yuv420p -f rawvideo");
  }
  if (v.zoompan) return zoomPanSource(v.zoompan == kPan ? "pan" : "zoom", v.zoompan, v.width, v.height, kFrames);
  return testSource(v.width, v.height, kFrames);
}

// Macroblocks ffmpeg's decoder reports as global-motion ones ("G", "g" in
// its macroblock-type map) in a stream.
int decodedGlobalMotionMacroblocks(const std::filesystem::path& stream)
{
  const std::filesystem::path log = stream.string() + ".mbtypes";
  const std::string cmd = "ffmpeg -debug mb_type -f m4v -i '" + stream.string() + "' -f null - 2>'" +
                          log.string() + "'";
  if (std::system(cmd.c_str()) != 0) return -1;
  std::ifstream in(log);
  int count = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("[mpeg4 @", 0) != 0) continue;
    // A map row holds nothing but cells of up to three flag characters.
    std::istringstream cells(line.substr(line.find(']') + 1));
    int row = 0;
    bool map = true;
    for (std::string cell; map && cells >> cell;) {
      map = cell.size() <= 3;
      row += cell[0] == 'G' || cell[0] == 'g';
    }
    if (map) count += row;
  }
  std::filesystem::remove(log);
  return count;
}

Coded codeVariant(const Variant& v, uint32_t level)
{
  JQ_initKernelTable();
  JQ_selectKernels(level, &JQ_kernels);
  Coded out;
  std::vector<uint8_t> src = sourceOf(v);
  if (src.empty()) return out;
  JQ_CodingSettings s = qcifSettings(v.width, v.height);
  if (v.configure) v.configure(s);
  if (v.warpingPoints >= 0) s.GMC = 1;
  JQ_EncoderCore core;
  if (core.setup(s, 2) != 0) return out;
  if (v.warpingPoints >= 0) core.vop.warpingPoints = static_cast<uint8_t>(v.warpingPoints);
  out.loop = codeMotionLoop(core, src, kFrames, v.intraPeriod, v.qpIntra, v.qpInter, &out.stats);
  return out;
}

const Variant kVariants[] = {
    {"me0", 176, 144, 10, 6, 6, [](JQ_CodingSettings& s) { s.MotEst = 0; }},
    {"me1", 176, 144, 10, 6, 6, [](JQ_CodingSettings& s) { s.MotEst = 1; }},
    {"me0-f3", 176, 144, 20, 5, 5, [](JQ_CodingSettings& s) { s.fcode = 3; }},
    {"me0-cif", 352, 288, 20, 8, 8, nullptr},
    {"qpel", 176, 144, 10, 6, 6, [](JQ_CodingSettings& s) { s.quarterPel = 1; }},
    {"packets", 176, 144, 10, 6, 6,
     [](JQ_CodingSettings& s) {
       s.resync = 1;
       s.VideoPacket = 2048;
       s.fcode = 2;
     }},
    {"b1", 176, 144, 20, 6, 6, [](JQ_CodingSettings& s) { s.NbOfB = 1; }},
    {"b2", 176, 144, 20, 6, 6,
     [](JQ_CodingSettings& s) {
       s.NbOfB = 2;
       s.fcode = 2;
     }},
    {"b2-qpel", 176, 144, 20, 6, 6,
     [](JQ_CodingSettings& s) {
       s.NbOfB = 2;
       s.quarterPel = 1;
     }},
    {"gmc1", 176, 144, 20, 6, 6, nullptr, 1, kPan},
    {"gmc2", 176, 144, 20, 6, 6, nullptr, 2, kZoom},
    {"gmc3", 176, 144, 20, 6, 6, nullptr, 3, kZoom},
    {"gmc2-turn", 176, 144, 20, 6, 6, nullptr, 2, nullptr, kTurn},
    {"gmc3-shear", 176, 144, 20, 6, 6, nullptr, 3, nullptr, kShear},
    {"gmc2-b2", 176, 144, 20, 6, 6, [](JQ_CodingSettings& s) { s.NbOfB = 2; }, 2, kZoom},
    {"gmc1-b2", 176, 144, 20, 6, 6, [](JQ_CodingSettings& s) { s.NbOfB = 2; }, 1, kPan},
    {"h263", 176, 144, 10, 6, 6,
     [](JQ_CodingSettings& s) {
       s.shortHeader = 1;
       s.MotEst = 1;
     }},
};

class MotionStream : public ::testing::TestWithParam<std::tuple<Variant, uint32_t>> {};

TEST_P(MotionStream, DecoderReproducesReconstruction)
{
  const Variant& v = std::get<0>(GetParam());
  const uint32_t level = std::get<1>(GetParam());
  const Coded c = codeVariant(v, level);
  const LoopResult& r = c.loop;
  ASSERT_FALSE(r.stream.empty()) << "no stream (ffmpeg missing or set-up failed)";
  EXPECT_FALSE(r.overflowed);
  const bool h263 = std::string(v.name) == "h263";
  const std::string base = std::string("motion-") + v.name + "-L" + std::to_string(level);
  const std::filesystem::path stream = mpeg4Out() / (base + (h263 ? ".263" : ".m4v"));
  writeAll(stream, r.stream);
  writeAll(mpeg4Out() / (base + ".yuv"), r.reconstruction);
  const std::vector<uint8_t> decoded = decodeAndCompare(stream, h263, level, r.reconstruction);
  ASSERT_EQ(decoded.size(), r.reconstruction.size());
  const size_t frame = static_cast<size_t>(v.width) * v.height * 3 / 2;
  const std::vector<uint8_t> src = sourceOf(v);
  for (int n = 0; n < kFrames; ++n) {
    EXPECT_GE(psnr(decoded.data() + frame * n, r.reconstruction.data() + frame * n, frame), 40.0) << "picture " << n;
    // The coded pictures stay close to their source.
    EXPECT_GE(psnr(src.data() + frame * n, r.reconstruction.data() + frame * n, frame), 28.0) << "picture " << n;
  }
  // The moving source is predicted with motion, not coded intra.
  EXPECT_GT(c.stats.nonZero, 0);
  EXPECT_LT(c.stats.intraInP * 4, c.stats.interMacroblocks);
  const std::string name = v.name;
  if (name == "me1" || name == "h263") {
    EXPECT_EQ(c.stats.fourVector, 0);
  }
  if (name == "me0-f3") {
    EXPECT_LT(c.stats.lowestFcode, 3);
  }
  if (name.rfind("b", 0) == 0) {
    int modes = 0;
    for (int k = 1; k < 5; ++k) modes += c.stats.bModes[k] > 0;
    EXPECT_GE(modes, 3) << "forward, backward, direct, interpolated: " << c.stats.bModes[1] << " " << c.stats.bModes[2]
                        << " " << c.stats.bModes[3] << " " << c.stats.bModes[4];
    EXPECT_EQ(c.stats.bModes[0], 0);
    EXPECT_GT(c.stats.removed, 0) << "no macroblock skipped by the group rewrite";
  }
  if (name.rfind("gmc", 0) == 0) {
    // The warp pays on a good part of the picture, not on a stray macroblock.
    EXPECT_GT(c.stats.globalMotion * 5, c.stats.interMacroblocks) << "global motion on " << c.stats.globalMotion;
    // The decoder agrees that it predicts them with the warp.
    EXPECT_GT(decodedGlobalMotionMacroblocks(stream), c.stats.interMacroblocks / 5);
  }
  if (name == "packets") {
    EXPECT_EQ(c.stats.lowestFcode, 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, MotionStream,
                         ::testing::Combine(::testing::ValuesIn(kVariants), ::testing::Values(0u, 7u)),
                         [](const auto& info) {
                           std::string n = std::string(std::get<0>(info.param).name) + "_L" +
                                           std::to_string(std::get<1>(info.param));
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

}  // namespace
