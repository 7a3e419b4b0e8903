/* Audio conversion: 8-bit and 16-bit integer PCM to float. */
#include <new>

#include "TX_AudioTransforms.h"

TX_ConvertAudioFilter::TX_ConvertAudioFilter(IFK_ComponentFactory* factory, IFK_Properties* properties)
    : TX_AudioTransform("convertAudioFilter", factory, properties)
{
}

IFK_Unknown* TX_ConvertAudioFilter::create(IFK_ComponentFactory* factory, IFK_Properties* properties,
                                           OS_Error* result)
{
    if (result)
        *result = 0;
    return static_cast<IFK_Filter*>(new (std::nothrow) TX_ConvertAudioFilter(factory, properties));
}

OS_Error TX_ConvertAudioFilter::TransformFormat(IFK_MediaType* input, IFK_MediaType** output)
{
    void* itf = nullptr;
    OS_Error err = input->QueryInterface(IID_IFK_AudioMediaType, &itf);
    if (err != 0)
        return err;
    IFK_AudioMediaType* audio = static_cast<IFK_AudioMediaType*>(itf);
    const int32_t format = audio->getSampleFormat();
    if (format != FK_SAMPLE_U8 && format != FK_SAMPLE_S16 && format != FK_SAMPLE_FLOAT) {
        audio->Release();
        return FK_ERR_SAMPLE_FORMAT;
    }
    m_sampleFormat = format;
    audio->setSampleFormat(FK_SAMPLE_FLOAT);
    *output = audio;
    return 0;
}

OS_Error TX_ConvertAudioFilter::ProcessSample(IFK_MediaSample* sample)
{
    if (!m_receiver)
        return 0;
    if (m_sampleFormat == FK_SAMPLE_FLOAT || sample->testFlags(FK_SAMPLE_END_OF_STREAM)) {
        m_receiver->Receive(sample);
        return 0;
    }
    if (!m_pool)
        return 0;
    const uint32_t bits = m_sampleFormat == FK_SAMPLE_U8 ? 8 : 16;
    const uint32_t count = static_cast<uint32_t>(static_cast<uint64_t>(sample->getSize()) * 8 / bits);
    IFK_MediaSample* out = nullptr;
    if (m_pool->getSample(count * 4, &out) != 0 || !out)
        return 0;
    out->setTime(sample->getTime());
    sample->copyAttributesTo(out);
    sample->setFlags(FK_SAMPLE_LENT | FK_SAMPLE_LENT_COPY, 0);
    float* dst = static_cast<float*>(out->getData());
    if (m_sampleFormat == FK_SAMPLE_U8) {
        /* Unsigned around 128, widened by its 8 bits to the 16-bit scale
         * of the floats: a full 8-bit swing is a full 16-bit one. */
        const uint8_t* src = static_cast<const uint8_t*>(sample->getData());
        for (uint32_t i = 0; i < count; ++i)
            dst[i] = static_cast<float>((static_cast<int32_t>(src[i]) - 128) * 256);
    } else {
        const int16_t* src = static_cast<const int16_t*>(sample->getData());
        for (uint32_t i = 0; i < count; ++i)
            dst[i] = static_cast<float>(src[i]);
    }
    m_receiver->Receive(out);
    out->Release();
    return 0;
}
