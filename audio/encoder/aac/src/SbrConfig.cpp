#include "SbrConfig.h"

#include <algorithm>
#include <cmath>

#include "ap_aac_shared.h"
#include "vz_audio.h"

namespace {

// x + 0.5 truncated (the standard's NINT for positive values).
int32_t Nint(double x)
{
    return static_cast<int32_t>(x + 0.5);
}

// The standard's defaults of the two optional header groups: a group is sent
// only when one of its fields differs from them.
bool extraOneDiffers(const SbrHeaderParams& h)
{
    return h.freqScale != 2 || h.alterScale != 1 || h.noiseBands != 2;
}

bool extraTwoDiffers(const SbrHeaderParams& h)
{
    return h.limiterBands != 2 || h.limiterGains != 2 || h.interpolFreq != 1 || h.smoothingMode != 1;
}

}  // namespace

SbrStartStop SbrConfig::selectStartStop(int32_t fs)
{
    SbrStartStop s{};
    // The start band's offset row of the rate class comes from the library.
    for (int i = 0; i < 16; ++i)
        s.startCandidates[i] = AP_SbrStartBand(fs, i, 0);
    s.startLimit = static_cast<int32_t>(8750.0 * 128.0 / fs);
    s.startFreq = -1;
    for (int i = 15; i >= 0; --i) {
        if (s.startCandidates[i] <= s.startLimit) {
            s.startFreq = i;
            break;
        }
    }
    s.k0 = s.startFreq >= 0 ? s.startCandidates[s.startFreq] : 0;

    // Stop candidates: stopMin plus the sorted logarithmic steps towards 64.
    double scale = 1024000.0;
    if (fs < 32000)
        scale = 768000.0;
    else if (fs >= 64000)
        scale = 1280000.0;
    const int32_t stopMin = Nint(scale / fs);
    int32_t steps[13];
    for (int p = 0; p < 13; ++p)
        steps[p] = Nint(stopMin * std::pow(64.0 / stopMin, (p + 1) / 13.0)) -
                   Nint(stopMin * std::pow(64.0 / stopMin, p / 13.0));
    std::sort(steps, steps + 13);
    s.stopCandidates[0] = stopMin;
    for (int i = 1; i <= 13; ++i)
        s.stopCandidates[i] = s.stopCandidates[i - 1] + steps[i - 1];
    s.stopCandidates[14] = 2 * s.k0;
    s.stopCandidates[15] = 3 * s.k0;
    s.stopLimit = static_cast<int32_t>(18000.0 * 128.0 / fs);
    s.stopFreq = -1;
    for (int i = 13; i >= 0; --i) {
        if (s.stopCandidates[i] <= s.stopLimit) {
            s.stopFreq = i;
            break;
        }
    }
    if (s.stopFreq >= 0) {
        if (s.stopCandidates[15] <= s.stopLimit && s.stopCandidates[s.stopFreq] < s.stopCandidates[15])
            s.stopFreq = 15;
        if (s.stopCandidates[14] <= s.stopLimit && s.stopCandidates[s.stopFreq] < s.stopCandidates[14])
            s.stopFreq = 14;
        s.k2 = s.stopCandidates[s.stopFreq];
    }
    return s;
}

int SbrConfig::setup(int32_t coreRate)
{
    state_ = 0;
    const int32_t fs = 2 * coreRate;
    if (fs != 44100 && fs != 48000)
        return VZ_ERR_SAMPLE_RATE;
    outputRate_ = fs;
    header_ = SbrHeaderParams{1, 0, 0, 0, 0, 1, 2, 2, 2, 1, 1};
    const SbrStartStop s = selectStartStop(fs);
    if (s.startFreq < 0 || s.stopFreq < 0)
        return VZ_ERR_UNKNOWN_CODER;  // no index fits
    header_.startFreq = s.startFreq;
    header_.stopFreq = s.stopFreq;
    k0_ = s.k0;
    k2_ = s.k2;
    int result = buildMasterLinear();
    if (result == VZ_OK)
        result = buildDerivedTables();
    if (result != VZ_OK)
        return result;
    state_ = 2;
    return VZ_OK;
}

int SbrConfig::buildMasterLinear()
{
    // bs_freq_scale 0: linear bands of width 2 (bs_alter_scale 1), the
    // remainder taken off the first or added to the last bands.
    if (AP_SbrMasterTable(master_, &masterCount_, k0_, k2_, header_.freqScale, header_.alterScale) != nullptr ||
        masterCount_ > kMaxMasterBands)
        return VZ_ERR_UNKNOWN_CODER;
    return VZ_OK;
}

int SbrConfig::buildDerivedTables()
{
    int32_t crossover = header_.xoverBand;
    if (AP_SbrHighResTable(high_, &highCount_, master_, masterCount_, &crossover, 0) != nullptr)
        return VZ_ERR_UNKNOWN_CODER;
    kx_ = high_[0];
    AP_SbrLowResTable(low_, &lowCount_, high_, highCount_);
    // Noise-floor bands: bs_noise_bands per octave of the SBR range, at
    // least one, their edges taken from the low-resolution table.
    noiseCount_ = std::max(1, static_cast<int32_t>(header_.noiseBands *
                                                       std::log2(static_cast<double>(k2_) / kx_) + 0.5));
    if (noiseCount_ > kMaxNoiseBands || noiseCount_ > lowCount_)
        return VZ_ERR_UNKNOWN_CODER;
    int32_t index = 0;
    noise_[0] = low_[0];
    for (int k = 1; k <= noiseCount_; ++k) {
        index += (lowCount_ - index) / (noiseCount_ + 1 - k);
        noise_[k] = low_[index];
    }
    return VZ_OK;
}

int SbrConfig::headerBits() const
{
    if (state_ != 2)
        return VZ_ERR_ENCODE;
    return 16 + (extraOneDiffers(header_) ? 5 : 0) + (extraTwoDiffers(header_) ? 6 : 0);
}

int SbrConfig::writeHeader(AudioBitWriter* writer) const
{
    if (state_ != 2)
        return VZ_ERR_ENCODE;
    if (!writer)
        return VZ_ERR_NULL_HANDLE;
    const SbrHeaderParams& h = header_;
    const bool extra1 = extraOneDiffers(h);
    const bool extra2 = extraTwoDiffers(h);
    writer->putBits(static_cast<uint32_t>(h.ampRes), 1);
    writer->putBits(static_cast<uint32_t>(h.startFreq), 4);
    writer->putBits(static_cast<uint32_t>(h.stopFreq), 4);
    writer->putBits(static_cast<uint32_t>(h.xoverBand), 3);
    writer->putBits(0, 2);  // bs_reserved
    writer->putBits(extra1 ? 1u : 0u, 1);
    writer->putBits(extra2 ? 1u : 0u, 1);
    if (extra1) {
        writer->putBits(static_cast<uint32_t>(h.freqScale), 2);
        writer->putBits(static_cast<uint32_t>(h.alterScale), 1);
        writer->putBits(static_cast<uint32_t>(h.noiseBands), 2);
    }
    if (extra2) {
        writer->putBits(static_cast<uint32_t>(h.limiterBands), 2);
        writer->putBits(static_cast<uint32_t>(h.limiterGains), 2);
        writer->putBits(static_cast<uint32_t>(h.interpolFreq), 1);
        writer->putBits(static_cast<uint32_t>(h.smoothingMode), 1);
    }
    return VZ_OK;
}
