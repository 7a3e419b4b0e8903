/* Deinterlace and noise reduction of packed RGB24 pictures. */
#ifndef TX_DEINTERLACEFILTERS_H
#define TX_DEINTERLACEFILTERS_H

#include "TX_Filter.h"

class TX_DeinterlaceFilter : public TX_Filter
{
public:
    explicit TX_DeinterlaceFilter(IFK_Properties* properties);
    OS_Error TransformFormat(IFK_MediaType* input, IFK_MediaType** output) override;
    OS_Error ProcessSample(IFK_MediaSample* sample) override;

    /* Rows in memory order, rowLength bytes each. */
    static void deinterlace(const uint8_t* src, uint8_t* dst, int32_t rowLength, int32_t height);

protected:
    void rejectFormat(int32_t pixelFormat, int32_t planeHeight) override;
    int runKernel(IFK_MediaSample* input, IFK_MediaSample* output) override;
};

class TX_NoiseReductionFilter : public TX_Filter
{
public:
    explicit TX_NoiseReductionFilter(IFK_Properties* properties);
    ~TX_NoiseReductionFilter() override;
    OS_Error TransformFormat(IFK_MediaType* input, IFK_MediaType** output) override;
    OS_Error ProcessSample(IFK_MediaSample* sample) override;

protected:
    void rejectFormat(int32_t pixelFormat, int32_t planeHeight) override;
    OS_Error readSettings() override;
    int runKernel(IFK_MediaSample* input, IFK_MediaSample* output) override;

private:
    int32_t m_level = 1;
    /* Five tables of 512 entries, difference -256..255. */
    int32_t* m_tables = nullptr;
};

#endif /* TX_DEINTERLACEFILTERS_H */
