// C interface and engine: validation codes and adjustments, decoder
// configuration, handles, per-engine units, time stamps, passes, profile
// and level, and buffers that follow each parameter call.
#include <gtest/gtest.h>

#include <thread>

#include "EngineSupport.h"

using namespace jqtest;

namespace {

struct ValidationCase {
  const char* name;
  void (*change)(JQ_EncodingParams&);
  int internal;  // engine result
  int api;       // JQ_ result
};

const ValidationCase kValidation[] = {
    {"size171", [](JQ_EncodingParams& p) { p.Size = 171; }, 1, 1},
    {"rvlcWithoutPartitions", [](JQ_EncodingParams& p) { p.RVLC = 1; }, 55, 1},
    {"partitionsInterlaced", [](JQ_EncodingParams& p) { p.DataPartition = 1; p.Interlaced = 1; }, 25, 1},
    {"par3", [](JQ_EncodingParams& p) { p.PAR = 3; }, 57, 1},
    {"inputFormat1", [](JQ_EncodingParams& p) { p.InputFormat = 1; }, 42, 1},
    {"bitsPerPixel8", [](JQ_EncodingParams& p) { p.BitsPerPixel = 8; }, 43, 1},
    {"rcType7", [](JQ_EncodingParams& p) { p.RCType = 7; }, 46, 1},
    {"directRange17", [](JQ_EncodingParams& p) { p.DirectModeRange = 17; }, 50, 1},
    {"resolution65536", [](JQ_EncodingParams& p) { p.TimeResolution = 65536; }, 54, 1},
    {"shortHeader320x240", [](JQ_EncodingParams& p) { p.ShortHeader = 1; p.Width = 320; p.Height = 240; }, 51, 1},
    {"shortHeaderQcif400k", [](JQ_EncodingParams& p) { p.ShortHeader = 1; p.Bitrate = p.PeakBitrate = 400000; }, 2, 8},
    {"shortHeaderBVops", [](JQ_EncodingParams& p) { p.ShortHeader = 1; p.NbOfB = 1; }, 18, 8},
    {"shortHeaderMotEst0", [](JQ_EncodingParams& p) { p.ShortHeader = 1; p.MotEst = 0; }, 27, 1},
    {"shortHeaderRange32", [](JQ_EncodingParams& p) { p.ShortHeader = 1; p.SearchRange = 32; }, 28, 1},
    {"shortHeaderVbv", [](JQ_EncodingParams& p) { p.ShortHeader = 1; p.VBV = 700000; }, 36, 8},
    {"shortHeaderSpare1", [](JQ_EncodingParams& p) { p.ShortHeader = 1; p.Spare1 = 101; }, 53, 1},
};

}  // namespace

TEST(EngineValidation, RefusalsWithTheirInternalAndApiCodes)
{
  for (const ValidationCase& c : kValidation) {
    JQ_EncodingParams p = baseParams();
    c.change(p);
    JQ_Engine e;
    EXPECT_EQ(e.setEncodingParams(p), c.internal) << c.name;
    JQ_Handle h = nullptr;
    JQ_create(&h);
    EXPECT_EQ(JQ_setEncodingParams(h, &p), c.api) << c.name;
    JQ_destroy(h);
  }
  // A wrong stamp stops before anything is copied or logged.
  JQ_EncodingParams p = baseParams();
  p.Size = 171;
  JQ_Engine e;
  e.setEncodingParams(p);
  EXPECT_EQ(e.params().Width, 0);
}

TEST(EngineValidation, AdjustedFields)
{
  JQ_EncodingParams p = baseParams();
  p.RCType = 3;
  p.Bitrate = 900000;
  p.PeakBitrate = 1000000;
  p.NbOfThreads = 3;
  p.ThreadPriority = 0;
  p.CQ = 150;
  p.VBV = 1000;
  JQ_Engine e;
  ASSERT_EQ(e.setEncodingParams(p), 0);
  EXPECT_EQ(e.params().RCType, 1);
  EXPECT_EQ(e.params().Bitrate, 1000000);
  EXPECT_EQ(e.params().NbOfThreads, 1);
  EXPECT_EQ(e.core()->workerMode, 0);
  EXPECT_EQ(e.params().ThreadPriority, 3);
  EXPECT_EQ(e.params().CQ, 0);
  EXPECT_EQ(e.params().VBV, 16384);
  // RCType 0: MinQ + (MaxQ - MinQ) x (100 - CQ) / 100.
  p = baseParams();
  p.RCType = 0;
  p.CQ = 50;
  p.MinQ = 2;
  p.MaxQ = 30;
  JQ_Engine f;
  ASSERT_EQ(f.setEncodingParams(p), 0);
  EXPECT_EQ(f.fixedQuantiser(), 16);
}

