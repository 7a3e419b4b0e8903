// Loading libraries by name, the "path" key and the procedure registry.
#include "OS_Library.h"
#include "os_sys_test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

using os_test::binDir;

int callAnswer(OS_Library lib)
{
    void* proc = nullptr;
    if (OS_LibraryGetProcAddress(lib, "osfixture_answer", &proc) != 0 || !proc)
        return -1;
    return reinterpret_cast<int (*)()>(proc)();
}

std::string fileNameOf(OS_Library lib)
{
    char buf[PATH_MAX];
    return OS_LibraryGetFileName(lib, buf, sizeof buf) == 0 ? buf : "<error>";
}

TEST(LibraryLoad, FixtureByEveryNameForm)
{
    const std::string names[] = {
        "osfixture",            // bare name: found as libosfixture.so on the second try
        "osfixture.dll",        // the other platform's name
        "libosfixture.so",      // the file name itself
        binDir() + "/libosfixture.so",
        binDir() + "/osfixture",  // full path, second try
    };
    for (const std::string& name : names) {
        OS_Library lib = nullptr;
        ASSERT_EQ(OS_LibraryLoad(name.c_str(), &lib), 0u) << name;
        EXPECT_EQ(callAnswer(lib), 42) << name;
        EXPECT_EQ(std::filesystem::path(fileNameOf(lib)).filename(), "libosfixture.so") << name;
        EXPECT_EQ(OS_LibraryUnload(lib), 0u);
    }
}

TEST(LibraryLoad, FailureLogsBothLinesAndGives1006)
{
    const std::string name = "osfixture_missing_" + std::to_string(getpid());
    os_test::LogWatcher log;
    OS_Library lib = nullptr;
    EXPECT_EQ(OS_LibraryLoad(name.c_str(), &lib), 1006u);
    EXPECT_EQ(lib, nullptr);
    const std::string text = log.newText();
    EXPECT_NE(text.find("[error:?] Load library failed: " + name + " ("), std::string::npos) << text;
    EXPECT_NE(text.find("[error:SCG] Load library failed: " + name + "\n"), std::string::npos) << text;
}

TEST(LibraryProc, MissingEntryGives1006AndIsLogged)
{
    OS_Library lib = nullptr;
    ASSERT_EQ(OS_LibraryLoad("osfixture", &lib), 0u);
    os_test::LogWatcher log;
    void* proc = &log;
    EXPECT_EQ(OS_LibraryGetProcAddress(lib, "osfixture_nothere", &proc), 1006u);
    EXPECT_EQ(proc, &log) << "output untouched on failure";
    EXPECT_TRUE(log.contains("[error:?] Get proc failed: osfixture_nothere\n")) << log.newText();
    OS_LibraryUnload(lib);
}

TEST(LibraryFileName, ProgramAndLimits)
{
    OS_Library current = OS_LibraryGetCurrent();
    ASSERT_NE(current, nullptr);
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(fileNameOf(current), exe);
    EXPECT_EQ(fileNameOf(nullptr), exe);
    char buf[PATH_MAX];
    EXPECT_EQ(OS_LibraryGetFileName(current, buf, exe.size()), 1001u);
    EXPECT_EQ(OS_LibraryGetFileName(current, buf, exe.size() + 1), 0u);
    EXPECT_EQ(OS_LibraryGetFileName(OS_LIBRARY_REGISTERED, buf, sizeof buf), 1001u);
}

