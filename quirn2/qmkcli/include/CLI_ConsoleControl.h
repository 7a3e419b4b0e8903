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

/* Routes the four signals to the handler; 0, or the errno of sigaction. */
int CLI_InstallConsoleCtrlHandler(void);

class IQN_Session;

/* After a stopped file job: one last progress line (or "[batch]" line)
 * with what the file holds, which the session reports once stopped;
 * duration is the job's (seconds). Nothing without progress display or
 * batch mode. */
void CLI_PrintStoppedProgress(IQN_Session* session, double duration);

#endif /* CLI_CONSOLECONTROL_H */
