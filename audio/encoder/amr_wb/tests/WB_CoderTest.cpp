// The AMR-WB coder of the audio library: storage frames, decoder-specific
// info, stream description, sample conversion, the size check and the
// comfort-noise stream.
#ifdef AMRWB_HAVE_CODER

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "AMR_WbCoder.h"
#include "WB_Interface.h"
#include "QM_SpeechFixture.h"
#include "QM_TestSupport.h"
#include "vz_audio.h"

namespace {

// The OS layer reads its configuration once, on first use: point it at the
// tests' own file before anything logs.
const bool kConfigSet = [] {
    setenv("MPEG4_CONFIG", AMRWB_TEST_CONFIG, 1);
    return true;
}();

std::string logText()
{
    return qmtest::readFile(AMRWB_TEST_LOG);
}

const int32_t kRates[9] = {6600, 8850, 12650, 14250, 15850, 18250, 19850, 23050, 23850};

struct Coder {
    explicit Coder(int32_t bitRate, int dtx = 0)
    {
        setAudioCoderParamsDefaults(params, kAudioCoderKindAmrWb);
        params.sampleRate = 16000;
        params.channels = 1;
        params.bitRate = bitRate;
        params.amr.useDTX = static_cast<uint8_t>(dtx);
        result = coder.init(params);
    }
    int encode(const float* samples, uint8_t* out, int32_t* n)
    {
        return coder.encode(samples, 0, out, n, params.bitRate);
    }
    AudioCoderParams params{};
    AmrWbCoder coder;
    int result = -1;
};

}  // namespace

TEST(AmrWbCoder, StorageFramesPerMode)
{
    const int storage[9] = {18, 24, 33, 37, 41, 47, 51, 59, 61};
    const std::vector<float> speech = qm_test::SpeechFixture::generate(0.2, 16000);
    for (int mode = 0; mode < 9; ++mode) {
        Coder c(kRates[mode]);
        ASSERT_EQ(c.result, 0);
        EXPECT_EQ(c.params.frameSize, 320);
        EXPECT_EQ(c.coder.mode(), mode);
        for (int f = 0; f < 4; ++f) {
            uint8_t out[128];
            int32_t n = 0;
            ASSERT_EQ(c.encode(&speech[static_cast<size_t>(320 * f)], out, &n), 0);
            EXPECT_EQ(n, storage[mode]) << mode;
            EXPECT_EQ(out[0], mode * 8 + 4) << mode;
        }
        EXPECT_EQ(amrwb::kIf2FrameBytes[mode], (mode == 1 ? 23 : storage[mode]));
    }
    EXPECT_EQ(amrWbModeFromBitRate(23850), 8);
    EXPECT_EQ(amrWbModeFromBitRate(6600), 0);
    EXPECT_EQ(amrWbModeFromBitRate(12200), 4);
    EXPECT_EQ(amrWbModeFromBitRate(0), 4);
}

TEST(AmrWbCoder, RepackDropsHeaderBitsAndPadding)
{
    // An IF2 frame of mode 0 whose speech bits are all one: 132 ones follow
    // the header, then 4 zero bits fill the last storage byte.
    uint8_t if2[18];
    std::memset(if2, 0xFF, sizeof if2);
    if2[0] = 0x0F;           // frame type 0, quality 1, then three speech bits
    if2[17] = 0x80;          // the last speech bit, then 7 padding bits
    uint8_t out[20];
    int32_t n = 0;
    ASSERT_EQ(amrWbIf2ToStorage(if2, 18, 0, out, &n), 0);
    ASSERT_EQ(n, 18);
    EXPECT_EQ(out[0], 0x04);
    for (int i = 1; i < 17; ++i)
        EXPECT_EQ(out[i], 0xFF) << i;
    EXPECT_EQ(out[17], 0xF0);
}

