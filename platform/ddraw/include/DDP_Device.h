/* The presenter under the display blitter: one window's drawing surfaces
 * (a primary standing for the window, an off-screen back buffer in the
 * primary's pixel format, a GDI-style put of a 32-bit picture), window
 * geometry and the small window helpers of the previews. The system's own
 * build draws through X11; tests swap in a scripted device. Results are
 * DirectDraw-style numbers (0 success, see DDP_ERR_*). */
#ifndef DDP_DEVICE_H
#define DDP_DEVICE_H

#include <stdint.h>

#include <vector>

#include "OS_Error.h"

typedef int32_t DDP_Result;

/* Failure numbers of the surface calls, with the values the blitter's log
 * table names (the DirectDraw error numbers). */
#define DDP_HRESULT(code) (static_cast<int32_t>(0x88760000u + (code)))
#define DDP_ERR_GENERIC static_cast<int32_t>(0x80004005u)
#define DDP_ERR_OUTOFMEMORY static_cast<int32_t>(0x8007000Eu)
#define DDP_ERR_INVALIDPARAMS static_cast<int32_t>(0x80070057u)
#define DDP_ERR_NOINTERFACE static_cast<int32_t>(0x80004002u)
#define DDP_ERR_INCOMPATIBLEPRIMARY DDP_HRESULT(95)
#define DDP_ERR_INVALIDCAPS DDP_HRESULT(100)
#define DDP_ERR_INVALIDOBJECT DDP_HRESULT(130)
#define DDP_ERR_INVALIDPIXELFORMAT DDP_HRESULT(145)
#define DDP_ERR_INVALIDRECT DDP_HRESULT(150)
#define DDP_ERR_NOALPHAHW DDP_HRESULT(180)
#define DDP_ERR_NOCOOPERATIVELEVELSET DDP_HRESULT(212)
#define DDP_ERR_NOEXCLUSIVEMODE DDP_HRESULT(225)
#define DDP_ERR_NOFLIPHW DDP_HRESULT(230)
#define DDP_ERR_NOOVERLAYHW DDP_HRESULT(260)
#define DDP_ERR_NOZBUFFERHW DDP_HRESULT(280)
#define DDP_ERR_OUTOFVIDEOMEMORY DDP_HRESULT(380)
#define DDP_ERR_SURFACELOST DDP_HRESULT(450)
#define DDP_ERR_NODIRECTDRAWHW DDP_HRESULT(520)
#define DDP_ERR_PRIMARYSURFACEALREADYEXISTS DDP_HRESULT(564)
#define DDP_ERR_NOEMULATION DDP_HRESULT(565)
#define DDP_ERR_CANTCREATEDC DDP_HRESULT(585)
#define DDP_ERR_UNSUPPORTEDMODE DDP_HRESULT(590)
#define DDP_ERR_NOMIPMAPHW DDP_HRESULT(591)

/* Surface capability bits a back buffer reports (named in the log). */
#define DDP_SURFACE_OFFSCREENPLAIN 0x00000040u
#define DDP_SURFACE_PRIMARYSURFACE 0x00000200u
#define DDP_SURFACE_SYSTEMMEMORY 0x00000800u
#define DDP_SURFACE_VIDEOMEMORY 0x00004000u
#define DDP_SURFACE_LOCALVIDMEM 0x10000000u

enum DDP_Surface
{
    DDP_PRIMARY = 0,
    DDP_BACK_BUFFER = 1
};

enum DDP_Memory
{
    DDP_MEMORY_ANY = 0,
    DDP_MEMORY_VIDEO = 1,
    DDP_MEMORY_SYSTEM = 2
};

struct DDP_Rect
{
    int32_t left, top, right, bottom;
};

struct DDP_PixelFormat
{
    int32_t bitsPerPixel;
    uint32_t redMask, greenMask, blueMask;
};

struct DDP_Capabilities
{
    uint8_t blit, stretch, overlay, overlayStretch, clip, fourCC, hardware, sysBlit, gdiShare;
    uint32_t videoMemory, videoFree;
};

