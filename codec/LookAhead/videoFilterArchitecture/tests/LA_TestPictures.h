// Synthetic pictures and parameter records for the look-ahead tests.
#pragma once
#include <cstdint>
#include <vector>

#include "LA_Filter.h"

// The record the engine fills from the drivers' default encoding parameters
// (15 fps, analysis off, 2x2 reduction with 2 sub-blocks, depth 1).
_LA_MotionFilterParameter laParams(uint32_t width = 176, uint32_t height = 144);

// One planar I420 picture of width x height.
struct TestPicture {
    uint32_t width, height;
    std::vector<uint8_t> data;
    TestPicture(uint32_t w, uint32_t h, uint8_t luma = 128) : width(w), height(h), data(w * h * 3 / 2, 128) {
        std::fill(data.begin(), data.begin() + w * h, luma);
    }
    uint8_t* y() { return data.data(); }
    uint8_t* u() { return data.data() + width * height; }
    uint8_t* v() { return data.data() + width * height * 5 / 4; }
    uint8_t& at(uint32_t x, uint32_t yy) { return data[yy * width + x]; }
};

// Smooth texture with detail at every scale, moved by (dx, dy) pixels.
TestPicture texturePicture(uint32_t w, uint32_t h, int dx, int dy, uint32_t seed = 1);

LA_Error pushPicture(LA_Filter& filter, TestPicture& p, int64_t timestamp = 0);
