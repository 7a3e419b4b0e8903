/* What both decoder libraries share: reading one access unit through the
 * importer's callback, noticing a seek from the decoding times, and the
 * parameters they answer alike. */
#ifndef KQ_COMMON_H
#define KQ_COMMON_H

#include <stdint.h>
#include <string.h>

#include <memory>
#include <new>

#include "KQ_Decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

namespace kq {

/* One access unit as the importer's callback gave it. */
struct Unit
{
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    uint32_t sync = 0;
    int64_t decodingTime = 0;
    int64_t compositionTime = 0;
    void* handle = nullptr;
};

/* Follows the decoding times of the units read: a time that does not move
 * forward, or one far past the usual step, means the importer sought, and
 * the decoder's buffered state belongs to the old position. */
class Continuity
{
public:
    bool isJump(int64_t decodingTime)
    {
        bool jump = false;
        if (m_last >= 0) {
            const int64_t step = decodingTime - m_last;
            jump = step <= 0 || (m_step > 0 && step > 4 * m_step);
            if (!jump)
                m_step = step;
        }
        if (jump)
            m_step = 0;
        m_last = decodingTime;
        return jump;
    }
    void reset()
    {
        m_last = -1;
        m_step = 0;
    }

private:
    int64_t m_last = -1;
    int64_t m_step = 0;
};

/* The importer's read callback: 0 and the unit, or its error. */
inline uint32_t readUnit(KQ_Decoder* decoder, void* frame, Unit* unit)
{
    if (!decoder->readUnit)
        return KQ_ERR_END;
    return decoder->readUnit(decoder, 0, 0, &unit->sync, &unit->decodingTime, &unit->compositionTime, &unit->handle,
                             &unit->data, &unit->size, frame);
}

inline void releaseUnit(KQ_Decoder* decoder, Unit* unit)
{
    if (decoder->releaseUnit && unit->handle)
        decoder->releaseUnit(decoder, unit->handle);
    unit->handle = nullptr;
}

/* Answers a parameter query: the value's bytes into the caller's buffer
 * when it has room, and their count into *length. */
inline uint32_t putParam(const void* value, uint32_t bytes, void* buffer, uint32_t size, uint32_t* length)
{
    if (size < bytes)
        return KQ_ERR_PARAM;
    memcpy(buffer, value, bytes);
    if (length)
        *length = bytes;
    return 0;
}

/* The two parameters both libraries only keep: the output mode (4 bytes)
 * and the post-processing word (2 bytes). */
inline uint32_t setKeptParam(uint32_t* outputMode, uint16_t* postProcessing, uint32_t id, const void* buffer,
                             uint32_t size)
{
    if (id == KQ_PARAM_OUTPUT_MODE && size >= 4) {
        memcpy(outputMode, buffer, 4);
        return 0;
    }
    if (id == KQ_PARAM_POST_PROCESSING && size >= 2) {
        memcpy(postProcessing, buffer, 2);
        return 0;
    }
    return KQ_ERR_PARAM;
}

/* The codec context and the packet and frame it reads and fills. */
inline void freeCodec(AVCodecContext** context, AVPacket** packet, AVFrame** frame)
{
    avcodec_free_context(context);
    av_packet_free(packet);
    av_frame_free(frame);
}

/* A decoding context for the codec, single-threaded, with its packet and
 * frame; false when any of them could not be had. */
inline bool allocCodec(const AVCodec* codec, AVCodecContext** context, AVPacket** packet, AVFrame** frame)
{
    *context = avcodec_alloc_context3(codec);
    *packet = av_packet_alloc();
    *frame = av_frame_alloc();
    if (!*context || !*packet || !*frame)
        return false;
    (*context)->thread_count = 1;
    return true;
}

/* The decoder configuration as the codec's extra data (padded as the codec
 * library asks); false when it could not be allocated. */
inline bool setExtradata(AVCodecContext* context, const uint8_t* config, uint32_t length)
{
    context->extradata = static_cast<uint8_t*>(av_mallocz(length + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!context->extradata)
        return false;
    memcpy(context->extradata, config, length);
    context->extradata_size = static_cast<int>(length);
    return true;
}

/* The decoder's state as its library keeps it in the record. */
template <class State>
State* stateOf(KQ_Decoder* d)
{
    return d ? static_cast<State*>(d->state) : nullptr;
}

/* The start of open: a record and a configuration to open from, and any
 * earlier state closed. */
template <class State, void (*FreeState)(State*)>
bool beginOpen(KQ_Decoder* d, const KQ_DecoderConfig* config);

/* close: the state freed and the record cleared. */
template <class State, void (*FreeState)(State*)>
uint32_t closeDecoder(KQ_Decoder* d)
{
    FreeState(stateOf<State>(d));
    if (d)
        d->state = nullptr;
    return 0;
}

template <class State, void (*FreeState)(State*)>
bool beginOpen(KQ_Decoder* d, const KQ_DecoderConfig* config)
{
    if (!d || !config)
        return false;
    closeDecoder<State, FreeState>(d);
    return true;
}

/* A state being opened: freed with FreeState unless handed to the record. */
template <class State, void (*FreeState)(State*)>
struct StateFree
{
    void operator()(State* s) const { FreeState(s); }
};
template <class State, void (*FreeState)(State*)>
using OpeningState = std::unique_ptr<State, StateFree<State, FreeState>>;

/* A fresh state with a decoding context for the codec id, its packet and
 * frame; empty when the decoder is not there or anything could not be had. */
template <class State, void (*FreeState)(State*)>
OpeningState<State, FreeState> newCodecState(AVCodecID id)
{
    const AVCodec* codec = id != AV_CODEC_ID_NONE ? avcodec_find_decoder(id) : nullptr;
    if (!codec)
        return nullptr;
    OpeningState<State, FreeState> s(new (std::nothrow) State());
    if (!s || !allocCodec(codec, &s->context, &s->packet, &s->frame))
        return nullptr;
    return s;
}

/* The codec parts and the state itself; null is nothing to free. */
template <class State>
void deleteState(State* s)
{
    if (!s)
        return;
    freeCodec(&s->context, &s->packet, &s->frame);
    delete s;
}

/* setParam: the kept parameters of the state. */
template <class State>
uint32_t setParam(KQ_Decoder* d, uint32_t id, const void* buffer, uint32_t size)
{
    State* s = stateOf<State>(d);
    if (!s || !buffer)
        return KQ_ERR_PARAM;
    return setKeptParam(&s->outputMode, &s->postProcessing, id, buffer, size);
}

/* getParam: the kind's own values from Lookup (false: not one of them),
 * then the two kept parameters; unknown identifiers are refused. */
template <class State, bool (*Lookup)(const State*, uint32_t, uint32_t*)>
uint32_t getParam(KQ_Decoder* d, uint32_t id, void* buffer, uint32_t size, uint32_t* length)
{
    State* s = stateOf<State>(d);
    if (!s || !buffer)
        return KQ_ERR_PARAM;
    uint32_t value = 0;
    if (id == KQ_PARAM_POST_PROCESSING)
        return putParam(&s->postProcessing, 2, buffer, size, length);
    if (id == KQ_PARAM_OUTPUT_MODE)
        value = s->outputMode;
    else if (!Lookup(s, id, &value))
        return KQ_ERR_PARAM;
    return putParam(&value, 4, buffer, size, length);
}

/* A unit's bytes and time into the packet; the unit goes back to the
 * importer either way. 0, or the packet's allocation failure. */
inline int fillPacket(KQ_Decoder* d, Unit* unit, AVPacket* packet, bool markKey)
{
    int err = av_new_packet(packet, static_cast<int>(unit->size));
    if (err == 0) {
        if (unit->size)
            memcpy(packet->data, unit->data, unit->size);
        if (markKey && unit->sync)
            packet->flags |= AV_PKT_FLAG_KEY;
        packet->pts = packet->dts = unit->decodingTime;
    }
    releaseUnit(d, unit);
    return err;
}

/* The start of decode: the decoder's state (KQ_ERR_DECODE without one or
 * without somewhere to put the output), the output cleared and the next
 * unit read. */
template <class State>
uint32_t beginDecode(KQ_Decoder* d, void* frame, void** output, uint32_t* outputSize, uint32_t* further,
                     Unit* unit, State** state)
{
    *state = stateOf<State>(d);
    if (!*state || !output || !outputSize)
        return KQ_ERR_DECODE;
    *output = nullptr;
    *outputSize = 0;
    if (further)
        *further = 0;
    return readUnit(d, frame, unit);
}

/* The record's operations, for a decoder tagged with this interface. */
inline uint32_t setupDecoder(KQ_Decoder* decoder, KQ_OpenProc open, KQ_CloseProc close,
                             KQ_DecodeProc decode, KQ_GetParamProc getParam, KQ_SetParamProc setParam)
{
    if (!decoder || decoder->tag != KQ_INTERFACE_TAG)
        return KQ_ERR_UNSUPPORTED;
    /* Damaged units are answered with a result code; the codec library's
     * own messages would only clutter the program's console. */
    av_log_set_level(AV_LOG_QUIET);
    decoder->state = nullptr;
    decoder->open = open;
    decoder->close = close;
    decoder->decode = decode;
    decoder->getParam = getParam;
    decoder->setParam = setParam;
    return 0;
}

} // namespace kq

#endif /* KQ_COMMON_H */
