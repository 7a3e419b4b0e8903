// SNR and segmental SNR of a decoded signal against its source, after
// aligning them by cross-correlation. Lag range, segment length and the
// clamp of each segment's figure are parameters (AMR-NB: 320, 160, -10..35).
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qm_test {

struct SnrResult {
    int lag = 0;          // decoded[n + lag] matches source[n]
    double snr = 0.0;     // dB
    double segSnr = 0.0;  // dB, mean over active segments
};

// Writes mono 16-bit samples (floats already in the 16-bit range) as a WAV file.
inline void writeWav(const std::string& path, const std::vector<float>& samples, uint32_t rate)
{
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
    f.write("RIFF", 4);
    u32(36 + bytes);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    f.write("data", 4);
    u32(bytes);
    for (float v : samples)
        u16(static_cast<uint16_t>(static_cast<int16_t>(v)));
}

// The 16-bit samples of a WAV stream read from a pipe (data size may be unset).
inline std::vector<int16_t> wavSamples(const std::string& wav)
{
    std::vector<int16_t> out;
    size_t pos = 12;
    while (pos + 8 <= wav.size()) {
        const std::string id = wav.substr(pos, 4);
        uint32_t size;
        std::memcpy(&size, wav.data() + pos + 4, 4);
        pos += 8;
        if (id == "data") {
            const size_t count = (wav.size() - pos) / 2;
            out.resize(count);
            std::memcpy(out.data(), wav.data() + pos, count * 2);
            return out;
        }
        pos += size;
    }
    return out;
}

// The 32-bit floats of a raw file in this machine's byte order (what
// ffmpeg's "-f f32le" writes here); empty when it cannot be read.
inline std::vector<float> readFloats(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> v(bytes.size() / sizeof(float));
    if (!v.empty())
        std::memcpy(v.data(), bytes.data(), v.size() * sizeof(float));
    return v;
}

// ---- Long-signal measures (AAC): FFT cross-correlation over a wide lag
// range, optional FFT low-pass, long segments. ----

// In-place radix-2 complex FFT (size a power of two); inverse unscaled.
inline void fftInPlace(std::vector<std::complex<double>>& a, bool inverse)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double ang = 2.0 * M_PI / static_cast<double>(len) * (inverse ? 1.0 : -1.0);
        const std::complex<double> wl(std::cos(ang), std::sin(ang));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w(1.0, 0.0);
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = a[i + k];
                const std::complex<double> v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= wl;
            }
        }
    }
}

