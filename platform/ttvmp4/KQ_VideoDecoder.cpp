/* libttvmp4video.so: the player's MPEG-4 Visual and H.263 decoder over
 * libavcodec. One decode reads one access unit and gives one I420 picture
 * whose planes lie back to back at a stride of the picture width. */
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/imgutils.h>
}

#include "KQ_Common.h"
#include "KQ_Decoder.h"

namespace {

constexpr uint32_t kOtiMpeg4Visual = 0x20;
constexpr uint32_t kOtiH263 = 198;

struct VideoState
{
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    uint32_t timeScale = 1000;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t outputMode = 0;
    uint16_t postProcessing = 0;
    std::vector<uint8_t> picture;
    KQ_Picture descriptor{};
    kq::Continuity continuity;
    int64_t lastTime = 0;
};

void freeState(VideoState* s)
{
    kq::deleteState(s);
}

uint32_t videoOpen(KQ_Decoder* d, const KQ_DecoderConfig* config)
{
    if (!kq::beginOpen<VideoState, freeState>(d, config))
        return KQ_ERR_UNSUPPORTED;
    AVCodecID id = AV_CODEC_ID_NONE;
    if (config->objectType == kOtiMpeg4Visual)
        id = AV_CODEC_ID_MPEG4;
    else if (config->objectType == kOtiH263)
        id = AV_CODEC_ID_H263;
    auto s = kq::newCodecState<VideoState, freeState>(id);
    if (!s)
        return KQ_ERR_UNSUPPORTED;
    s->context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    /* The H.263 configuration is a synthesized MPEG-4 Visual header that
     * only names the profile; the H.263 decoder needs nothing ahead. */
    if (id == AV_CODEC_ID_MPEG4 && config->config && config->configLength > 0 &&
        !kq::setExtradata(s->context, config->config, config->configLength))
        return KQ_ERR_UNSUPPORTED;
    /* Words +16 and +20: the sample entry's picture size, for streams
     * whose size shows only in the first picture header. */
    s->width = static_cast<int32_t>(config->reserved16[0]);
    s->height = static_cast<int32_t>(config->reserved16[1]);
    if (avcodec_open2(s->context, nullptr, nullptr) < 0)
        return KQ_ERR_UNSUPPORTED;
    if (s->context->width > 0 && s->context->height > 0) {
        s->width = s->context->width;
        s->height = s->context->height;
    }
    s->timeScale = config->timeScale ? config->timeScale : 1000;
    d->state = s.release();
    return 0;
}

/* The decoded picture into the one output buffer: at least the 16-aligned
 * size, Y, U and V back to back. */
uint32_t takePicture(VideoState* s, void** output, uint32_t* outputSize)
{
    AVFrame* f = s->frame;
    if (f->format != AV_PIX_FMT_YUV420P && f->format != AV_PIX_FMT_YUVJ420P)
        return KQ_ERR_DECODE;
    const int64_t w = f->width, h = f->height;
    if (w <= 0 || h <= 0 || w > 16384 || h > 16384)
        return KQ_ERR_DECODE;
    const size_t need = static_cast<size_t>(((w + 15) & ~15) * ((h + 15) & ~15) * 3 / 2);
    if (s->picture.size() < need)
        s->picture.resize(need);
    uint8_t* y = s->picture.data();
    uint8_t* u = y + w * h;
    uint8_t* v = u + (w / 2) * (h / 2);
    av_image_copy_plane(y, static_cast<int>(w), f->data[0], f->linesize[0], static_cast<int>(w), static_cast<int>(h));
    av_image_copy_plane(u, static_cast<int>(w / 2), f->data[1], f->linesize[1], static_cast<int>(w / 2),
                        static_cast<int>(h / 2));
    av_image_copy_plane(v, static_cast<int>(w / 2), f->data[2], f->linesize[2], static_cast<int>(w / 2),
                        static_cast<int>(h / 2));
    s->width = static_cast<int32_t>(w);
    s->height = static_cast<int32_t>(h);
    s->descriptor = KQ_Picture{y, u, v, static_cast<int32_t>(w), static_cast<int32_t>(h), static_cast<int32_t>(w), 0};
    *output = &s->descriptor;
    *outputSize = sizeof(KQ_Picture);
    av_frame_unref(f);
    return 0;
}

uint32_t videoDecode(KQ_Decoder* d, double, double* actualTime, void** output, uint32_t* outputSize,
                     uint32_t* further, void* frame)
{
    VideoState* s = nullptr;
    kq::Unit unit;
    const uint32_t r = kq::beginDecode(d, frame, output, outputSize, further, &unit, &s);
    if (r == KQ_ERR_END) {
        /* Pictures the decoder still holds come out before the end. */
        avcodec_send_packet(s->context, nullptr);
        if (avcodec_receive_frame(s->context, s->frame) == 0) {
            if (actualTime)
                *actualTime = static_cast<double>(s->lastTime) / s->timeScale;
            return takePicture(s, output, outputSize);
        }
        return KQ_ERR_END;
    }
    if (r != 0)
        return r;
    /* Pictures are given in decoding order: a stream that reorders them
     * is not one this decoder serves. */
    if (unit.compositionTime != unit.decodingTime) {
        kq::releaseUnit(d, &unit);
        return KQ_ERR_DECODE;
    }
    if (s->continuity.isJump(unit.decodingTime))
        avcodec_flush_buffers(s->context);
    int err = kq::fillPacket(d, &unit, s->packet, true);
    if (err != 0)
        return KQ_ERR_DECODE;
    err = avcodec_send_packet(s->context, s->packet);
    av_packet_unref(s->packet);
    if (err < 0 && err != AVERROR(EAGAIN))
        return KQ_ERR_DECODE;
    if (avcodec_receive_frame(s->context, s->frame) != 0)
        return KQ_ERR_DECODE;
    s->lastTime = unit.decodingTime;
    if (actualTime)
        *actualTime = static_cast<double>(unit.decodingTime) / s->timeScale;
    return takePicture(s, output, outputSize);
}

/* No time code travels in these streams (33 is refused too). */
bool videoParam(const VideoState* s, uint32_t id, uint32_t* value)
{
    switch (id) {
    case KQ_PARAM_WIDTH: *value = static_cast<uint32_t>(s->width); return true;
    case KQ_PARAM_HEIGHT: *value = static_cast<uint32_t>(s->height); return true;
    default: return false;
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) uint32_t KQ_MPEG4VideoDecoder_Setup(KQ_Decoder* decoder)
{
    return kq::setupDecoder(decoder, videoOpen, kq::closeDecoder<VideoState, freeState>, videoDecode,
                            kq::getParam<VideoState, videoParam>, kq::setParam<VideoState>);
}
