/* Time and bytes read of finding the streams a cut ends (AV_FindCutStreams)
 * in a large AVI (at least --megabytes, 250 unless told): written with its
 * sizes and its index, cut at 30, 60 and 90 % of its bytes and whole, and
 * written into a pipe, without its sizes, cut at 60 % and whole. ffmpeg
 * makes the files once in a folder of their own under TMPDIR that goes at
 * the end (--keep keeps it). Each is measured with the page cache dropped
 * first where this process may drop it (root), "cold", and again at once,
 * "warm". Bytes read are what the process asked of the system (rchar) and
 * what came from the disk (read_bytes), from /proc/self/io.
 *
 *   bench_cut_short [--megabytes N] [--keep] [--folder DIR]
 *
 * --folder measures the *.avi files already in DIR instead. */
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "AV_CutShort.h"

namespace {

struct Io
{
    long long rchar = 0, readBytes = 0;
};

Io ioNow()
{
    Io io;
    std::ifstream in("/proc/self/io");
    std::string key;
    long long value = 0;
    while (in >> key >> value) {
        if (key == "rchar:")
            io.rchar = value;
        else if (key == "read_bytes:")
            io.readBytes = value;
    }
    return io;
}

bool dropCaches()
{
    sync();
    FILE* f = fopen("/proc/sys/vm/drop_caches", "w");
    if (!f)
        return false;
    const bool done = fputs("3\n", f) >= 0;
    return fclose(f) == 0 && done;
}

bool run(const std::string& command)
{
    return system(command.c_str()) == 0;
}

long long sizeOf(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return -1;
    fseeko(f, 0, SEEK_END);
    const long long size = ftello(f);
    fclose(f);
    return size;
}

/* The first `bytes` of `from` as `to`. */
bool cutCopy(const std::string& from, const std::string& to, long long bytes)
{
    return run("head -c " + std::to_string(bytes) + " '" + from + "' > '" + to + "'");
}

void measure(const std::string& path, bool cold)
{
    if (cold && !dropCaches()) {
        printf("%-28s cannot drop the page cache (not root): warm only\n", path.substr(path.rfind('/') + 1).c_str());
        return;
    }
    const Io before = ioNow();
    const auto start = std::chrono::steady_clock::now();
    const std::vector<AV_CutStream> cut = AV_FindCutStreams(path.c_str());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const Io after = ioNow();
    std::string told;
    for (const AV_CutStream& c : cut) {
        char one[96];
        snprintf(one, sizeof one, "%s%s %.3f s", told.empty() ? "" : ", ", c.stream.c_str(), c.kept);
        told += one;
    }
    printf("%-28s %5.0f MB %-4s %7.3f s %8.1f MB asked %8.1f MB from disk  %s\n",
           path.substr(path.rfind('/') + 1).c_str(), sizeOf(path) / 1e6, cold ? "cold" : "warm", seconds,
           (after.rchar - before.rchar) / 1e6, (after.readBytes - before.readBytes) / 1e6,
           told.empty() ? "whole" : told.c_str());
    fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    long long megabytes = 250;
    bool keep = false;
    std::string folder;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--megabytes") && i + 1 < argc)
            megabytes = atoll(argv[++i]);
        else if (!strcmp(argv[i], "--keep"))
            keep = true;
        else if (!strcmp(argv[i], "--folder") && i + 1 < argc)
            folder = argv[++i];
        else {
            fprintf(stderr, "usage: bench_cut_short [--megabytes N] [--keep] [--folder DIR]\n");
            return 2;
        }
    }
    av_log_set_level(AV_LOG_QUIET);
    std::vector<std::string> files;
    std::string made;
    if (folder.empty()) {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_cut_shortXXXXXX";
        if (!mkdtemp(&pattern[0]))
            return 1;
        made = folder = pattern;
        /* Noisy 720x576 MPEG-4 pictures at the finest quantiser with MP3
         * sound: about 0.8 MB a second. */
        const long long seconds = std::max(10LL, megabytes * 10 / 8);
        const std::string sources = "-f lavfi -i testsrc2=s=720x576:r=25:d=" + std::to_string(seconds) +
                                    " -f lavfi -i sine=f=440:r=48000:d=" + std::to_string(seconds) +
                                    " -c:v mpeg4 -q:v 2 -c:a libmp3lame -f avi";
        if (!run("ffmpeg -nostdin -v error -y " + sources + " '" + folder + "/sized_whole.avi'") ||
            !run("ffmpeg -nostdin -v error -y " + sources + " - | cat > '" + folder + "/pipe_whole.avi'"))
            return 1;
        const long long sized = sizeOf(folder + "/sized_whole.avi"), piped = sizeOf(folder + "/pipe_whole.avi");
        for (int share : {30, 60, 90})
            if (!cutCopy(folder + "/sized_whole.avi", folder + "/sized_cut" + std::to_string(share) + ".avi",
                         sized * share / 100 + 101))
                return 1;
        if (!cutCopy(folder + "/pipe_whole.avi", folder + "/pipe_cut60.avi", piped * 60 / 100 + 101))
            return 1;
    }
    if (DIR* d = opendir(folder.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".avi") == 0)
                files.push_back(folder + "/" + name);
        }
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    for (const std::string& f : files) {
        measure(f, true);
        measure(f, false);
    }
    if (!made.empty() && !keep)
        run("rm -rf '" + made + "'");
    else if (!made.empty())
        printf("files kept in %s\n", made.c_str());
    return 0;
}
