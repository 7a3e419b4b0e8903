/* Every stream is judged, filled and written by its own length, through
 * whole jobs of the console program on inputs ffmpeg makes here (pictures
 * zoomed and panned with a hard cut to a zooming fractal, espeak-ng
 * speech), read back with ffprobe:
 * - a stream that ends where its file says it ends gets no early-end
 *   warning, while a truncated file keeps it;
 * - a long gap in the sound's time stamps keeps its length as silence and
 *   is told with where and how long, a short one is not;
 * - a stream that ends before the other ends there in the output: its last
 *   unit lasts one coded frame or one picture period (the raw sample
 *   durations, edit lists ignored);
 * - an AVI sound whose stream header rate is 0 or contradicts its format
 *   neither reads on for ever nor outgrows its input, in every importer;
 * - a job at a few pictures a second is judged by where its last picture
 *   ends;
 * - AMR with discontinuous transmission (SID and NO_DATA frames in the
 *   pauses) is neither damaged nor cut short nor full of jumps, in every
 *   importer, and keeps its length; a frame that cannot decode is still
 *   told;
 * - a sound that ends inside an import frame of 1024 samples keeps that
 *   last part, in every importer. */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "QM_AudioMeasure.h"
#include "QM_Checked.h"
#include "QM_Markers.h"
#include "QM_TestSupport.h"

namespace {

using qmtest::TempDir;
using qmtest::sh;
using qmtest::streamDuration;

/* A job that cannot end on its own is ended after this long (s): the jobs
 * here take a few seconds, the bound holds on a loaded machine and under
 * the sanitizers. */
#if defined(__SANITIZE_ADDRESS__)
constexpr int kJobLimit = 180;
#else
constexpr int kJobLimit = 60;
#endif

constexpr double kPicturePeriod = 1.0 / 15;  // both 3GPP jobs encode 15 pictures a second
constexpr double kAmrFrame = 0.020;
constexpr double kAacFrame = 1024.0 / 24000;  // the release 6 job's AAC at 24 kHz

/* The job file in dir: the release 5 AMR job with DTX off (ffmpeg's AMR
 * decoder drops SID and NO_DATA frames), or the release 6 AAC job, with an
 * importer named when importer is not empty. */
std::string jobFile(const std::string& dir, bool amr, const std::string& importer = "")
{
    std::string text = qmtest::readFile(amr ? "defaults/3gppr5.xml" : "defaults/3gppr6_singlerate.xml");
    if (amr) {
        const size_t at = text.find("<useDTX>true</useDTX>");
        EXPECT_NE(std::string::npos, at);
        if (at != std::string::npos)
            text.replace(at, strlen("<useDTX>true</useDTX>"), "<useDTX>false</useDTX>");
    }
    if (!importer.empty()) {
        const size_t at = text.find("<fileName/>");
        EXPECT_NE(std::string::npos, at);
        if (at != std::string::npos)
            text.insert(at + strlen("<fileName/>"), "<importLibrary>" + importer + "</importLibrary>");
    }
    const std::string path = dir + "/" + (amr ? "amr" : "aac") + importer + ".xml";
    EXPECT_TRUE(qmtest::writeFile(path, text));
    return path;
}

struct JobRun
{
    int exitCode = -1;
    std::string log;
    double seconds = 0;
};

JobRun encode(const std::string& job, const std::string& input, const std::string& output)
{
    JobRun r;
    const auto begun = std::chrono::steady_clock::now();
    const qmtest::CommandResult c = qmtest::run("timeout -s KILL " + std::to_string(kJobLimit) + " ./qmkcli -j '" +
                                                job + "' -i '" + input + "' -o '" + output + "' -batch 2>&1");
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    r.exitCode = c.exitCode;
    r.log = c.out;
    return r;
}

/* Speech of about ten seconds, made once per folder. */
std::string speech(const std::string& dir)
{
    const std::string wav = dir + "/speech.wav";
    if (qmtest::readFile(wav).empty())
        sh("espeak-ng -w '" + wav +
           "' 'A stream that ends where its file says it ends is whole. The sound may stop before the pictures, "
           "or go on after them, and neither is damaged. Every unit keeps its own length in the file.'");
    return wav;
}

struct Clip
{
    double video = 8;    // s of pictures
    double audio = 8;    // s of sound
    double jumpAt = 0;   // where the sound's time stamps jump, s (0: no jump)
    double jump = 0;     // by how much, s
};

/* An MKV of the clip (H.264, AAC), and its MP4 (index first, so that a
 * truncated copy still declares its lengths) when mp4 is given. */
void makeClip(const std::string& dir, const Clip& c, const std::string& mkv, const std::string& mp4 = "")
{
    const std::string half = std::to_string(c.video / 2);
    const std::string rest = std::to_string(c.video - c.video / 2);
    std::string soundTimes = "asetpts=PTS-STARTPTS";
    if (c.jump > 0)
        soundTimes = "asetpts='if(gte(T," + std::to_string(c.jumpAt) + "),PTS+" + std::to_string(c.jump) + "/TB,PTS)'";
    sh("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=s=176x144:r=25:d=" + std::to_string(c.video) +
       " -f lavfi -i mandelbrot=s=176x144:r=25:maxiter=256 -stream_loop -1 -i '" + speech(dir) +
       "' -filter_complex \"[0:v]zoompan=z='1+0.004*on':x='iw/2-iw/zoom/2+2*on':y='ih/2-ih/zoom/2':d=1:s=176x144:"
       "fps=25,trim=duration=" + half + ",setpts=PTS-STARTPTS[p];[1:v]trim=duration=" + rest +
       ",setpts=PTS-STARTPTS[q];[p][q]concat=n=2:v=1:a=0,format=yuv420p[v];[2:a]aresample=44100,atrim=duration=" +
       std::to_string(c.audio) + "," + soundTimes +
       "[a]\" -map '[v]' -map '[a]' -c:v libx264 -preset ultrafast -g 25 -c:a aac -b:a 96k '" + mkv + "'");
    if (!mp4.empty())
        sh("ffmpeg -v error -nostdin -y -i '" + mkv + "' -c copy -movflags +faststart '" + mp4 + "'");
}

struct Packet
{
    double time = 0;
    double duration = 0;
};

/* The packets of a file's first stream of a kind ('v' or 'a') as stored:
 * edit lists ignored, so that a stretched last sample shows. */
std::vector<Packet> packets(const std::string& file, char kind)
{
    const qmtest::CommandResult r = qmtest::run("ffprobe -v error -ignore_editlist 1 -select_streams " +
                                                std::string(1, kind) + ":0 -show_entries packet=pts_time,"
                                                "duration_time -of csv=p=0 '" + file + "'");
    std::vector<Packet> list;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        Packet p;
        if (sscanf(line.c_str(), "%lf,%lf", &p.time, &p.duration) == 2)
            list.push_back(p);
    }
    return list;
}

