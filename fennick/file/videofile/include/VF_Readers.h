/* The concrete readers of the video file library. */
#ifndef VF_READERS_H
#define VF_READERS_H

#include "AVIFile.h"
#include "QT_Movie.h"
#include "VF_Reader.h"

class VF_AviReader : public VF_Reader
{
public:
    VF_AviReader(const char* name, int32_t mode);
    ~VF_AviReader() override;
    int32_t readFrame(uint8_t** data, int64_t* size, int64_t index) override;
    int32_t readFrameYuv(uint8_t** buffer, int64_t* capacity, int64_t index) override;
    void setOutputSize(int32_t height, int32_t width) override;
    VF_ReaderKind kind() const override { return VF_kindAvi; }
    bool raw() const { return m_raw; }

private:
    int32_t openRead(const char* name);
    void closeAll();

    PAVIFILE m_avi = nullptr;
    PAVISTREAM m_stream = nullptr;
    PGETFRAME m_frames = nullptr;
    bool m_raw = false;
};

class VF_MovieReader : public VF_Reader
{
public:
    VF_MovieReader(const char* name, int32_t mode);
    ~VF_MovieReader() override;
    int32_t readFrame(uint8_t** data, int64_t* size, int64_t index) override;
    int32_t readFrameYuv(uint8_t**, int64_t*, int64_t) override { return 0; }
    void setOutputSize(int32_t height, int32_t width) override;
    VF_ReaderKind kind() const override { return VF_kindMovie; }
    double frameSeconds(int64_t index) const override;
    int64_t frameAt(double seconds) const override;
    /* The mean step between pictures (movie time units), jumps in their
     * times left out. */
    double frameDuration() const { return m_frameDuration; }
    /* Pictures there are to draw: the frame count may be larger, for the
     * time the movie declares beyond its last picture or a jump spans. */
    int64_t pictureCount() const { return static_cast<int64_t>(m_times.size()); }
    /* Whether the picture at index gives the one before it again, through
     * the time the file declares that one lasts. */
    bool isRepeat(int64_t index) const;

private:
    int32_t openRead(const char* name);
    void repeatStills(const std::vector<int64_t>& times, int64_t timeScale, bool stills);

    QT_Movie m_movie = nullptr;
    double m_frameDuration = 1.0;
    std::vector<int64_t> m_times;   /* of the pictures, movie time units, ascending */
    std::vector<int64_t> m_sources; /* by m_times: the movie's own picture each one shows */
    std::vector<uint8_t> m_still;   /* the last picture drawn, while repeats of it follow */
    int64_t m_stillTime = -1;       /* its movie time, -1: none kept */
};

class VF_YuvFile : public VF_Reader
{
public:
    VF_YuvFile(const char* name, int32_t mode);
    ~VF_YuvFile() override;
    int32_t readFrame(uint8_t**, int64_t*, int64_t) override { return 0; }
    int64_t readNext(uint8_t** buffer, int64_t* capacity) override;
    int32_t readFrameYuv(uint8_t** buffer, int64_t* capacity, int64_t index) override;
    void setOutputSize(int32_t height, int32_t width) override;
    VF_ReaderKind kind() const override { return VF_kindYuv; }
    int64_t frameSize() const { return m_frameSize; }

private:
    bool readHeader();
    void writeHeader();

    int64_t m_frameSize = 0;
    std::vector<uint8_t> m_frame;
};

/* Grows *buffer (freeing the old one) to at least size bytes. */
bool VF_EnsureBuffer(uint8_t** buffer, int64_t* capacity, int64_t size);

#endif /* VF_READERS_H */
