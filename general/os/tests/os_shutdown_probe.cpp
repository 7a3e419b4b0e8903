// Child program of the shutdown tests, copied beside a stand-in power
// library: os_shutdown_probe <restart> <command>. The command stands in for
// the system's power command; prints OS_ShutDown's result.
#include <cstdio>
#include <cstdlib>

#include "OS_Utils.h"

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    OS_SetShutDownCommand(argv[2]);
    std::printf("%u\n", static_cast<unsigned>(OS_ShutDown(static_cast<uint16_t>(std::atoi(argv[1])))));
    return 0;
}