TEST(ProgramFile, ARunnerInAFolderOfItsOwnStandsInTheFolderOfItsFiles)
{
    /* A program that exports no way to its files is its own file. */
    char file[PATH_MAX];
    ASSERT_EQ(OS_GetProgramFileName(file, sizeof file), 0u);
    EXPECT_EQ(std::string(file), std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(OS_GetProgramFileName(file, std::strlen(file)), 1001u);

    /* The runner form of the probe, one folder below: its file, and the
     * libraries it loads by name, are those of the folder above. */
    const std::string bin = std::filesystem::canonical(binDir()).string();
    const std::string runner = "'" + binDir() + "/os_runner/os_sys_probe'";
    EXPECT_EQ(qmtest::run(runner + " program").out, "program " + bin + "/os_sys_probe\n");
    EXPECT_EQ(qmtest::run(runner + " load osfixture").out, "loaded " + bin + "/libosfixture.so 42\n");
    /* The same program as a file of the folder itself. */
    EXPECT_EQ(qmtest::run("'" + binDir() + "/os_sys_probe' program").out, "program " + bin + "/os_sys_probe\n");
}

int procA() { return 1; }
int procB() { return 2; }
int procC() { return 3; }

TEST(LibraryRegistry, RegisteredNamesStandInForALibrary)
{
    ASSERT_EQ(OS_LibraryRegisterProc("KV_LINKED", "kv_first", reinterpret_cast<void*>(procA)), 0u);
    ASSERT_EQ(OS_LibraryRegisterProc("KV_OTHER", "kv_first", reinterpret_cast<void*>(procB)), 0u);
    ASSERT_EQ(OS_LibraryRegisterProc("KV_LINKED", "kv_second", reinterpret_cast<void*>(procC)), 0u);

    EXPECT_EQ(lib_lookup("KV_LINKED"), 1);
    EXPECT_EQ(lib_lookup("kv_linked"), 0);  // names compare exactly
    EXPECT_EQ(proc_lookup("kv_first"), reinterpret_cast<void*>(procA));  // the first wins
    EXPECT_EQ(proc_lookup("kv_none"), nullptr);

    OS_Library lib = nullptr;
    ASSERT_EQ(OS_LibraryLoad("KV_LINKED", &lib), 0u);
    EXPECT_EQ(lib, OS_LIBRARY_REGISTERED);
    EXPECT_EQ(reinterpret_cast<intptr_t>(lib), -1);
    void* proc = nullptr;
    ASSERT_EQ(OS_LibraryGetProcAddress(lib, "kv_second", &proc), 0u);
    EXPECT_EQ(reinterpret_cast<int (*)()>(proc)(), 3);
    EXPECT_EQ(OS_LibraryGetProcAddress(lib, "kv_none", &proc), 1006u);
    EXPECT_EQ(OS_LibraryUnload(lib), 0u);

    // 32 entries in all; the 33rd is refused.
    for (int i = 3; i < 32; ++i)
        ASSERT_EQ(OS_LibraryRegisterProc("FILL", "fill", reinterpret_cast<void*>(procA)), 0u) << i;
    EXPECT_EQ(OS_LibraryRegisterProc("FILL", "late", reinterpret_cast<void*>(procB)), 1000u);
    EXPECT_EQ(proc_lookup("late"), nullptr);
}

// The "path" key needs a configuration of its own: a child program reads it.
TEST(LibraryPath, SecondFolderOfThePathKey)
{
    os_test::TempDir dir;
    const std::string dirA = dir.file("dirA");
    const std::string dirB = dir.file("dirB");
    std::filesystem::create_directory(dirA);
    std::filesystem::create_directory(dirB);
    std::filesystem::copy_file(binDir() + "/libosfixture.so", dirB + "/libosfixture.so");

    const struct {
        std::string path;
        std::string expected;
    } cases[] = {
        {dirA + ";" + dirB, "loaded " + dirB + "/libosfixture.so 42\n"},
        {";;" + dirB + ";", "loaded " + dirB + "/libosfixture.so 42\n"},
        // Only the listed folders are searched, not the program's.
        {dirA, "failed 1006\n"},
    };
    for (const auto& c : cases) {
        const std::string cfg = dir.file("probe.cfg");
        qmtest::writeFile(cfg, "path=" + c.path + "\n");
        const std::string out =
            qmtest::run("MPEG4_CONFIG='" + cfg + "' '" + binDir() + "/os_sys_probe' load osfixture.dll").out;
        EXPECT_EQ(out, c.expected) << "path=" << c.path;
    }
}

}  // namespace
