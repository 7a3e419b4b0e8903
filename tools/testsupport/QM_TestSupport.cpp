/*
 * Carries out the file, folder and shell work that the tests lean on. Failures come back as values
 * rather than exceptions raised here: an empty path, string or set, false, or an exit code of -1.
 * A caller therefore has to look at the result, since an unreadable file and an empty one read the
 * same.
 */
#include "QM_TestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <vector>

namespace qmtest {

TempDir::TempDir(const std::string& prefix)
{
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; with the prefix "qmtest" the pattern is then
    // "/tmp/qmtest_XXXXXX".
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "_XXXXXX";
    // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()))
        path_ = buffer.data();
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code overload reports a failed removal in ec instead of throwing out of the
    // destructor.
    if (!path_.empty())
        std::filesystem::remove_all(path_, ec);
}

CommandResult run(const std::string& command)
{
    CommandResult r;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return r;
    char buffer[4096];
    size_t n;
    // Reading to the end before pclose keeps a command with much output from blocking on a full
    // pipe.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        r.out.append(buffer, n);
    const int status = pclose(pipe);
#if defined(__SANITIZE_ADDRESS__)
    // A sanitizer report of the child would stay in the captured text, and a
    // test that expects the child to fail could take its exit status for the
    // failure it wanted: pass the report on to the test's own error stream,
    // where the sanitizer build fails the test on it.
    const size_t summary = r.out.find("SUMMARY: ");
    if ((summary != std::string::npos && r.out.find("Sanitizer", summary) != std::string::npos) ||
        r.out.find(": runtime error: ") != std::string::npos)
        std::fprintf(stderr, "sanitizer report from: %s\n%s\n", command.c_str(), r.out.c_str());
#endif
    if (status == -1)
        return r;
    // A shell whose child died of signal 11 exits with 139: signalled is set and exitCode is 139.
    // If the shell itself is killed, exitCode stays -1.
    if (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) > 128)) {
        r.signalled = true;
        if (WIFEXITED(status))
            r.exitCode = WEXITSTATUS(status);
    } else if (WIFEXITED(status)) {
        r.exitCode = WEXITSTATUS(status);
    }
    return r;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::set<std::string> namesIn(const std::string& folder)
{
    std::set<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (struct dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

size_t countOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // Stepping on by one character finds overlaps: "aa" is counted twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

bool leftOutCounts(const std::string& line, int* leftOut, int* given)
{
    const size_t at = line.find("left out ");
    // sscanf returns 2 once both numbers are read, whatever follows them, so the wording after
    // them is checked separately.
    return at != std::string::npos && line.find("pictures it was given") != std::string::npos &&
           sscanf(line.c_str() + at, "left out %d of the %d pictures", leftOut, given) == 2;
}

}  // namespace qmtest
