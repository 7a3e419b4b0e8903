// The AAC-LC coder: parameter checks, budgets, AudioSpecificConfig, stream
// description, stereo window agreement, the first unit, the reservoir, the
// rates without tables, reconfigure, and the reader over whole runs.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "AAC.h"
#include "aac_block_reader.h"
#include "aac_test_support.h"
#include "vz_audio.h"

namespace {

TEST(AacCoder, BitRateLimits)
{
    const struct {
        int32_t bitRate;
        int result;
        const char* message;
    } cases[] = {
        {21999, 13, "AAC: minimum bitrate for this sampling frequency is 22050 !"},
        {529201, 13, "AAC: max bitrate for requested samp. freq. is 529200 !"},
        {22050, 0, nullptr},
        {529200, 0, nullptr},
    };
    for (const auto& c : cases) {
        AAC coder;
        AudioCoderParams p = aactest::params(44100, 2, c.bitRate);
        EXPECT_EQ(coder.init(p), c.result) << c.bitRate;
        if (c.message)
            EXPECT_NE(aactest::logText().find(c.message), std::string::npos) << c.message;
    }
    VZ_Handle h = nullptr;
    ASSERT_EQ(VZ_create(&h), 0);
    VZ_AudioConfig config{};
    config.sampleRate = 44100;
    config.channels = 2;
    config.bitsPerSample = 16;
    config.bitRate = 21999;
    config.codecFamily = VZ_FAMILY_AAC;
    config.aacPeakFactor = 2.0f;
    config.bandwidth = -1.0f;
    EXPECT_EQ(VZ_configure(h, &config), 5);
    config.bitRate = 128000;
    EXPECT_EQ(VZ_configure(h, &config), 0);
    EXPECT_EQ(config.frameSize, 1024);
    config.useSbr = 1;  // the SBR coder takes 48 kbit/s stereo only
    EXPECT_EQ(VZ_configure(h, &config), 5);
    EXPECT_NE(aactest::logText().find("SBR: 24 kbit/s mono or 48 kbit/s stereo only supported !"), std::string::npos);
    VZ_destroy(&h);
}

TEST(AacCoder, UnitTimesThroughTheInterface)
{
    VZ_Handle h = nullptr;
    ASSERT_EQ(VZ_create(&h), 0);
    VZ_AudioConfig config{};
    config.sampleRate = 48000;
    config.channels = 1;
    config.bitsPerSample = 16;
    config.bitRate = 64000;
    config.codecFamily = VZ_FAMILY_AAC;
    config.aacPeakFactor = 2.0f;
    config.bandwidth = -1.0f;
    ASSERT_EQ(VZ_configure(h, &config), 0);
    std::vector<float> frame(1024, 0.0f);
    std::vector<uint8_t> out(4096);
    for (int i = 0; i < 4; ++i) {
        VZ_OutputUnit unit{};
        unit.data = out.data();
        ASSERT_EQ(VZ_encode(h, frame.data(), &unit), 0);
        EXPECT_EQ(unit.decodingTime, 1024 * i);
        EXPECT_EQ(unit.size, 4);  // a silent mono block is 32 bits
    }
    VZ_destroy(&h);
}

TEST(AacCoder, RatesWithoutBandTablesAreRefused)
{
    for (int32_t rate : {7350, 64000, 96000}) {
        AAC coder;
        AudioCoderParams p = aactest::params(rate, 1, rate);
        EXPECT_EQ(coder.init(p), 10) << rate;
        EXPECT_NE(aactest::logText().find("sampling frequency " + std::to_string(rate)), std::string::npos);
    }
}

TEST(AacCoder, FrameBudgets)
{
    const struct {
        int32_t rate, channels, bitRate;
        int constant;
        int32_t mean, most, size;
    } cases[] = {
        {44100, 2, 128000, 0, 2968, 5936, 9320},
        {44100, 2, 64000, 0, 1480, 2960, 10808},
        {48000, 1, 288000, 0, 3072, 6144, 3072},
        {44100, 2, 128000, 1, 2968, 2968, 9320},
    };
    for (const auto& c : cases) {
        AAC coder;
        AudioCoderParams p = aactest::params(c.rate, c.channels, c.bitRate);
        p.aac.aacConstantRate = c.constant;
        ASSERT_EQ(coder.init(p), 0);
        coder.computeFrameBudget(c.bitRate);
        EXPECT_EQ(coder.parameters().frameBitsMean, c.mean);
        EXPECT_EQ(coder.parameters().frameBitsMax, c.most);
        EXPECT_EQ(coder.reservoirSize(), c.size);
    }
}

TEST(AacCoder, ConfigAndDescription)
{
    const struct {
        int32_t rate, channels;
        uint8_t a, b;
        uint32_t buffer;
    } cases[] = {{44100, 2, 0x12, 0x10, 1536}, {48000, 1, 0x11, 0x88, 768}};
    for (const auto& c : cases) {
        AAC coder;
        AudioCoderParams p = aactest::params(c.rate, c.channels, 96000);
        ASSERT_EQ(coder.init(p), 0);
        ENC_DecoderConfigInfo info{};
        ASSERT_EQ(coder.getDecoderConfig(&info), 0);
        EXPECT_EQ(info.timeScale, 1000u);
        EXPECT_EQ(info.objectTypeIndication, 64u);
        EXPECT_EQ(info.streamType, 5u);
        EXPECT_EQ(info.bufferSizeDB, c.buffer);
        EXPECT_EQ(info.maxBitrate, 96000u);
        EXPECT_EQ(info.avgBitrate, 96000u);
        ASSERT_EQ(info.decoderSpecificInfoLength, 2u);
        EXPECT_EQ(info.decoderSpecificInfo[0], c.a);
        EXPECT_EQ(info.decoderSpecificInfo[1], c.b);
        coder.freeDecoderConfig(&info);
    }
}

TEST(AacCoder, StereoWindowAgreement)
{
    const int table[4][4] = {{0, 1, 2, 3}, {1, 1, 2, 2}, {2, 2, 2, 2}, {3, 2, 2, 3}};
    for (int l = 0; l < 4; ++l)
        for (int r = 0; r < 4; ++r) {
            AAC coder;
            const int32_t one[8] = {8}, two[8] = {3, 5};
            coder.setWindowDecision(0, l, 1, one);
            coder.setWindowDecision(1, r, 2, two);
            coder.agreeWindows();
            EXPECT_EQ(coder.windowSequence(0), table[l][r]);
            EXPECT_EQ(coder.windowSequence(1), table[l][r]);
            EXPECT_EQ(coder.groupCount(0), 2);
            EXPECT_EQ(coder.groupLengths(0)[1], 5);
        }
}

TEST(AacCoder, UnitsParseBackAndTheReservoirHolds)
{
    AAC coder;
    AudioCoderParams p = aactest::params(44100, 2, 128000);
    p.localDecoding = 1;
    ASSERT_EQ(coder.init(p), 0);
    std::vector<float> pcm = aactest::tones(44100, 2, 30, {1000.0, 2500.0}, 32767.0);  // full scale
    // A click after a pause brings short blocks in.
    for (size_t i = 20 * 1024; i < 22 * 1024; ++i)
        pcm[2 * i] = pcm[2 * i + 1] = 0.0f;
    pcm[2 * (21 * 1024 + 500)] = 30000.0f;
    const std::vector<int> lo = aactest::longOffsets(44100), so = aactest::shortOffsets(44100);
    const size_t frameValues = 2048;
    std::vector<uint8_t> out(frameValues * 4);
    long total = 0;
    bool sawShort = false;
    for (size_t f = 0; f < 30; ++f) {
        int32_t bytes = -1;
        ASSERT_EQ(coder.encode(pcm.data() + f * frameValues, 0, out.data(), &bytes, 128000), 0);
        ASSERT_GT(bytes, 0);
        total += bytes * 8;
        EXPECT_GE(coder.reservoirLevel(), 0);
        const std::vector<uint8_t> unit(out.begin(), out.begin() + bytes);
        const ReadBlock blk = ReadRawDataBlock(unit, lo, so);
        ASSERT_TRUE(blk.ok) << f;
        EXPECT_EQ(static_cast<int>((blk.bits + 7) / 8), bytes);
        if (f == 0) {
            EXPECT_EQ(blk.maxSfb, 0);  // the first unit is silence
            continue;
        }
        sawShort |= blk.windowSequence == 2;
        AacQuantizer& q = *coder.quantizer();
        ASSERT_EQ(blk.maxSfb * blk.groups, q.bandCount());
        for (int c = 0; c < 2; ++c) {
            for (int b = 0; b < q.bandCount(); ++b) {
                EXPECT_EQ(blk.channels[static_cast<size_t>(c)].books[static_cast<size_t>(b)], q.codebook(c, b));
                if (q.codebook(c, b) != 0)
                    EXPECT_EQ(blk.channels[static_cast<size_t>(c)].values[static_cast<size_t>(b)], q.value(c, b));
                const int s = q.bandStarts()[b], e = q.bandEnds()[b];
                if (q.codebook(c, b) == 0 || q.codebook(c, b) > 11)
                    continue;
                for (int i = s; i < e; ++i)
                    ASSERT_EQ(blk.channels[static_cast<size_t>(c)].q[static_cast<size_t>(i)], q.quantized(c)[i]);
            }
        }
        // localDecoding: the rebuilt spectrum is the reader's dequantised one (long frames).
        if (blk.windowSequence != 2 && blk.msMaskPresent == 0) {
            for (int b = 0; b < q.bandCount(); ++b) {
                const int book = blk.channels[0].books[static_cast<size_t>(b)];
                if (book == 0 || book > 11)
                    continue;
                const double step = std::pow(2.0, (blk.channels[0].values[static_cast<size_t>(b)] - 100) / 4.0);
                for (int i = q.bandStarts()[b]; i < q.bandEnds()[b]; ++i) {
                    const int v = blk.channels[0].q[static_cast<size_t>(i)];
                    const double x = (v < 0 ? -1 : 1) * step * std::pow(std::abs(v), 4.0 / 3.0);
                    EXPECT_NEAR(coder.spectrum(0)[i], x, 1e-4 * std::fabs(x) + 1e-3);
                }
            }
        }
    }
    EXPECT_TRUE(sawShort);
    EXPECT_LE(total, 30L * 2968 + 9320);
}

TEST(AacCoder, ConstantRateHitsItsTarget)
{
    AAC coder;
    AudioCoderParams p = aactest::params(44100, 2, 128000);
    p.aac.aacConstantRate = 1;
    ASSERT_EQ(coder.init(p), 0);
    const auto units = aactest::encodeAll(coder, aactest::tones(44100, 2, 20, {1000.0, 2500.0}, 16000.0), 2, 128000);
    ASSERT_EQ(units.size(), 20u);
    for (size_t i = 1; i < units.size(); ++i) {
        EXPECT_LE(std::abs(static_cast<int>(units[i].size()) - 2968 / 8), 2) << i;
        const ReadBlock blk = ReadRawDataBlock(units[i], aactest::longOffsets(44100), aactest::shortOffsets(44100));
        EXPECT_TRUE(blk.ok) << i;
        EXPECT_EQ((blk.bits + 7) / 8, units[i].size()) << i;
    }
}

TEST(AacCoder, Reconfigure)
{
    AAC fresh;
    AudioCoderParams p = aactest::params(44100, 1, 64000);
    EXPECT_EQ(fresh.reconfigure(p), 6);
    AAC coder;
    p.aac.useMS = 1;
    p.aac.secondaryOption = 1;
    p.aac.bandwidth = 30000.0f;
    p.aac.reserved = 7;
    ASSERT_EQ(coder.init(p), 0);
    EXPECT_EQ(coder.parameters().aac.useMS, 0);
    EXPECT_EQ(coder.parameters().aac.secondaryOption, 0);
    EXPECT_EQ(coder.parameters().aac.bandwidth, 22050.0f);
    EXPECT_EQ(coder.parameters().aac.reserved, 0);
}

}  // namespace
