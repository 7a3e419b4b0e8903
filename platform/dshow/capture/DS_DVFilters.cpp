/* The platform's DV splitter (libavformat's DV demuxer over each DIF
 * frame) and DV video decoder (libavcodec's DV decoder; full, half,
 * quarter and DC resolution are its lowres 0 to 3). */
#include "DS_CaptureInternal.h"
#include "DS_Colour.h"

#include <atomic>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace ds {

namespace {

/* 625/50 systems carry 144,000-byte frames, 525/60 systems 120,000. */
bool isPal(uint32_t frameBytes) { return frameBytes >= 144000; }

// The sampling rate for the PCM type the splitter's audio pin offers. The rate is read only from a
// FORMAT_DvInfo block of at least 4 bytes; an input connected with another format type, or with no
// block, gets the 48000 default, as does an unlisted code.
int rateFromDvInfo(const AM_MEDIA_TYPE& mt)
{
    if (mt.formattype != FORMAT_DvInfo || mt.cbFormat < 4 || !mt.pbFormat)
        return 48000;
    uint32_t src = 0;
    // Copied out rather than read through a cast, because the block is a byte array with no
    // promised alignment. On a little-endian machine PC4 is the top byte, so its bits 3..5 land at
    // 27..29: a pack of 0x10000000 shifts down to 2, which is 32000.
    memcpy(&src, mt.pbFormat, 4);
    /* AAUX source pack, PC4 bits 3..5: the sampling frequency. */
    switch ((src >> 27) & 7) {
    case 1: return 44100;
    case 2: return 32000;
    default: return 48000;
    }
}

// Declared ahead because the pins point back to the filter while the filter's constructor creates
// the pins; pin methods that call into the filter are therefore defined after its class body.
class DVSplitter;

class SplitterInput : public DS_InputPin {
public:
    SplitterInput(DVSplitter* f);
    HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) override
    {
        // An interleaved and a video-only connection are both taken, since either carries whole
        // dvsd frames. A null type is refused with S_FALSE like an unsuitable one.
        return mt && (mt->majortype == MEDIATYPE_Interleaved || mt->majortype == MEDIATYPE_Video) &&
                       mt->subtype == MEDIASUBTYPE_dvsd
                   ? S_OK
                   : S_FALSE;
    }
    HRESULT Receive(DS_MediaSample* s) override;
    HRESULT EndOfStream() override;

private:
    DVSplitter* m_s;
};

class SplitterOutput : public DS_OutputPin {
public:
    SplitterOutput(DVSplitter* f, bool video, const char* name);
    std::vector<AM_MEDIA_TYPE> mediaTypes() override;

private:
    DVSplitter* m_s;
    bool m_video;
};

/* An in-memory reader for one DIF frame. */
struct FrameReader {
    // Borrowed from the input sample, not copied, so a reader must not outlive the receive call
    // that built it.
    const uint8_t* data;
    int64_t size;
    int64_t pos = 0;
    static int read(void* opaque, uint8_t* buf, int n)
    {
        FrameReader* r = static_cast<FrameReader*>(opaque);
        // A request past the end is cut short, and only a read with nothing left reports the end.
        // Reading a 120,000-byte frame 4096 bytes at a time gives 29 full reads and a last one of
        // 1216.
        const int64_t left = r->size - r->pos;
        if (left <= 0)
            return AVERROR_EOF;
        const int k = static_cast<int>(std::min<int64_t>(n, left));
        memcpy(buf, r->data + r->pos, static_cast<size_t>(k));
        r->pos += k;
        return k;
    }
    static int64_t seek(void* opaque, int64_t offset, int whence)
    {
        FrameReader* r = static_cast<FrameReader*>(opaque);
        // libavformat asks for the total size through the seek callback; this must answer without
        // moving the position.
        if (whence == AVSEEK_SIZE)
            return r->size;
        // The force flag may be or-ed into whence, so it is stripped before the comparisons below,
        // which would otherwise take a forced SEEK_SET for a seek from the end.
        whence &= ~AVSEEK_FORCE;
        const int64_t p = whence == SEEK_SET ? offset : whence == SEEK_CUR ? r->pos + offset : r->size + offset;
        // Seeking exactly to the end is allowed, and the next read then reports end of file. A
        // refused seek leaves the position as it was.
        if (p < 0 || p > r->size)
            return -1;
        r->pos = p;
        return p;
    }
};

