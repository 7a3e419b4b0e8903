/* MPEG-4 video encoder filter: the record from the bag, the level in the
 * decoder configuration, pictures and time codes through JQ_encode, the
 * preview of the reconstructed picture. */
#include "ENC_Mpeg4VideoEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <strings.h>

#include "ENC_TimeResolution.h"
#include "ENC_VideoLimits.h"
#include "OS_Config.h"
#include "OS_Log.h"
#include "TX_Timecode.h"

namespace {

bool searchRangeValid(int32_t r)
{
    return r == 0 || r == 16 || r == 32 || r == 64 || r == 128;
}

} // namespace

ENC_Mpeg4VideoEncoder::ENC_Mpeg4VideoEncoder(IFK_ComponentFactory* factory, IFK_Properties* properties,
                                             OS_Error* result)
    : ENC_EncoderFilter(factory, properties, true, 2, result)
{
    OS_LogInfo("jq", __FILE__, __LINE__, "ENC_Mpeg4VideoEncoder creator");
}

ENC_Mpeg4VideoEncoder::~ENC_Mpeg4VideoEncoder()
{
    closeCodec();
}

OS_Error ENC_Mpeg4VideoEncoder::deriveParams(IFK_VideoMediaType* video)
{
    IFK_Properties* p = m_properties;
    double fps = 0.0;
    if (OS_Error err = readPictureLayout(video, {16, false, false}, &fps))
        return err;
    const bool h263 = p->equalsStringNoCase("videoEncoder", "h263") != 0;
    std::string refusal;
    if (OS_Error err =
            ENC_CheckVideoLimits(h263 ? ENC_CODER_H263 : ENC_CODER_MPEG4, m_width, m_height, fps, &refusal)) {
        OS_LogError("Mpeg4VideoEncoder", __FILE__, __LINE__, "%s", refusal.c_str());
        return err;
    }
    const ENC_TimeResolution res = ENC_ChooseTimeResolution(fps);
    const int32_t w = m_width, h = m_height;

    JQ_EncodingParams& r = m_params;
    std::memset(&r, 0, sizeof(r));
    r.Size = JQ_ENCODING_PARAMS_SIZE;
    r.Width = w;
    r.Height = h;
    r.InputFormat = 2;
    r.TimeResolution = res.resolution;
    r.VOPTimeIcrement = res.ticksPerPicture;
    r.BitsPerPixel = 12;
    r.ExternalTS = 1;
    r.ThreadPriority = 3;
    r.DirectModeRange = 16;
    r.TopFieldFirst = 1;
    r.AVS = 1;
    r.Quantif = 0;
    r.VideoSignalType = m_videoSignal;
    r.Spare1 = 50;

    const int32_t periodMs = p->getIntDefault("keyFramePeriodInMs", 10000);
    if (periodMs > 30000) {
        OS_LogError("ASP", __FILE__, __LINE__, "Invalid keyFrame period (%d)", periodMs);
        return ENC_ERR_PARAMETER;
    }
    r.KVP = static_cast<int32_t>(periodMs * fps * 0.001);

    const char* mode = p->getStringDefault("rateControlMode", nullptr);
    if (!mode || strcasecmp(mode, "cbr") == 0 || strcasecmp(mode, "vbr") == 0) {
        const bool cbr = !mode || strcasecmp(mode, "cbr") == 0;
        if (cbr) {
            const bool underflow = p->getBoolDefault("allowBitRateUnderflow", 1) != 0;
            const bool withoutStuffing = OS_ConfigGetBool8ByName("withoutStuffing", underflow) != 0;
            r.RCType = withoutStuffing ? 1 : 2;
            OS_LogInfo("ZUV", __FILE__, __LINE__, withoutStuffing ? "Rate control is RC_MAX_BITRATE" : "Rate control is RC_CBR");
            r.Bitrate = r.PeakBitrate = p->getIntDefault("bitRate", 1000000);
            r.VBRPeriod = 0;
        } else {
            const bool limit = p->getBoolDefault("limitMaxBitRate", 1) != 0;
            r.RCType = limit ? 3 : 4;
            OS_LogInfo("ZUV", __FILE__, __LINE__, limit ? "Rate control is RC_VBR" : "Rate control is RC_CFR");
            r.Bitrate = p->getIntDefault("averageBitRate", 1000000);
            r.PeakBitrate = p->getIntDefault("maxBitRate", 2000000);
            r.VBRPeriod = static_cast<int32_t>(p->getIntDefault("ViVBRperiodInSeconds", 60) * fps);
        }
        const int32_t passes = p->getIntDefault("numberOfPass", 1);
        if (passes != 1 && passes != 2) {
            OS_LogInfo("ZUV", __FILE__, __LINE__, "Invalid number of passes (%d)", passes);
            return ENC_ERR_PARAMETER;
        }
        r.EncodingMode = passes == 2 ? 1 : 0;
        r.MinQ = 2;
        r.VBV = static_cast<int32_t>(static_cast<int64_t>(p->getIntDefault("vbvSizeInMs", 1000)) * r.PeakBitrate / 1000);
    } else if (strcasecmp(mode, "qc") == 0) {
        r.RCType = 0;
        r.CQ = p->getIntDefault("qualityFactor", -1);
        if (r.CQ < 0 || r.CQ > 100) {
            OS_LogError("ZUV", __FILE__, __LINE__, "Invalid constant quality field, missing ?");
            return ENC_ERR_CONSTANT_QUALITY;
        }
        r.MinQ = 1;
        r.MaxQ = 31;
        r.VBV = 1000;
        r.Bitrate = r.PeakBitrate = 100;
        r.VBRPeriod = 0;
        r.EncodingMode = 0;
    } else {
        OS_LogError("ASP", __FILE__, __LINE__, "Invalid rate control (%s)", mode);
        return ENC_ERR_PARAMETER;
    }

    const char* method = p->getStringDefault("motionEstimationMethod", nullptr);
    if (!method) {
        r.MotEst = 0;
    } else if (strcasecmp(method, "fast") == 0 || strcasecmp(method, "normal") == 0) {
        r.MotEst = 1;
    } else {
        OS_LogError("ASP", __FILE__, __LINE__, "Invalid motion estimation method (%s)", method);
        return ENC_ERR_PARAMETER;
    }
    r.SearchRange = p->getIntDefault("searchRange", 64);
    if (!searchRangeValid(r.SearchRange)) {
        OS_LogError("ZUV", __FILE__, __LINE__, "search range value is not correct (%d)", r.SearchRange);
        return ENC_ERR_PARAMETER;
    }

    r.NbOfB = p->getBoolDefault("useBFrame", 0) ? p->getIntDefault("iBbetweenP", 0) : 0;
    r.Stats = p->getBoolDefault("computePSNR", 0) ? 1 : 0;
    r.QuarterPel = p->getBoolDefault("useQuarterPel", 0) ? 1 : 0;
    m_h263 = h263;
    if (m_h263)
        r.ShortHeader = 1;
    const char* nature = p->getStringDefault("sourceNature", nullptr);
    if (!nature || strcasecmp(nature, "natural") == 0) {
        r.SourceNature = 0;
    } else if (strcasecmp(nature, "synthetic") == 0) {
        r.SourceNature = 1;
    } else {
        OS_LogError("ASP", __FILE__, __LINE__, "Invalid source type value (%s)", nature);
        return ENC_ERR_PARAMETER;
    }
    r.GMC = p->getBoolDefault("useGMC", 0) ? 1 : 0;
    r.Transform = p->getIntDefault("GMCTransformModel", 3);
    r.Interlaced = p->getBoolDefault("useInterlaced", 0) ? 1 : 0;
    r.VideoPacket = p->getBoolDefault("useVideoPacket", 0) ? p->getIntDefault("videoPacketLength", 512) * 8 : 0;
    r.DataPartition = p->getBoolDefault("useDataPartition", 0) ? 1 : 0;
    r.RVLC = p->getBoolDefault("useRVLC", 0) ? 1 : 0;
    r.HEC = p->getBoolDefault("useHEC", 0) ? 1 : 0;
    r.TimeCodes = p->getBoolDefault("writeTimecodesInStream", 0) ? 1 : 0;
    const int32_t threads = p->getIntDefault("multiThreadedOptimization", 1);
    r.NbOfThreads = (threads == 1 || threads == 2 || threads == 4) ? threads : 0;
    r.Filter = p->getBoolDefault("useSpatialFilter", 0) ? 1 : 0;
    r.FilterStrength = r.Filter ? p->getIntDefault("spatialFilterThreshold", 1) : 0;
    r.PAR = p->getIntDefault("aspect_ratio_info", 1);
    const int32_t parWidth = p->getIntDefault("aspect_ratio_par_width", 1);
    const int32_t parHeight = p->getIntDefault("aspect_ratio_par_height", 1);
    r.W_PAR = static_cast<uint8_t>(parWidth);
    r.h_PAR = static_cast<uint8_t>(parHeight);
    if (parWidth != 1 || parHeight != 1) {
        r.PAR = 15;
        OS_LogInfo("Mpeg4", __FILE__, __LINE__, "customPixelAspect: Width = %d, Height = %d", parWidth, parHeight);
    }
    const uint8_t signal[7] = {1, 5, static_cast<uint8_t>(p->getIntDefault("rgbYuvConversionVideoRange", 0)), 1, 1, 1,
                               static_cast<uint8_t>(p->getIntDefault("rgbYuvConversionType", 1))};
    std::memcpy(m_videoSignal, signal, sizeof signal);

    if (p->equalsStringNoCase("encodingComplexity", "high")) {
        r.SearchRange = 128;
        r.MotEst = 0;
    } else if (p->equalsStringNoCase("encodingComplexity", "medium")) {
        r.SearchRange = 64;
        r.MotEst = 1;
    } else if (p->equalsStringNoCase("encodingComplexity", "low")) {
        r.SearchRange = 16;
        r.MotEst = 1;
    } else {
        OS_LogInfo("Mpeg4", __FILE__, __LINE__, "Complexity not set");
        return ENC_ERR_NOT_SET;
    }
    if (periodMs > 30000) {
        OS_LogError("ZUV", __FILE__, __LINE__, "Invalid keyFrame period (%d)", periodMs);
        return ENC_ERR_PARAMETER;
    }

    const double P = static_cast<double>(h) * w * fps / r.Bitrate;
    double A = 1.5 * P;
    if (P > 12)
        A += 5;
    r.MinQ = 2;
    double candidate, lower;
    int64_t milli;
    if (p->equalsStringNoCase("videoMode", "normal")) {
        milli = 1000;
        candidate = A + 5;
        lower = 25;
    } else if (p->equalsStringNoCase("videoMode", "sharp")) {
        milli = 500;
        candidate = A;
        lower = 10;
    } else if (p->equalsStringNoCase("videoMode", "smooth")) {
        milli = 2000;
        candidate = 31;
        lower = -1;
    } else if (p->equalsStringNoCase("videoMode", "slideShow")) {
        milli = 1000;
        candidate = A - 5;
        lower = 2;
    } else {
        OS_LogInfo("Mpeg4", __FILE__, __LINE__, "Video Mode not set");
        return ENC_ERR_NOT_SET;
    }
    r.VBV = static_cast<int32_t>(static_cast<int64_t>(r.Bitrate) * milli / 1000);
    if (lower >= 0 && candidate <= lower)
        candidate = lower;
    else if (candidate >= 31)
        candidate = 31;
    r.MaxQ = static_cast<int32_t>(candidate);

    if (p->getBoolDefault("advancedVideoSettings", 0)) {
        r.VBV = static_cast<int32_t>(static_cast<int64_t>(p->getIntDefault("vbvSizeInMs", 1000)) * r.Bitrate / 1000);
        r.SearchRange = p->getIntDefault("searchRange", 64);
        if (!searchRangeValid(r.SearchRange)) {
            OS_LogError("ZUV", __FILE__, __LINE__, "search range value is not correct (%d)", r.SearchRange);
            return ENC_ERR_PARAMETER;
        }
        r.MinQ = p->getIntDefault("minQStep", 2);
        r.MaxQ = p->getIntDefault("maxQStep", 31);
    }
    if (p->getBoolDefault("SpecificASProfileSettings", 0)) {
        r.QuarterPel = p->getBoolDefault("useQuarterPel", 1) ? 1 : 0;
        r.GMC = p->getBoolDefault("useGMC", 1) ? 1 : 0;
        r.Transform = p->getIntDefault("GMCTransformModel", 3);
        r.NbOfB = p->getIntDefault("iBbetweenP", 0);
        r.Interlaced = r.TopFieldFirst = r.AVS = p->getBoolDefault("useInterlaced", 0) ? 1 : 0;
    }
    if (r.ShortHeader) {
        r.VideoPacket = 0;
        r.DataPartition = r.RVLC = r.HEC = r.GMC = r.Interlaced = r.QuarterPel = 0;
        r.NbOfB = 0;
        r.Quantif = 0;
        r.MotEst = 1;
        r.SearchRange = 16;
    }
    return 0;
}

