#pragma once
// Drives a handle over a whole PCM buffer the way a caller streams it: calls of
// `chunk` bytes, then empty calls until the end of stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ap_internal.h"

// Calls onUnit(data, size) for every unit produced; returns the last result
// (AP_END_OF_STREAM after a clean flush, else the error that stopped it).
template <class OnUnit>
int32_t AP_TestEncodeAll(AP_Encoder* enc, const std::vector<int16_t>& pcm, size_t chunk, OnUnit onUnit)
{
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
    const size_t total = pcm.size() * 2;
    size_t offset = 0;
    std::vector<uint8_t> unit(16384);
    int32_t result = AP_OK;
    for (int guard = 0; guard < 100000; ++guard) {
        uint32_t consumed = 0, produced = static_cast<uint32_t>(unit.size());
        const bool flush = offset >= total;
        const uint32_t n = flush ? 0 : static_cast<uint32_t>(std::min(chunk, total - offset));
        result = AP_EncodeFrame(enc, flush ? nullptr : bytes + offset, n, &consumed, unit.data(), &produced,
                                nullptr, nullptr, 0);
        if (result != AP_OK && result != AP_END_OF_STREAM)
            return result;
        if (produced)
            onUnit(unit.data(), produced);
        offset += consumed;
        if (result == AP_END_OF_STREAM)
            return result;
    }
    return result;
}
