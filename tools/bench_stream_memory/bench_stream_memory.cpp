/* Peak resident memory of reading a DVD-like program stream whose first
 * sound is taken and the others are left aside: 1, 3 and 6 sound streams
 * (AC-3 5.1, MPEG audio layer 2 and DVD LPCM, twice over), each file 1 and
 * 20 minutes long (--minutes), read whole and cut in its middle quarter
 * (from 3/8 to 5/8 of its length: 5 minutes of the 20). The reading is
 * srcdump's: the importer, its graph and decoders, the pictures and the
 * sound taken written to /dev/null; the encoders of a job, whose memory
 * does not depend on the input's streams, are left out, which keeps a
 * 20-minute file to a minute or two. ffmpeg makes the files in a folder of
 * their own under TMPDIR that goes at the end: a minute of moving MPEG-2
 * pictures (720x576, 25 a second) and the six sounds coded once, repeated
 * without coding again for the longer file, and each file holding the
 * first 1, 3 or 6 of the sounds. Run from the build's bin folder.
 *
 *   bench_stream_memory [--minutes M]... [--bound-megabytes B]
 *                       [--spread-megabytes S] [--keep]
 *
 * With a bound, the exit status is 1 when any reading peaks above it or
 * fails: streams left aside cost nothing, so every row stays near the
 * single stream's minute. With a spread, it is 1 when the readings of one
 * kind (whole, cut) peak more than S MB apart, whatever the number of
 * sounds and the length: the rows are flat. */
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include "QM_PeakRun.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using qmbench::fileBytes;
using qmbench::spawn;
using Run = qmbench::PeakRun;


bool make(const std::vector<std::string>& argv, const std::string& path)
{
    const Run made = spawn(argv);
    if (made.status != 0 || fileBytes(path) <= 0) {
        fprintf(stderr, "ffmpeg could not make %s (exit %d)\n", path.c_str(), made.status);
        return false;
    }
    return true;
}

constexpr int kSoundCounts[] = {1, 3, 6};

} // namespace

