/* Timecode burner: the attached timecode as text on the frame. */
#include "TX_TimecodeBurner.h"

#include "TX_PictureWriter.h"
#include "TX_Timecode.h"
#include "TX_VideoFormat.h"

TX_TimecodeBurner::TX_TimecodeBurner(IFK_Properties* properties)
    : TX_Filter(TX_FindFilterInfo("timecodeBurner"), properties)
{
}

TX_TimecodeBurner::~TX_TimecodeBurner()
{
    FK_SafeRelease(m_video);
    FK_SafeRelease(m_format);
}

OS_Error TX_TimecodeBurner::TransformFormat(IFK_MediaType* input, IFK_MediaType** output)
{
    IFK_MediaType* copy = nullptr;
    IFK_VideoMediaType* video = nullptr;
    OS_Error err = TX_CloneVideo(input, &copy, &video);
    if (err != 0)
        return err;
    const int32_t pf = video->getPixelFormat();
    if (pf != FK_PIXEL_YUV420 && pf != FK_PIXEL_RGB24) {
        video->Release();
        copy->Release();
        return FK_ERR_PIXEL_FORMAT;
    }
    FK_SafeRelease(m_video);
    FK_SafeRelease(m_format);
    m_format = copy;
    m_video = video;
    input->AddRef();
    *output = input;
    return 0;
}

OS_Error TX_TimecodeBurner::SetAllocator(IFK_SamplePool*)
{
    return 0;
}

OS_Error TX_TimecodeBurner::ProcessSample(IFK_MediaSample* sample)
{
    if (m_video && sample->testFlags(FK_SAMPLE_TIMECODE) && sample->getData()) {
        const uint32_t S = static_cast<uint32_t>(sample->getAttribute(2));
        const uint32_t F = static_cast<uint32_t>(sample->getAttribute(3));
        const int drop = sample->testFlags(FK_SAMPLE_DROP_FRAME) ? 1 : 0;
        const double f = m_video->getFrameRate();
        uint32_t s = 0, rem = 0;
        TX_TimecodeToMediaTime(S, F, TX_TIMECODE_BASE, f, drop, &s, &rem);
        char text[12];
        TX_FormatTimecode(s, rem, TX_TIMECODE_BASE, f, drop, text);

        const int32_t width = m_video->getWidth(), height = m_video->getHeight(), pitch = m_video->getStride();
        const bool yuv = m_video->getPixelFormat() == FK_PIXEL_YUV420;
        const int32_t rows = yuv ? m_video->getPlaneHeight() : height;
        const int32_t bound = rows > 0 ? rows : height;
        const int64_t rowBytes = pitch < 0 ? -static_cast<int64_t>(pitch) : pitch;
        /* Only draw into a sample that holds the rows the format says. */
        if (rowBytes >= (yuv ? width : 3 * static_cast<int64_t>(width)) && rowBytes * bound <= sample->getSize()) {
            TX_PictureWriter writer(yuv ? TX_PictureWriter::KIND_YUV420_LUMA : TX_PictureWriter::KIND_RGB24,
                                    TX_FirstRow(sample->getData(), pitch, height), width, bound, pitch);
            writer.drawText(4, height - 4, text);
        }
    }
    if (m_receiver)
        m_receiver->Receive(sample);
    return 0;
}
