/* libavcodec decoders with a decoding thread each, turning pictures upright
 * and converting as the ffmpeg program does so that the samples equal its
 * decode byte for byte. */
#include "DS_DecoderFilter.h"
#include "DS_Colour.h"
#include "AV_StreamReport.h"
#include "UT_AMRFrames.h"
#include "OS_Log.h"
#include "UT_PictureSteps.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace ds {

namespace {
/* A full branch waits; the bound keeps a fast demuxer from filling memory. */
constexpr size_t kQueueBytes = 4u << 20;
constexpr AVRational kHns = {1, 10000000};
/* A second of the time line (100 ns). */
constexpr REFERENCE_TIME kSecondHns = 10000000;
/* How far (100 ns) a sound frame's stamp may fall inside the sound before
 * it and still be the same seam: a stamp kept to the millisecond. */
constexpr REFERENCE_TIME kOverlapRounding = 20000;

/* The largest picture any coding's levels hold (H.264's highest: 139264
 * macroblocks, 8192x4352). A header that announces more is damaged: each
 * such picture would cost hundreds of megabytes to decode and convert,
 * whatever the few bytes of the file hold of it. The importer names the
 * same limit to the user. */
constexpr int64_t kMostMacroblocks = AV_MOST_MACROBLOCKS;

class DecoderInPin : public DS_InputPin {
public:
    using DS_InputPin::DS_InputPin;
};

class DecoderOutPin : public DS_OutputPin {
public:
    DecoderOutPin(DS_DecoderFilter* owner, std::string name) : DS_OutputPin(owner, std::move(name)), m_decoder(owner) {}
    std::vector<AM_MEDIA_TYPE> mediaTypes() override { return m_decoder->outputTypes(); }

private:
    DS_DecoderFilter* m_decoder;
};

} // namespace

DS_DecoderFilter::DS_DecoderFilter(DS_FileSourceFilter* source, int streamIndex, bool video)
    : DS_Filter(video ? "Video Decoder" : "Audio Decoder"), m_source(source), m_stream(streamIndex), m_video(video),
      m_damage(video)
{
    addPin(new DecoderInPin(this, "In"));
    addPin(new DecoderOutPin(this, "Out"));
}

DS_DecoderFilter::~DS_DecoderFilter()
{
    Stop();
    /* A run stopped before its end leaves demuxed packets queued. */
    dropQueued();
    avcodec_free_context(&m_codec);
    sws_freeContext(m_sws);
    sws_freeContext(m_turner);
    av_frame_free(&m_upright);
    av_frame_free(&m_before);
    av_frame_free(&m_still);
    swr_free(&m_swr);
    av_channel_layout_uninit(&m_swrLayout);
}

const AVFormatContext* DS_DecoderFilter::sourceFile(int* stream) const
{
    *stream = m_stream;
    return m_source ? m_source->context() : nullptr;
}

std::vector<int> DS_DecoderFilter::sourceContinuations() const
{
    return m_source ? m_source->continuations(m_stream) : std::vector<int>{m_stream};
}

bool DS_DecoderFilter::delivers()
{
    DS_Pin* out = findPin(PINDIR_OUTPUT);
    const bool connected = out && out->isConnected();
    if (out)
        out->Release();
    return connected;
}

uint32_t DS_DecoderFilter::traits() const
{
    return m_codec && m_codec->codec_id == AV_CODEC_ID_DVVIDEO ? static_cast<uint32_t>(DS_TRAIT_DV_DECODER) : 0u;
}

HRESULT DS_DecoderFilter::putDisplay(int code)
{
    if (!(traits() & DS_TRAIT_DV_DECODER))
        return E_NOTIMPL;
    /* DVRESOLUTION_FULL, _HALF, _QUARTER, _DC: libavcodec's lowres 0..3. */
    if (code < 1000 || code > 1003)
        return E_INVALIDARG;
    m_lowres = code - 1000;
    avcodec_free_context(&m_codec);
    return openCodec() ? S_OK : E_FAIL;
}

