/* Sample-rate converter: one polyphase resampler per output channel. When
 * the encoder takes another channel count than the source gives
 * ("numChannels"), every channel is mixed into the output's on the way in
 * by the downmix of TX_ChannelMix.h, in the layout the input format names:
 * mono is duplicated to both channels, stereo to mono is (left + right) / 2
 * as the audio encoder mixes down, and a surround layout keeps its centre
 * and surrounds. */
#include <algorithm>
#include <cmath>
#include <new>

#include "TX_AudioTransforms.h"
#include "TX_ChannelMix.h"
#include "UT_Resampler.h"

namespace {

/* Where the clip guard holds a downmix: 2 dB under the full scale of the
 * 16-bit range the samples are on, because the coders' reconstruction of a
 * waveform held at one level overshoots it by up to about 1 dB, which
 * would clip in the decoded output. */
constexpr float kCeiling = 26000.0f;
/* After a peak, the guard's gain returns to 1 with this time constant:
 * slow enough not to pump on speech, quick enough to let a loud passage
 * go. */
constexpr double kGuardReleaseSeconds = 0.2;

} // namespace

TX_SampleRateConverter::TX_SampleRateConverter(IFK_ComponentFactory* factory, IFK_Properties* properties)
    : TX_AudioTransform("sampleRateConverter", factory, properties)
{
}

TX_SampleRateConverter::~TX_SampleRateConverter()
{
    destroyResamplers();
}

IFK_Unknown* TX_SampleRateConverter::create(IFK_ComponentFactory* factory, IFK_Properties* properties,
                                            OS_Error* result)
{
    if (result)
        *result = 0;
    return static_cast<IFK_Filter*>(new (std::nothrow) TX_SampleRateConverter(factory, properties));
}

void TX_SampleRateConverter::destroyResamplers()
{
    delete[] m_resamplers;
    m_resamplers = nullptr;
}

OS_Error TX_SampleRateConverter::TransformFormat(IFK_MediaType* input, IFK_MediaType** output)
{
    void* itf = nullptr;
    OS_Error err = input->QueryInterface(IID_IFK_AudioMediaType, &itf);
    if (err != 0)
        return err;
    IFK_AudioMediaType* audio = static_cast<IFK_AudioMediaType*>(itf);
    const int32_t inputRate = audio->getSampleRate();
    const int32_t channels = audio->getChannels();
    const int32_t target = m_properties ? m_properties->getIntDefault("samplingRate", inputRate) : inputRate;
    const int32_t outputChannels = m_properties ? m_properties->getIntDefault("numChannels", channels) : channels;
    if (channels <= 0 || inputRate <= 0 || target <= 0 || outputChannels <= 0 ||
        (outputChannels != channels && outputChannels > 2)) {
        audio->Release();
        return FK_ERR_FORMAT_NOT_ACCEPTED;
    }

    destroyResamplers();
    m_channels = 0;
    m_resamplers = new (std::nothrow) UT_Resampler[static_cast<size_t>(outputChannels)];
    if (!m_resamplers) {
        audio->Release();
        return OS_ERR_OUT_OF_MEMORY;
    }
    for (int32_t ch = 0; ch < outputChannels; ++ch) {
        err = m_resamplers[ch].init(static_cast<float>(inputRate), static_cast<float>(target));
        if (err != 0) {
            destroyResamplers();
            audio->Release();
            return err;
        }
    }
    m_mix.clear();
    m_guard = false;
    m_guardGain = 1.0f;
    if (outputChannels != channels) {
        m_mix = TX_DownmixMatrix(audio->getChannelLayout(), channels, outputChannels);
        /* A sum of gains above 1 can take loud inputs past full scale: those
         * peaks are turned down instead of clipped. */
        for (int32_t out = 0; out < outputChannels; ++out) {
            float sum = 0.0f;
            for (int32_t in = 0; in < channels; ++in)
                sum += std::fabs(m_mix[static_cast<size_t>(out * channels + in)]);
            if (sum > 1.0001f)
                m_guard = true;
        }
        m_guardRelease = static_cast<float>(1.0 - std::exp(-1.0 / (kGuardReleaseSeconds * target)));
    }
    m_channels = channels;
    m_outputChannels = outputChannels;
    m_inputRate = inputRate;
    m_outputRate = target;
    audio->setSampleRate(target);
    if (outputChannels != channels) {
        audio->setChannels(outputChannels);
        audio->setChannelLayout(TX_DefaultChannelLayout(outputChannels));
    }
    *output = audio;
    return 0;
}

