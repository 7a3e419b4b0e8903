/* Display matrix, rotation tag and pixel shape of a stream; pictures turned
 * upright. */
#include "AV_Display.h"

#include <cstdlib>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// Works out how a stream's pictures should be turned and what shape their pixels have, and turns
// decoded pictures by quarter turns. Reading a stream takes the display matrix first and the
// rotate tag as a fallback, and gives a turn plus an aspect ratio. The quarter turns can then be
// passed to the picture routine, which turns a suitable layout plane by plane. Any other layout is
// first converted with swscale to a plain one and then takes the same path. The caller holds the
// output frame and the converter between calls, so both can be reused.
const int32_t* displayMatrix(const AVStream* st)
{
#if LIBAVFORMAT_VERSION_MAJOR >= 61
    const AVPacketSideData* sd = av_packet_side_data_get(st->codecpar->coded_side_data,
                                                         st->codecpar->nb_coded_side_data, AV_PKT_DATA_DISPLAYMATRIX);
    // Nine 32-bit values need 36 bytes. The returned pointer is borrowed from the stream's side
    // data, so it must not be freed or outlive the stream.
    if (sd && sd->size >= 9 * sizeof(int32_t))
        return reinterpret_cast<const int32_t*>(sd->data);
#else
    size_t size = 0;
    const uint8_t* data = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (data && size >= 9 * sizeof(int32_t))
        return reinterpret_cast<const int32_t*>(data);
#endif
    return nullptr;
}

// An unset ratio such as 0:1 fails here, which lets the caller move on to its next source.
bool usable(AVRational r)
{
    return r.num > 0 && r.den > 0;
}

/* Bytes of one element of each plane, and whether every plane of the
 * layout can be turned element by element. */
bool turnableLayout(const AVPixFmtDescriptor* desc, int32_t quarterTurns, int elementBytes[4])
{
    // An element must be whole bytes that can move on their own: palette indices need their
    // palette, bitstream pixels may share a byte, hardware frames hold no plain samples, and a
    // Bayer sample's colour depends on its position.
    if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL |
                                 AV_PIX_FMT_FLAG_BAYER)))
        return false;
    /* A quarter turn swaps the subsampling of the two directions. */
    if ((quarterTurns & 1) && desc->log2_chroma_w != desc->log2_chroma_h)
        return false;
    const bool subsampled = desc->log2_chroma_w != 0 || desc->log2_chroma_h != 0;
    for (int p = 0; p < 4; ++p)
        elementBytes[p] = 0;
    for (int i = 0; i < desc->nb_components; ++i) {
        const AVComponentDescriptor& c = desc->comp[i];
        if (c.plane < 0 || c.plane > 3)
            return false;
        /* Packed 4:2:2 shares one element between two pictures' pixels. */
        if (subsampled && (i == 1 || i == 2) && c.plane == desc->comp[0].plane)
            return false;
        // Components sharing a plane must agree on the step, which becomes the element size. NV12
        // gives 1 for luma and 2 for the interleaved chroma pair, so U and V move together.
        if (elementBytes[c.plane] == 0)
            elementBytes[c.plane] = c.step;
        else if (elementBytes[c.plane] != c.step)
            return false;
    }
    // Zero marks an unused plane. Other sizes, such as the 12 bytes of a packed three-float pixel,
    // are refused and leave the picture to the conversion path.
    for (int p = 0; p < 4; ++p) {
        const int b = elementBytes[p];
        if (b != 0 && b != 1 && b != 2 && b != 3 && b != 4 && b != 6 && b != 8)
            return false;
    }
    return true;
}

// Keeps the frame's buffer when format and size match and nobody else holds a reference to it;
// otherwise drops it and allocates anew. The writable check stops a picture still held elsewhere
// from being overwritten.
bool prepare(AVFrame* turned, AVPixelFormat format, int width, int height)
{
    if (turned->data[0] && turned->format == format && turned->width == width && turned->height == height &&
        av_frame_is_writable(turned))
        return true;
    av_frame_unref(turned);
    turned->format = format;
    turned->width = width;
    turned->height = height;
    return av_frame_get_buffer(turned, 64) >= 0;
}

bool turnPlanes(const AVFrame* picture, int32_t quarterTurns, const AVPixFmtDescriptor* desc,
                const int elementBytes[4], AVFrame* turned)
{
    const int w = picture->width, h = picture->height;
    // An odd count swaps width and height: 1920x1080 turned once needs a 1080x1920 frame.
    const bool odd = quarterTurns & 1;
    if (!prepare(turned, static_cast<AVPixelFormat>(picture->format), odd ? h : w, odd ? w : h))
        return false;
    /* Planes holding the chroma of a YUV layout are subsampled; the luma
     * and alpha planes (and every plane of an RGB layout, whose shifts
     * are 0) are not. */
    bool chromaPlane[4] = {false, false, false, false};
    for (int i = 1; i < 3 && i < desc->nb_components; ++i)
        if (desc->comp[i].plane != desc->comp[0].plane)
            chromaPlane[desc->comp[i].plane] = true;
    for (int p = 0; p < 4; ++p) {
        if (elementBytes[p] == 0 || !picture->data[p])
            continue;
        // Rounding up keeps the last chroma column or row of an odd size: a 4:2:0 picture 1919
        // wide has 960 chroma samples per row, not 959.
        const int pw = chromaPlane[p] ? AV_CEIL_RSHIFT(w, desc->log2_chroma_w) : w;
        const int ph = chromaPlane[p] ? AV_CEIL_RSHIFT(h, desc->log2_chroma_h) : h;
        UT_TurnPlane(picture->data[p], picture->linesize[p], pw, ph, turned->data[p], turned->linesize[p],
                     quarterTurns, elementBytes[p]);
    }
    return av_frame_copy_props(turned, picture) >= 0;
}

} // namespace