inline size_t nextPowerOfTwo(size_t n)
{
    size_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

// Removes everything above cutoffHz (a brick wall on the whole signal).
inline std::vector<float> lowPass(const std::vector<float>& x, double rate, double cutoffHz)
{
    const size_t n = nextPowerOfTwo(x.size() * 2);
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < x.size(); ++i)
        a[i] = x[i];
    fftInPlace(a, false);
    const size_t keep = static_cast<size_t>(cutoffHz / rate * static_cast<double>(n));
    for (size_t k = keep + 1; k < n - keep; ++k)
        a[k] = 0.0;
    fftInPlace(a, true);
    std::vector<float> y(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        y[i] = static_cast<float>(a[i].real() / static_cast<double>(n));
    return y;
}

// Lag in [-maxLag, maxLag] maximising sum source[i] * decoded[i + lag].
inline int bestLag(const std::vector<float>& source, const std::vector<float>& decoded, int maxLag)
{
    const size_t n = nextPowerOfTwo(std::max(source.size(), decoded.size()) + static_cast<size_t>(maxLag) + 1);
    std::vector<std::complex<double>> a(n), b(n);
    for (size_t i = 0; i < source.size(); ++i)
        a[i] = source[i];
    for (size_t i = 0; i < decoded.size(); ++i)
        b[i] = decoded[i];
    fftInPlace(a, false);
    fftInPlace(b, false);
    for (size_t k = 0; k < n; ++k)
        a[k] = std::conj(a[k]) * b[k];
    fftInPlace(a, true);
    int lag = 0;
    double best = -1e300;
    for (int l = -maxLag; l <= maxLag; ++l) {
        const double c = a[(static_cast<size_t>(l) + n) % n].real();
        if (c > best) {
            best = c;
            lag = l;
        }
    }
    return lag;
}

// How late out plays against ref (ms) in the window of windowSeconds
// starting at `at` (s), both at rate, searched up to maxLagSeconds either
// way; NaN when either ends before the window does.
inline double lagInWindowMs(const std::vector<float>& ref, const std::vector<float>& out, double at, int rate,
                            double windowSeconds, double maxLagSeconds)
{
    const size_t begin = static_cast<size_t>(at * rate);
    const size_t length = static_cast<size_t>(windowSeconds * rate);
    if (begin + length > ref.size() || begin + length > out.size())
        return NAN;
    const std::vector<float> a(ref.begin() + static_cast<long>(begin), ref.begin() + static_cast<long>(begin + length));
    const std::vector<float> b(out.begin() + static_cast<long>(begin), out.begin() + static_cast<long>(begin + length));
    return bestLag(a, b, static_cast<int>(maxLagSeconds * rate)) * 1000.0 / rate;
}

struct LongMeasureOptions {
    int maxLag = 16384;
    int segment = 2048;
    double clampLow = -10.0;
    double clampHigh = 50.0;
    double silenceDb = -50.0;  // segments below this level (dBFS) are left out
};

// SNR and segmental SNR of decoded channels against source channels (same
// count, samples on the 16-bit scale), all shifted by one lag; no gain fit.
inline SnrResult measureChannels(const std::vector<std::vector<float>>& source,
                                 const std::vector<std::vector<float>>& decoded, int lag,
                                 const LongMeasureOptions& o = LongMeasureOptions())
{
    SnrResult r;
    r.lag = lag;
    double sig = 0.0, err = 0.0, segSum = 0.0;
    int segCount = 0;
    const double floorRms = 32768.0 * std::pow(10.0, o.silenceDb / 20.0);
    for (size_t c = 0; c < source.size() && c < decoded.size(); ++c) {
        const long n = static_cast<long>(std::min(source[c].size(), decoded[c].size()));
        const long start = std::max(0L, -static_cast<long>(lag));
        const long end = std::min(n, n - lag);
        for (long s = start; s + o.segment <= end; s += o.segment) {
            double ss = 0.0, ee = 0.0;
            for (long i = s; i < s + o.segment; ++i) {
                const double a = source[c][static_cast<size_t>(i)];
                const double e = a - decoded[c][static_cast<size_t>(i + lag)];
                ss += a * a;
                ee += e * e;
            }
            sig += ss;
            err += ee;
            if (std::sqrt(ss / o.segment) < floorRms)
                continue;
            double v = 10.0 * std::log10((ss + 1e-9) / (ee + 1e-9));
            v = std::min(o.clampHigh, std::max(o.clampLow, v));
            segSum += v;
            ++segCount;
        }
    }
    r.snr = err > 0.0 ? 10.0 * std::log10(sig / err) : 99.0;
    r.segSnr = segCount > 0 ? segSum / segCount : 0.0;
    return r;
}

// One decoded signal against its source, aligned by the lag in
// [-maxLag, maxLag] of the largest cross-correlation; segments quieter than
// -50 dBFS are left out of the segmental figure.
inline SnrResult measureSnr(const std::vector<float>& source, const std::vector<int16_t>& decoded,
                            int maxLag = 320, int segment = 160, double clampLow = -10.0,
                            double clampHigh = 35.0)
{
    const long n = static_cast<long>(std::min(source.size(), decoded.size()));
    int lagFound = 0;
    double best = -1e300;
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double c = 0.0;
        for (long i = std::max(0L, -static_cast<long>(lag)); i < n && i + lag < n; ++i)
            c += static_cast<double>(source[static_cast<size_t>(i)]) * decoded[static_cast<size_t>(i + lag)];
        if (c > best) {
            best = c;
            lagFound = lag;
        }
    }
    LongMeasureOptions o;
    o.maxLag = maxLag;
    o.segment = segment;
    o.clampLow = clampLow;
    o.clampHigh = clampHigh;
    o.silenceDb = -50.0;
    return measureChannels({source}, {std::vector<float>(decoded.begin(), decoded.end())}, lagFound, o);
}

// The music fixture of the AAC measures: a sustained chord in both channels,
// a struck note every 0.5 s (louder left), one partial per channel and pink
// noise; stereo 44100 Hz, written by ffmpeg as 16-bit WAV.
inline std::string musicFixtureCommand(const std::string& path, double seconds)
{
    const std::string d = std::to_string(seconds);
    const std::string chord = "0.2*sin(2*PI*220*t)+0.15*sin(2*PI*277.2*t)+0.12*sin(2*PI*329.6*t)";
    const std::string note = "sin(2*PI*659.3*t)*exp(-4*mod(t\\,0.5))";
    return "ffmpeg -v error -y -filter_complex \"aevalsrc=" + chord + "+0.25*" + note +
           "+0.05*sin(2*PI*1320*t)|" + chord + "+0.1*" + note + "+0.05*sin(2*PI*1760*t):s=44100:d=" + d +
           "[a];anoisesrc=color=pink:amplitude=0.02:seed=1:sample_rate=44100:d=" + d +
           ",aformat=channel_layouts=mono,pan=stereo|c0=c0|c1=c0[n];[a][n]amix=inputs=2:normalize=0\" -c:a pcm_s16le \"" +
           path + "\"";
}

}  // namespace qm_test
