/* Unusual and damaged inputs through the console program in batch mode:
 * every job either writes an output that holds what the input gave or ends
 * with a message saying why, and leaves no useless file behind. The inputs
 * are made here with ffmpeg and cut or damaged byte by byte; the outputs
 * are read back with ffprobe. */
#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "QM_ConsoleRunner.h"

namespace {

const std::string kDefaults = QM_SOURCE_DIR "/quirn2/core/data/defaults/";
qmtest::TempDir* g_dir = nullptr;

std::string at(const std::string& name) { return g_dir->file(name); }

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool hasLine(const std::string& out, const std::string& line)
{
    for (const std::string& l : linesOf(out))
        if (l == line)
            return true;
    return false;
}

/* One line per stream of the file: "codec_type,channels,duration". */
std::vector<std::string> probeStreams(const std::string& path)
{
    const qmtest::CommandResult r = qmtest::run("ffprobe -v error -show_entries stream=codec_type,channels,duration "
                                                "-of csv=p=0 " +
                                                shellQuoted(path));
    return linesOf(r.out);
}

double probeDuration(const std::string& path)
{
    const qmtest::CommandResult r =
        qmtest::run("ffprobe -v error -show_entries format=duration -of csv=p=0 " + shellQuoted(path));
    return atof(r.out.c_str());
}

/* RMS level in dB of the first audio stream after the pan filter's mix
 * (ffmpeg's astats), or +1000 when it cannot be measured. */
double rmsLevel(const std::string& path, const std::string& mix)
{
    const qmtest::CommandResult r = qmtest::run("ffmpeg -nostdin -v info -i " + shellQuoted(path) + " -map 0:a:0 -af \"pan=mono|c0=" +
                                                mix + ",astats=measure_overall=RMS_level:measure_perchannel=0\" -f null - 2>&1");
    const size_t at = r.out.rfind("RMS level dB: ");
    if (at == std::string::npos)
        return 1000;
    const std::string value = r.out.substr(at + 14, r.out.find('\n', at) - at - 14);
    return value.compare(0, 4, "-inf") == 0 ? -1000 : atof(value.c_str());
}

void writeWav(const std::string& path, uint32_t rate, uint32_t frames)
{
    auto le = [](uint32_t v, int bytes) {
        std::string s;
        for (int i = 0; i < bytes; ++i)
            s += static_cast<char>((v >> (8 * i)) & 0xFF);
        return s;
    };
    std::string data;
    for (uint32_t i = 0; i < frames; ++i)
        data += le(static_cast<uint32_t>(static_cast<int16_t>((i * 37) % 2000 - 1000)) & 0xFFFF, 2);
    const std::string wav = "RIFF" + le(36 + static_cast<uint32_t>(data.size()), 4) + "WAVEfmt " + le(16, 4) +
                            le(1, 2) + le(1, 2) + le(rate, 4) + le(rate * 2, 4) + le(2, 2) + le(16, 2) + "data" +
                            le(static_cast<uint32_t>(data.size()), 4) + data;
    ASSERT_TRUE(qmtest::writeFile(path, wav));
}

class UnusualInputs : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        g_dir = new qmtest::TempDir("qm_unusual");
        ASSERT_FALSE(g_dir->path().empty());
        /* Mono speech-like sources: a 16 kHz WAV and a 44.1 kHz mono AAC in MP4. */
        ffmpeg("-f lavfi -i \"sine=f=220:beep_factor=3:d=3:r=16000\" -ac 1 " + shellQuoted(at("mono.wav")));
        ffmpeg("-f lavfi -i \"sine=f=330:beep_factor=5:d=3:r=44100\" -ac 1 -c:a aac " +
               shellQuoted(at("mono_aac.mp4")));
        /* Picture and sound that move, 3 s; the MP4 with its index first. */
        ffmpeg("-f lavfi -i \"testsrc2=s=176x144:r=15:d=3\" -f lavfi -i \"sine=f=300:beep_factor=4:d=3:r=16000\" "
               "-c:v libx264 -pix_fmt yuv420p -c:a aac -shortest " +
               shellQuoted(at("av.mkv")));
        ffmpeg("-i " + shellQuoted(at("av.mkv")) + " -c copy -movflags +faststart " + shellQuoted(at("av.mp4")));
        ffmpeg("-i " + shellQuoted(at("av.mkv")) + " -c copy " + shellQuoted(at("av.3gp")));

