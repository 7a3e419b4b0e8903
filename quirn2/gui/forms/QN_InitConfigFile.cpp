#include "QN_InitConfigFile.h"

#include "OS_Config.h"
#include "OS_File.h"
#include "QN_ExeDirectory.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {
bool g_configFileFixed = false;  // main thread only, before any other thread
}

void QN_InitConfigFile()
{
    if (g_configFileFixed)
        return;
    std::vector<char> directory(QN_EXE_DIRECTORY_SIZE, '\0');
    QN_GetExeDirectory(directory.data(), directory.size());
    const std::string path = std::string(directory.data()) + "tessaro.cfg";
    if (OS_SetConfigFileName(path.c_str()) == 0) {
        if (FILE* file = OS_FileOpen(path.c_str(), "r")) {
            std::fclose(file);
            const char* log = OS_ConfigGetByName("log", "false");
            std::fprintf(stderr, "Tessaro config file found and used \"%s\", with log=%s\n", path.c_str(),
                         log ? log : "false");
            std::fflush(stderr);
        }
    }
    g_configFileFixed = true;
}
