#include "AacPsychoModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "AacQuantizer.h"
#include "ap_aac_shared.h"

namespace {

constexpr int kLongBands = 51;
constexpr int kShortBands = 15;

// Tonal search ranges (first bin, last bin, half-width) by rate index 3..8+.
constexpr int kTonalRanges[6][4][3] = {
    {{3, 62, 1}, {63, 126, 2}, {127, 254, 5}, {255, 320, 11}},   // 48000
    {{3, 67, 1}, {68, 137, 2}, {138, 276, 5}, {277, 480, 12}},   // 44100
    {{3, 93, 1}, {94, 189, 3}, {190, 381, 7}, {382, 480, 12}},   // 32000
    {{3, 124, 2}, {125, 252, 4}, {253, 480, 10}, {0, -1, 0}},    // 24000
    {{3, 135, 2}, {136, 274, 4}, {275, 480, 11}, {0, -1, 0}},    // 22050
    {{4, 186, 3}, {187, 378, 6}, {379, 480, 15}, {0, -1, 0}},    // 16000 and below
};

constexpr double kMinus7dB = 0.19952624;

double amplitudeDb(double db, double slope)
{
    return std::pow(10.0, db * slope / 20.0);
}

}  // namespace

double aacBarkOfFrequency(double f)
{
    return 13.0 * std::atan(0.76 * f / 1000.0) + 3.5 * std::atan((f / 7500.0) * (f / 7500.0));
}

double aacFrequencyOfBark(double z)
{
    if (z > 24.5975)
        return 20249.0;
    int f = 0;
    for (int step = 16384; step >= 1; step >>= 1) {
        if (aacBarkOfFrequency(f + step) <= z)
            f += step;
    }
    return f;
}

double aacAbsoluteThreshold(double f)
{
    if (f == 0.0)
        return 0.001;
    if (f > 15.0)
        return 1.0;
    const double t = 3.64 * std::pow(f, -0.8) - 6.5 * std::exp(-0.6 * (f - 3.3) * (f - 3.3)) + 0.001 * std::pow(f, 4.0);
    return (1e-5 / std::sqrt(2.0)) * std::pow(10.0, t / 20.0);
}

double aacSpectralFlatness(const float* x, int n)
{
    double smallest = 0.0;
    for (int i = 0; i < n; ++i) {
        const double m = std::fabs(x[i]);
        if (m > 0.0 && (smallest == 0.0 || m < smallest))
            smallest = m;
    }
    if (smallest == 0.0)
        return 0.0;
    double am = 0.0, logGm = 0.0;
    for (int i = 0; i < n; ++i) {
        double m = std::fabs(x[i]);
        if (m == 0.0)
            m = smallest;
        am += m * m;
        logGm += std::log(m * m);
    }
    am /= n;
    logGm /= n;  // the geometric mean in the log domain cannot underflow
    const double gm = std::exp(logGm);
    if (gm == 0.0)
        return 0.0;
    return 10.0 * std::log10(am / gm);
}

struct AacPsychoModel::Channel {
    std::vector<float> newest;
    std::vector<float> lineThreshold;
    float longThr[2][kLongBands] = {};
    float shortThr[2][kShortBands] = {};
    uint8_t noisePrev[kLongBands] = {};
    int current = kAacOnlyLong;
    int next = kAacOnlyLong;
    int32_t groupCount = 1;
    int32_t groupLengths[8] = {8, 0, 0, 0, 0, 0, 0, 0};
    int32_t nextGroupCount = 1;
    int32_t nextGroupLengths[8] = {8, 0, 0, 0, 0, 0, 0, 0};
    AacFilterBank longBank, shortBank;
    std::vector<float> work;
    AacDelayLine delay;
};

AacPsychoModel::AacPsychoModel() = default;
AacPsychoModel::~AacPsychoModel() = default;

