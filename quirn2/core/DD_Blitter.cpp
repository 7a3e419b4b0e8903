/* The display blitter: lazy opening of the presenter, capability analysis,
 * back buffer in the screen's format, lost-surface recovery and the two
 * present paths. Every failure is logged once with its DirectDraw name. */
#include "DD_Blitter.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>

#include "OS_Config.h"
#include "OS_Log.h"

namespace {

/* Copied by every initialisation; no overlay surface is ever made. */
std::atomic<bool> g_overlayOn{true};

const char* yesNo(uint8_t flag) { return flag ? "Yes" : "No"; }

struct ErrorName
{
    DDP_Result code;
    const char* name;
};

const ErrorName kErrorNames[] = {
    {DDP_ERR_OUTOFMEMORY, "DDERR_OUTOFMEMORY"},
    {DDP_ERR_INVALIDPARAMS, "DDERR_INVALIDPARAMS"},
    {DDP_ERR_INCOMPATIBLEPRIMARY, "DDERR_INCOMPATIBLEPRIMARY"},
    {DDP_ERR_INVALIDCAPS, "DDERR_INVALIDCAPS"},
    {DDP_ERR_INVALIDOBJECT, "DDERR_INVALIDOBJECT"},
    {DDP_ERR_INVALIDPIXELFORMAT, "DDERR_INVALIDPIXELFORMAT"},
    {DDP_ERR_INVALIDRECT, "DDERR_INVALIDRECT"},
    {DDP_ERR_NOALPHAHW, "DDERR_NOALPHAHW"},
    {DDP_ERR_NOCOOPERATIVELEVELSET, "DDERR_NOCOOPERATIVELEVELSET"},
    {DDP_ERR_NOEXCLUSIVEMODE, "DDERR_NOEXCLUSIVEMODE"},
    {DDP_ERR_NOFLIPHW, "DDERR_NOFLIPHW"},
    {DDP_ERR_NOOVERLAYHW, "DDERR_NOOVERLAYHW"},
    {DDP_ERR_NOZBUFFERHW, "DDERR_NOZBUFFERHW"},
    {DDP_ERR_OUTOFVIDEOMEMORY, "DDERR_OUTOFVIDEOMEMORY"},
    {DDP_ERR_NODIRECTDRAWHW, "DDERR_NODIRECTDRAWHW"},
    {DDP_ERR_PRIMARYSURFACEALREADYEXISTS, "DDERR_PRIMARYSURFACEALREADYEXISTS"},
    {DDP_ERR_NOEMULATION, "DDERR_NOEMULATION"},
    {DDP_ERR_CANTCREATEDC, "DDERR_CANTCREATEDC"},
    {DDP_ERR_UNSUPPORTEDMODE, "DDERR_UNSUPPORTEDMODE"},
    {DDP_ERR_NOMIPMAPHW, "DDERR_NOMIPMAPHW"},
};

struct CapName
{
    uint32_t bit;
    const char* name;
};

const CapName kCapNames[] = {
    {DDP_SURFACE_OFFSCREENPLAIN, "DDSCAPS_OFFSCREENPLAIN"},
    {DDP_SURFACE_PRIMARYSURFACE, "DDSCAPS_PRIMARYSURFACE"},
    {DDP_SURFACE_SYSTEMMEMORY, "DDSCAPS_SYSTEMMEMORY"},
    {DDP_SURFACE_VIDEOMEMORY, "DDSCAPS_VIDEOMEMORY"},
    {DDP_SURFACE_LOCALVIDMEM, "DDSCAPS_LOCALVIDMEM"},
};

} // namespace

const char* DD_ErrorName(DDP_Result result)
{
    for (const ErrorName& e : kErrorNames)
        if (e.code == result)
            return e.name;
    return "UNKNOWN DD_ERROR";
}

DD_Blitter::DD_Blitter(uintptr_t window) : m_window(window)
{
    g_overlayOn.store(strcmp(OS_ConfigGetByName("overlay.on", "true"), "true") == 0);
}

DD_Blitter::~DD_Blitter() { destroy(); }

