/* libavformat source with a demuxing thread, which hands each played
 * stream's packets to its decoder (DS_DecoderFilter). */
#include "DS_FileSource.h"
#include "DS_DecoderFilter.h"
#include "AV_AviAudio.h"
#include "AV_CutShort.h"
#include "AV_Log.h"
#include "OS_Log.h"
#include "UT_PictureSteps.h"
#include "UT_RiffChunks.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sys/stat.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <cstdio>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

namespace ds {

namespace {
constexpr AVRational kHns = {1, 10000000};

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

/* How far past a range's stop (100 ns: 1 s) a packet's time goes before the
 * run has read all it plays: pictures come before those shown ahead of
 * them, and a muxer puts the sound some way from the pictures of its time. */
constexpr REFERENCE_TIME kPastStop = 10000000;

/* The silence of such a sound goes out in steps of at least this (100 ns:
 * 200 ms) as the pictures move on. */
constexpr REFERENCE_TIME kSilenceStep = 2000000;

/* A damaged header can make FFmpeg's readers ask for gigabytes (an index
 * or a packet of a size the file never holds): no single allocation of
 * theirs may exceed this, so such a file fails to open instead. What real
 * media need, a decoded 8K picture or a long file's index, stays well
 * below it. */
constexpr size_t kMaxFfmpegAllocation = 256u << 20;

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
    DS_MpegScan scan = DS_ScanMpegFile(path, true);
    m_damage = scan.damage;
    if (!scan.repeats.empty() || !scan.follows.empty() || !scan.handovers.empty()) {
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
    /* What the time line needs of the scan it has kept: the scan's record
     * of every PES of every stream goes before the probe reads packets. */
    scan = DS_MpegScan();
#ifdef __GLIBC__
    /* Those records came in small blocks among the heap's others: once
     * freed, the pages they leave empty go back to the system, not kept
     * for the whole reading. */
    malloc_trim(0);
#endif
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
    m_stills.assign(count, false);
    std::vector<std::vector<int64_t>> times(count);
    std::vector<std::vector<std::pair<int64_t, int64_t>>> declared(count);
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
            declared[static_cast<size_t>(pkt->stream_index)].emplace_back(pkt->pts,
                                                                          std::max<int64_t>(pkt->duration, 0));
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
    findStills(declared);
}

namespace {

/* Below this many pictures a second a Matroska stream is taken for stills. */
constexpr double kStillsBelow = 5.0;
/* The rate stills are given at: that of the fastest job. */
constexpr double kStillsRate = 30.0;

bool isMatroska(const AVFormatContext* ctx)
{
    return ctx && ctx->iformat && ctx->iformat->name && strncmp(ctx->iformat->name, "matroska", 8) == 0;
}

} // namespace

/* As a movie's: pictures that come fewer than a few a second (a slide
 * show, a photo album) would leave the output's grid as coarse as their
 * mean step, and a still shorter than that, or one that begins between two
 * of its slots, would show late or never. They are given at a rate no job
 * goes above, each repeated until the next. A step the picture before it
 * does not declare as its own, or longer than any still, counts as a usual
 * step: a recording paused is no slide show. But blocks rarely declare a
 * duration of their own (writers give the track a default, the rate they
 * were told): stills are also pictures whose usual (median) step is that
 * long, or whose steps of more than a second, far beyond the usual, are
 * many, where a recording paused has one or two among hundreds. */
void DS_FileSourceFilter::findStills(const std::vector<std::vector<std::pair<int64_t, int64_t>>>& probed)
{
    m_usualDurations.assign(m_stills.size(), 0);
    if (!isMatroska(m_ctx))
        return;
    for (size_t i = 0; i < probed.size() && i < m_stills.size(); ++i) {
        std::vector<std::pair<int64_t, int64_t>> found = probed[i];
        std::sort(found.begin(), found.end());
        std::vector<int64_t> times, durations;
        for (const auto& [pts, duration] : found) {
            if (!times.empty() && times.back() == pts) {
                durations.back() = std::max(durations.back(), duration);
                continue;
            }
            times.push_back(pts);
            durations.push_back(duration);
        }
        std::vector<int64_t> given;
        for (int64_t d : durations)
            if (d > 0)
                given.push_back(d);
        if (!given.empty()) {
            std::nth_element(given.begin(), given.begin() + static_cast<long>(given.size() / 2), given.end());
            m_usualDurations[i] = given[given.size() / 2];
        }
        const AVRational tb = m_ctx->streams[i]->time_base;
        if (times.size() < 2 || tb.num <= 0 || tb.den <= 0)
            continue;
        const double perSecond = static_cast<double>(tb.den) / tb.num;
        size_t jumps = 0;
        const double step = UT_MeanPictureStep(times.data(), times.size(), perSecond, &jumps);
        std::vector<int64_t> steps(times.size() - 1);
        for (size_t k = 1; k < times.size(); ++k)
            steps[k - 1] = times[k] - times[k - 1];
        std::nth_element(steps.begin(), steps.begin() + static_cast<long>(steps.size() / 2), steps.end());
        const double median = static_cast<double>(steps[steps.size() / 2]);
        double span = 0;
        for (size_t k = 1; k < times.size(); ++k) {
            const double s = static_cast<double>(times[k] - times[k - 1]);
            const bool declaresOwn = ownPictureDuration(static_cast<int>(i), durations[k - 1]);
            const double own = declaresOwn ? static_cast<double>(durations[k - 1]) : 0.0;
            const double usual = step > 0 ? step : s;
            const bool still = s <= kLongestStill * perSecond && own + usual >= s;
            span += still || !UT_IsTimeJump(s / perSecond, usual / perSecond) ? s : usual;
        }
        const double overall = span > 0 ? static_cast<double>(times.size() - 1) * perSecond / span : HUGE_VAL;
        const bool manyLong = jumps >= 2 && jumps * 10 >= steps.size();
        if (!(step <= 0 || perSecond / step < kStillsBelow || overall < kStillsBelow ||
              perSecond / median < kStillsBelow || manyLong))
            continue;
        m_stills[i] = true;
        const REFERENCE_TIME rated = std::llround(10000000.0 / kStillsRate);
        const REFERENCE_TIME measured = step > 0 ? std::llround(step * 10000000.0 / perSecond) : rated;
        m_jumpFreeDurations[i] = std::min(measured, rated);
    }
}

bool DS_FileSourceFilter::givenAsStills(int i) const
{
    return i >= 0 && static_cast<size_t>(i) < m_stills.size() && m_stills[static_cast<size_t>(i)];
}

bool DS_FileSourceFilter::ownPictureDuration(int i, int64_t duration) const
{
    if (!isMatroska(m_ctx) || i < 0 || i >= static_cast<int>(m_ctx->nb_streams) || duration <= 0)
        return false;
    /* The demuxer gives a block without a duration of its own the track's
     * default, or one worked out from the stream's rate, neither of them
     * exact: a duration well beyond what the pictures first read mostly
     * had is the block's own (a still that lasts), one near it is not. */
    int64_t usual = static_cast<size_t>(i) < m_usualDurations.size() ? m_usualDurations[static_cast<size_t>(i)] : 0;
    const AVStream* st = m_ctx->streams[i];
    const AVRational fr = st->avg_frame_rate;
    if (usual <= 0 && fr.num > 0 && fr.den > 0)
        usual = av_rescale_q(1, av_inv_q(fr), st->time_base);
    return usual > 0 && duration > 2 * usual + 1;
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
                /* A stream read on a PID of its own is on the file's PID
                 * there. */
                int id = st->id;
                for (const auto& [named, own] : scan.renames)
                    if (own == st->id)
                        id = named.first;
                for (unsigned k = 0; k < late->nb_streams; ++k) {
                    const AVStream* found = late->streams[k];
                    if (found->id == id && found->codecpar->codec_type == st->codecpar->codec_type &&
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
        /* A file without maps (a recorder that kept the streams' PIDs
         * alone) names no clock: where its packets carry one, that is
         * the clock of every stream. */
        if (transport && s.clock < 0 && !scan.clocks.empty() &&
            std::all_of(scan.clocks.begin(), scan.clocks.end(),
                        [&](const DS_MpegClock& c) { return c.key == scan.clocks.front().key; }))
            s.clock = scan.clocks.front().key;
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

bool DS_FileSourceFilter::seamBetween(int64_t from, int64_t to) const
{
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
    /* An AVI written into a pipe declares no length: FFmpeg's lengths of
     * it come from the placeholders in its headers (hours of a file of
     * seconds). What its chunks hold stands for it, as below. */
    const bool undeclared = m_ctx->iformat && strcmp(m_ctx->iformat->name, "avi") == 0 && AV_AviDeclaresNoLength(path);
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
        if (st->duration > 0 && st->duration != AV_NOPTS_VALUE && !undeclared) {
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
    if (m_duration <= 0 && (m_ctx->duration <= 0 || undeclared) && !(m_ctx->iformat->flags & AVFMT_NOTIMESTAMPS)) {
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
    /* A packet past the range's stop: what the run reads after it is not
     * played, and its damage is not the range's to tell. */
    bool pastStop = false;
    while (!m_stopping) {
        if (!m_probed.empty()) {
            av_packet_move_ref(pkt, m_probed.front());
            av_packet_free(&m_probed.front());
            m_probed.pop_front();
        } else if (!readPacket(pkt)) {
            if (!pastStop)
                m_runTo = INT64_MAX;
            break;
        }
        const int64_t stamp = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        if (stamp != AV_NOPTS_VALUE && static_cast<unsigned>(pkt->stream_index) < streamCount()) {
            const REFERENCE_TIME t = onTimeLine(stamp, pkt->stream_index);
            /* So does a stream that ends inside the range (a live
             * recording's sound that stops): the pictures would else wait for
             * it, held by the renderers' clock, and their queue take in the
             * rest of the file. A transport stream's last PES comes out of
             * the demuxer only at the file's end: the sound it held is
             * silence up to the stream's end, which keeps its length. */
            for (unsigned j = 0; j < ended.size(); ++j) {
                if (ended[j] || !m_endHeld[j] || m_position <= 0 || t <= m_streamEnds[j] + kPastEnd)
                    continue;
                DS_DecoderFilter* e = decoderOf(static_cast<int>(j));
                const bool inRange = m_streamEnds[j] > m_position;
                /* Pictures keep their last PES: a picture lost there would
                 * not come back as silence does. */
                if (inRange && (!e || e->isVideo()))
                    continue;
                ended[j] = true;
                if (e) {
                    if (inRange)
                        e->pushSilence(m_streamEnds[j]);
                    e->push(nullptr);
                }
            }
            const unsigned i = static_cast<unsigned>(pkt->stream_index);
            const AVStream* st = m_ctx->streams[i];
            if (m_stop >= 0 && t > m_stop + kPastStop && decoderOf(static_cast<int>(i)))
                pastStop = true;
            if (awaited[i]) {
                /* A packet that reaches the position: the sound is there. */
                const REFERENCE_TIME length =
                    pkt->duration > 0 ? av_rescale_q(pkt->duration, st->time_base, kHns) : 0;
                if (t + length >= m_position - DS_DecoderFilter::kAtSegmentStart)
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
        if (pkt->pos >= 0 && !pastStop) {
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

} // namespace ds
