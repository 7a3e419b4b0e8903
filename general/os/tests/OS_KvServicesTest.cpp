// System services of the encoder library's OS layer on this platform.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "OS_Config.h"
#include "OS_Thread.h"
#include "OS_Time.h"
#include "OS_Utils.h"
#include "QM_TestSupport.h"

namespace {

// Runs body in a child process and gives its exit status (-1 when it did not
// exit normally). Whatever the child changes (user, session, terminal) stays
// there.
template <class Body>
int inChild(Body body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        int status = 99;
        try {
            status = body();
        } catch (...) {
        }
        _exit(status);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Every case puts a recorder in place of the power command first: no test
// ever runs the system's own.
class ShutDownTest : public testing::Test {
protected:
    void SetUp() override {
        recorder_ = dir_.file("recorder.sh");
        record_ = dir_.file("calls.txt");
        ASSERT_TRUE(qmtest::writeFile(recorder_, "#!/bin/sh\necho \"$*\" >> '" + record_ + "'\nexit ${RECORDER_STATUS:-0}\n"));
        ASSERT_EQ(chmod(recorder_.c_str(), 0755), 0);
        OS_SetShutDownCommand(recorder_.c_str());
    }
    void TearDown() override {
        // Leave a command that cannot power anything off, not the system's.
        OS_SetShutDownCommand("/bin/false");
    }
    qmtest::TempDir dir_{"os_shutdown"};
    std::string recorder_, record_;
};

TEST_F(ShutDownTest, RestartAndPowerOffRunTheCommandOnce) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: only root may ask for a shutdown";
    testing::internal::CaptureStderr();
    EXPECT_EQ(OS_ShutDown(1), 0u);
    EXPECT_EQ(OS_ShutDown(0), 0u);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Perform an standard windows shutdown"), std::string::npos) << log;
    EXPECT_EQ(qmtest::readFile(record_), "-r now\n-P now\n");
}

TEST_F(ShutDownTest, AFailingCommandIsAFailure) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: only root may ask for a shutdown";
    setenv("RECORDER_STATUS", "1", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(OS_ShutDown(0), 1000u);
    const std::string log = testing::internal::GetCapturedStderr();
    unsetenv("RECORDER_STATUS");
    EXPECT_NE(log.find("ExitWindowsEx"), std::string::npos) << log;
    OS_SetShutDownCommand(dir_.file("missing").c_str());
    EXPECT_EQ(OS_ShutDown(0), 1000u);
}

TEST_F(ShutDownTest, AnAccountWithoutTheRightIsRefusedBeforeTheCommand) {
    testing::internal::CaptureStderr();
    const int status = inChild([] {
        // The configuration (which sends the log to stderr) lies in the
        // checkout, which the other account may not be able to enter: read it
        // while still allowed to, as a program reads it before it drops rights.
        OS_ConfigGetByIndex(0, nullptr, nullptr);
        if (geteuid() == 0 && setuid(65534) != 0) return 2;
        return OS_ShutDown(0) == 1000u ? 0 : 1;
    });
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(std::filesystem::exists(record_)) << qmtest::readFile(record_);
    // The privilege message alone carries the category "NULL".
    EXPECT_NE(log.find("OS_Utils("), std::string::npos) << log;
    EXPECT_NE(log.find("[error:NULL] AdjustTokenPrivileges, err=" + std::to_string(EPERM)), std::string::npos) << log;
    EXPECT_EQ(log.find("Perform an standard windows shutdown"), std::string::npos) << log;
}

// An embedded system's power library "xpepm" beside the program is tried
// before the standard shutdown: a probe copied beside a stand-in that records
// its calls, with the recorder in place of the system's command. The
// stand-in without the procedures is still the library: nothing else runs.
TEST_F(ShutDownTest, ThePowerLibraryBesideTheProgramComesFirst) {
    struct Case {
        const char* library;
        int restart;
        const char* called;  // what the stand-in recorded
    };
    const Case cases[] = {{OS_XPEPM_STANDIN, 1, "XPE_ReStart\n"},
                          {OS_XPEPM_STANDIN, 0, "XPE_Shutdown\n"},
                          {OS_XPEPM_WITHOUT_PROCEDURES, 1, ""},
                          {OS_XPEPM_WITHOUT_PROCEDURES, 0, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.library) + " restart " + std::to_string(c.restart));
        qmtest::TempDir folder{"os_xpepm"};
        const std::string probe = folder.file("os_shutdown_probe");
        std::filesystem::copy_file(OS_SHUTDOWN_PROBE, probe);
        std::filesystem::copy_file(c.library, folder.file("libxpepm.so"));
        const std::string calls = folder.file("calls.txt");
        const qmtest::CommandResult result =
            qmtest::run("XPEPM_RECORD='" + calls + "' '" + probe + "' " + std::to_string(c.restart) + " '" +
                        recorder_ + "' 2>'" + folder.file("log.txt") + "'");
        const std::string log = qmtest::readFile(folder.file("log.txt"));
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.out, "0\n") << log;
        EXPECT_EQ(qmtest::readFile(calls), c.called);
        const size_t found = log.find("OS_Utils(");
        ASSERT_NE(found, std::string::npos) << log;
        const size_t dllFound = log.find("[warning:?] Perform an xpepm dll found");
        ASSERT_NE(dllFound, std::string::npos) << log;
        const size_t xpeShutdown = log.find("[warning:?] Perform an XPE shutdown");
        if (*c.called != '\0') {
            EXPECT_NE(xpeShutdown, std::string::npos) << log;
            EXPECT_LT(dllFound, xpeShutdown) << log;
        } else {
            EXPECT_EQ(xpeShutdown, std::string::npos) << log;
        }
        EXPECT_EQ(log.find("Perform an standard windows shutdown"), std::string::npos) << log;
        EXPECT_EQ(log.find("AdjustTokenPrivileges"), std::string::npos) << log;
        EXPECT_FALSE(std::filesystem::exists(record_)) << "the standard shutdown ran: " << qmtest::readFile(record_);
    }
}

