/* Folder of the running program's files. */
#include "QN_ExeDirectory.h"

#include <string.h>

#include "OS_Library.h"

void QN_GetExeDirectory(char* buffer, size_t size)
{
    if (!buffer || size == 0)
        return;
    buffer[0] = '\0';
    char path[PATH_MAX];
    if (OS_GetProgramFileName(path, sizeof(path)) != 0)
        return;
    char* slash = strrchr(path, '/');
    if (!slash)
        return;
    size_t directoryLength = static_cast<size_t>(slash - path) + 1;
    if (directoryLength >= size)
        return;
    memcpy(buffer, path, directoryLength);
    buffer[directoryLength] = '\0';
}
