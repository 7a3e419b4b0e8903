// The AAC core and the handle's plain-AAC frame path: set-up checks and
// write-backs, input staging, flushing, and streams decoded by ffmpeg and
// faad in every framing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "QM_AudioMeasure.h"
#include "QM_TestSupport.h"
#include "ap_encode_all.h"
#include "ap_internal.h"
#include "bit_reader.h"

namespace {

AP_CoreSetup PlainSetup(int32_t rate, int32_t bitRate, int32_t channels, int32_t format)
{
    AP_CoreSetup s{};
    s.sampleRate = rate;
    s.bitRate = bitRate;
    s.channelCount = channels;
    s.bandwidthCount = 1;
    s.outputFormat = format;
    s.tnsOption = 1;
    s.scfSearch = 1;
    return s;
}

TEST(AacCore, OpenRefusesWhatTheElementsCannotCarry)
{
    const struct {
        int32_t rate, bitRate, channels, result;
    } cases[] = {
        {96000, 15937, 1, 1}, {96000, 15938, 1, 0}, {8000, 7999, 1, 1},  {48000, 160001, 1, 1},
        {8000, 48000, 1, 0},   {8000, 48001, 1, 1}, {22000, 64000, 1, 1}, {48000, 128000, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " " << c.bitRate);
        AP_ChannelConfig config{};
        AP_BuildElementList(&config, c.channels == 1 ? 1 : 2, c.bitRate, 0);
        AP_AacCore* core = nullptr;
        EXPECT_EQ(AP_AacCoreOpen(&core, nullptr, PlainSetup(c.rate, c.bitRate, c.channels, 0), &config), c.result);
        EXPECT_EQ(core != nullptr, c.result == 0);
        if (core) {
            AP_CoreInfo info{};
            EXPECT_EQ(AP_AacCoreGetInfo(core, &info), 0);
            EXPECT_EQ(info.delay, 1600);
            EXPECT_EQ(info.maxFrameBits, config.fullChannelCount * 6144);
            EXPECT_GT(info.bandwidth, 0.0f);
            EXPECT_EQ(AP_AacCoreGetInfo(core, nullptr), 1);
        }
        AP_AacCoreClose(core);
    }
}

struct Encoded {
    std::vector<std::vector<uint8_t>> units;
    int32_t lastResult = 0;
};

std::vector<int16_t> Sine(int32_t rate, int32_t channels, double seconds, double hz, double amplitude)
{
    const size_t frames = static_cast<size_t>(seconds * rate);
    std::vector<int16_t> pcm(frames * static_cast<size_t>(channels));
    for (size_t i = 0; i < frames; ++i)
        for (int32_t c = 0; c < channels; ++c)
            pcm[i * channels + c] = static_cast<int16_t>(amplitude * 32767.0 * std::sin(2.0 * M_PI * hz * i / rate));
    return pcm;
}

std::vector<int16_t> Noise(size_t samples, uint32_t seed)
{
    std::vector<int16_t> pcm(samples);
    for (auto& s : pcm) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<int16_t>(static_cast<int32_t>(seed) >> 17);
    }
    return pcm;
}

// Feeds the PCM in calls of `chunk` bytes, then flushes.
Encoded EncodeAll(AP_Encoder* enc, const std::vector<int16_t>& pcm, size_t chunk = 1 << 20)
{
    Encoded e;
    e.lastResult = AP_TestEncodeAll(enc, pcm, chunk, [&e](const uint8_t* data, uint32_t size) {
        e.units.emplace_back(data, data + size);
    });
    return e;
}

AP_Encoder* OpenPlain(int32_t inputRate, int32_t inputChannels, AP_CoreConfig core, int32_t format,
                      int32_t crc = 0)
{
    AP_Encoder* enc = AP_Open(inputRate, inputChannels, AP_FORMAT_S16, 0);
    if (!enc)
        return nullptr;
    if (AP_SetCoreConfig(enc, &core) != AP_OK) {
        AP_Close(enc);
        return nullptr;
    }
    AP_GeneralParams* g = AP_GetGeneralParams(enc);
    g->outputFormat = format;
    g->adtsProtection = crc;
    if (AP_SetGeneralParams(enc, g) != AP_OK) {
        AP_Close(enc);
        return nullptr;
    }
    return enc;
}

