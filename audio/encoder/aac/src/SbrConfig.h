// The SBR header of the own HE-AAC coder and the frequency band tables that a
// decoder derives from it (ISO/IEC 14496-3, SBR frequency band tables). The
// header is fixed apart from the start and stop bands, chosen once for the
// output rate; deriving the tables as a decoder does keeps the encoder's
// envelope bands on the decoder's bands.
#pragma once

#include <cstdint>

#include "AudioBitWriter.h"

struct SbrHeaderParams {
    int32_t ampRes;         // 1: 3.0 dB envelope steps
    int32_t startFreq;      // bs_start_freq
    int32_t stopFreq;       // bs_stop_freq
    int32_t xoverBand;      // bs_xover_band
    int32_t freqScale;      // bs_freq_scale (the standard's default is 2)
    int32_t alterScale;     // bs_alter_scale
    int32_t noiseBands;     // bs_noise_bands
    int32_t limiterBands;   // bs_limiter_bands
    int32_t limiterGains;   // bs_limiter_gains
    int32_t interpolFreq;   // bs_interpol_freq
    int32_t smoothingMode;  // bs_smoothing_mode
};

// Start and stop choice for an output rate: the k0 and k2 candidates of
// every index and the chosen indices.
struct SbrStartStop {
    int32_t startCandidates[16];
    int32_t stopCandidates[16];  // 0..13 from the table, 14 = 2 k0, 15 = 3 k0
    int32_t startLimit;          // truncate(8750 x 128 / Fs)
    int32_t stopLimit;           // truncate(18000 x 128 / Fs)
    int32_t startFreq;           // -1 when no candidate fits
    int32_t stopFreq;
    int32_t k0;
    int32_t k2;
};

class SbrConfig {
public:
    static constexpr int kMaxMasterBands = 48;
    static constexpr int kMaxNoiseBands = 5;

    // Output rate = 2 x core rate, which must be 44100 or 48000 (else 10).
    // 0, or 6 when no start or stop index fits.
    int setup(int32_t coreRate);
    // Writes the sbr_header: 0; 7 when not set up (nothing written); 3
    // without a writer.
    int writeHeader(AudioBitWriter* writer) const;
    // The header's size in bits; 7 when not set up.
    int headerBits() const;

    // The start and stop rules for an output rate.
    static SbrStartStop selectStartStop(int32_t outputRate);

    bool isSetUp() const { return state_ == 2; }
    const SbrHeaderParams& header() const { return header_; }
    int32_t outputRate() const { return outputRate_; }
    int32_t k0() const { return k0_; }
    int32_t kx() const { return kx_; }
    int32_t k2() const { return k2_; }
    // Band counts, and tables of count + 1 absolute QMF band edges.
    int masterBandCount() const { return masterCount_; }
    const int32_t* masterTable() const { return master_; }
    int highBandCount() const { return highCount_; }
    const int32_t* highTable() const { return high_; }
    int lowBandCount() const { return lowCount_; }
    const int32_t* lowTable() const { return low_; }
    int noiseBandCount() const { return noiseCount_; }
    const int32_t* noiseTable() const { return noise_; }

private:
    int buildMasterLinear();
    int buildDerivedTables();

    int32_t state_ = 0;
    SbrHeaderParams header_{};
    int32_t outputRate_ = 0;
    int32_t k0_ = 0;
    int32_t kx_ = 0;
    int32_t k2_ = 0;
    int32_t masterCount_ = 0;
    int32_t master_[kMaxMasterBands + 1] = {};
    int32_t highCount_ = 0;
    int32_t high_[kMaxMasterBands + 1] = {};
    int32_t lowCount_ = 0;
    int32_t low_[kMaxMasterBands + 1] = {};
    int32_t noiseCount_ = 0;
    int32_t noise_[kMaxNoiseBands + 1] = {};
};
