// Quantiser and rate loop of the AAC-LC coder: bandwidth, stereo and noise
// tools, TNS, per-band candidate lists of scale factors and a Lagrangian
// choice whose multiplier is bisected until the frame fits its target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "AacBitstream.h"
#include "AacFilterBank.h"
#include "AacIntensityStereo.h"
#include "AacNoiseSubstitution.h"
#include "AacTns.h"
#include "AudioCoderParams.h"

// Scale-factor bands of one rate for 1024- and 128-line windows.
struct AacBandTable {
    int32_t sampleRate;
    int longCount;
    int shortCount;
    int16_t longWidth[51], longStart[51], longEnd[51];
    int16_t shortWidth[15], shortStart[15], shortEnd[15];
};

// The table of one of the nine rates 8000 .. 48000 Hz; null for any other.
const AacBandTable* aacBandTable(int32_t sampleRate);

// Scale-factor index tables: step 2^((i - 100) / 4), its -3/4 power, v^(4/3).
constexpr int kAacScaleCount = 203;
constexpr int kAacNoSignal = 203;
extern const float* const kAacStep;
extern const float* const kAacInverseStep;
extern const float* const kAacPow43;  // 126 values

// Band quantisation kernel: q = min(8191, trunc(inverseStep x m + 0.4054))
// per line (m = |x|^(3/4)); returns the distortion sum (|x| - step q^(4/3))^2.
// width is a multiple of 4; m, x and q are 16-byte aligned.
using AacQuantizeBandFn = float (*)(const float* m, const float* x, int width, float inverseStep, float step,
                                    int32_t* q);
float aacQuantizeBandPlain(const float* m, const float* x, int width, float inverseStep, float step, int32_t* q);
float aacQuantizeBandSse2(const float* m, const float* x, int width, float inverseStep, float step, int32_t* q);

struct AacCandidate {
    float distortion;
    int16_t bits;
    int16_t scale;
    int16_t bookBits[12];  // 10000 = impossible
};

class AacQuantizer {
public:
    static constexpr int kMaxCandidates = 32;

    AacQuantizer();

    void setup(const AudioCoderParams& params);
    bool isSetUp() const { return setUp_; }
    void setParameters(AudioCoderParams* params);
    void attachOutput(uint8_t* bytes) { bitstream_.attachOutput(bytes); }

    // Codes one frame and writes its raw data block; returns its bits, or -1
    // before a successful set-up. spectra: channels x 1024, in/out.
    int codeFrame(float* const* spectra, int windowSequence, int windowShape, float* const* longThresholds,
                  float* const* shortThresholds, int groupCount, const int32_t* groupLengths,
                  const uint8_t* const* noiseFlags, AudioBitWriter* sbr);

    // The frame's cut-off line for a target of bits (bandwidth logic).
    int cutoffLine(int targetBits);

    // Parts of a frame, exposed for their tests.
    AacQuantizeBandFn kernel() const { return kernel_; }
    const AacBandTable* bandTable() const { return table_; }
    AacBitstream& bitstream() { return bitstream_; }
    AacTns& tns() { return tns_; }
    int bandCount() const { return bandCount_; }
    int candidateCount(int channel, int band) const { return ch_[channel].candidateCount[band]; }
    const AacCandidate& candidate(int channel, int band, int k) const
    {
        return ch_[channel].candidates[static_cast<size_t>(band * kMaxCandidates + k)];
    }
    int chosen(int channel, int band) const { return ch_[channel].chosen[band]; }
    uint8_t codebook(int channel, int band) const { return ch_[channel].books[band]; }
    int16_t value(int channel, int band) const { return ch_[channel].values[band]; }
    const int32_t* quantized(int channel) const { return ch_[channel].q; }
    float weight(int channel, int band) const { return ch_[channel].weight[band]; }
    const int16_t* bandStarts() const { return bandStart_; }
    const int16_t* bandEnds() const { return bandEnd_; }
    int frameWindowSequence() const { return windowSequence_; }
    int frameGroupCount() const { return groupCount_; }
    // Builds the candidates of one band of a channel from its lines.
    void searchCandidates(int channel, int band);
    // The frame total for a multiplier.
    int chooseCandidates(double lambda);
    // Mid/side decision and transform over the frame band list.
    void applyMidSide(float* const* spectra);
    // Sets the frame band list as for codeFrame's first step.
    void buildBandList(int windowSequence, int groupCount, const int32_t* groupLengths);

private:
    struct Channel {
        alignas(16) float magnitude[1024] = {};  // |x|^(3/4)
        alignas(16) float absolute[1024] = {};   // |x|
        alignas(16) int32_t q[1024] = {};
        uint8_t negative[1024] = {};
        float maxLog2[kAacMaxFrameBands] = {};
        float energy[kAacMaxFrameBands] = {};
        float weight[kAacMaxFrameBands] = {};
        int candidateCount[kAacMaxFrameBands] = {};
        int chosen[kAacMaxFrameBands] = {};
        uint8_t books[kAacMaxFrameBands] = {};
        int16_t values[kAacMaxFrameBands] = {};
        std::vector<AacCandidate> candidates;
    };

    void roundSpectrum(float* x);
    void limitBandwidth(float* x, int cutoff);
    void interleave(float* x, bool forward);
    void optimiseSections(int channel);
    void quantizeChosen(int channel, float* spectrum);
    void reduceShortBands();
    bool isSpecial(int channel, int band) const;

    bool setUp_ = false;
    int channels_ = 1;
    float sampleRate_ = 0.0f;
    int frameLength_ = 1024;
    double lambdaStart_ = 1.0e8;
    AudioCoderParams* params_ = nullptr;
    const AacBandTable* table_ = nullptr;
    int16_t bandStart_[kAacMaxFrameBands] = {};
    int16_t bandEnd_[kAacMaxFrameBands] = {};
    int16_t bandWidth_[kAacMaxFrameBands] = {};
    int bandCount_ = 0;
    int bandsPerGroup_ = 0;
    int windowSequence_ = 0;
    int groupCount_ = 1;
    int32_t groupLengths_[8] = {8};
    int16_t cutoff_ = 0;
    int fixedCutoff_ = -1;
    AacQuantizeBandFn kernel_ = aacQuantizeBandPlain;
    Channel ch_[2];
    std::vector<float> scratch_;
    AacIntensityStereo intensity_;
    AacNoiseSubstitution noise_;
    AacTns tns_;
    AacBitstream bitstream_;
    int frameCount_ = 0;
};
