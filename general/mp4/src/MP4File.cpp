// File access with UTF-8 names and 64-bit positions. A handle is the
// descriptor plus one, because descriptor 0 is valid and handle 0 means
// "no file". The system's error codes are dropped: callers see 0 or -1.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "MP4Internal.h"
#include "OS_File.h"
#include "OS_OutputFile.h"
#include "OS_WriteError.h"

static int fileDescriptor(MP4FileHandle file)
{
    return file == 0 ? -1 : int(file - 1);
}

MP4FileHandle MP4File_open(const char *name, const char *mode, uint64_t *outLength)
{
    if (name == nullptr || mode == nullptr)
        return 0;
    bool read = false, write = false, plus = false;
    for (const char *m = mode; *m; m++) {
        if (*m == 'r')
            read = true;
        else if (*m == 'w')
            write = true;
        else if (*m == '+')
            plus = true;
    }
    if (read == write) // exactly one of "r" and "w" names the open
        return 0;
    int flags = O_CLOEXEC;
    if (plus)
        flags |= O_RDWR;
    else
        flags |= read ? O_RDONLY : O_WRONLY;
    if (write)
        flags |= O_CREAT | O_TRUNC;
    int fd;
    do {
        fd = open(name, flags, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return 0;
    if (outLength) {
        struct stat status;
        if (fstat(fd, &status) != 0) {
            close(fd);
            return 0;
        }
        *outLength = uint64_t(status.st_size);
    }
    return MP4FileHandle(fd) + 1;
}

int MP4File_seek(MP4FileHandle file, uint64_t offset)
{
    int fd = fileDescriptor(file);
    if (fd < 0 || offset > uint64_t(INT64_MAX))
        return -1;
    return lseek(fd, off_t(offset), SEEK_SET) < 0 ? -1 : 0;
}

int64_t MP4File_tell(MP4FileHandle file)
{
    int fd = fileDescriptor(file);
    if (fd < 0)
        return -1;
    off_t position = lseek(fd, 0, SEEK_CUR);
    return position < 0 ? -1 : int64_t(position);
}

// Reads and writes go through pread/pwrite at the current position and then
// move it, so a partial transfer is continued instead of reported as done.
int MP4File_read(MP4FileHandle file, void *buffer, uint32_t count)
{
    int fd = fileDescriptor(file);
    if (fd < 0 || (buffer == nullptr && count != 0))
        return -1;
    off_t position = lseek(fd, 0, SEEK_CUR);
    if (position < 0)
        return -1;
    char *out = static_cast<char *>(buffer);
    uint32_t done = 0;
    while (done < count) {
        ssize_t n = pread(fd, out + done, count - done, position + off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) // error, or end of file before the whole count
            return -1;
        done += uint32_t(n);
    }
    return lseek(fd, position + off_t(done), SEEK_SET) < 0 ? -1 : 0;
}

int MP4File_write(MP4FileHandle file, const void *buffer, uint32_t count)
{
    int fd = fileDescriptor(file);
    if (fd < 0 || (buffer == nullptr && count != 0))
        return -1;
    off_t position = lseek(fd, 0, SEEK_CUR);
    if (position < 0)
        return -1;
    const char *in = static_cast<const char *>(buffer);
    uint32_t done = 0;
    while (done < count) {
        ssize_t n = pwrite(fd, in + done, count - done, position + off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            OS_NoteWriteError(n < 0 ? errno : ENOSPC);
            return -1;
        }
        done += uint32_t(n);
    }
    return lseek(fd, position + off_t(done), SEEK_SET) < 0 ? -1 : 0;
}

int MP4File_flush(MP4FileHandle file)
{
    int fd = fileDescriptor(file);
    if (fd < 0)
        return -1;
    if (fsync(fd) == 0)
        return 0;
    OS_NoteWriteError(errno);
    return -1;
}

int MP4_CloseHandle(MP4FileHandle file)
{
    int fd = fileDescriptor(file);
    if (fd < 0)
        return -1;
    return close(fd) == 0 ? 0 : -1;
}

MP4FileHandle MP4File_create(const char *name)
{
    if (name == nullptr)
        return 0;
    const int fd = OS_OutputFileOpen(name, O_RDWR, 0644);
    return fd < 0 ? 0 : MP4FileHandle(fd) + 1;
}

int MP4File_finish(MP4FileHandle file, int whole)
{
    int fd = fileDescriptor(file);
    if (fd < 0)
        return -1;
    return OS_OutputFileClose(fd, whole);
}

int MP4_FileUrlToPath(const char *url, char *buffer, uint32_t bufferSize)
{
    if (url == nullptr || buffer == nullptr || bufferSize == 0)
        return 0;
    return OS_ConvertFileURLToFileName(url, buffer, bufferSize) != nullptr ? 1 : 0;
}