// A null stream, or one without usable data, yields no rotation and 1:1 pixels, so the aspect
// terms are always positive.
AV_Display AV_GetStreamDisplay(const AVStream* st)
{
    AV_Display display{};
    display.turn = UT_DisplayTurnFromDegrees(0);
    display.aspectNum = 1;
    display.aspectDen = 1;
    if (!st || !st->codecpar)
        return display;
    // A matrix, once found, settles the turn whatever kind it yields; the tag is read only when
    // there is none.
    if (const int32_t* matrix = displayMatrix(st)) {
        display.turn = UT_DisplayTurnFromMatrix(matrix);
    } else if (const AVDictionaryEntry* tag = av_dict_get(st->metadata, "rotate", nullptr, 0)) {
        char* end = nullptr;
        const double degrees = strtod(tag->value, &end);
        // Text with no leading number leaves the zero turn in place.
        if (end != tag->value)
            display.turn = UT_DisplayTurnFromDegrees(degrees);
    }
    // Any other kind of matrix counts as zero quarter turns here, while display.turn still carries
    // its kind.
    display.quarterTurns = display.turn.kind == UT_DISPLAY_TURN ? display.turn.quarterTurns : 0;
    /* The elementary stream's own shape (its sequence header, as the
     * decoder found it) first; the container's (a 'pasp' box, Matroska's
     * display size) where the stream says nothing. */
    AVRational sar = st->codecpar->sample_aspect_ratio;
    if (!usable(sar))
        sar = st->sample_aspect_ratio;
    if (usable(sar)) {
        int num = 1, den = 1;
        // Reduces 128:90 to 64:45 and limits both terms to 65536. An extreme ratio such as
        // 1:1000000 can come out with a zero term, hence the second check, which then keeps 1:1.
        av_reduce(&num, &den, sar.num, sar.den, 1 << 16);
        if (num > 0 && den > 0) {
            display.aspectNum = num;
            display.aspectDen = den;
        }
    }
    return display;
}

// Only reads the source picture. The converter slot must hold null or a valid context; it may be
// replaced here and stays the caller's to free. After a false return the output frame may already
// have been changed.
bool AV_TurnPicture(const AVFrame* picture, int32_t quarterTurns, AVFrame* turned, SwsContext** converter)
{
    if (!picture || !turned || !converter || picture->width <= 0 || picture->height <= 0)
        return false;
    // Brings any count, negative ones included, into 0 to 3: -1 becomes 3 and 5 becomes 1.
    quarterTurns = ((quarterTurns % 4) + 4) % 4;
    const AVPixelFormat format = static_cast<AVPixelFormat>(picture->format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    int elementBytes[4];
    if (turnableLayout(desc, quarterTurns, elementBytes))
        return turnPlanes(picture, quarterTurns, desc, elementBytes, turned);

    /* Into a layout that turns: planar 4:4:4 keeps every sample of a YUV
     * picture, BGR24 an RGB one. */
    AVPixelFormat plain = AV_PIX_FMT_YUV444P;
    if (desc && (desc->flags & AV_PIX_FMT_FLAG_RGB))
        plain = AV_PIX_FMT_BGR24;
    else if (desc && desc->nb_components <= 2)
        plain = AV_PIX_FMT_GRAY8;
    *converter = sws_getCachedContext(*converter, picture->width, picture->height, format, picture->width,
                                      picture->height, plain, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!*converter)
        return false;
    // Stays -1 when no range was read from the converter, in which case the range copied from the
    // picture is left alone below.
    int srcRange = -1;
    if (plain == AV_PIX_FMT_YUV444P) {
        /* The samples keep their range (a full-range layout's included),
         * and the picture says which it is. */
        int* inverse = nullptr;
        int* table = nullptr;
        int dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
        // Tables and picture adjustments are handed back as read, so only the destination range
        // changes and swscale does not rescale the levels.
        if (sws_getColorspaceDetails(*converter, &inverse, &srcRange, &table, &dstRange, &brightness, &contrast,
                                     &saturation) >= 0 &&
            srcRange != dstRange)
            sws_setColorspaceDetails(*converter, inverse, srcRange, table, srcRange, brightness, contrast,
                                     saturation);
    }
    AVFrame* converted = av_frame_alloc();
    if (!converted)
        return false;
    converted->format = plain;
    converted->width = picture->width;
    converted->height = picture->height;
    bool ok = av_frame_get_buffer(converted, 64) >= 0 &&
              sws_scale(*converter, picture->data, picture->linesize, 0, picture->height, converted->data,
                        converted->linesize) == picture->height &&
              av_frame_copy_props(converted, picture) >= 0;
    // Must follow the property copy above, which would overwrite the range.
    if (ok && srcRange >= 0)
        converted->color_range = srcRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    if (ok) {
        // The sizes are worked out again because the first check failed and may have left the
        // array unset or partly filled for the source layout.
        const AVPixFmtDescriptor* plainDesc = av_pix_fmt_desc_get(plain);
        ok = turnableLayout(plainDesc, quarterTurns, elementBytes) &&
             turnPlanes(converted, quarterTurns, plainDesc, elementBytes, turned);
    }
    // Reached on success and failure alike; the turned frame has its own buffer, so the
    // intermediate one can go.
    av_frame_free(&converted);
    return ok;
}
