#include <gtest/gtest.h>

#include <array>
#include <string>

#include "ap_internal.h"
#include "ap_test_alloc.h"

namespace {

std::array<int32_t, 6> AsArray(const AP_CoreConfig& c)
{
    return {c.sampleRate, c.channelMode, c.mode, c.bitRate, c.reserved, c.speech};
}

struct OpenFailure {
    int32_t rate, channels, format;
};

class OpenRejects : public ::testing::TestWithParam<OpenFailure> {};

TEST_P(OpenRejects, ReturnsNull)
{
    const OpenFailure& p = GetParam();
    EXPECT_EQ(AP_Open(p.rate, p.channels, p.format, 1), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Handle, OpenRejects,
                         ::testing::Values(OpenFailure{44100, 2, 3}, OpenFailure{44000, 1, 0},
                                           OpenFailure{44100, 7, 0}, OpenFailure{44100, 0, 0},
                                           OpenFailure{44100, -1, 0}),
                         [](const auto& info) {
                             const OpenFailure& p = info.param;
                             return "Rate" + std::to_string(p.rate) + "Channels" +
                                    (p.channels < 0 ? std::string("Negative") : std::to_string(p.channels)) + "Format" +
                                    std::to_string(p.format);
                         });

struct OpenDefault {
    int32_t channels;
    std::array<int32_t, 6> config;
};

class OpenDefaults : public ::testing::TestWithParam<OpenDefault> {};

TEST_P(OpenDefaults, CompletesTheCoreConfiguration)
{
    AP_Encoder* enc = AP_Open(44100, GetParam().channels, 0, 1);
    ASSERT_NE(enc, nullptr);
    EXPECT_EQ(AsArray(enc->coreConfig), GetParam().config);
    EXPECT_STREQ(enc->buildDate, "Jan 01 2000");
    EXPECT_STREQ(enc->version, "1.0.0");
    EXPECT_EQ(AP_Close(enc), 0);
}

INSTANTIATE_TEST_SUITE_P(Handle, OpenDefaults,
                         ::testing::Values(OpenDefault{2, {44100, 2, 1, 48000, 0, 0}},
                                           OpenDefault{1, {44100, 1, 1, 24000, 0, 0}}),
                         [](const auto& info) { return info.param.channels == 1 ? "Mono" : "Stereo"; });

class HandleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        enc = AP_Open(44100, 2, 0, 1);
        ASSERT_NE(enc, nullptr);
    }
    void TearDown() override { AP_Close(enc); }
    AP_Encoder* enc = nullptr;
};

TEST_F(HandleTest, ParameterBlocksStartWithTheirDefaults)
{
    const AP_GeneralParams* g = AP_GetGeneralParams(enc);
    ASSERT_EQ(g, &enc->general);
    const int32_t ints[] = {g->outputFormat, g->adifOriginalCopy, g->adifHome, g->adtsProtection,
                            g->adtsOriginalCopy, g->adtsHome, g->reserved6, g->latmConfigInBand,
                            g->reserved8, g->reserved9, g->sbrSignalling, g->sbrCrc};
    const int32_t expected[] = {3, 0, 0, 0, 0, 0, 1, 1, 0, 1, 0, 0};
    for (size_t i = 0; i < 12; ++i)
        EXPECT_EQ(ints[i], expected[i]) << i;
    EXPECT_EQ(g->latmConfigPeriod, 1.0f);
    EXPECT_EQ(g->latmConfigOffset, 0.0f);
    EXPECT_EQ(g->sbrHeaderPeriod, 1.0f);
    EXPECT_EQ(g->sbrHeaderOffset, 0.0f);

    const AP_BandwidthParams* b = AP_GetBandwidthParams(enc);
    ASSERT_EQ(b, &enc->bandwidth);
    EXPECT_EQ(b->bandwidthMode, 2);
    EXPECT_EQ(b->stereoNarrowingOn, 1);
    EXPECT_EQ(b->tnsOn, 1);
    EXPECT_EQ(b->pnsOn, 0);
    EXPECT_EQ(b->cutoff, 0.0f);
}

