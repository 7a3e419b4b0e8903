// Helpers of the own AAC-LC coder's tests: the log file, coder set-up,
// signals and the reader's band offsets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "AAC.h"

namespace aactest {

// Everything logged so far (the tests' configuration points the log here).
std::string logText();

AudioCoderParams params(int32_t rate, int32_t channels, int32_t bitRate);

// Interleaved frames of a sine per channel (frequency 0: silence).
std::vector<float> tones(int32_t rate, int channels, size_t frames, const std::vector<double>& hz, double amplitude);

// Codes all whole frames of frameSize samples per channel; returns each
// unit's bytes.
std::vector<std::vector<uint8_t>> encodeAll(AAC& coder, const std::vector<float>& pcm, int channels,
                                            int32_t bitRate, size_t frameSize = 1024);

// swb_offset lists of a rate for the test-side reader.
std::vector<int> longOffsets(int32_t rate);
std::vector<int> shortOffsets(int32_t rate);

}  // namespace aactest