/* One opened window. Not thread-safe: the caller serialises. */
class DDP_Device
{
public:
    virtual ~DDP_Device() = default;
    /* Interface level 3, 2 or 1 (the three DirectDraw generations). */
    virtual DDP_Result queryInterface(int32_t level) = 0;
    virtual DDP_Result setCooperativeLevel() = 0;
    virtual DDP_Result createPrimary() = 0;
    virtual DDP_Result getCapabilities(DDP_Capabilities* driver, DDP_Capabilities* emulation) = 0;
    virtual DDP_Result getPrimaryFormat(DDP_PixelFormat* format) = 0;
    virtual DDP_Result createClipper() = 0;
    virtual DDP_Result setClipperWindow() = 0;
    virtual DDP_Result attachClipper() = 0;
    virtual DDP_Result createBackBuffer(int32_t width, int32_t height, const DDP_PixelFormat& format,
                                        int32_t memory) = 0;
    /* Pitch in bytes and DDP_SURFACE_* bits of the back buffer. */
    virtual DDP_Result describeBackBuffer(int32_t* pitch, uint32_t* caps) = 0;
    virtual void releaseSurface(int32_t surface) = 0;
    /* 0, DDP_ERR_SURFACELOST, or another failure. */
    virtual DDP_Result isLost(int32_t surface) = 0;
    virtual DDP_Result restore(int32_t surface) = 0;
    virtual DDP_Result lock(int32_t surface, uint8_t** pixels, int32_t* pitch) = 0;
    virtual DDP_Result unlock(int32_t surface) = 0;
    /* The whole back buffer onto dest (screen coordinates), stretched,
     * clipped to the window. */
    virtual DDP_Result blit(const DDP_Rect& dest) = 0;
    /* The window's outer rectangle in screen coordinates. */
    virtual bool windowRect(DDP_Rect* rect) = 0;
    virtual bool screenToClient(int32_t* x, int32_t* y) = 0;
    /* 0, 1 when no compatible context can be made, 2 when the window's
     * context cannot be released. */
    virtual int32_t createMemoryDC(const uint8_t* dib, int32_t width, int32_t height) = 0;
    virtual void deleteMemoryDC() = 0;
    /* The memory context's picture into dest (client coordinates),
     * stretched when the sizes differ: 0 or a system error number. */
    virtual int32_t gdiBlit(const DDP_Rect& dest) = 0;
};

/* Where devices come from; tests install a scripted one. */
class DDP_DeviceFactory
{
public:
    virtual ~DDP_DeviceFactory() = default;
    virtual bool screenSize(int32_t* width, int32_t* height) = 0;
    virtual DDP_Result open(uintptr_t window, DDP_Device** device) = 0;
};

/* Test-only: null restores the X11 devices. The factory stays the
 * caller's. */
void DDP_SetDeviceFactoryForTest(DDP_DeviceFactory* factory);
bool DDP_ScreenSize(int32_t* width, int32_t* height);
/* A new device for the window (the caller deletes it), or the failure. */
DDP_Result DDP_OpenDevice(uintptr_t window, DDP_Device** device);

/* Window helpers of the previews (X11). A top-level window with the
 * title, mapped: 0, or 1000 without a display. */
OS_Error DDP_CreateWindow(const char* title, int32_t x, int32_t y, int32_t width, int32_t height,
                          uintptr_t* window);
/* A child of parent at (x, y), mapped; 1000 without a display. */
OS_Error DDP_CreateChildWindow(uintptr_t parent, int32_t x, int32_t y, int32_t width, int32_t height,
                               uintptr_t* window);
void DDP_ShowWindow(uintptr_t window);
/* A window already gone is logged, not fatal. */
void DDP_DestroyWindow(uintptr_t window);
/* Title and outer rectangle (root coordinates) of a live window. */
bool DDP_GetWindowInfo(uintptr_t window, char* title, int32_t titleSize, DDP_Rect* rect);
/* The window's pixels of (x, y, width, height) as R, G, B bytes. */
bool DDP_ReadWindow(uintptr_t window, int32_t x, int32_t y, int32_t width, int32_t height,
                    std::vector<uint8_t>* rgb);
/* Depth of the default screen, 0 without a display. */
int32_t DDP_ScreenDepth();

#endif /* DDP_DEVICE_H */