        const std::string mkv = qmtest::readFile(at("av.mkv"));
        const std::string mp4 = qmtest::readFile(at("av.mp4"));
        const std::string gp = qmtest::readFile(at("av.3gp"));
        ASSERT_FALSE(mkv.empty());
        ASSERT_FALSE(gp.empty());
        const size_t mdat = mp4.find("mdat");
        const size_t tkhd = mp4.find("tkhd"); /* the first track is the video */
        ASSERT_NE(std::string::npos, mdat);
        ASSERT_NE(std::string::npos, tkhd);
        /* A Matroska file cut just after the start of its first cluster:
         * the tracks are described, none of their frames is there. */
        const size_t cluster = mkv.find("\x1F\x43\xB6\x75");
        ASSERT_NE(std::string::npos, cluster);
        ASSERT_TRUE(qmtest::writeFile(at("cut.mkv"), mkv.substr(0, cluster + 16)));
        /* The index says 3 s, the data stops a few bytes in. */
        ASSERT_TRUE(qmtest::writeFile(at("cut.mp4"), mp4.substr(0, mdat + 64)));
        /* The index says 3 s, the data stops half-way. */
        ASSERT_TRUE(qmtest::writeFile(at("half.mp4"), mp4.substr(0, mdat + (mp4.size() - mdat) / 2)));
        /* Every byte flipped. */
        std::string flipped = gp;
        for (char& c : flipped)
            c = static_cast<char>(~c);
        ASSERT_TRUE(qmtest::writeFile(at("flipped.3gp"), flipped));
        /* The video track header's size runs past its parent. */
        std::string damaged = mp4;
        damaged.replace(tkhd - 4, 4, std::string("\x00\xFF\xFF\xFF", 4));
        ASSERT_TRUE(qmtest::writeFile(at("tkhd.mp4"), damaged));
        /* The same cut files named as AVI go through the FFmpeg-based
         * importer, whose libraries log what they find; and an MP4 whose
         * index (at its end) was never written. */
        ASSERT_TRUE(qmtest::writeFile(at("cut_mp4.avi"), mp4.substr(0, mdat + 64)));
        ASSERT_TRUE(qmtest::writeFile(at("half_mp4.avi"), mp4.substr(0, mdat + (mp4.size() - mdat) / 2)));
        ffmpeg("-i " + shellQuoted(at("av.mkv")) + " -c copy " + shellQuoted(at("index_last.mp4")));
        const std::string indexLast = qmtest::readFile(at("index_last.mp4"));
        ASSERT_TRUE(qmtest::writeFile(at("no_index.avi"), indexLast.substr(0, indexLast.size() / 2)));
        /* A WAV whose header says 1 Hz. */
        writeWav(at("1hz.wav"), 1, 8000);
        mkdir(at("folder").c_str(), 0755);
    }
    static void TearDownTestSuite()
    {
        delete g_dir;
        g_dir = nullptr;
    }

    static ConsoleResult runJob(const std::string& job, const std::string& input, const std::string& output)
    {
        return runConsole({"-batch", "-j", job, "-i", input, "-o", output});
    }
};

TEST_F(UnusualInputs, MonoSourcesBecomeStereoAacOfTheirLength)
{
    const char* jobs[] = {"3gppr6_singlerate.xml", "3gppr6_multirate.xml", "isma.xml"};
    const char* inputs[] = {"mono.wav", "mono_aac.mp4"};
    for (const char* job : jobs) {
        for (const char* input : inputs) {
            const std::string output = at(std::string("mono_") + job + "_" + input + ".3gp");
            const ConsoleResult r = runJob(kDefaults + job, at(input), output);
            const std::string where = std::string(job) + " on " + input + "\n" + r.out;
            EXPECT_EQ(0, r.status) << where;
            EXPECT_TRUE(hasLine(r.out, "Encoding done.")) << where;
            /* The job asks for video too: the console names what it left out. */
            EXPECT_TRUE(hasLine(
                r.out, "[batch]error=Warning: No video stream could be read from the input: the output holds audio only."))
                << where;
            int audioStreams = 0;
            for (const std::string& stream : probeStreams(output)) {
                if (stream.compare(0, 6, "audio,") != 0)
                    continue;
                ++audioStreams;
                EXPECT_EQ(0u, stream.find("audio,2,")) << where << stream;
                EXPECT_NEAR(probeDuration(at(input)), atof(stream.c_str() + 8), 0.1) << where << stream;
            }
            /* The multi-rate job has one audio stream per audience. */
            EXPECT_GE(audioStreams, 1) << where;
            /* Both channels carry the source: the same sound, not silence. */
            EXPECT_LT(rmsLevel(output, "c0-c1"), -90.0) << where;
            const double left = rmsLevel(output, "c0");
            EXPECT_GT(left, -40.0) << where;
            EXPECT_LT(left, 0.0) << where;
        }
    }
}

