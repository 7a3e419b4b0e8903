// The handle's SBR frame path: set-ups, staging, and HE-AAC / HE-AAC v2
// streams checked by ffprobe, ffmpeg, faad and measured below the crossover.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <string>
#include <vector>

#include "QM_AudioMeasure.h"
#include "QM_TestSupport.h"
#include "ap_encode_all.h"
#include "ap_internal.h"

namespace {

AP_Encoder* Open(int32_t inputRate, int32_t inputChannels, AP_CoreConfig core, int32_t format = 7,
                 int32_t psAllowed = 1)
{
    AP_Encoder* enc = AP_Open(inputRate, inputChannels, AP_FORMAT_S16, psAllowed);
    if (!enc)
        return nullptr;
    if (AP_SetCoreConfig(enc, &core) != AP_OK) {
        AP_Close(enc);
        return nullptr;
    }
    AP_GeneralParams* g = AP_GetGeneralParams(enc);
    g->outputFormat = format;
    if (AP_SetGeneralParams(enc, g) != AP_OK) {
        AP_Close(enc);
        return nullptr;
    }
    return enc;
}

struct Encoded {
    std::string bytes;
    int32_t units = 0;
    int32_t lastResult = 0;
    int32_t discarded = 0;
};

Encoded EncodeAll(AP_Encoder* enc, const std::vector<int16_t>& pcm, size_t chunk = 1 << 20)
{
    Encoded e;
    e.lastResult = AP_TestEncodeAll(enc, pcm, chunk, [&e](const uint8_t* data, uint32_t size) {
        e.bytes.append(reinterpret_cast<const char*>(data), size);
        ++e.units;
    });
    for (AP_SbrEncoder* s : enc->sbrEncoders)
        if (s)
            e.discarded += s->bitstreamState->discardedPayloads;
    return e;
}

TEST(SbrPath, SetUps)
{
    // Stereo SBR at 44100 Hz.
    AP_Encoder* enc = Open(44100, 2, {44100, 2, 1, 48000, 0, 0});
    ASSERT_NE(enc, nullptr);
    EXPECT_EQ(enc->frameLength, 2048);
    EXPECT_EQ(enc->core->setup.sampleRate, 22050);
    EXPECT_EQ(enc->frame.capacity, 2048);
    EXPECT_EQ(enc->downsampler.active, 1);
    EXPECT_EQ(enc->inputResampler.active, 0);
    EXPECT_EQ(enc->channelConfig.elementCount, 1);
    EXPECT_EQ(enc->channelConfig.elements[0].elementType, AP_ID_CPE);
    EXPECT_EQ(enc->sbrInput[0].channels, 2);
    EXPECT_EQ(enc->downmixMode, 0);
    EXPECT_EQ(enc->configured, 1);
    AP_Close(enc);

    // Parametric stereo: no compensation, the 8192 samples of its path.
    enc = Open(44100, 2, {44100, 4, 1, 32000, 0, 0});
    ASSERT_NE(enc, nullptr);
    EXPECT_EQ(enc->downmixMode, 2);
    EXPECT_EQ(enc->sbrInput[0].channels, 2);
    EXPECT_EQ(enc->sbrInput[0].size, enc->frameLength);  // K = 0
    EXPECT_EQ(AP_GetBandwidthParams(enc)->delayOut, 3200 + enc->downsampler.resampler->delay + 8192);
    EXPECT_EQ(enc->sbrEncoders[0]->freqInfo->stereoMode, 4);
    AP_Close(enc);

    // Six channels: the LFE gets no SBR encoder, no ring, 1000 Hz.
    enc = Open(48000, 6, {48000, 9, 1, 160000, 0, 0});
    ASSERT_NE(enc, nullptr);
    for (int32_t i = 0; i < enc->channelConfig.elementCount; ++i) {
        const bool lfe = enc->channelConfig.elements[i].elementType == AP_ID_LFE;
        EXPECT_EQ(enc->sbrEncoders[i] == nullptr, lfe) << i;
        EXPECT_EQ(enc->sbrInput[i].cells == nullptr, lfe) << i;
        if (lfe)
            EXPECT_EQ(enc->core->setup.bandwidth[i], 1000.0f);
    }
    AP_Close(enc);

    // The default SBR configuration's delay.
    enc = AP_Open(44100, 2, 0, 1);
    ASSERT_NE(enc, nullptr);
    ASSERT_EQ(enc->coreConfig.mode, 1);
    EXPECT_EQ(AP_GetBandwidthParams(enc)->delayOut, 3200 + enc->downsampler.resampler->delay + 578 + 384);
    AP_Close(enc);
}

TEST(SbrPath, StagingTakesOneFrameAtATime)
{
    AP_Encoder* enc = Open(44100, 2, {44100, 2, 1, 48000, 0, 0});
    ASSERT_NE(enc, nullptr);
    std::vector<uint8_t> in(8196, 0);
    std::vector<uint8_t> out(4096);
    uint32_t consumed = 0, produced = static_cast<uint32_t>(out.size());
    // A whole frame: 2048 sample pairs; the first unit may still be held by
    // the core's delay, so a second frame is fed as well.
    EXPECT_EQ(AP_EncodeFrame(enc, in.data(), 8192, &consumed, out.data(), &produced, nullptr, nullptr, 0), AP_OK);
    EXPECT_EQ(consumed, 8192u);
    EXPECT_GT(produced, 0u);
    produced = static_cast<uint32_t>(out.size());
    EXPECT_EQ(AP_EncodeFrame(enc, in.data(), 4096, &consumed, out.data(), &produced, nullptr, nullptr, 0), AP_OK);
    EXPECT_EQ(consumed, 4096u);
    EXPECT_EQ(produced, 0u);
    produced = static_cast<uint32_t>(out.size());
    EXPECT_EQ(AP_EncodeFrame(enc, in.data(), 4096, &consumed, out.data(), &produced, nullptr, nullptr, 0), AP_OK);
    EXPECT_EQ(consumed, 4096u);
    EXPECT_GT(produced, 0u);
    produced = static_cast<uint32_t>(out.size());
    EXPECT_EQ(AP_EncodeFrame(enc, in.data(), 8196, &consumed, out.data(), &produced, nullptr, nullptr, 0), AP_OK);
    EXPECT_EQ(consumed, 8192u);
    EXPECT_GT(produced, 0u);
    AP_Close(enc);
}

std::vector<int16_t> Music(const qmtest::TempDir& dir, double seconds)
{
    const std::string wav = dir.file("music.wav");
    EXPECT_EQ(qmtest::run(qm_test::musicFixtureCommand(wav, seconds) + " 2>&1").exitCode, 0);
    return qm_test::wavSamples(qmtest::readFile(wav));
}

std::string Probe(const std::string& path, const std::string& demux = "")
{
    return qmtest::run("ffprobe -v error " + (demux.empty() ? "" : "-f " + demux + " ") +
                       "-show_entries stream=profile,sample_rate,channels -of default=nw=1 " + path + " 2>&1")
        .out;
}

struct Decoded {
    std::string ffmpegErrors;
    int faadErrors = -1;
    std::vector<int16_t> pcm;
};

Decoded Decode(const qmtest::TempDir& dir, const std::string& path, const std::string& demux = "")
{
    Decoded d;
    const std::string wav = dir.file("decoded.wav");
    d.ffmpegErrors = qmtest::run("ffmpeg -v error -y " + (demux.empty() ? "" : "-f " + demux + " ") + "-i " + path +
                                 " -c:a pcm_s16le " + wav + " 2>&1")
                         .out;
    d.pcm = qm_test::wavSamples(qmtest::readFile(wav));
    if (demux.empty()) {
        const auto r = qmtest::run("faad -o " + dir.file("faad.wav") + " " + path + " 2>&1 | grep -ci error");
        d.faadErrors = std::atoi(r.out.c_str());
    }
    return d;
}

std::vector<float> Channel(const std::vector<int16_t>& pcm, int32_t channels, int32_t c, bool mid = false)
{
    std::vector<float> out;
    for (size_t i = 0; i + static_cast<size_t>(channels) <= pcm.size(); i += static_cast<size_t>(channels))
        out.push_back(mid ? 0.5f * (static_cast<float>(pcm[i]) + static_cast<float>(pcm[i + 1]))
                          : static_cast<float>(pcm[i + static_cast<size_t>(c)]));
    return out;
}

qm_test::SnrResult BelowCrossover(const std::vector<int16_t>& source, const std::vector<int16_t>& decoded,
                                  int32_t channels, bool mid)
{
    std::vector<std::vector<float>> a, b;
    const int32_t n = mid ? 1 : channels;
    for (int32_t c = 0; c < n; ++c) {
        a.push_back(qm_test::lowPass(Channel(source, channels, c, mid), 44100.0, 5000.0));
        b.push_back(qm_test::lowPass(Channel(decoded, channels, c, mid), 44100.0, 5000.0));
    }
    return qm_test::measureChannels(a, b, qm_test::bestLag(a[0], b[0], 16384));
}

std::vector<int16_t> ToMono(const std::vector<int16_t>& stereo)
{
    std::vector<int16_t> m;
    for (size_t i = 0; i + 1 < stereo.size(); i += 2)
        m.push_back(static_cast<int16_t>((stereo[i] + stereo[i + 1]) / 2));
    return m;
}

TEST(SbrPath, MusicDecodesAsHeAacAndHeAacV2)
{
    qmtest::TempDir dir;
    const auto music = Music(dir, 3.0);
    ASSERT_GT(music.size(), 200000u);
    const struct {
        int32_t channels, mode, bitRate;
        const char* profile;
        bool mid;
        double snr, seg;
    } cases[] = {{2, 2, 48000, "HE-AAC", false, 10.0, 7.0},
                 {1, 1, 24000, "HE-AAC", false, 10.0, 7.0},
                 {2, 4, 32000, "HE-AACv2", true, 8.0, 5.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile + std::string(" ") + std::to_string(c.bitRate));
        const auto pcm = c.channels == 2 ? music : ToMono(music);
        AP_Encoder* enc = Open(44100, c.channels, {44100, c.mode, 1, c.bitRate, 0, 0});
        ASSERT_NE(enc, nullptr);
        const Encoded e = EncodeAll(enc, pcm, 5000);
        AP_Close(enc);
        ASSERT_EQ(e.lastResult, AP_END_OF_STREAM);
        EXPECT_EQ(e.discarded, 0);
        const std::string path = dir.file("s.aac");
        qmtest::writeFile(path, e.bytes);
        const std::string probe = Probe(path);
        // Both decoders open a mono stream with implicit SBR signalling as a
        // possible parametric-stereo stream (two output channels, reported as
        // HE-AACv2 by ffprobe); the mono content is checked on channel 0.
        if (c.mode == 1)
            EXPECT_NE(probe.find("profile=HE-AAC"), std::string::npos) << probe;
        else
            EXPECT_NE(probe.find(std::string("profile=") + c.profile + "\n"), std::string::npos) << probe;
        EXPECT_NE(probe.find("sample_rate=44100"), std::string::npos) << probe;
        if (c.mode != 1)
            EXPECT_NE(probe.find("channels=2"), std::string::npos) << probe;
        const Decoded d = Decode(dir, path);
        EXPECT_EQ(d.ffmpegErrors, "");
        EXPECT_EQ(d.faadErrors, 0);
        const int32_t decodedChannels = probe.find("channels=2") != std::string::npos ? 2 : 1;
        std::vector<int16_t> decoded = d.pcm;
        if (c.mode == 1 && decodedChannels == 2) {
            decoded.clear();
            for (size_t i = 0; i < d.pcm.size(); i += 2)
                decoded.push_back(d.pcm[i]);
        }
        const auto r = BelowCrossover(pcm, decoded, c.mode == 1 ? 1 : 2, c.mid);
        EXPECT_GE(r.snr, c.snr);
        EXPECT_GE(r.segSnr, c.seg);
    }
}

double Energy(const std::vector<float>& x, double lowHz, double highHz)
{
    const size_t n = qm_test::nextPowerOfTwo(x.size());
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < x.size(); ++i)
        a[i] = x[i];
    qm_test::fftInPlace(a, false);
    double e = 0.0;
    for (size_t k = static_cast<size_t>(lowHz / 44100.0 * n); k <= static_cast<size_t>(highHz / 44100.0 * n); ++k)
        e += std::norm(a[k]);
    return e;
}

