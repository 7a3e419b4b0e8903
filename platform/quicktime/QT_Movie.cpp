/* Movie services over libavformat, libavcodec, libswscale and
 * libswresample. */
#include "QT_Movie.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "AV_AviAudio.h"
#include "AV_Display.h"
#include "AV_Log.h"
#include "AV_Picture.h"
#include "AV_StreamReport.h"
#include "OS_Log.h"
#include "UT_AMRFrames.h"
#include "UT_RiffChunks.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

struct QT_MovieObject
{
    std::string name;
    AVFormatContext* format = nullptr;
    /* The movie read without its edit lists, for a track whose edit list
     * shows none of its samples: the track plays as stored. Null while no
     * track needs it. */
    AVFormatContext* asStored = nullptr;
    bool picturesAsStored = false;
    bool soundAsStored = false;
    int video = -1;
    int audio = -1;
    int64_t timeScale = 1;
    int64_t duration = 0;
    uint32_t codec = 0;
    std::vector<int64_t> times;
    /* Each picture's own declared duration (0: none declared), by times. */
    std::vector<int64_t> durations;
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* picture = nullptr;
    SwsContext* scaler = nullptr;
    AV_Display display{};        /* of the video stream */
    std::string displayWarning;  /* the display transform the pictures are not given */
    /* The tracks taken and the others, in the file's own terms. */
    std::string takenTrack[2];   /* sound, visual */
    std::string takenProgram[2]; /* sound, visual */
    std::string leftAside;
    AVFrame* upright = nullptr;  /* the last picture turned */
    SwsContext* turner = nullptr;
    int64_t lastPts = INT64_MIN; /* of the picture last handed out, while decoding may go on */
    bool atEnd = false;
    int64_t damagedSoundFrames = 0; /* of the last full sound export */
    int exportWriteError = 0;       /* errno of the last export's failed write */
    uint64_t soundLayout = 0;       /* channel mask of the last export, 0 when unnamed */
    /* Gaps of the last full export filled with more than QT_SILENCE_TOLD s
     * of silence each: where each began and how long it lasts (s). */
    std::vector<std::pair<double, double>> toldGapList;

    ~QT_MovieObject()
    {
        avcodec_free_context(&decoder);
        av_packet_free(&packet);
        av_frame_free(&picture);
        av_frame_free(&upright);
        AV_FreeScaler(&scaler);
        AV_FreeScaler(&turner);
        if (format)
            avformat_close_input(&format);
        if (asStored)
            avformat_close_input(&asStored);
    }
};

