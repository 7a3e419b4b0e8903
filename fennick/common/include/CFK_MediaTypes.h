/* The three media type classes. */
#ifndef CFK_MEDIATYPES_H
#define CFK_MEDIATYPES_H

#include <atomic>

#include "IFK_MediaType.h"

/* Every field starts at 0 except the video pixel format (5); setters store
 * without checking; new objects have count 0. */
class CFK_VideoMediaType : public IFK_VideoMediaType
{
public:
    CFK_VideoMediaType() = default;
    OS_Error QueryInterface(const FK_GUID& iid, void** out) override;
    int32_t AddRef() override;
    int32_t Release() override;
    int32_t getKind() override { return FK_MEDIA_VIDEO; }
    void setTimeScale(uint32_t timeScale) override { m_timeScale = timeScale; }
    uint32_t getTimeScale() override { return m_timeScale; }
    OS_Error clone(IFK_MediaType** out) override;
    void setWidth(int32_t v) override { m_width = v; }
    void setHeight(int32_t v) override { m_height = v; }
    void setFrameRate(double v) override { m_frameRate = v; }
    void setStride(int32_t v) override { m_stride = v; }
    void setPlaneHeight(int32_t v) override { m_planeHeight = v; }
    void setPixelFormat(int32_t v) override { m_pixelFormat = v; }
    int32_t getWidth() override { return m_width; }
    int32_t getHeight() override { return m_height; }
    double getFrameRate() override { return m_frameRate; }
    int32_t getStride() override { return m_stride; }
    int32_t getPlaneHeight() override { return m_planeHeight; }
    int32_t getPixelFormat() override { return m_pixelFormat; }
    void setPixelAspect(int32_t num, int32_t den) override;
    void getPixelAspect(int32_t* num, int32_t* den) override;
    ~CFK_VideoMediaType() override = default;

private:
    std::atomic<int32_t> m_refCount{0};
    uint32_t m_timeScale = 0;
    int32_t m_width = 0;
    int32_t m_height = 0;
    double m_frameRate = 0.0;
    int32_t m_stride = 0;
    int32_t m_planeHeight = 0;
    int32_t m_pixelFormat = FK_PIXEL_YUV420;
    int32_t m_aspectNum = 1;
    int32_t m_aspectDen = 1;
};

class CFK_AudioMediaType : public IFK_AudioMediaType
{
public:
    CFK_AudioMediaType() = default;
    OS_Error QueryInterface(const FK_GUID& iid, void** out) override;
    int32_t AddRef() override;
    int32_t Release() override;
    int32_t getKind() override { return FK_MEDIA_AUDIO; }
    void setTimeScale(uint32_t timeScale) override { m_timeScale = timeScale; }
    uint32_t getTimeScale() override { return m_timeScale; }
    OS_Error clone(IFK_MediaType** out) override;
    void setSampleRate(int32_t v) override { m_sampleRate = v; }
    void setChannels(int32_t v) override { m_channels = v; }
    void setSampleFormat(int32_t v) override { m_sampleFormat = v; }
    int32_t getSampleRate() override { return m_sampleRate; }
    int32_t getChannels() override { return m_channels; }
    int32_t getSampleFormat() override { return m_sampleFormat; }
    void setChannelLayout(uint64_t v) override { m_channelLayout = v; }
    uint64_t getChannelLayout() override { return m_channelLayout; }
    ~CFK_AudioMediaType() override = default;

private:
    std::atomic<int32_t> m_refCount{0};
    uint32_t m_timeScale = 0;
    int32_t m_sampleRate = 0;
    int32_t m_channels = 0;
    int32_t m_sampleFormat = 0;
    uint64_t m_channelLayout = 0;
};

class CFK_StreamMediaType : public IFK_StreamMediaType
{
public:
    CFK_StreamMediaType() = default;
    OS_Error QueryInterface(const FK_GUID& iid, void** out) override;
    int32_t AddRef() override;
    int32_t Release() override;
    int32_t getKind() override { return FK_MEDIA_STREAM; }
    void setTimeScale(uint32_t timeScale) override { m_timeScale = timeScale; }
    uint32_t getTimeScale() override { return m_timeScale; }
    OS_Error clone(IFK_MediaType** out) override;
    void setStreamType(int32_t v) override { m_streamType = v; }
    void setObjectType(int32_t v) override { m_objectType = v; }
    void setBufferSize(uint32_t v) override { m_bufferSize = v; }
    void setMaxBitrate(uint32_t v) override { m_maxBitrate = v; }
    void setAvgBitrate(uint32_t v) override { m_avgBitrate = v; }
    OS_Error setDecoderInfo(const void* data, uint32_t length) override;
    void setWidth(int32_t v) override { m_width = v; }
    void setHeight(int32_t v) override { m_height = v; }
    void setFrameRate(double v) override { m_frameRate = v; }
    void setExtra16(uint16_t v) override { m_extra16 = v; }
    int32_t getStreamType() override { return m_streamType; }
    int32_t getObjectType() override { return m_objectType; }
    uint32_t getBufferSize() override { return m_bufferSize; }
    uint32_t getMaxBitrate() override { return m_maxBitrate; }
    uint32_t getAvgBitrate() override { return m_avgBitrate; }
    void getDecoderInfo(const void** data, uint32_t* length) override;
    int32_t getWidth() override { return m_width; }
    int32_t getHeight() override { return m_height; }
    double getFrameRate() override { return m_frameRate; }
    uint16_t getExtra16() override { return m_extra16; }
    void setEncoderDelay(uint32_t v) override { m_encoderDelay = v; }
    uint32_t getEncoderDelay() override { return m_encoderDelay; }
    ~CFK_StreamMediaType() override;

private:
    std::atomic<int32_t> m_refCount{0};
    uint32_t m_timeScale = 0;
    int32_t m_streamType = 0;
    int32_t m_objectType = 0;
    uint32_t m_bufferSize = 0;
    uint32_t m_maxBitrate = 0;
    uint32_t m_avgBitrate = 0;
    void* m_decoderInfo = nullptr;
    uint32_t m_decoderInfoLength = 0;
    int32_t m_width = 0;
    int32_t m_height = 0;
    double m_frameRate = 0.0;
    uint16_t m_extra16 = 0;
    uint32_t m_encoderDelay = 0;
};

#endif /* CFK_MEDIATYPES_H */
