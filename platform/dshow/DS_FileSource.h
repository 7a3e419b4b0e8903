/* The file source and decoder filters RenderFile builds. */
#pragma once

#include "AV_Display.h"
#include "DS_PacketTimeLine.h"
#include "DS_Graph.h"
#include "DS_SoundFrameStarts.h"

#include <deque>
#include <map>
#include <memory>
#include <thread>

extern "C" {
#include <libavutil/channel_layout.h>
}

struct AVFormatContext;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct SwsContext;
struct SwrContext;

namespace ds {

class DS_DecoderFilter;

class DS_FileSourceFilter : public DS_Filter {
public:
    explicit DS_FileSourceFilter(const std::string& name);
    ~DS_FileSourceFilter() override;
    /* S_OK or a failure when libavformat cannot read the file. */
    HRESULT open(const char* path);
    bool durationEstimated() const override;
    DS_TimeRepairs timeRepairs() const override;
    AVFormatContext* context() { return m_ctx; }
    /* The streams the file declared when it was opened, the first of the
     * context's; the demuxer may add others while reading (a PID no table
     * announced), which are not played. */
    unsigned streamCount() const { return m_declaredStreams; }
    /* The stream whose packets those of stream i go on (a transport
     * stream's stream that a new version of its program's map moved to
     * another PID, of the same stream type), else i: such a stream is
     * played as the one it continues, never on its own. */
    int continued(int i) const;
    /* The streams that go on stream i (continued), with i first. */
    std::vector<int> continuations(int i) const;
    /* The output pin of a stream (created on demand, no reference); null
     * for a stream the file did not declare. */
    DS_Pin* streamPin(int streamIndex);
    /* The compressed type a stream pin offers: MEDIATYPE_Stream, with
     * FORMAT_MPEG2Video for MPEG-2 video (no format block). */
    AM_MEDIA_TYPE streamType(int streamIndex) const;