std::string Join(const Encoded& e)
{
    std::string s;
    for (const auto& u : e.units)
        s.append(u.begin(), u.end());
    return s;
}

TEST(PlainAac, SetUpWriteBacks)
{
    // 48000 Hz stereo in, mono core at 32000 Hz: averaged, resampled.
    AP_Encoder* enc = OpenPlain(48000, 2, {32000, 1, 2, 48000, 0, 0}, 0);
    ASSERT_NE(enc, nullptr);
    EXPECT_EQ(enc->downmixMode, 1);
    EXPECT_TRUE(enc->inputResampler.active);
    EXPECT_EQ(enc->inputResampler.resampler->channelCount, 1);
    EXPECT_EQ(enc->inputResampler.resampler->outputCount, 1024);
    EXPECT_EQ(enc->bytesToFill, 2 * 2 * enc->inputResampler.block.capacity);
    EXPECT_EQ(AP_GetGeneralParams(enc)->sbrSignalling, 0);
    EXPECT_GT(AP_GetBandwidthParams(enc)->delayOut, 1600);
    AP_Close(enc);

    // LOAS keeps the configuration in band.
    enc = OpenPlain(44100, 2, {44100, 2, 2, 128000, 0, 0}, 3);
    ASSERT_NE(enc, nullptr);
    EXPECT_EQ(AP_GetGeneralParams(enc)->latmConfigInBand, 1);
    AP_BandwidthParams* bw = AP_GetBandwidthParams(enc);
    bw->bandwidthMode = 1;
    ASSERT_EQ(AP_SetBandwidthParams(enc, bw), AP_OK);
    EXPECT_EQ(bw->delayOut, 1600);
    EXPECT_EQ(bw->bandwidthOut, 16000.0f);
    AP_Close(enc);

    // Mono 44100 Hz, bandwidth mode 2: the previous core bandwidth decides
    // whether the input resampler low-passes at equal rates.
    enc = OpenPlain(44100, 1, {44100, 1, 2, 24000, 0, 0}, 0);
    ASSERT_NE(enc, nullptr);
    for (float previous : {11000.0f, 16000.0f}) {
        enc->coreBandwidth = previous;
        bw = AP_GetBandwidthParams(enc);
        bw->bandwidthMode = 2;
        ASSERT_EQ(AP_SetBandwidthParams(enc, bw), AP_OK);
        EXPECT_EQ(enc->inputResampler.active, previous <= 15000.0f ? 1 : 0) << previous;
    }
    AP_Close(enc);
}

