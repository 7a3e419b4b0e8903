// The audio library's own AAC-LC coder through vzenc --own as ADTS, judged by
// ffprobe and ffmpeg, and measured against its source with QM_AudioMeasure.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "QM_AudioMeasure.h"
#include "QM_SpeechFixture.h"
#include "QM_TestSupport.h"

namespace {

using qmtest::CommandResult;
using qmtest::run;
using qmtest::TempDir;

bool haveFfmpeg()
{
    return run("ffmpeg -version >/dev/null 2>&1 && ffprobe -version >/dev/null 2>&1").exitCode == 0;
}

CommandResult vzenc(const std::string& args)
{
    return run(std::string(VZENC_PATH) + " " + args + " 2>&1");
}

// Decoded channels of a file, on the 16-bit scale.
std::vector<std::vector<float>> decode(const std::string& file, int channels)
{
    const std::string wav = run("ffmpeg -nostdin -v error -i '" + file + "' -f wav -acodec pcm_s16le - 2>/dev/null").out;
    const std::vector<int16_t> s = qm_test::wavSamples(wav);
    std::vector<std::vector<float>> out(static_cast<size_t>(channels));
    for (size_t i = 0; i + static_cast<size_t>(channels) <= s.size(); i += static_cast<size_t>(channels))
        for (int c = 0; c < channels; ++c)
            out[static_cast<size_t>(c)].push_back(s[i + static_cast<size_t>(c)]);
    return out;
}

qm_test::SnrResult measure(const std::string& source, const std::string& coded, int channels)
{
    const auto a = decode(source, channels);
    const auto b = decode(coded, channels);
    const int lag = qm_test::bestLag(a[0], b[0], 4096);
    return qm_test::measureChannels(a, b, lag);
}

struct Coded {
    std::string file;
    std::string vzencOut;
};

// Encodes with vzenc --own and checks what every stream must satisfy:
// ffprobe's view and a silent ffmpeg decode.
Coded encodeChecked(const TempDir& dir, const std::string& wav, const std::string& options, int rate, int channels,
                    const std::string& name)
{
    Coded c;
    c.file = dir.file(name + ".aac");
    const CommandResult r = vzenc("--codec aac --own " + options + " " + wav + " " + c.file);
    c.vzencOut = r.out;
    EXPECT_EQ(r.exitCode, 0) << r.out;
    const std::string probe =
        run("ffprobe -v error -show_entries stream=codec_name,profile,sample_rate,channels -of default=nw=1 '" + c.file +
            "'")
            .out;
    EXPECT_NE(probe.find("codec_name=aac"), std::string::npos) << probe;
    EXPECT_NE(probe.find("profile=LC"), std::string::npos) << probe;
    EXPECT_NE(probe.find("sample_rate=" + std::to_string(rate)), std::string::npos) << probe;
    EXPECT_NE(probe.find("channels=" + std::to_string(channels)), std::string::npos) << probe;
    EXPECT_EQ(run("ffmpeg -nostdin -v error -i '" + c.file + "' -f null - 2>&1").out, "") << name;
    return c;
}

class OwnAac : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!haveFfmpeg())
            GTEST_SKIP() << "ffmpeg not installed";
    }
};

TEST_F(OwnAac, TwoTonesAsTheNewUserTriesThem)
{
    const TempDir dir("own_aac");
    const std::string wav = dir.file("st.wav");
    ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i \"sine=frequency=1000:sample_rate=44100:duration=3\" -f lavfi -i "
                  "\"sine=frequency=2500:sample_rate=44100:duration=3\" -filter_complex amerge=inputs=2 '" + wav + "'")
                  .exitCode,
              0);
    const std::string asc = dir.file("asc.bin");
    const Coded c = encodeChecked(dir, wav, "--bitrate 128000 --dsi " + asc, 44100, 2, "own");
    EXPECT_EQ(c.vzencOut.rfind("codec=aac rate=44100 channels=2 frameSize=1024 units=130 bytes=", 0), 0u) << c.vzencOut;
    EXPECT_EQ(run("od -An -tx1 '" + asc + "'").out, " 12 10\n");
    const qm_test::SnrResult r = measure(wav, c.file, 2);
    std::printf("two tones 128000: SNR %.2f dB, segmental %.2f dB, lag %d\n", r.snr, r.segSnr, r.lag);
    EXPECT_GE(r.snr, 20.0);

    const CommandResult low = vzenc("--codec aac --own --bitrate 21999 " + wav + " " + dir.file("x.aac"));
    EXPECT_EQ(low.exitCode, 1);
    EXPECT_NE(low.out.find("vzenc: VZ_configure failed (5)"), std::string::npos) << low.out;
}

