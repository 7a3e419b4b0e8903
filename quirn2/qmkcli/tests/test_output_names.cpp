/* Output names the rename cannot serve, over every kind of file output (3GP,
 * progressive 3GP, hinted MP4, AMR, MP3 and a broadcast's SDP file): a
 * single file bind-mounted over the name (in a mount namespace of the
 * test's own; skipped where mounting is refused), names of 200 to 255
 * bytes, and a folder that takes no new file holding an earlier file that
 * a second account may rewrite (run as `nobody` from a copy of the program
 * outside the checkout; skipped where the test cannot change account): its
 * whole file is copied over the earlier one, a full disk leaves the
 * earlier file and names its cause, a kill at seeded moments leaves the
 * earlier file or the whole one and nothing in $TMPDIR (a progressive
 * download's side files included, killed at seeded points of its
 * progress). A dangling link as output names the true cause. Whole files
 * are read back with ffprobe.
 *
 * The kills and the name lengths run a seeded selection (QM_NAME_SEED sets
 * the seed, which is printed); QM_NAME_FULL=1 runs all of them. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "QM_ConsoleRunner.h"
#include "QM_JobFiles.h"
#include "QM_StopRig.h"

namespace {

const std::string kDefaults = QM_SOURCE_DIR "/quirn2/core/data/defaults/";
const char kEarlier[] = "an earlier result\n";
const double kSeconds = 2;

qmtest::TempDir* g_dir = nullptr;
uint64_t g_seed = 0;
bool g_full = false;

std::string at(const std::string& name) { return g_dir->file(name); }

/* A kind of file output: the job, the input it codes, the output's file
 * name's ending; the SDP row names its file in the job (sdp != 0). */
struct Output
{
    const char* name;
    std::string job;
    const char* input;
    const char* ending;
    bool video;
    bool sdp = false;
};

std::vector<Output> outputs()
{
    return {
        {"3GP", at("3gp.xml"), "clip.mp4", ".3gp", true},
        {"progressive 3GP", at("progressive.xml"), "clip.mp4", ".3gp", true},
        {"hinted MP4", at("hinted.xml"), "clip.mp4", ".mp4", true},
        {"AMR", at("amr.xml"), "speech8k.wav", ".amr", false},
        {"MP3", at("mp3.xml"), "speech.wav", ".mp3", false},
        {"SDP", at("sdp-base.xml"), "speech.wav", ".sdp", false, true},
    };
}

