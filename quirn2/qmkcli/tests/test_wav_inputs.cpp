/* WAV files in every coding a recorder or editor writes (PCM of 8 to 32
 * bits, float, A-law, mu-law, IMA and Microsoft ADPCM, GSM 6.10, the
 * extensible format) through an AAC, an AMR and an MP3 job: the sound comes
 * out at its length and in step with the input, without a warning. A WAV
 * that declares more than it holds (a recording cut off) is told as ended
 * early; the whole file is not, nor one whose sizes are the placeholders a
 * recorder writes through a pipe or leaves when it stops before it
 * finishes. The same sound in 8, 16 and 24 bits and in floats comes out
 * at the same level. ffmpeg makes the inputs from speech (espeak-ng) over
 * chirped noise bursts and decodes input and output; the lag is measured
 * by cross-correlation at two points of each file. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "QM_AudioMeasure.h"
#include "QM_Checked.h"
#include "QM_JobFiles.h"
#include "QM_TestSupport.h"

namespace {

constexpr int kRate = 8000;         // every signal is compared at this rate
constexpr double kSeconds = 3.2;    // clip length
constexpr double kWindow = 1.2;     // seconds of sound per measured point
constexpr double kMaxLag = 0.25;    // seconds either way
constexpr double kLagTolerance = 10; // ms

using qmtest::TempDir;
using qmtest::sh;

/* Mono 48 kHz: speech over a chirp in noise bursts at irregular times, so
 * that a lag has one clear correlation peak and every part of the file
 * differs from every other. */
std::string makeProgramme(const std::string& dir)
{
    const std::string speech = dir + "/speech.wav";
    const std::string programme = dir + "/programme.wav";
    const std::string d = std::to_string(kSeconds);
    sh("espeak-ng -s 190 -w '" + speech + "' 'A voice recorder keeps every word of the meeting, and each one counts.'");
    sh("ffmpeg -v error -nostdin -y -i '" + speech + "' -f lavfi -i anoisesrc=color=white:sample_rate=48000:seed=3:"
       "amplitude=0.3:duration=" + d + " -f lavfi -i 'aevalsrc=0.25*sin(2*PI*(300+900*mod(t\\,0.45))*t):s=48000:d=" +
       d + "' -filter_complex \"[0:a]aresample=48000,apad,atrim=duration=" + d +
       "[s];[1:a]volume='if(lt(mod(t*1.7+sin(3*t),1.1),0.08),1,0)':eval=frame[n];"
       "[n][2:a]amix=inputs=2:normalize=0,lowpass=3400[b];[s][b]amix=inputs=2:normalize=0[a]\" -map '[a]' -ac 1 "
       "-ar 48000 '" + programme + "'");
    return programme;
}

/* Mono sound at kRate as a player hears it, from time 0 of the file. */
std::vector<float> decodeAudio(const std::string& file)
{
    const std::string out = file + ".f32";
    sh("ffmpeg -v quiet -nostdin -y -i '" + file + "' -vn -af aresample=async=1:first_pts=0 -ac 1 -ar " +
       std::to_string(kRate) + " -f f32le '" + out + "'");
    return qm_test::readFloats(out);
}

/* How late out plays against ref (ms) in the window starting at `at`. */
double offsetAt(const std::vector<float>& ref, const std::vector<float>& out, double at)
{
    return qm_test::lagInWindowMs(ref, out, at, kRate, kWindow, kMaxLag);
}

struct Job
{
    const char* name;
    const char* output;  // extension
    double frame;        // one coded audio frame, s (at the job's output rate)
};

/* AAC: 1024 samples at the job's 24 kHz or lower; AMR-NB: 20 ms; MP3: 1152
 * samples at 16 kHz or more. */
const Job kJobs[] = {{"aac", "3gp", 1024.0 / 16000}, {"amr", "amr", 0.020}, {"mp3", "mp3", 1152.0 / 16000}};
constexpr unsigned kAac = 1, kAmr = 2, kMp3 = 4, kAll = 7;

/* The shipped jobs; AMR with DTX off, as ffmpeg's AMR decoder drops SID and
 * NO_DATA frames and would move its time line. */
