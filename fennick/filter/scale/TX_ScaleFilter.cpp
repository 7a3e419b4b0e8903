/* Resize of packed RGB24 pictures: the resize primitive, or the own
 * separable windowed-sinc resizer. */
#include "TX_ScaleFilter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>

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

namespace {

/* The input's centre part that shows the shape width : height. */
void cutCentre(int32_t inputWidth, int32_t inputHeight, int32_t aspectNum, int32_t aspectDen, int64_t width,
               int64_t height, TX_ScaleFilter::Fit* fit)
{
    fit->sourceX = fit->sourceY = 0;
    fit->sourceWidth = inputWidth;
    fit->sourceHeight = inputHeight;
    const int64_t wide = static_cast<int64_t>(inputWidth) * aspectNum * height;
    const int64_t tall = static_cast<int64_t>(inputHeight) * aspectDen * width;
    if (wide > tall) {
        const int64_t d = aspectNum * height;
        const int64_t w = (static_cast<int64_t>(inputHeight) * aspectDen * width * 2 + d) / (2 * d);
        fit->sourceWidth = static_cast<int32_t>(std::clamp<int64_t>(w, 1, inputWidth));
        fit->sourceX = (inputWidth - fit->sourceWidth) / 2;
    } else if (wide < tall) {
        const int64_t d = aspectDen * width;
        const int64_t h = (static_cast<int64_t>(inputWidth) * aspectNum * height * 2 + d) / (2 * d);
        fit->sourceHeight = static_cast<int32_t>(std::clamp<int64_t>(h, 1, inputHeight));
        fit->sourceY = (inputHeight - fit->sourceHeight) / 2;
    }
}

/* Nonsense aspects mean square pixels, as the media type has it. */
void squareIfNonsense(int32_t* num, int32_t* den)
{
    if (*num <= 0 || *den <= 0)
        *num = *den = 1;
}

} // namespace

