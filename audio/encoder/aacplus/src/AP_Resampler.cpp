// Rational L/M polyphase resampler of interleaved float PCM with a
// Kaiser-windowed sinc prototype (90 dB stop band) designed at creation.
// Modes: 0 pass-through, 1 direct polyphase (with a 1024-point block
// convolution path for a single phase of fewer than 1024 taps), 2
// interpolated polyphase (512 phases, linear interpolation between them).
#include <cmath>
#include <numbers>
#include <cstdlib>
#include <cstring>

#include "ap_internal.h"

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kAttenuation = 90.0;
constexpr int32_t kMaxPhases = 512;
constexpr int32_t kBlock = 1024;

int32_t KaiserLength(double attenuation, float deltaF)
{
    return static_cast<int32_t>((attenuation - 7.95) / (14.36 * static_cast<double>(deltaF)) + 1.0);
}

double KaiserBeta(double a)
{
    if (a < 25.0 || a > 140.0)
        return 0.0;
    if (a > 50.0)
        return 0.1102 * (a - 8.7);
    return 0.5842 * std::pow(a - 21.0, 0.4) + 0.07886 * (a - 21.0);
}

double BesselI0(double x)
{
    double sum = 1.0;
    double term = 1.0;
    const double half = x / 2.0;
    for (int k = 1;; ++k) {
        const double f = half / k;
        term *= f * f;
        sum += term;
        if (term < 1e-21 * sum)
            break;
    }
    return sum;
}

void KaiserWindow(double* w, int32_t n, double beta)
{
    const double denom = BesselI0(beta);
    if (n % 2 == 1) {
        const int32_t h = (n - 1) / 2;
        w[h] = 1.0;
        for (int32_t k = 1; k <= h; ++k) {
            const double r = static_cast<double>(k) / h;
            const double v = BesselI0(beta * std::sqrt(std::fmax(0.0, 1.0 - r * r))) / denom;
            w[h + k] = v;
            w[h - k] = v;
        }
    } else {
        const int32_t half = n / 2;
        for (int32_t i = 0; i < half; ++i) {
            const double r = (i + 0.5) / half;
            const double v = BesselI0(beta * std::sqrt(std::fmax(0.0, 1.0 - r * r))) / denom;
            w[half + i] = v;
            w[half - 1 - i] = v;
        }
    }
}

// Multiplies the window by the sinc of cut-off fc and normalises to unit DC gain.
void WindowedSinc(double* h, int32_t n, double fc)
{
    const double w = 2.0 * kPi * fc;
    if (n % 2 == 1) {
        const int32_t c = (n - 1) / 2;
        h[c] *= w;
        for (int32_t k = 1; k <= c; ++k) {
            const double s = std::sin(w * k) / k;
            h[c + k] *= s;
            h[c - k] *= s;
        }
    } else {
        const int32_t half = n / 2;
        for (int32_t i = 0; i < half; ++i) {
            const double d = i + 0.5;
            const double s = std::sin(w * d) / d;
            h[half + i] *= s;
            h[half - 1 - i] *= s;
        }
    }
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i)
        sum += h[i];
    for (int32_t i = 0; i < n; ++i)
        h[i] /= sum;
}

void FreePolyphaseTable(AP_PolyphaseTable* table)
{
    if (!table)
        return;
    if (table->phases) {
        for (int32_t p = 0; p < table->phaseCount; ++p)
            AP_FreeFirFilter(table->phases[p]);
        std::free(table->phases);
    }
    AP_FreeAligned(table->spectrum);
    std::free(table);
}

