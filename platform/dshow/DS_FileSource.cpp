/* libavformat source with a demuxing thread; libavcodec decoders with a
 * decoding thread each, turning pictures upright and converting as the
 * ffmpeg program does so that the samples equal its decode byte for byte. */
#include "DS_FileSource.h"
#include "AV_AviAudio.h"
#include "AV_Log.h"
#include "DS_Colour.h"
#include "OS_Log.h"
#include "UT_AMRFrames.h"
#include "UT_PictureSteps.h"
#include "UT_RiffChunks.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <sys/stat.h>
#include <cstdio>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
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
/* A picture that begins within this of the segment's start (100 ns: 1 ms)
 * begins at it: the importers hold the position in seconds as floating
 * point. */
constexpr REFERENCE_TIME kAtSegmentStart = 10000;
/* A second of the time line (100 ns). */
constexpr REFERENCE_TIME kSecondHns = 10000000;

class SourceOutPin : public DS_OutputPin {
public:
    SourceOutPin(DS_FileSourceFilter* owner, std::string name, int stream)
        : DS_OutputPin(owner, std::move(name)), m_source(owner), m_stream(stream)
    {
    }
    std::vector<AM_MEDIA_TYPE> mediaTypes() override { return {m_source->streamType(m_stream)}; }

private:
    DS_FileSourceFilter* m_source;
    int m_stream;
};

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


/* How much of the file's start probePictureRates reads: more than FFmpeg's
 * own probe (5 MB and a few seconds), so that whatever its average spans
 * is seen. */
constexpr size_t kProbeBytes = 16u << 20;
constexpr size_t kProbePictures = 1000;

/* How far past a stream's end (100 ns: 2 s) the others get before the
 * stream is ended: the containers interleave far closer than that. */
constexpr REFERENCE_TIME kPastEnd = 20000000;

/* A sound of which a run from a position has had nothing there once its
 * pictures have got this far past the position (100 ns: 2 s) is in a
 * stretch without sound: the containers interleave the streams far closer
 * than that. It is silence up to this far behind the pictures from then on,
 * until the sound comes again. */
constexpr REFERENCE_TIME kSoundGapHorizon = 20000000;
/* The silence of such a sound goes out in steps of at least this (100 ns:
 * 200 ms) as the pictures move on. */
constexpr REFERENCE_TIME kSilenceStep = 2000000;

/* A damaged header can make FFmpeg's readers ask for gigabytes (an index
 * or a packet of a size the file never holds): no single allocation of
 * theirs may exceed this, so such a file fails to open instead. What real
 * media need, a decoded 8K picture or a long file's index, stays well
 * below it. */
constexpr size_t kMaxFfmpegAllocation = 256u << 20;

/* The largest picture any coding's levels hold (H.264's highest: 139264
 * macroblocks, 8192x4352). A header that announces more is damaged: each
 * such picture would cost hundreds of megabytes to decode and convert,
 * whatever the few bytes of the file hold of it. */
constexpr int64_t kMostMacroblocks = 139264;

/* How much of a big file's end is read first for where its streams end:
 * many seconds of any stream, far more than a muxer holds one stream back
 * from another. */
constexpr int64_t kEndsTail = int64_t(32) << 20;

} // namespace

/* ---- source ---- */

DS_FileSourceFilter::DS_FileSourceFilter(const std::string& name) : DS_Filter("File Source") { m_name = name; }

DS_FileSourceFilter::~DS_FileSourceFilter()
{
    Stop();
    freeProbed();
    for (DS_Pin* p : m_streamPins)
        if (p)
            p->Disconnect();
    if (m_ctx)
        avformat_close_input(&m_ctx);
}

HRESULT DS_FileSourceFilter::open(const char* path)
{
    /* A FIFO cannot seek, so no graph would keep it; opening it would wait
     * for a writer first. */
    struct stat st;
    if (stat(path, &st) == 0 && S_ISFIFO(st.st_mode))
        return VFW_E_UNSUPPORTED_STREAM;
    /* FFmpeg's AVI and WAVE readers would take a header chunk's size on
     * trust. */
    char reason[256];
    if (UT_FindRiffChunkPastEndOfFile(path, reason, sizeof reason)) {
        OS_LogError("dshow", __FILE__, __LINE__, "%s: %s", path, reason);
        return VFW_E_UNSUPPORTED_STREAM;
    }
    av_max_alloc(kMaxFfmpegAllocation);
    AV_RouteLibraryLog();
    /* A transport or program stream's own bytes say how its times run
     * (and which packets repeat those before, which libavformat is not to
     * read, and which streams moved to another PID, which it is to read
     * where they began); other files' first bytes say they are neither. */
    const DS_MpegScan scan = DS_ScanMpegFile(path);
    m_damage = scan.damage;
    if (!scan.repeats.empty() || !scan.follows.empty()) {
        m_view = std::make_unique<DS_MpegFileView>();
        if (m_view->open(path, scan) && (m_ctx = avformat_alloc_context()) != nullptr) {
            m_ctx->pb = m_view->io();
            m_ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
        } else {
            m_view.reset();
        }
    }
    if (avformat_open_input(&m_ctx, path, nullptr, nullptr) < 0) {
        m_ctx = nullptr;
        return static_cast<HRESULT>(0x80070002); /* file not found / unreadable */
    }
    if (avformat_find_stream_info(m_ctx, nullptr) < 0)
        return VFW_E_UNSUPPORTED_STREAM;
    findLateParameters(path, scan);
    m_streamPins.assign(m_ctx->nb_streams, nullptr);
    m_declaredStreams = m_ctx->nb_streams;
    m_movedPids = scan.follows;
    judgeTimes(scan);
    findZero();
    resetTimeLine();
    probePictureRates();
    readStreamTiming(path);
    return S_OK;
}

