// kvenc_compare: makes the natural test clip (a panned photograph with
// grain), encodes it with kvenc (CAVLC; CABAC; CABAC with three references
// and speed 0) at one slice and at N = min(8, processors) slices, and with
// x264 (baseline, same rate and buffer) at one thread and at N, in the same
// run. Every output is decoded by ffmpeg (250 pictures, else
// the row fails) and measured against the clip. Prints one row per run, then
// for every kvenc row the kvenc / x264 ratios of speed and PSNR-Y at its
// thread count.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kPictures = 250;
constexpr double kFps = 25.0;

std::string programFolder() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = '\0';
    std::string s(path);
    return s.substr(0, s.rfind('/'));
}

int shell(const std::string& command, std::string* out = nullptr) {
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    char buffer[4096];
    std::string text;
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) text.append(buffer, n);
    const int status = pclose(p);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ensurePackage(const char* name) {
    std::string status;
    shell(std::string("dpkg-query -W -f='${db:Status-Status}' ") + name + " 2>/dev/null", &status);
    if (status == "installed") return true;
    std::fprintf(stderr, "kvenc_compare: installing %s\n", name);
    return shell(std::string("apt-get install -y ") + name + " >/dev/null 2>&1") == 0;
}

long fileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

struct Row {
    std::string encoder;
    int threads = 0;
    double fps = 0, psnrY = 0, psnrAvg = 0, kbps = 0;
    bool ok = false;
    std::string problem;
};

Row measure(const std::string& encoder, int threads, const std::string& command, const std::string& output,
            const std::string& clip, const std::string& dir) {
    Row row;
    row.encoder = encoder;
    row.threads = threads;
    double best = 1e30;
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        std::string log;
        if (shell(command + " 2>&1", &log) != 0) {
            row.problem = "encoder failed: " + log.substr(0, 200);
            return row;
        }
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    row.fps = kPictures / best;
    const std::string decoded = dir + "/decoded.yuv";
    std::string log;
    if (shell("ffmpeg -v error -y -f h264 -i " + output + " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p " +
                  decoded + " 2>&1",
              &log) != 0) {
        row.problem = "ffmpeg cannot decode: " + log.substr(0, 200);
        return row;
    }
    const long pictures = fileSize(decoded) / (352 * 288 * 3 / 2);
    if (pictures != kPictures) {
        row.problem = "decoded " + std::to_string(pictures) + " pictures";
        return row;
    }
    shell("ffmpeg -hide_banner -f rawvideo -pix_fmt yuv420p -s 352x288 -i " + decoded +
              " -f rawvideo -pix_fmt yuv420p -s 352x288 -i " + clip + " -lavfi psnr -f null - 2>&1",
          &log);
    const size_t y = log.find("PSNR y:"), avg = log.find("average:");
    if (y == std::string::npos || avg == std::string::npos) {
        row.problem = "no PSNR";
        return row;
    }
    row.psnrY = std::atof(log.c_str() + y + 7);
    row.psnrAvg = std::atof(log.c_str() + avg + 8);
    row.kbps = fileSize(output) * 8.0 / (kPictures / kFps) / 1000.0;
    row.ok = true;
    return row;
}

}  // namespace

int main() {
    if (!ensurePackage("x264") || !ensurePackage("mate-backgrounds")) {
        std::fprintf(stderr, "kvenc_compare: x264 and mate-backgrounds are needed (apt-get install them)\n");
        return 2;
    }
    char pattern[] = "/tmp/kvenc_compare_XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) return 2;
    const std::string dir = made;
    const std::string clip = dir + "/clip.yuv";
    if (shell("ffmpeg -v error -y -loop 1 -framerate 25 -i /usr/share/backgrounds/mate/nature/Dune.jpg -vf "
              "\"scale=704:-2,crop=352:288:'t*32':'t*12',noise=alls=4:allf=t,format=yuv420p\" -frames:v 250 "
              "-f rawvideo " + clip + " 2>&1") != 0) {
        std::fprintf(stderr, "kvenc_compare: cannot make the clip\n");
        return 2;
    }
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    const int n = static_cast<int>(std::min(8u, processors));
    const std::string kvenc = programFolder() + "/kvenc";
    // kvenc with CAVLC, with CABAC, and with CABAC, three references and the
    // slowest search, each beside x264 at the same thread count.
    const char* variants[][2] = {{"kvenc", ""},
                                 {"kvenc --cabac", " --cabac"},
                                 {"kvenc --cabac --refs 3 --speed 0", " --cabac --refs 3 --speed 0"}};
    std::vector<Row> rows;
    for (int threads : {1, n}) {
        const std::string x = dir + "/x" + std::to_string(threads) + ".264";
        rows.push_back(measure("x264", threads,
                               "x264 --quiet --preset veryfast --profile baseline --bitrate 384 --vbv-maxrate 384 "
                               "--vbv-bufsize 768 --keyint 250 --input-res 352x288 --fps 25 --threads " +
                                   std::to_string(threads) + " -o " + x + " " + clip,
                               x, clip, dir));
        for (const auto& v : variants) {
            const std::string out = dir + "/k" + std::to_string(threads) + ".264";
            rows.push_back(measure(v[0], threads,
                                   kvenc + " --size 352x288 --fps 25 --rc 3 --bitrate 384000 --vbv 768000" + v[1] +
                                       " --slices " + std::to_string(threads) + " -i " + clip + " -o " + out,
                                   out, clip, dir));
        }
        if (threads == n && n == 1) break;
    }
    std::printf("%-32s %7s %8s %8s %9s %8s\n", "coder", "threads", "fps", "PSNR-Y", "PSNR-avg", "kbit/s");
    bool allOk = true;
    for (const Row& r : rows) {
        if (!r.ok) {
            std::printf("%-32s %7d FAILED: %s\n", r.encoder.c_str(), r.threads, r.problem.c_str());
            allOk = false;
            continue;
        }
        std::printf("%-32s %7d %8.1f %8.2f %9.2f %8.1f\n", r.encoder.c_str(), r.threads, r.fps, r.psnrY, r.psnrAvg,
                    r.kbps);
    }
    const Row* x264 = nullptr;
    for (const Row& r : rows) {
        if (r.encoder == "x264") {
            x264 = &r;
            continue;
        }
        if (!r.ok || !x264 || !x264->ok) continue;
        std::printf("threads %d: %s / x264 fps %.2f, PSNR-Y %.3f\n", r.threads, r.encoder.c_str(), r.fps / x264->fps,
                    r.psnrY / x264->psnrY);
    }
    shell("rm -rf " + dir);
    return allOk ? 0 : 1;
}
