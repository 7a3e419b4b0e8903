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
#include <dirent.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct OpenFile {
    std::string key;        // the name as the writer gave it
    std::string target;     // where it goes: the name, links followed
    std::string temporary;  // empty: written in place
    bool doomed = false;    // its name's hold was settled without keeping it
    bool elsewhere = false; // written away from the target's folder, copied in at the end
    bool nameless = false;  // elsewhere, its name already gone: it vanishes with the process
    unsigned mode = 0666;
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

// A closed file without a name that waits for its owner is kept open by
// a descriptor of this process and goes by that descriptor's link, so a
// process killed meanwhile leaves nothing behind. Returns the descriptor
// such a name stands for, or -1 for a file named in a folder.
int keptDescriptor(const std::string& name)
{
    const std::string own = "/proc/" + std::to_string(getpid()) + "/fd/";
    if (name.size() <= own.size() || name.compare(0, own.size(), own) != 0 ||
        name.find_first_not_of("0123456789", own.size()) != std::string::npos || name.size() - own.size() > 9)
        return -1;
    return atoi(name.c_str() + own.size());
}

void removeQuietly(const std::string& name)
{
    const int reason = errno;
    const int kept = keptDescriptor(name);
    if (kept >= 0)
        close(kept);
    else
        unlink(name.c_str());
    errno = reason;
}

// The folder of a temporary that its target's folder does not take.
std::string temporaryFolder()
{
    const char* given = getenv("TMPDIR");
    return given && *given ? given : "/tmp";
}

std::string folderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string baseOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A path whose last part keeps at most `keep` bytes, cut before a UTF-8
// character rather than inside one: a temporary's name beside a name near
// the system's limit.
std::string shortened(const std::string& path, size_t keep)
{
    const size_t slash = path.find_last_of('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    if (path.size() - base <= keep)
        return path;
    size_t end = base + keep;
    while (end > base && (static_cast<unsigned char>(path[end]) & 0xC0) == 0x80)
        --end;
    return path.substr(0, end);
}

// The temporary's prefix of a target: its name, shortened near the limit.
const size_t kKeptOfName = 200;

// Where a chain of symbolic links from `name` ends, whether or not a file
// is there; empty when `name` is no link or the chain cannot be followed.
std::string linkEnd(const std::string& name)
{
    std::string path = name;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat status;
        if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return hops == 0 ? std::string() : path;
        std::vector<char> text(static_cast<size_t>(status.st_size > 0 ? status.st_size : PATH_MAX) + 1);
        const ssize_t length = readlink(path.c_str(), text.data(), text.size());
        if (length <= 0 || static_cast<size_t>(length) >= text.size())
            return std::string();
        const std::string to(text.data(), static_cast<size_t>(length));
        path = to[0] == '/' || path.find('/') == std::string::npos ? to : folderOf(path) + "/" + to;
    }
    return std::string();
}

// Writes all of `from` over `target` in place, for a name a rename cannot
// reach (a mount point, another file system, a folder that takes no new
// file). The room the whole file needs is taken first, so a disk that
// cannot hold it leaves the earlier file as it was; the earlier bytes are
// then overwritten, the rest cut off and the file synced.
int copyInto(int from, const std::string& target, unsigned mode)
{
    struct stat source;
    if (fstat(from, &source) != 0)
        return -1;
    const int to = openRetrying(target.c_str(), O_WRONLY | O_CREAT, mode);
    if (to < 0)
        return -1;
    int reason = 0;
    struct stat earlier;
    const off_t earlierSize = fstat(to, &earlier) == 0 ? earlier.st_size : 0;
    if (source.st_size > earlierSize && fallocate(to, FALLOC_FL_KEEP_SIZE, 0, source.st_size) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) {
        reason = errno;
        (void)!ftruncate(to, earlierSize);  // gives back what the refused room took
    }
    std::vector<char> buffer(1 << 20);
    for (off_t at = 0; reason == 0 && at < source.st_size;) {
        const ssize_t got = pread(from, buffer.data(), buffer.size(), at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            reason = got < 0 ? errno : EIO;
            break;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = pwrite(to, buffer.data() + done, static_cast<size_t>(got - done), at + done);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0) {
                reason = put < 0 ? errno : ENOSPC;
                break;
            }
            done += put;
        }
        at += got;
    }
    if (reason == 0 && ftruncate(to, source.st_size) != 0)
        reason = errno;
    if (reason == 0 && fsync(to) != 0 && errno != EINVAL)
        reason = errno;
    if (close(to) != 0 && reason == 0)
        reason = errno;
    errno = reason;
    return reason == 0 ? 0 : -1;
}

// A rename into place that the system refuses for the place itself (the
// target is a mount point, on another file system, or in a folder that
// takes no new file); the copy then serves.
bool renameCannotServe(int reason)
{
    return reason == EBUSY || reason == EXDEV || reason == EACCES || reason == EPERM;
}