void DS_FileSourceFilter::findZero()
{
    /* Transport and program streams carry the time of a running clock
     * (a camcorder's starts near 1.4 s, a DVD's near 0.5 s), other files
     * may begin their streams late too: the file's time line begins with
     * the earliest of its streams, and each keeps its distance from it, as
     * players show them. */
    m_zero = 0;
    bool any = false, unwrapped = false;
    REFERENCE_TIME earliest = 0;
    for (unsigned i = 0; i < m_ctx->nb_streams; ++i) {
        const AVStream* st = m_ctx->streams[i];
        const AVMediaType type = st->codecpar->codec_type;
        if (continued(static_cast<int>(i)) != static_cast<int>(i))
            continue;
        /* A clock-timed stream begins where its judged line does: its
         * first time stamp may be damaged. */
        const int64_t first = m_times.judged(static_cast<int>(i)) ? m_times.start(static_cast<int>(i)) : st->start_time;
        if ((type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) ||
            (st->disposition & AV_DISPOSITION_ATTACHED_PIC) || first == AV_NOPTS_VALUE)
            continue;
        const REFERENCE_TIME start = av_rescale_q(first, st->time_base, kHns);
        earliest = any ? std::min(earliest, start) : start;
        any = true;
        /* A clock of fewer bits (MPEG's 33) never reads below zero: a
         * start there is libavformat's unwrapping of a clock that wrapped
         * during the recording, the times before the wrap counted back
         * from it. */
        unwrapped |= start < 0 && st->pts_wrap_bits > 0 && st->pts_wrap_bits < 64;
    }
    /* A file whose first samples lie before its zero (priming an edit list
     * hides) keeps its own time line; a wrapped clock's recording begins
     * where its first samples do, before the wrap. */
    if (any && (earliest > 0 || unwrapped))
        m_zero = earliest;
}

void DS_FileSourceFilter::probePictureRates()
{
    /* Reading may add streams (a PID no table announced): only those the
     * file declared when opened are measured and played. */
    const unsigned count = streamCount();
    m_jumpFreeDurations.assign(count, 0);
    std::vector<std::vector<int64_t>> times(count);
    bool anyVideo = false;
    for (unsigned i = 0; i < count; ++i)
        anyVideo |= m_ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
                    !(m_ctx->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC);
    if (!anyVideo)
        return;
    /* FFmpeg averages the rate over the pictures its probe read: when
     * their times jump there (a recording paused and resumed), the average
     * is a few pictures a second or less, and the frame-rate converters
     * downstream, which never raise a rate, would keep as few. The packets
     * read here stay for the demuxer, which gives them out first. */
    size_t bytes = 0, pictures = 0;
    while (bytes < kProbeBytes && pictures < kProbePictures) {
        AVPacket* pkt = av_packet_alloc();
        if (!pkt)
            break;
        if (!readPacket(pkt)) {
            av_packet_free(&pkt);
            break;
        }
        bytes += static_cast<size_t>(std::max(pkt->size, 0));
        const AVStream* st =
            static_cast<unsigned>(pkt->stream_index) < count ? m_ctx->streams[pkt->stream_index] : nullptr;
        if (st && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && pkt->pts != AV_NOPTS_VALUE &&
            !(pkt->flags & AV_PKT_FLAG_DISCARD)) {
            times[static_cast<size_t>(pkt->stream_index)].push_back(pkt->pts);
            ++pictures;
        }
        m_probed.push_back(pkt);
    }
    for (unsigned i = 0; i < count; ++i) {
        std::vector<int64_t>& t = times[i];
        std::sort(t.begin(), t.end());
        t.erase(std::unique(t.begin(), t.end()), t.end());
        const AVRational tb = m_ctx->streams[i]->time_base;
        if (t.size() < 2 || tb.num <= 0 || tb.den <= 0)
            continue;
        size_t jumps = 0;
        const double step = UT_MeanPictureStep(t.data(), t.size(), static_cast<double>(tb.den) / tb.num, &jumps);
        if (step <= 0)
            continue;
        const REFERENCE_TIME measured = std::llround(step * 10000000.0 * tb.num / tb.den);
        if (jumps > 0) {
            m_jumpFreeDurations[i] = measured;
            continue;
        }
        /* FFmpeg's average also takes the durations its parser reads from
         * the pictures' coding, which damaged bytes can make minutes long.
         * A transport or program stream's pictures are timed by their own
         * stamps: where the average makes a picture last many times their
         * step, the step holds (fields in packets of their own, or a film's
         * repeated fields, differ from it by three at most). */
        if (m_times.judged(static_cast<int>(i))) {
            const AVStream* st = m_ctx->streams[i];
            const AVRational fr = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
            const REFERENCE_TIME averaged = fr.num > 0 && fr.den > 0 ? av_rescale(10000000, fr.den, fr.num) : 0;
            if (averaged > 4 * measured)
                m_jumpFreeDurations[i] = measured;
        }
    }
}

namespace {

/* Whether a stream's parameters set its decoder up: a picture's size, a
 * sound's rate and channels. */
bool parametersKnown(const AVCodecParameters* p)
{
    if (p->codec_type == AVMEDIA_TYPE_VIDEO)
        return p->width > 0 && p->height > 0;
    if (p->codec_type == AVMEDIA_TYPE_AUDIO)
        return p->sample_rate > 0 && p->ch_layout.nb_channels > 0;
    return true;
}

} // namespace

