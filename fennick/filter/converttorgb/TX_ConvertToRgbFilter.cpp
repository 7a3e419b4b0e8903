/* Conversion of the input chain's pictures into bottom-first RGB24. */
#include "TX_ConvertToRgbFilter.h"

#include <cstring>

#include "TX_ColourConverter.h"
#include "TX_VideoFormat.h"

TX_ConvertToRgbFilter::TX_ConvertToRgbFilter(IFK_Properties* properties)
    : TX_Filter(TX_FindFilterInfo("convertToRgbFilter"), properties)
{
}

OS_Error TX_ConvertToRgbFilter::TransformFormat(IFK_MediaType* input, IFK_MediaType** output)
{
    IFK_VideoMediaType* video = nullptr;
    OS_Error err = TX_QueryVideo(input, &video);
    if (err != 0)
        return err;
    m_width = video->getWidth();
    m_height = video->getHeight();
    m_stride = video->getStride();
    m_planeHeight = video->getPlaneHeight();
    m_pixelFormat = video->getPixelFormat();
    m_outputPitch = -TX_Rgb24RowLength(m_width);
    m_passThrough = m_pixelFormat == FK_PIXEL_RGB24 && m_stride % 4 == 0;
    if (m_pixelFormat == FK_PIXEL_YUY2 || m_pixelFormat == FK_PIXEL_UYVY) {
        const int64_t luma = static_cast<int64_t>(m_width > 0 ? m_width : 0) * (m_height > 0 ? m_height : 0);
        m_planar.assign(static_cast<size_t>(luma * 3 / 2 + 1), 0);
    } else {
        m_planar.clear();
    }
    /* The input's own format object becomes the output format. */
    const double frameRate = video->getFrameRate();
    video->setStride(m_outputPitch);
    video->setPlaneHeight(0);
    video->setPixelFormat(FK_PIXEL_RGB24);
    video->setFrameRate(frameRate);
    video->Release();
    input->AddRef();
    *output = input;
    return 0;
}

bool TX_ConvertToRgbFilter::convert(IFK_MediaSample* input, uint8_t* buffer)
{
    const int32_t w = m_width, h = m_height;
    if (w <= 0 || h <= 0)
        return false;
    uint8_t* data = static_cast<uint8_t*>(input->getData());
    if (!data)
        return false;
    const int32_t outRow = -m_outputPitch;
    /* Bottom row first: the first picture row is the buffer's last. */
    uint8_t* firstOut = buffer + static_cast<int64_t>(outRow) * (h - 1);
    const int64_t luma = static_cast<int64_t>(w) * h;
    switch (m_pixelFormat) {
    case FK_PIXEL_YUV420:
        if (input->getSize() < luma * 3 / 2)
            return false;
        return TX_ConvertYuvToRgb(data, data + luma, data + luma * 5 / 4, w, h, w, firstOut, m_outputPitch, w, h,
                                  TX_RGB_BGR, m_matrixCode, m_range) == 0;
    case FK_PIXEL_YUY2:
    case FK_PIXEL_UYVY: {
        /* Packed 4:2:2 is made planar first; the converter reads only
         * planar pictures. */
        const int32_t pitch = m_stride != 0 ? m_stride : 2 * w;
        const int64_t pitchBytes = pitch < 0 ? -static_cast<int64_t>(pitch) : pitch;
        if (input->getSize() < pitchBytes * (h - 1) + 2 * w)
            return false;
        uint8_t* planar = m_planar.data();
        const int32_t layout = m_pixelFormat == FK_PIXEL_YUY2 ? TX_YUV_YUYV : TX_YUV_UYVY;
        if (TX_ConvertToYuv420(TX_FirstRow(data, pitch, h), pitch, w, h, layout, planar, planar + luma,
                               planar + luma * 5 / 4, w) != 0)
            return false;
        return TX_ConvertYuvToRgb(planar, planar + luma, planar + luma * 5 / 4, w, h, w, firstOut, m_outputPitch,
                                  w, h, TX_RGB_BGR, m_matrixCode, m_range) == 0;
    }
    case FK_PIXEL_RGB24: {
        /* Rows whose pitch is not a multiple of 4: each picture row's
         * 3 x width bytes into its bottom-first padded row. */
        const int64_t inRow = m_stride < 0 ? -static_cast<int64_t>(m_stride) : m_stride;
        if (inRow < 3 * w || input->getSize() < inRow * (h - 1) + 3 * w)
            return false;
        const uint8_t* firstIn = TX_FirstRow(data, m_stride, h);
        for (int32_t r = 0; r < h; ++r) {
            uint8_t* out = firstOut + static_cast<int64_t>(r) * m_outputPitch;
            memcpy(out, firstIn + static_cast<int64_t>(r) * m_stride, static_cast<size_t>(3 * w));
            memset(out + 3 * w, 0, static_cast<size_t>(outRow - 3 * w));
        }
        return true;
    }
    default:
        /* 1, 3, 4 and 6 are not converted. */
        return false;
    }
}

OS_Error TX_ConvertToRgbFilter::ProcessSample(IFK_MediaSample* sample)
{
    if (!m_receiver || !m_pool)
        return 0;
    if (sample->testFlags(FK_SAMPLE_END_OF_STREAM) || m_passThrough) {
        m_receiver->Receive(sample);
        return 0;
    }
    if (m_width <= 0 || m_height <= 0)
        return 0;
    IFK_MediaSample* out = nullptr;
    const uint32_t size = static_cast<uint32_t>(-m_outputPitch) * static_cast<uint32_t>(m_height);
    if (m_pool->getSample(size, &out) != 0 || !out)
        return 0;
    out->setTime(sample->getTime());
    sample->copyAttributesTo(out);
    if (convert(sample, static_cast<uint8_t*>(out->getData())))
        m_receiver->Receive(out);
    out->Release();
    return 0;
}
