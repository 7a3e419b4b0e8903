/* The picture sizes and rates the video encoders take, at their edges. */
#include <gtest/gtest.h>

#include "ENC_EncoderFilter.h"
#include "ENC_VideoLimits.h"

namespace {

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
        /* H.264: a frame of at most 8192 macroblocks at most 491520 times a
         * second (levels 4 to 4.2). */
        {ENC_CODER_H264, 1920, 1088, 60, 0, ""},
        {ENC_CODER_H264, 2048, 1024, 15, 0, ""},
        {ENC_CODER_H264, 32, 16, 15, ENC_ERR_HEIGHT,
         "Video dimensions must be at least 32x32 when using H.264 (the picture is 32x16).(Filters tab)"},
        {ENC_CODER_H264, 2048, 1040, 15, ENC_ERR_WIDTH,
         "Video dimensions must be 8192 macroblocks or less, such as 1920x1088, when using H.264 (the picture is "
         "2048x1040).(Filters tab)"},
        {ENC_CODER_H264, 3840, 2160, 15, ENC_ERR_WIDTH,
         "Video dimensions must be 8192 macroblocks or less, such as 1920x1088, when using H.264 (the picture is "
         "3840x2160).(Filters tab)"},
        {ENC_CODER_H264, 1920, 1088, 61, ENC_ERR_WIDTH,
         "Video encoding framerate must be 60fps or less at 1920x1088 when using H.264.(Audio/Video Streams tab)"},
        {ENC_CODER_H264, 176, 144, 200, ENC_ERR_WIDTH,
         "Video encoding framerate must be 172fps or less at 176x144 when using H.264.(Audio/Video Streams tab)"},
    };
    for (const auto& c : cases) {
        std::string message;
        EXPECT_EQ(c.code, ENC_CheckVideoLimits(c.coder, c.width, c.height, c.rate, &message))
            << c.width << "x" << c.height;
        EXPECT_EQ(c.message, message) << c.width << "x" << c.height;
        EXPECT_EQ(c.code, ENC_CheckVideoLimits(c.coder, c.width, c.height, c.rate, nullptr));
    }
    ENC_VideoCoder coder;
    EXPECT_TRUE(ENC_VideoCoderOf("H264", &coder));
    EXPECT_EQ(ENC_CODER_H264, coder);
    EXPECT_TRUE(ENC_VideoCoderOf("mpeg4sp", &coder));
    EXPECT_EQ(ENC_CODER_MPEG4, coder);
    EXPECT_FALSE(ENC_VideoCoderOf("bexaVideo9", &coder));
    EXPECT_FALSE(ENC_VideoCoderOf(nullptr, &coder));
}

} // namespace
