/* Brightness, contrast and gamma of packed RGB24 pictures. */
#include "TX_LevelsFilters.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

inline uint8_t clip(int32_t v)
{
    return v < 0 ? 0 : v > 255 ? 255 : static_cast<uint8_t>(v);
}

/* The kernels' common checks: 1014 for a pixel format other than 2, 1013
 * for a missing picture. */
int checkPictures(int32_t pixelFormat, IFK_MediaSample* input, IFK_MediaSample* output, uint32_t size)
{
    if (pixelFormat != FK_PIXEL_RGB24)
        return OS_ERR_BAD_PARAMETER;
    if (!input->getData() || !output->getData())
        return OS_ERR_NULL_POINTER;
    if (input->getSize() < size || output->getSize() < size)
        return OS_ERR_INDEX_OUT_OF_BOUND;
    return 0;
}

int32_t readInRange(IFK_Properties* bag, const char* key, int32_t lo, int32_t hi, OS_Error* err)
{
    const int32_t v = bag ? bag->getIntDefault(key, 0) : 0;
    if (v < lo || v > hi)
        *err = OS_ERR_BAD_PARAMETER;
    return v;
}

} // namespace

/* ---- brightness ---- */

TX_BrightnessFilter::TX_BrightnessFilter(IFK_Properties* properties)
    : TX_Filter(TX_FindFilterInfo("brightnessFilter"), properties)
{
}

OS_Error TX_BrightnessFilter::TransformFormat(IFK_MediaType* input, IFK_MediaType** output)
{
    return transformRgb24Format(input, output);
}

OS_Error TX_BrightnessFilter::ProcessSample(IFK_MediaSample* sample)
{
    return processIntoNewSample(sample);
}

void TX_BrightnessFilter::rejectFormat(int32_t, int32_t)
{
    printf("Input format for brightness filter: KO!\n");
}

OS_Error TX_BrightnessFilter::readSettings()
{
    OS_Error err = 0;
    const int32_t level = readInRange(m_properties, "brightnessAdjustmentLevel", -255, 255, &err);
    if (err == 0)
        m_level = level;
    return err;
}

bool TX_BrightnessFilter::isIdentity()
{
    return m_level == 0;
}

int TX_BrightnessFilter::runKernel(IFK_MediaSample* input, IFK_MediaSample* output)
{
    const uint32_t size = outputSampleSize();
    const int err = checkPictures(m_pixelFormat, input, output, size);
    if (err != 0)
        return err;
    /* Every byte, the rows' padding included. */
    const uint8_t* in = static_cast<const uint8_t*>(input->getData());
    uint8_t* out = static_cast<uint8_t*>(output->getData());
    for (uint32_t i = 0; i < size; ++i)
        out[i] = clip(in[i] + m_level);
    return 0;
}

/* ---- contrast ---- */

TX_ContrastFilter::TX_ContrastFilter(IFK_Properties* properties)
    : TX_Filter(TX_FindFilterInfo("contrastFilter"), properties)
{
}

OS_Error TX_ContrastFilter::TransformFormat(IFK_MediaType* input, IFK_MediaType** output)
{
    return transformRgb24Format(input, output);
}

OS_Error TX_ContrastFilter::ProcessSample(IFK_MediaSample* sample)
{
    return processIntoNewSample(sample);
}

void TX_ContrastFilter::rejectFormat(int32_t, int32_t)
{
    printf("Input format for Contrast filter: KO!\n");
}

OS_Error TX_ContrastFilter::readSettings()
{
    OS_Error err = 0;
    const int32_t level = readInRange(m_properties, "contrastAdjustmentLevel", -100, 100, &err);
    if (err != 0)
        return err;
    m_level = level;
    const int32_t f = (level + 100) * 255 / 100;
    for (int32_t d = -256; d < 256; ++d) {
        int32_t v = d * f;
        v = v > 65280 ? 65280 : v < -65280 ? -65280 : v;
        m_table[d + 256] = v;
    }
    return 0;
}