TEST_F(HandleTest, RejectsBadArguments)
{
    AP_BandwidthParams bw = *AP_GetBandwidthParams(enc);
    bw.bandwidthMode = 3;
    EXPECT_EQ(AP_SetBandwidthParams(enc, &bw), 256);
    EXPECT_EQ(enc->bandwidth.bandwidthMode, 2);

    AP_CoreConfig cfg{};
    cfg.reserved = 1;
    EXPECT_EQ(AP_SetCoreConfig(enc, &cfg), 258);

    EXPECT_EQ(AP_Close(nullptr), 257);
    EXPECT_EQ(AP_GetGeneralParams(nullptr), nullptr);
    EXPECT_EQ(AP_GetBandwidthParams(nullptr), nullptr);
    EXPECT_EQ(AP_SetGeneralParams(nullptr, &enc->general), 257);
    EXPECT_EQ(AP_SetBandwidthParams(nullptr, &bw), 257);
    EXPECT_EQ(AP_SetCoreConfig(nullptr, &cfg), 257);
    EXPECT_EQ(AP_SetGeneralParams(enc, nullptr), 256);
    EXPECT_EQ(AP_SetBandwidthParams(enc, nullptr), 256);
    EXPECT_EQ(AP_SetCoreConfig(enc, nullptr), 256);
}

struct CutoffCase {
    float requested, stored;
};

class CutoffClamp : public ::testing::TestWithParam<CutoffCase> {};

TEST_P(CutoffClamp, IsClampedToHalfTheOutputRateAndWrittenBack)
{
    AP_Encoder* enc = AP_Open(44100, 2, 0, 1);
    ASSERT_NE(enc, nullptr);
    AP_BandwidthParams bw = *AP_GetBandwidthParams(enc);
    bw.cutoff = GetParam().requested;
    EXPECT_EQ(AP_SetBandwidthParams(enc, &bw), 0);
    EXPECT_EQ(bw.cutoff, GetParam().stored);
    EXPECT_EQ(enc->bandwidth.cutoff, GetParam().stored);
    AP_Close(enc);
}

