// Logger and assertions. In-process cases log through the test configuration
// (every level to one file, no date); cases that need their own configuration,
// a module folder or the exit switch run the probe.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "OS_Log.h"
#include "ProbeRunner.h"

namespace {

using os_test::ProbeFolder;
using os_test::readFile;

// Several test processes share the log file: each looks only for its own marker.
std::string uniqueMarker()
{
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    return std::string("<") + info->name() + "-" + std::to_string(getpid()) + ">";
}

std::vector<std::string> loggedLinesWith(const std::string &marker)
{
    std::istringstream text(readFile(OS_CORE_LOG_FILE));
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(text, line)) {
        if (line.find(marker) != std::string::npos)
            lines.push_back(line);
    }
    return lines;
}

TEST(OsLog, EveryLevelWritesItsLine)
{
    const std::string m = uniqueMarker();
    OS_LogError("mp4err", "general/mp4/src/MP4Atom.cpp", 12, "MP4 failure: err=%d %s", 131073, m.c_str());
    OS_LogWarning(nullptr, "a.c", 1, "warn %s", m.c_str());
    OS_LogInfo("cat", nullptr, 0, "info %s", m.c_str());
    OS_LogTrace("", "t.c", 7, "trace %s", m.c_str());
    const std::vector<std::string> expected = {
        "general/mp4/src/MP4Atom.cpp(12) : [error:mp4err] MP4 failure: err=131073 " + m,
        "a.c(1) : [warning:?] warn " + m,
        "?(0) : [info:cat] info " + m,
        "t.c(7) : [trace:] trace " + m,
    };
    EXPECT_EQ(loggedLinesWith(m), expected);
}

TEST(OsLog, TrailingLineBreaksCollapseIntoOneAndLongMessagesAreCut)
{
    const std::string m = uniqueMarker();
    OS_LogInfo(nullptr, "f.c", 3, "%s ends\r\n\r\n", m.c_str());
    const std::string longText(6000, 'x');
    OS_LogInfo(nullptr, "f.c", 4, "%s %s", m.c_str(), longText.c_str());

    const std::string all = readFile(OS_CORE_LOG_FILE);
    EXPECT_NE(all.find("f.c(3) : [info:?] " + m + " ends\n"), std::string::npos);
    EXPECT_EQ(all.find(m + " ends\r"), std::string::npos);
    const std::vector<std::string> lines = loggedLinesWith(m);
    ASSERT_EQ(lines.size(), 2u);
    // Header and message stop at 4031 bytes; the newline follows.
    EXPECT_EQ(lines[1].size(), 4031u);
    EXPECT_EQ(lines[1].substr(0, 18), "f.c(4) : [info:?] ");
}

TEST(OsLog, AssertLogsAtErrorLevelAndReturns)
{
    const std::string m = uniqueMarker();
    const std::string expression = "x > 0 " + m;
    EXPECT_EQ(OS_Assert("src/a.c", 9, expression.c_str()), 0);
    EXPECT_EQ(OS_AssertMessage("src/b.c", 10, expression.c_str(), "detail"), 0);
    const std::vector<std::string> expected = {
        "src/a.c(9) : [error:assert] Assert: " + expression,
        "src/b.c(10) : [error:assert] Assert: " + expression + " (detail)",
    };
    EXPECT_EQ(loggedLinesWith(m), expected);
}

TEST(OsLog, ThreadsLoggingTogetherWriteWholeLines)
{
    const std::string m = uniqueMarker();
    constexpr int kThreads = 8;
    constexpr int kLines = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&m, t] {
            for (int i = 0; i < kLines; ++i)
                OS_LogInfo("mt", "mt.c", t, "%s %d %d", m.c_str(), t, i);
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    const std::vector<std::string> lines = loggedLinesWith(m);
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    std::vector<int> next(kThreads, 0);
    static const std::regex whole(R"(mt\.c\((\d)\) : \[info:mt\] <[^>]+> (\d) (\d+))");
    for (const std::string &line : lines) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, whole)) << line;
        const int t = std::stoi(match[1]);
        ASSERT_EQ(std::stoi(match[2]), t);
        // Each thread's lines arrive complete and in its own order.
        EXPECT_EQ(std::stoi(match[3]), next[t]++) << line;
    }
}

TEST(OsLogProbe, WarningLineIsExactOnStandardOutput)
{
    ProbeFolder folder;
    auto config = folder.writeFile("only.cfg", "log.output=stdout\nlog.fulldate=false\n");
    auto result = folder.run({"winsock"}, {{"MPEG4_CONFIG", config.string()}});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, "x/OS_Socket.c(427) : [warning:?] Failed to start winsock 2.0: 5\n");
    EXPECT_EQ(result.err, "");
}

