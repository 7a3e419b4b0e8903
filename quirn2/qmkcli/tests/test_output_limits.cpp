/* A file job under a file-size limit and killed at seeded moments, over
 * every kind of file output (3GP, progressive 3GP, hinted MP4, AMR, MP3,
 * and the SDP file of a broadcast):
 * - the program itself takes the limit (no shell's ignored signal): a file
 *   that would pass it fails with "File too large" in a "[batch]error="
 *   line that names the output, and nothing stands under the name; one
 *   that fits is whole, as ffprobe reads it;
 * - no run opens the sound server: each runs with PULSE_SERVER at a socket
 *   the test listens on, and no client connects to it (the device listing
 *   does, which shows that the check can see a client);
 * - a progressive download whose part files filled the disk names the
 *   cause once they are gone;
 * - a movie input whose decoded sound passes the limit in the importer's
 *   nameless scratch file names that file's folder in the cause line;
 * - nothing is left in the run's own TMPDIR, whether the run ends, fails
 *   or is killed (the movie importer's scratch sound file included).
 *
 * The kills run a seeded selection of (output, moment) pairs
 * (QM_LIMIT_KILL_SEED sets the seed, which is printed); QM_LIMIT_FULL=1
 * runs them all. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "QM_ConsoleRunner.h"
#include "QM_JobFiles.h"
#include "QM_StopRig.h"

namespace {

const std::string kDefaults = QM_SOURCE_DIR "/quirn2/core/data/defaults/";
const char kEarlier[] = "an earlier result that a failed run must leave as it was\n";
const double kSeconds = 4;

qmtest::TempDir* g_dir = nullptr;

std::string at(const std::string& name) { return g_dir->file(name); }

/* A listening socket standing for the sound server: every client that
 * connects stays in its queue until counted. */
