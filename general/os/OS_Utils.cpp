#include "OS_Utils.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <glob.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "OS_Config.h"
#include "OS_File.h"
#include "OS_Internal.h"
#include "OS_Library.h"
#include "OS_Log.h"

namespace {

constexpr const char* kFile = "general/os/OS_Utils";
constexpr size_t kMaxPath = 260;
// Characters of the combined "name:password" text the prompt hands on.
constexpr size_t kMaxCredentials = 77;

bool copyIfFits(char* buffer, size_t size, const std::string& text)
{
    if (buffer == nullptr || text.size() + 1 > size)
        return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

bool fileExists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Overwrites text that held a secret; the store cannot be optimised away.
void wipe(char* text)
{
    volatile char* p = text;
    while (*p != '\0')
        *p++ = '\0';
}

char g_userDir[kMaxPath];
bool g_userDirCached = false;

// The system's own power command; tests put a recorder in its place.
std::string g_shutDownCommand = "/sbin/shutdown";

// Embedded systems bring their own power library beside the program; when it
// is there, it powers the machine off or restarts it instead of the system's
// command. True when the library was found (whatever it then did).
bool shutDownThroughPowerLibrary(uint16_t restart)
{
    char program[PATH_MAX];
    if (OS_GetProgramFileName(program, sizeof program) != 0)
        return false;
    std::string path = program;
    path.erase(path.rfind('/') + 1);
    path += "libxpepm.so";
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return false;
    OS_LogWarning(nullptr, kFile, __LINE__, "Perform an xpepm dll found");
    using PowerProcedure = void (*)(void);
    const auto procedure =
        reinterpret_cast<PowerProcedure>(dlsym(library, restart ? "XPE_ReStart" : "XPE_Shutdown"));
    if (procedure != nullptr) {
        OS_LogWarning(nullptr, kFile, __LINE__, "Perform an XPE shutdown");
        procedure();
    }
    dlclose(library);
    return true;
}

// Runs the command with its arguments and waits for it; true when it ran and
// exited with status 0.
bool runCommand(const std::string& command, const char* const* args)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(command.c_str()));
    for (const char* const* a = args; *a != nullptr; ++a)
        argv.push_back(const_cast<char*>(*a));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        execv(command.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One line from the terminal without its line end; false at end of input.
bool readTerminalLine(FILE* terminal, std::string& line)
{
    line.clear();
    for (int c; (c = std::fgetc(terminal)) != EOF;) {
        if (c == '\n')
            return true;
        if (c != '\r')
            line.push_back(static_cast<char>(c));
    }
    return false;
}

void wipe(std::string& text)
{
    volatile char* p = text.data();
    for (size_t i = 0; i < text.size(); ++i)
        p[i] = '\0';
    text.clear();
}

} // namespace

extern "C" int OS_GetProcessorCount(void)
{
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<int>(count) : 1;
}

extern "C" OS_Error OS_ShutDown(uint16_t restart)
{
    if (shutDownThroughPowerLibrary(restart))
        return OS_ERR_NONE;
    // Only an account that may power the machine off asks for it; the power
    // command itself would refuse anybody else, later and less clearly.
    if (geteuid() != 0) {
        OS_LogError("NULL", kFile, __LINE__, "AdjustTokenPrivileges, err=%d", EPERM);
        return OS_ERR_INTERNAL;
    }
    OS_LogWarning(nullptr, kFile, __LINE__, "Perform an standard windows shutdown");
    const char* const args[] = {restart ? "-r" : "-P", "now", nullptr};
    if (!runCommand(g_shutDownCommand, args)) {
        OS_LogError(nullptr, kFile, __LINE__, "ExitWindowsEx");
        return OS_ERR_INTERNAL;
    }
    return OS_ERR_NONE;
}

extern "C" void OS_SetShutDownCommand(const char* path)
{
    g_shutDownCommand = path != nullptr ? path : "/sbin/shutdown";
}

extern "C" char* OS_StrDupMultiByteToUTF8(const char* text)
{
    char16_t* wide = OS_StrDupMultiByteToUCS2(text);
    if (wide == nullptr)
        return nullptr;
    char* result = OS_StrDupUCS2ToUTF8(wide);
    std::free(wide);
    return result;
}

extern "C" char* OS_StrDupUTF8ToMultiByte(const char* text)
{
    char16_t* wide = OS_StrDupUTF8ToUCS2(text);
    if (wide == nullptr)
        return nullptr;
    char* result = OS_StrDupUCS2ToMultiByte(wide);
    std::free(wide);
    return result;
}

extern "C" void OS_CopyCStrToPStr(const char* source, unsigned char* destination)
{
    size_t n = std::strlen(source);
    if (n > 255)
        n = 255;
    destination[0] = static_cast<unsigned char>(n);
    std::memcpy(destination + 1, source, n);
}

extern "C" void OS_CopyPStrToCStr(const unsigned char* source, char* destination)
{
    const size_t n = source[0];
    std::memcpy(destination, source + 1, n);
    destination[n] = '\0';
}

extern "C" int OS_ConsoleGetKey(void)
{
    if (!isatty(STDIN_FILENO))
        return -1;
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN))
        return -1;
    unsigned char c = 0;
    return read(STDIN_FILENO, &c, 1) == 1 ? c : -1;
}

