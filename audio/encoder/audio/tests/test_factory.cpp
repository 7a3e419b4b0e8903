// The VZ_ interface and the coder factory: results, checks, frame sizes,
// time stamps and stream descriptions.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstring>
#include <string>
#include <vector>

#include "AudioCoder.h"
#include "vz_audio.h"
#include "vz_test_support.h"

namespace {

using vz_test::bindingConfig;
using vz_test::LogWatcher;
using vz_test::makeConfig;

struct Handle {
    Handle() { EXPECT_EQ(VZ_create(&h), 0); }
    ~Handle() { VZ_destroy(&h); }
    VZ_Handle h = nullptr;
};

// Encodes one frame of silence; returns the result and the unit.
int encodeOne(VZ_Handle handle, int frameSize, int channels, VZ_OutputUnit& unit,
              std::vector<uint8_t>& out)
{
    std::vector<float> samples(static_cast<size_t>(frameSize * channels), 0.0f);
    out.assign(static_cast<size_t>(frameSize * channels * 4), 0);
    unit = VZ_OutputUnit{};
    unit.data = out.data();
    return VZ_encode(handle, samples.data(), &unit);
}

TEST(VzInterface, ResultsOfTheFactoryAndItsChecks)
{
    struct Case {
        const char* name;
        VZ_AudioConfig config;
        int coderId;        // for the inside result; 0: interface only
        int insideResult;
        int result;         // VZ_configure
        const char* logged; // expected in the log, or "" for nothing logged
    };
    VZ_AudioConfig eightBits = bindingConfig("mp3", 44100, 2, 128000);
    eightBits.bitsPerSample = 8;
    VZ_AudioConfig family6 = makeConfig(6, 44100, 2, 128000);
    const Case cases[] = {
        {"family 6", family6, 0, 0, 2, ""},
        {"8-bit samples", eightBits, 0, 0, 10, ""},
        {"3 channels", bindingConfig("mp3", 44100, 3, 128000), kAudioCoderMp3, 11, 5,
         "3 channels not supported !"},
        {"AMR-NB at 12000 bit/s", bindingConfig("amrnb", 8000, 1, 12000), kAudioCoderAmrNb, 13, 5, ""},
        {"MP3 at 12000 Hz", bindingConfig("mp3", 12000, 1, 32000), kAudioCoderMp3, 10, 5, ""},
        {"stereo AMR-WB", bindingConfig("amrwb", 16000, 2, 23850), kAudioCoderAmrWb, 11, 5, ""},
        {"CELP at 11025 Hz", makeConfig(VZ_FAMILY_CELP, 11025, 1, 8000), kAudioCoderCelp, 10, 5, ""},
        {"QCELP at 16000 Hz", bindingConfig("qcelp", 16000, 1, 14000), kAudioCoderQcelp, 10, 5, ""},
        {"AMR-WB at 8000 Hz", bindingConfig("amrwb", 8000, 1, 23850), kAudioCoderAmrWb, 10, 5, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handle handle;
        VZ_AudioConfig config = c.config;
        LogWatcher log;
        EXPECT_EQ(VZ_configure(handle.h, &config), c.result);
        if (*c.logged)
            EXPECT_TRUE(log.contains(c.logged)) << log.newText();
        else
            EXPECT_EQ(log.newText(), "");
        // No coder was left behind.
        std::vector<uint8_t> out;
        VZ_OutputUnit unit;
        EXPECT_EQ(encodeOne(handle.h, 1152, 2, unit, out), 16);

        if (c.coderId) {
            AudioCoder front;
            AudioCoderParams params{};
            params.sampleRate = config.sampleRate;
            setAudioCoderParamsDefaults(params, kAudioCoderKindMp3);
            params.channels = config.channels;
            params.bitRate = config.bitRate;
            EXPECT_EQ(front.createCoder(c.coderId, params), c.insideResult);
            EXPECT_EQ(front.coder(), nullptr);
        }
    }
    VZ_AudioConfig config = bindingConfig("mp3", 44100, 2, 128000);
    EXPECT_EQ(VZ_configure(nullptr, &config), 3);
}

TEST(VzInterface, UnknownCoderIsLoggedAndRefused)
{
    // Coders of later folders are reached through the seam; until they are
    // built in, their identifiers are unknown to the factory.
    AudioCoder front;
    AudioCoderParams params{};
    params.sampleRate = 16000;
    setAudioCoderParamsDefaults(params, kAudioCoderKindCelp);
    params.channels = 1;
    params.bitRate = 8000;
    LogWatcher log;
    EXPECT_EQ(front.createCoder(99, params), 6);
    EXPECT_TRUE(log.contains("AudioCoder : unknown audio coder")) << log.newText();
#ifndef VZ_HAVE_CELP
    LogWatcher celpLog;
    EXPECT_EQ(front.createCoder(kAudioCoderCelp, params), 6);
    EXPECT_TRUE(celpLog.contains("AudioCoder : unknown audio coder")) << celpLog.newText();
#endif
    EXPECT_FALSE(front.isConfigured());
}

TEST(VzInterface, AacWithoutTheLibraryFlagTakesTheOwnCoders)
{
    // Without the HE-AAC library flag AAC-LC and SBR come from the library's
    // own coders; the SBR coder takes 44100 Hz stereo at 48 kbit/s only.
    for (const char* setting : {"aac", "aac-he"}) {
        Handle handle;
        VZ_AudioConfig config = bindingConfig(setting, 44100, 2, std::string(setting) == "aac" ? 128000 : 48000);
        config.useAacPlusLibrary = 0;
        EXPECT_EQ(VZ_configure(handle.h, &config), 0) << setting;
    }
    Handle handle;
    VZ_AudioConfig config = bindingConfig("aac-he", 44100, 2, 64000);
    config.useAacPlusLibrary = 0;
    LogWatcher log;
    EXPECT_EQ(VZ_configure(handle.h, &config), 5);
    EXPECT_TRUE(log.contains("SBR: 24 kbit/s mono or 48 kbit/s stereo only supported !")) << log.newText();
}

// A coder whose decoder-specific info needs more memory than there is.
class GreedyCoder : public AudioCoderBase {
public:
    int init(AudioCoderParams&) override { return 0; }
    int writeDSI(AudioBitWriter& writer) override { return writer.putBits(1, 1) == 1 ? 0 : 7; }
    int encode(const float*, int, uint8_t*, int32_t*, int32_t) override { return 0; }
    int getDecoderConfig(ENC_DecoderConfigInfo* info) override
    {
        return describeStream(info, 8000, 64, 10, 1000, 0xFFFFFFF0u);
    }
    int reconfigure(AudioCoderParams&) override { return 0; }
    void setTimeScale(int32_t) override {}
};

TEST(VzInterface, InfoBufferWithoutMemoryLeavesTheRecordEmpty)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer aborts on failed allocations";
#else
    // Cap the address space so that the 4 GB buffer cannot be had.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    rlimit capped = saved;
    capped.rlim_cur = rlim_t{2} << 30;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &capped), 0);
    GreedyCoder coder;
    ENC_DecoderConfigInfo info;
    std::memset(&info, 0x5A, sizeof info);
    const int result = coder.getDecoderConfig(&info);
    setrlimit(RLIMIT_AS, &saved);
    EXPECT_EQ(result, 2);
    EXPECT_EQ(info.decoderSpecificInfo, nullptr);
    EXPECT_EQ(info.decoderSpecificInfoLength, 0u);
    EXPECT_EQ(coder.freeDecoderConfig(&info), 0);
