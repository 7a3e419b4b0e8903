/* Video timestamp cleaner: frames snapped to the grid of their frame rate,
 * slaved to the audio time that the audio cleaner publishes. */
#include <new>

#include "CQN_ReferenceTimeCell.h"
#include "OS_Log.h"
#include "TX_CleanerLinksInternal.h"

TX_VideoTimestampCleaner::TX_VideoTimestampCleaner(IFK_Properties* properties)
    : TX_Filter(TX_FindFilterInfo("videoTimestampCleaner"), nullptr), m_links(tx_readCleanerLinks(properties))
{
}

IFK_Unknown* TX_VideoTimestampCleaner::create(IFK_ComponentFactory*, IFK_Properties* properties, OS_Error* result)
{
    if (result)
        *result = 0;
    return static_cast<IFK_Filter*>(new (std::nothrow) TX_VideoTimestampCleaner(properties));
}

OS_Error TX_VideoTimestampCleaner::TransformFormat(IFK_MediaType* input, IFK_MediaType** output)
{
    void* itf = nullptr;
    OS_Error err = input->QueryInterface(IID_IFK_VideoMediaType, &itf);
    if (err != 0)
        return err;
    IFK_VideoMediaType* video = static_cast<IFK_VideoMediaType*>(itf);
    m_timeScale = video->getTimeScale();
    m_frameRate = video->getFrameRate();
    *output = video;
    return 0;
}

OS_Error TX_VideoTimestampCleaner::SetAllocator(IFK_SamplePool*)
{
    return 0;
}

OS_Error TX_VideoTimestampCleaner::ProcessSample(IFK_MediaSample* sample)
{
    /* No grid without a frame rate and a time scale: pass it unchanged. */
    if (m_timeScale == 0 || !(m_frameRate > 0.0)) {
        if (m_receiver)
            m_receiver->Receive(sample);
        return 0;
    }
    const double period = 1000.0 / m_frameRate;
    const int64_t timeScale = static_cast<int64_t>(m_timeScale);
    const int64_t t = sample->getTime();
    const int64_t r = m_links.referenceTime ? m_links.referenceTime->get() : 0;
    if (r != m_lastReference) {
        m_lastReference = r;
        const int64_t k = static_cast<int64_t>((static_cast<double>(r) + period / 2) / period);
        m_gridOrigin = static_cast<int64_t>(static_cast<double>(k) * static_cast<double>(timeScale) * period * 0.001);
        m_offset = m_gridOrigin - t;
    }
    const int64_t m = (t + m_offset) * 1000 / timeScale;
    const int64_t n = static_cast<int64_t>((static_cast<double>(m) + period / 2) / period);
    if (m_receiver && n > m_lastSlot) {
        const int64_t c = static_cast<int64_t>(static_cast<double>(timeScale) * static_cast<double>(n) * period * -0.001);
        const int64_t cMs = c * 1000 / timeScale;
        if (m_links.clock)
            m_links.clock->adjust(m_links.clockOffset - cMs);
        sample->setTime(static_cast<int64_t>(period * static_cast<double>(timeScale) * static_cast<double>(n) * 0.001));
        m_receiver->Receive(sample);
        m_lastSlot = n;
        return 0;
    }
    OS_LogWarning("TSCleaner", __FILE__, __LINE__, "Dropped video frame, num = %d.", static_cast<int>(n));
    return 0;
}
