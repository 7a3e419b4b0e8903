/* Audio between the sources and the encoders: integer PCM to float, the
 * per-audience sample-rate converter, and gain and balance. Data between
 * these filters is interleaved 32-bit float on the 16-bit scale. */
#ifndef TX_AUDIOTRANSFORMS_H
#define TX_AUDIOTRANSFORMS_H

#include <vector>

#include "FK_ComponentRegistry.h"
#include "TX_Filter.h"

class UT_Resampler;

/* Gain in dB (-20..40) as a percentage: 3 % per step of the amplitude
 * ratio, so +40 dB is 397 % and -20 dB 73 %. */
float TX_GainPercent(int32_t gainDb);
/* Scales every sample by the gain, clamped to the 16-bit range; all zero
 * when the percentage is below 1. */
void TX_GainKernel(float* samples, int32_t frames, int32_t channels, int32_t gainDb);
/* Stereo: b > 0 attenuates the left samples, b < 0 the right ones, by
 * 1 - |b| %. 0, or 1014 for a frame count of 0 or less. */
OS_Error TX_BalanceKernel(float* samples, int32_t frames, int32_t balance);

/* Base of the three: keeps the factory as its data model asks. */
class TX_AudioTransform : public TX_Filter
{
protected:
    TX_AudioTransform(const char* transformType, IFK_ComponentFactory* factory, IFK_Properties* properties);
    ~TX_AudioTransform() override;

    IFK_ComponentFactory* m_factory = nullptr;
};

class TX_AudioFilter : public TX_AudioTransform
{
public:
    TX_AudioFilter(IFK_ComponentFactory* factory, IFK_Properties* properties);
    static IFK_Unknown* create(IFK_ComponentFactory* factory, IFK_Properties* properties, OS_Error* result);

    /* Reads and checks "audioGain" and "audioBalance" (1015 out of range);
     * the input's audio interface is the output. */
    OS_Error TransformFormat(IFK_MediaType* input, IFK_MediaType** output) override;
    OS_Error ProcessSample(IFK_MediaSample* sample) override;

private:
    int32_t m_channels = 0;
    int32_t m_gain = 0;
    int32_t m_balance = 0;
};

class TX_SampleRateConverter : public TX_AudioTransform
{
public:
    TX_SampleRateConverter(IFK_ComponentFactory* factory, IFK_Properties* properties);
    ~TX_SampleRateConverter() override;
    static IFK_Unknown* create(IFK_ComponentFactory* factory, IFK_Properties* properties, OS_Error* result);

    /* One resampler per output channel towards "samplingRate" and
     * "numChannels" (1 or 2; default the input's), the input's channels
     * mixed down in the layout it names; the input format object, set to
     * the target rate, channel count and layout, is the output. */
    OS_Error TransformFormat(IFK_MediaType* input, IFK_MediaType** output) override;
    OS_Error ProcessSample(IFK_MediaSample* sample) override;

private:
    void destroyResamplers();
    /* Frames of interleaved input into one plane per output channel in
     * m_channelIn: as they are, or through the downmix. */
    void splitChannels(const float* in, int32_t frames);
    void mixChannels(const float* in, int32_t frames);
    /* Interleaved output frames of a downmix kept within full scale. */
    void guardAgainstClipping(float* frames, int32_t count);

    int32_t m_channels = 0;       /* of the input */
    int32_t m_outputChannels = 0; /* resamplers and output channels */
    int32_t m_inputRate = 0;
    int32_t m_outputRate = 0;
    UT_Resampler* m_resamplers = nullptr; /* m_outputChannels of them */
    /* Downmix gains [out * m_channels + in]; empty when the channels pass
     * as they are. */
    std::vector<float> m_mix;
    /* Clip guard of a downmix whose gains can sum past full scale: the
     * gain now and its step back towards 1 per frame. */
    bool m_guard = false;
    float m_guardGain = 1.0f;
    float m_guardRelease = 0.0f;
    /* Work buffers, kept between blocks: the input planes of all output
     * channels and one channel's resampled output. */
    std::vector<float> m_channelIn;
    std::vector<float> m_channelOut;
};

class TX_ConvertAudioFilter : public TX_AudioTransform
{
public:
    TX_ConvertAudioFilter(IFK_ComponentFactory* factory, IFK_Properties* properties);
    static IFK_Unknown* create(IFK_ComponentFactory* factory, IFK_Properties* properties, OS_Error* result);

    /* Sample format 1, 2 or 3 (else 0xF0017); the input format object, set
     * to float, is the output. */
    OS_Error TransformFormat(IFK_MediaType* input, IFK_MediaType** output) override;
    OS_Error ProcessSample(IFK_MediaSample* sample) override;

private:
    int32_t m_sampleFormat = 0;
};

#endif /* TX_AUDIOTRANSFORMS_H */