int AacPsychoModel::rateIndex(float rate)
{
    static const float kLimits[11] = {92017, 75132, 55426, 46009, 37566, 27713, 23004, 18783, 13856, 11502, 9391};
    for (int i = 0; i < 11; ++i)
        if (rate >= kLimits[i])
            return i;
    return 11;
}

int AacPsychoModel::setup(float rate, int channels, int frameLength)
{
    if (frameLength != 1024)
        return -1;
    static const int32_t kIndexRates[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                                            24000, 22050, 16000, 12000, 11025, 8000};
    rate_ = rate;
    channels_ = channels;
    n_ = frameLength;
    rateIdx_ = rateIndex(rate);
    bands_ = aacBandTable(kIndexRates[rateIdx_]);
    if (!bands_)
        return -1;
    const int n = n_;
    const int bins = n / 2;
    const double pi = std::numbers::pi;

    fftWindow_.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        fftWindow_[static_cast<size_t>(i)] = static_cast<float>(0.81649658092772601 / (n * 32768.0) *
                                                                (1.0 - std::cos(2.0 * pi * i / (n - 1))));
    barkLine_.resize(static_cast<size_t>(n));
    quietLine_.resize(static_cast<size_t>(n));
    criticalBandwidth_.resize(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
        const double f = k * static_cast<double>(rate) / (2.0 * n);
        barkLine_[static_cast<size_t>(k)] = static_cast<float>(aacBarkOfFrequency(f));
        quietLine_[static_cast<size_t>(k)] = k == 0 ? 0.0f : static_cast<float>(aacAbsoluteThreshold(f / 1000.0));
    }
    barkLine_[0] = barkLine_[1];
    for (int k = 0; k < n; ++k) {
        const double z = barkLine_[static_cast<size_t>(k)];
        criticalBandwidth_[static_cast<size_t>(k)] =
            static_cast<float>(aacFrequencyOfBark(z + 0.5) - aacFrequencyOfBark(std::max(z - 0.5, 0.0)));
    }

    // Where the packed real FFT keeps each bin.
    binPosRe_.assign(static_cast<size_t>(bins), 0);
    binPosIm_.assign(static_cast<size_t>(bins), -1);
    for (int k = 1; k <= 9; ++k) {
        const int base = 1 << k;
        for (int j = 0; j < base / 2; ++j) {
            const int i = base + 2 * j;
            int r = 0;
            for (int b = 0; b < 10; ++b)
                r |= ((i >> b) & 1) << (9 - b);
            if (r < bins) {
                binPosRe_[static_cast<size_t>(r)] = i;
                binPosIm_[static_cast<size_t>(r)] = 2 * base - 1 - 2 * j;
            }
        }
    }

    // One-Bark partitions of the bins.
    auto binFreq = [&](int j) { return j * static_cast<double>(rate) / n; };
    partStart_.clear();
    partEnd_.clear();
    partRep_.clear();
    int current = -1;
    for (int j = 1; j < bins; ++j) {
        const int whole = static_cast<int>(aacBarkOfFrequency(binFreq(j)));
        if (j == 1 || whole != current) {
            if (!partStart_.empty())
                partEnd_.push_back(j);
            partStart_.push_back(j);
            current = whole;
        }
        if (binFreq(j) > 20000.0) {
            partEnd_.push_back(j + 1);
            break;
        }
    }
    if (partEnd_.size() < partStart_.size())
        partEnd_.push_back(bins);
    for (size_t p = 0; p < partStart_.size(); ++p) {
        double logSum = 0.0;
        const int a = partStart_[p], b = partEnd_[p];
        for (int j = a; j < b; ++j)
            logSum += std::log(aacBarkOfFrequency(binFreq(j)));
        const double mean = std::exp(logSum / (b - a));
        int rep = b - 1;
        for (int j = a; j < b; ++j) {
            if (aacBarkOfFrequency(binFreq(j)) >= mean) {
                rep = j;
                break;
            }
        }
        partRep_.push_back(rep);
    }

    // Fine partitions for spreading.
    fineStart_.clear();
    fineBark_.clear();
    fineQuiet_.clear();
    for (int j = 0; j < bins;) {
        const double f = binFreq(j);
        fineStart_.push_back(j);
        fineBark_.push_back(aacBarkOfFrequency(f));
        fineQuiet_.push_back(aacAbsoluteThreshold(f / 1000.0));
        if (f >= 20000.0)
            break;
        j += f < 2250.0 ? 1 : f < 4500.0 ? 2 : f < 9000.0 ? 4 : 8;
    }
    const size_t parts = fineStart_.size();
    fineUp_.assign(parts, 0.0);
    fineDown_.assign(parts, 0.0);
    for (size_t p = 0; p < parts; ++p) {
        if (p > 0)
            fineUp_[p] = amplitudeDb(fineBark_[p] - fineBark_[p - 1], -10.0);
        if (p + 1 < parts)
            fineDown_[p] = amplitudeDb(fineBark_[p + 1] - fineBark_[p], -15.0);
    }
    spread_.assign(parts, 0.0);
    downward_.assign(parts, 0.0);

    const int row = std::min(std::max(rateIdx_, 3), 8) - 3;
    tonalRangeCount_ = 0;
    for (int r = 0; r < 4; ++r) {
        if (kTonalRanges[row][r][1] < 0)
            continue;
        for (int i = 0; i < 3; ++i)
            tonalRanges_[tonalRangeCount_][i] = kTonalRanges[row][r][i] * n / 1024;
        ++tonalRangeCount_;
    }
    tonal_.reserve(kMaxMaskers);
    noise_.reserve(kMaxMaskers);
    noiseBins_.assign(static_cast<size_t>(bins), 0);
    power_.assign(static_cast<size_t>(bins), 0.0f);
    residual_.assign(static_cast<size_t>(bins), 0.0f);
    fftBlock_.assign(static_cast<size_t>(n), 0.0f);

    ch_.clear();
    for (int c = 0; c < channels; ++c) {
        auto channel = std::make_unique<Channel>();
        channel->newest.assign(static_cast<size_t>(n), 0.0f);
        channel->lineThreshold.assign(static_cast<size_t>(n), 0.0f);
        channel->work.assign(static_cast<size_t>(n), 0.0f);
        channel->longBank.setup(n);
        channel->shortBank.setup(n);
        channel->delay.setup(n, n);
        ch_.push_back(std::move(channel));
    }
    frameCount_ = 0;
    return 0;
}