void ENC_Mpeg4VideoEncoder::rewriteLevel(std::vector<uint8_t>& dsi, const char* level, bool h263, bool fixLevel0b,
                                         uint32_t maxBitrate, uint32_t avgBitrate, double frameRate, int32_t width,
                                         int32_t height, bool advancedTools)
{
    for (size_t i = 0; i + 4 < dsi.size(); ++i) {
        if (dsi[i] != 0 || dsi[i + 1] != 0 || dsi[i + 2] != 1 || dsi[i + 3] != 0xB0)
            continue;
        uint8_t& byte = dsi[i + 4];
        if (strcasecmp(level, "Automatic") == 0) {
            /* Simple Profile level 0b: a stream with Advanced Simple tools
             * keeps the profile the encoder chose for them. */
            if (fixLevel0b && !h263 && !advancedTools && maxBitrate > 64000 && maxBitrate <= 128000 &&
                avgBitrate > 64000 && avgBitrate <= 128000 && frameRate < 15.001 && width <= 176 && height <= 144)
                byte = 9;
        } else if (!h263) {
            static const struct {
                const char* text;
                uint8_t value;
            } levels[] = {{"0", 8}, {"0b", 9}, {"1", 1}, {"2", 2}, {"3", 3}};
            for (const auto& l : levels)
                if (std::strcmp(level, l.text) == 0) {
                    /* These are Simple Profile levels: a decoder held to one
                     * of them refuses B-VOPs, quarter samples, GMC and
                     * interlace. */
                    if (advancedTools)
                        OS_LogWarning("Mpeg4VideoEncoder", __FILE__, __LINE__,
                                      "Simple Profile level %s does not apply: the stream uses Advanced Simple Profile "
                                      "tools (B pictures, quarter samples, global motion compensation or interlace) "
                                      "and keeps profile and level indication %d",
                                      level, static_cast<int>(byte));
                    else
                        byte = l.value;
                }
        } else {
            static const struct {
                const char* text;
                uint8_t value;
            } levels[] = {{"10", 1}, {"20", 2}, {"30", 3}, {"45", 2}};
            for (const auto& l : levels)
                if (std::strcmp(level, l.text) == 0)
                    byte = l.value;
        }
        return;
    }
}

