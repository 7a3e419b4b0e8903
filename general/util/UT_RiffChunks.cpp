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

/* Chunk names the readers of these forms know. A name outside them where a
 * chunk should begin is most likely bytes of another chunk, read there
 * because a size before it is damaged: the reason then names the place and
 * what should have begun there, not those bytes. */
bool knownName(const Walk& w, const uint8_t* id)
{
    static const char* const common[] = {"LIST", "JUNK", "JUNQ", "junk", "PAD ", "FLLR", "id3 ", "ID3 ", "DISP"};
    static const char* const avi[] = {"avih", "strh", "strf", "strd", "strn", "indx", "vprp", "dmlh", "idx1",
                                      "IDIT", "ISMP", "movi"};
    static const char* const wave[] = {"fmt ", "data", "fact", "cue ", "bext", "smpl", "inst", "PEAK", "plst",
                                       "labl", "note", "ltxt", "iXML", "acid", "cart", "wavl", "slnt", "afsp",
                                       "umid", "levl", "axml", "ds64"};
    for (const char* n : common)
        if (memcmp(id, n, 4) == 0)
            return true;
    const char* const* names = w.avi ? avi : wave;
    const size_t count = w.avi ? sizeof avi / sizeof avi[0] : sizeof wave / sizeof wave[0];
    for (size_t i = 0; i < count; ++i)
        if (memcmp(id, names[i], 4) == 0)
            return true;
    /* The entries of an INFO list: 'I' and three capitals. */
    if (id[0] != 'I')
        return false;
    for (int i = 1; i < 4; ++i)
        if (id[i] < 'A' || id[i] > 'Z')
            return false;
    return true;
}

/* A chunk's name as the reason gives it: "LIST INFO chunk at byte 4600". */
void chunkText(const uint8_t* id, const uint8_t* listType, int64_t pos, char* text, size_t size)
{
    char name[5], type[5];
    codeText(id, name);
    if (listType)
        codeText(listType, type);
    snprintf(text, size, "%s%s%s chunk at byte %" PRId64, name, listType ? " " : "", listType ? type : "", pos);
}

/* Walks the chunks from begin to end: true when one runs past the end of
 * the file (the reason written), false when none does or the walk stops at
 * media data. container names the list walked ("" for the form). */
bool walk(const Walk& w, int64_t begin, int64_t end, int depth, const char* container, bool* stopped)
{
    char previous[64] = "";
    int64_t previousSize = 0;
    for (int64_t pos = begin; pos + 8 <= end && !*stopped;) {
        uint8_t head[12];
        if (!readAt(w.file, pos, head, 8))
            return false;
        const int64_t size = le32(head + 4);
        const int64_t body = pos + 8;
        const bool list = memcmp(head, "LIST", 4) == 0;
        const bool typed = list && body + 4 <= w.length && readAt(w.file, body, head + 8, 4);
        const bool media = holdsMediaData(w, head, typed ? head + 8 : nullptr);
        if (media && (UT_RiffSizeIsPlaceholder(static_cast<uint32_t>(size)) || body + size > w.length)) {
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
                char name[64];
                chunkText(head, typed ? head + 8 : nullptr, pos, name, sizeof name);
                if (knownName(w, head)) {
                    snprintf(w.reason, w.reasonSize,
                             "The file's %s claims %" PRId64 " bytes, more than the %" PRId64 " bytes of the file.",
                             name, size, w.length);
                } else {
                    char expected[160];
                    if (*previous)
                        snprintf(expected, sizeof expected, "the chunk after the %s (%" PRId64 " bytes)", previous,
                                 previousSize);
                    else if (*container)
                        snprintf(expected, sizeof expected, "the first chunk of the %s", container);
                    else
                        snprintf(expected, sizeof expected, "the first chunk of the file's RIFF form");
                    snprintf(w.reason, w.reasonSize,
                             "The file's chunk sizes do not add up: at byte %" PRId64 ", where %s should begin, a "
                             "size of %" PRId64 " bytes is read, more than the %" PRId64 " bytes of the file.",
                             pos, expected, size, w.length);
                }
            }
            return true;
        }
        chunkText(head, typed ? head + 8 : nullptr, pos, previous, sizeof previous);
        previousSize = size;
        if (typed && size >= 4 && !media && depth < kMaxListDepth &&
            walk(w, body + 4, body + size, depth + 1, previous, stopped))
            return true;
        /* The media are whole: what follows them (tags, padding, an
         * editor's notes) is no part of what is encoded, and a reader
         * that has the media passes over its damage. */
        if (media) {
            *stopped = true;
            return false;
        }
        pos = body + size + (size & 1);
    }
    return false;
}

