/* Frame rate to time resolution. */
#include "ENC_TimeResolution.h"

#include "OS_Log.h"

ENC_TimeResolution ENC_ChooseTimeResolution(double frameRate)
{
    /* The NTSC bounds are single-precision constants; the others double. */
    const double ntscLow = static_cast<float>(29.955);
    const double ntscHigh = static_cast<float>(29.985);
    ENC_TimeResolution r;
    if (frameRate > ntscLow && frameRate < ntscHigh) {
        r = {30000, 1001};
        OS_LogInfo("encoder", __FILE__, __LINE__, "TIME RESOLUTION: NTSC");
    } else if (frameRate > 23.988 && frameRate < 24.012) {
        r = {24000, 1000};
        OS_LogInfo("encoder", __FILE__, __LINE__, "TIME RESOLUTION: 24fps");
    } else if (frameRate > 23.964 && frameRate < 23.988) {
        r = {24000, 1001};
        OS_LogInfo("encoder", __FILE__, __LINE__, "TIME RESOLUTION: NTSC - inverse telecine - 23,976 fps");
    } else if (frameRate > 24.97 && frameRate < 25.03) {
        r = {25000, 1000};
        OS_LogInfo("encoder", __FILE__, __LINE__, "TIME RESOLUTION: PAL 25 fps");
    } else {
        /* The tick count is a 16-bit field of the codecs. */
        int64_t ticks = frameRate > 0.0 ? static_cast<int64_t>(30000.0 / frameRate) : 0;
        r = {30000, static_cast<int32_t>(static_cast<uint16_t>(ticks))};
        OS_LogInfo("encoder", __FILE__, __LINE__, "CUSTOM TIME RESOLUTION (%d / 30000)", r.ticksPerPicture);
    }
    OS_LogInfo("encoder", __FILE__, __LINE__, "timeResolution = %d / vopTimeIncrement = %d", r.resolution,
               r.ticksPerPicture);
    return r;
}
