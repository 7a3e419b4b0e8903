// The own HE-AAC coder: parameter checks and set-up, the decoder-specific
// info, the SBR header and band tables, QMF energies against the direct
// double-precision form, envelope values, and every payload read back by the
// test-side SBR reader out of the core's fill element.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "AudioCoder.h"
#include "AudioCoderSeam.h"
#include "SbrCoder.h"
#include "aac_block_reader.h"
#include "aac_test_support.h"
#include "ap_internal.h"
#include "sbr_payload_reader.h"
#include "vz_audio.h"

namespace {

std::vector<uint8_t> flushed(AudioBitWriter& w, const uint32_t* words)
{
    const int bytes = w.flush();
    const auto* p = reinterpret_cast<const uint8_t*>(words);
    return std::vector<uint8_t>(p, p + bytes);
}

std::string bitString(const std::vector<uint8_t>& bytes, int bits)
{
    std::string s;
    for (int i = 0; i < bits; ++i)
        s += ((bytes[static_cast<size_t>(i / 8)] >> (7 - i % 8)) & 1) ? '1' : '0';
    return s;
}

std::vector<int32_t> list(const int32_t* values, int count)
{
    return std::vector<int32_t>(values, values + count);
}

// Interleaved pseudo-random noise in the 16-bit range.
std::vector<float> noise(int channels, size_t frames, float amplitude, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-amplitude, amplitude);
    std::vector<float> pcm(frames * SbrCoder::kFrame * static_cast<size_t>(channels));
    for (float& v : pcm)
        v = d(gen);
    return pcm;
}

// ---- checks and set-up ----

