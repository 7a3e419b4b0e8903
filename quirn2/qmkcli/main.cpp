/* qmkcli: the console front end of the encoder. The argument words are
 * taken as UTF-8 as they are. */
#include <sys/prctl.h>

#include "CLI_Requests.h"

int main(int argc, char** argv)
{
    /* The starter qmkcli runs this program from a file of another name:
     * the running job goes by the starter's name, where ps, pidof and
     * process monitors look for it. */
    prctl(PR_SET_NAME, "qmkcli", 0, 0, 0);
    return CLI_Main(argc, argv);
}
