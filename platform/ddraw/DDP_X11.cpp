/* The presenter over X11. Each device talks to the X server on a
 * connection of its own, so drawing on the front end's thread never shares
 * a connection with a graphical toolkit; the window helpers share one
 * connection. Xlib's default error handler ends the process, and a preview
 * window may vanish at any time, so errors on our connections are recorded
 * and answered as failures; other connections' errors go to the handler
 * that was installed before. */
#include "DDP_Device.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <set>

#include "OS_Log.h"

namespace {

std::atomic<DDP_DeviceFactory*> g_testFactory{nullptr};

std::mutex g_displaysLock;
std::set<Display*> g_ourDisplays; /* guarded by g_displaysLock */
std::atomic<int> g_lastError{0};
XErrorHandler g_previousHandler = nullptr;

int recordError(Display* display, XErrorEvent* event)
{
    bool ours;
    {
        std::lock_guard<std::mutex> guard(g_displaysLock);
        ours = g_ourDisplays.count(display) != 0;
    }
    if (ours) {
        g_lastError.store(event->error_code);
        return 0;
    }
    return g_previousHandler ? g_previousHandler(display, event) : 0;
}

void initOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        g_previousHandler = XSetErrorHandler(recordError);
    });
}

Display* openDisplay()
{
    initOnce();
    Display* display = XOpenDisplay(nullptr);
    if (display) {
        std::lock_guard<std::mutex> guard(g_displaysLock);
        g_ourDisplays.insert(display);
    }
    return display;
}

void closeDisplay(Display* display)
{
    if (!display)
        return;
    XCloseDisplay(display);
    std::lock_guard<std::mutex> guard(g_displaysLock);
    g_ourDisplays.erase(display);
}

/* The helpers' shared connection, opened on first use. */
std::mutex g_helperLock;
Display* g_helper = nullptr; /* guarded by g_helperLock */

Display* helperDisplay()
{
    if (!g_helper)
        g_helper = openDisplay();
    return g_helper;
}

/* Root-relative origin of the window's inside and its attributes; false
 * when the window is gone. */
bool windowGeometry(Display* display, Window window, XWindowAttributes* attributes, int* rootX, int* rootY)
{
    if (!XGetWindowAttributes(display, window, attributes))
        return false;
    Window child = 0;
    if (!XTranslateCoordinates(display, window, attributes->root, 0, 0, rootX, rootY, &child))
        return false;
    return true;
}

uint32_t packPixel(uint32_t bgrx, int32_t bits)
{
    const uint32_t r = (bgrx >> 16) & 0xFF, g = (bgrx >> 8) & 0xFF, b = bgrx & 0xFF;
    if (bits == 16)
        return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
    return (r << 16) | (g << 8) | b;
}

class X11Device final : public DDP_Device
{
public:
    X11Device(Display* display, Window window) : m_display(display), m_window(window) {}
    ~X11Device() override
    {
        releaseSurface(DDP_BACK_BUFFER);
        releaseSurface(DDP_PRIMARY);
        closeDisplay(m_display);
    }

    DDP_Result queryInterface(int32_t) override { return 0; }
    DDP_Result setCooperativeLevel() override { return 0; }

    DDP_Result createPrimary() override
    {
        XWindowAttributes a;
        int x = 0, y = 0;
        if (!windowGeometry(m_display, m_window, &a, &x, &y))
            return DDP_ERR_INVALIDOBJECT;
        m_visual = a.visual;
        m_depth = a.depth;
        m_trueColor = a.visual && a.visual->c_class == TrueColor;
        m_gc = XCreateGC(m_display, m_window, 0, nullptr);
        return m_gc ? 0 : DDP_ERR_GENERIC;
    }

    DDP_Result getCapabilities(DDP_Capabilities* driver, DDP_Capabilities* emulation) override
    {
        memset(driver, 0, sizeof *driver);
        memset(emulation, 0, sizeof *emulation);
        const bool usable = m_trueColor && (m_depth == 16 || m_depth == 24 || m_depth == 32);
        emulation->blit = emulation->stretch = usable ? 1 : 0;
        emulation->clip = 1;
        return 0;
    }

    DDP_Result getPrimaryFormat(DDP_PixelFormat* format) override
    {
        memset(format, 0, sizeof *format);
        if (m_trueColor && m_depth == 16) {
            *format = {16, 0xF800, 0x07E0, 0x001F};
        } else if (m_trueColor && (m_depth == 24 || m_depth == 32)) {
            *format = {32, 0xFF0000, 0x00FF00, 0x0000FF};
        } else {
            format->bitsPerPixel = m_depth < 8 ? m_depth : 8;
        }
        m_format = *format;
        return 0;
    }

    DDP_Result createClipper() override { return 0; }
    DDP_Result setClipperWindow() override { return 0; }
    DDP_Result attachClipper() override { return 0; }

