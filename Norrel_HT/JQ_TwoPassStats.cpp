// Two-pass statistics and the three second-pass planning schemes.
#include "JQ_TwoPassStats.h"

#include <algorithm>
#include <cmath>

#include "OS_Log.h"

namespace {

// f(q) for q = 2..31.
const float kFactors[30] = {0.4f,    0.15f,    0.08f,   0.05f,    0.032f,   0.022f,  0.017f,   0.013f,
                            0.01f,   0.008f,   0.0065f, 0.005f,   0.0038f,  0.0028f, 0.002f,   0.0017f,
                            0.0014f, 0.00125f, 0.0011f, 0.0009f,  0.0008f,  0.0007f, 0.00064f, 0.00057f,
                            0.0005f, 0.00045f, 0.0004f, 0.00037f, 0.00033f, 0.0003f};

const char kCategory[] = "JQ_ENGINE";

}  // namespace

float JQ_complexityFactor(int32_t q) { return kFactors[std::clamp(q, 2, 31) - 2]; }

int32_t JQ_complexity(int32_t textureBits, int32_t q)
{
  return static_cast<int32_t>(static_cast<float>(textureBits) / JQ_complexityFactor(q));
}

double JQ_quantiserForFactor(double v)
{
  if (v >= 0.4) return 2;
  if (v <= 0.0003) return 31;
  for (int q = 2; q < 31; ++q) {
    const double a = JQ_complexityFactor(q), b = JQ_complexityFactor(q + 1);
    if (v == a) return q;
    if (v < a && v > b) return q + (a - v) / (a - b);
  }
  return 31;
}

JQ_TwoPassStats::JQ_TwoPassStats() = default;

JQ_TwoPassStats::~JQ_TwoPassStats()
{
  if (file_) fclose(file_);
}

int JQ_TwoPassStats::open()
{
  if (file_) fclose(file_);
  // Anonymous: the statistics never outlive the encoder.
  file_ = tmpfile();
  index_ = 0;
  written_ = 0;
  return file_ ? 0 : -1;
}

void JQ_TwoPassStats::rewind()
{
  if (file_) {
    fflush(file_);
    std::rewind(file_);
  }
  records_.clear();
  index_ = 0;
}

void JQ_TwoPassStats::writeSeven(int32_t type, int32_t motionBits, int32_t textureBits, int32_t totalBits,
                                 int32_t q)
{
  if (!file_) return;
  const int32_t c = JQ_complexity(textureBits, q);
  fprintf(file_, "%d %d %d %d %d %d %d\n", written_, type, q, textureBits, motionBits, totalBits, c);
  OS_LogInfo(kCategory, __FILE__, __LINE__, "%4d(%d):Q=%2d Length=%8d Complexity=%16d\n", written_, type, q,
             totalBits, c);
  ++written_;
}

void JQ_TwoPassStats::writeSix(int32_t type, int32_t textureBits, int32_t totalBits, int32_t q, double fullness)
{
  if (!file_) return;
  fprintf(file_, "%d %d %d %d %d %2.2f\n", written_, type, q, totalBits, textureBits, fullness);
  OS_LogInfo(kCategory, __FILE__, __LINE__, "%4d(%d):Q=%2d Length=%6d (%6d) VBV=%2.2f\n", written_, type, q,
             totalBits, textureBits, fullness);
  ++written_;
}

int JQ_TwoPassStats::readLines(bool seven)
{
  if (!file_) return -1;
  records_.clear();
  char line[256];
  while (fgets(line, sizeof line, file_)) {
    JQ_TwoPassRecord r{};
    int index = 0;
    bool valid;
    if (seven) {
      valid = sscanf(line, "%d %d %d %d %d %d %d", &index, &r.type, &r.quantiser, &r.textureBits, &r.motionBits,
                     &r.totalBits, &r.complexity) == 7 &&
              index >= 0 && r.quantiser >= 0 && r.textureBits >= 0 && r.motionBits >= 0 && r.totalBits >= 0 &&
              r.type >= 0 && r.type <= 2 && r.totalBits >= r.textureBits;
    } else {
      valid = sscanf(line, "%d %d %d %d %d %f", &index, &r.type, &r.quantiser, &r.totalBits, &r.textureBits,
                     &r.fullness) == 6 &&
              index >= 0 && r.quantiser >= 0 && r.totalBits >= 0 && r.textureBits >= 0 && r.type >= 0 &&
              r.type <= 2;
    }
    if (!valid) return 1;
    records_.push_back(r);
  }
  return records_.empty() ? 1 : 0;
}