OS_Error ENC_Mpeg4VideoEncoder::openEncoder()
{
    closeCodec();
    if (JQ_create(&m_handle) != 0 || !m_handle) {
        m_handle = nullptr;
        return ENC_ERR_CODEC;
    }
    OS_LogInfo("Mpeg4VideoEncoder", __FILE__, __LINE__, "Mpeg4VideoEncoder VERSION = [%s]", JQ_getVersion());
    const int r = JQ_setEncodingParams(m_handle, &m_params);
    OS_LogInfo("JQ", __FILE__, __LINE__, "JQ_setEncodingParams returned %d (%dx%d)", r, m_params.Width, m_params.Height);
    if (r != 0) {
        closeCodec();
        return ENC_ERR_CODEC;
    }
    std::memset(&m_config, 0, sizeof(m_config));
    if (JQ_getDecoderConfig(m_handle, &m_config) != 0) {
        closeCodec();
        return ENC_ERR_CODEC;
    }
    m_haveConfig = true;
    const int32_t t = m_params.RCType;
    m_config.maxBitrate = (t == 1 || t == 2 || t == 5) ? static_cast<uint32_t>(m_params.Bitrate)
                          : (t == 3 || t == 4)          ? static_cast<uint32_t>(m_params.PeakBitrate)
                                                        : 0u;
    const size_t slots = static_cast<size_t>(m_params.NbOfB > 0 ? m_params.NbOfB : 0) + 1;
    try {
        m_dropped.assign(slots, 0);
        m_psnr.assign(slots * 4, 0.0);
        m_quantisers.assign(slots, 0);
        m_sizes.assign(slots, 0);
        m_types.assign(slots, 0);
        m_fullness.assign(slots, 0.0);
    } catch (const std::bad_alloc&) {
        closeCodec();
        return ENC_ERR_MEMORY;
    }
    return 0;
}