// Cuts the phase filters (gain P) from the prototype; for a single phase of
// fewer than 1024 taps also the spectrum of the block convolution.
AP_PolyphaseTable* CreatePolyphaseTable(const double* h, int32_t length, int32_t phaseCount, int32_t taps)
{
    auto* table = static_cast<AP_PolyphaseTable*>(AP_Calloc(1, sizeof(AP_PolyphaseTable)));
    if (!table)
        return nullptr;
    table->phaseCount = phaseCount;
    table->tapsPerPhase = taps;
    table->phases = static_cast<AP_FirFilter**>(AP_Calloc(static_cast<size_t>(phaseCount), sizeof(AP_FirFilter*)));
    float* cut = static_cast<float*>(AP_Calloc(static_cast<size_t>(taps), sizeof(float)));
    if (!table->phases || !cut) {
        std::free(cut);
        FreePolyphaseTable(table);
        return nullptr;
    }
    const double gain = phaseCount;
    for (int32_t p = 0; p < phaseCount; ++p) {
        int32_t count = 0;
        for (int32_t i = p; i < length; i += phaseCount)
            cut[count++] = static_cast<float>(h[i] * gain);
        if (AP_CreateFirFilter(&table->phases[p], count, cut, 1) != 0) {
            std::free(cut);
            FreePolyphaseTable(table);
            return nullptr;
        }
    }
    std::free(cut);
    if (phaseCount == 1 && taps < kBlock) {
        table->blockLength = kBlock - taps;
        table->spectrum = static_cast<float*>(AP_CallocAligned(kBlock * static_cast<int32_t>(sizeof(float))));
        if (!table->spectrum) {
            FreePolyphaseTable(table);
            return nullptr;
        }
        // Forward and inverse transform together scale by 1024; fold it in here.
        for (int32_t i = 0; i < taps; ++i)
            table->spectrum[i] = static_cast<float>(h[i] * gain / kBlock);
        AP_FftForward1024(table->spectrum);
    }
    return table;
}

float* AlignedFloats(int32_t n)
{
    return static_cast<float*>(AP_CallocAligned(n * static_cast<int32_t>(sizeof(float))));
}

struct Run {
    int32_t consumed;
    int32_t produced;
};

Run ResampleStage(const AP_PolyphaseTable* table, AP_ResamplerStage* s, const float* in, float* out, int32_t stride,
                  int32_t available, int32_t wanted)
{
    const int32_t n = table->tapsPerPhase;
    Run run{0, 0};
    if (table->blockLength != 0) {
        // Block path: produces every output its input allows.
        const int32_t step = s->intStep;
        while (run.consumed < available) {
            int32_t take = table->blockLength - s->historyPos;
            if (take > available - run.consumed)
                take = available - run.consumed;
            for (int32_t i = 0; i < take; ++i)
                s->block[s->historyPos + i] = in[(run.consumed + i) * stride];
            s->historyPos += take;
            run.consumed += take;
            if (s->historyPos == table->blockLength || run.consumed == available) {
                const int32_t gathered = s->historyPos;
                AP_FastConvolve(table->spectrum, s->block, s->history, gathered, n);
                int32_t j = s->carry;
                for (; j < gathered; j += step)
                    out[(run.produced++) * stride] = s->block[j];
                s->carry = j - gathered;
                s->historyPos = 0;
            }
        }
        return run;
    }
    const int32_t phases = table->phaseCount;
    for (;;) {
        while (s->countdown > 0) {
            if (run.consumed == available)
                return run;
            s->historyPos = (s->historyPos + 1) % n;
            s->history[s->historyPos] = in[(run.consumed++) * stride];
            s->countdown--;
        }
        if (run.produced == wanted)
            return run;
        out[(run.produced++) * stride] = AP_FirDot(table->phases[s->phase], s->history, s->historyPos, n);
        s->phase += s->remStep;
        s->countdown = s->intStep;
        if (s->phase >= phases) {
            s->phase -= phases;
            s->countdown++;
        }
    }
}