int AacPsychoModel::groupWindows(const double* energy, int32_t* groupLengths)
{
    int groups = 1;
    groupLengths[0] = 1;
    for (int w = 1; w < 8; ++w) {
        const bool opens = (energy[w - 1] == 0.0 && energy[w] != 0.0) ||
                           (energy[w - 1] != 0.0 && energy[w] / energy[w - 1] > 1.86);
        if (opens)
            groupLengths[groups++] = 1;
        else
            ++groupLengths[groups - 1];
    }
    for (int g = groups; g < 8; ++g)
        groupLengths[g] = 0;
    return groups;
}

bool AacPsychoModel::detectAttack(int c, const float* x)
{
    Channel& ch = *ch_[static_cast<size_t>(c)];
    const int n = n_;
    ch.longBank.transform(x, ch.work.data(), kAacOnlyLong, 0);
    const double flatLong = aacSpectralFlatness(ch.work.data(), n);
    ch.shortBank.transform(x, ch.work.data(), kAacEightShort, 0);
    const double flatShort = aacSpectralFlatness(ch.work.data(), n);
    const bool attack = flatShort - flatLong >= 6.0;
    if (!attack) {
        ch.nextGroupCount = 1;
        ch.nextGroupLengths[0] = 8;
        for (int g = 1; g < 8; ++g)
            ch.nextGroupLengths[g] = 0;
    } else {
        const int lines = attackLines(rate_);
        double e[8], total = 0.0;
        for (int w = 0; w < 8; ++w) {
            e[w] = 0.0;
            for (int i = 0; i < lines; ++i) {
                const double v = ch.work[static_cast<size_t>(128 * w + i)];
                e[w] += v * v;
            }
            total += e[w];
        }
        if (total > 0.0)
            for (double& v : e)
                v /= total;
        ch.nextGroupCount = groupWindows(e, ch.nextGroupLengths);
    }
    // Window state.
    if (attack) {
        if (ch.current == kAacOnlyLong)
            ch.current = kAacLongStart;
        else if (ch.current == kAacLongStop)
            ch.current = kAacEightShort;
        ch.next = kAacEightShort;
    } else {
        switch (ch.current) {
        case kAacOnlyLong:
            ch.next = kAacOnlyLong;
            break;
        case kAacEightShort:
            ch.next = kAacLongStop;
            break;
        case kAacLongStop:
            ch.next = kAacOnlyLong;
            break;
        default:  // LONG_START keeps its planned EIGHT_SHORT
            break;
        }
    }
    return attack;
}

