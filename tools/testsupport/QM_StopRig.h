// What the tests of a stopped job share: a moving picture with speech as an
// H.264 + AAC clip, one processor shared with busy loops, a run signalled
// part way through, the ends of an output's tracks as ffprobe reads them
// (with and without their edit lists), and the progress a run showed.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "QM_AudioMeasure.h"
#include "QM_ProcessFiles.h"
#include "QM_SpeechFixture.h"
#include "QM_TestSupport.h"

namespace qmtest {

// The highest-numbered processor this process may run on, -1 when unknown.
inline int lastAllowedCpu()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return -1;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu)
        if (CPU_ISSET(cpu, &set))
            return cpu;
    return -1;
}

// Busy loops on one processor while the object lives: whatever else is
// pinned there gets a share of it.
class BusyCore
{
public:
    explicit BusyCore(int loops = 2) : cpu_(lastAllowedCpu())
    {
        for (int i = 0; i < loops && cpu_ >= 0; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                cpu_set_t set;
                CPU_ZERO(&set);
                CPU_SET(cpu_, &set);
                sched_setaffinity(0, sizeof set, &set);
                volatile unsigned long n = 0;
                for (;;)
                    n = n + 1;
            }
            if (pid > 0)
                pids_.push_back(pid);
        }
    }
    ~BusyCore()
    {
        for (pid_t pid : pids_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    BusyCore(const BusyCore&) = delete;
    BusyCore& operator=(const BusyCore&) = delete;

    int cpu() const { return cpu_; }
    bool running() const { return cpu_ >= 0 && !pids_.empty(); }

private:
    int cpu_;
    std::vector<pid_t> pids_;
};

// Every thread of this process on one processor (threads made later
// inherit it) until the object goes; then each thread gets the former set.
class PinnedProcess
{
public:
    explicit PinnedProcess(int cpu)
    {
        CPU_ZERO(&former_);
        sched_getaffinity(0, sizeof former_, &former_);
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        apply(set);
    }
    ~PinnedProcess() { apply(former_); }
    PinnedProcess(const PinnedProcess&) = delete;
    PinnedProcess& operator=(const PinnedProcess&) = delete;

private:
    static void apply(const cpu_set_t& set)
    {
        DIR* tasks = opendir("/proc/self/task");
        if (!tasks)
            return;
        while (dirent* e = readdir(tasks)) {
            const pid_t tid = static_cast<pid_t>(atoi(e->d_name));
            if (tid > 0)
                sched_setaffinity(tid, sizeof set, &set);
        }
        closedir(tasks);
    }
    cpu_set_t former_;
};

// One run of a program whose "-batch" progress lines go to a log, signalled
// once the last of them reaches a percentage.
struct SignalledRun
{
    std::string failure;  // "spawn failed", "no end", or empty
    std::string log;      // the program's standard output and error
    bool sent = false;    // the signal was sent before the program ended
    double exitSeconds = -1;  // from the signal to the end of the process
    int status = 0;       // as waitpid gives it
};

// Starts the command (the program's path first) with its standard output
// and error to the log file; posix_spawn's result, the process in *pid.
inline int spawnLogged(std::vector<std::string> command, const std::string& log, pid_t* pid)
{
    std::vector<char*> argv;
    for (std::string& a : command)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int spawned = posix_spawn(pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned;
}

// Runs the command (the program's path first) with its standard output
// and error to the log file, sends the signal `delaySeconds` after the log
// first satisfies `ready` (called with the log, or with the log and the
// process id), and waits for the end: killed after timeoutSeconds.
template <class Ready>
inline SignalledRun runSignalledWhen(std::vector<std::string> command, const std::string& log, Ready ready,
                                     double delaySeconds, int signal, int timeoutSeconds)
{
    using Clock = std::chrono::steady_clock;
    SignalledRun result;
    pid_t pid = 0;
    if (spawnLogged(std::move(command), log, &pid) != 0) {
        result.failure = "spawn failed";
        return result;
    }
    const auto until = Clock::now() + std::chrono::seconds(timeoutSeconds);
    bool readySeen = false;
    Clock::time_point sendAt{}, signalled{};
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        bool isReady = false;
        if (!readySeen) {
            if constexpr (std::is_invocable_v<Ready, const std::string&, pid_t>)
                isReady = ready(readFile(log), pid);
            else
                isReady = ready(readFile(log));
        }
        if (isReady) {
            readySeen = true;
            sendAt = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(delaySeconds));
        }
        if (readySeen && !result.sent && Clock::now() >= sendAt) {
            kill(pid, signal);
            signalled = Clock::now();
            result.sent = true;
        }
        if (Clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            result.failure = "no end";
            result.log = readFile(log);
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    result.status = status;
    result.log = readFile(log);
    if (result.sent)
        result.exitSeconds = std::chrono::duration<double>(Clock::now() - signalled).count();
    return result;
}

// The process has run its first instructions: it holds the signal back or
// has a handler for it (a signal that comes earlier ends any program).
inline bool handlesSignal(pid_t pid, int signal)
{
    const std::string status = readProcessFile("/proc/" + std::to_string(pid) + "/status");
    const uint64_t bit = uint64_t{1} << (signal - 1);
    for (const char* field : {"SigBlk:", "SigCgt:"}) {
        const size_t at = status.find(field);
        if (at != std::string::npos && (std::strtoull(status.c_str() + at + strlen(field), nullptr, 16) & bit))
            return true;
    }
    return false;
}

// The same, signalled once the log's last "progress=" line (the program's
// "-batch" form) reaches percent.
inline SignalledRun runSignalledAt(std::vector<std::string> command, const std::string& log, int percent, int signal,
                                   int timeoutSeconds)
{
    const auto reached = [percent](const std::string& text) {
        const size_t at = text.rfind("progress=");
        return at != std::string::npos && atoi(text.c_str() + at + 9) >= percent;
    };
    return runSignalledWhen(std::move(command), log, reached, 0, signal, timeoutSeconds);
}

// dir/clip.mp4 (H.264 + AAC) and dir/clip.mkv (the same streams): a
// detailed still that pans and zooms with a moving picture over it, and
// speech.
// Empty on success, else the failing command and its output.
inline std::string makeMovingClip(const std::string& dir, double seconds, int width, int height)
{
    const std::vector<float> speech = qm_test::SpeechFixture::generate(seconds, 16000);
    const std::string wav = dir + "/speech.wav";
    qm_test::writeWav(wav, speech, 16000);
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string big = std::to_string(width * 2) + "x" + std::to_string(height * 2);
    const std::string command =
        "ffmpeg -v error -y -f lavfi -i mandelbrot=size=" + big +
        ":rate=25,trim=end_frame=1,loop=loop=-1:size=1,setpts=N/25/TB -f lavfi -i testsrc2=size=" +
        std::to_string(width / 3) + "x" + std::to_string(height / 3) + ":rate=25 -i '" + wav +
        "' -filter_complex \"[0:v]scale=" + size +
        ",zoompan=z='1.1+0.1*sin(on/20)':x='iw/2-iw/zoom/2+40*sin(on/13)':y='ih/2-ih/zoom/2+30*cos(on/17)':d=1:s=" +
        size + ":fps=25[bg];[bg][1:v]overlay=x='mod(t*67,W-w)':y='mod(t*29,H-h)',format=yuv420p[v];"
        "[2:a]aresample=48000,pan=stereo|c0=c0|c1=c0[a]\" -map '[v]' -map '[a]' -t " + std::to_string(seconds) +
        " -c:v libx264 -preset veryfast -g 50 -c:a aac -b:a 96k '" + dir + "/clip.mp4' 2>&1 && ffmpeg -v error -y -i '" +
        dir + "/clip.mp4' -c copy '" + dir + "/clip.mkv' 2>&1";
    const CommandResult r = run(command);
    return r.exitCode == 0 ? std::string() : command + "\n" + r.out;
}

// The ends of an output's first video and first audio track (seconds): the
// last picture's time plus one picture, and the end of the last audio
// packet as the file presents it.
struct TrackEnds
{
    bool video = false;
    bool audio = false;
    double videoEnd = 0;
    double audioEnd = 0;
};

inline TrackEnds probeTrackEnds(const std::string& file)
{
    TrackEnds t;
    CommandResult r = run("ffprobe -v error -select_streams v:0 -show_entries stream=avg_frame_rate -of csv=p=0 '" +
                          file + "' 2>/dev/null");
    int num = 0, den = 1;
    double picture = 0;
    if (sscanf(r.out.c_str(), "%d/%d", &num, &den) == 2 && num > 0 && den > 0)
        picture = static_cast<double>(den) / num;
    for (const char* kind : {"v", "a"}) {
        r = run(std::string("ffprobe -v error -select_streams ") + kind +
                ":0 -show_entries packet=pts_time,duration_time -of csv=p=0 '" + file + "' 2>/dev/null");
        std::istringstream in(r.out);
        double lastPts = -1, end = 0;
        for (std::string line; std::getline(in, line);) {
            double pts = 0, duration = 0;
            if (sscanf(line.c_str(), "%lf,%lf", &pts, &duration) < 1)
                continue;
            lastPts = std::max(lastPts, pts);
            end = std::max(end, pts + duration);
        }
        if (lastPts < 0)
            continue;
        if (*kind == 'v') {
            t.video = true;
            t.videoEnd = lastPts + picture;
        } else {
            t.audio = true;
            t.audioEnd = end;
        }
    }
    // An edit that ends the audio before its last packet does (a primed
    // coder's stream cut at its input's end) is what plays.
    r = run("ffprobe -v error -select_streams a:0 -show_entries stream=duration -of csv=p=0 '" + file +
            "' 2>/dev/null");
    double stated = 0;
    if (t.audio && sscanf(r.out.c_str(), "%lf", &stated) == 1 && stated > 0)
        t.audioEnd = std::min(t.audioEnd, stated);
    return t;
}

// Each track's media as a player that ignores edit lists reads it
// (seconds): where the first video track's last picture and the first
// audio track's last frame end, the audio's priming (what its edit list
// skips: how far before 0 its first frame lies with the edit list read)
// and the length of one audio frame.
struct MediaEnds
{
    bool video = false;
    bool audio = false;
    double videoEnd = 0;
    double audioEnd = 0;
    double priming = 0;
    double audioFrame = 0;
};

inline MediaEnds probeMediaEnds(const std::string& file)
{
    MediaEnds m;
    for (const char* kind : {"v", "a"}) {
        const CommandResult r = run(std::string("ffprobe -v error -ignore_editlist 1 -select_streams ") + kind +
                                    ":0 -show_entries packet=pts_time,duration_time -of csv=p=0 '" + file +
                                    "' 2>/dev/null");
        std::istringstream in(r.out);
        bool any = false;
        double end = 0;
        for (std::string line; std::getline(in, line);) {
            double pts = 0, duration = 0;
            const int read = sscanf(line.c_str(), "%lf,%lf", &pts, &duration);
            if (read < 1)
                continue;
            if (*kind == 'a' && !any && read == 2)
                m.audioFrame = duration;
            any = true;
            end = std::max(end, pts + (read == 2 ? duration : 0));
        }
        if (*kind == 'v') {
            m.video = any;
            m.videoEnd = end;
        } else {
            m.audio = any;
            m.audioEnd = end;
        }
    }
    const CommandResult first = run("ffprobe -v error -select_streams a:0 -read_intervals %+#1 -show_entries "
                                    "packet=pts_time -of csv=p=0 '" + file + "' 2>/dev/null");
    double pts = 0;
    if (sscanf(first.out.c_str(), "%lf", &pts) == 1 && pts < 0)
        m.priming = -pts;
    return m;
}

// The percentages a run's progress showed, in order: its "[batch]" lines'
// "progress=N" and the display's "Encoding: ... (N%".
inline std::vector<int> progressShown(const std::string& log)
{
    std::vector<int> shown;
    for (size_t at = 0; at < log.size();) {
        const size_t batch = log.find("progress=", at);
        const size_t display = log.find("Encoding: ", at);
        const size_t next = std::min(batch, display);
        if (next == std::string::npos)
            break;
        if (next == batch) {
            shown.push_back(atoi(log.c_str() + batch + 9));
            at = batch + 9;
            continue;
        }
        const size_t line = log.find_first_of("\r\n", display);
        const size_t open = log.find('(', display);
        if (open != std::string::npos && (line == std::string::npos || open < line) &&
            isdigit(static_cast<unsigned char>(log[open + 1])))
            shown.push_back(atoi(log.c_str() + open + 1));
        at = display + 10;
    }
    return shown;
}

// Empty when the progress never went back, else where it did.
inline std::string progressWentBack(const std::string& log)
{
    const std::vector<int> shown = progressShown(log);
    for (size_t i = 1; i < shown.size(); ++i)
        if (shown[i] < shown[i - 1])
            return "the progress went back from " + std::to_string(shown[i - 1]) + " % to " +
                   std::to_string(shown[i]) + " % (line " + std::to_string(i + 1) + " of " +
                   std::to_string(shown.size()) + ")";
    return std::string();
}

}  // namespace qmtest
