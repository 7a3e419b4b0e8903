/* Job runs from the console: the demo job on the demo clip, its refusals,
 * output names and the directory batch. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "CLI_Requests.h"
#include "IQN_Engine.h"
#include "QM_ConsoleRunner.h"

namespace {

// Runs encoding jobs through runConsole on small media files and compares the exit status, the
// printed lines and the files written with exact expectations. The Run tests share one temporary
// folder, held in g_dir: the suite's set-up makes it and fills it with the demo clip before the
// first test, and the tear-down deletes it after the last. Each of them writes under names of its
// own there, so none needs another to have run first. The Names and FindInputFiles tests start no
// job; they call the command line's naming and file search functions directly.
const std::string kJob = QM_SOURCE_DIR "/tools/demo/e2e_h264_amrnb.xml";
// Empty until the suite's set-up has run, so paths are built from it inside the Run tests and not
// in namespace-scope constants.
std::string g_dir;

class Run : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // mkdtemp writes the chosen name over the six X characters, so the pattern has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/qm_run_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        g_dir = pattern;
        // The script gets the folder as its argument; the tests below count on finding clip.hdr,
        // clip.yuv and clip.wav in it. A non-zero status fails the set-up, since few of the tests
        // could say anything without the clip.
        ASSERT_EQ(0, system((std::string(QM_SOURCE_DIR "/tools/demo/make_clip.sh ") + g_dir).c_str()));
    }
    static void TearDownTestSuite() { system(("rm -rf " + g_dir).c_str()); }
};

TEST_F(Run, RefusalsEndWithTheirMessage)
{
    struct Case
    {
        std::vector<std::string> arguments;
        // Compared whole. It is the very last line when reason is empty, and the last but one when
        // a reason follows it.
        std::string lastLine;
        std::string reason; /* the end of a reason line after the message; empty: none */
    };
    mkdir((g_dir + "/empty").c_str(), 0755);
    // The start time of 10 s lies past the end of the demo clip, which the progress test below
    // shows to be 4 s long. The folder made above holds nothing, so the third case is refused
    // before any file is opened for coding.
    const Case cases[] = {
        {{"-j", kJob, "-i", "/nonexistent.hdr"},
         "Error: Couldn't find the input file defined in the job. Select a new input file.(Input/Output tab)",
         "The input file was looked for at /nonexistent.hdr: No such file or directory."},
        {{"-j", kJob, "-i", g_dir + "/clip.hdr", "-st", "10"}, "Error: Start time is greater than input duration.", ""},
        {{"-j", kJob, "-i", g_dir + "/empty"}, "Error: No input files have been found.", ""},
    };
    for (const Case& c : cases) {
        const ConsoleResult r = runConsole(c.arguments);
        const std::vector<std::string> lines = linesOf(r.out);
        // The index lines.size() - 2 below is unsigned and would wrap on a single line, so a case
        // with a reason must have two lines before it is used.
        ASSERT_GE(lines.size(), c.reason.empty() ? 1u : 2u) << r.out;
        const std::string& message = c.reason.empty() ? lines.back() : lines[lines.size() - 2];
        EXPECT_EQ(c.lastLine, message) << r.out;
        if (!c.reason.empty()) {
            const std::string& last = lines.back();
            // Only the end of the line has to match, whatever stands before the reason. The size
            // is tested first because the subtraction would wrap on a line shorter than the
            // reason.
            EXPECT_TRUE(last.size() >= c.reason.size() &&
                        last.compare(last.size() - c.reason.size(), c.reason.size(), c.reason) == 0)
                << r.out;
        }
        EXPECT_EQ(1, r.status);
    }
}

/* The first occurrence of from in text replaced. */
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    // A text without the pattern comes back unchanged and without a signal, so a caller that
    // misspells a tag gets its job as it was.
    const size_t at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

/* A failed run says "Error:" once, on its cause, in the console and on the
 * "[batch]error=" lines the batch window reads; the reasons under the
 * cause are plain lines after it. A cause that is a missing setting says it
 * as any other does. */
