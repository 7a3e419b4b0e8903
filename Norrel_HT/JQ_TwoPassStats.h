// Two-pass rate control: one text line per picture of the first pass in an
// anonymous temporary file, read back to plan the second pass's quantisers
// (buffer-trend scheme for RCType 1 and 2, window scheme for 3, complexity
// scheme for 4).
#pragma once
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

struct JQ_TwoPassRecord {
  int32_t type;
  int32_t quantiser;
  int32_t textureBits;
  int32_t motionBits;
  int32_t totalBits;
  int32_t complexity;
  float weight;
  float fullness;
};

// Single-precision f(q) of the complexity table, q limited to 2..31.
float JQ_complexityFactor(int32_t q);
// Texture bits / f(q), truncated.
int32_t JQ_complexity(int32_t textureBits, int32_t q);
// The (fractional) quantiser whose table value is v.
double JQ_quantiserForFactor(double v);

class JQ_TwoPassStats {
 public:
  JQ_TwoPassStats();
  ~JQ_TwoPassStats();
  JQ_TwoPassStats(const JQ_TwoPassStats&) = delete;
  JQ_TwoPassStats& operator=(const JQ_TwoPassStats&) = delete;

  // 0, or -1 when no temporary file can be made.
  int open();
  void rewind();
  void writeSeven(int32_t type, int32_t motionBits, int32_t textureBits, int32_t totalBits, int32_t quantiser);
  void writeSix(int32_t type, int32_t textureBits, int32_t totalBits, int32_t quantiser, double fullness);

  // Planning: 0, 1 for an invalid line or no records, -1 without a file.
  int planBufferTrend();
  int planWindow(int32_t windowLength, int32_t* windowQuantisers);
  int planComplexity(int32_t bitrate, double frameRate);

  // Second-pass steps.
  void stepBufferTrend(int32_t quantiserNow, int32_t bitsNow, double fullnessNow, bool noOutput);
  void stepWindow();
  void stepComplexity(int32_t bitsNow);

  int32_t quantiser() const { return quantiser_; }
  bool recordIsIntra() const
  {
    return index_ >= 0 && static_cast<size_t>(index_) < records_.size() && records_[static_cast<size_t>(index_)].type == 0;
  }
  bool windowFinished() const { return windowLeft_ <= 0; }
  // q = x truncated, + 1 with the fractional part's probability, 1..31.
  void setQuantiser(double x);
  bool hasFile() const { return file_ != nullptr; }
  const std::vector<JQ_TwoPassRecord>& records() const { return records_; }
  std::vector<JQ_TwoPassRecord>& mutableRecords() { return records_; }
  int32_t index() const { return index_; }
  double baseQuantiser() const { return base_; }

 private:
  int readLines(bool seven);
  int loadWindow(bool first);
  double target(size_t i) const;

  FILE* file_ = nullptr;
  std::vector<JQ_TwoPassRecord> records_;
  int32_t index_ = 0;
  int32_t written_ = 0;
  int32_t quantiser_ = 1;
  double base_ = 0;
  double perPicture_ = 0;
  int64_t actual_ = 0, targetSum_ = 0;
  // Window scheme.
  int32_t windowLength_ = 0, windowLeft_ = 0, windowAverage_ = 0, previous_ = 0, windowCount_ = 0;
  int32_t* windowQuantisers_ = nullptr;
  size_t windowStart_ = 0;
  std::minstd_rand random_{1};
};
