/* Surround inputs through a stereo (AAC) and a mono (AMR-NB) job: wherever
 * the programme sits (only in the centre, only in the front pair, only in
 * the surrounds), the output is no quieter than FFmpeg's own downmix of the
 * same input ("ffmpeg -ac 2" or "-ac 1") by more than 1.5 dB, no louder than the loudest input channel
 * by more than 1.5 dB (nor than FFmpeg's unscaled downmix, where the same
 * sound in a side's two surrounds of 7.1 adds up), and never clipped. ffmpeg makes the inputs (speech
 * over band-limited noise bursts, placed in the layout's channels) and
 * decodes inputs and outputs. A 3.0 input with its programme in the centre
 * checks that the layout the file names reaches the mix: FFmpeg's default
 * for three channels is 2.1, whose third channel (the LFE) is left out. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "QM_AudioMeasure.h"
#include "QM_Checked.h"
#include "QM_TestSupport.h"

namespace {

constexpr int kRate = 16000;     // every signal is measured at this rate
constexpr int kBlock = kRate / 25; // 40 ms
constexpr double kSeconds = 2.5;
constexpr double kTolerance = 1.5; // dB

using qmtest::TempDir;
using qmtest::sh;

/* Speech (espeak-ng) over pink-noise bursts, band-limited to what AMR-NB
 * carries, at about -23 dBFS RMS with peaks near -4 dBFS. */
std::string makeProgramme(const std::string& dir)
{
    const std::string speech = dir + "/speech.wav";
    const std::string programme = dir + "/programme.wav";
    sh("espeak-ng -s 170 -w '" + speech +
       "' 'Dialogue sits in the centre channel of a film, and it should be heard clearly.'");
    sh("ffmpeg -v error -nostdin -y -stream_loop 2 -i '" + speech +
       "' -f lavfi -i anoisesrc=color=pink:seed=7:sample_rate=48000:amplitude=0.25:duration=" + std::to_string(kSeconds) +
       " -filter_complex \"[0:a]aresample=48000,atrim=duration=" + std::to_string(kSeconds) +
       ",volume=0.8[s];[1:a]bandpass=f=1000:w=1500,volume='if(lt(mod(t*1.3,0.7),0.15),1,0)':eval=frame[n];"
       "[s][n]amix=inputs=2:normalize=0,lowpass=3400,highpass=150,apad=whole_dur=" +
       std::to_string(kSeconds) + "[a]\" -map '[a]' -ac 1 -ar 48000 '" + programme + "'");
    return programme;
}

struct Input
{
    const char* name;
    const char* file;      // container by its extension
    const char* codec;     // ffmpeg encoder
    int channels;
    const char* placement; // filters from the mono programme [p] to the input's sound
    /* Every channel near full scale with the same sound: their sum is
     * meant to be louder than one channel, and only clipping is judged. */
    bool loud = false;
};

/* pan puts the programme in the named channels of each layout; the 3.0
 * input is joined from the programme and a silent pair. */
