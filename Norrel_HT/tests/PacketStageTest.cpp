// Video packets, data partitioning and the texture stage's skip decisions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "SyntaxTestSupport.h"
#include "TextureLoop.h"

namespace {

using namespace jqtest;

std::string bitsOf(const uint8_t* data, uint32_t n)
{
  std::string s;
  for (uint32_t i = 0; i < n; ++i) s += ((data[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
  return s;
}

std::string writerBits(JQ_BitWriter& w)
{
  const uint32_t n = w.bitPosition();
  w.flush();
  return bitsOf(w.start(), n);
}

// One picture of `core` with uniform source, macroblock by macroblock as the
// VOP coding loop does; returns the bits from the picture header on.
void fillSource(JQ_EncoderCore& core, int seed)
{
  JQ_Picture& cur = *core.current();
  const size_t bytes = static_cast<size_t>(cur.codedWidth()) * cur.codedHeight() * 3 / 2;
  std::vector<uint8_t> frame(bytes);
  for (size_t i = 0; i < bytes; ++i) frame[i] = static_cast<uint8_t>((i * 37 + seed * 11 + (i >> 5)) & 255);
  cur.copyIn(frame.data());
}

TEST(Packets, OneMacroblockPerPacketAndDefaultPredictors)
{
  JQ_initKernelTable();
  JQ_EncoderCore core;
  JQ_CodingSettings s = qcifSettings();
  s.resync = 1, s.VideoPacket = 1;
  ASSERT_EQ(core.setup(s, 2), 0);
  fillSource(core, 1);
  ASSERT_EQ(core.writeVopHeader(JQ_VOP_I, 0, 6, true), 0);
  core.beginPicturePackets();
  JQ_MacroblockGrid& g = *core.current()->grid;
  int newPackets = 0;
  for (uint32_t r = 0; r < g.rows; ++r)
    for (uint32_t c = 0; c < g.columns; ++c) {
      JQ_Macroblock& mb = g.at(c, r);
      core.textureI(mb, c, r);
      core.beginMacroblockInPacket(mb);
      core.textureCoder->predictIntra(mb.qp, c, r, g.columns, mb.levels);
      core.writeMacroblock(mb);
      const bool moved = core.endMacroblockInPacket(mb, c, r);
      newPackets += moved;
      EXPECT_EQ(moved, r + c > 0);
      EXPECT_EQ(core.packetState->count, 1u);
      if (moved) {
        // Alone in its packet: blocks 0, 4, 5 from DC 1024 (scalers 12 and 9).
        EXPECT_EQ(mb.levels[0][0], core.levelCopy[0][0] - 85);
        EXPECT_EQ(mb.levels[4][0], core.levelCopy[4][0] - 114);
        EXPECT_EQ(mb.levels[5][0], core.levelCopy[5][0] - 114);
        EXPECT_EQ(core.textureCoder->packetStartColumn, c);
      }
    }
  EXPECT_EQ(newPackets, 98);
  EXPECT_FALSE(core.writer.overflowed());
}

TEST(Packets, OverflowingMacroblockAppearsOnceAfterTheHeader)
{
  JQ_initKernelTable();
  JQ_EncoderCore core;
  JQ_CodingSettings s = qcifSettings(32, 16);
  s.resync = 1, s.VideoPacket = 1;
  ASSERT_EQ(core.setup(s, 2), 0);
  fillSource(core, 2);
  JQ_MacroblockGrid& g = *core.current()->grid;
  core.vop.vopType = JQ_VOP_I;
  core.vop.quantiser = 5;
  core.beginPicturePackets();
  JQ_Macroblock& a = g.at(0, 0);
  JQ_Macroblock& b = g.at(1, 0);
  core.textureI(a, 0, 0);
  core.beginMacroblockInPacket(a);
  core.textureCoder->predictIntra(5, 0, 0, 2, a.levels);
  core.writeMacroblock(a);
  EXPECT_FALSE(core.endMacroblockInPacket(a, 0, 0));
  const uint32_t afterFirst = core.writer.bitPosition();
  core.textureI(b, 1, 0);
  core.beginMacroblockInPacket(b);
  core.textureCoder->predictIntra(5, 1, 0, 2, b.levels);
  core.writeMacroblock(b);
  EXPECT_TRUE(core.endMacroblockInPacket(b, 1, 0));
  const std::string stream = writerBits(core.writer);

  // Expected: first macroblock, packet header for macroblock 1, second
  // macroblock predicted as a packet start.
  BitSink expect;
  JQ_TimeBase time = core.timeBase;
  JQ_writeVideoPacketHeader(expect.writer, time, core.stream, core.vop, JQ_VOP_I, 1, 5, 1, 1);
  JQ_Macroblock copy = b;
  copy.currentWriter = &expect.writer;
  copy.write(JQ_VOP_I, 1);
  // Both start with next_start_code stuffing (a 0, then 1s to the byte).
  const uint32_t stuffing = 8 - afterFirst % 8;
  EXPECT_EQ(stream.substr(afterFirst, stuffing), std::string("01111111").substr(0, stuffing));
  EXPECT_EQ(stream.substr(afterFirst + stuffing), expect.bits().substr(8));
}

// A partitioned packet: header, partition 1, marker, partition 2, texture;
// nothing of the main-writer copies stays.
TEST(Packets, PartitionedPacketLayout)
{
  JQ_initKernelTable();
  for (int type : {JQ_VOP_I, JQ_VOP_P}) {
    JQ_EncoderCore core;
    JQ_CodingSettings s = qcifSettings(32, 16);
    s.resync = 1, s.DataPartition = 1, s.VideoPacket = 100000;
    ASSERT_EQ(core.setup(s, 2), 0);
    ColocatedCompensator comp(core);
    core.compensator = &comp;
    fillSource(core, 3);
    core.reference()->copyFrom(core.current());
    fillSource(core, 4);
    JQ_MacroblockGrid& g = *core.current()->grid;
    ASSERT_EQ(core.writeVopHeader(type, 0, 6, true), 0);
    const uint32_t headerBits = core.writer.bitPosition();
    core.beginPicturePackets();
    BitSink p[3];
    for (uint32_t c = 0; c < 2; ++c) {
      JQ_Macroblock& mb = g.at(c, 0);
      if (type == JQ_VOP_I) {
        core.textureI(mb, c, 0);
      } else {
        mb.mode = JQ_MB_INTER;
        core.textureP(mb, c, 0);
      }
      core.beginMacroblockInPacket(mb);
      if (type == JQ_VOP_I) core.textureCoder->predictIntra(mb.qp, c, 0, 2, mb.levels);
      else core.textureCoder->computeMotionDifferences(c, 0, 2);
      core.writeMacroblock(mb);
      EXPECT_FALSE(core.endMacroblockInPacket(mb, c, 0));
      JQ_Macroblock copy = mb;
      for (int k = 0; k < 3; ++k) copy.partitionWriter[k] = &p[k].writer;
      if (type == JQ_VOP_I) copy.writePartitionedIntra(1);
      else copy.writePartitionedInter(type, 1);
    }
    core.beginMacroblockInPacket(g.at(1, 0));
    core.finishPartitionedPicture(g.at(1, 0), 2, 1);
    const std::string all = writerBits(core.writer);
    const std::string marker = type == JQ_VOP_I ? binary(0x6B001, 19) : binary(0x1F001, 17);
    EXPECT_EQ(all.substr(headerBits), p[0].bits() + marker + p[1].bits() + p[2].bits()) << type;
  }
}

TEST(Packets, TinyWriterOverflowsInsideItsBuffer)
{
  JQ_initKernelTable();
  JQ_EncoderCore core;
  JQ_CodingSettings s = qcifSettings(64, 32);
  s.resync = 1, s.DataPartition = 1, s.VideoPacket = 200;
  ASSERT_EQ(core.setup(s, 2), 0);
  std::vector<uint8_t> area(64 + 32 + 64, 0xA5);
  core.writer.reset(area.data() + 64, 32);
  fillSource(core, 5);
  core.writeVopHeader(JQ_VOP_I, 0, 2, true);
  core.beginPicturePackets();
  JQ_MacroblockGrid& g = *core.current()->grid;
  for (uint32_t r = 0; r < g.rows; ++r)
    for (uint32_t c = 0; c < g.columns; ++c) {
      JQ_Macroblock& mb = g.at(c, r);
      core.textureI(mb, c, r);
      core.beginMacroblockInPacket(mb);
      core.textureCoder->predictIntra(mb.qp, c, r, g.columns, mb.levels);
      core.writeMacroblock(mb);
      core.endMacroblockInPacket(mb, c, r);
    }
  core.beginMacroblockInPacket(g.at(3, 1));
  core.finishPartitionedPicture(g.at(3, 1), 4, 2);
  core.writer.flush();
  EXPECT_TRUE(core.writer.overflowed());
  for (size_t i = 0; i < 64; ++i) ASSERT_EQ(area[i], 0xA5);
  for (size_t i = 96; i < area.size(); ++i) ASSERT_EQ(area[i], 0xA5);
}

// --- Texture stage ---------------------------------------------------------

struct StageFixture {
  JQ_EncoderCore core;
  std::unique_ptr<ColocatedCompensator> comp;
  explicit StageFixture(int bFrames)
  {
    JQ_initKernelTable();
    JQ_CodingSettings s = qcifSettings(48, 32);
    s.NbOfB = bFrames;
    core.setup(s, 2);
    comp = std::make_unique<ColocatedCompensator>(core);
    core.compensator = comp.get();
    fillSource(core, 6);
    core.reference()->copyFrom(core.current());  // zero residual everywhere
    core.vop.quantiser = 6;
  }
  JQ_Macroblock& mb(uint32_t c, uint32_t r) { return core.current()->grid->at(c, r); }
};

TEST(TextureStage, PSkipDecisions)
{
  for (int b : {0, 2}) {
    StageFixture f(b);
    f.core.vop.vopType = JQ_VOP_P;
    JQ_Macroblock& m = f.mb(0, 0);
    m.mode = JQ_MB_INTER;
    ASSERT_EQ(f.core.textureP(m, 0, 0), 0);
    EXPECT_EQ(m.cbp, 0);
    EXPECT_EQ(m.mode, b ? JQ_MB_INTER : JQ_MB_NOT_CODED);
    EXPECT_EQ(m.skipCandidate, b ? 1 : 0);
    // Four vectors: never not coded.
    JQ_Macroblock& four = f.mb(1, 0);
    four.mode = JQ_MB_INTER4V;
    ASSERT_EQ(f.core.textureP(four, 1, 0), 0);
    EXPECT_EQ(four.mode, JQ_MB_INTER4V);
    EXPECT_EQ(four.skipCandidate, 0);
    // S-VOP: mcsel 0 stays coded, mcsel 1 with an empty pattern does not.
    f.core.vop.vopType = JQ_VOP_S;
    JQ_Macroblock& local = f.mb(2, 0);
    local.mode = JQ_MB_INTER;
    local.mcsel = 0;
    ASSERT_EQ(f.core.textureP(local, 2, 0), 0);
    EXPECT_EQ(local.mode, JQ_MB_INTER);
    EXPECT_EQ(local.skipCandidate, 0);
    JQ_Macroblock& global = f.mb(0, 1);
    global.mode = JQ_MB_INTER;
    global.mcsel = 1;
    global.vector[0] = {3, 1};
    ASSERT_EQ(f.core.textureP(global, 0, 1), 0);
    EXPECT_EQ(global.mode, b ? JQ_MB_INTER : JQ_MB_NOT_CODED);
    EXPECT_EQ(global.skipCandidate, b ? 1 : 0);
  }
}

TEST(TextureStage, SeamAnswersNotImplemented)
{
  StageFixture f(0);
  JQ_MotionCompensator none;
  f.core.compensator = &none;
  f.core.vop.vopType = JQ_VOP_P;
  JQ_Macroblock& m = f.mb(0, 0);
  m.mode = JQ_MB_INTER;
  m.cbp = 17;
  EXPECT_EQ(f.core.textureP(m, 0, 0), 1004);
  EXPECT_EQ(m.cbp, 17);
  m.bMode = JQ_B_FORWARD;
  JQ_Vector fp{0, 0}, bp{0, 0};
  EXPECT_EQ(f.core.textureB(m, 0, 0, fp, bp), 1004);
}

TEST(TextureStage, BPredictorsAndDirectWithoutData)
{
  StageFixture f(1);
  f.core.vop.vopType = JQ_VOP_B;
  JQ_MacroblockGrid& g = *f.core.current()->grid;
  for (uint32_t r = 0; r < 2; ++r)
    for (uint32_t c = 0; c < 3; ++c) {
      JQ_Macroblock& m = g.at(c, r);
      m.bMode = c == 1 ? JQ_B_DIRECT : JQ_B_INTERPOLATED;
      m.forward = {int32_t(2 * c + 1), int32_t(r)};
      m.backward = {-int32_t(c + 1), 2};
      m.skipCandidate = 0;
      m.mcselReference = 0;
      m.directDelta = {0, 0};
    }
  ASSERT_EQ(f.core.textureBRow(0), 0);
  ASSERT_EQ(f.core.textureBRow(1), 0);
  for (uint32_t r = 0; r < 2; ++r) {
    // Interpolated at column 0: the predictors restart at (0, 0).
    EXPECT_EQ(g.at(0, r).forward.x, 1);
    EXPECT_EQ(g.at(0, r).backward.x, -1);
    // Direct leaves the predictors: column 2 predicts from column 0.
    EXPECT_EQ(g.at(2, r).forward.x, 5 - 1);
    EXPECT_EQ(g.at(2, r).backward.x, -3 - -1);
    EXPECT_EQ(g.at(1, r).bMode, JQ_B_DIRECT_NO_DATA);
  }
  // A direct macroblock still a skip candidate is written in full.
  JQ_Macroblock& m = g.at(1, 0);
  m.bMode = JQ_B_DIRECT;
  m.skipCandidate = 1;
  JQ_Macroblock& ref = f.core.pictures[JQ_EncoderCore::kFutureReference]->grid->at(1, 0);
  ref.mode = JQ_MB_INTER;
  ref.vector[0] = {0, 0};
  JQ_Vector fp{0, 0}, bp{0, 0};
  ASSERT_EQ(f.core.textureB(m, 1, 0, fp, bp), 0);
  EXPECT_EQ(m.skipCandidate, 1);
  EXPECT_EQ(m.bMode, JQ_B_DIRECT);
  // A moving reference clears the mark; the mode stays direct.
  ref.vector[0] = {2, 0};
  ASSERT_EQ(f.core.textureB(m, 1, 0, fp, bp), 0);
  EXPECT_EQ(m.skipCandidate, 0);
  EXPECT_EQ(m.bMode, JQ_B_DIRECT);
  // Reference mcsel 1: never mode 100.
  m.mcselReference = 1;
  ASSERT_EQ(f.core.textureB(m, 1, 0, fp, bp), 0);
  EXPECT_EQ(m.bMode, JQ_B_DIRECT);
  m.mcselReference = 0;
  ASSERT_EQ(f.core.textureB(m, 1, 0, fp, bp), 0);
  EXPECT_EQ(m.bMode, JQ_B_DIRECT_NO_DATA);
  EXPECT_EQ(f.core.intraRefresh->value, 25);
}

}  // namespace