/* Two neighbouring UDP ports held open for the broadcast's RTP and RTCP. */
struct Ports
{
    int rtp = -1, rtcp = -1;
    int port = 0;
    Ports()
    {
        for (int attempt = 0; attempt < 50 && port == 0; ++attempt) {
            const int a = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t size = sizeof address;
            if (a < 0 || bind(a, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                getsockname(a, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
                if (a >= 0)
                    close(a);
                continue;
            }
            const int p = ntohs(address.sin_port);
            if (p % 2 != 0 || p > 65530) {
                close(a);
                continue;
            }
            const int b = socket(AF_INET, SOCK_DGRAM, 0);
            address.sin_port = htons(static_cast<uint16_t>(p + 1));
            if (b < 0 || bind(b, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                close(a);
                if (b >= 0)
                    close(b);
                continue;
            }
            rtp = a, rtcp = b, port = p;
        }
    }
    ~Ports()
    {
        if (rtp >= 0)
            close(rtp);
        if (rtcp >= 0)
            close(rtcp);
    }
};

/* The job and arguments that write `file` as the kind's output; the SDP
 * row's movie goes to a folder of its own. */
std::vector<std::string> arguments(const Output& o, const std::string& file, const std::string& program,
                                   int port)
{
    std::string job = o.job;
    std::string out = file;
    if (o.sdp) {
        std::string text = qmtest::readFile(o.job);
        const std::string mark = "</outputs>";
        text.replace(text.find(mark), mark.size(),
                     "<broadcastOutput xsi:type=\"rtp\"><destinationAddress>127.0.0.1</destinationAddress>"
                     "<destinationPort>" + std::to_string(port) +
                         "</destinationPort><TTL>1</TTL><sdpFileName>" + file +
                         "</sdpFileName></broadcastOutput></outputs>");
        static int count = 0;
        job = at("sdp" + std::to_string(count++) + ".xml");
        EXPECT_TRUE(qmtest::writeFile(job, text));
        out = at("sdp-movies/out" + std::to_string(count) + ".3gp");
    }
    return {program, "-j", job, "-i", at(o.input), "-o", out, "-batch"};
}

std::string commandText(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& w : words)
        text += (text.empty() ? "" : " ") + shellQuoted(w);
    return text;
}

/* "" when the file is whole: ffprobe reads it (an SDP: its media lines)
 * and it decodes to its end. */
std::string wholeness(const Output& o, const std::string& file)
{
    if (o.sdp) {
        const std::string text = qmtest::readFile(file);
        return text.rfind("v=0", 0) == 0 && text.find("m=audio") != std::string::npos ? std::string()
                                                                                        : "no session: " + text;
    }
    const qmtest::CommandResult d = qmtest::run("ffmpeg -nostdin -v error -i " + shellQuoted(file) +
                                                " -map 0 -f null - 2>&1");
    if (d.exitCode != 0 || !d.out.empty())
        return "it does not decode to its end: " + d.out;
    if (!o.video)
        return std::string();
    const qmtest::TrackEnds t = qmtest::probeTrackEnds(file);
    if (!t.video || !t.audio)
        return "a track is missing";
    if (t.videoEnd < kSeconds - 0.5 || t.audioEnd < kSeconds - 0.5)
        return "its tracks end at " + std::to_string(t.videoEnd) + " s and " + std::to_string(t.audioEnd) + " s";
    return std::string();
}

std::string names(const std::string& folder)
{
    std::string text;
    for (const std::string& n : qmtest::namesIn(folder))
        text += n + "\n";
    return text;
}

class OutputNames : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        const char* given = getenv("QM_NAME_SEED");
        g_seed = given ? strtoull(given, nullptr, 10) : std::random_device{}();
        g_full = getenv("QM_NAME_FULL") && std::string(getenv("QM_NAME_FULL")) == "1";
        std::cout << "QM_NAME_SEED=" << g_seed << std::endl;
        g_dir = new qmtest::TempDir("qm_outnames");
        ASSERT_FALSE(g_dir->path().empty());
        ASSERT_EQ(0, chmod(g_dir->path().c_str(), 0755));
        const std::string made = qmtest::makeMovingClip(g_dir->path(), kSeconds, 176, 144);
        ASSERT_TRUE(made.empty()) << made;
        ffmpeg("-i " + shellQuoted(at("speech.wav")) + " -ar 8000 -ac 1 " + shellQuoted(at("speech8k.wav")));
        qmtest::jobWithoutDtx(kDefaults + "amr.xml", at("amr.xml"));
        const auto edited = [](const std::string& from, const std::string& to, const std::string& before,
                               const std::string& after) {
            std::string text = qmtest::readFile(from);
            const size_t where = text.find(before);
            ASSERT_NE(std::string::npos, where) << from << ": " << before;
            text.replace(where, before.size(), after);
            ASSERT_TRUE(qmtest::writeFile(to, text));
        };
        /* Nothing a second account reads lies in the checkout. */
        edited(kDefaults + "3gppr6_singlerate.xml", at("3gp.xml"), "<progressiveDownload>false<",
               "<progressiveDownload>false<");
        edited(kDefaults + "mp3.xml", at("mp3.xml"), "<", "<");
        edited(kDefaults + "3gppr6_singlerate.xml", at("progressive.xml"), "<progressiveDownload>false<",
               "<progressiveDownload>true<");
        edited(kDefaults + "isma.xml", at("hinted.xml"), "hinted>false<", "hinted>true<");
        edited(kDefaults + "3gppr6_singlerate.xml", at("sdp-base.xml"), "<encodeVideo>true</encodeVideo>",
               "<encodeVideo>false</encodeVideo>");
        ASSERT_TRUE(qmtest::writeFile(at("broadcast.cfg"), "fileToBroadcast=true\n"));
        ASSERT_EQ(0, mkdir(at("sdp-movies").c_str(), 0777));
        ASSERT_EQ(0, chmod(at("sdp-movies").c_str(), 0777));
        for (const char* input : {"clip.mp4", "speech.wav", "speech8k.wav"})
            ASSERT_EQ(0, chmod(at(input).c_str(), 0644));
    }
    static void TearDownTestSuite()
    {
        delete g_dir;
        g_dir = nullptr;
    }

