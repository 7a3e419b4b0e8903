// Child program of the tests that need a configuration of their own (the
// configuration is read once per process).
//   os_sys_probe load <name>: loads the library and prints
//   "loaded <file> <answer>" or "failed <code>".
//   os_sys_probe program: prints "program <file>", the program's file as
//   OS_GetProgramFileName gives it.
#include "OS_Library.h"

#include <climits>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "load") == 0) {
        OS_Library lib = nullptr;
        OS_Error err = OS_LibraryLoad(argv[2], &lib);
        if (err) {
            std::printf("failed %u\n", err);
            return 0;
        }
        char file[PATH_MAX];
        void* proc = nullptr;
        if (OS_LibraryGetFileName(lib, file, sizeof file) != 0 ||
            OS_LibraryGetProcAddress(lib, "osfixture_answer", &proc) != 0) {
            std::printf("broken\n");
            return 1;
        }
        std::printf("loaded %s %d\n", file, reinterpret_cast<int (*)()>(proc)());
        OS_LibraryUnload(lib);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "program") == 0) {
        char file[PATH_MAX];
        if (OS_GetProgramFileName(file, sizeof file) != 0) {
            std::printf("broken\n");
            return 1;
        }
        std::printf("program %s\n", file);
        return 0;
    }
    std::fprintf(stderr, "usage: os_sys_probe load <name> | program\n");
    return 2;
}
