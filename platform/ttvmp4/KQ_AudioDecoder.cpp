/* libttvmp4audio.so: the player's AAC and AMR decoder over libavcodec and
 * libswresample. One decode reads one access unit and gives exactly one
 * block of interleaved 16-bit samples: 1024 per channel for AAC (2048 when
 * the configuration signals SBR), 160 (AMR-NB) or 320 (AMR-WB) times the
 * frames of one sample. */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "KQ_Common.h"
#include "KQ_Decoder.h"
#include "UT_AMRFrames.h"

namespace {

constexpr uint32_t kOtiAac = 0x40;
constexpr uint32_t kOtiAacMainMpeg2 = 0x66;
constexpr uint32_t kOtiAacSsrMpeg2 = 0x68;
constexpr uint32_t kOtiAmrNb = 199;
constexpr uint32_t kOtiAmrWb = 200;

/* Sampling frequencies by index (ISO/IEC 14496-3, 1.6.3.4). */
const int32_t kAacRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

class Bits
{
public:
    Bits(const uint8_t* data, uint32_t size) : m_data(data), m_bits(static_cast<int64_t>(size) * 8) {}
    uint32_t read(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            v <<= 1;
            if (m_pos < m_bits)
                v |= (m_data[m_pos >> 3] >> (7 - (m_pos & 7))) & 1;
            ++m_pos;
        }
        return v;
    }
    int64_t left() const { return m_bits - m_pos; }

private:
    const uint8_t* m_data;
    int64_t m_bits;
    int64_t m_pos = 0;
};

/* What the AudioSpecificConfig says about the output. */
struct AacLayout
{
    int32_t rate = 0;
    int32_t channels = 0;
    bool sbr = false;
};

uint32_t objectType(Bits& b)
{
    uint32_t t = b.read(5);
    return t == 31 ? 32 + b.read(6) : t;
}

int32_t frequency(Bits& b)
{
    const uint32_t index = b.read(4);
    if (index == 15)
        return static_cast<int32_t>(b.read(24));
    return index < 13 ? kAacRates[index] : 0;
}

/* ISO/IEC 14496-3, 1.6.2.1: explicit SBR either by the object type (5 or
 * 29) or by the backward-compatible sync extension 0x2B7 after the
 * GASpecificConfig. */
bool parseAudioSpecificConfig(const uint8_t* data, uint32_t size, AacLayout* out)
{
    if (!data || size < 2)
        return false;
    Bits b(data, size);
    uint32_t aot = objectType(b);
    out->rate = frequency(b);
    const uint32_t channelConfig = b.read(4);
    out->channels = channelConfig == 7 ? 8 : static_cast<int32_t>(channelConfig);
    if (aot == 5 || aot == 29) {
        out->sbr = true;
        const int32_t extension = frequency(b);
        if (extension > 0)
            out->rate = extension;
        aot = objectType(b);
    } else if (aot == 1 || aot == 2 || aot == 3 || aot == 4) {
        /* GASpecificConfig: frameLengthFlag, dependsOnCoreCoder,
         * extensionFlag (a channel configuration 0 carries a program
         * config element, after which no sync extension is looked for). */
        b.read(1);
        if (b.read(1))
            b.read(14);
        b.read(1);
        if (channelConfig != 0 && b.left() >= 16 && b.read(11) == 0x2B7 && objectType(b) == 5 && b.read(1)) {
            out->sbr = true;
            const int32_t extension = frequency(b);
            if (extension > 0)
                out->rate = extension;
        }
    }
    return out->rate > 0;
}

struct AudioState
{
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwrContext* resampler = nullptr;
    int32_t inRate = 0;
    int32_t inChannels = 0;
    int32_t inFormat = -1;
    uint32_t timeScale = 1000;
    int32_t rate = 0;
    int32_t channels = 0;
    int32_t frameSamples = 0; /* per channel, one decode */
    int32_t amrFrameSamples = 0; /* one AMR frame's, 0 for AAC */
    bool wideband = false;
    AVPacket* piece = nullptr;  /* one AMR frame of the unit */
    uint32_t outputMode = 0;
    uint16_t postProcessing = 0;
    std::vector<int16_t> fifo;  /* interleaved samples waiting for a block */
    std::vector<int16_t> block; /* the output of the last decode */
    bool primed = false;        /* a block went out since the last flush */
    uint32_t damaged = 0;       /* units that did not decode, handed out as silence */
    kq::Continuity continuity;
};

void freeState(AudioState* s)
{
    if (s) {
        swr_free(&s->resampler);
        av_packet_free(&s->piece);
    }
    kq::deleteState(s);
}

