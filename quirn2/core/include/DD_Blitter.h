/* Presents one 32-bit picture (the display view's DIB) in a window: through
 * an off-screen back buffer in the screen's pixel format blitted onto the
 * window when the presenter can blit, else by a GDI-style put. Opened
 * lazily on the first present and reopened after the surfaces were lost
 * for good. Not thread-safe: the display view calls it under its mutex. */
#ifndef DD_BLITTER_H
#define DD_BLITTER_H

#include <stdint.h>

#include "DDP_Device.h"

class DD_Blitter
{
public:
    explicit DD_Blitter(uintptr_t window);
    ~DD_Blitter();

    bool reset();
    void setViewport(float offsetX, float offsetY, float zoomX, float zoomY);
    /* Fitting: the picture is stretched to the largest rectangle of its own
     * aspect ratio inside the window, centred, whatever the viewport says.
     * For a window that another program lays out (a preview pane). */
    void setFitToWindow(bool fit) { m_fitToWindow = fit; }
    bool fitToWindow() const { return m_fitToWindow; }
    /* The picture's 32-bit top-down pixels, or null (logged). */
    uint8_t* createDib(int32_t width, int32_t height);
    bool flush(int32_t left, int32_t top, int32_t right, int32_t bottom);
    void destroy();

    int32_t version() const { return m_version; }
    bool initialised() const { return m_initialised; }
    int32_t primaryDepth() const { return m_primaryDepth; }
    bool canBlit() const { return m_halBlit || m_helBlit; }

    DD_Blitter(const DD_Blitter&) = delete;
    DD_Blitter& operator=(const DD_Blitter&) = delete;

private:
    bool initDirectDraw();
    bool analyseCapabilities();
    bool createBackBuffer();
    bool createMemoryDC();
    void clearTarget();
    bool checkSurfaces();
    bool checkSurface(int32_t surface);
    void releaseAll();
    bool presentDirectDraw(const DDP_Rect& dirty, const DDP_Rect& dest);
    void presentGdi(const DDP_Rect& dest);
    /* The version guard of every surface call: false (logged under the
     * operation's name) when no interface is open. */
    bool ready(const char* operation);
    DDP_Result call(const char* operation, const char* failureText, DDP_Result result);

    int32_t m_width = -1;
    int32_t m_height = -1;
    bool m_invalidSize = false;
    float m_offsetX = 0, m_offsetY = 0, m_zoomX = 1.0f, m_zoomY = 1.0f;
    uintptr_t m_window;
    int32_t m_version = 0;
    DDP_Device* m_directDraw = nullptr;
    bool m_primary = false;
    DDP_Capabilities m_driverCaps{};
    DDP_Capabilities m_emulationCaps{};
    bool m_backBuffer = false;
    int32_t m_backPitch = 0;
    bool m_backPadded = false;
    DDP_Rect m_windowRect{};
    bool m_memoryDC = false;
    uint8_t* m_dibPixels = nullptr;
    bool m_halBlit = false;
    bool m_helBlit = false;
    int32_t m_primaryDepth = 0;
    bool m_initialised = false;
    bool m_windowAtOrigin = false;
    bool m_fullRedraw = true;
    bool m_overlay = true;
    bool m_fitToWindow = false;
};

/* The largest rectangle of the picture's aspect ratio inside window,
 * centred in it (an empty one when either is empty). */
DDP_Rect DD_FitRect(const DDP_Rect& window, int32_t pictureWidth, int32_t pictureHeight);

/* "DDERR_..." name of a presenter failure, "UNKNOWN DD_ERROR" otherwise. */
const char* DD_ErrorName(DDP_Result result);

#endif /* DD_BLITTER_H */
