// Picture driver and VOP coders: frame types and B hold-back, the buffer
// verifier's drops and re-codes, stuffing, PSNR, the quantiser steps on
// complexity jumps and scene cuts.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "EngineSupport.h"
#include "JQ_MotionEstimator.h"

using namespace jqtest;

namespace {

std::vector<int> codedTypes(const RunResult& r)
{
  std::vector<int> t;
  for (const auto& call : r.calls)
    for (const PictureResult& p : call) t.push_back(p.type);
  return t;
}

// An engine fed picture by picture, its core open to the test.
struct Feeder {
  JQ_Engine engine;
  const std::vector<uint8_t>& source;
  size_t frameBytes;
  int next = 0;
  std::vector<JQ_PictureStats> last;
  Feeder(const JQ_EncodingParams& p, const std::vector<uint8_t>& src)
      : source(src), frameBytes(static_cast<size_t>(p.Width) * p.Height * 3 / 2)
  {
    EXPECT_EQ(engine.setEncodingParams(p), 0);
  }
  JQ_VbvModel& vbv() { return *engine.core()->vbv; }
  // Codes the next picture; its pictures' results.
  std::vector<PictureResult> feed(int32_t* unitBytes = nullptr)
  {
    std::vector<uint8_t> picture(source.begin() + static_cast<ptrdiff_t>(frameBytes) * next,
                                 source.begin() + static_cast<ptrdiff_t>(frameBytes) * (next + 1));
    const size_t slots = static_cast<size_t>(engine.params().NbOfB) + 1;
    std::vector<uint8_t> dropped(slots);
    std::vector<int32_t> q(slots), sizes(slots), types(slots);
    std::vector<double> full(slots);
    JQ_EncodeResult res{};
    res.dropped = dropped.data();
    res.quantisers = q.data();
    res.sizes = sizes.data();
    res.types = types.data();
    res.fullness = full.data();
    JQ_OutputUnit* units = nullptr;
    int32_t count = 0;
    const int32_t before = engine.picturesCoded();
    EXPECT_EQ(engine.encode(0, next * 1000, picture.data(), &units, &count, &res), 0);
    ++next;
    std::vector<PictureResult> out;
    for (int32_t k = 0; k < engine.picturesCoded() - before; ++k)
      out.push_back(PictureResult{types[static_cast<size_t>(k)], q[static_cast<size_t>(k)], sizes[static_cast<size_t>(k)],
                                  dropped[static_cast<size_t>(k)], 0, full[static_cast<size_t>(k)]});
    if (unitBytes) *unitBytes = count > 0 ? static_cast<int32_t>(units[count - 1].size) : 0;
    return out;
  }
};

}  // namespace

TEST(PictureDriver, FrameTypesAndHoldBack)
{
  const std::vector<uint8_t> src = pictureSource(176, 144, 12);
  JQ_EncodingParams p = baseParams();
  p.NbOfB = 2;
  EXPECT_EQ(codedTypes(runEncoder(p, src, 7)), (std::vector<int>{0, 1, 2, 2, 1, 2, 2}));
  p.NbOfB = 0;
  p.KVP = 1;
  EXPECT_EQ(codedTypes(runEncoder(p, src, 4)), (std::vector<int>{0, 0, 0, 0}));
  p.KVP = 3;
  p.GMC = 1;
  p.Transform = 1;
  EXPECT_EQ(codedTypes(runEncoder(p, src, 4)), (std::vector<int>{0, 3, 3, 0}));
}

TEST(PictureDriver, DroppedIntraMakesTheNextPictureIntraWithAHigherQuantiser)
{
  const std::vector<uint8_t> src = pictureSource(176, 144, 12);
  JQ_EncodingParams p = baseParams();
  p.KVP = 2;
  Feeder f(p, src);
  f.feed();
  f.feed();
  f.vbv().primaryFullness = f.vbv().primarySize - 1;
  const double qBefore = f.engine.core()->rateControl->qp;
  int32_t bytes = -1;
  const std::vector<PictureResult> dropped = f.feed(&bytes);
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].type, 0);
  EXPECT_EQ(dropped[0].dropped, 1);
  EXPECT_EQ(dropped[0].size, 0);
  EXPECT_EQ(bytes, 0);  // no unit
  EXPECT_DOUBLE_EQ(f.engine.core()->rateControl->qp, qBefore + 4);
  f.vbv().primaryFullness = 0;
  const std::vector<PictureResult> next = f.feed();
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].type, 0);
  EXPECT_EQ(next[0].dropped, 0);
}