// Without the library the same probe takes the standard path.
TEST_F(ShutDownTest, WithoutThePowerLibraryTheStandardShutdownRuns) {
    qmtest::TempDir folder{"os_xpepm"};
    const std::string probe = folder.file("os_shutdown_probe");
    std::filesystem::copy_file(OS_SHUTDOWN_PROBE, probe);
    const qmtest::CommandResult result =
        qmtest::run("'" + probe + "' 1 '" + recorder_ + "' 2>'" + folder.file("log.txt") + "'");
    const std::string log = qmtest::readFile(folder.file("log.txt"));
    EXPECT_EQ(log.find("xpepm"), std::string::npos) << log;
    if (geteuid() == 0) {
        EXPECT_EQ(result.out, "0\n") << log;
        EXPECT_NE(log.find("Perform an standard windows shutdown"), std::string::npos) << log;
        EXPECT_EQ(qmtest::readFile(record_), "-r now\n");
    } else {
        EXPECT_EQ(result.out, "1000\n") << log;
        EXPECT_NE(log.find("[error:NULL] AdjustTokenPrivileges"), std::string::npos) << log;
    }
}

// The prompt on a pseudo terminal that a child process takes as its
// controlling terminal, answered with a name and a password once each prompt
// is shown. Gives "<confirmed>|<user>|<password>" and what the terminal showed.
struct PromptOutcome {
    std::string answer;
    std::string screen;
};

PromptOutcome promptOnTerminal(const std::string& name, const std::string& secret, size_t userSize,
                               size_t passwordSize) {
    PromptOutcome outcome;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        ADD_FAILURE() << "no pseudo terminal";
        return outcome;
    }
    const std::string slave = ptsname(master);
    int results[2];
    if (pipe(results) != 0) {
        ADD_FAILURE() << "no pipe";
        close(master);
        return outcome;
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(master);
        close(results[0]);
        setsid();
        const int fd = open(slave.c_str(), O_RDWR);  // becomes the controlling terminal
        if (fd < 0) _exit(2);
        std::vector<char> user(userSize), password(passwordSize);
        const int confirmed = OS_UsernamePasswordDialog("media.example", "Encoders", user.data(), userSize,
                                                        password.data(), passwordSize);
        const std::string answer = std::to_string(confirmed) + "|" + user.data() + "|" + password.data();
        if (write(results[1], answer.data(), answer.size()) < 0) _exit(3);
        _exit(0);
    }
    close(results[1]);
    std::string& screen = outcome.screen;
    auto waitFor = [&](const std::string& text) {
        for (int i = 0; i < 3000 && screen.find(text) == std::string::npos; ++i) {
            struct pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, 10) > 0) {
                char buffer[256];
                const ssize_t n = read(master, buffer, sizeof buffer);
                if (n > 0) screen.append(buffer, static_cast<size_t>(n));
            }
        }
        return screen.find(text) != std::string::npos;
    };
    const std::string nameLine = name + "\n", secretLine = secret + "\n";
    if (pid > 0 && waitFor("Username: ") &&
        write(master, nameLine.data(), nameLine.size()) == static_cast<ssize_t>(nameLine.size()) &&
        waitFor("Password: ")) {
        EXPECT_EQ(write(master, secretLine.data(), secretLine.size()), static_cast<ssize_t>(secretLine.size()));
    } else {
        ADD_FAILURE() << "no prompt: " << screen;
        if (pid > 0) kill(pid, SIGKILL);
    }
    char answer[512] = {};
    ssize_t got = 0;
    for (ssize_t n; (n = read(results[0], answer + got, sizeof answer - 1 - got)) > 0;) got += n;
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    // What the terminal showed after the password.
    for (int i = 0; i < 50; ++i) {
        struct pollfd p = {master, POLLIN, 0};
        char buffer[256];
        ssize_t n = 0;
        if (poll(&p, 1, 10) <= 0 || (n = read(master, buffer, sizeof buffer)) <= 0) break;
        screen.append(buffer, static_cast<size_t>(n));
    }
    close(results[0]);
    close(master);
    outcome.answer = answer;
    return outcome;
}