// Takes one DIF frame per input sample. Each frame is opened as a small DV file of its own, so no
// demuxer state passes from one sample to the next; only the frame count does. The video pin
// passes the whole frame on still compressed, the audio pin gets the PCM the demuxer extracts from
// it.
class DVSplitter : public DS_Filter, public IDVSplitter {
public:
    DVSplitter() : DS_Filter("DV Splitter")
    {
        m_in = new SplitterInput(this);
        m_video = new SplitterOutput(this, true, "DVVidOut0");
        m_audio = new SplitterOutput(this, false, "AudOut00");
        addPin(m_in);
        addPin(m_video);
        addPin(m_audio);
    }
    HRESULT QueryInterface(const GUID& iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        // The cast picks the IDVSplitter base, whose address inside the object differs from the
        // filter's. The interface has no reference counting and none is added here, so the pointer
        // is good only while the caller holds the filter.
        if (iid == IID_IDVSplitter) {
            *object = static_cast<IDVSplitter*>(this);
            return S_OK;
        }
        return DS_Filter::QueryInterface(iid, object);
    }
    HRESULT DiscardAlternateVideoFrames(int discard) override
    {
        m_discard = discard != 0;
        return S_OK;
    }
    HRESULT Run(REFERENCE_TIME start) override
    {
        // Only a run from the stopped state restarts the count, so resuming from pause keeps the
        // alternation of kept and dropped frames.
        if (state() == State_Stopped)
            m_frames = 0;
        return DS_Filter::Run(start);
    }
    /* The input connection's type, or false. */
    bool inputType(AM_MEDIA_TYPE* mt) { return m_in->ConnectionMediaType(mt) == S_OK; }

    // Splits one DIF frame on the caller's thread: both outputs have been served by the time it
    // returns. Both carry the input's time stamps, or none if the input had none. A frame the
    // demuxer cannot open is skipped with S_OK, so the stream goes on.
    HRESULT receive(DS_MediaSample* s)
    {
        REFERENCE_TIME start = 0, stop = 0;
        const bool timed = s->GetTime(&start, &stop) == S_OK;
        uint8_t* data = nullptr;
        s->GetPointer(&data);
        FrameReader reader{data, s->GetActualDataLength()};
        const size_t ioSize = 4096;
        uint8_t* ioBuf = static_cast<uint8_t*>(av_malloc(ioSize));
        AVIOContext* io = ioBuf ? avio_alloc_context(ioBuf, ioSize, 0, &reader, &FrameReader::read, nullptr,
                                                     &FrameReader::seek)
                                : nullptr;
        AVFormatContext* ctx = io ? avformat_alloc_context() : nullptr;
        if (!ctx) {
            if (io)
                av_freep(&io->buffer);
            avio_context_free(&io);
            return E_OUTOFMEMORY;
        }
        ctx->pb = io;
        // Marks the I/O context as the caller's, so closing the input does not free it; it is
        // released at the end of this method.
        ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
        // With discarding on, frames 0, 2, 4 keep their picture and 1, 3, 5 lose it. The count
        // also advances while discarding is off, and the sound of a dropped picture is still
        // delivered.
        const bool discard = m_discard && (m_frames & 1);
        ++m_frames;
        // The format is named rather than probed. On failure this call frees the context and nulls
        // the pointer, so the release in the else branch then has nothing to do.
        if (avformat_open_input(&ctx, nullptr, av_find_input_format("dv"), nullptr) == 0) {
            AVPacket* pkt = av_packet_alloc();
            bool audioDone = false;
            while (pkt && av_read_frame(ctx, pkt) == 0) {
                const AVCodecParameters* par = ctx->streams[pkt->stream_index]->codecpar;
                if (par->codec_type == AVMEDIA_TYPE_VIDEO && !discard && m_video->isConnected()) {
                    // The input's own bytes are sent rather than the packet's: the DV decoder
                    // downstream needs the complete DIF frame, and the demuxer's video packet
                    // serves only as the signal that there is one.
                    deliver(m_video, s->GetActualDataLength(), data, timed, start, stop);
                } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && !audioDone && m_audio->isConnected()) {
                    /* The first pair of channels is the camcorder's stereo sound. */
                    audioDone = true;
                    deliver(m_audio, pkt->size, pkt->data, timed, start, stop);
                }
                av_packet_unref(pkt);
            }
            av_packet_free(&pkt);
            avformat_close_input(&ctx);
        } else {
            avformat_free_context(ctx);
        }
        // Freed through the context and not through ioBuf, because libavformat may have replaced
        // the buffer since it was allocated. It must go before the context, which does not free
        // its buffer.
        av_freep(&io->buffer);
        avio_context_free(&io);
        return S_OK;
    }
    HRESULT endOfStream()
    {
        m_video->DeliverEndOfStream();
        m_audio->DeliverEndOfStream();
        return S_OK;
    }

