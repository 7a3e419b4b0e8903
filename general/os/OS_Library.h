/* Loading outside shared libraries by name, and a registry of procedures
 * linked into this program that stand in for a library. */
#ifndef OS_LIBRARY_H
#define OS_LIBRARY_H

#include <stddef.h>
#include <stdint.h>

#include "OS_Types.h"
#include "OS_Error.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Platform module handle (dlopen handle). */
typedef void* OS_Library;

/* Handle given for a library name registered with OS_LibraryRegisterProc. */
#define OS_LIBRARY_REGISTERED ((OS_Library)(intptr_t)-1)

/* Name rules: a name beginning with '/' is a full path; otherwise the
 * folders of the "path" key (';'-separated), else the makers' or the
 * module's folder. Each candidate is tried as given, then as the shared
 * library name ("X.dll" -> "libX.so", "X" -> "libX.so").
 * Returns 0 and the handle, or 1006 (logged). */
OS_Error OS_LibraryLoad(const char* name, OS_Library* handle);
/* The calling thread's most recent OS_LibraryLoad failure as one line for
 * the operator: the shared-library file and every place it was looked for,
 * with the loader's reason when the file exists but does not load. Empty
 * after OS_LibraryClearFailure or when no load failed. Returns the text's
 * length (cut to size - 1). */
size_t OS_LibraryGetFailure(char* text, size_t size);
/* Forgets the calling thread's recorded failure. */
void OS_LibraryClearFailure(void);
/* Returns 0. */
OS_Error OS_LibraryUnload(OS_Library handle);
/* Returns 0 and the address, or 1006 ("Get proc failed: %s" logged). */
OS_Error OS_LibraryGetProcAddress(OS_Library handle, const char* name, void** address);
/* The handle given to OS_Init, else the program's own module. */
OS_Library OS_LibraryGetCurrent(void);
/* The module's file name (the program's as OS_GetProgramFileName gives
 * it); 1001 when it is empty or does not fit. */
OS_Error OS_LibraryGetFileName(OS_Library handle, char* buffer, size_t size);

/* Defined and exported only by a program that runs from a folder of its own
 * below its libraries, configuration and job defaults: the way from its
 * folder to theirs (".."). Looked up at run time, so that every copy of
 * this layer, in the program or in a library, finds the same folder. */
extern const char OS_ProgramFolder[];
/* The file that stands for the running program, in the folder of its
 * files: its own file, or for a program that exports OS_ProgramFolder the
 * file of its name in the folder that names. Returns 0, or 1001 when the
 * program's file cannot be read or does not fit in size bytes. */
OS_Error OS_GetProgramFileName(char* buffer, size_t size);

/* Registers procName of libName (both kept as pointers, not copied).
 * Returns 0, or 1000 once 32 entries exist. */
OS_Error OS_LibraryRegisterProc(const char* libName, const char* procName, void* address);
/* 1 when some entry has exactly this library name, else 0. */
int lib_lookup(const char* libName);
/* Address of the first entry with exactly this procedure name, or null. */
void* proc_lookup(const char* procName);

#ifdef __cplusplus
}
#endif

#endif /* OS_LIBRARY_H */