void ENC_Mpeg4VideoEncoder::closeCodec()
{
    if (!m_handle)
        return;
    if (m_haveConfig)
        JQ_freeDecoderConfig(m_handle, &m_config);
    m_haveConfig = false;
    JQ_destroy(m_handle);
    m_handle = nullptr;
}

OS_Error ENC_Mpeg4VideoEncoder::TransformFormat(IFK_MediaType* input, IFK_MediaType** output)
{
    if (!input || !output)
        return OS_ERR_NULL_POINTER;
    OS_Error err = openForVideoInput(
        input, ENC_ERR_NOT_SET, [this](IFK_VideoMediaType* v) { return deriveParams(v); }, [this] { return openEncoder(); });
    if (err != 0)
        return err;
    m_dsi.assign(m_config.decoderSpecificInfo, m_config.decoderSpecificInfo + m_config.decoderSpecificInfoLength);
    rewriteLevel(m_dsi, m_properties->getStringDefault("level", "Automatic"), m_h263,
                 OS_ConfigGetBool8ByName("fixLevel0bDetection", 1) != 0, m_config.maxBitrate, m_config.avgBitrate,
                 m_inputFrameRate, m_width, m_height,
                 m_params.NbOfB > 0 || m_params.QuarterPel || m_params.GMC || m_params.Interlaced);
    releaseFormats();
    IFK_StreamMediaType* format = nullptr;
    err = buildOutputFormat(90000, &format);
    if (err == 0)
        err = format->setDecoderInfo(m_dsi.data(), static_cast<uint32_t>(m_dsi.size()));
    if (err == 0) {
        format->setExtra16(m_h263 ? 1 : 0); /* the short-header flag */
        err = describePictures(format, m_width, m_height, m_width, m_height);
    }
    return completeTransformFormat(err, format, output);
}

