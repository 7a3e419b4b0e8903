/* Deinterlace (odd rows rebuilt from their neighbours) and noise
 * reduction (each byte pulled toward its near neighbours). */
#include "TX_DeinterlaceFilters.h"

#include <emmintrin.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "OS_Log.h"

TX_DeinterlaceFilter::TX_DeinterlaceFilter(IFK_Properties* properties)
    : TX_Filter(TX_FindFilterInfo("deinterlaceFilter"), properties)
{
}

OS_Error TX_DeinterlaceFilter::TransformFormat(IFK_MediaType* input, IFK_MediaType** output)
{
    return transformRgb24Format(input, output);
}

OS_Error TX_DeinterlaceFilter::ProcessSample(IFK_MediaSample* sample)
{
    return processIntoNewSample(sample);
}

void TX_DeinterlaceFilter::rejectFormat(int32_t, int32_t)
{
    OS_LogInfo("TX_DeinterlaceFilter", __FILE__, __LINE__, "Input format for deinterlace filter: KO!");
}

void TX_DeinterlaceFilter::deinterlace(const uint8_t* src, uint8_t* dst, int32_t L, int32_t h)
{
    if (h <= 0 || L <= 0)
        return;
    const size_t row = static_cast<size_t>(L);
    memcpy(dst, src, row);
    /* Rows of a multiple of 8 bytes take the rounding byte average
     * ((a + b + 1) >> 1) eight bytes at a time; other rows truncate. */
    const bool rounding = L % 8 == 0;
    for (int32_t k = 0; 2 * k + 2 <= h - 1; ++k) {
        const uint8_t* a = src + (2 * k) * row;
        const uint8_t* b = src + (2 * k + 2) * row;
        uint8_t* o = dst + (2 * k + 1) * row;
        if (rounding) {
            for (int32_t i = 0; i < L; i += 8) {
                const __m128i va = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + i));
                const __m128i vb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + i));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(o + i), _mm_avg_epu8(va, vb));
            }
        } else {
            for (int32_t i = 0; i < L; ++i)
                o[i] = static_cast<uint8_t>((a[i] + b[i]) >> 1);
        }
        memcpy(dst + (2 * k + 2) * row, b, row);
    }
    /* An even height leaves the last row without a row below it: it keeps
     * the source's. */
    if (h % 2 == 0)
        memcpy(dst + (h - 1) * row, src + (h - 1) * row, row);
}

int TX_DeinterlaceFilter::runKernel(IFK_MediaSample* input, IFK_MediaSample* output)
{
    const uint32_t size = outputSampleSize();
    if (!input->getData() || !output->getData())
        return OS_ERR_NULL_POINTER;
    if (input->getSize() < size || output->getSize() < size)
        return OS_ERR_INDEX_OUT_OF_BOUND;
    deinterlace(static_cast<const uint8_t*>(input->getData()), static_cast<uint8_t*>(output->getData()), m_rowLength,
                m_height);
    return 0;
}

/* ---- noise reduction ---- */

namespace {
constexpr int32_t kThresholds[5] = {10, 20, 40, 60, 80};
}

TX_NoiseReductionFilter::TX_NoiseReductionFilter(IFK_Properties* properties)
    : TX_Filter(TX_FindFilterInfo("noiseReductionFilter"), properties)
{
}

TX_NoiseReductionFilter::~TX_NoiseReductionFilter()
{
    delete[] m_tables;
}

OS_Error TX_NoiseReductionFilter::TransformFormat(IFK_MediaType* input, IFK_MediaType** output)
{
    return transformRgb24Format(input, output);
}

OS_Error TX_NoiseReductionFilter::ProcessSample(IFK_MediaSample* sample)
{
    return processIntoNewSample(sample);
}

void TX_NoiseReductionFilter::rejectFormat(int32_t, int32_t)
{
    printf("Input format for noiseReduction filter: KO!\n");
}

OS_Error TX_NoiseReductionFilter::readSettings()
{
    const int32_t level = m_properties ? m_properties->getIntDefault("noiseReductionAdjustmentLevel", 1) : 1;
    if (level < 1 || level > 5)
        return OS_ERR_BAD_PARAMETER;
    m_level = level;
    if (!m_tables) {
        m_tables = new (std::nothrow) int32_t[5 * 512];
        if (!m_tables)
            return OS_ERR_OUT_OF_MEMORY;
        for (int t = 0; t < 5; ++t)
            for (int32_t d = -256; d < 256; ++d)
                m_tables[t * 512 + d + 256] = (d >= -kThresholds[t] && d < kThresholds[t]) ? d : 0;
    }
    return 0;
}

int TX_NoiseReductionFilter::runKernel(IFK_MediaSample* input, IFK_MediaSample* output)
{
    if (m_pixelFormat != FK_PIXEL_RGB24)
        return OS_ERR_BAD_PARAMETER;
    if (!input->getData() || !output->getData() || !m_tables)
        return OS_ERR_NULL_POINTER;
    const uint32_t size = outputSampleSize();
    if (input->getSize() < size || output->getSize() < size)
        return OS_ERR_INDEX_OUT_OF_BOUND;
    uint8_t* p = static_cast<uint8_t*>(output->getData());
    memcpy(p, input->getData(), size);
    const int32_t* table = m_tables + (m_level - 1) * 512 + 256;
    const int32_t L = m_rowLength, w = m_width, h = m_height;
    /* Neighbours are read from the output: those above and to the left
     * are already filtered. */
    for (int c = 0; c < 3; ++c) {
        for (int32_t y = 1; y < h - 1; ++y) {
            uint8_t* row = p + static_cast<int64_t>(y) * L + c;
            for (int32_t x = 1; x < w - 1; ++x) {
                uint8_t* q = row + 3 * x;
                const int32_t P = *q;
                const int32_t s = table[q[-L - 3] - P] + table[q[-L] - P] + table[q[-L + 3] - P] + table[q[-3] - P] +
                                  table[q[3] - P] + table[q[L - 3] - P] + table[q[L] - P] + table[q[L + 3] - P];
                *q = static_cast<uint8_t>(P + (s >> 3));
            }
        }
    }
    return 0;
}
