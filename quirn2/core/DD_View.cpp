/* Display view: pictures converted into the blitter's 32-bit DIB and
 * presented. Planar pictures go through the framework's BT.601 studio-range
 * conversion. */
#include "DD_View.h"

#include <stdlib.h>
#include <string.h>

#include <new>
#include <vector>

#include "PIC_Conversions.h"

namespace {

void flipDib(DD_View* view)
{
    const size_t row = static_cast<size_t>(view->width) * 4;
    std::vector<uint8_t> tmp(row);
    for (int32_t top = 0, bottom = view->height - 1; top < bottom; ++top, --bottom) {
        uint8_t* a = view->dibPixels + top * row;
        uint8_t* b = view->dibPixels + bottom * row;
        memcpy(tmp.data(), a, row);
        memcpy(a, b, row);
        memcpy(b, tmp.data(), row);
    }
}

/* 24-bit rows into the DIB (fourth byte carries no colour), flipped when
 * asked, then presented. */
void rgb24ToDib(DD_View* view, const uint8_t* rows, int32_t pitch, int flip)
{
    for (int32_t y = 0; y < view->height; ++y) {
        const uint8_t* in = rows + static_cast<size_t>(y) * pitch;
        uint8_t* out = view->dibPixels + static_cast<size_t>(y) * view->width * 4;
        for (int32_t x = 0; x < view->width; ++x) {
            out[x * 4] = in[x * 3];
            out[x * 4 + 1] = in[x * 3 + 1];
            out[x * 4 + 2] = in[x * 3 + 2];
            out[x * 4 + 3] = 0;
        }
    }
    if (flip)
        flipDib(view);
    if (view->blitter && view->window)
        view->blitter->flush(0, 0, view->width, view->height);
}

} // namespace

DD_View* DD_CreateView(uintptr_t window, int32_t width, int32_t height)
{
    DD_View* view = static_cast<DD_View*>(calloc(1, sizeof(DD_View)));
    if (!view)
        return nullptr;
    view->window = window;
    view->width = width;
    view->height = height;
    view->blitter = new (std::nothrow) DD_Blitter(window);
    view->mutex = OS_MutexCreate();
    if (!view->blitter || !view->mutex) {
        DD_DestroyView(view);
        free(view);
        return nullptr;
    }
    view->blitter->reset();
    view->blitter->setViewport(0, 0, 1.0f, 1.0f);
    view->dibPixels = view->blitter->createDib(width, height);
    return view;
}

void DD_DrawPicture(const UT_PaddedPicture* picture, DD_View* view, int flip)
{
    if (!view)
        return;
    OS_MutexLock(view->mutex);
    if (picture && picture->packed && view->dibPixels)
        rgb24ToDib(view, picture->packed, picture->pitch, flip);
    OS_MutexUnlock(view->mutex);
}

void DD_DrawPictureConverted(const UT_PaddedPicture* picture, DD_View* view, int flip)
{
    if (!view)
        return;
    OS_MutexLock(view->mutex);
    if (picture && picture->planeY && picture->planeU && picture->planeV && view->dibPixels) {
        const size_t w = static_cast<size_t>(view->width), h = static_cast<size_t>(view->height);
        if (!view->rgbScratch)
            view->rgbScratch = static_cast<uint8_t*>(malloc(w * h * 3));
        if (!view->yuvScratch)
            view->yuvScratch = static_cast<uint8_t*>(malloc(w * h * 3 / 2 + w));
        if (view->rgbScratch && view->yuvScratch) {
            /* The converter takes the three planes back to back without
             * padding. */
            const size_t cw = w / 2, ch = h / 2;
            const int32_t pitch = picture->pitch, chromaPitch = picture->pitch / 2;
            uint8_t* y = view->yuvScratch;
            uint8_t* u = y + w * h;
            uint8_t* v = u + w * h / 4;
            for (size_t r = 0; r < h; ++r)
                memcpy(y + r * w, picture->planeY + r * pitch, w);
            for (size_t r = 0; r < ch; ++r) {
                memcpy(u + r * cw, picture->planeU + r * chromaPitch, cw);
                memcpy(v + r * cw, picture->planeV + r * chromaPitch, cw);
            }
            if (PIC_ConvertYuv420ToRgb24(view->yuvScratch, view->rgbScratch, view->width, view->height,
                                         view->width * 3))
                rgb24ToDib(view, view->rgbScratch, view->width * 3, flip);
        }
    }
    OS_MutexUnlock(view->mutex);
}

void DD_RedrawView(DD_View* view)
{
    if (!view)
        return;
    OS_MutexLock(view->mutex);
    if (view->blitter && view->window && view->dibPixels)
        view->blitter->flush(0, 0, view->width, view->height);
    OS_MutexUnlock(view->mutex);
}

void DD_DestroyView(DD_View* view)
{
    if (!view)
        return;
    if (view->mutex)
        OS_MutexLock(view->mutex);
    delete view->blitter;
    view->blitter = nullptr;
    view->dibPixels = nullptr;
    free(view->rgbScratch);
    view->rgbScratch = nullptr;
    free(view->yuvScratch);
    view->yuvScratch = nullptr;
    if (view->mutex) {
        OS_MutexUnlock(view->mutex);
        OS_MutexDestroy(view->mutex);
        view->mutex = nullptr;
    }
}