/* The first header chunk the readers cannot take, before the media: the
 * reason written, true. */
bool headerFault(const Walk& w, int64_t begin, int64_t end, int depth)
{
    for (int64_t pos = begin; pos + 8 <= end;) {
        uint8_t head[12];
        if (!readAt(w.file, pos, head, 8))
            return false;
        const int64_t size = le32(head + 4);
        const int64_t body = pos + 8;
        if (body + size > w.length)
            return false;
        const bool list = memcmp(head, "LIST", 4) == 0;
        const bool typed = list && size >= 4 && readAt(w.file, body, head + 8, 4);
        if (holdsMediaData(w, head, typed ? head + 8 : nullptr))
            return false;
        uint8_t b[40] = {};
        const size_t have = static_cast<size_t>(size < 40 ? size : 40);
        if (have > 0 && !readAt(w.file, body, b, have))
            return false;
        /* Sizes of the AVI main and stream headers, and of the smallest
         * WAVE format (the older 48-byte stream header is taken too). */
        if (w.avi && memcmp(head, "avih", 4) == 0 && size < 56) {
            snprintf(w.reason, w.reasonSize,
                     "The file's avih chunk at byte %" PRId64 " holds %" PRId64
                     " bytes: the AVI main header holds 56.",
                     pos, size);
            return true;
        }
        if (w.avi && memcmp(head, "strh", 4) == 0) {
            if (size < 48) {
                snprintf(w.reason, w.reasonSize,
                         "The file's strh chunk at byte %" PRId64 " holds %" PRId64
                         " bytes: a stream header holds 56.",
                         pos, size);
                return true;
            }
            const uint32_t scale = le32(b + 20), rate = le32(b + 24);
            char type[5];
            codeText(b, type);
            /* A rate below one unit a second or above 2^31 is no stream's:
             * the readers' 32-bit arithmetic cannot hold it. */
            if (scale == 0 || rate == 0 || scale > 0x7FFFFFFEu || rate > 0x7FFFFFFEu) {
                snprintf(w.reason, w.reasonSize,
                         "The file's %s stream header (strh chunk at byte %" PRId64 ") gives a rate of %" PRIu32
                         " / %" PRIu32 " units a second, which no stream can be read at.",
                         type, pos, rate, scale);
                return true;
            }
        }
        if (!w.avi && memcmp(head, "fmt ", 4) == 0) {
            const unsigned tag = b[0] | b[1] << 8;
            const uint32_t rate = le32(b + 4);
            if (size < 16)
                snprintf(w.reason, w.reasonSize,
                         "The file's fmt  chunk at byte %" PRId64 " holds %" PRId64
                         " bytes: a sound format holds at least 16.",
                         pos, size);
            else if (tag == 0)
                snprintf(w.reason, w.reasonSize,
                         "The file's fmt  chunk at byte %" PRId64 " gives the format tag 0, which names no sound "
                         "coding.",
                         pos);
            else if (tag == 0xFFFE && size < 40)
                snprintf(w.reason, w.reasonSize,
                         "The file's fmt  chunk at byte %" PRId64 " gives the format tag 0xFFFE (extensible) in %" PRId64
                         " bytes, without the 40 that hold its coding.",
                         pos, size);
            else if (rate == 0 || rate > 0x7FFFFFFFu)
                snprintf(w.reason, w.reasonSize,
                         "The file's fmt  chunk at byte %" PRId64 " gives a sample rate of %" PRIu32
                         " Hz, which no sound can be read at.",
                         pos, rate);
            else
                return false;
            return true;
        }
        if (typed && depth < kMaxListDepth && headerFault(w, body + 4, body + size, depth + 1))
            return true;
        pos = body + size + (size & 1);
    }
    return false;
}

