/* The console program: parse, serve the request, report the engine's
 * messages and choose the exit code. */
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "CLI_ConsoleControl.h"
#include "CLI_Options.h"
#include "CLI_Requests.h"
#include "CLI_Texts.h"

namespace {

/* Longest absolute job path. */
constexpr size_t kFullPathLimit = 4096;
static_assert(PATH_MAX <= kFullPathLimit, "realpath writes at most PATH_MAX bytes");

/* Finds the job file and makes its path absolute; 0 or 1014 after the
 * message. */
OS_Error resolveJobPath(CLI_Settings& s)
{
    struct stat status;
    if (stat(s.jobPath, &status) != 0) {
        printf("Error: Job file does not exist!\n");
        return OS_ERR_BAD_PARAMETER;
    }
    char full[kFullPathLimit];
    if (!realpath(s.jobPath, full)) {
        printf("Error: Job file cannot be found!\n");
        return OS_ERR_BAD_PARAMETER;
    }
    char* copy = strdup(full);
    if (!copy)
        return OS_ERR_OUT_OF_MEMORY;
    free(s.jobPath);
    s.jobPath = copy;
    return 0;
}

OS_Error serve(IQN_Engine* engine, const char* program, bool* noJobFile)
{
    CLI_Settings& s = CLI_CurrentSettings;
    if (!s.batch && !s.info)
        CLI_PrintVersion(program);
    /* Progress lines appear exactly when -batch is absent. */
    s.progress = !s.batch;
    /* Only a job run is stopped by the handler. */
    if (!s.jobPath || s.info)
        CLI_RemoveConsoleCtrlHandler();
    if (!s.jobPath) {
        if (s.listDevices)
            return CLI_ListCaptureDevices(engine);
        if (s.listDialogs)
            return CLI_ListDriverDialogs(engine);
        if (s.showDialog)
            return CLI_ShowDriverDialog(engine);
        printf("Error: Please specify a job file\n");
        CLI_PrintUsage(program);
        *noJobFile = true;
        return OS_ERR_BAD_PARAMETER;
    }
    if (s.info)
        return CLI_PrintJobInfo(engine, s.jobPath);
    OS_Error result = resolveJobPath(s);
    if (result != 0)
        return result;
    if (CLI_IsDirectory(s.inputPath))
        return CLI_RunDirectory(engine, s.jobPath);
    return CLI_RunJob(engine, s.jobPath);
}

/* Prints the engine's collected entries in the console's forms ("[batch]error="
 * in front in batch mode). The count of entries the list held.
 * Only a failed run's entries are printed: its cause, an error, and the
 * reasons under it, information printed plain, so that one failure says
 * "Error:" once. */
int32_t printEntries(IQN_Engine* engine)
{
    const char* prefix = CLI_CurrentSettings.batch ? "[batch]error=" : "";
    IFK_ErrorList* errors = nullptr;
    int32_t count = 0;
    if (engine->getErrors(&errors) != 0 || !errors)
        return 0;
    errors->AddRef();
    errors->getCount(&count);
    for (int32_t i = 0; i < count; ++i) {
        char text[1024];
        int32_t kind = 0;
        if (errors->getEntry(i, text, sizeof(text), &kind) != 0)
            continue;
        if (kind == FK_ERROR_KIND_INFO)
            printf("%s%s\n", prefix, text);
        else if (kind == FK_ERROR_KIND_WARNING)
            printf("%sWarning: %s\n", prefix, text);
        else if (kind == FK_ERROR_KIND_ERROR)
            printf("%sError: %s\n", prefix, text);
    }
    errors->Release();
    return count;
}

void reportErrors(IQN_Engine* engine, OS_Error result)
{
    if (printEntries(engine) == 0 && result != OS_ERR_BAD_PARAMETER)
        printf("%sError: An unknown error has occurred.\n", CLI_CurrentSettings.batch ? "[batch]error=" : "");
}

} // namespace

int CLI_Main(int argc, char** argv)
{
    /* A stop from the program's first moments, while the engine's
     * libraries load and the job is read, is kept and ends the run as a
     * later one does: the run stops before it encodes anything. */
    CLI_InstallConsoleCtrlHandler();
    /* A write past a file-size limit fails with EFBIG and is reported as
     * any write error is, rather than ending the run with no word. */
    signal(SIGXFSZ, SIG_IGN);
    const char* program = (argc > 0 && argv && argv[0]) ? argv[0] : "";
    CLI_BuildOptionTable();
    IQN_Engine* engine = nullptr;
    if (QN_CreateEngine(&engine) != 0) {
        printf("Error: An unknown error has occurred.\n");
        return 1;
    }
    if (argc < 2) {
        CLI_RemoveConsoleCtrlHandler();
        CLI_PrintUsage(program);
        engine->Release();
        return 0;
    }
    OS_Error result = CLI_ParseArguments(argc, argv);
    if (result != 0 || CLI_CurrentSettings.exitRequested)
        CLI_RemoveConsoleCtrlHandler();
    if (result == 0 && CLI_CurrentSettings.exitRequested) {
        fflush(stdout);
        engine->Release();
        return 0;
    }
    bool noJobFile = false;
    if (result == 0)
        result = serve(engine, program, &noJobFile);
    if (noJobFile) {
        /* No job file and no device request: the list is not printed. */
        engine->Release();
        return static_cast<int>(OS_ERR_BAD_PARAMETER);
    }
    /* A run prints its own warnings before its final line. */
    if (result != 0)
        reportErrors(engine, result);
    fflush(stdout);
    engine->Release();
    return result == 0 ? 0 : 1;
}