TEST(PictureDriver, BDroppedAtNinetyPercentAnchorsOnlyWhenFull)
{
  const std::vector<uint8_t> src = pictureSource(176, 144, 12);
  JQ_EncodingParams p = baseParams();
  p.NbOfB = 1;
  p.VBV = 10000000;
  // Learn the sizes of call 2 (P, then B) undisturbed.
  Feeder a(p, src);
  a.feed();
  a.feed();
  const std::vector<PictureResult> learnt = a.feed();
  ASSERT_EQ(learnt.size(), 2u);
  ASSERT_EQ(learnt[0].dropped + learnt[1].dropped, 0);
  Feeder b(p, src);
  b.feed();
  b.feed();
  const int32_t S = b.vbv().primarySize;
  b.vbv().primaryFullness = S * 92 / 100 - learnt[0].size;
  const std::vector<PictureResult> got = b.feed();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].type, 1);
  EXPECT_EQ(got[0].dropped, 0);  // 92 % is no overflow for a P-VOP
  // The group lost its B-VOP, so the P-VOP keeps the skippable macroblocks
  // that the undisturbed group's rewrite removed.
  EXPECT_GE(got[0].size, learnt[0].size);
  EXPECT_EQ(got[1].type, 2);
  EXPECT_EQ(got[1].dropped, 1);  // above 90 % a B-VOP is dropped
  EXPECT_EQ(got[1].size, 0);
}

TEST(PictureDriver, PicturesHeldForALeftOutAnchorWaitForTheNextOne)
{
  const std::vector<uint8_t> src = pictureSource(176, 144, 12);
  JQ_EncodingParams p = baseParams();
  p.NbOfB = 2;
  Feeder f(p, src);
  ASSERT_EQ(f.feed().size(), 1u);
  EXPECT_TRUE(f.feed().empty());  // held
  EXPECT_TRUE(f.feed().empty());  // held
  f.vbv().primaryFullness = f.vbv().primarySize - 1;
  const std::vector<PictureResult> left = f.feed();
  ASSERT_EQ(left.size(), 1u);  // the anchor alone is left out
  EXPECT_EQ(left[0].type, 1);
  EXPECT_EQ(left[0].dropped, 1);
  f.vbv().primaryFullness = 0;
  // Every slot is taken: the next picture is their anchor, and they are
  // coded with it.
  const std::vector<PictureResult> group = f.feed();
  ASSERT_EQ(group.size(), 3u);
  EXPECT_EQ(group[0].type, 1);
  for (size_t k = 0; k < group.size(); ++k) {
    EXPECT_EQ(group[k].dropped, 0) << k;
    EXPECT_GT(group[k].size, 0) << k;
    if (k > 0) EXPECT_EQ(group[k].type, 2) << k;
  }
  // The groups after it are as before.
  EXPECT_TRUE(f.feed().empty());
  EXPECT_TRUE(f.feed().empty());
  EXPECT_EQ(f.feed().size(), 3u);
}

TEST(PictureDriver, APictureThatStartsASceneIsAnAnchor)
{
  // Picture 2 flashes white: as a B-VOP, which has no intra macroblocks, it
  // would cost its whole texture. It and the picture after it (the scene
  // back) are anchors, each coded intra by the P-VOP coder's cut test.
  std::vector<uint8_t> src = pictureSource(176, 144, 12);
  const size_t frame = 176 * 144 * 3 / 2, luma = 176 * 144;
  std::fill(src.begin() + 2 * frame, src.begin() + 2 * frame + luma, 235);
  std::fill(src.begin() + 2 * frame + luma, src.begin() + 3 * frame, 128);
  JQ_EncodingParams p = baseParams();
  p.NbOfB = 2;
  p.VBV = 10000000;
  Feeder f(p, src);
  ASSERT_EQ(f.feed().size(), 1u);
  EXPECT_TRUE(f.feed().empty());  // held
  const std::vector<PictureResult> flash = f.feed();
  ASSERT_EQ(flash.size(), 2u);
  EXPECT_EQ(flash[0].type, 0);
  EXPECT_EQ(flash[1].type, 2);
  const std::vector<PictureResult> back = f.feed();
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].type, 0);
  // The scene goes on as usual.
  EXPECT_TRUE(f.feed().empty());
  EXPECT_TRUE(f.feed().empty());
  const std::vector<PictureResult> group = f.feed();
  ASSERT_EQ(group.size(), 3u);
  EXPECT_EQ(group[0].type, 1);
  for (const PictureResult& r : group) EXPECT_EQ(r.dropped, 0);
}