TX_ScaleFilter::Fit TX_ScaleFilter::fitInside(int32_t inputWidth, int32_t inputHeight, int32_t aspectNum,
                                              int32_t aspectDen, int32_t boxWidth, int32_t boxHeight,
                                              int32_t multiple)
{
    Fit fit;
    fit.width = fit.sourceWidth = inputWidth;
    fit.height = fit.sourceHeight = inputHeight;
    squareIfNonsense(&aspectNum, &aspectDen);
    const int32_t m = multiple > 0 ? multiple : 1;
    /* Never larger than the input as a player shows it: pixels wider than
     * high widen the picture, narrower ones heighten it. */
    int64_t shownWidth = inputWidth, shownHeight = inputHeight;
    if (aspectNum > aspectDen)
        shownWidth = static_cast<int64_t>(inputWidth) * aspectNum / aspectDen;
    else if (aspectNum < aspectDen)
        shownHeight = static_cast<int64_t>(inputHeight) * aspectDen / aspectNum;
    const int32_t w = static_cast<int32_t>(std::min<int64_t>(boxWidth, shownWidth));
    const int32_t h = static_cast<int32_t>(std::min<int64_t>(boxHeight, shownHeight));
    /* No frame of whole multiples fits without enlarging: the picture stays
     * as it is, and the encoder names the size it cannot take. */
    if (inputWidth <= 0 || inputHeight <= 0 || w < m || h < m)
        return fit;
    const double shape = static_cast<double>(inputWidth) * aspectNum / (static_cast<double>(inputHeight) * aspectDen);
    /* The largest frame of exactly the input's shape inside the limits. */
    const double trueWidth = std::min<double>(w, h * shape);
    const double trueArea = trueWidth * (trueWidth / shape);

    /* What a frame costs: the part of the input's side, at the output's
     * scale, that is cut off to give the input the frame's shape. */
    struct Candidate
    {
        int32_t width = 0, height = 0;
        double cut = 0, fraction = 0;
        int64_t area() const { return static_cast<int64_t>(width) * height; }
    };
    auto measure = [&](int32_t width, int32_t height) {
        Candidate c;
        c.width = width;
        c.height = height;
        const double side = static_cast<double>(width) / height > shape ? width / shape : height * shape;
        c.cut = side - (static_cast<double>(width) / height > shape ? height : width);
        c.fraction = c.cut / side;
        return c;
    };
    /* A cut of up to 1/32 of a side and one multiple is not seen on a phone
     * and lets the frame fill its box: whole macroblocks cannot hold 16:9 in
     * 320x240 closer than 320x176, nor 9:16 closer than 128x224. Where the
     * largest such frame is still much smaller than the input's shape allows
     * (thin shapes in a few macroblocks), the frame with the least cut among
     * those of at least 85 % of that area, cutting at most a multiple off
     * each edge. */
    const double kTolerance = 1.0 / 32, kLeastArea = 0.85, kSlack = 1e-9;
    Candidate within, large, nearest;
    for (int32_t height = m; height <= h; height += m) {
        /* Widths whose cut stays within two multiples (bounded before they
         * become integers: a damaged aspect can make the shape huge). */
        const double low = std::clamp(height * shape - 2 * m, 0.0, static_cast<double>(w) + m);
        const double high = (height + 2 * m) * shape;
        const int32_t first = std::max<int32_t>(m, static_cast<int32_t>(std::ceil(low / m - kSlack)) * m);
        for (int32_t width = first; width <= w && width <= high + kSlack; width += m) {
            const Candidate c = measure(width, height);
            if (c.cut <= m + kSlack && c.fraction <= kTolerance + kSlack &&
                (c.area() > within.area() || (c.area() == within.area() && c.fraction < within.fraction)))
                within = c;
            if (c.cut <= 2 * m + kSlack && c.area() >= kLeastArea * trueArea - kSlack &&
                (large.width == 0 || c.fraction < large.fraction ||
                 (c.fraction == large.fraction && c.area() > large.area())))
                large = c;
        }
        /* Nothing may come near the shape (a shape much thinner than a few
         * multiples): then the frame of the nearest shape. */
        const int32_t below =
            static_cast<int32_t>(std::floor(std::min(height * shape, static_cast<double>(w)) / m)) * m;
        for (int32_t width : {below, below + m}) {
            if (width < m || width > w)
                continue;
            const Candidate c = measure(width, height);
            if (nearest.width == 0 || c.fraction < nearest.fraction ||
                (c.fraction == nearest.fraction && c.area() > nearest.area()))
                nearest = c;
        }
    }
    Candidate best = within;
    if (best.width == 0 || best.area() < kLeastArea * trueArea - kSlack)
        best = large.width != 0 ? large : best.width != 0 ? best : nearest;
    if (best.width == 0)
        return fit;
    fit.width = best.width;
    fit.height = best.height;
    cutCentre(inputWidth, inputHeight, aspectNum, aspectDen, best.width, best.height, &fit);
    return fit;
}

TX_ScaleFilter::Fit TX_ScaleFilter::fitFormat(int32_t inputWidth, int32_t inputHeight, int32_t aspectNum,
                                              int32_t aspectDen, int32_t boxWidth, int32_t boxHeight,
                                              const std::vector<Size>& sizes)
{
    squareIfNonsense(&aspectNum, &aspectDen);
    const Size* best = nullptr;
    for (const Size& s : sizes)
        if (s.width > 0 && s.height > 0 && s.width <= boxWidth && s.height <= boxHeight &&
            (!best || static_cast<int64_t>(s.width) * s.height > static_cast<int64_t>(best->width) * best->height))
            best = &s;
    if (!best || inputWidth <= 0 || inputHeight <= 0)
        return Fit();
    Fit fit;
    fit.width = best->width;
    fit.height = best->height;
    fit.aspectNum = best->aspectNum;
    fit.aspectDen = best->aspectDen;
    squareIfNonsense(&fit.aspectNum, &fit.aspectDen);
    cutCentre(inputWidth, inputHeight, aspectNum, aspectDen, static_cast<int64_t>(fit.width) * fit.aspectNum,
              static_cast<int64_t>(fit.height) * fit.aspectDen, &fit);
    return fit;
}

