/* The system's reason for the last failed write of an output file. The
 * writers report a failed write as a result code, not why it failed; the
 * run asks here for the cause (EFBIG under a file-size limit, ENOSPC on a
 * disk whose space a failed file gave back on its removal) once the file
 * itself is gone or no longer tells. Safe to call from any thread. */
#ifndef OS_WRITEERROR_H
#define OS_WRITEERROR_H

#ifdef __cplusplus
extern "C" {
#endif

/* Keeps error (an errno value; 0 is ignored) as the last write's reason. */
void OS_NoteWriteError(int error);
/* The last reason kept, and forgets it; 0 when none was kept. */
int OS_TakeWriteError(void);

#ifdef __cplusplus
}
#endif

#endif /* OS_WRITEERROR_H */