#endif
}

TEST(VzInterface, VersionAndDestroy)
{
    uint8_t v[3] = {9, 9, 9};
    EXPECT_EQ(VZ_getVersion(&v[0], &v[1], &v[2]), 0);
    EXPECT_EQ(v[0], 3);
    EXPECT_EQ(v[1], 0);
    EXPECT_EQ(v[2], 3);
    EXPECT_EQ(VZ_destroy(nullptr), 3);
    VZ_Handle none = nullptr;
    EXPECT_EQ(VZ_destroy(&none), 3);
    VZ_Handle handle = nullptr;
    ASSERT_EQ(VZ_create(&handle), 0);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(VZ_destroy(&handle), 0);
    EXPECT_EQ(handle, nullptr);
}

TEST(VzInterface, CallsWithoutACoderWriteNothing)
{
    Handle handle;
    std::vector<float> samples(4096, 0.0f);
    std::vector<uint8_t> out(16384, 0xAB);
    VZ_OutputUnit unit;
    std::memset(&unit, 0x5A, sizeof unit);
    unit.data = out.data();
    const VZ_OutputUnit unitBefore = unit;
    ENC_DecoderConfigInfo info;
    std::memset(&info, 0x5A, sizeof info);
    const ENC_DecoderConfigInfo infoBefore = info;

    struct Case {
        VZ_Handle handle;
        int result;
    };
    for (const Case& c : {Case{nullptr, 3}, Case{handle.h, 16}}) {
        EXPECT_EQ(VZ_encode(c.handle, samples.data(), &unit), c.result);
        EXPECT_EQ(VZ_getDecoderConfig(c.handle, &info), c.result);
        EXPECT_EQ(VZ_freeDecoderConfig(c.handle, &info), c.result);
        EXPECT_EQ(std::memcmp(&unit, &unitBefore, sizeof unit), 0);
        EXPECT_EQ(std::memcmp(&info, &infoBefore, sizeof info), 0);
        EXPECT_EQ(out[0], 0xAB);
    }
}

