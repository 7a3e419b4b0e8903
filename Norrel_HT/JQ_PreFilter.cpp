// Adaptive pre-filter.
#include "JQ_PreFilter.h"

#include <algorithm>
#include <cstring>

int JQ_PreFilter::setup(int32_t w, int32_t h, int32_t s)
{
  if ((w & 1) || (h & 1)) return 1;
  if (!built_) {
    static const int kThresholds[5] = {10, 20, 40, 60, 80};
    for (int t = 0; t < 5; ++t)
      for (int d = -256; d < 256; ++d)
        tables_[t][d + 256] = static_cast<int16_t>(d >= -kThresholds[t] && d < kThresholds[t] ? d : 0);
    built_ = true;
  }
  width = w;
  height = h;
  strength = s;
  adaptiveStrength = static_cast<float>(s);
  integerStrength = s;
  return 0;
}

int JQ_PreFilter::apply(const uint8_t* source, uint8_t* destination)
{
  if (!source || !destination) return 3;
  if (strength == 0) return 0;
  if (source != destination) memcpy(destination, source, static_cast<size_t>(width) * height);
  const int t = strength >= 1 && strength <= 5 ? strength - 1 : 0;
  const int16_t* table = tables_[t] + 256;
  uint8_t* y = destination;
  const int64_t w = width;
  // One run over the plane: later positions see filtered samples, and the
  // row ends take their neighbours from the next row, as in the walk this
  // filter has always made.
  const int64_t end = w * (height - 2) - 2;
  for (int64_t p = 0; p < end; ++p) {
    uint8_t* centre = y + p + w + 1;
    const int c = *centre;
    const int sum = table[y[p] - c] + table[y[p + 1] - c] + table[y[p + 2] - c] + table[y[p + w] - c] +
                    table[y[p + w + 2] - c] + table[y[p + 2 * w] - c] + table[y[p + 2 * w + 1] - c] +
                    table[y[p + 2 * w + 2] - c];
    *centre = static_cast<uint8_t>(c + (sum >> 3));
  }
  return 0;
}

void JQ_PreFilter::adapt(double d)
{
  float s = adaptiveStrength;
  if (d > 2) s += 0.25f;
  if (d > 5) s += 0.25f;
  if (d > 10) s += 0.5f;
  if (d < -1) s -= 0.25f;
  adaptiveStrength = std::clamp(s, 0.0f, 5.0f);
  integerStrength = static_cast<int32_t>(adaptiveStrength);
}
