/* Runs the built console program as a child and collects its standard
 * output and exit status; splits what it printed into lines. */
#ifndef QM_CONSOLERUNNER_H
#define QM_CONSOLERUNNER_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "QM_ShellQuote.h"
#include "QM_TestSupport.h"
#include "QN_ExeDirectory.h"

struct ConsoleResult
{
    std::string out;
    int status = -1; /* exit status, or -1 when the child did not exit */
};

inline std::string programDirectory()
{
    char directory[QN_EXE_DIRECTORY_SIZE];
    QN_GetExeDirectory(directory, sizeof(directory));
    return directory;
}

inline std::string consoleProgram() { return programDirectory() + "qmkcli"; }

using qm_test::shellQuoted;

/* argv[0] is the program's full path; standard error is discarded. */
inline ConsoleResult runConsole(const std::vector<std::string>& arguments)
{
    std::string command = shellQuoted(consoleProgram());
    for (const std::string& a : arguments)
        command += " " + shellQuoted(a);
    command += " 2>/dev/null";
    const qmtest::CommandResult r = qmtest::run(command);
    ConsoleResult result;
    result.out = r.out;
    /* The status of a normal exit, above 128 too (the program exits with
     * 246); -1 when the child was killed. */
    result.status = r.exitCode;
    return result;
}

/* The text's lines, without their line ends. */
inline std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

/* A line of the text begins with start. */
inline bool hasLineStartingWith(const std::string& text, const std::string& start)
{
    for (const std::string& line : linesOf(text))
        if (line.compare(0, start.size(), start) == 0)
            return true;
    return false;
}

/* The seconds a file holds of its first stream of a kind ("video" or
 * "audio"), by ffprobe; -1 for none. */
inline double durationOf(const std::string& path, const std::string& kind)
{
    const qmtest::CommandResult r =
        qmtest::run("ffprobe -v error -select_streams " + std::string(kind == "video" ? "v" : "a") +
                    " -show_entries stream=duration -of csv=p=0 " + shellQuoted(path));
    const std::vector<std::string> lines = linesOf(r.out);
    return lines.empty() ? -1 : atof(lines.front().c_str());
}

/* Where the run says the input's stream of a kind ended early: -1 when it
 * does not say, -2 when it says so more than once. */
inline double toldEnd(const std::string& out, const std::string& kind)
{
    const std::string told = "The input's " + kind + " ended early, at ";
    const size_t at = out.find(told);
    if (at == std::string::npos)
        return -1;
    if (out.find(told, at + 1) != std::string::npos)
        return -2;
    return atof(out.c_str() + at + told.size());
}

/* Runs ffmpeg, quiet and overwriting, with the arguments given; a failure
 * fails the test with ffmpeg's own message. */
inline void ffmpeg(const std::string& arguments)
{
    const qmtest::CommandResult r = qmtest::run("ffmpeg -nostdin -v error -y " + arguments + " 2>&1");
    ASSERT_EQ(0, r.exitCode) << arguments << "\n" << r.out;
}

/* A per-test folder, removed at the end. */
class ConsoleTempFolder
{
public:
    ConsoleTempFolder()
    {
        if (m_dir.path().empty())
            ADD_FAILURE() << "could not create a temporary folder";
    }
    std::string write(const std::string& name, const std::string& text) const
    {
        const std::string path = m_dir.file(name);
        qmtest::writeFile(path, text);
        return path;
    }

private:
    qmtest::TempDir m_dir{ "qmkcli" };
};

#endif /* QM_CONSOLERUNNER_H */
