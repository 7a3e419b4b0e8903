/* The console program as a child: argument lists against standard output
 * and exit status, and the -info job summary. */
#include <gtest/gtest.h>

#include <regex>

#include "QM_ConsoleRunner.h"

namespace {

// Each test starts the program through runConsole with an argument list and compares what comes
// back byte for byte, except where the text depends on the build or the job. Two tables drive most
// of it: ConsoleCase rows pair arguments with output and status, and InfoCase rows carry the XML
// of a job that is written to a temporary folder and summarised with -info. The job rows are put
// together from small string builders, which borrow their encoder elements from a job file in the
// defaults folder. Successful summaries also go through xmllint, so a change in layout and a break
// in the XML show up separately. The single tests at the end of each part cover output that does
// not fit a table.
const char kBanner[] = "Quenmark powered by Tessaro 11 - (build#563)\n\n";

// The text is built on each call because the program's own name, taken from consoleProgram(),
// stands in both synopsis lines. The comparison is exact, so a changed space or option line in the
// program's help must be changed here too. It ends in one line feed and nothing follows it, which
// is why rows can append it directly after an error line.
std::string usage()
{
    const std::string p = consoleProgram();
    return "USAGE:\n"
           "  " + p + " [INFO OPTIONS]\n"
           "  " + p + " -j <jobfile> [INPUT] [DESTINATION] [OPTIONS]\n"
           "\n"
           "INPUT:\n"
           "  FILE: -i <filename|directory> [-st] [-et]\n"
           "\n"
           "DESTINATION:\n"
           "  Output File: -o  <filename|directory>\n"
           "\n"
           "OPTIONS IS ANY OF THE FOLLOWING:\n"
           "\n"
           "****** INFO *****  ***** INPUT OPTIONS ******  *** CLIP INFO ***\n"
           "-v Version         -d  Duration <time>         -t  Title\n"
           "-pd Print Devices  -st Start Time <time>       -a  Author\n"
           "                   -et End Time <time>         -c  Copyright\n"
           "                                               -k  Keywords\n"
           "                                               -de Description\n"
           "                                               -r  Rating\n"
           "\n"
           "<time>: [[[dd:]hh:]mm:]ss[.fff], days, hours and minutes optional (e.g. 1:02.5 is 62.5 seconds)\n"
           /* Every option the program takes, with its arguments. */
           "\n"
           "ALL OPTIONS:\n"
           "  -job, -j <jobfile>                       specify job file (e.g. \"d:\\myjob.xml\")\n"
           "  -input, -i <inputName>                   specify input file name(e.g. \"d:\\movie.avi\")\n"
           "  -output, -o <outputName>                 specify output file (e.g. \"d:\\encoding_movie.mp4\")\n"
           "  -version, -v                             display version information\n"
           "  -help, -h                                show this help file\n"
           "  -pd                                      Return the names of the available capture devices\n"
           "  -lvd <driverIndex>                       list video device driver dialogs\n"
           "  -lad <driverIndex>                       list audio device driver dialogs\n"
           "  -dvd <driverIndex> <dialogIndex>         show video device driver dialog\n"
           "  -dad <driverIndex> <dialogIndex>         show audio device driver dialog\n"
           "  -d <[[[dd:]hh:]mm:]ss[.fff]>             encoding duration (only available for capture)\n"
           "  -st <[[[dd:]hh:]mm:]ss[.fff]>            input file start time\n"
           "  -et <[[[dd:]hh:]mm:]ss[.fff]>            input file end time\n"
           "  -title, -t <text>                        Set the title in the encoded stream's clip info\n"
           "  -author, -a <text>                       Set the author in the encoded stream's clip info\n"
           "  -copyright, -c <text>                    Set the copyright in the encoded stream's clip info\n"
           "  -keywords, -k <text>                     Set the keywords in the encoded stream's clip info\n"
           "  -description, -de <text>                 Set the description in the encoded stream's clip info\n"
           "  -rating, -r <text>                       Set the rating in the encoded stream's clip info\n"
           "  -progress                                display encoding progress\n"
           "  -fullversion, -fv                        display full version information\n"
           "  -batch                                   run in batch mode\n"
           "  -info                                    display information about a job\n"
           "  -ignorebroadcastoutput, -ib              ignore broadcast output (if present in job)\n";
}

// One run of the program. The name becomes the suffix of the test's name, so it must be unique
// within the table and hold no spaces or punctuation.
struct ConsoleCase
{
    const char* name;
    std::vector<std::string> arguments;
    std::string expected; /* the whole of standard output */
    int status;
};

class ConsoleArguments : public testing::TestWithParam<ConsoleCase>
{
};

// Both checks are EXPECT, so a run with the wrong text still reports its status as well.
TEST_P(ConsoleArguments, PrintsAndExitsAsDocumented)
{
    const ConsoleCase& c = GetParam();
    const ConsoleResult r = runConsole(c.arguments);
    EXPECT_EQ(c.expected, r.out);
    EXPECT_EQ(c.status, r.status);
}

// A function rather than a constant array, because the expected texts are joined at run time from
// usage() and the banner. It is called when the tests are registered, before the first of them
// runs.
std::vector<ConsoleCase> consoleCases()
{
    // A std::string copy, since two character arrays cannot be joined with +.
    const std::string banner = kBanner;
    // The banner marks how far a run got. A rejected argument list prints its error without it:
    // -et with -d fails that way, while -st with -d is accepted, prints the banner and then fails
    // for want of a job. The -batch and -info rows have no banner either. Status 246 is 1014
    // modulo 256 (1014 - 768). The "-x" after -help must go unreported, although alone it gives
    // status 1.
    return {
        { "NoArguments", {}, usage(), 0 },
        { "Help", { "-h" }, usage(), 0 },
        { "HelpLongForm", { "-help", "-x" }, usage(), 0 },
        { "Version", { "-v" }, banner, 0 },
        { "VersionAfterAJobLoadsNothing", { "-j", "x.xml", "-v" }, banner, 0 },
        { "InvalidCommand", { "-x" }, "Error: invalid command: \"-x\".\n" + usage(), 1 },
        { "OptionsAreCaseSensitive", { "-JOB", "a" }, "Error: invalid command: \"-JOB\".\n" + usage(), 1 },
        { "MissingParameter", { "-j" }, "Error: missing parameters for this command: \"-j\".\n" + usage(), 1 },
        { "MissingSecondParameter", { "-dvd", "1" },
          "Error: missing parameters for this command: \"-dvd\".\n" + usage(), 1 },
        /* 1014 reaches the shell in 8 bits. */
        { "NoJobFile", { "-t", "Title" }, banner + "Error: Please specify a job file\n" + usage(), 246 },
        { "JobFileMissing", { "-j", "/nonexistent.xml" }, banner + "Error: Job file does not exist!\n", 1 },
        { "EndTimeWithDuration", { "-et", "5", "-d", "3", "-t", "T" },
          "Error: Input file end time (-et) and duration (-d) cannot be used simultaneously.\n", 1 },
        { "StartTimeWithDuration", { "-st", "5", "-d", "3", "-t", "T" },
          banner + "Error: Please specify a job file\n" + usage(), 246 },
        { "DurationWithAPointBeforeAColon", { "-d", "1.5:00", "-t", "T" }, "Error in duration value\n", 1 },
        { "StartTimeOverTheDayLimit", { "-st", "1025:0:0:0" }, "max days is 1024\nError in start time value\n", 1 },
        { "EndTimeFinerThanMilliseconds", { "-et", "0.0005" },
          "max fraction of second is 999\nError in end time value\n", 1 },
        /* "abc" is driver index -1, which the engine refuses with 1014. */
        { "DialogsOfAnUnparsedDriverIndex", { "-lvd", "abc" }, banner, 1 },
        { "ShowDialogOfANegativeDriverIndex", { "-dad", "-3", "0" }, banner, 1 },
        /* A machine without capture hardware lists no device. */
        { "PrintDevices", { "-pd" }, banner + "** Video capture devices:\n\n** Audio capture devices:\n", 0 },
        { "PrintDevicesInBatchMode", { "-batch", "-pd" }, "** Video capture devices:\n\n** Audio capture devices:\n",
          0 },
        { "InfoWithoutJob", { "-info" }, "Error: Please specify a job file\n" + usage(), 246 },
    };
}

INSTANTIATE_TEST_SUITE_P(Table, ConsoleArguments, testing::ValuesIn(consoleCases()),
                         [](const testing::TestParamInfo<ConsoleCase>& info) { return info.param.name; });

TEST(Console, FullVersionEndsWithoutALineFeed)
{
    // The unknown -x behind -fv must not turn the run into an error: the status stays 0.
    const ConsoleResult r = runConsole({ "-fv", "-x" });
    EXPECT_EQ(0, r.status);
    const std::string head = std::string(kBanner) + consoleProgram() + "\n compiled ";
    // An ASSERT, because the substr below throws when the output is shorter than head.
    ASSERT_EQ(0u, r.out.find(head)) << r.out;
    // Date and time vary with the build, so they are matched by shape; the day may be padded with
    // a space, as in "Jan  5 2020". The comment line is matched by [^\n]+, and regex_match has to
    // consume the whole text, so a line feed at the very end fails the test.
    const std::regex rest("[A-Z][a-z]{2} [ 0-9]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\n"
                          " tag tag-qmkprod-11-1-563\n comment [^\n]+");
    EXPECT_TRUE(std::regex_match(r.out.substr(head.size()), rest)) << r.out;
}

// Relies on the shipped job naming no input. The same failure is run twice to pin both forms:
// banner and plain message normally, and in batch mode no banner but the "[batch]error=" prefix,
// with status 1 in both.
TEST(Console, AJobWithoutInputAsksForOne)
{
    const ConsoleResult r = runConsole({ "-j", programDirectory() + "defaults/3gppr5.xml" });
    EXPECT_EQ(std::string(kBanner) + "Error: Select an input file.(Input/Output tab)\n", r.out);
    EXPECT_EQ(1, r.status);
    const ConsoleResult batch = runConsole({ "-batch", "-j", programDirectory() + "defaults/3gppr5.xml" });
    EXPECT_EQ("[batch]error=Error: Select an input file.(Input/Output tab)\n", batch.out);
    EXPECT_EQ(1, batch.status);
}

/* Job files for the summary, valid against the schema. */
std::string jobText(const std::string& input, const std::string& outputs, const std::string& audiences,
                    const std::string& clip)
{
    // The arguments are pasted in as raw XML, so a caller must escape its own text. An empty
    // argument leaves an empty element, which is how the rows get a job without outputs or
    // audiences. The xsi namespace declared here is needed by the xsi:type attribute of the
    // inputs, and exportType is the value the summary shows as jobType.
    return "<job xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" exportType=\"3gppv5\" "
           "version=\"11.1.1\" build=\"563\">\n"
           "  <clipInformation>" + clip + "</clipInformation>\n"
           "  <inputs>" + input + "</inputs>\n"
           "  <outputs>" + outputs + "</outputs>\n"
           "  <encodingParameters>\n"
           "    <encodeVideo>true</encodeVideo>\n"
           "    <encodeAudio>true</encodeAudio>\n"
           "    <audiences>" + audiences + "</audiences>\n"
           "  </encodingParameters>\n"
           "</job>\n";
}

// The space in the file name is deliberate test data: it must reach the summary unchanged.
const char kFileInput[] = "<input xsi:type=\"avFileInput\"><fileName>/media/in put.avi</fileName></input>";
const char kCaptureInput[] = "<input xsi:type=\"captureInput\"/>";
const char kFileOutput[] = "<fileOutput><bexaTempDir/><fileName>/out/clip.3gp</fileName></fileOutput>";

/* The encoder elements of the shipped default job (MPEG-4 and AMR). */
std::string encoderElements()
{
    // Takes everything from the first video encoder tag through the end of the first audio
    // encoder, so the file must keep the video element ahead of the audio one.
    const std::string text = qmtest::readFile(programDirectory() + "defaults/3gppr5.xml");
    const size_t begin = text.find("<videoEncoder");
    const std::string endTag = "</audioEncoder>";
    const size_t end = text.find(endTag);
    // With either tag absent the audiences get no encoder elements, and the rows that expect codec
    // lines then have nothing to produce them.
    if (begin == std::string::npos || end == std::string::npos)
        return std::string();
    // The end tag itself is included: with begin 100 and end 500 the length is 500 + 15 - 100 =
    // 415.
    return text.substr(begin, end + endTag.size() - begin);
}

// The rate is in bits per second, so "64000" is shown as 64 kbps. An empty rate leaves the element
// out altogether, which differs from an empty element. The name goes in as raw XML.
std::string audience(const std::string& name, const std::string& rate)
{
    return "<audience><audienceName>" + name + "</audienceName>" +
           (rate.empty() ? "" : "<audienceAvgBitRate>" + rate + "</audienceAvgBitRate>") + encoderElements() +
           "</audience>";
}

// The summary prints all six elements even when the job sets none of them. The title is given as
// it appears in the output, already escaped.
std::string clipLines(const std::string& title)
{
    return "  <title>" + title + "</title>\n  <author></author>\n  <copyright></copyright>\n"
           "  <mediaKeywords></mediaKeywords>\n  <description></description>\n  <mediaRating></mediaRating>\n";
}

/* xmllint is the oracle: the graphical program parses this output. */
bool wellFormed(const std::string& xml, std::string* report)
{
    ConsoleTempFolder folder;
    const std::string path = folder.write("info.xml", xml);
    // --noout keeps the document itself out of the output and 2>&1 brings in xmllint's messages,
    // so the report holds just the reasons for a refusal. This checks well-formedness, not a
    // schema.
    const qmtest::CommandResult r = qmtest::run("xmllint --noout '" + path + "' 2>&1");
    *report = r.out;
    return r.exitCode == 0;
}

// Here job is the text of the job file, not a path; the test writes it out first.
struct InfoCase
{
    const char* name;
    std::string job;
    std::string expected;
    int status;
};

class JobSummary : public testing::TestWithParam<InfoCase>
{
};

TEST_P(JobSummary, PrintsTheSummary)
{
    const InfoCase& c = GetParam();
    ConsoleTempFolder folder;
    const std::string path = folder.write("job.xml", c.job);
    const ConsoleResult r = runConsole({ "-j", path, "-info" });
    EXPECT_EQ(c.expected, r.out);
    EXPECT_EQ(c.status, r.status);
    // A failing run leaves the info element open, so its output is not XML and is not given to
    // xmllint.
    if (c.status == 0) {
        std::string report;
        EXPECT_TRUE(wellFormed(r.out, &report)) << report;
    }
}

std::vector<InfoCase> infoCases()
{
    const std::string head = "<info>\n  <jobType>3gppv5</jobType>\n";
    const std::string files =
        "  <inputFileName>/media/in put.avi</inputFileName>\n  <outputFileName>/out/clip.3gp</outputFileName>\n";
    // These names follow from the encoder elements borrowed from the shipped job, so changing the
    // encoders in that file changes what is expected here.
    const std::string codecs = "  <audioCodec>amrnb</audioCodec>\n  <videoCodec>mpeg4sp</videoCodec>\n";
    // In the first row the job lists High before Low but the summary gives the lower rate first,
    // separated by a carriage return and line feed inside one element. An audience without a rate
    // is shown with 100 kbps. A missing input or output file drops its whole line rather than
    // leaving it empty. Without audiences the output breaks off after the file names, before the
    // codecs. Escaped text must come out escaped again, in the audience name as in the title.
    return {
        { "TwoAudiencesJoinedByCrLf",
          jobText(kFileInput, kFileOutput, audience("High", "256000") + audience("Low", "64000"), ""),
          head + files + codecs + "  <audiences>Low (64 kbps)\r\nHigh (256 kbps)</audiences>\n" + clipLines("") +
              "</info>\n",
          0 },
        { "AudienceWithoutARate", jobText(kFileInput, kFileOutput, audience("Plain", ""), ""),
          head + files + codecs + "  <audiences>Plain (100 kbps)</audiences>\n" + clipLines("") + "</info>\n", 0 },
        { "CaptureJobHasNoInputFile", jobText(kCaptureInput, kFileOutput, audience("A", "64000"), ""),
          head + "  <outputFileName>/out/clip.3gp</outputFileName>\n" + codecs +
              "  <audiences>A (64 kbps)</audiences>\n" + clipLines("") + "</info>\n",
          0 },
        { "NoFileOutput", jobText(kFileInput, "", audience("A", "64000"), ""),
          head + "  <inputFileName>/media/in put.avi</inputFileName>\n" + codecs +
              "  <audiences>A (64 kbps)</audiences>\n" + clipLines("") + "</info>\n",
          0 },
        /* The document stays unfinished; the engine's list is empty. */
        { "NoAudiences", jobText(kFileInput, kFileOutput, "", ""),
          head + files + "Error: An unknown error has occurred.\n", 1 },
        { "TextIsEscaped",
          jobText(kFileInput, kFileOutput, audience("R&amp;D &lt;1&gt;", "64000"),
                  "<title>a&lt;b &amp; c</title>"),
          head + files + codecs + "  <audiences>R&amp;D &lt;1&gt; (64 kbps)</audiences>\n" +
              clipLines("a&lt;b &amp; c") + "</info>\n",
          0 },
    };
}

INSTANTIATE_TEST_SUITE_P(Jobs, JobSummary, testing::ValuesIn(infoCases()),
                         [](const testing::TestParamInfo<InfoCase>& info) { return info.param.name; });

TEST(Console, EveryDefaultJobSummaryIsWellFormed)
{
    const char* const jobs[] = { "3gppr5", "3gpp2", "3gppr6_singlerate", "3gppr6_multirate", "isma",
                                 "amr",    "qcp",   "mp3",               "bexamedia" };
    for (const char* job : jobs) {
        // Names the job in a failure message, since the checks in the loop are otherwise alike for
        // each file.
        SCOPED_TRACE(job);
        const ConsoleResult r = runConsole({ "-j", programDirectory() + "defaults/" + job + ".xml", "-info" });
        EXPECT_EQ(0, r.status);
        // Only the opening is pinned, because the job type and the rest differ from job to job;
        // xmllint judges the remainder.
        EXPECT_EQ(0u, r.out.find("<info>\n  <jobType>")) << r.out;
        std::string report;
        EXPECT_TRUE(wellFormed(r.out, &report)) << report << r.out;
    }
}

TEST(Console, BatchSummaryOfAFileThatIsNotXml)
{
    ConsoleTempFolder folder;
    const std::string path = folder.write("bad.xml", "this is not a job");
    const ConsoleResult r = runConsole({ "-batch", "-info", "-j", path });
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(std::string::npos, r.out.find("Quenmark")) << "no banner in batch mode";
    const std::string last = "[batch]error=Error: Invalid job file.\n";
    // Strictly greater, so that some text must precede the last line; it also keeps the unsigned
    // subtraction below from wrapping on a short output.
    ASSERT_GT(r.out.size(), last.size()) << "the parser's message comes first";
    EXPECT_EQ(last, r.out.substr(r.out.size() - last.size()));
}

} // namespace