TEST_F(Run, FailedRunsSayErrorOnceOnTheirCause)
{
    const std::string defaults = programDirectory() + "defaults/";
    const std::string plain = qmtest::readFile(defaults + "3gppr5.xml");
    ASSERT_FALSE(plain.empty());
    const std::string sound = g_dir + "/failing.wav";
    ffmpeg("-f lavfi -i sine=frequency=440:beep_factor=6:sample_rate=8000:duration=2 " + shellQuoted(sound));
    /* An MP4 cut a few bytes into its media data: the index promises 3 s
     * that are not there. */
    const std::string whole = g_dir + "/failing_whole.mp4";
    // With faststart the index is written before the media data. That order lets the cut below
    // keep the whole index and lose nearly all of the media; with the index at the end, the cut
    // would remove it instead.
    ffmpeg("-f lavfi -i testsrc2=size=176x144:rate=25 -f lavfi -i sine=frequency=440 -t 3 -c:v libx264 "
           "-pix_fmt yuv420p -c:a aac -movflags +faststart " +
           shellQuoted(whole));
    const std::string mp4 = qmtest::readFile(whole);
    const size_t mdat = mp4.find("mdat");
    ASSERT_NE(std::string::npos, mdat);
    const std::string headerOnly = g_dir + "/header_only.mp4";
    // The 64 bytes count from the start of the tag: its four letters and 60 bytes of media data.
    ASSERT_TRUE(qmtest::writeFile(headerOnly, mp4.substr(0, mdat + 64)));
    /* A job without a file output, one without audiences, and a sound-only
     * live broadcast to the loopback network's broadcast address, which
     * refuses every datagram of a socket without broadcast permission
     * (EACCES). */
    const size_t fileOutput = plain.find("<fileOutput>");
    const size_t fileOutputEnd = plain.find("</fileOutput>");
    ASSERT_NE(std::string::npos, fileOutputEnd);
    std::string noFile = plain;
    // The length runs from the opening tag through the end of the closing one. With the opening
    // tag at 100 and the closing tag at 160, 160 + 13 - 100 = 73 characters go, the positions 100
    // to 172.
    noFile.erase(fileOutput, fileOutputEnd + strlen("</fileOutput>") - fileOutput);
    const std::string noFileJob = g_dir + "/no_file_output.xml";
    ASSERT_TRUE(qmtest::writeFile(noFileJob, noFile));
    const size_t audiences = plain.find("<audiences>");
    const size_t audiencesEnd = plain.find("</audiences>");
    ASSERT_NE(std::string::npos, audiencesEnd);
    std::string noAudience = plain;
    // Here an empty element stays in the job, unlike the file output above, which is removed with
    // its tags.
    noAudience.replace(audiences, audiencesEnd + strlen("</audiences>") - audiences, "<audiences/>");
    const std::string noAudienceJob = g_dir + "/no_audience.xml";
    ASSERT_TRUE(qmtest::writeFile(noAudienceJob, noAudience));
    const std::string broadcastJob = g_dir + "/refused_broadcast.xml";
    // The inner call turns the video off. The outer one inserts the broadcast by replacing the
    // closing outputs tag with the new element followed by that same tag, so the job keeps its
    // file output as well.
    ASSERT_TRUE(qmtest::writeFile(
        broadcastJob, replaced(replaced(plain, "<encodeVideo>true</encodeVideo>", "<encodeVideo>false</encodeVideo>"),
                               "</outputs>",
                               "<broadcastOutput xsi:type=\"rtp\"><destinationAddress>127.255.255.255"
                               "</destinationAddress><destinationPort>5050</destinationPort><TTL>1</TTL>"
                               "<sdpFileName>" + g_dir + "/refused.sdp</sdpFileName></broadcastOutput></outputs>")));
    // Reaches the program through the MPEG4_CONFIG variable, which the loop below sets for the
    // broadcast case.
    const std::string config = g_dir + "/broadcast.cfg";
    ASSERT_TRUE(qmtest::writeFile(config, "fileToBroadcast=true\n"));
    const std::string folder = g_dir + "/job_folder";
    mkdir(folder.c_str(), 0755);
    const std::string link = g_dir + "/link.amr";
    // symlink fails when the name is already taken, so a leftover link is removed first. That
    // there is usually nothing to remove does not matter, so the result is not looked at.
    unlink(link.c_str());
    ASSERT_EQ(0, symlink(sound.c_str(), link.c_str()));

    struct Case
    {
        const char* name;
        std::vector<std::string> arguments;
        std::string cause;                /* the text after "Error: " */
        std::vector<std::string> reasons; /* plain lines after it, each starting so */
        // True runs the case with MPEG4_CONFIG naming the file written above; false leaves the
        // environment as the test found it.
        bool broadcast;
    };
    // A reason needs to give only the start of its line. The one for the refused RTP sends stops
    // at the opening bracket, so the text inside the bracket is left open.
    const Case cases[] = {
        {"no output", {"-j", noFileJob, "-i", sound}, "Specify an output file name.(Input/Output tab)", {}, false},
        {"no input", {"-j", defaults + "3gppr5.xml", "-o", g_dir + "/no_input.3gp"},
         "Select an input file.(Input/Output tab)", {}, false},
        {"no audience", {"-j", noAudienceJob, "-i", sound, "-o", g_dir + "/no_audience.3gp"},
         "Add an audience to the job.(Audio/Video Streams tab)", {}, false},
        {"header-only MP4", {"-j", defaults + "3gppr6_singlerate.xml", "-i", headerOnly, "-o", g_dir + "/ho.3gp"},
         "Couldn't import input file.(Input/Output tab)", {"Nothing could be read from the input file."}, false},
        {"job path that is a folder", {"-j", folder, "-i", sound, "-o", g_dir + "/folder.3gp"}, "Invalid job file.",
         {folder + ": Is a directory"}, false},
        {"output linked to the input", {"-j", defaults + "amr.xml", "-i", sound, "-o", link},
         "Input and output files are identical.(Input/Output tab)",
         {"The output " + link + " is a symbolic link to the input file " + sound + "."}, false},
        {"refused RTP sends", {"-j", broadcastJob, "-i", sound, "-o", g_dir + "/refused.3gp"},
         "Error while closing the stream.", {"No RTP packet could be sent to 127.255.255.255 port 5050 ("}, true},
    };
    const char* const previous = getenv("MPEG4_CONFIG");
    // The value is copied because the pointer from getenv may no longer be good after setenv. From
    // here on, previous only tells whether the variable was set at all, which decides between
    // restoring and unsetting it.
    const std::string kept = previous ? previous : "";
    for (const Case& c : cases) {
        if (c.broadcast)
            setenv("MPEG4_CONFIG", config.c_str(), 1);
        // Both forms run with the same arguments and must give the same report once the batch
        // prefix is taken off.
        for (const bool batch : {false, true}) {
            std::vector<std::string> arguments = c.arguments;
            if (batch)
                arguments.push_back("-batch");
            const ConsoleResult r = runConsole(arguments);
            const std::string where = std::string(c.name) + (batch ? ", batch" : "") + "\n" + r.out;
            EXPECT_EQ(1, r.status) << where;
            /* The report's lines: the batch ones, or in the console those
             * after the progress (and the line that the input is read). */
            const std::string prefix = batch ? "[batch]error=" : "";
            // In batch form the prefix selects the lines and its 13 characters are cut off, so
            // "[batch]error=Error: X" becomes "Error: X". In the console the prefix is empty and
            // the lines are chosen by exclusion. A new reason that contains the word "Encoding"
            // would therefore be dropped from the console report and fail the count below.
            std::vector<std::string> report;
            for (const std::string& line : linesOf(r.out)) {
                if (batch ? line.compare(0, prefix.size(), prefix) == 0
                          : line.find("Encoding") == std::string::npos && line.find("Quenmark") == std::string::npos &&
                                line != "Reading the input file..." && !line.empty())
                    report.push_back(line.substr(prefix.size()));
            }
            std::vector<std::string> errors;
            for (const std::string& line : report)
                if (line.compare(0, 7, "Error: ") == 0)
                    errors.push_back(line);
            // Stops the test here, as errors[0] is read next. Two errors fail as surely as none.
            ASSERT_EQ(1u, errors.size()) << where;
            EXPECT_EQ("Error: " + c.cause, errors[0]) << where;
            std::vector<std::string> expected = {"Error: " + c.cause};
            expected.insert(expected.end(), c.reasons.begin(), c.reasons.end());
            // Equal sizes mean that no further line may follow the known reasons, and they keep
            // the index below within both vectors.
            ASSERT_EQ(expected.size(), report.size()) << where;
            // A find result of 0 means that the line starts with the expected text. Since the
            // cause is at index 0, this also proves that it comes before its reasons.
            for (size_t i = 0; i < expected.size(); ++i)
                EXPECT_EQ(0u, report[i].find(expected[i])) << where;
        }
        if (previous)
            setenv("MPEG4_CONFIG", kept.c_str(), 1);
        else
            unsetenv("MPEG4_CONFIG");
    }
}