void AacPsychoModel::powerSpectrum(const float* x, float* power)
{
    const int n = n_;
    for (int i = 0; i < n; ++i)
        fftBlock_[static_cast<size_t>(i)] = x[i] * fftWindow_[static_cast<size_t>(i)];
    AP_FftForward1024(fftBlock_.data());
    power[0] = fftBlock_[0] * fftBlock_[0];
    for (int j = 1; j < n / 2; ++j) {
        const float re = fftBlock_[static_cast<size_t>(binPosRe_[static_cast<size_t>(j)])];
        const float im = fftBlock_[static_cast<size_t>(binPosIm_[static_cast<size_t>(j)])];
        power[j] = 2.0f * (re * re + im * im);
    }
}

void AacPsychoModel::findTonalMaskers(const float* p, float* r)
{
    const int bins = n_ / 2;
    std::copy(p, p + bins, r);
    tonal_.clear();
    const double scale = std::pow(10.0, -0.9);
    for (int range = 0; range < tonalRangeCount_; ++range) {
        const int first = tonalRanges_[range][0];
        const int last = tonalRanges_[range][1];
        const int width = tonalRanges_[range][2];
        for (int j = first; j <= last; ++j) {
            if (j + width + 1 >= bins || j - width - 1 < 0)
                continue;
            if (!(p[j] > p[j - 1] && p[j] > p[j + 1]))
                continue;
            bool tonal = true;
            for (int d = 2; d <= width + 1 && tonal; ++d)
                tonal = p[j + d] <= kMinus7dB * p[j] && p[j - d] <= kMinus7dB * p[j];
            if (!tonal)
                continue;
            for (int i = j - width - 1; i <= j + width + 1; ++i)
                r[i] = 0.0f;
            const double a = std::sqrt(static_cast<double>(p[j - 1]) + p[j] + p[j + 1]) * scale;
            const int line = 2 * j;
            if (a <= quietLine_[static_cast<size_t>(line)])
                continue;
            const AacMasker m{static_cast<float>(a), barkLine_[static_cast<size_t>(line)]};
            if (tonal_.size() >= 2 && m.bark - tonal_.back().bark < 0.5f) {
                if (m.amplitude > tonal_.back().amplitude)
                    tonal_.back() = m;
            } else if (tonal_.size() < static_cast<size_t>(kMaxMaskers)) {
                tonal_.push_back(m);
            }
        }
    }
}

