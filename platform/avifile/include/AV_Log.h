/* The FFmpeg libraries' log lines go to the system's log, never to the
 * operator's console: one process-wide callback, set by every stand-in
 * that uses the libraries. */
#ifndef AV_LOG_H
#define AV_LOG_H

#include <stdarg.h>

/* Sets the libraries' log callback to AV_LogLine, once per process; later
 * calls do nothing. */
void AV_RouteLibraryLog(void);

/* The callback: one library line into the system's log at its level
 * (panic, fatal and error as errors, warnings as warnings, information as
 * information, the verbose levels as trace), category "ffmpeg". A
 * callback of its own that looks at the lines calls this for each. */
void AV_LogLine(void* context, int level, const char* format, va_list args);

#endif /* AV_LOG_H */
