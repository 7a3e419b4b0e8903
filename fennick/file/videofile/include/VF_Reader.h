/* Video file library: opens a video file by its extension and hands out
 * its frames by index. AVI files through the AVI services (24-bit bottom-up
 * rows), movies through the movie services (top-down 24-bit rows drawn into
 * the caller's buffer), raw planar YUV 4:2:0 files with their ".hdr" text
 * header. Readers never throw: they report through isOpen() and error(). */
#ifndef VF_READER_H
#define VF_READER_H

#include <stdint.h>
#include <stdio.h>
#include <string>
#include <vector>

enum VF_Mode
{
    VF_modeRead = 0,
    VF_modeWrite = 1,
    VF_modeUpdate = 2
};

enum VF_ReaderKind
{
    VF_kindAvi = 0,
    VF_kindMovie = 1,
    VF_kindYuv = 2
};

class VF_Reader
{
public:
    virtual ~VF_Reader();

    /* AVI: *data gets the rows of picture index (bottom-up, padded to 4
     * bytes) and *size their byte count (null and 0 without a picture).
     * Movie: draws picture index into the caller's *data of *size bytes; a
     * wrong size is answered with the right one in *size and nothing drawn;
     * a failure sets *size to 0. YUV: nothing. 0 or -1. */
    virtual int32_t readFrame(uint8_t** data, int64_t* size, int64_t index) = 0;
    /* The next picture as planar YUV 4:2:0 into *buffer (grown when
     * *capacity is too small); the new index. */
    virtual int64_t readNext(uint8_t** buffer, int64_t* capacity);
    /* Picture index as planar YUV 4:2:0 into *buffer (grown as above). */
    virtual int32_t readFrameYuv(uint8_t** buffer, int64_t* capacity, int64_t index) = 0;
    /* Output modes only. */
    virtual void setOutputSize(int32_t height, int32_t width) = 0;
    virtual VF_ReaderKind kind() const = 0;

    bool isOpen() const { return m_open; }
    int32_t error() const { return m_error; }
    int64_t frameCount() const { return m_frameCount; }
    int32_t height() const { return m_height; }
    int32_t width() const { return m_width; }
    double rate() const { return m_rate; }
    double scale() const { return m_scale; }
    /* Seconds from the file's start to its first picture (a movie whose
     * pictures start late); 0 for the others. */
    double startSeconds() const { return m_startSeconds; }
    /* Seconds from the file's start at which picture index shows: a movie
     * keeps each picture's own time (a variable rate, B pictures, edit
     * lists); the others count on their constant rate. */
    virtual double frameSeconds(int64_t index) const;
    /* The picture shown at seconds from the file's start: the last one
     * that begins at or before it (0 before the first). */
    virtual int64_t frameAt(double seconds) const;
    int32_t mode() const { return m_mode; }
    /* Shape of one pixel of the pictures handed out, width:height (1:1
     * unless the file says otherwise). */
    int32_t aspectNum() const { return m_aspectNum; }
    int32_t aspectDen() const { return m_aspectDen; }
    /* The display transform the pictures are not given, as one warning;
     * empty when there is none. Movies hand out their pictures upright. */
    const std::string& displayWarning() const { return m_displayWarning; }
    /* A movie's video track in the movie's own terms, the program that
     * holds it when the movie holds several, and the movie's tracks taken
     * as neither its pictures nor its sound; empty for the other files. */
    const std::string& takenTrack() const { return m_takenTrack; }
    const std::string& takenProgram() const { return m_takenProgram; }
    const std::string& tracksLeftAside() const { return m_tracksLeftAside; }

protected:
    VF_Reader() = default;

    int64_t m_nextIndex = 0;
    int64_t m_frameCount = 0;
    int32_t m_mode = VF_modeRead;
    FILE* m_file = nullptr;
    bool m_open = false;
    int32_t m_error = 0;
    std::string m_dataName;
    std::string m_headerName;
    int32_t m_height = 0;
    int32_t m_width = 0;
    double m_rate = 1.0;
    double m_scale = 1.0;
    double m_startSeconds = 0.0;
    int32_t m_aspectNum = 1;
    int32_t m_aspectDen = 1;
    std::string m_displayWarning;
    std::string m_takenTrack;
    std::string m_takenProgram;
    std::string m_tracksLeftAside;
};

/* Chooses the reader by the extension (any case, over each pattern's
 * length): ".yuv", ".hdr" the YUV file; ".avi" the movie reader for
 * preferences 0 and 2, the AVI reader for 1 and 3, none for others; every
 * other extension the movie reader. A reader that is not open and reports
 * an error is retried for preference 2 with the AVI reader and for 3 with
 * the movie reader. The result may be a reader that is not open; null only
 * for no reader. */
VF_Reader* VF_Open(const char* name, int32_t mode, int32_t preference);

/* Row length of 24-bit rows padded to 4 bytes. */
inline int64_t VF_PaddedRow(int32_t width)
{
    return (static_cast<int64_t>(width) * 3 + 3) / 4 * 4;
}

#endif /* VF_READER_H */