TEST_F(Run, BatchRunPrintsStartProgressAndDone)
{
    const std::string out = g_dir + "/batch.3gp";
    const ConsoleResult r = runConsole({"-j", kJob, "-i", g_dir + "/clip.hdr", "-o", out, "-batch"});
    EXPECT_EQ(0, r.status) << r.out;
    const std::vector<std::string> lines = linesOf(r.out);
    // The two opening lines, at least one progress line and the closing line.
    ASSERT_GE(lines.size(), 4u) << r.out;
    EXPECT_EQ("Reading the input file...", lines[0]);
    EXPECT_EQ("Encoding started...", lines[1]);
    EXPECT_EQ("Encoding done.", lines.back());
    int previous = 0;
    size_t progressLines = 0;
    // Covers what lies between the two opening lines and the last one; nothing but progress may
    // appear there.
    for (size_t i = 2; i + 1 < lines.size(); ++i) {
        ASSERT_EQ(0u, lines[i].find("[batch]progress=")) << lines[i];
        // The prefix has 16 characters, so "[batch]progress=42" is read from "42". The assertion
        // before it makes sure that the line is long enough for the offset.
        const int percent = atoi(lines[i].c_str() + 16);
        // Equal values may follow each other; only a step back fails.
        EXPECT_GE(percent, previous);
        EXPECT_LE(percent, 100);
        previous = percent;
        ++progressLines;
    }
    EXPECT_GT(progressLines, 0u);
    // Only the existence of the output is checked, not what it holds.
    struct stat st;
    EXPECT_EQ(0, stat(out.c_str(), &st));
}

