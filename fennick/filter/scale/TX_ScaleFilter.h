/* Resizes a packed RGB24 picture. */
#ifndef TX_SCALEFILTER_H
#define TX_SCALEFILTER_H

#include <vector>

#include "TX_Filter.h"

class TX_ScaleFilter : public TX_Filter
{
public:
    explicit TX_ScaleFilter(IFK_Properties* properties);
    OS_Error TransformFormat(IFK_MediaType* input, IFK_MediaType** output) override;
    OS_Error ProcessSample(IFK_MediaSample* sample) override;

    /* The own resizer's reduced ratios and tap counts. */
    struct Axis
    {
        int32_t n = 1; /* output of a period */
        int32_t d = 1; /* input of a period */
        int32_t taps = 0;
        std::vector<int32_t> table; /* n phases x taps, 1/65536 */
    };
    const Axis& horizontal() const { return m_horizontal; }
    const Axis& vertical() const { return m_vertical; }

    /* Runs the own resizer on memory-order rows (exposed for tests and the
     * benchmark). */
    void resizeOwn(const uint8_t* src, uint8_t* dst);

private:
    static void buildAxis(Axis* axis, int32_t out, int32_t in);

    bool m_own = false; /* disableIPPScale */
    int32_t m_outputPitch = 0;
    bool m_identity = false;
    int32_t m_outputWidth = 0;
    int32_t m_outputHeight = 0;
    int32_t m_inputRowLength = 0;
    Axis m_horizontal;
    Axis m_vertical;
    std::vector<uint8_t> m_work;         /* one row with h pixels of margin each side */
    std::vector<uint8_t> m_intermediate; /* vertically scaled picture */
};

#endif /* TX_SCALEFILTER_H */
