/* The display view: a window, its picture size, the blitter and its 32-bit
 * DIB, and a 24-bit scratch for planar pictures. Every function serialises
 * on the view's mutex. */
#ifndef DD_VIEW_H
#define DD_VIEW_H

#include <stdint.h>

#include "DD_Blitter.h"
#include "OS_Thread.h"
#include "UT_PaddedPicture.h"

struct DD_View
{
    uintptr_t window;
    int32_t width;
    int32_t height;
    DD_Blitter* blitter;
    uint8_t* dibPixels;  /* the blitter's, width x height x 4, top-down */
    uint8_t* rgbScratch; /* width x height x 3, made on first planar picture */
    uint8_t* yuvScratch; /* the planes gathered without padding */
    OS_Mutex* mutex;
};

/* A view over the window with a blitter and its DIB, or null. */
DD_View* DD_CreateView(uintptr_t window, int32_t width, int32_t height);
/* A packed 24-bit picture (packed rows, pitch in bytes). */
void DD_DrawPicture(const UT_PaddedPicture* picture, DD_View* view, int flip);
/* A planar 4:2:0 picture (plane pointers, luma pitch in bytes, chroma
 * pitch half of it). */
void DD_DrawPictureConverted(const UT_PaddedPicture* picture, DD_View* view, int flip);
void DD_RedrawView(DD_View* view);
/* Destroys the blitter, the scratch and the mutex; the caller frees the
 * record. */
void DD_DestroyView(DD_View* view);

#endif /* DD_VIEW_H */