    static void ffmpeg(const std::string& arguments)
    {
        const qmtest::CommandResult r = qmtest::run("ffmpeg -nostdin -v error -y " + arguments + " 2>&1");
        ASSERT_EQ(0, r.exitCode) << r.out;
    }
};

/* The shell text that runs the kind with the broadcast's configuration
 * (the SDP row sends a file). */
std::string environment(const Output& o)
{
    return o.sdp ? "MPEG4_CONFIG=" + shellQuoted(at("broadcast.cfg")) + " " : std::string();
}

TEST_F(OutputNames, ABindMountedOutputTakesTheWholeFile)
{
    const qmtest::CommandResult probe = qmtest::run(
        "unshare -m sh -c 'mount --make-rprivate / && mount --bind /dev/null " + shellQuoted(at("speech.wav")) +
        "' 2>&1");
    if (probe.exitCode != 0)
        GTEST_SKIP() << "no bind mount can be made here: " << probe.out;
    int index = 0;
    for (const Output& o : outputs()) {
        const std::string folder = at("bound" + std::to_string(index++));
        ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
        const std::string host = folder + "-host" + o.ending, file = folder + "/out" + o.ending;
        ASSERT_TRUE(qmtest::writeFile(host, kEarlier));
        ASSERT_TRUE(qmtest::writeFile(file, ""));
        Ports ports;
        ASSERT_NE(0, ports.port);
        /* The folder as the program saw it, listed before the mount ends. */
        const std::string inside = "mount --make-rprivate / && mount --bind " + shellQuoted(host) + " " +
                                   shellQuoted(file) + " && " + environment(o) +
                                   commandText(arguments(o, file, consoleProgram(), ports.port)) +
                                   "; echo status=$?; ls -A " + shellQuoted(folder);
        const qmtest::CommandResult r = qmtest::run("unshare -m sh -c " + shellQuoted(inside) + " 2>&1");
        const std::string where = std::string(o.name) + "\n" + r.out;
        EXPECT_NE(std::string::npos, r.out.find("status=0\nout" + std::string(o.ending) + "\n")) << where;
        EXPECT_EQ(std::string::npos, r.out.find("Device or resource busy")) << where;
        EXPECT_EQ("", wholeness(o, host)) << where;
        EXPECT_EQ("out" + std::string(o.ending) + "\n", names(folder)) << where;
    }
}

/* Names from 200 bytes to the system's limit of 255, the cut of the
 * temporaries' names inside a two-byte character too. A seeded length for
 * each kind (the progressive-download movie's side files at the limit
 * always); QM_NAME_FULL=1 runs every length for every kind. */
TEST_F(OutputNames, NamesUpToTheSystemsLimitWork)
{
    std::mt19937_64 random(g_seed);
    int index = 0;
    for (const Output& o : outputs()) {
        std::vector<size_t> lengths;
        if (g_full) {
            for (size_t n = 200; n <= 255; ++n)
                lengths.push_back(n);
        } else {
            lengths.push_back(o.name == std::string("progressive 3GP") ? 255 : 200 + random() % 56);
        }
        for (const size_t length : lengths) {
            const std::string folder = at("long" + std::to_string(index++));
            ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
            const std::string ending = o.ending;
            std::string base;
            while (base.size() + 2 + ending.size() <= length)
                base += index % 2 ? "\xc3\xa9" : "ab";
            base.append(length - ending.size() - base.size(), 'x');
            base += ending;
            ASSERT_EQ(length, base.size());
            const std::string file = folder + "/" + base;
            Ports ports;
            const qmtest::CommandResult r =
                qmtest::run(environment(o) + commandText(arguments(o, file, consoleProgram(), ports.port)) + " 2>&1");
            const std::string where = std::string(o.name) + ", " + std::to_string(length) + " bytes (QM_NAME_SEED=" +
                                      std::to_string(g_seed) + ")\n" + r.out;
            EXPECT_EQ(0, r.exitCode) << where;
            EXPECT_EQ("", wholeness(o, file)) << where;
            EXPECT_EQ(base + "\n", names(folder)) << where;
        }
    }
}

