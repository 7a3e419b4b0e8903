// Analysis filter bank of the AAC-LC coder: windows of the four window
// sequences (sine and KBD shapes) and the forward MDCT, scaled so that a
// standard decoder's inverse transform restores the input level.
#pragma once

#include <cstdint>
#include <vector>

constexpr int kAacOnlyLong = 0;
constexpr int kAacLongStart = 1;
constexpr int kAacEightShort = 2;
constexpr int kAacLongStop = 3;

class AacFilterBank {
public:
    // Frame length N (1024: the shared transform core's size). Returns 0, or
    // -1 for another length.
    int setup(int frameLength);
    // One frame of consecutive input: N samples in, N coefficients out (eight
    // blocks of N / 8 for EIGHT_SHORT).
    void transform(const float* samples, float* spectrum, int windowSequence, int windowShape);
    // Windows the first (half 1) or second (half 2) half of the sequence's
    // window into destination [0..] or [M..] (M = N, or N / 8 for EIGHT_SHORT).
    void applyWindow(const float* source, float* destination, int half, int windowSequence, int windowShape) const;

    // Half-window tables: long (N), short (N / 8), LONG_START second half (N),
    // LONG_STOP first half (N); shape 0 sine, 1 KBD.
    const float* longWindow(int shape) const { return long_[shape].data(); }
    const float* shortWindow(int shape) const { return short_[shape].data(); }
    const float* startWindow(int shape) const { return start_[shape].data(); }
    const float* stopWindow(int shape) const { return stop_[shape].data(); }

    // Forward MDCT X(k) = 2 sum_n x(n) cos(pi / (2M) (2n + 1 + M/2) (2k + 1)),
    // k < M/2, of a block of M = 2048 or 256 values; work holds M / 2 floats.
    static void mdct(const float* block, float* out, int length);

private:
    int n_ = 0;
    std::vector<float> history_;
    std::vector<float> block_;
    uint8_t previousShape_ = 0;
    std::vector<float> long_[2], short_[2], start_[2], stop_[2];
};
