// The HE-AAC library's tables and transform primitives that the audio
// library's own AAC-LC coder shares: scale-factor band widths, Huffman
// codebooks, the MDCT core with its complex FFT, and the 1024-point real FFT.
// Everything else of the library stays private.
#pragma once

#include <cstdint>

constexpr int AP_RATE_COUNT = 12;

// One row of the scalefactor-band tables: each width list starts with its count.
struct AP_SfbTableRow {
    int32_t sampleRate;
    uint8_t longWidths[52];
    uint8_t shortWidths[16];
};
// Rows for 8000 .. 96000 Hz in ascending rate (ISO/IEC 14496-3 swb_offset).
extern const AP_SfbTableRow AP_SFB_TABLE[AP_RATE_COUNT];

// Huffman codebooks of ISO/IEC 14496-3 subpart 4, Tables 4.A.1 to 4.A.12, in
// the standard's index order (AP_HuffmanTables.cpp describes it).
extern const uint32_t AP_SCF_CODES[121];
extern const uint8_t AP_SCF_LENGTHS[121];
// Codebook n (1..11) at index n - 1.
extern const uint16_t* const AP_SPECTRUM_CODES[11];
extern const uint8_t* const AP_SPECTRUM_LENGTHS[11];
extern const int32_t AP_SPECTRUM_SIZES[11];

// MDCT of halfLength folded values in place (half the standard's scale).
void AP_MdctCore(float* work, const float* fftTable, const float* twiddles, int32_t halfLength,
                 int32_t log2HalfLength);
// In-place unnormalised forward FFT of 2^log2Length complex values (Re, Im).
void AP_ComplexFft(float* data, int32_t log2Length, const float* fftTable);
// Transform tables: the rising KBD slope (1024), the rising sine slope of the
// short window (128, also the short twiddles), the long twiddles (1024) and
// the FFT table sin(pi k / 1024), k = 0..512.
const float* AP_MdctLongSlope();
const float* AP_MdctShortSlope();
const float* AP_MdctLongTwiddles();
const float* AP_MdctFftTable();

// 1024-point real forward and inverse FFT in place, X[k] = sum x[n]
// e^(-2 pi i nk / 1024), packed: position 0 holds X[0], position 1 X[512];
// in each block [2^k, 2^(k+1)), k = 1..9, the even position i = 2^k + 2j
// holds Re X[r(i)] and its partner 2^(k+1) - 1 - 2j holds -Im X[r(i)], r
// being the 10-bit bit reversal.
void AP_FftForward1024(float* block);
void AP_FftInverse1024(float* block);