OS_Error ENC_Mpeg4VideoEncoder::GetPreviewFormat(IFK_MediaType** format)
{
    return ENC_EncoderFilter::GetPreviewFormat(format);
}

OS_Error ENC_Mpeg4VideoEncoder::openCodec(int32_t passMode)
{
    m_params.EncodingMode = passMode == FK_PASS_FIRST ? 1 : 0;
    OS_Error err = openEncoder();
    if (err != 0)
        return err;
    if (JQ_setEncodingPass(m_handle, passMode == FK_PASS_FIRST ? 1 : 0) != 0)
        return ENC_ERR_CODEC;
    m_fed = 0;
    return 0;
}

OS_Error ENC_Mpeg4VideoEncoder::beginSecondPass()
{
    /* A first pass that saw no picture has nothing to plan from. */
    if (m_fed == 0)
        return 0;
    if (!m_handle || JQ_setEncodingPass(m_handle, 2) != 0)
        return ENC_ERR_CODEC;
    m_fed = 0;
    return 0;
}

OS_Error ENC_Mpeg4VideoEncoder::sendPreview(int64_t time)
{
    uint8_t* picture = nullptr;
    if (JQ_getReconstructedFrame(m_handle, &picture) != 0 || !picture)
        return 0;
    return sendPreviewPicture(picture, time);
}

