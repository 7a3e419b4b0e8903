/* Audio filter: the operator's volume and balance. */
#include <math.h>
#include <new>
#include <string.h>

#include "OS_Log.h"
#include "TX_AudioTransforms.h"

float TX_GainPercent(int32_t gainDb)
{
    const float g = static_cast<float>(gainDb);
    if (g >= 0.0f)
        return 100.0f + 3.0f * (powf(10.0f, g * 0.05f) - 1.0f);
    return 100.0f - 3.0f * (powf(10.0f, -g * 0.05f) - 1.0f);
}

void TX_GainKernel(float* samples, int32_t frames, int32_t channels, int32_t gainDb)
{
    const int64_t count = static_cast<int64_t>(frames) * channels;
    const float p = TX_GainPercent(gainDb);
    if (p < 1.0f) {
        for (int64_t i = 0; i < count; ++i)
            samples[i] = 0.0f;
        return;
    }
    const float factor = p * 0.01f;
    for (int64_t i = 0; i < count; ++i) {
        float v = samples[i] * factor;
        if (v > 32767.0f)
            v = 32767.0f;
        else if (v < -32768.0f)
            v = -32768.0f;
        samples[i] = v;
    }
}

OS_Error TX_BalanceKernel(float* samples, int32_t frames, int32_t balance)
{
    if (frames <= 0)
        return OS_ERR_BAD_PARAMETER;
    if (balance == 0)
        return 0;
    const float factor = 1.0f - static_cast<float>(balance < 0 ? -balance : balance) * 0.01f;
    float* s = samples + (balance > 0 ? 0 : 1);
    for (int32_t i = 0; i < frames; ++i)
        s[2 * i] *= factor;
    return 0;
}

TX_AudioFilter::TX_AudioFilter(IFK_ComponentFactory* factory, IFK_Properties* properties)
    : TX_AudioTransform("audioFilter", factory, properties)
{
}

IFK_Unknown* TX_AudioFilter::create(IFK_ComponentFactory* factory, IFK_Properties* properties, OS_Error* result)
{
    if (result)
        *result = 0;
    return static_cast<IFK_Filter*>(new (std::nothrow) TX_AudioFilter(factory, properties));
}

OS_Error TX_AudioFilter::TransformFormat(IFK_MediaType* input, IFK_MediaType** output)
{
    void* itf = nullptr;
    OS_Error err = input->QueryInterface(IID_IFK_AudioMediaType, &itf);
    if (err != 0)
        return err;
    IFK_AudioMediaType* audio = static_cast<IFK_AudioMediaType*>(itf);
    m_channels = audio->getChannels();

    const int32_t gain = m_properties ? m_properties->getIntDefault("audioGain", 0) : 0;
    if (gain < -20 || gain > 40) {
        OS_LogError("QNAV", __FILE__, __LINE__, "Invalid parameter (volumeInDB = %d !)", gain);
        audio->Release();
        return OS_ERR_INDEX_OUT_OF_BOUND;
    }
    OS_LogInfo("QNAV", __FILE__, __LINE__, "Volume changed by %d dB", gain);
    int32_t balance = m_properties ? m_properties->getIntDefault("audioBalance", 0) : 0;
    if (balance < -100 || balance > 100) {
        OS_LogError("QNA", __FILE__, __LINE__, "Invalid parameter (balance = %d !)", balance);
        audio->Release();
        return OS_ERR_INDEX_OUT_OF_BOUND;
    }
    if (balance != 0 && m_channels != 2) {
        OS_LogWarning("QNA", __FILE__, __LINE__, "Balance filter ignored for mono encoding");
        balance = 0;
    }
    m_gain = gain;
    m_balance = balance;
    *output = audio;
    return 0;
}

OS_Error TX_AudioFilter::ProcessSample(IFK_MediaSample* sample)
{
    if (!m_receiver)
        return 0;
    if (((m_balance == 0 || m_channels == 1) && m_gain == 0) || sample->testFlags(FK_SAMPLE_END_OF_STREAM)) {
        m_receiver->Receive(sample);
        return 0;
    }
    if (!m_pool || m_channels <= 0)
        return 0;
    const uint32_t n = sample->getSize() / 4;
    IFK_MediaSample* out = nullptr;
    if (m_pool->getSample(n * 4, &out) != 0 || !out)
        return 0;
    float* data = static_cast<float*>(out->getData());
    if (n > 0)
        memcpy(data, sample->getData(), static_cast<size_t>(n) * 4);
    if (m_balance != 0 && m_channels == 2)
        TX_BalanceKernel(data, static_cast<int32_t>(n / 2), m_balance);
    if (m_gain != 0)
        TX_GainKernel(data, static_cast<int32_t>(n / static_cast<uint32_t>(m_channels)), m_channels, m_gain);
    out->setTime(sample->getTime());
    sample->copyAttributesTo(out);
    sample->setFlags(FK_SAMPLE_LENT | FK_SAMPLE_LENT_COPY, 0);
    m_receiver->Receive(out);
    out->Release();
    return 0;
}
