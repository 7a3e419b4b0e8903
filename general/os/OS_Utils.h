/* System services of the encoder library's OS layer, on this platform: power
   control through an embedded power library or the system's shutdown
   command, prompts on the controlling terminal; console, proxy and folders from the usual environment. */
#ifndef OS_UTILS_H
#define OS_UTILS_H

#include <stddef.h>
#include <stdint.h>

#include "OS_Error.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Number of online processors, at least 1. */
int OS_GetProcessorCount(void);

/* Powers the machine off (restart 0) or restarts it now: through the power
   library libxpepm.so beside the program when it loads (its XPE_ReStart or
   XPE_Shutdown, 0 whether or not the procedure exists), else through the
   system's shutdown command. 0 when the command ran; 1000 when the caller is
   not root or the command failed. */
OS_Error OS_ShutDown(uint16_t restart);
/* Replaces the shutdown command (null: the system's own). For tests. */
void OS_SetShutDownCommand(const char* path);

/* New converted copy (free it with free), or null. */
char* OS_StrDupMultiByteToUTF8(const char* text);
char* OS_StrDupUTF8ToMultiByte(const char* text);

/* Length-prefixed strings: at most 255 characters, no terminator. */
void OS_CopyCStrToPStr(const char* source, unsigned char* destination);
void OS_CopyPStrToCStr(const unsigned char* source, char* destination);

/* A waiting key from a terminal on stdin, else -1. */
int OS_ConsoleGetKey(void);
/* Writes the clear-screen and home sequences to stdout; 0. */
int OS_ConsoleClearScreen(void);

/* Modification time in seconds since 1970; the result of win_stat. */
OS_Error OS_FileGetModificationDate(const char* path, int64_t* time);

/* No windows here: a warning line and the text on stderr; 0, or 1000 for a
   null text. */
OS_Error OS_MessageBox(const char* caption, const char* text);

/* Makers' per-user data folder ($XDG_DATA_HOME, else ~/.local/share, then
   "/Tessaro/"), created on first use. 0; 1001 when it does not fit. */
OS_Error OS_GetUserTessaroDir(char* buffer, size_t size);
/* The "classpath" configuration value (or the class path with "/" and the
   name); without it the name in the makers' folder. 0; 1001 when the text
   does not fit; 1000 when the makers' name cannot be built. */
OS_Error OS_GetTessaroClassPath(char* buffer, size_t size, const char* name);
/* Whether lib<name>.so exists (stat only, nothing is loaded) in the "path"
   folder, beside the current library or along LD_LIBRARY_PATH. 0 found,
   1006 not found, 1005 for a name of 260 characters or more. */
OS_Error OS_CheckLibraryInPath(const char* name);
/* 1004. */
OS_Error OS_GetFontFileName(void);

/* HTTP proxy from http_proxy / HTTP_PROXY (scheme, credentials and path
   dropped) and exceptions from no_proxy. Disabled: empty host and port, the
   exceptions buffer untouched. 0; 1001 when the exceptions do not fit. */
OS_Error OS_GetSystemHTTPProxyPreferences(char* host, size_t hostSize, char* port, size_t portSize,
                                          char* exceptions, size_t exceptionsSize);
/* Asks on the controlling terminal for a user name and then a password,
   which is not echoed. The answers travel as one text "user:password" of at
   most 77 characters (the name first, the password in the room left), split
   again at its first ':' (OS_SplitCredentials): a name with a ':' gives the
   rest to the password. 1 with both buffers filled (each cut to size - 1);
   0 with empty buffers when there is no terminal or input ended. */
int OS_UsernamePasswordDialog(const char* host, const char* resource, char* user, size_t userSize,
                              char* password, size_t passwordSize);
/* Splits "user:password" at the first ':' into the two buffers (each cut to
   size - 1) and wipes the combined text. 1, or 0 for null arguments. */
int OS_SplitCredentials(char* combined, char* user, size_t userSize, char* password, size_t passwordSize);
/* Address rounded up to a multiple of 4. */
uintptr_t lpwAlign(uintptr_t address);

/* Directory listing: directory and pattern joined without a separator.
   0; 1001 when a name or the joined text does not fit; 1005 no (more) match. */
typedef struct OS_FindHandle OS_FindHandle;
OS_Error OS_FindFirstFile(const char* directory, const char* pattern, OS_FindHandle** handle, char* name,
                          size_t nameSize);
OS_Error OS_FindNextFile(OS_FindHandle* handle, char* name, size_t nameSize);
void OS_FindClose(OS_FindHandle* handle);

#ifdef __cplusplus
}
#endif

#endif /* OS_UTILS_H */