TEST(PlainAac, StagingConvertsAndAverages)
{
    AP_SampleBlock block{};
    std::vector<float> cells(8);
    block.samples = cells.data();
    block.capacity = 8;
    int32_t fill = 0, consumed = 0, needed = 0;
    const int16_t s16[2] = {-32768, 32767};
    AP_StageInput(reinterpret_cast<const uint8_t*>(s16), 1, 4, &block, &fill, AP_FORMAT_S16, &consumed, &needed, 0);
    EXPECT_EQ(cells[0], -1.0f);
    EXPECT_EQ(consumed, 4);
    EXPECT_EQ(needed, 12);
    const uint8_t s24[3] = {0xFF, 0xFF, 0x7F};
    AP_StageInput(s24, 1, 3, &block, &fill, AP_FORMAT_S24, &consumed, &needed, 0);
    EXPECT_EQ(cells[2], 1.0f - std::ldexp(1.0f, -23));
    const int16_t pair[2] = {1000, 3000};
    AP_StageInput(reinterpret_cast<const uint8_t*>(pair), 2, 4, &block, &fill, AP_FORMAT_S16, &consumed, &needed, 1);
    EXPECT_EQ(cells[3], 2000.0f / 32768.0f);
    EXPECT_EQ(block.channels, 1);

    AP_Encoder* enc = OpenPlain(44100, 2, {44100, 2, 2, 128000, 0, 0}, 0);
    ASSERT_NE(enc, nullptr);
    std::vector<uint8_t> in(4100, 0), out(16384);
    uint32_t used = 0, produced = 16384;
    EXPECT_EQ(AP_EncodeFrame(enc, in.data(), 6, &used, out.data(), &produced, nullptr, nullptr, 0), AP_ERR_FAILED);
    produced = 16384;
    EXPECT_EQ(AP_EncodeFrame(enc, in.data(), 4100, &used, out.data(), &produced, nullptr, nullptr, 0), AP_OK);
    EXPECT_EQ(used, 4096u);  // one frame of 1024 pairs
    EXPECT_GT(produced, 0u);
    produced = 16384;
    EXPECT_EQ(AP_EncodeFrame(enc, in.data(), 2048, &used, out.data(), &produced, nullptr, nullptr, 0), AP_OK);
    EXPECT_EQ(produced, 0u);
    // Capacity 10 cannot hold the access unit: the frame fails, and the next
    // frame is whole and decodable.
    produced = 10;
    EXPECT_EQ(AP_EncodeFrame(enc, in.data(), 2048, &used, out.data(), &produced, nullptr, nullptr, 0), AP_ERR_FAILED);
    produced = 16384;
    EXPECT_EQ(AP_EncodeFrame(enc, in.data(), 4096, &used, out.data(), &produced, nullptr, nullptr, 0), AP_OK);
    ASSERT_GT(produced, 7u);
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[1] & 0xF0, 0xF0);
    EXPECT_EQ(((out[3] & 3) << 11) | (out[4] << 3) | (out[5] >> 5), static_cast<int>(produced));
    AP_Close(enc);
}

TEST(PlainAac, FlushFeedsTheDelay)
{
    AP_Encoder* enc = OpenPlain(44100, 2, {44100, 2, 2, 96000, 0, 0}, 0);
    ASSERT_NE(enc, nullptr);
    EXPECT_EQ(enc->flushBytes, 2 * enc->delay * 2);
    std::vector<uint8_t> in(4096, 0), out(16384);
    uint32_t used = 0, produced = 16384;
    ASSERT_EQ(AP_EncodeFrame(enc, in.data(), 1000, &used, out.data(), &produced, nullptr, nullptr, 0), AP_OK);
    int32_t fed = 0;
    int32_t result = AP_OK;
    int calls = 0;
    for (; calls < 20 && result == AP_OK; ++calls) {
        const int32_t before = enc->flushRemaining;
        produced = 16384;
        result = AP_EncodeFrame(enc, calls == 0 ? nullptr : in.data(), calls == 0 ? 0 : 4096, &used, out.data(),
                                &produced, nullptr, nullptr, 0);
        EXPECT_EQ(used, 0u);  // input is ignored while flushing
        EXPECT_EQ(enc->flushing, 1);
        fed += before - enc->flushRemaining;
        if (result == AP_END_OF_STREAM) {
            EXPECT_GT(produced, 0u);  // the last access unit comes with the end
        }
    }
    EXPECT_EQ(result, AP_END_OF_STREAM);
    EXPECT_EQ(fed, enc->flushBytes);
    produced = 16384;
    EXPECT_EQ(AP_EncodeFrame(enc, nullptr, 0, &used, out.data(), &produced, nullptr, nullptr, 0), AP_END_OF_STREAM);
    EXPECT_EQ(produced, 0u);
    AP_Close(enc);
}

