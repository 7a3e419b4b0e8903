/* Picture sizes and rates of the video encoders. */
#include "ENC_VideoLimits.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <strings.h>

#include "ENC_EncoderFilter.h"

namespace {

/* The encoder filters read no picture side below 32 samples. */
const int32_t kMinimumSide = 32;
/* The MPEG-4 encoder core keeps pictures of at most 2048 x 2048. */
const int32_t kMpeg4MaximumSide = 2048;
/* H.264 levels 4 to 4.2 (ITU-T H.264 Table A-1): a frame of at most 8192
 * macroblocks, at most 491520 macroblocks per second. Larger frames, which
 * only level 5 and 5.1 allow, are accepted by the H.264 library's set-up
 * but come out of it as no picture at all (1920x2160, 2560x1584 and
 * 3840x2160 among them), so the filter refuses them at once. */
const int64_t kH264MaximumFrame = 8192;
const int64_t kH264MaximumRate = 491520;
/* Above this picture rate the H.264 library finds no level. */
const double kH264MaximumPictureRate = 172.0;

const char* nameOf(ENC_VideoCoder coder)
{
    switch (coder) {
    case ENC_CODER_H263:
        return "H.263";
    case ENC_CODER_H264:
        return "H.264";
    default:
        return "MPEG4 video encoder";
    }
}

OS_Error refuse(OS_Error code, std::string* message, const char* format, ...) __attribute__((format(printf, 3, 4)));

OS_Error refuse(OS_Error code, std::string* message, const char* format, ...)
{
    if (message) {
        char text[256];
        va_list args;
        va_start(args, format);
        vsnprintf(text, sizeof text, format, args);
        va_end(args);
        *message = text;
    }
    return code;
}

} // namespace

bool ENC_VideoCoderOf(const char* videoEncoder, ENC_VideoCoder* coder)
{
    if (!videoEncoder)
        return false;
    if (strcasecmp(videoEncoder, "mpeg4sp") == 0)
        *coder = ENC_CODER_MPEG4;
    else if (strcasecmp(videoEncoder, "h263") == 0)
        *coder = ENC_CODER_H263;
    else if (strcasecmp(videoEncoder, "h264") == 0)
        *coder = ENC_CODER_H264;
    else
        return false;
    return true;
}

OS_Error ENC_CheckVideoLimits(ENC_VideoCoder coder, int32_t width, int32_t height, double frameRate,
                              std::string* message)
{
    const char* name = nameOf(coder);
    if (width < kMinimumSide || height < kMinimumSide)
        return refuse(width < kMinimumSide ? ENC_ERR_WIDTH : ENC_ERR_HEIGHT, message,
                      "Video dimensions must be at least %dx%d when using %s (the picture is %dx%d).(Filters tab)",
                      kMinimumSide, kMinimumSide, name, width, height);
    if (coder != ENC_CODER_H264) {
        if (width > kMpeg4MaximumSide || height > kMpeg4MaximumSide)
            return refuse(width > kMpeg4MaximumSide ? ENC_ERR_WIDTH : ENC_ERR_HEIGHT, message,
                          "Video dimensions must be %dx%d or less when using %s (the picture is %dx%d).(Filters tab)",
                          kMpeg4MaximumSide, kMpeg4MaximumSide, name, width, height);
        return 0;
    }
    const int64_t macroblocks = static_cast<int64_t>((width + 15) / 16) * ((height + 15) / 16);
    if (macroblocks > kH264MaximumFrame)
        return refuse(ENC_ERR_WIDTH, message,
                      "Video dimensions must be %lld macroblocks or less, such as 1920x1088, when using %s (the "
                      "picture is %dx%d).(Filters tab)",
                      static_cast<long long>(kH264MaximumFrame), name, width, height);
    if (frameRate > kH264MaximumPictureRate ||
        static_cast<int64_t>(std::trunc(frameRate)) * macroblocks > kH264MaximumRate) {
        const double most = std::min(kH264MaximumPictureRate,
                                     std::floor(static_cast<double>(kH264MaximumRate) / macroblocks));
        return refuse(ENC_ERR_WIDTH, message,
                      "Video encoding framerate must be %gfps or less at %dx%d when using %s.(Audio/Video Streams "
                      "tab)",
                      most, width, height, name);
    }
    return 0;
}
