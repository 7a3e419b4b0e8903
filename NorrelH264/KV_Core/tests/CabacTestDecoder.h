// Test-side CABAC decoding engine written from ITU-T H.264 clause 9.3.3.2
// (arithmetic decoding: DecodeDecision, DecodeBypass, DecodeTerminate and
// the initialisation of clause 9.3.1.2), reading slice data from a byte
// position of an RBSP. It shares nothing with the encoder except the
// standard's rangeTabLPS and transition tables.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "KV_EncodingEnvironment.h"

class CabacTestDecoder {
public:
    CabacTestDecoder(const uint8_t* data, size_t size, size_t bytePosition)
        : m_data(data), m_size(size), m_bit(bytePosition * 8) {
        m_range = 510;
        m_offset = readBits(9);
    }

    int decision(KV_BiContextType* ctx);
    int bypass();
    int terminate();
    // Decoding helpers mirroring clause 9.3.2 binarisations.
    unsigned unary(KV_BiContextType* ctx0, KV_BiContextType* ctxRest);
    unsigned expGolombBypass(int k);
    size_t bitPosition() const { return m_bit; }
    bool exhausted() const { return m_bit > m_size * 8 + 16; }

private:
    unsigned readBits(int n) {
        unsigned v = 0;
        for (int i = 0; i < n; ++i) {
            const size_t byte = m_bit >> 3;
            const unsigned b = byte < m_size ? (m_data[byte] >> (7 - (m_bit & 7))) & 1u : 0u;
            v = (v << 1) | b;
            ++m_bit;
        }
        return v;
    }

    const uint8_t* m_data;
    size_t m_size;
    size_t m_bit;
    unsigned m_range = 510;
    unsigned m_offset = 0;
};

// Removes emulation_prevention_three_bytes (clause 7.4.1).
std::vector<uint8_t> CabacTestUnescape(const uint8_t* data, size_t size);