bool DD_Blitter::reset()
{
    delete m_directDraw;
    m_directDraw = nullptr;
    m_version = 0;
    m_primary = m_backBuffer = m_memoryDC = false;
    free(m_dibPixels);
    m_dibPixels = nullptr;
    m_halBlit = m_helBlit = m_initialised = m_windowAtOrigin = false;
    return true;
}

void DD_Blitter::setViewport(float offsetX, float offsetY, float zoomX, float zoomY)
{
    m_offsetX = offsetX;
    m_offsetY = offsetY;
    m_zoomX = zoomX;
    m_zoomY = zoomY;
}

uint8_t* DD_Blitter::createDib(int32_t width, int32_t height)
{
    m_width = width;
    m_height = height;
    free(m_dibPixels);
    m_dibPixels = nullptr;
    if (width > 0 && height > 0)
        m_dibPixels = static_cast<uint8_t*>(calloc(static_cast<size_t>(width) * height, 4));
    if (!m_dibPixels) {
        OS_LogError("DirectX", __FILE__, __LINE__, "cannot create BITMAP, give up :-( Error=%d",
                    width > 0 && height > 0 ? errno : 87);
        return nullptr;
    }
    return m_dibPixels;
}

bool DD_Blitter::ready(const char* operation)
{
    if (m_version >= 1 && m_version <= 3 && m_directDraw)
        return true;
    OS_LogError(operation, __FILE__, __LINE__, "DirectDraw not correctly initialized");
    OS_LogError("DirectX", __FILE__, __LINE__, "%s Error is %s", "DirectDraw not correctly initialized",
                DD_ErrorName(DDP_ERR_INVALIDOBJECT));
    return false;
}

DDP_Result DD_Blitter::call(const char* operation, const char* failureText, DDP_Result result)
{
    (void)operation;
    if (result != 0)
        OS_LogError("DirectX", __FILE__, __LINE__, "%s Error is %s", failureText, DD_ErrorName(result));
    return result;
}

bool DD_Blitter::initDirectDraw()
{
    /* 1 */
    if (m_width < 2 || m_height < 2) {
        m_invalidSize = true;
        return false;
    }
    int32_t sw = 0, sh = 0;
    DDP_ScreenSize(&sw, &sh);
    OS_LogInfo("DirectX", __FILE__, __LINE__, "screen size : %d %d ", sw, sh);
    /* 2 */
    m_invalidSize = false;
    m_initialised = true;
    delete m_directDraw;
    m_directDraw = nullptr;
    m_version = 0;
    (void)g_overlayOn.load();
    if (!m_window) {
        OS_LogError("DirectX", __FILE__, __LINE__, "NULL window");
        return false;
    }
    /* 3 */
    if (DDP_OpenDevice(m_window, &m_directDraw) != 0 || !m_directDraw) {
        OS_LogError("DirectX", __FILE__, __LINE__, "Cannot initialize DD!!\n");
        return false;
    }
    /* 4: the newest interface first. */
    static const struct
    {
        int32_t level;
        const char* failure;
        const char* success;
    } kLevels[] = {
        {3, "Cannot create DirectDraw7 interface", "DirectDraw7 interface successfully created"},
        {2, "Cannot create DirectDraw4 interface", "DirectDraw4 interface successfully created"},
        {1, "Cannot create DirectDraw3 interface", "DirectDraw2 interface successfully created"},
    };
    for (const auto& l : kLevels) {
        const DDP_Result r = m_directDraw->queryInterface(l.level);
        if (r == 0) {
            m_version = l.level;
            OS_LogInfo("DirectX", __FILE__, __LINE__, "%s", l.success);
            break;
        }
        call("initDirectDraw", l.failure, r);
    }
    if (m_version == 0)
        return false;
    /* 5 */
    if (!ready("setCooperativeLevel") ||
        call("setCooperativeLevel", "Cannot set cooperative level", m_directDraw->setCooperativeLevel()) != 0)
        return false;
    /* 6 */
    if (!ready("createSurface") || call("createSurface", "Cannot create surface.", m_directDraw->createPrimary()) != 0)
        return false;
    m_primary = true;
    /* 7 */
    if (!analyseCapabilities() || m_primaryDepth <= 8)
        m_halBlit = m_helBlit = false;
    /* 8: the primary keeps the clipper once attached. */
    if (call("createClipper", "Cannot create clipper.", m_directDraw->createClipper()) != 0) {
        m_halBlit = m_helBlit = false;
    } else if (m_directDraw->setClipperWindow() != 0) {
        OS_LogError("DirectX", __FILE__, __LINE__, "Cannot set clipper region\n");
        m_halBlit = m_helBlit = false;
    } else {
        call("setClipper", "Cannot set clipper.", m_directDraw->attachClipper());
    }
    /* 9 */
    if ((m_halBlit || m_helBlit) && !createBackBuffer()) {
        OS_LogError("DirectX", __FILE__, __LINE__, "Cannot open DirectDraw back buffer!!\n");
        return false;
    }
    /* 10 */
    if (!createMemoryDC()) {
        OS_LogError("DirectX", __FILE__, __LINE__, "Cannot open GDI back buffer!!\n");
        return false;
    }
    /* 11 */
    clearTarget();
    return true;
}

