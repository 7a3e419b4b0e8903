// The configuration file: found once, read once into a fixed store, then
// looked up by plain linear searches.
#include "OS_Config.h"

#include <limits.h>
#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "OS_File.h"
#include "OS_Internal.h"
#include "OS_Log.h"

namespace {

constexpr size_t kStoreSize = 16384;
constexpr int kMaxEntries = 100;
constexpr size_t kMaxNameLength = 1023;

struct ConfigEntry {
    const char *key;
    const char *value;
};

// Written only inside the one-time read; read-only afterwards.
char g_store[kStoreSize];
ConfigEntry g_entries[kMaxEntries];
int g_entryCount = 0;
bool g_readFailed = false;

std::once_flag g_readOnce;
std::atomic<bool> g_failureReported{false};

// The explicit name of OS_SetConfigFileName.
std::mutex g_nameMutex;
char g_explicitName[kMaxNameLength + 1];
bool g_explicitNameSet = false;

bool fileExists(const char *name)
{
    UInt32 length = 0;
    return OS_FileGetLength(name, &length) == 0;
}

// Resolves the file for a base name ("mpeg4.cfg" or "tessaro.cfg") into buffer.
void config_getConfigFilename(const char *baseName, char *buffer, size_t size)
{
    {
        std::lock_guard<std::mutex> lock(g_nameMutex);
        if (g_explicitNameSet) {
            std::snprintf(buffer, size, "%s", g_explicitName);
            return;
        }
    }
    const char *fromEnvironment = std::getenv("MPEG4_CONFIG");
    if (fromEnvironment != nullptr) {
        std::snprintf(buffer, size, "%s", fromEnvironment);
        return;
    }
    if (proc_makeFilenameInTessaroDir(buffer, size, baseName) == nullptr)
        std::snprintf(buffer, size, "%s", baseName);
    if (fileExists(buffer))
        return;
    char withTxt[PATH_MAX];
    if (std::snprintf(withTxt, sizeof withTxt, "%s.txt", buffer) < static_cast<int>(sizeof withTxt) &&
        std::strlen(withTxt) < size && fileExists(withTxt))
        std::snprintf(buffer, size, "%s", withTxt);
}

bool isStripped(char c)
{
    return c == ' ' || c == '\r' || c == '\n';
}

// Cuts trailing blanks, CR and LF, then skips leading ones. Tabs are kept.
char *config_stripSpace(char *text)
{
    size_t length = std::strlen(text);
    while (length > 0 && isStripped(text[length - 1]))
        text[--length] = '\0';
    while (*text != '\0' && isStripped(*text))
        ++text;
    return text;
}

} // namespace

/* Reads lines until the end of the file or until the store or the entry
   table is full; the entries point into the store. */
int os_configReadLines(FILE *file, char *store, size_t storeSize, const char **keys, const char **values,
                       int maxEntries, int *count)
{
    *count = 0;
    size_t used = 0;
    for (;;) {
        size_t room = storeSize - used;
        // fgets needs room for one character and its terminator to make
        // progress; anything less counts as a full store.
        if (room < 2)
            return 1;
        char *line = store + used;
        if (std::fgets(line, static_cast<int>(room), file) == nullptr)
            return 0;
        if (line[0] == '#')
            continue;
        if (*count == maxEntries)
            return 1;
        char *lineEnd = line + std::strlen(line);
        char *equals = std::strchr(line, '=');
        char *value = lineEnd; // no '=': the empty text at the end of the line
        if (equals != nullptr) {
            *equals = '\0';
            value = equals + 1;
        }
        char *key = config_stripSpace(line);
        value = config_stripSpace(value);
        if (*key == '\0')
            continue; // blank lines vanish; the next line reuses the place
        keys[*count] = key;
        values[*count] = value;
        ++*count;
        used = static_cast<size_t>(value + std::strlen(value) + 1 - store);
        if (used >= storeSize)
            return 1;
    }
}

namespace {

void config_read()
{
    char name[PATH_MAX];
    config_getConfigFilename("mpeg4.cfg", name, sizeof name);
    FILE *file = OS_FileOpen(name, "r");
    if (file == nullptr) {
        config_getConfigFilename("tessaro.cfg", name, sizeof name);
        file = OS_FileOpen(name, "r");
    }
    if (file == nullptr)
        return;
    const char *keys[kMaxEntries];
    const char *values[kMaxEntries];
    g_readFailed = os_configReadLines(file, g_store, kStoreSize, keys, values, kMaxEntries, &g_entryCount) != 0;
    for (int i = 0; i < g_entryCount; ++i) {
        g_entries[i].key = keys[i];
        g_entries[i].value = values[i];
    }
    std::fclose(file);
}

void config_init()
{
    std::call_once(g_readOnce, config_read);
    // Raised outside the one-time read: the assertion logs, and the logger's
    // first call reads the configuration itself.
    if (g_readFailed && !g_failureReported.exchange(true))
        OS_Assert(__FILE__, __LINE__, "!failed");
}

const char *findValue(const char *key)
{
    if (key == nullptr)
        return nullptr;
    for (int i = 0; i < g_entryCount; ++i) {
        if (std::strcmp(g_entries[i].key, key) == 0)
            return g_entries[i].value;
    }
    return nullptr;
}

} // namespace

