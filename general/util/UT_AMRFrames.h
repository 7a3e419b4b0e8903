#ifndef UT_AMRFRAMES_H
#define UT_AMRFRAMES_H

/* The frames of AMR data as files store them (RFC 4867, section 5.3: the
 * frames of an .amr file after its magic, and every AMR sample of a 3GP
 * file): a header byte, whose frame type in bits 6 to 3 gives the length
 * of the payload after it. Header-only, so that the decoder libraries that
 * link nothing of ours can walk frames the same way. */

#include <stddef.h>
#include <stdint.h>

/* Payload bytes after the header byte for a frame type, from the storage
 * format's frame sizes less the header byte: AMR-NB modes 4.75 to 12.2
 * kbit/s and SID (8); AMR-WB modes 6.60 to 23.85 kbit/s and SID (9); 15 is
 * NO_DATA, AMR-WB's 14 a lost frame without payload; -1 for the reserved
 * types, which a stored stream does not carry. */
inline int32_t UT_AMRPayloadLength(bool wideband, int32_t frameType)
{
    static const int8_t kNarrowband[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, -1, -1, -1, -1, -1, -1, 0};
    static const int8_t kWideband[16] = {17, 23, 32, 36, 40, 46, 50, 58, 60, 5, -1, -1, -1, -1, 0, 0};
    if (frameType < 0 || frameType > 15)
        return -1;
    return wideband ? kWideband[frameType] : kNarrowband[frameType];
}

struct UT_AMRFrame
{
    size_t offset; /* of the header byte */
    size_t size;   /* header byte included */
    /* An SID or NO_DATA frame: comfort noise or nothing at all in a pause
     * that discontinuous transmission left out, silence by design. */
    bool comfort;
};

/* The frame at *at of size bytes, *at moved past it; false when no byte is
 * left. A frame whose type has no length, or whose payload is cut short,
 * takes the rest of the data: it is damaged, and what follows it cannot be
 * told apart. */
inline bool UT_NextAMRFrame(const uint8_t* data, size_t size, bool wideband, size_t* at, UT_AMRFrame* frame)
{
    if (!data || *at >= size)
        return false;
    const int32_t type = (data[*at] >> 3) & 0x0F;
    const int32_t payload = UT_AMRPayloadLength(wideband, type);
    frame->offset = *at;
    frame->comfort = false;
    if (payload < 0 || static_cast<size_t>(payload) >= size - *at) {
        frame->size = size - *at;
    } else {
        frame->size = static_cast<size_t>(payload) + 1;
        frame->comfort = type == 15 || type == (wideband ? 9 : 8);
    }
    *at += frame->size;
    return true;
}

#endif