TEST(EngineInterface, DecoderConfiguration)
{
  JQ_EncodingParams p = baseParams();
  p.VBV = 1000;
  p.Bitrate = 96000;
  JQ_Handle h = nullptr;
  ASSERT_EQ(JQ_create(&h), 0);
  ASSERT_EQ(JQ_setEncodingParams(h, &p), 0);
  ENC_DecoderConfigInfo info{};
  ASSERT_EQ(JQ_getDecoderConfig(h, &info), 0);
  EXPECT_EQ(info.bufferSizeDB, 2048u);
  EXPECT_EQ(info.maxBitrate, 96000u + 16384u);
  EXPECT_EQ(info.avgBitrate, 96000u);
  EXPECT_EQ(info.objectTypeIndication, 32u);
  EXPECT_EQ(info.streamType, 4u);
  EXPECT_EQ(info.timeScale, 25000u);
  EXPECT_EQ(info.videoWord08, -1);
  EXPECT_EQ(info.videoWord0C, -1);
  ASSERT_GT(info.decoderSpecificInfoLength, 18u);
  const uint8_t vos[4] = {0, 0, 1, 0xB0};
  EXPECT_EQ(memcmp(info.decoderSpecificInfo, vos, 4), 0);
  EXPECT_EQ(JQ_freeDecoderConfig(h, &info), 0);
  EXPECT_EQ(info.decoderSpecificInfo, nullptr);
  EXPECT_EQ(JQ_freeDecoderConfig(h, &info), 0);
  EXPECT_EQ(JQ_getDecoderConfig(h, nullptr), 7);
  JQ_destroy(h);
  EXPECT_STREQ(JQ_getVersion(), "1.0.0");
  EXPECT_TRUE(JQ_isH263SourceFormat(1408, 1152));
  EXPECT_FALSE(JQ_isH263SourceFormat(176, 160));
}

TEST(EngineInterface, DeadHandlesAreRefusedEverywhere)
{
  JQ_Handle h = nullptr;
  JQ_create(&h);
  JQ_EncodingParams p = baseParams();
  ASSERT_EQ(JQ_setEncodingParams(h, &p), 0);
  ASSERT_EQ(JQ_destroy(h), 0);
  // The address is only looked up, never followed.
  std::vector<uint8_t> picture(176 * 144 * 3 / 2, 128);
  JQ_InputPicture in{0, 0, picture.data()};
  JQ_EncodeResult res{};
  res.count = 5;
  uint8_t* frame = nullptr;
  ENC_DecoderConfigInfo info{};
  EXPECT_EQ(JQ_checkHandle(h), nullptr);
  EXPECT_EQ(JQ_encode(h, &in, &res), 7);
  EXPECT_EQ(res.count, 0);
  EXPECT_EQ(JQ_getReconstructedFrame(h, &frame), 7);
  EXPECT_EQ(JQ_setEncodingPass(h, 0), 7);
  EXPECT_EQ(JQ_setEncodingParams(h, &p), 7);
  EXPECT_EQ(JQ_getDecoderConfig(h, &info), 7);
  EXPECT_EQ(JQ_destroy(h), 7);
  int local = 0;
  EXPECT_EQ(JQ_encode(&local, &in, &res), 7);
  EXPECT_EQ(JQ_encode(nullptr, &in, &res), 7);
  EXPECT_EQ(JQ_mapError(1001), 2);
  EXPECT_EQ(JQ_mapError(1003), 3);
  EXPECT_EQ(JQ_mapError(36), 8);
  EXPECT_EQ(JQ_mapError(41), 1);
}

