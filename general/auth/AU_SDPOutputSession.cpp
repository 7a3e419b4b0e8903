#include "AU_SDPOutputSession.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "AU_MP4OutputStream.h"
#include "OS_Config.h"
#include "OS_File.h"
#include "OS_OutputFile.h"
#include "OS_Socket.h"
#include "OS_Time.h"
#include "UT_Base64.h"
#include "UT_CodecConfig.h"
#include "UT_OutputStream.h"

namespace {

// An ES descriptor's URL holds at most 255 bytes.
const size_t kMaxDescriptorURL = 255;

std::string base64(const uint8_t* bytes, uint32_t count)
{
    std::string text(UT_Base64EncodedLength(count), '\0');
    const size_t written = UT_Base64Encode(text.data(), bytes, count);
    text.resize(written - 1);
    return text;
}

bool isIPv6(const std::string& address)
{
    return address.find(':') != std::string::npos;
}

}  // namespace

uint32_t AU_encodeBase64(const uint8_t* bytes, uint32_t count, char* out)
{
    if (!out || !bytes || !count)
        return 0;
    // out has no room for the terminator: all groups but the last go straight
    // in (their terminator lands where the last group goes), the last one
    // through a group-sized buffer.
    const uint32_t head = (count - 1) / 3 * 3;
    const size_t headChars = UT_Base64Encode(out, bytes, head) - 1;
    char last[5];
    UT_Base64Encode(last, bytes + head, count - head);
    memcpy(out + headChars, last, 4);
    return uint32_t(headChars + 4);
}

uint32_t AU_getProfileLevel(const AU_DecoderInfo* info)
{
    if (!info)
        return 255;
    switch (info->streamType) {
    case 1: return 1;
    case 3: return 1807;
    case 4: {
        if (info->objectTypeIndication != 32)
            return 254;
        const uint8_t* d = info->decoderSpecificInfo;
        const uint32_t n = d ? info->decoderSpecificInfoLength : 0;
        if (n < 5)
            return 255;
        uint8_t level = 0;
        if (UT_MPEG4VideoGetProfileLevel(d, n, &level) && level)
            return level;
        return 254;
    }
    case 5: return info->objectTypeIndication == 64 ? 15 : 254;
    default: return 255;
    }
}

bool AU_getIsmaProfile(const uint8_t levels[5], uint32_t* profile, uint32_t totalBitRate)
{
    const uint8_t scene = levels[1], audio = levels[2], visual = levels[3], graphics = levels[4];
    if (scene < 255 || graphics < 255)
        return false;
    if (audio != 14 && audio != 15 && audio != 255)
        return false;
    uint32_t p = 0;
    if (visual == 1 || visual == 8 || visual == 255) {
        p = 0;
    } else if (visual == 2 || visual == 3 || (visual >= 0xF0 && visual <= 0xF3) || visual == 0xF7) {
        if (totalBitRate > 1500000)
            return false;
        p = 1;
    } else {
        return false;
    }
    if (profile)
        *profile = p;
    return true;
}

AU_SDPOutputSession::AU_SDPOutputSession() : m_sessionId(uint64_t(OS_Random() * 4294967295.0)) {}

AU_SDPOutputSession::~AU_SDPOutputSession()
{
    close();
    free(m_text);
}

void AU_SDPOutputSession::setSessionName(const char* name)
{
    if (!name || !*name)
        return;
    try {
        m_sessionName = name;
        m_hasSessionName = true;
    } catch (const std::bad_alloc&) {
        m_copyFailed = true;
    }
}

void AU_SDPOutputSession::setOriginAddress(const char* text)
{
    if (!text || !*text)
        return;
    try {
        m_origin = text;
        m_hasOrigin = true;
    } catch (const std::bad_alloc&) {
        m_copyFailed = true;
    }
}

void AU_SDPOutputSession::setDestinationAddress(const char* text)
{
    if (!text || !*text)
        return;
    try {
        m_destination = text;
        m_hasDestination = true;
    } catch (const std::bad_alloc&) {
        m_copyFailed = true;
    }
}

