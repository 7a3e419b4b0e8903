#include "AU_MP4OutputStream.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <string>

#include "AU_BigEndian.h"
#include "AU_MP4OutputSession.h"
#include "AU_RTPPayload.h"
#include "OS_File.h"
#include "OS_Log.h"
#include "OS_OutputFile.h"
#include "UT_H264ByteStream.h"
#include "UT_MMFOutputStream.h"
#include "UT_String.h"
#include "UT_Vector.h"

// The SL configuration record and its constructor are the MP4 library's own
// (its settings record has a fixed layout for this use).
#include "MP4Descriptors.h"

namespace {

// value × to ÷ from in 128 bits, held to the 64-bit range: a track that an
// edit list placed centuries on ends past what 90 kHz times 90 kHz can
// count in 64 bits. 0 when from is 0.
int64_t rescaleHeld(int64_t value, int64_t to, int64_t from)
{
    if (from == 0)
        return 0;
    const __int128 r = static_cast<__int128>(value) * to / from;
    return r > INT64_MAX ? INT64_MAX : r < INT64_MIN ? INT64_MIN : static_cast<int64_t>(r);
}

uint64_t rescaleHeld(uint64_t value, uint64_t to, uint64_t from)
{
    if (from == 0)
        return 0;
    const unsigned __int128 r = static_cast<unsigned __int128>(value) * to / from;
    return r > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(r);
}

// Extended type of the track's compatibility-version box.
const uint8_t kVersionTagUUID[16] = {0xf7, 0x8c, 0xaa, 0x0c, 0x36, 0xbe, 0x4c, 0xe9,
                                     0x87, 0xd2, 0x03, 0xc2, 0x56, 0xda, 0xbe, 0xb2};

bool trackIdInUse(MP4Movie movie, uint32_t id)
{
    uint32_t count = 0;
    if (MP4Movie_getTrackCount(movie, &count))
        return false;
    for (uint32_t i = 1; i <= count; ++i) {
        MP4Track t = nullptr;
        uint32_t tid = 0;
        if (MP4Movie_getIndTrack(movie, i, &t) == MP4NoErr && MP4Track_getID(t, &tid) == MP4NoErr && tid == id)
            return true;
    }
    return false;
}

}  // namespace

OS_Error AU_addUserDataItem(MP4UserData udta, const uint8_t* bytes, uint32_t size, uint32_t type)
{
    MP4Handle h = nullptr;
    MP4Err err = MP4Handle_new(size, &h);
    if (!err) {
        if (size)
            memcpy(*h, bytes, size);
        uint32_t index = 0;
        err = MP4UserData_add(udta, h, type, &index);
    }
    if (h)
        MP4Handle_dispose(h);
    return AU_mp4Error(err);
}

OS_Error AU_addTrackSelection(MP4Track track, uint32_t streamType, uint32_t switchGroup)
{
    OS_Error status = OS_ERR_NONE;
    uint32_t group = 0;
    if (streamType == 4)
        status = AU_mp4Error(MP4Track_setAlternateGroup(track, 2)), group = 1;
    else if (streamType == 5)
        status = AU_mp4Error(MP4Track_setAlternateGroup(track, 1)), group = switchGroup;
    MP4UserData udta = nullptr;
    if (!status)
        status = AU_mp4Error(MP4Track_getUserData(track, &udta));
    if (!status) {
        uint8_t tsel[12] = {0};
        AU_put32(tsel + 4, group);
        AU_put32(tsel + 8, AU_FourCC("bwas"));
        status = AU_addUserDataItem(udta, tsel, sizeof tsel, AU_FourCC("tsel"));
    }
    return status;
}

uint32_t AU_getSLConfigPreset(const AU_DecoderInfo* info, bool inIOD)
{
    switch (info ? info->streamType : 0) {
    case 1:
    case 3: return inIOD ? 1 : 1000;
    case 4: return 1004;
    case 5: return 1003;
    default: return 0;
    }
}

AU_MP4OutputStream::AU_MP4OutputStream(MP4Movie movie) : m_movie(movie) {}

AU_MP4OutputStream::~AU_MP4OutputStream()
{
    close();
    if (m_side) {
        m_side->close();
        delete m_side;
    }
    if (m_sideFd >= 0)
        ::close(m_sideFd);
    else if (m_sideName)
        OS_FileRemove(m_sideName);
    free(m_sideName);
    free(m_fileName);
    free(m_protection);
    free(m_avcConfig);
}