/* The packet that starts last. */
Packet lastPacket(const std::string& file, char kind)
{
    Packet last{-1, -1};
    for (const Packet& p : packets(file, kind))
        if (p.time > last.time)
            last = p;
    return last;
}

/* Where the input's stream of a kind ends: its last packet's end. */
double inputEnd(const std::string& file, char kind)
{
    double end = -1;
    for (const Packet& p : packets(file, kind))
        end = std::max(end, p.time + p.duration);
    return end;
}

/* The frame types of an AMR-NB storage file (RFC 4867: "#!AMR\n", then
 * frames of 20 ms, each a header byte whose frame type gives the size);
 * empty when the file is not one. */
std::vector<int> amrFrameTypes(const std::string& file)
{
    static const int kBytes[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 0, 0, 0, 0, 0, 0, 0};
    const std::string bytes = qmtest::readFile(file);
    std::vector<int> types;
    if (bytes.rfind("#!AMR\n", 0) != 0)
        return types;
    for (size_t at = 6; at < bytes.size(); at += 1 + kBytes[(static_cast<uint8_t>(bytes[at]) >> 3) & 15])
        types.push_back((static_cast<uint8_t>(bytes[at]) >> 3) & 15);
    return types;
}

/* ---- streams that end where their file says, and truncated files ---- */

struct OwnLength
{
    const char* name;
    Clip clip;
    const char* container;
    bool amr;
};

class OwnLengths : public testing::TestWithParam<OwnLength>
{
};

/* Neither stream is warned as cut short, and each ends in the output where
 * it ends in the input, its last unit no longer than one frame. */
TEST_P(OwnLengths, AreKeptAndNotWarned)
{
    const OwnLength& c = GetParam();
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string input = dir.file(std::string("in.") + c.container);
    const bool mp4 = strcmp(c.container, "mp4") == 0;
    makeClip(dir.path(), c.clip, mp4 ? dir.file("made.mkv") : input, mp4 ? input : "");
    const std::string output = dir.file("out.3gp");
    const JobRun run = encode(jobFile(dir.path(), c.amr), input, output);
    ASSERT_EQ(0, run.exitCode) << run.log;
    EXPECT_EQ(0u, qmtest::countOf(run.log, "ended early")) << run.log;

    const double frame = c.amr ? kAmrFrame : kAacFrame;
    const Packet sound = lastPacket(output, 'a');
    const Packet picture = lastPacket(output, 'v');
    EXPECT_LE(sound.duration, frame + 0.0005) << "last sound unit at " << sound.time << " s";
    EXPECT_LE(picture.duration, kPicturePeriod + 0.001) << "last picture at " << picture.time << " s";
    const double soundIn = inputEnd(input, 'a'), picturesIn = inputEnd(input, 'v');
    EXPECT_NEAR(soundIn, streamDuration(output, 'a'), frame + 0.05);
    EXPECT_NEAR(picturesIn, streamDuration(output, 'v'), kPicturePeriod + 0.05);
    std::printf("%s: sound %.3f s of %.3f s (last unit %.4f s), pictures %.3f s of %.3f s (last %.4f s), %.1f s\n",
                c.name, streamDuration(output, 'a'), soundIn, sound.duration, streamDuration(output, 'v'),
                picturesIn, picture.duration, run.seconds);
}

