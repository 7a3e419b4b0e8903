#include "AacQuantizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "OS_Log.h"
#include "UT_CpuFeatures.h"
#include "ap_aac_shared.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr const char* kModule = "audio/encoder/aac/src/quantizer";

// The nine rates with band tables, and their rows of the shared width table.
constexpr int32_t kTableRates[9] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

struct BandTables {
    AacBandTable rows[9];
    BandTables()
    {
        for (int r = 0; r < 9; ++r) {
            AacBandTable& t = rows[r];
            std::memset(&t, 0, sizeof t);
            const AP_SfbTableRow* row = nullptr;
            for (const AP_SfbTableRow& candidate : AP_SFB_TABLE)
                if (candidate.sampleRate == kTableRates[r])
                    row = &candidate;
            t.sampleRate = kTableRates[r];
            t.longCount = row->longWidths[0];
            t.shortCount = row->shortWidths[0];
            int start = 0;
            for (int b = 0; b < t.longCount; ++b) {
                t.longWidth[b] = row->longWidths[b + 1];
                t.longStart[b] = static_cast<int16_t>(start);
                start += t.longWidth[b];
                t.longEnd[b] = static_cast<int16_t>(start);
            }
            start = 0;
            for (int b = 0; b < t.shortCount; ++b) {
                t.shortWidth[b] = row->shortWidths[b + 1];
                t.shortStart[b] = static_cast<int16_t>(start);
                start += t.shortWidth[b];
                t.shortEnd[b] = static_cast<int16_t>(start);
            }
        }
    }
};

struct ScaleTables {
    float step[kAacScaleCount];
    float inverse[kAacScaleCount];
    float pow43[126];
    ScaleTables()
    {
        for (int i = 0; i < kAacScaleCount; ++i) {
            step[i] = static_cast<float>(std::pow(2.0, (i - 100) / 4.0));
            inverse[i] = static_cast<float>(std::pow(static_cast<double>(step[i]), -0.75));
        }
        for (int v = 0; v < 126; ++v)
            pow43[v] = static_cast<float>(std::pow(static_cast<double>(v), 4.0 / 3.0));
    }
};

const ScaleTables& scaleTables()
{
    static const ScaleTables tables;
    return tables;
}

// Cost of zeros per four lines under codebooks 0..11.
constexpr int kZeroCost[12] = {0, 1, 3, 1, 4, 2, 8, 2, 10, 2, 12, 8};

// Cut-off lines at 64, 72, 80, 96, 112, 128, 144, 160, 192 and 256 bytes per frame.
constexpr int kPoints[10] = {64, 72, 80, 96, 112, 128, 144, 160, 192, 256};
struct CutoffRow {
    int32_t rate;
    int16_t mono[10];
    int16_t stereo[10];
};
constexpr CutoffRow kCutoffs[9] = {
    {8000, {764, 764, 764, 764, 764, 880, 880, 880, 880, 1024}, {764, 764, 764, 764, 764, 880, 880, 880, 880, 1024}},
    {11025, {664, 664, 664, 664, 664, 664, 716, 716, 896, 1024}, {664, 664, 664, 664, 664, 664, 716, 716, 896, 1024}},
    {12000, {572, 572, 572, 572, 572, 664, 664, 664, 832, 1024}, {572, 572, 572, 572, 572, 664, 664, 664, 832, 1024}},
    {16000, {424, 424, 424, 492, 492, 492, 640, 640, 896, 896}, {424, 424, 424, 492, 492, 616, 616, 772, 896, 896}},
    {22050, {468, 468, 468, 468, 468, 652, 652, 896, 896, 896}, {468, 468, 468, 468, 468, 552, 652, 652, 896, 896}},
    {24000, {432, 432, 432, 432, 508, 600, 700, 832, 832, 832}, {432, 432, 432, 432, 508, 600, 650, 700, 750, 832}},
    {32000, {448, 448, 448, 448, 640, 704, 704, 704, 704, 960}, {448, 448, 448, 448, 448, 448, 576, 576, 832, 832}},
    {44100, {320, 320, 448, 448, 448, 544, 544, 704, 704, 704}, {320, 320, 448, 448, 448, 448, 544, 544, 704, 704}},
    {48000, {292, 292, 416, 416, 416, 512, 512, 640, 640, 640}, {292, 292, 416, 416, 416, 512, 512, 512, 640, 640}},
};