OS_Error AU_storedUnitBytes(const AU_AccessUnit* unit, bool h264, bool stripADTS, const uint8_t** data,
                            uint32_t* size, uint8_t** converted)
{
    *data = unit->data;
    *size = unit->size;
    *converted = nullptr;
    if (h264) {
        const OS_Error e = UT_H264AnnexBToLengthPrefixed(4, *data, *size, converted, size);
        if (e)
            return e;
        *data = *converted;
    }
    if (stripADTS && !AU_stripADTSHeader(data, size)) {
        free(*converted);
        *converted = nullptr;
        return OS_ERR_INTERNAL;
    }
    return OS_ERR_NONE;
}

OS_Error AU_MP4OutputStream::setProtectionList(const UT_Vector* list)
{
    free(m_protection);
    m_protection = nullptr;
    m_protectionCount = 0;
    if (!list || list->size() == 0)
        return OS_ERR_NONE;
    m_protection = static_cast<uint32_t*>(malloc(sizeof(uint32_t) * list->size()));
    if (!m_protection)
        return OS_ERR_OUT_OF_MEMORY;
    for (int i = 0; i < list->size(); ++i)
        m_protection[i] = uint32_t(reinterpret_cast<uintptr_t>(list->getAt(i)));
    m_protectionCount = list->size();
    return OS_ERR_NONE;
}

OS_Error AU_MP4OutputStream::setFileName(const char* name)
{
    free(m_fileName);
    m_fileName = nullptr;
    if (name && !(m_fileName = strdup(name)))
        return OS_ERR_OUT_OF_MEMORY;
    return OS_ERR_NONE;
}

void AU_MP4OutputStream::setMaxDuration(int64_t duration)
{
    if (m_maxDuration <= 0)
        m_maxDuration = duration;
}

OS_Error AU_MP4OutputStream::describe(const AU_DecoderInfo* info)
{
    const uint32_t oti = m_stripADTS ? 103 : info->objectTypeIndication;
    const uint8_t* dsi = info->decoderSpecificInfo;
    uint32_t dsiSize = info->decoderSpecificInfoLength;
    if (m_h264 && m_avcConfig) {
        dsi = m_avcConfig;
        dsiSize = m_avcConfigSize;
    }
    MP4Handle dsiHandle = nullptr;
    MP4Handle description = nullptr;
    MP4Err err = MP4NoErr;
    if (dsi && dsiSize) {
        const bool raw = oti == 33 || oti == 198 || oti == 199 || oti == 200;
        const uint32_t header = raw ? 0 : 5;
        err = MP4Handle_new(dsiSize + header, &dsiHandle);
        if (!err) {
            uint8_t* p = reinterpret_cast<uint8_t*>(*dsiHandle);
            if (!raw) {
                // DecoderSpecificInfo descriptor with its size always in four bytes.
                p[0] = 0x05;
                p[1] = uint8_t(0x80 | (dsiSize >> 21));
                p[2] = uint8_t(0x80 | ((dsiSize >> 14) & 0x7F));
                p[3] = uint8_t(0x80 | ((dsiSize >> 7) & 0x7F));
                p[4] = uint8_t(dsiSize & 0x7F);
            }
            memcpy(p + header, dsi, dsiSize);
        }
    }
    if (!err)
        err = MP4Handle_new(0, &description);
    if (!err)
        err = MP4Track_newSampleDescription(m_track, description, 1, oti, info->streamType, info->bufferSizeDB,
                                            info->maxBitrate, info->avgBitrate, dsiHandle);
    OS_Error status = AU_mp4Error(err);
    if (!status)
        status = m_writer.start(m_media, m_side, description, info->timeScale,
                                info->streamType != 1 && info->streamType != 3);
    if (dsiHandle)
        MP4Handle_dispose(dsiHandle);
    if (description)
        MP4Handle_dispose(description);
    if (status)
        return status;
    if (info->streamType == 4 && m_width && m_height) {
        err = MP4Track_setDimensions(m_track, m_width, m_height);
        if (!err)
            err = MP4Media_setVideoDimensions(m_media, 1, m_width, m_height);
        if (err)
            return AU_mp4Error(err);
    }
    for (int i = 0; i < m_protectionCount; ++i)
        if ((err = MP4Media_addIPMPDescriptorPointer(m_media, m_protection[i])) != MP4NoErr)
            return AU_mp4Error(err);
    m_streamTimeScale = info->timeScale;
    return OS_ERR_NONE;
}

