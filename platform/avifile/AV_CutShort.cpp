/* Files cut short, read from their containers' structure. */
#include "AV_CutShort.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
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

/* The boxes a file of ISO media holds at its top level (ISO/IEC 14496-12,
 * with QuickTime's own). */
bool isoTopLevelName(const unsigned char* name)
{
    static const char names[][5] = {"ftyp", "styp", "moov", "moof", "mdat", "mfra", "free", "skip", "wide",
                                    "meta", "sidx", "ssix", "prft", "emsg", "uuid", "pdin", "pnot", "udta",
                                    "junk", "meco", "mvex", "ftyp"};
    for (const char* n : names)
        if (memcmp(name, n, 4) == 0)
            return true;
    return false;
}

/* ISO media: a top-level box that claims more than the file holds, or a
 * box header the end cuts through. fragmented: a movie fragment ('moof')
 * comes before the cut; fragments: where each begins, in file order. */
bool isoMediaCut(const Bytes& b, bool* fragmented, std::vector<int64_t>* fragments)
{
    unsigned char h[16];
    *fragmented = false;
    fragments->clear();
    for (int64_t at = 0; at < b.size();) {
        /* Bytes after the last box that do not begin one (too few for its
         * header, or a name no top-level box has) were added to a whole
         * file, as a copy padded to a block does. */
        if (!b.read(at, h, 8) || !isoTopLevelName(h + 4))
            return false;
        uint64_t size = bigEndian(h, 4);
        int64_t header = 8;
        if (size == 1) {
            if (!b.read(at + 8, h + 8, 8))
                return true;
            size = bigEndian(h + 8, 8);
            header = 16;
        }
        *fragmented = *fragmented || memcmp(h + 4, "moof", 4) == 0;
        if (memcmp(h + 4, "moof", 4) == 0)
            fragments->push_back(at);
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

/* Whether the bytes at `at` begin (as far as the file holds them) the id of
 * an element that can come there: one of a segment's, or of a cluster's
 * where one of unknown size is walked. Bytes added after a whole file
 * seldom do. */
bool beginsKnownId(const Bytes& b, int64_t at, bool inCluster)
{
    static const uint32_t segment[] = {kCluster,   0x1C53BB6B, 0x1254C367, 0x1043A770, 0x1941A469,
                                       0x114D9B74, 0x1549A966, 0x1654AE6B, 0xEC /* Void */, 0xBF /* CRC-32 */};
    static const uint32_t cluster[] = {0xE7 /* Timestamp */, 0xA3 /* SimpleBlock */, 0xA0 /* BlockGroup */,
                                       0xA7 /* Position */,  0xAB /* PrevSize */,    0xAF /* EncryptedBlock */,
                                       0x5854 /* SilentTracks */};
    unsigned char h[4];
    const size_t have = static_cast<size_t>(std::min<int64_t>(4, b.size() - at));
    if (have == 0 || !b.read(at, h, have))
        return false;
    const auto begins = [&](uint32_t id) {
        const int length = id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id > 0xFF ? 2 : 1;
        for (int i = 0; i < length && static_cast<size_t>(i) < have; ++i)
            if (h[i] != ((id >> (8 * (length - 1 - i))) & 0xFF))
                return false;
        return true;
    };
    return std::any_of(std::begin(segment), std::end(segment), begins) ||
           (inCluster && std::any_of(std::begin(cluster), std::end(cluster), begins));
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
        if (!beginsKnownId(b, at, inCluster))
            return false;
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

/* Whether the first `have` bytes of an FLV tag header (fewer than its 11,
 * or the whole header of a tag longer than the file) can begin a tag that
 * follows one of timestamp `last` (-1: none): sound, pictures or script
 * data, its reserved bits clear, its time near the last one's, its stream
 * id 0. Bytes added to a whole file seldom read so. */
bool plausibleFlvTag(const unsigned char* h, size_t have, int64_t last)
{
    const unsigned type = h[0] & 0x1F;
    if ((h[0] & 0xC0) != 0 || (type != 8 && type != 9 && type != 18))
        return false;
    if (have >= 4 && bigEndian(h + 1, 3) == 0)
        return false;
    if (last >= 0) {
        /* Interleaved within a minute; the extended byte is the top one. */
        constexpr int64_t kNear = 60000;
        const int64_t top = last >> 24, low = last & 0xFFFFFF;
        if (have >= 7) {
            int64_t t = static_cast<int64_t>(bigEndian(h + 4, 3));
            if (have >= 8)
                t |= static_cast<int64_t>(h[7]) << 24;
            else
                t |= top << 24;
            if (t < last - kNear || t > last + kNear)
                return false;
        } else if (have >= 5) {
            const int shift = have == 5 ? 16 : 8;
            const int64_t part = static_cast<int64_t>(bigEndian(h + 4, static_cast<int>(have) - 4));
            if (part < ((low - kNear) >> shift) || part > ((low + kNear) >> shift))
                return false;
        }
    }
    return have < 11 || bigEndian(h + 8, 3) == 0;
}

/* FLV: a tag whose header or data the end cuts through. starts: where
 * each whole tag begins, for a reader to start at (its own search for a
 * tag from any byte can take a picture's bytes for one). */
bool flvCut(const Bytes& b, std::vector<int64_t>* starts)
{
    unsigned char h[11];
    if (!b.read(0, h, 9) || memcmp(h, "FLV", 3) != 0)
        return false;
    int64_t last = -1;
    for (int64_t at = static_cast<int64_t>(bigEndian(h + 5, 4)) + 4; at < b.size();) {
        const size_t have = static_cast<size_t>(std::min<int64_t>(11, b.size() - at));
        if (!b.read(at, h, have))
            return false;
        const int64_t end = at + 11 + (have >= 4 ? static_cast<int64_t>(bigEndian(h + 1, 3)) : 0);
        if (have < 11 || end > b.size())
            return plausibleFlvTag(h, have, last);
        last = static_cast<int64_t>(bigEndian(h + 4, 3) | static_cast<uint64_t>(h[7]) << 24);
        starts->push_back(at);
        at = end + 4; /* the tag's size after it */
    }
    return false;
}

uint32_t littleEndian32(const unsigned char* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

/* AVI: the cut goes through the pictures and sound ('movi' list) of a
 * RIFF form, the first or an OpenDML extension ('AVIX'), that claims more
 * than the file holds. One that cuts only the index after them leaves the
 * streams whole; bytes after the last whole form that begin no extension
 * were added to a whole file. A list whose size was never written (a
 * recording that could not seek back) is measured by its chunks. */
/* The id of a chunk a 'movi' list holds: a stream's data ("00dc",
 * "01wb": its number, then its kind), an OpenDML index ("ix00"), a list
 * of them ("LIST"), padding ("JUNK"). */
bool aviMediaChunkId(const unsigned char* id)
{
    const auto digit = [](unsigned char c) { return c >= '0' && c <= '9'; };
    const auto hex = [](unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    const auto letter = [](unsigned char c) { return c >= 'a' && c <= 'z'; };
    return (digit(id[0]) && digit(id[1]) && letter(id[2]) && letter(id[3])) ||
           (id[0] == 'i' && id[1] == 'x' && hex(id[2]) && hex(id[3])) || memcmp(id, "LIST", 4) == 0 ||
           memcmp(id, "JUNK", 4) == 0;
}

/* A 'movi' list written without its size (a recording that could not
 * seek back), its chunks from `at` on: the end of the file cuts through
 * one of them. Its index ('idx1') after it, bytes that begin no chunk, or
 * the file ending where a chunk does, say nothing of a cut. */
bool aviChunksCut(const Bytes& b, int64_t at)
{
    unsigned char h[12];
    while (at < b.size()) {
        if (b.size() - at < 4 || !b.read(at, h, 4) || !aviMediaChunkId(h))
            return false;
        if (b.size() - at < 8)
            return true;
        if (!b.read(at, h, 8))
            return false;
        const uint32_t size = littleEndian32(h + 4);
        if (memcmp(h, "LIST", 4) == 0) {
            /* A list of chunks ('rec '): its own chunks follow. */
            if (b.size() - at < 12)
                return true;
            at += 12;
            continue;
        }
        if (at + 8 + static_cast<int64_t>(size) > b.size())
            return true;
        at += 8 + static_cast<int64_t>(size) + (size & 1);
    }
    return false;
}

bool aviCut(const Bytes& b)
{
    unsigned char h[12];
    for (int64_t at = 0; at < b.size();) {
        if (!b.read(at, h, 12) || memcmp(h, "RIFF", 4) != 0 || memcmp(h + 8, at == 0 ? "AVI " : "AVIX", 4) != 0)
            return false;
        const uint32_t formSize = littleEndian32(h + 4);
        const int64_t formEnd = at + 8 + formSize;
        const bool formMeasured = !UT_RiffSizeIsPlaceholder(formSize);
        if (formMeasured && formEnd <= b.size()) {
            at = formEnd + (formSize & 1);
            continue;
        }
        for (int64_t pos = at + 12; pos + 12 <= b.size();) {
            if (!b.read(pos, h, 12))
                return false;
            const uint32_t size = littleEndian32(h + 4);
            if (memcmp(h, "LIST", 4) == 0 && memcmp(h + 8, "movi", 4) == 0) {
                if (UT_RiffSizeIsPlaceholder(size))
                    return aviChunksCut(b, pos + 12);
                return pos + 8 + static_cast<int64_t>(size) > b.size();
            }
            if (UT_RiffSizeIsPlaceholder(size))
                return false;
            pos += 8 + static_cast<int64_t>(size) + (size & 1);
        }
        return false;
    }
    return false;
}

/* The CRC of Ogg pages (polynomial 0x04C11DB7, no reflection, initial 0). */
uint32_t oggCrc(const unsigned char* p, size_t n)
{
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = i << 24;
            for (int k = 0; k < 8; ++k)
                r = r & 0x80000000u ? (r << 1) ^ 0x04C11DB7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    uint32_t crc = 0;
    for (size_t i = 0; i < n; ++i)
        crc = (crc << 8) ^ table[((crc >> 24) ^ p[i]) & 0xFF];
    return crc;
}

/* The last bytes of the file, at most `want`, and where they begin. */
std::vector<unsigned char> tailOf(const Bytes& b, int64_t want, int64_t* from)
{
    *from = std::max<int64_t>(0, b.size() - want);
    std::vector<unsigned char> buf(static_cast<size_t>(b.size() - *from));
    if (!b.read(*from, buf.data(), buf.size()))
        buf.clear();
    return buf;
}

constexpr int64_t kTail = int64_t(1) << 20;

constexpr int64_t kOggFurthest = int64_t(64) << 20;

/* The length of the Ogg page at `at` of buf (header, segment table and
 * data), 0 when the buffer ends inside it. */
size_t oggPageLength(const std::vector<unsigned char>& buf, size_t at)
{
    const size_t n = buf.size();
    if (at + 27 > n)
        return 0;
    const size_t segments = buf[at + 26];
    if (at + 27 + segments > n)
        return 0;
    size_t length = 27 + segments;
    for (size_t k = 0; k < segments; ++k)
        length += buf[at + 27 + k];
    return at + length > n ? 0 : length;
}

/* Ogg: the serial numbers of the streams whose last page the file holds
 * is not flagged as their end (a recorder writes that flag on a stream's
 * last page when it finishes), found from the end of the file back, as far
 * as it takes to see a page of each of `serials`, within kOggFurthest. A
 * page the end cuts through is no stream's last page; bytes after the last
 * whole page that begin none were added to a whole file. */
std::vector<uint32_t> oggUnended(const Bytes& b, const std::vector<uint32_t>& serials)
{
    std::vector<uint32_t> unended;
    for (int64_t want = kTail;; want *= 8) {
        int64_t from = 0;
        const std::vector<unsigned char> buf = tailOf(b, want, &from);
        const size_t n = buf.size();
        /* The first page in the stretch whose check sum holds. */
        size_t at = 0;
        std::vector<std::pair<uint32_t, bool>> last; /* serial, ended */
        for (; at + 27 <= n; ++at) {
            if (memcmp(&buf[at], "OggS", 4) != 0 || buf[at + 4] != 0)
                continue;
            const size_t length = oggPageLength(buf, at);
            if (length == 0)
                continue;
            std::vector<unsigned char> page(buf.begin() + static_cast<long>(at),
                                            buf.begin() + static_cast<long>(at + length));
            const uint32_t stored = littleEndian32(&page[22]);
            memset(&page[22], 0, 4);
            if (oggCrc(page.data(), page.size()) == stored)
                break;
        }
        /* From there, page after page. */
        while (at + 27 <= n && memcmp(&buf[at], "OggS", 4) == 0) {
            const size_t length = oggPageLength(buf, at);
            if (length == 0)
                break;
            const uint32_t serial = littleEndian32(&buf[at + 14]);
            const bool ended = (buf[at + 5] & 4) != 0;
            auto seen = std::find_if(last.begin(), last.end(), [&](const auto& e) { return e.first == serial; });
            if (seen == last.end())
                last.emplace_back(serial, ended);
            else
                seen->second = ended;
            at += length;
        }
        bool all = true;
        for (uint32_t s : serials)
            all = all && std::any_of(last.begin(), last.end(), [&](const auto& e) { return e.first == s; });
        /* A stream whose last page lies further back ended well before
         * the end: the search stops there. */
        if (all || from == 0 || want >= kOggFurthest) {
            for (const auto& e : last)
                if (!e.second)
                    unended.push_back(e.first);
            return unended;
        }
    }
}

/* Ogg: the serial numbers of the streams in the order the file begins them
 * (its first pages, flagged as beginnings), which is the order of the
 * reader's streams. */
std::vector<uint32_t> oggSerials(const Bytes& b)
{
    std::vector<uint32_t> serials;
    unsigned char h[27 + 255];
    for (int64_t at = 0; serials.size() < 256 && b.read(at, h, 27) && memcmp(h, "OggS", 4) == 0 && (h[5] & 2);) {
        const size_t segments = h[26];
        if (!b.read(at + 27, h + 27, segments))
            break;
        int64_t length = 27 + static_cast<int64_t>(segments);
        for (size_t k = 0; k < segments; ++k)
            length += h[27 + k];
        serials.push_back(littleEndian32(h + 14));
        at += length;
    }
    return serials;
}

/* MPEG program stream: a pack, system header or PES packet whose header
 * or data the end cuts through. One that ends where a pack does is whole
 * (a DVD title's parts end so); bytes after the last whole packet that
 * begin no start code were added to a whole file, as those after the
 * program's end code are. */
bool programStreamCut(const Bytes& b)
{
    int64_t from = 0;
    const std::vector<unsigned char> buf = tailOf(b, kTail, &from);
    const size_t n = buf.size();
    /* The length of the packet at `at`, 0 for none that reads; to the end
     * of the file where its header is cut. */
    const auto packet = [&](size_t at, bool* cut) -> size_t {
        *cut = false;
        const size_t have = n - at;
        if (have < 4 || buf[at] != 0 || buf[at + 1] != 0 || buf[at + 2] != 1)
            return 0;
        const unsigned code = buf[at + 3];
        size_t need = 0;
        if (code == 0xB9)
            return 4;
        if (code == 0xBA) {
            if (have < 5)
                need = 5;
            else if ((buf[at + 4] & 0xC0) == 0x40)
                need = have >= 14 ? 14 + (buf[at + 13] & 7) : 14;
            else if ((buf[at + 4] & 0xF0) == 0x20)
                need = 12;
            else
                return 0;
        } else if (code >= 0xBB) {
            need = have >= 6 ? 6 + static_cast<size_t>(bigEndian(&buf[at + 4], 2)) : 6;
        } else {
            return 0;
        }
        if (need > have) {
            *cut = true;
            return have;
        }
        return need;
    };
    /* A pack header from which the packets follow one another. */
    for (size_t start = 0; start + 4 <= n; ++start) {
        bool cut = false;
        if (buf[start] != 0 || buf[start + 1] != 0 || buf[start + 2] != 1 || buf[start + 3] != 0xBA)
            continue;
        size_t at = start;
        int whole = 0;
        for (size_t length; at < n && (length = packet(at, &cut)) > 0 && !cut; at += length) {
            ++whole;
            if (buf[at + 3] == 0xB9)
                return false;
        }
        if (whole >= 3 || cut)
            return cut;
    }
    return false;
}

/* MPEG transport stream: the file ends inside a packet (of 188 bytes, or
 * 192 with the recorder's time in front) of a stream it carries. One that
 * ends where a packet does is whole, as a recording stopped between them
 * is; bytes after the last whole packet that do not begin one of the
 * file's streams' were added to a whole file. */
bool transportStreamCut(const Bytes& b)
{
    int64_t from = 0;
    const std::vector<unsigned char> buf = tailOf(b, kTail, &from);
    const size_t n = buf.size();
    for (size_t size : {size_t(188), size_t(192), size_t(204)}) {
        const size_t lead = size == 192 ? 4 : 0; /* the sync byte's place in a packet */
        for (size_t sync = lead; sync < lead + size && sync < n; ++sync) {
            /* Ten packets in a row mark the grid. */
            bool grid = true;
            for (size_t k = 0; k < 10 && grid; ++k)
                grid = sync + k * size < n && buf[sync + k * size] == 0x47;
            if (!grid)
                continue;
            std::vector<unsigned> pids;
            size_t at = sync - lead;
            for (; at + size <= n && buf[at + lead] == 0x47; at += size) {
                const unsigned pid = (buf[at + lead + 1] & 0x1F) << 8 | buf[at + lead + 2];
                if (std::find(pids.begin(), pids.end(), pid) == pids.end())
                    pids.push_back(pid);
            }
            if (at + size <= n || at == n)
                return false; /* the grid breaks before the end, or ends whole */
            if (n - at < lead + 3 || buf[at + lead] != 0x47)
                return false;
            const unsigned pid = (buf[at + lead + 1] & 0x1F) << 8 | buf[at + lead + 2];
            return pid != 0x1FFF && std::find(pids.begin(), pids.end(), pid) != pids.end();
        }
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

/* The spans of the packets of each stream of `f`, read by `r` from where it
 * is to the end of the file. `r` may be a reader of its own, whose streams
 * are matched to those of `f` by their kind and id (a reader that meets
 * the streams as it reads, as an FLV's or a program stream's does, numbers
 * them as they come). A packet that runs up to the end of the file is the
 * one the cut went through. An MPEG stream's packet is one PES or more,
 * whose end shows only where the next begins: those the reader found
 * short are left out, and the last one it reads whole is what the run
 * decodes. */
void readSpans(AVFormatContext* r, const AVFormatContext* f, int64_t fileSize, bool mpeg,
               std::vector<std::vector<Span>>* spans)
{
    spans->assign(f->nb_streams, {});
    std::vector<int> matched;
    const auto streamOf = [&](unsigned i) {
        while (matched.size() < r->nb_streams) {
            const AVStream* s = r->streams[matched.size()];
            int found = -1;
            for (unsigned k = 0; k < f->nb_streams && found < 0; ++k) {
                const AVStream* t = f->streams[k];
                if (t->codecpar->codec_type == s->codecpar->codec_type && (r == f || t->id == s->id) &&
                    std::find(matched.begin(), matched.end(), static_cast<int>(k)) == matched.end())
                    found = static_cast<int>(k);
            }
            matched.push_back(found);
        }
        return i < matched.size() ? matched[i] : -1;
    };
    AVPacket* pkt = av_packet_alloc();
    while (pkt && av_read_frame(r, pkt) >= 0) {
        const int k = streamOf(static_cast<unsigned>(pkt->stream_index));
        const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        const bool partial = (pkt->pos >= 0 && pkt->pos + pkt->size >= fileSize) ||
                             (mpeg && (pkt->flags & AV_PKT_FLAG_CORRUPT));
        if (k >= 0 && ts != AV_NOPTS_VALUE && !partial && !(pkt->flags & AV_PKT_FLAG_DISCARD) &&
            played(f->streams[k])) {
            /* The opened reader itself adds streams as it meets them. */
            if (static_cast<size_t>(k) >= spans->size())
                spans->resize(f->nb_streams);
            const AVStream* s = f->streams[k];
            const int64_t length = pkt->duration > 0 ? pkt->duration : packetLength(s);
            const double tb = av_q2d(r->streams[pkt->stream_index]->time_base);
            (*spans)[static_cast<size_t>(k)].push_back(
                Span{static_cast<double>(ts) * tb, static_cast<double>(length) * av_q2d(s->time_base)});
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
}

/* ISO media with its index: the streams whose samples run past the end of
 * the file, from the index alone (every sample's place and size), in
 * lost; their packets' spans read by a reader of its own from a little
 * before the earliest sample the cut lost, rather than from the start.
 * False when that reader cannot be put there. */
bool indexedTail(const char* path, const AVFormatContext* f, int64_t fileSize, std::vector<char>* lost,
                 std::vector<std::vector<Span>>* spans)
{
    /* Before the cut, room for the pictures stored out of their order and
     * the stretches the streams are interleaved in: from the key picture
     * before it on. */
    constexpr double kBefore = 4 * kInterleave;
    double cutAt = -1;
    lost->assign(f->nb_streams, 0);
    for (unsigned i = 0; i < f->nb_streams; ++i) {
        AVStream* s = f->streams[i];
        const int entries = avformat_index_get_entries_count(s);
        /* The stream's first sample lost, and its last one held whole, which
         * a file that stores its tracks apart may hold long before. */
        double firstLost = -1, lastHeld = -1;
        for (int e = 0; e < entries; ++e) {
            const AVIndexEntry* entry = avformat_index_get_entry(s, e);
            if (!entry)
                continue;
            const double t = static_cast<double>(entry->timestamp) * av_q2d(s->time_base);
            if (entry->pos + entry->size <= fileSize)
                lastHeld = std::max(lastHeld, t);
            else
                firstLost = firstLost < 0 ? t : std::min(firstLost, t);
        }
        if (firstLost < 0)
            continue;
        (*lost)[i] = 1;
        const double from = lastHeld >= 0 ? std::min(firstLost, lastHeld) : firstLost;
        cutAt = cutAt < 0 ? from : std::min(cutAt, from);
    }
    spans->assign(f->nb_streams, {});
    if (cutAt < 0)
        return true;
    AVFormatContext* reader = nullptr;
    if (avformat_open_input(&reader, path, f->iformat, nullptr) < 0)
        return false;
    const int64_t from = static_cast<int64_t>(std::max(0.0, cutAt - kBefore) * AV_TIME_BASE);
    const bool put = reader->nb_streams == f->nb_streams && av_seek_frame(reader, -1, from, AVSEEK_FLAG_BACKWARD) >= 0;
    if (put)
        readSpans(reader, f, fileSize, false, spans);
    avformat_close_input(&reader);
    return put;
}

/* AVI: its chunks carry no times, a reader counts them from the start of
 * the file, and an index says what each chunk's count is. The index after
 * the data ('idx1') goes with the cut, but an OpenDML file (one RIFF form
 * a gigabyte, 'AVIX' forms after the first) indexes each form at its end
 * ('ix00' chunks, which its header lists), and the demuxer reads the
 * indexes of the forms the file holds whole at its open. The packets'
 * spans are read from a little before the last chunk those index of the
 * stream indexed least far on; the streams they show nothing of ended
 * before that. False (nothing read) where the index reaches no further
 * than that margin from the start, as in a file of one form cut, whose
 * index is only what the demuxer saw as it opened. */
bool aviIndexedTail(const char* path, const AVFormatContext* f, int64_t fileSize,
                    std::vector<std::vector<Span>>* spans)
{
    constexpr double kBefore = 4 * kInterleave;
    double indexedTo = -1;
    for (unsigned i = 0; i < f->nb_streams; ++i) {
        AVStream* s = f->streams[i];
        if (!played(s))
            continue;
        double last = 0;
        const int entries = avformat_index_get_entries_count(s);
        for (int e = 0; e < entries; ++e) {
            const AVIndexEntry* entry = avformat_index_get_entry(s, e);
            if (entry && entry->pos + entry->size <= fileSize)
                last = std::max(last, static_cast<double>(entry->timestamp) * av_q2d(s->time_base));
        }
        indexedTo = indexedTo < 0 ? last : std::min(indexedTo, last);
    }
    if (indexedTo - kBefore <= 0)
        return false;
    AVFormatContext* reader = nullptr;
    if (avformat_open_input(&reader, path, f->iformat, nullptr) < 0)
        return false;
    const int64_t from = static_cast<int64_t>((indexedTo - kBefore) * AV_TIME_BASE);
    const bool put = reader->nb_streams == f->nb_streams && av_seek_frame(reader, -1, from, AVSEEK_FLAG_BACKWARD) >= 0;
    if (put)
        readSpans(reader, f, fileSize, false, spans);
    avformat_close_input(&reader);
    return put;
}

/* Fragmented ISO media as a reader sees it from one of its fragments on:
 * the file's head (its movie box, which says what the tracks are), the
 * fragments before that one shown as one box of free space, which a reader
 * skips, and the file from that fragment to its end. Every byte stays in
 * its place (a fragment may say where its samples lie from the file's
 * start), and each fragment says when its samples begin (its decode time,
 * 'tfdt'), so their times are those of the whole file. */
class FragmentsFrom
{
public:
    FragmentsFrom(const char* path, int64_t head, int64_t from, int64_t fileSize)
        : m_file(fopen(path, "rb")), m_head(head), m_from(from), m_size(fileSize)
    {
        /* A box of free space with a 64-bit size, over all of them. */
        const uint64_t gap = static_cast<uint64_t>(from - head);
        const unsigned char box[kFreeBox] = {0, 0, 0, 1, 'f', 'r', 'e', 'e'};
        memcpy(m_free, box, sizeof box);
        for (int k = 0; k < 8; ++k)
            m_free[8 + k] = static_cast<unsigned char>(gap >> (56 - 8 * k));
    }
    ~FragmentsFrom()
    {
        if (m_reader)
            avformat_close_input(&m_reader);
        if (m_io) {
            av_freep(&m_io->buffer);
            avio_context_free(&m_io);
        }
        if (m_file)
            fclose(m_file);
    }
    FragmentsFrom(const FragmentsFrom&) = delete;
    FragmentsFrom& operator=(const FragmentsFrom&) = delete;

    /* The reader, opened with the file's own format; null when it cannot
     * be, or when the fragments skipped leave no room for a box. */
    AVFormatContext* open(const AVInputFormat* format)
    {
        constexpr int kBuffer = 1 << 16;
        if (!m_file || (m_from != m_head && m_from - m_head < kFreeBox))
            return nullptr;
        unsigned char* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
        if (!buffer)
            return nullptr;
        m_io = avio_alloc_context(buffer, kBuffer, 0, this, &FragmentsFrom::read, nullptr, &FragmentsFrom::seek);
        if (!m_io) {
            av_free(buffer);
            return nullptr;
        }
        m_reader = avformat_alloc_context();
        if (!m_reader)
            return nullptr;
        m_reader->pb = m_io;
        m_reader->flags |= AVFMT_FLAG_CUSTOM_IO;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "use_tfdt", "1", 0);
        const int opened = avformat_open_input(&m_reader, nullptr, format, &options);
        av_dict_free(&options);
        if (opened < 0)
            m_reader = nullptr; /* freed by avformat_open_input */
        return m_reader;
    }

private:
    static constexpr int kFreeBox = 16;

    static int read(void* opaque, uint8_t* to, int n)
    {
        FragmentsFrom* v = static_cast<FragmentsFrom*>(opaque);
        if (v->m_at >= v->m_size)
            return AVERROR_EOF;
        /* One read stays within the head, the free box or the fragments. */
        const int64_t at = v->m_at;
        int64_t until = v->m_size;
        if (at < v->m_head)
            until = v->m_head;
        else if (at < v->m_from)
            until = v->m_from;
        n = static_cast<int>(std::min<int64_t>(n, until - at));
        if (at >= v->m_head && at < v->m_from) {
            for (int k = 0; k < n; ++k)
                to[k] = at - v->m_head + k < kFreeBox ? v->m_free[at - v->m_head + k] : 0;
            v->m_at += n;
            return n;
        }
        if (fseeko(v->m_file, at, SEEK_SET) != 0)
            return AVERROR(EIO);
        const size_t got = fread(to, 1, static_cast<size_t>(n), v->m_file);
        if (got == 0)
            return AVERROR_EOF;
        v->m_at += static_cast<int64_t>(got);
        return static_cast<int>(got);
    }
    static int64_t seek(void* opaque, int64_t offset, int whence)
    {
        FragmentsFrom* v = static_cast<FragmentsFrom*>(opaque);
        whence &= ~AVSEEK_FORCE;
        if (whence == AVSEEK_SIZE)
            return v->m_size;
        const int64_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? v->m_at + offset
                                                         : whence == SEEK_END ? v->m_size + offset : -1;
        if (to < 0)
            return AVERROR(EINVAL);
        v->m_at = to;
        return to;
    }

    FILE* m_file;
    int64_t m_head, m_from, m_size;
    unsigned char m_free[kFreeBox];
    int64_t m_at = 0;
    AVIOContext* m_io = nullptr;
    AVFormatContext* m_reader = nullptr;
};

/* AV_AviDeclaresNoLength of the file's bytes. */
bool aviDeclaresNoLength(const Bytes& b)
{
    unsigned char h[12];
    return b.read(0, h, sizeof h) && memcmp(h, "RIFF", 4) == 0 && memcmp(h + 8, "AVI ", 4) == 0 &&
           UT_RiffSizeIsPlaceholder(littleEndian32(h + 4));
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
    const bool isOgg = strcmp(name, "ogg") == 0;
    const bool isMpeg = strcmp(name, "mpeg") == 0 || strcmp(name, "mpegts") == 0;
    bool isCut = false, fragmented = false;
    std::vector<int64_t> tagStarts; /* an FLV's */
    std::vector<int64_t> fragments; /* fragmented ISO media's */
    std::vector<char> lost; /* samples past the cut, where the file shows them */
    if (startsWith(name, "mov")) {
        isCut = isoMediaCut(bytes, &fragmented, &fragments);
    } else if (startsWith(name, "matroska")) {
        isCut = matroskaCut(bytes);
    } else if (strcmp(name, "flv") == 0) {
        isCut = flvCut(bytes, &tagStarts);
    } else if (isWav) {
        isCut = f->nb_streams == 1 && UT_ReadWavLength(path, &wav) && wav.declaredFrames > wav.heldFrames &&
                wav.sampleRate > 0;
    } else if (strcmp(name, "avi") == 0) {
        isCut = aviCut(bytes);
    } else if (strcmp(name, "mpeg") == 0) {
        isCut = programStreamCut(bytes);
    } else if (strcmp(name, "mpegts") == 0) {
        isCut = transportStreamCut(bytes);
    } else if (isOgg) {
        const std::vector<uint32_t> serials = oggSerials(bytes);
        std::vector<uint32_t> playedSerials;
        for (unsigned i = 0; i < f->nb_streams && i < serials.size(); ++i)
            if (played(f->streams[i]))
                playedSerials.push_back(serials[i]);
        const std::vector<uint32_t> unended = oggUnended(bytes, playedSerials);
        lost.assign(f->nb_streams, 0);
        for (unsigned i = 0; i < f->nb_streams && i < serials.size(); ++i) {
            lost[i] = played(f->streams[i]) &&
                      std::find(unended.begin(), unended.end(), serials[i]) != unended.end();
            isCut = isCut || lost[i];
        }
    }
    if (!isCut)
        return cut;
    const int chosen[2] = {AV_ChooseStream(f, false), AV_ChooseStream(f, true)};
    std::vector<double> ends, inOrder;
    /* Sized once the packets are read: a container that declares no
     * streams up front (FLV) adds them while it is read. */
    const auto sizeToStreams = [&] {
        ends.resize(f->nb_streams, -1);
        inOrder.resize(f->nb_streams, -1);
        lost.resize(f->nb_streams, 0);
    };
    sizeToStreams();
    /* Decided by the structure, stream by stream, rather than by which
     * streams run up to the cut. */
    bool decided = isOgg;
    if (isWav) {
        ends[0] = inOrder[0] = static_cast<double>(wav.heldFrames) / wav.sampleRate;
    } else {
        std::vector<std::vector<Span>> spans(f->nb_streams);
        /* Containers whose packets carry their own times and whose readers
         * find the next packet wherever they are put are read from near
         * their end: back further while a stream that may be cut shows no
         * packet there, and whole only when that does not do. */
        const bool fromTail = isOgg || isMpeg || startsWith(name, "matroska") || strcmp(name, "flv") == 0;
        /* An ISO media index holds every sample, those past the cut too: a
         * stream is cut exactly when some of its samples are. Fragments
         * index their own samples only, and the cut loses those of the
         * fragments after it. */
        const bool indexed = startsWith(name, "mov") && !fragmented;
        bool done = indexed && indexedTail(path, f, bytes.size(), &lost, &spans);
        decided = decided || indexed;
        done = done || (strcmp(name, "avi") == 0 && aviIndexedTail(path, f, bytes.size(), &spans));
        /* Fragments are read from one near the end on, the file's head
         * before it. */
        const bool fromFragment = startsWith(name, "mov") && fragmented && !fragments.empty();
        AVFormatContext* reader = nullptr;
        if (fromTail && avformat_open_input(&reader, path, f->iformat, nullptr) < 0)
            reader = nullptr;
        for (int64_t tail = kTail / 4; (reader || fromFragment) && !done && tail < bytes.size() / 2; tail *= 8) {
            /* A reader of its own, put there: one that has read the start
             * goes back to where it last knew its place. */
            int64_t at = bytes.size() - tail;
            const std::vector<int64_t>& starts = fromFragment ? fragments : tagStarts;
            if (!starts.empty()) {
                const auto next = std::upper_bound(starts.begin(), starts.end(), at);
                at = next == starts.begin() ? starts.front() : *(next - 1);
            }
            if (fromFragment) {
                FragmentsFrom view(path, fragments.front(), at, bytes.size());
                AVFormatContext* r = view.open(f->iformat);
                if (!r || r->nb_streams != f->nb_streams)
                    break;
                readSpans(r, f, bytes.size(), false, &spans);
            } else {
                if (av_seek_frame(reader, -1, at, AVSEEK_FLAG_BYTE) < 0)
                    break;
                readSpans(reader, f, bytes.size(), isMpeg, &spans);
            }
            /* Every stream that may be cut has a packet there, or the
             * stretch read covers more than the streams' interleave before
             * the latest one's end: a stream without a packet in it ended
             * before the cut. */
            double first = -1, latest = -1;
            for (const std::vector<Span>& s : spans)
                for (const Span& p : s) {
                    first = first < 0 ? p.start : std::min(first, p.start);
                    latest = std::max(latest, p.start + p.length);
                }
            done = latest >= 0;
            for (unsigned i = 0; i < f->nb_streams && done; ++i) {
                const bool mayBeCut = decided ? lost[i] != 0 : played(f->streams[i]);
                done = !mayBeCut || !spans[i].empty() || (!decided && first < latest - 2 * kInterleave);
            }
        }
        if (reader)
            avformat_close_input(&reader);
        if (!done) {
            /* From the start: the opened reader has read only what it
             * probed, which it holds. */
            readSpans(f, f, bytes.size(), isMpeg, &spans);
        }
        sizeToStreams();
        spans.resize(f->nb_streams);
        for (unsigned i = 0; i < f->nb_streams; ++i)
            keptEnds(&spans[i], &ends[i], &inOrder[i]);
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
    /* An AVI with its sizes declares each stream's length in its header,
     * counted as its reader counts the chunks: a stream that holds all of
     * it is whole, whatever the cut went through after it (the indexes at
     * the end of an OpenDML form's data, sound that runs on alone). */
    const bool declaresLengths = strcmp(name, "avi") == 0 && !aviDeclaresNoLength(bytes);
    const auto holdsDeclared = [&](unsigned i) {
        /* The header's count (the demuxer's duration of a cut file is its
         * estimate from the bit rate). */
        const AVStream* s = f->streams[i];
        if (!declaresLengths || s->nb_frames <= 0)
            return false;
        const int64_t start = s->start_time != AV_NOPTS_VALUE ? s->start_time : 0;
        return ends[i] >= static_cast<double>(start + s->nb_frames) * av_q2d(s->time_base) - 1e-3;
    };
    for (unsigned i = 0; i < f->nb_streams; ++i) {
        if (!played(f->streams[i]) || ends[i] < 0 || (decided ? !lost[i] : ends[i] < latest - kInterleave) ||
            holdsDeclared(i))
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

bool AV_AviDeclaresNoLength(const char* path)
{
    return path && aviDeclaresNoLength(Bytes(path));
}

double AV_CutStreamKept(const std::vector<AV_CutStream>& cut, const char* taken, bool video, bool inOrder)
{
    for (const AV_CutStream& c : cut)
        if (c.video == video && (taken && *taken ? c.stream == taken : c.chosen))
            return inOrder ? c.keptInOrder : c.kept;
    return -1;
}