const Input kInputs[] = {
    {"5.1 AAC MP4, centre", "c51.mp4", "aac", 6, "[p]pan=5.1|c0=0*c0|c1=0*c0|c2=c0|c3=0*c0|c4=0*c0|c5=0*c0"},
    {"5.1 AAC MP4, fronts", "f51.mp4", "aac", 6, "[p]pan=5.1|c0=c0|c1=c0|c2=0*c0|c3=0*c0|c4=0*c0|c5=0*c0"},
    {"5.1 AAC MP4, surrounds", "s51.mp4", "aac", 6, "[p]pan=5.1|c0=0*c0|c1=0*c0|c2=0*c0|c3=0*c0|c4=c0|c5=c0"},
    {"5.1(side) AC-3 TS, centre", "c51side.ts", "ac3", 6,
     "[p]pan=5.1(side)|c0=0*c0|c1=0*c0|c2=c0|c3=0*c0|c4=0*c0|c5=0*c0"},
    {"5.1(side) AC-3 TS, fronts", "f51side.ts", "ac3", 6,
     "[p]pan=5.1(side)|c0=c0|c1=c0|c2=0*c0|c3=0*c0|c4=0*c0|c5=0*c0"},
    {"5.1(side) AC-3 TS, surrounds", "s51side.ts", "ac3", 6,
     "[p]pan=5.1(side)|c0=0*c0|c1=0*c0|c2=0*c0|c3=0*c0|c4=c0|c5=c0"},
    {"7.1 AAC MKV, centre", "c71.mkv", "aac", 8,
     "[p]pan=7.1|c0=0*c0|c1=0*c0|c2=c0|c3=0*c0|c4=0*c0|c5=0*c0|c6=0*c0|c7=0*c0"},
    {"7.1 AAC MKV, fronts", "f71.mkv", "aac", 8,
     "[p]pan=7.1|c0=c0|c1=c0|c2=0*c0|c3=0*c0|c4=0*c0|c5=0*c0|c6=0*c0|c7=0*c0"},
    {"7.1 AAC MKV, surrounds", "s71.mkv", "aac", 8,
     "[p]pan=7.1|c0=0*c0|c1=0*c0|c2=0*c0|c3=0*c0|c4=c0|c5=c0|c6=c0|c7=c0"},
    {"5.1 AAC MP4, every channel at -1 dBFS peaks", "l51.mp4", "aac", 6,
     "[p]volume=1.3,pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0", true},
    {"2.1 AC-3 MKV, fronts", "f21.mkv", "ac3", 3, "[p]pan=2.1|c0=c0|c1=c0|c2=0*c0"},
    {"3.0 AAC MP4, centre", "c30.mp4", "aac", 3,
     "anullsrc=r=48000:cl=stereo[z];[z][p]join=inputs=2:channel_layout=3.0:map=0.0-FL|0.1-FR|1.0-FC"},
    {"3.0 AC-3 MKV, centre", "c30.mkv", "ac3", 3,
     "anullsrc=r=48000:cl=stereo[z];[z][p]join=inputs=2:channel_layout=3.0:map=0.0-FL|0.1-FR|1.0-FC"},
};

void makeInput(const Input& in, const std::string& programme, const std::string& path)
{
    const std::string d = std::to_string(kSeconds);
    sh("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=176x144:rate=25:duration=" + d + " -i '" + programme +
       "' -filter_complex \"[1:a]aresample=48000[p];" + in.placement + "[a]\" -map 0:v -map '[a]' -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -c:a " + in.codec +
       " -b:a 384k -t " + d + " '" + path + "'");
}

/* Interleaved floats at kRate (1.0 = full scale) of the file's sound as it
 * is, in float so that clipping shows. */
std::vector<float> decode(const std::string& file)
{
    const std::string out = file + ".f32";
    sh("ffmpeg -v error -nostdin -y -i '" + file + "' -vn -ar " + std::to_string(kRate) + " -f f32le '" + out + "'");
    return qm_test::readFloats(out);
}

/* FFmpeg's own downmix to channels, as "ffmpeg -ac" gives it in 16 bits:
 * then it scales its mix so that the sum cannot clip (into float it does
 * not), which is the guard asked of ours. */
std::vector<float> ffmpegDownmix(const std::string& file, int channels)
{
    const std::string out = file + ".ac" + std::to_string(channels) + ".s16";
    sh("ffmpeg -v error -nostdin -y -i '" + file + "' -vn -ac " + std::to_string(channels) + " -ar " +
       std::to_string(kRate) + " -f s16le '" + out + "'");
    const std::string bytes = qmtest::readFile(out);
    std::vector<float> v(bytes.size() / 2);
    for (size_t i = 0; i < v.size(); ++i) {
        int16_t x;
        memcpy(&x, bytes.data() + 2 * i, 2);
        v[i] = static_cast<float>(x) / 32768.0f;
    }
    return v;
}

/* FFmpeg's downmix to channels in float, where it does not scale its mix:
 * each channel at its gain, as ours before the guard. */
std::vector<float> ffmpegUnscaledDownmix(const std::string& file, int channels)
{
    const std::string out = file + ".ac" + std::to_string(channels) + ".f32";
    sh("ffmpeg -v error -nostdin -y -i '" + file + "' -vn -ac " + std::to_string(channels) + " -ar " +
       std::to_string(kRate) + " -f f32le '" + out + "'");
    return qm_test::readFloats(out);
}

/* The level of each channel while the programme sounds (dBFS, -inf for a
 * silent channel): the mean power of the 40 ms blocks within 40 dB of the
 * loudest block of any channel, so that silence a job adds around the
 * sound does not count. */
