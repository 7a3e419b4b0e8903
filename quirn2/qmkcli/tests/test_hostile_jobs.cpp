/* Job files that try to read files, reach the network or expand entities
 * without bound, live broadcasts that cannot be sent, and input files whose
 * chunks claim more than the file holds: the console program refuses them
 * with a message and an error status. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "QM_ConsoleRunner.h"
#include "QM_HostileXml.h"

namespace {

/* One run of the console program: its output, exit status, processor time
 * and peak memory (the child's own, from the kernel). */
struct MeasuredRun
{
    std::string out;
    int status = -1;
    double processorSeconds = 0;
    long peakKilobytes = 0;
};

MeasuredRun runMeasured(const std::vector<std::string>& arguments, const std::string& outputFile,
                        const std::string& config = std::string())
{
    MeasuredRun r;
    const std::string program = consoleProgram();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int fd = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = open("/dev/null", O_WRONLY);
        if (fd < 0 || null < 0)
            _exit(127);
        dup2(fd, 1);
        dup2(null, 2);
        if (!config.empty())
            setenv("MPEG4_CONFIG", config.c_str(), 1);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child > 0 && wait4(child, &status, 0, &usage) == child) {
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.peakKilobytes = usage.ru_maxrss;
        r.processorSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                             (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    r.out = qmtest::readFile(outputFile);
    return r;
}

using qmtest::LoopbackListener;

class HostileJobs : public testing::Test
{
protected:
    void SetUp() override
    {
        m_wav = m_folder.write("in.wav", "");
        const qmtest::CommandResult made =
            qmtest::run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=8000:duration=2 -ac 1 '" +
                        m_wav + "' 2>&1");
        ASSERT_EQ(0, made.exitCode) << made.out;
        m_default = qmtest::readFile(programDirectory() + "defaults/3gppr5.xml");
        ASSERT_FALSE(m_default.empty());
    }
    std::string file(const std::string& name) { return m_folder.write(name, ""); }

    ConsoleTempFolder m_folder;
    std::string m_wav;
    std::string m_default;
};

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

TEST_F(HostileJobs, DoctypesAreRefusedForInfoAndRunsAtOnce)
{
    LoopbackListener listener;
    const std::string secret = m_folder.write("secret.txt", "the secret");
    const std::string bomb = qmtest::entityBomb();
    const struct
    {
        const char* name;
        std::string doctype;
        const char* reference;
    } cases[] = {
        { "external file entity", "<!DOCTYPE job [<!ENTITY x SYSTEM \"file://" + secret + "\">]>", "&x;" },
        { "external http entity",
          "<!DOCTYPE job [<!ENTITY x SYSTEM \"http://127.0.0.1:" + std::to_string(listener.port()) + "/x\">]>",
          "&x;" },
        { "entity bomb", "<!DOCTYPE job [" + bomb + "]>", "&a9;" },
    };
    /* What an ordinary job costs on this machine now: the refusals may
     * take 100 MB more, no more, and not much more of the processor's time
     * (which others' load hardly changes; an expanded bomb would take far
     * longer). A fetch the parser made would reach the listener. */
    const std::string plain = m_folder.write("plain.xml", m_default);
    const MeasuredRun base = runMeasured({ "-j", plain, "-info" }, file("base.txt"));
    ASSERT_EQ(0, base.status) << base.out;

    for (const auto& c : cases) {
        const std::string text = "<?xml version=\"1.0\"?>\n" + c.doctype + "\n" +
                                 replaced(m_default, "<clipInformation/>",
                                          std::string("<clipInformation><title>") + c.reference +
                                              "</title></clipInformation>");
        const std::string job = m_folder.write("job.xml", text);
        const std::vector<std::vector<std::string>> runs = {
            { "-j", job, "-info" },
            { "-j", job, "-i", m_wav, "-o", m_folder.write("out.3gp", "") },
        };
        for (const std::vector<std::string>& arguments : runs) {
            const std::string what = std::string(c.name) + ", " + arguments.back();
            const MeasuredRun r = runMeasured(arguments, file("out.txt"));
            EXPECT_EQ(1, r.status) << what << ": " << r.out;
            EXPECT_NE(std::string::npos, r.out.find("Fatal error at file \"" + job + "\", line 2"))
                << what << ": " << r.out;
            EXPECT_NE(std::string::npos, r.out.find("DOCTYPE")) << what << ": " << r.out;
            EXPECT_NE(std::string::npos, r.out.find("Error: Invalid job file.")) << what << ": " << r.out;
            EXPECT_EQ(std::string::npos, r.out.find("the secret")) << what;
            EXPECT_LT(r.processorSeconds, 3 * base.processorSeconds + 2.0 * qmtest::kTimeFactor) << what;
            EXPECT_LT(r.peakKilobytes, base.peakKilobytes + 100 * 1024) << what;
            EXPECT_EQ(0, listener.takeConnections()) << what;
        }
    }
}