uint32_t audioOpen(KQ_Decoder* d, const KQ_DecoderConfig* config)
{
    if (!kq::beginOpen<AudioState, freeState>(d, config))
        return KQ_ERR_UNSUPPORTED;
    const uint32_t oti = config->objectType;
    AVCodecID id = AV_CODEC_ID_NONE;
    int32_t rate = 0, channels = 0, frameSamples = 0;
    if (oti == kOtiAac || (oti >= kOtiAacMainMpeg2 && oti <= kOtiAacSsrMpeg2)) {
        AacLayout layout;
        if (!parseAudioSpecificConfig(config->config, config->configLength, &layout))
            return KQ_ERR_UNSUPPORTED;
        id = AV_CODEC_ID_AAC;
        rate = layout.rate;
        channels = layout.channels;
        frameSamples = layout.sbr ? 2048 : 1024;
    } else if (oti == kOtiAmrNb || oti == kOtiAmrWb) {
        /* The 'damr' box: vendor (4), decoder version, mode set (2), mode
         * change period, frames per sample. */
        const uint32_t framesPerSample =
            config->config && config->configLength >= 9 && config->config[8] ? config->config[8] : 1;
        id = oti == kOtiAmrNb ? AV_CODEC_ID_AMR_NB : AV_CODEC_ID_AMR_WB;
        rate = oti == kOtiAmrNb ? 8000 : 16000;
        channels = 1;
        frameSamples = static_cast<int32_t>((oti == kOtiAmrNb ? 160 : 320) * framesPerSample);
    }
    auto s = kq::newCodecState<AudioState, freeState>(id);
    if (!s)
        return KQ_ERR_UNSUPPORTED;
    if (id == AV_CODEC_ID_AAC) {
        if (!kq::setExtradata(s->context, config->config, config->configLength))
            return KQ_ERR_UNSUPPORTED;
    } else {
        s->context->sample_rate = rate;
        av_channel_layout_default(&s->context->ch_layout, 1);
    }
    if (avcodec_open2(s->context, nullptr, nullptr) < 0)
        return KQ_ERR_UNSUPPORTED;
    /* A configuration with a program config element names its channels
     * there: the decoder has read it. */
    if (channels <= 0)
        channels = s->context->ch_layout.nb_channels;
    if (channels <= 0 || channels > 8)
        return KQ_ERR_UNSUPPORTED;
    if (id != AV_CODEC_ID_AAC) {
        s->piece = av_packet_alloc();
        if (!s->piece)
            return KQ_ERR_UNSUPPORTED;
        s->wideband = id == AV_CODEC_ID_AMR_WB;
        s->amrFrameSamples = s->wideband ? 320 : 160;
    }
    s->rate = rate;
    s->channels = channels;
    s->frameSamples = frameSamples;
    s->timeScale = config->timeScale ? config->timeScale : 1000;
    d->state = s.release();
    return 0;
}

/* The converter from what the decoder gives to s16 at the stream's rate
 * and channels, made again when the decoder's output changes (implicit
 * SBR shows only in the first decoded frame). */
bool prepareResampler(AudioState* s, const AVFrame* f)
{
    const int32_t channels = f->ch_layout.nb_channels;
    if (s->resampler && f->sample_rate == s->inRate && channels == s->inChannels && f->format == s->inFormat)
        return true;
    swr_free(&s->resampler);
    AVChannelLayout in{}, out{};
    if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&in, channels);
    else if (av_channel_layout_copy(&in, &f->ch_layout) < 0)
        return false;
    av_channel_layout_default(&out, s->channels);
    const int err = swr_alloc_set_opts2(&s->resampler, &out, AV_SAMPLE_FMT_S16, s->rate, &in,
                                        static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    if (err < 0 || swr_init(s->resampler) < 0) {
        swr_free(&s->resampler);
        return false;
    }
    s->inRate = f->sample_rate;
    s->inChannels = channels;
    s->inFormat = f->format;
    return true;
}

