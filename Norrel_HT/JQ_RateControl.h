// Fractional quantiser of the one-pass rate control, moved after every
// coded picture from the bits it took.
#pragma once
#include <cstdint>

class JQ_RateControl {
 public:
  int initVariable(double qp, double bitsPerPicture, int32_t frameRate, int32_t fastDivisor,
                   int32_t riseDivisor);
  int initWithPeak(double qp, double bitsPerPicture, double peakBitsPerPicture, int32_t frameRate,
                   int32_t fastDivisor, int32_t riseDivisor);
  int32_t integerQuantiser() const { return static_cast<int32_t>(qp + 0.5); }
  void adjustQuantiser(double step)
  {
    if (qp + step < 31.0) qp += step;
  }
  void setQuantiser(double q)
  {
    if (q < 31.0) qp = q;
  }
  int update(double bits);
  int updateConstrained(double bits, bool hold, bool noRise);

  double qp = 0;
  double qpSum = 0;
  int32_t frameRate = 0;
  double targetBits = 0;
  double slowAverage = 0;
  double peakBits = 0;
  double fastAverage = 0;
  double slowWeight = 0;
  double fastWeight = 0;
  double riseDivisor = 0;
  double qpHigh = 0;
  double qpLow = 0;
  uint8_t maxQp = 31;
  uint8_t minQp = 1;
  int32_t count = 0;

 private:
  // Common first steps: the averages and the effective target E; F is the
  // fast average afterwards.
  double averages(double bits);
  void rise(double F, double E);
};
