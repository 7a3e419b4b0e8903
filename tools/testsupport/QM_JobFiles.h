// Job files for whole-job tests made from the shipped defaults, and runs of
// the console program on them.
#pragma once

#include <gtest/gtest.h>

#include "QM_TestSupport.h"

#include <chrono>
#include <cstring>
#include <string>

namespace qmtest {

// The shipped job file with DTX off, written to path; returns path.
// (ffmpeg's AMR decoder drops SID and NO_DATA frames, which would move its
// time line.)
inline std::string jobWithoutDtx(const std::string& shipped, const std::string& path)
{
    std::string text = readFile(shipped);
    const size_t at = text.find("<useDTX>true</useDTX>");
    EXPECT_NE(std::string::npos, at);
    if (at != std::string::npos)
        text.replace(at, strlen("<useDTX>true</useDTX>"), "<useDTX>false</useDTX>");
    EXPECT_TRUE(writeFile(path, text));
    return path;
}

// A run of the console program and how long it took (s).
struct JobRun {
    CommandResult result;
    double seconds = 0;
};

// A shipped job (its name in defaults/) on the input in batch mode, from the
// program's folder; more goes on the command line (a cut's -st and -et).
// A run still going after bound seconds is killed: it shows as signalled.
inline JobRun runShippedJob(const std::string& job, const std::string& input, const std::string& output,
                            double bound, const std::string& more = "")
{
    JobRun r;
    const auto start = std::chrono::steady_clock::now();
    r.result = run("timeout -s KILL " + std::to_string(bound) + " ./qmkcli -j 'defaults/" + job + ".xml' -i '" +
                   input + "' -o '" + output + "' -batch " + more + " 2>&1");
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
}

}  // namespace qmtest
