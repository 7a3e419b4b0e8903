/* H.264 encoder filter: parameters from the bag, the KV library's calls per
 * picture and the preview copy of its reconstructed picture. */
#include "ENC_H264VideoEncoder.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <new>

#include "ENC_H264DynamicLoad.h"
#include "ENC_VideoLimits.h"
#include "OS_Config.h"
#include "OS_Log.h"
#include "UT_CpuFeatures.h"

namespace {

const char kCategory[] = "H264VideoEncoder";
const size_t kUnitRoom = 16;
const size_t kSliceRoom = 16;

/* The ten entry points the filter calls. */
const char* missingEntryPoint()
{
    struct {
        const void* p;
        const char* name;
    } used[] = {{reinterpret_cast<const void*>(g_kv.create), "KV_PC_create"},
                {reinterpret_cast<const void*>(g_kv.destroy), "KV_PC_destroy"},
                {reinterpret_cast<const void*>(g_kv.getReconstructed), "KV_PC_getReconstructed"},
                {reinterpret_cast<const void*>(g_kv.setEncodingMode), "KV_PC_setEncodingMode"},
                {reinterpret_cast<const void*>(g_kv.setEncodingParams), "KV_PC_setEncodingParams"},
                {reinterpret_cast<const void*>(g_kv.encodeFrame), "KV_PC_encodeFrame"},
                {reinterpret_cast<const void*>(g_kv.createMMFHeader), "KV_PC_createMMFHeader"},
                {reinterpret_cast<const void*>(g_kv.deleteMMFHeader), "KV_PC_deleteMMFHeader"},
                {reinterpret_cast<const void*>(g_kv.getVersion), "KV_PC_getVersion"},
                {reinterpret_cast<const void*>(g_kv.getBitstream), "KV_PC_getBitstream"}};
    for (const auto& u : used)
        if (!u.p)
            return u.name;
    return nullptr;
}

uint8_t boolKey(IFK_Properties* p, const char* key, int32_t def)
{
    return p->getBoolDefault(key, def) ? 1 : 0;
}

} // namespace

ENC_H264VideoEncoder::ENC_H264VideoEncoder(IFK_ComponentFactory* factory, IFK_Properties* properties,
                                           OS_Error* result)
    : ENC_EncoderFilter(factory, properties, true, 2, result), m_units(kUnitRoom), m_slices(kSliceRoom)
{
    std::lock_guard<std::mutex> lock(g_kvBindingMutex);
    if (!g_kvBound) {
        bool sse2 = OS_ConfigGetBool8ByName("useSSE2", UT_GetCpuFeatures() == 7) != 0;
        if (ENC_H264DynamicLoad(sse2 ? "KV_DLL.dll" : "KV_DLL_SSE.dll") == 0)
            g_kvBound = true;
    }
}

ENC_H264VideoEncoder::~ENC_H264VideoEncoder()
{
    closeCodec();
}

void ENC_H264VideoEncoder::closeCodec()
{
    if (!m_handle)
        return;
    if (m_header.decoderSpecificInfo)
        g_kv.deleteMMFHeader(m_handle, &m_header);
    std::memset(&m_header, 0, sizeof(m_header));
    g_kv.destroy(m_handle);
    m_handle = nullptr;
}