bool DS_DecoderFilter::openCodec()
{
    AVStream* st = m_source->context()->streams[m_stream];
    const AVCodec* c = avcodec_find_decoder(st->codecpar->codec_id);
    if (!c)
        return false;
    m_codec = avcodec_alloc_context3(c);
    if (!m_codec || avcodec_parameters_to_context(m_codec, st->codecpar) < 0) {
        avcodec_free_context(&m_codec);
        return false;
    }
    m_codec->pkt_timebase = st->time_base;
    m_bySamples = !m_video && m_source->timedBySamples(m_stream);
    m_codec->lowres = std::min<int>(m_lowres, c->max_lowres);
    /* A sound frame whose own check sum (AC-3's, a protected MPEG audio
     * frame's) fails is damaged: the decoder says so and repairs it from
     * what came before instead of playing what it read. */
    const AVCodecID id = m_codec->codec_id;
    if (id == AV_CODEC_ID_AC3 || id == AV_CODEC_ID_EAC3 || id == AV_CODEC_ID_MP1 || id == AV_CODEC_ID_MP2 ||
        id == AV_CODEC_ID_MP3)
        m_codec->err_recognition |= AV_EF_CRCCHECK;
    if (avcodec_open2(m_codec, c, nullptr) < 0) {
        avcodec_free_context(&m_codec);
        return false;
    }
    if (m_video && (m_codec->width <= 0 || m_codec->height <= 0))
        return false;
    if (m_video && int64_t{(m_codec->width + 15) / 16} * ((m_codec->height + 15) / 16) > kMostMacroblocks) {
        OS_LogError("dshow", __FILE__, __LINE__,
                    "video stream %d: its pictures of %dx%d samples are larger than %lld macroblocks, such as "
                    "8192x4352",
                    m_stream, m_codec->width, m_codec->height, static_cast<long long>(kMostMacroblocks));
        avcodec_free_context(&m_codec);
        return false;
    }
    if (m_video)
        m_display = AV_GetStreamDisplay(st);
    return true;
}

bool DS_DecoderFilter::durationEstimated() const
{
    return m_source && m_source->durationEstimated();
}

std::string DS_DecoderFilter::displayWarning() const
{
    char text[256];
    return m_video && UT_DisplayTurnWarning(&m_display.turn, text, sizeof text) ? std::string(text) : std::string();
}

static GUID g_videoOnly = {};

void DS_Graph::testSetVideoOutputOnly(const GUID& subtype) { g_videoOnly = subtype; }

std::vector<AM_MEDIA_TYPE> DS_DecoderFilter::outputTypes()
{
    std::vector<AM_MEDIA_TYPE> types;
    if (!m_codec)
        return types;
    if (m_video) {
        /* The pictures as players show them: upright, pixels of their shape. */
        const bool across = m_display.quarterTurns & 1;
        const int w = across ? m_codec->height : m_codec->width;
        const int h = across ? m_codec->width : m_codec->height;
        int32_t aspectNum = m_display.aspectNum, aspectDen = m_display.aspectDen;
        UT_TurnPixelAspect(m_display.quarterTurns, &aspectNum, &aspectDen);
        int pictureX = 0, pictureY = 0;
        const bool square = aspectNum == aspectDen;
        if (!square)
            av_reduce(&pictureX, &pictureY, static_cast<int64_t>(w) * aspectNum, static_cast<int64_t>(h) * aspectDen,
                      INT32_MAX);
        const REFERENCE_TIME avg = m_source->pictureDuration(m_stream);
        std::vector<GUID> subs = {MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB32};
        switch (m_codec->pix_fmt) {
        case AV_PIX_FMT_YUV420P: subs.push_back(MEDIASUBTYPE_I420); break;
        case AV_PIX_FMT_YUYV422: subs.push_back(MEDIASUBTYPE_YUY2); break;
        case AV_PIX_FMT_UYVY422: subs.push_back(MEDIASUBTYPE_UYVY); break;
        case AV_PIX_FMT_YVYU422: subs.push_back(MEDIASUBTYPE_YVYU); break;
        default: break;
        }
        if (g_videoOnly != GUID_NULL)
            subs = {g_videoOnly};
        /* Pixels that are not square: each layout first with the picture's
         * displayed shape, then as a plain type for the filters that take
         * only those. */
        for (const GUID& s : subs) {
            AM_MEDIA_TYPE mt;
            if (!square) {
                DS_MakeVideoType2(&mt, s, w, h, avg, static_cast<uint32_t>(pictureX), static_cast<uint32_t>(pictureY));
                types.push_back(mt);
            }
            DS_MakeVideoType(&mt, s, w, h, avg);
            types.push_back(mt);
        }
    } else {
        const int bits = m_codec->sample_fmt == AV_SAMPLE_FMT_U8 ? 8 : 16;
        AM_MEDIA_TYPE mt;
        /* Frames keep the decoder's channel order, which for a native
         * layout is its mask's; other orders name no speakers. */
        const AVChannelLayout& layout = m_codec->ch_layout;
        const uint32_t mask = layout.order == AV_CHANNEL_ORDER_NATIVE && layout.u.mask <= UINT32_MAX
                                  ? static_cast<uint32_t>(layout.u.mask)
                                  : 0;
        DS_MakeAudioType(&mt, m_codec->sample_rate, layout.nb_channels, bits, mask);
        types.push_back(mt);
    }
    return types;
}

