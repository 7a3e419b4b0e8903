/* Files cut short, read from their containers' structure. */
#include "AV_CutShort.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "AV_OpenedFile.h"
#include "AV_StreamReport.h"
#include "UT_RiffChunks.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

/* The streams of a file are interleaved in stretches of up to a second or
 * two (a fragment, a cluster): a stream whose data ends this much before
 * the latest one had ended before the cut. */
constexpr double kInterleave = 2.5;

/* The file, read at offsets. */
class Bytes
{
public:
    explicit Bytes(const char* path) : m_file(fopen(path, "rb"))
    {
        if (m_file && fseeko(m_file, 0, SEEK_END) == 0)
            m_size = ftello(m_file);
    }
    ~Bytes()
    {
        if (m_file)
            fclose(m_file);
    }
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;

    int64_t size() const { return m_size; }
    /* n bytes at `at`; false when the file holds fewer. */
    bool read(int64_t at, unsigned char* to, size_t n) const
    {
        return m_file && at >= 0 && fseeko(m_file, at, SEEK_SET) == 0 && fread(to, 1, n, m_file) == n;
    }

private:
    FILE* m_file;
    int64_t m_size = -1;
};

uint64_t bigEndian(const unsigned char* p, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = v << 8 | p[i];
    return v;
}

/* ISO media: a top-level box that claims more than the file holds, or a
 * box header the end cuts through. fragmented: a movie fragment ('moof')
 * comes before the cut. */
bool isoMediaCut(const Bytes& b, bool* fragmented)
{
    unsigned char h[16];
    *fragmented = false;
    for (int64_t at = 0; at < b.size();) {
        if (!b.read(at, h, 8))
            return true;
        uint64_t size = bigEndian(h, 4);
        int64_t header = 8;
        if (size == 1) {
            if (!b.read(at + 8, h + 8, 8))
                return true;
            size = bigEndian(h + 8, 8);
            header = 16;
        }
        *fragmented = *fragmented || memcmp(h + 4, "moof", 4) == 0;
        if (size == 0) {
            return false; /* the last box, to the end of the file */
        }
        if (size < static_cast<uint64_t>(header))
            return false; /* damaged, not cut */
        if (size > static_cast<uint64_t>(b.size() - at))
            return true;
        at += static_cast<int64_t>(size);
    }
    return false;
}

/* An EBML element header: its id (marker kept), its size (-1 unknown)
 * and the header's length; false when the file ends inside it or it does
 * not read. */
bool ebmlHeader(const Bytes& b, int64_t at, uint32_t* id, int64_t* size, int64_t* length, bool* cut)
{
    unsigned char h[12];
    *cut = false;
    const size_t have = static_cast<size_t>(std::min<int64_t>(12, b.size() - at));
    if (have == 0 || !b.read(at, h, have)) {
        *cut = have > 0;
        return false;
    }
    int idLength = 1;
    while (idLength <= 4 && !(h[0] & (0x80 >> (idLength - 1))))
        ++idLength;
    if (idLength > 4)
        return false;
    int sizeLength = 1;
    if (static_cast<size_t>(idLength) >= have) {
        *cut = true;
        return false;
    }
    const unsigned char first = h[idLength];
    while (sizeLength <= 8 && !(first & (0x80 >> (sizeLength - 1))))
        ++sizeLength;
    if (sizeLength > 8)
        return false;
    if (static_cast<size_t>(idLength + sizeLength) > have) {
        *cut = true;
        return false;
    }
    *id = static_cast<uint32_t>(bigEndian(h, idLength));
    uint64_t value = first & (0xFF >> sizeLength);
    bool unknown = value == (0xFFu >> sizeLength);
    for (int i = 1; i < sizeLength; ++i) {
        value = value << 8 | h[idLength + i];
        unknown = unknown && h[idLength + i] == 0xFF;
    }
    *size = unknown ? -1 : static_cast<int64_t>(std::min<uint64_t>(value, INT64_MAX / 2));
    *length = idLength + sizeLength;
    return true;
}

constexpr uint32_t kSegment = 0x18538067;
constexpr uint32_t kCluster = 0x1F43B675;

bool topLevel(uint32_t id)
{
    static const uint32_t ids[] = {kCluster,
                                   0x1C53BB6B /* Cues */,
                                   0x1254C367 /* Tags */,
                                   0x1043A770 /* Chapters */,
                                   0x1941A469 /* Attachments */,
                                   0x114D9B74 /* SeekHead */,
                                   0x1549A966 /* Info */,
                                   0x1654AE6B /* Tracks */,
                                   kSegment};
    return std::find(std::begin(ids), std::end(ids), id) != std::end(ids);
}

