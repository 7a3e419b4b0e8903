#include "AU_SDPOutputStream.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "AU_MP4OutputStream.h"
#include "AU_OutputSession.h"
#include "AU_SDPOutputSession.h"
#include "OS_Config.h"
#include "UT_Base64.h"
#include "UT_BitInputStream.h"
#include "UT_H264ByteStream.h"
#include "UT_OutputStream.h"

namespace {

const OS_Error kLatmConfigError = 1008;
const OS_Error kH264ConfigError = 1014;

const char* encodingName(AU_PayloadFormat format, uint32_t objectType)
{
    switch (format) {
    case AU_PAYLOAD_AAC_HBR:
    case AU_PAYLOAD_SYSTEMS:
    case AU_PAYLOAD_CELP_VBR: return "mpeg4-generic";
    case AU_PAYLOAD_MP4V_ES: return "MP4V-ES";
    case AU_PAYLOAD_LATM: return "MP4A-LATM";
    case AU_PAYLOAD_AMR: return objectType == 200 ? "AMR-WB" : "AMR";
    case AU_PAYLOAD_QCELP: return "QCELP";
    case AU_PAYLOAD_H263_2000: return "H263-2000";
    case AU_PAYLOAD_ENCRYPTED_AUDIO:
    case AU_PAYLOAD_ENCRYPTED_VIDEO: return "mpeg4-encrypted-generic";
    case AU_PAYLOAD_H264: return "H264";
    default: return nullptr;
    }
}

const char* mediaName(AU_PayloadFormat format)
{
    switch (format) {
    case AU_PAYLOAD_AAC_HBR:
    case AU_PAYLOAD_LATM:
    case AU_PAYLOAD_AMR:
    case AU_PAYLOAD_QCELP:
    case AU_PAYLOAD_ENCRYPTED_AUDIO:
    case AU_PAYLOAD_CELP_VBR: return "audio";
    case AU_PAYLOAD_MP4V_ES:
    case AU_PAYLOAD_SYSTEMS:
    case AU_PAYLOAD_H263_2000:
    case AU_PAYLOAD_ENCRYPTED_VIDEO:
    case AU_PAYLOAD_H264: return "video";
    default: return nullptr;
    }
}

// Fills bytes most significant bit first and emits each completed byte as
// two hex digits (or one raw character).
class BitWriter {
public:
    BitWriter(UT_OutputStream* out, bool hex) : m_out(out), m_hex(hex) {}

    void write(uint32_t value, int n)
    {
        for (int i = n - 1; i >= 0; --i) {
            m_byte = uint8_t(m_byte << 1 | ((value >> i) & 1));
            if (++m_bits == 8)
                emit();
        }
    }
    void align()
    {
        if (m_bits == 0)
            return;
        m_byte = uint8_t(m_byte << (8 - m_bits));
        emit();
    }
    // Copies n (<= 32) bits from the reader; false when the reader ran dry.
    bool copy(UT_BitInputStream& in, int n, uint32_t* value = nullptr)
    {
        const uint32_t v = in.readBits(n);
        if (in.isEOF())
            return false;
        write(v, n);
        if (value)
            *value = v;
        return true;
    }
    bool copyBit(UT_BitInputStream& in, uint32_t* value = nullptr) { return copy(in, 1, value); }
    bool copyMany(UT_BitInputStream& in, uint32_t n)
    {
        while (n > 0) {
            const int step = n > 32 ? 32 : int(n);
            if (!copy(in, step))
                return false;
            n -= uint32_t(step);
        }
        return true;
    }

private:
    void emit()
    {
        if (m_hex)
            m_out->writeHex(&m_byte, 1);
        else
            m_out->writeChar(char(m_byte));
        m_byte = 0;
        m_bits = 0;
    }