void DS_FileSourceFilter::findLateParameters(const char* path, const DS_MpegScan& scan)
{
    /* libavformat looks at a transport stream's start until the streams
     * its first map names are known: a stream that begins later (a
     * recording without pictures or sound, another joined after it with
     * them) is added only when the end of the file is read for its times,
     * without parameters. Read from where it is announced, its first
     * packets are at the start. */
    if (scan.kind != DS_MpegScan::Transport || !m_ctx->iformat || strcmp(m_ctx->iformat->name, "mpegts") != 0)
        return;
    std::map<int64_t, std::vector<unsigned>> byStart;
    for (unsigned i = 0; i < m_ctx->nb_streams; ++i) {
        const AVStream* st = m_ctx->streams[i];
        const AVMediaType type = st->codecpar->codec_type;
        if ((type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) ||
            (st->disposition & AV_DISPOSITION_ATTACHED_PIC) || parametersKnown(st->codecpar))
            continue;
        const auto announced = scan.announced.find(st->id);
        /* Announced at the start, it was read there already. */
        if (announced != scan.announced.end() && announced->second > scan.firstPacket)
            byStart[announced->second].push_back(i);
    }
    for (const auto& [at, streams] : byStart) {
        AVFormatContext* late = nullptr;
        AVDictionary* options = nullptr;
        av_dict_set_int(&options, "skip_initial_bytes", at, 0);
        if (avformat_open_input(&late, path, m_ctx->iformat, &options) >= 0 &&
            avformat_find_stream_info(late, nullptr) >= 0) {
            for (const unsigned i : streams) {
                AVStream* st = m_ctx->streams[i];
                for (unsigned k = 0; k < late->nb_streams; ++k) {
                    const AVStream* found = late->streams[k];
                    if (found->id == st->id && found->codecpar->codec_type == st->codecpar->codec_type &&
                        parametersKnown(found->codecpar)) {
                        avcodec_parameters_copy(st->codecpar, found->codecpar);
                        break;
                    }
                }
            }
        }
        av_dict_free(&options);
        if (late)
            avformat_close_input(&late);
    }
}

void DS_FileSourceFilter::judgeTimes(const DS_MpegScan& scan)
{
    /* Only a running clock's time stamps, written into the stream as it
     * goes, are damaged, stepped or repeated; containers that index their
     * samples (MP4, Matroska, AVI) keep their times as they are. */
    const char* format = m_ctx->iformat ? m_ctx->iformat->name : "";
    const bool transport = scan.kind == DS_MpegScan::Transport && strcmp(format, "mpegts") == 0;
    const bool program = scan.kind == DS_MpegScan::Program && strcmp(format, "mpeg") == 0;
    std::vector<DS_PacketTimeLine::Stream> streams(streamCount());
    for (unsigned i = 0; i < streamCount() && (transport || program); ++i) {
        const AVStream* st = m_ctx->streams[i];
        const AVMediaType type = st->codecpar->codec_type;
        if ((type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) ||
            (st->disposition & AV_DISPOSITION_ATTACHED_PIC) || st->time_base.num != 1 || st->time_base.den != 90000)
            continue;
        DS_PacketTimeLine::Stream& s = streams[i];
        s.key = st->id;
        s.video = type == AVMEDIA_TYPE_VIDEO;
        s.start = st->start_time != AV_NOPTS_VALUE ? st->start_time : INT64_MIN;
        AVCodecParameters* cp = st->codecpar;
        const int samples = s.video ? 0 : av_get_audio_frame_duration2(cp, 0);
        if (samples > 0 && cp->sample_rate > 0 && cp->bit_rate > 0) {
            s.frameTicks = 90000.0 * samples / cp->sample_rate;
            s.frameBytes = static_cast<double>(cp->bit_rate) * samples / (8.0 * cp->sample_rate);
        }
        s.clock = program ? 0 : -1;
        for (unsigned p = 0; transport && p < m_ctx->nb_programs && s.clock < 0; ++p)
            for (unsigned k = 0; k < m_ctx->programs[p]->nb_stream_indexes; ++k)
                if (m_ctx->programs[p]->stream_index[k] == i)
                    s.clock = m_ctx->programs[p]->pcr_pid;
        /* The clock's readings go by the PID its stream began on. */
        const auto moved = m_movedPids.find(s.clock);
        if (moved != m_movedPids.end())
            s.clock = moved->second;
        /* libavformat names the clock PID of the last map it read; the
         * readings are kept under the program's first. */
        const auto clockMoved = scan.clockFollows.find(s.clock);
        if (clockMoved != scan.clockFollows.end())
            s.clock = clockMoved->second;
    }
    for (unsigned i = 0; i < streamCount(); ++i)
        streams[i].tick = av_q2d(m_ctx->streams[i]->time_base);
    m_times.judge(scan, streams);
    m_frameStarts.learn(scan, streams);
}

void DS_FileSourceFilter::resetTimeLine()
{
    m_times.reset();
    m_frameStarts.reset();
    if (m_view)
        m_view->reset();
}

std::vector<DS_MpegDamage> DS_FileSourceFilter::streamDamage() const
{
    /* Counters broken where the line joins recordings or keeps a hole are
     * told by those words: every break inside the seam's stretch, and each
     * stream's first break after it (a stream that went on across the seam
     * starts its counter again with the transport's next packet of it). */
    constexpr int64_t kSeamReach = 4 << 20;
    std::vector<bool> seam(m_damage.size(), false);
    for (const auto& [lo, hi] : m_times.seams()) {
        std::set<int> keys;
        for (size_t k = 0; k < m_damage.size(); ++k) {
            const DS_MpegDamage& d = m_damage[k];
            if (d.pos >= lo && d.pos <= hi) {
                seam[k] = true;
                keys.insert(d.key);
            } else if (d.pos > hi && d.pos <= hi + kSeamReach && keys.insert(d.key).second) {
                seam[k] = true;
            }
        }
    }
    std::vector<DS_MpegDamage> damage;
    for (size_t k = 0; k < m_damage.size(); ++k)
        if (!seam[k])
            damage.push_back(m_damage[k]);
    return damage;
}

