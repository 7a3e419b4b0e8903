// SNR and segmental SNR of a decoded signal against its source, after
// aligning them by cross-correlation. Lag range, segment length and the
// clamp of each segment's figure are parameters (AMR-NB: 320, 160, -10..35).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace qm_test {

struct SnrResult {
    int lag = 0;          // decoded[n + lag] matches source[n]
    double snr = 0.0;     // dB
    double segSnr = 0.0;  // dB, mean over active segments
};

inline SnrResult measureSnr(const std::vector<float>& source, const std::vector<int16_t>& decoded,
                            int maxLag = 320, int segment = 160, double clampLow = -10.0,
                            double clampHigh = 35.0)
{
    SnrResult r;
    const long n = static_cast<long>(std::min(source.size(), decoded.size()));
    double best = -1e300;
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double c = 0.0;
        for (long i = std::max(0L, -static_cast<long>(lag)); i < n && i + lag < n; ++i)
            c += static_cast<double>(source[static_cast<size_t>(i)]) * decoded[static_cast<size_t>(i + lag)];
        if (c > best) {
            best = c;
            r.lag = lag;
        }
    }
    double sig = 0.0, err = 0.0;
    double segSum = 0.0;
    int segCount = 0;
    const double floor50 = 32768.0 * std::pow(10.0, -50.0 / 20.0);
    const long start = std::max(0L, -static_cast<long>(r.lag));
    const long end = std::min(n, n - r.lag);
    for (long s = start; s + segment <= end; s += segment) {
        double ss = 0.0, ee = 0.0;
        for (long i = s; i < s + segment; ++i) {
            const double a = source[static_cast<size_t>(i)];
            const double e = a - decoded[static_cast<size_t>(i + r.lag)];
            ss += a * a;
            ee += e * e;
        }
        sig += ss;
        err += ee;
        if (std::sqrt(ss / segment) < floor50)
            continue;
        double v = 10.0 * std::log10((ss + 1e-9) / (ee + 1e-9));
        v = std::min(clampHigh, std::max(clampLow, v));
        segSum += v;
        ++segCount;
    }
    r.snr = err > 0.0 ? 10.0 * std::log10(sig / err) : 99.0;
    r.segSnr = segCount > 0 ? segSum / segCount : 0.0;
    return r;
}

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

}  // namespace qm_test
