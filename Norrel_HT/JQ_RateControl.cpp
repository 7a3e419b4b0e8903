// Quantiser control state.
#include "JQ_RateControl.h"

#include <algorithm>

int JQ_RateControl::initVariable(double q, double bitsPerPicture, int32_t rate, int32_t fastDivisor,
                                 int32_t rise)
{
  qp = q;
  targetBits = slowAverage = fastAverage = bitsPerPicture;
  frameRate = rate;
  slowWeight = rate > 0 ? 1.0 / rate : 1.0;
  fastWeight = 1.0 / fastDivisor;
  riseDivisor = rise;
  return 0;
}

int JQ_RateControl::initWithPeak(double q, double bitsPerPicture, double peakBitsPerPicture,
                                 int32_t rate, int32_t fastDivisor, int32_t rise)
{
  initVariable(q, bitsPerPicture, rate, fastDivisor, rise);
  qpSum = q;
  peakBits = peakBitsPerPicture;
  count = 0;
  qpHigh = qpLow = q;
  return 0;
}

double JQ_RateControl::averages(double b)
{
  slowAverage = (1 - slowWeight) * slowAverage + slowWeight * b;
  const double E = slowAverage <= targetBits ? targetBits
                                             : std::max(2 * targetBits - slowAverage, 0.75 * targetBits);
  fastAverage = (1 - fastWeight) * fastAverage + fastWeight * b;
  return E;
}

void JQ_RateControl::rise(double F, double E)
{
  const int mid = minQp + (maxQp - minQp) / 2;
  if (mid < qp)
    qp *= 1 + fastWeight / riseDivisor;
  else if (F > 1.2 * E)
    qp *= 1 + fastWeight;
  else
    qp *= 1 + 5 * fastWeight * (F - E) / E;
}

int JQ_RateControl::update(double bits)
{
  const double q0 = qp;
  const double E = averages(bits);
  const double F = fastAverage;
  if (F < E) qp *= 1 - 5 * fastWeight * (E - F) / E;
  if (q0 - qp > 4) qp = q0 - 4;
  if (qp < minQp) qp = minQp;
  if (F > E) rise(F, E);
  if (qp > maxQp) qp = maxQp;
  return 0;
}

int JQ_RateControl::updateConstrained(double bits, bool hold, bool noRise)
{
  const double q0 = qp;
  count += 1;
  const double m = qpSum / count;
  const double E = averages(bits);
  const double F = fastAverage;
  if (F < E) qp *= 1 - 5 * fastWeight * (E - F) / E;
  if (q0 - qp > 3) qp = q0 - 3;
  if (qp < minQp) qp = minQp;
  if (F > E && !hold) rise(F, E);
  if (!hold && qp - q0 > 1) qp = q0 + 1;
  if (qp > maxQp) qp = maxQp;
  qpLow = 0.75 * m;
  qpHigh = 8.0 / 7.0 * m;
  if (hold) {
    if (qp < 0.75 * qpLow)
      qp = 0.5625 * m;
    else if (qp < qpLow)
      qp = qpLow;
    if (qp > qpHigh) qp = qpHigh;
  } else {
    if (qpLow > qp && qpHigh - qp < 5) qpLow = qp;
    if (0.75 * qpLow > qp) qp = 0.75 * qpLow;
  }
  if (noRise && qp > q0) qp = q0;
  qpSum += qp;
  if (noRise) qpSum = std::max(qpSum / 2, 1.0);
  if (qp < 2) qp = 2;
  return 0;
}