TEST_F(UnusualInputs, EachCaseEndsWithItsStatusMessageAndOutput)
{
    struct Case
    {
        const char* name;
        std::string job;
        std::string input;
        int status;
        std::string line;  /* a line the run must print */
        bool lineIsPrefix; /* the line starts so (it goes on with figures) */
        int outputStreams; /* streams ffprobe finds; -1: no file may be left */
    };
    const std::string singleRate = kDefaults + "3gppr6_singlerate.xml";
    const Case cases[] = {
        {"cut Matroska", singleRate, at("cut.mkv"), 1, "[batch]error=Nothing could be read from the input file.",
         false, -1},
        {"MP4 cut after its index", singleRate, at("cut.mp4"), 1,
         "[batch]error=Nothing could be read from the input file.", false, -1},
        {"flipped 3GP", singleRate, at("flipped.3gp"), 1,
         "[batch]error=Error: Couldn't import input file.(Input/Output tab)", false, -1},
        {"damaged video tkhd", singleRate, at("tkhd.mp4"), 0,
         "[batch]error=Warning: No video stream could be read from the input: the output holds audio only.", false,
         1},
        {"MP4 cut half-way", singleRate, at("half.mp4"), 0, "[batch]error=Warning: The input's video ended early, at ",
         true, 2},
        {"1 Hz WAV", kDefaults + "amr.xml", at("1hz.wav"), 1,
         "[batch]error=The input's audio sample rate of 1 Hz is outside the 1000 to 384000 Hz that can be encoded.",
         false, -1},
        {"job path that is a folder", at("folder"), at("mono.wav"), 1, "[batch]error=" + at("folder") + ": Is a directory",
         false, -1},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string output = at("case" + std::to_string(index++) + ".3gp");
        const ConsoleResult r = runJob(c.job, c.input, output);
        const std::string where = std::string(c.name) + "\n" + r.out;
        EXPECT_EQ(c.status, r.status) << where;
        EXPECT_TRUE(c.lineIsPrefix ? hasLineStartingWith(r.out, c.line) : hasLine(r.out, c.line)) << where;
        if (c.outputStreams < 0)
            EXPECT_FALSE(exists(output)) << where;
        else
            EXPECT_EQ(static_cast<size_t>(c.outputStreams), probeStreams(output).size()) << where;
    }
    /* The job message itself stays as it was. */
    EXPECT_TRUE(hasLine(runJob(at("folder"), at("mono.wav"), at("f.3gp")).out, "[batch]error=Error: Invalid job file."));
}

/* A run's warnings come before its final line, where they are read; a
 * failed run leaves no output, so no warning about what the output holds;
 * and the FFmpeg libraries' own log lines ("[mov,mp4,... @ 0x...] moov atom
 * not found") reach neither standard output nor standard error. Both
 * modes: the progress display and the batch lines. */