OS_Error AU_SDPOutputSession::appendSessionLine(const char* line)
{
    if (!line)
        return OS_ERR_NULL_POINTER;
    try {
        m_sessionLines.append(line);
        m_sessionLines.append("\r\n");
    } catch (const std::bad_alloc&) {
        return OS_ERR_OUT_OF_MEMORY;
    }
    return OS_ERR_NONE;
}

OS_Error AU_SDPOutputSession::addAlternativePair(uint32_t first, uint32_t second)
{
    try {
        m_pairs.emplace_back(first, second);
    } catch (const std::bad_alloc&) {
        return OS_ERR_OUT_OF_MEMORY;
    }
    return OS_ERR_NONE;
}

OS_Error AU_SDPOutputSession::open()
{
    if (m_copyFailed)
        return OS_ERR_OUT_OF_MEMORY;
    return AU_MP4OutputSession::open();
}

OS_Error AU_SDPOutputSession::createStream(const AU_ESRecord* record, AU_OutputStream** stream)
{
    if (!record || !stream)
        return OS_ERR_NULL_POINTER;
    if (record->inIOD && m_systemsInline)
        return AU_MP4OutputSession::createStream(record, stream);
    uint32_t payloadType = record->rtpPayloadType;
    if (payloadType == 0) {
        payloadType = m_nextPayloadType++;
        if (m_nextPayloadType > 127)
            m_nextPayloadType = 96;
    }
    m_probePort = record->destinationPort;
    uint32_t trackId = 65536 - record->esId;
    if (OS_ConfigGetBool8ByName("forceTrackID", 0)) {
        if (record->esId == 201)
            trackId = 1;
        else if (record->esId == 101)
            trackId = 2;
    }
    AU_SDPOutputStream* sdp = new (std::nothrow)
        AU_SDPOutputStream(record->destinationPort, trackId, payloadType, getCompatibilityMode(),
                           record->compatibilityVersionTag, record->width, record->height, m_mtu,
                           record->samplingRate, record->frameSize);
    if (!sdp)
        return OS_ERR_OUT_OF_MEMORY;
    sdp->setFrameRate(record->frameRate);
    OS_Error status = m_sdpStreams.add(sdp);
    if (status) {
        delete sdp;
        return status;
    }
    AU_OutputStream* inner = nullptr;
    status = AU_MP4OutputSession::createStream(record, &inner);
    if (status) {
        void* element = nullptr;
        m_sdpStreams.removeAt(m_sdpStreams.size() - 1, &element);
        delete sdp;
        return status;
    }
    sdp->setInnerStream(hasStream(inner));
    *stream = sdp;
    return OS_ERR_NONE;
}

OS_Error AU_SDPOutputSession::setProfiles(uint8_t od, uint8_t scene, uint8_t audio, uint8_t visual, uint8_t graphics)
{
    const uint8_t levels[5] = {od, scene, audio, visual, graphics};
    memcpy(m_levels, levels, 5);
    return AU_MP4OutputSession::setProfiles(od, scene, audio, visual, graphics);
}

OS_Error AU_SDPOutputSession::setDuration(int64_t duration)
{
    m_durationSeconds = double(duration) / 90000.0;
    return AU_MP4OutputSession::setDuration(duration);
}

AU_SDPOutputStream* AU_SDPOutputSession::findStream(AU_OutputStream* stream) const
{
    for (int i = 0; i < m_sdpStreams.size(); ++i) {
        AU_SDPOutputStream* s = static_cast<AU_SDPOutputStream*>(m_sdpStreams.getAt(i));
        if (static_cast<AU_OutputStream*>(s) == stream)
            return s;
    }
    return nullptr;
}

AU_SDPOutputStream* AU_SDPOutputSession::findByEsId(uint32_t esId) const
{
    for (int i = 0; i < m_sdpStreams.size(); ++i) {
        AU_SDPOutputStream* s = static_cast<AU_SDPOutputStream*>(m_sdpStreams.getAt(i));
        if (s->getInnerStream() && s->getEsId() == esId)
            return s;
    }
    return nullptr;
}

void AU_SDPOutputSession::destroySDPStreams()
{
    while (m_sdpStreams.size() > 0) {
        void* element = nullptr;
        m_sdpStreams.removeAt(m_sdpStreams.size() - 1, &element);
        delete static_cast<AU_SDPOutputStream*>(element);
    }
    m_pairs.clear();
}