private:
    static void deliver(DS_Pin* pin, long size, const uint8_t* data, bool timed, REFERENCE_TIME start,
                        REFERENCE_TIME stop)
    {
        // The bytes are copied because their source, the input sample or the demuxer's packet, may
        // be reused or freed after this call. The reference made here is dropped after delivery; a
        // receiver that keeps the sample needs its own.
        DS_MediaSample* out = new DS_MediaSample(static_cast<size_t>(size));
        memcpy(out->buffer().data(), data, static_cast<size_t>(size));
        out->SetActualDataLength(size);
        if (timed)
            out->SetTime(start, stop);
        pin->Deliver(out);
        out->Release();
    }

    SplitterInput* m_in;
    SplitterOutput* m_video;
    SplitterOutput* m_audio;
    // Atomic because the application may switch it while the streaming thread reads it in receive;
    // a change takes effect from the next frame.
    std::atomic<bool> m_discard{false};
    int64_t m_frames = 0; /* streaming thread only */
};

SplitterInput::SplitterInput(DVSplitter* f) : DS_InputPin(f, "Input"), m_s(f) {}
HRESULT SplitterInput::Receive(DS_MediaSample* s) { return s ? m_s->receive(s) : E_POINTER; }
HRESULT SplitterInput::EndOfStream() { return m_s->endOfStream(); }

SplitterOutput::SplitterOutput(DVSplitter* f, bool video, const char* name)
    : DS_OutputPin(f, name), m_s(f), m_video(video)
{
}

// The single type this pin offers, derived from the input connection, so the list is empty until
// the input is connected. The type owns its format block, which the receiver of the list has to
// free.
std::vector<AM_MEDIA_TYPE> SplitterOutput::mediaTypes()
{
    std::vector<AM_MEDIA_TYPE> types;
    AM_MEDIA_TYPE in{};
    if (!m_s->inputType(&in))
        return types;
    AM_MEDIA_TYPE t{};
    if (m_video) {
        const bool pal = isPal(in.lSampleSize);
        // The I420 type serves only as a template for a filled-in VIDEOINFOHEADER; subtype, sample
        // size and bitmap fields are then overwritten to describe compressed DV. The frame
        // durations are in 100 ns units: 400000 is 25 frames a second, 333667 is 29.97.
        DS_MakeVideoType(&t, MEDIASUBTYPE_I420, 720, pal ? 576 : 480, pal ? 400000 : 333667);
        t.subtype = MEDIASUBTYPE_dvsd;
        t.lSampleSize = in.lSampleSize;
        VIDEOINFOHEADER* v = reinterpret_cast<VIDEOINFOHEADER*>(t.pbFormat);
        if (v) {
            v->bmiHeader.biCompression = MEDIASUBTYPE_dvsd.Data1;
            v->bmiHeader.biBitCount = 24;
            v->bmiHeader.biSizeImage = in.lSampleSize;
        }
    } else {
        DS_MakeAudioType(&t, rateFromDvInfo(in), 2, 16);
    }
    types.push_back(t);
    DS_FreeMediaType(&in);
    return types;
}

class DVDecoder;

