/* Stopping a run from the console: the signals that stand for the console
 * events set the stop flag of the settings. */
#ifndef CLI_CONSOLECONTROL_H
#define CLI_CONSOLECONTROL_H

#include <stdint.h>

/* Console event types; each arrives as a signal: SIGINT is CTRL_C,
 * SIGQUIT CTRL_BREAK, SIGHUP CTRL_CLOSE, SIGTERM CTRL_SHUTDOWN. */
enum CLI_ConsoleEvent
{
    CLI_CTRL_C_EVENT = 0,
    CLI_CTRL_BREAK_EVENT = 1,
    CLI_CTRL_CLOSE_EVENT = 2,
    CLI_CTRL_LOGOFF_EVENT = 5,
    CLI_CTRL_SHUTDOWN_EVENT = 6
};

/* Writes the event's text to standard output and sets the stop flag (an
 * unsupported event changes nothing). Async-signal-safe. Always 1: the
 * event never ends the process by itself. */
int CLI_ConsoleCtrlHandler(uint32_t eventType);

/* Routes the four signals to the handler and lets them through when they
 * were held back; 0, or the errno of sigaction or sigprocmask. */
int CLI_InstallConsoleCtrlHandler(void);

/* Gives the four signals their default action again, for a request that
 * runs no job; a stop that came while the handler was in place then ends
 * the process by its signal, as it would have without the handler. */
void CLI_RemoveConsoleCtrlHandler(void);

#endif /* CLI_CONSOLECONTROL_H */
