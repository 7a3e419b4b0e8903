// Streams through the C interface at kernel levels 0 and 7: every tool
// combination decodes in ffmpeg without a message and, under the IDCT that
// matches the kernels, byte for byte as the encoder's reconstruction.
#include <gtest/gtest.h>

#include <cctype>

#include "EngineSupport.h"

using namespace jqtest;

namespace {

constexpr int kFrames = 12;

struct StreamCase {
  const char* name;
  void (*change)(JQ_EncodingParams&);
  bool twoPass;
};

const StreamCase kCases[] = {
    {"sp", nullptr, false},
    {"asp-b2", [](JQ_EncodingParams& p) { p.NbOfB = 2; }, false},
    {"asp-b1-qpel", [](JQ_EncodingParams& p) { p.NbOfB = 1; p.QuarterPel = 1; }, false},
    {"gmc1", [](JQ_EncodingParams& p) { p.GMC = 1; p.Transform = 1; }, false},
    {"gmc2-b2", [](JQ_EncodingParams& p) { p.GMC = 1; p.Transform = 2; p.NbOfB = 2; }, false},
    {"gmc3-qpel", [](JQ_EncodingParams& p) { p.GMC = 1; p.Transform = 3; p.QuarterPel = 1; }, false},
    {"packets-hec", [](JQ_EncodingParams& p) { p.VideoPacket = 400; p.HEC = 1; }, false},
    {"partitions-rvlc", [](JQ_EncodingParams& p) { p.VideoPacket = 800; p.DataPartition = 1; p.RVLC = 1; }, false},
    {"interlaced", [](JQ_EncodingParams& p) { p.Interlaced = 1; p.TopFieldFirst = 1; p.AVS = 0; }, false},
    {"mpeg-quant", [](JQ_EncodingParams& p) { p.Quantif = 1; }, false},
    {"h263", [](JQ_EncodingParams& p) { p.ShortHeader = 1; p.Bitrate = p.PeakBitrate = 64000; p.VBV = 65536; }, false},
    {"two-pass-rc1", [](JQ_EncodingParams& p) { p.RCType = 1; }, true},
    {"two-pass-rc3", [](JQ_EncodingParams& p) { p.RCType = 3; p.PeakBitrate = 256000; p.Bitrate = 96000; p.VBRPeriod = 5; }, true},
    {"two-pass-rc4", [](JQ_EncodingParams& p) { p.RCType = 4; }, true},
    {"two-pass-gmc-rc1", [](JQ_EncodingParams& p) { p.RCType = 1; p.GMC = 1; }, true},
    {"two-pass-gmc-rc2-b1", [](JQ_EncodingParams& p) { p.RCType = 2; p.GMC = 1; p.NbOfB = 1; }, true},
    {"two-pass-gmc-rc3", [](JQ_EncodingParams& p) { p.RCType = 3; p.GMC = 1; p.PeakBitrate = 256000; p.Bitrate = 96000; p.VBRPeriod = 5; }, true},
    {"two-pass-gmc-rc4", [](JQ_EncodingParams& p) { p.RCType = 4; p.GMC = 1; }, true},
    {"filter", [](JQ_EncodingParams& p) { p.Filter = 1; p.FilterStrength = 3; }, false},
    {"cq", [](JQ_EncodingParams& p) { p.RCType = 0; p.CQ = 70; }, false},
    {"threads2", [](JQ_EncodingParams& p) { p.NbOfThreads = 2; }, false},
    {"threads4-b1", [](JQ_EncodingParams& p) { p.NbOfThreads = 4; p.NbOfB = 1; }, false},
};

class EndToEnd : public ::testing::TestWithParam<std::tuple<StreamCase, uint32_t>> {};

}  // namespace

TEST_P(EndToEnd, DecodesAsReconstructed)
{
  const StreamCase& c = std::get<0>(GetParam());
  const uint32_t level = std::get<1>(GetParam());
  JQ_initKernelTable();
  JQ_selectKernels(level, &JQ_kernels);
  const std::vector<uint8_t> src = pictureSource(176, 144, kFrames);
  ASSERT_FALSE(src.empty());
  JQ_EncodingParams p = baseParams();
  p.Stats = 1;
  if (c.change) c.change(p);
  const RunResult r = runEncoder(p, src, kFrames, c.twoPass);
  JQ_selectKernels(7, &JQ_kernels);
  ASSERT_EQ(r.code, 0);
  const size_t frame = static_cast<size_t>(176) * 144 * 3 / 2;
  // One reconstruction per unit.
  ASSERT_EQ(r.reconstruction.size(), r.units.size() * frame);
  ASSERT_GE(r.units.size(), static_cast<size_t>(kFrames - p.NbOfB));
  const bool h263 = p.ShortHeader != 0;
  const std::filesystem::path s =
      mpeg4Out() / (std::string("e2e-") + c.name + "-L" + std::to_string(level) + (h263 ? ".263" : ".m4v"));
  writeAll(s, r.stream);
  const std::vector<uint8_t> decoded = decodeAndCompare(s, h263, level, r.reconstruction);
  ASSERT_EQ(decoded.size(), r.reconstruction.size());
  for (size_t n = 0; n < r.units.size(); ++n)
    EXPECT_GE(psnr(decoded.data() + frame * n, r.reconstruction.data() + frame * n, frame), 40.0) << n;
  // Without B-VOPs the interface's last picture is the hook's last one.
  if (p.NbOfB == 0) {
    ASSERT_EQ(r.lastReconstructed.size(), frame);
    EXPECT_TRUE(std::equal(r.lastReconstructed.begin(), r.lastReconstructed.end(), r.reconstruction.end() - frame));
  }
  // The coded pictures report their PSNR.
  for (const auto& call : r.calls)
    for (const PictureResult& pic : call)
      if (!pic.dropped) {
        EXPECT_GT(pic.psnrY, 25.0) << c.name;
      }
}