std::string jobFile(const Job& job, const std::string& dir)
{
    if (strcmp(job.name, "aac") == 0)
        return "defaults/3gppr6_singlerate.xml";
    if (strcmp(job.name, "mp3") == 0)
        return "defaults/mp3.xml";
    return qmtest::jobWithoutDtx("defaults/amr.xml", dir + "/amr_nodtx.xml");
}

/* The warnings of a run, but for the one a job with pictures gives a sound
 * file (it holds no pictures to code). */
std::string warnings(const std::string& log)
{
    std::string found;
    size_t from = 0;
    for (size_t at; (at = log.find("Warning", from)) != std::string::npos; from = at + 1) {
        const size_t end = log.find('\n', at);
        const std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.find("No video stream could be read from the input") == std::string::npos)
            found += line + "\n";
    }
    return found;
}

qmtest::CommandResult encode(const Job& job, const std::string& dir, const std::string& input,
                             const std::string& output)
{
    return qmtest::run("./qmkcli -j '" + jobFile(job, dir) + "' -i '" + input + "' -o '" + output +
                       "' -batch 2>&1");
}

struct Coding
{
    const char* codec; // ffmpeg encoder
    int rate;
    int channels;
    unsigned jobs = kAll; // the jobs it goes through
};

/* Each coding in mono or stereo over the rates recorders use; the block
 * codings (several blocks to a packet) through every job, the others
 * through one each. 24- and 32-bit PCM and float are written in the
 * extensible format. MP3 takes no rate below 16 kHz: those rows check the
 * refusal's reason. */
const Coding kCodings[] = {
    {"adpcm_ima_wav", 22050, 2}, {"adpcm_ima_wav", 8000, 1}, {"adpcm_ms", 44100, 2},
    {"adpcm_ms", 11025, 1, kAac | kAmr}, {"libgsm_ms", 8000, 1, kAmr | kMp3}, {"pcm_s16le", 48000, 2, kMp3},
    {"pcm_u8", 11025, 1, kAac}, {"pcm_s24le", 48000, 2, kAac}, {"pcm_s32le", 32000, 1, kMp3},
    {"pcm_f32le", 22050, 2, kAmr}, {"pcm_alaw", 8000, 1, kAac}, {"pcm_mulaw", 16000, 2, kAmr},
};

class WavCodings : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempDir();
        s_programme = makeProgramme(s_dir->path());
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    static TempDir* s_dir;
    static std::string s_programme;
};

TempDir* WavCodings::s_dir = nullptr;
std::string WavCodings::s_programme;

/* The second channel of a stereo input is the first a little quieter and
 * 2 ms late: both are heard in the mix. */
std::string makeWav(const std::string& programme, const Coding& c, const std::string& path)
{
    const std::string layout =
        c.channels == 1 ? "anull" : "asplit[l][r];[r]adelay=2,volume=0.7[rd];[l][rd]join=inputs=2:channel_layout=stereo";
    sh("ffmpeg -v error -nostdin -y -i '" + programme + "' -filter_complex \"[0:a]" + layout + "[a]\" -map '[a]' -ar " +
       std::to_string(c.rate) + " -c:a " + c.codec + " '" + path + "'");
    return path;
}