namespace {

uint32_t codecCode(const AVCodecParameters* p)
{
    if (p->codec_id == AV_CODEC_ID_MSVIDEO1)
        return QT_FOURCC('m', 's', 'v', 'c');
    uint32_t tag = p->codec_tag;
    char c[4] = {static_cast<char>(tag & 0xFF), static_cast<char>(tag >> 8 & 0xFF), static_cast<char>(tag >> 16 & 0xFF),
                 static_cast<char>(tag >> 24 & 0xFF)};
    return QT_FOURCC(c[0], c[1], c[2], c[3]);
}

/* A damaged header can make FFmpeg's readers ask for gigabytes (an index
 * or a packet of a size the file never holds): no single allocation of
 * theirs may exceed this, so such a file fails to open instead. What real
 * media need, a decoded 8K picture or a long file's index, stays well
 * below it. */
constexpr size_t kMaxFfmpegAllocation = 256u << 20;

/* asStored: the movie's edit lists are not applied. */
bool openInput(const char* name, AVFormatContext** format, bool asStored = false)
{
    *format = nullptr;
    /* FFmpeg's AVI and WAVE readers would take a header chunk's size on
     * trust. */
    char reason[256];
    if (UT_FindRiffChunkPastEndOfFile(name, reason, sizeof reason)) {
        OS_LogError("quicktime", __FILE__, __LINE__, "%s: %s", name, reason);
        return false;
    }
    av_max_alloc(kMaxFfmpegAllocation);
    AVDictionary* options = nullptr;
    if (asStored)
        av_dict_set(&options, "ignore_editlist", "1", 0);
    const int opened = avformat_open_input(format, name, nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) {
        *format = nullptr;
        return false;
    }
    if (avformat_find_stream_info(*format, nullptr) < 0) {
        avformat_close_input(format);
        return false;
    }
    return true;
}

/* Whether the movie's edit list of the stream shows none of its samples
 * (every edit empty, of no length, or past the end of the media) while
 * the media holds some: such a list says nothing that can be shown, and
 * the track plays as stored, as it does without a list. */
bool editsHideEverySample(AVFormatContext* format, int index)
{
    if (index < 0 || !format->iformat || strncmp(format->iformat->name, "mov", 3) != 0)
        return false;
    AVStream* st = format->streams[index];
    if (st->nb_frames <= 0)
        return false;
    const int entries = avformat_index_get_entries_count(st);
    for (int i = 0; i < entries; ++i) {
        const AVIndexEntry* e = avformat_index_get_entry(st, i);
        if (e && !(e->flags & AVINDEX_DISCARD_FRAME))
            return false;
    }
    return true;
}

AVFormatContext* pictureSource(const QT_MovieObject* m)
{
    return m->picturesAsStored ? m->asStored : m->format;
}

AVFormatContext* soundSource(const QT_MovieObject* m)
{
    return m->soundAsStored ? m->asStored : m->format;
}

/* Visual sample times: every packet's pts that a picture shows at. A
 * packet an edit list leaves out is decoded for the pictures that refer to
 * it, but never shown. */
bool scanTimes(QT_MovieObject* m)
{
    AVPacket* pkt = av_packet_alloc();
    if (!pkt)
        return false;
    AVFormatContext* format = pictureSource(m);
    std::vector<std::pair<int64_t, int64_t>> found;
    while (av_read_frame(format, pkt) >= 0) {
        if (pkt->stream_index == m->video && pkt->pts != AV_NOPTS_VALUE && pkt->pts >= 0 &&
            !(pkt->flags & AV_PKT_FLAG_DISCARD))
            found.emplace_back(pkt->pts, std::max<int64_t>(pkt->duration, 0));
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    std::sort(found.begin(), found.end());
    for (const auto& [pts, duration] : found) {
        if (!m->times.empty() && m->times.back() == pts) {
            m->durations.back() = std::max(m->durations.back(), duration);
            continue;
        }
        m->times.push_back(pts);
        m->durations.push_back(duration);
    }
    return av_seek_frame(format, m->video, m->times.empty() ? 0 : m->times.front(), AVSEEK_FLAG_BACKWARD) >= 0 ||
           m->times.empty();
}

bool openVideoDecoder(QT_MovieObject* m)
{
    const AVCodecParameters* p = m->format->streams[m->video]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(p->codec_id);
    if (!codec)
        return false;
    m->decoder = avcodec_alloc_context3(codec);
    m->packet = av_packet_alloc();
    m->picture = av_frame_alloc();
    if (!m->decoder || !m->packet || !m->picture || avcodec_parameters_to_context(m->decoder, p) < 0)
        return false;
    // Decoding a large picture on one core held back the whole job; the
    // decoder's own threads give the same pictures, a few packets later.
    m->decoder->thread_count = 0;
    m->decoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    return avcodec_open2(m->decoder, codec, nullptr) >= 0;
}

void writeLe32(uint8_t* p, uint32_t v)
{
    p[0] = v & 0xFF;
    p[1] = v >> 8 & 0xFF;
    p[2] = v >> 16 & 0xFF;
    p[3] = v >> 24 & 0xFF;
}

void writeLe16(uint8_t* p, uint16_t v)
{
    p[0] = v & 0xFF;
    p[1] = v >> 8 & 0xFF;
}

void wavHeader(uint8_t* h, int channels, int rate, uint32_t dataBytes)
{
    memcpy(h, "RIFF", 4);
    writeLe32(h + 4, 36 + dataBytes);
    memcpy(h + 8, "WAVEfmt ", 8);
    writeLe32(h + 16, 16);
    writeLe16(h + 20, 1);
    writeLe16(h + 22, static_cast<uint16_t>(channels));
    writeLe32(h + 24, static_cast<uint32_t>(rate));
    writeLe32(h + 28, static_cast<uint32_t>(rate * channels * 2));
    writeLe16(h + 32, static_cast<uint16_t>(channels * 2));
    writeLe16(h + 34, 16);
    memcpy(h + 36, "data", 4);
    writeLe32(h + 40, dataBytes);
}

/* Seconds of the movie's time line that its start stands for: the earliest
 * stream's start (0 in an ordinary movie). With a track played as stored,
 * the earliest of the tracks taken, each as it is read: the edited movie
 * puts the start of a track whose list shows nothing anywhere. */
double movieStart(const QT_MovieObject* m)
{
    int64_t start = m->format->start_time;
    if (m->asStored) {
        start = AV_NOPTS_VALUE;
        const std::pair<int, AVFormatContext*> taken[2] = {{m->video, pictureSource(m)}, {m->audio, soundSource(m)}};
        for (const auto& t : taken) {
            const AVStream* st = t.first >= 0 ? t.second->streams[t.first] : nullptr;
            if (!st || st->start_time == AV_NOPTS_VALUE)
                continue;
            const int64_t s = av_rescale_q(st->start_time, st->time_base, AVRational{1, AV_TIME_BASE});
            start = start == AV_NOPTS_VALUE ? s : std::min(start, s);
        }
    }
    return start != AV_NOPTS_VALUE && start > 0 ? static_cast<double>(start) / AV_TIME_BASE : 0.0;
}

/* The exported sound, s16 sample frames written in time order: each
 * decoded frame goes where its time stamp puts it. A gap (a frame the
 * decoder lost) becomes silence and an overlap is cut, so that later sound
 * keeps its place; differences under half a frame are the time stamps'
 * rounding and are left alone, so the sample count stays exact. */
struct SoundLine
{
    FILE* out = nullptr;
    int channels = 0;
    int rate = 0;
    int64_t limit = INT64_MAX; /* sample frames */
    double origin = 0;         /* seconds that sample 0 stands for */
    double timeBase = 0;
    int64_t written = 0;
    int64_t packetEnd = INT64_MIN; /* sample position where the last packet ends */
    /* Gaps between frames that silence filled beyond QT_SILENCE_TOLD s:
     * each one's sample position and its length in samples. */
    std::vector<std::pair<int64_t, int64_t>> toldList;
    double total = 1; /* the sound's duration (s), for the fraction done */

    /* The export's progress procedure: a nonzero answer ends the export. */
    QT_ProgressProc progress = nullptr;
    void* user = nullptr;
    bool cancelled = false;

    bool full() const { return written >= limit || cancelled; }

    /* Asks the progress procedure whether to go on (at most once a second
     * of sound inside a long silence). */
    bool goOn(double fraction)
    {
        if (progress && !cancelled && progress(user, fraction > 1.0 ? 1.0 : fraction) != 0)
            cancelled = true;
        return !cancelled;
    }

    /* The position of pts in sample frames; false for a time so far away
     * (a track that an edit list starts 2^63 ticks in) that sums of
     * positions would not fit: such a time says nothing usable, and the
     * frame goes on where the sound stands. */
    bool positionOf(int64_t pts, int64_t* position) const
    {
        constexpr double kFarthest = static_cast<double>(int64_t{1} << 62);
        const double at = (static_cast<double>(pts) * timeBase - origin) * rate;
        if (!(at > -kFarthest && at < kFarthest))
            return false;
        *position = std::llround(at);
        return true;
    }

    void notePacket(int64_t pts, int64_t duration)
    {
        int64_t end = 0;
        if (pts == AV_NOPTS_VALUE || pts > INT64_MAX - std::max<int64_t>(duration, 0) ||
            !positionOf(pts + std::max<int64_t>(duration, 0), &end))
            return;
        packetEnd = std::max(packetEnd, end);
    }

    /* Silence is skipped over rather than written, all but its last bytes:
     * the file reads zeros there (a hole), so an hour's pause costs neither
     * the time nor the disk of 700 MB of zeros. A stop asked for through
     * the progress procedure ends it within a second of sound. */
    bool silence(int64_t count)
    {
        static const uint8_t zeros[4096] = {};
        const int64_t frameBytes = static_cast<int64_t>(channels) * 2;
        count = std::min(count, limit - written);
        if (count <= 0)
            return true;
        const int64_t second = std::max<int64_t>(rate, 1);
        int64_t done = 0;
        while (done < count) {
            done += std::min(count - done, second);
            if (done < count && !goOn(static_cast<double>(written + done) / second / total))
                break;
        }
        const int64_t bytes = done * frameBytes;
        const int64_t tail = std::min<int64_t>(bytes, sizeof(zeros));
        if (bytes > tail && fseeko(out, static_cast<off_t>(bytes - tail), SEEK_CUR) != 0)
            return false;
        if (fwrite(zeros, 1, static_cast<size_t>(tail), out) != static_cast<size_t>(tail))
            return false;
        written += done;
        return true;
    }

    /* count sample frames at data (null: silence) for the frame at pts. */
    bool place(int64_t pts, const uint8_t* data, int64_t count)
    {
        int64_t skip = 0, position = 0;
        if (pts != AV_NOPTS_VALUE && positionOf(pts, &position)) {
            const int64_t tolerance = std::max<int64_t>(count / 2, rate / 500);
            const int64_t gap = position - written;
            if (written == 0 ? gap > 0 : gap > tolerance) {
                /* A jump in the time stamps (a paused recording, a broken
                 * capture) is kept, but a long one is told: the lead before
                 * a late sound is not a gap. */
                if (written > 0 && gap > static_cast<int64_t>(QT_SILENCE_TOLD * rate))
                    toldList.emplace_back(written, std::min(gap, limit - written));
                if (!silence(gap))
                    return false;
            } else if (written == 0 ? gap < 0 : gap < -tolerance) {
                skip = std::min(-gap, count);
            }
        }
        count -= skip;
        count = std::min(count, limit - written);
        if (count <= 0)
            return true;
        const size_t bytes = static_cast<size_t>(count) * channels * 2;
        if (data) {
            if (fwrite(data + skip * channels * 2, 1, bytes, out) != bytes)
                return false;
            written += count;
            return true;
        }
        return silence(count);
    }

    bool finish()
    {
        const int64_t tolerance = rate / 500;
        if (packetEnd != INT64_MIN && packetEnd - written > tolerance)
            return silence(packetEnd - written);
        return true;
    }
};

} // namespace

int32_t QT_Initialize(void)
{
    AV_RouteLibraryLog();
    return 0;
}

int32_t QT_OpenMovie(const char* name, QT_Movie* out)
{
    if (!out)
        return QT_ERR_INVALID_MOVIE;
    *out = nullptr;
    FILE* probe = name ? fopen(name, "rb") : nullptr;
    if (!probe)
        return QT_ERR_FILE_NOT_FOUND;
    fclose(probe);
    QT_MovieObject* m = new (std::nothrow) QT_MovieObject();
    if (!m)
        return QT_ERR_MEMORY;
    m->name = name;
    if (!openInput(name, &m->format)) {
        delete m;
        return QT_ERR_INVALID_MOVIE;
    }
    /* The track of each kind a player plays: the enabled one, of those
     * that can be played. A track in a coding nobody decodes, or of
     * pictures too small to code, would give nothing: a player goes on to
     * the next one. */
    m->video = AV_ChooseStream(m->format, true);
    m->audio = AV_ChooseStream(m->format, false);
    const int main = m->video >= 0 ? m->video : m->audio;
    if (main < 0) {
        delete m;
        return QT_ERR_INVALID_MOVIE;
    }
    m->picturesAsStored = editsHideEverySample(m->format, m->video);
    m->soundAsStored = editsHideEverySample(m->format, m->audio);
    if ((m->picturesAsStored || m->soundAsStored) && !openInput(name, &m->asStored, true)) {
        delete m;
        return QT_ERR_INVALID_MOVIE;
    }
    for (int visual = 0; visual < 2; ++visual) {
        m->takenTrack[visual] = AV_DescribeStream(m->format, visual ? m->video : m->audio);
        m->takenProgram[visual] = AV_ProgramOfStream(m->format, visual ? m->video : m->audio);
    }
    m->leftAside = AV_StreamsLeftAside(m->format, m->video, m->audio);
    AVFormatContext* mainSource = main == m->video ? pictureSource(m) : soundSource(m);
    const AVStream* st = mainSource->streams[main];
    m->timeScale = st->time_base.num > 0 ? st->time_base.den / st->time_base.num : 1;
    if (m->timeScale <= 0)
        m->timeScale = 1;
    if (st->duration > 0 && st->duration != AV_NOPTS_VALUE)
        m->duration = av_rescale_q(st->duration, st->time_base, AVRational{1, static_cast<int>(m->timeScale)});
    else if (mainSource->duration > 0)
        m->duration = av_rescale(mainSource->duration, m->timeScale, AV_TIME_BASE);
    if (m->video >= 0) {
        m->codec = codecCode(m->format->streams[m->video]->codecpar);
        m->display = AV_GetStreamDisplay(m->format->streams[m->video]);
        char warning[256];
        if (UT_DisplayTurnWarning(&m->display.turn, warning, sizeof warning))
            m->displayWarning = warning;
        if (!scanTimes(m)) {
            delete m;
            return QT_ERR_INVALID_MOVIE;
        }
    }
    *out = m;
    return 0;
}

void QT_DisposeMovie(QT_Movie movie)
{
    delete movie;
}

int64_t QT_GetTimeScale(QT_Movie m)
{
    return m ? m->timeScale : 0;
}

int64_t QT_GetDuration(QT_Movie m)
{
    return m ? m->duration : 0;
}

int32_t QT_DurationEstimated(QT_Movie m)
{
    return m && m->format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE ? 1 : 0;
}

int32_t QT_HasVisualTrack(QT_Movie m)
{
    return m && m->video >= 0;
}

int32_t QT_HasSoundTrack(QT_Movie m)
{
    return m && m->audio >= 0;
}

uint32_t QT_GetVisualCodec(QT_Movie m)
{
    return m ? m->codec : 0;
}

void QT_GetMovieBox(QT_Movie m, int32_t* width, int32_t* height)
{
    const AVCodecParameters* p = m && m->video >= 0 ? m->format->streams[m->video]->codecpar : nullptr;
    const bool across = p && (m->display.quarterTurns & 1);
    if (width)
        *width = p ? (across ? p->height : p->width) : 0;
    if (height)
        *height = p ? (across ? p->width : p->height) : 0;
}

void QT_GetPixelAspect(QT_Movie m, int32_t* num, int32_t* den)
{
    int32_t n = 1, d = 1;
    if (m && m->video >= 0) {
        n = m->display.aspectNum;
        d = m->display.aspectDen;
        UT_TurnPixelAspect(m->display.quarterTurns, &n, &d);
    }
    if (num)
        *num = n;
    if (den)
        *den = d;
}

const char* QT_GetDisplayWarning(QT_Movie m)
{
    return m && !m->displayWarning.empty() ? m->displayWarning.c_str() : nullptr;
}

const char* QT_DescribeTrack(QT_Movie m, int32_t visual)
{
    return m && !m->takenTrack[visual ? 1 : 0].empty() ? m->takenTrack[visual ? 1 : 0].c_str() : nullptr;
}

const char* QT_GetTrackProgram(QT_Movie m, int32_t visual)
{
    return m && !m->takenProgram[visual ? 1 : 0].empty() ? m->takenProgram[visual ? 1 : 0].c_str() : nullptr;
}

const char* QT_GetTracksLeftAside(QT_Movie m)
{
    return m && !m->leftAside.empty() ? m->leftAside.c_str() : nullptr;
}

int32_t QT_NextVisualTime(QT_Movie m, int64_t time, int32_t edgeAllowed, int64_t* next)
{
    if (!m || !next)
        return QT_ERR_NO_TRACK;
    auto it = edgeAllowed ? std::lower_bound(m->times.begin(), m->times.end(), time)
                          : std::upper_bound(m->times.begin(), m->times.end(), time);
    if (it == m->times.end())
        return QT_ERR_NO_TRACK;
    *next = *it;
    return 0;
}

int64_t QT_VisualDuration(QT_Movie m, int64_t time)
{
    if (!m)
        return 0;
    const auto it = std::lower_bound(m->times.begin(), m->times.end(), time);
    if (it == m->times.end() || *it != time)
        return 0;
    return m->durations[static_cast<size_t>(it - m->times.begin())];
}

int64_t QT_VisualTimeCount(QT_Movie m)
{
    return m ? static_cast<int64_t>(m->times.size()) : 0;
}

double QT_GetVisualStart(QT_Movie m)
{
    if (!m || m->video < 0 || m->times.empty())
        return 0;
    const double start = static_cast<double>(m->times.front()) * av_q2d(pictureSource(m)->streams[m->video]->time_base);
    return std::max(0.0, start - movieStart(m));
}

int32_t QT_DrawAt(QT_Movie m, int64_t time, uint8_t* dst, int64_t rowBytes)
{
    if (!m || m->video < 0 || !dst)
        return QT_ERR_NO_TRACK;
    int64_t target = 0;
    if (QT_NextVisualTime(m, time, 1, &target) != 0)
        return QT_ERR_NO_TRACK;
    if (!m->decoder && !openVideoDecoder(m))
        return QT_ERR_DECODE;
    if (m->lastPts == INT64_MIN || target <= m->lastPts || m->atEnd) {
        if (av_seek_frame(pictureSource(m), m->video, target, AVSEEK_FLAG_BACKWARD) < 0 &&
            av_seek_frame(pictureSource(m), m->video, 0, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) < 0)
            return QT_ERR_DECODE;
        avcodec_flush_buffers(m->decoder);
        m->atEnd = false;
        m->lastPts = INT64_MIN;
    }
    for (;;) {
        const int got = avcodec_receive_frame(m->decoder, m->picture);
        if (got == 0) {
            const int64_t pts = m->picture->best_effort_timestamp;
            if (pts != AV_NOPTS_VALUE && pts >= target) {
                const AVFrame* shown = m->picture;
                if (m->display.quarterTurns != 0) {
                    if (!m->upright)
                        m->upright = av_frame_alloc();
                    shown = m->upright && AV_TurnPicture(m->picture, m->display.quarterTurns, m->upright, &m->turner)
                                ? m->upright
                                : nullptr;
                }
                const bool ok = shown && AV_PictureToBgr(shown, dst, rowBytes, false, &m->scaler);
                av_frame_unref(m->picture);
                m->lastPts = pts;
                return ok ? 0 : QT_ERR_DECODE;
            }
            av_frame_unref(m->picture);
            continue;
        }
        if (got == AVERROR_EOF) {
            m->atEnd = true;
            return QT_ERR_DECODE;
        }
        if (got != AVERROR(EAGAIN))
            return QT_ERR_DECODE;
        int read;
        while ((read = av_read_frame(pictureSource(m), m->packet)) >= 0 && m->packet->stream_index != m->video)
            av_packet_unref(m->packet);
        if (read < 0) {
            avcodec_send_packet(m->decoder, nullptr);
            continue;
        }
        avcodec_send_packet(m->decoder, m->packet);
        av_packet_unref(m->packet);
    }
}

int32_t QT_ExportSound(QT_Movie m, const char* wavName, int32_t infoOnly, QT_ProgressProc progress, void* user)
{
    if (!m || !wavName)
        return QT_ERR_INVALID_MOVIE;
    if (m->audio < 0)
        return QT_ERR_NO_TRACK;
    m->damagedSoundFrames = 0;
    m->exportWriteError = 0;
    /* Why the WAV file could not be written, asked at once: errno of the
     * call that failed (a file-size limit, a full disk). */
    const auto writeFailed = [m]() {
        m->exportWriteError = errno != 0 ? errno : EIO;
        return QT_ERR_WRITE;
    };
    AVFormatContext* format = nullptr;
    if (!openInput(m->name.c_str(), &format, m->soundAsStored))
        return QT_ERR_INVALID_MOVIE;
    const AVStream* st = format->streams[m->audio];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    AVCodecContext* dec = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwrContext* swr = nullptr;
    FILE* out = nullptr;
    int32_t result = 0;
    const double durationSeconds = m->timeScale > 0 ? static_cast<double>(m->duration) / m->timeScale : 0;
    int channels = 0, rate = 0;
    std::vector<uint8_t> buffer;
    SoundLine line;
    bool unstamped = false;

    if (!dec || !pkt || !frame || avcodec_parameters_to_context(dec, st->codecpar) < 0 ||
        avcodec_open2(dec, codec, nullptr) < 0) {
        result = QT_ERR_DECODE;
        goto finish;
    }
    channels = dec->ch_layout.nb_channels;
    rate = dec->sample_rate;
    /* The export keeps the decoder's channel order: a native layout is
     * that mask's order; any other order names no speakers. */
    m->soundLayout = dec->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? dec->ch_layout.u.mask : 0;
    if (channels <= 0 || rate <= 0) {
        result = QT_ERR_DECODE;
        goto finish;
    }
    out = fopen(wavName, "wb");
    if (!out) {
        result = writeFailed();
        goto finish;
    }
    {
        uint8_t header[44];
        wavHeader(header, channels, rate, 0);
        if (fwrite(header, 1, 44, out) != 44) {
            result = writeFailed();
            goto finish;
        }
    }
    line.out = out;
    line.channels = channels;
    line.rate = rate;
    line.limit = infoOnly ? rate : INT64_MAX;
    if (!infoOnly && durationSeconds > 0) {
        line.progress = progress;
        line.user = user;
        line.total = durationSeconds;
    }
    /* The sound's time line is the movie's, as the pictures' is: a sound
     * that starts later than the movie keeps its distance from the start
     * and from the pictures. */
    line.origin = movieStart(m);
    line.timeBase = av_q2d(st->time_base);
    {
        /* An AVI sound whose header contradicts its format has no usable
         * times: its frames follow one another from the start. */
        AV_AviAudioTiming avi;
        if (AV_GetAviAudioTiming(format, m->audio, m->name.c_str(), &avi) && avi.headerBroken)
            unstamped = true;
    }
    {
        bool flushing = false;
        int failures = 0; /* decoder errors in a row, without a packet between */
        /* AMR goes to the decoder a frame at a time: SID and NO_DATA frames
         * (the pauses of discontinuous transmission) are silence by design,
         * which the decoder refuses, and a sample of several frames would
         * lose the speech after one of them. */
        const AVCodecID codecId = st->codecpar->codec_id;
        const bool amr = codecId == AV_CODEC_ID_AMR_NB || codecId == AV_CODEC_ID_AMR_WB;
        const bool wideband = codecId == AV_CODEC_ID_AMR_WB;
        const int amrRate = wideband ? 16000 : 8000;
        const int64_t amrFrameSamples = av_rescale(wideband ? 320 : 160, rate, amrRate);
        const int64_t amrFrameTicks = av_rescale_q(wideband ? 320 : 160, AVRational{1, amrRate}, st->time_base);
        AVPacket* held = amr ? av_packet_alloc() : nullptr; /* the AMR sample being taken apart */
        AVPacket* piece = amr ? av_packet_alloc() : nullptr;
        size_t heldAt = 0;
        int64_t heldFrames = 0;
        if (amr && (!held || !piece))
            result = QT_ERR_MEMORY;
        while (!line.full() && result == 0) {
            int got = avcodec_receive_frame(dec, frame);
            if (got == AVERROR(EAGAIN)) {
                if (flushing)
                    break;
                UT_AMRFrame amrFrame;
                if (amr && UT_NextAMRFrame(held->data, static_cast<size_t>(held->size), wideband, &heldAt, &amrFrame)) {
                    const int64_t pts = unstamped || held->pts == AV_NOPTS_VALUE
                                            ? AV_NOPTS_VALUE
                                            : held->pts + heldFrames * amrFrameTicks;
                    ++heldFrames;
                    if (amrFrame.comfort) {
                        if (!line.place(pts, nullptr, amrFrameSamples))
                            result = writeFailed();
                        continue;
                    }
                    if (av_new_packet(piece, static_cast<int>(amrFrame.size)) < 0) {
                        result = QT_ERR_MEMORY;
                        continue;
                    }
                    memcpy(piece->data, held->data + amrFrame.offset, amrFrame.size);
                    piece->pts = piece->dts = pts;
                    piece->duration = amrFrameTicks;
                    const int sent = avcodec_send_packet(dec, piece);
                    if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_EOF)
                        m->damagedSoundFrames++;
                    av_packet_unref(piece);
                    continue;
                }
                int read;
                while ((read = av_read_frame(format, pkt)) >= 0 && pkt->stream_index != m->audio)
                    av_packet_unref(pkt);
                if (read < 0) {
                    flushing = true;
                    avcodec_send_packet(dec, nullptr);
                } else {
                    if (!unstamped)
                        line.notePacket(pkt->pts, pkt->duration);
                    if (amr) {
                        av_packet_unref(held);
                        av_packet_move_ref(held, pkt);
                        heldAt = 0;
                        heldFrames = 0;
                        failures = 0;
                        continue;
                    }
                    const int sent = avcodec_send_packet(dec, pkt);
                    if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_EOF)
                        m->damagedSoundFrames++;
                    failures = 0;
                    av_packet_unref(pkt);
                }
                continue;
            }
            if (got == AVERROR_EOF)
                break;
            if (got < 0) {
                /* A frame the decoder could not decode: its time stays
                 * empty and becomes silence when the next frame or the
                 * packets' end place the sound after it. */
                m->damagedSoundFrames++;
                if (++failures > 64)
                    break;
                continue;
            }
            const int64_t pts = unstamped                      ? AV_NOPTS_VALUE
                                : frame->pts != AV_NOPTS_VALUE ? frame->pts
                                                               : frame->best_effort_timestamp;
            if (frame->ch_layout.nb_channels != channels || frame->sample_rate != rate || frame->nb_samples <= 0) {
                /* A damaged frame that decoded to another layout or rate:
                 * silence for its duration. */
                m->damagedSoundFrames++;
                const int64_t length =
                    frame->sample_rate > 0 ? av_rescale(frame->nb_samples, rate, frame->sample_rate) : 0;
                if (length > 0 && !line.place(pts, nullptr, length))
                    result = writeFailed();
                av_frame_unref(frame);
                continue;
            }
            if (!swr) {
                AVChannelLayout layout;
                av_channel_layout_copy(&layout, &frame->ch_layout);
                if (layout.order == AV_CHANNEL_ORDER_UNSPEC)
                    av_channel_layout_default(&layout, channels);
                if (swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_S16, rate, &layout,
                                        static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0,
                                        nullptr) < 0 ||
                    swr_init(swr) < 0) {
                    av_channel_layout_uninit(&layout);
                    result = QT_ERR_DECODE;
                    break;
                }
                av_channel_layout_uninit(&layout);
            }
            const int capacity = swr_get_out_samples(swr, frame->nb_samples);
            buffer.resize(static_cast<size_t>(capacity > 0 ? capacity : 0) * channels * 2 + 64);
            uint8_t* outPlanes[1] = {buffer.data()};
            const int n = swr_convert(swr, outPlanes, capacity, const_cast<const uint8_t**>(frame->extended_data),
                                      frame->nb_samples);
            if (n > 0 && !line.place(pts, buffer.data(), n))
                result = writeFailed();
            if (progress && !infoOnly && durationSeconds > 0)
                line.goOn(static_cast<double>(line.written) / rate / durationSeconds);
            av_frame_unref(frame);
        }
        /* Damaged frames at the very end: the sound still lasts as long as
         * its packets say. */
        if (result == 0 && !infoOnly && !line.cancelled && !line.finish())
            result = writeFailed();
        if (result == 0 && line.cancelled)
            result = QT_ERR_CANCELLED;
        av_packet_free(&held);
        av_packet_free(&piece);
    }
    if (!infoOnly) {
        m->toldGapList.clear();
        for (const auto& g : line.toldList)
            m->toldGapList.emplace_back(static_cast<double>(g.first) / rate, static_cast<double>(g.second) / rate);
    }
    if (result == 0) {
        uint8_t header[44];
        const uint64_t bytes = static_cast<uint64_t>(line.written) * channels * 2;
        wavHeader(header, channels, rate, bytes > 0xFFFFFFD0u ? 0xFFFFFFD0u : static_cast<uint32_t>(bytes));
        if (fseek(out, 0, SEEK_SET) != 0 || fwrite(header, 1, 44, out) != 44)
            result = writeFailed();
    }
