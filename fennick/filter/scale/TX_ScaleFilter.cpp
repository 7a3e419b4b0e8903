/* Resize of packed RGB24 pictures: the resize primitive, or the own
 * separable windowed-sinc resizer. */
#include "TX_ScaleFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "IPP_ImageResize.h"
#include "OS_Config.h"
#include "OS_Log.h"
#include "TX_VideoFormat.h"

TX_ScaleFilter::TX_ScaleFilter(IFK_Properties* properties) : TX_Filter(TX_FindFilterInfo("scaleFilter"), properties)
{
    m_own = OS_ConfigGetBool8ByName("disableIPPScale", 0) != 0;
}

void TX_ScaleFilter::buildAxis(Axis* axis, int32_t out, int32_t in)
{
    const int32_t g = std::gcd(out, in);
    const int32_t n = out / g, d = in / g;
    axis->n = n;
    axis->d = d;
    int32_t t = n < d ? d * 6 / n + 1 : 3;
    if (t % 2 == 0)
        ++t;
    axis->taps = t;
    axis->table.assign(static_cast<size_t>(n) * t, 0);
    const int32_t h = t / 2;
    std::vector<double> values(static_cast<size_t>(t));
    for (int32_t i = 0; i < n; ++i) {
        const int32_t c = static_cast<int32_t>(static_cast<int64_t>(i) * d / n);
        double sum = 0;
        for (int32_t k = -h; k <= h; ++k) {
            const int32_t e = k + c;
            const double x = d >= n ? (static_cast<double>(n) * e - static_cast<double>(i) * d) / d
                                    : e - static_cast<double>(d) * i / n;
            const double angle = x * 3.141592654;
            const double value = std::fabs(angle) < 0.001 ? 1.0 : std::sin(angle) / angle;
            values[static_cast<size_t>(k + h)] = value;
            sum += value;
        }
        for (int32_t k = 0; k < t; ++k)
            axis->table[static_cast<size_t>(i) * t + k] = static_cast<int32_t>(values[static_cast<size_t>(k)] / sum * 65536);
    }
}

TX_ScaleFilter::Fit TX_ScaleFilter::fitInside(int32_t inputWidth, int32_t inputHeight, int32_t boxWidth,
                                              int32_t boxHeight, int32_t multiple)
{
    Fit fit;
    fit.width = fit.sourceWidth = inputWidth;
    fit.height = fit.sourceHeight = inputHeight;
    const int32_t m = multiple > 0 ? multiple : 1;
    const int32_t w = std::min(boxWidth, inputWidth), h = std::min(boxHeight, inputHeight);
    /* No frame of whole multiples fits without enlarging: the picture stays
     * as it is, and the encoder names the size it cannot take. */
    if (inputWidth <= 0 || inputHeight <= 0 || w < m || h < m)
        return fit;
    /* Cutting up to 1/64 of a side costs less than a visibly distorted or
     * much smaller picture. */
    const double tolerance = 1.0 / 64;
    const double shape = static_cast<double>(inputWidth) / inputHeight;
    int32_t bestWidth = 0, bestHeight = 0;
    double bestError = 0;
    bool bestWithin = false;
    for (int32_t height = m; height <= h; height += m) {
        const int32_t below = static_cast<int32_t>(std::floor(shape * height / m)) * m;
        for (int32_t width : {below, below + m}) {
            if (width < m || width > w)
                continue;
            const double error = std::fabs(static_cast<double>(width) / height / shape - 1.0);
            const bool within = error <= tolerance;
            const int64_t area = static_cast<int64_t>(width) * height;
            const int64_t bestArea = static_cast<int64_t>(bestWidth) * bestHeight;
            bool better = false;
            if (bestWidth == 0)
                better = true;
            else if (within != bestWithin)
                better = within;
            else if (within)
                better = area > bestArea || (area == bestArea && error < bestError);
            else
                better = error < bestError || (error == bestError && area > bestArea);
            if (better) {
                bestWidth = width;
                bestHeight = height;
                bestError = error;
                bestWithin = within;
            }
        }
    }
    if (bestWidth == 0)
        return fit;
    fit.width = bestWidth;
    fit.height = bestHeight;
    /* The input's centre part of the output's shape. */
    const int64_t wide = static_cast<int64_t>(inputWidth) * bestHeight, tall = static_cast<int64_t>(inputHeight) * bestWidth;
    if (wide > tall) {
        fit.sourceWidth = static_cast<int32_t>((static_cast<int64_t>(inputHeight) * bestWidth * 2 + bestHeight) /
                                               (2 * bestHeight));
        fit.sourceX = (inputWidth - fit.sourceWidth) / 2;
    } else if (wide < tall) {
        fit.sourceHeight = static_cast<int32_t>((static_cast<int64_t>(inputWidth) * bestHeight * 2 + bestWidth) /
                                                (2 * bestWidth));
        fit.sourceY = (inputHeight - fit.sourceHeight) / 2;
    }
    return fit;
}

