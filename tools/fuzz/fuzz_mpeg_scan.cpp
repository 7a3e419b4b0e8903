/* Transport and program streams as the file source reads them before
 * libavformat does: the bytes are scanned (handed out in pieces of varied
 * lengths), the damage it found counted for each stream, and the file
 * read through the view that leaves out what repeats and shows moved
 * streams where they began: from its start to its end, then from its
 * middle after a seek. The PES are scanned twice, listed and packed as
 * the file source keeps them, in pieces of other lengths: the two agree. */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <vector>

extern "C" {
#include <libavformat/avio.h>
}

#include "DS_MpegScan.h"
#include "FZ_Scratch.h"

namespace {

void readThrough(AVIOContext* io, int64_t from)
{
    if (avio_seek(io, from, SEEK_SET) < 0)
        return;
    std::vector<unsigned char> buffer(7000);
    while (avio_read(io, buffer.data(), static_cast<int>(buffer.size())) > 0) {
    }
}

/* The PES packed as they are read are those listed at the end: each
 * stream's in order, every field and picture; the run stops where not. */
void samePes(const ds::DS_MpegScan& listed, const ds::DS_MpegScan& packed)
{
    if (packed.pesCount() != listed.pes.size() || !packed.pes.empty())
        abort();
    std::set<int> keys;
    for (const ds::DS_MpegPes& e : listed.pes)
        keys.insert(static_cast<int>(e.key));
    for (const int key : keys) {
        std::vector<const ds::DS_MpegPes*> own;
        for (const ds::DS_MpegPes& e : listed.pes)
            if (e.key == key)
                own.push_back(&e);
        size_t k = 0;
        packed.eachPes(key, [&](const ds::DS_MpegPes& e) {
            if (k >= own.size())
                abort();
            const ds::DS_MpegPes& l = *own[k++];
            const auto a = listed.picturesOf(l), b = packed.picturesOf(e);
            if (e.pos != l.pos || e.pts != l.pts || e.dts != l.dts || e.bytes != l.bytes ||
                e.pictureCount != l.pictureCount || !std::equal(a.begin(), a.end(), b.begin(), b.end()))
                abort();
            return true;
        });
        if (k != own.size())
            abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t kPieces[] = {4096, 1, 188, 65536, 7, 192};
    ds::DS_MpegScan scans[2];
    for (const bool packed : {false, true}) {
        size_t at = 0, k = packed ? 3 : 0;
        scans[packed] = ds::DS_ScanMpeg(
            [&](uint8_t* buffer, size_t wanted) -> size_t {
                const size_t piece =
                    std::min({wanted, size - at, kPieces[k++ % (sizeof kPieces / sizeof kPieces[0])]});
                if (piece > 0)
                    memcpy(buffer, data + at, piece);
                at += piece;
                return piece;
            },
            packed);
    }
    samePes(scans[0], scans[1]);
    const ds::DS_MpegScan& scan = scans[0];
    std::set<int> keys;
    for (const ds::DS_MpegPes& e : scan.pes)
        keys.insert(e.key);
    for (const ds::DS_MpegDamage& d : scan.damage)
        keys.insert(d.key);
    for (const int key : keys) {
        (void)ds::DS_CountMpegDamage(scan.damage, key, 0, static_cast<int64_t>(size));
        (void)ds::DS_CountMpegDamage(scan.damage, key, static_cast<int64_t>(size / 2), static_cast<int64_t>(size / 3));
    }
    if (scan.kind == ds::DS_MpegScan::None)
        return 0;
    const std::string path = FZ_WriteScratchFile("movie", data, size);
    if (path.empty())
        return 0;
    {
        ds::DS_MpegFileView view;
        if (view.open(path.c_str(), scan) && view.io()) {
            readThrough(view.io(), 0);
            view.reset();
            readThrough(view.io(), static_cast<int64_t>(size / 2));
            (void)view.leftOut();
        }
    }
    FZ_RemoveScratchFile(path);
    return 0;
}