void JQ_TwoPassStats::setQuantiser(double x)
{
  int32_t q = static_cast<int32_t>(x);
  if ((x - q) * 10 > static_cast<double>(random_() % 10)) ++q;
  quantiser_ = std::clamp(q, 1, 31);
}

// --- Buffer-trend scheme (RCType 1, 2) -----------------------------------

int JQ_TwoPassStats::planBufferTrend()
{
  const int r = readLines(false);
  if (r != 0) return r;
  const size_t n = records_.size();
  int64_t sum = 0;
  for (const JQ_TwoPassRecord& rec : records_) sum += rec.quantiser;
  if (n > 10) {
    size_t lastJ = SIZE_MAX;
    for (size_t i = 0; i + 10 < n; ++i) {
      const double t = records_[i + 10].fullness - records_[i].fullness;
      size_t j = SIZE_MAX;
      double bestRise = 0;
      for (size_t k = i + 1; k <= i + 10; ++k) {
        const double rise = records_[k].fullness - records_[k - 1].fullness;
        if (rise > bestRise) {
          bestRise = rise;
          j = k;
        }
      }
      bool full = false;
      for (size_t k = i; k < i + 10; ++k) full = full || records_[k].fullness >= 100;
      int32_t& q = records_[i].quantiser;
      if (t < 0) {
        if (q > 2) --q;
      } else {
        if (t > 50 && q <= 30) ++q;
        if (t > 75 && q < 30) q += 2;
      }
      if (j != SIZE_MAX && j != lastJ) {
        int32_t& qj = records_[j].quantiser;
        if (bestRise > 25 && qj < 30) qj += 2;
        if (bestRise > 50 && qj < 30) qj += 2;
      }
      lastJ = j;
      if (full) {
        if (q <= 30) ++q;
        if (records_[i].type == 0 && q <= 30) ++q;
      }
    }
  }
  const int32_t average = std::max(static_cast<int32_t>(std::floor(static_cast<double>(sum) / n + 0.5)), 2);
  quantiser_ = static_cast<int32_t>(std::floor((records_[0].quantiser + average + 0.5) / 2));
  index_ = 0;
  OS_LogInfo(kCategory, __FILE__, __LINE__, "\n*****************************\n");
  OS_LogInfo(kCategory, __FILE__, __LINE__, "\n\tSECOND PASS\n");
  OS_LogInfo(kCategory, __FILE__, __LINE__, "\n*****************************\n");
  return 0;
}

void JQ_TwoPassStats::stepBufferTrend(int32_t qNow, int32_t bitsNow, double fullnessNow, bool noOutput)
{
  if (static_cast<size_t>(index_) >= records_.size()) return;
  const JQ_TwoPassRecord& rec = records_[static_cast<size_t>(index_)];
  OS_LogInfo(kCategory, __FILE__, __LINE__, "%4d:Q=%2d (%2d) Length=%6d (%6d) VBV=%2.2f (%2.2f)\n", index_, qNow,
             rec.quantiser, bitsNow, rec.totalBits, fullnessNow, static_cast<double>(rec.fullness));
  const size_t next = static_cast<size_t>(index_) + 1;
  if (next < records_.size()) {
    int32_t& q = records_[next].quantiser;
    if (static_cast<int32_t>(rec.fullness) < static_cast<int32_t>(fullnessNow) && q < 31) ++q;
    if (noOutput && q < 30) q += 2;
    quantiser_ = q;
  }
  ++index_;
}

// --- Window scheme (RCType 3) ---------------------------------------------

int JQ_TwoPassStats::loadWindow(bool first)
{
  const size_t n = std::min(records_.size() - std::min(windowStart_, records_.size()),
                            static_cast<size_t>(std::max(windowLength_, 1)));
  if (n == 0) return 1;
  int64_t sum = 0;
  for (size_t k = 0; k < n; ++k) {
    const int32_t q = records_[windowStart_ + k].quantiser;
    if (windowQuantisers_ && static_cast<int32_t>(k) < windowLength_) windowQuantisers_[k] = q;
    sum += q;
  }
  const double mean = static_cast<double>(sum) / n;
  windowAverage_ = std::max(static_cast<int32_t>(std::floor(first ? mean + 0.5 : mean - 0.5)), 2);
  int32_t q = static_cast<int32_t>(std::floor((records_[windowStart_].quantiser + windowAverage_ + 0.5) / 2));
  if (!first) {
    if (windowAverage_ > previous_ + 2)
      q = previous_ + 2;
    else if (windowAverage_ < previous_ - 2)
      q = previous_ - 2;
  }
  quantiser_ = std::clamp(q, 1, 31);
  previous_ = quantiser_;
  windowCount_ = static_cast<int32_t>(n);
  windowLeft_ = static_cast<int32_t>(n) - 1;
  return 0;
}

