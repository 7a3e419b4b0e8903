/* The picture sizes and rates the video encoders take, at their edges. */
#include <gtest/gtest.h>

#include <cstring>

#include "ENC_EncoderFilter.h"
#include "ENC_VideoLimits.h"
#include "KV_Sequence.h"

namespace {

/* Whether the H.264 library's own profile and level choice takes the
 * picture, set up as the encoder filter sets it up (CAVLC, progressive,
 * automatic profile and level, its search range). */
bool h264LibraryTakes(int32_t width, int32_t height, double rate, int64_t bitRate = 0, int64_t buffer = 0)
{
    KV_EncodingParams p;
    std::memset(&p, 0, sizeof p);
    p.width = static_cast<uint32_t>(width);
    p.height = static_cast<uint32_t>(height);
    p.frameRate = static_cast<float>(rate);
    p.entropyCodingMode = 1;
    p.profileRequest = 3;
    p.levelRequest = 15;
    p.searchRange = static_cast<int64_t>(width) * height < 101377 ? 64u : 128u;
    p.numRefFrames = 1;
    if (bitRate > 0) {
        p.rateControlMode = 1;
        p.bitRate = static_cast<uint32_t>(bitRate);
        p.vbvSize = static_cast<uint32_t>(buffer);
    }
    KV_Sequence sequence;
    return sequence.initEncoderParams(p, 0, 0) == 0;
}

TEST(VideoLimits, EachCoderRefusesPastItsEdgesAndNamesTheLimit)
{
    const struct
    {
        ENC_VideoCoder coder;
        int32_t width, height;
        double rate;
        OS_Error code;
        const char* message;
    } cases[] = {
        {ENC_CODER_MPEG4, 32, 32, 15, 0, ""},
        {ENC_CODER_MPEG4, 2048, 2048, 15, 0, ""},
        {ENC_CODER_MPEG4, 30, 32, 15, ENC_ERR_WIDTH,
         "Video dimensions must be at least 32x32 when using MPEG4 video encoder (the picture is 30x32).(Filters tab)"},
        {ENC_CODER_MPEG4, 18, 14, 15, ENC_ERR_WIDTH,
         "Video dimensions must be at least 32x32 when using MPEG4 video encoder (the picture is 18x14).(Filters tab)"},
        {ENC_CODER_MPEG4, 2048, 2050, 15, ENC_ERR_HEIGHT,
         "Video dimensions must be 2048x2048 or less when using MPEG4 video encoder (the picture is 2048x2050).(Filters "
         "tab)"},
        {ENC_CODER_H263, 3840, 2160, 15, ENC_ERR_WIDTH,
         "Video dimensions must be 2048x2048 or less when using H.263 (the picture is 3840x2160).(Filters tab)"},
        {ENC_CODER_H264, 32, 16, 15, ENC_ERR_HEIGHT,
         "Video dimensions must be at least 32x32 when using H.264 (the picture is 32x16).(Filters tab)"},
        /* H.264 up to level 5.1 (ITU-T H.264 Table A-1): exactly at and one
         * macroblock past each of its limits. A frame of 36864 macroblocks
         * (256 x 144); one of 36865 (365 x 101). */
        {ENC_CODER_H264, 4096, 2304, 26, 0, ""},
        {ENC_CODER_H264, 5840, 1616, 1, ENC_ERR_WIDTH,
         "Video dimensions must be 36864 macroblocks or less, such as 4096x2304, when using H.264 (the picture is "
         "5840x1616).(Filters tab)"},
        /* Sides of at most sqrt(8 x 36864) = 543.06 macroblocks. */
        {ENC_CODER_H264, 8688, 1072, 15, 0, ""},
        {ENC_CODER_H264, 8704, 1056, 15, ENC_ERR_WIDTH,
         "Video dimensions must be 8688 or less on each side when using H.264 (the picture is 8704x1056).(Filters "
         "tab)"},
        {ENC_CODER_H264, 1072, 8688, 15, 0, ""},
        {ENC_CODER_H264, 1056, 8704, 15, ENC_ERR_HEIGHT,
         "Video dimensions must be 8688 or less on each side when using H.264 (the picture is 1056x8704).(Filters "
         "tab)"},
        /* 983040 macroblocks a second: 32768 (256 x 128) 30 times, whole
         * pictures counted; 32769 (99 x 331) 30 times is one too many. */
        {ENC_CODER_H264, 4096, 2048, 30, 0, ""},
        {ENC_CODER_H264, 4096, 2048, 30.9, 0, ""},
        {ENC_CODER_H264, 4096, 2048, 31, ENC_ERR_WIDTH,
         "Video encoding framerate must be 30fps or less at 4096x2048 when using H.264.(Audio/Video Streams tab)"},
        {ENC_CODER_H264, 1584, 5296, 30, ENC_ERR_WIDTH,
         "Video encoding framerate must be 29fps or less at 1584x5296 when using H.264.(Audio/Video Streams tab)"},
        /* At most 172 pictures a second at any size. */
        {ENC_CODER_H264, 176, 144, 172, 0, ""},
        {ENC_CODER_H264, 176, 144, 172.5, ENC_ERR_WIDTH,
         "Video encoding framerate must be 172fps or less at 176x144 when using H.264.(Audio/Video Streams tab)"},
        /* Inside those limits: coded sizes of levels 4.2 to 5.1, and a strip
         * whose width needs a level above the one its area needs. */
        {ENC_CODER_H264, 1920, 1088, 60, 0, ""},
        {ENC_CODER_H264, 2560, 1440, 15, 0, ""},
        {ENC_CODER_H264, 3840, 2176, 30, 0, ""},
        {ENC_CODER_H264, 3840, 2176, 31, ENC_ERR_WIDTH,
         "Video encoding framerate must be 30fps or less at 3840x2176 when using H.264.(Audio/Video Streams tab)"},
        {ENC_CODER_H264, 1920, 32, 15, 0, ""},
    };
    for (const auto& c : cases) {
        std::string message;
        EXPECT_EQ(c.code, ENC_CheckVideoLimits(c.coder, c.width, c.height, c.rate, &message))
            << c.width << "x" << c.height;
        EXPECT_EQ(c.message, message) << c.width << "x" << c.height;
        EXPECT_EQ(c.code, ENC_CheckVideoLimits(c.coder, c.width, c.height, c.rate, nullptr));
        /* What the filter lets through, the library codes, and the other
         * way round. */
        if (c.coder == ENC_CODER_H264 && c.width >= 32 && c.height >= 32) {
            EXPECT_EQ(c.code == 0, h264LibraryTakes(c.width, c.height, c.rate)) << c.width << "x" << c.height;
        }
    }
    ENC_VideoCoder coder;
    EXPECT_TRUE(ENC_VideoCoderOf("H264", &coder));
    EXPECT_EQ(ENC_CODER_H264, coder);
    EXPECT_TRUE(ENC_VideoCoderOf("mpeg4sp", &coder));
    EXPECT_EQ(ENC_CODER_MPEG4, coder);
    EXPECT_FALSE(ENC_VideoCoderOf("bexaVideo9", &coder));
    EXPECT_FALSE(ENC_VideoCoderOf(nullptr, &coder));
}

/* No H.264 level holds more than level 5.1's MaxBR and MaxCPB (ITU-T
 * H.264 Table A-1) in units of 1200 bits (Table A-2's cpbBrNalFactor),
 * as the stream's HRD parameters state them: the rate rounded up to 64
 * bit/s, the buffer to 1024 bits. */
TEST(VideoLimits, H264RefusesRatesAndBuffersNoLevelHolds)
{
    const struct
    {
        ENC_VideoCoder coder;
        long long bitRate, buffer;
        OS_Error code;
        const char* message;
    } cases[] = {
        {ENC_CODER_H264, 8000, 8000, 0, ""},
        {ENC_CODER_H264, 2000000, 2000000, 0, ""},
        {ENC_CODER_H264, 288000000, 288000000, 0, ""},
        {ENC_CODER_H264, 287999937, 287999000, 0, ""},
        {ENC_CODER_H264, 288000001, 288000000, ENC_ERR_PARAMETER,
         "Video bit rate must be from 1 to 288000000 bps when using H.264 (the video bit rate is 288000001 "
         "bps).(Audio/Video Streams tab)"},
        {ENC_CODER_H264, 2147451647, 2147451647, ENC_ERR_PARAMETER,
         "Video bit rate must be from 1 to 288000000 bps when using H.264 (the video bit rate is 2147451647 "
         "bps).(Audio/Video Streams tab)"},
        {ENC_CODER_H264, 0, 0, ENC_ERR_PARAMETER,
         "Video bit rate must be from 1 to 288000000 bps when using H.264 (the video bit rate is 0 bps).(Audio/Video "
         "Streams tab)"},
        {ENC_CODER_H264, -2147515647, -2147515647, ENC_ERR_PARAMETER,
         "Video bit rate must be from 1 to 288000000 bps when using H.264 (the video bit rate is -2147515647 "
         "bps).(Audio/Video Streams tab)"},
        {ENC_CODER_H264, 1000000, 288000001, ENC_ERR_PARAMETER,
         "Video buffer must be from 1 to 288000000 bits when using H.264 (the buffer is 288000001 bits).(Audio/Video "
         "Streams tab)"},
        {ENC_CODER_H264, 1000000, -1000, ENC_ERR_PARAMETER,
         "Video buffer must be from 1 to 288000000 bits when using H.264 (the buffer is -1000 bits).(Audio/Video "
         "Streams tab)"},
        {ENC_CODER_MPEG4, 2147451647, 2147451647, 0, ""},
        {ENC_CODER_H263, 2147451647, 2147451647, 0, ""},
    };
    for (const auto& c : cases) {
        std::string message;
        EXPECT_EQ(c.code, ENC_CheckVideoBitRate(c.coder, c.bitRate, c.buffer, &message)) << c.bitRate;
        EXPECT_EQ(c.message, message) << c.bitRate;
        EXPECT_EQ(c.code, ENC_CheckVideoBitRate(c.coder, c.bitRate, c.buffer, nullptr));
        /* What the filter lets through, the library codes at some level,
         * and the other way round, for what its fields can hold. */
        if (c.coder == ENC_CODER_H264 && c.bitRate > 0 && c.bitRate <= UINT32_MAX && c.buffer > 0 &&
            c.buffer <= UINT32_MAX) {
            EXPECT_EQ(c.code == 0, h264LibraryTakes(176, 144, 15, c.bitRate, c.buffer)) << c.bitRate;
        }
    }
}

} // namespace