TEST_F(OutputNames, ADanglingLinkNamesTheTrueCause)
{
    const Output o = outputs()[3];
    const std::string lost = at("lost.amr"), fresh = at("fresh.amr");
    ASSERT_EQ(0, symlink(at("no-such-folder/out.amr").c_str(), lost.c_str()));
    const qmtest::CommandResult r = qmtest::run(commandText(arguments(o, lost, consoleProgram(), 0)) + " 2>&1");
    EXPECT_EQ(1, r.exitCode) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("[batch]error=Error: Cannot create output file with this path.\n")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find(at("no-such-folder/out.amr") + ": No such file or directory")) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("File exists")) << r.out;

    /* One whose folder is there: the file is made where the link points. */
    ASSERT_EQ(0, mkdir(at("linked").c_str(), 0755));
    ASSERT_EQ(0, symlink("linked/out.amr", fresh.c_str()));
    const qmtest::CommandResult made =
        qmtest::run("cd " + shellQuoted(g_dir->path()) + " && " +
                    commandText(arguments(o, "fresh.amr", consoleProgram(), 0)) + " 2>&1");
    EXPECT_EQ(0, made.exitCode) << made.out;
    EXPECT_EQ("", wholeness(o, at("linked/out.amr"))) << made.out;
    EXPECT_EQ("out.amr\n", names(at("linked"))) << made.out;
    struct stat st;
    ASSERT_EQ(0, lstat(fresh.c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

/* The program, its libraries and shipped jobs copied where a second
 * account can read them; "" when that account cannot run it here. */
std::string copyProgram(std::string* program)
{
    const std::string from = programDirectory(), to = at("program");
    *program = to + "/qmkcli";
    static std::string done;  /* once for the suite: the same copy serves */
    if (done == to)
        return std::string();
    const qmtest::CommandResult copied = qmtest::run(
        "mkdir -p " + shellQuoted(to) + " && cd " + shellQuoted(from) +
        " && cp -a qmkcli qmkcli_runner defaults job3.xsd *.so " + shellQuoted(to) + "/ 2>&1; chmod -R a+rX " +
        shellQuoted(to) + " 2>&1");
    *program = to + "/qmkcli";
    const qmtest::CommandResult runs =
        qmtest::run("setpriv --reuid=65534 --regid=65534 --clear-groups " + shellQuoted(*program) + " -v 2>&1");
    if (runs.exitCode != 0)
        return "the second account cannot run the program: " + copied.out + runs.out;
    done = to;
    return std::string();
}

/* As `nobody`, with a $TMPDIR of its own. */
std::string asNobody(const std::string& away)
{
    return "setpriv --reuid=65534 --regid=65534 --clear-groups env TMPDIR=" + shellQuoted(away) + " ";
}

TEST_F(OutputNames, AFolderThatTakesNoNewFileUnderASecondAccount)
{
    if (getuid() != 0)
        GTEST_SKIP() << "only root can run the program as a second account";
    std::string program;
    const std::string cannot = copyProgram(&program);
    if (!cannot.empty())
        GTEST_SKIP() << cannot;
    int index = 0;
    for (const Output& o : outputs()) {
        const std::string folder = at("locked" + std::to_string(index)), away = at("away" + std::to_string(index));
        ++index;
        ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
        ASSERT_EQ(0, mkdir(away.c_str(), 0700));
        ASSERT_EQ(0, chown(away.c_str(), 65534, 65534));
        const std::string file = folder + "/out" + o.ending;
        ASSERT_TRUE(qmtest::writeFile(file, kEarlier));
        ASSERT_EQ(0, chown(file.c_str(), 65534, 65534));
        Ports ports;
        const qmtest::CommandResult r = qmtest::run(environment(o) + asNobody(away) +
                                                    commandText(arguments(o, file, program, ports.port)) + " 2>&1");
        const std::string where = std::string(o.name) + "\n" + r.out;
        EXPECT_EQ(0, r.exitCode) << where;
        EXPECT_EQ("", wholeness(o, file)) << where;
        EXPECT_EQ("out" + std::string(o.ending) + "\n", names(folder)) << where;
        EXPECT_EQ("", names(away)) << where;
    }
}

/* The same folder on a tmpfs of 8 KiB: the whole file does not fit, the
 * earlier file stays and the cause is named. */
TEST_F(OutputNames, AFullDiskUnderASecondAccountKeepsTheEarlierFile)
{
    if (getuid() != 0)
        GTEST_SKIP() << "only root can run the program as a second account";
    const std::string folder = at("small"), away = at("small-away");
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
    const qmtest::CommandResult probe =
        qmtest::run("unshare -m sh -c 'mount -t tmpfs -o size=8k tmpfs " + folder + "' 2>&1");
    if (probe.exitCode != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here: " << probe.out;
    std::string program;
    const std::string cannot = copyProgram(&program);
    if (!cannot.empty())
        GTEST_SKIP() << cannot;
    ASSERT_EQ(0, mkdir(away.c_str(), 0700));
    ASSERT_EQ(0, chown(away.c_str(), 65534, 65534));
    for (const size_t kind : {size_t(0), size_t(2), size_t(4)}) {
        const Output o = outputs()[kind];
        const std::string file = folder + "/out" + o.ending;
        const std::string inside = "mount -t tmpfs -o size=8k tmpfs " + folder + " && printf 'earlier\\n' > " +
                                   file + " && chown 65534:65534 " + file + " && chmod 0555 " + folder + " && " +
                                   asNobody(away) + commandText(arguments(o, file, program, 0)) +
                                   "; echo status=$?; ls -A " + folder + "; echo listed; cat " + file;
        const qmtest::CommandResult r = qmtest::run("unshare -m sh -c " + shellQuoted(inside) + " 2>&1");
        const std::string where = std::string(o.name) + "\n" + r.out;
        EXPECT_NE(std::string::npos, r.out.find("status=1\nout" + std::string(o.ending) + "\nlisted\nearlier\n"))
            << where;
        EXPECT_NE(std::string::npos, r.out.find(file + ": No space left on device")) << where;
        EXPECT_EQ("", names(away)) << where;
    }
}

/* Killed at seeded moments, as the second account: the earlier file or
 * the whole one under the name, nothing in its $TMPDIR. */
TEST_F(OutputNames, AKillUnderASecondAccountLeavesTheEarlierFileOrTheWholeOne)
{
    if (getuid() != 0)
        GTEST_SKIP() << "only root can run the program as a second account";
    std::string program;
    const std::string cannot = copyProgram(&program);
    if (!cannot.empty())
        GTEST_SKIP() << cannot;
    std::vector<long> moments;
    for (long bytes = 0; bytes <= 160 * 1024; bytes += 8 * 1024)
        moments.push_back(bytes);
    if (!g_full) {
        std::mt19937_64 random(g_seed);
        std::shuffle(moments.begin(), moments.end(), random);
        moments.resize(2);
    }
    int index = 0;
    for (const long moment : moments) {
        for (const size_t kind : {size_t(0), size_t(3)}) {
            const Output o = outputs()[kind];
            const std::string folder = at("killed" + std::to_string(index)), away = at("kaway" + std::to_string(index));
            ++index;
            ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
            ASSERT_EQ(0, mkdir(away.c_str(), 0700));
            ASSERT_EQ(0, chown(away.c_str(), 65534, 65534));
            const std::string file = folder + "/out" + o.ending;
            ASSERT_TRUE(qmtest::writeFile(file, kEarlier));
            ASSERT_EQ(0, chown(file.c_str(), 65534, 65534));
            /* What the run has written: its temporaries without a name,
             * seen through the process's open files. */
            const auto written = [&](const std::string&, pid_t pid) {
                long bytes = 0;
                const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
                if (DIR* d = opendir(fds.c_str())) {
                    while (dirent* e = readdir(d)) {
                        char link[4096];
                        const ssize_t n = readlink((fds + "/" + e->d_name).c_str(), link, sizeof link - 1);
                        struct stat st;
                        if (n > 0 && std::string(link, n).find(".partial (deleted)") != std::string::npos &&
                            stat((fds + "/" + e->d_name).c_str(), &st) == 0)
                            bytes += st.st_size;
                    }
                    closedir(d);
                }
                return bytes > 0 && bytes >= moment;
            };
            std::vector<std::string> command = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                                "--clear-groups", "/usr/bin/env", "TMPDIR=" + away};
            for (const std::string& a : arguments(o, file, program, 0))
                command.push_back(a);
            const qmtest::SignalledRun run =
                qmtest::runSignalledWhen(command, at("kill.log"), written, 0, SIGKILL, 120);
            const std::string where = std::string(o.name) + " killed at " + std::to_string(moment) +
                                      " bytes (QM_NAME_SEED=" + std::to_string(g_seed) + ")\n" + run.log;
            ASSERT_EQ("", run.failure) << where;
            EXPECT_EQ("out" + std::string(o.ending) + "\n", names(folder)) << where;
            /* A kill at any moment leaves nothing in the temporary
             * folder: the file waits for the run's word without a name. */
            EXPECT_EQ("", names(away)) << where;
            const std::string now = qmtest::readFile(file);
            if (now != kEarlier) {
                EXPECT_EQ("", wholeness(o, file)) << where;
            }
        }
    }
}

/* A progressive download killed at seeded points of its progress, as the
 * second account: its side files, written in $TMPDIR beside the movie's
 * own temporary while the run codes, leave nothing there; the earlier file
 * or the whole one is under the name. */
TEST_F(OutputNames, AKilledProgressiveDownloadLeavesNothingInItsTemporaryFolder)
{
    if (getuid() != 0)
        GTEST_SKIP() << "only root can run the program as a second account";
    std::string program;
    const std::string cannot = copyProgram(&program);
    if (!cannot.empty())
        GTEST_SKIP() << cannot;
    std::vector<int> percents;
    for (int percent = 0; percent <= 90; percent += 10)
        percents.push_back(percent);
    if (!g_full) {
        std::mt19937_64 random(g_seed);
        std::shuffle(percents.begin(), percents.end(), random);
        percents.resize(2);
    }
    const Output o = outputs()[1];
    int index = 0;
    for (const int percent : percents) {
        const std::string folder = at("pkilled" + std::to_string(index)), away = at("pkaway" + std::to_string(index));
        ++index;
        ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
        ASSERT_EQ(0, mkdir(away.c_str(), 0700));
        ASSERT_EQ(0, chown(away.c_str(), 65534, 65534));
        const std::string file = folder + "/out" + o.ending;
        ASSERT_TRUE(qmtest::writeFile(file, kEarlier));
        ASSERT_EQ(0, chown(file.c_str(), 65534, 65534));
        std::vector<std::string> command = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                            "--clear-groups", "/usr/bin/env", "TMPDIR=" + away};
        for (const std::string& a : arguments(o, file, program, 0))
            command.push_back(a);
        const qmtest::SignalledRun run = qmtest::runSignalledAt(command, at("pkill.log"), percent, SIGKILL, 120);
        const std::string where = std::string(o.name) + " killed at " + std::to_string(percent) +
                                  " % (QM_NAME_SEED=" + std::to_string(g_seed) + ")\n" + run.log;
        ASSERT_EQ("", run.failure) << where;
        EXPECT_TRUE(run.sent) << where;
        EXPECT_EQ("out" + std::string(o.ending) + "\n", names(folder)) << where;
        EXPECT_EQ("", names(away)) << where;
        const std::string now = qmtest::readFile(file);
        if (now != kEarlier) {
            EXPECT_EQ("", wholeness(o, file)) << where;
        }
    }
}

}  // namespace
