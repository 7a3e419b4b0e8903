/* The picture sizes and rates the video encoders take, and the operator's
 * message naming the limit a picture breaks. The encoder filters refuse
 * such pictures when they are set up; the session names the limit. */
#ifndef ENC_VIDEOLIMITS_H
#define ENC_VIDEOLIMITS_H

#include <cstdint>
#include <string>

#include "OS_Error.h"

enum ENC_VideoCoder
{
    ENC_CODER_MPEG4, /* MPEG-4 Visual */
    ENC_CODER_H263,  /* MPEG-4 Visual with the short header */
    ENC_CODER_H264
};

/* The coder a job's "videoEncoder" value ("mpeg4sp", "h263", "h264")
 * names; false for any other encoder. */
bool ENC_VideoCoderOf(const char* videoEncoder, ENC_VideoCoder* coder);

/* 0 when the coder takes pictures of width x height (for H.264 the coded
 * size, multiples of 16, within the highest level of the H.264 library's
 * level table) at frameRate pictures per second; otherwise ENC_ERR_WIDTH or
 * ENC_ERR_HEIGHT (a frame too large as a whole or too fast counts as its
 * width), with the message naming the limit in *message when message is
 * not null. */
OS_Error ENC_CheckVideoLimits(ENC_VideoCoder coder, int32_t width, int32_t height, double frameRate,
                              std::string* message);

/* The narrowest and the widest picture side any of the coders takes: a
 * side outside these is refused whatever the coder. */
void ENC_VideoSideRange(int32_t* smallest, int32_t* largest);

/* 0 when the coder takes a stream of bitRate bit/s with a buffer of
 * bufferBits bits (H.264: within MaxBR and MaxCPB of the highest level of
 * the library's table; the other coders bound neither here); otherwise
 * ENC_ERR_PARAMETER, with the message naming the limit in *message when
 * message is not null. */
OS_Error ENC_CheckVideoBitRate(ENC_VideoCoder coder, int64_t bitRate, int64_t bufferBits, std::string* message);

#endif /* ENC_VIDEOLIMITS_H */
