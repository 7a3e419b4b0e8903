#include "AacTns.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "AacQuantizer.h"

namespace {

// TNS_MAX_BANDS of the Low Complexity profile (long, short); the row is the
// first whose rate is not above the sample rate.
constexpr int32_t kRates[12] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
constexpr int kMaxLong[12] = {31, 31, 34, 40, 42, 51, 46, 46, 42, 42, 42, 39};
constexpr int kMaxShort[12] = {9, 9, 10, 14, 14, 14, 14, 14, 14, 14, 14, 14};

// asin-domain factors of 4-bit coefficients for positive and negative values.
constexpr double kFactorPositive = 4.7746482927569;
constexpr double kFactorNegative = 5.4112680651244;
// Half the line count times log2 of a gain, from log10 of it.
constexpr double kSavingScale = 1.6611296;

}  // namespace

double aacTnsPredictionGain(const float* x, int s, int e, int order, double* k)
{
    double r[13] = {};
    for (int j = 0; j <= order; ++j)
        for (int n = s; n < e - j; ++n)
            r[j] += static_cast<double>(x[n]) * x[n + j];
    for (int i = 0; i < order; ++i)
        k[i] = 0.0;
    if (r[0] == 0.0)
        return 1.0;
    for (int j = order; j >= 0; --j)
        r[j] /= r[0];
    // Levinson-Durbin on the error filter 1 + sum a_i z^-i.
    double a[13] = {1.0};
    double err = 1.0;
    double product = 1.0;
    for (int m = 1; m <= order; ++m) {
        double acc = r[m];
        for (int i = 1; i < m; ++i)
            acc += a[i] * r[m - i];
        const double km = err > 0.0 ? -acc / err : 0.0;
        double next[13];
        for (int i = 1; i < m; ++i)
            next[i] = a[i] + km * a[m - i];
        for (int i = 1; i < m; ++i)
            a[i] = next[i];
        a[m] = km;
        err *= 1.0 - km * km;
        k[m - 1] = km;
        product *= 1.0 - km * km;
    }
    return product > 0.0 ? 1.0 / product : 1.0;
}

void AacTns::setup(int channels, int32_t sampleRate, int longStartBand, int shortStartBand, const AacBandTable* table)
{
    channels_ = channels;
    longStart_ = longStartBand;
    shortStart_ = shortStartBand;
    table_ = table;
    int row = 11;
    for (int i = 0; i < 12; ++i) {
        if (kRates[i] <= sampleRate) {
            row = i;
            break;
        }
    }
    maxLong_ = kMaxLong[row];
    maxShort_ = kMaxShort[row];
}

