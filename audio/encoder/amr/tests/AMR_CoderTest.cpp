// The AMR-NB coder of the audio library: storage frames, decoder-specific
// info, stream description, sample conversion and the size check.
#ifdef AMRNB_HAVE_CODER

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "AMR_Interface.h"
#include "AMR_NbCoder.h"
#include "QM_SpeechFixture.h"
#include "QM_TestSupport.h"
#include "vz_audio.h"

namespace {

// The OS layer reads its configuration once, on first use: point it at the
// tests' own file before anything logs.
const bool kConfigSet = [] {
    setenv("MPEG4_CONFIG", AMRNB_TEST_CONFIG, 1);
    return true;
}();

std::string logText()
{
    return qmtest::readFile(AMRNB_TEST_LOG);
}

const int32_t kRates[8] = {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200};

struct Coder {
    explicit Coder(int32_t bitRate, int dtx = 0)
    {
        setAudioCoderParamsDefaults(params, kAudioCoderKindAmrNb);
        params.sampleRate = 8000;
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
    AmrNbCoder coder;
    int result = -1;
};

}  // namespace

TEST(AmrCoder, StorageFramesPerMode)
{
    const std::vector<float> speech = qm_test::SpeechFixture::generate(0.5);
    const int sizes[8] = {13, 14, 16, 18, 20, 21, 27, 32};
    for (int mode = 0; mode < 8; ++mode) {
        Coder c(kRates[mode]);
        ASSERT_EQ(c.result, 0);
        EXPECT_EQ(c.params.frameSize, 160);
        EXPECT_EQ(c.coder.mode(), mode);
        for (int f = 0; f < 25; ++f) {
            uint8_t out[640];
            int32_t n = 0;
            ASSERT_EQ(c.encode(&speech[static_cast<size_t>(160 * f)], out, &n), 0);
            ASSERT_EQ(n, sizes[mode]) << "mode " << mode;
            ASSERT_EQ(out[0], (mode << 3) | 4);
        }
    }
    EXPECT_EQ(amrModeFromBitRate(7400), 4);
    EXPECT_EQ(amrModeFromBitRate(12345), 4);
}

TEST(AmrCoder, RepackKeepsTheBitOrderMsbFirst)
{
    // IF2 bit p (LSB first from bit 4 of byte 0) becomes storage bit p - 4,
    // MSB first from byte 1.
    uint8_t if2[32] = {};
    if2[0] = 0x07 | 0x10;  // mode 7, first data bit set
    if2[30] = 0x80;        // last data bit (position 247)
    uint8_t out[40];
    int32_t n = 0;
    ASSERT_EQ(amrIf2ToStorage(if2, 31, 7, out, &n), 0);
    ASSERT_EQ(n, 32);
    EXPECT_EQ(out[0], 0x3C);
    EXPECT_EQ(out[1], 0x80);
    EXPECT_EQ(out[31], 0x10);  // data bit 243: byte 1 + 30, bit 3 from the top
    for (int i = 2; i < 31; ++i)
        EXPECT_EQ(out[i], 0);

    uint8_t sid[6] = {0x08, 0, 0, 0, 0x80, 0x07};
    ASSERT_EQ(amrIf2ToStorage(sid, 6, 7, out, &n), 0);
    EXPECT_EQ(n, 6);
    EXPECT_EQ(out[0], 0x44);
    // 39 bits: SID type indicator at bit 35, mode indication 7 LSB first after it.
    EXPECT_EQ(out[5], 0x1E);
    uint8_t noData = 0x0F;
    ASSERT_EQ(amrIf2ToStorage(&noData, 1, 7, out, &n), 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(out[0], 0x7C);
}

TEST(AmrCoder, MismatchingIf2SizeIsAnError)
{
    struct Case {
        uint8_t type;
        int bytes;
        int configured;
    };
    const Case cases[] = {{7, 30, 7}, {4, 20, 4}, {0, 13, 1}, {8, 5, 7}, {15, 2, 7}, {9, 6, 7}, {7, 0, 7}};
    for (const Case& c : cases) {
        uint8_t if2[32] = {};
        if2[0] = c.type;
        uint8_t out[40];
        int32_t n = -1;
        const size_t before = logText().size();
        EXPECT_EQ(amrIf2ToStorage(if2, c.bytes, c.configured, out, &n), VZ_ERR_ENCODE);
        const std::string added = logText().substr(before);
        EXPECT_NE(added.find("AMR byte size error"), std::string::npos) << added;
        EXPECT_NE(added.find("VZ"), std::string::npos);
    }
}

TEST(AmrCoder, DtxSilenceStream)
{
    Coder c(12200, 1);
    ASSERT_EQ(c.result, 0);
    const std::vector<float> silence(160, 0.0f);
    size_t total = 6;  // "#!AMR\n"
    for (int f = 1; f <= 100; ++f) {
        uint8_t out[640];
        int32_t n = 0;
        ASSERT_EQ(c.encode(silence.data(), out, &n), 0);
        total += static_cast<size_t>(n);
        if (f <= 7) {
            EXPECT_EQ(out[0], 0x3C);
        } else if (f == 8 || (f >= 11 && (f - 11) % 8 == 0)) {
            ASSERT_EQ(n, 6) << f;
            EXPECT_EQ(out[0], 0x44);
            EXPECT_EQ((out[5] >> 4) & 1, f == 8 ? 0 : 1) << "SID type, frame " << f;
            EXPECT_EQ(out[5] & 0x0E, 0x0E);  // mode indication 7, LSB first: 1,1,1
        } else {
            ASSERT_EQ(n, 1) << f;
            EXPECT_EQ(out[0], 0x7C);
        }
    }
    EXPECT_EQ(total, 388u);
}

TEST(AmrCoder, DecoderSpecificInfoAndDescription)
{
    struct Case {
        int32_t rate;
        int dtx;
        uint8_t modeSet[2];
    };
    const Case cases[] = {{12200, 1, {0x81, 0x80}}, {12200, 0, {0x00, 0x80}}, {4750, 0, {0x00, 0x01}},
                          {7400, 1, {0x81, 0x10}}};
    for (const Case& c : cases) {
        Coder coder(c.rate, c.dtx);
        ASSERT_EQ(coder.result, 0);
        coder.coder.setTimeScale(8000);
        ENC_DecoderConfigInfo info;
        std::memset(&info, 0, sizeof(info));
        info.videoWord08 = -1;
        ASSERT_EQ(coder.coder.getDecoderConfig(&info), 0);
        ASSERT_EQ(info.decoderSpecificInfoLength, 9u);
        const uint8_t expected[9] = {'T', 'a', 'T', 'a', 0x01, c.modeSet[0], c.modeSet[1], 0x00, 0x01};
        EXPECT_EQ(std::memcmp(info.decoderSpecificInfo, expected, 9), 0) << c.rate << "/" << c.dtx;
        EXPECT_EQ(info.timeScale, 8000u);
        EXPECT_EQ(info.objectTypeIndication, 199u);
        EXPECT_EQ(info.streamType, 5u);
        EXPECT_EQ(info.upStream, 0);
        EXPECT_EQ(info.bufferSizeDB, 31u);
        EXPECT_EQ(info.maxBitrate, static_cast<uint32_t>(c.rate));
        EXPECT_EQ(info.avgBitrate, static_cast<uint32_t>(c.rate));
        EXPECT_EQ(info.videoWord08, -1);
        EXPECT_EQ(coder.coder.freeDecoderConfig(&info), 0);
        EXPECT_EQ(info.decoderSpecificInfo, nullptr);
    }
    // Before setTimeScale the coder reports 1000.
    Coder fresh(5900);
    ENC_DecoderConfigInfo info{};
    fresh.coder.getDecoderConfig(&info);
    EXPECT_EQ(info.timeScale, 1000u);
    fresh.coder.freeDecoderConfig(&info);
}

TEST(AmrCoder, SamplesSaturateAndTruncate)
{
    // The encoder masks the three low bits, so the cases use values whose
    // truncation toward zero and rounding land in different 8-steps: on a
    // positive signal x + 7.9 truncates to x + 7, on a negative one x - 0.9
    // truncates to x (rounding would give x + 8 and x - 1 -> x - 8).
    const std::vector<float> speech = qm_test::SpeechFixture::generate(0.2);
    auto encodeAll = [&](float sign, float offset, bool clipTest, float clipValue) {
        Coder c(12200);
        std::vector<uint8_t> stream;
        for (int f = 0; f < 8; ++f) {
            float in[160];
            for (int i = 0; i < 160; ++i) {
                const float v = std::fabs(speech[static_cast<size_t>(160 * f + i)]);
                in[i] = sign * 8.0f * std::floor(v / 8.0f) + offset;
                if (clipTest && i % 7 == 3)
                    in[i] = (i % 2 ? 1.0f : -1.0f) * clipValue;
            }
            uint8_t out[640];
            int32_t n = 0;
            c.encode(in, out, &n);
            stream.insert(stream.end(), out, out + n);
        }
        return stream;
    };
    struct Case {
        float sign, offset, same, other;
    };
    const Case cases[] = {{1.0f, 7.9f, 7.0f, 8.0f}, {-1.0f, -0.9f, 0.0f, -1.0f}};
    for (const Case& c : cases) {
        EXPECT_EQ(encodeAll(c.sign, c.offset, false, 0), encodeAll(c.sign, c.same, false, 0)) << c.offset;
        EXPECT_NE(encodeAll(c.sign, c.offset, false, 0), encodeAll(c.sign, c.other, false, 0)) << c.offset;
    }
    // Out-of-range values code like the nearest 16-bit sample, not wrapped.
    EXPECT_EQ(encodeAll(1.0f, 0.0f, true, 40000.0f), encodeAll(1.0f, 0.0f, true, 32767.5f));
    EXPECT_NE(encodeAll(1.0f, 0.0f, true, 40000.0f), encodeAll(1.0f, 0.0f, true, 40000.0f - 65536.0f));
}

TEST(AmrCoder, FactoryBuildsCoder34)
{
    VZ_Handle handle = nullptr;
    ASSERT_EQ(VZ_create(&handle), 0);
    VZ_AudioConfig config{};
    config.sampleRate = 8000;
    config.channels = 1;
    config.bitsPerSample = 16;
    config.bitRate = 10200;
    config.frameSize = 1024;
    config.codecFamily = VZ_FAMILY_AMR_NB;
    config.primaryOption = 0;
    ASSERT_EQ(VZ_configure(handle, &config), 0);
    EXPECT_EQ(config.frameSize, 160);
    const std::vector<float> speech = qm_test::SpeechFixture::generate(0.2);
    for (int f = 0; f < 5; ++f) {
        uint8_t out[640];
        VZ_OutputUnit unit{};
        unit.data = out;
        ASSERT_EQ(VZ_encode(handle, &speech[static_cast<size_t>(160 * f)], &unit), 0);
        EXPECT_EQ(unit.size, 27);
        EXPECT_EQ(unit.decodingTime, 160 * f);
        EXPECT_EQ(out[0], (6 << 3) | 4);
    }
    ENC_DecoderConfigInfo info{};
    ASSERT_EQ(VZ_getDecoderConfig(handle, &info), 0);
    EXPECT_EQ(info.timeScale, 8000u);
    EXPECT_EQ(info.decoderSpecificInfoLength, 9u);
    EXPECT_EQ(VZ_freeDecoderConfig(handle, &info), 0);
    EXPECT_EQ(VZ_destroy(&handle), 0);
}

#endif  // AMRNB_HAVE_CODER