class FakeSoundServer
{
public:
    explicit FakeSoundServer(const std::string& path) : m_path(path)
    {
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (m_fd < 0 || path.size() >= sizeof address.sun_path)
            return;
        memcpy(address.sun_path, path.c_str(), path.size() + 1);
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(m_fd, 64) != 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~FakeSoundServer()
    {
        if (m_fd >= 0)
            close(m_fd);
        unlink(m_path.c_str());
    }
    bool ready() const { return m_fd >= 0; }
    /* The clients that connected since the last count. */
    int clients()
    {
        int n = 0;
        for (int fd; (fd = accept(m_fd, nullptr, nullptr)) >= 0; ++n)
            close(fd);
        return n;
    }
    std::string environment() const { return "PULSE_SERVER=unix:" + m_path; }

private:
    std::string m_path;
    int m_fd = -1;
};

FakeSoundServer* g_sound = nullptr;

/* A kind of file output: the job, its input, the output's name and the
 * file that the limit is measured on (the SDP row's limit falls on its
 * movie, its SDP file being a few hundred bytes). */
struct Output
{
    const char* name;
    std::string job;
    const char* input;
    const char* file;
    bool video;
    const char* config; /* the configuration file, or none */
};

std::vector<Output> outputs()
{
    return {
        {"3GP", kDefaults + "3gppr6_singlerate.xml", "clip8k.mp4", "out.3gp", true, nullptr},
        {"progressive 3GP", at("progressive.xml"), "clip8k.mp4", "out.3gp", true, nullptr},
        {"hinted MP4", at("hinted.xml"), "clip8k.mp4", "out.mp4", true, nullptr},
        /* ffmpeg's AMR decoder reads no comfort-noise frames */
        {"AMR", at("amr.xml"), "speech8k.wav", "out.amr", false, nullptr},
        {"MP3", kDefaults + "mp3.xml", "speech.wav", "out.mp3", false, nullptr},
        /* sent at its own pace: a short input */
        {"SDP", at("sdp.xml"), "short8k.wav", "out.3gp", false, "broadcast.cfg"},
    };
}

/* The run's command: its own TMPDIR, the fake sound server, a limit on
 * the size of the files it writes (bytes, 0: none). */
std::string command(const Output& o, const std::string& folder, const std::string& tmp, long limit)
{
    std::string c = "env TMPDIR=" + shellQuoted(tmp) + " " + g_sound->environment() + " ";
    if (o.config)
        c += "MPEG4_CONFIG=" + shellQuoted(at(o.config)) + " ";
    if (limit > 0)
        c += "prlimit --fsize=" + std::to_string(limit) + " -- ";
    return c + shellQuoted(consoleProgram()) + " -j " + shellQuoted(o.job) + " -i " + shellQuoted(at(o.input)) +
           " -o " + shellQuoted(folder + "/" + o.file) + " -batch";
}

/* Empty when the file reads to its end with every track there. */
std::string wholeness(const Output& o, const std::string& file)
{
    const qmtest::CommandResult d =
        qmtest::run("ffmpeg -nostdin -v error -i " + shellQuoted(file) + " -map 0 -f null - 2>&1");
    if (d.exitCode != 0 || !d.out.empty())
        return "it does not decode to its end: " + d.out;
    const qmtest::CommandResult r = qmtest::run("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " +
                                                shellQuoted(file) + " 2>&1");
    if (r.out.find("audio") == std::string::npos || (o.video && r.out.find("video") == std::string::npos))
        return "a track is missing: " + r.out;
    if (o.video) {
        const qmtest::TrackEnds t = qmtest::probeTrackEnds(file);
        if (t.videoEnd < kSeconds - 0.5 || t.audioEnd < kSeconds - 0.5)
            return "its tracks end at " + std::to_string(t.videoEnd) + " s and " + std::to_string(t.audioEnd) + " s";
    }
    return std::string();
}

long sizeOf(const std::string& file)
{
    struct stat st;
    return stat(file.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

/* An even UDP port of the loopback that nothing holds now. */
int freeUdpPort()
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        int port = 0;
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
            port = ntohs(a.sin_port);
        close(fd);
        if (port > 0 && port % 2 == 0 && port < 65532)
            return port;
    }
    return 5050;
}

class OutputLimits : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        g_dir = new qmtest::TempDir("qm_outlimits");
        ASSERT_FALSE(g_dir->path().empty());
        g_sound = new FakeSoundServer(at("sound.socket"));
        ASSERT_TRUE(g_sound->ready()) << strerror(errno);
        const std::string made = qmtest::makeMovingClip(g_dir->path(), kSeconds, 176, 144);
        ASSERT_TRUE(made.empty()) << made;
        ffmpeg("-i " + shellQuoted(at("speech.wav")) + " -ar 8000 -ac 1 " + shellQuoted(at("speech8k.wav")));
        ffmpeg("-i " + shellQuoted(at("speech8k.wav")) + " -t 2.5 " + shellQuoted(at("short8k.wav")));
        /* The movie's sound at 8 kHz, one channel: the importer's scratch
         * file (16 000 bytes a second) stays well below the movie made. */
        ffmpeg("-i " + shellQuoted(at("clip.mp4")) + " -c:v copy -ar 8000 -ac 1 -c:a aac " +
               shellQuoted(at("clip8k.mp4")));
        const std::string amr = qmtest::jobWithoutDtx(kDefaults + "amr.xml", at("amr.xml"));
        const auto edited = [](const std::string& from, const std::string& to, const std::string& what,
                               const std::string& with) {
            std::string text = qmtest::readFile(from);
            const size_t found = text.find(what);
            ASSERT_NE(std::string::npos, found) << from << ": " << what;
            text.replace(found, what.size(), with);
            ASSERT_TRUE(qmtest::writeFile(to, text));
        };
        edited(kDefaults + "3gppr6_singlerate.xml", at("progressive.xml"),
               "<progressiveDownload>false</progressiveDownload>", "<progressiveDownload>true</progressiveDownload>");
        edited(kDefaults + "isma.xml", at("hinted.xml"), "<hinted>false</hinted>", "<hinted>true</hinted>");
        edited(amr, at("sdp.xml"), "</outputs>",
               "<broadcastOutput xsi:type=\"rtp\"><destinationAddress>127.0.0.1</destinationAddress>"
               "<destinationPort>" +
                   std::to_string(freeUdpPort()) + "</destinationPort><TTL>1</TTL><sdpFileName>" + at("out.sdp") +
                   "</sdpFileName></broadcastOutput></outputs>");
        ASSERT_TRUE(qmtest::writeFile(at("broadcast.cfg"), "fileToBroadcast=true\n"));
    }
    static void TearDownTestSuite()
    {
        delete g_sound;
        g_sound = nullptr;
        delete g_dir;
        g_dir = nullptr;
    }
};

/* The device listing reaches the sound server where this machine's
 * libraries have a client for it: the check below can see one. */
bool listingReachesTheServer()
{
    g_sound->clients();
    qmtest::run(g_sound->environment() + " " + shellQuoted(consoleProgram()) + " -pd >/dev/null 2>&1");
    return g_sound->clients() > 0;
}