OS_Error AU_SDPOutputSession::close()
{
    destroySDPStreams();
    return AU_MP4OutputSession::close();
}

void AU_SDPOutputSession::writeOriginAddress(UT_MemoryOutputStream& out)
{
    if (m_hasOrigin) {
        out.writeString(m_origin.c_str());
        return;
    }
    // The local address from which the destination is reached.
    OS_Socket* sock = nullptr;
    uint32_t local = 0;
    bool found = false;
    if (OS_SocketOpenAnyAddress(2, 0, &sock) == OS_ERR_NONE) {
        if (OS_SocketConnectToHost(sock, m_destination.c_str(), uint16_t(m_probePort)) == OS_ERR_NONE &&
            OS_SocketGetLocalAddress(sock, &local) == OS_ERR_NONE)
            found = true;
        OS_SocketClose(sock);
    }
    if (found) {
        char text[16];
        snprintf(text, sizeof text, "%d.%d.%d.%d", int(local >> 24 & 255), int(local >> 16 & 255),
                 int(local >> 8 & 255), int(local & 255));
        out.writeString(text);
    } else {
        out.writeString(m_destination.c_str());
    }
}

OS_Error AU_SDPOutputSession::writeIODLine(UT_MemoryOutputStream& out, std::string& extraLines)
{
    MP4Movie movie = getMovie();
    MP4IODReader reader = nullptr;
    OS_Error status = AU_mp4Error(MP4IODReader_create(movie, &reader));
    if (status)
        return status;
    MP4Handle iod = nullptr;
    MP4Handle au = nullptr;
    status = AU_mp4Error(MP4Handle_new(0, &iod));
    if (!status)
        status = AU_mp4Error(MP4Handle_new(0, &au));
    for (int i = 0; !status && i < m_streams.size(); ++i) {
        AU_MP4OutputStream* s = static_cast<AU_MP4OutputStream*>(m_streams.getAt(i));
        if (!s->getInIOD())
            continue;
        MP4ESInfo* settings = nullptr;
        if ((status = s->getIODSettings(&settings)) != OS_ERR_NONE)
            break;
        if (m_systemsInline) {
            // The stream's first access unit travels inside the descriptor
            // as a data URL.
            MP4Track track = nullptr;
            MP4Media media = nullptr;
            uint32_t objectType = 0, streamType = 0, bufferSize = 0, upstream = 0, maxRate = 0, avgRate = 0;
            status = AU_mp4Error(MP4Movie_getTrackByID(movie, s->getESId(), &track));
            if (!status)
                status = AU_mp4Error(MP4Track_getMedia(track, &media));
            if (!status)
                status = AU_mp4Error(MP4Media_getSampleDescriptionDecoderInfo(
                    media, 1, &objectType, &streamType, &bufferSize, &upstream, &maxRate, &avgRate, nullptr));
            const char* prefix = nullptr;
            const char* attribute = nullptr;
            const char* reference = nullptr;
            if (!status) {
                if (streamType == 1) {
                    prefix = "data:application/mpeg4-od-au;base64,";
                    attribute = "a=x-mpeg4-od-au:";
                    reference = "sdp:x-mpeg4-od-au";
                } else if (streamType == 3) {
                    prefix = "data:application/mpeg4-bifs-au;base64,";
                    attribute = "a=x-mpeg4-bifs-au:";
                    reference = "sdp:x-mpeg4-bifs-au";
                } else {
                    status = OS_ERR_INTERNAL;
                }
            }
            MP4TrackReader trackReader = nullptr;
            if (!status)
                status = AU_mp4Error(MP4TrackReader_create(track, &trackReader));
            // Streams outside the descriptor are named with full ES
            // descriptors in the OD access unit.
            for (int j = 0; !status && j < m_streams.size(); ++j) {
                AU_MP4OutputStream* other = static_cast<AU_MP4OutputStream*>(m_streams.getAt(j));
                if (other->getInIOD())
                    continue;
                MP4ESInfo* otherSettings = nullptr;
                status = other->getIODSettings(&otherSettings);
                if (status == OS_ERR_INTERNAL) {  // no SL preset: the stored descriptor stays
                    status = OS_ERR_NONE;
                    continue;
                }
                if (!status)
                    status = AU_mp4Error(MP4TrackReader_setESInfo(trackReader, otherSettings));
                AU_MP4OutputStream::freeIODSettings(otherSettings);
            }
            uint32_t size = 0, flags = 0;
            uint64_t cts = 0, dts = 0, duration = 0;
            if (!status)
                status = AU_mp4Error(
                    MP4TrackReader_getNextAccessUnit(trackReader, au, &size, &flags, &cts, &dts, &duration));
            if (trackReader)
                MP4TrackReader_dispose(trackReader);
            if (!status) {
                try {
                    std::string url = prefix + base64(reinterpret_cast<const uint8_t*>(*au), size);
                    if (url.size() > kMaxDescriptorURL) {
                        extraLines += attribute;
                        extraLines += '"';
                        extraLines += url;
                        extraLines += "\"\r\n";
                        url = reference;
                    }
                    status = AU_mp4Error(MP4Handle_new(uint32_t(url.size()), &settings->URL));
                    if (!status)
                        memcpy(*settings->URL, url.data(), url.size());
                } catch (const std::bad_alloc&) {
                    status = OS_ERR_OUT_OF_MEMORY;
                }
            }
        }
        if (!status)
            status = AU_mp4Error(MP4IODReader_addES(reader, settings));
        AU_MP4OutputStream::freeIODSettings(settings);
    }
    uint32_t size = 0;
    if (!status)
        status = AU_mp4Error(MP4IODReader_getIOD(reader, iod));
    if (!status)
        status = AU_mp4Error(MP4Handle_getSize(iod, &size));
    if (!status) {
        try {
            const std::string text = base64(reinterpret_cast<const uint8_t*>(*iod), size);
            out.writeString("a=mpeg4-iod:\"data:application/mpeg4-iod;base64,");
            out.writeString(text.c_str());
            out.writeChar('"');
            out.writeNewline();
        } catch (const std::bad_alloc&) {
            status = OS_ERR_OUT_OF_MEMORY;
        }
    }
    if (au)
        MP4Handle_dispose(au);
    if (iod)
        MP4Handle_dispose(iod);
    MP4IODReader_dispose(reader);
    return status;
}

