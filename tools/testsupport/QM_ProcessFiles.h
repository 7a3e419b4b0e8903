// Reading the files under /proc of another process, which may end at any
// moment: between listing it and opening its files, or between opening
// one and reading it.
#pragma once

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace qmtest {

// The file, or an empty string when it cannot be read: a process that has
// ended leaves its files unreadable ("No such process", which a stream's
// read would throw), and is no fault.
inline std::string readProcessFile(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            text.clear();
            break;
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return text;
}

} // namespace qmtest
