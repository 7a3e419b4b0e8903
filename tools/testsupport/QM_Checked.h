// Child commands a test needs to succeed: a failure is a test failure that
// shows the command and what it wrote.
#pragma once

#include <gtest/gtest.h>

#include "QM_TestSupport.h"

#include <string>

namespace qmtest {

// Runs the command; out, when given, gets what it wrote, errors included.
// true when it succeeded.
inline bool sh(const std::string& command, std::string* out = nullptr)
{
    const CommandResult r = run(command + " 2>&1");
    EXPECT_EQ(0, r.exitCode) << command << "\n" << r.out;
    if (out)
        *out = r.out;
    return r.exitCode == 0;
}

}  // namespace qmtest
