/* Crop of packed RGB24 pictures, own copy or the image-copy primitive. */
#include "TX_CropFilter.h"

#include <cstring>

#include "IPP_ImageResize.h"
#include "OS_Config.h"
#include "TX_VideoFormat.h"

TX_CropFilter::TX_CropFilter(IFK_Properties* properties) : TX_Filter(TX_FindFilterInfo("cropFilter"), properties)
{
    m_own = OS_ConfigGetBool8ByName("disableIPPCrop", 0) != 0;
}

OS_Error TX_CropFilter::TransformFormat(IFK_MediaType* input, IFK_MediaType** output)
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
    video->Release();
    if (m_pixelFormat != FK_PIXEL_RGB24 || m_planeHeight != 0)
        return FK_ERR_FORMAT_NOT_ACCEPTED;

    IFK_MediaType* copy = nullptr;
    IFK_VideoMediaType* out = nullptr;
    err = TX_CloneVideo(input, &copy, &out);
    if (err != 0)
        return err;

    /* Sums of the job's values are taken in 64 bits: a value near the
     * 32-bit limits must not wrap into a rectangle inside the picture. */
    int64_t cw = m_width, ch = m_height, left = 0, top = 0;
    if (m_properties) {
        cw = m_properties->getIntDefault("croppingWidth", m_width);
        ch = m_properties->getIntDefault("croppingHeight", m_height);
        left = m_properties->getIntDefault("croppingLeft", 0);
        top = m_properties->getIntDefault("croppingTop", 0);
    }
    if (left < 0)
        left = 0;
    if (left > m_width - TX_CROP_MIN_SIDE)
        left = m_width - TX_CROP_MIN_SIDE;
    if (top < 0)
        top = 0;
    if (top > m_height - TX_CROP_MIN_SIDE)
        top = m_height - TX_CROP_MIN_SIDE;
    if (left + cw > m_width)
        cw = m_width - left;
    if (top + ch > m_height)
        ch = m_height - top;
    if (m_stride < 0)
        top = m_height - top - ch;

    /* A picture narrower or lower than 32 pixels leaves a negative left or
     * top after the clamps, and a negative size is no rectangle: refused on
     * both paths, not read out of bounds. */
    if (left < 0 || left >= m_width || top < 0 || top >= m_height || cw <= 0 || ch <= 0 || cw > m_width - left ||
        ch > m_height - top) {
        out->Release();
        copy->Release();
        return OS_ERR_INTERNAL;
    }
    m_left = static_cast<int32_t>(left);
    m_top = static_cast<int32_t>(top);
    m_cropWidth = static_cast<int32_t>(cw);
    m_cropHeight = static_cast<int32_t>(ch);
    const int32_t rowLength = TX_Rgb24RowLength(m_cropWidth);
    m_outputPitch = m_stride < 0 ? -rowLength : rowLength;
    m_identity = left == 0 && top == 0 && cw == m_width && ch == m_height;
    out->setWidth(cw);
    out->setHeight(ch);
    out->setStride(m_outputPitch);
    out->setPlaneHeight(0);
    out->setPixelFormat(FK_PIXEL_RGB24);
    out->Release();
    *output = copy;
    return 0;
}

void TX_CropFilter::copyOwn(const uint8_t* src, uint8_t* dst)
{
    const int32_t srcRow = TX_Rgb24RowLength(m_width);
    const int32_t dstRow = TX_Rgb24RowLength(m_cropWidth);
    /* Only the bytes of the source row's pixels are read: the rounded-up
     * row would run past the buffer on the last row. */
    int32_t inside = 3 * (m_width - m_left);
    if (inside > dstRow)
        inside = dstRow;
    for (int32_t r = 0; r < m_cropHeight; ++r) {
        const uint8_t* s = src + static_cast<int64_t>(m_top + r) * srcRow + 3 * m_left;
        uint8_t* d = dst + static_cast<int64_t>(r) * dstRow;
        memcpy(d, s, static_cast<size_t>(inside));
        memset(d + inside, 0, static_cast<size_t>(dstRow - inside));
    }
}

OS_Error TX_CropFilter::ProcessSample(IFK_MediaSample* sample)
{
    if (!m_receiver || !m_pool)
        return 0;
    if (sample->testFlags(FK_SAMPLE_END_OF_STREAM) || m_identity) {
        m_receiver->Receive(sample);
        return 0;
    }
    const int32_t outRow = m_outputPitch < 0 ? -m_outputPitch : m_outputPitch;
    const int32_t inRow = m_stride < 0 ? -m_stride : m_stride;
    const uint8_t* src = static_cast<const uint8_t*>(sample->getData());
    /* Rows lie |pitch| apart for the primitive and a padded row apart for
     * the own copy: the sample must hold the picture either way. */
    const int64_t rowStep = m_own || inRow < TX_Rgb24RowLength(m_width) ? TX_Rgb24RowLength(m_width) : inRow;
    if (!src || m_cropHeight <= 0 || static_cast<int64_t>(sample->getSize()) < rowStep * (m_height - 1) + 3 * m_width)
        return 0;
    IFK_MediaSample* out = nullptr;
    if (m_pool->getSample(static_cast<uint32_t>(m_cropHeight) * static_cast<uint32_t>(outRow), &out) != 0 || !out)
        return 0;
    out->setTime(sample->getTime());
    sample->copyAttributesTo(out);
    uint8_t* dst = static_cast<uint8_t*>(out->getData());
    if (m_own) {
        copyOwn(src, dst);
    } else {
        /* Rows are copied in memory order on both sides, so the
         * destination step is the output row length whatever the sign of
         * the pitch. */
        const IppiSize size = {m_cropWidth, m_cropHeight};
        ippiCopy_8u_C3R(src + static_cast<int64_t>(inRow) * m_top + 3 * m_left, inRow, dst, outRow, size);
    }
    m_receiver->Receive(out);
    out->Release();
    return 0;
}
