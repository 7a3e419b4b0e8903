// Encoder interface: homing, SID update scheduling and IF2 packing.
#include "WB_Interface.h"

#include <cstdlib>
#include <cstring>

#include "WB_Tables.h"

namespace amrwb {

WbInterfaceState* WbInterface_create()
{
    auto* st = static_cast<WbInterfaceState*>(std::calloc(1, sizeof(WbInterfaceState)));
    if (st == nullptr)
        return nullptr;
    if (WbSpeechEncoder_init(&st->encoder) != 0) {
        std::free(st);
        return nullptr;
    }
    WbInterface_reset(st);
    return st;
}

void WbInterface_release(WbInterfaceState* st)
{
    if (st == nullptr)
        return;
    WbSpeechEncoder_close(st->encoder);
    std::free(st);
}

void WbInterface_reset(WbInterfaceState* st)
{
    st->sidUpdateCounter = 3;
    st->previousFrameType = kTxSpeech;
}

namespace {

class BitPacker {
public:
    explicit BitPacker(uint8_t* out, int bytes) : out_(out) { std::memset(out, 0, static_cast<size_t>(bytes)); }
    void put(int value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i)
            putBit((value >> i) & 1);
    }
    void putBit(int b)
    {
        if (b)
            out_[pos_ >> 3] = static_cast<uint8_t>(out_[pos_ >> 3] | (0x80u >> (pos_ & 7)));
        ++pos_;
    }

private:
    uint8_t* out_;
    int pos_ = 0;
};

}  // namespace

int WbInterface_packSpeech(int mode, const int16_t* params, uint8_t* if2)
{
    const ModeLayout& m = kModeLayouts[mode];
    const int bytes = kIf2FrameBytes[mode];
    BitPacker p(if2, bytes);
    p.put(mode, 4);
    p.putBit(1);
    for (int i = 0; i < m.bits; ++i)
        p.putBit((params[m.order[i].param] & m.order[i].mask) != 0);
    return bytes;
}

int WbInterface_packSid(const int16_t* params, int sti, int requestedMode, uint8_t* if2)
{
    BitPacker p(if2, 6);
    p.put(9, 4);
    p.putBit(1);
    for (int i = 0; i < kSidBits; ++i)
        p.putBit((params[kBitOrderSid[i].param] & kBitOrderSid[i].mask) != 0);
    p.putBit(sti);
    p.put(requestedMode, 4);
    return 6;
}

int WbInterface_encode(WbInterfaceState* st, int mode, int16_t* samples, uint8_t* if2, int allowDtx)
{
    bool homing = true;
    for (int i = 0; i < kFrameInput; ++i)
        if (samples[i] != 8) {
            homing = false;
            break;
        }
    int16_t params[64] = {};
    if (homing) {
        WbSpeechEncoder_reset(st->encoder, 1);
        WbInterface_reset(st);
        std::memcpy(params, kModeLayouts[mode].homing,
                    static_cast<size_t>(kModeLayouts[mode].params) * sizeof(int16_t));
        st->previousFrameType = kTxSpeech;
        return WbInterface_packSpeech(mode, params, if2);
    }
    for (int i = 0; i < kFrameInput; ++i)
        samples[i] = static_cast<int16_t>(samples[i] & ~3);
    int used = mode;
    int16_t* prm = params;
    WbSpeechEncoder_encode(&used, samples, &prm, st->encoder, allowDtx);
    int16_t type;
    if (used == kModeComfortNoise) {
        --st->sidUpdateCounter;
        if (st->previousFrameType == kTxSpeech) {
            type = kTxSidFirst;
            st->sidUpdateCounter = 3;
        } else if (st->sidUpdateCounter <= 0) {
            type = kTxSidUpdate;
            st->sidUpdateCounter = 8;
        } else {
            type = kTxNoData;
        }
    } else {
        st->sidUpdateCounter = 8;
        type = kTxSpeech;
    }
    st->previousFrameType = type;
    switch (type) {
    case kTxSpeech: return WbInterface_packSpeech(mode, params, if2);
    case kTxSidFirst: return WbInterface_packSid(params, 0, mode, if2);
    case kTxSidUpdate: return WbInterface_packSid(params, 1, mode, if2);
    default: if2[0] = 0xF8; return 1;
    }
}

}  // namespace amrwb