OS_Error AU_MP4OutputStream::open(const AU_DecoderInfo* info)
{
    if (!info || !m_movie)
        return OS_ERR_NULL_POINTER;
    free(m_avcConfig);
    m_avcConfig = nullptr;
    m_h264 = info->objectTypeIndication == 33 && info->decoderSpecificInfo && info->decoderSpecificInfoLength;
    if (m_h264) {
        const OS_Error e = UT_H264AnnexBToDecoderConfig(4, info->decoderSpecificInfo, info->decoderSpecificInfoLength,
                                                       &m_avcConfig, &m_avcConfigSize);
        if (e)
            return e;
    }
    m_stripADTS = info->objectTypeIndication == 202;
    m_streamType = info->streamType;
    m_slPreset = AU_getSLConfigPreset(info, m_inIOD);
    m_odStream = m_streamType == 1;

    uint32_t handler = 0, kind = 0;
    switch (m_streamType) {
    case 1: handler = AU_FourCC("odsm"); break;
    case 2: handler = AU_FourCC("crsm"); break;
    case 3: handler = AU_FourCC("sdsm"); break;
    case 4: handler = AU_FourCC("vide"), kind = MP4NewTrackIsVisualFlag; break;
    case 5: handler = AU_FourCC("soun"), kind = MP4NewTrackIsAudioFlag; break;
    case 6: handler = AU_FourCC("m7sm"); break;
    case 7: handler = AU_FourCC("ipsm"); break;
    case 8: handler = AU_FourCC("ocsm"); break;
    case 9: handler = AU_FourCC("mjsm"); break;
    default: return OS_ERR_INTERNAL;
    }
    OS_Error status = AU_mp4Error(MP4Movie_getTimeScale(m_movie, &m_movieTimeScale));
    if (status)
        return status;
    if (m_esId == 0) {
        m_esId = m_streamType == 3 ? 2 : m_streamType == 4 ? 201 : m_streamType == 5 ? 101 : 1;
        while (trackIdInUse(m_movie, m_esId))
            ++m_esId;
    }
    MP4Track track = nullptr;
    if ((status = AU_mp4Error(MP4Movie_newTrack(m_movie, kind, m_esId, &track))) != OS_ERR_NONE)
        return status;
    m_track = track;

    MP4Handle reference = nullptr;
    if (m_progressiveDownload && !m_odStream) {
        if (!m_fileName) {
            m_track = nullptr;
            return OS_ERR_OUT_OF_MEMORY;
        }
        // A working file of this run alone (another run may write the same
        // output), removed with the stream; one a killed run leaves says
        // that it is partial.
        // A name near the system's limit keeps its first 200 bytes, as the
        // movie's own temporary does, so that the track's number and the
        // random part fit.
        std::string base = m_fileName;
        const size_t slash = base.find_last_of('/');
        const size_t start = slash == std::string::npos ? 0 : slash + 1;
        if (base.size() - start > 200) {
            size_t end = start + 200;
            while (end > start && (static_cast<unsigned char>(base[end]) & 0xC0) == 0x80)
                --end;
            base.resize(end);
        }
        const std::string prefix = base + "." + std::to_string(int(m_esId));
        free(m_sideName);
        if (m_sideFd >= 0)
            ::close(m_sideFd);
        // Where it is made in $TMPDIR it has no name there, so that a killed
        // run leaves nothing: its descriptor stays open and names it until
        // the movie has read it back.
        m_sideName = OS_OutputFileScratchKept(prefix.c_str(), ".mmf.partial", &m_sideFd);
        if (!m_sideName) {
            m_track = nullptr;
            return errno == ENOMEM ? OS_ERR_OUT_OF_MEMORY : OS_ERR_IO;
        }
        const char* code = m_streamType == 3 ? "BIFU" : m_streamType == 4 ? "MP4V" : m_streamType == 5 ? "MP4A" : "????";
        delete m_side;
        m_side = new (std::nothrow) UT_MMFOutputStream(m_sideName, code, m_versionTag);
        if (!m_side) {
            m_track = nullptr;
            return OS_ERR_OUT_OF_MEMORY;
        }
        m_side->setMode(1);
        if ((status = m_side->open(info)) != OS_ERR_NONE) {
            m_track = nullptr;
            return status;
        }
        char url[1024];
        if (!OS_NormalizeFilenameToURL(m_sideName, url, sizeof url)) {
            m_track = nullptr;
            return OS_ERR_INTERNAL;
        }
        const uint32_t length = uint32_t(strlen(url)) + 1;
        MP4Err err = MP4Handle_new(length, &reference);
        if (err) {
            m_track = nullptr;
            return AU_mp4Error(err);
        }
        memcpy(*reference, url, length);
    }
    MP4Media media = nullptr;
    status = AU_mp4Error(MP4Track_newMedia(m_track, &media, handler, info->timeScale, reference));
    if (reference)
        MP4Handle_dispose(reference);
    if (!status) {
        m_media = media;
        status = describe(info);
    }
    if (!status && m_ocrEsId != 0xFFFFFFFFu) {
        uint32_t index = 0;
        status = AU_mp4Error(MP4Track_addReference(m_track, m_ocrEsId, AU_FourCC("sync"), &index));
    }
    if (!status && m_inIOD)
        status = AU_mp4Error(MP4Track_addToMovieIOD(m_track));
    if (!status && m_multiRate) {
        if (m_streamType == 4 || m_streamType == 5)
            status = AU_addTrackSelection(m_track, m_streamType, m_switchGroup);
        else
            status = OS_ERR_NOT_IMPLEMENTED;
    }
    if (status) {
        m_track = nullptr;
        m_media = nullptr;
        return status;
    }
    m_statistics = AU_StreamStatistics{};
    m_statistics.timeScale = m_streamTimeScale;
    return OS_ERR_NONE;
}