    HRESULT Run(REFERENCE_TIME start) override;
    HRESULT Stop() override;
    HRESULT GetDuration(REFERENCE_TIME* d) override;
    /* Where stream i ends on the file's time line, 100 ns: its own length
     * as the file declares it (a sound shorter than the pictures ends
     * before them), else the file's; E_NOTIMPL when neither is known. */
    HRESULT GetStreamDuration(int streamIndex, REFERENCE_TIME* d);
    /* The stream whose pin feeds the filter, through decoders and the
     * filters between, or -1. */
    int streamFeeding(DS_Filter* filter);
    /* A sound whose container times cannot be used (an AVI stream header
     * that contradicts its format): it is timed by its samples. */
    bool timedBySamples(int streamIndex) const;
    uint32_t capabilities() const;
    void setPosition(REFERENCE_TIME p) { m_position = p; }
    REFERENCE_TIME position() const { return m_position; }
    /* A decoder's queue went below its bound. */
    void wake();
    /* The time of one picture of a video stream (100 ns units) at FFmpeg's
     * average rate, or at the pictures' own rate where their times jump
     * within what it averaged over (probePictureRates); 0 when unknown. */
    REFERENCE_TIME pictureDuration(int streamIndex) const;
    /* The time stamp, in the file's own terms, that the samples' times
     * count from. */
    REFERENCE_TIME zero() const { return m_zero; }
    /* Where stream i ends on the file's time line when the scan found its
     * packets lost, in error or cut after the file position `after` (away
     * from the seams where recordings join or the file holds nothing),
     * within what the run read; -1 when it found none there or the
     * stream's times are not judged from the file's bytes. */
    REFERENCE_TIME damagedEnd(int streamIndex, int64_t after) const;
    /* Whether stream i's times are judged from the file's bytes (a
     * transport or program stream's). */
    bool timesJudged(int streamIndex) const { return m_times.judged(streamIndex); }
    /* Whether the file's bytes break between the file positions from and
     * to: a seam of the time line (where recordings join or the file holds
     * nothing) or where the scan found packets lost, in error or cut. */
    bool brokenBetween(int64_t from, int64_t to) const;

private:
    /* Reads the first packets of the file (kept for the demuxer) and
     * notes the rate of each video stream whose pictures' times jump
     * there. */
    void probePictureRates();
    /* Where libavformat's look at the file's start left a transport
     * stream's stream without what its decoder is set up with (a picture
     * size, a sound's rate and channels), reads them where the tables
     * that announce it begin (DS_MpegScan::announced). */
    void findLateParameters(const char* path, const DS_MpegScan& scan);
    /* Judges the times of a transport or program stream (m_times) from
     * what its bytes say. */
    void judgeTimes(const DS_MpegScan& scan);
    /* Where the file's time line begins (m_zero). */
    void findZero();
    void freeProbed();
    /* The next packet of the file in order, its time put back on its
     * stream's line where it was damaged; false at the end. */
    bool readPacket(AVPacket* pkt);
    /* Forgets what the time line held (after a seek). */
    void resetTimeLine();
    /* The scan's damage less what lies at the seams of the time line
     * (told by the words of the join or hole), in file order. */
    std::vector<DS_MpegDamage> streamDamage() const;
    /* Seeks to m_position so that every stream played begins at or before
     * it, the packets read to judge that kept in m_probed. */
    void seekToPosition();
    /* Seeks to target on the file's time line, or to its start at 0. */
    void seekTo(REFERENCE_TIME target);
    /* Reads from where a seek `back` before m_position landed until every
     * stream played shows where it begins: true when each begins at or
     * before m_position or has nothing there. The packets read go to *read
     * in order, less a video stream's pictures before its first key
     * picture. */
    bool landsInTime(REFERENCE_TIME back, std::deque<AVPacket*>* read);
    /* A time stamp of stream i on the file's time line, 100 ns. */
    REFERENCE_TIME onTimeLine(int64_t ts, int streamIndex) const;
    void demuxLoop();
    /* The decoder a stream feeds, through any in-place filters between;
     * null when there is none or its output goes nowhere (a stream left
     * aside), whose packets are dropped as they are read. */
    DS_DecoderFilter* decoderOf(int streamIndex);
    /* The first input pin a stream feeds when it is not a decoder's (an
     * in-place filter's), with a reference; else null. */
    DS_Pin* tapOf(int streamIndex);

    /* The declared ends and timing of the streams, once opened. */
    void readStreamTiming(const char* path);

    AVFormatContext* m_ctx = nullptr;
    unsigned m_declaredStreams = 0;
    std::vector<DS_Pin*> m_streamPins; /* by stream index; null when unused */
    std::vector<REFERENCE_TIME> m_jumpFreeDurations; /* by stream index; 0 where FFmpeg's average stands */
    std::deque<AVPacket*> m_probed; /* read ahead (probePictureRates, a seek's landing), demuxed first; the demuxer's own */
    DS_PacketTimeLine m_times;      /* between libavformat and the demuxer thread */
    DS_SoundFrameStarts m_frameStarts; /* ahead of m_times: each sound frame's time as its PES' times say */
    /* What libavformat reads of a transport or program stream in which
     * something repeats or a stream moved to another PID: the file with
     * the repeats left out and the moved streams where they began; null
     * for other files. */
    std::unique_ptr<DS_MpegFileView> m_view;
    /* Where a transport or program stream's bytes were damaged, and the
     * file positions of the packets a run handed to decoders (the last
     * INT64_MAX once it read to the end). */
    std::vector<DS_MpegDamage> m_damage;
    std::atomic<int64_t> m_runFrom{0}, m_runTo{-1};
    std::map<int, int> m_movedPids; /* DS_MpegScan::follows: PID -> the PID its stream began on */
    std::vector<REFERENCE_TIME> m_streamEnds; /* by stream index; -1 when the file does not say */
    /* By stream index: its end is where its last packet ends (its judged
     * line's, its muxer's tag, its chunks, or read), not a header's claim. */
    std::vector<bool> m_endHeld;
    std::vector<bool> m_bySamples;            /* by stream index */
    REFERENCE_TIME m_duration = -1;           /* the file's, when its streams' ends replace the header's */
    REFERENCE_TIME m_zero = 0;                /* the file's time stamp of time 0: its earliest stream start */
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    REFERENCE_TIME m_position = 0;
    bool m_played = false;
    std::mutex m_waitLock;
    std::condition_variable m_waitCond;
};

class DS_DecoderFilter : public DS_Filter {
public:
    DS_DecoderFilter(DS_FileSourceFilter* source, int streamIndex, bool video);
    ~DS_DecoderFilter() override;
    bool openCodec();
    bool isVideo() const { return m_video; }
    /* Whether its output is connected: a decoder left in the graph with
     * nothing after it plays nothing. */
    bool delivers();
    uint32_t traits() const override;
    HRESULT putDisplay(int code) override;
    std::string displayWarning() const override;
    bool durationEstimated() const override;
    const AVFormatContext* sourceFile(int* stream) const override
    {
        *stream = m_stream;
        return m_source ? m_source->context() : nullptr;
    }
    std::vector<int> sourceContinuations() const override
    {
        return m_source ? m_source->continuations(m_stream) : std::vector<int>{m_stream};
    }

