// B header writers, the bit reader and the skipped-macroblock rewrite of a
// P/B group on hand-made access units.
#include <gtest/gtest.h>

#include <string>

#include "JQ_EncoderCore.h"
#include "JQ_SkipRewrite.h"
#include "TextureLoop.h"

namespace {

// The bits a writer call leaves, as a string of 0 and 1.
template <class F>
std::string bitsOf(F&& write)
{
  std::vector<uint8_t> buf(64, 0);
  JQ_BitWriter w;
  w.reset(buf.data(), buf.size());
  write(w);
  const uint32_t n = w.bitPosition();
  w.flush();
  std::string s;
  for (uint32_t i = 0; i < n; ++i) s += ((buf[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
  return s;
}

TEST(BHeaderWriters, Codes)
{
  EXPECT_EQ(bitsOf([](JQ_BitWriter& w) { JQ_writeMotionComponent(w, 2, -3); }), "00110");
  EXPECT_EQ(bitsOf([](JQ_BitWriter& w) { JQ_writeMotionComponent(w, 1, 0); }), "1");
  EXPECT_EQ(bitsOf([](JQ_BitWriter& w) { JQ_writeMotionComponent(w, 1, -1); }), "011");
  EXPECT_EQ(bitsOf([](JQ_BitWriter& w) { JQ_writeMotionCode(w, 63); }), "0011");
  EXPECT_EQ(bitsOf([](JQ_BitWriter& w) { JQ_writeModbAndType(w, 5, 100); }), "1");
  EXPECT_EQ(bitsOf([](JQ_BitWriter& w) { JQ_writeModbAndType(w, 5, 9); }), "0001");
  EXPECT_EQ(bitsOf([](JQ_BitWriter& w) { JQ_writeModbAndType(w, 0, 9); }), "0101");
  EXPECT_EQ(bitsOf([](JQ_BitWriter& w) { JQ_writeModbAndType(w, 0, 8); }), "011");
  EXPECT_EQ(bitsOf([](JQ_BitWriter& w) { JQ_writeModbAndType(w, 1, 7); }), "00001");
  EXPECT_EQ(bitsOf([](JQ_BitWriter& w) { JQ_writeModbAndType(w, 1, 6); }), "000001");
  EXPECT_EQ(bitsOf([](JQ_BitWriter& w) { JQ_writeDbquant(w, 0, 6); }), "0");
  EXPECT_EQ(bitsOf([](JQ_BitWriter& w) { JQ_writeDbquant(w, -2, 6); }), "10");
  EXPECT_EQ(bitsOf([](JQ_BitWriter& w) { JQ_writeDbquant(w, 2, 9); }), "11");
  EXPECT_EQ(bitsOf([](JQ_BitWriter& w) { JQ_writeDbquant(w, 2, 8); }), "");
  EXPECT_EQ(bitsOf([](JQ_BitWriter& w) { JQ_writeCbpb(w, 0, 0, 6); }), "");
  EXPECT_EQ(bitsOf([](JQ_BitWriter& w) { JQ_writeCbpb(w, 33, 0, 6); }), "1000010");
  EXPECT_EQ(bitsOf([](JQ_BitWriter& w) { JQ_writeBMotionVectors(w, 8, 3, 3, 5, 5, 5, 5); }), "11");
  EXPECT_EQ(bitsOf([](JQ_BitWriter& w) { JQ_writeBMotionVectors(w, 7, 1, 1, 5, 5, 0, -1); }), "1011");
}

TEST(BitReader, StopsAtTheUnitsEnd)
{
  const uint8_t bytes[5] = {0x80, 0, 0, 0, 0xC0};
  JQ_BitReader r;
  r.attach(bytes, 5);
  std::string s;
  for (int i = 0; i < 40; ++i) s += r.readBit() ? '1' : '0';
  EXPECT_EQ(s.substr(0, 1), "1");
  EXPECT_EQ(s.substr(32, 2), "11");
  EXPECT_FALSE(r.overrun());
  for (int i = 0; i < 40; ++i) r.readBit();
  EXPECT_TRUE(r.overrun());
}

// A group of one row of three macroblocks: a P unit and B units written
// with the writers, their summaries recorded alongside.
class RewriteFixture : public ::testing::Test {
 protected:
  void SetUp() override
  {
    JQ_CodingSettings s = jqtest::qcifSettings(48, 16);
    s.NbOfB = 2;
    ASSERT_EQ(core.setup(s, 2), 0);
    ASSERT_EQ(core.groupSummaries.size(), 3u);
  }
  struct Built {
    std::vector<uint8_t> bytes;
    uint32_t bits;
  };
  static Built build(const std::function<void(JQ_BitWriter&)>& f)
  {
    Built b{std::vector<uint8_t>(64, 0), 0};
    JQ_BitWriter w;
    w.reset(b.bytes.data(), b.bytes.size());
    f(w);
    b.bits = w.bitPosition();
    w.byteAlign();
    b.bytes.resize(w.flush());
    b.bytes.resize(64);
    return b;
  }
  // P: header 1100, three macroblocks of 10, 7 and 5 bits.
  Built pictureP(JQ_GroupEntry& e, int skippableMb0)
  {
    e.summaries[0] = {skippableMb0, 4, 10, 0, 0, 0, 0, 0, 0};
    e.summaries[1] = {0, 14, 7, 0, 0, 0, 0, 0, 0};
    e.summaries[2] = {0, 21, 5, 0, 0, 0, 0, 0, 0};
    return build([](JQ_BitWriter& w) {
      w.putBits(0xC, 4);
      w.putBits(0x155, 10);
      w.putBits(0x2A, 7);
      w.putBits(0x11, 5);
    });
  }
  // B: header 111, macroblock 0 forward (2, 2), 1 forward (4, 2) coded
  // against it, 2 direct.
  Built pictureB(JQ_GroupEntry& e, int skippableMb0)
  {
    e.fcodeForward = e.fcodeBackward = 1;
    uint32_t p[4];
    Built b = build([&](JQ_BitWriter& w) {
      w.putBits(7, 3);
      p[0] = w.bitPosition();
      JQ_writeModbAndType(w, 0, 6);
      JQ_writeBMotionVectors(w, 6, 1, 1, 2, 2, 0, 0);
      p[1] = w.bitPosition();
      JQ_writeModbAndType(w, 0, 6);
      JQ_writeBMotionVectors(w, 6, 1, 1, 2, 0, 0, 0);
      p[2] = w.bitPosition();
      JQ_writeModbAndType(w, 0, 8);
      JQ_writeBMotionVectors(w, 8, 1, 1, 0, 0, 0, 0);
      p[3] = w.bitPosition();
    });
    e.summaries[0] = {skippableMb0, int32_t(p[0]), int32_t(p[1] - p[0]), 2, 2, 0, 0, 6, 0};
    e.summaries[1] = {0, int32_t(p[1]), int32_t(p[2] - p[1]), 4, 2, 0, 0, 6, 0};
    e.summaries[2] = {0, int32_t(p[2]), int32_t(p[3] - p[2]), 0, 0, 0, 0, 8, 0};
    return b;
  }
  void run(std::vector<Built>& units, int types[], JQ_BufferModel* model)
  {
    std::vector<JQ_RewriteUnit> out;
    recs.clear();
    for (size_t k = 0; k < units.size(); ++k) {
      const uint32_t size = (units[k].bits + 8) / 8;
      out.push_back(JQ_RewriteUnit{units[k].bytes.data(), size, 64});
      recs.push_back(JQ_PictureRecord{units[k].bits, types[k]});
    }
    core.rewriteSkippedMacroblocks(out.data(), recs.data(), static_cast<int>(out.size()), core.groupSummaries.data(),
                                   model);
    sizes.clear();
    for (const JQ_RewriteUnit& u : out) sizes.push_back(u.size);
  }
  JQ_EncoderCore core;
  std::vector<JQ_PictureRecord> recs;
  std::vector<uint32_t> sizes;
};

TEST_F(RewriteFixture, SkippableEverywhereLeavesOneBitInPAndNothingInB)
{
  std::vector<Built> units = {pictureP(core.groupSummaries[0], 1), pictureB(core.groupSummaries[1], 1),
                              pictureB(core.groupSummaries[2], 1)};
  int types[] = {JQ_VOP_P, JQ_VOP_B, JQ_VOP_B};
  JQ_BufferModel model{100, 0};
  const uint32_t oldP = (units[0].bits + 8) / 8, oldB = (units[1].bits + 8) / 8;
  run(units, types, &model);
  const Built p = build([](JQ_BitWriter& w) {
    w.putBits(0xC, 4);
    w.putBit(1);
    w.putBits(0x2A, 7);
    w.putBits(0x11, 5);
  });
  EXPECT_EQ(recs[0].dataBits, p.bits);
  EXPECT_EQ(std::vector<uint8_t>(units[0].bytes.begin(), units[0].bytes.begin() + sizes[0]),
            std::vector<uint8_t>(p.bytes.begin(), p.bytes.begin() + (p.bits + 8) / 8));
  // Macroblock 1 is now coded against (0, 0), the row's last transmitted
  // forward vector: (4, 2) costs more than (2, 0) did.
  const Built b = build([](JQ_BitWriter& w) {
    w.putBits(7, 3);
    JQ_writeModbAndType(w, 0, 6);
    JQ_writeBMotionVectors(w, 6, 1, 1, 4, 2, 0, 0);
    JQ_writeModbAndType(w, 0, 8);
    JQ_writeBMotionVectors(w, 8, 1, 1, 0, 0, 0, 0);
  });
  for (int k = 1; k < 3; ++k) {
    EXPECT_EQ(recs[k].dataBits, b.bits);
    EXPECT_EQ(std::vector<uint8_t>(units[k].bytes.begin(), units[k].bytes.begin() + sizes[k]),
              std::vector<uint8_t>(b.bytes.begin(), b.bytes.begin() + (b.bits + 8) / 8));
  }
  const int32_t moved = int32_t(sizes[0]) - int32_t(oldP) + 2 * (int32_t(sizes[1]) - int32_t(oldB));
  EXPECT_EQ(model.occupancy, std::max(0, 100 + moved));
  EXPECT_EQ(model.reportedOccupancy, model.occupancy);
}

TEST_F(RewriteFixture, NotSkippableInTheLastBKeepsTheMacroblockEverywhere)
{
  std::vector<Built> units = {pictureP(core.groupSummaries[0], 1), pictureB(core.groupSummaries[1], 1),
                              pictureB(core.groupSummaries[2], 0)};
  const std::vector<Built> before = units;
  int types[] = {JQ_VOP_P, JQ_VOP_B, JQ_VOP_B};
  run(units, types, nullptr);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(recs[k].dataBits, before[k].bits) << k;
    EXPECT_TRUE(std::equal(units[k].bytes.begin(), units[k].bytes.begin() + sizes[k], before[k].bytes.begin())) << k;
  }
}

TEST_F(RewriteFixture, ByteAlignedEndGets0x7FAndEmptyUnitsStayEmpty)
{
  // A P unit of exactly 32 bits with nothing to remove.
  JQ_GroupEntry& e = core.groupSummaries[0];
  for (auto& s : e.summaries) s = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (auto& s : core.groupSummaries[1].summaries) s = {0, 0, 0, 0, 0, 0, 0, 100, 0};
  for (auto& s : core.groupSummaries[2].summaries) s = {0, 0, 0, 0, 0, 0, 0, 100, 0};
  std::vector<Built> units = {build([](JQ_BitWriter& w) { w.putBits(0xDEADBEEF, 32); }), build([](JQ_BitWriter&) {}),
                              build([](JQ_BitWriter&) {})};
  int types[] = {JQ_VOP_P, JQ_VOP_B, JQ_VOP_B};
  JQ_BufferModel model{0, 0};
  run(units, types, &model);
  EXPECT_EQ(sizes[0], 5u);
  EXPECT_EQ(units[0].bytes[4], 0x7F);
  EXPECT_EQ(sizes[1], 0u);
  EXPECT_EQ(recs[1].dataBits, 0u);
  EXPECT_EQ(model.occupancy, 0);
}

TEST_F(RewriteFixture, TruncatedUnitLeavesTheGroupAsCoded)
{
  std::vector<Built> units = {pictureP(core.groupSummaries[0], 1), pictureB(core.groupSummaries[1], 1),
                              pictureB(core.groupSummaries[2], 1)};
  // The second B's last macroblock claims bits beyond its unit.
  core.groupSummaries[2].summaries[0].lengthBits = 4000;
  const std::vector<Built> before = units;
  int types[] = {JQ_VOP_P, JQ_VOP_B, JQ_VOP_B};
  JQ_BufferModel model{50, 0};
  run(units, types, &model);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(recs[k].dataBits, before[k].bits);
    EXPECT_EQ(sizes[k], (before[k].bits + 8) / 8);
    EXPECT_EQ(units[k].bytes, before[k].bytes);
  }
  EXPECT_EQ(model.occupancy, 50);
}

TEST(RewriteSetup, NoSummariesWithPacketsPartitioningOrInterlace)
{
  struct Case {
    void (*set)(JQ_CodingSettings&);
    bool summaries;
  } cases[] = {
      {[](JQ_CodingSettings&) {}, true},
      {[](JQ_CodingSettings& s) { s.NbOfB = 0; }, false},
      {[](JQ_CodingSettings& s) { s.resync = 1, s.VideoPacket = 2048; }, false},
      {[](JQ_CodingSettings& s) { s.resync = 1, s.DataPartition = 1; }, false},
      {[](JQ_CodingSettings& s) { s.Interlaced = 1; }, false},
  };
  for (const Case& c : cases) {
    JQ_CodingSettings s = jqtest::qcifSettings();
    s.NbOfB = 1;
    c.set(s);
    JQ_EncoderCore core;
    ASSERT_EQ(core.setup(s, 2), 0);
    EXPECT_EQ(!core.groupSummaries.empty(), c.summaries);
  }
}

}  // namespace
