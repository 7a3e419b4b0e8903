/* Point operations on packed RGB24: brightness, contrast and gamma. */
#ifndef TX_LEVELSFILTERS_H
#define TX_LEVELSFILTERS_H

#include "TX_Filter.h"

class TX_BrightnessFilter : public TX_Filter
{
public:
    explicit TX_BrightnessFilter(IFK_Properties* properties);
    OS_Error TransformFormat(IFK_MediaType* input, IFK_MediaType** output) override;
    OS_Error ProcessSample(IFK_MediaSample* sample) override;

protected:
    void rejectFormat(int32_t pixelFormat, int32_t planeHeight) override;
    OS_Error readSettings() override;
    bool isIdentity() override;
    int runKernel(IFK_MediaSample* input, IFK_MediaSample* output) override;

private:
    int32_t m_level = 0;
};

class TX_ContrastFilter : public TX_Filter
{
public:
    explicit TX_ContrastFilter(IFK_Properties* properties);
    OS_Error TransformFormat(IFK_MediaType* input, IFK_MediaType** output) override;
    OS_Error ProcessSample(IFK_MediaSample* sample) override;

protected:
    void rejectFormat(int32_t pixelFormat, int32_t planeHeight) override;
    OS_Error readSettings() override;
    bool isIdentity() override;
    int runKernel(IFK_MediaSample* input, IFK_MediaSample* output) override;

private:
    int32_t m_level = 0;
    int32_t m_table[512] = {}; /* difference -256..255 scaled by the factor */
};

class TX_GammaFilter : public TX_Filter
{
public:
    explicit TX_GammaFilter(IFK_Properties* properties);
    OS_Error TransformFormat(IFK_MediaType* input, IFK_MediaType** output) override;
    OS_Error ProcessSample(IFK_MediaSample* sample) override;

protected:
    void rejectFormat(int32_t pixelFormat, int32_t planeHeight) override;
    OS_Error readSettings() override;
    bool isIdentity() override;
    int runKernel(IFK_MediaSample* input, IFK_MediaSample* output) override;

private:
    int32_t m_adjust[3] = {}; /* red, green, blue */
    double m_gamma[3] = {1, 1, 1};
    int32_t m_tables[3][256] = {}; /* indexed by byte: blue, green, red */
};

#endif /* TX_LEVELSFILTERS_H */