void DS_DecoderFilter::push(AVPacket* pkt)
{
    std::lock_guard<std::mutex> g(m_queueLock);
    if (!pkt) {
        m_eof = true;
    } else {
        m_queueBytes += static_cast<size_t>(pkt->size) + sizeof(AVPacket);
        m_queue.push_back({pkt, -1});
    }
    m_queueCond.notify_all();
}

void DS_DecoderFilter::pushSilence(REFERENCE_TIME to)
{
    std::lock_guard<std::mutex> g(m_queueLock);
    m_queue.push_back({nullptr, to});
    m_queueCond.notify_all();
}

bool DS_DecoderFilter::full()
{
    std::lock_guard<std::mutex> g(m_queueLock);
    return m_queueBytes >= kQueueBytes;
}

bool DS_DecoderFilter::empty()
{
    std::lock_guard<std::mutex> g(m_queueLock);
    return m_queue.empty();
}

void DS_DecoderFilter::dropQueued()
{
    std::lock_guard<std::mutex> g(m_queueLock);
    for (Queued& q : m_queue)
        av_packet_free(&q.pkt);
    m_queue.clear();
    m_queueBytes = 0;
    m_eof = false;
}

DS_TimeRepairs DS_DecoderFilter::timeRepairs() const
{
    DS_TimeRepairs r;
    (m_video ? r.decoderDamagedVideo : r.decoderDamagedAudio) = m_damage.counted();
    return r;
}

void DS_DecoderFilter::startRun(REFERENCE_TIME position)
{
    /* What a run's decoding finds is that run's: a second pass over the
     * file tells it once. */
    m_damage.startRun();
    dropQueued();
    if (m_codec) {
        std::lock_guard<std::mutex> g(m_codecLock);
        avcodec_flush_buffers(m_codec);
    }
    m_segment = position;
    if (m_before)
        av_frame_unref(m_before);
    if (m_still)
        av_frame_unref(m_still);
    m_anyShown = false;
    m_samplesOut = 0;
    m_audioEnd = -1;
    m_videoEnd = -1;
    m_gapFrom = m_gapTo = m_shownStart = m_shownEnd = -1;
    m_silenceTo = -1;
    m_lastFramePos = -1;
    m_givenPos = -1;
    m_done = false;
    DS_Pin* out = findPin(PINDIR_OUTPUT);
    AM_MEDIA_TYPE mt{};
    if (out && out->ConnectionMediaType(&mt) == S_OK && m_video && DS_VideoBitmap(&mt)) {
        const BITMAPINFOHEADER* bih = DS_VideoBitmap(&mt);
        m_outSubtype = mt.subtype;
        m_outWidth = bih->biWidth;
        m_outHeight = std::abs(bih->biHeight);
    } else if (!m_video && mt.pbFormat) {
        const WAVEFORMATEX* wf = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
        m_outBits = wf->wBitsPerSample;
        m_outChannels = wf->nChannels;
        m_outRate = static_cast<int>(wf->nSamplesPerSec);
    }
    DS_FreeMediaType(&mt);
    if (out) {
        out->DeliverNewSegment(position, INT64_MAX, 1.0);
        out->Release();
    }
}

HRESULT DS_DecoderFilter::Run(REFERENCE_TIME start)
{
    if (m_state == State_Running)
        return S_OK;
    DS_Filter::Run(start);
    if (!m_thread.joinable()) {
        /* The graph runs the decoders before their source, which hands out
         * the run's packets only after it has sought (startRun): a new
         * thread must not find what the stopped run left, or it plays
         * pictures and samples from where that run stopped, or takes its
         * end of file for this run's and ends the stream before it began. */
        dropQueued();
        m_done = false;
        m_stopping = false;
        m_thread = std::thread(&DS_DecoderFilter::decodeLoop, this);
    }
    return S_OK;
}

HRESULT DS_DecoderFilter::Stop()
{
    m_stopping = true;
    {
        std::lock_guard<std::mutex> g(m_queueLock);
        m_queueCond.notify_all();
    }
    if (m_thread.joinable())
        m_thread.join();
    return DS_Filter::Stop();
}