// The file that had the name gives the new one its mode and owner, as a
// file rewritten in place would have kept them; then the rename.
int putInPlace(const std::string& temporary, const std::string& target)
{
    const int kept = keptDescriptor(temporary);
    if (kept >= 0) {
        const int copied = copyInto(kept, target, 0666);
        removeQuietly(temporary);
        return copied;
    }
    struct stat old;
    if (stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        struct stat fresh;
        if (stat(temporary.c_str(), &fresh) == 0 && (fresh.st_uid != old.st_uid || fresh.st_gid != old.st_gid))
            (void)!chown(temporary.c_str(), old.st_uid, old.st_gid);  // allowed to the owner's group or root only
        chmod(temporary.c_str(), old.st_mode & 07777);
    }
    if (rename(temporary.c_str(), target.c_str()) == 0)
        return 0;
    if (!renameCannotServe(errno)) {
        removeQuietly(temporary);
        return -1;
    }
    const int from = openRetrying(temporary.c_str(), O_RDONLY, 0);
    const int copied = from < 0 ? -1 : copyInto(from, target, 0666);
    const int reason = errno;
    if (from >= 0)
        close(from);
    unlink(temporary.c_str());
    errno = reason;
    return copied;
}

// The name a file written elsewhere waits under while its name is held:
// the holder finds it by that name. One without a name stays open under
// its descriptor's link. Returns 0, or -1 with errno set.
int nameElsewhere(int fd, const OpenFile& f, std::string* named)
{
    if (!f.nameless) {
        *named = f.temporary;
        return 0;
    }
    const int kept = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (kept < 0)
        return -1;
    *named = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(kept);
    return 0;
}

// Whether a hold on `key` takes a closing file; records it when it does.
bool heldAway(const std::string& key, const Waiting& file)
{
    std::lock_guard<std::mutex> g(g_lock);
    const auto held = g_holds.find(key);
    if (held == g_holds.end() || held->second.count <= 0)
        return false;
    Hold& h = held->second;
    if (h.waiting)
        removeQuietly(h.file.temporary);  // the later file of the name wins, as a rewrite would
    h.waiting = true;
    h.file = file;
    return true;
}

// The close of a file written in the temporary folder: copied over its
// target when whole, or, while its name is held, waiting under a name
// there.
int closeElsewhere(int fd, const OpenFile& f, bool ok, bool whole, int reason)
{
    std::string named;
    if (ok && !f.doomed) {
        bool held = false;
        {
            std::lock_guard<std::mutex> g(g_lock);
            const auto it = g_holds.find(f.key);
            held = it != g_holds.end() && it->second.count > 0;
        }
        int placed = 0;
        if (held)
            placed = nameElsewhere(fd, f, &named);
        else
            placed = copyInto(fd, f.target, f.mode);
        if (placed != 0) {
            reason = errno;
            ok = false;
        }
    }
    if (close(fd) != 0 && ok) {
        reason = errno;
        ok = false;
    }
    if (!f.doomed && heldAway(f.key, Waiting{f.target, ok && !named.empty() ? named : f.temporary, ok})) {
        errno = reason;
        return ok || !whole ? 0 : -1;
    }
    if (!named.empty())
        removeQuietly(named);
    if (!f.nameless)
        removeQuietly(f.temporary);
    errno = reason;
    return ok || !whole || f.doomed ? 0 : -1;
}