OS_Error TX_ScaleFilter::TransformFormat(IFK_MediaType* input, IFK_MediaType** output)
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
    OS_LogInfo("scalefilter", __FILE__, __LINE__, "Input width=%d, height=%d, pitch=%d, plane=%d, format=%d\n",
               m_width, m_height, m_stride, m_planeHeight, m_pixelFormat);
    if (m_pixelFormat != FK_PIXEL_RGB24 || m_planeHeight != 0) {
        OS_LogError("scalefilter", __FILE__, __LINE__, "Input format for scaling filter: KO!");
        return FK_ERR_FORMAT_NOT_ACCEPTED;
    }
    IFK_MediaType* copy = nullptr;
    IFK_VideoMediaType* out = nullptr;
    err = TX_CloneVideo(input, &copy, &out);
    if (err != 0)
        return err;
    m_outputWidth = m_properties ? m_properties->getIntDefault("resizeWidth", m_width) : m_width;
    m_outputHeight = m_properties ? m_properties->getIntDefault("resizeHeight", m_height) : m_height;
    m_sourceX = m_sourceRow = 0;
    m_sourceWidth = m_width;
    m_sourceHeight = m_height;
    if (m_properties && m_properties->getBoolDefault("resizeKeepAspectRatio", 0)) {
        const Fit fit = fitInside(m_width, m_height, m_outputWidth, m_outputHeight,
                                  m_properties->getIntDefault("resizeSizeMultiple", 2));
        m_outputWidth = fit.width;
        m_outputHeight = fit.height;
        m_sourceX = fit.sourceX;
        m_sourceWidth = fit.sourceWidth;
        m_sourceHeight = fit.sourceHeight;
        /* Stored bottom row first, the picture's top rows are the last ones. */
        m_sourceRow = m_stride < 0 ? m_height - fit.sourceY - fit.sourceHeight : fit.sourceY;
        OS_LogInfo("scalefilter", __FILE__, __LINE__, "Source x=%d, y=%d, width=%d, height=%d\n", fit.sourceX,
                   fit.sourceY, fit.sourceWidth, fit.sourceHeight);
    }
    m_outputPitch = TX_Rgb24RowLength(m_outputWidth);
    OS_LogInfo("scalefilter", __FILE__, __LINE__, "Output width=%d, height=%d, pitch=%d, plane=%d\n", m_outputWidth,
               m_outputHeight, m_outputPitch, 0);
    out->setWidth(m_outputWidth);
    out->setHeight(m_outputHeight);
    out->setStride(m_stride < 0 ? -m_outputPitch : m_outputPitch);
    out->setPlaneHeight(0);
    out->setPixelFormat(FK_PIXEL_RGB24);
    out->Release();
    m_identity = m_outputWidth == m_width && m_outputHeight == m_height && m_sourceWidth == m_width &&
                 m_sourceHeight == m_height;
    if (m_own && m_sourceWidth > 0 && m_sourceHeight > 0 && m_outputWidth > 0 && m_outputHeight > 0) {
        m_inputRowLength = TX_Rgb24RowLength(m_width);
        buildAxis(&m_horizontal, m_outputWidth, m_sourceWidth);
        buildAxis(&m_vertical, m_outputHeight, m_sourceHeight);
        const int32_t h = m_horizontal.taps / 2;
        m_work.assign(static_cast<size_t>(3) * (m_sourceWidth + 2 * h), 0);
        m_intermediate.assign(static_cast<size_t>(TX_Rgb24RowLength(m_sourceWidth)) * m_outputHeight, 0);
    }
    *output = copy;
    return 0;
}

namespace {

inline uint8_t clip254(int64_t sum)
{
    const int64_t v = sum >> 16;
    return static_cast<uint8_t>(v < 0 ? 0 : v > 254 ? 254 : v);
}

} // namespace

