// The runner form of os_sys_probe: the same program in a folder of its own
// below its files, as the console program's runner is.
#include "OS_Library.h"

extern "C" const char OS_ProgramFolder[] = "..";