TEST(SbrPath, HighBandEnergyAndParametricStereoImage)
{
    qmtest::TempDir dir;
    const size_t frames = 3 * 44100;
    // 1 kHz + 10 kHz: the 10 kHz tone lies above the 7924.2 Hz crossover and
    // travels as SBR only.
    {
        std::vector<int16_t> pcm(frames * 2);
        for (size_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / 44100.0;
            const auto v = static_cast<int16_t>(8000.0 * std::sin(2 * M_PI * 1000 * t) + 4000.0 * std::sin(2 * M_PI * 10000 * t));
            pcm[2 * i] = pcm[2 * i + 1] = v;
        }
        AP_Encoder* enc = Open(44100, 2, {44100, 2, 1, 48000, 0, 0});
        ASSERT_NE(enc, nullptr);
        EXPECT_FLOAT_EQ(enc->sbrEncoders[0]->freqInfo->crossoverHz, 7924.21875f);
        const Encoded e = EncodeAll(enc, pcm);
        AP_Close(enc);
        const std::string path = dir.file("tones.aac");
        qmtest::writeFile(path, e.bytes);
        const Decoded d = Decode(dir, path);
        const double in = Energy(Channel(pcm, 2, 0), 9000, 11000);
        const double out = Energy(Channel(d.pcm, 2, 0), 9000, 11000);
        const double db = 10.0 * std::log10(out / in);
        EXPECT_LT(std::fabs(db), 6.0) << db;
    }
    // Parametric stereo keeps the image: a left-only tone stays left, equal
    // channels stay equal.
    for (const bool leftOnly : {true, false}) {
        std::vector<int16_t> pcm(frames * 2);
        for (size_t i = 0; i < frames; ++i) {
            const auto v = static_cast<int16_t>(10000.0 * std::sin(2 * M_PI * 700 * static_cast<double>(i) / 44100.0));
            pcm[2 * i] = v;
            pcm[2 * i + 1] = leftOnly ? 0 : v;
        }
        AP_Encoder* enc = Open(44100, 2, {44100, 4, 1, 32000, 0, 0});
        ASSERT_NE(enc, nullptr);
        const Encoded e = EncodeAll(enc, pcm);
        AP_Close(enc);
        const std::string path = dir.file("ps.aac");
        qmtest::writeFile(path, e.bytes);
        const Decoded d = Decode(dir, path);
        const auto l = Channel(d.pcm, 2, 0);
        const auto r = Channel(d.pcm, 2, 1);
        double el = 0.0, er = 0.0, ed = 0.0;
        for (size_t i = 44100; i < l.size() && i < r.size(); ++i) {
            el += static_cast<double>(l[i]) * l[i];
            er += static_cast<double>(r[i]) * r[i];
            ed += (static_cast<double>(l[i]) - r[i]) * (static_cast<double>(l[i]) - r[i]);
        }
        if (leftOnly)
            EXPECT_GE(10.0 * std::log10(el / er), 10.0);
        else
            EXPECT_GE(10.0 * std::log10(el / ed), 20.0);
    }
}

