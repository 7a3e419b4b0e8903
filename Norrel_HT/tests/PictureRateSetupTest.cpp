// Picture buffers, quantiser control and the core's set-up.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "JQ_EncoderCore.h"
#include "JQ_Picture.h"
#include "JQ_RateControl.h"
#include "OS_Utils.h"
#include "JQ_MotionEstimator.h"
#include "TextureLoop.h"

namespace {

TEST(Picture, GridSizesAndCodedArea)
{
  JQ_initKernelTable();
  JQ_Picture qcif;
  ASSERT_EQ(qcif.allocate(176, 144, 2, 176, 144), 0u);
  EXPECT_EQ(qcif.grid->columns, 11u);
  EXPECT_EQ(qcif.grid->rows, 9u);

  JQ_Picture p;
  ASSERT_EQ(p.allocate(180, 144, 2, 192, 144), 0u);
  EXPECT_EQ(p.grid->columns, 12u);
  EXPECT_EQ(p.grid->rows, 9u);
  EXPECT_EQ(p.codedWidth(), 192);
  EXPECT_EQ(p.pitch, 256);
  // copyIn reads 192-byte luma rows and 96-byte chroma rows.
  std::vector<uint8_t> frame(192 * 144 * 3 / 2);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7 + i / 192);
  ASSERT_EQ(p.copyIn(frame.data()), 0);
  EXPECT_EQ(p.planeY[5 * p.pitch + 191], frame[5 * 192 + 191]);
  EXPECT_EQ(p.planeU[3 * (p.pitch / 2) + 95], frame[192 * 144 + 3 * 96 + 95]);
  EXPECT_EQ(p.planeV[70 * (p.pitch / 2) + 1], frame[192 * 144 + 96 * 72 + 70 * 96 + 1]);
  // copyOut writes the 180 x 144 picture.
  std::vector<uint8_t> out(180 * 144 * 3 / 2 + 16, 0xEE);
  ASSERT_EQ(p.copyOut(out.data()), 0);
  EXPECT_EQ(out[180 * 2 + 179], frame[192 * 2 + 179]);
  EXPECT_EQ(out[180 * 144 + 90 * 5 + 89], frame[192 * 144 + 96 * 5 + 89]);
  EXPECT_EQ(out[180 * 144 + 90 * 72 + 90 * 71 + 89], frame[192 * 144 + 96 * 72 + 96 * 71 + 89]);
  EXPECT_EQ(out[180 * 144 * 3 / 2], 0xEE);
}

TEST(Picture, OddSizesAllocateNothing)
{
  JQ_Picture a, b;
  EXPECT_EQ(a.allocate(31, 16, 2, 32, 16), 19u);
  EXPECT_EQ(a.planeY, nullptr);
  EXPECT_EQ(b.allocate(32, 17, 2, 32, 32), 20u);
  EXPECT_EQ(b.planeY, nullptr);
}

TEST(Picture, PadEdgesReplicatesBorders)
{
  JQ_initKernelTable();
  JQ_Picture p;
  ASSERT_EQ(p.allocate(176, 144, 2, 176, 144), 0u);
  const int32_t P = p.pitch, W = 176, H = 144;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) p.planeY[y * P + x] = static_cast<uint8_t>(x + 3 * y);
  for (int y = 0; y < H / 2; ++y)
    for (int x = 0; x < W / 2; ++x) p.planeU[y * (P / 2) + x] = static_cast<uint8_t>(2 * x + y);
  ASSERT_EQ(p.padEdges(), 0);
  for (int y = -32; y < 0; ++y)
    for (int x = -32; x < 0; ++x) ASSERT_EQ(p.planeY[y * P + x], p.planeY[0]);
  EXPECT_EQ(p.planeY[(H + 31) * P + W + 31], p.planeY[(H - 1) * P + W - 1]);
  EXPECT_EQ(p.planeY[7 * P + W + 4], p.planeY[7 * P + W - 1]);
  EXPECT_EQ(p.planeY[-20 * P + 50], p.planeY[50]);
  EXPECT_EQ(p.planeU[-16 * (P / 2) - 16], p.planeU[0]);
  EXPECT_EQ(p.planeU[(H / 2 + 15) * (P / 2) + W / 2 + 15], p.planeU[(H / 2 - 1) * (P / 2) + W / 2 - 1]);

  JQ_Picture rgb;
  ASSERT_EQ(rgb.allocate(32, 32, 1, 32, 32), 0u);
  EXPECT_EQ(rgb.padEdges(), 42);
  std::vector<uint8_t> out(32 * 32 * 2);
  EXPECT_EQ(rgb.copyOut(out.data()), 42);
}