int main(int argc, char** argv)
{
    std::vector<int> minutes;
    long boundMb = 0;
    double spreadMb = 0;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--minutes") && i + 1 < argc && atoi(argv[i + 1]) > 0)
            minutes.push_back(atoi(argv[++i]));
        else if (!strcmp(argv[i], "--bound-megabytes") && i + 1 < argc)
            boundMb = atol(argv[++i]);
        else if (!strcmp(argv[i], "--spread-megabytes") && i + 1 < argc && atof(argv[i + 1]) > 0)
            spreadMb = atof(argv[++i]);
        else if (!strcmp(argv[i], "--keep"))
            keep = true;
        else {
            fprintf(stderr, "usage: %s [--minutes M]... [--bound-megabytes B] [--spread-megabytes S] [--keep]\n",
                    argv[0]);
            return 2;
        }
    }
    if (minutes.empty())
        minutes = {1, 20};
    if (access("./srcdump", X_OK) != 0) {
        fprintf(stderr, "run from the build's bin folder: ./srcdump is not here\n");
        return 2;
    }
    const char* tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_stream_memory.XXXXXX";
    if (!mkdtemp(dir.data())) {
        perror("mkdtemp");
        return 2;
    }
    std::vector<std::string> made;
    /* A minute of pictures and six sounds of their own tones. */
    const std::string minute = dir + "/minute.vob";
    std::vector<std::string> makeMinute = {"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                           "testsrc2=s=720x576:r=25:d=60"};
    for (int k = 0; k < 6; ++k)
        makeMinute.insert(makeMinute.end(), {"-f", "lavfi", "-i",
                                             "sine=f=" + std::to_string(330 + 110 * k) + ":sample_rate=48000:d=60"});
    for (int k = 0; k <= 6; ++k)
        makeMinute.insert(makeMinute.end(), {"-map", std::to_string(k)});
    makeMinute.insert(makeMinute.end(), {"-c:v", "mpeg2video", "-b:v", "5M", "-g", "12", "-c:a:0", "ac3", "-ac:a:0",
                                         "6", "-c:a:1", "mp2", "-c:a:2", "pcm_dvd", "-c:a:3", "ac3", "-c:a:4", "mp2",
                                         "-c:a:5", "pcm_dvd", "-f", "dvd", minute});
    int result = make(makeMinute, minute) ? 0 : 2;
    /* By kind (whole, cut): the lowest and the highest peak, MB. */
    double lowest[2] = {1e30, 1e30}, highest[2] = {0, 0};
    made.push_back(minute);
    printf("%-8s %-7s %-9s %9s %8s %s\n", "length", "sounds", "reading", "file MB", "seconds", "peak resident MB");
    for (const int m : minutes) {
        if (result == 2)
            break;
        /* The minute repeated: the muxer keeps the times running on. */
        const std::string whole = dir + "/whole_" + std::to_string(m) + ".vob";
        if (!make({"ffmpeg", "-v", "error", "-nostdin", "-y", "-stream_loop", std::to_string(m - 1), "-i", minute,
                   "-map", "0:v", "-map", "0:a", "-c", "copy", "-f", "dvd", whole},
                  whole)) {
            result = 2;
            break;
        }
        made.push_back(whole);
        for (const int sounds : kSoundCounts) {
            const std::string path = dir + "/" + std::to_string(m) + "min_" + std::to_string(sounds) + ".vob";
            std::vector<std::string> select = {"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", whole, "-map", "0:v"};
            for (int k = 0; k < sounds; ++k)
                select.insert(select.end(), {"-map", "0:a:" + std::to_string(k)});
            select.insert(select.end(), {"-c", "copy", "-f", "dvd", path});
            if (!make(select, path)) {
                result = 2;
                break;
            }
            made.push_back(path);
            const double seconds = 60.0 * m;
            char from[32], to[32];
            snprintf(from, sizeof from, "%.3f", seconds * 3 / 8);
            snprintf(to, sizeof to, "%.3f", seconds * 5 / 8);
            const std::vector<std::string> read = {"./srcdump", "-i", path, "--ov", "/dev/null", "--oa", "/dev/null"};
            std::vector<std::string> cut = read;
            cut.insert(cut.end(), {"--start", from, "--stop", to});
            for (const bool isCut : {false, true}) {
                const Run r = spawn(isCut ? cut : read);
                printf("%3d min  %-7d %-9s %9.1f %8.1f %8.1f%s\n", m, sounds, isCut ? "cut" : "whole",
                       fileBytes(path) / 1e6, r.seconds, r.peakKb / 1024.0,
                       r.status != 0 ? "  (failed)" : "");
                fflush(stdout);
                if (r.status != 0 || (boundMb > 0 && r.peakKb > boundMb * 1024))
                    result = std::max(result, 1);
                lowest[isCut] = std::min(lowest[isCut], r.peakKb / 1024.0);
                highest[isCut] = std::max(highest[isCut], r.peakKb / 1024.0);
            }
            if (!keep)
                remove(path.c_str());
        }
        if (!keep)
            remove(whole.c_str());
    }
    if (boundMb > 0 && result == 1)
        printf("a reading failed or peaked above the bound of %ld MB\n", boundMb);
    for (const bool isCut : {false, true})
        if (spreadMb > 0 && result != 2 && highest[isCut] - lowest[isCut] > spreadMb) {
            printf("the %s readings peak %.1f MB apart, more than %.1f MB\n", isCut ? "cut" : "whole",
                   highest[isCut] - lowest[isCut], spreadMb);
            result = std::max(result, 1);
        }
    if (keep) {
        printf("files kept in %s\n", dir.c_str());
    } else {
        for (const std::string& f : made)
            remove(f.c_str());
        rmdir(dir.c_str());
    }
    return result;
}
