// Loading outside shared libraries by name, and the registry of procedures
// linked into the program that stand in for a library.
#include "OS_Library.h"

#include "OS_Config.h"
#include "OS_File.h"
#include "OS_Internal.h"
#include "OS_Log.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

// Registry of procedures: names are kept as the caller's pointers. Filled
// during start-up, before other threads load libraries.
constexpr int kMaxRegisteredProcs = 32;
struct RegisteredProc {
    const char* libName;
    const char* procName;
    void* address;
};
RegisteredProc g_procs[kMaxRegisteredProcs];
int g_procCount = 0;

// What the last failed load of this thread looked for, so that a caller far
// above the loader (the graph builder) can tell the operator which file is
// missing instead of only that a component could not be configured.
struct LoadFailure {
    std::string file;     // the shared-library name that was wanted
    std::string folders;  // where it was looked for, "; "-separated
    std::string reason;   // the loader's text when a candidate exists but does not load
    bool searched = false;  // a bare name: the "path" key decides where it is looked for
};
thread_local LoadFailure t_failure;

std::string folderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

std::string baseOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One candidate: the file as given, then its shared-library name.
void* loadCandidate(const std::string& path, int& lastError, LoadFailure& attempt)
{
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        lastError = errno;
        const std::string shared = os_sharedLibraryName(path);
        handle = dlopen(shared.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            lastError = errno;
            const char* why = dlerror();
            const bool present = access(shared.c_str(), F_OK) == 0 || access(path.c_str(), F_OK) == 0;
            if (attempt.file.empty())
                attempt.file = baseOf(shared);
            if (!attempt.folders.empty())
                attempt.folders += "; ";
            attempt.folders += path.find('/') == std::string::npos ? std::string("the system's library folders")
                                                                     : folderOf(path);
            if (present && why && attempt.reason.empty())
                attempt.reason = why;
        }
    }
    return handle;
}

void* programHandle()
{
    static void* handle = dlopen(nullptr, RTLD_NOW);
    return handle;
}

}  // namespace

// Tried after the name as given (see loadCandidate) and by
// OS_CheckLibraryInPath.
std::string os_sharedLibraryName(const std::string& name)
{
    size_t slash = name.rfind('/');
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    std::string dir = name.substr(0, start);
    std::string base = name.substr(start);
    if (base.size() > 4 && strcasecmp(base.c_str() + base.size() - 4, ".dll") == 0)
        base.resize(base.size() - 4);
    if (base.size() > 3 && base.compare(base.size() - 3, 3, ".so") == 0)
        return dir + base;
    if (base.compare(0, 3, "lib") != 0)
        base = "lib" + base;
    return dir + base + ".so";
}