REFERENCE_TIME DS_FileSourceFilter::damagedEnd(int i, int64_t after) const
{
    if (m_damage.empty() || !m_ctx || i < 0 || i >= static_cast<int>(streamCount()) || !m_times.judged(i) ||
        static_cast<size_t>(i) >= m_streamEnds.size() || m_streamEnds[static_cast<size_t>(i)] <= 0)
        return -1;
    const int64_t to = m_runTo;
    if (to <= after || DS_CountMpegDamage(streamDamage(), m_ctx->streams[i]->id, after + 1, to) == 0)
        return -1;
    return m_streamEnds[static_cast<size_t>(i)];
}

DS_TimeRepairs DS_FileSourceFilter::timeRepairs() const
{
    DS_TimeRepairs r;
    r.damagedTimestamps = m_times.damaged();
    r.joinedRecordings = m_times.recordings() > 1 ? m_times.recordings() : 0;
    r.repeatedPackets = m_view ? m_view->leftOut() : 0;
    const int64_t from = m_runFrom, to = m_runTo;
    const std::vector<DS_MpegDamage> damage = streamDamage();
    for (unsigned i = 0; i < streamCount() && !damage.empty() && to >= from; ++i) {
        const AVStream* st = m_ctx->streams[i];
        const AVMediaType type = st->codecpar->codec_type;
        /* Only the streams decoded: a sound left aside is not heard. */
        if ((type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) ||
            !const_cast<DS_FileSourceFilter*>(this)->decoderOf(static_cast<int>(i)))
            continue;
        const int64_t damaged = DS_CountMpegDamage(damage, st->id, from, to);
        (type == AVMEDIA_TYPE_VIDEO ? r.damagedVideo : r.damagedAudio) += damaged;
    }
    for (const DS_PacketTimeLine::Hole& h : m_times.holes()) {
        const AVRational tick = {1, 90000};
        r.holes.emplace_back(static_cast<double>(av_rescale_q(h.from, tick, kHns) - m_zero) / 1e7,
                             static_cast<double>(av_rescale_q(h.to, tick, kHns) - m_zero) / 1e7);
    }
    return r;
}

bool DS_FileSourceFilter::brokenBetween(int64_t from, int64_t to) const
{
    const auto b = std::lower_bound(m_damage.begin(), m_damage.end(), from,
                                    [](const DS_MpegDamage& d, int64_t pos) { return d.pos < pos; });
    if (b != m_damage.end() && b->pos <= to)
        return true;
    for (const auto& [lo, hi] : m_times.seams())
        if (lo <= to && hi >= from)
            return true;
    return false;
}

int DS_FileSourceFilter::continued(int i) const
{
    if (m_movedPids.empty() || !m_ctx || i < 0 || i >= static_cast<int>(m_ctx->nb_streams))
        return i;
    const AVStream* st = m_ctx->streams[i];
    const auto moved = m_movedPids.find(st->id);
    if (moved == m_movedPids.end())
        return i;
    for (unsigned j = 0; j < streamCount(); ++j) {
        const AVStream* first = m_ctx->streams[j];
        /* The map gave both the same stream type: libavformat, which reads
         * the moved one's packets as the first's (DS_MpegFileView), may
         * have named its coding from the type alone (MPEG audio as MP3). */
        if (first->id == moved->second && first->codecpar->codec_type == st->codecpar->codec_type)
            return static_cast<int>(j);
    }
    return i;
}

std::vector<int> DS_FileSourceFilter::continuations(int i) const
{
    std::vector<int> list{i};
    for (unsigned j = 0; m_ctx && j < m_ctx->nb_streams; ++j)
        if (static_cast<int>(j) != i && continued(static_cast<int>(j)) == i)
            list.push_back(static_cast<int>(j));
    return list;
}

bool DS_FileSourceFilter::readPacket(AVPacket* pkt)
{
    for (;;) {
        if (av_read_frame(m_ctx, pkt) < 0)
            return false;
        pkt->stream_index = continued(pkt->stream_index);
        m_frameStarts.place(pkt);
        if (m_times.pass(pkt))
            return true;
        av_packet_unref(pkt);
    }
}

void DS_FileSourceFilter::freeProbed()
{
    for (AVPacket* pkt : m_probed)
        av_packet_free(&pkt);
    m_probed.clear();
}

REFERENCE_TIME DS_FileSourceFilter::pictureDuration(int i) const
{
    if (!m_ctx || i < 0 || i >= static_cast<int>(m_ctx->nb_streams))
        return 0;
    if (static_cast<size_t>(i) < m_jumpFreeDurations.size() && m_jumpFreeDurations[static_cast<size_t>(i)] > 0)
        return m_jumpFreeDurations[static_cast<size_t>(i)];
    const AVStream* st = m_ctx->streams[i];
    const AVRational fr = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    return fr.num > 0 ? av_rescale(10000000, fr.den, fr.num) : 0;
}

