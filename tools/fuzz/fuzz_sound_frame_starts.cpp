/* Sound frames put back in the PES they begin in: the bytes are scanned as
 * a transport or program stream, opened by libavformat as the file source
 * opens them, and libavformat's sound packets placed by the scan's PES of
 * their streams, from the start and again after a seek to the middle. */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include "DS_MpegScan.h"
#include "DS_SoundFrameStarts.h"
#include "FZ_Scratch.h"

namespace {

/* As the file source bounds FFmpeg's allocations. */
constexpr size_t kMaxAllocation = 256u << 20;
/* Packets placed in each pass: the input is small, this bounds a run. */
constexpr int kMaxPackets = 20000;

void placeAll(AVFormatContext* ctx, ds::DS_SoundFrameStarts* starts)
{
    AVPacket* pkt = av_packet_alloc();
    for (int n = 0; pkt && n < kMaxPackets && av_read_frame(ctx, pkt) >= 0; ++n) {
        starts->place(pkt);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
}

/* The sound streams as the file source describes them to the scan's PES:
 * one frame's length where the codec gives it. */
std::vector<ds::DS_PacketTimeLine::Stream> streamsOf(const AVFormatContext* ctx)
{
    std::vector<ds::DS_PacketTimeLine::Stream> streams(ctx->nb_streams);
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* st = ctx->streams[i];
        AVCodecParameters* cp = st->codecpar;
        if (cp->codec_type != AVMEDIA_TYPE_AUDIO && cp->codec_type != AVMEDIA_TYPE_VIDEO)
            continue;
        ds::DS_PacketTimeLine::Stream& s = streams[i];
        s.key = st->id;
        s.video = cp->codec_type == AVMEDIA_TYPE_VIDEO;
        const int samples = s.video ? 0 : av_get_audio_frame_duration2(cp, 0);
        if (samples > 0 && cp->sample_rate > 0 && cp->bit_rate > 0) {
            s.frameTicks = 90000.0 * samples / cp->sample_rate;
            s.frameBytes = static_cast<double>(cp->bit_rate) * samples / (8.0 * cp->sample_rate);
        }
    }
    return streams;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t at = 0;
    const ds::DS_MpegScan scan = ds::DS_ScanMpeg([&](uint8_t* buffer, size_t wanted) -> size_t {
        const size_t piece = std::min(wanted, size - at);
        if (piece > 0)
            memcpy(buffer, data + at, piece);
        at += piece;
        return piece;
    });
    if (scan.kind == ds::DS_MpegScan::None)
        return 0;
    const std::string path = FZ_WriteScratchFile("movie", data, size);
    if (path.empty())
        return 0;
    av_max_alloc(kMaxAllocation);
    av_log_set_level(AV_LOG_QUIET);
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) == 0) {
        if (avformat_find_stream_info(ctx, nullptr) >= 0) {
            ds::DS_SoundFrameStarts starts;
            starts.learn(scan, streamsOf(ctx));
            placeAll(ctx, &starts);
            starts.reset();
            const int64_t middle = static_cast<int64_t>(size / 2);
            if (avformat_seek_file(ctx, -1, INT64_MIN, middle, INT64_MAX, AVSEEK_FLAG_BYTE) >= 0)
                placeAll(ctx, &starts);
        }
        avformat_close_input(&ctx);
    }
    FZ_RemoveScratchFile(path);
    return 0;
}