TEST_F(Run, ProgressDisplayEndsAtTheFullDuration)
{
    const ConsoleResult r =
        runConsole({"-j", kJob, "-i", g_dir + "/clip.hdr", "-o", g_dir + "/progress.3gp", "-progress"});
    EXPECT_EQ(0, r.status) << r.out;
    // The display rewrites its line after a carriage return, so the output holds many states of
    // it. The match ties the full one to the line break and the closing message, which proves that
    // it was the last state shown. The three blanks before the break are part of the text.
    EXPECT_NE(std::string::npos, r.out.find("\rEncoding: 00:00:04 / 00:00:04 (100%)   \nEncoding done.\n")) << r.out;
}

TEST_F(Run, DirectoryBatchReportsAnEarlierFailure)
{
    const std::string dir = g_dir + "/batch";
    mkdir(dir.c_str(), 0755);
    /* "a.avi" cannot be imported and neither can "z.wav" alone; "z.wmv" is
     * the clip's header (beside "z.yuv" and "z.wav"), collected last and
     * encoded. */
    qmtest::writeFile(dir + "/a.avi", "not a media file");
    // The header is copied under the name z.wmv, while its picture and sound files take the same
    // base name z. This also creates the clash over z.3gp that the test looks for.
    ASSERT_EQ(0, system(("cp " + g_dir + "/clip.hdr " + dir + "/z.wmv && cp " + g_dir + "/clip.yuv " + dir +
                         "/z.yuv && cp " + g_dir + "/clip.wav " + dir + "/z.wav")
                            .c_str()));
    // No -o is given, so the outputs go beside their inputs.
    const ConsoleResult r = runConsole({"-j", kJob, "-i", dir, "-batch"});
    // The last file encodes well, yet the status stays 1: a later success must not hide an earlier
    // failure.
    EXPECT_EQ(1, r.status) << r.out;
    const size_t first = r.out.find("Encoding : " + dir + "/a.avi to " + dir + "/a.3gp\n");
    const size_t second = r.out.find("Encoding : " + dir + "/z.wav to " + dir + "/z.3gp\n");
    /* z.wav's output has the name first: z.wmv keeps its extension in its own. */
    EXPECT_NE(std::string::npos, r.out.find(dir + "/z.wmv would be written to " + dir + "/z.3gp, which is the output of " +
                                            dir + "/z.wav: written to " + dir + "/z.wmv.3gp instead.\n"))
        << r.out;
    const size_t last = r.out.find("Encoding : " + dir + "/z.wmv to " + dir + "/z.wmv.3gp\n");
    // A text that is not found gives npos, the largest value, so the comparisons need care. This
    // line proves that first was found, and second < last proves it for second, since nothing is
    // larger than npos.
    EXPECT_NE(std::string::npos, first) << r.out;
    EXPECT_LT(first, second) << r.out;
    EXPECT_LT(second, last) << r.out;
    // Also proves that last was found: a search that starts at npos finds nothing. Starting there
    // makes sure that the closing message belongs to the third file and not to one that failed.
    EXPECT_NE(std::string::npos, r.out.find("Encoding done.\n", last)) << r.out;
    EXPECT_NE(std::string::npos,
              r.out.find("[batch]error=Error: " + dir + "/a.avi: Couldn't import input file.(Input/Output tab)"))
        << r.out;
    struct stat st;
    EXPECT_EQ(0, stat((dir + "/z.wmv.3gp").c_str(), &st));
    // The renamed file counts among the encoded ones and is mentioned once more for its name.
    EXPECT_NE(std::string::npos, r.out.find("1 of 3 files encoded, 1 under another name")) << r.out;
}