bool convert(AudioState* s, const AVFrame* f)
{
    if (!prepareResampler(s, f))
        return false;
    const int room = swr_get_out_samples(s->resampler, f->nb_samples);
    if (room < 0)
        return false;
    const size_t old = s->fifo.size();
    s->fifo.resize(old + static_cast<size_t>(room) * s->channels);
    uint8_t* out = reinterpret_cast<uint8_t*>(s->fifo.data() + old);
    const int got = swr_convert(s->resampler, &out, room, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
    if (got < 0) {
        s->fifo.resize(old);
        return false;
    }
    s->fifo.resize(old + static_cast<size_t>(got) * s->channels);
    return true;
}

/* Sends one packet and converts every frame it decodes to; false when it
 * does not decode. */
bool decodeInto(AudioState* s, AVPacket* packet)
{
    int err = avcodec_send_packet(s->context, packet);
    bool damaged = err < 0;
    while (!damaged && (err = avcodec_receive_frame(s->context, s->frame)) == 0) {
        const bool ok = convert(s, s->frame);
        av_frame_unref(s->frame);
        damaged = !ok;
    }
    return !damaged && err == AVERROR(EAGAIN);
}

uint32_t audioDecode(KQ_Decoder* d, double, double* actualTime, void** output, uint32_t* outputSize,
                     uint32_t* further, void* frame)
{
    AudioState* s = nullptr;
    kq::Unit unit;
    const uint32_t r = kq::beginDecode(d, frame, output, outputSize, further, &unit, &s);
    if (r != 0)
        return r;
    if (s->continuity.isJump(unit.decodingTime)) {
        avcodec_flush_buffers(s->context);
        swr_free(&s->resampler);
        s->fifo.clear();
        s->primed = false;
    }
    int err = kq::fillPacket(d, &unit, s->packet, false);
    if (err != 0)
        return KQ_ERR_DECODE;
    const size_t blockSamples = static_cast<size_t>(s->frameSamples) * s->channels;
    if (s->amrFrameSamples > 0) {
        /* AMR a frame at a time: SID and NO_DATA frames (the pauses of
         * discontinuous transmission) are silence by design, which the
         * decoder refuses, and one of them would lose the speech after it
         * in the same sample. A frame that does not decode is damaged: its
         * duration of silence keeps the sound after it in its place. */
        const size_t frameSamples = static_cast<size_t>(s->amrFrameSamples) * s->channels;
        size_t at = 0;
        UT_AMRFrame amr;
        while (UT_NextAMRFrame(s->packet->data, static_cast<size_t>(s->packet->size), s->wideband, &at, &amr)) {
            bool silent = amr.comfort;
            if (!silent) {
                silent = av_new_packet(s->piece, static_cast<int>(amr.size)) < 0;
                if (!silent) {
                    memcpy(s->piece->data, s->packet->data + amr.offset, amr.size);
                    silent = !decodeInto(s, s->piece);
                    av_packet_unref(s->piece);
                }
                if (silent)
                    s->damaged++;
            }
            if (silent)
                s->fifo.insert(s->fifo.end(), frameSamples, 0);
        }
        av_packet_unref(s->packet);
    } else {
        const bool damaged = !decodeInto(s, s->packet);
        av_packet_unref(s->packet);
        if (damaged) {
            /* A unit that does not decode (damaged data): its duration of
             * silence, so that the sound after it keeps its place. */
            s->damaged++;
            s->fifo.insert(s->fifo.end(), blockSamples, 0);
        }
    }
    s->block.assign(blockSamples, 0);
    if (s->fifo.size() >= blockSamples) {
        std::copy(s->fifo.begin(), s->fifo.begin() + static_cast<ptrdiff_t>(blockSamples), s->block.begin());
        s->fifo.erase(s->fifo.begin(), s->fifo.begin() + static_cast<ptrdiff_t>(blockSamples));
    } else if (!s->primed) {
        /* A resampler's delay at the start: the first block ends with what
         * came out, so later blocks stay whole. */
        std::copy(s->fifo.begin(), s->fifo.end(), s->block.end() - static_cast<ptrdiff_t>(s->fifo.size()));
        s->fifo.clear();
    } else {
        std::copy(s->fifo.begin(), s->fifo.end(), s->block.begin());
        s->fifo.clear();
    }
    s->primed = true;
    if (actualTime)
        *actualTime = static_cast<double>(unit.decodingTime) / s->timeScale;
    *output = s->block.data();
    *outputSize = static_cast<uint32_t>(blockSamples * sizeof(int16_t));
    return 0;
}

bool audioParam(const AudioState* s, uint32_t id, uint32_t* value)
{
    switch (id) {
    case KQ_PARAM_SAMPLE_RATE: *value = static_cast<uint32_t>(s->rate); return true;
    case KQ_PARAM_CHANNELS: *value = static_cast<uint32_t>(s->channels); return true;
    case KQ_PARAM_FRAME_SAMPLES: *value = static_cast<uint32_t>(s->frameSamples); return true;
    case KQ_PARAM_BYTES_PER_SAMPLE: *value = 2; return true;
    case KQ_PARAM_DAMAGED_UNITS: *value = s->damaged; return true;
    default: return false;
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) uint32_t KQ_AudioDecoder_Setup(KQ_Decoder* decoder)
{
    return kq::setupDecoder(decoder, audioOpen, kq::closeDecoder<AudioState, freeState>, audioDecode,
                            kq::getParam<AudioState, audioParam>, kq::setParam<AudioState>);
}
