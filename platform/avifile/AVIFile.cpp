/* AVI file services over libavformat's AVI demuxer and libavcodec. Audio is
 * read straight from the file through the demuxer's chunk index; pictures
 * are decoded from the nearest key frame before them. */
#include "AVIFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "AV_Log.h"
#include "AV_Picture.h"
#include "OS_Log.h"
#include "UT_RiffChunks.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace {

/* One chunk of a stream as the demuxer indexed it. */
struct Chunk
{
    int64_t dataPos; /* first payload byte */
    int64_t bytes;
    int64_t firstByte; /* of the stream, before this chunk */
    bool key;
};

/* Index entries point at a chunk's 8-byte header; its fourcc is two digits
 * and a type, and its size repeats the entry's. Payload positions are
 * checked against the header rather than assumed. */
int64_t payloadPosition(FILE* f, int64_t pos, int64_t size)
{
    uint8_t header[8];
    if (fseeko(f, pos, SEEK_SET) != 0 || fread(header, 1, 8, f) != 8)
        return pos;
    const uint32_t chunkSize = header[4] | header[5] << 8 | header[6] << 16 | static_cast<uint32_t>(header[7]) << 24;
    const bool digits = header[0] >= '0' && header[0] <= '9' && header[1] >= '0' && header[1] <= '9';
    return digits && chunkSize == static_cast<uint64_t>(size) ? pos + 8 : pos;
}

bool isAviFile(FILE* f)
{
    uint8_t head[12];
    if (fseeko(f, 0, SEEK_SET) != 0 || fread(head, 1, 12, f) != 12)
        return false;
    return memcmp(head, "RIFF", 4) == 0 && memcmp(head + 8, "AVI ", 4) == 0;
}


/* A damaged header can make FFmpeg's readers ask for gigabytes (an index
 * or a packet of a size the file never holds): no single allocation of
 * theirs may exceed this, so such a file fails to open instead. What real
 * media need, a decoded 8K picture or a long file's index, stays well
 * below it. */
constexpr size_t kMaxFfmpegAllocation = 256u << 20;

} // namespace

struct AVIFileObject
{
    int32_t refs = 1;
    std::string name;
    AVFormatContext* format = nullptr;
    FILE* raw = nullptr;
    int64_t rawLength = 0;
    ~AVIFileObject()
    {
        if (format)
            avformat_close_input(&format);
        if (raw)
            fclose(raw);
    }
};

struct AVIStreamObject
{
    int32_t refs = 1;
    AVIFileObject* file = nullptr;
    int index = 0;
    uint32_t type = 0;
    AVISTREAMINFOW info{};
    std::vector<Chunk> chunks;
    int64_t totalBytes = 0;
    int32_t blockAlign = 1;
};

struct AVIFrameObject
{
    AVIStreamObject* stream = nullptr;
    AVCodecContext* codec = nullptr;
    SwsContext* scaler = nullptr;
    AVFrame* picture = nullptr;
    AVPacket* packet = nullptr;
    std::vector<uint8_t> dib;
    std::vector<uint8_t> payload;
    int64_t nextPacket = 0;
    int64_t nextOut = 0;
    int64_t lastIndex = -1;
    bool draining = false;
};

void AVIFileInit(void)
{
    AV_RouteLibraryLog();
}

void AVIFileExit(void) {}

AVI_Result AVIFileOpenW(PAVIFILE* out, const char* name, uint32_t, void*)
{
    if (!out)
        return AVIERR_BADPARAM;
    *out = nullptr;
    if (!name)
        return AVIERR_FILEOPEN;
    AVIFileObject* file = new (std::nothrow) AVIFileObject();
    if (!file)
        return AVIERR_MEMORY;
    file->name = name;
    file->raw = fopen(name, "rb");
    if (!file->raw) {
        delete file;
        return AVIERR_FILEOPEN;
    }
    if (!isAviFile(file->raw) || fseeko(file->raw, 0, SEEK_END) != 0 || (file->rawLength = ftello(file->raw)) < 0) {
        delete file;
        return AVIERR_BADFORMAT;
    }
    /* FFmpeg's reader would take a header chunk's size on trust. */
    char reason[256];
    if (UT_FindRiffChunkPastEnd(file->raw, file->rawLength, reason, sizeof reason)) {
        OS_LogError("avifile", __FILE__, __LINE__, "%s: %s", name, reason);
        delete file;
        return AVIERR_BADFORMAT;
    }
    av_max_alloc(kMaxFfmpegAllocation);
    const AVInputFormat* avi = av_find_input_format("avi");
    if (!avi || avformat_open_input(&file->format, name, avi, nullptr) < 0) {
        file->format = nullptr;
        delete file;
        return AVIERR_BADFORMAT;
    }
    *out = file;
    return AVIERR_OK;
}