TEST_F(Run, DirectoryBatchNamesEachFailedFileOnceAfterItsLine)
{
    const std::string dir = g_dir + "/two";
    mkdir(dir.c_str(), 0755);
    qmtest::writeFile(dir + "/a.avi", "not a media file");
    qmtest::writeFile(dir + "/b.wav", "not a wave file either");
    const ConsoleResult r = runConsole({"-j", kJob, "-i", dir});
    EXPECT_EQ(1, r.status) << r.out;
    const std::vector<std::string> lines = linesOf(r.out);
    const std::string importText = "Couldn't import input file.(Input/Output tab)";
    std::vector<std::string> afterVersion;
    // Blank lines and those that begin with the program's name are dropped, so the comparison
    // below covers everything else that was printed.
    for (const std::string& line : lines)
        if (!line.empty() && line.find("Quenmark") != 0)
            afterVersion.push_back(line);
    // The whole vector is compared, so order and count matter as much as the words: each failure
    // directly follows the line of its file, and the closing summary names both files again after
    // the count.
    const std::vector<std::string> expected = {
        "Encoding : " + dir + "/a.avi to " + dir + "/a.3gp",
        "Error: " + dir + "/a.avi: " + importText,
        "Encoding : " + dir + "/b.wav to " + dir + "/b.3gp",
        "Error: " + dir + "/b.wav: " + importText,
        "0 of 2 files encoded.",
        "Error: 2 of 2 files failed: " + dir + "/a.avi, " + dir + "/b.wav",
    };
    EXPECT_EQ(expected, afterVersion) << r.out;
}

/* Seconds of sound a file decodes to (8 kHz mono samples counted). */
double decodedSeconds(const std::string& path)
{
    const qmtest::CommandResult r =
        qmtest::run("ffmpeg -nostdin -v error -i " + shellQuoted(path) + " -f s16le -ac 1 -ar 8000 - | wc -c");
    // Two bytes a sample at 8000 samples a second make 16000 bytes a second, so 32000 bytes are 2
    // s. A file that does not decode gives no bytes and thus 0, which fails the caller's
    // comparison.
    return atof(r.out.c_str()) / 16000.0;
}

/* The help's time form and its example, taken from the help itself: the
 * example given as -d, -st and -et cuts the input where the help says. */
TEST_F(Run, TheHelpsTimeExampleCutsTheInputWhereItSays)
{
    // Kept in a named string because the matches in legend point into it and are read further
    // down.
    const std::string help = runConsole({"-h"}).out;
    std::smatch legend;
    // The three groups are the form, up to the first blank or comma, the example and its seconds.
    // A line "<time>: F, e.g. E is 5 seconds" gives F, E and 5. The middle part excludes line
    // breaks, so an example further down the help is not taken by mistake.
    const std::regex legendLine("\n<time>: ([^ ,]+),[^\n]*e\\.g\\. (\\S+) is ([0-9.]+) seconds");
    ASSERT_TRUE(std::regex_search(help, legend, legendLine)) << help;
    const std::string form = legend[1];
    const std::string example = legend[2];
    const double seconds = atof(legend[3].str().c_str());
    for (const char* option : {"-d", "-st", "-et"}) {
        // The line break and the two blanks tie the match to the start of an option's row, so a
        // mention of the option elsewhere in the help does not count.
        const std::string row = std::string("\n  ") + option + " <" + form + ">";
        EXPECT_NE(std::string::npos, help.find(row)) << option << " does not show " << form << "\n" << help;
    }
    ASSERT_GT(seconds, 3.0) << "the cuts below need a few seconds before the example";

    const std::string input = g_dir + "/timed.wav";
    // Two seconds longer than the example, so that -d has a tail to cut off and -st leaves
    // something to encode.
    const double inputSeconds = seconds + 2;
    ffmpeg("-f lavfi -i sine=frequency=300:beep_factor=4:sample_rate=16000 -t " + std::to_string(inputSeconds) +
           " -c:a pcm_s16le " + shellQuoted(input));
    // Positive because of the assertion above; the third case starts here and so always keeps 3 s.
    const double before = seconds - 3;
    struct Case
    {
        std::vector<std::string> times;
        // Seconds of sound in the output, met to within 0.021, which is one AMR frame and a little
        // for rounding.
        double expected;
    };
    // With an example of 5 s the input lasts 7 s: -d keeps 5, -st leaves 2, and -st 2 with -et 5
    // keeps 3. The start of the third case is written as decimal seconds, so it also mixes that
    // form with the help's own in one command.
    const Case cases[] = {
        {{"-d", example}, seconds},
        {{"-st", example}, inputSeconds - seconds},
        {{"-st", std::to_string(before), "-et", example}, seconds - before},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string output = g_dir + "/timed" + std::to_string(n++) + ".amr";
        std::vector<std::string> arguments = {"-j", programDirectory() + "defaults/amr.xml", "-i", input, "-o", output,
                                              "-batch"};
        arguments.insert(arguments.end(), c.times.begin(), c.times.end());
        const ConsoleResult r = runConsole(arguments);
        ASSERT_EQ(0, r.status) << c.times[0] << "\n" << r.out;
        /* AMR frames are 20 ms long. */
        EXPECT_NEAR(c.expected, decodedSeconds(output), 0.021) << c.times[0] << " " << c.times.back();
    }
}

