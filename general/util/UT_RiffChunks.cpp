/* Chunk sizes of a RIFF file against the file. A reader that trusts a
 * chunk's size takes memory and time for it before it finds the file
 * shorter: a 164-byte AVI whose INFO list claimed 2 GB kept FFmpeg's
 * readers busy for seconds and hundreds of megabytes. Only chunk headers
 * are read here, so the check costs next to nothing. */
#include "UT_RiffChunks.h"

#include <inttypes.h>
#include <string.h>
#include <sys/types.h>

namespace {

/* RIFF > LIST hdrl > LIST strl > strf is as deep as these forms nest; a
 * list deeper than this is not walked. */
constexpr int kMaxListDepth = 4;

struct Walk
{
    FILE* file;
    int64_t length;
    bool avi;
    char* reason;
    size_t reasonSize;
};

uint32_t le32(const uint8_t* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool readAt(FILE* f, int64_t offset, uint8_t* dst, size_t n)
{
    return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0 && fread(dst, 1, n, f) == n;
}

/* A four-character code as text, other bytes shown as '?'. */
void codeText(const uint8_t* code, char* text)
{
    for (int i = 0; i < 4; ++i)
        text[i] = code[i] >= 0x20 && code[i] < 0x7F ? static_cast<char>(code[i]) : '?';
    text[4] = '\0';
}

/* The chunks a file cut short ends in: their sizes were written for what
 * the file was meant to hold. */
bool holdsMediaData(const Walk& w, const uint8_t* id, const uint8_t* listType)
{
    if (w.avi)
        return memcmp(id, "idx1", 4) == 0 || (listType && memcmp(listType, "movi", 4) == 0);
    return memcmp(id, "data", 4) == 0;
}

/* Walks the chunks from begin to end: true when one runs past the end of
 * the file (the reason written), false when none does or the walk stops at
 * media data that does. */
bool walk(const Walk& w, int64_t begin, int64_t end, int depth, bool* stopped)
{
    for (int64_t pos = begin; pos + 8 <= end && !*stopped;) {
        uint8_t head[12];
        if (!readAt(w.file, pos, head, 8))
            return false;
        const int64_t size = le32(head + 4);
        const int64_t body = pos + 8;
        const bool list = memcmp(head, "LIST", 4) == 0;
        const bool typed = list && body + 4 <= w.length && readAt(w.file, body, head + 8, 4);
        const bool media = holdsMediaData(w, head, typed ? head + 8 : nullptr);
        if (media && (size == 0 || body + size > w.length)) {
            /* Cut short, or written without its size (it then reaches to
             * the end of the file): nothing follows it. */
            *stopped = true;
            return false;
        }
        if (body + size > w.length) {
            /* An entry of a list that fits the file claims more than its
             * list too: the readers stop at the list's end. */
            if (depth > 0 && !list)
                return false;
            if (w.reason && w.reasonSize > 0) {
                char id[5], type[5];
                codeText(head, id);
                codeText(head + 8, type);
                snprintf(w.reason, w.reasonSize,
                         "The file's %s%s%s chunk at byte %" PRId64 " claims %" PRId64
                         " bytes, more than the %" PRId64 " bytes of the file.",
                         id, typed ? " " : "", typed ? type : "", pos, size, w.length);
            }
            return true;
        }
        if (typed && size >= 4 && !media && depth < kMaxListDepth &&
            walk(w, body + 4, body + size, depth + 1, stopped))
            return true;
        pos = body + size + (size & 1);
    }
    return false;
}

} // namespace

extern "C" {

int UT_FindRiffChunkPastEnd(FILE* file, int64_t fileLength, char* reason, size_t reasonSize)
{
    if (reason && reasonSize > 0)
        reason[0] = '\0';
    uint8_t head[12];
    if (!file || fileLength < 12 || !readAt(file, 0, head, 12) || memcmp(head, "RIFF", 4) != 0)
        return 0;
    const bool avi = memcmp(head + 8, "AVI ", 4) == 0;
    if (!avi && memcmp(head + 8, "WAVE", 4) != 0)
        return 0;
    /* The form may claim more than the file holds (a file cut short); what
     * follows a form that claims less is not part of it (a tag appended to
     * a WAVE file). */
    const int64_t formEnd = 8 + static_cast<int64_t>(le32(head + 4));
    const Walk w{file, fileLength, avi, reason, reasonSize};
    bool stopped = false;
    return walk(w, 12, formEnd < fileLength ? formEnd : fileLength, 0, &stopped) ? 1 : 0;
}

int UT_FindRiffChunkPastEndOfFile(const char* path, char* reason, size_t reasonSize)
{
    if (reason && reasonSize > 0)
        reason[0] = '\0';
    FILE* file = path ? fopen(path, "rb") : nullptr;
    if (!file)
        return 0;
    int found = 0;
    if (fseeko(file, 0, SEEK_END) == 0) {
        const int64_t length = ftello(file);
        if (length > 0)
            found = UT_FindRiffChunkPastEnd(file, length, reason, reasonSize);
    }
    fclose(file);
    return found;
}

} // extern "C"