OS_Error AU_SDPOutputSession::writeSessionPart(UT_MemoryOutputStream& out)
{
    out.writeString("v=0");
    out.writeNewline();
    const bool ipv6 = isIPv6(m_destination);
    if (m_hasOrigin || m_hasDestination) {
        out.writeString("o=- ");
        out.writeUInt64(m_sessionId & 0xFFFFFFFFu);
        out.writeChar(' ');
        out.writeInt64(OS_GetCurrentTime());
        out.writeString(ipv6 ? " IN IP6 " : " IN IP4 ");
        writeOriginAddress(out);
        out.writeNewline();
    }
    if (m_hasSessionName) {
        out.writeString("s=");
        out.writeString(m_sessionName.c_str());
        out.writeNewline();
    }
    if (m_hasDestination) {
        out.writeString(ipv6 ? "c=IN IP6 " : "c=IN IP4 ");
        out.writeString(m_destination.c_str());
        if (OS_IsMulticastAddressString(m_destination.c_str())) {
            out.writeChar('/');
            out.writeUInt32(m_ttl);
        }
        out.writeNewline();
    }
    if (!m_rtcpFeedback) {
        out.writeString("b=RR:0");
        out.writeNewline();
    }
    out.writeString("t=0 0");
    out.writeNewline();
    if (m_bufferDelay > 0) {
        out.writeString("a=x-bufferdelay:");
        out.writeDouble(m_bufferDelay);
        out.writeNewline();
    }
    std::string extraLines;
    if (getWriteIOD() && m_iod && getMovie()) {
        const OS_Error status = writeIODLine(out, extraLines);
        if (status)
            return status;
    }
    if (m_isma) {
        uint64_t total = 0;
        for (int i = 0; i < m_sdpStreams.size(); ++i) {
            const AU_DecoderInfo* info = static_cast<AU_SDPOutputStream*>(m_sdpStreams.getAt(i))->getDecoderInfo();
            if (info)
                total += info->avgBitrate;
        }
        uint32_t profile = 0;
        if (AU_getIsmaProfile(m_levels, &profile, total > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(total))) {
            out.writeString("a=ISMA-compliance:");
            out.writeUInt32(profile);
            out.writeString(",1,1");
            out.writeNewline();
        }
    }
    if (m_durationSeconds > 0 && OS_ConfigGetBool8ByName("sdp.rangeNpt", 1)) {
        out.writeString("a=range:npt=0-");
        out.writeDouble(m_durationSeconds);
        out.writeNewline();
    }
    if (getMultiRate()) {
        bool any = false;
        for (const auto& pair : m_pairs) {
            AU_SDPOutputStream* a = findByEsId(pair.first);
            AU_SDPOutputStream* b = findByEsId(pair.second);
            if (!a || !b)
                continue;
            out.writeString(any ? ";" : "a=alt-group:BW:AS:");
            any = true;
            uint64_t bits = uint64_t(a->getOverheadBitRate()) + b->getOverheadBitRate();
            if (a->getDecoderInfo())
                bits += a->getDecoderInfo()->maxBitrate;
            if (b->getDecoderInfo())
                bits += b->getDecoderInfo()->maxBitrate;
            out.writeUInt64(bits / 1000);
            out.writeChar('=');
            out.writeUInt32(a->getTrackId());
            out.writeChar(',');
            out.writeUInt32(b->getTrackId());
        }
        if (any)
            out.writeNewline();
    }
    out.writeString(m_sessionLines.c_str());
    out.writeString(extraLines.c_str());
    return OS_ERR_NONE;
}

