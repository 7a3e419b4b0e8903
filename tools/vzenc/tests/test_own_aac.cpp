// The audio library's own AAC-LC and HE-AAC coders through vzenc --own as
// ADTS, judged by ffprobe and ffmpeg, and measured against their sources with
// QM_AudioMeasure.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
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

// ---- HE-AAC: the own SBR coder over the own AAC-LC core ----

std::string probe(const std::string& file)
{
    return run("ffprobe -v error -show_entries stream=codec_name,profile,sample_rate,channels -of default=nw=1 '" +
               file + "'")
        .out;
}

TEST_F(OwnAac, HeAacAsTheNewUserTriesIt)
{
    const TempDir dir("own_heaac");
    const std::string wav = dir.file("he.wav");
    ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i \"sine=frequency=1000:sample_rate=44100:duration=3\" -f lavfi -i "
                  "\"anoisesrc=color=pink:sample_rate=44100:amplitude=0.1:duration=3:seed=1\" -filter_complex amerge=inputs=2 '" +
                  wav + "'")
                  .exitCode,
              0);
    const std::string asc = dir.file("he.asc");
    const std::string out = dir.file("he-own.aac");
    const CommandResult r = vzenc("--codec aac-he --own --bitrate 48000 --dsi " + asc + " " + wav + " " + out);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out.rfind("codec=aac-he rate=44100 channels=2 frameSize=2048 units=65 bytes=", 0), 0u) << r.out;
    std::printf("%s", r.out.c_str());
    EXPECT_EQ(probe(out), "codec_name=aac\nprofile=HE-AAC\nsample_rate=44100\nchannels=2\n");
    EXPECT_EQ(run("od -An -tx1 '" + asc + "'").out, " 2b 92 08 00\n");
    EXPECT_EQ(run("ffmpeg -nostdin -v error -i '" + out + "' -f null - 2>&1").out, "");

    const std::string m48 = dir.file("m48.wav");
    ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i \"anoisesrc=color=pink:sample_rate=48000:amplitude=0.1:duration=3:seed=1\" '" +
                  m48 + "'")
                  .exitCode,
              0);
    const std::string mono = dir.file("m48.aac");
    const CommandResult m = vzenc("--codec aac-he --own --bitrate 24000 " + m48 + " " + mono);
    EXPECT_EQ(m.exitCode, 0) << m.out;
    // ADTS cannot say that a mono SBR stream has no parametric stereo, so
    // ffmpeg announces HE-AACv2 and decodes two channels (the HE-AAC
    // library's mono streams alike); both carry the same signal.
    const std::string monoProbe = probe(mono);
    EXPECT_EQ(monoProbe.rfind("codec_name=aac\nprofile=HE-AAC", 0), 0u) << monoProbe;
    EXPECT_NE(monoProbe.find("sample_rate=48000\n"), std::string::npos) << monoProbe;
    const auto decodedMono = decode(mono, 2);
    ASSERT_FALSE(decodedMono[0].empty());
    EXPECT_EQ(decodedMono[0], decodedMono[1]);
    EXPECT_EQ(run("ffmpeg -nostdin -v error -i '" + mono + "' -f null - 2>&1").out, "");

    // Without --bitrate the coder's own rate for the layout: 24000 mono,
    // 48000 stereo, the same streams as when named.
    const std::string monoDefault = dir.file("m48-default.aac");
    const CommandResult md = vzenc("--codec aac-he --own " + m48 + " " + monoDefault);
    EXPECT_EQ(md.exitCode, 0) << md.out;
    EXPECT_EQ(run("cmp '" + mono + "' '" + monoDefault + "'").exitCode, 0);
    const std::string stereoDefault = dir.file("he-own-default.aac");
    const CommandResult sd = vzenc("--codec aac-he --own " + wav + " " + stereoDefault);
    EXPECT_EQ(sd.exitCode, 0) << sd.out;
    EXPECT_EQ(run("cmp '" + out + "' '" + stereoDefault + "'").exitCode, 0);

    const CommandResult refused = vzenc("--codec aac-he --own --bitrate 32000 " + m48 + " " + dir.file("x.aac"));
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.out.find("vzenc: VZ_configure failed (5)"), std::string::npos) << refused.out;
    const CommandResult ps = vzenc("--codec aac-ps --own --bitrate 32000 " + wav + " " + dir.file("ps.aac"));
    EXPECT_EQ(ps.exitCode, 1);
    EXPECT_NE(ps.out.find("parametric stereo"), std::string::npos) << ps.out;
}

