#include "aac_test_support.h"

#include <cmath>
#include <cstdlib>

#include "QM_TestSupport.h"

namespace {

// Set before the first log line opens the log.
const bool kConfigured = [] {
    setenv("MPEG4_CONFIG", AAC_TEST_CONFIG, 1);
    return true;
}();

}  // namespace

namespace aactest {

std::string logText()
{
    (void)kConfigured;
    return qmtest::readFile(AAC_TEST_LOG);
}

AudioCoderParams params(int32_t rate, int32_t channels, int32_t bitRate)
{
    AudioCoderParams p{};
    p.sampleRate = rate;
    setAudioCoderParamsDefaults(p, kAudioCoderKindAac);
    p.channels = channels;
    p.bitRate = bitRate;
    p.aac.aacPeakFactor = 2.0f;
    p.aac.bandwidth = -1.0f;
    p.aac.useMS = 1;
    return p;
}

std::vector<float> tones(int32_t rate, int channels, size_t frames, const std::vector<double>& hz, double amplitude)
{
    std::vector<float> pcm(frames * 1024 * static_cast<size_t>(channels));
    for (size_t i = 0; i < frames * 1024; ++i)
        for (int c = 0; c < channels; ++c)
            pcm[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] = static_cast<float>(
                hz[static_cast<size_t>(c)] == 0.0 ? 0.0
                                                  : amplitude * std::sin(2.0 * M_PI * hz[static_cast<size_t>(c)] *
                                                                         static_cast<double>(i) / rate));
    return pcm;
}

std::vector<std::vector<uint8_t>> encodeAll(AAC& coder, const std::vector<float>& pcm, int channels, int32_t bitRate,
                                            size_t frameSize)
{
    const size_t frameValues = frameSize * static_cast<size_t>(channels);
    std::vector<std::vector<uint8_t>> units;
    std::vector<uint8_t> out(frameValues * 4);
    for (size_t f = 0; f + frameValues <= pcm.size(); f += frameValues) {
        int32_t bytes = -1;
        if (coder.encode(pcm.data() + f, 0, out.data(), &bytes, bitRate) != 0 || bytes < 0)
            break;
        units.emplace_back(out.begin(), out.begin() + bytes);
    }
    return units;
}

std::vector<int> longOffsets(int32_t rate)
{
    const AacBandTable* t = aacBandTable(rate);
    std::vector<int> o;
    for (int b = 0; b < t->longCount; ++b)
        o.push_back(t->longStart[b]);
    o.push_back(t->longEnd[t->longCount - 1]);
    return o;
}

std::vector<int> shortOffsets(int32_t rate)
{
    const AacBandTable* t = aacBandTable(rate);
    std::vector<int> o;
    for (int b = 0; b < t->shortCount; ++b)
        o.push_back(t->shortStart[b]);
    o.push_back(t->shortEnd[t->shortCount - 1]);
    return o;
}

}  // namespace aactest