TEST(Picture, SwapExchangesPixelsGridsStay)
{
  JQ_Picture a, b;
  ASSERT_EQ(a.allocate(32, 32, 2, 32, 32), 0u);
  ASSERT_EQ(b.allocate(32, 32, 2, 32, 32), 0u);
  a.planeY[0] = 1;
  b.planeY[0] = 2;
  JQ_MacroblockGrid* ga = a.grid;
  JQ_MacroblockGrid* gb = b.grid;
  ga->macroblocks[0].qp = 11;
  ASSERT_EQ(a.swap(&b), 0u);
  EXPECT_EQ(a.planeY[0], 2);
  EXPECT_EQ(b.planeY[0], 1);
  EXPECT_EQ(a.grid, ga);
  EXPECT_EQ(b.grid, gb);
  EXPECT_EQ(a.grid->macroblocks[0].qp, 11);
}

TEST(RateControl, QuantiserOperations)
{
  JQ_RateControl rc;
  rc.initVariable(7.5, 1000, 25, 5, 15);
  EXPECT_EQ(rc.integerQuantiser(), 8);
  rc.qp = 7.49;
  EXPECT_EQ(rc.integerQuantiser(), 7);
  rc.qp = 29.5;
  rc.adjustQuantiser(2);
  EXPECT_DOUBLE_EQ(rc.qp, 29.5);
  rc.qp = 28.9;
  rc.adjustQuantiser(2);
  EXPECT_DOUBLE_EQ(rc.qp, 30.9);
  rc.setQuantiser(31);
  EXPECT_DOUBLE_EQ(rc.qp, 30.9);
  rc.setQuantiser(30);
  EXPECT_DOUBLE_EQ(rc.qp, 30);
}

TEST(RateControl, UpdateFallsAndRises)
{
  JQ_RateControl rc;
  rc.minQp = 1, rc.maxQp = 31;
  rc.initVariable(20, 10000, 25, 5, 15);
  rc.update(1000);
  EXPECT_NEAR(rc.fastAverage, 8200, 1e-9);
  EXPECT_NEAR(rc.qp, 16.4, 1e-9);
  rc.initVariable(31, 10000, 25, 5, 15);
  rc.update(1000);
  EXPECT_NEAR(rc.qp, 27, 1e-9);  // 25.42 capped at a fall of 4

  // F = 1.5 E: with the fast average at 1.5 target and a picture keeping it.
  for (double q : {10.0, 20.0}) {
    JQ_RateControl r;
    r.minQp = 1, r.maxQp = 31;  // mid 16
    r.initVariable(q, 10000, 1000000, 5, 15);  // slow average barely moves
    r.fastAverage = 15000;
    r.update(15000);
    EXPECT_NEAR(r.qp, q < 16 ? q * 1.2 : q * (1 + 1.0 / 75), 1e-6) << q;
  }
}

TEST(RateControl, UpdateConstrainedBounds)
{
  JQ_RateControl rc;
  rc.minQp = 1, rc.maxQp = 31;
  rc.initWithPeak(10, 10000, 20000, 25, 5, 15);
  for (double bits : {100000.0, 90000.0, 200000.0}) {
    const double q0 = rc.qp;
    rc.updateConstrained(bits, false, true);
    EXPECT_LE(rc.qp, q0);
  }
  JQ_RateControl low;
  low.minQp = 0, low.maxQp = 31;
  low.initWithPeak(2, 10000, 20000, 25, 5, 15);
  for (int i = 0; i < 20; ++i) {
    low.updateConstrained(10, false, false);
    EXPECT_GE(low.qp, 2.0);
  }
  JQ_RateControl band;
  band.minQp = 1, band.maxQp = 31;
  band.initWithPeak(12, 10000, 20000, 25, 5, 15);
  band.updateConstrained(10000, false, false);
  EXPECT_DOUBLE_EQ(band.qpLow, 0.75 * 12);
  EXPECT_DOUBLE_EQ(band.qpHigh, 8.0 / 7.0 * 12);
}

struct SetupCase {
  int width, height, timeResolution, increment, bitrate;
  int expectQuantiser;
};