constexpr float kRoundOffset = 0.40539643f;
constexpr int kInfinity = 1 << 29;

}  // namespace

const float* const kAacStep = scaleTables().step;
const float* const kAacInverseStep = scaleTables().inverse;
const float* const kAacPow43 = scaleTables().pow43;

const AacBandTable* aacBandTable(int32_t sampleRate)
{
    static const BandTables tables;
    for (const AacBandTable& t : tables.rows)
        if (t.sampleRate == sampleRate)
            return &t;
    return nullptr;
}

namespace {

inline float pow43(int32_t q)
{
    return q < 126 ? scaleTables().pow43[q] : static_cast<float>(std::pow(static_cast<double>(q), 4.0 / 3.0));
}

}  // namespace

float aacQuantizeBandPlain(const float* m, const float* x, int width, float inverseStep, float step, int32_t* q)
{
    float distortion = 0.0f;
    for (int i = 0; i < width; ++i) {
        int32_t v = static_cast<int32_t>(inverseStep * m[i] + kRoundOffset);
        v = std::min(v, 8191);
        q[i] = v;
        const float e = x[i] - step * pow43(v);
        distortion += e * e;
    }
    return distortion;
}

float aacQuantizeBandSse2(const float* m, const float* x, int width, float inverseStep, float step, int32_t* q)
{
#if defined(__SSE2__)
    const __m128 inv = _mm_set1_ps(inverseStep);
    const __m128 offset = _mm_set1_ps(kRoundOffset);
    const __m128 st = _mm_set1_ps(step);
    __m128 sum = _mm_setzero_ps();
    alignas(16) float p[4];
    for (int i = 0; i < width; i += 4) {
        const __m128i v = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(inv, _mm_load_ps(m + i)), offset));
        _mm_store_si128(reinterpret_cast<__m128i*>(q + i), v);
        for (int j = 0; j < 4; ++j)
            p[j] = pow43(q[i + j]);
        const __m128 e = _mm_sub_ps(_mm_load_ps(x + i), _mm_mul_ps(st, _mm_load_ps(p)));
        sum = _mm_add_ps(sum, _mm_mul_ps(e, e));
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, sum);
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
#else
    return aacQuantizeBandPlain(m, x, width, inverseStep, step, q);
#endif
}

AacQuantizer::AacQuantizer()
{
    for (Channel& c : ch_)
        c.candidates.assign(static_cast<size_t>(kAacMaxFrameBands * kMaxCandidates), AacCandidate{});
}

void AacQuantizer::setup(const AudioCoderParams& params)
{
    if (setUp_)
        return;
    channels_ = params.channels;
    sampleRate_ = static_cast<float>(params.sampleRate);
    frameLength_ = 1024;
    bitstream_.setElement(channels_, params.sampleRate, params_);
    table_ = aacBandTable(params.sampleRate);
    if (!table_)
        return;
    if (UT_GetCpuFeatures() == (UT_CPU_MMX | UT_CPU_SSE | UT_CPU_SSE2)) {
        kernel_ = aacQuantizeBandSse2;
        OS_LogInfo("VZ", kModule, __LINE__, "CPU detection... SSE2 optimisations set ON");
    } else {
        kernel_ = aacQuantizeBandPlain;
        OS_LogInfo("VZ", kModule, __LINE__, "CPU detection... SSE2 optimisations set OFF");
    }
    scratch_.assign(1024, 0.0f);
    auto startBands = [&](double f, int& longBand, int& shortBand) {
        const double line = f * 2.0 / sampleRate_ * 1024.0;
        longBand = table_->longCount;
        for (int b = 0; b < table_->longCount; ++b)
            if (table_->longStart[b] >= line) {
                longBand = b;
                break;
            }
        shortBand = table_->shortCount;
        for (int b = 0; b < table_->shortCount; ++b)
            if (table_->shortStart[b] >= line / 8.0) {
                shortBand = b;
                break;
            }
    };
    int l, s;
    startBands(2000.0, l, s);
    tns_.setup(channels_, params.sampleRate, l, s, table_);
    startBands(6000.0, l, s);
    intensity_.setup(channels_, l, s);
    startBands(5000.0, l, s);
    noise_.setup(channels_, l, s);
    fixedCutoff_ = -1;
    setUp_ = true;
}