/* Matroska / WebM: the segment, a cluster or an element of a cluster of
 * unknown size (a live recording's) that claims more than the file holds,
 * or an element header the end cuts through. */
bool matroskaCut(const Bytes& b)
{
    uint32_t id = 0;
    int64_t size = 0, length = 0;
    bool cut = false;
    if (!ebmlHeader(b, 0, &id, &size, &length, &cut) || id != 0x1A45DFA3 || size < 0)
        return cut;
    int64_t at = length + size;
    if (!ebmlHeader(b, at, &id, &size, &length, &cut) || id != kSegment)
        return cut;
    at += length;
    if (size >= 0 && size > b.size() - at)
        return true;
    const int64_t end = size >= 0 ? at + size : b.size();
    bool inCluster = false; /* of unknown size: its children are walked */
    while (at < end) {
        if (!ebmlHeader(b, at, &id, &size, &length, &cut))
            return cut;
        if (inCluster && topLevel(id))
            inCluster = false;
        if (size < 0) {
            if (id != kCluster || inCluster)
                return false; /* nothing to measure by */
            inCluster = true;
            at += length;
            continue;
        }
        if (size > b.size() - at - length)
            return true;
        at += length + size;
    }
    return false;
}

/* FLV: a tag whose header or data the end cuts through. */
bool flvCut(const Bytes& b)
{
    unsigned char h[11];
    if (!b.read(0, h, 9) || memcmp(h, "FLV", 3) != 0)
        return false;
    for (int64_t at = static_cast<int64_t>(bigEndian(h + 5, 4)) + 4; at < b.size();) {
        if (!b.read(at, h, 11))
            return true;
        const int64_t end = at + 11 + static_cast<int64_t>(bigEndian(h + 1, 3));
        if (end > b.size())
            return true;
        at = end + 4; /* the tag's size after it */
    }
    return false;
}

bool startsWith(const char* text, const char* start)
{
    return text && strncmp(text, start, strlen(start)) == 0;
}

bool played(const AVStream* st)
{
    const AVMediaType type = st->codecpar->codec_type;
    return (type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) ||
           type == AVMEDIA_TYPE_AUDIO;
}

/* One packet's length in the stream's time base when it states none. */
int64_t packetLength(const AVStream* st)
{
    const AVCodecParameters* p = st->codecpar;
    if (p->codec_type == AVMEDIA_TYPE_AUDIO && p->frame_size > 0 && p->sample_rate > 0)
        return av_rescale_q(p->frame_size, AVRational{1, p->sample_rate}, st->time_base);
    const AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    return rate.num > 0 && rate.den > 0 ? av_rescale_q(1, av_inv_q(rate), st->time_base) : 0;
}

/* A packet's place on its stream's time line, s. */
struct Span
{
    double start;
    double length;
};

/* Where the stream's pictures or sound end, of the packets the file holds
 * whole: the last one's end (-1 for none), and where they stop following
 * one another. Pictures are stored out of their order (B pictures after
 * the ones they refer to): the cut can keep a picture and lose the ones
 * shown before it, a gap among the last ones. */
void keptEnds(std::vector<Span>* spans, double* last, double* inOrder)
{
    constexpr size_t kReordered = 16; /* more than any picture is stored late */
    *last = *inOrder = -1;
    if (spans->empty())
        return;
    std::sort(spans->begin(), spans->end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    const size_t n = spans->size();
    const size_t from = n > kReordered ? n - kReordered : 1;
    double end = (*spans)[0].start + (*spans)[0].length;
    for (size_t k = 1; k < n; ++k) {
        const Span& s = (*spans)[k];
        if (k >= from && s.start > end + s.length / 2 && *inOrder < 0)
            *inOrder = end;
        end = std::max(end, s.start + s.length);
    }
    *last = end;
    if (*inOrder < 0)
        *inOrder = end;
}

} // namespace