OS_Error AU_MP4OutputStream::writeAU(const AU_AccessUnit* unit)
{
    if (!unit)
        return OS_ERR_NULL_POINTER;
    if (!m_track)
        return OS_ERR_INTERNAL;
    if (m_maxDuration > 0 && static_cast<__int128>(unit->dts) * m_movieTimeScale >=
                                 static_cast<__int128>(m_maxDuration) * m_streamTimeScale)
        return OS_ERR_NONE;
    if (m_statistics.lastDts > 0 && unit->dts <= int64_t(m_statistics.lastDts))
        return OS_ERR_INTERNAL;
    if (unit->cts < unit->dts)
        return OS_ERR_INTERNAL;
    if (!m_first && (unit->flags & 3) == 3)
        return OS_ERR_NONE;

    const uint8_t* data = nullptr;
    uint32_t size = 0;
    uint8_t* converted = nullptr;
    if (const OS_Error e = AU_storedUnitBytes(unit, m_h264, m_stripADTS, &data, &size, &converted))
        return e;
    OS_Error status = m_writer.flushIfDue(unit->dts);
    uint32_t written = size;
    if (!status) {
        if (m_odStream) {
            for (int i = 0; m_streams && i < m_streams->size() && !status; ++i) {
                auto* other = static_cast<AU_MP4OutputStream*>(m_streams->getAt(i));
                if (other != this && !other->m_inIOD && other->m_esId != m_esId) {
                    uint32_t index = 0;
                    status = AU_mp4Error(MP4Track_addReference(m_track, other->m_esId, AU_FourCC("mpod"), &index));
                }
            }
            if (!status)
                status = rewriteODAccessUnit(m_writer.getDataHandle(), data, size, &written);
        } else {
            status = m_writer.appendData(data, size);
        }
    }
    free(converted);
    if (!status)
        status = m_writer.addSample(unit->cts, unit->dts, (unit->flags & AU_FLAG_SYNC) != 0);
    if (status)
        return status;
    if (m_first)
        m_firstDts = unit->dts;
    m_first = false;
    m_statistics.accessUnits += 1;
    m_statistics.payloadBytes += written;
    m_statistics.lastDts = uint64_t(unit->dts);
    return OS_ERR_NONE;
}

