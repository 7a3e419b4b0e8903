/* The file source filter RenderFile builds: it hands each played stream's
 * packets to its decoder (DS_DecoderFilter.h). */
#pragma once

#include "DS_PacketTimeLine.h"
#include "DS_Graph.h"
#include "DS_SoundFrameStarts.h"

#include <deque>
#include <map>
#include <memory>
#include <thread>

struct AVFormatContext;
struct AVPacket;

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
    /* Where the run's range ends on the time line, or -1 for the file's
     * end. Only the damage told keeps to it: the demuxer reads on, the
     * graph's sinks end the run. */
    void setStop(REFERENCE_TIME stop) { m_stop = stop; }
    REFERENCE_TIME position() const { return m_position; }
    /* A decoder's queue went below its bound. */
    void wake();
    /* The time of one picture of a video stream (100 ns units) at FFmpeg's
     * average rate, or at the pictures' own rate where their times jump
     * within what it averaged over (probePictureRates); 0 when unknown. */
    REFERENCE_TIME pictureDuration(int streamIndex) const;
    /* Whether a Matroska stream's pictures are given as stills (fewer than
     * a few a second: a slide show): at a rate of a fast job's, each
     * repeated until the next (pictureDuration is then that rate's). */
    bool givenAsStills(int streamIndex) const;
    /* A picture declared to last longer than this (seconds) is a recording
     * paused and resumed, not a still to give again every step. */
    static constexpr double kLongestStill = 3600.0;
    /* Whether a Matroska picture's duration (in its stream's time base) is
     * its own, declared by its block to last well beyond the track's
     * default; always false for other files, whose stills are not
     * repeated. */
    bool ownPictureDuration(int streamIndex, int64_t duration) const;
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
    /* Whether a seam of the time line (where recordings join or the file
     * holds nothing) lies between the file positions from and to. */
    bool seamBetween(int64_t from, int64_t to) const;

private:
    /* Reads the first packets of the file (kept for the demuxer) and
     * notes the rate of each video stream whose pictures' times jump
     * there. */
    void probePictureRates();
    /* Of the pictures probed, by stream: their times and declared
     * durations. Notes the Matroska streams given as stills. */
    void findStills(const std::vector<std::vector<std::pair<int64_t, int64_t>>>& probed);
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
    std::vector<bool> m_stills;                      /* by stream index: givenAsStills */
    std::vector<int64_t> m_usualDurations;           /* by stream index: the probed pictures' median duration */
    std::deque<AVPacket*> m_probed; /* read ahead (probePictureRates, a seek's landing), demuxed first; the demuxer's own */
    DS_PacketTimeLine m_times;      /* between libavformat and the demuxer thread */
    DS_SoundFrameStarts m_frameStarts; /* ahead of m_times: each sound frame's time as its PES' times say */
    /* What libavformat reads of a transport or program stream in which
     * something repeats or a stream moved to another PID: the file with
     * the repeats left out and the moved streams where they began; null
     * for other files. */
    std::unique_ptr<DS_MpegFileView> m_view;
    /* Where a transport or program stream's bytes were damaged, and the
     * file positions of the packets a run handed to decoders up to its
     * stop (the last INT64_MAX once it read to the end). */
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
    REFERENCE_TIME m_stop = -1;
    bool m_played = false;
    std::mutex m_waitLock;
    std::condition_variable m_waitCond;
};

} // namespace ds
