/* Reference-counted frames behind raw pictures and audio blocks on the
 * capture and import paths, and the media sample that lets a frame travel
 * through the filter graph. */
#ifndef QN_FRAME_H
#define QN_FRAME_H

#include <atomic>
#include <stdint.h>

#include "IFK_Clock.h"
#include "IFK_MediaSample.h"
#include "UT_PaddedPicture.h"

/* Picture layouts of a video frame. */
enum QN_FrameFormat
{
    QN_FRAME_RGB24 = 0,        /* packed, stride width x 3 */
    QN_FRAME_RGB32 = 1,        /* packed, stride width x 4 */
    QN_FRAME_YUV420 = 2,       /* planar Y, U, V */
    QN_FRAME_RGB24_PADDED = 4  /* packed, rows padded to 4 bytes */
};

/* The picture of a video frame: a descriptor of the frame's own buffer
 * (owning flag cleared). format holds the frame layout code and pitch the
 * row stride in bytes of the first plane (chroma rows are pitch / 2). The
 * two conversion settings are what the colour converter is asked for. */
class QN_FramePicture : public UT_PaddedPicture
{
public:
    QN_FramePicture() { owning = 0; }
    int32_t conversionType = 1; /* matrix code given to the converter */
    int32_t range = 0;          /* 0 studio swing, 1 full swing */
};

/* Frames are filled by one producer thread; the count is not interlocked,
 * so a frame is shared only through QN_FrameSample, whose owner's lock
 * guards the return to the free list. */
class QN_Frame
{
public:
    virtual ~QN_Frame();
    /* The video frame's picture; null for audio. */
    virtual QN_FramePicture* getPicture();
    /* Frees owned data while this is the only reference; with more
     * references it warns and keeps the data for the last release. */
    virtual void releaseBuffer();
    virtual int32_t addRef();
    /* At 0 the frame destroys itself; returns the new count. */
    virtual int32_t release();

    uint32_t size = 0;      /* bytes for video, 32-bit samples for audio */
    uint8_t* data = nullptr;
    int32_t refCount = 1;
    uint8_t ownsData = 0;
    int64_t time = 0;       /* in timeScale units */
    int64_t timeScale = 0;  /* units per second */

protected:
    QN_Frame() = default;
    void freeData();
};

class QN_VideoFrame : public QN_Frame
{
public:
    QN_VideoFrame();
    ~QN_VideoFrame() override;
    QN_FramePicture* getPicture() override;
    void releaseBuffer() override;

    /* Lays out a width x height picture of the format in the frame's buffer,
     * reusing it when it is large enough. padded: YUV planes at widths and
     * heights rounded up to 16. 0; 11 when memory runs out or there is no
     * picture; 35 for an unknown format. */
    OS_Error allocate(int32_t width, int32_t height, int32_t format, bool padded);

    /* Timecode of the picture: seconds of the day and frame within the
     * second; -1 when there is none. */
    int32_t tagSeconds = -1;
    int32_t tagFrame = -1;

private:
    QN_FramePicture* m_picture = nullptr;
};

class QN_AudioFrame : public QN_Frame
{
public:
    QN_AudioFrame() = default;
    /* Frees the old block and allocates count 32-bit samples; true on
     * success. */
    bool allocateAudio(uint32_t count);
    float* samples() { return reinterpret_cast<float*>(data); }
};

/* Where a frame goes back when the last sample made from it is destroyed:
 * the importer or capture engine that made it. Counted plainly; its users
 * change the count under the owner's lock, and the last release destroys
 * the pool. */
class QN_FramePool
{
public:
    virtual void addPoolReference() = 0;
    virtual void releasePoolReference() = 0;
    /* Puts the frame on the video or the audio free list. */
    virtual void returnFrame(QN_Frame* frame, bool video) = 0;

protected:
    ~QN_FramePool() = default;
};

/* A media sample over a frame's data. Time and data come from the frame,
 * size is the frame size times elementSize (1 for video, 4 for audio). A
 * video sample takes attributes 2 and 3 from the frame's timecode when its
 * seconds are not negative. Reference count starts at 0. */
class QN_FrameSample : public IFK_MediaSample
{
public:
    /* *result: 0, or 1013 when the owner, frame or pool is missing (the
     * object then holds nothing and only awaits deletion). */
    QN_FrameSample(IFK_Lock* owner, bool video, uint32_t elementSize, QN_Frame* frame, QN_FramePool* pool,
                   OS_Error* result);

    OS_Error QueryInterface(const FK_GUID& iid, void** out) override;
    int32_t AddRef() override;
    int32_t Release() override;
    void setData(void* data, uint32_t size) override;
    void setTime(int64_t time) override;
    void setFlags(uint32_t mask, int on) override;
    void setAttribute(int32_t index, int32_t value) override;
    int64_t getTime() override;
    int testFlags(uint32_t mask) override;
    void* getData() override;
    uint32_t getSize() override;
    int32_t getAttribute(int32_t index) override;
    void clearAttributes() override;
    void copyAttributesTo(IFK_MediaSample* other) override;
    /* Under the owner's lock: releases the frame, returns it to the pool,
     * drops the pool count; then releases the owner. */
    ~QN_FrameSample() override;

private:
    std::atomic<int32_t> m_refCount{0};
    IFK_Lock* m_owner = nullptr;
    QN_Frame* m_frame = nullptr;
    QN_FramePool* m_pool = nullptr;
    bool m_video;
    int64_t m_time = 0;
    void* m_data = nullptr;
    uint32_t m_size = 0;
    int32_t m_attributes[4] = {0, 0, 0, 0};
};

#endif /* QN_FRAME_H */
