/* The pictures of an MPEG-1/2 or H.264 elementary stream: the bytes are
 * fed to one reader in pieces of varied lengths, each piece a unit of its
 * own (as PES payloads are), and to another whole as one unit. */
#include <stddef.h>
#include <stdint.h>

#include "DS_MpegPictures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto count = [](int64_t, const ds::DS_MpegPicture&) {};
    {
        /* A start code split anywhere across pieces. */
        constexpr size_t kPieces[] = {1, 2, 3, 7, 184, 13, 2048, 5, 180};
        ds::DS_PictureReader reader(count);
        int64_t unit = 0;
        for (size_t at = 0, k = 0; at < size; ++unit, ++k) {
            const size_t want = kPieces[k % (sizeof kPieces / sizeof kPieces[0])];
            const size_t piece = size - at < want ? size - at : want;
            reader.feed(data + at, piece, unit);
            at += piece;
        }
        reader.finish();
    }
    {
        ds::DS_PictureReader reader(count);
        reader.feed(data, size, 0);
        reader.finish();
    }
    return 0;
}