TEST(PictureDriver, StuffingInConstantBitRate)
{
  const std::vector<uint8_t> src = pictureSource(176, 144, 12);
  JQ_EncodingParams p = baseParams();
  Feeder a(p, src);
  a.feed();
  const std::vector<PictureResult> learnt = a.feed();
  ASSERT_EQ(learnt.size(), 1u);
  const int32_t b = learnt[0].size;
  p.RCType = 2;
  for (const int32_t under : {10, 7}) {
    Feeder f(p, src);
    f.feed();
    f.vbv().primaryFullness = 0;
    f.vbv().primaryDrain = b + under;
    int32_t unitBytes = 0;
    const std::vector<PictureResult> got = f.feed(&unitBytes);
    const int32_t units = under == 10 ? 6 : 0;
    EXPECT_EQ(f.engine.core()->stuffingUnits, units) << under;
    // Six units of four bits: three P-VOP stuffing macroblocks of ten bits
    // inside the VOP, which then aligns anew (30 bits: 3 or 4 more bytes).
    if (units == 0) {
      EXPECT_EQ(unitBytes, b) << under;
    } else {
      EXPECT_GE(unitBytes, b + 3) << under;
      EXPECT_LE(unitBytes, b + 4) << under;
    }
    EXPECT_EQ(got[0].fullness, 0.0);
  }
}

TEST(PictureDriver, OverflowRulesPerMode)
{
  const std::vector<uint8_t> src = pictureSource(176, 144, 12);
  // RCType 4 keeps the picture; the fullness ignores it.
  JQ_EncodingParams p = baseParams();
  p.RCType = 4;
  Feeder f(p, src);
  f.feed();
  const int32_t S = f.vbv().primarySize, drain = f.vbv().primaryDrain;
  f.vbv().primaryFullness = S - 1;
  std::vector<PictureResult> got = f.feed();
  EXPECT_EQ(got[0].dropped, 0);
  EXPECT_GT(got[0].size, 0);
  EXPECT_EQ(f.vbv().primaryFullness, S - 1 - drain);
  // MotEst 0: a second attempt, which overflows again and stays dropped.
  p = baseParams();
  p.MotEst = 0;
  Feeder g(p, src);
  g.feed();
  g.vbv().primaryFullness = g.vbv().primarySize - 1;
  const double q = g.engine.core()->rateControl->qp;
  got = g.feed();
  EXPECT_EQ(got[0].dropped, 1);
  EXPECT_EQ(got[0].size, 0);
  EXPECT_DOUBLE_EQ(g.engine.core()->rateControl->qp, std::min(q + 4, 31.0));
}

TEST(PictureDriver, IdenticalPicturesGivePsnr65)
{
  std::vector<uint8_t> a(176 * 144 * 3 / 2);
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(i * 7);
  double out[4];
  JQ_pictureRatios(a.data(), a.data(), 176, 144, out);
  for (double v : out) EXPECT_EQ(v, 65.0);
  std::vector<uint8_t> b = a;
  b[0] ^= 1;
  JQ_pictureRatios(a.data(), b.data(), 176, 144, out);
  EXPECT_NE(out[0], 65.0);  // one sample off by one: 10 log10(65025 x 38016)
  EXPECT_NEAR(out[0], 10 * std::log10(65025.0 * 176 * 144), 1e-9);
  EXPECT_EQ(out[1], 65.0);
}

// The P and I coders' quantiser steps, driven on the core directly.
class VopCoding : public ::testing::Test {
 protected:
  void SetUp() override
  {
    src = pictureSource(176, 144, 12);
    JQ_EncodingParams p = baseParams();
    f = std::make_unique<Feeder>(p, src);
    f->feed();  // an I-VOP as the reference
    buffer.resize(176 * 144 * 8);
  }
  // Codes picture 1 as a P-VOP at quantiser q with the given previous pair.
  int codeP(int q, double p, double e, int rcType = 1, bool slack = false)
  {
    JQ_EncoderCore& c = *f->engine.core();
    c.current()->copyIn(src.data() + 176 * 144 * 3 / 2);
    c.writer.reset(buffer.data(), buffer.size());
    c.vop.quantiser = static_cast<uint8_t>(q);
    c.rateControl->qp = q;
    c.pComplexity[0] = p;
    c.pComplexity[1] = e;
    c.settings.RCType = rcType;
    c.slackFlag = slack;
    c.rateMode = 4;
    uint32_t bits = 0;
    EXPECT_EQ(c.codePVop(&bits), 0);
    return c.vop.quantiser;
  }
  std::vector<uint8_t> src, buffer;
  std::unique_ptr<Feeder> f;
};

TEST_F(VopCoding, PQuantiserStepsOnCostJumps)
{
  EXPECT_EQ(codeP(10, 0, 0), 10);  // no previous cost: never raised
  const double cost = f->engine.core()->pComplexity[0];
  ASSERT_GT(cost, 0);
  EXPECT_EQ(codeP(10, cost / 3.5, 1e9), 13);
  EXPECT_EQ(codeP(10, cost / 3.5, 1e9, 1, true), 12);
  EXPECT_EQ(codeP(10, cost / 7, 1e9, 5), 16);
  EXPECT_EQ(codeP(10, cost / 1.4, 1e9), 11);
  EXPECT_EQ(codeP(10, cost * 2, 1e9), 10);
}

