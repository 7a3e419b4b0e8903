/* Processor time of the console program reading a job of many audiences:
 * the default job (defaults/3gppr5.xml beside this program) with 1, 8 000
 * and 32 000 audiences of a line each at rates given out of order, nothing
 * to encode, read by "qmkcli -j JOB -info" (the qmkcli beside this
 * program). Each job is read five times; the least processor time (user
 * and system, the child's own) counts. Prints each figure, the cost of an
 * audience and the growth from 8 000 to 32 000 audiences, the program's
 * start taken off (which the load makes noisy) and of whole runs, as the
 * suite's test measures it (at most 4 times when the reading grows with
 * the audiences, the test's bound 8). The 32 000 audiences are to be read
 * within two seconds of processor time on an idle machine: the exit status
 * is 0 within it, 1 over it, 2 when a job could not be read.
 * Usage: bench_job_reading [QMKCLI]  (QMKCLI: the program to time) */
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr double kTargetSeconds = 2.0;
constexpr int kRuns = 5;

std::string ownDirectory()
{
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0)
        return "./";
    std::string text(path, static_cast<size_t>(n));
    return text.substr(0, text.rfind('/') + 1);
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

/* The default job with count audiences in place of its own; empty when it
 * has no audiences element. */
std::string audiencesJob(const std::string& original, int count)
{
    const size_t open = original.find("<audiences>");
    const size_t close = original.find("</audiences>");
    if (open == std::string::npos || close == std::string::npos)
        return std::string();
    std::string lines;
    for (int i = 0; i < count; ++i)
        lines += "<audience><audienceName>a" + std::to_string(i) + "</audienceName><audienceAvgBitRate>" +
                 std::to_string((i * 7919) % 97 * 1000) + "</audienceAvgBitRate></audience>\n";
    std::string text = original.substr(0, open) + "<audiences>\n" + lines + original.substr(close);
    text = replaced(text, "<encodeVideo>true</encodeVideo>", "<encodeVideo>false</encodeVideo>");
    return replaced(text, "<encodeAudio>true</encodeAudio>", "<encodeAudio>false</encodeAudio>");
}

/* Processor seconds of one "PROGRAM -j JOB -info", its output discarded;
 * negative when it did not exit with 0. */
double processorSeconds(const std::string& program, const std::string& job)
{
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0)
            _exit(127);
        dup2(null, 1);
        dup2(null, 2);
        execl(program.c_str(), program.c_str(), "-j", job.c_str(), "-info", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string here = ownDirectory();
    const std::string program = argc > 1 ? argv[1] : here + "qmkcli";
    const std::string original = readFile(here + "defaults/3gppr5.xml");
    if (original.empty()) {
        fprintf(stderr, "bench_job_reading: no default job at %sdefaults/3gppr5.xml\n", here.c_str());
        return 2;
    }
    char folder[] = "/tmp/bench_job_readingXXXXXX";
    if (!mkdtemp(folder)) {
        perror("bench_job_reading: temporary folder");
        return 2;
    }
    const int counts[] = { 1, 8000, 32000 };
    double least[3];
    bool ok = true;
    for (int k = 0; k < 3 && ok; ++k) {
        const std::string job = std::string(folder) + "/audiences" + std::to_string(counts[k]) + ".xml";
        const std::string text = audiencesJob(original, counts[k]);
        ok = !text.empty() && writeFile(job, text);
        least[k] = 1e9;
        for (int run = 0; run < kRuns && ok; ++run) {
            const double seconds = processorSeconds(program, job);
            ok = seconds >= 0;
            least[k] = std::min(least[k], seconds);
        }
        if (!ok)
            fprintf(stderr, "bench_job_reading: %s could not read %s\n", program.c_str(), job.c_str());
        unlink(job.c_str());
    }
    rmdir(folder);
    if (!ok)
        return 2;
    for (int k = 0; k < 3; ++k)
        printf("%6d audiences: %.3f s of processor time (least of %d runs)\n", counts[k], least[k], kRuns);
    const double perAudience = (least[2] - least[0]) / (counts[2] - counts[0]);
    const double growth = (least[2] - least[0]) / std::max(least[1] - least[0], 1e-6);
    printf("per audience: %.1f us; from 8000 to 32000 audiences: %.1f times the time (linear: 4)\n", perAudience * 1e6,
           growth);
    printf("whole runs, the start included: from 8000 to 32000 audiences %.1f times the time (the test's bound: 8)\n",
           least[2] / std::max(least[1], 1e-6));
    const bool within = least[2] <= kTargetSeconds;
    printf("32000 audiences within %.1f s: %s\n", kTargetSeconds, within ? "yes" : "no");
    return within ? 0 : 1;
}
