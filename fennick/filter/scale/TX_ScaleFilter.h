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

    /* With "resizeKeepAspectRatio" the requested size is a box and the
     * shape kept is the one a player shows: stored width x pixel aspect
     * num : stored height x den. The frame is the largest inside the box and
     * inside the input's displayed size whose sides are multiples of
     * "resizeSizeMultiple" and whose shape the input reaches by cutting a
     * little off its centre; its pixels are square. The input is cut down to
     * exactly the frame's displayed shape before it is scaled. Source rows
     * count from the top of the picture. */
    struct Fit
    {
        int32_t width = 0, height = 0;
        int32_t sourceX = 0, sourceY = 0, sourceWidth = 0, sourceHeight = 0;
        int32_t aspectNum = 1, aspectDen = 1; /* of the frame's pixels */
    };
    static Fit fitInside(int32_t inputWidth, int32_t inputHeight, int32_t aspectNum, int32_t aspectDen,
                         int32_t boxWidth, int32_t boxHeight, int32_t multiple);

    /* For an encoder that codes only some frame sizes ("resizeFrameSizes"):
     * the largest of them inside the box, whatever the input's size, with
     * the input's centre cut to the shape the format shows. A width of 0
     * when none fits. */
    struct Size
    {
        int32_t width = 0, height = 0;
        int32_t aspectNum = 1, aspectDen = 1; /* the shape of the format's pixels */
    };
    static Fit fitFormat(int32_t inputWidth, int32_t inputHeight, int32_t aspectNum, int32_t aspectDen,
                         int32_t boxWidth, int32_t boxHeight, const std::vector<Size>& sizes);
    /* Entries "WxH", or "WxH@N:D" for pixels of shape N:D, separated by
     * commas or blanks; an entry that is not of positive numbers is left
     * out. */
    static std::vector<Size> parseSizes(const char* text);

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
    /* The part of the input that is scaled: all of it unless the shape is
     * kept; the row is counted in memory order. */
    int32_t m_sourceX = 0;
    int32_t m_sourceRow = 0;
    int32_t m_sourceWidth = 0;
    int32_t m_sourceHeight = 0;
    int32_t m_outputHeight = 0;
    int32_t m_outputAspectNum = 1, m_outputAspectDen = 1;
    int32_t m_inputRowLength = 0;
    Axis m_horizontal;
    Axis m_vertical;
    std::vector<uint8_t> m_work;         /* one row with h pixels of margin each side */
    std::vector<uint8_t> m_intermediate; /* vertically scaled picture */
};

#endif /* TX_SCALEFILTER_H */