const OwnLength kOwnLengths[] = {
    {"sound_ends_first_mp4_amr", {8, 4}, "mp4", true},  {"sound_ends_first_mp4_aac", {8, 4}, "mp4", false},
    {"sound_ends_first_mkv_amr", {8, 4}, "mkv", true},  {"sound_ends_first_mkv_aac", {8, 4}, "mkv", false},
    {"pictures_end_first_mp4_amr", {4, 8}, "mp4", true}, {"pictures_end_first_mp4_aac", {4, 8}, "mp4", false},
    {"pictures_end_first_mkv_amr", {4, 8}, "mkv", true}, {"pictures_end_first_mkv_aac", {4, 8}, "mkv", false},
};

INSTANTIATE_TEST_SUITE_P(Table, OwnLengths, testing::ValuesIn(kOwnLengths),
                         [](const testing::TestParamInfo<OwnLength>& info) { return std::string(info.param.name); });

class TruncatedFiles : public testing::TestWithParam<const char*>
{
};

/* A file cut at 60 % of its bytes: the pictures (and the sound, which runs
 * past the cut too) are named as ended early. */
TEST_P(TruncatedFiles, KeepTheirWarnings)
{
    const std::string container = GetParam();
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string whole = dir.file("whole." + container);
    const bool mp4 = container == "mp4";
    makeClip(dir.path(), Clip{4, 8}, mp4 ? dir.file("made.mkv") : whole, mp4 ? whole : "");
    const std::string bytes = qmtest::readFile(whole);
    const std::string input = dir.file("cut." + container);
    ASSERT_TRUE(qmtest::writeFile(input, bytes.substr(0, bytes.size() * 60 / 100)));
    const JobRun run = encode(jobFile(dir.path(), true), input, dir.file("out.3gp"));
    ASSERT_EQ(0, run.exitCode) << run.log;
    EXPECT_EQ(1u, qmtest::countOf(run.log, "The input's video ended early")) << run.log;
    EXPECT_EQ(1u, qmtest::countOf(run.log, "The input's audio ended early")) << run.log;
}

INSTANTIATE_TEST_SUITE_P(Containers, TruncatedFiles, testing::Values("mp4", "mkv"));

/* ---- a jump in the sound's time stamps ---- */

struct Jump
{
    const char* name;
    const char* container;
    double jump;  // s
    bool rawAmr;  // the audio-only AMR job, for a long silence at little cost
};

class SoundJumps : public testing::TestWithParam<Jump>
{
};

/* The second half of the sound comes `jump` s later: the gap becomes
 * silence of its length, and more than two seconds of it are told once,
 * with where the gap is and how long it lasts. */
TEST_P(SoundJumps, AreFilledAndToldWhenLong)
{
    const Jump& c = GetParam();
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string input = dir.file(std::string("in.") + c.container);
    const bool mp4 = strcmp(c.container, "mp4") == 0;
    Clip clip;
    clip.jumpAt = 4;
    clip.jump = c.jump;
    makeClip(dir.path(), clip, mp4 ? dir.file("made.mkv") : input, mp4 ? input : "");
    const std::vector<Packet> in = packets(input, 'a');
    ASSERT_GT(in.size(), 10u);
    /* The gap begins where the frame before it ends by its own length (an
     * MP4 stores that frame as lasting up to the next). */
    const double frame = in[in.size() / 2].duration;
    double gapAt = -1;
    for (size_t i = 1; i < in.size(); ++i)
        if (in[i].time - in[i - 1].time > c.jump / 2)
            gapAt = in[i - 1].time + frame;
    ASSERT_GT(gapAt, 3.9) << "the input has no jump";

    const std::string output = dir.file(c.rawAmr ? "out.amr" : "out.3gp");
    const JobRun run = encode(c.rawAmr ? "defaults/amr.xml" : jobFile(dir.path(), true), input, output);
    ASSERT_EQ(0, run.exitCode) << run.log;
    const double soundIn = inputEnd(input, 'a');
    double soundOut = 0;
    if (c.rawAmr) {
        const std::vector<int> frames = amrFrameTypes(output);
        ASSERT_FALSE(frames.empty());
        soundOut = static_cast<double>(frames.size()) * kAmrFrame;
    } else {
        soundOut = streamDuration(output, 'a');
    }
    EXPECT_NEAR(soundIn, soundOut, 0.2) << "the sound keeps its length, gap included";

    static const std::regex told(
        "The input's audio jumps in time from ([0-9.]+) s to ([0-9.]+) s: ([0-9.]+) s of silence fill the gap\\.");
    std::smatch m;
    if (c.jump <= 2) {
        EXPECT_EQ(0u, qmtest::countOf(run.log, "The input's audio jumps")) << run.log;
    } else {
        EXPECT_EQ(1u, qmtest::countOf(run.log, "The input's audio jumps")) << run.log;
        ASSERT_TRUE(std::regex_search(run.log, m, told)) << run.log;
        EXPECT_NEAR(gapAt, atof(m[1].str().c_str()), 0.05) << m[0];
        EXPECT_NEAR(gapAt + c.jump, atof(m[2].str().c_str()), 0.05) << m[0];
        EXPECT_NEAR(c.jump, atof(m[3].str().c_str()), 0.05) << m[0];
    }
    std::printf("%s: gap at %.3f s; sound %.3f s of %.3f s; %.1f s of work\n%s\n", c.name, gapAt, soundOut, soundIn,
                run.seconds, m.empty() ? "(not told)" : m[0].str().c_str());
}

