/* The starter's own failures: a copy of the starter where the program it
 * starts is missing, cannot be run, is no program, or where its folder's
 * name is too long to find. The batch window reads only lines marked for
 * it, so in batch mode every line the starter writes carries the mark; run
 * plainly the lines stay as they are. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <sstream>
#include <string>
#include <vector>

#include "QM_TestSupport.h"

namespace {

/* The starter as built, beside the test programs. */
const char kStarter[] = "./qmkcli";
const char kRunner[] = "qmkcli_runner/qmkcli";

bool copyFile(int fromDir, const char* from, int toDir, const char* to, mode_t mode)
{
    const int in = openat(fromDir, from, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    const int out = openat(toDir, to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    bool ok = out >= 0;
    char buffer[65536];
    for (ssize_t n; ok && (n = read(in, buffer, sizeof buffer)) > 0;)
        ok = write(out, buffer, static_cast<size_t>(n)) == n;
    close(in);
    if (out >= 0)
        ok = close(out) == 0 && ok;
    return ok;
}

struct Started
{
    std::string out;
    int exitCode = -1;
};

/* Runs the starter copy named file in the folder dir (an open folder, as
 * a name too long for the system cannot be given) with the arguments. */
Started runIn(int dir, const std::string& file, const std::vector<std::string>& arguments)
{
    Started s;
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return s;
    std::vector<std::string> words = {file};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    const std::string path = "./" + file;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeEnds[1], STDOUT_FILENO);
        dup2(pipeEnds[1], STDERR_FILENO);
        if (fchdir(dir) == 0)
            execv(path.c_str(), argv.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    char buffer[4096];
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        s.out.append(buffer, static_cast<size_t>(n));
    close(pipeEnds[0]);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        s.exitCode = WEXITSTATUS(status);
    return s;
}

struct Failure
{
    const char* name;
    /* What is beside the starter's copy in its folder. */
    enum { kNoRunner, kRunnerNotExecutable, kRunnerNoProgram, kFolderTooLong } setup;
    /* The line after "Error: ", with FOLDER for the copy's folder. */
    const char* line;
};

void PrintTo(const Failure& f, std::ostream* os)
{
    *os << f.name;
}

class StarterFailure : public testing::TestWithParam<Failure>
{
};

TEST_P(StarterFailure, IsABatchLineInBatchModeAndPlainOtherwise)
{
    const Failure& f = GetParam();
    qmtest::TempDir top("qm_starter");
    ASSERT_FALSE(top.path().empty());
    int dir = open(top.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    std::string folder = top.path();
    if (f.setup == Failure::kFolderTooLong) {
        /* A chain of folders whose full name is longer than the system
         * takes; each is opened from the one before. */
        const std::string part(200, 'd');
        while (folder.size() <= PATH_MAX) {
            ASSERT_EQ(0, mkdirat(dir, part.c_str(), 0700));
            const int inner = openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            close(dir);
            ASSERT_GE(inner, 0);
            dir = inner;
            folder += "/" + part;
        }
    }
    ASSERT_TRUE(copyFile(AT_FDCWD, kStarter, dir, "qmkcli", 0755));
    if (f.setup == Failure::kRunnerNotExecutable || f.setup == Failure::kRunnerNoProgram) {
        ASSERT_EQ(0, mkdirat(dir, "qmkcli_runner", 0700));
        if (f.setup == Failure::kRunnerNotExecutable) {
            ASSERT_TRUE(copyFile(AT_FDCWD, kRunner, dir, kRunner, 0644));
        } else {
            const int bytes = openat(dir, kRunner, O_WRONLY | O_CREAT | O_CLOEXEC, 0755);
            ASSERT_GE(bytes, 0);
            ASSERT_EQ(4, write(bytes, "\x7f" "ELX", 4));
            close(bytes);
        }
    }
    std::string line = f.line;
    const size_t at = line.find("FOLDER");
    if (at != std::string::npos)
        line.replace(at, 6, folder);

    struct Mode
    {
        const char* name;
        std::vector<std::string> arguments;
        const char* prefix;
    };
    const Mode modes[] = {
        {"plain", {"-j", "job.xml", "-i", "in.mp4", "-o", "out.mp4"}, ""},
        {"batch", {"-batch", "-j", "job.xml", "-i", "in.mp4", "-o", "out.mp4"}, "[batch]error="},
        {"batch last", {"-j", "job.xml", "-i", "in.mp4", "-o", "out.mp4", "-batch"}, "[batch]error="},
        {"no other word", {"-batch"}, "[batch]error="},
    };
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        const Started s = runIn(dir, "qmkcli", m.arguments);
        EXPECT_EQ(1, s.exitCode) << s.out;
        EXPECT_EQ(std::string(m.prefix) + "Error: " + line + "\n", s.out);
    }
    close(dir);
    if (f.setup == Failure::kFolderTooLong)
        qmtest::run("rm -rf '" + top.path() + "'");
}

INSTANTIATE_TEST_SUITE_P(
    Starter, StarterFailure,
    testing::Values(
        Failure{"NoProgram", Failure::kNoRunner,
                "FOLDER/qmkcli_runner/qmkcli cannot be started (No such file or directory)."},
        Failure{"ProgramNotExecutable", Failure::kRunnerNotExecutable,
                "FOLDER/qmkcli_runner/qmkcli cannot be started (Permission denied)."},
        Failure{"NoProgramFile", Failure::kRunnerNoProgram,
                "FOLDER/qmkcli_runner/qmkcli cannot be started (Exec format error)."},
        Failure{"FolderNameTooLong", Failure::kFolderTooLong, "The program's folder cannot be found."}),
    [](const testing::TestParamInfo<Failure>& info) { return std::string(info.param.name); });

/* The starter that finds its program passes every word on: its lines are
 * the program's own (here the usage's first line). */
TEST(Starter, StartsTheProgramWithEveryWord)
{
    const qmtest::CommandResult r = qmtest::run(std::string(kStarter) + " -batch -x 2>&1");
    EXPECT_EQ(std::string::npos, r.out.find("cannot be started")) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("folder cannot be found")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("-x")) << r.out;
}

} // namespace