namespace {

/* A Matroska track's "DURATION" tag, "H:MM:SS.fraction", in 100 ns; -1
 * when there is none or it does not read. */
REFERENCE_TIME durationTag(const AVStream* st)
{
    const AVDictionaryEntry* e = av_dict_get(st->metadata, "DURATION", nullptr, 0);
    unsigned hours = 0, minutes = 0;
    double seconds = 0;
    if (!e || sscanf(e->value, "%u:%u:%lf", &hours, &minutes, &seconds) != 3 || minutes >= 60 || seconds < 0 ||
        seconds >= 60)
        return -1;
    return static_cast<REFERENCE_TIME>((hours * 3600.0 + minutes * 60.0 + seconds) * 1e7 + 0.5);
}

/* Whether a stream is played: sound or moving pictures. */
bool playedStream(const AVStream* st)
{
    const AVMediaType type = st->codecpar->codec_type;
    return (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

/* Where each of the first `count` streams of the file at path ends by the
 * packets it holds, in 100 ns on the file's own clock; -1 for a stream
 * without a timed packet. The file is read to its end in a reader of its
 * own (demuxing only), so the opened one keeps its place. A packet without
 * a length lasts one coded frame of its sound or one picture of
 * `pictures`.
 *
 * A Matroska file's clusters carry their own times, and its reader finds
 * the next cluster wherever it is put: a big file is read from near its
 * end, further back while a stream played shows no packet there, and whole
 * only when that does not do (gigabytes take many seconds to demux, before
 * the job can start). */
std::vector<REFERENCE_TIME> readStreamEnds(const char* path, const AVFormatContext* opened, unsigned count,
                                           const std::vector<REFERENCE_TIME>& pictures)
{
    std::vector<REFERENCE_TIME> ends(count, -1);
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, path, opened->iformat, nullptr) < 0)
        return ends;
    AVPacket* pkt = av_packet_alloc();
    /* The packets from where the reader is to the end. */
    auto readOn = [&] {
        while (pkt && av_read_frame(ctx, pkt) >= 0) {
            const unsigned i = static_cast<unsigned>(pkt->stream_index);
            const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
            if (i < count && i < ctx->nb_streams && ts != AV_NOPTS_VALUE && !(pkt->flags & AV_PKT_FLAG_DISCARD) &&
                ctx->streams[i]->codecpar->codec_type == opened->streams[i]->codecpar->codec_type) {
                const AVRational tb = ctx->streams[i]->time_base;
                const AVCodecParameters* par = opened->streams[i]->codecpar;
                REFERENCE_TIME length = 0;
                if (pkt->duration > 0)
                    length = av_rescale_q(pkt->duration, tb, kHns);
                else if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->frame_size > 0 && par->sample_rate > 0)
                    length = av_rescale(par->frame_size, 10000000, par->sample_rate);
                else if (par->codec_type == AVMEDIA_TYPE_VIDEO && i < pictures.size())
                    length = pictures[i];
                ends[i] = std::max(ends[i], av_rescale_q(ts, tb, kHns) + length);
            }
            av_packet_unref(pkt);
        }
    };
    const int64_t size = ctx->pb ? avio_size(ctx->pb) : -1;
    const bool clustered = ctx->iformat && strncmp(ctx->iformat->name, "matroska", 8) == 0;
    bool done = false, moved = false;
    for (int64_t tail = kEndsTail; clustered && !done && size > 0 && tail < size / 2; tail *= 8) {
        moved = true;
        if (av_seek_frame(ctx, -1, size - tail, AVSEEK_FLAG_BYTE) < 0)
            break;
        readOn();
        done = true;
        for (unsigned i = 0; i < count && i < ctx->nb_streams; ++i)
            done &= !playedStream(opened->streams[i]) || ends[i] >= 0;
        if (!done)
            ends.assign(count, -1);
    }
    if (!done && moved) {
        /* From the start, as a reader of its own. */
        avformat_close_input(&ctx);
        if (avformat_open_input(&ctx, path, opened->iformat, nullptr) < 0)
            ctx = nullptr;
    }
    if (!done && ctx) {
        ends.assign(count, -1);
        readOn();
    }
    av_packet_free(&pkt);
    avformat_close_input(&ctx);
    return ends;
}

} // namespace

void DS_FileSourceFilter::readStreamTiming(const char* path)
{
    m_streamEnds.assign(streamCount(), -1);
    m_endHeld.assign(streamCount(), false);
    m_bySamples.assign(streamCount(), false);
    bool aviTiming = false;
    for (unsigned i = 0; i < streamCount(); ++i) {
        const AVStream* st = m_ctx->streams[i];
        /* A clock-timed stream ends where its judged line does: FFmpeg
         * reads its end from the last time stamps, damaged or not, and
         * knows nothing of recordings joined before them. */
        if (m_times.judged(static_cast<int>(i))) {
            m_streamEnds[i] = av_rescale_q(m_times.end(static_cast<int>(i)), st->time_base, kHns) - m_zero;
            m_endHeld[i] = true;
            m_duration = std::max(m_duration, m_streamEnds[i]);
            continue;
        }
        if (st->duration > 0 && st->duration != AV_NOPTS_VALUE) {
            const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
            m_streamEnds[i] = av_rescale_q(start + st->duration, st->time_base, kHns) - m_zero;
        } else {
            const REFERENCE_TIME tagged = durationTag(st);
            m_streamEnds[i] = tagged > 0 ? tagged - m_zero : tagged;
            m_endHeld[i] = tagged > 0;
        }
        AV_AviAudioTiming avi;
        if (!AV_GetAviAudioTiming(m_ctx, static_cast<int>(i), path, &avi))
            continue;
        aviTiming = true;
        m_endHeld[i] = avi.end >= 0;
        if (avi.end >= 0)
            m_streamEnds[i] = static_cast<REFERENCE_TIME>(avi.end * 1e7 + 0.5) - m_zero;
        else if (avi.headerBroken)
            m_streamEnds[i] = -1; /* the header's length is in its broken units */
        if (avi.headerBroken) {
            m_bySamples[i] = true;
            av_log(m_ctx, AV_LOG_WARNING,
                   "AVI audio stream %u: its header's rate %u and scale %u (sample size %u) contradict its format; "
                   "the sound is timed by its samples and lasts %.3f s\n",
                   i, avi.headerRate, avi.headerScale, avi.headerSampleSize, avi.end);
        }
    }
    /* The AVI header's lengths are claims: the file lasts as long as its
     * streams do by what they hold. */
    if (aviTiming) {
        for (REFERENCE_TIME end : m_streamEnds)
            m_duration = std::max(m_duration, end);
    }
    /* FFmpeg's WAVE reader takes the end of a file cut short (a recording
     * stopped by a full disk or a crash) for the end of its sound: the
     * length its data chunk declares is what the sound was to last, so the
     * run can tell that it ended early. */
    UT_WavLength wav;
    if (m_ctx->nb_streams == 1 && m_ctx->streams[0]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
        m_ctx->iformat && strcmp(m_ctx->iformat->name, "wav") == 0 && UT_ReadWavLength(path, &wav) &&
        wav.declaredFrames > wav.heldFrames) {
        const REFERENCE_TIME declared = av_rescale(wav.declaredFrames, 10000000, wav.sampleRate);
        m_streamEnds[0] = declared;
        m_endHeld[0] = false;
        m_duration = std::max(m_duration, declared);
    }
    /* A file muxed as it was recorded (live, or into a pipe, or by a
     * recorder that stopped before it finished) declares no length, which
     * the importers need before they run: its streams' own ends stand for
     * it, from their tags where every stream has one, else from what the
     * file holds. */
    if (m_duration <= 0 && m_ctx->duration <= 0 && !(m_ctx->iformat->flags & AVFMT_NOTIMESTAMPS)) {
        bool tagged = true;
        std::vector<REFERENCE_TIME> pictures(streamCount(), 0);
        for (unsigned i = 0; i < streamCount(); ++i) {
            tagged &= !playedStream(m_ctx->streams[i]) || m_streamEnds[i] > 0;
            pictures[i] = pictureDuration(static_cast<int>(i));
        }
        if (!tagged) {
            const std::vector<REFERENCE_TIME> held = readStreamEnds(path, m_ctx, streamCount(), pictures);
            for (unsigned i = 0; i < streamCount(); ++i)
                if (m_streamEnds[i] <= 0 && held[i] > m_zero) {
                    m_streamEnds[i] = held[i] - m_zero;
                    m_endHeld[i] = true;
                }
        }
        for (unsigned i = 0; i < streamCount(); ++i)
            if (playedStream(m_ctx->streams[i]))
                m_duration = std::max(m_duration, m_streamEnds[i]);
    }
}

