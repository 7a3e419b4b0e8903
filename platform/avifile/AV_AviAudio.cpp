/* AVI audio timing from the format chunk and the chunks present. */
#include "AV_AviAudio.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/types.h>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

/* A header rate within this share of the format's is the header's rounding. */
constexpr double kRateTolerance = 0.01;
/* Bounds of the header walk: an AVI header list holds a handful of chunks
 * per stream, a damaged one may claim any number. */
constexpr int kMaxChunks = 4096;

uint32_t le32(const uint8_t* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

bool readAt(FILE* f, int64_t offset, uint8_t* dst, size_t n)
{
    return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0 && fread(dst, 1, n, f) == n;
}

/* One 'strl' list: its stream header and, for sound, its format. */
struct StreamList
{
    uint8_t type[4] = {};
    uint32_t scale = 0, rate = 0, start = 0, sampleSize = 0;
    bool haveFormat = false;
    uint16_t formatTag = 0, blockAlign = 0;
    uint32_t samplesPerSec = 0, avgBytesPerSec = 0;
};

/* Calls visit(id, bodyOffset, bodySize, listType) for each chunk between
 * begin and end whose body lies inside them; the walk stops at the first
 * chunk that claims more than its parent holds. */
template <typename Visit>
void walkChunks(FILE* f, int64_t begin, int64_t end, Visit visit)
{
    int64_t pos = begin;
    for (int n = 0; n < kMaxChunks && pos + 8 <= end; ++n) {
        uint8_t head[12] = {};
        if (!readAt(f, pos, head, 8))
            return;
        const int64_t size = le32(head + 4);
        const int64_t body = pos + 8;
        if (body + size > end)
            return;
        uint8_t listType[4] = {};
        if (memcmp(head, "LIST", 4) == 0 && size >= 4 && !readAt(f, body, listType, 4))
            return;
        visit(head, body, size, listType);
        pos = body + size + (size & 1);
    }
}

/* The 'strl' lists of the 'hdrl' list, in the file's order; *indexed
 * tells whether the file holds a chunk index (an 'idx1' chunk after the
 * data, or an OpenDML 'indx' in a stream list): without one the demuxer's
 * index holds only what it has read so far. */
std::vector<StreamList> readStreamLists(FILE* f, bool* indexed)
{
    std::vector<StreamList> lists;
    *indexed = false;
    uint8_t head[12];
    if (!readAt(f, 0, head, 12) || memcmp(head, "RIFF", 4) != 0 || memcmp(head + 8, "AVI ", 4) != 0 ||
        fseeko(f, 0, SEEK_END) != 0)
        return lists;
    const int64_t fileLength = ftello(f);
    const int64_t riffEnd = std::min<int64_t>(8 + static_cast<int64_t>(le32(head + 4)), fileLength);
    bool headerSeen = false;
    walkChunks(f, 12, riffEnd, [&](const uint8_t* id, int64_t body, int64_t size, const uint8_t* listType) {
        if (memcmp(id, "idx1", 4) == 0)
            *indexed = true;
        if (headerSeen || memcmp(id, "LIST", 4) != 0 || memcmp(listType, "hdrl", 4) != 0)
            return;
        headerSeen = true;
        walkChunks(f, body + 4, body + size, [&](const uint8_t* id2, int64_t body2, int64_t size2, const uint8_t* type2) {
            if (memcmp(id2, "LIST", 4) != 0 || memcmp(type2, "strl", 4) != 0)
                return;
            StreamList list;
            bool haveHeader = false;
            walkChunks(f, body2 + 4, body2 + size2, [&](const uint8_t* id3, int64_t body3, int64_t size3, const uint8_t*) {
                uint8_t b[48];
                if (memcmp(id3, "strh", 4) == 0 && size3 >= 48 && readAt(f, body3, b, 48)) {
                    /* fccType, fccHandler, dwFlags, wPriority, wLanguage,
                     * dwInitialFrames, dwScale, dwRate, dwStart, dwLength,
                     * dwSuggestedBufferSize, dwQuality, dwSampleSize. */
                    memcpy(list.type, b, 4);
                    list.scale = le32(b + 20);
                    list.rate = le32(b + 24);
                    list.start = le32(b + 28);
                    list.sampleSize = le32(b + 44);
                    haveHeader = true;
                } else if (memcmp(id3, "indx", 4) == 0) {
                    *indexed = true;
                } else if (memcmp(id3, "strf", 4) == 0 && size3 >= 16 && readAt(f, body3, b, 16)) {
                    /* WAVEFORMATEX: wFormatTag, nChannels, nSamplesPerSec,
                     * nAvgBytesPerSec, nBlockAlign, wBitsPerSample. */
                    list.formatTag = le16(b);
                    list.samplesPerSec = le32(b + 4);
                    list.avgBytesPerSec = le32(b + 8);
                    list.blockAlign = le16(b + 12);
                    list.haveFormat = true;
                }
            });
            if (haveHeader)
                lists.push_back(list);
        });
    });
    return lists;
}

bool differs(double header, double format)
{
    return format > 0 && std::fabs(header / format - 1.0) > kRateTolerance;
}

} // namespace