    UT_OutputStream* m_out;
    bool m_hex;
    uint8_t m_byte = 0;
    int m_bits = 0;
};

// The three fields of a program_config_element of ISO/IEC 14496-3 that
// carry element lists; copied unchanged.
bool copyProgramConfigElement(BitWriter& w, UT_BitInputStream& in)
{
    uint32_t front = 0, side = 0, back = 0, lfe = 0, assoc = 0, cc = 0, flag = 0, comment = 0;
    if (!w.copy(in, 4) || !w.copy(in, 2) || !w.copy(in, 4) || !w.copy(in, 4, &front) || !w.copy(in, 4, &side) ||
        !w.copy(in, 4, &back) || !w.copy(in, 2, &lfe) || !w.copy(in, 3, &assoc) || !w.copy(in, 4, &cc))
        return false;
    for (int i = 0; i < 3; ++i) {  // mono, stereo, matrix mixdown
        if (!w.copyBit(in, &flag))
            return false;
        if (flag && !w.copy(in, i == 2 ? 3 : 4))
            return false;
    }
    if (!w.copyMany(in, front * 5 + side * 5 + back * 5 + lfe * 4 + assoc * 4 + cc * 5))
        return false;
    // byte_alignment() relative to the start of the configuration.
    const uint32_t pad = uint32_t((8 - in.getBitPosition() % 8) % 8);
    if (!w.copyMany(in, pad) || !w.copy(in, 8, &comment))
        return false;
    return w.copyMany(in, comment * 8);
}

bool copyGASpecificConfig(BitWriter& w, UT_BitInputStream& in, uint32_t channels, uint32_t objectType)
{
    uint32_t dependsOnCore = 0, extension = 0;
    if (!w.copyBit(in) || !w.copyBit(in, &dependsOnCore))
        return false;
    if (dependsOnCore && !w.copy(in, 14))
        return false;
    if (!w.copyBit(in, &extension))
        return false;
    if (channels == 0 && !copyProgramConfigElement(w, in))
        return false;
    if (objectType == 6 || objectType == 20) {
        if (!w.copy(in, 3))  // layerNr
            return false;
    }
    if (extension) {
        if (objectType == 22 && (!w.copy(in, 5) || !w.copy(in, 11)))
            return false;
        if ((objectType == 17 || objectType == 19 || objectType == 20 || objectType == 23) && !w.copy(in, 3))
            return false;
        if (!w.copyBit(in))  // extensionFlag3
            return false;
    }
    return true;
}

// CelpSpecificConfig of ISO/IEC 14496-3: a base layer carries the CELP
// header, an enhancement layer its bandwidth or bit-rate layer id.
bool copyCelpSpecificConfig(BitWriter& w, UT_BitInputStream& in)
{
    uint32_t baseLayer = 0, excitation = 0, bws = 0;
    if (!w.copyBit(in, &baseLayer))
        return false;
    if (!baseLayer) {
        if (!w.copyBit(in, &bws))
            return false;
        return w.copy(in, 2);  // BWS_configuration or CELP-BRS-id
    }
    if (!w.copyBit(in, &excitation) || !w.copyBit(in) || !w.copyBit(in))
        return false;
    if (excitation == 1)  // RegularPulseExc: RPE_Configuration
        return w.copy(in, 3);
    // MultiPulseExc: MPE_Configuration, NumEnhLayers, BandwidthScalabilityMode
    return w.copy(in, 5) && w.copy(in, 2) && w.copy(in, 1);
}

}  // namespace

AU_SDPOutputStream::AU_SDPOutputStream(uint32_t destinationPort, uint32_t trackId, uint32_t payloadType,
                                       uint32_t compatibilityMode, uint32_t compatibilityVersionTag, uint32_t width,
                                       uint32_t height, uint32_t mtu, uint32_t samplingRate, uint32_t frameSize)
    : m_destinationPort(destinationPort), m_trackId(trackId), m_payloadType(payloadType),
      m_compatibilityMode(compatibilityMode), m_versionTag(compatibilityVersionTag), m_width(width),
      m_height(height), m_mtu(mtu), m_samplingRate(samplingRate), m_frameSize(frameSize)
{
}

AU_SDPOutputStream::~AU_SDPOutputStream()
{
    delete m_building;
    free(m_text);
    free(m_dsi);
}

void AU_SDPOutputStream::setLanguage(const char* code)
{
    memset(m_language, 0, sizeof m_language);
    if (code)
        strncpy(m_language, code, 3);
}

uint32_t AU_SDPOutputStream::getEsId() const
{
    return m_inner ? m_inner->getESId() : 0;
}

UT_OutputStream* AU_SDPOutputStream::getTextStream() const
{
    return m_building;
}

