// Runs the graphical program's configuration-file step twice, then prints
// the value of "probe" that the configuration holds.
#include "QN_InitConfigFile.h"

#include "OS_Config.h"

#include <cstdio>

int main()
{
    QN_InitConfigFile();
    QN_InitConfigFile();
    std::printf("probe=%s\n", OS_ConfigGetByName("probe", "absent"));
    return 0;
}
