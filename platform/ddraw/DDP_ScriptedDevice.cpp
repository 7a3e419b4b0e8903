/* The scripted presenter: plain memory surfaces, a recorded present list. */
#include "DDP_ScriptedDevice.h"

#include <string.h>

namespace {

class ScriptedDevice final : public DDP_Device
{
public:
    explicit ScriptedDevice(DDP_ScriptedFactory* script) : m_s(script) {}

    DDP_Result queryInterface(int32_t) override
    {
        std::lock_guard<std::mutex> guard(m_s->lock);
        ++m_s->queries;
        if (m_s->failingQueries > 0) {
            --m_s->failingQueries;
            return DDP_ERR_NOINTERFACE;
        }
        return 0;
    }
    DDP_Result setCooperativeLevel() override { return 0; }
    DDP_Result createPrimary() override { return 0; }
    DDP_Result getCapabilities(DDP_Capabilities* driver, DDP_Capabilities* emulation) override
    {
        memset(driver, 0, sizeof *driver);
        memset(emulation, 0, sizeof *emulation);
        driver->blit = driver->stretch = m_s->driverBlit ? 1 : 0;
        emulation->blit = emulation->stretch = m_s->emulationBlit ? 1 : 0;
        return 0;
    }
    DDP_Result getPrimaryFormat(DDP_PixelFormat* format) override
    {
        memset(format, 0, sizeof *format);
        format->bitsPerPixel = m_s->depth;
        if (m_s->depth == 16)
            *format = {16, 0xF800, 0x07E0, 0x001F};
        else if (m_s->depth > 16)
            *format = {m_s->depth, 0xFF0000, 0x00FF00, 0x0000FF};
        return 0;
    }
    DDP_Result createClipper() override { return 0; }
    DDP_Result setClipperWindow() override { return 0; }
    DDP_Result attachClipper() override { return 0; }
    DDP_Result createBackBuffer(int32_t width, int32_t height, const DDP_PixelFormat& format, int32_t) override
    {
        m_width = width;
        m_height = height;
        m_pitch = width * format.bitsPerPixel / 8 + m_s->extraPitch;
        m_back.assign(static_cast<size_t>(m_pitch) * height, 0xAA);
        return 0;
    }
    DDP_Result describeBackBuffer(int32_t* pitch, uint32_t* caps) override
    {
        *pitch = m_pitch;
        *caps = DDP_SURFACE_OFFSCREENPLAIN | DDP_SURFACE_SYSTEMMEMORY;
        return 0;
    }
    void releaseSurface(int32_t surface) override
    {
        if (surface == DDP_BACK_BUFFER)
            m_back.clear();
    }
    DDP_Result isLost(int32_t surface) override
    {
        std::lock_guard<std::mutex> guard(m_s->lock);
        if (surface == DDP_PRIMARY && m_s->lostPrimary > 0) {
            --m_s->lostPrimary;
            return DDP_ERR_SURFACELOST;
        }
        return 0;
    }
    DDP_Result restore(int32_t) override
    {
        std::lock_guard<std::mutex> guard(m_s->lock);
        ++m_s->restores;
        return m_s->failRestore ? DDP_ERR_SURFACELOST : 0;
    }
    DDP_Result lock(int32_t, uint8_t** pixels, int32_t* pitch) override
    {
        if (m_back.empty())
            return DDP_ERR_INVALIDOBJECT;
        *pixels = m_back.data();
        *pitch = m_pitch;
        return 0;
    }
    DDP_Result unlock(int32_t) override { return 0; }
    DDP_Result blit(const DDP_Rect& dest) override
    {
        DDP_Present p;
        p.dest = dest;
        p.width = m_width;
        p.height = m_height;
        p.pitch = m_pitch;
        std::lock_guard<std::mutex> guard(m_s->lock);
        if (m_s->recordPixels)
            p.pixels = m_back;
        m_s->presents.push_back(std::move(p));
        return 0;
    }
    bool windowRect(DDP_Rect* rect) override
    {
        *rect = m_s->window;
        return true;
    }
    bool screenToClient(int32_t* x, int32_t* y) override
    {
        *x -= m_s->clientX;
        *y -= m_s->clientY;
        return true;
    }
    int32_t createMemoryDC(const uint8_t* dib, int32_t width, int32_t height) override
    {
        m_dib = dib;
        m_dibWidth = width;
        m_dibHeight = height;
        return 0;
    }
    void deleteMemoryDC() override { m_dib = nullptr; }
    int32_t gdiBlit(const DDP_Rect& dest) override
    {
        DDP_Present p;
        p.gdi = true;
        p.dest = dest;
        p.width = m_dibWidth;
        p.height = m_dibHeight;
        p.pitch = m_dibWidth * 4;
        std::lock_guard<std::mutex> guard(m_s->lock);
        if (m_s->recordPixels && m_dib)
            p.pixels.assign(m_dib, m_dib + static_cast<size_t>(p.pitch) * m_dibHeight);
        m_s->presents.push_back(std::move(p));
        return m_s->gdiError;
    }

private:
    DDP_ScriptedFactory* m_s;
    std::vector<uint8_t> m_back;
    int32_t m_width = 0, m_height = 0, m_pitch = 0;
    const uint8_t* m_dib = nullptr;
    int32_t m_dibWidth = 0, m_dibHeight = 0;
};

} // namespace

bool DDP_ScriptedFactory::screenSize(int32_t* width, int32_t* height)
{
    *width = screenWidth;
    *height = screenHeight;
    return true;
}

DDP_Result DDP_ScriptedFactory::open(uintptr_t, DDP_Device** device)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        ++opens;
    }
    if (failOpen)
        return DDP_ERR_NODIRECTDRAWHW;
    *device = new ScriptedDevice(this);
    return 0;
}

size_t DDP_ScriptedFactory::presentCount()
{
    std::lock_guard<std::mutex> guard(lock);
    return presents.size();
}

DDP_Present DDP_ScriptedFactory::lastPresent()
{
    std::lock_guard<std::mutex> guard(lock);
    return presents.empty() ? DDP_Present{} : presents.back();
}