Run ResamplePolyphase(const AP_PolyphaseTable* table, AP_PolyphaseFilter* f, const float* in, float* out,
                      int32_t stride, int32_t available, int32_t wanted)
{
    const int32_t ring = table->tapsPerPhase + 1;
    Run run{0, 0};
    for (;;) {
        while (f->position >= kMaxPhases) {
            if (run.consumed == available)
                return run;
            f->historyPos = (f->historyPos + 1) % ring;
            f->history[f->historyPos] = in[(run.consumed++) * stride];
            f->position -= kMaxPhases;
        }
        if (run.produced == wanted)
            return run;
        const float w = static_cast<float>(f->fraction) * (1.0f / static_cast<float>(f->denominator));
        float a;
        float b;
        if (f->position != 0) {
            a = AP_FirDot(table->phases[f->position - 1], f->history, f->historyPos, ring);
            b = AP_FirDot(table->phases[f->position], f->history, f->historyPos, ring);
        } else {
            const int32_t previous = f->historyPos == 0 ? ring - 1 : f->historyPos - 1;
            a = AP_FirDot(table->phases[kMaxPhases - 1], f->history, previous, ring);
            b = AP_FirDot(table->phases[0], f->history, f->historyPos, ring);
        }
        out[(run.produced++) * stride] = a + (b - a) * w;
        f->fraction += f->stepRemainder;
        f->position += f->step;
        if (f->fraction >= f->denominator) {
            f->position++;
            f->fraction -= f->denominator;
        }
    }
}

}  // namespace

