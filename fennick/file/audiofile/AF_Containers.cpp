/* WAV, AU and AVI audio: parsing and reading. Chunk and header fields come
 * from the file, so every size is checked against the file before use. */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/types.h>
#include <vector>

#include "AF_Internal.h"
#include "OS_Log.h"
#include "UT_RiffChunks.h"

namespace {

// Brings WAV, AU and AVI sound into one record of format, length and data position, and reads
// samples from it as floats on a 16-bit scale. A parser must have returned 0 before AF_ReadSamples
// is called, since reading relies on the kind, sample width and data position it stored. WAV and
// AU are read straight from f->file, while AVI goes through the AVIFile calls, whose streams
// AF_CloseAvi gives back. Lengths and positions count samples over all channels, not frames.
uint32_t le32(const uint8_t* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// The top byte is widened to unsigned before the shift, since 128 or more shifted by 24 would not
// fit a signed int.
uint32_t be32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// Seeks from the start of the file, so the position left by an earlier read does not matter. A
// short read counts as failure, though dst may be partly filled.
bool readAt(FILE* f, int64_t offset, void* dst, size_t n)
{
    return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0 && fread(dst, 1, n, f) == n;
}

// Folds ASCII capitals only, independent of the locale, so that "LIST" and "list" compare equal.
std::string lowerId(const uint8_t* id)
{
    std::string s(reinterpret_cast<const char*>(id), 4);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Rounds up to whole bytes: 8 bits give 1, 12 bits give 2.
int32_t bytesFromBits(int32_t bits)
{
    return bits / 8 + (bits % 8 != 0 ? 1 : 0);
}

} // namespace

int32_t AF_ParseWav(AF_FileRecord* f)
{
    uint8_t head[12];
    if (!readAt(f->file, 0, head, 12) || memcmp(head, "RIFF", 4) != 0 || memcmp(head + 8, "WAVE", 4) != 0)
        return AF_ERR_OPEN;
    f->wav.riffSizeOffset = 4;
    /* Refused as every reader of the file refuses it: a chunk other than
     * the samples that claims more than the file holds. */
    char reason[256];
    if (UT_FindRiffChunkPastEnd(f->file, f->fileLength, reason, sizeof reason)) {
        OS_LogError("audiofile", __FILE__, __LINE__, "%s: %s", f->name.c_str(), reason);
        return AF_ERR_UNSUPPORTED;
    }
    bool haveFormat = false;
    // The walk starts after the 12 bytes of RIFF, size and WAVE, and goes on while another 8-byte
    // chunk head fits into the file.
    int64_t pos = 12;
    while (pos + 8 <= f->fileLength) {
        uint8_t chunk[8];
        if (!readAt(f->file, pos, chunk, 8))
            break;
        const std::string id = lowerId(chunk);
        const int64_t size = le32(chunk + 4);
        const int64_t body = pos + 8;
        // RIFF chunks are padded to an even length that the size does not count: a chunk at 12
        // with size 5 has its body at 20 and its end at 26.
        int64_t end = body + size + (size & 1);
        if (id == "data") {
            f->wav.dataSizeOffset = pos + 4;
            f->wav.dataStart = body;
            /* A data size past the end of the file is cut to what is there;
             * a recorder's placeholder declares none: the samples reach to
             * the end of the file, and nothing follows them. */
            if (UT_RiffSizeIsPlaceholder(le32(chunk + 4))) {
                f->wav.dataSize = f->fileLength - body;
                break;
            }
            // In a file of 1000 bytes with the body at 44, a declared 5000 becomes 956. The next
            // position then lies past the end and the walk stops.
            f->wav.dataSize = std::min(size, f->fileLength - body);
        } else if (body + size > f->fileLength) {
            break; /* any other overrun ends the walk */
        } else if (id == "fmt ") {
            uint8_t fmt[16];
            // The 16 bytes are the part common to the format variants. A longer chunk is accepted,
            // and its extra bytes are skipped through end.
            if (size < 16 || !readAt(f->file, body, fmt, 16))
                break;
            f->wav.formatTag = le16(fmt);
            f->channels = le16(fmt + 2);
            // Dropping the top bit keeps the value from turning negative in the signed field.
            f->sampleRate = static_cast<int32_t>(le32(fmt + 4) & 0x7FFFFFFF);
            f->wav.byteRate = static_cast<int32_t>(le32(fmt + 8) & 0x7FFFFFFF);
            f->wav.blockAlign = le16(fmt + 12);
            f->wav.bitsPerSample = le16(fmt + 14);
            f->bytesPerSample = bytesFromBits(f->wav.bitsPerSample);
            haveFormat = true;
        } else if (id == "list" && size >= 4) {
            /* Sub-chunks (labels, texts) are walked by their sizes only. */
            int64_t sub = body + 4;
            const int64_t listEnd = body + size;
            while (sub + 8 <= listEnd) {
                uint8_t subHead[8];
                if (!readAt(f->file, sub, subHead, 8))
                    break;
                const int64_t subSize = le32(subHead + 4);
                if (sub + 8 + subSize > listEnd)
                    break;
                sub += 8 + subSize + (subSize & 1);
            }
        }
        pos = end;
    }
    // Zero channels or a zero rate are refused here, as later code divides by or multiplies with
    // them. A missing data chunk is no error at this point.
    if (!haveFormat || f->channels == 0 || f->sampleRate == 0)
        return AF_ERR_UNSUPPORTED;
    char name[64];
    AF_FormatName(f->wav.formatTag, name, sizeof(name));
    snprintf(f->description, sizeof(f->description), "Wave file, %s, %d bits/sample", name, f->wav.bitsPerSample);
    if (f->wav.formatTag != 1) {
        printf("Error : unsupported WAVE format - only linear PCM is supported\n");
        return AF_ERR_UNSUPPORTED;
    }
    if (f->bytesPerSample != 1 && f->bytesPerSample != 2)
        return AF_ERR_UNSUPPORTED;
    // Whole samples only, an odd last byte being dropped: 17640 bytes of 16-bit sound are 8820
    // samples, or 4410 stereo frames.
    f->length = f->wav.dataSize / f->bytesPerSample;
    f->kind = AF_KIND_WAV;
    return 0;
}

// The AU header is six big-endian 32-bit words, from the magic to the channel count. The samples
// begin at the header size it declares, which may exceed 24.
int32_t AF_ParseAu(AF_FileRecord* f)
{
    uint8_t h[24];
    if (!readAt(f->file, 0, h, 24) || memcmp(h, ".snd", 4) != 0) {
        printf("Not a valid AU file.\n");
        return AF_ERR_UNSUPPORTED;
    }
    f->au.headerSize = be32(h + 4);
    uint32_t dataSize = be32(h + 8);
    f->au.encoding = static_cast<int32_t>(be32(h + 12));
    f->sampleRate = static_cast<int32_t>(be32(h + 16) & 0x7FFFFFFF);
    f->channels = static_cast<int32_t>(be32(h + 20) & 0xFFFF);
    // A header size within the file also guarantees that the available length below is not
    // negative.
    if (f->au.headerSize < 24 || f->au.headerSize > f->fileLength || f->channels == 0 || f->sampleRate == 0)
        return AF_ERR_UNSUPPORTED;
    const int64_t available = f->fileLength - f->au.headerSize;
    // In AU this value means that the writer did not know the size, so the samples reach to the
    // end of the file.
    if (dataSize == 0xFFFFFFFFu) {
        printf("size = %ld\n", static_cast<long>(available));
        f->au.dataSize = available;
    } else {
        f->au.dataSize = std::min<int64_t>(dataSize, available);
    }
    if (f->au.encoding == 2) {
        printf("AU_LIN8\n");
        f->bytesPerSample = 1;
    } else if (f->au.encoding == 3) {
        printf("AU_LIN16\n");
        f->bytesPerSample = 2;
    } else {
        /* Other encodings (mu-law, A-law, floats) are not linear samples. */
        return AF_ERR_UNSUPPORTED;
    }
    f->length = f->au.dataSize / f->bytesPerSample;
    snprintf(f->description, sizeof(f->description), "AU file, %d bits/sample", f->bytesPerSample * 8);
    f->kind = AF_KIND_AU;
    return 0;
}

// The early returns release nothing themselves: file and streams are already in the record, and
// AF_CloseAvi gives them back when the caller destroys it.
int32_t AF_OpenAvi(AF_FileRecord* f)
{
    AVIFileInit();
    AF_AviRecord& a = f->avi;
    if (AVIFileOpenW(&a.file, f->name.c_str(), OF_READ | OF_SHARE_DENY_WRITE, nullptr) != AVIERR_OK)
        return AF_ERR_OPEN;
    for (int32_t i = 0; i < 51; ++i) {
        PAVISTREAM s = nullptr;
        if (AVIFileGetStream(a.file, &s, 0, i) != AVIERR_OK)
            break;
        // The array holds 50 streams, indexes 0 to 49. A 51st is released at once instead of being
        // stored.
        if (i == 50) {
            AVIStreamRelease(s);
            break;
        }
        a.streams[a.streamCount++] = s;
    }
    if (a.streamCount == 0)
        return AF_ERR_OPEN;
    // The first audio stream is taken; later ones stay open but unused until the close.
    for (int32_t i = 0; i < a.streamCount && !a.audio; ++i) {
        AVISTREAMINFOW info;
        if (AVIStreamInfoW(a.streams[i], &info, sizeof(info)) == AVIERR_OK && info.fccType == streamtypeAUDIO)
            a.audio = a.streams[i];
    }
    if (!a.audio)
        return AF_ERR_UNSUPPORTED;
    int32_t size = sizeof(a.format);
    // The zero checks protect the divisions by the channel count, here and in AF_ReadSamples.
    if (AVIStreamReadFormat(a.audio, 0, &a.format, &size) != AVIERR_OK || a.format.nChannels == 0 ||
        a.format.nSamplesPerSec == 0 || a.format.nBlockAlign == 0)
        return AF_ERR_UNSUPPORTED;
    f->channels = a.format.nChannels;
    f->sampleRate = static_cast<int32_t>(a.format.nSamplesPerSec);
    // A block holds one sample for each channel: 4 bytes with 2 channels make 2 bytes a sample.
    f->bytesPerSample = a.format.nBlockAlign / a.format.nChannels;
    a.blocks = AVIStreamLength(a.audio);
    /* As the reader always did: one more than the samples of the blocks. */
    f->length = a.blocks * f->channels + 1;
    char name[64];
    AF_FormatName(a.format.wFormatTag, name, sizeof(name));
    snprintf(f->description, sizeof(f->description), "AVI file, %s, %d bits/sample", name,
             f->bytesPerSample * 8);
    f->kind = AF_KIND_AVI;
    if (a.format.wFormatTag != 1 || (f->bytesPerSample != 1 && f->bytesPerSample != 2))
        return AF_ERR_UNSUPPORTED;
    return 0;
}

// Streams are released before the file they came from. a.audio is just a second pointer to one of
// them, so it is cleared and not released again. With everything reset, another call does nothing.
void AF_CloseAvi(AF_FileRecord* f)
{
    AF_AviRecord& a = f->avi;
    for (int32_t i = 0; i < a.streamCount; ++i)
        AVIStreamRelease(a.streams[i]);
    a.streamCount = 0;
    a.audio = nullptr;
    if (a.file)
        AVIFileRelease(a.file);
    a.file = nullptr;
}

// The buffer must have room for count floats. The return value is 0 even when nothing could be
// read, so callers have to judge by *got.
int32_t AF_ReadSamples(AF_FileRecord* f, float* buffer, int64_t position, int64_t count, int64_t* got)
{
    *got = 0;
    if (position < 0 || count <= 0)
        return 0;
    const int32_t bps = f->bytesPerSample;
    if (bps != 1 && bps != 2) {
        printf("Number of bytes not supported yet. (%d)\n", bps);
        return 0;
    }
    std::vector<uint8_t> bytes;
    int64_t n = 0;
    if (f->kind == AF_KIND_AVI) {
        const int64_t ch = f->channels;
        // AVI is read in whole blocks: 5 samples of stereo become 2 blocks, so 4 samples come
        // back. The start position is likewise rounded down to a block.
        const int64_t blocks = count / ch;
        if (blocks <= 0)
            return 0;
        bytes.resize(static_cast<size_t>(blocks * f->avi.format.nBlockAlign));
        int64_t bytesRead = 0, blocksRead = 0;
        AVIStreamRead(f->avi.audio, position / ch, blocks, bytes.data(), static_cast<int64_t>(bytes.size()),
                      &bytesRead, &blocksRead);
        n = blocksRead * ch;
        // 8-bit samples are unsigned around 128: 128 becomes 0, 0 becomes -32768 and 255 becomes
        // 32512.
        for (int64_t i = 0; i < n; ++i)
            buffer[i] = bps == 1 ? static_cast<float>((bytes[static_cast<size_t>(i)] - 128) * 256)
                                 : static_cast<float>(static_cast<int16_t>(le16(&bytes[static_cast<size_t>(i * 2)])));
        *got = n;
        return 0;
    }
    const bool wav = f->kind == AF_KIND_WAV;
    const int64_t start = wav ? f->wav.dataStart : f->au.headerSize;
    // The bound comes from the data size and not the file's end, so chunks behind the samples are
    // not read as sound.
    const int64_t total = (wav ? f->wav.dataSize : f->au.dataSize) / bps;
    if (position >= total)
        return 0;
    n = std::min(count, total - position);
    bytes.resize(static_cast<size_t>(n * bps));
    if (fseeko(f->file, static_cast<off_t>(start + position * bps), SEEK_SET) != 0)
        return 0;
    // A short read is cut to whole samples: 7 bytes at 2 bytes each count as 3.
    n = static_cast<int64_t>(fread(bytes.data(), 1, bytes.size(), f->file)) / bps;
    for (int64_t i = 0; i < n; ++i) {
        const uint8_t* p = &bytes[static_cast<size_t>(i * bps)];
        int32_t v;
        /* 8-bit samples (unsigned around 128 in WAV, signed in AU) widen
         * by their 8 bits to the 16-bit scale of the floats. */
        if (bps == 1)
            v = wav ? (p[0] - 128) * 256 : static_cast<int8_t>(p[0]) * 256;
        else
            v = wav ? static_cast<int16_t>(le16(p)) : static_cast<int16_t>(p[0] << 8 | p[1]);
        // The value keeps its integer scale, -32768 to 32767, and is not brought to the range of
        // -1 to 1.
        buffer[i] = static_cast<float>(v);
    }
    *got = n;
    return 0;
}
