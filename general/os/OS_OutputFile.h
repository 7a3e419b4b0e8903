/* Output files that are whole or absent. Each is written under a
 * temporary name in its own folder ("NAME.XXXXXX.partial": the rename that
 * puts it in place stays atomic, and a name that ends in ".partial" tells
 * what a process killed mid-way left behind) and takes its name only once
 * complete. Until then a file that already had the name stays as it was;
 * when replaced, the new file keeps its mode (and, where allowed, its
 * owner), as a file rewritten in place would. A dangling link's file is
 * made where the link points.
 * Where the rename cannot serve, the whole file is copied over the name at
 * the end instead: a name that is a mount point (a single file bound into
 * a container) or whose rename the system refuses, and an earlier file in
 * a folder that takes no new file, whose temporary is then written in
 * $TMPDIR (or /tmp) without a name, so that it goes with the process. The
 * copy first takes the room the whole file needs: a disk that cannot hold
 * it leaves the earlier file as it was.
 * A name that is not a regular file (a device, a pipe) is written in
 * place, as before.
 * Every function is safe to call from any thread. */
#ifndef OS_OUTPUTFILE_H
#define OS_OUTPUTFILE_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opens a file to write `name` through; flags holds O_WRONLY or O_RDWR
 * (O_CLOEXEC is added), mode is that of a new file before the umask.
 * Returns the descriptor, or -1 with errno set. */
int OS_OutputFileOpen(const char* name, int flags, unsigned mode);
/* Closes a descriptor of OS_OutputFileOpen. whole != 0: the file is
 * synced and takes its name; whole == 0: the temporary file is removed;
 * either waits (closed) while its name is held by OS_OutputFileHold. Returns 0, or
 * -1 with errno set when the sync, close or rename failed (the temporary
 * is then removed and the name left as it was). */
int OS_OutputFileClose(int fd, int whole);
/* The same for a stdio stream opened "wb"; a stream with its error flag
 * set or whose flush fails is not whole. Returns 0 or -1. */
FILE* OS_OutputFileOpenStream(const char* name);
int OS_OutputFileCloseStream(FILE* file, int whole);

/* Holds a name (holds count): a file closed under it, whole or not,
 * waits closed under its temporary name until the hold is released. The
 * holds live in this copy of the layer, beside the writers they concern. */
void OS_OutputFileHold(const char* name);
/* Ends a hold. A file still open under the name is no longer put in place
 * when it closes (it was not finished while the name was held). Returns 1
 * for a whole waiting file, 2 for one that is not whole, with its
 * temporary name and destination (malloc; the caller places a whole one
 * with OS_OutputFilePlace, or drops it with OS_OutputFileDiscard); 0 when
 * no file waits (both set to null). */
int OS_OutputFileRelease(const char* name, char** temporary, char** target);
/* Puts a finished temporary file in place of target, with the mode (and,
 * where allowed, the owner) of a regular file that had the name. Returns 0,
 * or -1 with errno set (the temporary is then removed). */
int OS_OutputFilePlace(const char* temporary, const char* target);
/* Removes a released file that is not to be placed (one without a name
 * lets go of the descriptor that keeps it). */
void OS_OutputFileDiscard(const char* temporary);

/* A new empty file named prefix + "." + six random characters + suffix,
 * for a working file that nothing else may share; the last part of a
 * prefix too long for the system's name limit is shortened, and a folder
 * that takes no new file has it made in $TMPDIR (or /tmp). Returns its
 * name (malloc) or null with errno set. */
char* OS_OutputFileScratch(const char* prefix, const char* suffix);
/* The same, for a working file read back by name later in the run. One
 * made in $TMPDIR has no name there, so that it goes with the process
 * however that ends: *fd is then its descriptor (read and write), and the
 * name returned (/proc/self/fd/N) opens it while the descriptor is open;
 * the caller closes the descriptor when done. Otherwise *fd is -1 and the
 * file is named as OS_OutputFileScratch's, for the caller to remove. */
char* OS_OutputFileScratchKept(const char* prefix, const char* suffix, int* fd);

/* Where a chain of symbolic links from `name` ends (the file a dangling
 * link's output is made as); null when `name` is not a link or its chain
 * cannot be followed. Returns malloc'd text. */
char* OS_OutputFileLinkEnd(const char* name);

/* Where this process is writing the file of `name` now: its temporary's
 * name, or /proc/PID/fd/N for one without a name. Null when none is open
 * (the file is not written yet, or already in place). Found among the
 * process's open files, so it sees the writers of every copy of this
 * layer. Returns malloc'd text. */
char* OS_OutputFileInProgress(const char* name);

#ifdef __cplusplus
}
#endif

#endif /* OS_OUTPUTFILE_H */