TEST(CoreSetup, InitialQuantisersAndClamps)
{
  for (const SetupCase& c : {SetupCase{176, 144, 15, 1, 64000, 8}, SetupCase{352, 288, 25, 1, 384000, 9}}) {
    JQ_EncoderCore core;
    JQ_CodingSettings s = jqtest::qcifSettings(c.width, c.height);
    s.TimeResolution = c.timeResolution;
    s.VOPTimeIcrement = c.increment;
    s.Bitrate = c.bitrate;
    ASSERT_EQ(core.setup(s, 2), 0);
    EXPECT_EQ(core.iQuantiser, c.expectQuantiser);
    EXPECT_EQ(core.rateControl->integerQuantiser(), c.expectQuantiser);
  }
  {
    JQ_EncoderCore core;
    JQ_CodingSettings s = jqtest::qcifSettings();
    s.TimeResolution = 30000, s.VOPTimeIcrement = 1001, s.KVP = 0, s.MinQ = 40, s.fcode = 0;
    ASSERT_EQ(core.setup(s, 2), 0);
    EXPECT_EQ(core.keyPeriod, 299);
    EXPECT_EQ(core.rateControl->minQp, 1);
    EXPECT_EQ(core.vop.fcode, 1);
  }
  {
    JQ_EncoderCore core;
    JQ_CodingSettings s = jqtest::qcifSettings();
    s.fcode = 9, s.shortHeader = 1;
    ASSERT_EQ(core.setup(s, 2), 0);
    EXPECT_EQ(core.vop.fcode, 7);
    EXPECT_EQ(core.vop.fcodeBackward, 7);
    EXPECT_TRUE(core.shortHeader);
    EXPECT_EQ(core.gobCount, 9);
    EXPECT_EQ(core.macroblocksPerGob, 11);
    EXPECT_EQ(core.rowsPerGob, 1);
  }
  for (int w : {2050, 175}) {
    JQ_EncoderCore core;
    JQ_CodingSettings s = jqtest::qcifSettings(w, 144);
    EXPECT_EQ(core.setup(s, 2), 18) << w;
  }
  JQ_EncoderCore core;
  EXPECT_EQ(core.setup(jqtest::qcifSettings(), 5), 42);
}

TEST(CoreSetup, SinglePassVbrStartValues)
{
  JQ_EncoderCore core;
  JQ_CodingSettings s = jqtest::qcifSettings();
  s.TimeResolution = 15, s.RCType = 3, s.Bitrate = 64000, s.PeakBitrate = 128000, s.MinQ = 2, s.MaxQ = 31;
  ASSERT_EQ(core.setup(s, 2), 0);
  EXPECT_EQ(core.peakQuantiser, 4);
  EXPECT_EQ(core.rateControl->minQp, 3);
  EXPECT_EQ(core.rateControl->maxQp, 23);
  EXPECT_DOUBLE_EQ(core.rateControl->qp, 8);
  EXPECT_DOUBLE_EQ(core.rateControl->peakBits, 128000.0 / 15);
}

TEST(CoreSetup, ZeroIncrementFallsBackWithoutDividing)
{
  for (auto [res, inc] : {std::pair{25, 0}, std::pair{0, 1}, std::pair{-5, 1}}) {
    JQ_EncoderCore core;
    JQ_CodingSettings s = jqtest::qcifSettings();
    s.TimeResolution = res, s.VOPTimeIcrement = inc;
    ASSERT_EQ(core.setup(s, 2), 0);
    EXPECT_DOUBLE_EQ(core.frameRate, 25);
    EXPECT_EQ(core.settings.TimeResolution, 1000);
    EXPECT_EQ(core.settings.VOPTimeIcrement, 40);
    EXPECT_EQ(core.keyPeriod, 250);
  }
}

TEST(CoreSetup, PictureAllocationFailureReleasesEverything)
{
  JQ_EncoderCore core;
  JQ_Picture::failNextAllocationForTesting();
  EXPECT_EQ(core.setup(jqtest::qcifSettings(), 2), 1);
  EXPECT_EQ(core.teardown(), 0);
  EXPECT_EQ(core.pictures[0], nullptr);
  EXPECT_EQ(core.rateControl, nullptr);
  EXPECT_EQ(core.intraRefresh, nullptr);
}

TEST(CoreSetup, ObjectsAndBindings)
{
  JQ_EncoderCore core;
  JQ_CodingSettings s = jqtest::qcifSettings();
  s.resync = 1, s.DataPartition = 1, s.VideoPacket = 2000, s.NbOfThreads = 0;
  ASSERT_EQ(core.setup(s, 2), 0);
  EXPECT_EQ(core.intraRefresh->value, 25);
  ASSERT_NE(core.packetState, nullptr);
  EXPECT_EQ(core.packetState->sizeLimit, 2000);
  EXPECT_EQ(core.partitionBuffer[0].size(), 176u * 144 * 3 / 2);
  for (JQ_Picture* p : core.pictures) ASSERT_NE(p, nullptr);
  const JQ_Macroblock& mb = core.current()->grid->macroblocks[50];
  EXPECT_EQ(mb.currentWriter, &core.writer);
  EXPECT_EQ(mb.partitionWriter[2], &core.partitionWriter[2]);
  EXPECT_EQ(mb.dquant, 64);
  EXPECT_EQ(mb.settings, &core.vop);
  ASSERT_NE(core.motionEstimator, nullptr);
  EXPECT_EQ(core.motionEstimator->zeroBias, 129);
  EXPECT_FALSE(core.motionEstimator->adaptFcode);
  const int cpus = OS_GetProcessorCount();
  EXPECT_EQ(core.workerMode, cpus == 2 ? 2 : cpus == 4 ? 4 : 0);
}

}  // namespace