void DS_DecoderFilter::decodeLoop()
{
    AVFrame* frame = av_frame_alloc();
    bool draining = false;
    while (!m_stopping) {
        AVPacket* pkt = nullptr;
        REFERENCE_TIME silenceTo = -1;
        {
            std::unique_lock<std::mutex> g(m_queueLock);
            m_queueCond.wait(g, [&] { return m_stopping || !m_queue.empty() || m_eof; });
            if (m_stopping)
                break;
            if (!m_queue.empty()) {
                pkt = m_queue.front().pkt;
                silenceTo = m_queue.front().silenceTo;
                m_queue.pop_front();
                if (pkt)
                    m_queueBytes -= static_cast<size_t>(pkt->size) + sizeof(AVPacket);
            } else {
                draining = true;
            }
        }
        m_source->wake();
        if (!m_codec)
            break;
        if (!pkt && !draining) {
            if (DS_Pin* out = findPin(PINDIR_OUTPUT)) {
                deliverSilence(out, silenceTo);
                out->Release();
            }
            continue;
        }
        if (pkt && !m_video && (m_codec->codec_id == AV_CODEC_ID_AMR_NB || m_codec->codec_id == AV_CODEC_ID_AMR_WB))
            decodeAmr(pkt, frame);
        else
            decode(pkt, frame);
        av_packet_free(&pkt);
        if (draining)
            break;
    }
    av_frame_free(&frame);
    if (!m_stopping && draining) {
        m_done = true;
        if (DS_Pin* out = findPin(PINDIR_OUTPUT)) {
            settleBefore(out, -1);
            repeatStill(out, -1);
            /* Sound the file's damage left unreadable up to the stream's
             * end (a lost packet can leave the decoder a false frame header
             * whose length swallows the frames after it): silence up to
             * where the stream ends, as a gap inside it is filled, so that
             * the sound keeps its length beside the pictures. The damage is
             * told. */
            if (!m_video && m_lastFramePos >= 0) {
                const REFERENCE_TIME end = m_source->damagedEnd(m_stream, m_lastFramePos);
                if (end > std::max(m_audioEnd, m_segment))
                    deliverSilence(out, end);
            }
            out->DeliverEndOfStream();
            out->Release();
        }
    }
    m_done = true;
    m_source->wake();
}

void DS_DecoderFilter::decode(const AVPacket* pkt, AVFrame* frame)
{
    /* Across a join, a hole or bytes the recording lost the decoder lacks
     * what went before: what it finds damaged there is told by their own
     * words (or is the stream's jump that is told). */
    m_damage.packet(pkt ? pkt->pos : -1,
                    [this](int64_t from, int64_t to) { return m_source->brokenBetween(from, to); });
    int sent;
    {
        std::lock_guard<std::mutex> g(m_codecLock);
        sent = avcodec_send_packet(m_codec, pkt); /* errors: the packet is skipped, as ffmpeg does */
    }
    if (pkt && sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_EOF)
        m_damage.refused(pkt->pos);
    else if (pkt)
        m_damage.taken();
    /* The lock is not held while a frame is delivered: delivery may wait
     * on a full queue that only a seek or stop empties. */
    auto receive = [&] {
        std::lock_guard<std::mutex> g(m_codecLock);
        return avcodec_receive_frame(m_codec, frame);
    };
    int received = 0;
    while (!m_stopping && (received = receive()) >= 0) {
        /* A picture the decoder had to conceal parts of, a sound frame it
         * repaired. */
        if (frame->decode_error_flags || (frame->flags & AV_FRAME_FLAG_CORRUPT))
            m_damage.damaged(frame->pkt_pos);
        else
            m_damage.clean(frame->pkt_pos);
        if (!m_video && frame->pkt_pos >= 0)
            m_lastFramePos = frame->pkt_pos;
        deliverFrame(frame);
        av_frame_unref(frame);
    }
    if (!m_stopping && received < 0 && received != AVERROR(EAGAIN) && received != AVERROR_EOF)
        m_damage.refused(pkt ? pkt->pos : -1);
}

/* AMR a frame at a time: SID and NO_DATA frames (the pauses of
 * discontinuous transmission) are silence by design, which the decoder
 * refuses, and a sample of several frames would lose the speech after one
 * of them. Each frame keeps its place on the time line. */
void DS_DecoderFilter::decodeAmr(const AVPacket* pkt, AVFrame* frame)
{
    const bool wideband = m_codec->codec_id == AV_CODEC_ID_AMR_WB;
    const int codedRate = wideband ? 16000 : 8000;
    const int samples = wideband ? 320 : 160;
    const AVRational timeBase = m_source->context()->streams[m_stream]->time_base;
    const int64_t ticks = av_rescale_q(samples, AVRational{1, codedRate}, timeBase);
    AVPacket* piece = av_packet_alloc();
    size_t at = 0;
    int64_t index = 0;
    UT_AMRFrame amr;
    while (piece && !m_stopping && UT_NextAMRFrame(pkt->data, static_cast<size_t>(pkt->size), wideband, &at, &amr)) {
        const int64_t pts = pkt->pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : pkt->pts + index * ticks;
        ++index;
        if (amr.comfort) {
            frame->format = m_codec->sample_fmt;
            frame->sample_rate = m_codec->sample_rate > 0 ? m_codec->sample_rate : codedRate;
            frame->nb_samples = static_cast<int>(av_rescale(samples, frame->sample_rate, codedRate));
            if (av_channel_layout_copy(&frame->ch_layout, &m_codec->ch_layout) >= 0 &&
                av_frame_get_buffer(frame, 0) >= 0) {
                av_samples_set_silence(frame->extended_data, 0, frame->nb_samples, frame->ch_layout.nb_channels,
                                       static_cast<AVSampleFormat>(frame->format));
                frame->pts = frame->best_effort_timestamp = pts;
                deliverFrame(frame);
            }
            av_frame_unref(frame);
            continue;
        }
        if (av_new_packet(piece, static_cast<int>(amr.size)) < 0)
            break;
        memcpy(piece->data, pkt->data + amr.offset, amr.size);
        piece->pts = piece->dts = pts;
        piece->duration = ticks;
        decode(piece, frame);
        av_packet_unref(piece);
    }
    av_packet_free(&piece);
}