/* Cameras and recorders name their files in capitals: the batch takes
 * them as it takes a file named in small letters. Every output holds the
 * input's sound, and the video inputs' pictures. */
TEST_F(Run, DirectoryBatchTakesFileNamesInCapitals)
{
    const std::string dir = g_dir + "/camera";
    mkdir(dir.c_str(), 0755);
    // The blanks at both ends keep the options apart when the pieces are joined into one command.
    const std::string sound = " -f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 ";
    // The -t 2 is needed to end the commands, as the picture sources have no length of their own.
    const std::string codecs = " -c:a aac -c:v libx264 -pix_fmt yuv420p -t 2 ";
    ffmpeg("-f lavfi -i testsrc2=size=176x144:rate=25" + sound + "-vf zoompan=z='1+0.01*on':d=1:s=176x144" +
           codecs + shellQuoted(dir + "/DSC_0002.MP4"));
    ffmpeg("-f lavfi -i mandelbrot=size=176x144:rate=25" + sound + codecs + shellQuoted(dir + "/MVI_0001.MOV"));
    ffmpeg("-f lavfi -i cellauto=s=176x144:rate=25" + sound + codecs + shellQuoted(dir + "/clip4.mov"));
    ffmpeg("-f lavfi -i sine=frequency=330:sample_rate=44100:duration=2 -c:a pcm_s16le " +
           shellQuoted(dir + "/REC_0003.WAV"));
    const ConsoleResult r = runConsole({"-j", programDirectory() + "defaults/3gppr6_singlerate.xml", "-i", dir, "-batch"});
    EXPECT_EQ(0, r.status) << r.out;
    const std::vector<std::string> lines = linesOf(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("4 of 4 files encoded.", lines.back()) << r.out;
    struct Output
    {
        const char* name;
        bool video;
    };
    for (const Output& o : {Output{"DSC_0002", true}, Output{"MVI_0001", true}, Output{"clip4", true},
                            Output{"REC_0003", false}}) {
        // The output keeps the capitals of the input's name and gets the extension in small
        // letters.
        const std::string path = dir + "/" + o.name + ".3gp";
        EXPECT_NE(std::string::npos, r.out.find(" to " + path + "\n")) << r.out;
        const qmtest::CommandResult probe = qmtest::run(
            "ffprobe -v error -show_entries stream=codec_type,duration -of csv=p=0 " + shellQuoted(path));
        const std::vector<std::string> streams = linesOf(probe.out);
        // One line for each stream: pictures and sound for the video inputs, sound alone for the
        // WAV.
        ASSERT_EQ(o.video ? 2u : 1u, streams.size()) << path << "\n" << probe.out;
        for (const std::string& stream : streams) {
            const size_t comma = stream.find(',');
            ASSERT_NE(std::string::npos, comma) << stream;
            // A line looks like "video,2.000000"; the number starts after the comma. Both streams
            // have to reach the 2 s, so sound that ends early fails as well.
            EXPECT_NEAR(2.0, atof(stream.c_str() + comma + 1), 0.1) << path << ": " << stream;
        }
        EXPECT_EQ(o.video, probe.out.find("video") != std::string::npos) << path << "\n" << probe.out;
    }
}

/* An encoder whose outside library is missing names the file and where it
 * was looked for, on a plain line under the message of the failed set-up. */
TEST_F(Run, MissingOutsideLibrariesAreNamed)
{
    struct Case
    {
        std::string job;
        std::string input;
        std::string output;
        std::string reason;
        std::string message;
    };
    const std::string bin = programDirectory();
    // Both cases need the libraries to be absent from the places named in the reasons. The second
    // message ends with a blank, which counts because the lines are compared whole.
    const Case cases[] = {
        {bin + "defaults/qcp.xml", g_dir + "/clip.wav", g_dir + "/speech.qcp",
         "Library libQpl.so could not be loaded (looked in " + bin +
             "): put libQpl.so beside the program or name its folder in the configuration key \"path\".",
         "Error: Audio encoder configuration error."},
        {QM_SOURCE_DIR "/tools/demo/e2e_bexamedia.xml", g_dir + "/clip.hdr", g_dir + "/clip.bxm",
         "Library libqzsession.so could not be loaded (looked in " + bin + "Qz/tools/).",
         "Error: Unknown error "},
    };
    for (const Case& c : cases) {
        const ConsoleResult r = runConsole({"-j", c.job, "-i", c.input, "-o", c.output});
        EXPECT_EQ(1, r.status) << r.out;
        const std::vector<std::string> lines = linesOf(r.out);
        ASSERT_GE(lines.size(), 2u) << r.out;
        // The message of the failed set-up stands last but one, with the reason below it.
        EXPECT_EQ(c.message, lines[lines.size() - 2]) << c.job << "\n" << r.out;
        EXPECT_EQ(c.reason, lines.back()) << c.job << "\n" << r.out;
    }
}

/* -info shows the names a run with the same -i and -o would use. */
TEST_F(Run, InfoShowsTheNamesGivenOnTheCommandLine)
{
    struct Case
    {
        std::vector<std::string> arguments;
        std::string input;
        std::string output;
    };
    // The fourth case needs a folder that exists: its -o names a folder, and the output name is
    // then built inside it.
    mkdir((g_dir + "/infoout").c_str(), 0755);
    // A name that is not given shows as an empty element. With a folder as -o, /media/in.avi
    // becomes in.3gp inside that folder. The paths under /media and /out are not created here, so
    // the test also relies on -info working without them.
    const Case cases[] = {
        {{}, "", ""},
        {{"-i", "/media/in.avi"}, "/media/in.avi", ""},
        {{"-i", "/media/in.avi", "-o", "/out/named.3gp"}, "/media/in.avi", "/out/named.3gp"},
        {{"-i", "/media/in.avi", "-o", g_dir + "/infoout"}, "/media/in.avi", g_dir + "/infoout/in.3gp"},
        {{"-o", "/out/only.3gp"}, "", "/out/only.3gp"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"-j", kJob, "-info"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const ConsoleResult r = runConsole(arguments);
        EXPECT_EQ(0, r.status) << r.out;
        // The tags and the line break enclose the value, so a longer or shorter name does not
        // match.
        EXPECT_NE(std::string::npos, r.out.find("  <inputFileName>" + c.input + "</inputFileName>\n")) << r.out;
        EXPECT_NE(std::string::npos, r.out.find("  <outputFileName>" + c.output + "</outputFileName>\n")) << r.out;
    }
}

// Gives each test an engine of its own, as the function that applies the extension takes one along
// with the job. When the creation fails, the assertion keeps the test's body from running.
class Names : public testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(0u, QN_CreateEngine(&m_engine)); }
    void TearDown() override { FK_SafeRelease(m_engine); }
    IQN_Engine* m_engine = nullptr;
};

