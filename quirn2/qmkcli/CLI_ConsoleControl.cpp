/* Console-control stop: signals standing for the console events. */
#include "CLI_ConsoleControl.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "CLI_Options.h"

namespace {

/* Only write(2) and a flag store: printf is not async-signal-safe. */
void writeText(const char* text)
{
    size_t length = strlen(text);
    while (length > 0) {
        const ssize_t written = write(STDOUT_FILENO, text, length);
        if (written <= 0)
            return;
        text += written;
        length -= static_cast<size_t>(written);
    }
}

/* The last signal taken for a stop, 0 before one. */
volatile sig_atomic_t g_stopSignal = 0;

const int kStopSignals[] = { SIGINT, SIGQUIT, SIGHUP, SIGTERM };

void onSignal(int signalNumber)
{
    const int savedErrno = errno;
    g_stopSignal = signalNumber;
    uint32_t event = 0xFFFFFFFFu;
    switch (signalNumber) {
    case SIGINT:
        event = CLI_CTRL_C_EVENT;
        break;
    case SIGQUIT:
        event = CLI_CTRL_BREAK_EVENT;
        break;
    case SIGHUP:
        event = CLI_CTRL_CLOSE_EVENT;
        break;
    case SIGTERM:
        event = CLI_CTRL_SHUTDOWN_EVENT;
        break;
    default:
        break;
    }
    CLI_ConsoleCtrlHandler(event);
    errno = savedErrno;
}

} // namespace

int CLI_ConsoleCtrlHandler(uint32_t eventType)
{
    const char* text = nullptr;
    switch (eventType) {
    case CLI_CTRL_C_EVENT:
        text = "\nReceived CTRL_C event, stop encoding\n";
        break;
    case CLI_CTRL_BREAK_EVENT:
        text = "\nReceived CTRL_BREAK event, stop encoding\n";
        break;
    case CLI_CTRL_CLOSE_EVENT:
        text = "\nReceived CTRL_CLOSE event, stop encoding\n";
        break;
    case CLI_CTRL_LOGOFF_EVENT:
        text = "\nReceived CTRL_LOGOFF event, stop encoding\n";
        break;
    case CLI_CTRL_SHUTDOWN_EVENT:
        text = "\nReceived CTRL_SHUTDOWN event, stop encoding\n";
        break;
    default:
        writeText("\nReceived an unsupported signal, continue\n");
        return 1;
    }
    writeText(text);
    CLI_CurrentSettings.stopRequested = 1;
    return 1;
}

int CLI_InstallConsoleCtrlHandler(void)
{
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    /* Interrupted sleeps and reads of the run loop resume by themselves. */
    action.sa_flags = SA_RESTART;
    sigset_t stops;
    sigemptyset(&stops);
    for (int s : kStopSignals) {
        if (sigaction(s, &action, nullptr) != 0)
            return errno;
        sigaddset(&stops, s);
    }
    /* The starter holds them back while the program loads: one that came
     * meanwhile reaches the handler now. */
    if (sigprocmask(SIG_UNBLOCK, &stops, nullptr) != 0)
        return errno;
    return 0;
}

void CLI_RemoveConsoleCtrlHandler(void)
{
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int s : kStopSignals)
        sigaction(s, &action, nullptr);
    if (CLI_CurrentSettings.stopRequested && g_stopSignal != 0)
        raise(g_stopSignal);
}