HRESULT DS_FileSourceFilter::GetStreamDuration(int i, REFERENCE_TIME* d)
{
    if (!d)
        return E_POINTER;
    if (i >= 0 && i < static_cast<int>(m_streamEnds.size()) && m_streamEnds[i] > 0) {
        *d = m_streamEnds[i];
        return S_OK;
    }
    return GetDuration(d);
}

bool DS_FileSourceFilter::durationEstimated() const
{
    /* The streams' ends of an AVI's chunks replace its header's lengths. */
    return m_ctx && m_ctx->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE && m_duration <= 0;
}

bool DS_FileSourceFilter::timedBySamples(int i) const
{
    return i >= 0 && i < static_cast<int>(m_bySamples.size()) && m_bySamples[i];
}

int DS_FileSourceFilter::streamFeeding(DS_Filter* filter)
{
    DS_Filter* f = filter;
    for (int hop = 0; hop < 8 && f && f != this; ++hop) {
        DS_Pin* in = f->findPin(PINDIR_INPUT);
        if (!in)
            return -1;
        DS_Pin* peer = nullptr;
        const HRESULT hr = in->ConnectedTo(&peer);
        in->Release();
        if (hr != S_OK || !peer)
            return -1;
        for (size_t i = 0; i < m_streamPins.size(); ++i) {
            if (m_streamPins[i] == peer) {
                peer->Release();
                return static_cast<int>(i);
            }
        }
        f = peer->filter();
        peer->Release();
    }
    return -1;
}

DS_Pin* DS_FileSourceFilter::streamPin(int i)
{
    if (i < 0 || i >= static_cast<int>(m_streamPins.size()))
        return nullptr;
    if (!m_streamPins[i]) {
        DS_Pin* p = new SourceOutPin(this, "Stream " + std::to_string(i), i);
        m_streamPins[i] = p;
        addPin(p);
    }
    return m_streamPins[i];
}

AM_MEDIA_TYPE DS_FileSourceFilter::streamType(int i) const
{
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Stream;
    if (m_ctx && i >= 0 && i < static_cast<int>(m_ctx->nb_streams) &&
        m_ctx->streams[i]->codecpar->codec_id == AV_CODEC_ID_MPEG2VIDEO)
        mt.formattype = FORMAT_MPEG2Video;
    return mt;
}

DS_DecoderFilter* DS_FileSourceFilter::decoderOf(int i)
{
    if (i < 0 || i >= static_cast<int>(m_streamPins.size()) || !m_streamPins[i])
        return nullptr;
    DS_Pin* peer = nullptr;
    if (m_streamPins[i]->ConnectedTo(&peer) != S_OK)
        return nullptr;
    /* In-place filters between see the packets (tapOf); the decoder gets them. */
    for (int hop = 0; hop < 8; ++hop) {
        DS_Filter* f = peer->filter();
        peer->Release();
        if (!f)
            return nullptr;
        /* A decoder whose output goes nowhere (a stream left aside) is
         * not played: its packets go to no queue, which would fill memory
         * while its idle branch kept the played ones from waiting. */
        if (DS_DecoderFilter* d = dynamic_cast<DS_DecoderFilter*>(f))
            return d->delivers() ? d : nullptr;
        DS_Pin* out = f->findPin(PINDIR_OUTPUT);
        if (!out)
            return nullptr;
        const HRESULT hr = out->ConnectedTo(&peer);
        out->Release();
        if (hr != S_OK)
            return nullptr;
    }
    peer->Release();
    return nullptr;
}

DS_Pin* DS_FileSourceFilter::tapOf(int i)
{
    if (i < 0 || i >= static_cast<int>(m_streamPins.size()) || !m_streamPins[i])
        return nullptr;
    DS_Pin* peer = nullptr;
    if (m_streamPins[i]->ConnectedTo(&peer) != S_OK)
        return nullptr;
    if (dynamic_cast<DS_DecoderFilter*>(peer->filter())) {
        peer->Release();
        return nullptr;
    }
    return peer;
}