TEST(VzInterface, FrameSizeWrittenBack)
{
    const struct {
        const char* setting;
        int32_t rate;
        int channels;
        int32_t bitRate;
        int frameSize;
    } cases[] = {
        {"aac", 44100, 2, 128000, 1024},
        {"aac-he", 44100, 2, 64000, 2048},
        {"aac-ps", 44100, 2, 32000, 2048},
        {"mp3", 44100, 2, 128000, 1152},
        {"mp3", 16000, 1, 32000, 1152},
        {"qcelp", 8000, 1, 14000, 160},
        {"qcelp", 8000, 1, 6800, 160},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + " " + std::to_string(c.bitRate));
        Handle handle;
        VZ_AudioConfig config = bindingConfig(c.setting, c.rate, c.channels, c.bitRate);
        config.frameSize = 1;
        ASSERT_EQ(VZ_configure(handle.h, &config), 0);
        EXPECT_EQ(config.frameSize, c.frameSize);
    }
}

TEST(VzInterface, UnitsCountInputSamplesFromZero)
{
    const struct {
        const char* setting;
        int32_t rate;
        int32_t bitRate;
        int frameSize;
    } cases[] = {
        {"mp3", 44100, 128000, 1152},
        // Frames fail (7) until the library's frame path exists; the time
        // advances all the same.
        {"aac-he", 48000, 64000, 2048},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        Handle handle;
        VZ_AudioConfig config = bindingConfig(c.setting, c.rate, 2, c.bitRate);
        ASSERT_EQ(VZ_configure(handle.h, &config), 0);
        for (int i = 0; i < 3; ++i) {
            std::vector<uint8_t> out;
            VZ_OutputUnit unit;
            encodeOne(handle.h, config.frameSize, 2, unit, out);
            EXPECT_EQ(unit.decodingTime, int64_t{c.frameSize} * i);
            EXPECT_EQ(unit.compositionTime, unit.decodingTime);
            EXPECT_EQ(unit.flags, 1);
        }
    }
}

