/* Where a run of the file source begins: the seek to its position, and the
 * check that every stream it plays begins there. A container's own seek
 * does not promise that: a transport or program stream has no index and
 * lands by its clock wherever a packet carries a time near the position,
 * most often inside a group of pictures whose key picture comes after it;
 * an AVI lands on the key picture stored before the position, which may be
 * shown after it (its pictures are stored in decoding order). */
#include "DS_FileSource.h"

#include <algorithm>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace ds {

namespace {

constexpr AVRational kHns = {1, 10000000};
/* A stream that begins within this of the position (100 ns: 1 ms) begins
 * at it: the importers hold the position in seconds as floating point. */
constexpr REFERENCE_TIME kAtPosition = 10000;
/* How far before the position a landing that began too late seeks next
 * (100 ns: 1 s), doubled after each landing that still begins too late:
 * a few tries reach the key picture of a group of ten seconds, and a
 * stream that never names a key picture plays from the file's start. */
constexpr REFERENCE_TIME kFirstStepBack = 10000000;
/* A decoder that gives no picture after this many packets from the key
 * picture on is judged by the key picture's own time. */
constexpr int kMostPacketsToFirstPicture = 64;
/* A sound of which nothing came once the file's other streams have got
 * this far past the position (100 ns: 2 s) has nothing there: it ended
 * before it, or begins again after a stretch without sound. Its packets
 * follow one another within a few frames, and the containers interleave
 * the streams far closer than that. */
constexpr REFERENCE_TIME kSoundHorizon = 20000000;
/* A landing at least this far before the position (100 ns: 2 s) after
 * which a sound's first packet comes after the position shows that it has
 * nothing there: the sound at the position would come with the pictures
 * around it, which the landing reads. */
constexpr REFERENCE_TIME kGapEvidence = 20000000;
/* What a landing reads at most before a stream of which nothing came is
 * taken to have nothing at the position, bytes: the packets read stay for
 * the run, and a stream that ended long before the position would
 * otherwise keep the rest of the file in memory. */
constexpr size_t kMostLandingBytes = 64u << 20;

/* The first picture a video stream's packets decode to from its key picture
 * on, as its decoder will give it: an AVI carries no presentation times, and
 * the decoder alone knows which picture it shows first and when (an MPEG-4
 * decoder drops pictures a seek cut from their references). */
class FirstPicture {
public:
    explicit FirstPicture(const AVStream* st)
    {
        const AVCodec* c = avcodec_find_decoder(st->codecpar->codec_id);
        m_codec = c ? avcodec_alloc_context3(c) : nullptr;
        m_frame = av_frame_alloc();
        if (!m_codec || !m_frame || avcodec_parameters_to_context(m_codec, st->codecpar) < 0) {
            avcodec_free_context(&m_codec);
            return;
        }
        m_codec->pkt_timebase = st->time_base;
        m_codec->thread_count = 1;
        if (avcodec_open2(m_codec, c, nullptr) < 0)
            avcodec_free_context(&m_codec);
    }
    ~FirstPicture()
    {
        avcodec_free_context(&m_codec);
        av_frame_free(&m_frame);
    }
    FirstPicture(const FirstPicture&) = delete;
    FirstPicture& operator=(const FirstPicture&) = delete;

    /* Feeds the next packet (null: the stream's end); true once a picture
     * came out, *pts its time stamp in the stream's units or AV_NOPTS_VALUE. */
    bool feed(const AVPacket* pkt, int64_t* pts)
    {
        if (!m_codec)
            return false;
        avcodec_send_packet(m_codec, pkt);
        if (avcodec_receive_frame(m_codec, m_frame) < 0)
            return false;
        *pts = m_frame->best_effort_timestamp != AV_NOPTS_VALUE ? m_frame->best_effort_timestamp : m_frame->pts;
        av_frame_unref(m_frame);
        return true;
    }

private:
    AVCodecContext* m_codec = nullptr;
    AVFrame* m_frame = nullptr;
};

/* What a landing tells of one stream the run plays. */
struct StreamLanding {
    bool judged = false; /* played, and placed by its times */
    bool video = false;
    bool settled = false; /* where it begins is known */
    bool inTime = true;   /* it begins at or before the position */
    bool seen = false;    /* a packet of it came after the landing */
    bool keySeen = false;
    REFERENCE_TIME firstAt = INT64_MIN; /* its first packet's time after the landing, when it has one */
    REFERENCE_TIME keyShown = INT64_MIN; /* the key picture's own presentation time, when it has one */
    int fed = 0;
    std::unique_ptr<FirstPicture> first;
};

} // namespace