extern "C" int OS_ConsoleClearScreen(void)
{
    std::fputs("\033[2J\033[H", stdout);
    std::fflush(stdout);
    return 0;
}

extern "C" OS_Error OS_FileGetModificationDate(const char* path, int64_t* time)
{
    struct stat st;
    const OS_Error result = win_stat(path, &st);
    if (result == 0 && time != nullptr)
        *time = static_cast<int64_t>(st.st_mtime);
    return result;
}

extern "C" OS_Error OS_MessageBox(const char* caption, const char* text)
{
    if (caption == nullptr || text == nullptr)
        return OS_ERR_INTERNAL;
    OS_LogWarning(nullptr, kFile, __LINE__, "%s: %s", caption, text);
    std::fprintf(stderr, "%s: %s\n", caption, text);
    return 0;
}

extern "C" OS_Error OS_GetUserTessaroDir(char* buffer, size_t size)
{
    if (!g_userDirCached) {
        std::string base;
        const char* data = std::getenv("XDG_DATA_HOME");
        if (data != nullptr && *data != '\0') {
            base = data;
        } else {
            const char* home = std::getenv("HOME");
            if (home == nullptr || *home == '\0')
                return OS_ERR_IO;
            base = std::string(home) + "/.local/share";
        }
        const std::string dir = base + "/Tessaro/";
        if (dir.size() >= kMaxPath)
            return OS_ERR_OUT_OF_MEMORY;
        ::mkdir(base.c_str(), 0755);
        ::mkdir(dir.c_str(), 0755);  // its result does not matter
        std::memcpy(g_userDir, dir.c_str(), dir.size() + 1);
        g_userDirCached = true;
    }
    return copyIfFits(buffer, size, g_userDir) ? 0 : OS_ERR_OUT_OF_MEMORY;
}

extern "C" OS_Error OS_GetTessaroClassPath(char* buffer, size_t size, const char* name)
{
    const char* classPath = OS_ConfigGetByName("classpath", nullptr);
    if (classPath != nullptr) {
        const std::string text = name != nullptr && std::strstr(classPath, name) != nullptr
                                     ? std::string(classPath)
                                     : std::string(classPath) + "/" + (name != nullptr ? name : "");
        return copyIfFits(buffer, size, text) ? 0 : OS_ERR_OUT_OF_MEMORY;
    }
    return proc_makeFilenameInTessaroDir(buffer, size, name != nullptr ? name : "") != nullptr ? 0 : OS_ERR_INTERNAL;
}

