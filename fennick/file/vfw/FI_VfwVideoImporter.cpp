/* Video importers over the video file library. */
#include "FI_VfwVideoImporter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "AV_StreamReport.h"
#include "OS_Log.h"
#include "VF_Readers.h"

namespace {

const char kCategory[] = "FI_Video";
const char kNoVideo[] = "Error : The input file does not contain a video track !";

} // namespace

FI_VfwVideoImporter::~FI_VfwVideoImporter()
{
    close();
}

OS_Error FI_VfwVideoImporter::open(const char* fileName)
{
    close();
    if (!fileName)
        return FI_NOT_OPENED;
    if (!setFileName(fileName))
        return FI_OUT_OF_MEMORY;
    m_reader = VF_Open(fileName, VF_modeRead, m_quickTime ? 0 : 1);
    if (!m_reader || !m_reader->isOpen()) {
        OS_LogError(kCategory, __FILE__, __LINE__, "Error : The input file is not a valid video file !");
        close();
        return FI_BAD_FRAME_RATE;
    }
    m_frameCount = m_reader->frameCount();
    m_height = m_reader->height();
    m_width = m_reader->width();
    m_frameRate = static_cast<float>(m_reader->rate() / m_reader->scale());
    m_startMs = 1000.0 * m_reader->startSeconds();
    OS_Error err = 0;
    if (m_width < AV_SMALLEST_CODED_SIDE || m_height < AV_SMALLEST_CODED_SIDE)
        err = FI_NO_VIDEO_TRACK;
    else if (m_frameRate <= 1.0f)
        err = FI_BAD_FRAME_RATE;
    else if (m_frameCount <= 1)
        err = FI_TOO_FEW_FRAMES;
    if (err != 0) {
        OS_LogError(kCategory, __FILE__, __LINE__, kNoVideo);
        close();
        return err;
    }
    m_frameBytes = VF_PaddedRow(m_width) * m_height;
    m_frameIndex = 0;
    m_currentTime = 0;
    m_playing = true;
    return 0;
}

OS_Error FI_VfwVideoImporter::close()
{
    delete m_reader;
    m_reader = nullptr;
    for (QN_Frame* f : m_pool)
        f->release();
    m_pool.clear();
    setFileName(nullptr);
    m_playing = false;
    return 0;
}

OS_Error FI_VfwVideoImporter::getFormat(FI_FormatRequest* request)
{
    if (!request)
        return FI_NO_SUCH_TRACK;
    freeFormat(request);
    if (request->video != 1 || !m_reader)
        return FI_NO_SUCH_TRACK;
    FI_VideoFormat* format = static_cast<FI_VideoFormat*>(calloc(1, sizeof(FI_VideoFormat)));
    if (!format)
        return FI_OUT_OF_MEMORY;
    format->frameCount = m_frameCount;
    format->height = m_height;
    format->width = m_width;
    format->frameRate = m_frameRate;
    format->seekable = 1;
    format->aspectNum = m_reader->aspectNum();
    format->aspectDen = m_reader->aspectDen();
    request->format = format;
    return 0;
}

OS_Error FI_VfwVideoImporter::seek(int64_t milliseconds, int32_t)
{
    m_currentTime = milliseconds;
    int64_t index = 0;
    if (m_quickTime) {
        /* A movie's pictures keep their own times. */
        index = m_reader ? m_reader->frameAt(static_cast<double>(milliseconds) * 0.001) : 0;
    } else {
        /* The picture shown at that time, whatever the rounding of rate x time. */
        index = static_cast<int64_t>(std::floor(
            static_cast<double>(m_frameRate) * (static_cast<double>(milliseconds) - m_startMs) * 0.001 + 1e-6));
        index = std::max<int64_t>(index, 0);
    }
    /* Every picture the movie reader can draw is delivered, the last too. */
    if (m_quickTime)
        index = std::min(index, m_frameCount - 1);
    m_frameIndex = index;
    m_firstPictureDue = true;
    m_firstPictureMs = std::max<int64_t>(milliseconds, 0);
    m_playing = index < m_frameCount;
    return 0;
}

int64_t FI_VfwVideoImporter::cutStartFor(int64_t ms)
{
    const VF_MovieReader* movie =
        m_quickTime && m_reader && m_reader->kind() == VF_kindMovie ? static_cast<const VF_MovieReader*>(m_reader)
                                                                    : nullptr;
    if (!movie || ms <= 0 || movie->pictureCount() <= 0 || m_frameRate <= 0)
        return ms;
    /* A cut starts with the first picture that begins at or after its
     * start time, the sound with it, and lasts as long as asked: a picture
     * begun before the start time would come first on the output's grid
     * and put every later picture late against the sound. But when the next
     * picture comes more than a picture after the start time (a pause, a
     * still stretch), the cut would begin that late: the picture shown at
     * the start time is shown from it. */
    const int64_t index = movie->frameAt(static_cast<double>(ms) * 0.001);
    const int64_t at = std::llround(1000.0 * movie->frameSeconds(index));
    if (at >= ms)
        return at;
    /* Inside a still given again at the pictures' rate, the still is the
     * picture in force: shown from the start time. */
    if (index + 1 >= movie->pictureCount() || movie->isRepeat(index + 1))
        return ms;
    const int64_t next = std::llround(1000.0 * movie->frameSeconds(index + 1));
    const double period = 1000.0 / static_cast<double>(m_frameRate);
    return static_cast<double>(next - ms) <= period + 0.5 ? next : ms;
}