    HRESULT Run(REFERENCE_TIME start) override;
    HRESULT Stop() override;
    DS_TimeRepairs timeRepairs() const override;

    /* Demuxer side. push waits are the caller's: full() says when to wait. */
    void push(AVPacket* pkt); /* takes ownership; null marks the end */
    /* The sound has nothing up to `to` (the file's time line): silence goes
     * out up to there, in order with the packets pushed before, and on up to
     * where the sound comes again when it does. */
    void pushSilence(REFERENCE_TIME to);
    bool full();
    bool empty();
    bool done() const { return m_done; }
    void startRun(REFERENCE_TIME position);
    std::vector<AM_MEDIA_TYPE> outputTypes();

private:
    void decodeLoop();
    /* Frees the queued packets and forgets the end of the file. */
    void dropQueued();
    void decode(const AVPacket* pkt, AVFrame* frame); /* null pkt: drains */
    void decodeAmr(const AVPacket* pkt, AVFrame* frame);
    /* Counts what the decoder found damaged (DS_TimeRepairs): a damaged
     * frame or refused packet is held back until the stream decodes
     * cleanly after it, and forgotten where the stream settles again. A
     * frame is known by the file position of its packet (-1 unknown); the
     * pictures are reordered, so one from before a break can come after
     * one from beyond it. Neither a damaged frame of the packets on either
     * side of the last break nor a clean one from up to the break counts. */
    void decodedDamaged(int64_t pos)
    {
        if (!m_settling && !(pos >= 0 && pos >= m_breakFrom && pos <= m_breakTo))
            ++m_heldDamage;
    }
    void decodedCleanly(int64_t pos)
    {
        if (m_settling && pos >= 0 && pos <= m_breakTo)
            return;
        m_settling = false;
        m_decoderDamaged += m_heldDamage;
        m_heldDamage = 0;
    }
    /* The stream begins again (from -1 to -1: the run's start), the file
     * broken between the packets at from and to. */
    void settle(int64_t from, int64_t to)
    {
        m_settling = true;
        m_breakFrom = from;
        m_breakTo = to;
        m_heldDamage = 0;
        m_refusing = false;
    }
    void deliverFrame(AVFrame* f);
    /* A picture converted and delivered from start for length (the file's
     * time line). */
    void deliverPicture(DS_Pin* out, AVFrame* f, REFERENCE_TIME start, REFERENCE_TIME length);
    /* The picture held before the segment's start, delivered until next
     * (the next picture's start) while that lies after the segment's start,
     * else dropped; at the stream's end (next < 0) delivered while its own
     * length reaches the segment's start. */
    void settleBefore(DS_Pin* out, REFERENCE_TIME next);
    /* Silence in the connected format from where the sound got (the
     * segment's start at the latest) up to `to` on the file's time line. */
    void deliverSilence(DS_Pin* out, REFERENCE_TIME to);
    bool convertVideo(AVFrame* f, uint8_t* dst);