INSTANTIATE_TEST_SUITE_P(Streams, EndToEnd, ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values(0u, 7u)),
                         [](const auto& info) {
                           std::string n = std::string(std::get<0>(info.param).name) + "_L" +
                                           std::to_string(std::get<1>(info.param));
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

TEST(EndToEnd, ThreadCountsGiveIdenticalStreamsWithoutBVops)
{
  const std::vector<uint8_t> src = pictureSource(176, 144, kFrames);
  JQ_EncodingParams p = baseParams();
  const RunResult one = runEncoder(p, src, kFrames);
  for (int t : {2, 4}) {
    p.NbOfThreads = t;
    EXPECT_TRUE(runEncoder(p, src, kFrames).stream == one.stream) << t;
  }
}

// Data partitions hold whatever a packet holds: a whole picture of noise in
// one packet (a tiny picture, or QCIF at the finest quantisers) decodes as
// reconstructed, with and without reversible codes.
TEST(EndToEnd, DataPartitionsHoldWholePacketsOfDetail)
{
  struct Case {
    int w, h;
    int32_t packet;
    int rvlc;
  };
  for (const Case c : {Case{48, 16, 100000, 0}, Case{48, 16, 100000, 1}, Case{176, 144, 1000000, 0},
                       Case{176, 144, 100000, 1}, Case{176, 144, 0, 0}}) {
    const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
    const std::vector<uint8_t> src =
        cachedRender(mpeg4Out() / ("noise-" + size + ".yuv"),
                     "-f lavfi -i \"nullsrc=s=" + size +
                         ":r=25,geq=random(1)*255:random(2)*255:random(3)*255\" -frames:v 4 -pix_fmt yuv420p -f rawvideo");
    ASSERT_FALSE(src.empty());
    JQ_EncodingParams p = baseParams(c.w, c.h);
    p.Bitrate = p.PeakBitrate = 8000000;
    p.VBV = 8000000;
    p.MinQ = 1;
    p.MaxQ = 2;
    p.DataPartition = 1;
    p.VideoPacket = c.packet;
    p.RVLC = c.rvlc;
    const RunResult r = runEncoder(p, src, 4);
    const std::string name = "e2e-partitions-" + size + "-" + std::to_string(c.packet) + "-" + std::to_string(c.rvlc);
    ASSERT_EQ(r.code, 0) << name;
    ASSERT_EQ(r.units.size(), 4u) << name;
    const std::filesystem::path s = mpeg4Out() / (name + ".m4v");
    writeAll(s, r.stream);
    JQ_selectKernels(7, &JQ_kernels);
    SCOPED_TRACE(name);
    const std::vector<uint8_t> decoded = decodeAndCompare(s, false, 7, r.reconstruction);
    EXPECT_EQ(decoded.size(), r.reconstruction.size());
  }
}

// The worker shares hand the B vector predictors on along each row: streams
// with B pictures are byte for byte the same for 1, 2 and 4 threads too, on
// a picture wide enough for four motion workers.
TEST(EndToEnd, ThreadCountsGiveIdenticalStreamsWithBVops)
{
  constexpr int kPictures = 10;
  const std::vector<uint8_t> src = pictureSource(352, 288, kPictures);
  ASSERT_FALSE(src.empty());
  struct Case {
    const char* name;
    void (*change)(JQ_EncodingParams&);
  };
  const Case cases[] = {
      {"b2", [](JQ_EncodingParams& p) { p.NbOfB = 2; }},
      {"b1-qpel", [](JQ_EncodingParams& p) { p.NbOfB = 1; p.QuarterPel = 1; }},
      {"b1-gmc", [](JQ_EncodingParams& p) { p.NbOfB = 1; p.GMC = 1; }},
      {"b3-vbr", [](JQ_EncodingParams& p) { p.NbOfB = 3; p.RCType = 3; p.PeakBitrate = 768000; }},
  };
  for (const Case& c : cases) {
    JQ_EncodingParams p = baseParams(352, 288);
    p.Bitrate = p.PeakBitrate = 384000;
    p.SearchRange = 32;
    c.change(p);
    const RunResult one = runEncoder(p, src, kPictures);
    ASSERT_EQ(one.code, 0) << c.name;
    ASSERT_GT(one.units.size(), 5u) << c.name;
    for (int t : {2, 4}) {
      p.NbOfThreads = t;
      const RunResult more = runEncoder(p, src, kPictures);
      EXPECT_EQ(more.code, 0) << c.name << " " << t;
      EXPECT_TRUE(more.stream == one.stream) << c.name << " threads " << t;
    }
  }
}

namespace {

// A panned and zoomed picture, grainy for its first pictures, then soft: at
// 256 kbit/s the constant-bit-rate buffer runs empty once the pictures get
// cheap, so stuffing follows pictures coded without it.
std::vector<uint8_t> grainThenSoftSource()
{
  const std::string pan = "zoompan=z='1+0.004*on':x='iw/2-iw/zoom/2+on':y='ih/2-ih/zoom/2':d=1:s=176x144:fps=25";
  std::vector<uint8_t> src = cachedRender(mpeg4Out() / "rate-grain-176x144-8.yuv",
                                          "-f lavfi -i testsrc2=size=352x288:rate=25 -vf \"" + pan +
                                              ",noise=alls=10:allf=t\" -frames:v 8 -pix_fmt yuv420p -f rawvideo");
  const std::vector<uint8_t> soft = cachedRender(mpeg4Out() / "rate-soft-176x144-28.yuv",
                                                 "-f lavfi -i testsrc2=size=352x288:rate=25 -vf \"gblur=sigma=4," +
                                                     pan + "\" -frames:v 28 -pix_fmt yuv420p -f rawvideo");
  if (src.empty() || soft.empty()) return {};
  src.insert(src.end(), soft.begin(), soft.end());
  return src;
}

struct RateCase {
  const char* name;
  void (*change)(JQ_EncodingParams&);
  bool twoPass;
};

const RateCase kRateCases[] = {
    {"rc1", [](JQ_EncodingParams& p) { p.RCType = 1; }, false},
    {"rc2", [](JQ_EncodingParams& p) { p.RCType = 2; }, false},
    {"rc3", [](JQ_EncodingParams& p) { p.RCType = 3; p.PeakBitrate = 384000; p.VBRPeriod = 5; }, false},
    {"rc4", [](JQ_EncodingParams& p) { p.RCType = 4; }, false},
    {"rc2-gmc", [](JQ_EncodingParams& p) { p.RCType = 2; p.GMC = 1; }, false},
    {"rc2-two-pass", [](JQ_EncodingParams& p) { p.RCType = 2; }, true},
    {"rc2-gmc-two-pass", [](JQ_EncodingParams& p) { p.RCType = 2; p.GMC = 1; }, true},
    {"rc2-b2", [](JQ_EncodingParams& p) { p.RCType = 2; p.NbOfB = 2; }, false},
    {"rc2-packets", [](JQ_EncodingParams& p) { p.RCType = 2; p.VideoPacket = 800; }, false},
    {"rc2-partitions", [](JQ_EncodingParams& p) { p.RCType = 2; p.VideoPacket = 800; p.DataPartition = 1; p.RVLC = 1; }, false},
    {"rc2-intra", [](JQ_EncodingParams& p) { p.RCType = 2; p.KVP = 1; }, false},
};

class RateControlStream : public ::testing::TestWithParam<RateCase> {};

}  // namespace

// Every rate-control mode's stream decodes without a message and as
// reconstructed; constant bit rate stuffs with stuffing macroblocks inside
// the pictures its buffer left empty.
TEST_P(RateControlStream, DecodesAsReconstructed)
{
  const RateCase& c = GetParam();
  JQ_initKernelTable();
  JQ_selectKernels(7, &JQ_kernels);
  const std::vector<uint8_t> src = grainThenSoftSource();
  ASSERT_FALSE(src.empty());
  const int frames = static_cast<int>(src.size() / (static_cast<size_t>(176) * 144 * 3 / 2));
  JQ_EncodingParams p = baseParams();
  p.Bitrate = p.PeakBitrate = 256000;
  p.VBV = 256000;
  p.TimeResolution = 15000;  // 15 pictures a second
  p.VOPTimeIcrement = 1000;
  p.Stats = 1;
  c.change(p);
  const RunResult r = runEncoder(p, src, frames, c.twoPass);
  ASSERT_EQ(r.code, 0);
  const size_t frame = static_cast<size_t>(176) * 144 * 3 / 2;
  ASSERT_EQ(r.reconstruction.size(), r.units.size() * frame);
  int emptied = 0;
  for (const auto& call : r.calls)
    for (const PictureResult& pic : call) emptied += !pic.dropped && pic.fullness == 0.0;
  if (p.RCType == 2) {
    EXPECT_GT(emptied, 0) << "no picture left the buffer empty: nothing to stuff";
  }
  const std::filesystem::path s = mpeg4Out() / (std::string("rate-") + c.name + ".m4v");
  writeAll(s, r.stream);
  const std::vector<uint8_t> decoded = decodeAndCompare(s, false, 7, r.reconstruction);
  EXPECT_EQ(decoded.size(), r.reconstruction.size());
}

INSTANTIATE_TEST_SUITE_P(Modes, RateControlStream, ::testing::ValuesIn(kRateCases), [](const auto& info) {
  std::string n = info.param.name;
  for (char& ch : n)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});
