/* Any input picture into packed RGB24 stored bottom row first. */
#ifndef TX_CONVERTTORGBFILTER_H
#define TX_CONVERTTORGBFILTER_H

#include <vector>

#include "TX_Filter.h"

class TX_ConvertToRgbFilter : public TX_Filter
{
public:
    explicit TX_ConvertToRgbFilter(IFK_Properties* properties);
    OS_Error TransformFormat(IFK_MediaType* input, IFK_MediaType** output) override;
    OS_Error ProcessSample(IFK_MediaSample* sample) override;

private:
    bool convert(IFK_MediaSample* input, uint8_t* out);

    int32_t m_matrixCode = 1;
    int32_t m_range = 0;
    int32_t m_outputPitch = 0;
    bool m_passThrough = false;
    /* Planar copy of a packed YUV input, sized at TransformFormat. */
    std::vector<uint8_t> m_planar;
};

#endif /* TX_CONVERTTORGBFILTER_H */