    DS_FileSourceFilter* m_source;
    int m_stream;
    bool m_video;
    AVCodecContext* m_codec = nullptr;
    int m_lowres = 0;
    bool m_bySamples = false;  /* sound timed by its samples from the segment's start */
    int64_t m_samplesOut = 0;  /* sample frames delivered since the segment's start */
    /* Where the last sound frame delivered ends (the segment's time line),
     * -1 before the first: the frames after the first of a packet of
     * several blocks carry no time of their own. */
    REFERENCE_TIME m_audioEnd = -1;
    /* Where the last picture decoded ends, -1 before the first: a picture
     * whose packets carried no time (the last of a program stream, drained
     * from the decoder) follows the one before it. */
    REFERENCE_TIME m_videoEnd = -1;
    /* The last picture delivered, its start and end, and the stretch the
     * pictures last jumped over; -1 before the first. */
    REFERENCE_TIME m_shownStart = -1, m_shownEnd = -1, m_gapFrom = -1, m_gapTo = -1;
    /* Where the silence given for a sound that had nothing at the segment's
     * start ends (the file's time line), -1 when none was given or once the
     * sound came: its first frames go on from there, without a gap or an
     * overlap. */
    REFERENCE_TIME m_silenceTo = -1;
    /* The file position of the packet of the last sound frame decoded in
     * this run, -1 before the first. */
    int64_t m_lastFramePos = -1;
    /* The decoder's damage (decodedDamaged): counted, held back, whether
     * the stream is settling (from the run's start or a seam until its
     * first clean frame), the last packet's file position; a new run has
     * the decode thread settle again. */
    std::atomic<int64_t> m_decoderDamaged{0};
    int64_t m_heldDamage = 0;
    bool m_settling = true;
    int64_t m_breakFrom = -1, m_breakTo = -1; /* the packets on either side of the last break */
    int64_t m_lastPos = -1;
    bool m_refusing = false; /* the decoder refused the last packet */
    std::atomic<bool> m_resettle{true};
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_done{false};
    REFERENCE_TIME m_segment = 0;
    /* The last picture decoded before the segment's start (no picture when
     * none), its start and length: the one shown at the start unless the
     * next begins there. A stretch without new pictures (a screen recorder
     * writes none while the picture is still) shows the picture before it. */
    AVFrame* m_before = nullptr;
    REFERENCE_TIME m_beforeStart = 0, m_beforeLength = 0;

    /* A packet, or (no packet) the time up to which the sound has nothing. */
    struct Queued {
        AVPacket* pkt;
        REFERENCE_TIME silenceTo;
    };
    std::mutex m_queueLock; /* guards m_queue, m_queueBytes, m_eof */
    std::mutex m_codecLock; /* guards the decoder context: a seek flushes it while the decode thread runs */
    std::condition_variable m_queueCond;
    std::deque<Queued> m_queue;
    size_t m_queueBytes = 0;
    bool m_eof = false;

    /* How the stream is shown: pictures are turned upright before they are
     * converted, and video types say the pixel shape. */
    AV_Display m_display{};
    AVFrame* m_upright = nullptr;
    SwsContext* m_turner = nullptr;

    /* Connected output. */
    GUID m_outSubtype{};
    int m_outWidth = 0, m_outHeight = 0;
    int m_outBits = 16;
    int m_outChannels = 0, m_outRate = 0; /* the connected sound's; 0 until connected */
    SwsContext* m_sws = nullptr;
    SwrContext* m_swr = nullptr;
    /* The frames m_swr was made for. */
    AVChannelLayout m_swrLayout{};
    int m_swrRate = 0, m_swrFormat = -1;
};

} // namespace ds