// Noise at the hardest rates: every frame codes, the writer's counts agree
// with the rate loop's (a miscount fails the frame) and the reservoir fill
// stays within [0, maxFrameBits].
TEST(PlainAac, NoiseAtEveryRate)
{
    const struct {
        int32_t channels, bitRate, rate;
    } cases[] = {{1, 8000, 8000},   {1, 32000, 32000},  {1, 128000, 44100}, {1, 160000, 48000},
                 {2, 64000, 32000}, {2, 128000, 44100}, {2, 320000, 48000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " " << c.bitRate << " " << c.rate);
        AP_Encoder* enc = OpenPlain(48000, c.channels, {c.rate, c.channels, 2, c.bitRate, 0, 0}, 0);
        ASSERT_NE(enc, nullptr);
        const auto pcm = Noise(static_cast<size_t>(48000 * 4 * c.channels), 5);
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
        size_t offset = 0;
        std::vector<uint8_t> out(16384);
        const AP_BitReservoir* r = enc->core->reservoir;
        int frames = 0;
        while (offset < pcm.size() * 2) {
            uint32_t used = 0, produced = 16384;
            ASSERT_EQ(AP_EncodeFrame(enc, bytes + offset, static_cast<uint32_t>(pcm.size() * 2 - offset), &used,
                                     out.data(), &produced, nullptr, nullptr, 0),
                      AP_OK)
                << "frame " << frames;
            offset += used;
            if (produced) {
                ++frames;
                ASSERT_GE(r->fill, 0);
                ASSERT_LE(r->fill, r->maxFrameBits);
            }
        }
        EXPECT_GE(frames, 4 * c.rate / 1024 - 2);
        AP_Close(enc);
    }
}

struct Decoded {
    std::string errors;
    qm_test::SnrResult snr;
};

// Writes the stream, decodes it with ffmpeg (format given) and measures it
// against the source sine.
Decoded DecodeAndMeasure(const qmtest::TempDir& dir, const std::string& stream, const char* ext, const char* demux,
                         const std::vector<int16_t>& source, int channels)
{
    Decoded d;
    const std::string path = dir.file(std::string("s.") + ext);
    qmtest::writeFile(path, stream);
    const std::string wav = dir.file("d.wav");
    d.errors = qmtest::run(std::string("ffmpeg -v error -y ") + (demux ? std::string("-f ") + demux + " " : "") +
                           "-i " + path + " -c:a pcm_s16le " + wav + " 2>&1")
                   .out;
    const auto decoded = qm_test::wavSamples(qmtest::readFile(wav));
    std::vector<std::vector<float>> a(1), b(1);
    for (size_t i = 0; i < source.size(); i += static_cast<size_t>(channels))
        a[0].push_back(source[i]);
    for (size_t i = 0; i < decoded.size(); i += static_cast<size_t>(channels))
        b[0].push_back(decoded[i]);
    d.snr = qm_test::measureChannels(a, b, qm_test::bestLag(a[0], b[0], 16384));
    return d;
}

TEST(PlainAac, FramingsDecode)
{
    qmtest::TempDir dir;
    const auto pcm = Sine(44100, 2, 2.0, 1000.0, 0.5);
    const struct {
        int32_t format, crc;
        const char* ext;
        const char* demux;
    } cases[] = {{0, 0, "aac", "aac"}, {0, 1, "aac", "aac"}, {7, 0, "aac", "aac"}, {3, 0, "loas", "loas"},
                 {1, 0, "adif", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " crc " << c.crc);
        AP_Encoder* enc = OpenPlain(44100, 2, {44100, 2, 2, 128000, 0, 0}, c.format, c.crc);
        ASSERT_NE(enc, nullptr);
        const Encoded e = EncodeAll(enc, pcm, 3000);
        AP_Close(enc);
        ASSERT_EQ(e.lastResult, AP_END_OF_STREAM);
        const std::string stream = Join(e);
        if (c.format == 1) {
            EXPECT_EQ(stream.substr(0, 4), "ADIF");
            EXPECT_EQ(std::string(e.units[1].begin(), e.units[1].begin() + 4).find("ADIF"), std::string::npos);
            const std::string path = dir.file("s.adif");
            qmtest::writeFile(path, stream);
            const auto r = qmtest::run("faad -o " + dir.file("f.wav") + " " + path + " 2>&1");
            EXPECT_EQ(r.exitCode, 0) << r.out;
            EXPECT_EQ(r.out.find("rror"), std::string::npos) << r.out;
            continue;
        }
        if (c.format == 0 || c.format == 7) {
            EXPECT_EQ((static_cast<uint8_t>(stream[1]) >> 3) & 1, c.format == 0 ? 1 : 0);  // ID
            EXPECT_EQ(static_cast<uint8_t>(stream[1]) & 1, c.crc ? 0 : 1);              // protection_absent
            const std::string path = dir.file("f.aac");
            qmtest::writeFile(path, stream);
            const auto r = qmtest::run("faad -o " + dir.file("f.wav") + " " + path + " 2>&1");
            EXPECT_EQ(r.out.find("rror"), std::string::npos) << r.out;
        }
        const Decoded d = DecodeAndMeasure(dir, stream, c.ext, c.demux, pcm, 2);
        EXPECT_EQ(d.errors, "");
        EXPECT_GE(d.snr.snr, 20.0);
        if (c.format == 0 && !c.crc) {
            const double expected = 128000.0 / 8.0 * 2.0;
            EXPECT_NEAR(static_cast<double>(stream.size()), expected, 0.1 * expected);
        }
    }
}