// A working file beside `prefix`, or in the temporary folder where its
// folder takes no new file. With `kept`, one in the temporary folder is
// made without a name (or loses it at once) and stays open in *kept, its
// name the descriptor's path; *kept is -1 for a named one.
char* makeScratch(const char* prefix, const char* suffix, int* kept)
{
    if (kept)
        *kept = -1;
    if (!prefix || !*prefix) {
        errno = EINVAL;
        return nullptr;
    }
    // Every name the system takes has a working file: the prefix's last
    // part gives way to the random part and the suffix.
    const char* tail = suffix ? suffix : "";
    const size_t added = 1 + 6 + strlen(tail);
    const size_t keep = NAME_MAX > added ? NAME_MAX - added : 1;
    std::string made;
    int fd = createUnique(shortened(prefix, keep), tail, O_WRONLY, 0666, &made);
    if (fd >= 0) {
        close(fd);
        return strdup(made.c_str());
    }
    if (errno != EACCES && errno != EPERM && errno != EROFS)
        return nullptr;
    // A folder that takes no new file: the temporary folder serves.
    const std::string away = shortened(temporaryFolder() + "/" + baseOf(prefix), keep);
    if (!kept) {
        fd = createUnique(away, tail, O_WRONLY, 0600, &made);
        if (fd < 0)
            return nullptr;
        close(fd);
        return strdup(made.c_str());
    }
    // Nameless from the start where the file system allows, else from the
    // moment it is open: a killed run leaves nothing there.
    fd = openRetrying(temporaryFolder().c_str(), O_TMPFILE | O_RDWR, 0600);
    if (fd < 0) {
        fd = createUnique(away, tail, O_RDWR, 0600, &made);
        if (fd < 0)
            return nullptr;
        unlink(made.c_str());
    }
    char* name = strdup(("/proc/self/fd/" + std::to_string(fd)).c_str());
    if (!name) {
        close(fd);
        errno = ENOMEM;
        return nullptr;
    }
    *kept = fd;
    return name;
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
            // The link stays; the file it leads to is replaced, or made
            // where a dangling link points.
            char resolved[PATH_MAX];
            const std::string end = linkEnd(name);
            if (realpath(name, resolved) && stat(resolved, &status) == 0 && S_ISREG(status.st_mode))
                target = resolved;
            else if (!end.empty() && lstat(end.c_str(), &status) != 0 && errno == ENOENT)
                target = end;
            else
                inPlace = true;
        } else if (!S_ISREG(status.st_mode)) {
            inPlace = true;
        }
    }
    std::string temporary;
    bool elsewhere = false, nameless = false;
    int fd = -1;
    if (!inPlace) {
        fd = createUnique(shortened(target, kKeptOfName), ".partial", flags, mode, &temporary);
        if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS) && stat(target.c_str(), &status) == 0 &&
            S_ISREG(status.st_mode)) {
            // A folder that takes no new file may still let its file be
            // rewritten: the name itself is the judge, now rather than
            // after the run. The file is written in the temporary folder
            // and copied over the earlier one once whole.
            const int probe = openRetrying(target.c_str(), O_WRONLY, 0);
            if (probe < 0)
                return -1;
            close(probe);
            fd = createUnique(shortened(temporaryFolder() + "/" + baseOf(target), kKeptOfName), ".partial",
                              (flags & ~O_ACCMODE) | O_RDWR, 0600, &temporary);
            if (fd < 0)
                return -1;
            elsewhere = true;
            // Without its name it goes with the process, however it ends.
            nameless = unlink(temporary.c_str()) == 0;
        } else if (fd < 0) {
            return -1;
        }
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
    f.elsewhere = elsewhere;
    f.nameless = nameless;
    f.mode = mode;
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
    if (f.elsewhere)
        return closeElsewhere(fd, f, ok, whole != 0, reason);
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

void OS_OutputFileDiscard(const char* temporary)
{
    if (temporary && *temporary)
        removeQuietly(temporary);
}

int OS_OutputFilePlace(const char* temporary, const char* target)
{
    if (!temporary || !target) {
        errno = EINVAL;
        return -1;
    }
    return putInPlace(temporary, target);
}

char* OS_OutputFileLinkEnd(const char* name)
{
    if (!name || !*name)
        return nullptr;
    const std::string end = linkEnd(name);
    return end.empty() ? nullptr : strdup(end.c_str());
}

char* OS_OutputFileInProgress(const char* name)
{
    if (!name || !*name)
        return nullptr;
    std::string target = name;
    char resolved[PATH_MAX];
    const std::string end = linkEnd(name);
    if (realpath(name, resolved))
        target = resolved;
    else if (!end.empty())
        target = end;
    // Folders compared as the system names them in /proc.
    const auto real = [&](const std::string& folder) {
        return realpath(folder.c_str(), resolved) ? std::string(resolved) : folder;
    };
    const std::string beside = real(folderOf(target));
    const std::string away = real(temporaryFolder());
    const std::string prefix = shortened(baseOf(target), kKeptOfName) + ".";
    const std::string tail = ".partial", gone = " (deleted)";
    DIR* fds = opendir("/proc/self/fd");
    if (!fds)
        return nullptr;
    std::string found;
    while (dirent* entry = readdir(fds)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        char text[PATH_MAX + 16];
        const ssize_t length = readlink(link.c_str(), text, sizeof text - 1);
        if (length <= 0)
            continue;
        std::string path(text, static_cast<size_t>(length));
        const bool deleted = path.size() > gone.size() && path.compare(path.size() - gone.size(), gone.size(), gone) == 0;
        if (deleted)
            path.resize(path.size() - gone.size());
        const std::string base = baseOf(path);
        if (base.size() != prefix.size() + 6 + tail.size() || base.compare(0, prefix.size(), prefix) != 0 ||
            base.compare(base.size() - tail.size(), tail.size(), tail) != 0 ||
            base.find_first_not_of(kLetters, prefix.size()) != prefix.size() + 6)
            continue;
        const std::string folder = folderOf(path);
        if (!deleted && folder == beside) {
            found = path;
            break;
        }
        // One without a name is reached through the process's own link.
        if (deleted && (folder == away || folder == beside)) {
            found = "/proc/" + std::to_string(getpid()) + "/fd/" + entry->d_name;
            break;
        }
    }
    closedir(fds);
    return found.empty() ? nullptr : strdup(found.c_str());
}

char* OS_OutputFileScratch(const char* prefix, const char* suffix)
{
    return makeScratch(prefix, suffix, nullptr);
}

char* OS_OutputFileScratchKept(const char* prefix, const char* suffix, int* fd)
{
    if (!fd) {
        errno = EINVAL;
        return nullptr;
    }
    return makeScratch(prefix, suffix, fd);
}

}  // extern "C"
