// Output files written under a temporary name and put in place once whole.
#include "OS_OutputFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct OpenFile {
    std::string key;        // the name as the writer gave it
    std::string target;     // where it goes: the name, links followed
    std::string temporary;  // empty: written in place
    bool doomed = false;    // its name's hold was settled without keeping it
};

struct Waiting {
    std::string target;
    std::string temporary;
    bool whole = false;
};

struct Hold {
    int count = 0;
    bool waiting = false;
    Waiting file;
};

std::mutex g_lock;  // guards g_open and g_holds
std::map<int, OpenFile> g_open;
std::map<std::string, Hold> g_holds;

const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

std::string randomPart()
{
    unsigned char bytes[6];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // Without the kernel's numbers the process and a counter still tell
        // concurrent writers apart; O_EXCL catches the rest.
        static unsigned counter = 0;
        const unsigned long v = static_cast<unsigned long>(getpid()) * 7919u + ++counter;
        for (size_t i = 0; i < sizeof bytes; ++i)
            bytes[i] = static_cast<unsigned char>(v >> (5 * i));
    }
    std::string text;
    for (unsigned char b : bytes)
        text += kLetters[b % (sizeof kLetters - 1)];
    return text;
}

// open(), again when a signal interrupted it; never inherited by a child.
int openRetrying(const char* name, int flags, unsigned mode)
{
    int fd;
    do {
        fd = open(name, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// A new file of a unique name prefix + "." + random + suffix, opened.
int createUnique(const std::string& prefix, const char* suffix, int flags, unsigned mode, std::string* made)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = prefix + "." + randomPart() + suffix;
        const int fd = openRetrying(name.c_str(), flags | O_CREAT | O_EXCL, mode);
        if (fd >= 0) {
            *made = name;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

void removeQuietly(const std::string& name)
{
    const int reason = errno;
    unlink(name.c_str());
    errno = reason;
}

// The file that had the name gives the new one its mode and owner, as a
// file rewritten in place would have kept them; then the rename.
int putInPlace(const std::string& temporary, const std::string& target)
{
    struct stat old;
    if (stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        struct stat fresh;
        if (stat(temporary.c_str(), &fresh) == 0 && (fresh.st_uid != old.st_uid || fresh.st_gid != old.st_gid))
            (void)!chown(temporary.c_str(), old.st_uid, old.st_gid);  // allowed to the owner's group or root only
        chmod(temporary.c_str(), old.st_mode & 07777);
    }
    if (rename(temporary.c_str(), target.c_str()) != 0) {
        removeQuietly(temporary);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" {

int OS_OutputFileOpen(const char* name, int flags, unsigned mode)
{
    if (!name || !*name) {
        errno = EINVAL;
        return -1;
    }
    std::string target = name;
    struct stat status;
    bool inPlace = false;
    if (lstat(name, &status) == 0) {
        if (S_ISLNK(status.st_mode)) {
            // The link stays; the file it leads to is replaced.
            char resolved[PATH_MAX];
            if (realpath(name, resolved) && stat(resolved, &status) == 0 && S_ISREG(status.st_mode))
                target = resolved;
            else
                inPlace = true;
        } else if (!S_ISREG(status.st_mode)) {
            inPlace = true;
        }
    }
    std::string temporary;
    int fd = -1;
    if (!inPlace) {
        // A name near the system's limit gets a shortened one beside it.
        const size_t slash = target.find_last_of('/');
        const size_t base = slash == std::string::npos ? 0 : slash + 1;
        const std::string prefix = target.size() - base > 200 ? target.substr(0, base + 200) : target;
        fd = createUnique(prefix, ".partial", flags, mode, &temporary);
        // A folder that takes no new file may still let its file be
        // rewritten: the name itself is then the judge.
        if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS) && lstat(name, &status) == 0)
            inPlace = true;
        else if (fd < 0)
            return -1;
    }
    if (inPlace) {
        temporary.clear();
        fd = openRetrying(name, flags | O_CREAT | O_TRUNC, mode);
        if (fd < 0)
            return -1;
    }
    std::lock_guard<std::mutex> g(g_lock);
    OpenFile& f = g_open[fd];
    f.key = name;
    f.target = target;
    f.temporary = temporary;
    f.doomed = false;
    return fd;
}

int OS_OutputFileClose(int fd, int whole)
{
    OpenFile f;
    bool known = false;
    {
        std::lock_guard<std::mutex> g(g_lock);
        const auto it = g_open.find(fd);
        if (it != g_open.end()) {
            f = it->second;
            known = true;
            g_open.erase(it);
        }
    }
    if (!known) {
        const int result = close(fd);
        return whole && result == 0 ? 0 : -1;
    }
    bool ok = whole != 0 && !f.doomed;
    int reason = 0;
    if (ok && !f.temporary.empty() && fsync(fd) != 0 && errno != EINVAL) {
        reason = errno;
        ok = false;
    }
    if (close(fd) != 0 && ok) {
        reason = errno;
        ok = false;
    }
    if (f.temporary.empty()) {
        errno = reason;
        return !whole || ok ? 0 : -1;
    }
    {
        std::lock_guard<std::mutex> g(g_lock);
        const auto held = g_holds.find(f.key);
        if (held != g_holds.end() && held->second.count > 0 && !f.doomed) {
            // The holder decides; a file that is not whole still takes its
            // room on the disk until then, where a failure's reason is
            // looked for.
            Hold& h = held->second;
            if (h.waiting)
                removeQuietly(h.file.temporary);  // the later file of the name wins, as a rewrite would
            h.waiting = true;
            h.file = Waiting{f.target, f.temporary, ok};
            errno = reason;
            return ok || !whole ? 0 : -1;
        }
    }
    if (!ok) {
        unlink(f.temporary.c_str());
        errno = reason;
        return whole && !f.doomed ? -1 : 0;
    }
    return putInPlace(f.temporary, f.target);
}

FILE* OS_OutputFileOpenStream(const char* name)
{
    const int fd = OS_OutputFileOpen(name, O_WRONLY, 0666);
    if (fd < 0)
        return nullptr;
    FILE* file = fdopen(fd, "wb");
    if (!file)
        OS_OutputFileClose(fd, 0);
    return file;
}

int OS_OutputFileCloseStream(FILE* file, int whole)
{
    if (!file) {
        errno = EINVAL;
        return -1;
    }
    const bool failed = fflush(file) != 0 || ferror(file) != 0;
    // The stream's own descriptor goes with fclose: a duplicate carries the
    // file's record, and its close decides.
    const int own = fileno(file);
    const int fd = dup(own);
    if (fd >= 0) {
        std::lock_guard<std::mutex> g(g_lock);
        const auto it = g_open.find(own);
        if (it != g_open.end()) {
            g_open[fd] = it->second;
            g_open.erase(it);
        }
    }
    fclose(file);
    if (fd < 0) {
        const int reason = errno;
        std::lock_guard<std::mutex> g(g_lock);
        const auto it = g_open.find(own);
        if (it != g_open.end()) {
            if (!it->second.temporary.empty())
                unlink(it->second.temporary.c_str());
            g_open.erase(it);
        }
        errno = reason;
        return -1;
    }
    const int closed = OS_OutputFileClose(fd, whole && !failed);
    return whole && failed ? -1 : closed;
}

void OS_OutputFileHold(const char* name)
{
    if (!name || !*name)
        return;
    std::lock_guard<std::mutex> g(g_lock);
    ++g_holds[name].count;
}

int OS_OutputFileRelease(const char* name, char** temporary, char** target)
{
    if (temporary)
        *temporary = nullptr;
    if (target)
        *target = nullptr;
    if (!name || !*name)
        return 0;
    std::lock_guard<std::mutex> g(g_lock);
    const auto it = g_holds.find(name);
    if (it == g_holds.end())
        return 0;
    Hold& h = it->second;
    for (auto& open : g_open)
        if (open.second.key == name)
            open.second.doomed = true;
    if (--h.count > 0)
        return 0;
    const bool waiting = h.waiting;
    const Waiting file = h.file;
    g_holds.erase(it);
    if (!waiting)
        return 0;
    if (!temporary || !target) {
        removeQuietly(file.temporary);
        return 0;
    }
    *temporary = strdup(file.temporary.c_str());
    *target = strdup(file.target.c_str());
    if (!*temporary || !*target) {
        free(*temporary);
        free(*target);
        *temporary = *target = nullptr;
        removeQuietly(file.temporary);
        return 0;
    }
    return file.whole ? 1 : 2;
}

int OS_OutputFilePlace(const char* temporary, const char* target)
{
    if (!temporary || !target) {
        errno = EINVAL;
        return -1;
    }
    return putInPlace(temporary, target);
}

char* OS_OutputFileScratch(const char* prefix, const char* suffix)
{
    if (!prefix || !*prefix) {
        errno = EINVAL;
        return nullptr;
    }
    std::string made;
    const int fd = createUnique(prefix, suffix ? suffix : "", O_WRONLY, 0666, &made);
    if (fd < 0)
        return nullptr;
    close(fd);
    return strdup(made.c_str());
}

}  // extern "C"