void AacQuantizer::setParameters(AudioCoderParams* params)
{
    params_ = params;
    bitstream_.setElement(channels_, static_cast<int32_t>(sampleRate_), params);
}

void AacQuantizer::buildBandList(int windowSequence, int groupCount, const int32_t* groupLengths)
{
    windowSequence_ = windowSequence;
    if (windowSequence != kAacEightShort) {
        groupCount_ = 1;
        groupLengths_[0] = 1;
        bandsPerGroup_ = table_->longCount;
        for (int b = 0; b < table_->longCount; ++b) {
            bandStart_[b] = table_->longStart[b];
            bandEnd_[b] = table_->longEnd[b];
            bandWidth_[b] = table_->longWidth[b];
        }
        bandCount_ = table_->longCount;
        return;
    }
    groupCount_ = groupCount;
    std::copy(groupLengths, groupLengths + 8, groupLengths_);
    bandsPerGroup_ = table_->shortCount;
    int offset = 0;
    int band = 0;
    for (int g = 0; g < groupCount; ++g) {
        const int length = groupLengths[g];
        for (int b = 0; b < table_->shortCount; ++b, ++band) {
            bandStart_[band] = static_cast<int16_t>(offset + length * table_->shortStart[b]);
            bandEnd_[band] = static_cast<int16_t>(offset + length * table_->shortEnd[b]);
            bandWidth_[band] = static_cast<int16_t>(length * table_->shortWidth[b]);
        }
        offset += 128 * length;
    }
    bandCount_ = band;
}

void AacQuantizer::roundSpectrum(float* x)
{
    // Lines are kept as whole multiples of a step below the finest
    // quantiser step (halves round up).
    const double a = windowSequence_ == kAacEightShort ? 1024.0 / 3.0 : 1024.0;
    for (int i = 0; i < frameLength_; ++i)
        x[i] = static_cast<float>(a * std::floor(x[i] / a + 0.5));
}

int AacQuantizer::cutoffLine(int targetBits)
{
    const CutoffRow* row = &kCutoffs[0];
    for (const CutoffRow& r : kCutoffs)
        if (r.rate == static_cast<int32_t>(sampleRate_))
            row = &r;
    const int16_t* cut = channels_ == 2 ? row->stereo : row->mono;
    const int bytes = std::clamp(targetBits / 8, 64, 256);
    int n = 0;
    for (int i = 0; i < 10; ++i)
        if (kPoints[i] <= bytes)
            n = i;
    int cutoff;
    if (params_ && params_->aac.aacConstantRate) {
        if (fixedCutoff_ < 0)
            fixedCutoff_ = cut[n];
        cutoff = fixedCutoff_;
    } else if (n == 9) {
        cutoff = cut[9];
    } else {
        cutoff = static_cast<int>(cut[n] + static_cast<double>(cut[n + 1] - cut[n]) / (kPoints[n + 1] - kPoints[n]) *
                                               (targetBits / 8.0 - kPoints[n]));
    }
    if (params_ && params_->aac.bandwidth > 0.0f) {
        cutoff = static_cast<int>(2.0 / sampleRate_ * 1024.0 * params_->aac.bandwidth);
    } else if (params_) {
        params_->aac.bandwidth = static_cast<float>(cutoff * sampleRate_ * 0.5 / 1024.0);
    }
    return std::clamp(cutoff, 0, 1024);
}

void AacQuantizer::limitBandwidth(float* x, int cutoff)
{
    if (windowSequence_ != kAacEightShort) {
        std::fill(x + cutoff, x + 1024, 0.0f);
        return;
    }
    for (int w = 0; w < 8; ++w)
        std::fill(x + 128 * w + cutoff / 8, x + 128 * w + 128, 0.0f);
}

void AacQuantizer::interleave(float* x, bool forward)
{
    // Window-major (8 x 128) <-> group, band, window order.
    float* t = scratch_.data();
    int k = 0;
    int window = 0;
    for (int g = 0; g < groupCount_; ++g) {
        for (int b = 0; b < table_->shortCount; ++b) {
            for (int w = 0; w < groupLengths_[g]; ++w) {
                const int base = 128 * (window + w);
                for (int i = table_->shortStart[b]; i < table_->shortEnd[b]; ++i, ++k) {
                    if (forward)
                        t[k] = x[base + i];
                    else
                        t[base + i] = x[k];
                }
            }
        }
        window += groupLengths_[g];
    }
    std::copy(t, t + 1024, x);
}