const Jump kJumps[] = {
    {"mp4_60s", "mp4", 60, false},
    {"mkv_60s", "mkv", 60, false},
    {"mp4_3600s", "mp4", 3600, true},
    {"mkv_1s", "mkv", 1, false},
};

INSTANTIATE_TEST_SUITE_P(Table, SoundJumps, testing::ValuesIn(kJumps),
                         [](const testing::TestParamInfo<Jump>& info) { return std::string(info.param.name); });

/* ---- AVI sound headers that contradict their format ---- */

struct BrokenHeader
{
    const char* name;
    const char* importer;  // "" for the one the extension selects
    const char* codec;     // ffmpeg's audio encoder
    int field;             // byte offset in the 'strh' body: 20 dwScale, 24 dwRate
    uint32_t value;
};

class BrokenAviHeaders : public testing::TestWithParam<BrokenHeader>
{
};

void putLe32(std::string* bytes, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        (*bytes)[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i) & 0xFF);
}

/* The audio 'strh' of an ffmpeg-made AVI gets a rate of 0 or a scale of
 * 524289: the job still ends in seconds, its sound and pictures no longer
 * than the input's and its progress never past 100 %. */
TEST_P(BrokenAviHeaders, NeitherReadOnNorOutgrowTheInput)
{
    const BrokenHeader& c = GetParam();
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string made = dir.file("made.avi");
    sh("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=s=176x144:r=25:d=6 -stream_loop -1 -i '" +
       speech(dir.path()) + "' -filter_complex '[1:a]atrim=duration=6[a]' -map 0:v -map '[a]' -c:v mpeg4 -q:v 5 -c:a " +
       c.codec + " -ar " + (strcmp(c.codec, "pcm_s16le") == 0 ? "22050" : "44100") + " '" + made + "'");
    std::string bytes = qmtest::readFile(made);
    size_t header = std::string::npos;
    for (size_t at = bytes.find("strh"); at != std::string::npos; at = bytes.find("strh", at + 4))
        if (at + 8 + 48 <= bytes.size() && bytes.compare(at + 8, 4, "auds") == 0)
            header = at + 8;
    ASSERT_NE(std::string::npos, header) << "no audio stream header";
    putLe32(&bytes, header + static_cast<size_t>(c.field), c.value);
    const std::string input = dir.file("broken.avi");
    ASSERT_TRUE(qmtest::writeFile(input, bytes));

    const std::string output = dir.file("out.3gp");
    const JobRun run = encode(jobFile(dir.path(), true, c.importer), input, output);
    ASSERT_EQ(0, run.exitCode) << "after " << run.seconds << " s\n" << run.log.substr(0, 2000);
    int highest = 0;
    static const std::regex progress("\\[batch\\]progress=(-?[0-9]+)");
    for (auto it = std::sregex_iterator(run.log.begin(), run.log.end(), progress); it != std::sregex_iterator(); ++it)
        highest = std::max(highest, atoi((*it)[1].str().c_str()));
    EXPECT_LE(highest, 100);
    const double soundIn = inputEnd(made, 'a'), picturesIn = inputEnd(made, 'v');
    const double soundOut = streamDuration(output, 'a'), picturesOut = streamDuration(output, 'v');
    EXPECT_LE(soundOut, soundIn + kAmrFrame + 0.05);
    EXPECT_GE(soundOut, soundIn - 0.2) << "the sound is kept";
    EXPECT_LE(picturesOut, picturesIn + kPicturePeriod + 0.01);
    std::printf("%s: sound %.3f s of %.3f s, pictures %.3f s of %.3f s, progress at most %d %%, %.1f s of work\n",
                c.name, soundOut, soundIn, picturesOut, picturesIn, highest, run.seconds);
}

const BrokenHeader kBrokenHeaders[] = {
    {"pcm_rate0", "", "pcm_s16le", 24, 0},
    {"pcm_scale", "", "pcm_s16le", 20, 524289},
    {"mp3_rate0", "", "libmp3lame", 24, 0},
    {"mp3_scale", "", "libmp3lame", 20, 524289},
    {"movie_pcm_rate0", "QuickTime", "pcm_s16le", 24, 0},
    {"movie_pcm_scale", "QuickTime", "pcm_s16le", 20, 524289},
    {"movie_mp3_rate0", "QuickTime", "libmp3lame", 24, 0},
    {"movie_mp3_scale", "QuickTime", "libmp3lame", 20, 524289},
    {"vfw_pcm_rate0", "VideoForWindows", "pcm_s16le", 24, 0},
    {"vfw_pcm_scale", "VideoForWindows", "pcm_s16le", 20, 524289},
};