std::vector<AV_CutStream> AV_FindCutStreams(const char* path)
{
    std::vector<AV_CutStream> cut;
    struct stat st;
    if (!path || stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
        return cut;
    if (UT_FindRiffChunkPastEndOfFile(path, nullptr, 0))
        return cut;
    const AV_OpenedFile file(path);
    if (!file.usable())
        return cut;
    AVFormatContext* f = file.format;
    const char* name = f->iformat ? f->iformat->name : "";
    const Bytes bytes(path);
    UT_WavLength wav{};
    const bool isWav = strcmp(name, "wav") == 0;
    bool isCut = false, fragmented = false;
    if (startsWith(name, "mov"))
        isCut = isoMediaCut(bytes, &fragmented);
    else if (startsWith(name, "matroska"))
        isCut = matroskaCut(bytes);
    else if (strcmp(name, "flv") == 0)
        isCut = flvCut(bytes);
    else if (isWav)
        isCut = f->nb_streams == 1 && UT_ReadWavLength(path, &wav) && wav.declaredFrames > wav.heldFrames &&
                wav.sampleRate > 0;
    if (!isCut)
        return cut;
    const int chosen[2] = {AV_ChooseStream(f, false), AV_ChooseStream(f, true)};
    std::vector<double> ends, inOrder;
    std::vector<char> lost; /* samples past the cut, where an index shows them */
    /* Sized once the packets are read: a container that declares no
     * streams up front (FLV) adds them while it is read. */
    const auto sizeToStreams = [&] {
        ends.resize(f->nb_streams, -1);
        inOrder.resize(f->nb_streams, -1);
        lost.resize(f->nb_streams, 0);
    };
    sizeToStreams();
    bool indexed = false;
    if (isWav) {
        ends[0] = inOrder[0] = static_cast<double>(wav.heldFrames) / wav.sampleRate;
    } else {
        /* What the file holds whole of each stream: a packet that runs up
         * to the end of the file is the one the cut went through. */
        std::vector<std::vector<Span>> spans(f->nb_streams);
        AVPacket* pkt = av_packet_alloc();
        while (pkt && av_read_frame(f, pkt) >= 0) {
            const unsigned i = static_cast<unsigned>(pkt->stream_index);
            const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
            const bool partial = pkt->pos >= 0 && pkt->pos + pkt->size >= bytes.size();
            if (i < f->nb_streams && ts != AV_NOPTS_VALUE && !partial && !(pkt->flags & AV_PKT_FLAG_DISCARD) &&
                played(f->streams[i])) {
                if (i >= spans.size())
                    spans.resize(f->nb_streams);
                const AVStream* s = f->streams[i];
                const int64_t length = pkt->duration > 0 ? pkt->duration : packetLength(s);
                const double tb = av_q2d(s->time_base);
                spans[i].push_back(Span{static_cast<double>(ts) * tb, static_cast<double>(length) * tb});
            }
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
        sizeToStreams();
        spans.resize(f->nb_streams);
        for (unsigned i = 0; i < f->nb_streams; ++i)
            keptEnds(&spans[i], &ends[i], &inOrder[i]);
        /* An ISO media index holds every sample, those past the cut too: a
         * stream is cut exactly when some of its samples are. Fragments
         * index their own samples only, and the cut loses those of the
         * fragments after it. */
        if (startsWith(name, "mov") && !fragmented) {
            indexed = true;
            for (unsigned i = 0; i < f->nb_streams; ++i) {
                AVStream* s = f->streams[i];
                const int entries = avformat_index_get_entries_count(s);
                for (int e = entries - 1; e >= 0 && !lost[i]; --e) {
                    const AVIndexEntry* entry = avformat_index_get_entry(s, e);
                    lost[i] = entry && entry->pos + entry->size > bytes.size();
                }
            }
        }
    }
    /* The readers' time line starts with the earliest stream. */
    double origin = 0, latest = -1;
    bool any = false;
    for (unsigned i = 0; i < f->nb_streams; ++i) {
        const AVStream* s = f->streams[i];
        if (!played(s) || ends[i] < 0)
            continue;
        latest = std::max(latest, ends[i]);
        if (s->start_time != AV_NOPTS_VALUE) {
            const double start = static_cast<double>(s->start_time) * av_q2d(s->time_base);
            origin = any ? std::min(origin, start) : start;
            any = true;
        }
    }
    origin = std::max(origin, 0.0);
    for (unsigned i = 0; i < f->nb_streams; ++i) {
        if (!played(f->streams[i]) || ends[i] < 0 || (indexed ? !lost[i] : ends[i] < latest - kInterleave))
            continue;
        AV_CutStream c;
        c.index = static_cast<int>(i);
        c.stream = AV_DescribeStream(f, c.index);
        c.video = f->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        c.chosen = chosen[c.video ? 1 : 0] == c.index;
        c.kept = std::max(0.0, ends[i] - origin);
        c.keptInOrder = std::max(0.0, inOrder[i] - origin);
        cut.push_back(c);
    }
    return cut;
}

double AV_CutStreamKept(const std::vector<AV_CutStream>& cut, const char* taken, bool video, bool inOrder)
{
    for (const AV_CutStream& c : cut)
        if (c.video == video && (taken && *taken ? c.stream == taken : c.chosen))
            return inOrder ? c.keptInOrder : c.kept;
    return -1;
}