TEST(SbrCoderSetup, RefusesOtherRatesAndBitRates)
{
    const struct {
        int32_t rate, channels, bitRate;
        const char* message;
    } cases[] = {
        {32000, 2, 48000, "SBR : 44.1 and 48 kHz support only!"},
        {44100, 1, 32000, "SBR: 24 kbit/s mono or 48 kbit/s stereo only supported !"},
        {44100, 2, 24000, "SBR: 24 kbit/s mono or 48 kbit/s stereo only supported !"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        SbrCoder coder;
        AudioCoderParams p = aactest::params(c.rate, c.channels, c.bitRate);
        p.aac.useSbr = 1;
        const size_t logged = aactest::logText().size();
        EXPECT_EQ(coder.init(p), 9);
        EXPECT_NE(aactest::logText().find(c.message, logged), std::string::npos);

        VZ_AudioConfig config{};
        config.sampleRate = c.rate;
        config.channels = static_cast<uint8_t>(c.channels);
        config.bitsPerSample = 16;
        config.bitRate = c.bitRate;
        config.frameSize = 1024;
        config.codecFamily = VZ_FAMILY_AAC;
        config.useSbr = 1;
        config.aacPeakFactor = 2.0f;
        config.bandwidth = -1.0f;
        VZ_Handle handle = nullptr;
        ASSERT_EQ(VZ_create(&handle), 0);
        EXPECT_EQ(VZ_configure(handle, &config), 5);
        VZ_destroy(&handle);
    }
}

TEST(SbrCoderSetup, CoreRateDecoderInfoAndStreamDescription)
{
    const struct {
        int32_t rate, channels, bitRate;
        std::vector<uint8_t> dsi;
    } cases[] = {
        {44100, 2, 48000, {0x2B, 0x92, 0x08, 0x00}},
        {48000, 1, 24000, {0x2B, 0x09, 0x88, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        SbrCoder coder;
        AudioCoderParams p = aactest::params(c.rate, c.channels, c.bitRate);
        p.aac.useSbr = 1;
        ASSERT_EQ(coder.init(p), 0);
        // The caller's record keeps the input rate; frames are 2048 samples.
        EXPECT_EQ(p.sampleRate, c.rate);
        EXPECT_EQ(p.frameSize, 2048);
        EXPECT_EQ(coder.parameters().sampleRate, c.rate / 2);
        EXPECT_EQ(coder.parameters().bitRate, c.bitRate);
        EXPECT_EQ(coder.parameters().frameSize, 1024);

        uint32_t words[4] = {};
        AudioBitWriter w(words);
        ASSERT_EQ(coder.writeDSI(w), 0);
        EXPECT_EQ(w.bitCount(), 25);
        EXPECT_EQ(flushed(w, words), c.dsi);

        // Through the factory: the time scale is the input rate and units
        // advance by 2048, every one whole bytes.
        AudioCoder front;
        AudioCoderParams fp = aactest::params(c.rate, c.channels, c.bitRate);
        fp.aac.useSbr = 1;
        ASSERT_EQ(front.createCoder(kAudioCoderAac, fp), 0);
        EXPECT_EQ(fp.frameSize, 2048);
        ENC_DecoderConfigInfo info{};
        ASSERT_EQ(front.getDecoderConfig(&info), 0);
        EXPECT_EQ(info.objectTypeIndication, 64u);
        EXPECT_EQ(info.bufferSizeDB, static_cast<uint32_t>(c.channels) * 768u);
        EXPECT_EQ(info.timeScale, static_cast<uint32_t>(c.rate));
        EXPECT_EQ(std::vector<uint8_t>(info.decoderSpecificInfo,
                                       info.decoderSpecificInfo + info.decoderSpecificInfoLength),
                  c.dsi);
        front.freeDecoderConfig(&info);
        const std::vector<float> pcm = noise(c.channels, 4, 3000.0f, 3);
        std::vector<uint8_t> out(2048u * 2u * 4u);
        for (int u = 0; u < 4; ++u) {
            VZ_OutputUnit unit{};
            unit.data = out.data();
            ASSERT_EQ(front.encode(pcm.data() + static_cast<size_t>(u) * 2048u * static_cast<size_t>(c.channels),
                                   &unit),
                      0);
            EXPECT_EQ(unit.decodingTime, 2048 * u);
            EXPECT_EQ(unit.compositionTime, 2048 * u);
            EXPECT_GT(unit.size, 0);
            const ReadBlock blk = ReadRawDataBlock(std::vector<uint8_t>(out.begin(), out.begin() + unit.size),
                                                   aactest::longOffsets(c.rate / 2),
                                                   aactest::shortOffsets(c.rate / 2));
            ASSERT_TRUE(blk.ok);
            EXPECT_EQ((blk.bits + 7) / 8, static_cast<size_t>(unit.size));
        }
    }
}

TEST(SbrCoderSetup, FactoryMakesTheSbrCoderAndDsiRefusesThreeChannels)
{
    std::unique_ptr<AudioCoderBase> made(VZ_newAacCoder(true));
    ASSERT_NE(dynamic_cast<SbrCoder*>(made.get()), nullptr);
    std::unique_ptr<AudioCoderBase> plain(VZ_newAacCoder(false));
    EXPECT_EQ(dynamic_cast<SbrCoder*>(plain.get()), nullptr);

    SbrCoder coder;
    AudioCoderParams p = aactest::params(44100, 2, 48000);
    p.aac.useSbr = 1;
    ASSERT_EQ(coder.init(p), 0);
    p.channels = 3;
    ASSERT_EQ(coder.reconfigure(p), 0);
    EXPECT_EQ(coder.parameters().sampleRate, 22050);  // the core's copy is halved again
    uint32_t words[4] = {};
    AudioBitWriter w(words);
    const size_t logged = aactest::logText().size();
    EXPECT_EQ(coder.writeDSI(w), 9);
    EXPECT_NE(aactest::logText().find("AAC::writeDSI received 3 channel(s).", logged), std::string::npos);
}

// ---- header and tables ----

TEST(SbrConfigTables, StartStopTablesAndHeaderPerRate)
{
    const struct {
        int32_t rate;
        int32_t startFreq, k0, stopFreq, k2;
        std::vector<int32_t> master, low, noise, stopCandidates;
        int32_t stopLimit;
        const char* header;
    } cases[] = {
        {44100, 13, 25, 10, 51,
         {25, 26, 27, 29, 31, 33, 35, 37, 39, 41, 43, 45, 47, 49, 51},
         {25, 27, 31, 35, 39, 43, 47, 51},
         {25, 35, 51},
         {23, 25, 27, 29, 31, 34, 37, 40, 43, 47, 51, 55, 59, 64, 50, 75},
         52,
         "111011010000001000110"},
        {48000, 12, 22, 9, 45,
         {22, 23, 25, 27, 29, 31, 33, 35, 37, 39, 41, 43, 45},
         {22, 25, 29, 33, 37, 41, 45},
         {22, 33, 45},
         {21, 23, 25, 27, 29, 32, 35, 38, 41, 45, 49, 54, 59, 64, 44, 66},
         48,
         "111001001000001000110"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        const SbrStartStop s = SbrConfig::selectStartStop(c.rate);
        EXPECT_EQ(list(s.stopCandidates, 16), c.stopCandidates);
        EXPECT_EQ(s.stopLimit, c.stopLimit);

        SbrConfig config;
        ASSERT_EQ(config.setup(c.rate / 2), 0);
        EXPECT_EQ(config.header().startFreq, c.startFreq);
        EXPECT_EQ(config.k0(), c.k0);
        EXPECT_EQ(config.header().stopFreq, c.stopFreq);
        EXPECT_EQ(config.k2(), c.k2);
        EXPECT_EQ(config.kx(), c.k0);
        EXPECT_EQ(list(config.masterTable(), config.masterBandCount() + 1), c.master);
        EXPECT_EQ(list(config.highTable(), config.highBandCount() + 1), c.master);
        EXPECT_EQ(list(config.lowTable(), config.lowBandCount() + 1), c.low);
        EXPECT_EQ(list(config.noiseTable(), config.noiseBandCount() + 1), c.noise);
        EXPECT_EQ(config.headerBits(), 21);
        for (int repeat = 0; repeat < 3; ++repeat) {
            uint32_t words[2] = {};
            AudioBitWriter w(words);
            ASSERT_EQ(config.writeHeader(&w), 0);
            ASSERT_EQ(w.bitCount(), 21);
            EXPECT_EQ(bitString(flushed(w, words), 21), c.header);
        }
    }
}

TEST(SbrConfigTables, RefusalsBeforeAndWithoutSetUp)
{
    SbrConfig config;
    uint32_t words[2] = {};
    AudioBitWriter w(words);
    EXPECT_EQ(config.writeHeader(&w), 7);
    EXPECT_EQ(w.bitCount(), 0);
    EXPECT_EQ(config.headerBits(), 7);
    for (int32_t coreRate : {16000, 32000, 22000, 44100})
        EXPECT_EQ(config.setup(coreRate), 10) << coreRate;
    EXPECT_EQ(config.writeHeader(&w), 7);
    ASSERT_EQ(config.setup(22050), 0);
    EXPECT_EQ(config.writeHeader(nullptr), 3);
}

// The noise floor's frequency-direction code of difference 0 is the one-bit
// code "0" of the envelope codebook.
TEST(SbrConfigTables, NoiseDifferenceZeroIsOneZeroBit)
{
    EXPECT_EQ(f_huffman_env_3_0dB.size, 63);
    EXPECT_EQ(f_huffman_env_3_0dB.lengths[31], 1);
    EXPECT_EQ(f_huffman_env_3_0dB.codes[31], 0u);
}

// ---- envelope estimation ----

struct SbrFixture {
    SbrCoder coder;
    explicit SbrFixture(int32_t rate = 44100, int channels = 2)
    {
        AudioCoderParams p = aactest::params(rate, channels, channels == 2 ? 48000 : 24000);
        p.aac.useSbr = 1;
        EXPECT_EQ(coder.init(p), 0);
    }
};

// The analysis in its direct form, in double precision: state newest first,
// the 640-tap window c of ISO/IEC 14496-3, cosine and sine modulation. c is
// read from the bank's table by its documented polyphase order: entry 5l + t
// holds (-1)^t p[m], m = (l + 1 + 128 t) mod 640, p the symmetric prototype;
// the standard's window changes sign with every 128 taps, c[m] =
// (-1)^floor(m / 128) p[m] (so c[127] = -0.0121849999, c[128] = 0.0132718217).
class DirectQmf {
public:
    DirectQmf()
    {
        for (int l = 0; l < 128; ++l)
            for (int t = 0; t < 5; ++t)
            {
                const int m = (l + 1 + 128 * t) % 640;
                c_[m] = ((t + m / 128) % 2 ? -1.0 : 1.0) * AP_QMF_PROTOTYPE[5 * l + t];
            }
    }
    // One slot of 64 samples, oldest first; energies of the 64 bands.
    void slot(const float* samples, double* energy)
    {
        std::memmove(state_ + 64, state_, 576 * sizeof(double));
        for (int i = 0; i < 64; ++i)
            state_[i] = samples[63 - i];
        double u[128] = {};
        for (int n = 0; n < 128; ++n)
            for (int j = 0; j < 5; ++j)
                u[n] += state_[n + 128 * j] * c_[n + 128 * j];
        for (int k = 0; k < 64; ++k) {
            double re = 0.0, im = 0.0;
            for (int n = 0; n < 128; ++n) {
                const double a = (k + 0.5) * (2 * n + 1) * M_PI / 128.0;
                re += u[n] * std::cos(a);
                im += u[n] * std::sin(a);
            }
            energy[k] = re * re + im * im;
        }
    }

private:
    double c_[640] = {};
    double state_[640] = {};
};

TEST(SbrEnvelope, QmfEnergiesEqualTheDirectForm)
{
    SbrFixture f(44100, 1);
    DirectQmf direct;
    std::vector<float> buffer(SbrCoder::kTimeBufferLength, 0.0f);
    const std::vector<float> pcm = noise(1, 6, 8000.0f, 11);
    double worst = 0.0;
    int compared = 0;
    for (int frame = 0; frame < 6; ++frame) {
        const float* fresh = pcm.data() + frame * SbrCoder::kFrame;
        f.coder.estimateEnvelope(0, fresh);
        std::memmove(buffer.data(), buffer.data() + 2048, (buffer.size() - 2048) * sizeof(float));
        std::memcpy(buffer.data() + buffer.size() - 2048, fresh, 2048 * sizeof(float));
        for (int s = 0; s < 32; ++s) {
            double e[64];
            direct.slot(buffer.data() + 576 + 64 * s, e);
            const float* ours = f.coder.energyRow(s);
            // The bank sums in single precision: a value a thousand times
            // below the slot's mean carries the rounding of the larger ones,
            // so the difference is taken relative to at least 1 % of the mean.
            double mean = 0.0;
            for (int k = 0; k < 64; ++k)
                mean += e[k] / 64.0;
            for (int k = 0; k < 64; ++k) {
                if (e[k] == 0.0) {
                    ASSERT_EQ(ours[k], 0.0f) << frame << " " << s << " " << k;
                    continue;
                }
                worst = std::max(worst, std::fabs(ours[k] - e[k]) / std::max(e[k], 0.01 * mean));
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 3 * 32 * 64);
    EXPECT_LT(worst, 1e-5);
    std::printf("QMF energies: %d values, largest relative difference %.3g\n", compared, worst);
}

TEST(SbrEnvelope, SilenceGivesZerosAndAToneLightsItsBand)
{
    SbrFixture silent(44100, 2);
    const std::vector<float> zero(2 * 2048, 0.0f);
    std::vector<uint8_t> out(2048 * 2 * 4);
    for (int frame = 0; frame < 4; ++frame) {
        int32_t bytes = 0;
        ASSERT_EQ(silent.coder.encode(zero.data(), 0, out.data(), &bytes, 48000), 0);
        for (int c = 0; c < 2; ++c)
            for (int e = 0; e < 2; ++e)
                for (int b = 0; b < 7; ++b)
                    EXPECT_EQ(silent.coder.channel(c).envelope[e][b], 0);
    }

    // The centre of QMF band 40 at 44100 Hz: (40 + 0.5) x 44100 / 128 Hz,
    // inside the low-resolution band 39..43 (band 4).
    SbrFixture tone(44100, 1);
    const std::vector<float> pcm = aactest::tones(44100, 1, 12, {13953.515625}, 2000.0);
    for (int frame = 0; frame < 6; ++frame) {
        int32_t bytes = 0;
        ASSERT_EQ(tone.coder.encode(pcm.data() + frame * 2048, 0, out.data(), &bytes, 24000), 0);
    }
    const auto& ch = tone.coder.channel(0);
    for (int e = 0; e < 2; ++e) {
        for (int b = 0; b < 7; ++b) {
            if (b != 4)
                EXPECT_GE(ch.envelope[e][4], ch.envelope[e][b] + 10) << e << " " << b;
        }
    }
    std::printf("tone at 13953.5 Hz: band 39-43 value %d\n", ch.envelope[0][4]);
}

// ---- payloads ----

// The SBR data of the unit's fill element, from bs_header_flag on, and the
// fill element's count fields.
struct Fill {
    bool ok = false;
    int countField = 0;
    size_t bytes = 0;
    int extensionType = -1;
    std::vector<uint8_t> sbr;  // shifted past extension_type
};

Fill fillOf(const std::vector<uint8_t>& unit, int32_t coreRate)
{
    Fill f;
    const ReadBlock blk = ReadRawDataBlock(unit, aactest::longOffsets(coreRate), aactest::shortOffsets(coreRate));
    EXPECT_TRUE(blk.ok);
    EXPECT_EQ(blk.fills.size(), 1u);
    if (!blk.ok || blk.fills.size() != 1)
        return f;
    f.ok = true;
    f.countField = blk.fillCountFields[0];
    const std::vector<uint8_t>& b = blk.fills[0];
    f.bytes = b.size();
    f.extensionType = b.empty() ? -1 : b[0] >> 4;
    for (size_t i = 0; i < b.size(); ++i)
        f.sbr.push_back(static_cast<uint8_t>((b[i] << 4) | (i + 1 < b.size() ? b[i + 1] >> 4 : 0)));
    return f;
}

TEST(SbrPayload, EveryPayloadReadsBackToTheCodersValues)
{
    const struct {
        int32_t rate;
        int channels;
        float amplitude;  // 0: a tone pair
    } cases[] = {
        {44100, 2, 6000.0f},
        {44100, 1, 6000.0f},
        {48000, 1, 6000.0f},
        {48000, 2, 0.0f},
    };
    bool sawShort = false, sawEscape = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channel(s)");
        SbrFixture f(c.rate, c.channels);
        const SbrConfig& config = f.coder.config();
        AP_SbrFreqInfo info{};
        info.lowBandCount = config.lowBandCount();
        info.highBandCount = config.highBandCount();
        const int nq = config.noiseBandCount();
        const size_t frames = 22;
        const std::vector<float> pcm =
            c.amplitude > 0.0f ? noise(c.channels, frames, c.amplitude, 5)
                               : aactest::tones(c.rate, c.channels, frames * 2, {1000.0, 15000.0}, 4000.0);
        std::vector<uint8_t> out(2048 * 2 * 4);
        for (size_t frame = 0; frame < frames; ++frame) {
            SCOPED_TRACE(frame);
            int32_t bytes = 0;
            ASSERT_EQ(f.coder.encode(pcm.data() + frame * 2048 * static_cast<size_t>(c.channels), 0, out.data(),
                                     &bytes, c.channels == 2 ? 48000 : 24000),
                      0);
            for (int ch = 0; ch < c.channels; ++ch)
                EXPECT_EQ(f.coder.lastResampledCount(ch), 1024);
            const Fill fill = fillOf(std::vector<uint8_t>(out.begin(), out.begin() + bytes), c.rate / 2);
            ASSERT_TRUE(fill.ok);
            EXPECT_EQ(fill.extensionType, 13);
            // The count field: the byte count below 15, else 15 and an
            // escape of bytes - 14.
            if (fill.bytes < 15) {
                EXPECT_EQ(fill.countField, static_cast<int>(fill.bytes));
                sawShort = true;
            } else {
                EXPECT_EQ(fill.countField, 15);
                EXPECT_EQ(f.coder.common().escCount, static_cast<int32_t>(fill.bytes) - 14);
                sawEscape = true;
            }
            EXPECT_EQ(f.coder.common().totalBits,
                      static_cast<int32_t>(3 + 4 + (fill.countField == 15 ? 8 : 0) + 8 * fill.bytes));

            const sbrread::ReadPayload p = sbrread::Parse(fill.sbr, c.channels == 2, &info, nq, 1);
            EXPECT_EQ(p.headerFlag, frame % 10 == 0 ? 1 : 0);
            if (p.headerFlag) {
                EXPECT_EQ(p.header.ampRes, 1);
                EXPECT_EQ(p.header.startFreq, config.header().startFreq);
                EXPECT_EQ(p.header.stopFreq, config.header().stopFreq);
                EXPECT_EQ(p.header.crossoverBand, 0);
                EXPECT_EQ(p.header.headerExtra1, 1);
                EXPECT_EQ(p.header.headerExtra2, 0);
                EXPECT_EQ(p.header.freqScale, 0);
                EXPECT_EQ(p.header.alterScale, 1);
                EXPECT_EQ(p.header.noiseBands, 2);
            }
            EXPECT_EQ(p.coupling, 0);
            EXPECT_EQ(p.extended, 0);
            for (int ch = 0; ch < c.channels; ++ch) {
                const sbrread::ReadChannel& r = p.ch[ch];
                const SbrCoder::Channel& ours = f.coder.channel(ch);
                EXPECT_EQ(r.grid.frameClass, 0);
                EXPECT_EQ(r.grid.envCount, 2);
                for (int e = 0; e < 2; ++e) {
                    EXPECT_EQ(r.grid.freqRes[e], 0);
                    EXPECT_EQ(r.dfEnv[e], 0);
                    EXPECT_EQ(r.dfNoise[e], 0);
                    // First value, then frequency-direction differences.
                    int value = 0;
                    for (int b = 0; b < info.lowBandCount; ++b) {
                        value = b == 0 ? r.env[e][0] : value + r.env[e][b];
                        EXPECT_EQ(value, ours.envelope[e][b]) << e << " " << b;
                    }
                    // Noise values are coded as first value plus differences.
                    int level = 0;
                    for (int k = 0; k < nq; ++k) {
                        level = k == 0 ? r.noise[e][0] : level + r.noise[e][k];
                        EXPECT_EQ(level, 28);
                    }
                }
                for (int k = 0; k < nq; ++k)
                    EXPECT_EQ(r.invf[k], 0);
                EXPECT_EQ(r.harmonicFlag, 0);
            }
            // The reader stops at the fill bits: what is left is fewer than 8
            // zero bits, and the whole equals the coder's size formula.
            const size_t used = 4 + p.bits;
            EXPECT_EQ(used + static_cast<size_t>(f.coder.common().fillBits), 8 * fill.bytes);
            EXPECT_EQ(f.coder.lastPayloadBits(), static_cast<int32_t>(8 * fill.bytes));
        }
    }
    EXPECT_TRUE(sawShort);
    EXPECT_TRUE(sawEscape);
}

}  // namespace