REFERENCE_TIME DS_FileSourceFilter::onTimeLine(int64_t ts, int streamIndex) const
{
    return av_rescale_q(ts, m_ctx->streams[streamIndex]->time_base, kHns) - m_zero;
}

void DS_FileSourceFilter::seekTo(REFERENCE_TIME target)
{
    /* The start is the file's first byte, ahead of any time stamp (a program
     * stream's headers before its first picture's, the times before a
     * wrapped clock's wrap, which lie below 0). */
    if (target <= 0 && m_zero < 0) {
        avformat_seek_file(m_ctx, -1, 0, 0, 0, AVSEEK_FLAG_BYTE);
    } else {
        const int64_t ts = target > 0 ? av_rescale_q(target + m_zero, kHns, AV_TIME_BASE_Q) : 0;
        avformat_seek_file(m_ctx, -1, INT64_MIN, ts, ts, 0);
    }
    resetTimeLine();
}

void DS_FileSourceFilter::seekToPosition()
{
    /* Every stream must begin at or before the position: a picture shown
     * there comes from a key picture at or before it and the pictures
     * decoded on from it, and the sound from a frame that holds it. Each
     * landing that begins too late for a stream seeks further back; the
     * decoders drop what comes before the position. */
    for (REFERENCE_TIME back = 0;; back = back > 0 ? back * 2 : kFirstStepBack) {
        const REFERENCE_TIME target = m_position - back;
        seekTo(target);
        if (target <= 0)
            return; /* the whole file: nothing begins before it */
        std::deque<AVPacket*> read;
        const bool inTime = landsInTime(back, &read);
        for (AVPacket* pkt : read) {
            if (inTime)
                m_probed.push_back(pkt);
            else
                av_packet_free(&pkt);
        }
        if (inTime)
            return;
    }
}