TEST(AmrWbCoder, MismatchingIf2SizeIsAnError)
{
    struct Case {
        uint8_t type;
        int bytes;
        int configured;
    };
    const Case cases[] = {{0x84, 40, 8}, {0x14, 24, 1}, {0x94, 5, 8}, {0xF4, 2, 8}, {0x84, 0, 8}, {0xA4, 6, 8}};
    for (const Case& c : cases) {
        uint8_t if2[100] = {};
        if2[0] = c.type;
        uint8_t out[100];
        int32_t n = -1;
        const size_t before = logText().size();
        EXPECT_EQ(amrWbIf2ToStorage(if2, c.bytes, c.configured, out, &n), VZ_ERR_ENCODE);
        const std::string added = logText().substr(before);
        EXPECT_NE(added.find("AMRWB byte size error"), std::string::npos) << added;
        EXPECT_NE(added.find("VZ"), std::string::npos);
    }
}

TEST(AmrWbCoder, DtxSilenceStream)
{
    Coder c(23850, 1);
    ASSERT_EQ(c.result, 0);
    const std::vector<float> silence(320, 0.0f);
    size_t total = 0;
    for (int f = 1; f <= 100; ++f) {
        uint8_t out[128];
        int32_t n = 0;
        ASSERT_EQ(c.encode(silence.data(), out, &n), 0);
        total += static_cast<size_t>(n);
        if (f <= 7) {
            EXPECT_EQ(out[0], 0x44) << f;
        } else if (f == 8 || (f >= 11 && (f - 11) % 8 == 0)) {
            ASSERT_EQ(n, 6) << f;
            EXPECT_EQ(out[0], 0x4C);
            // After the 35 comfort-noise bits: STI, then mode 8 MSB first.
            EXPECT_EQ((out[5] >> 4) & 1, f == 8 ? 0 : 1) << "SID type, frame " << f;
            EXPECT_EQ(out[5] & 0x0F, 8);
        } else {
            ASSERT_EQ(n, 1) << f;
            EXPECT_EQ(out[0], 0x7C);
        }
    }
    EXPECT_EQ(total, 585u);

    // Without DTX every unit is speech.
    Coder plain(23850, 0);
    for (int f = 0; f < 30; ++f) {
        uint8_t out[128];
        int32_t n = 0;
        ASSERT_EQ(plain.encode(silence.data(), out, &n), 0);
        EXPECT_EQ(n, 61);
    }
}

TEST(AmrWbCoder, DecoderSpecificInfoAndDescription)
{
    struct Case {
        int32_t rate;
        int dtx;
        uint8_t modeSet[2];
    };
    const Case cases[] = {{23850, 1, {0x81, 0x00}}, {23850, 0, {0x00, 0x00}}, {6600, 1, {0x81, 0x00}}};
    for (const Case& c : cases) {
        Coder coder(c.rate, c.dtx);
        ASSERT_EQ(coder.result, 0);
        coder.coder.setTimeScale(16000);
        ENC_DecoderConfigInfo info;
        std::memset(&info, 0, sizeof(info));
        ASSERT_EQ(coder.coder.getDecoderConfig(&info), 0);
        ASSERT_EQ(info.decoderSpecificInfoLength, 9u);
        const uint8_t expected[9] = {0x54, 0x61, 0x54, 0x61, 0x01, c.modeSet[0], c.modeSet[1], 0x00, 0x01};
        EXPECT_EQ(std::memcmp(info.decoderSpecificInfo, expected, 9), 0) << c.rate << "/" << c.dtx;
        EXPECT_EQ(info.timeScale, 16000u);
        EXPECT_EQ(info.objectTypeIndication, 200u);
        EXPECT_EQ(info.streamType, 5u);
        EXPECT_EQ(info.upStream, 0);
        EXPECT_EQ(info.bufferSizeDB, 61u);
        EXPECT_EQ(info.maxBitrate, static_cast<uint32_t>(c.rate));
        EXPECT_EQ(info.avgBitrate, static_cast<uint32_t>(c.rate));
        EXPECT_EQ(coder.coder.freeDecoderConfig(&info), 0);
    }
    Coder fresh(12650);
    ENC_DecoderConfigInfo info{};
    fresh.coder.getDecoderConfig(&info);
    EXPECT_EQ(info.timeScale, 1000u);
    fresh.coder.freeDecoderConfig(&info);
}

