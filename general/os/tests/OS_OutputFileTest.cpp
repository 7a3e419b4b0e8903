// Output files take their name whole or not at all.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>

#include "OS_OutputFile.h"
#include "QM_TestSupport.h"

namespace {

// Permission bits of what the path leads to, with the file type masked off. A failed stat gives
// mode_t(-1), which no masked value can equal, so a missing file fails a comparison instead of
// passing by chance.
mode_t modeOf(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

// Each test gets a fixture object of its own and with it a folder of its own. The tests lean on
// that by comparing the folder's whole listing, so one leftover temporary is enough to fail them.
class OutputFile : public testing::Test
{
protected:
    // The folder is made by the member's initializer before this runs. A fatal failure here keeps
    // the test body from running with an empty path.
    void SetUp() override { ASSERT_FALSE(dir.path().empty()); }
    // One write and no retry: a short count is reported as -1 just like an error.
    int writeAll(int fd, const std::string& bytes)
    {
        return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) ? 0 : -1;
    }
    /* A folder "locked" a second account cannot add to, and a temporary
     * folder "away" anyone may use, in the test's own folder. */
    void makeLockedAndAway(std::string* locked, std::string* away)
    {
        // The second account has to pass through the test's folder to reach either one below it. A
        // failed ASSERT leaves this helper alone and not the test, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        *locked = dir.file("locked");
        *away = dir.file("away");
        ASSERT_EQ(mkdir(locked->c_str(), 0755), 0);
        ASSERT_EQ(mkdir(away->c_str(), 0777), 0);
        // The mode given to mkdir is cut by the umask, so 0777 under a umask of 022 would end as
        // 0755. chmod is not cut.
        ASSERT_EQ(chmod(away->c_str(), 0777), 0);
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
    // The output's own name must not exist yet, so the single entry has to be the temporary.
    ASSERT_EQ(during.size(), 1u);
    const std::string temporary = *during.begin();
    // rfind with position 0 can match only at the start, which makes it a prefix test. The same
    // form is used throughout these tests.
    EXPECT_EQ(temporary.rfind("out.3gp.", 0), 0u) << temporary;
    EXPECT_EQ(temporary.substr(temporary.size() - 8), ".partial") << temporary;
    ASSERT_EQ(OS_OutputFileClose(fd, 1), 0);
    EXPECT_EQ(qmtest::namesIn(dir.path()), std::set<std::string>{"out.3gp"});
    EXPECT_EQ(qmtest::readFile(name), "movie");
    // The umask can be read only by setting it, so it is zeroed and put back at once.
    const mode_t mask = umask(0);
    umask(mask);
    // A new file gets the requested mode less the umask, as a plain open would give: 0644 stays
    // 0644 under 022 and becomes 0600 under 077.
    EXPECT_EQ(modeOf(name), 0644 & ~mask);
}

TEST_F(OutputFile, AFailedFileLeavesTheEarlierOneAsItWas)
{
    const std::string name = dir.file("out.amr");
    ASSERT_TRUE(qmtest::writeFile(name, "earlier result"));
    // A mode other than the usual 0644, so that a kept mode can be told from that of a newly made
    // file.
    ASSERT_EQ(chmod(name.c_str(), 0640), 0);
    FILE* f = OS_OutputFileOpenStream(name.c_str());
    ASSERT_NE(f, nullptr);
    fputs("half", f);
    // Giving up a file is a successful close: 0 here means it was dropped as asked, not that
    // anything was put in place.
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
    // The rest proves nothing unless the error flag is really set, hence a fatal check.
    ASSERT_NE(ferror(f), 0);
    // The caller says whole, but the stream's error flag overrules it: the close reports failure
    // and the temporary goes as well.
    EXPECT_NE(OS_OutputFileCloseStream(f, 1), 0);
    EXPECT_TRUE(qmtest::namesIn(dir.path()).empty());
}

TEST_F(OutputFile, AHeldNameWaitsForItsOwnersWord)
{
    const std::string name = dir.file("held.mp4");
    // With keep 0 the owner throws the finished file away, with keep 1 it puts it in place. Both
    // rounds start again from "before" under the name.
    for (int keep = 0; keep < 2; ++keep) {
        ASSERT_TRUE(qmtest::writeFile(name, "before"));
        // The hold comes before the open, so the close below finds the name already held.
        OS_OutputFileHold(name.c_str());
        const int fd = OS_OutputFileOpen(name.c_str(), O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(writeAll(fd, "after"), 0);
        ASSERT_EQ(OS_OutputFileClose(fd, 1), 0);
        // The close succeeded with whole set, yet under a hold the name still shows the earlier
        // content.
        EXPECT_EQ(qmtest::readFile(name), "before");
        char* temporary = nullptr;
        char* target = nullptr;
        // Release answers 1 for a file closed whole and hands over two paths: where the bytes wait
        // and where they belong. The tests below get 2 for a file closed as failed and 0 for one
        // that is still open.
        ASSERT_EQ(OS_OutputFileRelease(name.c_str(), &temporary, &target), 1);
        ASSERT_NE(temporary, nullptr);
        EXPECT_EQ(std::string(target), name);
        EXPECT_EQ(qmtest::readFile(temporary), "after");
        if (keep)
            EXPECT_EQ(OS_OutputFilePlace(temporary, target), 0);
        else
            unlink(temporary);
        // Both strings are allocated for the caller, who frees them whether or not the file was
        // placed.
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
    // Without a hold a close with 0 removes the temporary. Here it stays, and its removal passes
    // to whoever releases the name.
    EXPECT_EQ(OS_OutputFileClose(fd, 0), 0);
    // Still taking its room, where the owner looks for the failure's reason.
    EXPECT_EQ(qmtest::namesIn(dir.path()).size(), 1u);
    char* temporary = nullptr;
    char* target = nullptr;
    ASSERT_EQ(OS_OutputFileRelease(name.c_str(), &temporary, &target), 2);
    // A successful unlink also shows that the path handed over is that of the file still lying in
    // the folder.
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
    // Nothing is finished yet, so Release answers 0 and leaves the pointers null. There is nothing
    // for the owner to free or remove.
    EXPECT_EQ(OS_OutputFileRelease(name.c_str(), &temporary, &target), 0);
    EXPECT_EQ(temporary, nullptr);
    // The end of the hold has already settled this file's fate: closing it as whole returns 0, but
    // neither the output nor a temporary remains.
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
    // lstat looks at the link itself. stat would follow it to real.3gp, and S_ISLNK could then
    // never hold.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(qmtest::readFile(real), "new");
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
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
    // A temporary renamed over the name would have left a regular file here. It must still be a
    // character device.
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(OutputFile, ConcurrentWritersOfOneNameNeverShareATemporary)
{
    const std::string name = dir.file("same.mp4");
    int fds[8];
    // All eight are opened before any is closed, so their temporaries have to exist side by side.
    for (int& fd : fds) {
        fd = OS_OutputFileOpen(name.c_str(), O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
    }
    EXPECT_EQ(qmtest::namesIn(dir.path()).size(), 8u);
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(writeAll(fds[i], "writer " + std::to_string(i)), 0);
        // The first seven are dropped and only the last is whole. Each drop must remove its own
        // temporary and leave those of the writers still open.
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
    // Both names already exist as files on return. That keeps a name taken until its user opens
    // it.
    EXPECT_EQ(qmtest::namesIn(dir.path()).size(), 2u);
    free(a);
    free(b);
}

TEST_F(OutputFile, NamesUpToTheSystemsLimitHaveTheirTemporariesAndWorkingFiles)
{
    // Every length from well under the limit to the limit itself, in
    // plain letters and in two-byte characters whose cut must not split one.
    for (size_t length = 200; length <= 255; ++length) {
        for (const bool wide : {false, true}) {
            // Four bytes are set aside for ".3gp", so the stem fills length - 4 bytes.
            std::string base = wide ? std::string() : std::string(length - 4, 'n');
            // Two-byte characters go in while a whole one fits. For length 201 the stem has 197
            // bytes: 98 characters make 196, and the append below adds one 'n'. In the plain case
            // that append adds nothing.
            while (wide && base.size() + 2 <= length - 4)
                base += "\xc3\xa9";
            base.append(length - 4 - base.size(), 'n');
            base += ".3gp";
            ASSERT_EQ(base.size(), length);
            const std::string name = dir.file(base);
            const int fd = OS_OutputFileOpen(name.c_str(), O_RDWR, 0644);
            ASSERT_GE(fd, 0) << length << " bytes: " << strerror(errno);
            // At length 255 the last part of this prefix is already 259 bytes before any suffix,
            // so the name must be shortened to exist at all.
            char* side = OS_OutputFileScratch((name + ".201").c_str(), ".mmf.partial");
            ASSERT_NE(side, nullptr) << length << " bytes: " << strerror(errno);
            const std::string sideName(side);
            free(side);
            // Shortening may take from the stem but not from the suffix, whose 12 characters must
            // survive entire.
            EXPECT_EQ(sideName.substr(sideName.size() - 12), ".mmf.partial");
            for (const std::string& made : qmtest::namesIn(dir.path())) {
                // 255 bytes is the longest name a folder entry may have on the usual Linux file
                // systems. It counts bytes, not characters.
                EXPECT_LE(made.size(), 255u) << made;
                // Cut between characters, never inside one.
                EXPECT_EQ(made.find("\xc3."), std::string::npos) << made;
            }
            // The working file is the test's to remove. Left in place it would spoil the listing
            // compared after the close.
            unlink(sideName.c_str());
            ASSERT_EQ(writeAll(fd, "movie"), 0);
            ASSERT_EQ(OS_OutputFileClose(fd, 1), 0) << length << " bytes: " << strerror(errno);
            EXPECT_EQ(qmtest::namesIn(dir.path()), std::set<std::string>{base}) << length;
            EXPECT_EQ(qmtest::readFile(name), "movie");
            unlink(name.c_str());
        }
    }
}

TEST_F(OutputFile, ADanglingLinksFileIsMadeWhereItPoints)
{
    ASSERT_EQ(mkdir(dir.file("there").c_str(), 0755), 0);
    const std::string link = dir.file("link.3gp");
    // A relative target counts from the folder that holds the link, not from the working
    // directory, and the path expected from LinkEnd below is joined that way.
    ASSERT_EQ(symlink("there/new.3gp", link.c_str()), 0);
    char* end = OS_OutputFileLinkEnd(link.c_str());
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(std::string(end), dir.file("there/new.3gp"));
    free(end);
    const int fd = OS_OutputFileOpen(link.c_str(), O_WRONLY, 0644);
    ASSERT_GE(fd, 0) << strerror(errno);
    // Until whole, nothing is where the link points.
    EXPECT_NE(access(link.c_str(), F_OK), 0);
    ASSERT_EQ(writeAll(fd, "new"), 0);
    ASSERT_EQ(OS_OutputFileClose(fd, 1), 0);
    EXPECT_EQ(qmtest::readFile(link), "new");
    // The temporary is gone from the target's folder too, and the file has the name the link gives
    // it.
    EXPECT_EQ(qmtest::namesIn(dir.file("there")), std::set<std::string>{"new.3gp"});

    // One that leads into a folder that is not there says so.
    const std::string lost = dir.file("lost.3gp");
    ASSERT_EQ(symlink(dir.file("gone/new.3gp").c_str(), lost.c_str()), 0);
    // Cleared first, so that ENOENT can only have come from the failing open.
    errno = 0;
    EXPECT_EQ(OS_OutputFileOpen(lost.c_str(), O_WRONLY, 0644), -1);
    EXPECT_EQ(errno, ENOENT);
    // This path is by now a regular file. With no link to follow the answer is null, not the path
    // itself.
    EXPECT_EQ(OS_OutputFileLinkEnd(dir.file("there/new.3gp").c_str()), nullptr);
}

TEST_F(OutputFile, WhatIsBeingWrittenIsFoundByTheOutputsName)
{
    const std::string name = dir.file("shown.mp4");
    // Null stands for nothing being written. The same is expected after the close, when the
    // finished file has the name.
    EXPECT_EQ(OS_OutputFileInProgress(name.c_str()), nullptr);
    // A finished file under the name must not be taken for the one in progress.
    ASSERT_TRUE(qmtest::writeFile(name, "earlier run"));
    const int fd = OS_OutputFileOpen(name.c_str(), O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(writeAll(fd, "this run"), 0);
    // A side file of the same output is not the output.
    char* side = OS_OutputFileScratch((name + ".201").c_str(), ".mmf.partial");
    ASSERT_NE(side, nullptr);
    // Held open during the search, so the process has two open files whose names both begin with
    // "shown.mp4." and the search has to choose between them.
    const int sideFd = open(side, O_RDONLY);
    char* writing = OS_OutputFileInProgress(name.c_str());
    ASSERT_NE(writing, nullptr);
    EXPECT_EQ(qmtest::readFile(writing), "this run");
    EXPECT_EQ(std::string(writing).rfind(dir.file("shown.mp4."), 0), 0u) << writing;
    free(writing);
    close(sideFd);
    unlink(side);
    free(side);
    ASSERT_EQ(OS_OutputFileClose(fd, 1), 0);
    EXPECT_EQ(OS_OutputFileInProgress(name.c_str()), nullptr);
}

/* Runs `work` in a child process and returns what it reports ("" when all
 * held); "skip: ..." when the child cannot set up what it needs. */
std::string inChild(const std::function<std::string()>& work)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return "no pipe";
    // The child works on a copy of the process, so a changed user, mount namespace, environment or
    // hold ends with it. A gtest failure recorded there would be lost as well, which is why the
    // work reports by text.
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        const std::string said = work();
        (void)!write(pipeFds[1], said.data(), said.size());
        // _exit runs no destructors or exit handlers, so the child does not clean up the parent's
        // test folder, nor flush output buffers copied from the parent.
        _exit(0);
    }
    // While the parent holds a write end of its own, the read loop would never see the end of the
    // pipe.
    close(pipeFds[1]);
    std::string said;
    char buffer[512];
    // Reading comes before waitpid: a child with more to say than the pipe holds would block in
    // write while the parent waited for its exit.
    for (ssize_t got; (got = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<size_t>(got));
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A crash may leave the text empty, which would otherwise read as success.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the child did not end normally: " + said;
    return said;
}

std::string namesText(const std::string& folder)
{
    std::string text;
    for (const std::string& n : qmtest::namesIn(folder))
        text += n + " ";
    return text;
}

// A mount namespace of the child's own, where nothing it mounts is seen
// outside. Empty when allowed.
std::string ownMounts()
{
    if (unshare(CLONE_NEWNS) != 0)
        return std::string("skip: no mount namespace: ") + strerror(errno);
    // A new namespace starts with the sharing of the old one, and shared mounts would pass back
    // out. Making the whole tree private stops that.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("skip: mounts stay shared: ") + strerror(errno);
    return std::string();
}

// For work run by inChild: it returns the failure as text from the enclosing lambda, where an
// ASSERT would be lost with the child. The do-while makes it one statement, so it fits under an if
// without braces.
#define CHILD_CHECK(condition, text)                                                                                 \
    do {                                                                                                             \
        if (!(condition))                                                                                            \
            return std::string(text) + " (" + strerror(errno) + ", line " + std::to_string(__LINE__) + ")";         \
    } while (0)

TEST_F(OutputFile, AMountPointIsWrittenOverWhenWhole)
{
    // A single file bound over the output's name, as a container's volume
    // of one file: the rename cannot replace it, the copy does.
    const std::string host = dir.file("host.3gp"), name = dir.file("out.3gp");
    ASSERT_TRUE(qmtest::writeFile(host, "the earlier file, longer than the new one"));
    // A bind mount needs an existing target, and for a single file that target must itself be a
    // file.
    ASSERT_TRUE(qmtest::writeFile(name, ""));
    const std::string said = inChild([&]() -> std::string {
        const std::string mounts = ownMounts();
        if (!mounts.empty())
            return mounts;
        if (mount(host.c_str(), name.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return std::string("skip: no bind mount: ") + strerror(errno);
        // The dropped round goes first, while the earlier content is still there to be found
        // unchanged.
        for (const bool whole : {false, true}) {
            const int fd = OS_OutputFileOpen(name.c_str(), O_RDWR, 0644);
            CHILD_CHECK(fd >= 0, "open");
            CHILD_CHECK(write(fd, "the new file", 12) == 12, "write");
            CHILD_CHECK(qmtest::readFile(name) == "the earlier file, longer than the new one",
                        "the earlier file changed while the new one was written");
            errno = 0;
            CHILD_CHECK(OS_OutputFileClose(fd, whole) == 0, "close");
            const std::string now = qmtest::readFile(name);
            // The new text is shorter than the earlier one, so a copy that did not cut the file to
            // its new length would leave a tail and fail here.
            CHILD_CHECK(now == (whole ? "the new file" : "the earlier file, longer than the new one"),
                        "under the name: " + now);
        }
        CHILD_CHECK(namesText(dir.path()) == "host.3gp out.3gp ", "left: " + namesText(dir.path()));
        return std::string();
    });
    if (said.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << said;
    EXPECT_EQ(said, "");
    // The mount went with the child's namespace. Finding the new text in the host's file shows
    // that the bytes went through the mount and did not replace the name.
    EXPECT_EQ(qmtest::readFile(host), "the new file");
}

/* A folder that takes no new file holding an earlier file its user may
 * rewrite, for an unprivileged account: the file is written in a
 * temporary folder of that account without a name and copied over the
 * earlier one when whole; a disk too small for it leaves the earlier file
 * and names the cause. */
TEST_F(OutputFile, AFolderThatTakesNoNewFileGetsTheWholeFileCopiedIn)
{
    const uid_t nobody = 65534;
    std::string locked, away;
    ASSERT_NO_FATAL_FAILURE(makeLockedAndAway(&locked, &away));
    const std::string name = locked + "/out.3gp";
    const std::string said = inChild([&]() -> std::string {
        if (getuid() != 0)
            return "skip: the test needs root to act as a second account";
        const std::string mounts = ownMounts();
        // Mounted before the earlier file is written, since a mount hides what the folder held.
        // Without a namespace of its own the child mounts nothing and the full disk is left out.
        const bool small = mounts.empty() && mount("tmpfs", locked.c_str(), "tmpfs", 0, "size=64k") == 0;
        CHILD_CHECK(qmtest::writeFile(name, "earlier"), "earlier file");
        // The second account may rewrite the file because it owns it, but cannot add or remove
        // names in a 0555 folder.
        CHILD_CHECK(chown(name.c_str(), nobody, nobody) == 0 && chmod(locked.c_str(), 0555) == 0, "rights");
        // The group goes first: once the user is no longer root, setgid would be refused.
        CHILD_CHECK(setgid(nobody) == 0 && setuid(nobody) == 0, "second account");
        setenv("TMPDIR", away.c_str(), 1);
        // 96 KiB cannot fit on the 64 KiB disk. Without that disk, 4 KiB is enough to show the
        // copy.
        std::string big(small ? 96 * 1024 : 4096, 'x');
        // The letters repeat every 23 bytes, which divides no power-of-two block size, so a lost
        // or displaced block changes the content.
        for (size_t i = 0; i < big.size(); ++i)
            big[i] = static_cast<char>('a' + i % 23);
        // Without a hold the close itself copies the file over. With one the copy waits for
        // OS_OutputFilePlace, so both ways are tried against the same folder.
        for (const bool held : {false, true}) {
            if (held)
                OS_OutputFileHold(name.c_str());
            const int fd = OS_OutputFileOpen(name.c_str(), O_WRONLY, 0644);
            CHILD_CHECK(fd >= 0, "open");
            CHILD_CHECK(write(fd, big.data(), big.size()) == static_cast<ssize_t>(big.size()), "write");
            // Nothing named anywhere while written, and still found.
            CHILD_CHECK(namesText(away).empty() && namesText(locked) == "out.3gp ", "names while written");
            char* writing = OS_OutputFileInProgress(name.c_str());
            CHILD_CHECK(writing && qmtest::readFile(writing) == big, "the file being written is not found");
            free(writing);
            errno = 0;
            int closed = OS_OutputFileClose(fd, 1);
            if (held) {
                // Nothing has been copied yet, so a held close succeeds even where the disk is too
                // small.
                CHILD_CHECK(closed == 0, "a held close");
                char *temporary = nullptr, *target = nullptr;
                CHILD_CHECK(OS_OutputFileRelease(name.c_str(), &temporary, &target) == 1, "release");
                // It waits without a name, so a kill now leaves nothing.
                CHILD_CHECK(namesText(away).empty() && qmtest::readFile(temporary) == big,
                            "waits without a name: " + namesText(away));
                // The copy happens here, so this result takes the place of the close's in the
                // checks below.
                closed = OS_OutputFilePlace(temporary, target);
                free(temporary);
                free(target);
            }
            // Kept before the file is read back, since those calls may set errno themselves.
            const int reason = errno;
            const std::string now = qmtest::readFile(name);
            if (small) {
                CHILD_CHECK(closed == -1 && reason == ENOSPC, "a full disk's cause");
                // The larger file has failed for lack of room, yet the earlier bytes must still be
                // there. The held round relies on this too, as it starts from the same file.
                CHILD_CHECK(now == "earlier", "the earlier file is not kept: " + std::to_string(now.size()) + " bytes");
            } else {
                CHILD_CHECK(closed == 0, "close");
                CHILD_CHECK(now == big, "the whole file is not in place");
            }
            CHILD_CHECK(namesText(away).empty() && namesText(locked) == "out.3gp ",
                        "left: " + namesText(away) + "/ " + namesText(locked));
        }
        // The earlier file no longer writable: refused at once, with its cause.
        CHILD_CHECK(chmod(name.c_str(), 0444) == 0, "read-only");
        errno = 0;
        CHILD_CHECK(OS_OutputFileOpen(name.c_str(), O_WRONLY, 0644) == -1 && errno == EACCES, "a read-only file");
        // The missing disk is reported by a text of its own and not as a skip, since the other
        // checks did run.
        return small ? std::string() : "small disk: none (" + mounts + ")";
    });
    if (said.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << said;
    if (said.rfind("small disk: none", 0) == 0)
        std::cout << "the full disk is not tried: " << said << std::endl;
    else
        EXPECT_EQ(said, "");
}

/* A working file read back by name later in the run: beside its prefix
 * it is named as any working file; where the folder takes no new file it
 * has no name in the temporary folder, yet is written and read again by
 * the name given, and goes when its descriptor closes. */
TEST_F(OutputFile, AKeptScratchFileInTheTemporaryFolderHasNoName)
{
    const uid_t nobody = 65534;
    std::string locked, away;
    ASSERT_NO_FATAL_FAILURE(makeLockedAndAway(&locked, &away));

    // Starts at 0, so that the -1 expected below must have been stored by the call.
    int fd = 0;
    char* beside = OS_OutputFileScratchKept((locked + "/out.3gp.201").c_str(), ".mmf.partial", &fd);
    ASSERT_NE(beside, nullptr) << strerror(errno);
    // No descriptor comes with a file that has a name: the name alone keeps it, and the caller
    // unlinks it.
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(std::string(beside).rfind(locked + "/out.3gp.201.", 0), 0u) << beside;
    EXPECT_EQ(access(beside, F_OK), 0);
    // The child later expects this folder to be empty.
    unlink(beside);
    free(beside);

    const std::string said = inChild([&]() -> std::string {
        if (getuid() != 0)
            return "skip: the test needs root to act as a second account";
        CHILD_CHECK(chmod(locked.c_str(), 0555) == 0, "rights");
        CHILD_CHECK(setgid(nobody) == 0 && setuid(nobody) == 0, "second account");
        setenv("TMPDIR", away.c_str(), 1);
        int kept = -1;
        char* name = OS_OutputFileScratchKept((locked + "/out.3gp.201").c_str(), ".mmf.partial", &kept);
        // Here the descriptor matters: the file has no link in any folder, so it lasts only while
        // something holds it open.
        CHILD_CHECK(name && kept >= 0, "kept scratch");
        const std::string text(name);
        free(name);
        CHILD_CHECK(namesText(away).empty() && namesText(locked).empty(), "named: " + namesText(away));
        // Written and read back through its name, as a stream and a reader
        // of its own open it.
        FILE* out = fopen(text.c_str(), "wb");
        CHILD_CHECK(out && fputs("side records", out) >= 0 && fclose(out) == 0, "write by name");
        CHILD_CHECK(qmtest::readFile(text) == "side records", "read by name: " + qmtest::readFile(text));
        CHILD_CHECK(namesText(away).empty(), "named after writing: " + namesText(away));
        struct stat status;
        // Twelve bytes, the length of "side records", seen through the kept descriptor show that
        // the name opened this very file. A link count of 0 shows that writing by name gave it no
        // entry in a folder.
        CHILD_CHECK(fstat(kept, &status) == 0 && status.st_nlink == 0 && status.st_size == 12, "descriptor");
        close(kept);
        CHILD_CHECK(namesText(away).empty(), "left: " + namesText(away));
        // The plain working file of such a folder still has its name there.
        char* plain = OS_OutputFileScratch((locked + "/out.3gp.201").c_str(), ".mmf.partial");
        // The fallback keeps the last part of the prefix and changes only the folder. This file is
        // named, so it has to be unlinked.
        CHILD_CHECK(plain && std::string(plain).rfind(away + "/out.3gp.201.", 0) == 0, "plain scratch");
        unlink(plain);
        free(plain);
        return std::string();
    });
    if (said.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << said;
    EXPECT_EQ(said, "");
}

}  // namespace
