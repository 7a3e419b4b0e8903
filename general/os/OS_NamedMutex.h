/* Named mutexes shared between processes: a lock file "<name>.lock" in
 * $XDG_RUNTIME_DIR, else in a private /tmp/qn-<uid> folder; the monitoring
 * agent's "QN_Agent_dll" lies in the registry root, where the agent and
 * encoders of every account meet. */
#ifndef OS_NAMEDMUTEX_H
#define OS_NAMEDMUTEX_H

#include <stddef.h>
#include <sys/types.h>

#include "OS_Error.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OS_NamedMutex OS_NamedMutex;

/* The lock file's path for the name into out: 0, 1014 for a name with '/'
 * or "..", 1011 when the private folder cannot be made. */
OS_Error OS_NamedMutexPath(const char* name, char* out, size_t size);
/* Makes the mutex exist for as long as it is held (the file created and
 * kept under a shared lock): the holder, or null with *error set. */
OS_NamedMutex* OS_NamedMutexHold(const char* name, OS_Error* error);
/* Takes the mutex for this process alone (an exclusive lock on the same
 * file), waiting without time limit; the kernel frees it when the process
 * dies. The holder, or null with *error set. */
OS_NamedMutex* OS_NamedMutexLock(const char* name, OS_Error* error);
void OS_NamedMutexRelease(OS_NamedMutex* mutex);
/* Whether some process holds the mutex: 0 when it does (*owner, may be
 * null, receives the lock file's owner); else the system error number of
 * an open that found none (2 when it does not exist). */
int OS_NamedMutexProbe(const char* name, uid_t* owner);

#ifdef __cplusplus
}
#endif

#endif /* OS_NAMEDMUTEX_H */