extern "C" const char *OS_ConfigGetByName(const char *key, const char *defaultValue)
{
    config_init();
    const char *value = findValue(key);
    return value != nullptr ? value : defaultValue;
}

extern "C" Bool8 OS_ConfigGetBool8ByName(const char *key, int defaultValue)
{
    config_init();
    const char *value = findValue(key);
    if (value == nullptr)
        return static_cast<Bool8>(defaultValue & 0xFF);
    return strcasecmp(value, "true") == 0 ? 1 : 0;
}

extern "C" SInt32 OS_ConfigGetSInt32ByName(const char *key, SInt32 defaultValue)
{
    config_init();
    const char *value = findValue(key);
    return value != nullptr ? std::atoi(value) : defaultValue;
}

extern "C" Float64 OS_ConfigGetFloat64ByName(const char *key, Float64 defaultValue)
{
    config_init();
    const char *value = findValue(key);
    return value != nullptr ? std::atof(value) : defaultValue;
}

extern "C" int OS_ConfigGetByIndex(int index, const char **key, const char **value)
{
    config_init();
    if (index < 0 || index >= g_entryCount)
        return 0;
    if (key != nullptr)
        *key = g_entries[index].key;
    if (value != nullptr)
        *value = g_entries[index].value;
    return 1;
}

extern "C" OS_Error OS_SetConfigFileName(const char *name)
{
    if (name == nullptr)
        return OS_ERR_INTERNAL;
    std::lock_guard<std::mutex> lock(g_nameMutex);
    if (g_explicitNameSet || std::strlen(name) > kMaxNameLength)
        return OS_ERR_INTERNAL;
    std::memcpy(g_explicitName, name, std::strlen(name) + 1);
    g_explicitNameSet = true;
    return OS_ERR_NONE;
}

namespace {

// End of the used part of the string area: past the last stored text.
size_t config_usedBytes()
{
    size_t used = 0;
    for (int i = 0; i < g_entryCount; ++i) {
        for (const char *text : {g_entries[i].key, g_entries[i].value}) {
            if (text >= g_store && text < g_store + kStoreSize) {
                size_t end = static_cast<size_t>(text - g_store) + std::strlen(text) + 1;
                if (end > used)
                    used = end;
            }
        }
    }
    return used;
}

// Appends a text to the string area; null when it does not fit.
const char *config_appendText(const char *text, size_t *used)
{
    size_t length = std::strlen(text) + 1;
    if (*used + length > kStoreSize)
        return nullptr;
    char *at = g_store + *used;
    std::memcpy(at, text, length);
    *used += length;
    return at;
}

} // namespace

extern "C" UInt32 OS_ConfigGetUInt32ByName(const char *name, UInt32 defaultValue)
{
    const char *value = OS_ConfigGetByName(name, nullptr);
    return value != nullptr ? static_cast<UInt32>(std::atoi(value)) : defaultValue;
}

// Meant for start-up, before other threads read the store (no lock, as the
// store itself). Changes stay in memory.
extern "C" int OS_ConfigSet(const char *name, const char *value)
{
    if (name == nullptr)
        return 0;
    config_init();
    size_t used = config_usedBytes();
    for (int i = 0; i < g_entryCount; ++i) {
        if (std::strcmp(g_entries[i].key, name) != 0)
            continue;
        if (value == nullptr) {
            std::memmove(&g_entries[i], &g_entries[i + 1], sizeof(ConfigEntry) * static_cast<size_t>(g_entryCount - i - 1));
            --g_entryCount;
            return 1;
        }
        const char *stored = config_appendText(value, &used);
        if (stored == nullptr)
            return 0;
        g_entries[i].value = stored;
        return 1;
    }
    if (value == nullptr)
        return 1;  // nothing to remove
    if (g_entryCount == kMaxEntries || used + std::strlen(name) + std::strlen(value) + 2 > kStoreSize)
        return 0;
    const char *key = config_appendText(name, &used);
    const char *stored = config_appendText(value, &used);
    g_entries[g_entryCount].key = key;
    g_entries[g_entryCount].value = stored;
    ++g_entryCount;
    return 1;
}