std::vector<double> levels(const std::vector<float>& samples, int channels)
{
    const size_t frames = samples.size() / static_cast<size_t>(channels);
    const size_t blocks = frames / kBlock;
    std::vector<std::vector<double>> power(static_cast<size_t>(channels), std::vector<double>(blocks, 0.0));
    double loudest = 0;
    for (size_t b = 0; b < blocks; ++b)
        for (int ch = 0; ch < channels; ++ch) {
            double sum = 0;
            for (size_t i = b * kBlock; i < (b + 1) * kBlock; ++i) {
                const double v = samples[i * static_cast<size_t>(channels) + static_cast<size_t>(ch)];
                sum += v * v;
            }
            power[static_cast<size_t>(ch)][b] = sum / kBlock;
            loudest = std::max(loudest, sum / kBlock);
        }
    std::vector<double> result;
    for (int ch = 0; ch < channels; ++ch) {
        double sum = 0;
        size_t n = 0;
        for (size_t b = 0; b < blocks; ++b) {
            double loudestHere = 0;
            for (int c = 0; c < channels; ++c)
                loudestHere = std::max(loudestHere, power[static_cast<size_t>(c)][b]);
            if (loudestHere >= loudest * 1e-4) {
                sum += power[static_cast<size_t>(ch)][b];
                ++n;
            }
        }
        result.push_back(n && sum > 0 ? 10 * std::log10(sum / static_cast<double>(n)) : -INFINITY);
    }
    return result;
}

double peakOf(const std::vector<float>& samples)
{
    float peak = 0;
    for (float v : samples)
        peak = std::max(peak, std::fabs(v));
    return peak;
}

struct Job
{
    const char* file;
    int channels;
    const char* name;
};

const Job kJobs[] = {{"defaults/3gppr6_singlerate.xml", 2, "stereo"}, {"defaults/3gppr5.xml", 1, "mono"}};

TEST(Downmix, EveryChannelReachesTheStereoAndMonoJobsAtItsLevel)
{
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string programme = makeProgramme(dir.path());
    for (const Input& in : kInputs) {
        SCOPED_TRACE(in.name);
        const std::string input = dir.path() + "/" + in.file;
        makeInput(in, programme, input);
        const std::vector<double> inputLevels = levels(decode(input), in.channels);
        const double loudestInput = *std::max_element(inputLevels.begin(), inputLevels.end());
        ASSERT_GT(loudestInput, -30.0) << "the input carries the programme";
        ASSERT_LT(peakOf(decode(input)), 1.0) << "the input itself is not clipped";
        for (const Job& job : kJobs) {
            SCOPED_TRACE(job.file);
            const std::vector<double> reference = levels(ffmpegDownmix(input, job.channels), job.channels);
            const std::vector<double> unscaled = levels(ffmpegUnscaledDownmix(input, job.channels), job.channels);
            const std::string output = input + "." + job.name + ".3gp";
            const qmtest::CommandResult run =
                qmtest::run("./qmkcli -j " + std::string(job.file) + " -i '" + input + "' -o '" + output +
                            "' -batch 2>&1");
            ASSERT_EQ(0, run.exitCode) << run.out;
            const std::vector<float> sound = decode(output);
            const std::vector<double> got = levels(sound, job.channels);
            for (int ch = 0; ch < job.channels && !in.loud; ++ch) {
                const size_t c = static_cast<size_t>(ch);
                EXPECT_GE(got[c], reference[c] - kTolerance) << "channel " << ch << ": FFmpeg's downmix is louder";
                EXPECT_LE(got[c], std::max(loudestInput, unscaled[c]) + kTolerance)
                    << "channel " << ch << ": louder than any input channel and than FFmpeg's unscaled downmix";
            }
            EXPECT_LT(peakOf(sound), 1.0) << "clipped";
            printf("%-30s %-6s input %6.2f dB, FFmpeg %6.2f dB, ours %6.2f dB, peak %6.2f dBFS\n", in.name,
                   job.name, loudestInput, *std::max_element(reference.begin(), reference.end()),
                   *std::max_element(got.begin(), got.end()), 20 * std::log10(peakOf(sound)));
        }
    }
}

/* A WAV of WAV_FORMAT_EXTENSIBLE with the programme placed by pan (it
 * names the layout's channels in its mask), 48 kHz 16-bit. */
std::string makeWav(const std::string& programme, const std::string& placement, const std::string& path)
{
    sh("ffmpeg -v error -nostdin -y -i '" + programme + "' -filter_complex \"[0:a]aresample=48000[p];" + placement +
       "[a]\" -map '[a]' -c:a pcm_s16le '" + path + "'");
    return path;
}

/* The MP3 job codes mono or stereo: 5.1 and 7.1 films are mixed to stereo
 * as for the other encoders, their dialogue in the centre heard at least
 * as loud as FFmpeg's own downmix and no louder than the centre itself. */