OS_Error FI_VfwVideoImporter::readNext(QN_Frame** out)
{
    if (!out || !m_reader)
        return FI_NOT_OPENED;
    QN_VideoFrame* frame = nullptr;
    if (!m_pool.empty()) {
        frame = static_cast<QN_VideoFrame*>(m_pool.back());
        m_pool.pop_back();
    } else {
        frame = new (std::nothrow) QN_VideoFrame();
    }
    if (!frame)
        return FI_OUT_OF_MEMORY;
    if (frame->allocate(m_width, m_height, QN_FRAME_RGB24_PADDED, false) != 0) {
        frame->release();
        return FI_OUT_OF_MEMORY;
    }
    frame->timeScale = 1000;
    const int64_t stride = VF_PaddedRow(m_width);
    if (m_frameIndex < m_frameCount) {
        uint8_t* data = frame->data;
        int64_t size = m_frameBytes;
        if (!m_quickTime) {
            data = nullptr;
            size = 0;
        }
        if (m_reader->readFrame(&data, &size, m_frameIndex) == 0 && data && size > 0 &&
            (!m_quickTime || size == m_frameBytes)) {
            if (!m_quickTime) {
                /* Bottom-up rows to top-down. */
                const int64_t bytes = std::min<int64_t>(size, std::min<int64_t>(m_frameBytes, frame->size));
                const int64_t rows = bytes / stride;
                for (int64_t r = 0; r < rows; ++r)
                    memcpy(frame->data + r * stride, data + (m_height - 1 - r) * stride, static_cast<size_t>(stride));
            }
            /* Rounded, not truncated: index / rate is inexact in binary (201 / 25
             * gives 8.0399...), and a time one millisecond short of its
             * picture's grid position makes the frame-rate converter take it
             * for the previous picture and drop it. */
            if (m_quickTime)
                frame->time = std::llround(1000.0 * m_reader->frameSeconds(m_frameIndex));
            else
                frame->time = std::llround(static_cast<double>(m_frameIndex) * 1000.0 / m_frameRate + m_startMs);
            /* The shifters start each stream at its first sample, and the
             * sound starts where the run does: so does the first picture, the
             * one shown there. Movie pictures that begin after the movie does
             * (after a sound primed ahead of them) keep their place, the
             * first shown from the start as silence leads a sound that begins
             * late; a cut that starts after a picture began (between two
             * pictures, inside a pause) shows it from the start time, or
             * every picture would come that much late against the sound, and
             * the cut would last that much longer. */
            if (m_quickTime && m_firstPictureDue)
                frame->time = m_firstPictureMs;
            m_firstPictureDue = false;
            m_currentTime = frame->time;
            m_frameIndex++;
            *out = frame;
            return 0;
        }
    }
    m_playing = false;
    m_pool.push_back(frame);
    return FI_END_OF_TRACK;
}

void FI_VfwVideoImporter::getInfoText(char16_t* text, int32_t capacity)
{
    writeInfoText(text, capacity,
                  m_quickTime ? "QuickTime Importer\nno information" : "Video For Windows Importer\nno information");
}

void FI_VfwVideoImporter::VideoTrack::releaseFrame(QN_Frame* frame)
{
    if (!m_owner->m_quickTime)
        OS_LogInfo("FI_VFW", __FILE__, __LINE__, "Free Video Frame ");
    if (frame)
        m_owner->m_pool.push_back(frame);
}

const char* FI_VfwVideoImporter::VideoTrack::displayWarning()
{
    const VF_Reader* reader = m_owner->m_reader;
    return reader && !reader->displayWarning().empty() ? reader->displayWarning().c_str() : nullptr;
}

namespace {

const char* textOrNull(const std::string& text)
{
    return text.empty() ? nullptr : text.c_str();
}

} // namespace

const char* FI_VfwVideoImporter::takenStream(bool video)
{
    return video && m_reader ? textOrNull(m_reader->takenTrack()) : nullptr;
}

const char* FI_VfwVideoImporter::takenProgram(bool video)
{
    return video && m_reader ? textOrNull(m_reader->takenProgram()) : nullptr;
}

const char* FI_VfwVideoImporter::streamsLeftAside()
{
    return m_reader ? textOrNull(m_reader->tracksLeftAside()) : nullptr;
}

OS_Error FI_VfwVideoImporter::VideoTrack::readNext(QN_Frame** frame, int32_t)
{
    return m_owner->readNext(frame);
}

FI_Importer* FI_MakeVfwVideoImporter(void)
{
    return new (std::nothrow) FI_VfwVideoImporter();
}