TEST(VzInterface, TimeScaleAndRunningTimeAcrossConfigurations)
{
    AudioCoder front;
    EXPECT_EQ(front.timeScale(), 1000);
    Handle handle;
    VZ_AudioConfig mp3 = bindingConfig("mp3", 32000, 1, 64000);
    ASSERT_EQ(VZ_configure(handle.h, &mp3), 0);
    std::vector<uint8_t> out;
    VZ_OutputUnit unit;
    ASSERT_EQ(encodeOne(handle.h, 1152, 1, unit, out), 0);
    ENC_DecoderConfigInfo info{};
    ASSERT_EQ(VZ_getDecoderConfig(handle.h, &info), 0);
    EXPECT_EQ(info.timeScale, 32000u);

    // A second configuration continues the time.
    ASSERT_EQ(VZ_configure(handle.h, &mp3), 0);
    ASSERT_EQ(encodeOne(handle.h, 1152, 1, unit, out), 0);
    EXPECT_EQ(unit.decodingTime, 1152);

    // A failed one (the library opens no 7350 Hz encoder) leaves no coder:
    // frames are refused until a configuration succeeds, and the time is kept.
    VZ_AudioConfig aac = bindingConfig("aac", 7350, 1, 32000);
    EXPECT_EQ(VZ_configure(handle.h, &aac), 5);
    EXPECT_EQ(encodeOne(handle.h, 1152, 1, unit, out), 16);
    EXPECT_EQ(VZ_getDecoderConfig(handle.h, &info), 16);
    ASSERT_EQ(VZ_configure(handle.h, &mp3), 0);
    ASSERT_EQ(encodeOne(handle.h, 1152, 1, unit, out), 0);
    EXPECT_EQ(unit.decodingTime, 2304);
}

TEST(VzInterface, StreamDescriptions)
{
    struct Case {
        const char* name;
        VZ_AudioConfig config;
        uint32_t objectType;
        uint32_t bufferSizeDB;
        uint32_t bitRate;
        uint32_t dsiLength;
    };
    VZ_AudioConfig switched = bindingConfig("aac-he", 44100, 2, 64000);
    switched.transportSwitch = 1;
    const Case cases[] = {
        {"aac stereo", bindingConfig("aac", 44100, 2, 128000), 64, 1536, 128000, 2},
        {"aac mono", bindingConfig("aac", 44100, 1, 64000), 64, 768, 64000, 2},
        {"aac-he transport switch", switched, 202, 1536, 64000, 5},
        {"aac-ps", bindingConfig("aac-ps", 44100, 2, 32000), 64, 3072, 32000, 5},
        {"mp3 stereo", bindingConfig("mp3", 44100, 2, 128000), 105, 1152 * 2 * 2, 128000, 0},
        {"mp3 mono", bindingConfig("mp3", 22050, 1, 40000), 105, 1152 * 1 * 2, 40000, 0},
        {"qcelp full", bindingConfig("qcelp", 8000, 1, 14000), 225, 320, 14000, 162},
        {"qcelp half", bindingConfig("qcelp", 8000, 1, 6800), 225, 320, 6800, 162},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handle handle;
        VZ_AudioConfig config = c.config;
        ASSERT_EQ(VZ_configure(handle.h, &config), 0);
        ENC_DecoderConfigInfo info;
        std::memset(&info, 0, sizeof info);
        info.videoWord08 = -1;
        info.videoWord0C = -1;
        ASSERT_EQ(VZ_getDecoderConfig(handle.h, &info), 0);
        EXPECT_EQ(info.timeScale, static_cast<uint32_t>(config.sampleRate));
        EXPECT_EQ(info.objectTypeIndication, c.objectType);
        EXPECT_EQ(info.streamType, 5u);
        EXPECT_EQ(info.upStream, 0);
        EXPECT_EQ(info.bufferSizeDB, c.bufferSizeDB);
        EXPECT_EQ(info.maxBitrate, c.bitRate);
        EXPECT_EQ(info.avgBitrate, c.bitRate);
        EXPECT_EQ(info.videoWord08, -1);
        EXPECT_EQ(info.videoWord0C, -1);
        EXPECT_EQ(info.decoderSpecificInfoLength, c.dsiLength);
        EXPECT_EQ(info.decoderSpecificInfo == nullptr, c.dsiLength == 0);
        EXPECT_EQ(VZ_freeDecoderConfig(handle.h, &info), 0);
        EXPECT_EQ(info.decoderSpecificInfo, nullptr);
        EXPECT_EQ(info.decoderSpecificInfoLength, 0u);
        EXPECT_EQ(VZ_freeDecoderConfig(handle.h, nullptr), 0);
    }
}

}  // namespace