TEST(EngineInterface, TwoEnginesOnTwoThreadsKeepTheirOwnUnits)
{
  const std::vector<uint8_t> src = pictureSource(176, 144, 12);
  ASSERT_FALSE(src.empty());
  std::vector<uint8_t> grey(src.size(), 100);
  for (size_t i = 0; i < grey.size(); i += 7) grey[i] = static_cast<uint8_t>(i % 251);
  JQ_EncodingParams p = baseParams();
  const RunResult aloneA = runEncoder(p, src, 12), aloneB = runEncoder(p, grey, 12);
  ASSERT_EQ(aloneA.code, 0);
  RunResult a, b;
  std::thread ta([&] { a = runEncoder(p, src, 12); });
  std::thread tb([&] { b = runEncoder(p, grey, 12); });
  ta.join();
  tb.join();
  EXPECT_EQ(a.stream, aloneA.stream);
  EXPECT_EQ(b.stream, aloneB.stream);
  EXPECT_NE(a.stream, b.stream);
}

TEST(EngineInterface, ZeroIncrementFallsBackTo25PicturesPerSecond)
{
  const std::vector<uint8_t> src = pictureSource(176, 144, 12);
  JQ_EncodingParams p = baseParams();
  p.VOPTimeIcrement = 0;
  p.TimeResolution = 0;
  const RunResult r = runEncoder(p, src, 3);
  ASSERT_EQ(r.code, 0);
  ASSERT_EQ(r.units.size(), 3u);
  // Internal clock at the core's 1000 / 40.
  EXPECT_EQ(r.units[1].dts - r.units[0].dts, 40);
}

TEST(Engine, FcodeAndProfileLevel)
{
  const int32_t ranges[][2] = {{0, 1}, {16, 1}, {31, 1}, {32, 2}, {64, 3}, {128, 4}, {100000, 7}};
  for (const auto& r : ranges) EXPECT_EQ(JQ_fcodeForRange(r[0]), r[1]) << r[0];
  int error = 0;
  JQ_EncodingParams p = baseParams(352, 288);
  p.Bitrate = 384000;
  EXPECT_EQ(JQ_profileAndLevel(p, 327680, false, &error), 3);
  EXPECT_EQ(JQ_profileAndLevel(p, 327680, true, &error), 243);
  p = baseParams(176, 144);
  p.ShortHeader = 1;
  p.TimeResolution = 15000;
  p.Bitrate = 64000;
  EXPECT_EQ(JQ_profileAndLevel(p, 163839, false, &error), 8);
  EXPECT_EQ(JQ_profileAndLevel(p, 163840, false, &error), 2);  // one more bit: level 2
  p = baseParams(352, 288);
  p.ShortHeader = 1;
  p.Bitrate = 390000;
  EXPECT_EQ(JQ_profileAndLevel(p, 163840, false, &error), 0);
  EXPECT_EQ(error, 52);
  p = baseParams(1920, 1088);
  p.Bitrate = 20000000;
  EXPECT_EQ(JQ_profileAndLevel(p, 1835008, true, &error), 0);
  EXPECT_EQ(error, 0);
  // Simple object streams keep to the Simple profile: the levels their
  // rates, buffer, picture size and f_code need.
  struct SimpleCase {
    int w, h, resolution, range, bitrate, buffer, value;
  };
  const SimpleCase simple[] = {
      {176, 144, 15000, 16, 64000, 163840, 0x08},     // level 0
      {176, 144, 15000, 64, 64000, 163840, 0x01},     // f_code 3: level 1
      {128, 96, 25000, 16, 64000, 163840, 0x01},      // 25 pictures/s: level 1
      {352, 288, 25000, 64, 768000, 655360, 0x04},    // CIF above level 3's rate: 4a
      {640, 480, 30000, 64, 2000000, 1310720, 0x04},  // VGA: 4a
      {720, 576, 15000, 64, 224000, 224000, 0x05},    // D1 at 15 pictures/s: level 5, not 0xF5
      {720, 576, 25000, 64, 8000000, 1835008, 0x05},
      {800, 600, 25000, 64, 2000000, 1310720, 0x06},  // 1900 macroblocks: level 6
      {1280, 720, 30000, 64, 12000000, 4063232, 0x06},
      {1280, 720, 30000, 64, 14000000, 4063232, 0},   // beyond every level
  };
  for (const SimpleCase& c : simple) {
    p = baseParams(c.w, c.h);
    p.TimeResolution = c.resolution;
    p.SearchRange = c.range;
    p.Bitrate = c.bitrate;
    EXPECT_EQ(JQ_profileAndLevel(p, c.buffer, false, &error), c.value) << c.w << "x" << c.h << " " << c.bitrate;
    EXPECT_EQ(error, 0);
  }
  // With advanced tools the Advanced Simple levels stay.
  p = baseParams(720, 576);
  p.TimeResolution = 15000;
  p.Bitrate = 224000;
  EXPECT_EQ(JQ_profileAndLevel(p, 224000, true, &error), 0xF5);
}