bool DS_DecoderFilter::convertVideo(AVFrame* f, uint8_t* dst)
{
    const int w = m_outWidth, h = m_outHeight;
    const bool yuv = m_outSubtype == MEDIASUBTYPE_I420 || m_outSubtype == MEDIASUBTYPE_YUY2 ||
                     m_outSubtype == MEDIASUBTYPE_UYVY || m_outSubtype == MEDIASUBTYPE_YVYU;
    AVPixelFormat outFmt = AV_PIX_FMT_BGR24;
    if (m_outSubtype == MEDIASUBTYPE_RGB32)
        outFmt = AV_PIX_FMT_BGRA;
    else if (m_outSubtype == MEDIASUBTYPE_I420)
        outFmt = AV_PIX_FMT_YUV420P;
    else if (m_outSubtype == MEDIASUBTYPE_YUY2)
        outFmt = AV_PIX_FMT_YUYV422;
    else if (m_outSubtype == MEDIASUBTYPE_UYVY)
        outFmt = AV_PIX_FMT_UYVY422;
    else if (m_outSubtype == MEDIASUBTYPE_YVYU)
        outFmt = AV_PIX_FMT_YVYU422;
    /* The converted picture goes first into a 64-byte aligned frame, as the
     * ffmpeg program's buffers are: the scaler's vector paths depend on it. */
    AVFrame* tmp = av_frame_alloc();
    if (!tmp)
        return false;
    tmp->format = outFmt;
    tmp->width = w;
    tmp->height = h;
    bool ok = av_frame_get_buffer(tmp, 64) >= 0;
    if (ok && f->format == outFmt && f->width == w && f->height == h) {
        av_frame_copy(tmp, f);
    } else if (ok) {
        m_sws = sws_getCachedContext(m_sws, f->width, f->height, static_cast<AVPixelFormat>(f->format), w, h, outFmt,
                                     SWS_BICUBIC, nullptr, nullptr, nullptr);
        DS_UseBt709(m_sws, static_cast<AVPixelFormat>(f->format), outFmt);
        ok = m_sws && sws_scale(m_sws, f->data, f->linesize, 0, f->height, tmp->data, tmp->linesize) == h;
    }
    if (ok) {
        if (yuv) {
            /* YUV layouts travel top-down, planes packed. */
            uint8_t* p = dst;
            const int planes = m_outSubtype == MEDIASUBTYPE_I420 ? 3 : 1;
            for (int pl = 0; pl < planes; ++pl) {
                const int pw = pl == 0 ? DS_RowBytes(m_outSubtype, w) : (w + 1) / 2;
                const int ph = pl == 0 ? h : (h + 1) / 2;
                for (int r = 0; r < ph; ++r, p += pw)
                    memcpy(p, tmp->data[pl] + static_cast<ptrdiff_t>(r) * tmp->linesize[pl], pw);
            }
        } else {
            /* DIB rows: bottom-up, padded to 4 bytes. */
            const int rowBytes = DS_RowBytes(m_outSubtype, w);
            const int used = w * (outFmt == AV_PIX_FMT_BGRA ? 4 : 3);
            for (int r = 0; r < h; ++r) {
                uint8_t* row = dst + static_cast<ptrdiff_t>(h - 1 - r) * rowBytes;
                memcpy(row, tmp->data[0] + static_cast<ptrdiff_t>(r) * tmp->linesize[0], used);
                memset(row + used, 0, rowBytes - used);
            }
        }
    }
    av_frame_free(&tmp);
    return ok;
}

void DS_DecoderFilter::settleBefore(DS_Pin* out, REFERENCE_TIME next)
{
    if (!m_before || !m_before->buf[0])
        return;
    if (next > m_segment + kAtSegmentStart) {
        deliverPicture(out, m_before, m_beforeStart, next - m_beforeStart);
        keepStill(m_before, m_beforeStart, m_beforeLength, m_beforeOwn);
    } else if (next < 0 && m_beforeStart + m_beforeLength > m_segment) {
        deliverPicture(out, m_before, m_beforeStart, m_beforeLength);
        keepStill(m_before, m_beforeStart, m_beforeLength, m_beforeOwn);
    }
    av_frame_unref(m_before);
}