// Raw access units: one byte-aligned raw_data_block per call ending in
// ID_END; wrapped in ADTS headers by the test, ffmpeg decodes them.
TEST(PlainAac, RawAccessUnitsWrapInAdts)
{
    AP_Encoder* enc = OpenPlain(44100, 1, {44100, 1, 2, 64000, 0, 0}, 4);
    ASSERT_NE(enc, nullptr);
    const auto pcm = Sine(44100, 1, 1.0, 1000.0, 0.5);
    const Encoded e = EncodeAll(enc, pcm);
    AP_Close(enc);
    ASSERT_EQ(e.lastResult, AP_END_OF_STREAM);
    std::string stream;
    for (const auto& u : e.units) {
        const size_t len = u.size() + 7;
        const uint8_t h[7] = {0xFF, 0xF1, static_cast<uint8_t>((1 << 6) | (4 << 2)), static_cast<uint8_t>((1 << 6) | (len >> 11)),
                              static_cast<uint8_t>(len >> 3), static_cast<uint8_t>(((len & 7) << 5) | 0x1F), 0xFC};
        stream.append(reinterpret_cast<const char*>(h), 7);
        stream.append(u.begin(), u.end());
    }
    qmtest::TempDir dir;
    const Decoded d = DecodeAndMeasure(dir, stream, "aac", "aac", pcm, 1);
    EXPECT_EQ(d.errors, "");
    EXPECT_GE(d.snr.snr, 20.0);
}

// LATM (format 2): the StreamMuxConfig goes out on schedule (first frame
// included), so the stream wrapped in the LOAS sync layer decodes.
TEST(PlainAac, LatmCarriesItsConfiguration)
{
    AP_Encoder* enc = OpenPlain(48000, 2, {48000, 2, 2, 96000, 0, 0}, 2);
    ASSERT_NE(enc, nullptr);
    AP_GeneralParams* g = AP_GetGeneralParams(enc);
    g->latmConfigInBand = 1;
    ASSERT_EQ(AP_SetGeneralParams(enc, g), AP_OK);
    const auto pcm = Sine(48000, 2, 1.0, 1000.0, 0.5);
    const Encoded e = EncodeAll(enc, pcm);
    AP_Close(enc);
    ASSERT_EQ(e.lastResult, AP_END_OF_STREAM);
    ASSERT_FALSE(e.units.empty());
    EXPECT_EQ(e.units[0][0] & 0x80, 0);  // useSameStreamMux 0: the first frame carries the configuration
    std::string stream;
    for (const auto& u : e.units) {
        const size_t len = u.size();
        stream += static_cast<char>(0x56);
        stream += static_cast<char>(0xE0 | (len >> 8));
        stream += static_cast<char>(len & 0xFF);
        stream.append(u.begin(), u.end());
    }
    qmtest::TempDir dir;
    const Decoded d = DecodeAndMeasure(dir, stream, "loas", "loas", pcm, 2);
    EXPECT_EQ(d.errors, "");
    EXPECT_GE(d.snr.snr, 20.0);
}

}  // namespace