OS_Error ENC_Mpeg4VideoEncoder::ProcessSample(IFK_MediaSample* sample)
{
    /* The pictures held back for B-VOPs are coded before the end of stream
     * goes on. */
    if (sample && sample->testFlags(FK_SAMPLE_END_OF_STREAM) && m_handle && m_fed > 0) {
        JQ_InputPicture end{0, 0, nullptr};
        const OS_Error err = encodeAndEmit(end, m_lastReference);
        if (err != 0)
            return err;
    }
    OS_Error accepted = 0;
    if (!acceptVideoSample(sample, &accepted))
        return accepted;
    if (!m_handle || m_inputTimeScale == 0)
        return ENC_ERR_CODEC;
    const int64_t reference = sample->getTime() * m_params.TimeResolution / m_inputTimeScale;
    /* A B group does not span a jump of the input's times (a pause, or a
     * clock going back): the held pictures are coded as at the end of the
     * input, and the picture after the jump becomes an anchor. The
     * composition offsets stay within a group whatever the jump. */
    if (m_fed > 0 && m_params.NbOfB > 0) {
        const int64_t step = reference - m_lastReference;
        const int64_t longest = std::max<int64_t>(m_params.TimeResolution, 4 * static_cast<int64_t>(m_params.VOPTimeIcrement));
        if (step <= 0 || step > longest) {
            JQ_InputPicture end{0, 0, nullptr};
            const OS_Error err = encodeAndEmit(end, m_lastReference);
            if (err != 0)
                return err;
        }
    }
    ++m_fed;
    m_lastReference = reference;
    JQ_InputPicture input{static_cast<int32_t>(static_cast<uint32_t>(reference)), 0,
                          static_cast<const uint8_t*>(sample->getData())};
    followReorderDelay(input.timeStamp);
    const size_t pictureBytes = static_cast<size_t>(m_width) * m_height * 3 / 2;
    if (sample->getSize() < static_cast<uint32_t>(m_bufferWidth) * m_bufferHeight * 3 / 2)
        return ENC_ERR_PARAMETER;
    if (m_bufferWidth != m_width || m_bufferHeight != m_height) {
        /* The encoder reads Width x Height planes without row padding. */
        m_packed.resize(pictureBytes);
        const uint8_t* src = static_cast<const uint8_t*>(sample->getData());
        uint8_t* dst = m_packed.data();
        for (int plane = 0; plane < 3; ++plane) {
            const int32_t sw = plane ? m_bufferWidth / 2 : m_bufferWidth, sh = plane ? m_bufferHeight / 2 : m_bufferHeight;
            const int32_t dw = plane ? m_width / 2 : m_width, dh = plane ? m_height / 2 : m_height;
            for (int32_t y = 0; y < dh; ++y)
                std::memcpy(dst + static_cast<size_t>(y) * dw, src + static_cast<size_t>(y) * sw, static_cast<size_t>(dw));
            src += static_cast<size_t>(sw) * sh;
            dst += static_cast<size_t>(dw) * dh;
        }
        input.picture = m_packed.data();
    }
    if (m_params.TimeCodes && sample->testFlags(FK_SAMPLE_TIMECODE)) {
        uint32_t seconds = 0, remainder = 0;
        TX_MediaTimeToTimecode(static_cast<uint32_t>(sample->getAttribute(2)), static_cast<uint32_t>(sample->getAttribute(3)),
                               static_cast<uint32_t>(m_params.TimeResolution), m_inputFrameRate,
                               sample->testFlags(FK_SAMPLE_DROP_FRAME) ? 1 : 0, &seconds, &remainder);
        input.timeCode = static_cast<int32_t>(remainder + static_cast<uint32_t>(m_params.TimeResolution) * seconds);
    }
    return encodeAndEmit(input, reference);
}