bool DD_Blitter::analyseCapabilities()
{
    if (!ready("getCaps"))
        return false;
    if (call("getCaps", "Cannot descrive video capability.",
             m_directDraw->getCapabilities(&m_driverCaps, &m_emulationCaps)) != 0)
        return false;
    m_halBlit = m_driverCaps.blit && m_driverCaps.stretch;
    m_helBlit = m_emulationCaps.blit && m_emulationCaps.stretch;
    const DDP_Capabilities& d = m_driverCaps;
    OS_LogInfo("DirectX", __FILE__, __LINE__, "HAL can blit: %s, can stretch: %s", yesNo(d.blit), yesNo(d.stretch));
    OS_LogInfo("DirectX", __FILE__, __LINE__, "Overlay : %s, can stretch: %s, can clip: %s, fourCC: %s",
               yesNo(d.overlay), yesNo(d.overlayStretch), yesNo(d.clip), yesNo(d.fourCC));
    OS_LogInfo("DirectX", __FILE__, __LINE__, "HEL can blit: %s, can strecth: %s", yesNo(m_emulationCaps.blit),
               yesNo(m_emulationCaps.stretch));
    OS_LogInfo("DirectX", __FILE__, __LINE__, "Hardware support : %s, GDI support sysblit %s, GDI share %s",
               yesNo(d.hardware), yesNo(d.sysBlit), yesNo(d.gdiShare));
    OS_LogInfo("DirectX", __FILE__, __LINE__, "Total video mem avail.: %d, video free:%d\n",
               static_cast<int>(d.videoMemory), static_cast<int>(d.videoFree));
    DDP_PixelFormat format{};
    if (!ready("getPixelFormat") ||
        call("getPixelFormat", "Cannot retrieve surface pixel format.", m_directDraw->getPrimaryFormat(&format)) != 0)
        return false;
    m_primaryDepth = format.bitsPerPixel;
    OS_LogInfo("DirectX", __FILE__, __LINE__, "Main surface depth: %d bits/pixels\n", m_primaryDepth);
    OS_LogInfo("DirectX", __FILE__, __LINE__, "\tRed mask: %8X\n", format.redMask);
    OS_LogInfo("DirectX", __FILE__, __LINE__, "\tGreen mask: %8X\n", format.greenMask);
    OS_LogInfo("DirectX", __FILE__, __LINE__, "\tBlue mask: %8X\n", format.blueMask);
    return m_primaryDepth > 8;
}