bool DS_FileSourceFilter::landsInTime(REFERENCE_TIME back, std::deque<AVPacket*>* read)
{
    const unsigned count = streamCount();
    std::vector<StreamLanding> streams(count);
    size_t open = 0;
    for (unsigned i = 0; i < count; ++i) {
        const AVStream* st = m_ctx->streams[i];
        StreamLanding& s = streams[i];
        /* A sound timed by its samples is placed from the position on
         * whatever its packets' times say; a stream the file ends at or
         * before the position has nothing to begin there. */
        const bool ended = i < m_streamEnds.size() && m_streamEnds[i] > 0 && m_streamEnds[i] <= m_position;
        s.judged = decoderOf(static_cast<int>(i)) != nullptr && !timedBySamples(static_cast<int>(i)) && !ended;
        s.video = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC);
        open += s.judged ? 1 : 0;
    }
    const REFERENCE_TIME latest = m_position + kAtPosition;
    /* Settles the stream with where it begins; false when that is too late.
     * A sound that begins after the position where the landing lies well
     * before it has nothing at the position: the time up to its first
     * packet is silence, as in a run of the whole file. */
    auto settle = [&](StreamLanding& s, REFERENCE_TIME begins) {
        s.settled = true;
        s.inTime = begins <= latest || (!s.video && back >= kGapEvidence && s.firstAt > latest);
        --open;
        return s.inTime;
    };
    /* Where the packets read have got on the file's time line, and how
     * many bytes they hold. */
    REFERENCE_TIME reached = INT64_MIN;
    size_t bytes = 0;
    /* The picture a stream shows first: not before its key picture's own
     * time, for the pictures a decoder shows before it (an open group's
     * leading pictures) are made from the group before. */
    auto shown = [&](const StreamLanding& s, int64_t pts, int i) {
        const REFERENCE_TIME decoded = pts != AV_NOPTS_VALUE ? onTimeLine(pts, i) : s.keyShown;
        return std::max(decoded, s.keyShown);
    };
    while (open > 0) {
        /* A stream of which nothing came has nothing at the position once
         * the others have got well past it (a sound), or once the landing
         * has read as much as it keeps (any stream): it ended before the
         * position or begins after it. */
        for (StreamLanding& s : streams) {
            if (s.judged && !s.settled && !s.seen &&
                (bytes > kMostLandingBytes || (!s.video && reached > latest + kSoundHorizon))) {
                s.settled = true;
                --open;
            }
        }
        if (open == 0)
            break;
        /* Streams that show packets but not yet where they begin, past
         * what a landing keeps: one further back tells. */
        if (bytes > kMostLandingBytes)
            return false;
        AVPacket* pkt = av_packet_alloc();
        if (!pkt)
            break;
        if (!readPacket(pkt)) {
            av_packet_free(&pkt);
            break;
        }
        const int i = pkt->stream_index;
        StreamLanding* s = static_cast<unsigned>(i) < count ? &streams[static_cast<size_t>(i)] : nullptr;
        const int64_t own = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        if (s && s->judged && own != AV_NOPTS_VALUE)
            reached = std::max(reached, onTimeLine(own, i));
        bytes += static_cast<size_t>(std::max(pkt->size, 0));
        if (!s || !s->judged || s->settled) {
            read->push_back(pkt);
            continue;
        }
        if (!s->seen && own != AV_NOPTS_VALUE)
            s->firstAt = onTimeLine(own, i);
        s->seen = true;
        if (!s->video) {
            read->push_back(pkt);
            if (own != AV_NOPTS_VALUE && !settle(*s, onTimeLine(own, i)))
                return false;
            continue;
        }
        if (!s->keySeen) {
            if (!(pkt->flags & AV_PKT_FLAG_KEY)) {
                /* Decoded in order: once a picture before any key picture
                 * is decoded after the position, the key picture is shown
                 * after it too. Such pictures have nothing to be decoded
                 * from and do not go to the decoder. */
                const int64_t decodes = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
                av_packet_free(&pkt);
                if (decodes != AV_NOPTS_VALUE && onTimeLine(decodes, i) > latest)
                    return settle(*s, onTimeLine(decodes, i));
                continue;
            }
            s->keySeen = true;
            if (pkt->pts != AV_NOPTS_VALUE)
                s->keyShown = onTimeLine(pkt->pts, i);
            s->first = std::make_unique<FirstPicture>(m_ctx->streams[i]);
        }
        read->push_back(pkt);
        int64_t pts = AV_NOPTS_VALUE;
        if (s->first->feed(pkt, &pts)) {
            if (!settle(*s, shown(*s, pts, i)))
                return false;
        } else if (++s->fed >= kMostPacketsToFirstPicture && !settle(*s, s->keyShown)) {
            return false;
        }
    }
    /* The file ended before every stream was settled: a stream without
     * packets after the landing ended before it; a video stream with
     * pictures but no key picture among them begins before the landing;
     * a decoder's last pictures come out when it is drained. */
    for (unsigned i = 0; i < count; ++i) {
        StreamLanding& s = streams[i];
        if (!s.judged || !s.video || s.settled || !s.seen)
            continue;
        if (!s.keySeen)
            return false;
        int64_t pts = AV_NOPTS_VALUE;
        if (s.first->feed(nullptr, &pts) && !settle(s, shown(s, pts, static_cast<int>(i))))
            return false;
    }
    return true;
}

} // namespace ds