    DDP_Result createBackBuffer(int32_t width, int32_t height, const DDP_PixelFormat& format, int32_t) override
    {
        releaseSurface(DDP_BACK_BUFFER);
        if (!m_visual || width <= 0 || height <= 0)
            return DDP_ERR_INVALIDPARAMS;
        const int32_t bytes = format.bitsPerPixel / 8;
        if (bytes != 2 && bytes != 4)
            return DDP_ERR_INVALIDPIXELFORMAT;
        m_pitch = (width * bytes + 3) & ~3;
        char* data = static_cast<char*>(calloc(static_cast<size_t>(m_pitch) * height, 1));
        if (!data)
            return DDP_ERR_OUTOFMEMORY;
        m_back = XCreateImage(m_display, m_visual, m_depth, ZPixmap, 0, data, width, height, 32, m_pitch);
        if (!m_back) {
            free(data);
            return DDP_ERR_OUTOFMEMORY;
        }
        if (m_back->bits_per_pixel != format.bitsPerPixel || m_back->bytes_per_line != m_pitch) {
            XDestroyImage(m_back);
            m_back = nullptr;
            return DDP_ERR_INVALIDPIXELFORMAT;
        }
        return 0;
    }

    DDP_Result describeBackBuffer(int32_t* pitch, uint32_t* caps) override
    {
        if (!m_back)
            return DDP_ERR_INVALIDOBJECT;
        *pitch = m_pitch;
        *caps = DDP_SURFACE_OFFSCREENPLAIN | DDP_SURFACE_SYSTEMMEMORY;
        return 0;
    }

    void releaseSurface(int32_t surface) override
    {
        if (surface == DDP_BACK_BUFFER) {
            if (m_back)
                XDestroyImage(m_back); /* frees the data too */
            m_back = nullptr;
        } else {
            if (m_gc)
                XFreeGC(m_display, m_gc);
            m_gc = nullptr;
        }
    }

    /* Both surfaces stand for the window: gone means lost for good. */
    DDP_Result isLost(int32_t) override
    {
        XWindowAttributes a;
        return XGetWindowAttributes(m_display, m_window, &a) ? 0 : DDP_ERR_SURFACELOST;
    }
    DDP_Result restore(int32_t surface) override { return isLost(surface); }

    DDP_Result lock(int32_t, uint8_t** pixels, int32_t* pitch) override
    {
        if (!m_back)
            return DDP_ERR_INVALIDOBJECT;
        *pixels = reinterpret_cast<uint8_t*>(m_back->data);
        *pitch = m_pitch;
        return 0;
    }
    DDP_Result unlock(int32_t) override { return 0; }

    DDP_Result blit(const DDP_Rect& dest) override
    {
        if (!m_back || !m_gc)
            return DDP_ERR_INVALIDOBJECT;
        int32_t x = dest.left, y = dest.top;
        if (!screenToClient(&x, &y))
            return DDP_ERR_SURFACELOST;
        return put(m_back, x, y, dest.right - dest.left, dest.bottom - dest.top) ? 0 : DDP_ERR_GENERIC;
    }

    bool windowRect(DDP_Rect* rect) override
    {
        XWindowAttributes a;
        int x = 0, y = 0;
        if (!windowGeometry(m_display, m_window, &a, &x, &y))
            return false;
        const int b = a.border_width;
        *rect = {x - b, y - b, x + a.width + b, y + a.height + b};
        return true;
    }

    bool screenToClient(int32_t* x, int32_t* y) override
    {
        XWindowAttributes a;
        int rx = 0, ry = 0;
        if (!windowGeometry(m_display, m_window, &a, &rx, &ry))
            return false;
        *x -= rx;
        *y -= ry;
        return true;
    }

    int32_t createMemoryDC(const uint8_t* dib, int32_t width, int32_t height) override
    {
        if (!dib || width <= 0 || height <= 0)
            return 1;
        m_dib = dib;
        m_dibWidth = width;
        m_dibHeight = height;
        return 0;
    }
    void deleteMemoryDC() override { m_dib = nullptr; }

