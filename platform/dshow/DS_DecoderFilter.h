/* The decoder filter RenderFile puts after each stream of a file source:
 * libavcodec with a decoding thread, fed by the source's demuxing thread. */
#pragma once

#include "AV_Display.h"
#include "DS_DamageCount.h"
#include "DS_FileSource.h"
#include "DS_Graph.h"

#include <deque>
#include <memory>
#include <thread>

extern "C" {
#include <libavutil/channel_layout.h>
}

struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct SwsContext;
struct SwrContext;

namespace ds {

class DS_DecoderFilter : public DS_Filter {
public:
    DS_DecoderFilter(DS_FileSourceFilter* source, int streamIndex, bool video);
    ~DS_DecoderFilter() override;
    bool openCodec();
    /* A picture that begins within this of the segment's start (100 ns:
     * 1 ms) begins at it: the importers hold the position in seconds as
     * floating point. */
    static constexpr REFERENCE_TIME kAtSegmentStart = 10000;

    bool isVideo() const { return m_video; }
    /* Whether its output is connected: a decoder left in the graph with
     * nothing after it plays nothing. */
    bool delivers();
    uint32_t traits() const override;
    HRESULT putDisplay(int code) override;
    std::string displayWarning() const override;
    bool durationEstimated() const override;
    const AVFormatContext* sourceFile(int* stream) const override;
    std::vector<int> sourceContinuations() const override;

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
    void deliverFrame(AVFrame* f);
    /* A picture converted and delivered from start for length (the file's
     * time line). */
    void deliverPicture(DS_Pin* out, AVFrame* f, REFERENCE_TIME start, REFERENCE_TIME length);
    /* The picture held before the segment's start, delivered until next
     * (the next picture's start) while that lies after the segment's start,
     * else dropped; at the stream's end (next < 0) delivered while its own
     * length reaches the segment's start. */
    void settleBefore(DS_Pin* out, REFERENCE_TIME next);
    /* A picture delivered, kept while it may be a still to repeat; own:
     * its length is its own declaration. */
    void keepStill(AVFrame* f, REFERENCE_TIME start, REFERENCE_TIME length, bool own);
    /* The still kept given again at the pictures' rate up to next (the next
     * picture's start; at the stream's end, next < 0, up to its declared
     * end) where it lasts so long; then it is let go. */
    void repeatStill(DS_Pin* out, REFERENCE_TIME next);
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
    /* The file position of the packet of the last sound frame delivered
     * that knew it, -1 before the first. */
    int64_t m_givenPos = -1;
    /* What the decoder found damaged: counted by the decode thread, read
     * by any. */
    DS_DamageCount m_damage;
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
    bool m_beforeOwn = false; /* its length its own (DS_FileSourceFilter::ownPictureDuration) */
    /* The last picture delivered while it may be a still (keepStill), its
     * start and declared length, whether that length is its own, and
     * whether it was the run's first picture. */
    AVFrame* m_still = nullptr;
    REFERENCE_TIME m_stillStart = 0, m_stillLength = 0;
    bool m_stillOwn = false, m_stillFirst = false;
    bool m_anyShown = false;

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