OS_Error AU_SDPOutputStream::open(const AU_DecoderInfo* info)
{
    if (!m_inner || !info)
        return OS_ERR_NULL_POINTER;
    OS_Error status = m_inner->open(info);
    if (status)
        return status;
    m_info = *info;
    free(m_dsi);
    m_dsi = nullptr;
    m_info.decoderSpecificInfo = nullptr;
    m_info.decoderSpecificInfoLength = 0;
    if (info->objectTypeIndication == 33 && info->decoderSpecificInfo && info->decoderSpecificInfoLength) {
        uint8_t* record = nullptr;
        uint32_t size = 0;
        status = UT_H264AnnexBToDecoderConfig(4, info->decoderSpecificInfo, info->decoderSpecificInfoLength, &record,
                                              &size);
        if (status)
            return status;
        m_dsi = record;
        m_info.decoderSpecificInfoLength = size;
    } else if (info->decoderSpecificInfo && info->decoderSpecificInfoLength) {
        m_dsi = static_cast<uint8_t*>(malloc(info->decoderSpecificInfoLength));
        if (!m_dsi)
            return OS_ERR_OUT_OF_MEMORY;
        memcpy(m_dsi, info->decoderSpecificInfo, info->decoderSpecificInfoLength);
        m_info.decoderSpecificInfoLength = info->decoderSpecificInfoLength;
    }
    m_info.decoderSpecificInfo = m_dsi;
    m_profileLevel = AU_getProfileLevel(&m_info);
    m_payloadFormat = AU_selectPayloadFormat(&m_info, AU_is3gppMode(m_compatibilityMode), m_inner->isEncrypted());
    m_opened = true;
    return OS_ERR_NONE;
}

OS_Error AU_SDPOutputStream::writeAU(const AU_AccessUnit* unit)
{
    return m_inner ? m_inner->writeAU(unit) : OS_ERR_NULL_POINTER;
}

OS_Error AU_SDPOutputStream::getStatistics(AU_StreamStatistics* statistics)
{
    return m_inner ? m_inner->getStatistics(statistics) : OS_ERR_NULL_POINTER;
}

OS_Error AU_SDPOutputStream::setStreamInfo(const AU_DecoderInfo* info)
{
    return m_inner ? m_inner->setStreamInfo(info) : OS_ERR_NULL_POINTER;
}

OS_Error AU_SDPOutputStream::setPresentation(int64_t skip, int64_t duration)
{
    return m_inner ? m_inner->setPresentation(skip, duration) : OS_ERR_NONE;
}

OS_Error AU_SDPOutputStream::setEnd(int64_t end)
{
    return m_inner ? m_inner->setEnd(end) : OS_ERR_NONE;
}

OS_Error AU_SDPOutputStream::close()
{
    if (!m_inner)
        return OS_ERR_NULL_POINTER;
    OS_Error status = m_inner->close();
    if (!status && m_opened)
        status = writeMediaDescription();
    free(m_dsi);
    m_dsi = nullptr;
    m_info.decoderSpecificInfo = nullptr;
    m_info.decoderSpecificInfoLength = 0;
    return status;
}

AU_SDPText AU_SDPOutputStream::getText() const
{
    return AU_SDPText{m_text, m_length};
}

AU_SDPText AU_SDPOutputStream::getAttributesText() const
{
    if (!m_text)
        return AU_SDPText{nullptr, 0};
    return AU_SDPText{m_text + m_attributesOffset, m_length - m_attributesOffset};
}

AU_SDPText AU_SDPOutputStream::getEncodingText() const
{
    if (!m_text)
        return AU_SDPText{nullptr, 0};
    return AU_SDPText{m_text + m_encodingOffset, m_encodingLength};
}

OS_Error AU_SDPOutputStream::writeMediaDescription()
{
    if (m_text)
        return OS_ERR_NONE;
    m_building = new (std::nothrow) UT_MemoryOutputStream();
    if (!m_building)
        return OS_ERR_OUT_OF_MEMORY;
    OS_Error status = buildMediaText();
    if (!status)
        status = m_building->getError();
    if (!status) {
        const size_t length = m_building->getLength();
        m_text = static_cast<char*>(malloc(length ? length : 1));
        if (!m_text) {
            status = OS_ERR_OUT_OF_MEMORY;
        } else {
            memcpy(m_text, m_building->getBuffer(), length);
            m_length = uint32_t(length);
        }
    }
    delete m_building;
    m_building = nullptr;
    return status;
}

