/* Small helpers of the video transforms around the video format
 * interface and picture rows. */
#ifndef TX_VIDEOFORMAT_H
#define TX_VIDEOFORMAT_H

#include <stdint.h>

#include "FK_Results.h"
#include "IFK_MediaType.h"

/* The video interface of a format (with a reference), or the failure. */
inline OS_Error TX_QueryVideo(IFK_MediaType* format, IFK_VideoMediaType** video)
{
    void* itf = nullptr;
    OS_Error err = format->QueryInterface(IID_IFK_VideoMediaType, &itf);
    if (err != 0)
        return err;
    *video = static_cast<IFK_VideoMediaType*>(itf);
    return 0;
}

/* A copy of the input and its video interface (both with a reference);
 * a copy without the video interface gives 0xF0012. */
inline OS_Error TX_CloneVideo(IFK_MediaType* input, IFK_MediaType** copy, IFK_VideoMediaType** video)
{
    IFK_MediaType* c = nullptr;
    OS_Error err = input->clone(&c);
    if (err != 0)
        return err;
    err = TX_QueryVideo(c, video);
    if (err != 0) {
        c->Release();
        return err == FK_E_NOINTERFACE ? FK_ERR_NO_VIDEO_INTERFACE : err;
    }
    *copy = c;
    return 0;
}

/* Bytes of a packed RGB24 row: 3 x width rounded up to 4; a width whose
 * row would not fit 32 bits gives -1 (no picture has such rows). */
inline int32_t TX_Rgb24RowLength(int32_t width)
{
    const int64_t length = (int64_t{width} * 3 + 3) & ~int64_t{3};
    return length < 0 || length > INT32_MAX ? -1 : static_cast<int32_t>(length);
}

/* A crop keeps at least this many columns and rows: a left or top edge
 * nearer the picture's right or bottom is moved back to leave them. */
constexpr int32_t TX_CROP_MIN_SIDE = 32;

/* The first picture row of a buffer of height rows: for a negative pitch
 * the buffer's last row. */
inline uint8_t* TX_FirstRow(void* data, int32_t pitch, int32_t height)
{
    uint8_t* p = static_cast<uint8_t*>(data);
    if (pitch < 0 && height > 0)
        p += static_cast<int64_t>(-pitch) * (height - 1);
    return p;
}

#endif /* TX_VIDEOFORMAT_H */