bool DD_Blitter::createBackBuffer()
{
    if (m_width < 2 || m_height < 2)
        return true;
    DDP_PixelFormat format{m_primaryDepth, 0, 0, 0};
    if (m_primaryDepth == 16)
        format = {16, 0xF800, 0x07E0, 0x001F};
    else if (m_primaryDepth == 24 || m_primaryDepth == 32)
        format = {m_primaryDepth, 0xFF0000, 0x00FF00, 0x0000FF};
    const int32_t memory = m_halBlit ? DDP_MEMORY_VIDEO : m_helBlit ? DDP_MEMORY_SYSTEM : DDP_MEMORY_ANY;
    if (!ready("createSurface") ||
        call("createSurface", "Cannot create surface.",
             m_directDraw->createBackBuffer(m_width, m_height, format, memory)) != 0) {
        m_halBlit = m_helBlit = false;
        return false;
    }
    m_backBuffer = true;
    int32_t pitch = 0;
    uint32_t caps = 0;
    if (!ready("getSurfaceDesc") || call("getSurfaceDesc", "Cannot retrieve surface description.",
                                         m_directDraw->describeBackBuffer(&pitch, &caps)) != 0)
        return false;
    for (const CapName& c : kCapNames)
        if (caps & c.bit)
            OS_LogInfo("DirectX", __FILE__, __LINE__, "%s", c.name);
    OS_LogInfo("DirectX", __FILE__, __LINE__, "back buffer in video memory: %s",
               (caps & DDP_SURFACE_VIDEOMEMORY) ? "Yes" : "No");
    OS_LogInfo("DirectX", __FILE__, __LINE__, "the back video DD surface has a pitch of %d (width is %d)\n", pitch,
               m_width);
    m_backPitch = pitch;
    m_backPadded = pitch != m_width * m_primaryDepth / 8;
    if (!checkSurfaces())
        return false;
    OS_LogInfo("createBackBuffer", __FILE__, __LINE__, "creation ok");
    return true;
}

bool DD_Blitter::createMemoryDC()
{
    const int32_t r = m_directDraw->createMemoryDC(m_dibPixels, m_width, m_height);
    if (r == 1) {
        OS_LogError("DirectX", __FILE__, __LINE__, "cannot create compatible DC");
        return false;
    }
    if (r == 2)
        OS_LogError("DirectX", __FILE__, __LINE__, "cannot release DC");
    m_memoryDC = true;
    OS_LogInfo("createBitmap", __FILE__, __LINE__, "creation ok");
    return true;
}

void DD_Blitter::clearTarget()
{
    uint8_t* pixels = nullptr;
    int32_t pitch = 0;
    if (!m_backBuffer || !ready("lock") || m_directDraw->lock(DDP_BACK_BUFFER, &pixels, &pitch) != 0) {
        OS_LogWarning("DirectX", __FILE__, __LINE__, "cannot initilize video memory");
        return;
    }
    if (m_primaryDepth == 16 || m_primaryDepth == 24 || m_primaryDepth == 32) {
        const size_t row = static_cast<size_t>(m_width) * (m_primaryDepth / 8);
        if (m_backPadded)
            for (int32_t y = 0; y < m_height; ++y)
                memset(pixels + static_cast<size_t>(y) * m_backPitch, 0, row);
        else
            memset(pixels, 0, row * m_height);
    }
    m_directDraw->unlock(DDP_BACK_BUFFER);
}

bool DD_Blitter::checkSurface(int32_t surface)
{
    const bool primary = surface == DDP_PRIMARY;
    const DDP_Result lost = m_directDraw->isLost(surface);
    if (lost == 0)
        return true;
    if (lost == DDP_ERR_SURFACELOST) {
        OS_LogWarning("DirectX", __FILE__, __LINE__,
                      primary ? "Front buffer was lost: restoring primary surface\n"
                              : "Back buffer was lost: restoring front buffer surface\n");
        m_fullRedraw = true;
        if (m_directDraw->restore(surface) == 0)
            return true;
        OS_LogWarning("DirectX", __FILE__, __LINE__,
                      primary ? "Cannot restore DirectDraw primary surface, ... trying to reopen the screen"
                              : "Cannot restore front buffer surface, ... trying to reopen the screen\n");
        releaseAll();
        return false;
    }
    OS_LogError(primary ? "error" : "DirectX", __FILE__, __LINE__,
                primary ? "Problem for DirectDraw primary surface\n" : "Problem for DirectDraw front buffer surface\n");
    return false;
}

