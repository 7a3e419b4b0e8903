/* Timestamp shifter: every pass starts at time 0. */
#include <new>

#include "TX_TimestampCleaners.h"

TX_TimeStampShifter::TX_TimeStampShifter() : TX_Filter(TX_FindFilterInfo("timeStampShifter"), nullptr) {}

IFK_Unknown* TX_TimeStampShifter::create(IFK_ComponentFactory*, IFK_Properties*, OS_Error* result)
{
    if (result)
        *result = 0;
    return static_cast<IFK_Filter*>(new (std::nothrow) TX_TimeStampShifter());
}

OS_Error TX_TimeStampShifter::Start(int32_t)
{
    m_first = true;
    return 0;
}

OS_Error TX_TimeStampShifter::TransformFormat(IFK_MediaType* input, IFK_MediaType** output)
{
    input->AddRef();
    *output = input;
    return 0;
}

OS_Error TX_TimeStampShifter::SetAllocator(IFK_SamplePool*)
{
    return 0;
}

OS_Error TX_TimeStampShifter::ProcessSample(IFK_MediaSample* sample)
{
    if (m_first) {
        m_base = sample->getTime();
        m_first = false;
    }
    sample->setTime(sample->getTime() - m_base);
    return m_receiver ? m_receiver->Receive(sample) : 0;
}
