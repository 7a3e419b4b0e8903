// The libraries' log lines reach the system's log at their level, in the
// category "ffmpeg", and never the console's error stream.
#include "AV_Log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

namespace {

struct Logged
{
    std::string log;
    std::string errors;
};

// What one library line at the level leaves in the log (this program logs
// to its standard output) and on the standard error.
Logged logAt(int level, const char* text)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    av_log(nullptr, level, "%s %d\n", text, level);
    std::fflush(stdout);
    std::fflush(stderr);
    Logged out;
    out.log = testing::internal::GetCapturedStdout();
    out.errors = testing::internal::GetCapturedStderr();
    return out;
}

} // namespace

TEST(LibraryLog, EachLevelGoesToTheSystemLogUnderItsOwnCategory)
{
    AV_RouteLibraryLog();
    AV_RouteLibraryLog();  // a second call changes nothing
    const struct
    {
        int level;
        const char* tag;  // empty: the line is not logged
    } rows[] = {
        {AV_LOG_FATAL, "[error:ffmpeg] "},
        {AV_LOG_ERROR, "[error:ffmpeg] "},
        {AV_LOG_WARNING, "[warning:ffmpeg] "},
        {AV_LOG_INFO, "[info:ffmpeg] "},
        {AV_LOG_DEBUG, ""},
        {AV_LOG_TRACE, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.level);
        const Logged out = logAt(row.level, "moov atom not found");
        const std::string message = "moov atom not found " + std::to_string(row.level);
        EXPECT_EQ("", out.errors);
        if (*row.tag) {
            EXPECT_NE(std::string::npos, out.log.find(row.tag + message + "\n")) << out.log;
            // One line, its line break not doubled.
            EXPECT_EQ(std::string::npos, out.log.find(message + "\n\n")) << out.log;
        } else {
            EXPECT_EQ(std::string::npos, out.log.find(message)) << out.log;
        }
    }
}

TEST(LibraryLog, LinesOfAnEmptyTextAreDropped)
{
    AV_RouteLibraryLog();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    av_log(nullptr, AV_LOG_ERROR, "\n");
    std::fflush(stdout);
    std::fflush(stderr);
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
}