bool AV_GetAviAudioTiming(const AVFormatContext* format, int stream, const char* path, AV_AviAudioTiming* timing)
{
    if (!format || !format->iformat || !format->iformat->name || strcmp(format->iformat->name, "avi") != 0 || !path ||
        !timing || stream < 0 || stream >= static_cast<int>(format->nb_streams))
        return false;
    const AVStream* st = format->streams[stream];
    const AVCodecParameters* p = st->codecpar;
    if (p->codec_type != AVMEDIA_TYPE_AUDIO)
        return false;
    /* The demuxer makes its streams in the order of the header's lists. */
    int order = 0;
    for (int i = 0; i < stream; ++i)
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            ++order;
    FILE* f = fopen(path, "rb");
    if (!f)
        return false;
    bool indexed = false;
    const std::vector<StreamList> lists = readStreamLists(f, &indexed);
    fclose(f);
    const StreamList* list = nullptr;
    for (const StreamList& l : lists)
        if (memcmp(l.type, "auds", 4) == 0 && order-- == 0) {
            list = &l;
            break;
        }
    if (!list || !list->haveFormat || list->samplesPerSec == 0)
        return false;

    AV_AviAudioTiming t;
    t.headerRate = list->rate;
    t.headerScale = list->scale;
    t.headerSampleSize = list->sampleSize;
    /* Linear samples hold a block per sample frame; their byte rate follows
     * from the format exactly. */
    const bool linear = p->codec_id >= AV_CODEC_ID_FIRST_AUDIO && p->codec_id < AV_CODEC_ID_ADPCM_IMA_QT;
    const double byteRate = linear ? static_cast<double>(list->samplesPerSec) * list->blockAlign
                                   : static_cast<double>(list->avgBytesPerSec);
    const double rate = list->rate, scale = list->scale;
    if (list->rate == 0 || list->scale == 0)
        t.headerBroken = true;
    else if (list->sampleSize > 0)
        t.headerBroken = differs(rate * list->sampleSize / scale, byteRate); /* units of sampleSize bytes */
    else if (p->frame_size > 0)
        t.headerBroken = differs(scale / rate, static_cast<double>(p->frame_size) / list->samplesPerSec); /* a frame a chunk */

    AVStream* demuxed = const_cast<AVStream*>(st);
    const int entries = avformat_index_get_entries_count(demuxed);
    int64_t bytes = 0;
    for (int e = 0; e < entries; ++e)
        if (const AVIndexEntry* entry = avformat_index_get_entry(demuxed, e))
            bytes += entry->size;
    double seconds = -1;
    if (!indexed || entries <= 0)
        seconds = -1;
    else if (linear && list->blockAlign > 0)
        seconds = static_cast<double>(bytes) / byteRate;
    else if (list->sampleSize == 0 && p->frame_size > 0)
        seconds = static_cast<double>(entries) * p->frame_size / list->samplesPerSec;
    else if (byteRate > 0)
        seconds = static_cast<double>(bytes) / byteRate;
    const double start = t.headerBroken ? 0.0 : static_cast<double>(list->start) * scale / rate;
    t.end = seconds >= 0 ? start + seconds : -1;
    *timing = t;
    return true;
}
