// Psychoacoustic model of the AAC-LC coder: block switching from the
// spectral flatness of long and short MDCTs of the look-ahead frame, window
// grouping, masking thresholds per scale-factor band from tonal and
// non-tonal maskers spread in the Bark domain, noise-like band flags, and a
// one-frame delay of the input.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "AacDelayLine.h"
#include "AacFilterBank.h"

struct AacBandTable;

// Bark of a frequency in Hz.
double aacBarkOfFrequency(double f);
// Largest integer frequency whose Bark value does not exceed z (20249 above 24.5975).
double aacFrequencyOfBark(double z);
// Threshold in quiet (an amplitude) at f kHz.
double aacAbsoluteThreshold(double fKHz);
// Spectral flatness in dB of n values.
double aacSpectralFlatness(const float* x, int n);

struct AacMasker {
    float amplitude;
    float bark;
};

class AacPsychoModel {
public:
    static constexpr int kMaxMaskers = 128;

    AacPsychoModel();
    ~AacPsychoModel();

    // The standard's nearest-rate sampling index (0 for 96000 .. 11 for 8000).
    static int rateIndex(float rate);

    // Builds the tables for the rate. Returns 0, or -1 when no band table
    // serves the rate or N is not 1024.
    int setup(float rate, int channels, int frameLength);

    // One frame: input[c] holds the newest N samples of channel c and is
    // replaced by the previous frame's. Outputs per channel: window sequence,
    // group count, 8 group lengths, 51 long-band and 15 short-band thresholds
    // and 51 noise flags.
    void analyse(float* const* input, int32_t* windowSequence, int32_t* groupCount, int32_t* groupLengths,
                 float* const* longThresholds, float* const* shortThresholds, uint8_t* const* noiseFlags);

    // Pieces of the analysis, exposed for their tests.
    // Attack in x (the newest frame of channel c)? Fills the next grouping.
    bool detectAttack(int channel, const float* x);
    void powerSpectrum(const float* x, float* power);
    void findTonalMaskers(const float* power, float* residual);
    void findNoiseMaskers(const float* residual);
    const std::vector<AacMasker>& tonalMaskers() const { return tonal_; }
    const std::vector<AacMasker>& noiseMaskers() const { return noise_; }
    const std::vector<uint8_t>& noiseLikeBins() const { return noiseBins_; }
    void thresholdPerLine(float* lineThreshold);

    // Lines of each short window below 5000 Hz that the attack energies use.
    static int attackLines(float rate) { return rate > 0.0f ? std::min(128, static_cast<int>(128.0 * 10000.0 / rate)) : 128; }
    // Grouping from the eight normalised short-window energies.
    static int groupWindows(const double* energy, int32_t* groupLengths);

private:
    struct Channel;
    void spreadMaskers(std::vector<double>& s);

    float rate_ = 0.0f;
    int channels_ = 0;
    int n_ = 1024;
    int rateIdx_ = 0;
    const AacBandTable* bands_ = nullptr;
    std::vector<float> fftWindow_;
    std::vector<float> barkLine_;
    std::vector<float> quietLine_;
    std::vector<float> criticalBandwidth_;
    std::vector<int> binPosRe_, binPosIm_;
    // One-Bark partitions of FFT bins.
    std::vector<int> partStart_, partEnd_, partRep_;
    // Fine partitions.
    std::vector<int> fineStart_;
    std::vector<double> fineBark_, fineQuiet_, fineUp_, fineDown_;
    int tonalRanges_[4][3] = {};
    int tonalRangeCount_ = 0;
    std::vector<AacMasker> tonal_, noise_;
    std::vector<uint8_t> noiseBins_;
    std::vector<float> power_, residual_, fftBlock_;
    std::vector<double> spread_, downward_;
    std::vector<std::unique_ptr<Channel>> ch_;
    int frameCount_ = 0;
};