OS_Error TX_SampleRateConverter::ProcessSample(IFK_MediaSample* sample)
{
    if (!m_receiver)
        return 0;
    if ((m_inputRate == m_outputRate && m_channels == m_outputChannels) ||
        sample->testFlags(FK_SAMPLE_END_OF_STREAM)) {
        m_receiver->Receive(sample);
        return 0;
    }
    if (!m_pool || !m_resamplers || m_channels <= 0)
        return 0;
    const uint32_t total = sample->getSize() / 4;
    const uint32_t channels = static_cast<uint32_t>(m_channels);
    const uint32_t outputChannels = static_cast<uint32_t>(m_outputChannels);
    const int32_t frames = static_cast<int32_t>(total / channels);
    if (frames == 0)
        return 0;

    /* Above 2:1 the output of one block exceeds twice its input. */
    const int32_t capacity = m_resamplers[0].maxOutputCount(frames);
    if (m_channelIn.size() < static_cast<size_t>(frames) * outputChannels)
        m_channelIn.resize(static_cast<size_t>(frames) * outputChannels);
    if (m_channelOut.size() < static_cast<size_t>(capacity))
        m_channelOut.resize(static_cast<size_t>(capacity));

    const float* in = static_cast<const float*>(sample->getData());
    if (m_mix.empty())
        splitChannels(in, frames);
    else
        mixChannels(in, frames);
    IFK_MediaSample* out = nullptr;
    int32_t outFrames = 0;
    for (uint32_t ch = 0; ch < outputChannels; ++ch) {
        const float* plane = m_channelIn.data() + static_cast<size_t>(ch) * static_cast<size_t>(frames);
        const int32_t m = m_resamplers[ch].process(plane, frames, m_channelOut.data());
        if (ch == 0) {
            outFrames = m;
            if (m_pool->getSample(outputChannels * static_cast<uint32_t>(m) * 4, &out) != 0 || !out)
                return 0;
        }
        float* dst = static_cast<float*>(out->getData());
        const int32_t count = m < outFrames ? m : outFrames;
        for (int32_t i = 0; i < count; ++i)
            dst[static_cast<size_t>(i) * outputChannels + ch] = m_channelOut[static_cast<size_t>(i)];
    }
    /* After the resampler, whose ringing can add to a peak. */
    if (m_guard)
        guardAgainstClipping(static_cast<float*>(out->getData()), outFrames);
    out->setTime(sample->getTime());
    sample->copyAttributesTo(out);
    sample->setFlags(FK_SAMPLE_LENT | FK_SAMPLE_LENT_COPY, 0);
    m_receiver->Receive(out);
    out->Release();
    return 0;
}

void TX_SampleRateConverter::splitChannels(const float* in, int32_t frames)
{
    const size_t channels = static_cast<size_t>(m_channels);
    for (size_t ch = 0; ch < channels; ++ch) {
        float* plane = m_channelIn.data() + ch * static_cast<size_t>(frames);
        for (int32_t i = 0; i < frames; ++i)
            plane[i] = in[static_cast<size_t>(i) * channels + ch];
    }
}

void TX_SampleRateConverter::mixChannels(const float* in, int32_t frames)
{
    const size_t channels = static_cast<size_t>(m_channels);
    const size_t outputChannels = static_cast<size_t>(m_outputChannels);
    for (int32_t i = 0; i < frames; ++i) {
        const float* frame = in + static_cast<size_t>(i) * channels;
        for (size_t out = 0; out < outputChannels; ++out) {
            const float* gains = m_mix.data() + out * channels;
            float sum = 0.0f;
            for (size_t ch = 0; ch < channels; ++ch)
                sum += frame[ch] * gains[ch];
            m_channelIn[out * static_cast<size_t>(frames) + static_cast<size_t>(i)] = sum;
        }
    }
}

void TX_SampleRateConverter::guardAgainstClipping(float* frames, int32_t count)
{
    const size_t outputChannels = static_cast<size_t>(m_outputChannels);
    for (int32_t i = 0; i < count; ++i) {
        float* frame = frames + static_cast<size_t>(i) * outputChannels;
        float peak = 0.0f;
        for (size_t ch = 0; ch < outputChannels; ++ch)
            peak = std::fmax(peak, std::fabs(frame[ch]));
        /* The gain drops at once to what keeps this frame in range, so no
         * sample clips, and recovers slowly; the channels share it so the
         * stereo image stays. */
        if (peak * m_guardGain > kCeiling)
            m_guardGain = kCeiling / peak;
        for (size_t ch = 0; ch < outputChannels; ++ch) /* the clamp only takes rounding off */
            frame[ch] = std::clamp(frame[ch] * m_guardGain, -kCeiling, kCeiling);
        m_guardGain += (1.0f - m_guardGain) * m_guardRelease;
    }
}