TEST(AmrWbCoder, SamplesSaturateAndTruncate)
{
    const std::vector<float> speech = qm_test::SpeechFixture::generate(0.2, 16000);
    auto encodeAll = [&](float offset, float clipValue, bool repeatInit) {
        Coder c(23850);
        if (repeatInit)
            c.coder.init(c.params);  // replaces the state, as a fresh one
        std::vector<uint8_t> stream;
        for (int f = 0; f < 8; ++f) {
            float in[320];
            for (int i = 0; i < 320; ++i) {
                const float v = speech[static_cast<size_t>(320 * f + i)];
                in[i] = 4.0f * std::floor(v / 4.0f) + offset;
                if (clipValue != 0.0f && i % 7 == 3)
                    in[i] = (i % 2 ? 1.0f : -1.0f) * clipValue;
            }
            uint8_t out[128];
            int32_t n = 0;
            c.encode(in, out, &n);
            stream.insert(stream.end(), out, out + n);
        }
        return stream;
    };
    // Truncation toward zero: +1.9 codes like +1 (and like 0 once the two
    // low bits are cleared), so the stream equals the unshifted one.
    EXPECT_EQ(encodeAll(1.9f, 0.0f, false), encodeAll(1.0f, 0.0f, false));
    EXPECT_NE(encodeAll(4.0f, 0.0f, false), encodeAll(0.0f, 0.0f, false));
    // Out-of-range values code like the nearest 16-bit sample, not wrapped.
    EXPECT_EQ(encodeAll(0.0f, 40000.0f, false), encodeAll(0.0f, 32767.0f, false));
    EXPECT_NE(encodeAll(0.0f, 40000.0f, false), encodeAll(0.0f, 40000.0f - 65536.0f, false));
    // A repeated init gives the stream of a fresh coder.
    EXPECT_EQ(encodeAll(0.0f, 0.0f, true), encodeAll(0.0f, 0.0f, false));
}

TEST(AmrWbCoder, FactoryBuildsCoder35)
{
    VZ_Handle handle = nullptr;
    ASSERT_EQ(VZ_create(&handle), 0);
    VZ_AudioConfig config{};
    config.sampleRate = 16000;
    config.channels = 1;
    config.bitsPerSample = 16;
    config.bitRate = 12650;
    config.frameSize = 1024;
    config.codecFamily = VZ_FAMILY_AMR_WB;
    config.primaryOption = 0;
    ASSERT_EQ(VZ_configure(handle, &config), 0);
    EXPECT_EQ(config.frameSize, 320);
    const std::vector<float> speech = qm_test::SpeechFixture::generate(0.2, 16000);
    for (int f = 0; f < 5; ++f) {
        uint8_t out[128];
        VZ_OutputUnit unit{};
        unit.data = out;
        ASSERT_EQ(VZ_encode(handle, &speech[static_cast<size_t>(320 * f)], &unit), 0);
        EXPECT_EQ(unit.size, 33);
        EXPECT_EQ(unit.decodingTime, 320 * f);
        EXPECT_EQ(out[0], (2 << 3) | 4);
    }
    ENC_DecoderConfigInfo info{};
    ASSERT_EQ(VZ_getDecoderConfig(handle, &info), 0);
    EXPECT_EQ(info.decoderSpecificInfoLength, 9u);
    EXPECT_EQ(VZ_freeDecoderConfig(handle, &info), 0);
    EXPECT_EQ(VZ_destroy(&handle), 0);
}

#endif  // AMRWB_HAVE_CODER
