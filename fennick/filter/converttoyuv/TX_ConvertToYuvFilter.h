/* Any input picture into planar YUV 4:2:0 padded to multiples of 16. */
#ifndef TX_CONVERTTOYUVFILTER_H
#define TX_CONVERTTOYUVFILTER_H

#include "TX_Filter.h"

class TX_ConvertToYuvFilter : public TX_Filter
{
public:
    explicit TX_ConvertToYuvFilter(IFK_Properties* properties);
    OS_Error TransformFormat(IFK_MediaType* input, IFK_MediaType** output) override;
    OS_Error ProcessSample(IFK_MediaSample* sample) override;

private:
    bool convert(IFK_MediaSample* input, uint8_t* out);

    int32_t m_matrixCode = 1;
    int32_t m_range = 0;
    int32_t m_paddedWidth = 0;
    int32_t m_paddedHeight = 0;
    bool m_passThrough = false;
};

#endif /* TX_CONVERTTOYUVFILTER_H */