TEST(SbrPath, FramingsCrcAndSixChannels)
{
    qmtest::TempDir dir;
    const auto music = Music(dir, 2.0);
    {
        AP_Encoder* enc = Open(44100, 2, {44100, 2, 1, 48000, 0, 0}, 3);
        ASSERT_NE(enc, nullptr);
        AP_GeneralParams* g = AP_GetGeneralParams(enc);
        g->sbrSignalling = 2;
        ASSERT_EQ(AP_SetGeneralParams(enc, g), AP_OK);
        const Encoded e = EncodeAll(enc, music, 5000);
        AP_Close(enc);
        const std::string path = dir.file("s.loas");
        qmtest::writeFile(path, e.bytes);
        EXPECT_NE(Probe(path, "loas").find("profile=HE-AAC\n"), std::string::npos);
        EXPECT_EQ(Decode(dir, path, "loas").ffmpegErrors, "");
    }
    for (const int32_t variant : {0, 1}) {
        AP_Encoder* enc = Open(44100, 2, {44100, 2, 1, 48000, 0, 0}, 0);
        ASSERT_NE(enc, nullptr);
        AP_GeneralParams* g = AP_GetGeneralParams(enc);
        if (variant == 0)
            g->sbrCrc = 1;
        else
            g->adtsProtection = 1;  // forces the SBR CRC too
        ASSERT_EQ(AP_SetGeneralParams(enc, g), AP_OK);
        EXPECT_EQ(enc->sbrEncoders[0]->bitstreamState->crcOn, 1);
        const Encoded e = EncodeAll(enc, music, 5000);
        AP_Close(enc);
        const std::string path = dir.file("crc.aac");
        qmtest::writeFile(path, e.bytes);
        const Decoded d = Decode(dir, path);
        EXPECT_EQ(d.ffmpegErrors, "") << variant;
        EXPECT_EQ(d.faadErrors, 0) << variant;
        EXPECT_GT(d.pcm.size(), music.size() / 2);
    }
    {
        std::vector<int16_t> six;
        for (size_t i = 0; i + 1 < music.size() && six.size() < 6 * 48000; i += 2)
            for (int c = 0; c < 6; ++c)
                six.push_back(music[i + static_cast<size_t>(c & 1)]);
        AP_Encoder* enc = Open(48000, 6, {48000, 9, 1, 160000, 0, 0});
        ASSERT_NE(enc, nullptr);
        const Encoded e = EncodeAll(enc, six, 6000);
        AP_Close(enc);
        EXPECT_EQ(e.lastResult, AP_END_OF_STREAM);
        const std::string path = dir.file("six.aac");
        qmtest::writeFile(path, e.bytes);
        EXPECT_NE(Probe(path).find("channels=6"), std::string::npos) << Probe(path);
        EXPECT_EQ(Decode(dir, path).ffmpegErrors, "");
    }
}

TEST(SbrPath, NoiseCodesEveryFrameWithinTheLimits)
{
    const size_t frames = 10 * 44100;
    uint32_t seed = 5;
    std::vector<int16_t> stereo(frames * 2);
    for (int16_t& v : stereo) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<int16_t>(static_cast<int32_t>(seed >> 16) - 32768);
    }
    const struct {
        int32_t channels, mode, bitRate;
    } cases[] = {{2, 2, 48000}, {1, 1, 24000}, {2, 4, 32000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const auto pcm = c.channels == 2 ? stereo : ToMono(stereo);
        AP_Encoder* enc = Open(44100, c.channels, {44100, c.mode, 1, c.bitRate, 0, 0});
        ASSERT_NE(enc, nullptr);
        const Encoded e = EncodeAll(enc, pcm);
        AP_Close(enc);
        EXPECT_EQ(e.lastResult, AP_END_OF_STREAM);
        EXPECT_EQ(e.discarded, 0);
        EXPECT_GE(e.units, static_cast<int32_t>(frames / 2048));
    }
}

}  // namespace
