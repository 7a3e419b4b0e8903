/* qmkcli: the console front end of the encoder. The argument words are
 * taken as UTF-8 as they are. */
#include "CLI_Requests.h"
#include "OS_Library.h"

/* The starter qmkcli runs this program from a file of the same name in a
 * folder of its own, so that the running job goes by that name from its
 * first instruction: its libraries, configuration and job defaults lie one
 * folder up, beside the starter. */
extern "C" const char OS_ProgramFolder[] = "..";

int main(int argc, char** argv)
{
    return CLI_Main(argc, argv);
}