std::vector<TX_ScaleFilter::Size> TX_ScaleFilter::parseSizes(const char* text)
{
    std::vector<Size> sizes;
    if (!text)
        return sizes;
    const char* p = text;
    while (*p) {
        while (*p == ',' || *p == ' ')
            ++p;
        if (!*p)
            break;
        const char* end = p;
        while (*end && *end != ',' && *end != ' ')
            ++end;
        const std::string entry(p, end);
        Size s;
        const int length = static_cast<int>(entry.size());
        int used = 0;
        const bool plain = sscanf(entry.c_str(), "%dx%d%n", &s.width, &s.height, &used) == 2 && used == length;
        used = 0;
        const bool shaped = !plain && sscanf(entry.c_str(), "%dx%d@%d:%d%n", &s.width, &s.height, &s.aspectNum,
                                             &s.aspectDen, &used) == 4 && used == length;
        if ((plain || shaped) && s.width > 0 && s.height > 0 && s.aspectNum > 0 && s.aspectDen > 0)
            sizes.push_back(s);
        p = end;
    }
    return sizes;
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
    int32_t aspectNum = 1, aspectDen = 1;
    video->getPixelAspect(&aspectNum, &aspectDen);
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
    m_outputAspectNum = m_outputAspectDen = 1;
    if (m_properties && m_properties->getBoolDefault("resizeKeepAspectRatio", 0)) {
        /* An encoder of a few frame sizes takes the largest inside the box
         * and the input's centre of its shape; a box too small for any is
         * fitted as usual and the encoder's check names the sizes. */
        Fit fit = fitFormat(m_width, m_height, aspectNum, aspectDen, m_outputWidth, m_outputHeight,
                            parseSizes(m_properties->getStringDefault("resizeFrameSizes", "")));
        if (fit.width == 0)
            fit = fitInside(m_width, m_height, aspectNum, aspectDen, m_outputWidth, m_outputHeight,
                            m_properties->getIntDefault("resizeSizeMultiple", 2));
        m_outputWidth = fit.width;
        m_outputHeight = fit.height;
        m_sourceX = fit.sourceX;
        m_sourceWidth = fit.sourceWidth;
        m_sourceHeight = fit.sourceHeight;
        m_outputAspectNum = fit.aspectNum;
        m_outputAspectDen = fit.aspectDen;
        /* Stored bottom row first, the picture's top rows are the last ones. */
        m_sourceRow = m_stride < 0 ? m_height - fit.sourceY - fit.sourceHeight : fit.sourceY;
        OS_LogInfo("scalefilter", __FILE__, __LINE__, "Pixel aspect %d:%d, source x=%d, y=%d, width=%d, height=%d\n",
                   aspectNum, aspectDen, fit.sourceX, fit.sourceY, fit.sourceWidth, fit.sourceHeight);
    }
    m_outputPitch = TX_Rgb24RowLength(m_outputWidth);
    /* No picture has a side of no pixels or rows longer than 32 bits
     * count. */
    if (m_outputWidth <= 0 || m_outputHeight <= 0 || m_outputPitch <= 0) {
        OS_LogError("scalefilter", __FILE__, __LINE__, "No output picture of %dx%d\n", m_outputWidth, m_outputHeight);
        out->Release();
        copy->Release();
        return OS_ERR_INTERNAL;
    }
    OS_LogInfo("scalefilter", __FILE__, __LINE__, "Output width=%d, height=%d, pitch=%d, plane=%d\n", m_outputWidth,
               m_outputHeight, m_outputPitch, 0);
    out->setWidth(m_outputWidth);
    out->setHeight(m_outputHeight);
    out->setStride(m_stride < 0 ? -m_outputPitch : m_outputPitch);
    out->setPlaneHeight(0);
    out->setPixelFormat(FK_PIXEL_RGB24);
    /* The frame asked for is the frame shown; a fixed format's pixels have
     * the shape its standard gives them. */
    out->setPixelAspect(m_outputAspectNum, m_outputAspectDen);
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