bool TX_ContrastFilter::isIdentity()
{
    return m_level == 0;
}

int TX_ContrastFilter::runKernel(IFK_MediaSample* input, IFK_MediaSample* output)
{
    const int err = checkPictures(m_pixelFormat, input, output, outputSampleSize());
    if (err != 0)
        return err;
    const uint8_t* in = static_cast<const uint8_t*>(input->getData());
    uint8_t* out = static_cast<uint8_t*>(output->getData());
    const int32_t w = m_width, h = m_height, L = m_rowLength;
    if (w <= 0 || h <= 0)
        return OS_ERR_BAD_PARAMETER;
    /* Padding bytes are carried over unchanged. */
    memcpy(out, in, outputSampleSize());
    uint32_t sums[3] = {0, 0, 0};
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = in + static_cast<int64_t>(y) * L;
        for (int32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                sums[c] += row[3 * x + c];
    }
    int32_t means[3];
    for (int c = 0; c < 3; ++c)
        means[c] = static_cast<int32_t>(sums[c] / (static_cast<uint32_t>(w) * static_cast<uint32_t>(h)));
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = in + static_cast<int64_t>(y) * L;
        uint8_t* o = out + static_cast<int64_t>(y) * L;
        for (int32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const int32_t m = means[c];
                o[3 * x + c] = clip(m + (m_table[row[3 * x + c] - m + 256] >> 8));
            }
    }
    return 0;
}

/* ---- gamma ---- */

TX_GammaFilter::TX_GammaFilter(IFK_Properties* properties) : TX_Filter(TX_FindFilterInfo("gammaFilter"), properties)
{
}

OS_Error TX_GammaFilter::TransformFormat(IFK_MediaType* input, IFK_MediaType** output)
{
    return transformRgb24Format(input, output);
}

OS_Error TX_GammaFilter::ProcessSample(IFK_MediaSample* sample)
{
    return processIntoNewSample(sample);
}

void TX_GammaFilter::rejectFormat(int32_t, int32_t)
{
    printf("Input format for Gamma filter: KO!\n");
}

OS_Error TX_GammaFilter::readSettings()
{
    static const char* const keys[3] = {"gammaAdjustmentRed", "gammaAdjustmentGreen", "gammaAdjustmentBlue"};
    OS_Error err = 0;
    int32_t adjust[3];
    for (int c = 0; c < 3; ++c)
        adjust[c] = readInRange(m_properties, keys[c], -100, 100, &err);
    if (err != 0)
        return err;
    for (int c = 0; c < 3; ++c) {
        m_adjust[c] = adjust[c];
        m_gamma[c] = std::pow(5.0, adjust[c] * 0.01);
        /* Tables by byte position: blue (0), green (1), red (2). */
        int32_t* table = m_tables[2 - c];
        for (int i = 0; i < 256; ++i)
            table[i] = static_cast<int32_t>(255.0 * std::pow(i / 255.0, 1.0 / m_gamma[c]) + 0.499);
    }
    return 0;
}

bool TX_GammaFilter::isIdentity()
{
    return m_adjust[0] == 0 && m_adjust[1] == 0 && m_adjust[2] == 0;
}

int TX_GammaFilter::runKernel(IFK_MediaSample* input, IFK_MediaSample* output)
{
    const int err = checkPictures(m_pixelFormat, input, output, outputSampleSize());
    if (err != 0)
        return err;
    const uint8_t* in = static_cast<const uint8_t*>(input->getData());
    uint8_t* out = static_cast<uint8_t*>(output->getData());
    memcpy(out, in, outputSampleSize());
    for (int32_t y = 0; y < m_height; ++y) {
        const uint8_t* row = in + static_cast<int64_t>(y) * m_rowLength;
        uint8_t* o = out + static_cast<int64_t>(y) * m_rowLength;
        for (int32_t x = 0; x < m_width; ++x)
            for (int c = 0; c < 3; ++c)
                o[3 * x + c] = static_cast<uint8_t>(m_tables[c][row[3 * x + c]]);
    }
    return 0;
}