TEST(Engine, VisualObjectHeadersWithAndWithoutIdentifier)
{
  for (int b : {0, 1}) {
    JQ_EncodingParams p = baseParams();
    p.NbOfB = b;
    JQ_Engine e;
    ASSERT_EQ(e.setEncodingParams(p), 0);
    uint8_t* data = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(e.getHeaders(&data, &length), 0);
    const size_t vo = b ? 15 : 14;
    ASSERT_GT(length, vo + 4);
    const uint8_t start[4] = {0, 0, 1, 0};
    EXPECT_EQ(memcmp(data + vo, start, 4), 0) << b;
    EXPECT_EQ(data[4], b ? 242 : 2);  // QCIF at 25 fps and 128000: Advanced Simple 2 / Simple 2
    free(data);
  }
}

TEST(Engine, TimesOfUnitsWithAndWithoutBVops)
{
  const std::vector<uint8_t> src = pictureSource(176, 144, 12);
  JQ_EncodingParams p = baseParams();
  p.NbOfB = 2;
  const RunResult r = runEncoder(p, src, 4);
  ASSERT_EQ(r.code, 0);
  ASSERT_EQ(r.calls.size(), 4u);
  ASSERT_EQ(r.calls[0].size(), 1u);
  EXPECT_EQ(r.calls[1].size(), 0u);
  EXPECT_EQ(r.calls[2].size(), 0u);
  ASSERT_EQ(r.calls[3].size(), 3u);
  ASSERT_EQ(r.units.size(), 4u);
  EXPECT_EQ(r.units[0].dts, 0);
  EXPECT_EQ(r.units[0].cts, 1000);
  EXPECT_EQ(r.units[0].flags, 1);
  const int64_t dts[] = {1000, 2000, 3000}, cts[] = {4000, 2000, 3000};
  const int types[] = {1, 2, 2};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(r.units[1 + k].dts, dts[k]) << k;
    EXPECT_EQ(r.units[1 + k].cts, cts[k]) << k;
    EXPECT_EQ(r.calls[3][static_cast<size_t>(k)].type, types[k]) << k;
  }
  p.NbOfB = 0;
  const RunResult s = runEncoder(p, src, 5);
  ASSERT_EQ(s.units.size(), 5u);
  for (const UnitCopy& u : s.units) EXPECT_EQ(u.cts, u.dts);
}