    int32_t gdiBlit(const DDP_Rect& dest) override
    {
        /* Only the packed true-colour layouts take a 32-bit picture. */
        if (!m_dib || !m_gc || !m_trueColor || (m_depth != 16 && m_depth != 24 && m_depth != 32))
            return 6; /* invalid handle */
        const int32_t bits = m_depth == 16 ? 16 : 32;
        const int32_t pitch = (m_dibWidth * (bits / 8) + 3) & ~3;
        char* data = static_cast<char*>(malloc(static_cast<size_t>(pitch) * m_dibHeight));
        if (!data)
            return 8; /* not enough memory */
        XImage* image = XCreateImage(m_display, m_visual, m_depth, ZPixmap, 0, data, m_dibWidth, m_dibHeight, 32,
                                     pitch);
        if (!image || image->bits_per_pixel != bits) {
            if (image)
                XDestroyImage(image);
            else
                free(data);
            return 6;
        }
        for (int32_t row = 0; row < m_dibHeight; ++row) {
            const uint32_t* src = reinterpret_cast<const uint32_t*>(m_dib) + static_cast<size_t>(row) * m_dibWidth;
            uint8_t* out = reinterpret_cast<uint8_t*>(data) + static_cast<size_t>(row) * pitch;
            for (int32_t col = 0; col < m_dibWidth; ++col) {
                const uint32_t p = packPixel(src[col], bits);
                if (bits == 16)
                    memcpy(out + col * 2, &p, 2);
                else
                    memcpy(out + col * 4, &p, 4);
            }
        }
        const bool ok = put(image, dest.left, dest.top, dest.right - dest.left, dest.bottom - dest.top);
        XDestroyImage(image);
        return ok ? 0 : 1;
    }

private:
    /* Nearest-neighbour stretch of image onto (x, y, w, h) of the window. */
    bool put(XImage* image, int32_t x, int32_t y, int32_t w, int32_t h)
    {
        if (w <= 0 || h <= 0)
            return true;
        g_lastError.store(0);
        XImage* shown = image;
        if (w != image->width || h != image->height) {
            const int32_t bytes = image->bits_per_pixel / 8;
            const int32_t pitch = (w * bytes + 3) & ~3;
            char* data = static_cast<char*>(malloc(static_cast<size_t>(pitch) * h));
            if (!data)
                return false;
            shown = XCreateImage(m_display, m_visual, m_depth, ZPixmap, 0, data, w, h, 32, pitch);
            if (!shown) {
                free(data);
                return false;
            }
            for (int32_t row = 0; row < h; ++row) {
                const int32_t srcRow = static_cast<int32_t>(static_cast<int64_t>(row) * image->height / h);
                const char* src = image->data + static_cast<size_t>(srcRow) * image->bytes_per_line;
                char* out = data + static_cast<size_t>(row) * pitch;
                for (int32_t col = 0; col < w; ++col) {
                    const int32_t srcCol = static_cast<int32_t>(static_cast<int64_t>(col) * image->width / w);
                    memcpy(out + col * bytes, src + srcCol * bytes, static_cast<size_t>(bytes));
                }
            }
        }
        XPutImage(m_display, m_window, m_gc, shown, 0, 0, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
        XSync(m_display, False);
        if (shown != image)
            XDestroyImage(shown);
        return g_lastError.load() == 0;
    }

    Display* m_display;
    Window m_window;
    Visual* m_visual = nullptr;
    int m_depth = 0;
    bool m_trueColor = false;
    GC m_gc = nullptr;
    DDP_PixelFormat m_format{};
    XImage* m_back = nullptr;
    int32_t m_pitch = 0;
    const uint8_t* m_dib = nullptr;
    int32_t m_dibWidth = 0;
    int32_t m_dibHeight = 0;
};

} // namespace

void DDP_SetDeviceFactoryForTest(DDP_DeviceFactory* factory) { g_testFactory.store(factory); }

bool DDP_ScreenSize(int32_t* width, int32_t* height)
{
    if (DDP_DeviceFactory* f = g_testFactory.load())
        return f->screenSize(width, height);
    std::lock_guard<std::mutex> guard(g_helperLock);
    Display* display = helperDisplay();
    if (!display)
        return false;
    *width = DisplayWidth(display, DefaultScreen(display));
    *height = DisplayHeight(display, DefaultScreen(display));
    return true;
}

DDP_Result DDP_OpenDevice(uintptr_t window, DDP_Device** device)
{
    *device = nullptr;
    if (DDP_DeviceFactory* f = g_testFactory.load())
        return f->open(window, device);
    Display* display = openDisplay();
    if (!display)
        return DDP_ERR_NODIRECTDRAWHW;
    *device = new X11Device(display, static_cast<Window>(window));
    return 0;
}

OS_Error DDP_CreateWindow(const char* title, int32_t x, int32_t y, int32_t width, int32_t height,
                          uintptr_t* window)
{
    std::lock_guard<std::mutex> guard(g_helperLock);
    Display* display = helperDisplay();
    if (!display)
        return OS_ERR_INTERNAL;
    const int screen = DefaultScreen(display);
    const Window made = XCreateSimpleWindow(display, RootWindow(display, screen), x, y,
                                            static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                                            BlackPixel(display, screen), WhitePixel(display, screen));
    if (!made)
        return OS_ERR_INTERNAL;
    XStoreName(display, made, title ? title : "");
    /* Without this hint a window manager may place the window elsewhere. */
    XSizeHints hints;
    memset(&hints, 0, sizeof hints);
    hints.flags = USPosition | USSize;
    hints.x = x;
    hints.y = y;
    hints.width = width;
    hints.height = height;
    XSetWMNormalHints(display, made, &hints);
    XMapWindow(display, made);
    XSync(display, False);
    *window = made;
    return 0;
}