OS_Error AU_MP4OutputStream::setStreamInfo(const AU_DecoderInfo* info)
{
    if (!info)
        return OS_ERR_NULL_POINTER;
    if (!m_track)
        return OS_ERR_INTERNAL;
    OS_Error status = OS_ERR_NONE;
    if (m_side && (status = m_side->setStreamInfo(info)) != OS_ERR_NONE)
        return status;
    const int64_t end = rescaleHeld(m_maxDuration, int64_t(m_streamTimeScale), int64_t(m_movieTimeScale));
    if ((status = m_writer.finish(end)) != OS_ERR_NONE)
        return status;
    if (m_h264 && info->decoderSpecificInfo && info->decoderSpecificInfoLength) {
        uint8_t* config = nullptr;
        uint32_t configSize = 0;
        status = UT_H264AnnexBToDecoderConfig(4, info->decoderSpecificInfo, info->decoderSpecificInfoLength, &config,
                                             &configSize);
        if (status)
            return status;
        free(m_avcConfig);
        m_avcConfig = config;
        m_avcConfigSize = configSize;
    }
    if ((status = describe(info)) != OS_ERR_NONE)
        return status;
    m_statistics = AU_StreamStatistics{};
    m_statistics.timeScale = m_streamTimeScale;
    return OS_ERR_NONE;
}

OS_Error AU_MP4OutputStream::getStatistics(AU_StreamStatistics* statistics)
{
    if (!statistics)
        return OS_ERR_NULL_POINTER;
    *statistics = m_statistics;
    return OS_ERR_NONE;
}

OS_Error AU_MP4OutputStream::setPresentation(int64_t skip, int64_t duration)
{
    if (skip < 0 || duration < 0 || skip > INT32_MAX)
        return OS_ERR_BAD_PARAMETER;
    m_presentationSkip = skip;
    m_presentationDuration = duration;
    return OS_ERR_NONE;
}

OS_Error AU_MP4OutputStream::setEnd(int64_t end)
{
    if (end < 0)
        return OS_ERR_BAD_PARAMETER;
    m_streamEnd = end;
    return OS_ERR_NONE;
}

OS_Error AU_MP4OutputStream::close()
{
    if (!m_track)
        return OS_ERR_NONE;
    int64_t end = rescaleHeld(m_maxDuration, int64_t(m_streamTimeScale), int64_t(m_movieTimeScale));
    // A stream that ended before the session's longest ends there: its last
    // sample keeps its own length instead of spanning the rest of the movie.
    if (m_streamEnd > 0)
        end = end > 0 ? std::min(end, m_streamEnd) : m_streamEnd;
    // The media must reach the end of the edit: the last sample lasts at
    // least that long.
    if (m_presentationSkip >= 0)
        end = std::max(end, m_presentationSkip + m_presentationDuration);
    OS_Error status = m_writer.finish(end);
    uint64_t duration = 0;
    uint32_t mediaScale = 0;
    if (!status)
        status = AU_mp4Error(MP4Media_getDuration(m_media, &duration));
    if (!status)
        status = AU_mp4Error(MP4Media_getTimeScale(m_media, &mediaScale));
    if (!status && mediaScale == 0)
        status = OS_ERR_INTERNAL;
    if (!status) {
        const uint64_t S = m_movieTimeScale;
        const int32_t start = int32_t(rescaleHeld(uint64_t(m_firstDts), S, mediaScale));
        uint64_t segment = rescaleHeld(duration, S, uint64_t(mediaScale));
        uint32_t mediaTime = 0;
        if (m_presentationSkip >= 0) {
            // The coder's priming is skipped and its padding left out (all
            // the rest plays while the input's length is not known).
            mediaTime = uint32_t(m_presentationSkip);
            const uint64_t played = m_presentationDuration > 0 ? uint64_t(m_presentationDuration)
                                    : duration > uint64_t(m_presentationSkip) ? duration - uint64_t(m_presentationSkip)
                                                                              : 0;
            segment = rescaleHeld(played, S, uint64_t(mediaScale));
        }
        if (segment == 0)
            segment = S;
        status = AU_mp4Error(MP4Track_addEdit(m_track, start, mediaTime, segment, 1));
    }
    if (!status)
        status = AU_mp4Error(MP4Track_setEnabled(m_track, 1));
    if (!status && m_versionTag) {
        MP4UserData udta = nullptr;
        status = AU_mp4Error(MP4Track_getUserData(m_track, &udta));
        if (!status) {
            uint8_t item[20];
            memcpy(item, kVersionTagUUID, 16);
            AU_put32(item + 16, m_versionTag);
            status = AU_addUserDataItem(udta, item, sizeof item, AU_FourCC("uuid"));
        }
    }
    if (m_side) {
        const OS_Error closed = m_side->close();
        if (!status)
            status = closed;
    }
    m_track = nullptr;
    m_media = nullptr;
    return status;
}