TEST_F(VopCoding, SecondIntraInARowRaisesByTwoBelow30)
{
  JQ_EncoderCore& c = *f->engine.core();
  for (const auto& qe : {std::pair<int, int>{10, 12}, {30, 30}}) {
    c.current()->copyIn(src.data());
    c.writer.reset(buffer.data(), buffer.size());
    c.lastCodedIntra = true;
    c.vop.quantiser = static_cast<uint8_t>(qe.first);
    uint32_t bits = 0;
    EXPECT_EQ(c.codeIVop(&bits), 1);
    EXPECT_EQ(c.vop.quantiser, qe.second);
    EXPECT_GT(bits, 0u);
  }
}

TEST(VopCodingStream, SceneCutCodesAnIntraPicture)
{
  const std::vector<uint8_t> base = pictureSource(176, 144, 12);
  std::vector<uint8_t> src(base.begin(), base.begin() + 176 * 144 * 3 / 2 * 4);
  std::minstd_rand rng(7);
  for (size_t i = 176 * 144 * 3; i < 176 * 144 * 3 / 2 * 3; ++i) src[i] = static_cast<uint8_t>(rng());
  const RunResult r = runEncoder(baseParams(), src, 4);
  // Noise after a picture, and a picture after noise, are scene cuts.
  EXPECT_EQ(codedTypes(r), (std::vector<int>{0, 1, 0, 0}));
}

TEST(VopCodingStream, BVopPacketOverflowMovesTheMacroblockBehindAHeader)
{
  // The comparison below uses the IDCT of the full kernel family.
  JQ_initKernelTable();
  JQ_selectKernels(7, &JQ_kernels);
  const std::vector<uint8_t> src = pictureSource(176, 144, 12);
  JQ_EncodingParams p = baseParams();
  p.NbOfB = 1;
  p.VideoPacket = 200;
  p.HEC = 1;
  JQ_Engine probe;
  ASSERT_EQ(probe.setEncodingParams(p), 0);
  RunResult r = runEncoder(p, src, 9);
  ASSERT_EQ(r.code, 0);
  // The same run again through an engine the test can look into.
  Feeder f(p, src);
  for (int n = 0; n < 9; ++n) f.feed();
  EXPECT_GT(f.engine.core()->bPacketRewrites, 0u);
  const std::filesystem::path s = mpeg4Out() / "driver-b-packets.m4v";
  writeAll(s, r.stream);
  std::string errors;
  const std::vector<uint8_t> decoded = ffmpegDecode(s, false, idctFor(7), &errors);
  EXPECT_EQ(errors, "");
  EXPECT_TRUE(decoded == r.reconstruction);
}

// A still scene with B-VOPs: the macroblocks every picture of a group could
// skip become one not_coded bit in the P-VOP and vanish from its B-VOPs;
// the rewritten units still decode to the encoder's reconstruction.
TEST(VopCodingStream, StillGroupsLoseTheirSkippableMacroblocks)
{
  JQ_initKernelTable();
  JQ_selectKernels(7, &JQ_kernels);
  constexpr int kFrames = 7;
  const std::vector<uint8_t> one = pictureSource(176, 144, 1);
  ASSERT_FALSE(one.empty());
  std::vector<uint8_t> src;
  for (int n = 0; n < kFrames; ++n) src.insert(src.end(), one.begin(), one.end());
  JQ_EncodingParams p = baseParams();
  p.NbOfB = 2;
  p.Stats = 1;
  const RunResult r = runEncoder(p, src, kFrames);
  ASSERT_EQ(r.code, 0);
  int groups = 0;
  for (const auto& call : r.calls)
    for (const PictureResult& pic : call) {
      if (pic.type == JQ_VOP_P) {
        // 99 macroblocks of at least 8 bits each when coded in full.
        EXPECT_LT(pic.size, 60) << "P-VOP";
        ++groups;
      } else if (pic.type == JQ_VOP_B) {
        EXPECT_LT(pic.size, 30) << "B-VOP";
      }
    }
  EXPECT_EQ(groups, 2);
  const std::filesystem::path s = mpeg4Out() / "driver-still-groups.m4v";
  writeAll(s, r.stream);
  const std::vector<uint8_t> decoded = decodeAndCompare(s, false, 7, r.reconstruction);
  EXPECT_EQ(decoded.size(), r.reconstruction.size());
}