class DecoderInput : public DS_InputPin {
public:
    DecoderInput(DVDecoder* f);
    HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) override
    {
        return mt && mt->majortype == MEDIATYPE_Video && mt->subtype == MEDIASUBTYPE_dvsd ? S_OK : S_FALSE;
    }
    HRESULT Receive(DS_MediaSample* s) override;
    HRESULT EndOfStream() override;

private:
    DVDecoder* m_d;
};

class DecoderOutput : public DS_OutputPin {
public:
    DecoderOutput(DVDecoder* f);
    std::vector<AM_MEDIA_TYPE> mediaTypes() override;
    HRESULT CompleteConnect(DS_Pin* peer, const AM_MEDIA_TYPE* mt) override;

private:
    DVDecoder* m_d;
};

// Decodes each DV sample to one of three uncompressed layouts. Resolution changes and connections
// set the wanted size and subtype from outside while receive works on the streaming thread, so
// both sides meet under m_lock. The codec is opened lazily, which lets a resolution change simply
// throw it away.
class DVDecoder : public DS_Filter, public IIPDVDec {
public:
    DVDecoder() : DS_Filter("DV Video Decoder")
    {
        m_in = new DecoderInput(this);
        m_out = new DecoderOutput(this);
        addPin(m_in);
        addPin(m_out);
    }
    ~DVDecoder() override
    {
        avcodec_free_context(&m_codec);
        sws_freeContext(m_sws);
        av_frame_free(&m_frame);
    }
    uint32_t traits() const override { return DS_TRAIT_DV_DECODER; }
    HRESULT QueryInterface(const GUID& iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (iid == IID_IIPDVDec) {
            *object = static_cast<IIPDVDec*>(this);
            return S_OK;
        }
        return DS_Filter::QueryInterface(iid, object);
    }
    HRESULT get_IPDisplay(int* display) override
    {
        if (!display)
            return E_POINTER;
        *display = DVRESOLUTION_FULL + m_lowres;
        return S_OK;
    }
    HRESULT put_IPDisplay(int display) override { return putDisplay(display); }
    HRESULT putDisplay(int display) override
    {
        if (display < DVRESOLUTION_FULL || display > DVRESOLUTION_DC)
            return E_INVALIDARG;
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_lowres = display - DVRESOLUTION_FULL;
            // lowres can only be chosen when a codec is opened, so the old one is dropped and the
            // next sample opens another. The lock ends with this block because setOutput below
            // takes the same non-recursive mutex.
            avcodec_free_context(&m_codec);
        }
        /* A connected output carries the new picture size from now on. */
        DS_Pin* peer = nullptr;
        if (m_out->ConnectedTo(&peer) == S_OK) {
            AM_MEDIA_TYPE cur{};
            if (m_out->ConnectionMediaType(&cur) == S_OK) {
                // Looks for the connected subtype at its new size and puts it on both ends of the
                // connection. Until setOutput runs, pictures already decoded at the new size do
                // not match the old output size and convert drops them. Each listed type is freed
                // in either branch, as the list does not free them.
                for (AM_MEDIA_TYPE& t : outputTypes())
                    if (t.subtype == cur.subtype) {
                        m_out->setConnection(peer, &t);
                        peer->setConnection(m_out, &t);
                        peer->CompleteConnect(m_out, &t);
                        setOutput(t);
                        DS_FreeMediaType(&t);
                    } else {
                        DS_FreeMediaType(&t);
                    }
                DS_FreeMediaType(&cur);
            }
            peer->Release();
        }
        return S_OK;
    }
    std::vector<AM_MEDIA_TYPE> outputTypes()
    {
        std::vector<AM_MEDIA_TYPE> types;
        AM_MEDIA_TYPE in{};
        if (m_in->ConnectionMediaType(&in) != S_OK)
            return types;
        const bool pal = isPal(in.lSampleSize);
        // Each step halves both sides: a 720x576 picture becomes 360x288, 180x144 and, at DC
        // resolution, 90x72. These must equal the decoder's own lowres sizes, or convert rejects
        // its frames.
        const int w = 720 >> m_lowres, h = (pal ? 576 : 480) >> m_lowres;
        REFERENCE_TIME avg = pal ? 400000 : 333667;
        // The input's own frame duration wins over the default when its block is long enough to
        // hold the header.
        if (in.formattype == FORMAT_VideoInfo && in.cbFormat >= sizeof(VIDEOINFOHEADER))
            avg = reinterpret_cast<const VIDEOINFOHEADER*>(in.pbFormat)->AvgTimePerFrame;
        for (const GUID& sub : {MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB32, MEDIASUBTYPE_UYVY}) {
            AM_MEDIA_TYPE t{};
            DS_MakeVideoType(&t, sub, w, h, avg);
            types.push_back(t);
        }
        DS_FreeMediaType(&in);
        return types;
    }
    // Fixes what convert produces, called when the output connects and again after a resolution
    // change. A type without a VIDEOINFOHEADER changes only the subtype and leaves the size as it
    // was.
    void setOutput(const AM_MEDIA_TYPE& t)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_outSubtype = t.subtype;
        if (t.formattype == FORMAT_VideoInfo && t.cbFormat >= sizeof(VIDEOINFOHEADER)) {
            const VIDEOINFOHEADER* v = reinterpret_cast<const VIDEOINFOHEADER*>(t.pbFormat);
            m_outWidth = v->bmiHeader.biWidth;
            // A negative height marks a top-down picture; only the size matters for the comparison
            // with decoded frames.
            m_outHeight = std::abs(v->bmiHeader.biHeight);
        }
    }
    // Decodes under the lock but delivers after releasing it, so a downstream filter that changes
    // the resolution from within Deliver does not deadlock. Undecodable data yields no output and
    // still returns S_OK; only a codec that will not open or a failed packet allocation is an
    // error.
    HRESULT receive(DS_MediaSample* s)
    {
        if (!m_out->isConnected())
            return S_OK;
        std::unique_lock<std::mutex> g(m_lock);
        if (!m_codec && !openCodec())
            return E_FAIL;
        uint8_t* data = nullptr;
        s->GetPointer(&data);
        AVPacket* pkt = av_packet_alloc();
        if (!pkt)
            return E_OUTOFMEMORY;
        // The packet only borrows the sample's bytes. With no buffer reference set, libavcodec
        // makes its own copy and freeing the packet leaves the sample alone.
        pkt->data = data;
        pkt->size = static_cast<int>(s->GetActualDataLength());
        REFERENCE_TIME start = 0, stop = 0;
        const bool timed = s->GetTime(&start, &stop) == S_OK;
        std::vector<DS_MediaSample*> out;
        if (avcodec_send_packet(m_codec, pkt) == 0)
            while (avcodec_receive_frame(m_codec, m_frame) == 0) {
                if (DS_MediaSample* o = convert(m_frame)) {
                    if (timed)
                        o->SetTime(start, stop);
                    out.push_back(o);
                }
                av_frame_unref(m_frame);
            }
        av_packet_free(&pkt);
        g.unlock();
        for (DS_MediaSample* o : out) {
            m_out->Deliver(o);
            o->Release();
        }
        return S_OK;
    }

