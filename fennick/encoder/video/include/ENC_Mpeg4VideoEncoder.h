/* The MPEG-4 Visual / H.263 encoder filter ("mpeg4VideoEncoder") over the
 * linked-in encoder library's C interface. */
#ifndef ENC_MPEG4VIDEOENCODER_H
#define ENC_MPEG4VIDEOENCODER_H

#include <new>
#include <vector>

#include "ENC_EncoderFilter.h"
#include "JQ_Interface.h"

class ENC_Mpeg4VideoEncoder : public ENC_EncoderFilter
{
public:
    static IFK_Unknown* create(IFK_ComponentFactory* factory, IFK_Properties* properties, OS_Error* result)
    {
        return ENC_CreatedFilter(new (std::nothrow) ENC_Mpeg4VideoEncoder(factory, properties, result), result);
    }
    OS_Error GetInfo(IFK_Properties* info) override { return ENC_SetFilterInfo(info, "mpeg4VideoEncoder", "MPEG-4 video encoder"); }
    OS_Error TransformFormat(IFK_MediaType* input, IFK_MediaType** output) override;
    OS_Error ProcessSample(IFK_MediaSample* sample) override;
    OS_Error GetPreviewFormat(IFK_MediaType** format) override;
    ~ENC_Mpeg4VideoEncoder() override;

    /* Test access. */
    const JQ_EncodingParams& params() const { return m_params; }
    const ENC_DecoderConfigInfo& config() const { return m_config; }
    size_t resultSlots() const { return m_quantisers.size(); }
    bool h263() const { return m_h263; }

    /* The profile_and_level_indication rewrite of the decoder-specific
     * information for the "level" text (the first visual object sequence
     * start code only). A stream coded with Advanced Simple Profile tools
     * (`advancedTools`) keeps the byte the encoder chose. */
    static void rewriteLevel(std::vector<uint8_t>& dsi, const char* level, bool h263, bool fixLevel0b,
                             uint32_t maxBitrate, uint32_t avgBitrate, double frameRate, int32_t width,
                             int32_t height, bool advancedTools);

protected:
    ENC_Mpeg4VideoEncoder(IFK_ComponentFactory* factory, IFK_Properties* properties, OS_Error* result);
    OS_Error openCodec(int32_t passMode) override;
    OS_Error beginSecondPass() override;
    void closeCodec() override;

private:
    OS_Error deriveParams(IFK_VideoMediaType* video);
    OS_Error openEncoder();
    OS_Error sendPreview(int64_t time);
    /* One JQ_encode (a null picture: the end of input) and its units
     * downstream; the call's first picture enters the statistics when the
     * call fed one. */
    OS_Error encodeAndEmit(const JQ_InputPicture& input, int64_t reference);
    /* The library's delay of the pictures' presentation behind their times
     * when it codes B-VOPs, followed for a picture fed with this time. */
    void followReorderDelay(int32_t timeStamp);

    JQ_EncodingParams m_params{};
    uint8_t m_videoSignal[7] = {};
    JQ_Handle m_handle = nullptr;
    bool m_haveConfig = false;
    bool m_h263 = false;
    int64_t m_fed = 0; /* pictures since the last pass switch */
    int64_t m_lastReference = 0; /* the last picture's time, encoder ticks */
    int32_t m_libraryRunning = 0; /* the library's time of the last picture */
    int64_t m_reorderDelay = 0;   /* encoder ticks */
    int64_t m_lastDecodingTime = 0;   /* 90 kHz, of the last unit sent */
    int64_t m_latestPresentation = 0; /* 90 kHz, the latest time a unit sent is shown */
    bool m_haveDecodingTime = false;
    struct UnitTimes
    {
        int64_t dts, cts; /* 90 kHz */
    };
    std::vector<UnitTimes> m_unitTimes; /* of the units of one call */
    std::vector<uint8_t> m_dsi;
    /* Result arrays for NbOfB + 1 pictures. */
    std::vector<uint8_t> m_dropped;
    std::vector<double> m_psnr;
    std::vector<int32_t> m_quantisers, m_sizes, m_types;
    std::vector<double> m_fullness;
    std::vector<uint8_t> m_packed; /* the picture without its row padding */
};

#endif /* ENC_MPEG4VIDEOENCODER_H */
