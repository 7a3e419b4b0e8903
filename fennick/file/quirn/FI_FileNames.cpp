/* File names written inside header and description files. */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FI_Importer.h"
#include "OS_File.h"

char* FI_ResolveFileName(const char* name, const char* baseFile)
{
    if (!name)
        return nullptr;
    std::string value(name);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    else if (!value.empty() && value.front() == '"')
        value.erase(0, 1);
    if (value.empty())
        return nullptr;
    if (FILE* f = OS_FileOpen(value.c_str(), "rb")) {
        fclose(f);
        return strdup(value.c_str());
    }
    if (value[0] != '/' && baseFile) {
        const char* slash = strrchr(baseFile, '/');
        if (slash)
            value = std::string(baseFile, static_cast<size_t>(slash - baseFile + 1)) + value;
    }
    return strdup(value.c_str());
}