void AacPsychoModel::findNoiseMaskers(const float* r)
{
    noise_.clear();
    const double scale = std::pow(10.0, -0.3);
    for (size_t p = 0; p < partStart_.size(); ++p) {
        double sum = 0.0;
        for (int j = partStart_[p]; j < partEnd_[p]; ++j)
            sum += r[j];
        const double a = std::sqrt(sum) * scale;
        const int line = 2 * partRep_[p];
        if (line >= n_ || a <= quietLine_[static_cast<size_t>(line)])
            continue;
        if (noise_.size() < static_cast<size_t>(kMaxMaskers))
            noise_.push_back(AacMasker{static_cast<float>(a), barkLine_[static_cast<size_t>(line)]});
        for (int j = partStart_[p]; j < partEnd_[p]; ++j)
            noiseBins_[static_cast<size_t>(j)] = 1;
    }
}

void AacPsychoModel::spreadMaskers(std::vector<double>& s)
{
    const int last = static_cast<int>(fineStart_.size()) - 1;
    std::fill(s.begin(), s.end(), 0.0);
    if (tonal_.empty() && noise_.empty())
        return;
    double firstBark = 1e30;
    if (!tonal_.empty())
        firstBark = std::min(firstBark, static_cast<double>(tonal_[0].bark));
    if (!noise_.empty())
        firstBark = std::min(firstBark, static_cast<double>(noise_[0].bark));
    int p0 = 0;
    while (p0 <= last && fineBark_[static_cast<size_t>(p0)] < firstBark)
        ++p0;
    size_t ti = 0, ni = 0;
    for (int p = p0; p <= last; ++p) {
        const double zp = fineBark_[static_cast<size_t>(p)];
        double v = p > 0 ? fineUp_[static_cast<size_t>(p)] * s[static_cast<size_t>(p - 1)] : 0.0;
        if (ti < tonal_.size() && tonal_[ti].bark <= zp) {
            v += tonal_[ti].amplitude * amplitudeDb(zp - tonal_[ti].bark, -10.0);
            ++ti;
        }
        if (ni < noise_.size() && noise_[ni].bark <= zp) {
            v += noise_[ni].amplitude * amplitudeDb(zp - noise_[ni].bark, -10.0);
            ++ni;
        }
        s[static_cast<size_t>(p)] = v;
    }
    // Downward pass with the maskers used, from the last one back.
    if (last < 2)
        return;
    std::fill(downward_.begin(), downward_.end(), 0.0);
    long tb = static_cast<long>(ti) - 1, nb = static_cast<long>(ni) - 1;
    for (int p = last - 2; p >= 1; --p) {
        const double zp = fineBark_[static_cast<size_t>(p)];
        double d = fineDown_[static_cast<size_t>(p)] * downward_[static_cast<size_t>(p + 1)];
        if (tb >= 0 && tonal_[static_cast<size_t>(tb)].bark > zp) {
            d += tonal_[static_cast<size_t>(tb)].amplitude * amplitudeDb(tonal_[static_cast<size_t>(tb)].bark - zp, -15.0);
            --tb;
        }
        if (nb >= 0 && noise_[static_cast<size_t>(nb)].bark > zp) {
            d += noise_[static_cast<size_t>(nb)].amplitude * amplitudeDb(noise_[static_cast<size_t>(nb)].bark - zp, -15.0);
            --nb;
        }
        downward_[static_cast<size_t>(p)] = d;
        s[static_cast<size_t>(p)] += d;
    }
}

void AacPsychoModel::thresholdPerLine(float* lineThreshold)
{
    spreadMaskers(spread_);
    const size_t parts = fineStart_.size();
    std::vector<double>& t = downward_;  // reused as the partition thresholds
    for (size_t p = 0; p < parts; ++p)
        t[p] = kMinus7dB * (fineQuiet_[p] * fineQuiet_[p] + spread_[p] * spread_[p]);
    if (parts > 1)
        t[0] = t[1];
    size_t p = 0;
    for (int k = 0; k < n_; ++k) {
        const double z = barkLine_[static_cast<size_t>(k)];
        while (p + 1 < parts && fineBark_[p + 1] <= z)
            ++p;
        double v;
        if (z <= fineBark_[0])
            v = t[0];
        else if (p + 1 >= parts)
            v = t[parts - 1];
        else {
            const double span = fineBark_[p + 1] - fineBark_[p];
            const double f = span > 0.0 ? (z - fineBark_[p]) / span : 0.0;
            v = t[p] + (t[p + 1] - t[p]) * f;
        }
        const double cb = criticalBandwidth_[static_cast<size_t>(k)];
        lineThreshold[k] = static_cast<float>(cb > 0.0 ? v / cb : v);
    }
}