OS_Error DDP_CreateChildWindow(uintptr_t parent, int32_t x, int32_t y, int32_t width, int32_t height,
                               uintptr_t* window)
{
    std::lock_guard<std::mutex> guard(g_helperLock);
    Display* display = helperDisplay();
    if (!display)
        return OS_ERR_INTERNAL;
    const int screen = DefaultScreen(display);
    const Window made =
        XCreateSimpleWindow(display, static_cast<Window>(parent), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), 0, BlackPixel(display, screen), BlackPixel(display, screen));
    if (!made)
        return OS_ERR_INTERNAL;
    XMapWindow(display, made);
    XSync(display, False);
    *window = made;
    return 0;
}

void DDP_ShowWindow(uintptr_t window)
{
    std::lock_guard<std::mutex> guard(g_helperLock);
    if (Display* display = helperDisplay()) {
        XMapWindow(display, static_cast<Window>(window));
        XSync(display, False);
    }
}

void DDP_DestroyWindow(uintptr_t window)
{
    std::lock_guard<std::mutex> guard(g_helperLock);
    Display* display = helperDisplay();
    if (!display || !window)
        return;
    g_lastError.store(0);
    XDestroyWindow(display, static_cast<Window>(window));
    XSync(display, False);
    if (g_lastError.load() != 0)
        OS_LogWarning("DD_WindowFilter", __FILE__, __LINE__, "cannot destroy window %lx: X error %d",
                      static_cast<unsigned long>(window), g_lastError.load());
}

bool DDP_GetWindowInfo(uintptr_t window, char* title, int32_t titleSize, DDP_Rect* rect)
{
    std::lock_guard<std::mutex> guard(g_helperLock);
    Display* display = helperDisplay();
    if (!display)
        return false;
    XWindowAttributes a;
    int x = 0, y = 0;
    if (!windowGeometry(display, static_cast<Window>(window), &a, &x, &y))
        return false;
    if (rect)
        *rect = {x - a.border_width, y - a.border_width, x + a.width + a.border_width, y + a.height + a.border_width};
    if (title && titleSize > 0) {
        title[0] = 0;
        char* name = nullptr;
        if (XFetchName(display, static_cast<Window>(window), &name) && name) {
            strncpy(title, name, static_cast<size_t>(titleSize) - 1);
            title[titleSize - 1] = 0;
            XFree(name);
        }
    }
    return true;
}

bool DDP_ReadWindow(uintptr_t window, int32_t x, int32_t y, int32_t width, int32_t height, std::vector<uint8_t>* rgb)
{
    std::lock_guard<std::mutex> guard(g_helperLock);
    Display* display = helperDisplay();
    if (!display || width <= 0 || height <= 0)
        return false;
    g_lastError.store(0);
    XImage* image = XGetImage(display, static_cast<Window>(window), x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image)
        return false;
    XWindowAttributes a;
    XGetWindowAttributes(display, static_cast<Window>(window), &a);
    const unsigned long rm = a.visual->red_mask, gm = a.visual->green_mask, bm = a.visual->blue_mask;
    auto scale = [](unsigned long pixel, unsigned long mask) -> uint8_t {
        if (!mask)
            return 0;
        int shift = 0;
        while (!((mask >> shift) & 1))
            ++shift;
        const unsigned long max = mask >> shift;
        const unsigned long v = (pixel & mask) >> shift;
        /* A 5- or 6-bit channel keeps its bits in the top of the byte, as
         * the packing that produced it dropped the low ones. */
        int bits = 0;
        while ((max >> bits) & 1)
            ++bits;
        return static_cast<uint8_t>(bits >= 8 ? v >> (bits - 8) : v << (8 - bits));
    };
    rgb->assign(static_cast<size_t>(width) * height * 3, 0);
    for (int32_t row = 0; row < height; ++row)
        for (int32_t col = 0; col < width; ++col) {
            const unsigned long p = XGetPixel(image, col, row);
            uint8_t* o = rgb->data() + (static_cast<size_t>(row) * width + col) * 3;
            o[0] = scale(p, rm);
            o[1] = scale(p, gm);
            o[2] = scale(p, bm);
        }
    XDestroyImage(image);
    return true;
}

int32_t DDP_ScreenDepth()
{
    std::lock_guard<std::mutex> guard(g_helperLock);
    Display* display = helperDisplay();
    return display ? DefaultDepth(display, DefaultScreen(display)) : 0;
}
