/* qmkcli: starts the console program (QMKCLI_RUNNER, a file named qmkcli
 * as well, in a folder of its own beside it) with the stop signals held
 * back. The program loads some two hundred libraries before its first
 * instruction runs, and a stop in that time would end it with no word;
 * held back, the stop waits for the program's handler, which takes it as
 * the run's stop. This starter loads nothing but the C library, so the time
 * in which a stop still ends the process at once is that of starting a
 * small C program. The process keeps its name throughout: the kernel names
 * it after the file it runs, qmkcli both times. */
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

/* What goes before the starter's own error lines: the batch window reads
 * only the lines marked for it, so in batch mode they carry the mark too.
 * The starter knows no option's arguments: "-batch" counts wherever it
 * stands. */
static const char* errorMark(char** argv)
{
    if (!argv[0])
        return "";
    for (char** word = argv + 1; *word; ++word)
        if (strcmp(*word, "-batch") == 0)
            return "[batch]error=";
    return "";
}

int main(int, char** argv)
{
    const int signals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};
    sigset_t stops;
    sigemptyset(&stops);
    for (int s : signals)
        sigaddset(&stops, s);
    /* Blocked signals stay blocked across exec and stay pending. */
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    /* Ignored signals stay ignored across exec: under a file-size limit a
     * write past it fails with EFBIG, which the run reports with its cause,
     * instead of ending the process with no word. */
    signal(SIGXFSZ, SIG_IGN);
    static const char kProgram[] = QMKCLI_RUNNER;
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path));
    const char* slash = length > 0 && length < static_cast<ssize_t>(sizeof(path))
                            ? static_cast<const char*>(memrchr(path, '/', static_cast<size_t>(length)))
                            : nullptr;
    if (!slash || static_cast<size_t>(slash - path) + 1 + sizeof(kProgram) > sizeof(path)) {
        printf("%sError: The program's folder cannot be found.\n", errorMark(argv));
        return 1;
    }
    memcpy(path + (slash - path) + 1, kProgram, sizeof(kProgram));
    execv(path, argv);
    const int error = errno;
    printf("%sError: %s cannot be started (%s).\n", errorMark(argv), path, strerror(error));
    return 1;
}
