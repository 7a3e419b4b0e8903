/* Picture buffer with borders, and a seconds count split into days and the
 * time of day. */
#ifndef UT_PADDEDPICTURE_H
#define UT_PADDEDPICTURE_H

#include <stdint.h>

#include "OS_Error.h"

/* Formats of the picture's own storage. */
enum UT_PictureFormat
{
    UT_PICTURE_RGB24 = 0,
    UT_PICTURE_RGB32 = 1,
    UT_PICTURE_YUV420 = 2
};

/* Each plane is allocated wider and taller than the picture (rounded up to
 * multiples of 16, plus 32 border rows and columns for luma and packed
 * planes, 16 for chroma), so that motion search and filters may read and
 * write beyond the picture's edges. Plane pointers address the first
 * picture pixel. A picture that describes someone else's pixels has its
 * owning flag cleared by its user and never frees them. */
class UT_PaddedPicture
{
public:
    UT_PaddedPicture() = default;
    UT_PaddedPicture(const UT_PaddedPicture&) = delete;
    UT_PaddedPicture& operator=(const UT_PaddedPicture&) = delete;
    virtual ~UT_PaddedPicture();

    /* 0; 1014 for an offset that is not a multiple of 16 (nothing
     * allocated); 1000 for a format other than 0, 1, 2; 1001 when memory
     * runs out (blocks obtained so far stay recorded for freeStorage).
     * Storage held before is not freed: call freeStorage first. */
    virtual OS_Error allocate(int32_t width, int32_t height, int32_t format, int32_t offsetX, int32_t offsetY);
    /* Releases the blocks of the current format and clears pointers, sizes,
     * offsets, pitch, rows and the owning flag; the format stays. */
    virtual void freeStorage();
    /* Exchanges plane pointers with a picture of the same size: 0; 1000 for
     * another size or format; 1013 when a plane is missing on either side. */
    virtual OS_Error swap(UT_PaddedPicture* other);
    /* Copies the other picture's planes with this picture's pitch and
     * height: 0; 1013 when a plane is missing; 1000 for another format. */
    virtual OS_Error copyFrom(const UT_PaddedPicture* other);

    uint8_t* packed = nullptr; /* formats 0 and 1 */
    uint8_t* planeY = nullptr;
    uint8_t* planeU = nullptr;
    uint8_t* planeV = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t offsetX = 0; /* requested origin offsets, stored only */
    int32_t offsetY = 0;
    int32_t pitch = 0;   /* luma (or packed) row length in pixels */
    int32_t rows = 0;
    int32_t format = 0;
    uint8_t owning = 1;  /* the destructor frees the planes only while set */

private:
    void releaseBlocks();
};

class UT_TimeSpan
{
public:
    explicit UT_TimeSpan(uint32_t seconds);
    /* "hh:mm:ss" of the time of day into out, which holds at least 10
     * bytes (all 10 are written). */
    void format(char* out) const;

    int32_t days;
    int32_t hours;
    int32_t minutes;
    int32_t seconds;
};

#endif /* UT_PADDEDPICTURE_H */