void AacPsychoModel::analyse(float* const* input, int32_t* windowSequence, int32_t* groupCount,
                             int32_t* groupLengths, float* const* longThresholds, float* const* shortThresholds,
                             uint8_t* const* noiseFlags)
{
    const int n = n_;
    const AacBandTable& bt = *bands_;
    const double lineWidthHz = rate_ / 2.0 / n;
    for (int c = 0; c < channels_; ++c) {
        Channel& ch = *ch_[static_cast<size_t>(c)];
        std::copy(input[c], input[c] + n, ch.newest.begin());
        groupCount[c] = ch.groupCount;
        std::copy(ch.groupLengths, ch.groupLengths + 8, groupLengths + 8 * c);
        detectAttack(c, ch.newest.data());
        ch.groupCount = ch.nextGroupCount;
        std::copy(ch.nextGroupLengths, ch.nextGroupLengths + 8, ch.groupLengths);
        windowSequence[c] = ch.current;
        ch.current = ch.next;

        if (rate_ < 22050.0f) {
            std::fill(longThresholds[c], longThresholds[c] + kLongBands, 1.0f);
            std::fill(shortThresholds[c], shortThresholds[c] + kShortBands, 1.0f);
            std::fill(noiseFlags[c], noiseFlags[c] + kLongBands, uint8_t{0});
        } else {
            powerSpectrum(ch.newest.data(), power_.data());
            std::fill(noiseBins_.begin(), noiseBins_.end(), uint8_t{0});
            findTonalMaskers(power_.data(), residual_.data());
            findNoiseMaskers(residual_.data());
            // Noise flags: this analysis's are kept for the next frame.
            std::copy(ch.noisePrev, ch.noisePrev + kLongBands, noiseFlags[c]);
            std::fill(ch.noisePrev, ch.noisePrev + kLongBands, uint8_t{0});
            for (int b = 0; b < bt.longCount; ++b) {
                bool all = true;
                for (int k = bt.longStart[b]; k < bt.longEnd[b] && all; ++k)
                    all = noiseBins_[static_cast<size_t>(k / 2)] != 0;
                ch.noisePrev[b] = all ? 1 : 0;
            }
            thresholdPerLine(ch.lineThreshold.data());
            const float* lt = ch.lineThreshold.data();
            for (int b = 0; b < kLongBands; ++b) {
                longThresholds[c][b] = std::min(ch.longThr[0][b], ch.longThr[1][b]);
                ch.longThr[1][b] = ch.longThr[0][b];
                float value = 0.0f;
                if (b < bt.longCount) {
                    const int s = bt.longStart[b], e = bt.longEnd[b];
                    const float least = *std::min_element(lt + s, lt + e);
                    value = static_cast<float>(lineWidthHz * (e - s) * least);
                }
                ch.longThr[0][b] = value;
            }
            for (int b = 0; b < kShortBands; ++b) {
                shortThresholds[c][b] = std::min(ch.shortThr[0][b], ch.shortThr[1][b]);
                ch.shortThr[1][b] = ch.shortThr[0][b];
                float value = 0.0f;
                if (b < bt.shortCount) {
                    const int s = bt.shortStart[b] * 8, e = bt.shortEnd[b] * 8;
                    const float least = *std::min_element(lt + s, lt + e);
                    value = static_cast<float>(lineWidthHz * (e - s) * least);
                }
                ch.shortThr[0][b] = value;
            }
        }
        ch.delay.push(input[c]);
    }
    ++frameCount_;
}