TEST(Downmix, TheMp3JobMixesSurroundToStereo)
{
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string programme = makeProgramme(dir.path());
    const struct
    {
        const char* name;
        int channels;
        const char* placement;
    } inputs[] = {
        {"5.1 centre", 6, "[p]pan=5.1|c0=0*c0|c1=0*c0|c2=c0|c3=0*c0|c4=0*c0|c5=0*c0"},
        {"7.1 centre", 8, "[p]pan=7.1|c0=0*c0|c1=0*c0|c2=c0|c3=0*c0|c4=0*c0|c5=0*c0|c6=0*c0|c7=0*c0"},
    };
    for (const auto& in : inputs) {
        SCOPED_TRACE(in.name);
        const std::string input = makeWav(programme, in.placement, dir.path() + "/" + std::to_string(in.channels) + ".wav");
        const std::vector<double> inputLevels = levels(decode(input), in.channels);
        const double centre = inputLevels[2];
        ASSERT_GT(centre, -30.0) << "the input carries the programme";
        const std::vector<double> reference = levels(ffmpegDownmix(input, 2), 2);
        const std::string output = input + ".mp3";
        const qmtest::CommandResult run =
            qmtest::run("./qmkcli -j defaults/mp3.xml -i '" + input + "' -o '" + output + "' -batch 2>&1");
        ASSERT_EQ(0, run.exitCode) << run.out;
        const std::vector<float> sound = decode(output);
        ASSERT_EQ(2u * (sound.size() / 2), sound.size());
        const std::vector<double> got = levels(sound, 2);
        for (size_t ch = 0; ch < 2; ++ch) {
            EXPECT_GE(got[ch], reference[ch] - kTolerance) << "channel " << ch << ": FFmpeg's downmix is louder";
            EXPECT_LE(got[ch], centre + kTolerance) << "channel " << ch << ": louder than the centre";
        }
        EXPECT_LT(peakOf(sound), 1.0) << "clipped";
        printf("%-12s mp3: centre %6.2f dB, FFmpeg %6.2f/%6.2f dB, ours %6.2f/%6.2f dB\n", in.name, centre,
               reference[0], reference[1], got[0], got[1]);
    }
}

/* Every surround of 6.1 and 7.1 reaches its side as loud as a 5.1
 * surround does, through a stereo job: a film's effects are as loud from
 * its 7.1 version as from its 5.1 version. */
TEST(Downmix, EachSurroundOfSixAndSevenOneIsAsLoudAsFiveOnes)
{
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string programme = makeProgramme(dir.path());
    // Only the named channel sounds: the layout's channels in pan's order.
    const auto only = [](const char* layout, int channels, int channel) {
        std::string pan = std::string("[p]pan=") + layout;
        for (int c = 0; c < channels; ++c)
            pan += "|c" + std::to_string(c) + "=" + (c == channel ? "c0" : "0*c0");
        return pan;
    };
    const auto sideLevel = [&](const std::string& name, const std::string& placement, size_t side) {
        const std::string input = makeWav(programme, placement, dir.path() + "/" + name + ".wav");
        const std::string output = input + ".mp3";
        const qmtest::CommandResult run =
            qmtest::run("./qmkcli -j defaults/mp3.xml -i '" + input + "' -o '" + output + "' -batch 2>&1");
        EXPECT_EQ(0, run.exitCode) << run.out;
        const std::vector<double> got = levels(decode(output), 2);
        EXPECT_LT(got[1 - side], got[side] - 30) << name << ": the other side stays silent";
        return got[side];
    };
    const double fiveOne = sideLevel("bl51", only("5.1", 6, 4), 0);
    const struct
    {
        const char* name;
        const char* layout;
        int channels, channel;
        size_t side;
    } cases[] = {
        {"7.1 back left", "7.1", 8, 4, 0}, {"7.1 back right", "7.1", 8, 5, 1}, {"7.1 side left", "7.1", 8, 6, 0},
        {"7.1 side right", "7.1", 8, 7, 1}, {"6.1 side left", "6.1", 7, 5, 0}, {"6.1 side right", "6.1", 7, 6, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double level = sideLevel(std::to_string(c.channels) + "_" + std::to_string(c.channel),
                                       only(c.layout, c.channels, c.channel), c.side);
        EXPECT_NEAR(fiveOne, level, 1.0);
        printf("%-16s %6.2f dB on its side, a 5.1 surround %6.2f dB\n", c.name, level, fiveOne);
    }
}

} // namespace