bool AacQuantizer::isSpecial(int c, int b) const
{
    return intensity_.flag(c, b) || noise_.flag(c, b);
}

void AacQuantizer::applyMidSide(float* const* spectra)
{
    const double limit = std::min(sampleRate_ / 2.0, 15000.0);
    const int line = static_cast<int>(limit * 2.0 / sampleRate_ * 1024.0);
    int f = kAacMaxFrameBands;
    if (windowSequence_ != kAacEightShort) {
        for (int b = 0; b < table_->longCount; ++b)
            if (table_->longStart[b] >= line) {
                f = b;
                break;
            }
    }
    const double low = 1.0 / std::sqrt(10.0), high = std::sqrt(10.0);
    float* l = spectra[0];
    float* r = spectra[1];
    for (int b = 0; b < bandCount_; ++b) {
        if (intensity_.flag(1, b) || noise_.flag(0, b) || noise_.flag(1, b))
            continue;
        const double ratio = static_cast<double>(ch_[0].weight[b]) / ch_[1].weight[b];
        const bool above = b >= f;
        if (!(above || (ratio > low && ratio < high)))
            continue;
        for (int i = bandStart_[b]; i < bandEnd_[b]; ++i) {
            const float m = (l[i] + r[i]) * 0.5f;
            const float s = (l[i] - r[i]) * 0.5f;
            l[i] = m;
            r[i] = above ? 0.0f : s;
        }
        bitstream_.setMidSide(b, true);
    }
}

void AacQuantizer::searchCandidates(int c, int b)
{
    Channel& ch = ch_[c];
    AacCandidate* cand = &ch.candidates[static_cast<size_t>(b * kMaxCandidates)];
    const int width = bandWidth_[b];
    const int s = bandStart_[b];
    ch.candidateCount[b] = 1;
    AacCandidate& zero = cand[0];
    zero.distortion = 0.0f;
    zero.bits = 0;
    zero.scale = 0;
    if (intensity_.flag(c, b) || noise_.flag(c, b)) {
        zero.scale = intensity_.flag(c, b) ? intensity_.value(c, b) : noise_.value(c, b);
        std::fill(zero.bookBits, zero.bookBits + 12, int16_t{0});
        return;
    }
    zero.distortion = ch.energy[b];
    for (int i = 0; i < 12; ++i)
        zero.bookBits[i] = static_cast<int16_t>(kZeroCost[i] * width / 4);
    if (ch.maxLog2[b] <= -10000.0f) {
        zero.scale = kAacNoSignal;
        return;
    }
    const AacHuffmanTables& tables = AacHuffmanTables::instance();
    const ScaleTables& st = scaleTables();
    float largest = 0.0f;
    for (int i = s; i < s + width; ++i)
        largest = std::max(largest, ch.absolute[i]);
    // The first scale factor puts the largest line near one step; the tables
    // end at 202, so louder bands start there (203 marks silence).
    int k0 = 104 - static_cast<int>(-4.0f * ch.maxLog2[b]);
    k0 = std::min(k0, kAacScaleCount - 1);
    constexpr int kDepth = 35;  // truncate(log2(105.27) x 16 / 3)
    int32_t* q = ch.q + s;
    int32_t signedValues[1024];
    int last = 0;
    int count = 1;
    for (int k = k0; k >= std::max(0, k0 - kDepth); --k) {
        const float d = kernel_(ch.magnitude + s, ch.absolute + s, width, st.inverse[k], st.step[k], q);
        if (d > cand[last].distortion)
            continue;
        const int a = static_cast<int>(std::pow(largest, 0.75f) * st.inverse[k] + kRoundOffset);
        for (int i = 0; i < width; ++i)
            signedValues[i] = ch.negative[s + i] ? -q[i] : q[i];
        int16_t books[12];
        int best = 10000;
        for (int book = 0; book < 12; ++book) {
            int bits = 10000;
            if (book == 0 ? a == 0 : (book == 11 || AacHuffmanTables::largestValue(book) >= a))
                bits = std::min(10000, tables.countBits(book, signedValues, width));
            books[book] = static_cast<int16_t>(bits);
            best = std::min(best, bits);
        }
        if (best == 0 || best >= 10000)
            continue;  // quantises to nothing: candidate 0 says the same
        AacCandidate* slot;
        if (last > 0 && best <= cand[last].bits) {
            slot = &cand[last];
        } else {
            slot = &cand[count];
            last = count++;
        }
        slot->distortion = d;
        slot->bits = static_cast<int16_t>(best);
        slot->scale = static_cast<int16_t>(k);
        std::copy(books, books + 12, slot->bookBits);
        if (count == kMaxCandidates)
            break;
    }
    ch.candidateCount[b] = count;
}