int32_t AP_Gcd(int32_t a, int32_t b)
{
    if (a < b) {
        const int32_t t = a;
        a = b;
        b = t;
    }
    while (b != 0) {
        const int32_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

void AP_ResamplerDestroy(AP_Resampler* resampler)
{
    if (!resampler)
        return;
    FreePolyphaseTable(resampler->table);
    if (resampler->stages) {
        for (int32_t c = 0; c < resampler->channelCount; ++c) {
            AP_FreeAligned(resampler->stages[c].history);
            AP_FreeAligned(resampler->stages[c].block);
        }
        std::free(resampler->stages);
    }
    if (resampler->filters) {
        for (int32_t c = 0; c < resampler->channelCount; ++c)
            AP_FreeAligned(resampler->filters[c].history);
        std::free(resampler->filters);
    }
    std::free(resampler);
}

int32_t AP_ResamplerCreate(AP_Resampler** out, int32_t channelCount, int32_t outputCount, int32_t inputRate,
                           int32_t outputRate, float cutoff, float transitionFraction)
{
    if (!out || channelCount <= 0 || outputCount <= 0 || inputRate <= 0 || outputRate <= 0 ||
        outputCount % channelCount != 0)
        return 1;
    const int32_t minRate = inputRate < outputRate ? inputRate : outputRate;
    const float limit = static_cast<float>(minRate) / 2.0f;
    const float effective = cutoff < limit ? cutoff : limit;
    const bool passThrough = inputRate == outputRate && effective == static_cast<float>(inputRate / 2);
    const float transition = effective * transitionFraction;

    const int32_t g = AP_Gcd(inputRate, outputRate);
    const int32_t up = outputRate / g;    // L
    const int32_t down = inputRate / g;   // M
    const int32_t outPerChannel = outputCount / channelCount;

    auto* r = static_cast<AP_Resampler*>(AP_Calloc(1, sizeof(AP_Resampler)));
    if (!r)
        return 1;
    r->channelCount = channelCount;
    r->outputCount = outputCount;
    r->outputPerChannel = outPerChannel;
    if (passThrough) {
        r->mode = 0;
        r->inputCount = outputCount;
        r->inputPerChannel = outPerChannel;
        *out = r;
        return 0;
    }
    if (static_cast<int64_t>(up) > static_cast<int64_t>(kMaxPhases) * down) {
        std::free(r);
        return 1;
    }
    r->mode = up >= kMaxPhases ? 2 : 1;
    const int32_t phases = up < kMaxPhases ? up : kMaxPhases;
    const double base = static_cast<double>(phases) * inputRate;
    const float fc = static_cast<float>(effective / base);
    const float deltaF = static_cast<float>(transition / base);
    const int32_t length = KaiserLength(kAttenuation, deltaF);
    const int32_t taps = (length + phases - 1) / phases;
    const int64_t inPerChannel = (static_cast<int64_t>(down) * outPerChannel + up - 1) / up;
    if (length < 1 || inPerChannel > INT32_MAX / channelCount || (r->mode == 2 && inPerChannel < taps - 1)) {
        std::free(r);
        return 1;
    }
    r->inputPerChannel = static_cast<int32_t>(inPerChannel);
    r->inputCount = channelCount * r->inputPerChannel;
    r->tapsPerPhase = taps;
    r->delay = taps / 2;

    auto* h = static_cast<double*>(AP_Calloc(static_cast<size_t>(length), sizeof(double)));
    if (!h) {
        std::free(r);
        return 1;
    }
    KaiserWindow(h, length, KaiserBeta(kAttenuation));
    WindowedSinc(h, length, static_cast<double>(fc) - static_cast<double>(deltaF) / 2.0);
    r->table = CreatePolyphaseTable(h, length, phases, taps);
    std::free(h);
    if (!r->table) {
        AP_ResamplerDestroy(r);
        return 1;
    }

    bool ok = true;
    if (r->mode == 1) {
        r->stages = static_cast<AP_ResamplerStage*>(AP_Calloc(static_cast<size_t>(channelCount), sizeof(AP_ResamplerStage)));
        ok = r->stages != nullptr;
        for (int32_t c = 0; ok && c < channelCount; ++c) {
            AP_ResamplerStage& s = r->stages[c];
            s.intStep = down / up;
            s.remStep = down % up;
            s.countdown = 1;
            s.history = AlignedFloats(taps);
            ok = s.history != nullptr;
            if (ok && up == 1) {
                s.block = AlignedFloats(kBlock);
                ok = s.block != nullptr;
            }
        }
    } else {
        r->filters = static_cast<AP_PolyphaseFilter*>(AP_Calloc(static_cast<size_t>(channelCount), sizeof(AP_PolyphaseFilter)));
        ok = r->filters != nullptr;
        const int32_t g2 = AP_Gcd(up, kMaxPhases * down);
        for (int32_t c = 0; ok && c < channelCount; ++c) {
            AP_PolyphaseFilter& f = r->filters[c];
            f.denominator = up / g2;
            f.numerator = kMaxPhases * down / g2;
            f.step = f.numerator / f.denominator;
            f.stepRemainder = f.numerator % f.denominator;
            f.position = kMaxPhases;
            f.phaseCount = kMaxPhases;
            f.history = AlignedFloats(taps + 1);
            ok = f.history != nullptr;
        }
    }
    if (!ok) {
        AP_ResamplerDestroy(r);
        return 1;
    }
    *out = r;
    return 0;
}

void AP_Resample(AP_Resampler* resampler, float* input, float* output, int32_t* count, int32_t* produced)
{
    AP_Resampler* r = resampler;
    const int32_t ch = r->channelCount;
    if (r->mode == 0) {
        std::memcpy(output, input, static_cast<size_t>(*count) * sizeof(float));
        *produced = *count;
        return;
    }
    const int32_t n = r->tapsPerPhase;
    int32_t available;
    if (r->mode == 1) {
        if (*count == 0) {
            // Feeds zeros to release the filter's tail.
            const int32_t z = n < r->inputCount ? n : r->inputCount;
            std::memset(input, 0, static_cast<size_t>(z) * sizeof(float));
            available = z / ch;
        } else if (*count < r->inputCount) {
            available = *count / ch;
        } else {
            available = r->inputPerChannel;
        }
    } else {
        if (*count < r->inputCount) {
            const int32_t end = *count + n < r->inputCount ? *count + n : r->inputCount;
            std::memset(input + *count, 0, static_cast<size_t>(end - *count) * sizeof(float));
            available = end / ch;
        } else {
            available = r->inputPerChannel;
        }
    }
    int32_t wanted = r->outputPerChannel;
    int32_t consumedTotal = 0;
    int32_t producedTotal = 0;
    for (int32_t c = 0; c < ch; ++c) {
        const Run run = r->mode == 1
                            ? ResampleStage(r->table, &r->stages[c], input + c, output + c, ch, available, wanted)
                            : ResamplePolyphase(r->table, &r->filters[c], input + c, output + c, ch, available, wanted);
        available = run.consumed;
        wanted = run.produced;
        consumedTotal += run.consumed;
        producedTotal += run.produced;
    }
    *count = consumedTotal;
    *produced = producedTotal;
}