// ---- Object descriptor stream rewriting -------------------------------------------

namespace {

// Expandable size (ISO/IEC 14496-1), at most five bytes.
bool readDescriptorHeader(const uint8_t* p, uint32_t avail, uint32_t* tag, uint32_t* size, uint32_t* headerLength)
{
    if (avail < 2)
        return false;
    *tag = p[0];
    uint32_t n = 0, i = 1;
    for (;; ++i) {
        if (i > 5 || i >= avail)
            return false;
        n = (n << 7) | (p[i] & 0x7F);
        if (!(p[i] & 0x80))
            break;
    }
    *size = n;
    *headerLength = i + 1;
    return true;
}

uint32_t sizeFieldLength(uint32_t size)
{
    uint32_t n = 1;
    while (n < 4 && (size >> (7 * n)))
        ++n;
    return n;
}

// Bounded output: every write is checked before it happens.
struct ODWriter {
    uint8_t* base;
    uint32_t length;
    uint32_t capacity;
    bool overrun = false;

    bool room(uint32_t n)
    {
        if (capacity - length < n) {
            overrun = true;
            return false;
        }
        return true;
    }
    void bytes(const uint8_t* p, uint32_t n)
    {
        if (room(n)) {
            memmove(base + length, p, n);
            length += n;
        }
    }
    void byte(uint8_t b) { bytes(&b, 1); }
    // Puts tag and size in front of the body written since bodyStart.
    void header(uint32_t bodyStart, uint32_t tag)
    {
        const uint32_t body = length - bodyStart;
        const uint32_t n = sizeFieldLength(body);
        if (!room(1 + n))
            return;
        memmove(base + bodyStart + 1 + n, base + bodyStart, body);
        base[bodyStart] = uint8_t(tag);
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t shift = 7 * (n - 1 - i);
            base[bodyStart + 1 + i] = uint8_t(((body >> shift) & 0x7F) | (i + 1 < n ? 0x80 : 0));
        }
        length += 1 + n;
    }
};

}  // namespace

uint32_t AU_MP4OutputStream::addODReference(uint32_t esId)
{
    uint32_t index = 0;
    if (MP4Track_addReference(m_track, esId, AU_FourCC("mpod"), &index) != MP4NoErr)
        return 0;
    return index;
}