OS_Error AU_SDPOutputStream::buildMediaText()
{
    UT_OutputStream& out = *m_building;
    const AU_DecoderInfo& info = m_info;
    const char* media = mediaName(m_payloadFormat);
    const char* encoding = encodingName(m_payloadFormat, info.objectTypeIndication);
    if (!media || !encoding)
        return OS_ERR_INTERNAL;
    const uint32_t pt = m_payloadType;
    const uint8_t* dsi = m_dsi;
    const uint32_t dsiLength = info.decoderSpecificInfoLength;

    out.writeString("m=");
    out.writeString(media);
    out.writeChar(' ');
    out.writeUInt32(m_destinationPort);
    out.writeString(" RTP/AVP ");
    out.writeUInt32(pt);
    out.writeNewline();
    if (info.avgBitrate != 0) {
        out.writeString("b=AS:");
        out.writeUInt64((uint64_t(m_overheadBitRate) + info.avgBitrate) / 1000);
        out.writeNewline();
    }

    m_attributesOffset = uint32_t(out.getLength());
    out.writeString("a=rtpmap:");
    out.writeUInt32(pt);
    out.writeChar(' ');
    m_encodingOffset = uint32_t(out.getLength());
    out.writeString(encoding);
    out.writeChar('/');
    out.writeUInt32(info.timeScale);
    if (info.objectTypeIndication == 64 && dsiLength >= 2) {
        const uint32_t channels = (dsi[1] >> 3) & 15;
        if (channels != 0) {
            out.writeChar('/');
            out.writeUInt32(channels);
        }
    }
    m_encodingLength = uint32_t(out.getLength()) - m_encodingOffset;
    out.writeNewline();

    auto fmtpConfig = [&]() {
        out.writeString("a=fmtp:");
        out.writeUInt32(pt);
        out.writeString(" profile-level-id=");
        out.writeUInt32(m_profileLevel);
        out.writeString("; config=");
        if (dsi && dsiLength)
            out.writeHex(dsi, dsiLength);
        else
            out.writeString("\"\"");
    };
    auto auHeaderParams = [&](const char* mode, uint32_t sizeLength, uint32_t indexLength) {
        out.writeString("; streamtype=5; mode=");
        out.writeString(mode);
        out.writeString("; SizeLength=");
        out.writeUInt32(sizeLength);
        out.writeString("; IndexLength=");
        out.writeUInt32(indexLength);
        out.writeString("; IndexDeltaLength=");
        out.writeUInt32(indexLength);
    };
    auto encryption = [&]() {
        out.writeString("; AuxiliaryDataSizeLength=8; SelectiveEncryptionUsed=0; KeyIndicatorSize=0"
                        "; InitialCounterSize=32; CounterDeltaSize=0");
        out.writeNewline();
    };

    switch (m_payloadFormat) {
    case AU_PAYLOAD_AAC_HBR:
        fmtpConfig();
        auHeaderParams("AAC-hbr", 13, 3);
        out.writeNewline();
        break;
    case AU_PAYLOAD_MP4V_ES:
        fmtpConfig();
        out.writeNewline();
        break;
    case AU_PAYLOAD_SYSTEMS:
        fmtpConfig();
        out.writeString("; streamtype=");
        out.writeUInt32(info.streamType);
        out.writeString("; ObjectType=");
        out.writeUInt32(info.objectTypeIndication);
        out.writeString("; mode=generic; DTSDeltaLength=23; RandomAccessIndication=1; StreamStateIndication=6");
        out.writeNewline();
        break;
    case AU_PAYLOAD_LATM: {
        out.writeString("a=fmtp:");
        out.writeUInt32(pt);
        out.writeString(" profile-level-id=");
        out.writeUInt32(m_profileLevel);
        if (dsi && dsiLength) {
            out.writeString("; object=");
            out.writeUInt32(dsi[0] >> 3);
        }
        out.writeString("; cpresent=0; config=");
        int sbr = 0;
        const OS_Error status = AU_writeStreamMuxConfig(this, &sbr);
        if (status)
            return status;
        out.writeString("; SBR-enabled=");
        out.writeUInt32(sbr ? 1 : 0);
        out.writeNewline();
        break;
    }
    case AU_PAYLOAD_AMR:
        out.writeString("a=fmtp:");
        out.writeUInt32(pt);
        out.writeString(" octet-align=1");
        out.writeNewline();
        break;
    case AU_PAYLOAD_QCELP: break;
    case AU_PAYLOAD_H263_2000:
        if (dsi && dsiLength >= 7) {
            out.writeString("a=fmtp:");
            out.writeUInt32(pt);
            out.writeString(" profile=");
            out.writeUInt32(dsi[6]);
            out.writeString("; level=");
            out.writeUInt32(dsi[5]);
            out.writeNewline();
        }
        break;
    case AU_PAYLOAD_ENCRYPTED_AUDIO:
        fmtpConfig();
        auHeaderParams("AAC-hbr", 13, 3);
        encryption();
        break;
    case AU_PAYLOAD_ENCRYPTED_VIDEO:
        fmtpConfig();
        encryption();
        break;
    case AU_PAYLOAD_CELP_VBR:
        fmtpConfig();
        auHeaderParams("CELP-vbr", 6, 2);
        out.writeNewline();
        break;
    case AU_PAYLOAD_H264: {
        if (!dsi || dsiLength < 12 || dsi[0] != 1)
            return kH264ConfigError;
        out.writeString("a=fmtp:");
        out.writeUInt32(pt);
        out.writeString(" profile-level-id=");
        out.writeHex(dsi + 1, 3);
        out.writeString(OS_ConfigGetBool8ByName("sdp.h264.sprop", 1) ? "; sprop-parameter-sets="
                                                                      : "; parameter-sets=");
        uint32_t pos = 6;
        bool first = true;
        for (int list = 0; list < 2; ++list) {
            uint32_t count = 0;
            if (list == 0) {
                count = dsi[5] & 31;
            } else {
                if (pos >= dsiLength)
                    return kH264ConfigError;
                count = dsi[pos++];
            }
            for (uint32_t i = 0; i < count; ++i) {
                if (pos + 2 > dsiLength)
                    return kH264ConfigError;
                const uint32_t n = uint32_t(dsi[pos]) << 8 | dsi[pos + 1];
                pos += 2;
                if (n > dsiLength - pos)
                    return kH264ConfigError;
                char* text = static_cast<char*>(malloc(UT_Base64EncodedLength(n)));
                if (!text)
                    return OS_ERR_OUT_OF_MEMORY;
                UT_Base64Encode(text, dsi + pos, n);
                if (!first)
                    out.writeChar(',');
                out.writeString(text);
                free(text);
                first = false;
                pos += n;
            }
        }
        out.writeString("; packetization-mode=1");
        out.writeNewline();
        break;
    }
    default: return OS_ERR_INTERNAL;
    }

    if ((m_payloadFormat == AU_PAYLOAD_MP4V_ES || m_payloadFormat == AU_PAYLOAD_H263_2000 ||
         m_payloadFormat == AU_PAYLOAD_H264) &&
        m_width != 0 && m_height != 0) {
        out.writeString("a=framesize:");
        out.writeUInt32(pt);
        out.writeChar(' ');
        out.writeUInt32(m_width);
        out.writeChar('-');
        out.writeUInt32(m_height);
        out.writeNewline();
    }
    if (info.streamType == 4 && m_width > 0 && m_height > 0) {
        out.writeString("a=cliprect:0,0,");
        out.writeUInt32(m_height);
        out.writeChar(',');
        out.writeUInt32(m_width);
        out.writeNewline();
    }
    out.writeString("a=mpeg4-esid:");
    out.writeUInt32(getEsId());
    out.writeNewline();
    if (m_language[0]) {
        out.writeString("a=lang:");
        out.writeString(m_language);
        out.writeNewline();
    }
    const int64_t maxDuration = m_inner ? m_inner->getMaxDuration() : 0;
    if (maxDuration > 0) {
        const float start = info.timeScale ? float(double(m_inner->getFirstDts()) / info.timeScale) : 0.0f;
        out.writeString("a=range:npt=");
        out.writeFloat(start);
        out.writeChar('-');
        out.writeFloat(float(double(maxDuration) / 90000.0));
        out.writeNewline();
    }
    if (info.streamType == 4 && (m_compatibilityMode == 4 || m_compatibilityMode == 5 || m_compatibilityMode == 6)) {
        // The buffer's fill time in 90 kHz ticks plus one second; a stream
        // without a maximum rate has no fill time to state.
        uint64_t p = 0;
        if (info.bufferSizeDB != 0 && m_frameRate > 0 && info.maxBitrate != 0)
            p = uint64_t(info.bufferSizeDB) * 720000u / info.maxBitrate + 90000u;
        out.writeString("a=X-initpredecbufperiod:");
        out.writeUInt64(p);
        out.writeNewline();
        out.writeString("a=X-predecbufsize:");
        out.writeUInt32(info.bufferSizeDB);
        out.writeNewline();
        out.writeString("a=X-initpostdecbufperiod:0");
        out.writeNewline();
        out.writeString("a=X-decbyterate:");
        out.writeUInt32(info.maxBitrate / 8);
        out.writeNewline();
    }
    if (m_versionTag != 0) {
        const uint8_t tag[4] = {uint8_t(m_versionTag >> 24), uint8_t(m_versionTag >> 16), uint8_t(m_versionTag >> 8),
                                uint8_t(m_versionTag)};
        out.writeString("a=x-tessaro-verid:");
        out.writeHex(tag, 4);
        out.writeNewline();
    }
    return OS_ERR_NONE;
}

