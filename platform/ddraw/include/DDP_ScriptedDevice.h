/* A scripted presenter for tests and benchmarks: the screen's depth and
 * capabilities, failing calls, lost surfaces and window rectangles are set
 * by the caller, and every present is recorded. Install it with
 * DDP_SetDeviceFactoryForTest. */
#ifndef DDP_SCRIPTEDDEVICE_H
#define DDP_SCRIPTEDDEVICE_H

#include <mutex>
#include <vector>

#include "DDP_Device.h"

struct DDP_Present
{
    bool gdi = false;
    DDP_Rect dest{};
    int32_t width = 0, height = 0;
    /* DirectDraw: the back buffer's rows (pitch bytes each); GDI: the
     * 32-bit picture. */
    int32_t pitch = 0;
    std::vector<uint8_t> pixels;
};

class DDP_ScriptedFactory final : public DDP_DeviceFactory
{
public:
    /* The script, read by every device this factory opens. */
    int32_t depth = 32;              /* 8, 16, 24 or 32 */
    bool driverBlit = false;
    bool emulationBlit = true;
    int32_t screenWidth = 1024, screenHeight = 768;
    DDP_Rect window{100, 100, 500, 400};
    int32_t clientX = 0, clientY = 0; /* client origin in screen coordinates */
    int32_t extraPitch = 0;           /* bytes added to each back-buffer row */
    int32_t failingQueries = 0;       /* number of interface queries to refuse */
    bool failOpen = false;
    int32_t lostPrimary = 0;          /* isLost answers SURFACELOST this many times */
    bool failRestore = false;
    int32_t gdiError = 0;
    bool recordPixels = true;

    /* Results, guarded by lock. */
    std::mutex lock;
    std::vector<DDP_Present> presents;
    int32_t opens = 0;
    int32_t queries = 0;
    int32_t restores = 0;

    bool screenSize(int32_t* width, int32_t* height) override;
    DDP_Result open(uintptr_t window, DDP_Device** device) override;
    size_t presentCount();
    DDP_Present lastPresent();
};

#endif /* DDP_SCRIPTEDDEVICE_H */
