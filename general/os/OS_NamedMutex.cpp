/* Named mutexes over flock'ed lock files. A holder keeps a shared lock, so
 * that several holders may exist and a probe's exclusive try fails exactly
 * while one does; a lock file nobody holds counts as no mutex. */
#include "OS_NamedMutex.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "OS_Registry.h"

struct OS_NamedMutex
{
    int fd;
};

extern "C" {

OS_Error OS_NamedMutexPath(const char* name, char* out, size_t size)
{
    if (!name || !*name || strchr(name, '/') || strstr(name, "..") || !out)
        return OS_ERR_BAD_PARAMETER;
    char folder[512];
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (strcmp(name, "QN_Agent_dll") == 0) {
        snprintf(folder, sizeof folder, "%s", OS_RegistryGetRoot());
    } else if (runtime && *runtime) {
        snprintf(folder, sizeof folder, "%s", runtime);
    } else {
        snprintf(folder, sizeof folder, "/tmp/qn-%ld", static_cast<long>(getuid()));
        if (mkdir(folder, 0700) != 0 && errno != EEXIST)
            return OS_ERR_OPEN_FOR_WRITING;
        /* Another account's folder of that name must not be used. */
        struct stat st;
        if (lstat(folder, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077))
            return OS_ERR_OPEN_FOR_WRITING;
    }
    if (snprintf(out, size, "%s/%s.lock", folder, name) >= static_cast<int>(size))
        return OS_ERR_BAD_PARAMETER;
    return 0;
}

namespace {

/* A wait without time limit goes on through signals. */
int lockInterruptibly(int fd, int operation)
{
    int r;
    while ((r = flock(fd, operation)) != 0 && errno == EINTR) {
    }
    return r;
}

OS_NamedMutex* takeLock(const char* name, int operation, OS_Error* error)
{
    char path[600];
    OS_Error err = OS_NamedMutexPath(name, path, sizeof path);
    OS_NamedMutex* mutex = nullptr;
    if (err == 0) {
        const int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            err = OS_ERR_OPEN_FOR_WRITING;
        } else if (lockInterruptibly(fd, operation) != 0) {
            close(fd);
            err = OS_ERR_INTERNAL;
        } else {
            mutex = static_cast<OS_NamedMutex*>(malloc(sizeof(OS_NamedMutex)));
            if (!mutex) {
                close(fd);
                err = OS_ERR_OUT_OF_MEMORY;
            } else {
                mutex->fd = fd;
            }
        }
    }
    if (error)
        *error = err;
    return mutex;
}

} // namespace

OS_NamedMutex* OS_NamedMutexHold(const char* name, OS_Error* error) { return takeLock(name, LOCK_SH, error); }

OS_NamedMutex* OS_NamedMutexLock(const char* name, OS_Error* error)
{
    return takeLock(name, LOCK_EX, error);
}

void OS_NamedMutexRelease(OS_NamedMutex* mutex)
{
    if (!mutex)
        return;
    close(mutex->fd); /* drops the lock */
    free(mutex);
}

int OS_NamedMutexProbe(const char* name, uid_t* owner)
{
    char path[600];
    if (OS_NamedMutexPath(name, path, sizeof path) != 0)
        return ENOENT;
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        const int e = errno;
        close(fd);
        return e;
    }
    int result;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        result = errno == EWOULDBLOCK ? 0 : errno;
    } else {
        flock(fd, LOCK_UN);
        result = ENOENT;
    }
    close(fd);
    if (result == 0 && owner)
        *owner = st.st_uid;
    return result;
}

} // extern "C"
