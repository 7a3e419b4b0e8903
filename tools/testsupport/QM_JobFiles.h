// Job files for whole-job tests made from the shipped defaults.
#pragma once

#include <gtest/gtest.h>

#include "QM_TestSupport.h"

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

}  // namespace qmtest
