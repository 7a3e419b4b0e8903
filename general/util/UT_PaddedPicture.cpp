#include "UT_PaddedPicture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

/* Border of the luma and packed planes, in rows and in pixels. */
constexpr int32_t kBorder = 32;
/* Border of the chroma planes, in chroma rows and samples. */
constexpr int32_t kChromaBorder = 16;
/* Spare bytes after each packed and chroma block. */
constexpr int32_t kSlack = 64;

int32_t roundUp16(int32_t v)
{
    return (v + 15) & ~15;
}

int32_t bytesPerPixel(int32_t format)
{
    return format == UT_PICTURE_RGB32 ? 4 : 3;
}

} // namespace

UT_PaddedPicture::~UT_PaddedPicture()
{
    if (owning)
        releaseBlocks();
}

OS_Error UT_PaddedPicture::allocate(int32_t w, int32_t h, int32_t f, int32_t offX, int32_t offY)
{
    width = w;
    height = h;
    format = f;
    offsetX = offX;
    offsetY = offY;
    pitch = roundUp16(w) + 64;
    rows = roundUp16(h) + 64;
    if (offX % 16 != 0 || offY % 16 != 0)
        return OS_ERR_BAD_PARAMETER;
    if (f != UT_PICTURE_RGB24 && f != UT_PICTURE_RGB32 && f != UT_PICTURE_YUV420)
        return OS_ERR_INTERNAL;
    if (w < 0 || h < 0)
        return OS_ERR_BAD_PARAMETER;

    /* Whatever is obtained below belongs to this picture, also after a
     * freeStorage cleared the flag: the destructor must release it. */
    owning = 1;
    const size_t p = static_cast<size_t>(pitch);
    const size_t r = static_cast<size_t>(rows);
    if (f != UT_PICTURE_YUV420) {
        uint8_t* block = static_cast<uint8_t*>(malloc(r * p * bytesPerPixel(f) + kSlack));
        if (!block)
            return OS_ERR_OUT_OF_MEMORY;
        packed = block + p * kBorder + kBorder;
        return 0;
    }
    uint8_t* y = static_cast<uint8_t*>(calloc(r + 8, p));
    if (!y)
        return OS_ERR_OUT_OF_MEMORY;
    planeY = y + p * kBorder + kBorder;
    const size_t chroma = p * r / 4;
    uint8_t* u = static_cast<uint8_t*>(malloc(chroma + kSlack));
    if (!u)
        return OS_ERR_OUT_OF_MEMORY;
    memset(u, 128, chroma);
    planeU = u + p * 8 + kChromaBorder;
    uint8_t* v = static_cast<uint8_t*>(malloc(chroma + kSlack));
    if (!v)
        return OS_ERR_OUT_OF_MEMORY;
    memset(v, 128, chroma);
    planeV = v + p * 8 + kChromaBorder;
    return 0;
}

/* Each block starts its border offset before the plane pointer; the offset
 * depends on the pitch the planes were made with. */
void UT_PaddedPicture::releaseBlocks()
{
    const size_t p = static_cast<size_t>(pitch);
    if (packed)
        free(packed - (p * kBorder + kBorder));
    if (planeY)
        free(planeY - (p * kBorder + kBorder));
    if (planeU)
        free(planeU - (p * 8 + kChromaBorder));
    if (planeV)
        free(planeV - (p * 8 + kChromaBorder));
    packed = planeY = planeU = planeV = nullptr;
}

void UT_PaddedPicture::freeStorage()
{
    releaseBlocks();
    width = height = 0;
    offsetX = offsetY = 0;
    pitch = rows = 0;
    owning = 0;
}

OS_Error UT_PaddedPicture::swap(UT_PaddedPicture* other)
{
    if (!other)
        return OS_ERR_NULL_POINTER;
    if (width != other->width || height != other->height)
        return OS_ERR_INTERNAL;
    switch (format) {
    case UT_PICTURE_RGB24:
    case UT_PICTURE_RGB32:
        if (!packed || !other->packed)
            return OS_ERR_NULL_POINTER;
        std::swap(packed, other->packed);
        return 0;
    case UT_PICTURE_YUV420:
        if (!planeY || !planeU || !planeV || !other->planeY || !other->planeU || !other->planeV)
            return OS_ERR_NULL_POINTER;
        std::swap(planeY, other->planeY);
        std::swap(planeU, other->planeU);
        std::swap(planeV, other->planeV);
        return 0;
    default:
        return OS_ERR_INTERNAL;
    }
}

OS_Error UT_PaddedPicture::copyFrom(const UT_PaddedPicture* other)
{
    if (!other)
        return OS_ERR_NULL_POINTER;
    const size_t p = static_cast<size_t>(pitch < 0 ? 0 : pitch);
    const size_t h = static_cast<size_t>(height < 0 ? 0 : height);
    switch (format) {
    case UT_PICTURE_RGB24:
    case UT_PICTURE_RGB32:
        if (!packed || !other->packed)
            return OS_ERR_NULL_POINTER;
        memcpy(packed, other->packed, p * h * bytesPerPixel(format));
        return 0;
    case UT_PICTURE_YUV420:
        if (!planeY || !planeU || !planeV || !other->planeY || !other->planeU || !other->planeV)
            return OS_ERR_NULL_POINTER;
        memcpy(planeY, other->planeY, p * h);
        memcpy(planeU, other->planeU, p * h / 4);
        memcpy(planeV, other->planeV, p * h / 4);
        return 0;
    default:
        return OS_ERR_INTERNAL;
    }
}

UT_TimeSpan::UT_TimeSpan(uint32_t s)
    : days(static_cast<int32_t>(s / 86400)),
      hours(static_cast<int32_t>((s % 86400) / 3600)),
      minutes(static_cast<int32_t>((s % 3600) / 60)),
      seconds(static_cast<int32_t>(s % 60))
{
}

void UT_TimeSpan::format(char* out) const
{
    char text[32];
    snprintf(text, sizeof(text), "%02i:%02i:%02i", hours, minutes, seconds);
    text[9] = '\0';
    memset(out, 0, 10);
    memcpy(out, text, strlen(text));
}
