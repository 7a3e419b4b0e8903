#ifndef UT_RIFFCHUNKS_H
#define UT_RIFFCHUNKS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// Looks for a chunk of a RIFF file ("AVI " or "WAVE" form) that claims more
// bytes than the file holds, reading chunk headers only: a chunk of the form
// or a list at any depth (an entry of a list that fits the file is bounded
// by its list, where the readers stop). The chunks that hold
// the media data may run past the end, as in a file cut short, and what the
// file holds of them is read: the form itself, an AVI's "movi" list and
// "idx1" index, a WAVE's "data" chunk (nothing after such a chunk is then
// looked at). Returns 1 and a one-line reason naming the chunk (cut to
// reasonSize; reason may be null) when a chunk runs past the end; 0 for a
// file whose chunks fit, a file of another kind or one that cannot be read.
// The file position is left anywhere.
int UT_FindRiffChunkPastEnd(FILE* file, int64_t fileLength, char* reason, size_t reasonSize);

// The same for the file at path.
int UT_FindRiffChunkPastEndOfFile(const char* path, char* reason, size_t reasonSize);

#ifdef __cplusplus
}
#endif

#endif