finish:
    if (out && fclose(out) != 0 && result == 0)
        result = writeFailed();
    swr_free(&swr);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&format);
    return result;
}

uint64_t QT_GetSoundChannelLayout(QT_Movie m)
{
    return m ? m->soundLayout : 0;
}

int64_t QT_GetDamagedSoundFrames(QT_Movie m)
{
    return m ? m->damagedSoundFrames : 0;
}

int QT_GetExportWriteError(QT_Movie m)
{
    return m ? m->exportWriteError : 0;
}

double QT_GetSoundEnd(QT_Movie m)
{
    if (!m || m->audio < 0)
        return -1;
    AV_AviAudioTiming avi;
    if (AV_GetAviAudioTiming(m->format, m->audio, m->name.c_str(), &avi))
        return avi.end >= 0 ? std::max(0.0, avi.end - movieStart(m)) : -1;
    const AVStream* st = soundSource(m)->streams[m->audio];
    if (st->duration > 0 && st->duration != AV_NOPTS_VALUE) {
        const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        return std::max(0.0, static_cast<double>(start + st->duration) * av_q2d(st->time_base) - movieStart(m));
    }
    /* A Matroska track's "DURATION" tag, "H:MM:SS.fraction". */
    const AVDictionaryEntry* e = av_dict_get(st->metadata, "DURATION", nullptr, 0);
    unsigned hours = 0, minutes = 0;
    double seconds = 0;
    if (e && sscanf(e->value, "%u:%u:%lf", &hours, &minutes, &seconds) == 3 && minutes < 60 && seconds >= 0 &&
        seconds < 60)
        return std::max(0.0, hours * 3600.0 + minutes * 60.0 + seconds - movieStart(m));
    return -1;
}

int64_t QT_GetFilledSilenceWithin(QT_Movie m, double from, double to, double* firstAt, double* seconds)
{
    int64_t count = 0;
    double first = 0, total = 0;
    for (size_t i = 0; m && i < m->toldGapList.size(); ++i) {
        const std::pair<double, double>& g = m->toldGapList[i];
        if (g.first < from || (to >= 0 && g.first + g.second > to))
            continue;
        if (count++ == 0)
            first = g.first;
        total += g.second;
    }
    if (firstAt)
        *firstAt = first;
    if (seconds)
        *seconds = total;
    return count;
}