TEST(OsLogProbe, WithoutConfigurationLinesGoToTheTraceFolderBesideTheModule)
{
    ProbeFolder folder;
    std::filesystem::create_directory(folder.path() / "trace");
    auto result = folder.run({"winsock"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, "");
    const std::string text = readFile(folder.path() / "trace" / "trace.txt");
    // ctime's 24 characters: weekday, month, day, time, year.
    static const std::regex line(
        R"(x/OS_Socket\.c\(427\) : \[warning:\?\] Failed to start winsock 2\.0: 5 \()"
        R"(((Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 0-9]\d \d\d:\d\d:\d\d \d{4})\)\n)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(text, match, line)) << text;
    EXPECT_EQ(match[1].length(), 24);
}

TEST(OsLogProbe, WithoutTraceFolderNothingIsWrittenAndNothingFails)
{
    ProbeFolder folder;
    auto result = folder.run({"winsock", "winsock"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "trace"));
    // Only the probe itself: the logger creates no folder and no file.
    int entries = 0;
    for (const auto &entry : std::filesystem::directory_iterator(folder.path()))
        entries += entry.path().filename() != "probe.out" && entry.path().filename() != "probe.err";
    EXPECT_EQ(entries, 1);
}

TEST(OsLogProbe, PrefixesAndShortFileNames)
{
    ProbeFolder folder;
    auto config = folder.writeFile("prefix.cfg",
                                   "log.output=stdout\nlog.fulldate=false\nlog.linenumber=true\n"
                                   "LOG.STARTTIME=true\nlog.difftime=TRUE\nlog.shortFilenames=true\n");
    auto result = folder.run({"timed"}, {{"MPEG4_CONFIG", config.string()}});
    ASSERT_EQ(result.exitStatus, 0);
    // "%3i " line number, "%2d:%02d.%03d " since the first timed line,
    // "%4d " since the previous one.
    // The 30 ms between the lines may be seconds on a loaded machine.
    static const std::regex lines(R"(  1  0:00\.000    0 p\.c\(1\) : \[info:\?\] first\n)"
                                  R"(  2  0:(\d{2})\.(\d{3}) +(\d+) p\.c\(2\) : \[info:\?\] second\n)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(result.out, match, lines)) << result.out;
    const int elapsed = std::stoi(match[1]) * 1000 + std::stoi(match[2]);
    EXPECT_EQ(std::stoi(match[3]), elapsed);
    EXPECT_GE(elapsed, 30);
}

struct FilterCase {
    const char *name;
    std::vector<std::string> configLines;
    int level;
    const char *file;
    const char *category; // "-" for null
    bool kept;
};

std::vector<std::string> fillerRules(int count)
{
    std::vector<std::string> rules;
    for (int i = 0; i < count; ++i)
        rules.push_back("trace.on=filler" + std::to_string(i));
    return rules;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(OsLogProbe, FilterRulesKeepOrDropLines)
{
    const int E = OS_LOG_LEVEL_ERROR, W = OS_LOG_LEVEL_WARNING, I = OS_LOG_LEVEL_INFO;
    const std::vector<FilterCase> cases = {
        {"no rules", {}, E, "x/OS_Socket.c", "-", true},
        {"off for all errors", {"error.off=*"}, E, "x/OS_Socket.c", "-", false},
        {"other level untouched", {"error.off=*"}, W, "x/OS_Socket.c", "-", true},
        {"on before off keeps the file", {"error.on=OS_Socket", "error.off=*"}, E, "c:\\src\\OS_Socket.cpp", "any", true},
        {"on before off drops the rest", {"error.on=OS_Socket", "error.off=*"}, E, "x/OS_Thread.c", "-", false},
        {"file prefix and category, case ignored", {"warning.on=os_* assert", "warning.off=*"}, W, "general/os/OS_Utils.c", "ASSERT", true},
        {"category must match", {"warning.on=os_* assert", "warning.off=*"}, W, "general/os/OS_Utils.c", "other", false},
        {"category pattern after the point", {"info.off=*.assert"}, I, "a.c", "assert", false},
        {"category pattern is exact without star", {"info.off=* assert"}, I, "a.c", "assertx", true},
        {"null category counts as empty", {"info.off=* *"}, I, "a.c", "-", false},
        {"prefix of base", {"error.off=OS_S*"}, E, "x/OS_Socket.c", "-", false},
        {"base shorter than prefix", {"error.off=OS_S*"}, E, "x/OS.c", "-", true},
        {"level prefix is exact", {"Error.off=*"}, E, "a.c", "-", true},
        {"suffix is exact", {"error.OFF=*"}, E, "a.c", "-", true},
        {"32nd rule applies", fillerRules(31) + std::vector<std::string>{"error.off=*"}, E, "a.c", "-", false},
        {"33rd rule ignored", fillerRules(32) + std::vector<std::string>{"error.off=*"}, E, "a.c", "-", true},
        {"empty category pattern ends the walk", {"error.off=OS_Socket.", "error.off=*"}, E, "a.c", "-", true},
        {"first matching rule decides", {"error.on=*", "error.off=*"}, E, "a.c", "-", true},
    };
    ProbeFolder folder;
    for (const FilterCase &c : cases) {
        std::string text = "log.output=stdout\nlog.fulldate=false\n";
        for (const std::string &line : c.configLines)
            text += line + "\n";
        auto config = folder.writeFile("filter.cfg", text);
        auto result = folder.run({"log", std::to_string(c.level), c.category, c.file, "5", "message"},
                                 {{"MPEG4_CONFIG", config.string()}});
        EXPECT_EQ(result.exitStatus, 0) << c.name;
        EXPECT_EQ(!result.out.empty(), c.kept) << c.name << ": " << result.out;
    }
}

TEST(OsLogProbe, OutputsPerLevel)
{
    ProbeFolder folder;
    std::filesystem::create_directory(folder.path() / "trace");
    // A later "log.output" resets the error output set before it.
    auto config = folder.writeFile("out.cfg",
                                   "error.output=stderr\nlog.output=stdout\ninfo.output=both\n"
                                   "trace.output=syslog\nlog.fulldate=false\n");
    auto result = folder.run({"log", "3", "-", "i.c", "1", "to both", "2", "-", "e.c", "2", "to stdout", "0", "-",
                              "t.c", "3", "to console"},
                             {{"MPEG4_CONFIG", config.string()}});
    ASSERT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, "e.c(2) : [error:?] to stdout\n");
    EXPECT_EQ(result.err, "i.c(1) : [info:?] to both\n");
    EXPECT_EQ(readFile(folder.path() / "trace" / "trace.txt"),
              "i.c(1) : [info:?] to both\nt.c(3) : [trace:?] to console\n");
}

TEST(OsLogProbe, ConsoleMirrorAndOverwrite)
{
    ProbeFolder folder;
    std::filesystem::create_directory(folder.path() / "trace");
    folder.writeFile("trace/trace.txt", "older run\n");
    auto config = folder.writeFile("mirror.cfg", "log=TRUE\nlog.overwrite=true\nlog.fulldate=false\n");
    auto result = folder.run({"log", "1", "-", "w.c", "1", "mirrored"}, {{"MPEG4_CONFIG", config.string()}});
    ASSERT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err, "w.c(1) : [warning:?] mirrored\n");
    EXPECT_EQ(readFile(folder.path() / "trace" / "trace.txt"), "w.c(1) : [warning:?] mirrored\n");
}

std::vector<int> lineNumbersIn(const std::string &text)
{
    static const std::regex number(R"(rotation line (\d{3}))");
    std::vector<int> numbers;
    for (std::sregex_iterator it(text.begin(), text.end(), number), end; it != end; ++it)
        numbers.push_back(std::stoi((*it)[1]));
    return numbers;
}

TEST(OsLogProbe, FileOutputRotatesPastTheLimit)
{
    ProbeFolder folder;
    const std::filesystem::path log = folder.path() / "r.log";
    folder.writeFile("r.log.bak", "stale backup\n");
    auto config = folder.writeFile("rot.cfg", "log.output=" + log.string() + "\nlog.max=1\nlog.fulldate=false\n");
    auto result = folder.run({"lines", "30"}, {{"MPEG4_CONFIG", config.string()}});
    ASSERT_EQ(result.exitStatus, 0);

    const std::string backup = readFile(folder.path() / "r.log.bak");
    const std::string current = readFile(log);
    EXPECT_EQ(backup.find("stale"), std::string::npos);
    const size_t lineLength = backup.find('\n') + 1;
    // Rotated by the first write that took the file past 1024 bytes.
    EXPECT_GT(backup.size(), 1024u);
    EXPECT_LE(backup.size(), 1024u + lineLength);
    EXPECT_LE(current.size(), 1024u);
    std::vector<int> numbers = lineNumbersIn(backup);
    const std::vector<int> rest = lineNumbersIn(current);
    numbers.insert(numbers.end(), rest.begin(), rest.end());
    ASSERT_EQ(numbers.size(), 30u);
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(numbers[i], i + 1);
}

TEST(OsLogProbe, ExitOnAssertEndsTheProcessWithStatus255)
{
    ProbeFolder folder;
    auto config = folder.writeFile("assert.cfg", "log.output=stdout\nlog.fulldate=false\n");
    auto result = folder.run({"assert-exit"}, {{"MPEG4_CONFIG", config.string()}});
    EXPECT_EQ(result.exitStatus, 255);
    EXPECT_EQ(result.out, "switch 0\nprobe.c(1) : [error:assert] Assert: exit\n");
}

} // namespace
