// Adaptive 3x3 pre-filter of the luma plane: neighbours within a
// strength-dependent threshold of the centre pull it towards their mean.
#pragma once
#include <cstdint>

class JQ_PreFilter {
 public:
  // 1 when width or height is odd, else 0.
  int setup(int32_t width, int32_t height, int32_t strength);
  // 3 when a picture is missing; strength 0 leaves the picture as it is.
  int apply(const uint8_t* source, uint8_t* destination);
  // Moves the adaptive strength by the change of the buffer fullness
  // percentage since the previous picture.
  void adapt(double fullnessChange);

  int32_t strength = 0;          // in use
  float adaptiveStrength = 0;    // 0 .. 5
  int32_t integerStrength = 0;   // truncated
  int32_t width = 0, height = 0;

 private:
  // Thresholds 10, 20, 40, 60, 80: d for -T <= d < T, else 0 (d + 256 indexes).
  int16_t tables_[5][512] = {};
  bool built_ = false;
};