void DS_DecoderFilter::keepStill(AVFrame* f, REFERENCE_TIME start, REFERENCE_TIME length, bool own)
{
    const bool first = !m_anyShown;
    m_anyShown = true;
    if (!m_source->givenAsStills(m_stream) && !own)
        return;
    if (!m_still)
        m_still = av_frame_alloc();
    if (!m_still)
        return;
    av_frame_unref(m_still);
    if (av_frame_ref(m_still, f) < 0)
        return;
    m_stillStart = start;
    m_stillLength = length;
    m_stillOwn = own;
    m_stillFirst = first;
}

/* As a movie's stills: a picture that lasts longer than a jump by its own
 * declaration (a screen recording's still), or any picture of stills given
 * at a rate of their own (which last until the next unless they declare
 * less), is given again at the pictures' rate. So it is no jump in the
 * pictures' times, and every slot of the output's grid, and the encoder's
 * count of pictures between key pictures, sees it. A picture followed by
 * more than it declares (a recording paused and resumed) is not repeated:
 * that gap is a jump. */
void DS_DecoderFilter::repeatStill(DS_Pin* out, REFERENCE_TIME next)
{
    if (!m_still || !m_still->buf[0])
        return;
    const REFERENCE_TIME usual = m_source->pictureDuration(m_stream);
    const bool stills = m_source->givenAsStills(m_stream);
    const bool last = next < 0;
    const REFERENCE_TIME at = m_stillStart;
    const REFERENCE_TIME declared = m_stillOwn || last || !stills ? m_stillLength : next - at;
    const REFERENCE_TIME until = last ? at + declared : next;
    const double seconds = static_cast<double>(until - at) / 1e7;
    /* The next picture begins at the declared end, give or take a step. */
    const bool repeat = usual > 0 && (last || at + declared + usual >= until) &&
                        seconds <= DS_FileSourceFilter::kLongestStill &&
                        (stills || UT_IsTimeJump(seconds, static_cast<double>(usual) / 1e7));
    REFERENCE_TIME shown = -1;
    for (int64_t k = 1; repeat && !m_stopping; ++k) {
        /* None within half a step before the next picture: it is the
         * nearest to a slot there. But the first picture's first repeat
         * comes a step after it: the frame-rate converter takes a second
         * picture more than a step after the first for a sign that the
         * first began late; and the stream's last is given up to its end,
         * where no picture follows. */
        const REFERENCE_TIME repeatAt = at + k * usual;
        const REFERENCE_TIME margin = (m_stillFirst && k == 1) || last ? 0 : usual / 2;
        if (repeatAt + margin >= until)
            break;
        if (repeatAt < m_segment)
            continue;
        deliverPicture(out, m_still, repeatAt, usual);
        shown = repeatAt;
    }
    /* Its repeats leave no gap before the next picture. */
    if (shown >= 0 && m_shownStart <= shown) {
        m_shownStart = shown;
        m_shownEnd = shown + usual;
    }
    av_frame_unref(m_still);
}

void DS_DecoderFilter::deliverSilence(DS_Pin* out, REFERENCE_TIME to)
{
    const int frameBytes = m_outChannels * (m_outBits / 8);
    if (m_video || m_bySamples || m_outRate <= 0 || frameBytes <= 0)
        return;
    const REFERENCE_TIME from = m_silenceTo >= 0 ? m_silenceTo : std::max(m_segment, m_audioEnd);
    /* Whole sample frames, each piece's start counted from the first, so
     * that the pieces and the sound after them meet exactly. */
    const int64_t frames = av_rescale(to - from, m_outRate, 10000000);
    if (frames <= 0)
        return;
    constexpr int64_t kPiece = 4096;
    for (int64_t done = 0; done < frames && !m_stopping;) {
        const int64_t n = std::min(kPiece, frames - done);
        const size_t bytes = static_cast<size_t>(n) * static_cast<size_t>(frameBytes);
        DS_MediaSample* sample = new DS_MediaSample(bytes);
        memset(sample->buffer().data(), m_outBits == 8 ? 0x80 : 0, bytes);
        sample->SetActualDataLength(static_cast<long>(bytes));
        const REFERENCE_TIME a = from + av_rescale(done, 10000000, m_outRate);
        const REFERENCE_TIME b = from + av_rescale(done + n, 10000000, m_outRate);
        sample->SetTime(a - m_segment, b - m_segment);
        out->Deliver(sample);
        sample->Release();
        done += n;
    }
    m_silenceTo = from + av_rescale(frames, 10000000, m_outRate);
    m_audioEnd = std::max(m_audioEnd, m_silenceTo);
}