bool DD_Blitter::checkSurfaces()
{
    if (m_invalidSize) {
        OS_LogWarning("checkSurfaces", __FILE__, __LINE__, "invalid size");
        return false;
    }
    if (!ready("isLost"))
        return false;
    if (m_primary && !checkSurface(DDP_PRIMARY))
        return false;
    if (m_backBuffer && m_directDraw && !checkSurface(DDP_BACK_BUFFER))
        return false;
    return true;
}

void DD_Blitter::releaseAll()
{
    if (m_directDraw) {
        if (m_primary)
            m_directDraw->releaseSurface(DDP_PRIMARY);
        if (m_backBuffer)
            m_directDraw->releaseSurface(DDP_BACK_BUFFER);
        if (m_memoryDC)
            m_directDraw->deleteMemoryDC();
        delete m_directDraw;
    }
    m_directDraw = nullptr;
    m_version = 0;
    m_primary = m_backBuffer = m_memoryDC = false;
    m_initialised = false;
}

DDP_Rect DD_FitRect(const DDP_Rect& window, int32_t pictureWidth, int32_t pictureHeight)
{
    const int64_t w = window.right - window.left, h = window.bottom - window.top;
    if (w <= 0 || h <= 0 || pictureWidth <= 0 || pictureHeight <= 0)
        return {window.left, window.top, window.left, window.top};
    /* The side that limits: full window width when the picture is the wider
     * of the two shapes, full height otherwise (rounded to the nearest
     * pixel, never past the window). */
    int64_t fitW = w, fitH = h;
    if (w * pictureHeight <= h * pictureWidth)
        fitH = std::min<int64_t>(h, std::max<int64_t>(1, (w * pictureHeight * 2 + pictureWidth) / (2 * pictureWidth)));
    else
        fitW = std::min<int64_t>(w, std::max<int64_t>(1, (h * pictureWidth * 2 + pictureHeight) / (2 * pictureHeight)));
    const int32_t left = window.left + static_cast<int32_t>((w - fitW) / 2);
    const int32_t top = window.top + static_cast<int32_t>((h - fitH) / 2);
    return {left, top, left + static_cast<int32_t>(fitW), top + static_cast<int32_t>(fitH)};
}

bool DD_Blitter::flush(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    /* 1 */
    if (m_width < 2 || m_height < 2)
        return true;
    /* 2 */
    DDP_Rect dirty{std::max(left, 0), std::max(top, 0), std::min(right, m_width), std::min(bottom, m_height)};
    if (m_fullRedraw) {
        m_fullRedraw = false;
        dirty = {0, 0, m_width, m_height};
    }
    /* 3 */
    if (!m_initialised) {
        if (!initDirectDraw()) {
            releaseAll();
            OS_LogWarning("flush", __FILE__, __LINE__, "initdirectDraw failed");
            return false;
        }
        dirty = {0, 0, m_width, m_height};
    }
    /* 4 */
    DDP_Rect window{};
    if (!m_directDraw->windowRect(&window)) {
        /* The window is gone: the surface check below finds it lost. */
        window = m_windowRect;
    }
    DDP_Rect dest = window;
    m_windowAtOrigin = window.left <= 0 && window.top <= 0;
    if (m_windowAtOrigin)
        dest = {window.left + 1, window.top + 1, window.right - 1, window.bottom - 1};
    if (m_fitToWindow) {
        dest = DD_FitRect(dest, m_width, m_height);
    } else {
        dest.left += static_cast<int32_t>(m_offsetX);
        dest.top += static_cast<int32_t>(m_offsetY);
        dest.right = std::min(dest.left + static_cast<int32_t>(m_width * m_zoomX), dest.right);
        dest.bottom = std::min(dest.top + static_cast<int32_t>(m_height * m_zoomY), dest.bottom);
    }
    m_windowRect = dest;
    /* 5 */
    if (m_halBlit || m_helBlit)
        presentDirectDraw(dirty, dest);
    else
        presentGdi(dest);
    return true;
}