/* A million elements nested in the audience's information (where the
 * schema allows only text), or from the root: refused for -info and runs
 * at the cost of an ordinary job (within two seconds of processor time and
 * 100 MB), with the parser's reason. */
TEST_F(HostileJobs, AMillionNestedElementsAreRefusedForInfoAndRunsAtOnce)
{
    const std::string plain = m_folder.write("plain.xml", m_default);
    const MeasuredRun base = runMeasured({ "-j", plain, "-info" }, file("base.txt"));
    ASSERT_EQ(0, base.status) << base.out;
    const std::string nested = qmtest::nestedElements(1000000);
    const struct
    {
        const char* name;
        std::string text;
    } cases[] = {
        { "in the information", replaced(m_default, "<information/>", "<information>" + nested + "</information>") },
        { "from the root", qmtest::nestedElements(1000000, "job") },
    };
    for (const auto& c : cases) {
        const std::string job = m_folder.write("nested.xml", c.text);
        const std::vector<std::vector<std::string>> runs = {
            { "-j", job, "-info" },
            { "-j", job, "-i", m_wav, "-o", m_folder.write("out.3gp", "") },
        };
        for (const std::vector<std::string>& arguments : runs) {
            const std::string what = std::string(c.name) + ", " + arguments.back();
            const MeasuredRun r = runMeasured(arguments, file("out.txt"));
            EXPECT_EQ(1, r.status) << what << ": " << r.out;
            EXPECT_NE(std::string::npos, r.out.find("Fatal error at file \"" + job + "\", line "))
                << what << ": " << r.out;
            EXPECT_NE(std::string::npos, r.out.find("Elements are nested more than 16 deep")) << what << ": " << r.out;
            EXPECT_NE(std::string::npos, r.out.find("Error: Invalid job file.")) << what << ": " << r.out;
            EXPECT_LT(r.processorSeconds, base.processorSeconds + 2.0 * qmtest::kTimeFactor) << what;
            EXPECT_LT(r.peakKilobytes, base.peakKilobytes + 100 * 1024) << what;
        }
    }
}

/* A live broadcast of the WAV as AMR, to the destination and port given. */
std::string broadcastJob(const std::string& base, const std::string& destination, const std::string& port,
                         const std::string& sdp)
{
    std::string job = replaced(base, "<encodeVideo>true</encodeVideo>", "<encodeVideo>false</encodeVideo>");
    return replaced(job, "</outputs>",
                    "<broadcastOutput xsi:type=\"rtp\"><destinationAddress>" + destination +
                        "</destinationAddress><destinationPort>" + port +
                        "</destinationPort><TTL>1</TTL><sdpFileName>" + sdp +
                        "</sdpFileName></broadcastOutput></outputs>");
}

TEST_F(HostileJobs, ImpossiblePortsAreRefusedBeforeTheRun)
{
    const std::string config = m_folder.write("broadcast.cfg", "fileToBroadcast=true\n");
    for (const char* port : { "0", "", "65533", "65534", "65535", "65536" }) {
        const std::string sdp = m_folder.write("out.sdp", "");
        unlink(sdp.c_str());
        const std::string job = m_folder.write("job.xml", broadcastJob(m_default, "127.0.0.1", port, sdp));
        const MeasuredRun r =
            runMeasured({ "-j", job, "-i", m_wav, "-o", m_folder.write("out.3gp", "") }, file("out.txt"), config);
        EXPECT_EQ(1, r.status) << port << ": " << r.out;
        EXPECT_NE(std::string::npos, r.out.find("Error: Output configuration error.\n")) << port << ": " << r.out;
        EXPECT_NE(std::string::npos, r.out.find("from 1 to 65532")) << port << ": " << r.out;
        EXPECT_EQ(std::string::npos, r.out.find("Encoding started")) << port << ": " << r.out;
        EXPECT_NE(0, access(sdp.c_str(), F_OK)) << port << ": no SDP file is written";
    }
}