OS_Error ENC_H264VideoEncoder::deriveParams(IFK_VideoMediaType* video)
{
    double fps = 0.0;
    if (OS_Error err = readPictureLayout(video, {2, true, true}, &fps))
        return err;
    std::string refusal;
    if (OS_Error err = ENC_CheckVideoLimits(ENC_CODER_H264, m_bufferWidth, m_bufferHeight, fps, &refusal)) {
        OS_LogError(kCategory, __FILE__, __LINE__, "%s", refusal.c_str());
        return err;
    }
    // Slower inputs are coded with one-second picture slots.
    fps = std::max(fps, 1.0);
    m_resolution = ENC_ChooseTimeResolution(fps);
    IFK_Properties* p = m_properties;
    const int32_t w = m_width, h = m_height, bw = m_bufferWidth, bh = m_bufferHeight;

    KV_EncodingParams& r = m_params;
    std::memset(&r, 0, sizeof(r));
    r.width = static_cast<uint32_t>(bw);
    r.height = static_cast<uint32_t>(bh);
    r.frameRate = static_cast<float>(fps);
    r.timeScale = static_cast<uint32_t>(m_resolution.resolution);
    r.frameDuration = static_cast<uint32_t>(m_resolution.resolution / fps + 0.5);

    const char* mode = p ? p->getStringDefault("rateControlMode", nullptr) : nullptr;
    auto is = [mode](const char* text) { return mode && strcasecmp(mode, text) == 0; };
    if (is("rcConstantQuality")) {
        r.rateControlMode = 0;
        r.qcStep = static_cast<uint32_t>(p->getIntDefault("qcstep", 30));
        r.vbvSize = 1;
    } else if (is("rcConstantBitRate") || is("cbr") || is("vbr") || is("rcVariableBitRate") || is("rcMaxBitRate")) {
        r.rateControlMode = is("rcVariableBitRate") ? 2 : is("rcMaxBitRate") ? 3 : 1;
        int32_t bitRate = p->getIntDefault("bitRate", 1000000);
        if (bitRate == 0)
            bitRate = 100000;
        r.bitRate = static_cast<uint32_t>(bitRate);
        int64_t buffer = static_cast<int64_t>(p->getIntDefault("vbvSizeInMs", 1000)) * bitRate / 1000;
        if (!buffer)
            buffer = bitRate;
        if (OS_Error err = ENC_CheckVideoBitRate(ENC_CODER_H264, bitRate, buffer, &refusal)) {
            OS_LogError(kCategory, __FILE__, __LINE__, "%s", refusal.c_str());
            return err;
        }
        r.vbvSize = static_cast<uint32_t>(buffer);
    } else {
        OS_LogError(kCategory, __FILE__, __LINE__, "rateControlMode \"%s\" is not supported", mode ? mode : "");
        return ENC_ERR_PARAMETER;
    }
    r.recodeAsSkip = 1;
    r.maxQuantizer = static_cast<uint32_t>(p->getIntDefault("maxQStep", 45));
    r.minQuantizer = static_cast<uint32_t>(p->getIntDefault("minQStep", 10));
    r.picOrderCountType = static_cast<uint8_t>(p->getIntDefault("picOrderCountType", 0));
    const uint8_t switches[11] = {0, 1, 1, 0, 1, 0, 2, 2, 2, 1, 0};
    std::memcpy(&r.sliceBorderQp, switches, sizeof(switches));
    static_assert(offsetof(KV_EncodingParams, doubleEncoding) - offsetof(KV_EncodingParams, sliceBorderQp) == 10,
                  "eleven consecutive switches");

    int32_t searchRange = p->getIntDefault("searchRange", 64);
    switch (searchRange) {
    case 0: case 16: case 32: case 64: case 128: case 256: case 512:
        break;
    default:
        OS_LogError("ZUV", __FILE__, __LINE__, "search range value is not correct (%d)", searchRange);
        return ENC_ERR_PARAMETER;
    }
    r.searchRange = static_cast<int64_t>(bw) * bh < 101377 ? 64 : 128;
    r.deActivateQPel = boolKey(p, "deActivateQPel", 0);
    r.useInterSearch16x16 = boolKey(p, "useInterSearch16x16", 1);
    r.useInterSearch16x8 = boolKey(p, "useInterSearch16x8", 1);
    r.useInterSearch8x16 = boolKey(p, "useInterSearch8x16", 1);
    r.useInterSearch8x8 = boolKey(p, "useInterSearch8x8", 1);
    r.useInterSearch8x4 = boolKey(p, "useInterSearch8x4", 1);
    r.useInterSearch4x8 = boolKey(p, "useInterSearch4x8", 1);
    r.useInterSearch4x4 = 0;
    int32_t refs = p->getIntDefault("numRefFrame", 1);
    if (refs < 1 || refs > 6) {
        OS_LogError(kCategory, __FILE__, __LINE__, "numRefFrame %d is outside 1 to 6", refs);
        return ENC_ERR_PARAMETER;
    }
    r.numRefFrames = static_cast<uint8_t>(refs);

    bool high = p->equalsStringNoCase("encodingComplexity", "high") != 0;
    struct Complexity {
        const char* name;
        uint8_t speed, qpelOff, refs, p8x8, p8x4, p16;
    } const complexities[] = {{"high", 0, 0, 3, 1, 1, 1}, {"medium", 0, 1, 1, 1, 0, 1}, {"low", 2, 1, 1, 0, 0, 1}};
    for (const Complexity& c : complexities) {
        if (!p->equalsStringNoCase("encodingComplexity", c.name))
            continue;
        r.encodingSpeed = c.speed;
        r.deActivateQPel = c.qpelOff;
        r.numRefFrames = c.refs;
        r.useInterSearch8x8 = c.p8x8;
        r.useInterSearch8x4 = r.useInterSearch4x8 = c.p8x4;
        r.useInterSearch16x16 = r.useInterSearch16x8 = r.useInterSearch8x16 = c.p16;
    }
    /* Quantiser limits per video mode; "sharp" caps lower at high complexity. */
    struct VideoMode {
        const char* name;
        uint32_t minQ, maxQ;
    } const modes[] = {{"normal", 10, 45}, {"sharp", 10, high ? 38u : 40u}, {"smooth", 15, 45}, {"slideShow", 10, 35}};
    for (const VideoMode& m : modes) {
        if (!p->equalsStringNoCase("videoMode", m.name))
            continue;
        r.minQuantizer = m.minQ;
        r.maxQuantizer = m.maxQ;
        break;
    }

    int32_t periodMs = p->getIntDefault("keyFramePeriodInMs", 10000);
    if (periodMs >= 30001) {
        OS_LogError("ZUV", __FILE__, __LINE__, "Invalid keyFrame period (%d)", periodMs);
        return ENC_ERR_PARAMETER;
    }
    if (periodMs * 0.001 < 1.0 / fps)
        periodMs = static_cast<int32_t>(1000.0 / fps);
    r.keyFramePeriod = static_cast<uint16_t>(static_cast<int32_t>(fps * periodMs * 0.001));

    r.interlaceType = 0;
    r.entropyCodingMode = 1;
    r.sliceMode = 1;
    r.computePSNR = boolKey(p, "computePSNR", 0);
    r.numSlices = 1;
    r.forceTimestamps = 1;
    r.loopFilterMode = static_cast<uint8_t>(p->getIntDefault("useLoopFilter", 2));
    r.reserved64 = 0;
    r.aspectRatioIdc = static_cast<uint8_t>(p->getIntDefault("uiAspectRatioInfo", 0));
    r.sarWidth = static_cast<uint16_t>(p->getIntDefault("uiAspectRatioWidth", 1));
    r.sarHeight = static_cast<uint16_t>(p->getIntDefault("uiAspectRatioHeight", 1));
    r.panScanMode = p->equalsStringNoCase("panScanMode", "letterBox") ? 2
                    : p->equalsStringNoCase("panScanMode", "pillaBox") ? 1
                                                                       : 0;
    r.useSeiMessage = boolKey(p, "useSeiMessage", 0);
    r.firstDts = 0;
    r.useOverScan = boolKey(p, "useOverScan", 0);
    if (r.useOverScan) {
        r.overscanLeft = static_cast<uint8_t>(p->getIntDefault("overscanLeft", 1));
        r.overscanRight = static_cast<uint8_t>(p->getIntDefault("overscanRight", 1));
        r.overscanTop = static_cast<uint8_t>(p->getIntDefault("overscanTop", 1));
        r.overscanBottom = static_cast<uint8_t>(p->getIntDefault("overscanBottom", 1));
    }
    r.maxIdrPeriod = static_cast<uint16_t>(p->getIntDefault("maxIDRPeriod", r.keyFramePeriod));
    r.minIdrPeriod = static_cast<uint16_t>(p->getIntDefault("minIDRPeriod", 1));
    r.vbvFilling = static_cast<uint32_t>(p->getIntDefault("vbvFilling", 0));
    r.vbvFillingRemainder = static_cast<uint32_t>(p->getIntDefault("vbvFillingRemeinder", 0));
    uint8_t cropHeight = static_cast<uint8_t>((bh - h) / 2);
    uint8_t cropWidth = static_cast<uint8_t>((bw - w) / 2);
    r.useCropping = (cropHeight || cropWidth) ? 1 : 0;
    r.cropLeft = 0;
    r.cropRight = cropHeight;
    r.cropTop = 0;
    r.cropBottom = cropWidth;
    r.intraDecisionOption = 0;
    r.adaptiveSpatialFilter = boolKey(p, "useAdaptativeSpatialFilter", 0);
    r.reserved93 = 0;
    r.profileRequest = 3;
    r.levelRequest = 15;
    r.lookAheadVbvMode = 1;

    m_constraintBits = 0;
    m_level = 0;
    const char* level = p->getStringDefault("level", "Automatic");
    if (std::strcmp(level, "Automatic") != 0) {
        if (std::strcmp(level, "1") == 0) {
            m_level = 10;
        } else if (std::strcmp(level, "1b") == 0) {
            m_level = 11;
            m_constraintBits = 0x10;
        } else if (std::strcmp(level, "1.2") == 0) {
            m_level = 12;
        } else if (std::strcmp(level, "1.3") == 0) {
            m_level = 13;
        }
    }
    return 0;
}

