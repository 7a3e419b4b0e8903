/* The H.264 encoder filter ("H264VideoEncoder") over the KV library. */
#ifndef ENC_H264VIDEOENCODER_H
#define ENC_H264VIDEOENCODER_H

#include <new>
#include <vector>

#include "ENC_EncoderFilter.h"
#include "ENC_TimeResolution.h"
#include "KV_PC.h"

/* Fits H.264 coding into ENC_EncoderFilter by overriding its steps for format, samples, opening,
   second pass and closing. Outside code gets an instance through create, since the constructor is
   protected. Parameters, library handle, stream header and result arrays are members, so what one
   step leaves there is at hand for the next. */
class ENC_H264VideoEncoder : public ENC_EncoderFilter
{
public:
    static IFK_Unknown* create(IFK_ComponentFactory* factory, IFK_Properties* properties, OS_Error* result)
    {
        /* The nothrow form gives null when memory runs out, so ENC_CreatedFilter receives that
           null, along with the result pointer the constructor also got, and no exception leaves
           create. */
        return ENC_CreatedFilter(new (std::nothrow) ENC_H264VideoEncoder(factory, properties, result), result);
    }
    OS_Error GetInfo(IFK_Properties* info) override { return ENC_SetFilterInfo(info, "H264VideoEncoder", "H264 video encoder"); }
    OS_Error TransformFormat(IFK_MediaType* input, IFK_MediaType** output) override;
    OS_Error ProcessSample(IFK_MediaSample* sample) override;
    ~ENC_H264VideoEncoder() override;

    /* Test access. */
    const KV_EncodingParams& params() const { return m_params; }

protected:
    ENC_H264VideoEncoder(IFK_ComponentFactory* factory, IFK_Properties* properties, OS_Error* result);
    OS_Error openCodec(int32_t passMode) override;
    OS_Error beginSecondPass() override;
    void closeCodec() override;

private:
    OS_Error deriveParams(IFK_VideoMediaType* video);
    OS_Error openEncoder();
    OS_Error sendPreview(int64_t time);

    KV_EncodingParams m_params{};
    KV_Instance m_handle = nullptr;
    KV_MMFHeader m_header{};
    ENC_TimeResolution m_resolution{0, 0};
    /* The library writes one entry per access unit into the caller's
     * array; room for more than it ever returns. */
    std::vector<KV_AUParams> m_units;
    std::vector<KV_ReconstructedPlane> m_slices;
    std::vector<uint8_t> m_preview;
    uint8_t m_constraintBits = 0;
    uint8_t m_level = 0;
};

#endif /* ENC_H264VIDEOENCODER_H */
