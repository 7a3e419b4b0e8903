/* Media types: raw video, raw audio and encoded elementary streams. */
#ifndef IFK_MEDIATYPE_H
#define IFK_MEDIATYPE_H

#include "IFK_Unknown.h"

enum FK_MediaKind
{
    FK_MEDIA_VIDEO = 1,
    FK_MEDIA_AUDIO = 2,
    FK_MEDIA_STREAM = 3
};

/* Pixel formats of the video type. */
enum FK_PixelFormat
{
    FK_PIXEL_RGB32 = 1,
    FK_PIXEL_RGB24 = 2,
    FK_PIXEL_YUV420 = 5, /* planar Y, U, V; stride = width */
    FK_PIXEL_YUY2 = 7,
    FK_PIXEL_UYVY = 8
};

/* Sample formats of the audio type. */
enum FK_SampleFormat
{
    FK_SAMPLE_U8 = 1,
    FK_SAMPLE_S16 = 2,
    FK_SAMPLE_FLOAT = 3 /* 32-bit float on the scale of 16-bit integers */
};

/* Common part, answered under IID_IFK_MediaType by every class. */
class IFK_MediaType : public IFK_Unknown
{
public:
    virtual int32_t getKind() = 0;
    virtual void setTimeScale(uint32_t timeScale) = 0;
    virtual uint32_t getTimeScale() = 0;
    /* A new object of the same class with one reference; 1001 on failure. */
    virtual OS_Error clone(IFK_MediaType** out) = 0;
};

class IFK_VideoMediaType : public IFK_MediaType
{
public:
    virtual void setWidth(int32_t width) = 0;
    virtual void setHeight(int32_t height) = 0;
    virtual void setFrameRate(double frameRate) = 0;
    virtual void setStride(int32_t stride) = 0;
    virtual void setPlaneHeight(int32_t planeHeight) = 0;
    virtual void setPixelFormat(int32_t pixelFormat) = 0;
    virtual int32_t getWidth() = 0;
    virtual int32_t getHeight() = 0;
    virtual double getFrameRate() = 0;
    virtual int32_t getStride() = 0;
    virtual int32_t getPlaneHeight() = 0;
    virtual int32_t getPixelFormat() = 0;
    virtual ~IFK_VideoMediaType() {}
    /* Added later, so after the destructor: a component built to the older
     * table finds every earlier slot where it was. */
    /* Shape of one stored pixel as a player shows it (width:height, 1:1 when
     * the source says nothing); a picture of W x H pixels is displayed as
     * W * num : H * den. Importers hand pictures on upright, so this is the
     * shape after any display rotation. */
    virtual void setPixelAspect(int32_t num, int32_t den) = 0;
    virtual void getPixelAspect(int32_t* num, int32_t* den) = 0;
};

class IFK_AudioMediaType : public IFK_MediaType
{
public:
    virtual void setSampleRate(int32_t sampleRate) = 0;
    virtual void setChannels(int32_t channels) = 0;
    virtual void setSampleFormat(int32_t sampleFormat) = 0;
    virtual int32_t getSampleRate() = 0;
    virtual int32_t getChannels() = 0;
    virtual int32_t getSampleFormat() = 0;
    virtual ~IFK_AudioMediaType() {}
    /* Added later, so after the destructor, as on the video type. */
    /* Which speakers the channels feed, as bits of a channel mask in the
     * WAVE format's order, which FFmpeg's channel masks share (bit 0 front
     * left, 1 front right, 2 front centre, 3 LFE, 4 back left, 5 back
     * right, 9 side left, 10 side right, ...); the channels come in the
     * order of their bits. 0 when the source names none: the usual layout
     * for the channel count then holds. */
    virtual void setChannelLayout(uint64_t mask) = 0;
    virtual uint64_t getChannelLayout() = 0;
};

class IFK_StreamMediaType : public IFK_MediaType
{
public:
    virtual void setStreamType(int32_t streamType) = 0;
    virtual void setObjectType(int32_t objectType) = 0;
    virtual void setBufferSize(uint32_t bufferSize) = 0;
    virtual void setMaxBitrate(uint32_t maxBitrate) = 0;
    virtual void setAvgBitrate(uint32_t avgBitrate) = 0;
    /* Copies the block (null data: no block, the length is kept); 1001 when
     * the copy cannot be made (the old block stays). */
    virtual OS_Error setDecoderInfo(const void* data, uint32_t length) = 0;
    virtual void setWidth(int32_t width) = 0;
    virtual void setHeight(int32_t height) = 0;
    virtual void setFrameRate(double frameRate) = 0;
    virtual void setExtra16(uint16_t value) = 0;
    virtual int32_t getStreamType() = 0;
    virtual int32_t getObjectType() = 0;
    virtual uint32_t getBufferSize() = 0;
    virtual uint32_t getMaxBitrate() = 0;
    virtual uint32_t getAvgBitrate() = 0;
    /* The type's own block. */
    virtual void getDecoderInfo(const void** data, uint32_t* length) = 0;
    virtual int32_t getWidth() = 0;
    virtual int32_t getHeight() = 0;
    virtual double getFrameRate() = 0;
    virtual uint16_t getExtra16() = 0;
    virtual ~IFK_StreamMediaType() {}
    /* Added later, so after the destructor, as on the video type. */
    /* Audio: ticks a decoder puts out before the first input sample (the
     * coder's priming), which a container skips where it can; 0 = none. */
    virtual void setEncoderDelay(uint32_t ticks) = 0;
    virtual uint32_t getEncoderDelay() = 0;
};

#endif /* IFK_MEDIATYPE_H */