INSTANTIATE_TEST_SUITE_P(Table, BrokenAviHeaders, testing::ValuesIn(kBrokenHeaders),
                         [](const testing::TestParamInfo<BrokenHeader>& info) { return std::string(info.param.name); });

/* ---- few pictures a second ---- */

struct FewPictures
{
    double rate;     // the job's maxFrameRate
    bool truncated;  // the input cut at 60 % of its bytes
};

class FewPicturesASecond : public testing::TestWithParam<FewPictures>
{
};

/* The last picture of a job at one picture a second starts up to a second
 * before the stream's end: a complete input is not told as ended early at
 * any rate, a truncated one still is. */
TEST_P(FewPicturesASecond, AreJudgedByWhereTheLastPictureEnds)
{
    const FewPictures& c = GetParam();
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string whole = dir.file("whole.mp4");
    makeClip(dir.path(), Clip{8, 8}, dir.file("made.mkv"), whole);
    std::string input = whole;
    if (c.truncated) {
        const std::string bytes = qmtest::readFile(whole);
        input = dir.file("cut.mp4");
        ASSERT_TRUE(qmtest::writeFile(input, bytes.substr(0, bytes.size() * 60 / 100)));
    }
    std::string text = qmtest::readFile(jobFile(dir.path(), false));
    const std::string rate = "<maxFrameRate>15</maxFrameRate>";
    const size_t at = text.find(rate);
    ASSERT_NE(std::string::npos, at);
    char value[64];
    snprintf(value, sizeof(value), "<maxFrameRate>%g</maxFrameRate>", c.rate);
    text.replace(at, rate.size(), value);
    const std::string job = dir.file("rate.xml");
    ASSERT_TRUE(qmtest::writeFile(job, text));
    const std::string output = dir.file("out.3gp");
    const JobRun run = encode(job, input, output);
    ASSERT_EQ(0, run.exitCode) << run.log;
    EXPECT_EQ(c.truncated ? 1u : 0u, qmtest::countOf(run.log, "The input's video ended early")) << run.log;
    if (!c.truncated) {
        EXPECT_NEAR(inputEnd(input, 'v'), streamDuration(output, 'v'), 1 / c.rate + 0.05);
    }
    std::printf("%g pictures/s%s: pictures %.3f s of %.3f s\n", c.rate, c.truncated ? ", truncated" : "",
                streamDuration(output, 'v'), inputEnd(input, 'v'));
}

INSTANTIATE_TEST_SUITE_P(Table, FewPicturesASecond,
                         testing::Values(FewPictures{1, false}, FewPictures{2, false}, FewPictures{3, false},
                                         FewPictures{5, false}, FewPictures{1, true}),
                         [](const testing::TestParamInfo<FewPictures>& info) {
                             return std::to_string(static_cast<int>(info.param.rate)) + "_per_s" +
                                    (info.param.truncated ? "_truncated" : "");
                         });

/* ---- sound that ends inside an import frame ---- */

/* The first frames of an AMR-NB storage file, header kept. */
std::string firstAmrFrames(const std::string& file, size_t frames)
{
    static const int kBytes[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 0, 0, 0, 0, 0, 0, 0};
    const std::string bytes = qmtest::readFile(file);
    size_t at = 6;
    for (size_t i = 0; i < frames && at < bytes.size(); ++i)
        at += 1 + kBytes[(static_cast<uint8_t>(bytes[at]) >> 3) & 15];
    return bytes.substr(0, std::min(at, bytes.size()));
}

struct PartialEnd
{
    const char* name;
    const char* input;     // "3gp": a phone's (H.263, AMR at 8 kHz); "mp4": MPEG-4 pictures, AAC at 44.1 kHz;
                           // "mov": the same pictures, 16-bit PCM at 8 kHz
    int length;            // AMR frames of 160 samples, or samples
    bool partial;          // the sound ends inside an import frame of 1024 samples
    const char* importer;  // "" for the one the extension selects
};

class PartialLastFrames : public testing::TestWithParam<PartialEnd>
{
};

/* The importers hand the sound out in frames of 1024 samples; a sound that
 * ends inside one keeps that part: the output's sound is as long as the
 * input's within one coded frame. */
