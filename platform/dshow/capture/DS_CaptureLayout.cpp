/* Device packets to delivered buffers. */
#include "DS_CaptureLayout.h"
#include "DS_Colour.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace ds {

namespace {

// Turns device packets into media samples laid out as the connection's subtype demands. Audio and
// interleaved DV are copied unchanged; raw video is wrapped in a frame that points into the
// packet, and compressed video goes through a decoder. Both video paths end in fromFrame, which
// converts or scales if needed and then copies row by row. The writer keeps its decoder and scaler
// between calls, so packets have to be given in stream order.
AVPixelFormat targetFormat(const GUID& sub)
{
    if (sub == MEDIASUBTYPE_YUY2)
        return AV_PIX_FMT_YUYV422;
    if (sub == MEDIASUBTYPE_UYVY)
        return AV_PIX_FMT_UYVY422;
    if (sub == MEDIASUBTYPE_RGB24)
        return AV_PIX_FMT_BGR24;
    if (sub == MEDIASUBTYPE_RGB32)
        return AV_PIX_FMT_BGR0;
    return AV_PIX_FMT_YUV420P;
}

bool bottomUp(const GUID& sub)
{
    return sub == MEDIASUBTYPE_RGB24 || sub == MEDIASUBTYPE_RGB32 || sub == MEDIASUBTYPE_YUY2;
}

} // namespace

// Picks the subtype that needs the least conversion: raw layouts with a matching subtype keep it,
// anything else becomes I420 and is converted by the writer.
GUID DS_DeliveredSubtype(const AVCodecParameters* par)
{
    if (par->codec_type == AVMEDIA_TYPE_AUDIO)
        return MEDIASUBTYPE_PCM;
    if (par->codec_id == AV_CODEC_ID_RAWVIDEO) {
        switch (par->format) {
        case AV_PIX_FMT_YUYV422: return MEDIASUBTYPE_YUY2;
        case AV_PIX_FMT_UYVY422: return MEDIASUBTYPE_UYVY;
        case AV_PIX_FMT_BGR24: return MEDIASUBTYPE_RGB24;
        // Both have four bytes per pixel. The writer's target for RGB32 is BGR0, so BGRA frames
        // still pass through the scaler.
        case AV_PIX_FMT_BGR0:
        case AV_PIX_FMT_BGRA: return MEDIASUBTYPE_RGB32;
        default: break;
        }
    }
    /* I420 itself, other raw layouts and compressed camera formats (decoded). */
    return MEDIASUBTYPE_I420;
}

DS_LayoutWriter::DS_LayoutWriter(const AM_MEDIA_TYPE& type, const AVCodecParameters* par)
{
    m_video = par->codec_type == AVMEDIA_TYPE_VIDEO;
    m_passThrough = !m_video || type.majortype == MEDIATYPE_Interleaved;
    m_subtype = type.subtype;
    m_width = par->width;
    m_height = par->height;
    if (m_passThrough)
        return;
    // m_srcFormat is set only for raw video, and write uses a value of 0 or more to choose the
    // undecoded path.
    if (par->codec_id == AV_CODEC_ID_RAWVIDEO) {
        m_srcFormat = par->format;
    } else if (const AVCodec* c = avcodec_find_decoder(par->codec_id)) {
        m_decoder = avcodec_alloc_context3(c);
        // If opening fails the context is freed and the pointer reset to null, and write then
        // drops each packet instead of failing.
        if (m_decoder && (avcodec_parameters_to_context(m_decoder, par) < 0 || avcodec_open2(m_decoder, c, nullptr) < 0))
            avcodec_free_context(&m_decoder);
    }
    m_frame = av_frame_alloc();
}

DS_LayoutWriter::~DS_LayoutWriter()
{
    // All three calls accept null, so a pass-through or partly built writer needs no special case.
    avcodec_free_context(&m_decoder);
    av_frame_free(&m_frame);
    sws_freeContext(m_sws);
}