TEST_F(Names, OutputNamesTakeTheExportExtensionInTheLastComponent)
{
    struct Case
    {
        const char* input;
        // Null leaves out the call that moves the name to another folder, so the input's own
        // folder stays. An empty string makes that call, and the folder is dropped.
        const char* directory;
        const char* expected;
    };
    // The dot in the folder v1.2 must not be taken for the start of an extension, so "clip" there
    // gets .3gp added. In clip.x.avi only the last part is replaced, which leaves clip.x.3gp.
    const Case cases[] = {
        {"/data/in/clip.avi", "/out", "/out/clip.3gp"},
        {"/data/in/clip.avi", "/out/", "/out/clip.3gp"},
        {"/data/in/clip.avi", "", "clip.3gp"},
        {"clip.avi", "", "clip.3gp"},
        {"/data/v1.2/clip", nullptr, "/data/v1.2/clip.3gp"},
        {"/data/v1.2/clip.x.avi", nullptr, "/data/v1.2/clip.x.3gp"},
    };
    for (const Case& c : cases) {
        std::string name = c.input;
        // The folder is settled first and the extension second, so the second call works on the
        // final name.
        if (c.directory)
            CLI_MakeOutputName(name, c.directory);
        EXPECT_EQ(0u, CLI_ApplyExportExtension(name, m_engine, kJob.c_str()));
        EXPECT_EQ(c.expected, name) << c.input;
    }
}

/* A camera's folder: the batch takes the clip whose extension it knows and
 * after its count names the sound and video files it left out, in the
 * console and on the line the batch window reads; pictures, text, a folder
 * and the batch's own outputs of an earlier run are not named. A folder of
 * nothing it takes names them under its refusal. */