OS_Error AU_writeStreamMuxConfig(AU_SDPOutputStream* stream, int* sbr)
{
    if (!stream || !stream->getTextStream() || !stream->getDecoderInfo())
        return OS_ERR_NULL_POINTER;
    if (sbr)
        *sbr = 0;
    const AU_DecoderInfo* info = stream->getDecoderInfo();
    const uint8_t* dsi = info->decoderSpecificInfo;
    const uint32_t dsiLength = dsi ? info->decoderSpecificInfoLength : 0;
    // The spine's guarded count: zero frame size, rate or frame bits count as 1.
    const uint32_t m = AU_getMaxAUsPerPacket(AU_PAYLOAD_LATM, info->objectTypeIndication, stream->getMTU(),
                                             stream->getSamplingRate(), stream->getFrameSize(), info->maxBitrate);
    BitWriter w(stream->getTextStream(), true);
    w.write(0, 1);              // audioMuxVersion
    w.write(1, 1);              // allStreamsSameTimeFraming
    // numSubFrames holds 6 bits: a count beyond 64 frames is announced as 64.
    w.write(m == 0 ? 0 : m > 64 ? 63 : m - 1, 6);
    w.write(0, 4);              // numProgram
    w.write(0, 3);              // numLayer

    UT_BitInputStream in(dsi, dsiLength * 8);
    uint32_t objectType = 0, samplingIndex = 0, channels = 0;
    if (!w.copy(in, 5, &objectType) || !w.copy(in, 4, &samplingIndex))
        return kLatmConfigError;
    if (samplingIndex == 15 && !w.copy(in, 24))
        return kLatmConfigError;
    if (!w.copy(in, 4, &channels))
        return kLatmConfigError;
    if (objectType == 5) {
        uint32_t extensionIndex = 0;
        if (!w.copy(in, 4, &extensionIndex))
            return kLatmConfigError;
        if (extensionIndex == 15 && !w.copy(in, 24))
            return kLatmConfigError;
        if (!w.copy(in, 5, &objectType))
            return kLatmConfigError;
    }
    switch (objectType) {
    case 1: case 2: case 3: case 4: case 6: case 7: case 17: case 19: case 20: case 21: case 22: case 23:
        if (!copyGASpecificConfig(w, in, channels, objectType))
            return kLatmConfigError;
        break;
    case 8:
        if (!copyCelpSpecificConfig(w, in))
            return kLatmConfigError;
        break;
    default: return kLatmConfigError;
    }
    // An explicit SBR signal after the configuration is not copied: only
    // its flag is announced.
    if (dsiLength * 8 >= in.getBitPosition() + 17) {
        const uint32_t syncType = in.readBits(11);
        if (syncType == 0x2B7 && in.readBits(5) == 5) {
            const uint32_t flag = in.readBits(1);
            if (!in.isEOF() && sbr)
                *sbr = int(flag);
        }
    }
    w.write(0, 3);     // frameLengthType
    w.write(0xFF, 8);  // latmBufferFullness
    w.write(0, 1);     // otherDataPresent
    w.write(0, 1);     // crcCheckPresent
    w.align();
    return OS_ERR_NONE;
}