private:
    bool openCodec()
    {
        const AVCodec* c = avcodec_find_decoder(AV_CODEC_ID_DVVIDEO);
        if (!c)
            return false;
        m_codec = avcodec_alloc_context3(c);
        if (!m_codec)
            return false;
        // Capped at what the decoder supports, since opening with a larger value is not allowed.
        m_codec->lowres = std::min<int>(m_lowres, c->max_lowres);
        if (avcodec_open2(m_codec, c, nullptr) < 0) {
            avcodec_free_context(&m_codec);
            return false;
        }
        // Made once and kept when the codec is reopened; receive unreferences it after each
        // picture.
        if (!m_frame)
            m_frame = av_frame_alloc();
        return m_frame != nullptr;
    }
    // Changes pixel format and row order, never the size. Returns a new sample the caller must
    // release, or null when the picture is dropped.
    DS_MediaSample* convert(const AVFrame* f)
    {
        const int w = f->width, h = f->height;
        if (w != m_outWidth || h != m_outHeight)
            return nullptr; /* a frame of another system than the connection's */
        // The platform's RGB layouts store blue first, hence the BGR formats. Any subtype other
        // than RGB32 and UYVY is written as RGB24.
        const AVPixelFormat dstFmt = m_outSubtype == MEDIASUBTYPE_RGB32  ? AV_PIX_FMT_BGR0
                                     : m_outSubtype == MEDIASUBTYPE_UYVY ? AV_PIX_FMT_UYVY422
                                                                         : AV_PIX_FMT_BGR24;
        AVFrame* tmp = av_frame_alloc();
        if (!tmp)
            return nullptr;
        tmp->format = dstFmt;
        tmp->width = w;
        tmp->height = h;
        DS_MediaSample* s = nullptr;
        if (av_frame_get_buffer(tmp, 64) >= 0) {
            // Returns the same scaler while size and formats are unchanged, and otherwise frees it
            // and builds another, so m_sws must take the result each time.
            m_sws = sws_getCachedContext(m_sws, w, h, static_cast<AVPixelFormat>(f->format), w, h, dstFmt, SWS_BICUBIC,
                                         nullptr, nullptr, nullptr);
            DS_UseBt709(m_sws, static_cast<AVPixelFormat>(f->format), dstFmt);
            if (m_sws && sws_scale(m_sws, f->data, f->linesize, 0, h, tmp->data, tmp->linesize) == h) {
                const int rowBytes = DS_RowBytes(m_outSubtype, w);
                const int used = dstFmt == AV_PIX_FMT_BGR24 ? w * 3 : rowBytes;
                const bool flip = dstFmt != AV_PIX_FMT_UYVY422;
                s = new DS_MediaSample(static_cast<size_t>(rowBytes) * h);
                uint8_t* dst = s->buffer().data();
                for (int r = 0; r < h; ++r) {
                    // Copied row by row because the scaler's rows are aligned for speed and the
                    // sample's are not. RGB is stored bottom-up: of 480 rows, row 0 goes to 479. A
                    // 90-pixel RGB24 row fills 270 bytes, and with rows padded to 4 bytes the last
                    // 2 of 272 are zeroed.
                    uint8_t* row = dst + static_cast<ptrdiff_t>(flip ? h - 1 - r : r) * rowBytes;
                    memcpy(row, tmp->data[0] + static_cast<ptrdiff_t>(r) * tmp->linesize[0], static_cast<size_t>(used));
                    memset(row + used, 0, static_cast<size_t>(rowBytes - used));
                }
                s->SetActualDataLength(rowBytes * h);
            }
        }
        av_frame_free(&tmp);
        return s;
    }

    DecoderInput* m_in;
    DecoderOutput* m_out;
    std::mutex m_lock; /* guards the codec and the output layout */
    // 0 to 3, the distance from DVRESOLUTION_FULL; putDisplay rejects values outside that range.
    int m_lowres = 0;
    AVCodecContext* m_codec = nullptr;
    AVFrame* m_frame = nullptr;
    SwsContext* m_sws = nullptr;
    GUID m_outSubtype = MEDIASUBTYPE_RGB24;
    int m_outWidth = 0, m_outHeight = 0;
};

DecoderInput::DecoderInput(DVDecoder* f) : DS_InputPin(f, "XForm In"), m_d(f) {}
HRESULT DecoderInput::Receive(DS_MediaSample* s) { return s ? m_d->receive(s) : E_POINTER; }
HRESULT DecoderInput::EndOfStream()
{
    // findPin hands back a reference, released after use. Nothing needs flushing first, because
    // receive has delivered its pictures before it returns.
    DS_Pin* out = m_d->findPin(PINDIR_OUTPUT);
    if (out) {
        out->DeliverEndOfStream();
        out->Release();
    }
    return S_OK;
}

DecoderOutput::DecoderOutput(DVDecoder* f) : DS_OutputPin(f, "XForm Out"), m_d(f) {}
std::vector<AM_MEDIA_TYPE> DecoderOutput::mediaTypes() { return m_d->outputTypes(); }
HRESULT DecoderOutput::CompleteConnect(DS_Pin*, const AM_MEDIA_TYPE* mt)
{
    m_d->setOutput(*mt);
    return S_OK;
}

} // namespace

DS_Filter* DS_CreateDVSplitter() { return new DVSplitter(); }
DS_Filter* DS_CreateDVDecoder() { return new DVDecoder(); }

} // namespace ds
