/* Media-type helpers of the capture code: fill, decode and log the
 * DirectShow media types the capturers read from and give to devices. */
#pragma once

#include "DS_Capture.h"

/* Pixel codes of the capture code: 24 and 32 bottom-up RGB, 15 RGB555,
 * 16 RGB565, and the four-character codes below; -1 unknown. */
constexpr int CAP_FOURCC(char a, char b, char c, char d)
{
    return static_cast<int>(static_cast<uint32_t>(static_cast<uint8_t>(a)) |
                            static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
                            static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
                            static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}
constexpr int CAP_CODE_I420 = CAP_FOURCC('I', '4', '2', '0');
constexpr int CAP_CODE_YUY2 = CAP_FOURCC('Y', 'U', 'Y', '2');
constexpr int CAP_CODE_IYUV = CAP_FOURCC('I', 'Y', 'U', 'V');
constexpr int CAP_CODE_UYVY = CAP_FOURCC('U', 'Y', 'V', 'Y');

/* Writes size, 1 plane, frame duration 10,000,000 / rate (truncated) and
 * the code's subtype, bits, compression and image size into the type's
 * video-info header (the type must carry one); logs "setting ...". */
void setMediaTypeVideoFormat(ds::AM_MEDIA_TYPE* mt, int width, int height, float frameRate, int code);
/* Width, height, rate and code of a video-info type (code -1 when not
 * decodable, with the errors the capture code logs). false without a
 * video-info header. */
bool getMediaTypeVideoFormat(const ds::AM_MEDIA_TYPE* mt, int* width, int* height, float* frameRate, int* code);
/* Makes mt (freed first) a 16-bit PCM type of the rate and channels. */
void setMediaTypeAudioPCM(ds::AM_MEDIA_TYPE* mt, int rate, int channels);
/* Rate, channels and bits of an audio PCM type; false otherwise. */
bool getMediaTypeAudioFormat(const ds::AM_MEDIA_TYPE* mt, int* rate, int* channels, int* bits);
/* Logs the type as warnings under "MediaType"; nothing for null. */
void logMediaType(const ds::AM_MEDIA_TYPE* mt);

/* Names for those log lines. */
const char* getMajorTypeName(const ds::GUID& major);
const char* getFormatTypeName(const ds::GUID& format);
const char* getVideoSubtypeName(const ds::GUID& subtype);
/* Writes the compression's name into buffer (at least 32 bytes); returns buffer. */
const char* getCompressionName(uint32_t compression, char* buffer);
