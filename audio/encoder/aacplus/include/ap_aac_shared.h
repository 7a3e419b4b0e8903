// The HE-AAC library's tables and transform primitives that the audio
// library's own AAC-LC and SBR coders share: scale-factor band widths, Huffman
// codebooks, the MDCT core with its complex FFT, the 1024-point real FFT, the
// 64-band SBR analysis QMF bank, the SBR frequency band tables and the SBR
// envelope codebook. Everything else of the library stays private.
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

// ---- SBR: analysis QMF bank, band tables, envelope codebook ----

// The library's tools return null for success or the address of its one
// generic error record (errorhnd.h).
struct ErrorRecord;

// The 64-band complex analysis bank; its layout stays private.
struct AP_QmfBank;
// A bank with a cleared history for frames of frameLength samples (divisor 1,
// mode 1, no prototype of one's own: the library's window); null or an error.
const ErrorRecord* AP_CreateQmfAnalysisBank(AP_QmfBank** out, const float* givenPrototype, int32_t divisor,
                                            int32_t mode, int32_t frameLength);
// Frees the bank and clears the slot.
void AP_DestroyQmfBank(AP_QmfBank** slot);
// QMF analysis of frameLength / 64 slots of 64 input samples at
// input[n * stride] into the slots' rows of 64 real and imaginary values;
// the bank keeps the last 640 samples for the next call.
void AP_SbrQmfAnalyse(const float* input, int32_t stride, float** reRows, float** imRows, AP_QmfBank* bank);
// energyRows[t][k] = re^2 + im^2 for the first bands bands of slots slots.
void AP_QmfEnergies(float** energyRows, float** reRows, float** imRows, int32_t bands, int32_t slots);

// SBR frequency band tables (ISO/IEC 14496-3), in QMF band numbers.
constexpr int AP_SBR_MASTER_MAX = 49;
constexpr int AP_SBR_LOW_MAX = 25;
// k0 of bs_start_freq 0..15 at an output rate (the rate class's offset row,
// or the last row when forceLastRow is set); -1 outside 0..15.
int32_t AP_SbrStartBand(int32_t rate, int32_t startFreq, int32_t forceLastRow);
// Master table from k0 to k2 (countOut bands, countOut + 1 edges).
const ErrorRecord* AP_SbrMasterTable(int32_t* master, int32_t* countOut, int32_t k0, int32_t k2, int32_t freqScale,
                                     int32_t alterScale);
// High-resolution table from the crossover band of the master table (a
// crossover band out of range is moved to the last band below the limit).
const ErrorRecord* AP_SbrHighResTable(int32_t* high, int32_t* countOut, const int32_t* master, int32_t masterCount,
                                      int32_t* crossoverBand, int32_t dualRate);
// Low-resolution table: every second high-resolution edge.
void AP_SbrLowResTable(int32_t* low, int32_t* countOut, const int32_t* high, int32_t highCount);

// A Huffman codebook indexed by value + offset.
struct AP_HuffmanCodebook {
    const uint32_t* codes;
    const uint8_t* lengths;
    int32_t size;
};
// Frequency-direction SBR envelope codebook at 3.0 dB steps (offset 31).
extern const AP_HuffmanCodebook f_huffman_env_3_0dB;
