/* Cuts a rectangle out of a packed RGB24 picture. */
#ifndef TX_CROPFILTER_H
#define TX_CROPFILTER_H

#include "TX_Filter.h"

class TX_CropFilter : public TX_Filter
{
public:
    explicit TX_CropFilter(IFK_Properties* properties);
    OS_Error TransformFormat(IFK_MediaType* input, IFK_MediaType** output) override;
    OS_Error ProcessSample(IFK_MediaSample* sample) override;

    /* The clamped rectangle (top counted in memory rows). */
    int32_t cropLeft() const { return m_left; }
    int32_t cropTop() const { return m_top; }
    int32_t cropWidth() const { return m_cropWidth; }
    int32_t cropHeight() const { return m_cropHeight; }

private:
    void copyOwn(const uint8_t* src, uint8_t* dst);

    bool m_own = false; /* disableIPPCrop */
    int32_t m_outputPitch = 0;
    bool m_identity = false;
    int32_t m_cropWidth = 0;
    int32_t m_cropHeight = 0;
    int32_t m_top = 0;
    int32_t m_left = 0;
};

#endif /* TX_CROPFILTER_H */