OS_Error AU_MP4OutputStream::rewriteODAccessUnit(MP4Handle out, const uint8_t* bytes, uint32_t size,
                                                 uint32_t* written)
{
    uint32_t oldSize = 0;
    MP4Err err = MP4Handle_getSize(out, &oldSize);
    const uint32_t maxLength = 2 * size + 64;
    if (!err)
        err = MP4Handle_setSize(out, oldSize + maxLength);
    if (err)
        return AU_mp4Error(err);
    ODWriter w{reinterpret_cast<uint8_t*>(*out) + oldSize, 0, maxLength};

    // A descriptor list: ES descriptors become ES_ID_Refs, ODs are rewritten.
    auto rewriteList = [&](auto& self, const uint8_t* p, uint32_t n) -> OS_Error {
        uint32_t pos = 0;
        while (pos < n) {
            uint32_t tag = 0, dsize = 0, hl = 0;
            if (!readDescriptorHeader(p + pos, n - pos, &tag, &dsize, &hl) || dsize > n - pos - hl)
                return OS_ERR_INTERNAL;
            const uint8_t* body = p + pos + hl;
            if (tag == 0x01 || tag == 0x02) {
                if (dsize < 2)
                    return OS_ERR_INTERNAL;
                const uint32_t start = w.length;
                w.bytes(body, 2);
                if (body[1] & 0x20) {
                    w.bytes(body + 2, dsize - 2);
                } else {
                    uint32_t used = 2;
                    if (tag == 0x02) {
                        if (dsize < 7)
                            return OS_ERR_INTERNAL;
                        w.bytes(body + 2, 5);
                        used = 7;
                    }
                    const OS_Error e = self(self, body + used, dsize - used);
                    if (e)
                        return e;
                }
                w.header(start, tag == 0x01 ? 0x11 : 0x10);
            } else if (tag == 0x03) {
                if (dsize < 2)
                    return OS_ERR_INTERNAL;
                const uint32_t index = addODReference(uint32_t(body[0]) << 8 | body[1]);
                if (index == 0)
                    return OS_ERR_INTERNAL;
                const uint8_t ref[4] = {0x0F, 0x02, uint8_t(index >> 8), uint8_t(index)};
                w.bytes(ref, 4);
            } else {
                w.bytes(p + pos, hl + dsize);
            }
            if (w.overrun)
                return OS_ERR_INTERNAL;
            pos += hl + dsize;
        }
        return OS_ERR_NONE;
    };

    OS_Error status = OS_ERR_NONE;
    uint32_t pos = 0;
    while (pos < size && !status) {
        uint32_t tag = 0, csize = 0, hl = 0;
        if (!readDescriptorHeader(bytes + pos, size - pos, &tag, &csize, &hl) || csize > size - pos - hl) {
            status = OS_ERR_INTERNAL;
            break;
        }
        const uint8_t* body = bytes + pos + hl;
        // ES_DescriptorUpdate carries its ES descriptors after a 10-bit id, off
        // byte alignment; nothing here writes it, so it is copied like any
        // other command.
        if (tag == 0x01) {
            const uint32_t start = w.length;
            status = rewriteList(rewriteList, body, csize);
            w.header(start, 0x01);
        } else {
            w.bytes(bytes + pos, hl + csize);
        }
        if (!status && w.overrun)
            status = OS_ERR_INTERNAL;
        pos += hl + csize;
    }
    MP4Handle_setSize(out, oldSize + (status ? 0 : w.length));
    if (status)
        return status;
    if (written)
        *written = w.length;
    return OS_ERR_NONE;
}

OS_Error AU_MP4OutputStream::getIODSettings(MP4ESInfo** settings)
{
    if (!settings)
        return OS_ERR_NULL_POINTER;
    *settings = nullptr;
    if (m_slPreset == 0)
        return OS_ERR_INTERNAL;
    SLSettingsRecord sl{};
    switch (m_slPreset) {
    case 1000:
        sl.useAccessUnitStartFlag = 1, sl.useRandomAccessPointFlag = 1, sl.timestampLength = 28;
        break;
    case 1001:
        sl.useRandomAccessPointFlag = 1, sl.timestampLength = 32, sl.AUSeqNumLength = 6;
        break;
    case 1003:
    case 1004:
        sl.useAccessUnitEndFlag = 1, sl.timestampLength = 32;
        break;
    default: sl.predefined = m_slPreset; break;
    }
    if (m_slPreset == 1000 || m_slPreset == 1001 || m_slPreset == 1003 || m_slPreset == 1004) {
        sl.useTimestampsFlag = 1;
        sl.timestampResolution = 1000;
        sl.OCRResolution = 1000;
        sl.timeScale = 1000;
    }
    MP4ESInfo* record = static_cast<MP4ESInfo*>(calloc(1, sizeof(MP4ESInfo)));
    if (!record)
        return OS_ERR_OUT_OF_MEMORY;
    const MP4Err err = MP4SLConfig_new(&sl, &record->slConfig);
    if (err) {
        free(record);
        return AU_mp4Error(err);
    }
    record->maxBitrate = -1;
    record->bufferSize = -1;
    record->OCRESID = int32_t(m_ocrEsId);
    record->URL = nullptr;
    record->ESID = m_esId;
    *settings = record;
    return OS_ERR_NONE;
}

void AU_MP4OutputStream::freeIODSettings(MP4ESInfo* settings)
{
    if (!settings)
        return;
    if (settings->URL)
        MP4Handle_dispose(settings->URL);
    if (settings->slConfig)
        settings->slConfig->destroy(settings->slConfig);
    free(settings);
}