int AacQuantizer::chooseCandidates(double lambda)
{
    const AacHuffmanTables& tables = AacHuffmanTables::instance();
    int total = 0;
    for (int c = 0; c < channels_; ++c) {
        Channel& ch = ch_[c];
        int previous = -1;
        for (int b = 0; b < bandCount_; ++b) {
            if (isSpecial(c, b)) {
                ch.chosen[b] = 0;
                continue;
            }
            const AacCandidate* cand = &ch.candidates[static_cast<size_t>(b * kMaxCandidates)];
            int best = 0;
            double bestCost = cand[0].distortion * static_cast<double>(ch.weight[b]);
            for (int k = 1; k < ch.candidateCount[b]; ++k) {
                int sfBits = 0;
                if (previous > 0) {
                    const int diff = cand[k].scale - previous;
                    if (diff < -60 || diff > 60)
                        continue;
                    sfBits = tables.scaleFactor(diff).length;
                }
                const double cost = lambda * (cand[k].bits + sfBits) + cand[k].distortion * static_cast<double>(ch.weight[b]);
                if (cost < bestCost) {
                    bestCost = cost;
                    best = k;
                }
            }
            ch.chosen[b] = best;
            if (best != 0)
                previous = cand[best].scale;
            total += cand[best].bits;
        }
    }
    return total;
}

void AacQuantizer::quantizeChosen(int c, float* spectrum)
{
    (void)spectrum;
    Channel& ch = ch_[c];
    const ScaleTables& st = scaleTables();
    int first = -1;
    for (int b = 0; b < bandCount_ && first < 0; ++b)
        if (!isSpecial(c, b) && ch.chosen[b] != 0)
            first = ch.candidates[static_cast<size_t>(b * kMaxCandidates + ch.chosen[b])].scale;
    int previous = first < 0 ? 0 : first;
    for (int b = 0; b < bandCount_; ++b) {
        const int s = bandStart_[b], e = bandEnd_[b];
        if (intensity_.flag(c, b)) {
            ch.values[b] = intensity_.value(c, b);
            std::fill(ch.q + s, ch.q + e, 0);
            continue;
        }
        if (noise_.flag(c, b)) {
            ch.values[b] = noise_.value(c, b);
            std::fill(ch.q + s, ch.q + e, 0);
            continue;
        }
        if (ch.chosen[b] == 0) {
            ch.values[b] = static_cast<int16_t>(previous);
            std::fill(ch.q + s, ch.q + e, 0);
            continue;
        }
        const int k = ch.candidates[static_cast<size_t>(b * kMaxCandidates + ch.chosen[b])].scale;
        kernel_(ch.magnitude + s, ch.absolute + s, e - s, st.inverse[k], st.step[k], ch.q + s);
        for (int i = s; i < e; ++i)
            if (ch.negative[i])
                ch.q[i] = -ch.q[i];
        ch.values[b] = static_cast<int16_t>(k);
        previous = k;
    }
}