OS_Error AU_SDPOutputSession::writeSessionDescription(bool withMediaParts)
{
    if (m_built)
        return OS_ERR_NONE;
    UT_MemoryOutputStream out;
    OS_Error status = writeSessionPart(out);
    for (int i = 0; !status && withMediaParts && i < m_sdpStreams.size(); ++i) {
        AU_SDPOutputStream* s = static_cast<AU_SDPOutputStream*>(m_sdpStreams.getAt(i));
        if (!s->isOpen())
            continue;
        status = s->writeMediaDescription();
        const AU_SDPText text = s->getText();
        if (!status && text.text)
            out.write(text.text, text.length);
    }
    if (!status)
        status = out.getError();
    if (status)
        return status;
    const size_t length = out.getLength();
    char* text = static_cast<char*>(malloc(length ? length : 1));
    if (!text)
        return OS_ERR_OUT_OF_MEMORY;
    memcpy(text, out.getBuffer(), length);
    free(m_text);
    m_text = text;
    m_textLength = uint32_t(length);
    m_built = true;
    return OS_ERR_NONE;
}

AU_SDPFileOutputSession::AU_SDPFileOutputSession(const char* sdpFileName)
    : m_sdpFileName(sdpFileName ? sdpFileName : "")
{
}

AU_SDPFileOutputSession::~AU_SDPFileOutputSession()
{
    close();
}

OS_Error AU_SDPFileOutputSession::open()
{
    if (m_sdpFileName.empty())
        return OS_ERR_OUT_OF_MEMORY;
    return AU_SDPOutputSession::open();
}

OS_Error AU_SDPFileOutputSession::close()
{
    if (m_closed)
        return OS_ERR_NONE;
    m_closed = true;
    OS_Error status = writeSessionDescription(true);
    if (status)
        return status;
    const AU_SDPText text = getText();
    // Receivers read the description while the session runs: it takes its
    // name whole, at once, and a cut one never does.
    FILE* file = m_sdpFileName.empty() ? nullptr : OS_OutputFileOpenStream(m_sdpFileName.c_str());
    if (!file)
        return OS_ERR_IO;
    const bool written = text.length == 0 || fwrite(text.text, 1, text.length, file) == text.length;
    if (OS_OutputFileCloseStream(file, written) != 0 || !written)
        return OS_ERR_IO;
    return AU_SDPOutputSession::close();
}