extern "C" {

OS_Error OS_LibraryLoad(const char* name, OS_Library* handle)
{
    if (!name || !handle)
        return OS_ERR_LIBRARY;
    if (lib_lookup(name)) {
        *handle = OS_LIBRARY_REGISTERED;
        return 0;
    }
    const size_t nameLen = std::strlen(name);
    void* loaded = nullptr;
    int lastError = 0;
    const char* searchPath = OS_ConfigGetByName("path", nullptr);
    LoadFailure attempt;
    attempt.searched = name[0] != '/';
    if (name[0] == '/') {
        if (nameLen < PATH_MAX)
            loaded = loadCandidate(name, lastError, attempt);
    } else if (searchPath) {
        // Folders separated by ';'; empty entries and names too long for a
        // path are skipped.
        const char* entry = searchPath;
        while (!loaded && *entry) {
            const char* end = std::strchr(entry, ';');
            size_t entryLen = end ? static_cast<size_t>(end - entry) : std::strlen(entry);
            if (entryLen > 0 && entryLen + nameLen + 6 <= PATH_MAX) {
                std::string candidate(entry, entryLen);
                candidate += '/';
                candidate += name;
                loaded = loadCandidate(candidate, lastError, attempt);
            }
            entry += entryLen + (end ? 1 : 0);
        }
    } else {
        char path[PATH_MAX];
        if (proc_makeFilenameInTessaroDir(path, sizeof path, name))
            loaded = loadCandidate(path, lastError, attempt);
        else
            loaded = loadCandidate(name, lastError, attempt);  // the platform's own search
    }
    if (!loaded) {
        OS_LogError(nullptr, __FILE__, __LINE__, "Load library failed: %s (%d)", name, lastError);
        OS_LogError("SCG", __FILE__, __LINE__, "Load library failed: %s", name);
        t_failure = attempt;
        return OS_ERR_LIBRARY;
    }
    *handle = loaded;
    return 0;
}

size_t OS_LibraryGetFailure(char* text, size_t size)
{
    if (!text || size == 0)
        return 0;
    std::string line;
    if (!t_failure.file.empty()) {
        line = "Library " + t_failure.file + " could not be loaded (looked in " + t_failure.folders + ")";
        if (!t_failure.reason.empty())
            line += ": " + t_failure.reason;
        else if (t_failure.searched)
            line += ": put " + t_failure.file + " beside the program or name its folder in the configuration key \"path\"";
        line += '.';
    }
    size_t length = line.size() < size ? line.size() : size - 1;
    std::memcpy(text, line.data(), length);
    text[length] = 0;
    return length;
}

void OS_LibraryClearFailure(void)
{
    t_failure = LoadFailure();
}

OS_Error OS_LibraryUnload(OS_Library handle)
{
    // The registry's pseudo handle and the program itself are never closed.
    if (handle && handle != OS_LIBRARY_REGISTERED && handle != programHandle())
        dlclose(handle);
    return 0;
}

OS_Error OS_LibraryGetProcAddress(OS_Library handle, const char* name, void** address)
{
    if (!name || !address)
        return OS_ERR_LIBRARY;
    void* proc = nullptr;
    if (handle == OS_LIBRARY_REGISTERED)
        proc = proc_lookup(name);
    else if (handle)
        proc = dlsym(handle, name);
    if (!proc) {
        OS_LogError(nullptr, __FILE__, __LINE__, "Get proc failed: %s", name);
        return OS_ERR_LIBRARY;
    }
    *address = proc;
    return 0;
}

OS_Library OS_LibraryGetCurrent(void)
{
    void* current = os_getCurrentLibrary();
    return current ? current : programHandle();
}

OS_Error OS_LibraryGetFileName(OS_Library handle, char* buffer, size_t size)
{
    if (!buffer || size == 0 || handle == OS_LIBRARY_REGISTERED)
        return OS_ERR_OUT_OF_MEMORY;
    const char* fileName = nullptr;
    struct link_map* map = nullptr;
    if (handle && handle != programHandle() && dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map)
        fileName = map->l_name;
    // The program itself: the link map names it "".
    if (!fileName || fileName[0] == 0)
        return OS_GetProgramFileName(buffer, size);
    size_t len = std::strlen(fileName);
    if (len + 1 > size)
        return OS_ERR_OUT_OF_MEMORY;
    std::memcpy(buffer, fileName, len + 1);
    return 0;
}

OS_Error OS_GetProgramFileName(char* buffer, size_t size)
{
    if (!buffer || size == 0)
        return OS_ERR_OUT_OF_MEMORY;
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof exe - 1))
        return OS_ERR_OUT_OF_MEMORY;
    exe[n] = 0;
    std::string file = exe;
    // The program's own symbol table, not this module's: a runner exports
    // the way to its files.
    const char* way = static_cast<const char*>(dlsym(RTLD_DEFAULT, "OS_ProgramFolder"));
    const size_t slash = file.rfind('/');
    char folder[PATH_MAX];
    if (way && *way && slash != std::string::npos &&
        realpath((file.substr(0, slash + 1) + way).c_str(), folder) != nullptr) {
        const std::string name = file.substr(slash + 1);
        file = folder;
        if (file.empty() || file.back() != '/')
            file += '/';
        file += name;
    }
    if (file.size() + 1 > size)
        return OS_ERR_OUT_OF_MEMORY;
    std::memcpy(buffer, file.c_str(), file.size() + 1);
    return 0;
}

OS_Error OS_LibraryRegisterProc(const char* libName, const char* procName, void* address)
{
    if (g_procCount >= kMaxRegisteredProcs)
        return OS_ERR_INTERNAL;
    g_procs[g_procCount++] = {libName, procName, address};
    return 0;
}

int lib_lookup(const char* libName)
{
    if (!libName)
        return 0;
    for (int i = 0; i < g_procCount; ++i) {
        if (g_procs[i].libName && std::strcmp(g_procs[i].libName, libName) == 0)
            return 1;
    }
    return 0;
}

void* proc_lookup(const char* procName)
{
    if (!procName)
        return nullptr;
    for (int i = 0; i < g_procCount; ++i) {
        if (g_procs[i].procName && std::strcmp(g_procs[i].procName, procName) == 0)
            return g_procs[i].address;
    }
    return nullptr;
}

}  // extern "C"