void AacQuantizer::optimiseSections(int c)
{
    Channel& ch = ch_[c];
    constexpr int kStates = 13;  // books 0..11, and 12 for a tool band
    constexpr int kSection = 9;
    static thread_local int back[kAacMaxFrameBands][kStates];
    int cost[kStates], next[kStates];
    std::fill(cost, cost + kStates, kInfinity);
    const int perGroup = windowSequence_ == kAacEightShort ? bandsPerGroup_ : bandCount_;
    for (int b = 0; b < bandCount_; ++b) {
        const bool groupStart = perGroup == 0 || b % perGroup == 0;
        // The cheapest state so far, for paths that open a section.
        int bestState = 0;
        for (int s = 1; s < kStates; ++s)
            if (cost[s] < cost[bestState])
                bestState = s;
        const int bestCost = b == 0 ? 0 : cost[bestState];
        if (isSpecial(c, b)) {
            const uint8_t book = intensity_.flag(c, b) ? intensity_.codebook(c, b) : noise_.codebook(c, b);
            std::fill(next, next + kStates, kInfinity);
            const bool same = b > 0 && !groupStart && isSpecial(c, b - 1) && ch.books[b - 1] == book;
            if (same) {
                next[12] = cost[12];
                back[b][12] = 12;
            } else {
                next[12] = bestCost + kSection;
                back[b][12] = b == 0 ? -1 : bestState;
            }
            ch.books[b] = book;
            std::copy(next, next + kStates, cost);
            continue;
        }
        ch.books[b] = 0;
        const AacCandidate& cand = ch.candidates[static_cast<size_t>(b * kMaxCandidates + ch.chosen[b])];
        const bool afterSpecial = b > 0 && isSpecial(c, b - 1);
        for (int s = 0; s < 12; ++s) {
            next[s] = kInfinity;
            back[b][s] = -1;
            if (cand.bookBits[s] >= 10000)
                continue;
            int from = b == 0 ? -1 : bestState;
            int base = bestCost + kSection;
            if (!(b == 0 || groupStart || afterSpecial) && cost[s] < kInfinity && cost[s] <= base) {
                base = cost[s];
                from = s;
            }
            if (b > 0 && base >= kInfinity)
                continue;
            next[s] = base + cand.bookBits[s];
            back[b][s] = from;
        }
        next[12] = kInfinity;
        std::copy(next, next + kStates, cost);
    }
    if (bandCount_ == 0)
        return;
    int state = 0;
    for (int s = 1; s < kStates; ++s)
        if (cost[s] < cost[state])
            state = s;
    for (int b = bandCount_ - 1; b >= 0 && state >= 0; --b) {
        if (state < 12)
            ch.books[b] = static_cast<uint8_t>(state);
        state = back[b][state];
    }
}

void AacQuantizer::reduceShortBands()
{
    const int old = bandsPerGroup_;
    int highest = 0;
    for (int c = 0; c < channels_; ++c)
        for (int g = 0; g < groupCount_; ++g)
            for (int b = 0; b < old; ++b)
                if (ch_[c].chosen[g * old + b] != 0)
                    highest = std::max(highest, b + 1);
    const int fresh = std::max(1, highest);
    if (fresh == old)
        return;
    for (int g = 0; g < groupCount_; ++g) {
        for (int b = 0; b < fresh; ++b) {
            const int from = g * old + b;
            const int to = g * fresh + b;
            for (int c = 0; c < channels_; ++c) {
                Channel& ch = ch_[c];
                ch.chosen[to] = ch.chosen[from];
                ch.books[to] = ch.books[from];
                ch.values[to] = ch.values[from];
                ch.weight[to] = ch.weight[from];
            }
            bitstream_.setMidSide(to, bitstream_.midSide(from));
            bandStart_[to] = bandStart_[from];
            bandEnd_[to] = bandEnd_[from];
            bandWidth_[to] = bandWidth_[from];
        }
    }
    for (int b = fresh * groupCount_; b < kAacMaxFrameBands; ++b)
        bitstream_.setMidSide(b, false);
    bandsPerGroup_ = fresh;
    bandCount_ = fresh * groupCount_;
}