/* Each output under a limit far above it (10 MB: whole, and the size the
 * other limits are set from), far below it (8 KB, or half a smaller file)
 * and at three quarters of
 * it (past 64 KB the writers' own failure, which a probe beside the output
 * does not see), once with an earlier file of the name; QM_LIMIT_FULL=1
 * runs both with and without one at every limit. */
TEST_F(OutputLimits, ALimitGivesItsCauseOrAWholeFileAndNoRunReachesTheSoundServer)
{
    const bool full = getenv("QM_LIMIT_FULL") && std::string(getenv("QM_LIMIT_FULL")) == "1";
    const bool visible = listingReachesTheServer();
    if (!visible)
        std::cout << "no client of the sound server on this machine: its check here shows nothing" << std::endl;
    int index = 0;
    for (const Output& o : outputs()) {
        const std::string base = at("limits" + std::to_string(index++));
        ASSERT_EQ(0, mkdir(base.c_str(), 0755));
        long whole = 0;
        /* 0: three quarters of the whole file, known once it is made */
        std::vector<std::pair<long, bool>> rows = {{10L * 1024 * 1024, false}, {8L * 1024, false}, {0, true}};
        /* A file of a few kilobytes: 8 KB would not cut it. */
        if (o.config)
            rows.erase(rows.begin() + 1);
        if (full && !o.config)
            rows.insert(rows.end(), {{8L * 1024, true}, {0, false}});
        for (auto [limit, earlier] : rows) {
            if (limit == 8L * 1024)
                limit = std::min(limit, whole / 2);
            if (limit == 0) {
                limit = whole * 3 / 4;
                /* The movie's scratch sound file counts against the limit too. */
                if (o.video) {
                    ASSERT_GT(limit, static_cast<long>(kSeconds * 16000) + 16 * 1024) << o.name;
                }
            }
            const std::string tag = std::to_string(limit) + (earlier ? "e" : "");
            const std::string folder = base + "/" + tag, tmp = base + "/" + tag + ".tmp";
            ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
            ASSERT_EQ(0, mkdir(tmp.c_str(), 0700));
            const std::string file = folder + "/" + o.file;
            if (earlier) {
                ASSERT_TRUE(qmtest::writeFile(file, kEarlier));
            }
            if (o.config)
                unlink(at("out.sdp").c_str());
            const qmtest::CommandResult r = qmtest::run(command(o, folder, tmp, limit) + " 2>&1");
            const std::string where = std::string(o.name) + ", limit " + std::to_string(limit) + " of " +
                                      std::to_string(whole) + " bytes" + (earlier ? ", earlier file" : "") + "\n" +
                                      r.out;
            EXPECT_EQ(0, g_sound->clients()) << where << "the run connected to the sound server";
            EXPECT_EQ(qmtest::namesIn(tmp), std::set<std::string>{}) << where;
            if (whole == 0) {
                ASSERT_EQ(0, r.exitCode) << where;
                EXPECT_EQ(qmtest::namesIn(folder), std::set<std::string>{o.file}) << where;
                EXPECT_EQ("", wholeness(o, file)) << where;
                if (o.config) {
                    EXPECT_NE(std::string::npos, qmtest::readFile(at("out.sdp")).find("m=audio")) << where;
                }
                whole = sizeOf(file);
                ASSERT_GT(whole, 2 * 1024) << where;
                continue;
            }
            EXPECT_EQ(1, r.exitCode) << where;
            EXPECT_NE(std::string::npos, r.out.find("[batch]error=" + file + ": File too large\n")) << where;
            EXPECT_EQ(std::string::npos, r.out.find("Encoding done.")) << where;
            if (earlier) {
                EXPECT_EQ(qmtest::namesIn(folder), std::set<std::string>{o.file}) << where;
                EXPECT_EQ(kEarlier, qmtest::readFile(file)) << where;
            } else {
                EXPECT_EQ(qmtest::namesIn(folder), std::set<std::string>{}) << where;
            }
        }
    }
}

/* A movie input exports its sound to a nameless scratch file in the run's
 * TMPDIR before reading it (its first second as the input opens, all of
 * it as the run reads it), and that file counts against the limit too.
 * Here the sound is 48 kHz, six channels: 576 000 bytes a second, 2.3 MB
 * in all, and every output made fits the limits. A limit below the whole
 * sound but above its first second fails the run with its reason and the
 * cause line that names the scratch file's folder; one below the first
 * second loses the sound as the input opens: an audio job is refused, a
 * video job goes on with video only, each saying why. A failed run leaves
 * nothing under the output's name but an earlier file, and no run leaves
 * anything in TMPDIR. */