uint32_t DS_FileSourceFilter::capabilities() const
{
    uint32_t caps = 0;
    if (m_ctx && m_ctx->pb && (m_ctx->pb->seekable & AVIO_SEEKABLE_NORMAL))
        caps |= AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards;
    if (m_ctx && (m_ctx->duration > 0 || m_duration > 0))
        caps |= AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
    return caps;
}

HRESULT DS_FileSourceFilter::GetDuration(REFERENCE_TIME* d)
{
    if (!d)
        return E_POINTER;
    if (m_duration > 0) {
        *d = m_duration;
        return S_OK;
    }
    if (!m_ctx || m_ctx->duration <= 0)
        return E_NOTIMPL;
    *d = av_rescale_q(m_ctx->duration, AV_TIME_BASE_Q, kHns);
    return S_OK;
}

void DS_FileSourceFilter::wake()
{
    std::lock_guard<std::mutex> g(m_waitLock);
    m_waitCond.notify_all();
}

HRESULT DS_FileSourceFilter::Run(REFERENCE_TIME start)
{
    if (m_state == State_Running)
        return S_OK;
    DS_Filter::Run(start);
    if (m_thread.joinable())
        return S_OK;
    /* Every run plays from the last seek position; a fresh file is there. */
    if (m_position > 0 || m_played) {
        freeProbed();
        seekToPosition();
    }
    m_played = true;
    /* A run from the start owns the damage before its first packet. */
    m_runFrom = m_position > 0 ? INT64_MAX : 0;
    m_runTo = -1;
    for (size_t i = 0; i < m_streamPins.size(); ++i)
        if (DS_DecoderFilter* d = decoderOf(static_cast<int>(i)))
            d->startRun(m_position);
    m_stopping = false;
    m_thread = std::thread(&DS_FileSourceFilter::demuxLoop, this);
    return S_OK;
}

HRESULT DS_FileSourceFilter::Stop()
{
    m_stopping = true;
    wake();
    if (m_thread.joinable())
        m_thread.join();
    return DS_Filter::Stop();
}

void DS_FileSourceFilter::demuxLoop()
{
    AVPacket* pkt = av_packet_alloc();
    /* A stream whose last packet ends at or before the position the run
     * plays from has nothing to play: it gets its end once the file's other
     * streams are well past it, and its branch ends there. Else its decoder
     * would wait, empty, for the file's end, and the other branch, which a
     * full queue holds back only while every live branch has packets,
     * would take the rest of the file into memory. (From the file's start
     * a stream's end is not known to have come until the file's end: a
     * transport stream's last PES comes out of the demuxer only there.) */
    const unsigned count = streamCount();
    std::vector<bool> ended(count, false);
    /* A run from a position inside a stretch where a sound has nothing (a
     * cut that starts in a gap of the sound, or inside a pause) would hold
     * the pictures for that sound's next packet, since a full queue waits
     * only while the other branches have packets: the pictures up to where
     * the sound comes again, which may be the rest of the file, would go
     * into memory. Such a sound gets silence as the pictures move on
     * instead (pushSilence), and a branch given silence holds no other. A
     * sound waits for that (awaited) while the run has had nothing of it
     * that reaches the position; a sound the file ends before the position
     * is ended instead, and one timed by its samples is placed from the
     * position whatever its packets' times say. */
    std::vector<bool> awaited(count, false);
    std::vector<REFERENCE_TIME> silenceTo(count, INT64_MIN);
    /* A sound given silence that has not come again since. */
    const auto silent = [&](size_t j) { return j < count && awaited[j] && silenceTo[j] != INT64_MIN; };
    for (unsigned j = 0; j < count && m_position > 0; ++j) {
        const AVStream* st = m_ctx->streams[j];
        const bool endedBefore = j < m_streamEnds.size() && m_streamEnds[j] > 0 && m_streamEnds[j] <= m_position;
        awaited[j] = st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && decoderOf(static_cast<int>(j)) &&
                     !timedBySamples(static_cast<int>(j)) && !endedBefore;
    }
    REFERENCE_TIME pictures = INT64_MIN; /* where the played pictures have got on the time line */
    while (!m_stopping) {
        if (!m_probed.empty()) {
            av_packet_move_ref(pkt, m_probed.front());
            av_packet_free(&m_probed.front());
            m_probed.pop_front();
        } else if (!readPacket(pkt)) {
            m_runTo = INT64_MAX;
            break;
        }
        const int64_t stamp = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        if (stamp != AV_NOPTS_VALUE && static_cast<unsigned>(pkt->stream_index) < streamCount()) {
            const REFERENCE_TIME t = onTimeLine(stamp, pkt->stream_index);
            for (unsigned j = 0; j < ended.size(); ++j) {
                if (ended[j] || !m_endHeld[j] || m_streamEnds[j] > m_position || t <= m_streamEnds[j] + kPastEnd)
                    continue;
                ended[j] = true;
                if (DS_DecoderFilter* e = decoderOf(static_cast<int>(j)))
                    e->push(nullptr);
            }
            const unsigned i = static_cast<unsigned>(pkt->stream_index);
            const AVStream* st = m_ctx->streams[i];
            if (awaited[i]) {
                /* A packet that reaches the position: the sound is there. */
                const REFERENCE_TIME length =
                    pkt->duration > 0 ? av_rescale_q(pkt->duration, st->time_base, kHns) : 0;
                if (t + length >= m_position - kAtSegmentStart)
                    awaited[i] = false;
            }
            if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC) &&
                decoderOf(static_cast<int>(i)) && t > pictures) {
                pictures = t;
                for (unsigned j = 0; j < count; ++j) {
                    if (!awaited[j] || ended[j] || pictures <= m_position + kSoundGapHorizon ||
                        pictures - kSoundGapHorizon < silenceTo[j] + kSilenceStep)
                        continue;
                    DS_DecoderFilter* a = decoderOf(static_cast<int>(j));
                    if (!a)
                        continue;
                    silenceTo[j] = pictures - kSoundGapHorizon;
                    a->pushSilence(silenceTo[j]);
                }
            }
        }
        if (static_cast<unsigned>(pkt->stream_index) < ended.size() && ended[pkt->stream_index]) {
            av_packet_unref(pkt);
            continue;
        }
        DS_DecoderFilter* d = decoderOf(pkt->stream_index);
        if (!d) {
            av_packet_unref(pkt);
            continue;
        }
        if (pkt->pos >= 0) {
            m_runFrom = std::min<int64_t>(m_runFrom, pkt->pos);
            m_runTo = std::max<int64_t>(m_runTo, pkt->pos);
        }
        /* A full queue waits only while every other live branch still has
         * packets: a full branch never starves another. */
        {
            std::unique_lock<std::mutex> g(m_waitLock);
            while (!m_stopping && d->full()) {
                bool othersFed = true;
                for (size_t i = 0; i < m_streamPins.size(); ++i) {
                    DS_DecoderFilter* o = decoderOf(static_cast<int>(i));
                    if (o && o != d && !o->done() && o->empty() && !silent(i))
                        othersFed = false;
                }
                if (!othersFed)
                    break;
                m_waitCond.wait_for(g, std::chrono::milliseconds(5));
            }
        }
        if (m_stopping) {
            av_packet_unref(pkt);
            break;
        }
        if (DS_Pin* tap = tapOf(pkt->stream_index)) {
            /* An in-place filter in front of the decoder sees the bytes. */
            DS_MediaSample* s = new DS_MediaSample(static_cast<size_t>(pkt->size));
            if (pkt->size > 0)
                memcpy(s->buffer().data(), pkt->data, static_cast<size_t>(pkt->size));
            s->SetActualDataLength(pkt->size);
            tap->Receive(s);
            s->Release();
            tap->Release();
        }
        AVPacket* own = av_packet_alloc();
        av_packet_move_ref(own, pkt);
        d->push(own);
    }
    av_packet_free(&pkt);
    if (!m_stopping)
        for (size_t i = 0; i < m_streamPins.size(); ++i)
            if (DS_DecoderFilter* d = decoderOf(static_cast<int>(i)))
                d->push(nullptr);
}