bool DD_Blitter::presentDirectDraw(const DDP_Rect& dirty, const DDP_Rect& dest)
{
    if (!checkSurfaces())
        return false;
    if (!m_primary) {
        OS_LogError("DirectX", __FILE__, __LINE__, "Null screen surface");
        return false;
    }
    if (dirty.right > dirty.left && dirty.bottom > dirty.top) {
        uint8_t* back = nullptr;
        int32_t pitch = 0;
        if (!ready("lock") || call("lock", "Cannot retrieve surface pixel format.",
                                   m_directDraw->lock(DDP_BACK_BUFFER, &back, &pitch)) != 0) {
            OS_LogWarning("DirectX", __FILE__, __LINE__, "cannot lock the backbuffer");
            return false;
        }
        const int32_t rowPitch = m_backPadded ? m_backPitch : m_width * (m_primaryDepth / 8);
        const uint32_t* dib = reinterpret_cast<const uint32_t*>(m_dibPixels);
        if (m_primaryDepth == 16) {
            for (int32_t y = 0; y < m_height; ++y) {
                uint16_t* out = reinterpret_cast<uint16_t*>(back + static_cast<size_t>(y) * rowPitch);
                const uint32_t* in = dib + static_cast<size_t>(y) * m_width;
                for (int32_t x = 0; x < m_width; ++x) {
                    const uint32_t p = in[x];
                    out[x] = static_cast<uint16_t>((((p >> 16) & 0xF8) << 8) | (((p >> 8) & 0xFC) << 3) |
                                                   ((p & 0xF8) >> 3));
                }
            }
        } else if (m_primaryDepth == 24) {
            for (int32_t y = 0; y < m_height; ++y) {
                uint8_t* out = back + static_cast<size_t>(y) * rowPitch;
                const uint8_t* in = m_dibPixels + static_cast<size_t>(y) * m_width * 4;
                for (int32_t x = 0; x < m_width; ++x)
                    memcpy(out + x * 3, in + x * 4, 3);
            }
        } else if (m_primaryDepth == 32) {
            const bool whole = dirty.left == 0 && dirty.top == 0 && dirty.right == m_width && dirty.bottom == m_height;
            if (whole && !m_backPadded) {
                memcpy(back, m_dibPixels, static_cast<size_t>(m_width) * m_height * 4);
            } else {
                const int32_t x0 = whole ? 0 : dirty.left, x1 = whole ? m_width : dirty.right;
                for (int32_t y = dirty.top; y < dirty.bottom; ++y)
                    memcpy(back + static_cast<size_t>(y) * rowPitch + x0 * 4,
                           m_dibPixels + (static_cast<size_t>(y) * m_width + x0) * 4,
                           static_cast<size_t>(x1 - x0) * 4);
            }
        }
        m_directDraw->unlock(DDP_BACK_BUFFER);
    }
    if (dest.right > dest.left && dest.bottom > dest.top) {
        if (!ready("blit") ||
            call("blit", "Error during front buffer blitting", m_directDraw->blit(dest)) != 0)
            return false;
    }
    return true;
}

void DD_Blitter::presentGdi(const DDP_Rect& dest)
{
    if (!checkSurfaces())
        return;
    DDP_Rect client = dest;
    if (!m_directDraw->screenToClient(&client.left, &client.top) ||
        !m_directDraw->screenToClient(&client.right, &client.bottom))
        return;
    const bool sameSize = client.right - client.left == m_width && client.bottom - client.top == m_height;
    const int32_t r = m_directDraw->gdiBlit(client);
    if (r != 0) {
        if (sameSize) {
            OS_LogError("DirectX.GDI", __FILE__, __LINE__, "BitBlt failed: %d", r);
            OS_Assert(__FILE__, __LINE__, "BitBlt");
        } else {
            OS_LogError("DirectX.GDI", __FILE__, __LINE__, "StretchBlt failed: %d", r);
        }
    }
}

void DD_Blitter::destroy()
{
    if (m_initialised)
        releaseAll();
    delete m_directDraw;
    m_directDraw = nullptr;
    free(m_dibPixels);
    m_dibPixels = nullptr;
}
