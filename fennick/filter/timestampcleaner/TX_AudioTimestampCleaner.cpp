/* Audio timestamp cleaner: audio time rebuilt from the frames delivered. */
#include <cinttypes>
#include <new>
#include <string.h>

#include "CQN_ReferenceTimeCell.h"
#include "OS_Log.h"
#include "TX_CleanerLinksInternal.h"

namespace {

/* A larger gap than this is cut into silence samples of one second each:
 * one sample for an hour's jump would ask for gigabytes at once. */
constexpr int64_t kSilenceChunkSeconds = 1;
/* Differences up to this many milliseconds are taken as jitter. */
constexpr int64_t kGapToleranceMs = 100;

} // namespace

TX_AudioTimestampCleaner::TX_AudioTimestampCleaner(IFK_Properties* properties)
    : TX_Filter(TX_FindFilterInfo("audioTimestampCleaner"), nullptr), m_links(tx_readCleanerLinks(properties))
{
}

IFK_Unknown* TX_AudioTimestampCleaner::create(IFK_ComponentFactory*, IFK_Properties* properties, OS_Error* result)
{
    if (result)
        *result = 0;
    return static_cast<IFK_Filter*>(new (std::nothrow) TX_AudioTimestampCleaner(properties));
}

OS_Error TX_AudioTimestampCleaner::TransformFormat(IFK_MediaType* input, IFK_MediaType** output)
{
    void* itf = nullptr;
    OS_Error err = input->QueryInterface(IID_IFK_AudioMediaType, &itf);
    if (err != 0)
        return err;
    IFK_AudioMediaType* audio = static_cast<IFK_AudioMediaType*>(itf);
    m_sampleRate = audio->getSampleRate();
    m_channels = audio->getChannels();
    m_timeScale = audio->getTimeScale();
    switch (audio->getSampleFormat()) {
    case FK_SAMPLE_U8:
        m_bytesPerSample = 1;
        break;
    case FK_SAMPLE_S16:
        m_bytesPerSample = 2;
        break;
    default:
        m_bytesPerSample = 4;
        break;
    }
    *output = audio; /* the reference of the query goes to the caller */
    return 0;
}

/* False when a stop of the run ended the filling first: a long jump (a
 * capture clock moved by hours) is many chunks, and the stop waits for the
 * thread that delivers them. */
bool TX_AudioTimestampCleaner::sendSilence(int64_t gap)
{
    const int64_t chunkFrames = static_cast<int64_t>(m_sampleRate) * kSilenceChunkSeconds;
    const int64_t frameBytes = static_cast<int64_t>(m_channels) * m_bytesPerSample;
    int64_t left = gap;
    while (left > 0) {
        if (FK_IsStopRequested(m_receiver))
            return false;
        const int64_t frames = left < chunkFrames ? left : chunkFrames;
        if (m_receiver && m_pool) {
            IFK_MediaSample* silence = nullptr;
            if (m_pool->getSample(static_cast<uint32_t>(frames * frameBytes), &silence) == 0 && silence) {
                if (silence->getData())
                    memset(silence->getData(), 0, silence->getSize());
                silence->setTime(static_cast<int64_t>(m_total * m_timeScale / static_cast<uint64_t>(m_sampleRate)));
                m_receiver->Receive(silence);
                silence->Release();
            }
        }
        m_total += static_cast<uint64_t>(frames);
        left -= frames;
    }
    return true;
}

OS_Error TX_AudioTimestampCleaner::ProcessSample(IFK_MediaSample* sample)
{
    /* Without a negotiated format nothing can be computed: pass it on. */
    if (m_timeScale == 0 || m_sampleRate <= 0 || m_channels <= 0 || m_bytesPerSample <= 0)
        return m_receiver ? m_receiver->Receive(sample) : 0;

    const uint64_t timeScale = m_timeScale;
    const uint64_t rate = static_cast<uint64_t>(m_sampleRate);
    const uint32_t n = sample->getSize() / static_cast<uint32_t>(m_bytesPerSample);
    const int64_t t = sample->getTime() * 1000 / static_cast<int64_t>(m_timeScale);

    if (t - m_expected > kGapToleranceMs) {
        OS_LogWarning("TSCleaner", __FILE__, __LINE__, "Skipped audio frame at %" PRId64 "ms!!!", m_expected);
        /* 64 bits: a long jump does not fit a 32-bit frame count. */
        const int64_t gap = (t - m_expected) * m_sampleRate / 1000;
        if (!sendSilence(gap))
            return 0; /* stopped: the sound beyond the gap is not passed on */
    }

    const int64_t out = static_cast<int64_t>(m_total * timeScale / rate);
    const uint64_t frames = n / static_cast<uint32_t>(m_channels);
    m_total += frames;
    const int64_t end = static_cast<int64_t>(m_total * timeScale / rate) * 1000 / static_cast<int64_t>(timeScale);
    if (m_links.clock)
        m_links.clock->adjust(end + m_links.clockOffset);
    if (m_links.referenceTime)
        m_links.referenceTime->set(end);
    sample->setTime(out);
    m_expected = t + static_cast<int64_t>(frames * timeScale / rate) * 1000 / static_cast<int64_t>(timeScale);
    return m_receiver ? m_receiver->Receive(sample) : 0;
}