OS_Error ENC_H264VideoEncoder::TransformFormat(IFK_MediaType* input, IFK_MediaType** output)
{
    if (!input || !output)
        return OS_ERR_NULL_POINTER;
    if (!g_kvBound)
        return ENC_ERR_NOT_BOUND;
    if (const char* missing = missingEntryPoint()) {
        /* The binding succeeds without it, but every call goes through it. */
        OS_LogError(kCategory, __FILE__, __LINE__, "the H.264 library lacks %s", missing);
        return ENC_ERR_NOT_BOUND;
    }
    OS_Error err = openForVideoInput(
        input, ENC_ERR_PARAMETER, [this](IFK_VideoMediaType* v) { return deriveParams(v); }, [this] { return openEncoder(); });
    if (err != 0)
        return err;
    releaseFormats();
    std::memcpy(&m_config, &m_header, sizeof(m_config));
    IFK_StreamMediaType* format = nullptr;
    err = buildOutputFormat(90000, &format);
    if (err == 0 && m_header.decoderSpecificInfo) {
        std::vector<uint8_t> dsi(m_header.decoderSpecificInfo,
                                 m_header.decoderSpecificInfo + m_header.decoderSpecificInfoLength);
        if (m_constraintBits && dsi.size() > 6)
            dsi[6] |= m_constraintBits;
        if (m_level && dsi.size() > 7)
            dsi[7] = m_level;
        err = format->setDecoderInfo(dsi.data(), static_cast<uint32_t>(dsi.size()));
    }
    std::memset(&m_config, 0, sizeof(m_config));
    if (err == 0)
        err = describePictures(format, m_width, m_height, m_bufferWidth, m_bufferHeight);
    if (err == 0) {
        try {
            m_preview.assign(m_previewSize, 0);
        } catch (const std::bad_alloc&) {
            err = ENC_ERR_MEMORY;
        }
    }
    return completeTransformFormat(err, format, output);
}

