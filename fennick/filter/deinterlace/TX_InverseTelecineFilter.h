/* Undoes 3:2 pull-down: 29.97 frames per second back to film rate. */
#ifndef TX_INVERSETELECINEFILTER_H
#define TX_INVERSETELECINEFILTER_H

#include "TX_FieldMatcher.h"
#include "TX_Filter.h"

class TX_InverseTelecineFilter : public TX_Filter
{
public:
    explicit TX_InverseTelecineFilter(IFK_Properties* properties);
    ~TX_InverseTelecineFilter() override;
    OS_Error TransformFormat(IFK_MediaType* input, IFK_MediaType** output) override;
    OS_Error Start(int32_t passMode) override;
    OS_Error ProcessSample(IFK_MediaSample* sample) override;

private:
    OS_Error deliverReady();

    int32_t m_fieldOrder = 1;
    bool m_bypass = false;
    TX_FieldMatcher* m_matcher = nullptr;
};

#endif /* TX_INVERSETELECINEFILTER_H */