/* The RIFF form of an AVI or WAVE file: its kind, and where its chunks
 * end. The form may claim more than the file holds (a file cut short);
 * what follows a form that claims less is not part of it (a tag appended
 * to a WAVE file), unless its size is a recorder's placeholder. */
bool readForm(FILE* file, int64_t fileLength, bool* avi, int64_t* end)
{
    uint8_t head[12];
    if (!file || fileLength < 12 || !readAt(file, 0, head, 12) || memcmp(head, "RIFF", 4) != 0)
        return false;
    *avi = memcmp(head + 8, "AVI ", 4) == 0;
    if (!*avi && memcmp(head + 8, "WAVE", 4) != 0)
        return false;
    const uint32_t formSize = le32(head + 4);
    const int64_t formEnd = 8 + static_cast<int64_t>(formSize);
    *end = formEnd < fileLength && !UT_RiffSizeIsPlaceholder(formSize) ? formEnd : fileLength;
    return true;
}

/* check(file, length) on the file at path; 0 when it cannot be opened or
 * measured. */
template <class Check> int checkFile(const char* path, Check check)
{
    FILE* file = path ? fopen(path, "rb") : nullptr;
    if (!file)
        return 0;
    int found = 0;
    if (fseeko(file, 0, SEEK_END) == 0) {
        const int64_t length = ftello(file);
        if (length > 0)
            found = check(file, length);
    }
    fclose(file);
    return found;
}

uint16_t le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

/* WAVE format tags (RFC 2361) of the codings whose length can be counted
 * from their bytes. */
constexpr uint16_t kTagPcm = 0x0001, kTagMsAdpcm = 0x0002, kTagFloat = 0x0003, kTagAlaw = 0x0006,
                   kTagMulaw = 0x0007, kTagImaAdpcm = 0x0011, kTagGsm610 = 0x0031, kTagExtensible = 0xFFFE;

/* Sample frames in one block of the coding, 0 when it is not counted. The
 * block codings' own formulas stand where the format's extension does not
 * give the count: IMA ADPCM codes a 4-byte header per channel (its first
 * sample) and then 4 bits per sample; Microsoft ADPCM a 7-byte header per
 * channel (two samples) and 4 bits per sample; GSM 6.10 as Microsoft
 * stores it, two 160-sample frames in 65 bytes. */
int64_t framesPerBlock(uint16_t tag, unsigned channels, unsigned blockAlign, unsigned bits, unsigned extensionSamples)
{
    switch (tag) {
    case kTagPcm:
    case kTagFloat:
    case kTagAlaw:
    case kTagMulaw: return bits > 0 && blockAlign >= channels * ((bits + 7) / 8) ? 1 : 0;
    case kTagImaAdpcm:
        if (extensionSamples > 0)
            return extensionSamples;
        return blockAlign > 4 * channels ? (blockAlign - 4 * channels) * 8 / (4 * channels) + 1 : 0;
    case kTagMsAdpcm:
        if (extensionSamples > 0)
            return extensionSamples;
        return blockAlign > 7 * channels ? (blockAlign - 7 * channels) * 2 / channels + 2 : 0;
    case kTagGsm610: return extensionSamples > 0 ? extensionSamples : (blockAlign == 65 ? 320 : 0);
    default: return 0;
    }
}

} // namespace