TEST_F(Run, DirectoryBatchNamesTheMediaFilesItLeavesOut)
{
    const std::string dir = g_dir + "/camera_folder";
    mkdir(dir.c_str(), 0755);
    ffmpeg("-f lavfi -i testsrc2=size=176x144:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 -t 2 "
           "-vf zoompan=z='1+0.01*on':d=1:s=176x144 -c:a aac -c:v libx264 -pix_fmt yuv420p " +
           shellQuoted(dir + "/DSC_0001.MOV"));
    ffmpeg("-f lavfi -i testsrc2=size=176x144 -frames:v 1 " + shellQuoted(dir + "/DSC_0001.JPG"));
    /* Never read: their names alone decide. */
    for (const char* name : {"00001.MTS", "clip.m4v", "CLIP_0007.MKV", "voice_memo.m4a", "memo.amr", "DSC_0001.THM",
                             "notes.txt", "index.xml"})
        ASSERT_TRUE(qmtest::writeFile(dir + "/" + name, "recorded elsewhere"));
    // A folder whose name ends like a video file: it must not show up in the list below.
    mkdir((dir + "/PRIVATE.MTS").c_str(), 0755);
    // The order ignores case: clip.m4v comes before CLIP_0007.MKV because the dot sorts before the
    // underscore. In plain byte order the capitals would come first.
    const std::string leftOut =
        "Left out (a directory batch does not take their extensions): 00001.MTS, clip.m4v, CLIP_0007.MKV, memo.amr, "
        "voice_memo.m4a";
    const std::string job = programDirectory() + "defaults/3gppr6_singlerate.xml";
    // The console run has to come first, as the batch run then meets DSC_0001.3gp in the folder.
    for (const bool batch : {false, true}) {
        std::vector<std::string> arguments = {"-j", job, "-i", dir};
        if (batch)
            arguments.push_back("-batch");
        /* The second run finds the first one's output beside the clip. */
        const ConsoleResult r = runConsole(arguments);
        const std::string where = std::string(batch ? "batch" : "console") + "\n" + r.out;
        // Files left out are no failure: the status stays 0 and the count speaks only of the one
        // file taken.
        EXPECT_EQ(0, r.status) << where;
        const std::vector<std::string> lines = linesOf(r.out);
        ASSERT_GE(lines.size(), 2u) << where;
        EXPECT_EQ("1 of 1 files encoded.", lines[lines.size() - 2]) << where;
        EXPECT_EQ((batch ? "[batch]error=" : "") + leftOut, lines.back()) << where;
        // The output of the earlier run is neither encoded again nor, as the exact last line
        // shows, named as left out.
        EXPECT_EQ(std::string::npos, r.out.find("Encoding : " + dir + "/DSC_0001.3gp")) << where;
        const qmtest::CommandResult probe = qmtest::run("ffprobe -v error -show_entries stream=codec_type,duration "
                                                        "-of csv=p=0 " + shellQuoted(dir + "/DSC_0001.3gp"));
        EXPECT_NE(std::string::npos, probe.out.find("video,")) << probe.out;
        EXPECT_NE(std::string::npos, probe.out.find("audio,")) << probe.out;
    }

    const std::string nothing = g_dir + "/nothing_taken";
    mkdir(nothing.c_str(), 0755);
    for (const char* name : {"b.mkv", "A.M2TS", "a.jpg", "readme.txt"})
        ASSERT_TRUE(qmtest::writeFile(nothing + "/" + name, "recorded elsewhere"));
    // Nothing in this folder can be taken, so the run fails, and the list follows the refusal in
    // place of a count.
    const ConsoleResult r = runConsole({"-j", job, "-i", nothing});
    EXPECT_EQ(1, r.status) << r.out;
    const std::vector<std::string> lines = linesOf(r.out);
    ASSERT_GE(lines.size(), 2u) << r.out;
    EXPECT_EQ("Error: No input files have been found.", lines[lines.size() - 2]) << r.out;
    EXPECT_EQ("Left out (a directory batch does not take their extensions): A.M2TS, b.mkv", lines.back()) << r.out;
}

TEST(FindInputFiles, NamesEndWithTheExtensionInAnyCaseAndAreSorted)
{
    ConsoleTempFolder folder;
    const std::string a = folder.write("b.avi", "x");
    // The folder is cut from the path that write returned, without the slash, since the expected
    // names add it themselves.
    const std::string dir = a.substr(0, a.find_last_of('/'));
    folder.write("a.avi", "x");
    folder.write("CLIP.AVI", "x");
    folder.write("Take.Avi", "x");
    // The name contains ".aif" but does not end with it, so the search for the shorter extension
    // must come back empty. In the same way avi.txt has the letters in the wrong place.
    folder.write("x.aiff", "x");
    folder.write("avi.txt", "x");
    folder.write("notes.txt", "x");
    std::vector<std::string> avi, aif, aiff;
    EXPECT_TRUE(CLI_FindInputFiles(dir.c_str(), ".avi", avi));
    // The search reports success although it finds nothing: an empty result is no error.
    EXPECT_TRUE(CLI_FindInputFiles(dir.c_str(), ".aif", aif));
    EXPECT_TRUE(CLI_FindInputFiles(dir.c_str(), ".aiff", aiff));
    // Sorted by bytes, so capitals come before small letters: C, T, a, b. This differs from the
    // list of files left out, which ignores case.
    EXPECT_EQ((std::vector<std::string>{dir + "/CLIP.AVI", dir + "/Take.Avi", dir + "/a.avi", dir + "/b.avi"}), avi);
    EXPECT_TRUE(aif.empty());
    EXPECT_EQ((std::vector<std::string>{dir + "/x.aiff"}), aiff);
}

} // namespace