OS_Error ENC_H264VideoEncoder::openEncoder()
{
    closeCodec();
    if (g_kv.create(&m_handle) != 0 || !m_handle) {
        m_handle = nullptr;
        return ENC_ERR_CODEC;
    }
    const char* version = g_kv.getVersion();
    OS_LogInfo(kCategory, __FILE__, __LINE__, "H264VideoEncoder VERSION = [%s]", version ? version : "");
    if (g_kv.setEncodingParams(m_handle, &m_params) != 0) {
        closeCodec();
        return ENC_ERR_CODEC;
    }
    std::memset(&m_header, 0, sizeof(m_header));
    if (g_kv.createMMFHeader(m_handle, &m_header) != 0) {
        closeCodec();
        return ENC_ERR_CODEC;
    }
    return 0;
}

OS_Error ENC_H264VideoEncoder::openCodec(int32_t passMode)
{
    if (!g_kvBound || missingEntryPoint())
        return ENC_ERR_NOT_BOUND;
    OS_Error err = openEncoder();
    if (err != 0)
        return err;
    return g_kv.setEncodingMode(m_handle, passMode) != 0 ? ENC_ERR_CODEC : 0;
}

OS_Error ENC_H264VideoEncoder::beginSecondPass()
{
    if (!m_handle)
        return ENC_ERR_CODEC;
    return g_kv.setEncodingMode(m_handle, 2) != 0 ? ENC_ERR_CODEC : 0;
}