TEST_F(WavCodings, EveryCodingComesOutAtItsLengthAndInStep)
{
    ASSERT_FALSE(s_dir->path().empty());
    for (const Coding& c : kCodings) {
        const std::string name = std::string(c.codec) + "_" + std::to_string(c.rate) + "_" + std::to_string(c.channels);
        SCOPED_TRACE(name);
        const std::string input = makeWav(s_programme, c, s_dir->path() + "/" + name + ".wav");
        const std::vector<float> ref = decodeAudio(input);
        ASSERT_NEAR(kSeconds, static_cast<double>(ref.size()) / kRate, 0.2) << "the input";
        for (unsigned j = 0; j < 3; ++j) {
            const Job& job = kJobs[j];
            if (!(c.jobs & (1u << j)))
                continue;
            SCOPED_TRACE(job.name);
            const std::string output = input + "." + job.name + "." + job.output;
            const qmtest::CommandResult run = encode(job, s_dir->path(), input, output);
            if (strcmp(job.name, "mp3") == 0 && c.rate < 16000) {
                // Below the MP3 coder's rates: refused, and the reason says why.
                EXPECT_NE(0, run.exitCode) << run.out;
                EXPECT_NE(std::string::npos, run.out.find("Audio input incompatible with encoder configuration."))
                    << run.out;
                const std::string reason = "The input's sound is " + std::to_string(c.rate) + " Hz " +
                                           (c.channels == 1 ? "mono" : "stereo") +
                                           "; the MP3 job takes sound of 16000 Hz";
                EXPECT_NE(std::string::npos, run.out.find(reason)) << run.out;
                continue;
            }
            ASSERT_EQ(0, run.exitCode) << run.out;
            EXPECT_EQ("", warnings(run.out)) << run.out;
            const std::vector<float> sound = decodeAudio(output);
            const double length = static_cast<double>(sound.size()) / kRate;
            EXPECT_NEAR(static_cast<double>(ref.size()) / kRate, length, job.frame + 0.002);
            for (double at : {0.3, kSeconds - kWindow - 0.3}) {
                const double lag = offsetAt(ref, sound, at);
                EXPECT_LE(std::fabs(lag), kLagTolerance) << "at " << at << " s";
                std::printf("%-24s %-4s at %.1f s: lag %5.1f ms, length %.3f s of %.3f s\n", name.c_str(), job.name,
                            at, lag, length, static_cast<double>(ref.size()) / kRate);
            }
        }
    }
}

/* A recording cut off: its data chunk declares about 2 s more than the file
 * holds. The run says the sound ended early, at what it holds; the whole
 * file says nothing. */
TEST_F(WavCodings, ARecordingCutOffIsToldAndAWholeOneIsNot)
{
    ASSERT_FALSE(s_dir->path().empty());
    for (const Coding& c : {Coding{"pcm_s16le", 44100, 2}, Coding{"adpcm_ima_wav", 22050, 1}}) {
        const std::string name = std::string("cut_") + c.codec;
        SCOPED_TRACE(name);
        const std::string whole = makeWav(s_programme, c, s_dir->path() + "/" + name + ".wav");
        const std::string bytes = qmtest::readFile(whole);
        const std::string cut = s_dir->path() + "/" + name + "_cut.wav";
        ASSERT_TRUE(qmtest::writeFile(cut, bytes.substr(0, bytes.size() * 3 / 8)));
        const double held = static_cast<double>(decodeAudio(cut).size()) / kRate;
        const double declared = static_cast<double>(decodeAudio(whole).size()) / kRate;
        for (const auto& [file, early] : {std::pair{whole, false}, std::pair{cut, true}}) {
            const std::string output = file + ".3gp";
            const qmtest::CommandResult run = encode(kJobs[0], s_dir->path(), file, output);
            ASSERT_EQ(0, run.exitCode) << run.out;
            const std::string told = "The input's audio ended early, at ";
            const size_t at = run.out.find(told);
            if (!early) {
                EXPECT_EQ(std::string::npos, run.out.find("ended early")) << run.out;
                continue;
            }
            ASSERT_NE(std::string::npos, at) << run.out;
            EXPECT_EQ(std::string::npos, run.out.find("ended early", at + told.size())) << "told once\n" << run.out;
            double reached = 0, expected = 0;
            ASSERT_EQ(2, sscanf(run.out.c_str() + at, "The input's audio ended early, at %lf s of %lf s", &reached,
                                &expected))
                << run.out;
            EXPECT_NEAR(held, reached, 0.1) << run.out;
            EXPECT_NEAR(declared, expected, 0.02) << run.out;
            // What the file holds is encoded, in step.
            const std::vector<float> sound = decodeAudio(output);
            EXPECT_NEAR(held, static_cast<double>(sound.size()) / kRate, 0.1);
        }
    }
}

/* Loudness of a decoded sound over its whole length, dB against full scale. */
double levelDb(const std::vector<float>& x)
{
    double energy = 0;
    for (float v : x)
        energy += static_cast<double>(v) * v;
    return x.empty() ? -200 : 10 * std::log10(energy / static_cast<double>(x.size()) + 1e-30);
}

/* The same sound in each sample size through every job: the output's level
 * is the 16-bit input's, within 0.2 dB (8 bits add their rounding noise, far
 * below the sound). */