INSTANTIATE_TEST_SUITE_P(Handle, CutoffClamp,
                         ::testing::Values(CutoffCase{30000.0f, 22050.0f}, CutoffCase{-5.0f, 0.0f},
                                           CutoffCase{8000.0f, 8000.0f}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(HandleTest, EncodeFrameChecksPointersAndRefusesAnUnbuiltEncoder)
{
    uint8_t in[16] = {};
    uint8_t out[64];
    uint32_t consumed = 99, outBytes = sizeof(out);
    EXPECT_EQ(AP_EncodeFrame(nullptr, in, 16, &consumed, out, &outBytes, nullptr, nullptr, 0), 257);
    EXPECT_EQ(AP_EncodeFrame(enc, in, 16, nullptr, out, &outBytes, nullptr, nullptr, 0), 256);
    EXPECT_EQ(AP_EncodeFrame(enc, in, 16, &consumed, nullptr, &outBytes, nullptr, nullptr, 0), 256);
    EXPECT_EQ(AP_EncodeFrame(enc, in, 16, &consumed, out, nullptr, nullptr, nullptr, 0), 256);
    EXPECT_EQ(AP_EncodeFrame(enc, nullptr, 16, &consumed, out, &outBytes, nullptr, nullptr, 0), 256);

    // A set-up that failed half-way leaves no frame path: nothing is consumed.
    EXPECT_EQ(enc->configured, 1);
    AP_GeneralParams general = *AP_GetGeneralParams(enc);
    AP_FailAllocationForTesting(5);
    EXPECT_NE(AP_SetGeneralParams(enc, &general), 0);
    AP_FailAllocationForTesting(0);
    outBytes = sizeof(out);
    consumed = 99;
    EXPECT_EQ(enc->configured, 0);
    EXPECT_EQ(AP_EncodeFrame(enc, in, 16, &consumed, out, &outBytes, nullptr, nullptr, 0), 256);
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(outBytes, 0u);
    EXPECT_EQ(AP_EncodeFrame(enc, nullptr, 0, &consumed, out, &outBytes, nullptr, nullptr, 0), 256);
}

TEST_F(HandleTest, FailedCoreConfigurationLeavesTheHandleUnchanged)
{
    const AP_CoreConfig before = enc->coreConfig;
    // Plain AAC stereo has no configuration at 12000 bit/s.
    AP_CoreConfig cfg = {0, 2, 2, 12000, 0, 0};
    EXPECT_EQ(AP_SetCoreConfig(enc, &cfg), 260);
    EXPECT_EQ(AsArray(enc->coreConfig), AsArray(before));

    // Two SBR mono elements at 7000 bit/s each have no tuning row.
    const AP_SbrConfig sbrBefore = *enc->sbrConfigs[0];
    cfg = {44100, 5, 1, 14000, 0, 0};
    EXPECT_EQ(AP_SetCoreConfig(enc, &cfg), 258);
    EXPECT_EQ(AsArray(enc->coreConfig), AsArray(before));
    EXPECT_EQ(enc->sbrConfigs[0]->bitRate, sbrBefore.bitRate);
    EXPECT_EQ(enc->sbrConfigs[0]->startFreq, sbrBefore.startFreq);

    cfg = {44100, 4, 2, 32000, 0, 0};
    EXPECT_EQ(AP_SetCoreConfig(enc, &cfg), 258);

    // Parametric stereo only at the output rates its encoder accepts, whether
    // the configuration is checked (all given) or completed.
    for (AP_CoreConfig ps : {AP_CoreConfig{22050, 4, 1, 32000, 0, 0}, AP_CoreConfig{24000, 4, 0, 16000, 0, 0}}) {
        EXPECT_EQ(AP_SetCoreConfig(enc, &ps), 258) << ps.sampleRate;
        EXPECT_EQ(AsArray(enc->coreConfig), AsArray(before));
        EXPECT_EQ(enc->sbrConfigs[0]->parametricStereo, sbrBefore.parametricStereo);
    }
}

TEST_F(HandleTest, CoreConfigurationIsCompletedWrittenBackAndTunesSbr)
{
    AP_BandwidthParams bw = *AP_GetBandwidthParams(enc);
    bw.cutoff = 8000.0f;
    ASSERT_EQ(AP_SetBandwidthParams(enc, &bw), 0);

    AP_CoreConfig cfg{};
    ASSERT_EQ(AP_SetCoreConfig(enc, &cfg), 0);
    EXPECT_EQ(AsArray(cfg), (std::array<int32_t, 6>{44100, 2, 1, 48000, 0, 0}));
    EXPECT_EQ(enc->bandwidth.cutoff, 0.0f);  // a new core configuration drops the cut-off

    cfg = {0, 0, 0, 32000, 0, 0};
    ASSERT_EQ(AP_SetCoreConfig(enc, &cfg), 0);
    EXPECT_EQ(AsArray(cfg), (std::array<int32_t, 6>{44100, 4, 1, 32000, 0, 0}));
    // One SCE at 32000 bit/s, core 22050 Hz: tuning row 23.
    EXPECT_EQ(enc->sbrConfigs[0]->channelCount, 1);
    EXPECT_EQ(enc->sbrConfigs[0]->coreRate, 22050);
    EXPECT_EQ(enc->sbrConfigs[0]->startFreq, 10);
    EXPECT_EQ(enc->sbrConfigs[0]->stopFreq, 9);
}

TEST_F(HandleTest, GeneralParamsAreStoredAndReturned)
{
    AP_GeneralParams g = *AP_GetGeneralParams(enc);
    g.outputFormat = 7;
    g.adtsProtection = 1;
    g.latmConfigPeriod = 0.5f;
    ASSERT_EQ(AP_SetGeneralParams(enc, &g), 0);
    EXPECT_EQ(enc->general.outputFormat, 7);
    EXPECT_EQ(enc->general.adtsProtection, 1);
    EXPECT_EQ(enc->general.latmConfigPeriod, 0.5f);
    // The block the getter returned may be passed back in place.
    ASSERT_EQ(AP_SetGeneralParams(enc, AP_GetGeneralParams(enc)), 0);
    EXPECT_EQ(enc->general.outputFormat, 7);
}

}  // namespace