OS_Error ENC_H264VideoEncoder::sendPreview(int64_t time)
{
    KV_ReconstructedYuv picture{};
    picture.sliceCount = static_cast<uint32_t>(m_slices.size());
    picture.planes = m_slices.data();
    if (g_kv.getReconstructed(m_handle, &picture) != 0)
        return 0;
    uint8_t* y = m_preview.data();
    uint8_t* u = y + static_cast<size_t>(m_bufferWidth) * m_bufferHeight;
    uint8_t* v = u + static_cast<size_t>(m_bufferWidth) * m_bufferHeight / 4;
    const int32_t cw = m_bufferWidth / 2;
    int32_t rowsLeft = m_bufferHeight;
    uint32_t slices = std::min<uint32_t>(picture.sliceCount, static_cast<uint32_t>(m_slices.size()));
    for (uint32_t s = 0; s < slices; ++s) {
        const KV_ReconstructedPlane& plane = m_slices[s];
        /* Never past the preview buffer, whatever the library reports. */
        int32_t rows = std::min<int32_t>(static_cast<int32_t>(plane.height), rowsLeft);
        rowsLeft -= rows;
        for (int32_t r = 0; r < rows; ++r, y += m_bufferWidth)
            std::memcpy(y, plane.y + static_cast<size_t>(r) * plane.stride, static_cast<size_t>(m_width));
        for (int32_t r = 0; r < rows / 2; ++r, u += cw, v += cw) {
            std::memcpy(u, plane.cb + static_cast<size_t>(r) * (plane.stride / 2), static_cast<size_t>(m_width / 2));
            std::memcpy(v, plane.cr + static_cast<size_t>(r) * (plane.stride / 2), static_cast<size_t>(m_width / 2));
        }
    }
    return sendPreviewPicture(m_preview.data(), time);
}

OS_Error ENC_H264VideoEncoder::ProcessSample(IFK_MediaSample* sample)
{
    OS_Error accepted = 0;
    if (!acceptVideoSample(sample, &accepted))
        return accepted;
    if (m_passMode == FK_PASS_FIRST)
        return 0;
    if (!m_handle || m_inputTimeScale == 0)
        return ENC_ERR_CODEC;

    int64_t reference = sample->getTime() * m_resolution.resolution / m_inputTimeScale;
    KV_InputFrame input{static_cast<uint32_t>(reference), static_cast<uint8_t*>(sample->getData())};
    KV_OutputParams result{};
    result.auParams = m_units.data();
    int err = g_kv.encodeFrame(m_handle, &input, &result);
    if (err != 0) {
        OS_LogError(kCategory, __FILE__, __LINE__, "KV_PC_encodeFrame failed (%d)", err);
        return ENC_ERR_CODEC;
    }
    if (result.reserved04 == 0)
        ++m_pictures;
    m_psnrSum += m_units[0].psnrY;
    ++m_psnrCount;
    if (g_kv.getBitstream(m_handle, &result) != 0)
        return ENC_ERR_CODEC;
    uint32_t count = std::min<uint32_t>(result.nbAUs, static_cast<uint32_t>(m_units.size()));
    /* Each picture given comes back at once, coded or left out. */
    ++m_givenPictures;
    if (count == 0)
        ++m_droppedPictures;
    int64_t scale = m_header.timeScale ? m_header.timeScale : m_params.timeScale;
    if (count > 0 && m_previewReceiver && m_previewSample) {
        int64_t dts = widenTimestamp(static_cast<uint32_t>(m_units[0].dts), reference);
        OS_Error previewErr = sendPreview(to90kHz(dts, scale));
        if (previewErr != 0)
            return previewErr;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const KV_AUParams& unit = m_units[i];
        OS_Error sendErr = emitCodedUnit(unit.data, unit.dataLength, static_cast<uint32_t>(unit.dts),
                                         static_cast<uint32_t>(unit.cts), reference, scale,
                                         (unit.randomAccess & 1) != 0);
        if (sendErr != 0)
            return sendErr;
    }
    return 0;
}