TEST_F(WavCodings, EverySampleSizeComesOutAtTheSameLevel)
{
    ASSERT_FALSE(s_dir->path().empty());
    const char* const sizes[] = {"pcm_s16le", "pcm_u8", "pcm_s24le", "pcm_f32le"};
    double reference[3] = {};
    for (const char* codec : sizes) {
        SCOPED_TRACE(codec);
        const std::string input =
            makeWav(s_programme, Coding{codec, 48000, 1}, s_dir->path() + "/level_" + codec + ".wav");
        for (unsigned j = 0; j < 3; ++j) {
            const Job& job = kJobs[j];
            SCOPED_TRACE(job.name);
            const std::string output = input + "." + job.name + "." + job.output;
            const qmtest::CommandResult run = encode(job, s_dir->path(), input, output);
            ASSERT_EQ(0, run.exitCode) << run.out;
            EXPECT_EQ("", warnings(run.out)) << run.out;
            const double level = levelDb(decodeAudio(output));
            if (codec == sizes[0])
                reference[j] = level;
            EXPECT_NEAR(reference[j], level, 0.2);
            std::printf("%-4s %-10s %6.2f dBFS\n", job.name, codec, level);
        }
    }
}

void setLe32(std::string& bytes, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>(v >> (8 * i) & 0xFF);
}

/* A recording written through a pipe (arecord, a recorder over ssh) or
 * stopped before its header was rewritten keeps the sizes it was begun
 * with: the data chunk's placeholder, and the form's, itself one or the
 * placeholder and the header's bytes. Whole, such a file is read to its end
 * without a word; cut short it declares nothing to miss, and what it holds
 * is read the same. A real data size beside a placeholder form still tells
 * a recording cut off. */
TEST_F(WavCodings, PlaceholderSizesDeclareNoLength)
{
    ASSERT_FALSE(s_dir->path().empty());
    const std::string made = makeWav(s_programme, Coding{"pcm_s16le", 44100, 2}, s_dir->path() + "/cd.wav");
    const std::string bytes = qmtest::readFile(made);
    const size_t data = bytes.find("data");
    ASSERT_NE(std::string::npos, data);
    const uint32_t header = static_cast<uint32_t>(data); // the form's bytes before the samples, less 8, plus 8
    struct Row
    {
        uint32_t riff, data;
        bool cut, told;
    };
    std::vector<Row> rows;
    for (uint32_t p : {0u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        rows.push_back({p, p, false, false});
        if (p <= 0x80000000u)
            rows.push_back({p + header, p, false, false});
        rows.push_back({p, p, true, false});
    }
    const uint32_t real = static_cast<uint32_t>(bytes.size() - data - 8);
    rows.push_back({0, real, true, true});
    rows.push_back({0xFFFFFFFFu, real, true, true});
    const Job& job = kJobs[2];
    for (const Row& r : rows) {
        char name[96];
        std::snprintf(name, sizeof name, "riff_%08x_data_%08x%s", r.riff, r.data, r.cut ? "_cut" : "");
        SCOPED_TRACE(name);
        std::string file = r.cut ? bytes.substr(0, data + 8 + (bytes.size() - data - 8) * 3 / 8 / 4 * 4) : bytes;
        setLe32(file, 4, r.riff);
        setLe32(file, data + 4, r.data);
        const std::string input = s_dir->path() + "/" + name + ".wav";
        ASSERT_TRUE(qmtest::writeFile(input, file));
        const double held = static_cast<double>(file.size() - data - 8) / 4 / 44100;
        const std::string output = input + "." + job.output;
        const qmtest::CommandResult run = encode(job, s_dir->path(), input, output);
        ASSERT_EQ(0, run.exitCode) << run.out;
        if (r.told) {
            EXPECT_EQ(1u, qmtest::countOf(run.out, "The input's audio ended early")) << run.out;
        } else {
            EXPECT_EQ("", warnings(run.out)) << run.out;
        }
        const double length = static_cast<double>(decodeAudio(output).size()) / kRate;
        EXPECT_NEAR(held, length, job.frame + 0.002);
        std::printf("%-36s %s: %.3f s of %.3f s\n", name, r.told ? "told" : "no word", length, held);
    }
}

} // namespace