void AacTns::analyse(float* const* spectra, bool isShort, int bandsPerGroup, int groupCount,
                     const int32_t* groupLengths, AacTnsData* data)
{
    const AacBandTable& t = *table_;
    const int lines = isShort ? 128 : 1024;
    const int kindBands = isShort ? t.shortCount : t.longCount;
    const int16_t* starts = isShort ? t.shortStart : t.longStart;
    const int16_t* ends = isShort ? t.shortEnd : t.longEnd;
    const int maxBands = isShort ? maxShort_ : maxLong_;
    const int order = maxOrder(isShort);
    for (int c = 0; c < channels_; ++c) {
        std::fill(factors_[c], factors_[c] + kAacMaxFrameBands, 1.0f);
        AacTnsData& d = data[c];
        std::memset(&d, 0, sizeof d);
        double before[kAacMaxFrameBands] = {};
        double after[kAacMaxFrameBands] = {};
        int window = 0;
        for (int g = 0; g < groupCount; ++g) {
            std::fill(before, before + kAacMaxFrameBands, 0.0);
            std::fill(after, after + kAacMaxFrameBands, 0.0);
            for (int wi = 0; wi < groupLengths[g]; ++wi, ++window) {
                AacTnsWindow& tw = d.window[window];
                float* x = spectra[c] + window * lines;
                std::copy(x, x + lines, work_);
                const int topBand = std::min({bandsPerGroup, kindBands, maxBands});
                if (topBand <= 0)
                    continue;
                const int topLine = ends[topBand - 1];
                const int startBand = isShort ? shortStart_ : longStart_;
                if (startBand >= topBand)
                    continue;
                int firstLine = starts[startBand];
                while (firstLine < topLine && work_[firstLine] == 0.0f)
                    ++firstLine;
                int best = -1;
                double bestSaving = 0.0, bestGain = 1.0;
                double k[12];
                for (int b = startBand; b < topBand; ++b) {
                    if (starts[b] < firstLine)
                        continue;
                    const double gain = aacTnsPredictionGain(work_, starts[b], topLine, order, k);
                    const double saving = std::log10(gain) * (topLine - starts[b]) * kSavingScale;
                    if (best < 0 || saving > bestSaving) {
                        best = b;
                        bestSaving = saving;
                        bestGain = gain;
                    }
                }
                const double minSaving = isShort ? 61.0 : 100.0;
                if (best < 0 || bestSaving < minSaving || bestGain < 1.4)
                    continue;
                const int s = starts[best];
                aacTnsPredictionGain(work_, s, topLine, order, k);
                int8_t index[12];
                double kq[12];
                for (int i = 0; i < order; ++i) {
                    const double f = k[i] >= 0.0 ? kFactorPositive : kFactorNegative;
                    const int v = std::clamp(static_cast<int>(std::asin(k[i]) * f + 0.5), -8, 7);
                    index[i] = static_cast<int8_t>(v);
                    kq[i] = std::sin(v / (v >= 0 ? kFactorPositive : kFactorNegative));
                }
                int used = order;
                while (used > 0 && std::fabs(kq[used - 1]) <= 0.1)
                    --used;
                for (int i = 0; i < used; ++i)
                    if (std::fabs(kq[i]) <= 0.1) {
                        kq[i] = 0.0;
                        index[i] = 0;
                    }
                if (used == 0)
                    continue;
                // Step-up recursion into a[1..used].
                double a[13] = {1.0};
                for (int m = 1; m <= used; ++m) {
                    double next[13];
                    for (int i = 1; i < m; ++i)
                        next[i] = a[i] + kq[m - 1] * a[m - i];
                    for (int i = 1; i < m; ++i)
                        a[i] = next[i];
                    a[m] = kq[m - 1];
                }
                for (int nIdx = topLine - 1; nIdx >= s; --nIdx) {
                    double y = x[nIdx];
                    for (int i = 1; i <= std::min(used, nIdx - s); ++i)
                        y += a[i] * x[nIdx - i];
                    work_[nIdx] = static_cast<float>(y);
                }
                double totalBefore = 0.0, totalAfter = 0.0;
                double eb[kAacMaxFrameBands] = {}, ea[kAacMaxFrameBands] = {};
                for (int b = best; b < topBand; ++b) {
                    for (int i = starts[b]; i < ends[b]; ++i) {
                        eb[b] += static_cast<double>(x[i]) * x[i];
                        ea[b] += static_cast<double>(work_[i]) * work_[i];
                    }
                    totalBefore += eb[b];
                    totalAfter += ea[b];
                }
                const double j = totalAfter > 0.0 ? totalBefore / totalAfter : 0.0;
                const double need = 2.0 * (4 * used + (isShort ? 11 : 16));
                if (j < 1.96 || std::log10(j) * (topLine - s) * kSavingScale < need)
                    continue;
                std::copy(work_ + s, work_ + topLine, x + s);
                for (int b = best; b < topBand; ++b) {
                    before[b] += eb[b];
                    after[b] += ea[b];
                }
                tw.nFilt = 1;
                tw.coefRes = 1;
                tw.length = kindBands - best;
                tw.order = used;
                tw.direction = 0;
                tw.coefCompress = 0;
                std::copy(index, index + used, tw.coef);
                d.present = 1;
                lastStart_ = s;
                lastTop_ = topLine;
            }
            for (int b = 0; b < bandsPerGroup && b < kindBands; ++b) {
                if (after[b] > 0.0) {
                    const int band = g * bandsPerGroup + b;
                    factors_[c][band] = static_cast<float>(std::max(1.0, before[b] / after[b]));
                }
            }
        }
    }
}