void DS_DecoderFilter::deliverPicture(DS_Pin* out, AVFrame* f, REFERENCE_TIME start, REFERENCE_TIME length)
{
    AVFrame* shown = f;
    if (m_display.quarterTurns != 0) {
        if (!m_upright)
            m_upright = av_frame_alloc();
        shown = m_upright && AV_TurnPicture(f, m_display.quarterTurns, m_upright, &m_turner) ? m_upright : nullptr;
    }
    const int bytes = DS_PictureBytes(m_outSubtype, m_outWidth, m_outHeight);
    DS_MediaSample* sample = new DS_MediaSample(bytes);
    if (shown && convertVideo(shown, sample->buffer().data())) {
        sample->SetActualDataLength(bytes);
        sample->SetTime(start - m_segment, start - m_segment + length);
        out->Deliver(sample);
    }
    sample->Release();
}

void DS_DecoderFilter::deliverFrame(AVFrame* f)
{
    AVStream* st = m_source->context()->streams[m_stream];
    int64_t pts = f->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE)
        pts = f->pts;
    REFERENCE_TIME start =
        pts == AV_NOPTS_VALUE ? m_segment : av_rescale_q(pts, st->time_base, kHns) - m_source->zero();
    REFERENCE_TIME length = 0;
    DS_Pin* out = findPin(PINDIR_OUTPUT);
    if (!out)
        return;
    DS_MediaSample* sample = nullptr;
    if (m_video) {
        const REFERENCE_TIME picture = m_source->pictureDuration(m_stream);
        length = f->pkt_duration > 0 ? av_rescale_q(f->pkt_duration, st->time_base, kHns)
                                 : (picture > 0 ? picture : 400000);
        /* A transport or program stream's picture lasts what its coding
         * says, one period or a few fields more; a length far beyond that
         * comes from damaged bytes (a garbled timing field) and would hold
         * the picture over every one after it. */
        if (picture > 0 && length > 3 * picture && m_source->timesJudged(m_stream))
            length = picture;
        if (pts == AV_NOPTS_VALUE && m_videoEnd >= 0)
            start = m_videoEnd;
        /* A picture given after one shown later than it, inside the
         * stretch the pictures last jumped over: the decoder held it back
         * across a hole of the input (a coding whose order of pictures
         * starts again after the loss gives some of those after the hole
         * first), and its turn has passed. Shown now it would send the
         * pictures' time back. */
        if (m_gapFrom >= 0 && start >= m_gapFrom && start < m_shownStart) {
            out->Release();
            return;
        }
        m_videoEnd = start + length;
        const bool own = m_source->ownPictureDuration(m_stream, f->pkt_duration);
        /* After a seek the first picture is the one shown at the position:
         * the last before it waits for the next, and goes with its own
         * start, until the next, while that one begins after the position. */
        if (start < m_segment - kAtSegmentStart) {
            if (!m_before)
                m_before = av_frame_alloc();
            if (m_before) {
                av_frame_unref(m_before);
                if (av_frame_ref(m_before, f) >= 0) {
                    m_beforeStart = start;
                    m_beforeLength = length;
                    m_beforeOwn = own;
                }
            }
            out->Release();
            return;
        }
        settleBefore(out, start);
        repeatStill(out, start);
        deliverPicture(out, f, start, length);
        keepStill(f, start, length, own);
        /* The jump remembered is the longest of those within a second
         * of one another: pictures the decoder could not make may follow
         * the hole's own. */
        if (m_shownEnd >= 0 && start > m_shownEnd &&
            (m_gapFrom < 0 || start - m_shownEnd > m_gapTo - m_gapFrom || m_shownEnd - m_gapTo > kSecondHns)) {
            m_gapFrom = m_shownEnd;
            m_gapTo = start;
        }
        m_shownStart = start;
        m_shownEnd = start + length;
        out->Release();
        return;
    } else {
        length = av_rescale(f->nb_samples, 10000000, f->sample_rate > 0 ? f->sample_rate : 1);
        /* A WAVE packet holds several blocks of a block coding (ADPCM, GSM),
         * which the decoder gives as one frame each with the packet's time
         * on the first only: the others follow it. */
        if (pts == AV_NOPTS_VALUE && m_audioEnd >= 0)
            start = m_audioEnd;
        if (m_bySamples) {
            /* Counted from the segment's start, which is the file's start
             * or the position sought (the demuxer then reads on from the
             * chunks stored near it). */
            start = m_segment + av_rescale(m_samplesOut, 10000000, f->sample_rate > 0 ? f->sample_rate : 1);
            m_samplesOut += f->nb_samples;
        }
        /* A frame that begins inside the sound already given (the first
         * frame of a copy joined on with the stamps going on, which the
         * muxer started before the last one ended) plays only what comes
         * after it: the sound stays on the time line, which counts every
         * sample once. A step back of a second or more is no such overlap
         * and is left as it was, and so is one across a seam of the time
         * line, whose join already left out the packets that overlap and
         * placed the rest to the packet. */
        const REFERENCE_TIME given = m_audioEnd;
        const int64_t givenPos = m_givenPos;
        if (f->pkt_pos >= 0)
            m_givenPos = f->pkt_pos;
        const bool overlaps = !m_bySamples && given >= 0 && start + kOverlapRounding < given &&
                              given - start < kSecondHns &&
                              !(givenPos >= 0 && f->pkt_pos >= 0 && m_source->seamBetween(givenPos, f->pkt_pos));
        m_audioEnd = overlaps ? std::max(given, start + length) : start + length;
        if (start + length <= m_segment) {
            out->Release();
            return;
        }
        /* The first sound after the silence given for a stretch without it
         * goes on from where the silence ends: the time up to it is silence
         * too, and what the silence already covers is left out. */
        REFERENCE_TIME covered = -1;
        if (m_silenceTo >= 0) {
            if (start + length <= m_silenceTo) {
                out->Release();
                return;
            }
            if (start > m_silenceTo)
                deliverSilence(out, start);
            else
                covered = m_silenceTo;
            m_silenceTo = -1;
        }
        const AVSampleFormat want = m_outBits == 8 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16;
        /* The connected type holds: a damaged stream may change its
         * channels or rate from one frame to the next. */
        const int channels = m_outChannels > 0 ? m_outChannels : f->ch_layout.nb_channels;
        const int rate = m_outRate > 0 ? m_outRate : f->sample_rate;
        const int frameBytes = channels * (m_outBits / 8);
        if (f->format == want && f->ch_layout.nb_channels == channels && f->sample_rate == rate) {
            const int bytes = f->nb_samples * frameBytes;
            sample = new DS_MediaSample(bytes);
            memcpy(sample->buffer().data(), f->data[0], bytes);
            sample->SetActualDataLength(bytes);
        } else {
            const bool sameInput = m_swr && av_channel_layout_compare(&m_swrLayout, &f->ch_layout) == 0 &&
                                   m_swrRate == f->sample_rate && m_swrFormat == f->format;
            if (!sameInput) {
                swr_free(&m_swr);
                /* libswresample with its defaults, as the ffmpeg program
                 * converts; the frame's own layout when it has the
                 * connected number of channels. */
                AVChannelLayout outLayout{};
                if (f->ch_layout.nb_channels == channels)
                    av_channel_layout_copy(&outLayout, &f->ch_layout);
                else
                    av_channel_layout_default(&outLayout, channels);
                const bool made = swr_alloc_set_opts2(&m_swr, &outLayout, want, rate, &f->ch_layout,
                                                      static_cast<AVSampleFormat>(f->format), f->sample_rate, 0,
                                                      nullptr) >= 0 &&
                                  swr_init(m_swr) >= 0;
                av_channel_layout_uninit(&outLayout);
                if (!made || av_channel_layout_copy(&m_swrLayout, &f->ch_layout) < 0) {
                    swr_free(&m_swr);
                    out->Release();
                    return;
                }
                m_swrRate = f->sample_rate;
                m_swrFormat = f->format;
            }
            const int room = swr_get_out_samples(m_swr, f->nb_samples);
            sample = new DS_MediaSample(static_cast<size_t>(std::max(room, 1)) * frameBytes);
            uint8_t* planes[1] = {sample->buffer().data()};
            const int got = swr_convert(m_swr, planes, room, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
            sample->SetActualDataLength(got > 0 ? got * frameBytes : 0);
        }
        if (overlaps)
            covered = std::max(covered, given);
        if (covered > start) {
            const long have = sample->GetActualDataLength();
            const int64_t skip = av_rescale(covered - start, rate, 10000000);
            if (skip * frameBytes >= have) {
                sample->Release();
                out->Release();
                return;
            }
            uint8_t* p = sample->buffer().data();
            memmove(p, p + skip * frameBytes, static_cast<size_t>(have - skip * frameBytes));
            sample->SetActualDataLength(static_cast<long>(have - skip * frameBytes));
            const REFERENCE_TIME end = start + length;
            start += av_rescale(skip, 10000000, rate);
            length = end - start;
        }
    }
    sample->SetTime(start - m_segment, start - m_segment + length);
    out->Deliver(sample);
    sample->Release();
    out->Release();
}

} // namespace ds
