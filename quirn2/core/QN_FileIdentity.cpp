/* File identity of two paths: device and inode where the files exist,
 * canonical paths where they do not. */
#include "QN_FileIdentity.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

std::vector<std::string> componentsOf(const std::string& path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        if (!part.empty() && part != ".")
            parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

std::string joined(const std::vector<std::string>& parts, size_t count)
{
    std::string path;
    for (size_t i = 0; i < count; ++i)
        path += "/" + parts[i];
    return path.empty() ? "/" : path;
}

bool isSymbolicLink(const char* path)
{
    struct stat st;
    return lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

} // namespace

std::string QN_CanonicalPath(const char* path)
{
    if (!path || !*path)
        return std::string();
    std::string absolute = path;
    if (absolute[0] != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd))
            return absolute;
        absolute = std::string(cwd) + "/" + absolute;
    }
    const std::vector<std::string> parts = componentsOf(absolute);
    /* The longest leading part the system resolves; ".." inside it goes
     * through symbolic links as the system would go. */
    size_t resolvedCount = parts.size();
    std::string base = "/";
    for (;; --resolvedCount) {
        char resolved[PATH_MAX];
        if (realpath(joined(parts, resolvedCount).c_str(), resolved)) {
            base = resolved;
            break;
        }
        if (resolvedCount == 0)
            break;
    }
    std::vector<std::string> result = componentsOf(base);
    for (size_t i = resolvedCount; i < parts.size(); ++i) {
        if (parts[i] == "..") {
            if (!result.empty())
                result.pop_back();
        } else {
            result.push_back(parts[i]);
        }
    }
    return joined(result, result.size());
}

bool QN_SameFile(const char* input, const char* output, std::string* reason)
{
    if (!input || !*input || !output || !*output)
        return false;
    const std::string in = QN_CanonicalPath(input);
    const std::string out = QN_CanonicalPath(output);
    struct stat inStatus, outStatus;
    const bool bothExist = stat(input, &inStatus) == 0 && stat(output, &outStatus) == 0;
    bool same = false;
    std::string how;
    if (bothExist) {
        same = inStatus.st_dev == outStatus.st_dev && inStatus.st_ino == outStatus.st_ino;
        if (same && isSymbolicLink(output))
            how = std::string("The output ") + output + " is a symbolic link to the input file " + in + ".";
        else if (same && isSymbolicLink(input))
            how = std::string("The input ") + input + " is a symbolic link to the output file " + out + ".";
        else if (same && in != out)
            how = std::string("The output ") + output + " is a hard link to the input file " + in + ".";
    } else {
        same = !in.empty() && in == out;
    }
    if (same && how.empty())
        how = std::string("The output ") + output + " names the input file " + in + ".";
    if (same && reason)
        *reason = how;
    return same;
}