// Appends to out and never clears it. Each appended sample carries a reference the caller must
// release.
void DS_LayoutWriter::write(AVPacket* pkt, std::vector<DS_MediaSample*>& out)
{
    if (m_passThrough) {
        // The data is copied because the packet's memory goes back to the demuxer's pool or is
        // freed once the caller unreferences it.
        DS_MediaSample* s = new DS_MediaSample(static_cast<size_t>(pkt->size));
        memcpy(s->buffer().data(), pkt->data, static_cast<size_t>(pkt->size));
        s->SetActualDataLength(pkt->size);
        out.push_back(s);
        return;
    }
    if (!m_frame)
        return;
    if (m_srcFormat >= 0) {
        const AVPixelFormat fmt = static_cast<AVPixelFormat>(m_srcFormat);
        // With alignment 1 the rows have no padding: a 640x480 YUYV422 picture needs 640 * 480 * 2
        // = 614400 bytes.
        if (av_image_get_buffer_size(fmt, m_width, m_height, 1) > pkt->size)
            return; /* a short frame from the driver: nothing to deliver */
        av_frame_unref(m_frame);
        m_frame->format = m_srcFormat;
        m_frame->width = m_width;
        m_frame->height = m_height;
        av_image_fill_arrays(m_frame->data, m_frame->linesize, pkt->data, fmt, m_width, m_height, 1);
        if (DS_MediaSample* s = fromFrame(m_frame))
            out.push_back(s);
        // The planes pointed into the packet, which the caller is about to release; clearing them
        // leaves no stale pointers in the reused frame.
        for (uint8_t*& d : m_frame->data)
            d = nullptr;
        return;
    }
    if (!m_decoder || avcodec_send_packet(m_decoder, pkt) < 0)
        return;
    // Draining until no frame is left keeps the decoder ready for the next packet. A decoder that
    // needs more input first simply yields nothing here.
    while (avcodec_receive_frame(m_decoder, m_frame) == 0) {
        if (DS_MediaSample* s = fromFrame(m_frame))
            out.push_back(s);
        av_frame_unref(m_frame);
    }
}

DS_MediaSample* DS_LayoutWriter::fromFrame(const AVFrame* f)
{
    const int w = m_width, h = m_height;
    const AVPixelFormat dstFmt = targetFormat(m_subtype);
    const uint8_t* planes[4] = {f->data[0], f->data[1], f->data[2], f->data[3]};
    int lines[4] = {f->linesize[0], f->linesize[1], f->linesize[2], f->linesize[3]};
    AVFrame* tmp = nullptr;
    // Conversion is skipped only if format and size both match exactly; a decoder that changes its
    // picture size is scaled back to the connected one.
    if (f->format != dstFmt || f->width != w || f->height != h) {
        tmp = av_frame_alloc();
        if (!tmp)
            return nullptr;
        tmp->format = dstFmt;
        tmp->width = w;
        tmp->height = h;
        if (av_frame_get_buffer(tmp, 64) < 0) {
            av_frame_free(&tmp);
            return nullptr;
        }
        // Returns the same context while the parameters stay the same and otherwise replaces it,
        // so the result has to be stored back.
        m_sws = sws_getCachedContext(m_sws, f->width, f->height, static_cast<AVPixelFormat>(f->format), w, h, dstFmt,
                                     SWS_BICUBIC, nullptr, nullptr, nullptr);
        DS_UseBt709(m_sws, static_cast<AVPixelFormat>(f->format), dstFmt);
        if (!m_sws || sws_scale(m_sws, f->data, f->linesize, 0, f->height, tmp->data, tmp->linesize) != h) {
            av_frame_free(&tmp);
            return nullptr;
        }
        for (int i = 0; i < 4; ++i) {
            planes[i] = tmp->data[i];
            lines[i] = tmp->linesize[i];
        }
    }
    const int size = DS_PictureBytes(m_subtype, w, h);
    DS_MediaSample* s = new DS_MediaSample(static_cast<size_t>(size));
    uint8_t* dst = s->buffer().data();
    if (m_subtype == MEDIASUBTYPE_I420) {
        uint8_t* p = dst;
        for (int pl = 0; pl < 3; ++pl) {
            // Chroma sizes round up, so a width of 5 has 3 chroma samples. At 640x480 the loop
            // writes 307200 + 2 * 76800 = 460800 bytes, closing up any padding in the source rows.
            const int pw = pl == 0 ? w : (w + 1) / 2;
            const int ph = pl == 0 ? h : (h + 1) / 2;
            for (int r = 0; r < ph; ++r, p += pw)
                memcpy(p, planes[pl] + static_cast<ptrdiff_t>(r) * lines[pl], static_cast<size_t>(pw));
        }
    } else {
        const int rowBytes = DS_RowBytes(m_subtype, w);
        // An RGB24 row holds w * 3 bytes of pixels, 15 for a width of 5; whatever rowBytes adds is
        // padding, zeroed below so that no stray memory is delivered.
        const int used = m_subtype == MEDIASUBTYPE_RGB24 ? w * 3 : rowBytes;
        const bool flip = bottomUp(m_subtype);
        for (int r = 0; r < h; ++r) {
            uint8_t* row = dst + static_cast<ptrdiff_t>(flip ? h - 1 - r : r) * rowBytes;
            memcpy(row, planes[0] + static_cast<ptrdiff_t>(r) * lines[0], static_cast<size_t>(used));
            memset(row + used, 0, static_cast<size_t>(rowBytes - used));
        }
    }
    s->SetActualDataLength(size);
    // planes may point into tmp, so it is freed only after the copy. It is null if no conversion
    // took place, which the call accepts.
    av_frame_free(&tmp);
    return s;
}

} // namespace ds