TEST_F(OutputLimits, AMovieInputUnderALimitBelowItsSoundNamesTheScratchFile)
{
    const std::string movie = at("clip51.mp4");
    ffmpeg("-i " + shellQuoted(at("clip.mp4")) + " -c:v copy -ar 48000 -ac 6 -c:a aac " + shellQuoted(movie));
    const long whole = 1024L * 1024, opening = 512L * 1024;
    struct Row
    {
        const char* name;
        std::string job;
        const char* file;
        long limit;
        int exitCode;
        std::string lines; /* before the cause line */
    };
    const std::string cantImport = "[batch]error=Error: Couldn't import input file.(Input/Output tab)\n";
    const Row rows[] = {
        {"AMR", at("amr.xml"), "out.amr", whole, 1,
         cantImport + "[batch]error=Nothing could be read from the input file.\n[batch]error="},
        {"3GP", kDefaults + "3gppr6_singlerate.xml", "out.3gp", whole, 1,
         cantImport + "[batch]error=No audio could be read from the input file.\n[batch]error="},
        {"AMR", at("amr.xml"), "out.amr", opening, 1,
         "[batch]error=Error: Input does not have an audio track.\n[batch]error="},
        {"3GP", kDefaults + "3gppr6_singlerate.xml", "out.3gp", opening, 0,
         "[batch]error=Warning: No audio stream could be read from the input: the output holds video "
         "only.\n[batch]error=Warning: "},
    };
    int index = 0;
    for (const Row& row : rows) {
        for (const bool earlier : {false, true}) {
            const std::string folder = at("scratch" + std::to_string(index)),
                              tmp = at("scratch" + std::to_string(index) + ".tmp");
            ++index;
            ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
            ASSERT_EQ(0, mkdir(tmp.c_str(), 0700));
            const std::string file = folder + "/" + row.file;
            if (earlier) {
                ASSERT_TRUE(qmtest::writeFile(file, kEarlier));
            }
            const std::string c = "env TMPDIR=" + shellQuoted(tmp) + " " + g_sound->environment() +
                                  " prlimit --fsize=" + std::to_string(row.limit) + " -- " +
                                  shellQuoted(consoleProgram()) + " -j " + shellQuoted(row.job) + " -i " +
                                  shellQuoted(movie) + " -o " + shellQuoted(file) + " -batch 2>&1";
            const qmtest::CommandResult r = qmtest::run(c);
            const std::string where = std::string(row.name) + ", limit " + std::to_string(row.limit) +
                                      (earlier ? ", earlier file" : "") + "\n" + c + "\n" + r.out;
            EXPECT_EQ(row.exitCode, r.exitCode) << where;
            EXPECT_NE(std::string::npos,
                      r.out.find(row.lines + "Scratch file of the input's sound in " + tmp + ": File too large\n"))
                << where;
            EXPECT_EQ(qmtest::namesIn(tmp), std::set<std::string>{}) << where;
            EXPECT_EQ(0, g_sound->clients()) << where << "the run connected to the sound server";
            if (row.exitCode == 0) {
                EXPECT_EQ(qmtest::namesIn(folder), std::set<std::string>{row.file}) << where;
                const qmtest::CommandResult probe = qmtest::run(
                    "ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " + shellQuoted(file) + " 2>&1");
                EXPECT_EQ("video\n", probe.out) << where;
                continue;
            }
            EXPECT_EQ(std::string::npos, r.out.find("Encoding done.")) << where;
            if (earlier) {
                EXPECT_EQ(qmtest::namesIn(folder), std::set<std::string>{row.file}) << where;
                EXPECT_EQ(kEarlier, qmtest::readFile(file)) << where;
            } else {
                EXPECT_EQ(qmtest::namesIn(folder), std::set<std::string>{}) << where;
            }
        }
    }
}

/* A progressive download on a disk (a tmpfs in a mount namespace of the
 * test's own) that holds its part files but not the movie made from them
 * as well: the parts go when the movie fails, the disk has room again,
 * and the cause is still named. Skipped where mounting is not allowed. */