TEST_F(HostileJobs, ABroadcastThatSendsNothingEndsWithAnError)
{
    /* The loopback network's broadcast address refuses every datagram of a
     * socket without broadcast permission (EACCES): nothing leaves. */
    const std::string config = m_folder.write("broadcast.cfg", "fileToBroadcast=true\n");
    const std::string job =
        m_folder.write("job.xml", broadcastJob(m_default, "127.255.255.255", "5050", m_folder.write("out.sdp", "")));
    const MeasuredRun r =
        runMeasured({ "-j", job, "-i", m_wav, "-o", m_folder.write("out.3gp", "") }, file("out.txt"), config);
    EXPECT_EQ(1, r.status) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("Encoding done.")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("Error: Error while closing the stream.\n"
                                            "No RTP packet could be sent to 127.255.255.255 port 5050"))
        << r.out;
    EXPECT_NE(std::string::npos, r.out.find("Permission denied")) << r.out;
}

/* An AVI and a WAVE file made by ffmpeg whose INFO list claims 2 GB and its
 * first entry 218 MB (the sizes of a damaged 164-byte AVI): every import
 * library refuses them at once, at the cost of a run on a file that is no
 * media at all (within a second of processor time and 50 MB), and the run
 * names the chunk. */
TEST_F(HostileJobs, ChunksLargerThanTheirFileAreRefusedAtOnce)
{
    const std::string avi = m_folder.write("info.avi", "");
    const std::string wav = m_folder.write("info.wav", "");
    const qmtest::CommandResult made = qmtest::run(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=176x144:rate=15 -f lavfi -i sine=sample_rate=8000 "
        "-t 1 -c:v mjpeg -c:a pcm_s16le '" + avi + "' && ffmpeg -nostdin -v error -y -f lavfi -i "
        "sine=sample_rate=8000 -t 1 -metadata comment=spoken '" + wav + "' 2>&1");
    ASSERT_EQ(0, made.exitCode) << made.out;
    auto damage = [](const std::string& path) {
        std::string bytes = qmtest::readFile(path);
        const size_t info = bytes.find("INFO");
        if (info == std::string::npos || info < 8)
            return std::string();
        const auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
        bytes.replace(info - 4, 4, le32(0x8400001Au));
        bytes.replace(info + 8, 4, le32(0x0D000000u));
        qmtest::writeFile(path, bytes);
        return "The file's LIST INFO chunk at byte " + std::to_string(info - 8) + " claims 2214592538 bytes, more than the " +
               std::to_string(bytes.size()) + " bytes of the file.";
    };
    const std::string aviReason = damage(avi);
    const std::string wavReason = damage(wav);
    ASSERT_FALSE(aviReason.empty());
    ASSERT_FALSE(wavReason.empty());

    auto jobWith = [&](const std::string& library) {
        const std::string text =
            library.empty() ? m_default
                            : replaced(m_default, "<fileName/>", "<fileName/><importLibrary>" + library + "</importLibrary>");
        return m_folder.write("job_" + (library.empty() ? std::string("automatic") : library) + ".xml", text);
    };
    /* A run that fails as soon as the input is opened. */
    const std::string noMedia = m_folder.write("nothing.avi", "no media here");
    const MeasuredRun base = runMeasured({ "-j", jobWith(""), "-i", noMedia, "-o", file("base.3gp") }, file("base.txt"));
    ASSERT_EQ(1, base.status) << base.out;
    struct Case
    {
        std::string input;
        std::string library; /* empty: chosen by the extension */
        std::string reason;
    };
    const Case cases[] = {
        { avi, "", aviReason },
        { avi, "VideoForWindows", aviReason },
        { avi, "QuickTime", aviReason },
        { wav, "", wavReason },
        { wav, "VideoForWindows", wavReason },
    };
    for (const Case& c : cases) {
        const std::string what = c.input + " " + c.library;
        const MeasuredRun r =
            runMeasured({ "-j", jobWith(c.library), "-i", c.input, "-o", file("out.3gp") }, file("out.txt"));
        EXPECT_EQ(1, r.status) << what << ": " << r.out;
        EXPECT_NE(std::string::npos, r.out.find("Error: Couldn't import input file.(Input/Output tab)\n" + c.reason))
            << what << ": " << r.out;
        /* The processor's time: what others run beside the test hardly
         * changes it, and a reader that took the chunk on trust spent
         * seconds of it. */
        EXPECT_LT(r.processorSeconds, base.processorSeconds + 1.0 * qmtest::kTimeFactor) << what;
        EXPECT_LT(r.peakKilobytes, base.peakKilobytes + 50 * 1024) << what;
    }
}

