/* Picture sizes and rates of the video encoders. */
#include "ENC_VideoLimits.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <strings.h>

#include "ENC_EncoderFilter.h"
#include "KV_Levels.h"

namespace {

/* The encoder filters read no picture side below 32 samples. */
const int32_t kMinimumSide = 32;
/* The MPEG-4 encoder core keeps pictures of at most 2048 x 2048. */
const int32_t kMpeg4MaximumSide = 2048;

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

void ENC_VideoSideRange(int32_t* smallest, int32_t* largest)
{
    /* The H.264 library's highest level holds the widest pictures. */
    const KV_LevelLimits& highest = KV_levelTable[KV_LEVEL_COUNT - 1];
    int32_t side = 1;
    while (KV_LevelSideFits(&highest, side + 1))
        ++side;
    *smallest = kMinimumSide;
    *largest = std::max(16 * side, kMpeg4MaximumSide);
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
    /* The H.264 library takes a picture at the lowest level of its table
     * that fits it; the highest level, the table's last row, bounds them all. */
    const KV_LevelLimits& highest = KV_levelTable[KV_LEVEL_COUNT - 1];
    const int64_t columns = (width + 15) / 16, rows = (height + 15) / 16;
    const int64_t macroblocks = columns * rows;
    if (macroblocks > highest.maxFrameSize) {
        /* The largest 16:9 frame the level holds, as an example. */
        int32_t wide = 1;
        while (int64_t{16} * (wide + 1) * 9 * (wide + 1) <= highest.maxFrameSize)
            ++wide;
        return refuse(ENC_ERR_WIDTH, message,
                      "Video dimensions must be %d macroblocks or less, such as %dx%d, when using %s (the picture is "
                      "%dx%d).(Filters tab)",
                      highest.maxFrameSize, 16 * 16 * wide, 9 * 16 * wide, name, width, height);
    }
    if (!KV_LevelSideFits(&highest, columns) || !KV_LevelSideFits(&highest, rows)) {
        int32_t side = 1;
        while (KV_LevelSideFits(&highest, side + 1))
            ++side;
        return refuse(KV_LevelSideFits(&highest, columns) ? ENC_ERR_HEIGHT : ENC_ERR_WIDTH, message,
                      "Video dimensions must be %d or less on each side when using %s (the picture is %dx%d).(Filters "
                      "tab)",
                      16 * side, name, width, height);
    }
    /* The library reads the rate as a float and counts its whole pictures. */
    const float rate = static_cast<float>(frameRate);
    if (rate > KV_MAX_FRAME_RATE || static_cast<int64_t>(rate) * macroblocks > highest.maxMacroblocksPerSecond) {
        const int64_t most = std::min<int64_t>(KV_MAX_FRAME_RATE, highest.maxMacroblocksPerSecond / macroblocks);
        return refuse(ENC_ERR_WIDTH, message,
                      "Video encoding framerate must be %lldfps or less at %dx%d when using %s.(Audio/Video Streams "
                      "tab)",
                      static_cast<long long>(most), width, height, name);
    }
    return 0;
}

OS_Error ENC_CheckVideoBitRate(ENC_VideoCoder coder, int64_t bitRate, int64_t bufferBits, std::string* message)
{
    if (coder != ENC_CODER_H264)
        return 0;
    /* Whatever the pictures, no level of the table holds more than its
     * highest one. */
    const KV_LevelLimits& highest = KV_levelTable[KV_LEVEL_COUNT - 1];
    const int64_t mostRate = int64_t{KV_CPB_BR_NAL_FACTOR} * highest.maxBitRate;
    const int64_t mostBuffer = int64_t{KV_CPB_BR_NAL_FACTOR} * highest.maxCpbSize;
    if (bitRate <= 0 || KV_StatedBitRate(bitRate) > mostRate)
        return refuse(ENC_ERR_PARAMETER, message,
                      "Video bit rate must be from 1 to %lld bps when using H.264 (the video bit rate is %lld "
                      "bps).(Audio/Video Streams tab)",
                      static_cast<long long>(mostRate), static_cast<long long>(bitRate));
    if (bufferBits <= 0 || KV_StatedCpbSize(bufferBits) > mostBuffer)
        return refuse(ENC_ERR_PARAMETER, message,
                      "Video buffer must be from 1 to %lld bits when using H.264 (the buffer is %lld bits).(Audio/Video "
                      "Streams tab)",
                      static_cast<long long>(mostBuffer), static_cast<long long>(bufferBits));
    return 0;
}