int AacQuantizer::codeFrame(float* const* spectra, int windowSequence, int windowShape, float* const* longThresholds,
                            float* const* shortThresholds, int groupCount, const int32_t* groupLengths,
                            const uint8_t* const* noiseFlags, AudioBitWriter* sbr)
{
    if (!setUp_ || !params_)
        return -1;
    const bool isShort = windowSequence == kAacEightShort;
    const bool stereo = channels_ == 2;
    const AacCoderOptions& opt = params_->aac;
    buildBandList(windowSequence, groupCount, groupLengths);

    for (int c = 0; c < channels_; ++c)
        roundSpectrum(spectra[c]);
    cutoff_ = static_cast<int16_t>(cutoffLine(params_->frameBitsMean));
    for (int c = 0; c < channels_; ++c)
        limitBandwidth(spectra[c], cutoff_);

    if (!isShort) {
        int highest = 0;
        for (int c = 0; c < channels_; ++c)
            for (int i = 1023; i > highest; --i)
                if (spectra[c][i] != 0.0f) {
                    highest = i;
                    break;
                }
        int count = 0;
        while (count < table_->longCount && table_->longStart[count] < highest)
            ++count;
        bandCount_ = bandsPerGroup_ = count;
    }

    for (int c = 0; c < channels_; ++c)
        bitstream_.tnsData(c).present = 0;
    if (opt.bandwidthParamB)
        tns_.analyse(spectra, isShort, bandsPerGroup_, groupCount_, groupLengths_, &bitstream_.tnsData(0));

    if (isShort)
        for (int c = 0; c < channels_; ++c)
            interleave(spectra[c], true);

    // Band weights, first as thresholds.
    for (int c = 0; c < channels_; ++c) {
        Channel& ch = ch_[c];
        if (!isShort) {
            for (int b = 0; b < bandCount_; ++b)
                ch.weight[b] = longThresholds[c][b];
        } else {
            for (int g = 0; g < groupCount_; ++g)
                for (int b = 0; b < bandsPerGroup_; ++b)
                    ch.weight[g * bandsPerGroup_ + b] =
                        std::min(shortThresholds[c][b], 1.0e38f) / static_cast<float>(groupLengths_[g]);
        }
    }
    bitstream_.clearMidSide();
    intensity_.clear();
    noise_.clear();
    if (opt.secondaryOption && stereo) {
        float* thr[2] = {ch_[0].weight, ch_[1].weight};
        intensity_.apply(spectra, bandsPerGroup_, groupCount_, isShort, bandStart_, bandEnd_, thr);
    }
    float high = 0.0f, low = 0.0f;
    for (int c = 0; c < channels_; ++c)
        for (int b = 0; b < bandCount_; ++b) {
            const float t = ch_[c].weight[b];
            high = std::max(high, t);
            if (t > 0.0f && (low == 0.0f || t < low))
                low = t;
        }
    for (int c = 0; c < channels_; ++c)
        for (int b = 0; b < bandCount_; ++b) {
            float& w = ch_[c].weight[b];
            w = high == 0.0f ? 1.0f : w > 0.0f ? high / w : high / low;
        }
    const bool pns = opt.bandwidthParamA && !(stereo && opt.secondaryOption);
    if (pns)
        noise_.markBands(noiseFlags, bandCount_, isShort);
    if (opt.useMS && stereo)
        applyMidSide(spectra);

    for (int c = 0; c < channels_; ++c) {
        Channel& ch = ch_[c];
        const float* x = spectra[c];
        for (int i = 0; i < 1024; ++i) {
            const float a = std::fabs(x[i]);
            ch.negative[i] = x[i] < 0.0f ? 1 : 0;
            ch.absolute[i] = a;
            ch.magnitude[i] = static_cast<float>(std::pow(static_cast<double>(a) * a, 0.375));
        }
        for (int b = 0; b < bandCount_; ++b) {
            double e = 0.0;
            float m = 0.0f;
            for (int i = bandStart_[b]; i < bandEnd_[b]; ++i) {
                e += static_cast<double>(x[i]) * x[i];
                m = std::max(m, ch.absolute[i]);
            }
            ch.energy[b] = static_cast<float>(e);
            ch.maxLog2[b] = m > 0.0f ? std::log2(m) : -10000.0f;
        }
    }
    if (pns) {
        const float* energies[2] = {ch_[0].energy, ch_[1].energy};
        noise_.computeEnergies(energies, bandCount_);
    }
    for (int c = 0; c < channels_; ++c)
        for (int b = 0; b < bandCount_; ++b)
            searchCandidates(c, b);
    for (int c = 0; c < channels_; ++c) {
        if (!bitstream_.tnsData(c).present)
            continue;
        const float* factors = tns_.bandFactors(c);
        for (int b = 0; b < bandCount_; ++b)
            for (int k = 0; k < ch_[c].candidateCount[b]; ++k)
                ch_[c].candidates[static_cast<size_t>(b * kMaxCandidates + k)].distortion *= factors[b];
    }

    // Rate loop.
    const int target = params_->frameBitsMean;
    int off = std::max(100, target - (stereo ? 300 : 180));
    const uint8_t* books[2] = {ch_[0].books, ch_[1].books};
    const int16_t* values[2] = {ch_[0].values, ch_[1].values};
    const int32_t* quant[2] = {ch_[0].q, ch_[1].q};
    bitstream_.setWriting(false);
    if (params_->frameBitsMax > 0) {
        int rounds = 0;
        for (;;) {
            if (bandCount_ > 0) {
                double lambda1 = lambdaStart_ * 10.0;
                int total = 0;
                for (int i = 0; i < 10; ++i) {
                    lambda1 *= 0.1;
                    total = chooseCandidates(lambda1);
                    if (total >= off)
                        break;
                }
                double lambda2 = lambda1;
                for (int i = 0; i < 40 && total >= off; ++i) {
                    lambda2 *= 10.0;
                    total = chooseCandidates(lambda2);
                }
                double previousMid = -1.0;
                for (int step = 0; step < 100; ++step) {
                    const double mid = (lambda1 + lambda2) * 0.5;
                    if (mid == previousMid)
                        break;
                    previousMid = mid;
                    total = chooseCandidates(mid);
                    if (total <= off && off - total < 50)
                        break;
                    if (total > off)
                        lambda1 = mid;
                    else
                        lambda2 = mid;
                }
                if (!isShort) {
                    int keep = 0;
                    for (int c = 0; c < channels_; ++c)
                        for (int b = 0; b < bandCount_; ++b)
                            if (ch_[c].chosen[b] != 0 || noise_.flag(c, b))
                                keep = std::max(keep, b + 1);
                    bandCount_ = bandsPerGroup_ = keep;
                }
            }
            for (int c = 0; c < channels_; ++c) {
                quantizeChosen(c, spectra[c]);
                optimiseSections(c);
            }
            off -= 10;
            const int count = bitstream_.writeRawDataBlock(windowSequence, windowShape, bandCount_, groupLengths_,
                                                           groupCount_, books, values, quant, bandStart_, bandEnd_,
                                                           nullptr);
            // A constant-rate frame must not outgrow its target: stuffing only pads.
            const int limit = opt.aacConstantRate ? std::min(params_->frameBitsMax, target) : params_->frameBitsMax;
            if (count <= limit)
                break;
            if (++rounds > 1000) {
                // Nothing fits: no band carries values.
                for (int c = 0; c < channels_; ++c)
                    for (int b = 0; b < bandCount_; ++b)
                        ch_[c].chosen[b] = 0;
                bandCount_ = bandsPerGroup_ = isShort ? groupCount_ * bandsPerGroup_ : 0;
                for (int c = 0; c < channels_; ++c) {
                    quantizeChosen(c, spectra[c]);
                    optimiseSections(c);
                }
                break;
            }
        }
    } else {
        for (int c = 0; c < channels_; ++c) {
            quantizeChosen(c, spectra[c]);
            optimiseSections(c);
        }
    }
    if (isShort)
        reduceShortBands();

    bitstream_.setWriting(true);
    const int bits = bitstream_.writeRawDataBlock(windowSequence, windowShape, bandCount_, groupLengths_, groupCount_,
                                                  books, values, quant, bandStart_, bandEnd_, sbr);
    bitstream_.setWriting(false);

    const ScaleTables& st = scaleTables();
    for (int c = 0; c < channels_; ++c) {
        float* x = spectra[c];
        if (!params_->localDecoding) {
            std::fill(x, x + 1024, 0.0f);
            continue;
        }
        std::fill(x, x + 1024, 0.0f);
        const Channel& ch = ch_[c];
        for (int b = 0; b < bandCount_; ++b) {
            if (ch.books[b] == 0 || ch.books[b] > 11)
                continue;
            const float step = st.step[ch.values[b]];
            for (int i = bandStart_[b]; i < bandEnd_[b]; ++i) {
                const int32_t v = ch.q[i];
                const float m = step * pow43(v < 0 ? -v : v);
                x[i] = v < 0 ? -m : m;
            }
        }
    }
    if (params_->localDecoding && stereo) {
        for (int b = 0; b < bandCount_; ++b) {
            if (!bitstream_.midSide(b))
                continue;
            for (int i = bandStart_[b]; i < bandEnd_[b]; ++i) {
                const float m = spectra[0][i], s = spectra[1][i];
                spectra[0][i] = m + s;
                spectra[1][i] = m - s;
            }
        }
    }
    if (params_->localDecoding && isShort)
        for (int c = 0; c < channels_; ++c)
            interleave(spectra[c], false);
    ++frameCount_;
    return bits;
}