OS_Error ENC_Mpeg4VideoEncoder::encodeAndEmit(const JQ_InputPicture& input, int64_t reference)
{
    JQ_EncodeResult result{};
    result.dropped = m_dropped.data();
    result.psnr = reinterpret_cast<double(*)[4]>(m_psnr.data());
    result.quantisers = m_quantisers.data();
    result.sizes = m_sizes.data();
    result.types = m_types.data();
    result.fullness = m_fullness.data();
    m_sizes[0] = 0;
    std::fill(m_dropped.begin(), m_dropped.end(), 0);
    m_psnr[0] = 0;
    const int r = JQ_encode(m_handle, &input, &result);
    if (r != 0) {
        OS_LogError("Mpeg4VideoEncoder", __FILE__, __LINE__, "JQ_encode failed (%d)", r);
        return ENC_ERR_CODEC;
    }
    /* Each input picture counts once, when it is fed (the end-of-input call
     * feeds none). */
    if (input.picture) {
        if (!m_dropped[0])
            ++m_pictures;
        if (m_passMode != FK_PASS_FIRST)
            ++m_givenPictures;
        m_psnrSum += m_sizes[0] != 0 ? m_psnr[0] : 20.0;
        ++m_psnrCount;
    }
    /* A picture held back for a B-VOP is coded, or left out for the buffer,
     * in a later call than the one that fed it (one that feeds its anchor,
     * ends the input or closes the group before a jump): every picture a
     * call left out counts, whichever slot reports it. */
    if (m_passMode != FK_PASS_FIRST)
        m_droppedPictures += std::count_if(m_dropped.begin(), m_dropped.end(), [](uint8_t d) { return d != 0; });
    const int64_t scale = m_params.TimeResolution;
    const int32_t count = std::max<int32_t>(result.count, 0);
    m_unitTimes.resize(static_cast<size_t>(count));
    /* Each unit's own time: the library presents every picture after the
     * first one step late (its way of keeping decoding before presentation
     * with B-VOPs), and that step comes off. */
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t own = static_cast<uint32_t>(result.units[i].compositionTime) - static_cast<uint32_t>(m_reorderDelay);
        m_unitTimes[static_cast<size_t>(i)].cts = to90kHz(widenTimestamp(own, reference), scale);
    }
    /* Decoding times. A call codes its anchor first and then the B-VOPs
     * held before it, which are shown at their own times; the anchor is
     * decoded when the latest picture before them is shown, so that its
     * composition offset spans its own group only. Without B-VOPs, and for
     * an anchor alone in its call, decoding and composition coincide. */
    for (int32_t i = 0; i < count; ++i) {
        UnitTimes& t = m_unitTimes[static_cast<size_t>(i)];
        const bool anchorBeforeHeld = m_params.NbOfB > 0 && i == 0 && count > 1;
        t.dts = t.cts;
        if (anchorBeforeHeld)
            t.dts = std::min(m_haveDecodingTime ? m_latestPresentation : t.cts, m_unitTimes[1].cts - 1);
        if (m_haveDecodingTime && t.dts <= m_lastDecodingTime) {
            /* Between the unit before and the next one (or its own
             * presentation). */
            int64_t limit = t.cts;
            if (i + 1 < count)
                limit = std::min(limit, m_unitTimes[static_cast<size_t>(i) + 1].cts);
            t.dts = limit - m_lastDecodingTime >= 2 ? m_lastDecodingTime + (limit - m_lastDecodingTime) / 2
                                                    : m_lastDecodingTime + 1;
        }
        /* Input times that do not rise leave a picture nothing but a late
         * presentation. */
        t.cts = std::max(t.cts, t.dts);
        m_lastDecodingTime = t.dts;
        m_latestPresentation = m_haveDecodingTime ? std::max(m_latestPresentation, t.cts) : t.cts;
        m_haveDecodingTime = true;
    }
    if (count > 0 && m_previewReceiver && m_previewSample) {
        OS_Error err = sendPreview(m_unitTimes[0].dts);
        if (err != 0)
            return err;
    }
    if (m_passMode == FK_PASS_FIRST)
        return 0;
    for (int32_t i = 0; i < count; ++i) {
        const JQ_OutputUnit& unit = result.units[i];
        const UnitTimes& t = m_unitTimes[static_cast<size_t>(i)];
        OS_Error err = emitUnit(const_cast<uint8_t*>(unit.data), unit.size, t.dts, (unit.flags & 1) != 0,
                                static_cast<int32_t>(t.cts - t.dts));
        if (err != 0)
            return err;
    }
    return 0;
}

void ENC_Mpeg4VideoEncoder::followReorderDelay(int32_t timeStamp)
{
    /* As the library reckons it: the step from the previous picture's time,
     * the first picture of a pass at 0 and presented at its own time. */
    m_reorderDelay = 0;
    if (m_fed == 1) {
        m_haveDecodingTime = false;
        m_libraryRunning = 0;
        return;
    }
    if (m_params.NbOfB <= 0)
        return;
    m_reorderDelay = static_cast<int32_t>(static_cast<uint32_t>(timeStamp) - static_cast<uint32_t>(m_libraryRunning));
    m_libraryRunning = timeStamp;
}