TEST_P(PartialLastFrames, KeepTheSoundsEnd)
{
    const PartialEnd& c = GetParam();
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    std::string input;
    double soundIn = 0;
    int rate = 0;
    const bool amr = strcmp(c.input, "3gp") == 0;
    if (amr) {
        const std::string made = dir.file("speech.amr");
        const JobRun coded = encode("defaults/amr.xml", speech(dir.path()), made);
        ASSERT_EQ(0, coded.exitCode) << coded.log;
        ASSERT_GE(amrFrameTypes(made).size(), static_cast<size_t>(c.length));
        const std::string cut = dir.file("cut.amr");
        ASSERT_TRUE(qmtest::writeFile(cut, firstAmrFrames(made, static_cast<size_t>(c.length))));
        ASSERT_EQ(static_cast<size_t>(c.length), amrFrameTypes(cut).size());
        soundIn = c.length * kAmrFrame;
        rate = 8000;
        input = dir.file("in.3gp");
        sh("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=s=176x144:r=15:d=" + std::to_string(soundIn) + " -i '" +
           cut + "' -c:v h263 -b:v 96k -c:a copy '" + input + "'");
    } else {
        /* MPEG-4 pictures, which every importer reads; the MP4's edit
         * list gives the sound's length to the sample (ffmpeg's AAC keeps
         * 32 samples fewer than the trim asks for). */
        const bool aac = strcmp(c.input, "mp4") == 0;
        input = dir.file(aac ? "in.mp4" : "in.mov");
        rate = aac ? 44100 : 8000;
        const std::string wav = dir.file("speech_rate.wav");
        sh("ffmpeg -v error -nostdin -y -i '" + speech(dir.path()) + "' -ar " + std::to_string(rate) + " '" + wav +
           "'");
        sh("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=s=176x144:r=25:d=5 -i '" + wav +
           "' -filter_complex '[1:a]atrim=end_sample=" + std::to_string(c.length) +
           "[a]' -map 0:v -map '[a]' -c:v mpeg4 -q:v 5 " + (aac ? "-c:a aac -b:a 96k" : "-c:a pcm_s16le") + " '" +
           input + "'");
        soundIn = streamDuration(input, 'a');
    }
    const long samples = std::lround(soundIn * rate);
    std::printf("%s: input sound %.4f s, %ld samples, %ld past the last whole 1024\n", c.name, soundIn, samples,
                samples % 1024);
    ASSERT_EQ(c.partial, samples % 1024 != 0) << "the input's sound does not end where the row needs it to";

    const std::string output = dir.file("out.3gp");
    const JobRun run = encode(jobFile(dir.path(), amr, c.importer), input, output);
    ASSERT_EQ(0, run.exitCode) << run.log;
    const double frame = amr ? kAmrFrame : kAacFrame;
    const double soundOut = streamDuration(output, 'a');
    EXPECT_NEAR(soundIn, soundOut, frame + 0.001) << "the sound keeps the input's length";
    std::printf("%s: sound %.4f s of %.4f s (%+.1f ms)\n", c.name, soundOut, soundIn, (soundOut - soundIn) * 1000);
}

/* 243 AMR frames leave 992 samples after the last whole import frame at
 * 8 kHz, 251 leave 224, 256 none; the AAC sounds leave 968 and 218 (the
 * movie import reads AAC to the end of its last coded frame, whole frames
 * of 1024), the PCM sound at 8 kHz 1000 (125 ms, more than one coded
 * frame). */
const PartialEnd kPartialEnds[] = {
    {"phone_3gp_992", "3gp", 243, true, ""},
    {"phone_3gp_224", "3gp", 251, true, ""},
    {"phone_3gp_whole", "3gp", 256, false, ""},
    {"phone_3gp_992_mp4", "3gp", 243, true, "mp4"},
    {"phone_3gp_992_directshow", "3gp", 243, true, "DirectShow"},
    {"aac_mp4_968", "mp4", 178152, true, ""},
    {"aac_mp4_218", "mp4", 177400, true, ""},
    {"aac_mp4_968_mp4", "mp4", 178152, true, "mp4"},
    {"aac_mp4_968_directshow", "mp4", 178152, true, "DirectShow"},
    {"pcm_mov_1000", "mov", 33768, true, ""},
    {"pcm_mov_1000_directshow", "mov", 33768, true, "DirectShow"},
};

INSTANTIATE_TEST_SUITE_P(Table, PartialLastFrames, testing::ValuesIn(kPartialEnds),
                         [](const testing::TestParamInfo<PartialEnd>& info) { return std::string(info.param.name); });

/* ---- AMR with discontinuous transmission ---- */

/* A voice memo with long pauses, coded by our own AMR job with DTX on (its
 * default) into an .amr file, and the same sound in a phone's 3GP with
 * H.263 pictures (ffmpeg copies the AMR frames); made once per folder. */
std::string dtxMemo(const std::string& dir)
{
    const std::string amr = dir + "/memo.amr";
    if (!qmtest::readFile(amr).empty())
        return amr;
    const std::string parts[3] = {"Call me back when you can.", "The meeting moved to Thursday at ten.",
                                  "Bring the drawings, please."};
    for (int i = 0; i < 3; ++i)
        sh("espeak-ng -w '" + dir + "/part" + std::to_string(i) + ".wav' '" + parts[i] + "'");
    /* Pauses of 3 and 4 s (longer than the gaps the importers tell) and
     * 1.5 s of silence first, as a memo starts. */
    sh("ffmpeg -v error -nostdin -y -i '" + dir + "/part0.wav' -i '" + dir + "/part1.wav' -i '" + dir +
       "/part2.wav' -filter_complex \"[0:a]aresample=22050,adelay=1500,apad=pad_dur=3[x];[1:a]aresample=22050,"
       "apad=pad_dur=4[y];[2:a]aresample=22050,apad=pad_dur=2.5[z];[x][y][z]concat=n=3:v=0:a=1\" -ac 1 '" +
       dir + "/memo.wav'");
    const JobRun run = encode("defaults/amr.xml", dir + "/memo.wav", amr);
    EXPECT_EQ(0, run.exitCode) << run.log;
    return amr;
}

