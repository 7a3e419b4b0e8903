/* Peak resident memory and wall time of a cut (-st 30 -et 34) through the
 * console program on a large transport stream (at least --megabytes, 420
 * unless told): one whose sound ends at 10 s, and the same pictures with
 * their sound throughout. ffmpeg makes both once, in a folder of their own
 * under TMPDIR that goes at the end: small noisy MPEG-2 pictures coded
 * intra-only at the finest quantiser, which make many megabytes a second
 * cheaply. Run from the build's bin folder (the program and its job files).
 *
 *   bench_seek_memory [--megabytes N] [--bound-megabytes B] [--keep]
 *
 * With a bound, the exit status is 1 when the cut of either file peaks
 * above it or the job fails: the seek keeps no more than a few seconds of
 * the file, whatever is left of it after the position. */
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

/* What the generator writes a second, about (bytes): the length of the
 * files follows from the size asked for. */
constexpr double kBytesPerSecond = 3.2e6;
constexpr double kSoundEnd = 10;
constexpr const char* kRange[] = {"-st", "30", "-et", "34"};

struct Run {
    int status = -1;
    long peakKb = 0;
    double seconds = 0;
};

/* Runs argv with its output to /dev/null: its exit status, and the peak
 * resident memory of it and of the processes it waited for. */
Run spawn(const std::vector<std::string>& argv)
{
    Run r;
    const auto begun = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        return r;
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid)
        return r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.peakKb = usage.ru_maxrss;
    return r;
}

long fileBytes(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

} // namespace

int main(int argc, char** argv)
{
    double megabytes = 420;
    long boundMb = 0;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--megabytes") && i + 1 < argc)
            megabytes = atof(argv[++i]);
        else if (!strcmp(argv[i], "--bound-megabytes") && i + 1 < argc)
            boundMb = atol(argv[++i]);
        else if (!strcmp(argv[i], "--keep"))
            keep = true;
        else {
            fprintf(stderr, "usage: %s [--megabytes N] [--bound-megabytes B] [--keep]\n", argv[0]);
            return 2;
        }
    }
    if (megabytes < 50) {
        fprintf(stderr, "--megabytes: at least 50\n");
        return 2;
    }
    if (access("./qmkcli", X_OK) != 0 || access("defaults/3gppr6_singlerate.xml", R_OK) != 0) {
        fprintf(stderr, "run from the build's bin folder: ./qmkcli and defaults/ are not here\n");
        return 2;
    }
    const char* tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_seek_memory.XXXXXX";
    if (!mkdtemp(dir.data())) {
        perror("mkdtemp");
        return 2;
    }
    const int seconds = static_cast<int>(megabytes * 1e6 / kBytesPerSecond) + 10;
    struct Input {
        const char* name;
        bool soundEnds;
        std::string path;
        Run cut;
    };
    std::vector<Input> inputs = {{"sound ends at 10 s", true, dir + "/sound_ends.ts", {}},
                                 {"sound throughout", false, dir + "/sound_throughout.ts", {}}};
    int result = 0;
    for (Input& in : inputs) {
        const std::string d = std::to_string(seconds);
        const std::string soundLength = in.soundEnds ? std::to_string(kSoundEnd) : d;
        const Run made = spawn({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                "testsrc2=s=320x240:r=25:d=" + d, "-f", "lavfi", "-i",
                                "sine=f=440:sample_rate=48000:d=" + soundLength, "-vf", "noise=alls=100:allf=t",
                                "-c:v", "mpeg2video", "-q:v", "1", "-g", "25", "-c:a", "mp2", "-b:a", "192k", "-f",
                                "mpegts", in.path});
        const long bytes = fileBytes(in.path);
        if (made.status != 0 || bytes < static_cast<long>(megabytes * 1e6)) {
            fprintf(stderr, "ffmpeg made %ld bytes of %s (exit %d)\n", bytes, in.path.c_str(), made.status);
            result = 2;
            break;
        }
        std::vector<std::string> job = {"./qmkcli", "-batch", "-j", "defaults/3gppr6_singlerate.xml", "-i", in.path,
                                        "-o", dir + "/out.3gp"};
        job.insert(job.end(), std::begin(kRange), std::end(kRange));
        in.cut = spawn(job);
        printf("%-20s %7.1f MB  -st 30 -et 34: exit %d, peak resident %7.1f MB, %6.2f s\n", in.name, bytes / 1e6,
               in.cut.status, in.cut.peakKb / 1024.0, in.cut.seconds);
        fflush(stdout);
        if (boundMb > 0 && (in.cut.status != 0 || in.cut.peakKb > boundMb * 1024)) {
            printf("  over the bound of %ld MB or failed\n", boundMb);
            result = 1;
        }
        if (!keep)
            remove(in.path.c_str());
    }
    remove((dir + "/out.3gp").c_str());
    if (keep)
        printf("files kept in %s\n", dir.c_str());
    else
        rmdir(dir.c_str());
    return result;
}