TEST_F(UnusualInputs, WarningsComeBeforeTheFinalLineAndLibraryLinesStayOff)
{
    struct Case
    {
        const char* name;
        std::string input;
        int status;
        std::string warning; /* the start of the warning printed; empty: none may be */
    };
    const Case cases[] = {
        {"damaged video tkhd", at("tkhd.mp4"), 0,
         "Warning: No video stream could be read from the input: the output holds audio only."},
        {"MP4 cut half-way", at("half.mp4"), 0, "Warning: The input's video ended early, at "},
        {"MP4 cut after its index", at("cut.mp4"), 1, ""},
        {"cut Matroska", at("cut.mkv"), 1, ""},
        {"flipped 3GP", at("flipped.3gp"), 1, ""},
        {"MP4 cut half-way, as AVI", at("half_mp4.avi"), 0, "Warning: The input's video ended early, at "},
        {"MP4 cut after its index, as AVI", at("cut_mp4.avi"), 1, ""},
        {"MP4 without its index, as AVI", at("no_index.avi"), 1, ""},
    };
    int index = 0;
    for (bool batch : {false, true}) {
        for (const Case& c : cases) {
            const std::string output = at("warn" + std::to_string(index++) + ".3gp");
            std::string command = shellQuoted(consoleProgram()) + (batch ? " -batch" : "") + " -j " +
                                  shellQuoted(kDefaults + "3gppr6_singlerate.xml") + " -i " + shellQuoted(c.input) +
                                  " -o " + shellQuoted(output) + " 2>&1";
            const qmtest::CommandResult r = qmtest::run(command);
            const std::string where = std::string(c.name) + (batch ? " (batch)" : "") + "\n" + r.out;
            EXPECT_EQ(c.status, r.exitCode) << where;
            /* The libraries' logger writes "[<name> @ 0x<address>] ", and
             * lines that go on from one ("Consider increasing ..."). */
            for (const char* text : {" @ 0x", "moov atom", "partial file", "Consider increasing"})
                EXPECT_EQ(std::string::npos, r.out.find(text)) << text << "\n" << where;
            const std::vector<std::string> lines = linesOf(r.out);
            const std::string prefix = batch ? "[batch]error=" : "";
            if (c.warning.empty()) {
                EXPECT_EQ(std::string::npos, r.out.find("Warning: ")) << where;
                continue;
            }
            ASSERT_FALSE(lines.empty()) << where;
            EXPECT_EQ("Encoding done.", lines.back()) << where;
            size_t warnings = 0;
            for (size_t i = 0; i + 1 < lines.size(); ++i)
                if (lines[i].compare(0, prefix.size() + c.warning.size(), prefix + c.warning) == 0)
                    ++warnings;
            EXPECT_EQ(1u, warnings) << where;
        }
    }
}

TEST_F(UnusualInputs, UnusableOutputPathsGiveTheSystemsReason)
{
    const std::string output = at("missing/folder/out.3gp");
    const ConsoleResult r = runJob(kDefaults + "3gppr6_singlerate.xml", at("av.mkv"), output);
    EXPECT_EQ(1, r.status) << r.out;
    EXPECT_TRUE(hasLine(r.out, "[batch]error=Error: Cannot create output file with this path.")) << r.out;
    EXPECT_TRUE(hasLine(r.out, "[batch]error=" + output + ": No such file or directory")) << r.out;
}

TEST_F(UnusualInputs, AFullDiskGivesTheSystemsReason)
{
    const std::string disk = at("disk");
    mkdir(disk.c_str(), 0755);
    /* Room for the start of a file, not for the encoded clip. */
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=16k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << strerror(errno) << ")";
    struct Unmount
    {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{disk};

    const std::string job = kDefaults + "3gppr6_singlerate.xml";
    ConsoleResult r = runJob(job, at("av.mkv"), disk + "/first.3gp");
    EXPECT_EQ(1, r.status) << r.out;
    EXPECT_TRUE(hasLine(r.out, "[batch]error=Error: Error while closing the stream.")) << r.out;
    EXPECT_TRUE(hasLine(r.out, "[batch]error=" + disk + "/first.3gp: No space left on device")) << r.out;

    /* Now full to the last block: the output cannot even start. */
    qmtest::run("dd if=/dev/zero of=" + shellQuoted(disk + "/fill") + " bs=4k count=16 2>/dev/null");
    r = runJob(job, at("av.mkv"), disk + "/second.3gp");
    EXPECT_EQ(1, r.status) << r.out;
    EXPECT_TRUE(hasLine(r.out, "[batch]error=Error: Failed to start encoding.")) << r.out;
    EXPECT_TRUE(hasLine(r.out, "[batch]error=" + disk + "/second.3gp: No space left on device")) << r.out;
}

} // namespace