std::string phone3gp(const std::string& dir)
{
    const std::string amr = dtxMemo(dir);
    const std::string out = dir + "/phone.3gp";
    const double seconds = static_cast<double>(amrFrameTypes(amr).size()) * kAmrFrame;
    sh("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=s=176x144:r=15:d=" + std::to_string(seconds) + " -i '" +
       amr + "' -c:v h263 -b:v 96k -c:a copy '" + out + "'");
    return out;
}

/* The 3GP with the header byte of one speech frame in the second sentence
 * given a reserved frame type: a frame that cannot decode. */
std::string damagedPhone3gp(const std::string& dir)
{
    const std::string amr = dtxMemo(dir);
    const std::string bytes = qmtest::readFile(amr);
    const std::vector<int> types = amrFrameTypes(amr);
    static const int kBytes[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 0, 0, 0, 0, 0, 0, 0};
    size_t at = 6;
    std::string frame;
    for (size_t i = 0; i < types.size(); at += 1 + kBytes[types[i]], ++i)
        if (static_cast<double>(i) * kAmrFrame > 6.5 && types[i] == 7) {
            frame = bytes.substr(at, 32);
            break;
        }
    EXPECT_EQ(32u, frame.size()) << "no 12.2 kbit/s frame in the second sentence";
    std::string phone = qmtest::readFile(phone3gp(dir));
    const size_t where = phone.find(frame);
    EXPECT_NE(std::string::npos, where);
    EXPECT_EQ(std::string::npos, phone.find(frame, where + 1)) << "the frame is not unique";
    if (where != std::string::npos)
        phone[where] = static_cast<char>((static_cast<uint8_t>(phone[where]) & 0x87) | (14 << 3));
    const std::string out = dir + "/damaged.3gp";
    EXPECT_TRUE(qmtest::writeFile(out, phone));
    return out;
}

/* An AMR-NB storage file decoded frame by frame with the peer AMR-NB
 * library Debian ships (libopencore-amrnb0, used as a black box), which
 * plays every frame: comfort noise for SID frames, silence or noise for
 * NO_DATA, so that what follows a pause keeps its place (ffmpeg's decoder
 * drops those frames). 8 kHz samples; empty without the library. */
