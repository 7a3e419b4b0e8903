/* Routing of the FFmpeg libraries' log into the system's log. */
#include "AV_Log.h"

#include <string.h>

#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

#include "OS_Log.h"

namespace {

const char kCategory[] = "ffmpeg";

} // namespace

void AV_LogLine(void* context, int level, const char* format, va_list args)
{
    /* The libraries' debugging chatter is not wanted even in a trace. */
    if (level > AV_LOG_VERBOSE)
        return;
    char line[1024];
    int printPrefix = 1;
    va_list copy;
    va_copy(copy, args);
    av_log_format_line2(context, level, format, copy, line, sizeof line, &printPrefix);
    va_end(copy);
    size_t length = strlen(line);
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
        line[--length] = '\0';
    if (length == 0)
        return;
    if (level <= AV_LOG_ERROR)
        OS_LogError(kCategory, __FILE__, __LINE__, "%s", line);
    else if (level <= AV_LOG_WARNING)
        OS_LogWarning(kCategory, __FILE__, __LINE__, "%s", line);
    else if (level <= AV_LOG_INFO)
        OS_LogInfo(kCategory, __FILE__, __LINE__, "%s", line);
    else
        OS_LogTrace(kCategory, __FILE__, __LINE__, "%s", line);
}

void AV_RouteLibraryLog(void)
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(AV_LogLine); });
}