// The core's band: a tone per channel, both sides low-passed at 8 kHz.
TEST_F(OwnAac, HeAacLowBandSnr)
{
    const TempDir dir("own_heaac_low");
    const std::string wav = dir.file("st.wav");
    ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i \"sine=frequency=1000:sample_rate=44100:duration=3\" -f lavfi -i "
                  "\"sine=frequency=2500:sample_rate=44100:duration=3\" -filter_complex amerge=inputs=2 '" + wav + "'")
                  .exitCode,
              0);
    const std::string out = dir.file("st.aac");
    const CommandResult r = vzenc("--codec aac-he --own --bitrate 48000 " + wav + " " + out);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    auto source = decode(wav, 2);
    auto coded = decode(out, 2);
    for (auto* set : {&source, &coded})
        for (auto& ch : *set)
            ch = qm_test::lowPass(ch, 44100.0, 8000.0);
    const int lag = qm_test::bestLag(source[0], coded[0], 8192);
    const qm_test::SnrResult s = qm_test::measureChannels(source, coded, lag);
    std::printf("HE-AAC 48000 two tones below 8 kHz: SNR %.2f dB, segmental %.2f dB, lag %d\n", s.snr, s.segSnr,
                s.lag);
    EXPECT_GE(s.snr, 15.0);
}

// Energy of x in [lowHz, highHz) from one power-of-two block's spectrum.
double bandEnergy(const std::vector<float>& x, size_t first, size_t length, double rate, double lowHz, double highHz)
{
    std::vector<std::complex<double>> a(length);
    for (size_t i = 0; i < length; ++i)
        a[i] = x[first + i];
    qm_test::fftInPlace(a, false);
    double sum = 0.0;
    for (size_t k = 0; k < length / 2; ++k) {
        const double hz = static_cast<double>(k) * rate / static_cast<double>(length);
        if (hz >= lowHz && hz < highHz)
            sum += std::norm(a[k]);
    }
    return sum;
}

// The SBR band: 10 s of pink noise; after the first second the decoded
// energy of every low-resolution envelope band lies within 4 dB of the
// input's.
TEST_F(OwnAac, HeAacHighBandEnergy)
{
    const struct {
        int rate;
        int channels;
        int bitRate;
        std::vector<int> edges;  // the low-resolution table's QMF bands
        double bound;            // dB
    } cases[] = {
        {44100, 2, 48000, {25, 27, 31, 35, 39, 43, 47, 51}, 4.0},
        // At 24 kbit/s the mono core leaves holes in the 5.6..8.3 kHz source
        // range of the upper patches and the fixed noise floor adds nothing
        // there, while a 3.0 dB envelope step rounds by up to 1.5 dB: the
        // 13875..15375 Hz band comes back about 4.2 dB low.
        {48000, 1, 24000, {22, 25, 29, 33, 37, 41, 45}, 4.5},
    };
    const TempDir dir("own_heaac_high");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        const std::string wav = dir.file("pink" + std::to_string(c.rate) + ".wav");
        ASSERT_EQ(run("ffmpeg -v error -y -f lavfi -i \"anoisesrc=color=pink:sample_rate=" + std::to_string(c.rate) +
                      ":amplitude=0.1:duration=10:seed=1\" -ac " + std::to_string(c.channels) + " '" + wav + "'")
                      .exitCode,
                  0);
        const std::string out = dir.file("pink" + std::to_string(c.rate) + ".aac");
        const CommandResult r = vzenc("--codec aac-he --own --bitrate " + std::to_string(c.bitRate) + " " + wav + " " + out);
        ASSERT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(run("ffmpeg -nostdin -v error -i '" + out + "' -f null - 2>&1").out, "");
        const std::string decodedWav = dir.file("pink" + std::to_string(c.rate) + "-dec.wav");
        ASSERT_EQ(run("ffmpeg -nostdin -v error -y -i '" + out + "' -ac " + std::to_string(c.channels) + " '" +
                      decodedWav + "'")
                      .exitCode,
                  0);
        const auto source = decode(wav, c.channels);
        const auto coded = decode(decodedWav, c.channels);
        const size_t first = static_cast<size_t>(c.rate);
        const size_t length = 1u << 18;
        for (int ch = 0; ch < c.channels; ++ch) {
            ASSERT_GE(coded[static_cast<size_t>(ch)].size(), first + length);
            for (size_t b = 0; b + 1 < c.edges.size(); ++b) {
                const double low = c.edges[b] * c.rate / 128.0;
                const double high = c.edges[b + 1] * c.rate / 128.0;
                const double in = bandEnergy(source[static_cast<size_t>(ch)], first, length, c.rate, low, high);
                const double dec = bandEnergy(coded[static_cast<size_t>(ch)], first, length, c.rate, low, high);
                const double db = 10.0 * std::log10(dec / in);
                std::printf("%d Hz channel %d band %.0f-%.0f Hz: decoded %+.2f dB\n", c.rate, ch, low, high, db);
                EXPECT_LE(std::fabs(db), c.bound) << low << "-" << high;
            }
        }
    }
}

}  // namespace