// The name is echoed, the password is not; the two travel as one text of at
// most 77 characters "name:password", split again at its first ':'.
TEST(OS_KvServicesTest, CredentialsPromptOnTheTerminal) {
    struct Case {
        std::string name, secret;
        size_t userSize;
        std::string answer;
    };
    const std::string name76(76, 'n'), name80(80, 'n');
    const Case cases[] = {
        {"averylongname", "s3cret:x", 8, "1|averylo|s3cret:x"},  // each cut to its buffer
        {"bob:x", "pw", 64, "1|bob|x:pw"},                       // the name's ':' splits it
        {"alice", "0123456789", 64, "1|alice|0123456789"},
        {name76, "pw", 128, "1|" + name76 + "|"},                // no room left after ':'
        {name80, "pw", 128, "1|" + name80.substr(0, 77) + "|"},  // the name alone is cut to 77
        {std::string(70, 'n'), "0123456789", 128, "1|" + std::string(70, 'n') + "|012345"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " / " + c.secret);
        const PromptOutcome outcome = promptOnTerminal(c.name, c.secret, c.userSize, 64);
        EXPECT_EQ(outcome.answer, c.answer);
        EXPECT_NE(outcome.screen.find("Enter username for Encoders at media.example:"), std::string::npos)
            << outcome.screen;
        EXPECT_NE(outcome.screen.find(c.name), std::string::npos) << "the name is echoed: " << outcome.screen;
        EXPECT_EQ(outcome.screen.find(c.secret), std::string::npos) << "the password is not: " << outcome.screen;
    }
}