TEST_F(OutputLimits, AProgressiveDownloadOnAFullDiskNamesItsCause)
{
    const Output o = outputs()[1];
    const std::string made = at("pd"), disk = at("pd/disk"), tmp = at("pd/tmp");
    ASSERT_EQ(0, mkdir(made.c_str(), 0755));
    ASSERT_EQ(0, mkdir(disk.c_str(), 0755));
    ASSERT_EQ(0, mkdir(tmp.c_str(), 0700));
    const qmtest::CommandResult probe =
        qmtest::run("unshare -m sh -c 'mount -t tmpfs -o size=64k tmpfs " + disk + "' 2>&1");
    if (probe.exitCode != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here: " << probe.out;
    const qmtest::CommandResult whole = qmtest::run(command(o, made, tmp, 0) + " 2>&1");
    ASSERT_EQ(0, whole.exitCode) << whole.out;
    const long bytes = sizeOf(made + "/" + o.file);
    ASSERT_GT(bytes, 32 * 1024);
    const std::string inside = "mount -t tmpfs -o size=" + std::to_string(bytes * 3 / 2 / 1024) + "k tmpfs " +
                               disk + " && " + command(o, disk, tmp, 0) + "; echo status=$?; ls -A " + disk +
                               "; echo listed";
    const qmtest::CommandResult r = qmtest::run("unshare -m sh -c " + shellQuoted(inside) + " 2>&1");
    EXPECT_NE(std::string::npos, r.out.find("status=1\nlisted")) << r.out << "nothing is left on the disk";
    EXPECT_NE(std::string::npos, r.out.find("[batch]error=" + disk + "/" + o.file + ": No space left on device\n"))
        << r.out;
    EXPECT_EQ(0, g_sound->clients()) << r.out << "the run connected to the sound server";
}

/* Killed at a seeded moment: from the first line to the end of the run. */
TEST_F(OutputLimits, AKilledRunLeavesNothingInItsTemporaryFolder)
{
    const char* given = getenv("QM_LIMIT_KILL_SEED");
    const uint64_t seed = given ? strtoull(given, nullptr, 10) : std::random_device{}();
    const bool full = getenv("QM_LIMIT_FULL") && std::string(getenv("QM_LIMIT_FULL")) == "1";
    std::cout << "QM_LIMIT_KILL_SEED=" << seed << std::endl;
    const std::vector<Output> kinds = outputs();
    /* A moment is the progress the run has told (-1: its first line). */
    std::vector<std::pair<size_t, int>> pairs;
    for (size_t k = 0; k < kinds.size(); ++k)
        for (const int moment : {-1, 0, 10, 30, 50, 70, 90})
            pairs.emplace_back(k, moment);
    if (!full) {
        std::mt19937_64 random(seed);
        std::shuffle(pairs.begin(), pairs.end(), random);
        pairs.resize(4);
        /* The movie importer's scratch file is made as the input opens. */
        pairs.emplace_back(0, -1);
    }
    int index = 0;
    for (const auto& [kind, moment] : pairs) {
        const Output& o = kinds[kind];
        const std::string folder = at("kill" + std::to_string(index)), tmp = at("kill" + std::to_string(index) + ".tmp");
        ++index;
        ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
        ASSERT_EQ(0, mkdir(tmp.c_str(), 0700));
        const std::string file = folder + "/" + o.file;
        ASSERT_TRUE(qmtest::writeFile(file, kEarlier));
        std::vector<std::string> argv = {"/usr/bin/env", "TMPDIR=" + tmp, g_sound->environment()};
        if (o.config)
            argv.push_back("MPEG4_CONFIG=" + at(o.config));
        for (const std::string& a : {consoleProgram(), std::string("-j"), o.job, std::string("-i"), at(o.input),
                                     std::string("-o"), file, std::string("-batch")})
            argv.push_back(a);
        const auto reached = [moment](const std::string& log) {
            if (moment < 0)
                return !log.empty();
            const size_t last = log.rfind("[batch]progress=");
            return last != std::string::npos && atoi(log.c_str() + last + 16) >= moment;
        };
        const qmtest::SignalledRun run = qmtest::runSignalledWhen(argv, at("kill.log"), reached, 0, SIGKILL, 120);
        const std::string where = std::string(o.name) + " killed at " +
                                  (moment < 0 ? std::string("its first line") : std::to_string(moment) + "%") +
                                  " (QM_LIMIT_KILL_SEED=" + std::to_string(seed) + ")\n" + run.log;
        ASSERT_EQ("", run.failure) << where;
        EXPECT_EQ(qmtest::namesIn(tmp), std::set<std::string>{}) << where;
        EXPECT_EQ(0, g_sound->clients()) << where << "the run connected to the sound server";
        const std::string bytes = qmtest::readFile(file);
        if (run.sent && WIFSIGNALED(run.status)) {
            EXPECT_EQ(kEarlier, bytes) << where;
        } else {
            EXPECT_EQ("", wholeness(o, file)) << where;
        }
    }
}

}  // namespace
