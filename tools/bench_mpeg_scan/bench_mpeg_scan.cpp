// bench_mpeg_scan: how fast the file source's scan of a transport or program
// stream reads a big recording, in MB/s, beside reading the same file with
// cat (the disc or the page cache), ffprobe's reading of its length (what a
// player waits for) and ffprobe counting every packet (libavformat reading
// the whole file).
//
//   bench_mpeg_scan [FILE...]
//
// Without files it makes two of at least 1 GB in $TMPDIR (or /tmp): an
// H.264 720x576 transport stream with MP2 sound and an MPEG-2 program stream
// with MP2 sound, each a 20 s clip made by ffmpeg and copied on in time
// (-stream_loop) until it is that long, and removes them at the end. Each
// reading runs twice and the faster counts: the first brings the file into
// the page cache where it fits, so the figures compare the work each does
// per byte rather than the disc.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "DS_MpegScan.h"

namespace {

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int64_t sizeOf(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

bool run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

/* The faster of two runs of what, in seconds. */
template <typename F> double fastest(F what)
{
    double best = 1e30;
    for (int i = 0; i < 2; ++i) {
        const double t0 = now();
        what();
        best = std::min(best, now() - t0);
    }
    return best;
}

bool make(const std::string& dir, const std::string& name, const std::string& codecs, const std::string& format,
          std::string* path)
{
    const std::string clip = dir + "/clip_" + name;
    *path = dir + "/big_" + name;
    const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i "
                             "sine=f=1000:r=48000 -t 20 " +
                             codecs + " -c:a mp2 -b:a 192k -f " + format + " " + clip;
    bool ok = run(make) && sizeOf(clip) > 0;
    if (ok) {
        /* Copies on until a little more than 1 GiB. */
        const int64_t copies = ((int64_t(11) << 30) / 10) / sizeOf(clip) + 1;
        ok = run("ffmpeg -v error -y -stream_loop " + std::to_string(copies - 1) + " -i " + clip + " -c copy -f " +
                 format + " " + *path);
    }
    unlink(clip.c_str());
    return ok && sizeOf(*path) >= (int64_t(1) << 30);
}

void measure(const std::string& path)
{
    const double mb = static_cast<double>(sizeOf(path)) / 1e6;
    if (mb <= 0) {
        printf("%s: cannot be read\n", path.c_str());
        return;
    }
    printf("%s: %.0f MB\n", path.c_str(), mb);
    const double cat = fastest([&] { run("cat '" + path + "' > /dev/null"); });
    printf("  cat                      %7.2f s  %8.0f MB/s\n", cat, mb / cat);
    const double length = fastest([&] {
        run("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "' > /dev/null");
    });
    printf("  ffprobe, its length      %7.2f s\n", length);
    const double packets = fastest([&] {
        run("ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 '" + path +
            "' > /dev/null");
    });
    printf("  ffprobe, every packet    %7.2f s  %8.0f MB/s\n", packets, mb / packets);
    ds::DS_MpegScan scan;
    const double scanned = fastest([&] { scan = ds::DS_ScanMpegFile(path.c_str(), true); });
    printf("  scan                     %7.2f s  %8.0f MB/s  (%s, %zu timed PES, %zu clock readings)\n", scanned,
           mb / scanned,
           scan.kind == ds::DS_MpegScan::Transport ? "transport"
           : scan.kind == ds::DS_MpegScan::Program ? "program"
                                                   : "neither",
           scan.pesCount(), scan.clocks.size());
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> files(argv + 1, argv + argc);
    std::vector<std::string> made;
    if (files.empty()) {
        const char* tmp = getenv("TMPDIR");
        char pattern[4096];
        snprintf(pattern, sizeof pattern, "%s/bench_mpeg_scan_XXXXXX", tmp && *tmp ? tmp : "/tmp");
        if (!mkdtemp(pattern)) {
            perror("mkdtemp");
            return 1;
        }
        const std::string dir = pattern;
        std::string ts, ps;
        if (!make(dir, "h264.ts", "-c:v libx264 -preset ultrafast -b:v 12M -g 25", "mpegts", &ts) ||
            !make(dir, "mpeg2.mpg", "-c:v mpeg2video -b:v 12M -maxrate 12M -bufsize 4M -g 12", "vob", &ps)) {
            fprintf(stderr, "ffmpeg could not make the recordings in %s\n", dir.c_str());
            return 1;
        }
        made = files = {ts, ps};
        made.push_back(dir);
    }
    for (const std::string& f : files)
        measure(f);
    for (const std::string& f : made)
        remove(f.c_str());
    return 0;
}
