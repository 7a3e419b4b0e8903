/* The folder of the running program. */
#ifndef QN_EXEDIRECTORY_H
#define QN_EXEDIRECTORY_H

#include <limits.h>
#include <stddef.h>

/* Size that holds any directory QN_GetExeDirectory can write. */
#define QN_EXE_DIRECTORY_SIZE PATH_MAX

/* Writes the directory of the running program with its final '/' (where
 * its files lie: OS_GetProgramFileName's folder, the starter's for the
 * console program's runner); an empty text when it cannot be obtained or
 * does not fit in size bytes. A null buffer is ignored. */
void QN_GetExeDirectory(char* buffer, size_t size = QN_EXE_DIRECTORY_SIZE);

#endif /* QN_EXEDIRECTORY_H */