extern "C" {

int UT_RiffSizeIsPlaceholder(uint32_t size)
{
    /* A recorder that cannot seek back writes the most its field holds,
     * signed or unsigned, or nothing. */
    return size == 0 || size == 0x7FFFFFFFu || size == 0x80000000u || size == 0xFFFFFFFFu;
}

int UT_ReadWavLength(const char* path, UT_WavLength* length)
{
    if (!length)
        return 0;
    *length = UT_WavLength{};
    return checkFile(path, [&](FILE* file, int64_t fileLength) {
        bool avi = false;
        int64_t end = 0;
        if (!readForm(file, fileLength, &avi, &end) || avi)
            return 0;
        uint8_t fmt[40] = {};
        bool haveFormat = false;
        int64_t factFrames = -1;
        for (int64_t pos = 12; pos + 8 <= end;) {
            uint8_t head[8];
            if (!readAt(file, pos, head, 8))
                return 0;
            const int64_t size = le32(head + 4);
            const int64_t body = pos + 8;
            if (memcmp(head, "fmt ", 4) == 0 && size >= 16 && body + size <= fileLength) {
                haveFormat = readAt(file, body, fmt, static_cast<size_t>(size < 40 ? size : 40));
                if (!haveFormat)
                    return 0;
                if (size < 40)
                    memset(fmt + size, 0, static_cast<size_t>(40 - size));
            } else if (memcmp(head, "fact", 4) == 0 && size >= 4 && body + size <= fileLength) {
                uint8_t count[4];
                if (readAt(file, body, count, 4))
                    factFrames = le32(count);
            } else if (memcmp(head, "data", 4) == 0) {
                if (!haveFormat || UT_RiffSizeIsPlaceholder(static_cast<uint32_t>(size)))
                    return 0;
                const unsigned channels = le16(fmt + 2), blockAlign = le16(fmt + 12), bits = le16(fmt + 14);
                const unsigned extensionSize = le16(fmt + 16);
                uint16_t tag = le16(fmt);
                unsigned extensionSamples = 0;
                if (tag == kTagExtensible) {
                    /* The coding is the first two bytes of the sub-format
                     * GUID, which ends in the common WAVE suffix. */
                    if (extensionSize < 22)
                        return 0;
                    tag = le16(fmt + 24);
                } else if ((tag == kTagImaAdpcm || tag == kTagMsAdpcm || tag == kTagGsm610) && extensionSize >= 2) {
                    extensionSamples = le16(fmt + 18);
                }
                const uint32_t rate = le32(fmt + 4);
                if (channels == 0 || blockAlign == 0 || rate == 0)
                    return 0;
                const int64_t perBlock = framesPerBlock(tag, channels, blockAlign, bits, extensionSamples);
                if (perBlock <= 0)
                    return 0;
                const int64_t held = fileLength - body < size ? fileLength - body : size;
                length->sampleRate = rate;
                length->declaredFrames = size / blockAlign * perBlock;
                length->heldFrames = (held > 0 ? held : 0) / blockAlign * perBlock;
                /* A fact chunk counts the samples of the last block, which
                 * is not always full. */
                if (perBlock > 1 && factFrames >= 0 && factFrames <= length->declaredFrames &&
                    factFrames > length->declaredFrames - perBlock) {
                    if (length->heldFrames == length->declaredFrames)
                        length->heldFrames = factFrames;
                    length->declaredFrames = factFrames;
                }
                return 1;
            }
            pos = body + size + (size & 1);
        }
        return 0;
    });
}

int UT_FindRiffHeaderFault(const char* path, char* reason, size_t reasonSize)
{
    if (!reason || reasonSize == 0)
        return 0;
    reason[0] = '\0';
    return checkFile(path, [&](FILE* file, int64_t length) {
        bool avi = false;
        int64_t end = 0;
        if (!readForm(file, length, &avi, &end))
            return 0;
        const Walk w{file, length, avi, reason, reasonSize};
        return headerFault(w, 12, end, 0) ? 1 : 0;
    });
}

int UT_FindRiffChunkPastEnd(FILE* file, int64_t fileLength, char* reason, size_t reasonSize)
{
    if (reason && reasonSize > 0)
        reason[0] = '\0';
    bool avi = false;
    int64_t end = 0;
    if (!readForm(file, fileLength, &avi, &end))
        return 0;
    const Walk w{file, fileLength, avi, reason, reasonSize};
    bool stopped = false;
    return walk(w, 12, end, 0, "", &stopped) ? 1 : 0;
}

int UT_FindRiffChunkPastEndOfFile(const char* path, char* reason, size_t reasonSize)
{
    if (reason && reasonSize > 0)
        reason[0] = '\0';
    return checkFile(path, [&](FILE* file, int64_t length) {
        return UT_FindRiffChunkPastEnd(file, length, reason, reasonSize);
    });
}

} // extern "C"
