/* Registry stand-in over a folder tree. Values are replaced atomically by
 * rename so that a reader in another process never sees half a value, and
 * every open refuses symbolic links: the key may be writable by every
 * account. */
#include "OS_Registry.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "OS_Config.h"

namespace {

std::mutex g_rootLock;
std::string g_testRoot; /* guarded by g_rootLock */
std::string g_rootText; /* guarded by g_rootLock; what OS_RegistryGetRoot hands out */

std::string rootString()
{
    std::lock_guard<std::mutex> guard(g_rootLock);
    return !g_testRoot.empty() ? g_testRoot : OS_ConfigGetByName("registry.root", OS_REGISTRY_DEFAULT_ROOT);
}

bool validName(const char* name)
{
    return name && *name && !strchr(name, '/') && !strstr(name, "..");
}

/* The key's folder, or empty for a bad key. */
std::string keyPath(const char* key)
{
    if (!key || strstr(key, ".."))
        return std::string();
    std::string path = rootString();
    std::string part;
    for (const char* p = key;; ++p) {
        if (*p == '\\' || *p == '/' || *p == 0) {
            if (!part.empty())
                path += "/" + part;
            part.clear();
            if (*p == 0)
                break;
        } else {
            part += *p;
        }
    }
    return path;
}

} // namespace

extern "C" {

void OS_RegistrySetRootForTest(const char* root)
{
    std::lock_guard<std::mutex> guard(g_rootLock);
    g_testRoot = root ? root : "";
}

const char* OS_RegistryGetRoot(void)
{
    const std::string root = rootString();
    std::lock_guard<std::mutex> guard(g_rootLock);
    g_rootText = root;
    return g_rootText.c_str();
}

OS_Error OS_RegistryCreateKey(const char* key)
{
    const std::string path = keyPath(key);
    if (path.empty())
        return OS_ERR_BAD_PARAMETER;
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            const std::string part = path.substr(0, i);
            if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
                return OS_ERR_OPEN_FOR_WRITING;
        }
    }
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return OS_ERR_OPEN_FOR_WRITING;
    return 0;
}

OS_Error OS_RegistrySetString(const char* key, const char* name, const char* text)
{
    if (!validName(name) || !text)
        return OS_ERR_BAD_PARAMETER;
    const std::string path = keyPath(key);
    if (path.empty())
        return OS_ERR_BAD_PARAMETER;
    char temp[64];
    snprintf(temp, sizeof temp, "/.%s.%ld.tmp", name, static_cast<long>(getpid()));
    if (strlen(name) > 40)
        snprintf(temp, sizeof temp, "/.value.%ld.tmp", static_cast<long>(getpid()));
    const std::string tempPath = path + temp;
    const int fd = open(tempPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return OS_ERR_OPEN_FOR_WRITING;
    const size_t length = strlen(text);
    const bool written = write(fd, text, length) == static_cast<ssize_t>(length);
    if (close(fd) != 0 || !written || rename(tempPath.c_str(), (path + "/" + name).c_str()) != 0) {
        unlink(tempPath.c_str());
        return OS_ERR_OPEN_FOR_WRITING;
    }
    return 0;
}

OS_Error OS_RegistryGetString(const char* key, const char* name, char* out, size_t size, uid_t* owner)
{
    if (!validName(name) || !out || size == 0)
        return OS_ERR_BAD_PARAMETER;
    const std::string path = keyPath(key);
    if (path.empty())
        return OS_ERR_BAD_PARAMETER;
    const int fd = open((path + "/" + name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? OS_ERR_FILE_NOT_FOUND : OS_ERR_OPEN_FOR_READING;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return OS_ERR_OPEN_FOR_READING;
    }
    size_t used = 0;
    while (used + 1 < size) {
        const ssize_t n = read(fd, out + used, size - 1 - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        used += static_cast<size_t>(n);
    }
    out[used] = 0;
    close(fd);
    if (owner)
        *owner = st.st_uid;
    return 0;
}

OS_Error OS_RegistryDeleteValue(const char* key, const char* name)
{
    if (!validName(name))
        return OS_ERR_BAD_PARAMETER;
    const std::string path = keyPath(key);
    if (path.empty())
        return OS_ERR_BAD_PARAMETER;
    if (unlink((path + "/" + name).c_str()) != 0)
        return errno == ENOENT ? OS_ERR_FILE_NOT_FOUND : OS_ERR_OPEN_FOR_WRITING;
    return 0;
}

OS_Error OS_RegistryEnumValue(const char* key, int index, char* name, size_t size)
{
    if (!name || size == 0 || index < 0)
        return OS_ERR_BAD_PARAMETER;
    const std::string path = keyPath(key);
    if (path.empty())
        return OS_ERR_BAD_PARAMETER;
    DIR* dir = opendir(path.c_str());
    if (!dir)
        return OS_ERR_FILE_NOT_FOUND;
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue; /* also the temporary files of a write in progress */
        struct stat st;
        if (lstat((path + "/" + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            names.push_back(e->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    if (static_cast<size_t>(index) >= names.size())
        return OS_ERR_INDEX_OUT_OF_BOUND;
    snprintf(name, size, "%s", names[static_cast<size_t>(index)].c_str());
    return 0;
}

} // extern "C"
