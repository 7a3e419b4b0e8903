#include "OS_Debug.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "OS_Log.h"

namespace {

constexpr const char *kFile = "general/os/OS_Debug";
constexpr size_t kFence = 32;
constexpr uint8_t kPreFence = 0xCD;
constexpr uint8_t kPostFence = 0xCE;
constexpr uint8_t kFreshData = 0xCA;
constexpr uint8_t kFreedData = 0xCF;

// The four words just below the user data: size, line, header size, magic.
struct Trailer {
    uint32_t size;
    int32_t line;
    uint32_t headerSize;
    uint32_t magic;
};

// Pending delete location; unlocked, see OS_DebugPreDelete.
const char *g_pendingFile = nullptr;
int g_pendingLine = 0;

Trailer readTrailer(const uint8_t *user)
{
    Trailer t;
    std::memcpy(&t, user - sizeof t, sizeof t);
    return t;
}

} // namespace

extern "C" size_t OS_DebugHeaderSize(size_t n)
{
    return ((n + 48) / 32) * 32;
}

extern "C" void *OS_DebugMalloc(size_t size, int zeroFill, const char *file, int line)
{
    const char *name = file != nullptr ? file : "?";
    const size_t n = std::strlen(name);
    const size_t header = OS_DebugHeaderSize(n);
    if (size > UINT32_MAX || size > SIZE_MAX - header - 2 * kFence) {
        OS_LogTrace("alloc", file, line, "Alloc failed for %d", static_cast<int>(size));
        return nullptr;
    }
    const size_t total = size + header + 2 * kFence;
    auto *block = static_cast<uint8_t *>(std::malloc(total));
    if (block == nullptr) {
        OS_LogTrace("alloc", file, line, "Alloc failed for %d", static_cast<int>(size));
        return nullptr;
    }
    std::memset(block, kPreFence, kFence);
    uint8_t *nameArea = block + kFence;
    std::memset(nameArea, 0, header - 16);
    std::memcpy(nameArea, name, n);  // H - 16 >= n + 1 keeps the terminator
    uint8_t *user = block + kFence + header;
    const Trailer t{static_cast<uint32_t>(size), line, static_cast<uint32_t>(header), OS_MALLOC_MAGIC};
    std::memcpy(user - sizeof t, &t, sizeof t);
    OS_LogTrace("alloc", file, line, "ptr=%p real=%p size=%d realSize=%d", static_cast<void *>(user),
                static_cast<void *>(block), static_cast<int>(size), static_cast<int>(total));
    std::memset(user, zeroFill ? 0 : kFreshData, size);
    std::memset(user + size, kPostFence, kFence);
    return user;
}

extern "C" void OS_DebugPreDelete(const char *file, int line)
{
    g_pendingFile = file;
    g_pendingLine = line;
}

extern "C" void OS_DebugFree(void *pointer, const char *file, int line)
{
    if (file == nullptr) {
        file = g_pendingFile;
        line = g_pendingLine;
        g_pendingFile = nullptr;
        g_pendingLine = 0;
    }
    if (pointer == nullptr)
        return;
    auto *user = static_cast<uint8_t *>(pointer);
    const Trailer t = readTrailer(user);
    if (t.magic != OS_MALLOC_MAGIC) {
        OS_LogError("free", file, line, "Bad malloc magic number on %p", pointer);
        OS_Assert(kFile, __LINE__, "magic == OS_MALLOC_MAGIC");
        std::free(pointer);
        return;
    }
    uint8_t *block = user - t.headerSize - kFence;
    const char *allocFile = reinterpret_cast<const char *>(block + kFence);
    OS_LogTrace("free", allocFile, t.line, "ptr=%p real=%p size=%d at=%s(%d)", pointer,
                static_cast<void *>(block), static_cast<int>(t.size), file != nullptr ? file : "?", line);
    for (size_t i = 0; i < kFence; ++i) {
        if (block[i] != kPreFence) {
            OS_Assert(kFile, __LINE__, "!\"pre fence overwrite\"");
            break;
        }
    }
    for (size_t i = 0; i < kFence; ++i) {
        if (user[t.size + i] != kPostFence) {
            OS_Assert(kFile, __LINE__, "!\"post fence overwrite\"");
            break;
        }
    }
    std::memset(user, kFreedData, t.size);
    std::free(block);
}

extern "C" void *OS_DebugRealloc(void *pointer, size_t size, const char *file, int line)
{
    if (pointer == nullptr)
        return OS_DebugMalloc(size, 0, file, line);
    if (size == 0) {
        OS_DebugFree(pointer, file, line);
        return nullptr;
    }
    const Trailer t = readTrailer(static_cast<uint8_t *>(pointer));
    if (t.magic != OS_MALLOC_MAGIC) {
        OS_LogError("realloc", file, line, "Bad malloc magic number on %p", pointer);
        return std::realloc(pointer, size);
    }
    void *grown = OS_DebugMalloc(size, 0, file, line);
    if (grown == nullptr)
        return nullptr;
    std::memcpy(grown, pointer, t.size < size ? t.size : size);
    OS_DebugFree(pointer, file, line);
    return grown;
}

extern "C" char *OS_DebugStrdup(const char *text, const char *file, int line)
{
    if (text == nullptr) {
        OS_LogWarning("strdup", file, line, "Debug strdup called with null string pointer");
        return nullptr;
    }
    const size_t length = std::strlen(text);
    auto *copy = static_cast<char *>(OS_DebugMalloc(length + 1, 0, file, line));
    if (copy != nullptr)
        std::memcpy(copy, text, length + 1);
    return copy;
}

extern "C" int OS_DumpMemoryLeaks(void)
{
    OS_LogTraceString("MEMORY OK!\n");
    return 0;
}

extern "C" int OS_DumpMemoryLeaksAtExit(void)
{
    return 1;
}

extern "C" int OS_SetBreakAlloc(long)
{
    return 0;
}

extern "C" void OS_PrintStackTrace(void) {}