/* A job of the default's settings with count audiences of a line each,
 * at 97 rates given out of order, so that each recurs far apart; listed
 * (when given) gets the audiences in the file's order. Nothing to encode,
 * so that audiences without encoders are a job -info describes. */
struct Listed
{
    int rate;
    std::string name;
};

std::string audiencesJob(const std::string& original, int count, std::vector<Listed>* listed)
{
    std::string lines;
    for (int i = 0; i < count; ++i) {
        const Listed audience{ (i * 7919) % 97 * 1000, "a" + std::to_string(i) };
        lines += "<audience><audienceName>" + audience.name + "</audienceName><audienceAvgBitRate>" +
                 std::to_string(audience.rate) + "</audienceAvgBitRate></audience>\n";
        if (listed)
            listed->push_back(audience);
    }
    const size_t open = original.find("<audiences>");
    const size_t close = original.find("</audiences>");
    if (open == std::string::npos || close == std::string::npos)
        return std::string();
    std::string text = original.substr(0, open) + "<audiences>\n" + lines + original.substr(close);
    text = replaced(text, "<encodeVideo>true</encodeVideo>", "<encodeVideo>false</encodeVideo>");
    return replaced(text, "<encodeAudio>true</encodeAudio>", "<encodeAudio>false</encodeAudio>");
}

/* 32 000 audiences, at rates given out of order: reading the job grows
 * with the number of audiences, not with its square (ordering them by
 * inserting each one took a minute for 32 000), and -info lists them by
 * rate, those of equal rate in the file's order. The growth is measured in
 * the processor's time of whole runs, the program's start included: 4 times
 * the audiences then cost at most 4 times the time when the reading grows
 * with them, and near 16 times when it grows with their square; the bound
 * lies between. Nothing is taken off either time, as a difference of two
 * times on a loaded machine is mostly the load's. What the reading costs
 * on a given machine, tools/bench_job_reading tells. */
TEST_F(HostileJobs, ThirtyTwoThousandAudiencesAreReadAtOnce)
{
    std::vector<Listed> listed;
    const std::string texts[2] = { audiencesJob(m_default, 8000, nullptr), audiencesJob(m_default, 32000, &listed) };
    ASSERT_FALSE(texts[0].empty()) << "the default job's audiences";
    const std::string jobs[2] = { m_folder.write("audiences8000.xml", texts[0]),
                                  m_folder.write("audiences.xml", texts[1]) };

    /* Each job is read three times, the least time counting: on a loaded
     * machine one reading can take a good deal more than another. */
    double least[2] = { 1e9, 1e9 };
    MeasuredRun r;
    for (int k : { 0, 1, 0, 1, 0, 1 }) {
        r = runMeasured({ "-j", jobs[k], "-info" }, file("info.txt"));
        ASSERT_EQ(0, r.status) << jobs[k] << "\n" << r.out.substr(0, 2000);
        least[k] = std::min(least[k], r.processorSeconds);
    }
    EXPECT_LT(least[1], 8.0 * std::max(least[0], 1e-3))
        << "processor seconds: " << least[0] << " for 8000 audiences, " << least[1] << " for 32000";

    std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) { return a.rate < b.rate; });
    /* One line an audience, the lines apart by CR LF. */
    std::string expected;
    for (const Listed& audience : listed)
        expected += (expected.empty() ? "" : "\r\n") + audience.name + " (" + std::to_string(audience.rate / 1000) +
                    " kbps)";
    const size_t from = r.out.find("<audiences>");
    const size_t to = r.out.find("</audiences>");
    ASSERT_NE(std::string::npos, from) << r.out.substr(0, 2000);
    ASSERT_NE(std::string::npos, to) << r.out.substr(0, 2000);
    const std::string shown = r.out.substr(from + 11, to - from - 11);
    EXPECT_TRUE(shown == expected) << "the first difference at byte "
                                   << std::mismatch(shown.begin(), shown.end(), expected.begin(), expected.end()).first -
                                          shown.begin();
}

} // namespace
