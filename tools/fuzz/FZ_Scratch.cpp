#include "FZ_Scratch.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

namespace {

std::string g_folder;

void removeFolder()
{
    std::error_code ignored;
    if (!g_folder.empty())
        std::filesystem::remove_all(g_folder, ignored);
}

} // namespace

const std::string& FZ_ScratchFolder()
{
    static const bool made = [] {
        const char* base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/qm_fuzz_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            return false;
        g_folder = pattern;
        atexit(removeFolder);
        return true;
    }();
    (void)made;
    return g_folder;
}

std::string FZ_WriteScratchFile(const char* name, const uint8_t* data, size_t size)
{
    const std::string& folder = FZ_ScratchFolder();
    if (folder.empty())
        return "";
    const std::string path = folder + "/" + name;
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        return "";
    const bool written = size == 0 || fwrite(data, 1, size, file) == size;
    if (fclose(file) != 0 || !written) {
        unlink(path.c_str());
        return "";
    }
    return path;
}

void FZ_RemoveScratchFile(const std::string& path)
{
    if (!path.empty())
        unlink(path.c_str());
}