// Input that ends on held B pictures: the end-of-input call codes the newest
// as the closing anchor and the rest as its B-VOPs, so every picture reaches
// the stream, in order of time, one and two passes alike.
TEST(Engine, EndOfInputCodesTheHeldPictures)
{
  const struct {
    int NbOfB, frames, held;
    bool twoPass;
  } cases[] = {{2, 9, 2, false}, {2, 8, 1, false}, {1, 10, 1, true}, {3, 12, 3, false}};
  const std::vector<uint8_t> src = pictureSource(176, 144, 12);
  const size_t frame = static_cast<size_t>(176) * 144 * 3 / 2;
  JQ_initKernelTable();
  JQ_selectKernels(7, &JQ_kernels);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.NbOfB) + " B, " + std::to_string(c.frames) + " pictures");
    JQ_EncodingParams p = baseParams();
    p.NbOfB = c.NbOfB;
    p.VBV = 10000000;
    const RunResult cut = runEncoder(p, src, c.frames, c.twoPass, false);
    ASSERT_EQ(cut.code, 0);
    EXPECT_EQ(cut.units.size(), static_cast<size_t>(c.frames - c.held));
    const RunResult r = runEncoder(p, src, c.frames, c.twoPass);
    ASSERT_EQ(r.code, 0);
    ASSERT_EQ(r.units.size(), static_cast<size_t>(c.frames));
    ASSERT_EQ(r.hooked.size(), static_cast<size_t>(c.frames));
    for (int n = 0; n < c.frames; ++n) EXPECT_EQ(r.hooked[static_cast<size_t>(n)].first, n * 1000) << n;
    // The last call: the anchor (P), then the B-VOPs before it.
    const std::vector<PictureResult>& last = r.calls.back();
    ASSERT_EQ(last.size(), static_cast<size_t>(c.held));
    EXPECT_EQ(last[0].type, 1);
    for (size_t k = 1; k < last.size(); ++k) EXPECT_EQ(last[k].type, 2) << k;
    // Decoding times rise; composition times are the pictures' times plus
    // one picture.
    std::vector<int64_t> cts;
    for (size_t k = 0; k < r.units.size(); ++k) {
      if (k > 0) {
        EXPECT_GT(r.units[k].dts, r.units[k - 1].dts) << k;
      }
      EXPECT_LE(r.units[k].dts, r.units[k].cts) << k;
      cts.push_back(r.units[k].cts);
    }
    std::sort(cts.begin(), cts.end());
    for (int n = 0; n < c.frames; ++n) EXPECT_EQ(cts[static_cast<size_t>(n)], (n + 1) * 1000) << n;
    const std::filesystem::path s = mpeg4Out() / ("end-of-input-b" + std::to_string(c.NbOfB) + "-" +
                                                  std::to_string(c.frames) + ".m4v");
    writeAll(s, r.stream);
    const std::vector<uint8_t> decoded = decodeAndCompare(s, false, 7, r.reconstruction);
    EXPECT_EQ(decoded.size(), static_cast<size_t>(c.frames) * frame);
  }
}

TEST(Engine, FirstPassOutputsNoUnits)
{
  const std::vector<uint8_t> src = pictureSource(176, 144, 12);
  JQ_EncodingParams p = baseParams();
  p.EncodingMode = 1;
  JQ_Handle h = nullptr;
  JQ_create(&h);
  ASSERT_EQ(JQ_setEncodingParams(h, &p), 0);
  ASSERT_EQ(JQ_setEncodingPass(h, 1), 0);
  int32_t size = 0;
  JQ_EncodeResult res{};
  res.sizes = &size;
  std::vector<uint8_t> picture(src.begin(), src.begin() + 176 * 144 * 3 / 2);
  JQ_InputPicture in{0, 0, picture.data()};
  ASSERT_EQ(JQ_encode(h, &in, &res), 0);
  EXPECT_EQ(res.count, 0);
  EXPECT_GT(size, 0);
  JQ_destroy(h);
  // Without a statistics object there is no pass to switch to.
  JQ_create(&h);
  p.EncodingMode = 0;
  ASSERT_EQ(JQ_setEncodingParams(h, &p), 0);
  EXPECT_EQ(JQ_setEncodingPass(h, 1), 1);
  JQ_destroy(h);
}

TEST(Engine, BuffersFollowEveryParameterCall)
{
  const std::vector<uint8_t> big = pictureSource(352, 288, 3);
  JQ_Handle h = nullptr;
  JQ_create(&h);
  JQ_EncodingParams p = baseParams();
  ASSERT_EQ(JQ_setEncodingParams(h, &p), 0);
  p = baseParams(352, 288);
  p.NbOfB = 2;
  ASSERT_EQ(JQ_setEncodingParams(h, &p), 0);
  std::vector<uint8_t> dropped(3);
  std::vector<int32_t> sizes(3), types(3);
  JQ_EncodeResult res{};
  res.dropped = dropped.data();
  res.sizes = sizes.data();
  res.types = types.data();
  std::vector<uint8_t> picture(352 * 288 * 3 / 2);
  size_t units = 0;
  for (int n = 0; n < 3; ++n) {
    memcpy(picture.data(), big.data() + picture.size() * static_cast<size_t>(n), picture.size());
    JQ_InputPicture in{n * 1000, 0, picture.data()};
    ASSERT_EQ(JQ_encode(h, &in, &res), 0);
    units += static_cast<size_t>(res.count);
  }
  EXPECT_EQ(units, 1u);  // the I-VOP; two B pictures held
  uint8_t* frame = nullptr;
  ASSERT_EQ(JQ_getReconstructedFrame(h, &frame), 0);
  EXPECT_NE(frame, nullptr);
  JQ_destroy(h);
}