std::vector<int16_t> decodeEveryFrame(const std::string& file)
{
    std::vector<int16_t> pcm;
    void* library = dlopen("libopencore-amrnb.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return pcm;
    using Init = void* (*)();
    using Decode = void (*)(void*, const unsigned char*, short*, int);
    using Exit = void (*)(void*);
    const auto init = reinterpret_cast<Init>(dlsym(library, "Decoder_Interface_init"));
    const auto decode = reinterpret_cast<Decode>(dlsym(library, "Decoder_Interface_Decode"));
    const auto exit = reinterpret_cast<Exit>(dlsym(library, "Decoder_Interface_exit"));
    void* state = init && decode && exit ? init() : nullptr;
    if (state) {
        static const int kBytes[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 0, 0, 0, 0, 0, 0, 0};
        const std::string bytes = qmtest::readFile(file);
        short out[160];
        for (size_t at = 6; bytes.rfind("#!AMR\n", 0) == 0 && at < bytes.size();
             at += 1 + kBytes[(static_cast<uint8_t>(bytes[at]) >> 3) & 15]) {
            std::string frame = bytes.substr(at, 32);
            frame.resize(32, '\0');
            decode(state, reinterpret_cast<const unsigned char*>(frame.data()), out, 0);
            pcm.insert(pcm.end(), out, out + 160);
        }
        exit(state);
    }
    dlclose(library);
    return pcm;
}

/* Where speech starts after at least a second of quiet (s): the first
 * sample above -30 dBFS after a second of samples below it. */
std::vector<double> speechOnsets(const std::vector<int16_t>& pcm)
{
    std::vector<double> onsets;
    size_t quiet = 8000;
    for (size_t i = 0; i < pcm.size(); ++i) {
        const bool loud = std::abs(static_cast<int>(pcm[i])) > 1036;
        if (loud && quiet >= 8000)
            onsets.push_back(static_cast<double>(i) / 8000);
        quiet = loud ? 0 : quiet + 1;
    }
    return onsets;
}

struct DtxCase
{
    const char* name;
    const char* input;     // "amr", "3gp" or "damaged"
    const char* importer;  // "" for the one the extension selects
    int damaged;           // frames that cannot decode
};

class DiscontinuousTransmission : public testing::TestWithParam<DtxCase>
{
};

/* SID and NO_DATA frames are silence by design: no damaged frames, no end
 * judged against the bit rate's estimate of the length, no jumps in time;
 * the sound keeps the input's length (frames counted, not decoded: ffmpeg's
 * AMR decoder drops these frames). A frame that does not decode is told. */
TEST_P(DiscontinuousTransmission, IsNeitherDamageNorAnEarlyEnd)
{
    const DtxCase& c = GetParam();
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string amr = dtxMemo(dir.path());
    const std::vector<int> types = amrFrameTypes(amr);
    size_t comfort = 0;
    for (int t : types)
        comfort += t == 8 || t == 15 ? 1 : 0;
    ASSERT_GT(comfort, types.size() / 3) << "the memo has no DTX pauses";
    const double soundIn = static_cast<double>(types.size()) * kAmrFrame;
    const bool alone = strcmp(c.input, "amr") == 0;
    const std::string input = alone                            ? amr
                              : strcmp(c.input, "3gp") == 0 ? phone3gp(dir.path())
                                                             : damagedPhone3gp(dir.path());
    std::string job = alone ? "defaults/amr.xml" : qmtest::readFile("defaults/3gppr5.xml");
    if (!alone || *c.importer) {
        std::string text = alone ? qmtest::readFile(job) : job;
        const size_t at = text.find("<fileName/>");
        ASSERT_NE(std::string::npos, at);
        if (*c.importer)
            text.insert(at + strlen("<fileName/>"), std::string("<importLibrary>") + c.importer + "</importLibrary>");
        job = dir.file("dtx.xml");
        ASSERT_TRUE(qmtest::writeFile(job, text));
    }
    const std::string output = dir.file(alone ? "out.amr" : "out.3gp");
    const JobRun run = encode(job, input, output);
    ASSERT_EQ(0, run.exitCode) << run.log;
    EXPECT_EQ(0u, qmtest::countOf(run.log, "ended early")) << run.log;
    EXPECT_EQ(0u, qmtest::countOf(run.log, "jumps in time")) << run.log;
    if (c.damaged == 0) {
        EXPECT_EQ(0u, qmtest::countOf(run.log, "damaged")) << run.log;
    } else {
        EXPECT_EQ(1u, qmtest::countOf(run.log, "The input's audio has " + std::to_string(c.damaged) + " damaged frame"))
            << run.log;
    }
    const double soundOut = alone ? static_cast<double>(amrFrameTypes(output).size()) * kAmrFrame
                                  : streamDuration(output, 'a');
    EXPECT_NEAR(soundIn, soundOut, kAmrFrame + 0.001) << "the sound keeps the input's length";

    /* Each sentence lies where it lies in the input: the two decoded by a
     * decoder that plays every frame, and cross-correlated over 1.6 s from
     * just before each sentence's start. */
    std::string coded = output;
    if (!alone) {
        coded = dir.file("out_sound.amr");
        sh("ffmpeg -v error -nostdin -y -i '" + output + "' -map 0:a -c copy -f amr '" + coded + "'");
    }
    const std::vector<int16_t> source = decodeEveryFrame(amr);
    const std::vector<int16_t> decoded = decodeEveryFrame(coded);
    const std::vector<double> onsets = speechOnsets(source);
    if (source.empty())
        GTEST_SKIP() << "no peer AMR-NB decoder (libopencore-amrnb0) to place the sentences";
    ASSERT_EQ(3u, onsets.size()) << "the memo's three sentences";
    std::vector<double> offsets;
    for (double onset : onsets) {
        const size_t from = static_cast<size_t>(std::max(0.0, onset - 0.1) * 8000), length = 12800;
        ASSERT_LE(from + length, std::min(source.size(), decoded.size()));
        const std::vector<float> a(source.begin() + from, source.begin() + from + length);
        const std::vector<float> b(decoded.begin() + from, decoded.begin() + from + length);
        offsets.push_back(qm_test::bestLag(a, b, 2400) / 8000.0);
        EXPECT_NEAR(0, offsets.back(), 0.010) << "the sentence at " << onset << " s";
    }
    std::printf("%s: sound %.3f s of %.3f s (%zu of %zu frames SID or NO_DATA); sentences moved by", c.name,
                soundOut, soundIn, comfort, types.size());
    for (double offset : offsets)
        std::printf(" %+.1f ms", offset * 1000);
    std::printf("\n");
}

const DtxCase kDtxCases[] = {
    {"amr_alone", "amr", "", 0},
    {"amr_alone_quicktime", "amr", "QuickTime", 0},
    {"phone_3gp", "3gp", "", 0},
    {"phone_3gp_mp4", "3gp", "mp4", 0},
    {"phone_3gp_directshow", "3gp", "DirectShow", 0},
    {"damaged_3gp", "damaged", "", 1},
    {"damaged_3gp_mp4", "damaged", "mp4", 1},
};

INSTANTIATE_TEST_SUITE_P(Table, DiscontinuousTransmission, testing::ValuesIn(kDtxCases),
                         [](const testing::TestParamInfo<DtxCase>& info) { return std::string(info.param.name); });

} // namespace