/* ---- decoders ---- */

DS_DecoderFilter::DS_DecoderFilter(DS_FileSourceFilter* source, int streamIndex, bool video)
    : DS_Filter(video ? "Video Decoder" : "Audio Decoder"), m_source(source), m_stream(streamIndex), m_video(video)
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
    swr_free(&m_swr);
    av_channel_layout_uninit(&m_swrLayout);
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
    (m_video ? r.decoderDamagedVideo : r.decoderDamagedAudio) = m_decoderDamaged;
    return r;
}

void DS_DecoderFilter::startRun(REFERENCE_TIME position)
{
    /* What a run's decoding finds is that run's: a second pass over the
     * file tells it once. */
    m_decoderDamaged = 0;
    m_resettle = true;
    dropQueued();
    if (m_codec) {
        std::lock_guard<std::mutex> g(m_codecLock);
        avcodec_flush_buffers(m_codec);
    }
    m_segment = position;
    if (m_before)
        av_frame_unref(m_before);
    m_samplesOut = 0;
    m_audioEnd = -1;
    m_videoEnd = -1;
    m_gapFrom = m_gapTo = m_shownStart = m_shownEnd = -1;
    m_silenceTo = -1;
    m_lastFramePos = -1;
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
    if (m_resettle.exchange(false)) {
        settle(-1, -1);
        m_lastPos = -1;
    }
    /* Across a join, a hole or bytes the recording lost the decoder lacks
     * what went before: what it finds damaged there is told by their own
     * words (or is the stream's jump that is told). */
    if (pkt && pkt->pos >= 0) {
        if (m_lastPos >= 0 &&
            m_source->brokenBetween(std::min<int64_t>(m_lastPos, pkt->pos), std::max<int64_t>(m_lastPos, pkt->pos)))
            settle(std::min<int64_t>(m_lastPos, pkt->pos), std::max<int64_t>(m_lastPos, pkt->pos));
        m_lastPos = pkt->pos;
    }
    int sent;
    {
        std::lock_guard<std::mutex> g(m_codecLock);
        sent = avcodec_send_packet(m_codec, pkt); /* errors: the packet is skipped, as ffmpeg does */
    }
    /* Packets of pictures refused one after the other count once: the
     * parser may have cut a garbled picture into pieces. */
    const auto refused = [&](int64_t pos) {
        if (m_video && m_refusing)
            return;
        m_refusing = true;
        decodedDamaged(pos);
    };
    if (pkt && sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_EOF)
        refused(pkt->pos);
    else if (pkt)
        m_refusing = false;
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
            decodedDamaged(frame->pkt_pos);
        else
            decodedCleanly(frame->pkt_pos);
        if (!m_video && frame->pkt_pos >= 0)
            m_lastFramePos = frame->pkt_pos;
        deliverFrame(frame);
        av_frame_unref(frame);
    }
    if (!m_stopping && received < 0 && received != AVERROR(EAGAIN) && received != AVERROR_EOF)
        refused(pkt ? pkt->pos : -1);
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
    if (next > m_segment + kAtSegmentStart)
        deliverPicture(out, m_before, m_beforeStart, next - m_beforeStart);
    else if (next < 0 && m_beforeStart + m_beforeLength > m_segment)
        deliverPicture(out, m_before, m_beforeStart, m_beforeLength);
    av_frame_unref(m_before);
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
                }
            }
            out->Release();
            return;
        }
        settleBefore(out, start);
        deliverPicture(out, f, start, length);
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
        m_audioEnd = start + length;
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
