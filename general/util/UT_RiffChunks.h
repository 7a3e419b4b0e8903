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
// "idx1" index, a WAVE's "data" chunk. Nothing after such a chunk is looked
// at, whole or cut: only chunks before the media can keep them from being
// read. Returns 1 and a one-line reason naming the chunk and its byte
// offset (cut to reasonSize; reason may be null) when a chunk runs past the
// end; where the name read is none these forms use (a size before it is
// damaged), the reason names the chunk that should have begun there. 0 for
// a file whose chunks fit, a file of another kind or one that cannot be
// read.
// The file position is left anywhere.
int UT_FindRiffChunkPastEnd(FILE* file, int64_t fileLength, char* reason, size_t reasonSize);

// The same for the file at path.
int UT_FindRiffChunkPastEndOfFile(const char* path, char* reason, size_t reasonSize);

// Looks, in the header chunks before the media of the RIFF file at path
// ("AVI " or "WAVE" form), for a value the readers cannot take: an AVI main
// or stream header shorter than its fields, a stream rate with a term of
// 0 or of 2^31 - 1 or more, a WAVE format shorter than 16 bytes, of tag 0, of
// the extensible tag without its extension, or of sample rate 0 or past 31
// bits. Returns 1 and a one-line reason naming the chunk and its byte
// offset (cut to reasonSize) when one is found; 0 otherwise or when reason
// is null.
int UT_FindRiffHeaderFault(const char* path, char* reason, size_t reasonSize);

// The length a WAVE file declares and the length it holds, in sample frames
// (one sample of every channel) at sampleRate. A coding of whole blocks
// (IMA and Microsoft ADPCM, GSM 6.10) counts its samples per block, and a
// "fact" chunk's count is believed where it fits the declared blocks; a
// coding of fixed bits per sample (PCM, float, A-law, mu-law, plain or in
// the extensible format) counts the declared bytes.
typedef struct UT_WavLength
{
    uint32_t sampleRate;
    int64_t declaredFrames; // what the "data" chunk's size declares
    int64_t heldFrames;     // what the file holds of it
} UT_WavLength;

// Fills length for a WAVE file at path with a "fmt " chunk of a coding
// named above and a "data" chunk with a size: returns 1. 0 for other files,
// other codings, a data chunk written without its size (a placeholder, see
// UT_RiffSizeIsPlaceholder), or a file that cannot be read.
int UT_ReadWavLength(const char* path, UT_WavLength* length);

// Whether a RIFF form's or a WAVE "data" chunk's size is one a recorder
// writes before it knows the length (0, 0x7FFFFFFF, 0x80000000 or
// 0xFFFFFFFF) and rewrites when it finishes: a recording written through a
// pipe, or stopped before it finished, keeps it. Such a size declares no
// length: the form or the samples reach to the end of the file.
int UT_RiffSizeIsPlaceholder(uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