extern "C" OS_Error OS_CheckLibraryInPath(const char* name)
{
    if (name == nullptr || std::strlen(name) >= kMaxPath)
        return OS_ERR_IO;
    const std::string file = os_sharedLibraryName(name);
    const char* path = OS_ConfigGetByName("path", nullptr);
    if (path != nullptr && std::strlen(path) + 1 + file.size() < kMaxPath)
        return fileExists(std::string(path) + "/" + file) ? 0 : OS_ERR_LIBRARY;
    char beside[kMaxPath];
    if (proc_makeFilenameInCurrentLibraryDir(beside, sizeof beside, file.c_str()) != nullptr && fileExists(beside))
        return 0;
    const char* searchPath = std::getenv("LD_LIBRARY_PATH");
    if (searchPath != nullptr) {
        std::string folders = searchPath;
        size_t start = 0;
        while (start <= folders.size()) {
            const size_t end = folders.find(':', start);
            const std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (!folder.empty() && fileExists(folder + "/" + file))
                return 0;
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
    return OS_ERR_LIBRARY;
}

extern "C" OS_Error OS_GetFontFileName(void)
{
    return OS_ERR_NOT_IMPLEMENTED;
}

extern "C" OS_Error OS_GetSystemHTTPProxyPreferences(char* host, size_t hostSize, char* port, size_t portSize,
                                                     char* exceptions, size_t exceptionsSize)
{
    const char* proxy = std::getenv("http_proxy");
    if (proxy == nullptr || *proxy == '\0')
        proxy = std::getenv("HTTP_PROXY");
    const bool enabled = proxy != nullptr && *proxy != '\0';
    std::string server;
    if (enabled) {
        const char* noProxy = std::getenv("no_proxy");
        if (noProxy == nullptr)
            noProxy = std::getenv("NO_PROXY");
        const std::string list = noProxy != nullptr ? noProxy : "";
        if (exceptions == nullptr || exceptionsSize < list.size() + 1)
            return OS_ERR_OUT_OF_MEMORY;
        std::memcpy(exceptions, list.c_str(), list.size() + 1);
        // Keep host[:port]: drop "scheme://", "user:password@" and any path.
        server = proxy;
        const size_t scheme = server.find("://");
        if (scheme != std::string::npos)
            server.erase(0, scheme + 3);
        const size_t slash = server.find('/');
        if (slash != std::string::npos)
            server.resize(slash);
        const size_t at = server.rfind('@');
        if (at != std::string::npos)
            server.erase(0, at + 1);
    }
    if (host != nullptr && hostSize > 0)
        host[0] = '\0';
    if (port != nullptr && portSize > 0)
        port[0] = '\0';
    if (server.empty())
        return 0;
    std::string hostText, portText;
    if (server.find('=') != std::string::npos) {
        // Per-protocol list "http=h:p;https=...".
        const size_t http = server.find("http=");
        if (http == std::string::npos)
            return 0;
        const size_t semicolon = server.find(';', http);
        const std::string entry =
            server.substr(http + 5, semicolon == std::string::npos ? std::string::npos : semicolon - http - 5);
        const size_t colon = entry.find(':');
        if (colon == std::string::npos)
            return 0;
        hostText = entry.substr(0, colon);
        portText = entry.substr(colon + 1);
    } else {
        const size_t colon = server.find(':');
        if (colon == std::string::npos)
            return 0;
        hostText = server.substr(0, colon);
        const size_t lineEnd = server.find_first_of("\r\n", colon);
        portText = server.substr(colon + 1, lineEnd == std::string::npos ? std::string::npos : lineEnd - colon - 1);
    }
    if (!hostText.empty() && !portText.empty() && hostText.size() < hostSize && portText.size() < portSize) {
        std::memcpy(host, hostText.c_str(), hostText.size() + 1);
        std::memcpy(port, portText.c_str(), portText.size() + 1);
    }
    return 0;
}

extern "C" int OS_UsernamePasswordDialog(const char* host, const char* resource, char* user, size_t userSize,
                                         char* password, size_t passwordSize)
{
    if (user != nullptr && userSize > 0)
        user[0] = '\0';
    if (password != nullptr && passwordSize > 0)
        password[0] = '\0';
    // The controlling terminal, not stdin: the program's input may be a file
    // or a pipe while a person still sits at the terminal.
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    FILE* terminal = fdopen(fd, "r+");
    if (terminal == nullptr) {
        ::close(fd);
        return 0;
    }
    std::fprintf(terminal, "Enter username for %s at %s:\nUsername: ", resource != nullptr ? resource : "",
                 host != nullptr ? host : "");
    std::fflush(terminal);
    std::string name, secret;
    bool confirmed = readTerminalLine(terminal, name);
    if (confirmed) {
        // Echo goes off before the prompt shows: switching it afterwards
        // flushes what was typed at the prompt and leaves the read waiting.
        struct termios saved;
        const bool haveModes = tcgetattr(fd, &saved) == 0;
        if (haveModes) {
            struct termios quiet = saved;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
            tcsetattr(fd, TCSAFLUSH, &quiet);
        }
        std::fputs("Password: ", terminal);
        std::fflush(terminal);
        confirmed = readTerminalLine(terminal, secret);
        if (haveModes)
            tcsetattr(fd, TCSAFLUSH, &saved);
        std::fputs("\n", terminal);
        std::fflush(terminal);
    }
    if (confirmed) {
        // One text "name:password" of at most kMaxCredentials characters, the
        // name first and the password in the room left, split again at its
        // first ':'.
        char combined[kMaxCredentials + 1];
        size_t length = name.size() < kMaxCredentials ? name.size() : kMaxCredentials;
        std::memcpy(combined, name.data(), length);
        if (length < kMaxCredentials) {
            combined[length++] = ':';
            const size_t room = kMaxCredentials - length;
            const size_t n = secret.size() < room ? secret.size() : room;
            std::memcpy(combined + length, secret.data(), n);
            length += n;
        }
        combined[length] = '\0';
        confirmed = OS_SplitCredentials(combined, user, userSize, password, passwordSize) == 1;
        wipe(combined);  // already wiped unless the buffers were refused
    }
    wipe(secret);
    std::fclose(terminal);
    return confirmed ? 1 : 0;
}

extern "C" int OS_SplitCredentials(char* combined, char* user, size_t userSize, char* password, size_t passwordSize)
{
    if (combined == nullptr || user == nullptr || password == nullptr || userSize == 0 || passwordSize == 0)
        return 0;
    const char* colon = std::strchr(combined, ':');
    const size_t userLength = colon != nullptr ? static_cast<size_t>(colon - combined) : std::strlen(combined);
    const char* rest = colon != nullptr ? colon + 1 : "";
    const size_t u = userLength < userSize - 1 ? userLength : userSize - 1;
    std::memcpy(user, combined, u);
    user[u] = '\0';
    const size_t restLength = std::strlen(rest);
    const size_t p = restLength < passwordSize - 1 ? restLength : passwordSize - 1;
    std::memcpy(password, rest, p);
    password[p] = '\0';
    wipe(combined);
    return 1;
}

extern "C" uintptr_t lpwAlign(uintptr_t address)
{
    return (address + 3) & ~static_cast<uintptr_t>(3);
}

struct OS_FindHandle {
    glob_t matches;
    size_t next;
};

namespace {

OS_Error copyBaseName(const char* path, char* name, size_t nameSize)
{
    const char* slash = std::strrchr(path, '/');
    const char* base = slash != nullptr ? slash + 1 : path;
    if (name == nullptr || std::strlen(base) + 1 > nameSize)
        return OS_ERR_OUT_OF_MEMORY;
    std::memcpy(name, base, std::strlen(base) + 1);
    return 0;
}

} // namespace

extern "C" OS_Error OS_FindFirstFile(const char* directory, const char* pattern, OS_FindHandle** handle, char* name,
                                     size_t nameSize)
{
    if (handle == nullptr || directory == nullptr || pattern == nullptr)
        return OS_ERR_NULL_POINTER;
    *handle = nullptr;
    const std::string joined = std::string(directory) + pattern;
    if (joined.size() >= kMaxPath)
        return OS_ERR_OUT_OF_MEMORY;
    auto* h = new (std::nothrow) OS_FindHandle{};
    if (h == nullptr)
        return OS_ERR_OUT_OF_MEMORY;
    if (glob(joined.c_str(), GLOB_NOSORT, nullptr, &h->matches) != 0 || h->matches.gl_pathc == 0) {
        globfree(&h->matches);
        delete h;
        return OS_ERR_IO;
    }
    const OS_Error result = copyBaseName(h->matches.gl_pathv[0], name, nameSize);
    if (result != 0) {
        OS_FindClose(h);
        return result;
    }
    h->next = 1;
    *handle = h;
    return 0;
}

extern "C" OS_Error OS_FindNextFile(OS_FindHandle* handle, char* name, size_t nameSize)
{
    if (handle == nullptr || handle->next >= handle->matches.gl_pathc)
        return OS_ERR_IO;
    return copyBaseName(handle->matches.gl_pathv[handle->next++], name, nameSize);
}

extern "C" void OS_FindClose(OS_FindHandle* handle)
{
    if (handle == nullptr)
        return;
    globfree(&handle->matches);
    delete handle;
}
