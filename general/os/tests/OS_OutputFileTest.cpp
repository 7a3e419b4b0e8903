// Output files take their name whole or not at all.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "OS_OutputFile.h"
#include "QM_TestSupport.h"

namespace {

mode_t modeOf(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

class OutputFile : public testing::Test
{
protected:
    void SetUp() override { ASSERT_FALSE(dir.path().empty()); }
    int writeAll(int fd, const std::string& bytes)
    {
        return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) ? 0 : -1;
    }
    qmtest::TempDir dir{"qm_outfile"};
};

TEST_F(OutputFile, TakesItsNameOnlyWhenClosedWhole)
{
    const std::string name = dir.file("out.3gp");
    const int fd = OS_OutputFileOpen(name.c_str(), O_RDWR, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(writeAll(fd, "movie"), 0);
    // While written: only a temporary that says it is partial.
    const std::set<std::string> during = qmtest::namesIn(dir.path());
    ASSERT_EQ(during.size(), 1u);
    const std::string temporary = *during.begin();
    EXPECT_EQ(temporary.rfind("out.3gp.", 0), 0u) << temporary;
    EXPECT_EQ(temporary.substr(temporary.size() - 8), ".partial") << temporary;
    ASSERT_EQ(OS_OutputFileClose(fd, 1), 0);
    EXPECT_EQ(qmtest::namesIn(dir.path()), std::set<std::string>{"out.3gp"});
    EXPECT_EQ(qmtest::readFile(name), "movie");
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(modeOf(name), 0644 & ~mask);
}

TEST_F(OutputFile, AFailedFileLeavesTheEarlierOneAsItWas)
{
    const std::string name = dir.file("out.amr");
    ASSERT_TRUE(qmtest::writeFile(name, "earlier result"));
    ASSERT_EQ(chmod(name.c_str(), 0640), 0);
    FILE* f = OS_OutputFileOpenStream(name.c_str());
    ASSERT_NE(f, nullptr);
    fputs("half", f);
    EXPECT_EQ(OS_OutputFileCloseStream(f, 0), 0);
    EXPECT_EQ(qmtest::namesIn(dir.path()), std::set<std::string>{"out.amr"});
    EXPECT_EQ(qmtest::readFile(name), "earlier result");
    // A whole one replaces it and keeps its mode, as a rewrite in place did.
    f = OS_OutputFileOpenStream(name.c_str());
    ASSERT_NE(f, nullptr);
    fputs("new result", f);
    EXPECT_EQ(OS_OutputFileCloseStream(f, 1), 0);
    EXPECT_EQ(qmtest::readFile(name), "new result");
    EXPECT_EQ(modeOf(name), mode_t(0640));
    EXPECT_EQ(qmtest::namesIn(dir.path()), std::set<std::string>{"out.amr"});
}

TEST_F(OutputFile, AStreamWithAFailedWriteIsNotWhole)
{
    const std::string name = dir.file("out.mp3");
    FILE* f = OS_OutputFileOpenStream(name.c_str());
    ASSERT_NE(f, nullptr);
    char byte = 0;
    fread(&byte, 1, 1, f);  // reading a write-only stream sets its error flag
    ASSERT_NE(ferror(f), 0);
    EXPECT_NE(OS_OutputFileCloseStream(f, 1), 0);
    EXPECT_TRUE(qmtest::namesIn(dir.path()).empty());
}

TEST_F(OutputFile, AHeldNameWaitsForItsOwnersWord)
{
    const std::string name = dir.file("held.mp4");
    for (int keep = 0; keep < 2; ++keep) {
        ASSERT_TRUE(qmtest::writeFile(name, "before"));
        OS_OutputFileHold(name.c_str());
        const int fd = OS_OutputFileOpen(name.c_str(), O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(writeAll(fd, "after"), 0);
        ASSERT_EQ(OS_OutputFileClose(fd, 1), 0);
        EXPECT_EQ(qmtest::readFile(name), "before");
        char* temporary = nullptr;
        char* target = nullptr;
        ASSERT_EQ(OS_OutputFileRelease(name.c_str(), &temporary, &target), 1);
        ASSERT_NE(temporary, nullptr);
        EXPECT_EQ(std::string(target), name);
        EXPECT_EQ(qmtest::readFile(temporary), "after");
        if (keep)
            EXPECT_EQ(OS_OutputFilePlace(temporary, target), 0);
        else
            unlink(temporary);
        free(temporary);
        free(target);
        EXPECT_EQ(qmtest::readFile(name), keep ? "after" : "before");
        EXPECT_EQ(qmtest::namesIn(dir.path()), std::set<std::string>{"held.mp4"});
    }
}

TEST_F(OutputFile, AFailedFileUnderAHoldWaitsUntilItsOwnerRemovesIt)
{
    const std::string name = dir.file("failed.3gp");
    OS_OutputFileHold(name.c_str());
    const int fd = OS_OutputFileOpen(name.c_str(), O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(writeAll(fd, "part"), 0);
    EXPECT_EQ(OS_OutputFileClose(fd, 0), 0);
    // Still taking its room, where the owner looks for the failure's reason.
    EXPECT_EQ(qmtest::namesIn(dir.path()).size(), 1u);
    char* temporary = nullptr;
    char* target = nullptr;
    ASSERT_EQ(OS_OutputFileRelease(name.c_str(), &temporary, &target), 2);
    EXPECT_EQ(unlink(temporary), 0);
    free(temporary);
    free(target);
    EXPECT_TRUE(qmtest::namesIn(dir.path()).empty());
}

TEST_F(OutputFile, AFileStillOpenWhenItsHoldEndsIsDropped)
{
    const std::string name = dir.file("open.3gp");
    OS_OutputFileHold(name.c_str());
    const int fd = OS_OutputFileOpen(name.c_str(), O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    char* temporary = nullptr;
    char* target = nullptr;
    EXPECT_EQ(OS_OutputFileRelease(name.c_str(), &temporary, &target), 0);
    EXPECT_EQ(temporary, nullptr);
    EXPECT_EQ(OS_OutputFileClose(fd, 1), 0);
    EXPECT_TRUE(qmtest::namesIn(dir.path()).empty());
}

TEST_F(OutputFile, ALinkStaysAndItsFileIsReplaced)
{
    const std::string real = dir.file("real.3gp"), link = dir.file("link.3gp");
    ASSERT_TRUE(qmtest::writeFile(real, "old"));
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    const int fd = OS_OutputFileOpen(link.c_str(), O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(writeAll(fd, "new"), 0);
    ASSERT_EQ(OS_OutputFileClose(fd, 1), 0);
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(qmtest::readFile(real), "new");
    EXPECT_EQ(qmtest::namesIn(dir.path()), (std::set<std::string>{"link.3gp", "real.3gp"}));
}

TEST_F(OutputFile, ADeviceIsWrittenInPlace)
{
    const int fd = OS_OutputFileOpen("/dev/null", O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(writeAll(fd, "gone"), 0);
    EXPECT_EQ(OS_OutputFileClose(fd, 1), 0);
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(OutputFile, ConcurrentWritersOfOneNameNeverShareATemporary)
{
    const std::string name = dir.file("same.mp4");
    int fds[8];
    for (int& fd : fds) {
        fd = OS_OutputFileOpen(name.c_str(), O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
    }
    EXPECT_EQ(qmtest::namesIn(dir.path()).size(), 8u);
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(writeAll(fds[i], "writer " + std::to_string(i)), 0);
        ASSERT_EQ(OS_OutputFileClose(fds[i], i == 7 ? 1 : 0), 0);
    }
    EXPECT_EQ(qmtest::namesIn(dir.path()), std::set<std::string>{"same.mp4"});
    EXPECT_EQ(qmtest::readFile(name), "writer 7");
}

TEST_F(OutputFile, AScratchNameIsNewEachTime)
{
    const std::string prefix = dir.file("side.201");
    char* a = OS_OutputFileScratch(prefix.c_str(), ".mmf");
    char* b = OS_OutputFileScratch(prefix.c_str(), ".mmf");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_STRNE(a, b);
    EXPECT_EQ(std::string(a).rfind(prefix + ".", 0), 0u);
    EXPECT_EQ(qmtest::namesIn(dir.path()).size(), 2u);
    free(a);
    free(b);
}

}  // namespace