void TX_ScaleFilter::resizeOwn(const uint8_t* src, uint8_t* dst)
{
    const bool scaleV = m_vertical.n != m_vertical.d;
    const bool scaleH = m_horizontal.n != m_horizontal.d;
    const bool whole = m_sourceWidth == m_width && m_sourceHeight == m_height;
    const uint8_t* source = src + static_cast<int64_t>(m_sourceRow) * m_inputRowLength + 3 * m_sourceX;
    /* The whole picture is filtered with its row padding; a part of it
     * without, so that no read goes past the last row. */
    const int32_t rowBytes = whole ? m_inputRowLength : 3 * m_sourceWidth;
    const int32_t targetRow = TX_Rgb24RowLength(m_sourceWidth);
    const uint8_t* picture = source;
    int32_t pictureRow = m_inputRowLength;

    if (scaleV) {
        uint8_t* target = scaleH ? m_intermediate.data() : dst;
        const int32_t t = m_vertical.taps, h = t / 2, n = m_vertical.n, d = m_vertical.d;
        for (int32_t o = 0; o < m_outputHeight; ++o) {
            const int32_t period = o / n, phase = o % n;
            const int32_t p = period * d + static_cast<int32_t>(static_cast<int64_t>(phase) * d / n);
            const int32_t* taps = &m_vertical.table[static_cast<size_t>(phase) * t];
            uint8_t* out = target + static_cast<int64_t>(o) * targetRow;
            for (int32_t b = 0; b < rowBytes; ++b) {
                int64_t sum = 0;
                for (int32_t k = -h; k <= h; ++k) {
                    int32_t row = p + k;
                    row = row < 0 ? 0 : row >= m_sourceHeight ? m_sourceHeight - 1 : row;
                    sum += static_cast<int64_t>(taps[k + h]) * source[static_cast<int64_t>(row) * m_inputRowLength + b];
                }
                out[b] = clip254(sum);
            }
        }
        picture = target;
        pictureRow = targetRow;
    }
    const int32_t outRow = TX_Rgb24RowLength(m_outputWidth);
    if (!scaleH) {
        /* A part of the picture kept at its size is copied out. */
        if (!scaleV)
            for (int32_t r = 0; r < m_sourceHeight; ++r)
                memcpy(dst + static_cast<int64_t>(r) * outRow, source + static_cast<int64_t>(r) * m_inputRowLength,
                       static_cast<size_t>(3 * m_sourceWidth));
        return;
    }
    const int32_t rows = scaleV ? m_outputHeight : m_sourceHeight;
    const int32_t width = m_sourceWidth;
    const int32_t t = m_horizontal.taps, h = t / 2, n = m_horizontal.n, d = m_horizontal.d;
    uint8_t* work = m_work.data();
    for (int32_t r = 0; r < rows; ++r) {
        const uint8_t* in = picture + static_cast<int64_t>(r) * pictureRow;
        for (int32_t i = 0; i < h; ++i) {
            memcpy(work + 3 * i, in, 3);
            memcpy(work + 3 * (h + width + i), in + 3 * (width - 1), 3);
        }
        memcpy(work + 3 * h, in, static_cast<size_t>(3 * width));
        uint8_t* out = dst + static_cast<int64_t>(r) * outRow;
        for (int32_t o = 0; o < m_outputWidth; ++o) {
            const int32_t period = o / n, phase = o % n;
            const int32_t p = period * d + static_cast<int32_t>(static_cast<int64_t>(phase) * d / n);
            const int32_t* taps = &m_horizontal.table[static_cast<size_t>(phase) * t];
            for (int32_t c = 0; c < 3; ++c) {
                int64_t sum = 0;
                /* Pixel p + k sits at work pixel p + k + h. */
                for (int32_t k = -h; k <= h; ++k) {
                    int32_t at = p + k + h;
                    at = at < 0 ? 0 : at >= width + 2 * h ? width + 2 * h - 1 : at;
                    sum += static_cast<int64_t>(taps[k + h]) * work[3 * at + c];
                }
                out[3 * o + c] = clip254(sum);
            }
        }
    }
}

OS_Error TX_ScaleFilter::ProcessSample(IFK_MediaSample* sample)
{
    if (!m_receiver || !m_pool)
        return 0;
    if (sample->testFlags(FK_SAMPLE_END_OF_STREAM) || m_identity) {
        m_receiver->Receive(sample);
        return 0;
    }
    const uint8_t* src = static_cast<const uint8_t*>(sample->getData());
    const int32_t inRow = m_stride != 0 ? (m_stride < 0 ? -m_stride : m_stride) : TX_Rgb24RowLength(m_width);
    if (!src || m_outputWidth <= 0 || m_outputHeight <= 0 ||
        sample->getSize() < static_cast<uint64_t>(inRow) * (m_height - 1) + 3 * m_width)
        return 0;
    IFK_MediaSample* out = nullptr;
    if (m_pool->getSample(static_cast<uint32_t>(m_outputHeight) * static_cast<uint32_t>(m_outputPitch), &out) != 0 ||
        !out)
        return 0;
    out->setTime(sample->getTime());
    sample->copyAttributesTo(out);
    uint8_t* dst = static_cast<uint8_t*>(out->getData());
    if (m_own) {
        if (!m_horizontal.table.empty())
            resizeOwn(src, dst);
    } else {
        const IppiSize inSize = {m_width, m_height};
        const IppiRect roi = {m_sourceX, m_sourceRow, m_sourceWidth, m_sourceHeight};
        const IppiSize outSize = {m_outputWidth, m_outputHeight};
        const bool grows = m_outputWidth > m_sourceWidth || m_outputHeight > m_sourceHeight;
        ippiResize_8u_C3R(src, inSize, inRow, roi, dst, m_outputPitch, outSize,
                          static_cast<double>(m_outputWidth) / m_sourceWidth,
                          static_cast<double>(m_outputHeight) / m_sourceHeight,
                          grows ? IPPI_INTER_CUBIC : IPPI_INTER_SUPER);
    }
    m_receiver->Receive(out);
    out->Release();
    return 0;
}