// A full-scale tone reaches the top of the scale-factor range.
TEST_F(OwnAac, FullScaleToneDecodes)
{
    const TempDir dir("own_aac_full");
    const std::string wav = dir.file("full.wav");
    ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i \"aevalsrc=0.999*sin(2*PI*1000*t):s=44100:d=2\" -c:a pcm_s16le '" + wav +
                  "'")
                  .exitCode,
              0);
    const Coded c = encodeChecked(dir, wav, "--bitrate 128000", 44100, 1, "full");
    const qm_test::SnrResult r = measure(wav, c.file, 1);
    std::printf("full-scale 1 kHz mono 128000: SNR %.2f dB, segmental %.2f dB\n", r.snr, r.segSnr);
    EXPECT_GE(r.snr, 20.0);
}

TEST_F(OwnAac, MusicSegmentalSnrRisesWithTheRate)
{
    const TempDir dir("own_aac_music");
    const std::string wav = dir.file("m.wav");
    ASSERT_EQ(run(qm_test::musicFixtureCommand(wav, 10.0)).exitCode, 0);
    double previous = -100.0;
    for (int rate : {64000, 128000, 192000}) {
        const Coded c = encodeChecked(dir, wav, "--bitrate " + std::to_string(rate), 44100, 2,
                                      "m" + std::to_string(rate));
        const qm_test::SnrResult r = measure(wav, c.file, 2);
        std::printf("music %d: SNR %.2f dB, segmental %.2f dB\n", rate, r.snr, r.segSnr);
        EXPECT_GE(r.segSnr, previous - 1e-9) << rate;
        if (rate == 128000)
            EXPECT_GE(r.segSnr, 6.0);
        previous = r.segSnr;
    }
}

TEST_F(OwnAac, SpeechAtSixteenKilohertz)
{
    const TempDir dir("own_aac_speech");
    const std::string wav = dir.file("s.wav");
    const std::vector<float> speech = qm_test::SpeechFixture::generate(4.0, 16000);
    qm_test::writeWav(wav, speech, 16000);
    const Coded c = encodeChecked(dir, wav, "--bitrate 32000", 16000, 1, "speech");
    const qm_test::SnrResult r = measure(wav, c.file, 1);
    std::printf("speech 16000 mono 32000: SNR %.2f dB, segmental %.2f dB\n", r.snr, r.segSnr);
    EXPECT_GE(r.segSnr, 6.0);
}

// Every tool alone, and 48000 Hz mono, decode silently.
TEST_F(OwnAac, EachToolDecodesSilently)
{
    const TempDir dir("own_aac_tools");
    const std::string wav = dir.file("m.wav");
    ASSERT_EQ(run(qm_test::musicFixtureCommand(wav, 3.0)).exitCode, 0);
    const std::string mono = dir.file("mono48.wav");
    ASSERT_EQ(run("ffmpeg -v error -y -i '" + wav + "' -ac 1 -ar 48000 '" + mono + "'").exitCode, 0);
    const struct {
        const char* name;
        const char* options;
        bool mono;
    } cases[] = {
        {"ms", "--bitrate 96000 --ms 1", false},
        {"intensity", "--bitrate 64000 --ms 0 --intensity 1", false},
        {"pns", "--bitrate 64000 --ms 0 --pns 1", false},
        {"tns", "--bitrate 96000 --ms 0 --tns 1", false},
        {"constant", "--bitrate 128000 --constant-rate", false},
        {"mono48", "--bitrate 64000", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Coded coded = encodeChecked(dir, c.mono ? mono : wav, c.options, c.mono ? 48000 : 44100,
                                          c.mono ? 1 : 2, c.name);
        const qm_test::SnrResult r = measure(c.mono ? mono : wav, coded.file, c.mono ? 1 : 2);
        std::printf("%s: SNR %.2f dB, segmental %.2f dB\n", c.name, r.snr, r.segSnr);
    }
}

}  // namespace
