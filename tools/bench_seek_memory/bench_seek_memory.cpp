/* Peak resident memory and wall time of cuts through the console program
 * on large files (at least --megabytes, 420 unless told): a transport
 * stream and a Matroska file whose sound ends at 10 s, each cut before
 * that end (-st 2 -et 6), across it (-st 8 -et 12) and after it (-st 30
 * -et 34); a transport stream whose sound stops at 10 s and comes again 21 s
 * before the end (at 120 s of the 141 s that 420 MB make), and the same
 * pictures with their sound throughout, each cut at -st 30 -et 34. ffmpeg
 * makes each once, in a folder of their own under TMPDIR that goes at the
 * end: small noisy MPEG-2 pictures coded intra-only at the finest
 * quantiser, which make many megabytes a second cheaply. Run from the
 * build's bin folder (the program and its job files).
 *
 *   bench_seek_memory [--megabytes N] [--bound-megabytes B] [--keep]
 *
 * With a bound, the exit status is 1 when a cut peaks above it, the job
 * fails, or its tracks by ffprobe do not last what the range holds (the
 * pictures 4 s, the sound what of it lies in the range, or all of it where
 * it is there or in its gap): the cut keeps no more than a few seconds of
 * the file, whatever is left of it after the position, however far off the
 * sound comes again and wherever the sound ends. */
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include "QM_PeakRun.h"

#include <algorithm>
#include <chrono>
#include <cmath>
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
/* A cut: from, to (s). */
struct Range {
    int from, to;
};
constexpr Range kAfter = {30, 34};
constexpr Range kAroundTheEnd[] = {{2, 6}, {8, 12}, kAfter};
/* A track lasts the range within one picture of the job's (15 a second). */
constexpr double kLengthTolerance = 1.0 / 15 + 0.005;
/* The sound with a gap comes again this long before the file's end. */
constexpr int kGapBeforeEnd = 21;

using qmbench::fileBytes;
using qmbench::spawn;
using Run = qmbench::PeakRun;

/* A track's length by ffprobe (s), 0 when the file has no such track. */
double trackSeconds(const std::string& path, char kind)
{
    const std::string command = std::string("ffprobe -v error -select_streams ") + kind +
                                " -show_entries stream=duration -of csv=p=0 '" + path + "' 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return -1;
    double seconds = 0;
    if (fscanf(p, "%lf", &seconds) != 1)
        seconds = 0;
    pclose(p);
    return seconds;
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
    /* Long enough for the gap to end well after the cut. */
    const int seconds = std::max(static_cast<int>(megabytes * 1e6 / kBytesPerSecond) + 10, 60);
    const int gapTo = seconds - kGapBeforeEnd;
    enum class Sound { Ends, Gap, Throughout };
    struct Input {
        std::string name;
        Sound sound;
        std::string path;
        const char* format;
    };
    char gapName[64];
    snprintf(gapName, sizeof gapName, "sound gap %g-%d s", kSoundEnd, gapTo);
    const std::vector<Input> inputs = {{"TS sound ends at 10 s", Sound::Ends, dir + "/sound_ends.ts", "mpegts"},
                                       {"MKV sound ends at 10 s", Sound::Ends, dir + "/sound_ends.mkv", "matroska"},
                                       {gapName, Sound::Gap, dir + "/sound_gap.ts", "mpegts"},
                                       {"sound throughout", Sound::Throughout, dir + "/sound_throughout.ts", "mpegts"}};
    int result = 0;
    for (const Input& in : inputs) {
        const std::string d = std::to_string(seconds);
        const std::string soundLength = in.sound == Sound::Ends ? std::to_string(kSoundEnd) : d;
        std::vector<std::string> make = {"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                         "testsrc2=s=320x240:r=25:d=" + d, "-f", "lavfi", "-i",
                                         "sine=f=440:sample_rate=48000:d=" + soundLength, "-vf", "noise=alls=100:allf=t"};
        if (in.sound == Sound::Gap) {
            /* The sound's frames of the gap left out: its packets stop there. */
            char select[96];
            snprintf(select, sizeof select, "aselect='not(between(t,%g,%d))'", kSoundEnd, gapTo);
            make.insert(make.end(), {"-af", select});
        }
        make.insert(make.end(), {"-c:v", "mpeg2video", "-q:v", "1", "-g", "25", "-c:a", "mp2", "-b:a", "192k", "-f",
                                 in.format, in.path});
        const Run made = spawn(make);
        const long bytes = fileBytes(in.path);
        if (made.status != 0 || bytes < static_cast<long>(megabytes * 1e6)) {
            fprintf(stderr, "ffmpeg made %ld bytes of %s (exit %d)\n", bytes, in.path.c_str(), made.status);
            result = 2;
            break;
        }
        std::vector<Range> ranges = {kAfter};
        if (in.sound == Sound::Ends)
            ranges.assign(std::begin(kAroundTheEnd), std::end(kAroundTheEnd));
        for (const Range& range : ranges) {
            const std::string out = dir + "/out.3gp";
            std::vector<std::string> job = {"./qmkcli", "-batch", "-j", "defaults/3gppr6_singlerate.xml",
                                            "-i", in.path, "-o", out, "-st", std::to_string(range.from),
                                            "-et", std::to_string(range.to)};
            remove(out.c_str());
            const Run cut = spawn(job);
            const double video = trackSeconds(out, 'v'), sound = trackSeconds(out, 'a');
            printf("%-22s %7.1f MB  -st %2d -et %2d: exit %d, peak resident %7.1f MB, %6.2f s; video %.3f s, sound "
                   "%.3f s\n",
                   in.name.c_str(), bytes / 1e6, range.from, range.to, cut.status, cut.peakKb / 1024.0, cut.seconds,
                   video, sound);
            fflush(stdout);
            const double length = range.to - range.from;
            const double wantSound =
                in.sound == Sound::Ends ? std::clamp(kSoundEnd - range.from, 0.0, length) : length;
            const bool lengthsRight =
                std::fabs(video - length) <= kLengthTolerance &&
                (wantSound == 0 ? sound == 0 : std::fabs(sound - wantSound) <= kLengthTolerance);
            if (boundMb > 0 && (cut.status != 0 || cut.peakKb > boundMb * 1024 || !lengthsRight)) {
                printf("  over the bound of %ld MB, failed, or not %.1f s of video and %.1f s of sound\n", boundMb,
                       length, wantSound);
                result = 1;
            }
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