AVI_Result AVIFileInfoW(PAVIFILE file, AVIFILEINFOW* info, int32_t size)
{
    if (!file || !info || size < static_cast<int32_t>(sizeof(AVIFILEINFOW)))
        return AVIERR_BADPARAM;
    memset(info, 0, sizeof(*info));
    info->dwStreams = file->format->nb_streams;
    for (unsigned i = 0; i < file->format->nb_streams; ++i) {
        const AVCodecParameters* p = file->format->streams[i]->codecpar;
        if (p->codec_type == AVMEDIA_TYPE_VIDEO && info->dwWidth == 0) {
            info->dwWidth = static_cast<uint32_t>(p->width);
            info->dwHeight = static_cast<uint32_t>(p->height);
        }
    }
    return AVIERR_OK;
}

uint32_t AVIFileRelease(PAVIFILE file)
{
    if (!file)
        return 0;
    const int32_t n = --file->refs;
    if (n <= 0)
        delete file;
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

AVI_Result AVIFileGetStream(PAVIFILE file, PAVISTREAM* out, uint32_t type, int32_t index)
{
    if (!file || !out)
        return AVIERR_BADPARAM;
    *out = nullptr;
    int32_t seen = 0;
    for (unsigned i = 0; i < file->format->nb_streams; ++i) {
        AVStream* st = file->format->streams[i];
        const AVMediaType media = st->codecpar->codec_type;
        const uint32_t fcc = media == AVMEDIA_TYPE_VIDEO   ? streamtypeVIDEO
                             : media == AVMEDIA_TYPE_AUDIO ? streamtypeAUDIO
                                                           : 0;
        if (fcc == 0 || (type != 0 && fcc != type))
            continue;
        if (seen++ != index)
            continue;
        AVIStreamObject* s = new (std::nothrow) AVIStreamObject();
        if (!s)
            return AVIERR_MEMORY;
        s->file = file;
        file->refs++;
        s->index = static_cast<int>(i);
        s->type = fcc;
        s->info.fccType = fcc;
        s->info.fccHandler = st->codecpar->codec_tag;
        s->info.dwRate = static_cast<uint32_t>(st->time_base.den);
        s->info.dwScale = static_cast<uint32_t>(st->time_base.num);
        if (fcc == streamtypeAUDIO) {
            s->blockAlign = st->codecpar->block_align > 0 ? st->codecpar->block_align : 1;
            s->info.dwSampleSize = static_cast<uint32_t>(s->blockAlign);
        }
        const int entries = avformat_index_get_entries_count(st);
        for (int e = 0; e < entries; ++e) {
            const AVIndexEntry* entry = avformat_index_get_entry(st, e);
            if (!entry)
                break;
            Chunk c;
            c.dataPos = payloadPosition(file->raw, entry->pos, entry->size);
            /* The index's sizes come from the file: a chunk is cut to the
             * bytes the file holds, so that no read or buffer is sized by
             * a claim the file cannot back. */
            c.bytes = c.dataPos < 0 || c.dataPos >= file->rawLength
                          ? 0
                          : std::min<int64_t>(entry->size, file->rawLength - c.dataPos);
            c.firstByte = s->totalBytes;
            c.key = (entry->flags & AVINDEX_KEYFRAME) != 0;
            s->totalBytes += c.bytes;
            s->chunks.push_back(c);
        }
        const int64_t length = fcc == streamtypeAUDIO ? s->totalBytes / s->blockAlign
                                                      : static_cast<int64_t>(s->chunks.size());
        s->info.dwLength = static_cast<uint32_t>(std::min<int64_t>(length, UINT32_MAX));
        *out = s;
        return AVIERR_OK;
    }
    return AVIERR_NODATA;
}

AVI_Result AVIStreamInfoW(PAVISTREAM stream, AVISTREAMINFOW* info, int32_t size)
{
    if (!stream || !info || size < static_cast<int32_t>(sizeof(AVISTREAMINFOW)))
        return AVIERR_BADPARAM;
    *info = stream->info;
    return AVIERR_OK;
}

AVI_Result AVIStreamReadFormat(PAVISTREAM stream, int32_t, void* format, int32_t* size)
{
    if (!stream || !size)
        return AVIERR_BADPARAM;
    const AVCodecParameters* p = stream->file->format->streams[stream->index]->codecpar;
    if (stream->type == streamtypeVIDEO) {
        if (!format) {
            *size = sizeof(BITMAPINFOHEADER);
            return AVIERR_OK;
        }
        if (*size < static_cast<int32_t>(sizeof(BITMAPINFOHEADER)))
            return AVIERR_BUFFERTOOSMALL;
        BITMAPINFOHEADER h{};
        h.biSize = sizeof(h);
        h.biWidth = p->width;
        h.biHeight = p->height;
        h.biPlanes = 1;
        h.biBitCount = p->bits_per_coded_sample > 0 ? static_cast<uint16_t>(p->bits_per_coded_sample) : 24;
        h.biCompression = p->codec_tag;
        memcpy(format, &h, sizeof(h));
        *size = sizeof(h);
        return AVIERR_OK;
    }
    if (!format) {
        *size = sizeof(WAVEFORMATEX);
        return AVIERR_OK;
    }
    if (*size < static_cast<int32_t>(sizeof(WAVEFORMATEX)))
        return AVIERR_BUFFERTOOSMALL;
    WAVEFORMATEX w{};
    w.wFormatTag = static_cast<uint16_t>(p->codec_tag);
    w.nChannels = static_cast<uint16_t>(p->ch_layout.nb_channels);
    w.nSamplesPerSec = static_cast<uint32_t>(p->sample_rate);
    w.nAvgBytesPerSec = static_cast<uint32_t>(p->bit_rate / 8);
    w.nBlockAlign = static_cast<uint16_t>(stream->blockAlign);
    w.wBitsPerSample = static_cast<uint16_t>(p->bits_per_coded_sample);
    memcpy(format, &w, sizeof(w));
    *size = sizeof(w);
    return AVIERR_OK;
}

int32_t AVIStreamStart(PAVISTREAM stream)
{
    return stream ? static_cast<int32_t>(stream->info.dwStart) : 0;
}

int32_t AVIStreamLength(PAVISTREAM stream)
{
    return stream ? static_cast<int32_t>(stream->info.dwLength) : -1;
}

AVI_Result AVIStreamRead(PAVISTREAM stream, int64_t start, int64_t blocks, void* buffer, int64_t bufferSize,
                         int64_t* bytesRead, int64_t* blocksRead)
{
    if (bytesRead)
        *bytesRead = 0;
    if (blocksRead)
        *blocksRead = 0;
    if (!stream || stream->type != streamtypeAUDIO || start < 0 || blocks < 0)
        return AVIERR_BADPARAM;
    int64_t from = start * stream->blockAlign;
    int64_t want = std::min(blocks * stream->blockAlign, stream->totalBytes - from);
    if (buffer)
        want = std::min(want, bufferSize / stream->blockAlign * stream->blockAlign);
    if (want <= 0)
        return AVIERR_OK;
    if (!buffer) {
        if (bytesRead)
            *bytesRead = want;
        if (blocksRead)
            *blocksRead = want / stream->blockAlign;
        return AVIERR_OK;
    }
    auto it = std::upper_bound(stream->chunks.begin(), stream->chunks.end(), from,
                               [](int64_t v, const Chunk& c) { return v < c.firstByte; });
    size_t ci = static_cast<size_t>(it - stream->chunks.begin()) - 1;
    uint8_t* dst = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    FILE* f = stream->file->raw;
    while (done < want && ci < stream->chunks.size()) {
        const Chunk& c = stream->chunks[ci];
        const int64_t offset = from + done - c.firstByte;
        const int64_t n = std::min(c.bytes - offset, want - done);
        if (n > 0) {
            if (fseeko(f, c.dataPos + offset, SEEK_SET) != 0 ||
                fread(dst + done, 1, static_cast<size_t>(n), f) != static_cast<size_t>(n))
                break;
            done += n;
        }
        ++ci;
    }
    done = done / stream->blockAlign * stream->blockAlign;
    if (bytesRead)
        *bytesRead = done;
    if (blocksRead)
        *blocksRead = done / stream->blockAlign;
    return done == 0 && want > 0 ? AVIERR_FILEREAD : AVIERR_OK;
}

uint32_t AVIStreamRelease(PAVISTREAM stream)
{
    if (!stream)
        return 0;
    const int32_t n = --stream->refs;
    if (n <= 0) {
        AVIFileRelease(stream->file);
        delete stream;
    }
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

PGETFRAME AVIStreamGetFrameOpen(PAVISTREAM stream, const BITMAPINFOHEADER* wanted)
{
    if (!stream || stream->type != streamtypeVIDEO)
        return nullptr;
    const AVCodecParameters* p = stream->file->format->streams[stream->index]->codecpar;
    if (wanted && (wanted->biBitCount != 24 || wanted->biCompression != BI_RGB ||
                   (wanted->biWidth != 0 && wanted->biWidth != p->width) ||
                   (wanted->biHeight != 0 && wanted->biHeight != p->height)))
        return nullptr;
    const AVCodec* codec = avcodec_find_decoder(p->codec_id);
    if (!codec || p->width <= 0 || p->height <= 0)
        return nullptr;
    AVIFrameObject* f = new (std::nothrow) AVIFrameObject();
    if (!f)
        return nullptr;
    f->stream = stream;
    stream->refs++;
    f->codec = avcodec_alloc_context3(codec);
    f->picture = av_frame_alloc();
    f->packet = av_packet_alloc();
    if (!f->codec || !f->picture || !f->packet || avcodec_parameters_to_context(f->codec, p) < 0 ||
        avcodec_open2(f->codec, codec, nullptr) < 0) {
        AVIStreamGetFrameClose(f);
        return nullptr;
    }
    const int64_t row = AV_PaddedRow(p->width);
    f->dib.assign(sizeof(BITMAPINFOHEADER) + static_cast<size_t>(row * p->height), 0);
    BITMAPINFOHEADER h{};
    h.biSize = sizeof(h);
    h.biWidth = p->width;
    h.biHeight = p->height;
    h.biPlanes = 1;
    h.biBitCount = 24;
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<uint32_t>(row * p->height);
    memcpy(f->dib.data(), &h, sizeof(h));
    return f;
}

void* AVIStreamGetFrame(PGETFRAME f, int32_t index)
{
    if (!f || index < 0 || static_cast<size_t>(index) >= f->stream->chunks.size())
        return nullptr;
    if (index == f->lastIndex)
        return f->dib.data();
    const std::vector<Chunk>& chunks = f->stream->chunks;
    int64_t key = index;
    while (key > 0 && !chunks[static_cast<size_t>(key)].key)
        --key;
    /* Carry on decoding when the picture lies ahead in the same run from a
     * key frame; else start again from the key frame before it. */
    if (f->draining || index < f->nextOut || key > f->nextOut) {
        avcodec_flush_buffers(f->codec);
        f->nextPacket = key;
        f->nextOut = key;
        f->draining = false;
    }
    FILE* raw = f->stream->file->raw;
    for (;;) {
        const int got = avcodec_receive_frame(f->codec, f->picture);
        if (got == 0) {
            const int64_t out = f->nextOut++;
            if (out == index) {
                const int32_t w = f->picture->width, h = f->picture->height;
                const AVCodecParameters* p = f->stream->file->format->streams[f->stream->index]->codecpar;
                const bool ok = w == p->width && h == p->height &&
                                AV_PictureToBgr(f->picture, f->dib.data() + sizeof(BITMAPINFOHEADER),
                                                AV_PaddedRow(w), true, &f->scaler);
                av_frame_unref(f->picture);
                if (!ok)
                    return nullptr;
                f->lastIndex = index;
                return f->dib.data();
            }
            av_frame_unref(f->picture);
            continue;
        }
        if (got != AVERROR(EAGAIN))
            return nullptr;
        if (f->nextPacket < static_cast<int64_t>(chunks.size())) {
            const Chunk& c = chunks[static_cast<size_t>(f->nextPacket++)];
            if (c.bytes <= 0)
                continue;
            f->payload.resize(static_cast<size_t>(c.bytes) + AV_INPUT_BUFFER_PADDING_SIZE);
            std::fill(f->payload.begin() + c.bytes, f->payload.end(), 0);
            if (fseeko(raw, c.dataPos, SEEK_SET) != 0 ||
                fread(f->payload.data(), 1, static_cast<size_t>(c.bytes), raw) != static_cast<size_t>(c.bytes))
                return nullptr;
            av_packet_unref(f->packet);
            f->packet->data = f->payload.data();
            f->packet->size = static_cast<int>(c.bytes);
            f->packet->flags = c.key ? AV_PKT_FLAG_KEY : 0;
            if (avcodec_send_packet(f->codec, f->packet) < 0)
                continue;
        } else if (!f->draining) {
            f->draining = true;
            avcodec_send_packet(f->codec, nullptr);
        } else {
            return nullptr;
        }
    }
}

AVI_Result AVIStreamGetFrameClose(PGETFRAME f)
{
    if (!f)
        return AVIERR_BADPARAM;
    avcodec_free_context(&f->codec);
    av_frame_free(&f->picture);
    if (f->packet) {
        f->packet->data = nullptr;
        f->packet->size = 0;
        av_packet_free(&f->packet);
    }
    AV_FreeScaler(&f->scaler);
    AVIStreamRelease(f->stream);
    delete f;
    return AVIERR_OK;
}