TEST(OS_KvServicesTest, CredentialsPromptWithoutATerminalIsNotConfirmed) {
    const int status = inChild([] {
        setsid();  // no controlling terminal any more
        char user[8] = "x", password[8] = "y";
        const int confirmed = OS_UsernamePasswordDialog("host", "res", user, sizeof user, password, sizeof password);
        return confirmed == 0 && user[0] == '\0' && password[0] == '\0' ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

TEST(OS_KvServicesTest, ConsoleAndMessages) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(OS_ConsoleClearScreen(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\033[2J\033[H");

    testing::internal::CaptureStderr();
    EXPECT_EQ(OS_MessageBox("Caption", "Some text"), 0u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Caption: Some text"), std::string::npos);
    EXPECT_EQ(OS_MessageBox(nullptr, "x"), 1000u);
    EXPECT_EQ(OS_GetFontFileName(), 1004u);
}

TEST(OS_KvServicesTest, Strings) {
    const std::string longText(300, 'x');
    unsigned char pstr[256];
    OS_CopyCStrToPStr(longText.c_str(), pstr);
    EXPECT_EQ(pstr[0], 255);
    char back[300];
    OS_CopyPStrToCStr(pstr, back);
    EXPECT_EQ(std::string(back), std::string(255, 'x'));
    OS_CopyCStrToPStr("abc", pstr);
    EXPECT_EQ(pstr[0], 3);
    OS_CopyPStrToCStr(pstr, back);
    EXPECT_STREQ(back, "abc");

    char* utf8 = OS_StrDupMultiByteToUTF8("caf\xc3\xa9 \xe2\x82\xac");
    ASSERT_NE(utf8, nullptr);
    EXPECT_STREQ(utf8, "caf\xc3\xa9 \xe2\x82\xac");
    char* mb = OS_StrDupUTF8ToMultiByte(utf8);
    ASSERT_NE(mb, nullptr);
    EXPECT_STREQ(mb, utf8);
    std::free(utf8);
    std::free(mb);
    EXPECT_EQ(OS_StrDupUTF8ToMultiByte("\xff"), nullptr);
    EXPECT_EQ(lpwAlign(0x1001), 0x1004u);
    EXPECT_EQ(lpwAlign(0x1004), 0x1004u);
}

TEST(OS_KvServicesTest, ConfigurationInMemory) {
    EXPECT_EQ(OS_ConfigGetUInt32ByName("answer", 7), 42u);
    EXPECT_EQ(OS_ConfigGetUInt32ByName("notanumber", 7), 0u);
    EXPECT_EQ(OS_ConfigGetUInt32ByName("absent", 7), 7u);
    EXPECT_EQ(OS_ConfigSet("added", "one"), 1);
    EXPECT_STREQ(OS_ConfigGetByName("added", nullptr), "one");
    EXPECT_EQ(OS_ConfigSet("added", "two"), 1);
    EXPECT_STREQ(OS_ConfigGetByName("added", nullptr), "two");
    EXPECT_EQ(OS_ConfigSet("answer", nullptr), 1);
    EXPECT_EQ(OS_ConfigGetByName("answer", nullptr), nullptr);
    EXPECT_STREQ(OS_ConfigGetByName("added", nullptr), "two") << "later entries move up intact";
    // The string area is bounded: a huge value does not fit.
    const std::string huge(20000, 'v');
    EXPECT_EQ(OS_ConfigSet("huge", huge.c_str()), 0);
    EXPECT_EQ(OS_ConfigGetByName("huge", nullptr), nullptr);
    EXPECT_EQ(OS_ConfigSet("added", nullptr), 1);
}

TEST(OS_KvServicesTest, ClassPathAndLibraryPresence) {
    char buffer[64];
    ASSERT_EQ(OS_ConfigSet("classpath", "/opt/classes"), 1);
    EXPECT_EQ(OS_GetTessaroClassPath(buffer, sizeof buffer, "x.jar"), 0u);
    EXPECT_STREQ(buffer, "/opt/classes/x.jar");
    EXPECT_EQ(OS_GetTessaroClassPath(buffer, sizeof buffer, "classes"), 0u);
    EXPECT_STREQ(buffer, "/opt/classes");
    EXPECT_EQ(OS_GetTessaroClassPath(buffer, 10, "x.jar"), 1001u) << "does not fit";
    EXPECT_EQ(OS_ConfigSet("classpath", nullptr), 1);

    const qmtest::TempDir folder("os_kv_services");
    const std::string& dir = folder.path();
    ASSERT_FALSE(dir.empty());
    std::ofstream(dir + "/libPresent.so") << "not code";  // never loaded, only looked for
    ASSERT_EQ(OS_ConfigSet("path", dir.c_str()), 1);
    EXPECT_EQ(OS_CheckLibraryInPath("Present.dll"), 0u);
    EXPECT_EQ(OS_CheckLibraryInPath("Present"), 0u);
    EXPECT_EQ(OS_CheckLibraryInPath("Absent.dll"), 1006u);
    EXPECT_EQ(OS_CheckLibraryInPath(std::string(300, 'a').c_str()), 1005u);
    EXPECT_EQ(OS_ConfigSet("path", nullptr), 1);
    setenv("LD_LIBRARY_PATH", ("/nonexistent:" + dir).c_str(), 1);
    EXPECT_EQ(OS_CheckLibraryInPath("Present.dll"), 0u);
    unsetenv("LD_LIBRARY_PATH");
    EXPECT_EQ(OS_CheckLibraryInPath("Present.dll"), 1006u);

    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    char user[300];
    ASSERT_EQ(OS_GetUserTessaroDir(user, sizeof user), 0u);
    EXPECT_EQ(std::string(user), dir + "/Tessaro/");
    struct stat st;
    EXPECT_EQ(stat(user, &st), 0);
    EXPECT_EQ(OS_GetUserTessaroDir(user, 5), 1001u);
    unsetenv("XDG_DATA_HOME");

    // Listing and dates.
    std::ofstream(dir + "/a.txt") << "a";
    std::ofstream(dir + "/b.txt") << "b";
    struct utimbuf times = {1000000000, 1000000000};
    ASSERT_EQ(utime((dir + "/a.txt").c_str(), &times), 0);
    int64_t when = 0;
    EXPECT_EQ(OS_FileGetModificationDate((dir + "/a.txt").c_str(), &when), 0u);
    EXPECT_EQ(when, 1000000000);
    EXPECT_NE(OS_FileGetModificationDate((dir + "/none").c_str(), &when), 0u);
    OS_FindHandle* h = nullptr;
    char name[64];
    std::set<std::string> names;
    ASSERT_EQ(OS_FindFirstFile((dir + "/").c_str(), "*.txt", &h, name, sizeof name), 0u);
    names.insert(name);
    while (OS_FindNextFile(h, name, sizeof name) == 0) names.insert(name);
    OS_FindClose(h);
    EXPECT_EQ(names, (std::set<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(OS_FindFirstFile((dir + "/").c_str(), "*.none", &h, name, sizeof name), 1005u);
    EXPECT_EQ(OS_FindFirstFile((dir + "/").c_str(), "*.txt", &h, name, 3), 1001u);
    EXPECT_EQ(OS_FindFirstFile(std::string(256, 'd').c_str(), "*.txt", &h, name, sizeof name), 1001u);
}

TEST(OS_KvServicesTest, ProxyFromEnvironment) {
    struct Case { const char* proxy; const char* noProxy; const char* host; const char* port; const char* exceptions; };
    const Case cases[] = {
        {"name:8080", "", "name", "8080", ""},
        {"http://user:secret@proxy.example:3128/path", "localhost,.lan", "proxy.example", "3128", "localhost,.lan"},
        {"http=b:3128;https=c:443", nullptr, "b", "3128", ""},
        {"proxy.example", nullptr, "", "", ""},  // no port: nothing copied
        {nullptr, "kept", "", "", "untouched"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proxy ? c.proxy : "(disabled)");
        unsetenv("HTTP_PROXY");
        unsetenv("NO_PROXY");
        c.proxy ? setenv("http_proxy", c.proxy, 1) : unsetenv("http_proxy");
        c.noProxy ? setenv("no_proxy", c.noProxy, 1) : unsetenv("no_proxy");
        char host[64] = "x", port[16] = "y", exceptions[64] = "untouched";
        EXPECT_EQ(OS_GetSystemHTTPProxyPreferences(host, sizeof host, port, sizeof port, exceptions, sizeof exceptions), 0u);
        EXPECT_STREQ(host, c.host);
        EXPECT_STREQ(port, c.port);
        EXPECT_STREQ(exceptions, c.exceptions);
    }
    setenv("http_proxy", "h:1", 1);
    setenv("no_proxy", "a-long-exception-list", 1);
    char host[8], port[8], small[4];
    EXPECT_EQ(OS_GetSystemHTTPProxyPreferences(host, 8, port, 8, small, sizeof small), 1001u);
    unsetenv("http_proxy");
    unsetenv("no_proxy");
}

TEST(OS_KvServicesTest, CredentialsSplitAtFirstColon) {
    struct Case { const char* combined; size_t userSize; const char* user; const char* password; };
    const Case cases[] = {{"alice:secret", 16, "alice", "secret"}, {"bob:pa:ss", 16, "bob", "pa:ss"},
                          {"nocolon", 16, "nocolon", ""}, {"averylongname:pw", 5, "aver", "pw"}, {":pw", 16, "", "pw"}};
    for (const Case& c : cases) {
        char combined[64];
        std::strcpy(combined, c.combined);
        char user[16], password[16];
        EXPECT_EQ(OS_SplitCredentials(combined, user, c.userSize, password, sizeof password), 1);
        EXPECT_STREQ(user, c.user);
        EXPECT_STREQ(password, c.password);
        EXPECT_EQ(combined[0], '\0') << "combined text wiped";
    }
}

std::atomic<int> g_onOwnThread{-1};
OS_Thread* g_self = nullptr;

int threadBody(void*) {
    while (g_self == nullptr) OS_Sleep(1);
    g_onOwnThread = OS_IsCurrentThread(g_self);
    return 0;
}

TEST(OS_KvServicesTest, IsCurrentThread) {
    OS_Thread* t = OS_ThreadCreate(threadBody, nullptr, 3);
    ASSERT_NE(t, nullptr);
    g_self = t;
    while (g_onOwnThread.load() < 0) OS_Sleep(1);
    EXPECT_EQ(g_onOwnThread.load(), 1);
    EXPECT_EQ(OS_IsCurrentThread(t), 0);
    OS_ThreadDestroy(t);
    g_self = nullptr;
    EXPECT_GE(OS_GetProcessorCount(), 1);
}

}  // namespace
