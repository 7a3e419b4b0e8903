// Two-pass statistics (formats, complexity table, quantiser planning) and
// the adaptive pre-filter.
#include <gtest/gtest.h>

#include <set>

#include "JQ_PreFilter.h"
#include "JQ_TwoPassStats.h"

TEST(TwoPass, ComplexityAndFactorTable)
{
  EXPECT_EQ(JQ_complexity(1000, 10), 100000);
  EXPECT_NEAR(JQ_quantiserForFactor(0.009), 10.5, 1e-6);
  EXPECT_EQ(JQ_quantiserForFactor(0.5), 2);
  EXPECT_EQ(JQ_quantiserForFactor(0.0002), 31);
  EXPECT_NEAR(JQ_quantiserForFactor(0.0065), 12, 1e-6);
  EXPECT_EQ(JQ_complexityFactor(1), JQ_complexityFactor(2));
  EXPECT_EQ(JQ_complexityFactor(40), 0.0003f);
  JQ_TwoPassStats s;
  std::set<int> seen;
  for (int k = 0; k < 200; ++k) {
    s.setQuantiser(10.5);
    seen.insert(s.quantiser());
  }
  EXPECT_EQ(seen, (std::set<int>{10, 11}));
  s.setQuantiser(31.7);
  EXPECT_EQ(s.quantiser(), 31);
  s.setQuantiser(0.2);
  EXPECT_EQ(s.quantiser(), 1);
}

TEST(TwoPass, LinesRoundTripInBothFormats)
{
  JQ_TwoPassStats s;
  EXPECT_EQ(s.planComplexity(100000, 25), -1);  // no file
  ASSERT_EQ(s.open(), 0);
  s.writeSeven(0, 100, 5000, 5200, 8);
  s.writeSeven(1, 300, 1000, 1400, 10);
  s.rewind();
  ASSERT_EQ(s.planComplexity(100000, 25), 0);
  ASSERT_EQ(s.records().size(), 2u);
  EXPECT_EQ(s.records()[1].motionBits, 300);
  EXPECT_EQ(s.records()[1].complexity, 100000);
  EXPECT_EQ(s.records()[1].totalBits, 1400);

  JQ_TwoPassStats six;
  ASSERT_EQ(six.open(), 0);
  six.writeSix(2, 700, 900, 12, 42.5);
  six.rewind();
  ASSERT_EQ(six.planBufferTrend(), 0);
  ASSERT_EQ(six.records().size(), 1u);
  EXPECT_EQ(six.records()[0].type, 2);
  EXPECT_EQ(six.records()[0].textureBits, 700);
  EXPECT_EQ(six.records()[0].totalBits, 900);
  EXPECT_FLOAT_EQ(six.records()[0].fullness, 42.5f);
  EXPECT_EQ(six.quantiser(), 12);  // floor((12 + 12 + 0.5) / 2)
}

TEST(TwoPass, InvalidLineOrTooFewRecords)
{
  JQ_TwoPassStats s;
  ASSERT_EQ(s.open(), 0);
  s.writeSeven(3, 0, 100, 100, 5);  // an S-VOP record
  s.rewind();
  EXPECT_EQ(s.planComplexity(100000, 25), 1);
  JQ_TwoPassStats empty;
  ASSERT_EQ(empty.open(), 0);
  empty.rewind();
  EXPECT_EQ(empty.planBufferTrend(), 1);
  // Exactly ten records: the buffer trend changes nothing.
  JQ_TwoPassStats ten;
  ASSERT_EQ(ten.open(), 0);
  for (int i = 0; i < 10; ++i) ten.writeSix(i == 0 ? 0 : 1, 100, 200, 5 + i, i * 20.0);
  ten.rewind();
  ASSERT_EQ(ten.planBufferTrend(), 0);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(ten.records()[static_cast<size_t>(i)].quantiser, 5 + i);
}

TEST(TwoPass, BufferTrendRaisesRisingStretches)
{
  JQ_TwoPassStats s;
  ASSERT_EQ(s.open(), 0);
  // Eleven records whose fullness climbs by 60 over ten pictures.
  for (int i = 0; i < 11; ++i) s.writeSix(1, 100, 200, 10, i * 6.0);
  s.rewind();
  ASSERT_EQ(s.planBufferTrend(), 0);
  EXPECT_EQ(s.records()[0].quantiser, 11);
  EXPECT_EQ(s.records()[1].quantiser, 10);
}

TEST(TwoPass, WindowSchemeMovesByAtMostTwo)
{
  JQ_TwoPassStats s;
  ASSERT_EQ(s.open(), 0);
  for (int i = 0; i < 4; ++i) s.writeSeven(1, 10, 100, 110, 4);
  for (int i = 0; i < 4; ++i) s.writeSeven(1, 10, 100, 110, 20);
  s.rewind();
  int32_t window[4];
  ASSERT_EQ(s.planWindow(4, window), 0);
  EXPECT_EQ(s.quantiser(), 4);
  std::vector<int> q;
  for (int i = 0; i < 7; ++i) {
    s.stepWindow();
    q.push_back(s.quantiser());
  }
  EXPECT_EQ(q, (std::vector<int>{4, 4, 4, 6, 8, 10, 12}));
}

TEST(PreFilter, NeighbourhoodPull)
{
  JQ_PreFilter f;
  EXPECT_EQ(f.setup(33, 8, 1), 1);
  ASSERT_EQ(f.setup(16, 8, 1), 0);
  EXPECT_EQ(f.apply(nullptr, nullptr), 3);
  std::vector<uint8_t> y(16 * 8 * 3 / 2, 100);
  y[3 * 16 + 5] = 105;
  ASSERT_EQ(f.apply(y.data(), y.data()), 0);
  EXPECT_EQ(y[3 * 16 + 5], 100);  // 105 + ((8 x -5) >> 3)
  // Neighbours 10 above or 11 below lie outside the threshold (the first
  // centre of the walk sees only unfiltered neighbours).
  for (const int d : {10, -11, 9, -10}) {
    std::vector<uint8_t> z(16 * 8 * 3 / 2, static_cast<uint8_t>(100 + d));
    z[16 + 1] = 100;
    ASSERT_EQ(f.apply(z.data(), z.data()), 0);
    EXPECT_EQ(z[16 + 1], (d == 10 || d == -11) ? 100 : 100 + d) << d;
  }
  // Strength 0 leaves the plane.
  f.strength = 0;
  std::vector<uint8_t> w(16 * 8 * 3 / 2, 50);
  w[40] = 60;
  f.apply(w.data(), w.data());
  EXPECT_EQ(w[40], 60);
}

TEST(PreFilter, StrengthFollowsTheBuffer)
{
  JQ_PreFilter f;
  ASSERT_EQ(f.setup(16, 16, 1), 0);
  f.adapt(11);
  EXPECT_FLOAT_EQ(f.adaptiveStrength, 2.0f);
  EXPECT_EQ(f.integerStrength, 2);
  f.adapt(-2);
  EXPECT_FLOAT_EQ(f.adaptiveStrength, 1.75f);
  EXPECT_EQ(f.integerStrength, 1);
  for (int i = 0; i < 30; ++i) f.adapt(20);
  EXPECT_FLOAT_EQ(f.adaptiveStrength, 5.0f);
  for (int i = 0; i < 30; ++i) f.adapt(-5);
  EXPECT_EQ(f.integerStrength, 0);
}