int JQ_TwoPassStats::planWindow(int32_t windowLength, int32_t* windowQuantisers)
{
  const int r = readLines(true);
  if (r != 0) return r;
  windowLength_ = windowLength;
  windowQuantisers_ = windowQuantisers;
  windowStart_ = 0;
  index_ = 0;
  return loadWindow(true);
}

void JQ_TwoPassStats::stepWindow()
{
  ++index_;
  if (static_cast<size_t>(index_) >= records_.size()) return;
  if (windowLeft_ > 0) {
    const size_t k = static_cast<size_t>(windowCount_ - windowLeft_);
    int32_t q = static_cast<int32_t>(
        std::floor((records_[windowStart_ + k].quantiser + windowAverage_ + 0.5) / 2));
    if (windowAverage_ > previous_ + 2)
      q = previous_ + 2;
    else if (windowAverage_ < previous_ - 2)
      q = previous_ - 2;
    quantiser_ = std::clamp(q, 1, 31);
    previous_ = quantiser_;
    --windowLeft_;
    return;
  }
  windowStart_ += static_cast<size_t>(windowCount_);
  loadWindow(false);
}

// --- Complexity scheme (RCType 4) -------------------------------------------

double JQ_TwoPassStats::target(size_t i) const
{
  const double w = records_[i].weight;
  if (i > 0 && w < records_[i - 1].weight) return std::sqrt(w * records_[i - 1].weight) * perPicture_;
  return w * perPicture_;
}

int JQ_TwoPassStats::planComplexity(int32_t bitrate, double frameRate)
{
  const int r = readLines(true);
  if (r != 0) return r;
  const size_t n = records_.size();
  double T = 0, A = 0, C = 0;
  for (const JQ_TwoPassRecord& rec : records_) {
    T += rec.textureBits;
    A += rec.totalBits;
    C += rec.complexity;
  }
  double budget = n * static_cast<double>(bitrate) / frameRate;
  const double N = A - T;
  if (N >= budget) budget = 1.5 * N;
  const double B = budget - N;
  const double a = static_cast<double>(static_cast<int64_t>(C) / static_cast<int64_t>(n));
  for (size_t i = 0; i < n; ++i) {
    JQ_TwoPassRecord& rec = records_[i];
    if (rec.type == 0) {
      rec.weight = (i + 1 < n && records_[i + 1].type == 0) ? 1.25f : 0.75f;
    } else {
      double w = a > 0 ? std::sqrt(rec.complexity / a) : 1.0;
      if (rec.type == 2) w -= 0.2;
      rec.weight = static_cast<float>(std::clamp(w, 0.2, 1.5));
    }
  }
  perPicture_ = B / n;
  double S = 0;
  for (size_t i = 0; i < n; ++i) S += target(i);
  base_ = C > 0 ? std::clamp(JQ_quantiserForFactor(S / C), 1.0, 31.0) : 31;
  perPicture_ = S > 0 ? (B / n) * (B / S) : B / n;
  setQuantiser(records_[0].weight * base_);
  actual_ = targetSum_ = 0;
  index_ = 0;
  return 0;
}

void JQ_TwoPassStats::stepComplexity(int32_t bitsNow)
{
  if (static_cast<size_t>(index_) >= records_.size()) return;
  const JQ_TwoPassRecord& rec = records_[static_cast<size_t>(index_)];
  targetSum_ += static_cast<int64_t>(rec.totalBits - rec.textureBits + target(static_cast<size_t>(index_)));
  actual_ += bitsNow;
  ++index_;
  if (static_cast<size_t>(index_) >= records_.size()) return;
  const double K = base_;
  double m = JQ_complexityFactor(static_cast<int32_t>(K)) / records_[static_cast<size_t>(index_)].weight;
  m = std::clamp(JQ_quantiserForFactor(m), K - 10, K + 5);
  double g = 1;
  if (index_ >= 20 && targetSum_ > 0) g = std::clamp(std::pow(static_cast<double>(actual_) / targetSum_, 3.0), 0.6, 1.5);
  setQuantiser(m * g);
}
