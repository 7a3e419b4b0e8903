/* Declarations shared between the modules of the OS layer only; not for users
   of the layer. Append new declarations; do not change existing ones. */
#ifndef OS_INTERNAL_H
#define OS_INTERNAL_H

#ifdef __cplusplus
extern "C" {
#endif

/* The module handle given to OS_Init, or null when none was given (the
   program stands for itself). */
void *os_getCurrentLibrary(void);

#ifdef __cplusplus
}

#include <string>

/* The platform's shared-library file name for a library name: "X.dll" ->
   "libX.so", "X" -> "libX.so", no second "lib" and no second ".so". Only
   the last component of a path changes. */
std::string os_sharedLibraryName(const std::string &name);

#include <cstddef>
#include <cstdio>

/* The configuration file's line reader over an open file, into a store and
   entry tables the caller owns (the process-wide configuration is one such
   store). Returns 0 at the end of the file, 1 when the store or the table
   filled up first; *count gets the entries read. */
int os_configReadLines(FILE *file, char *store, size_t storeSize, const char **keys, const char **values,
                       int maxEntries, int *count);
#endif

#endif /* OS_INTERNAL_H */
