#include "AU_MP4HintedOutputStream.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "AU_BigEndian.h"
#include "AU_MP4OutputSession.h"
#include "AU_MP4OutputStream.h"
#include "AU_OutputSession.h"
#include "AU_SDPOutputStream.h"
#include "OS_Log.h"
#include "UT_H264ByteStream.h"
#include "UT_Vector.h"

namespace {

const char* const kCategory = "MP4 Hinted Output";

void append32(std::vector<uint8_t>& out, uint32_t v)
{
    uint8_t b[4];
    AU_put32(b, v);
    out.insert(out.end(), b, b + 4);
}

void append64(std::vector<uint8_t>& out, uint64_t v)
{
    uint8_t b[8];
    AU_put64(b, v);
    out.insert(out.end(), b, b + 8);
}

// One 'hinf' child: size, type, value.
void appendBox32(std::vector<uint8_t>& out, uint32_t type, uint32_t value)
{
    append32(out, 12), append32(out, type), append32(out, value);
}

void appendBox64(std::vector<uint8_t>& out, uint32_t type, uint64_t value)
{
    append32(out, 16), append32(out, type), append64(out, value);
}

int64_t ceilDiv(int64_t a, int64_t b)
{
    return b > 0 ? (a + b - 1) / b : 0;
}

}  // namespace

OS_Error AU_writeRtpHintSampleEntry(uint32_t maxPacketSize, uint32_t timeScale, MP4Handle* outEntry)
{
    MP4Handle h = nullptr;
    MP4Err err = MP4Handle_new(36, &h);
    if (err)
        return AU_mp4Error(err);
    uint8_t* p = reinterpret_cast<uint8_t*>(*h);
    memset(p, 0, 36);
    AU_put32(p, 36);
    AU_put32(p + 4, AU_FourCC("rtp "));
    AU_put16(p + 14, 1);  // data reference index
    AU_put16(p + 16, 1);  // hint track version
    AU_put16(p + 18, 1);  // highest compatible version
    AU_put32(p + 20, maxPacketSize);
    AU_put32(p + 24, 12);
    AU_put32(p + 28, AU_FourCC("tims"));
    AU_put32(p + 32, timeScale);
    *outEntry = h;
    return OS_ERR_NONE;
}

OS_Error AU_appendToHandle(MP4Handle handle, const void* bytes, uint32_t size)
{
    uint32_t old = 0;
    MP4Err err = MP4Handle_getSize(handle, &old);
    if (!err)
        err = MP4Handle_setSize(handle, old + size);
    if (err)
        return AU_mp4Error(err);
    if (size)
        memcpy(*handle + old, bytes, size);
    return OS_ERR_NONE;
}

AU_MP4HintedOutputStream::AU_MP4HintedOutputStream(MP4Movie movie, uint32_t mtu, uint32_t samplingRate,
                                                   uint32_t frameSize, bool smooth, const UT_Vector* streams)
    : m_movie(movie), m_mtu(mtu), m_samplingRate(samplingRate), m_frameSize(frameSize), m_smooth(smooth),
      m_streams(streams)
{
}

AU_MP4HintedOutputStream::~AU_MP4HintedOutputStream()
{
    close();
}

void AU_MP4HintedOutputStream::forgetTrack()
{
    m_track = nullptr;
    m_media = nullptr;
}

OS_Error AU_MP4HintedOutputStream::open(const AU_DecoderInfo* info)
{
    if (!info || !m_sdp || !m_movie)
        return OS_ERR_NULL_POINTER;
    OS_Error status = m_sdp->open(info);
    if (status)
        return status;
    m_opened = true;
    m_format = m_sdp->getPayloadFormat();
    m_payloadType = m_sdp->getPayloadType();
    m_trackId = m_sdp->getTrackId();
    m_compatibilityMode = m_sdp->getCompatibilityMode();
    m_timeScale = info->timeScale;
    m_streamType = info->streamType;
    m_objectType = info->objectTypeIndication;
    if (m_format == AU_PAYLOAD_H263_2000 && m_timeScale != 90000)
        OS_LogWarning(kCategory, __FILE__, __LINE__, "H263 payload format requires timescale 90000 but it is %d",
                      int(m_timeScale));
    m_selfContained = m_streamType == 1;
    m_resyncSplit = m_streamType == 4 && m_objectType == 32 &&
                    AU_findMpeg4VOLHeader(info->decoderSpecificInfo, info->decoderSpecificInfoLength) == 0;
    m_h264 = m_objectType == 33;
    m_stripADTS = m_objectType == 202;

    MP4Track track = nullptr;
    MP4Media media = nullptr;
    MP4Handle entry = nullptr;
    status = AU_mp4Error(MP4Movie_newTrack(m_movie, 0, m_trackId, &track));
    if (!status)
        status = AU_mp4Error(MP4Track_newMedia(track, &media, AU_FourCC("hint"), m_timeScale, nullptr));
    if (!status)
        status = AU_writeRtpHintSampleEntry(m_mtu, m_timeScale, &entry);
    if (!status)
        status = m_writer.start(media, nullptr, entry, m_timeScale, m_streamType != 1 && m_streamType != 3);
    if (entry)
        MP4Handle_dispose(entry);
    if (status) {
        forgetTrack();
        return status;
    }
    m_track = track;
    m_media = media;

    try {
        m_dsi.assign(info->decoderSpecificInfo, info->decoderSpecificInfo + (info->decoderSpecificInfo
                                                                                  ? info->decoderSpecificInfoLength
                                                                                  : 0));
    } catch (const std::bad_alloc&) {
        forgetTrack();
        return OS_ERR_OUT_OF_MEMORY;
    }
    m_dsiSent = false;

    const bool aggregating = m_format == AU_PAYLOAD_LATM || m_format == AU_PAYLOAD_AMR ||
                             m_format == AU_PAYLOAD_QCELP || m_format == AU_PAYLOAD_CELP_VBR;
    m_maxAUs = aggregating ? std::max<uint32_t>(1, AU_getMaxAUsPerPacket(m_format, m_objectType, m_mtu,
                                                                         m_samplingRate, m_frameSize,
                                                                         info->maxBitrate))
                           : 1;
    m_auInfoMode = m_maxAUs > 1 && AU_is3gppRel6Mode(m_compatibilityMode);

    m_rate = AU_getTransmissionRate(info, m_timeScale, &m_window);
    if (info->avgBitrate == 0)
        OS_LogWarning(kCategory, __FILE__, __LINE__, "Average bit rate is zero, setting transmission rate to %d bits/s",
                      int(m_rate));
    m_next = -m_window;

    if (m_multiRate) {
        status = AU_addTrackSelection(m_track, m_streamType, m_switchGroup);
        if (status) {
            m_writer.finish(0);
            forgetTrack();
            return status;
        }
    }
    m_statistics = AU_StreamStatistics{};
    m_statistics.timeScale = m_timeScale;
    return OS_ERR_NONE;
}

OS_Error AU_MP4HintedOutputStream::makeUnit(const AU_AccessUnit* unit, uint32_t sampleNumber, Unit* out)
{
    out->cts = unit->cts;
    out->dts = unit->dts;
    out->flags = unit->flags;
    out->sampleNumber = sampleNumber;
    // The hint describes the bytes as the media track stores them.
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    uint8_t* converted = nullptr;
    if (const OS_Error e = AU_storedUnitBytes(unit, m_h264, m_stripADTS, &data, &size, &converted))
        return e;
    try {
        out->data.assign(data, data + size);
    } catch (const std::bad_alloc&) {
        free(converted);
        return OS_ERR_OUT_OF_MEMORY;
    }
    free(converted);
    return OS_ERR_NONE;
}

OS_Error AU_MP4HintedOutputStream::writeAU(const AU_AccessUnit* unit)
{
    if (!unit)
        return OS_ERR_NULL_POINTER;
    if (!m_sdp || !m_opened)
        return OS_ERR_INTERNAL;
    // A random-access unit that is still fragmented after the first media
    // sample is sent but not stored: its hint sample carries it.
    const bool hintOnly = (unit->flags & 3) == 3 && m_mediaSamples > 0;
    uint32_t sampleNumber = 0;
    if (!hintOnly) {
        AU_StreamStatistics before{}, after{};
        m_sdp->getStatistics(&before);
        const OS_Error status = m_sdp->writeAU(unit);
        if (status)
            return status;
        m_sdp->getStatistics(&after);
        // The track writer drops units past the maximum duration: the hint
        // track must not point at samples that do not exist.
        if (after.accessUnits == before.accessUnits)
            return OS_ERR_NONE;
        sampleNumber = ++m_mediaSamples;
    }
    if (!m_track)
        return OS_ERR_NONE;
    if (hintOnly && m_selfContained)
        return OS_ERR_NONE;
    Unit copy;
    OS_Error status = makeUnit(unit, sampleNumber, &copy);
    if (status)
        return status;
    if (m_smooth) {
        m_pendingBytes += copy.data.size();
        try {
            m_pending.push_back(std::move(copy));
        } catch (const std::bad_alloc&) {
            return OS_ERR_OUT_OF_MEMORY;
        }
        return flushPending(false);
    }
    const int64_t dts = copy.dts;
    return writeBatchedAU(std::move(copy), dts, m_rate);
}

OS_Error AU_MP4HintedOutputStream::flushPending(bool final)
{
    const int64_t ts800 = int64_t(m_timeScale) * 800;
    while (!m_pending.empty()) {
        const int64_t t0 = m_pending.front().dts * 100;
        const int64_t tl = m_pending.back().dts * 100;
        if (!final && t0 + m_window > tl)
            break;
        const int64_t c = ceilDiv(int64_t(m_pendingBytes) * ts800, m_rate);
        m_next = std::max({m_next, t0 - c, t0 - m_window});
        if (m_next >= t0)
            m_next = t0 - 1;
        // The rate that completes every pending unit before its decoding time.
        int64_t r = m_rate;
        int64_t sum = 0;
        for (const Unit& u : m_pending) {
            sum += int64_t(u.data.size());
            const int64_t span = u.dts * 100 - m_next;
            if (span > 0)
                r = std::max(r, sum * ts800 / span);
        }
        Unit first = std::move(m_pending.front());
        m_pending.pop_front();
        m_pendingBytes -= first.data.size();
        const int64_t size = int64_t(first.data.size());
        const uint32_t rate = uint32_t(std::min<int64_t>(r, 0xFFFFFFFF));
        const OS_Error status = writeBatchedAU(std::move(first), m_next / 100, rate);
        m_next += size * ts800 / r;
        if (status)
            return status;
    }
    return OS_ERR_NONE;
}

OS_Error AU_MP4HintedOutputStream::writeBatchedAU(Unit&& unit, int64_t start, uint32_t rate)
{
    try {
        if (m_maxAUs <= 1) {
            std::vector<Unit> one;
            one.push_back(std::move(unit));
            return writeHintSamples(one, start, rate);
        }
        if (m_batch.empty())
            m_batchStart = start, m_batchRate = rate;
        m_batch.push_back(std::move(unit));
    } catch (const std::bad_alloc&) {
        return OS_ERR_OUT_OF_MEMORY;
    }
    if (m_batch.size() >= m_maxAUs)
        return flushBatch();
    return OS_ERR_NONE;
}

OS_Error AU_MP4HintedOutputStream::flushBatch()
{
    if (m_batch.empty())
        return OS_ERR_NONE;
    const OS_Error status = writeHintSamples(m_batch, m_batchStart, m_batchRate);
    m_batch.clear();
    return status;
}

OS_Error AU_MP4HintedOutputStream::readSystemsAU(Unit* unit)
{
    // The stored OD access unit names the other streams by ES_ID_Refs; a
    // server sends it with their full ES descriptors, as a track reader
    // rebuilds them.
    AU_SDPOutputStream* sdp = m_sdp;
    AU_MP4OutputStream* inner = sdp ? sdp->getInnerStream() : nullptr;
    if (!inner || !inner->getTrack())
        return OS_ERR_INTERNAL;
    MP4TrackReader reader = nullptr;
    MP4Err err = MP4TrackReader_create(inner->getTrack(), &reader);
    for (int i = 0; !err && m_streams && i < m_streams->size(); ++i) {
        auto* s = static_cast<AU_MP4OutputStream*>(m_streams->getAt(i));
        if (s->getInIOD())
            continue;
        MP4ESInfo es{nullptr, -1, -1, -1, nullptr, s->getESId()};
        err = MP4TrackReader_setESInfo(reader, &es);
    }
    MP4Handle data = nullptr;
    if (!err)
        err = MP4Handle_new(0, &data);
    uint32_t size = 0;
    for (uint32_t n = 0; !err && n < unit->sampleNumber; ++n) {
        uint32_t flags = 0;
        uint64_t cts = 0, dts = 0, duration = 0;
        err = MP4TrackReader_getNextAccessUnit(reader, data, &size, &flags, &cts, &dts, &duration);
    }
    OS_Error status = AU_mp4Error(err);
    if (!status) {
        try {
            unit->data.assign(reinterpret_cast<uint8_t*>(*data), reinterpret_cast<uint8_t*>(*data) + size);
        } catch (const std::bad_alloc&) {
            status = OS_ERR_OUT_OF_MEMORY;
        }
    }
    if (data)
        MP4Handle_dispose(data);
    if (reader)
        MP4TrackReader_dispose(reader);
    return status;
}

void AU_MP4HintedOutputStream::addImmediate(Packet& packet, const uint8_t* bytes, uint32_t length)
{
    // A constructor holds at most 14 bytes: longer data takes several.
    while (length > 0) {
        Constructor c{};
        c.immediate = true;
        c.length = std::min<uint32_t>(length, 14);
        memcpy(c.bytes, bytes, c.length);
        packet.constructors.push_back(c);
        packet.payload += c.length;
        packet.immediate += c.length;
        bytes += c.length;
        length -= c.length;
    }
}

void AU_MP4HintedOutputStream::addSampleReference(Packet& packet, const Unit& unit, uint32_t offset,
                                                  uint32_t length, int64_t firstDts)
{
    if (length == 0)
        return;
    Constructor c{};
    c.immediate = false;
    c.length = length;
    c.offset = offset;
    c.sampleNumber = unit.sampleNumber;
    c.trackIndex = unit.sampleNumber ? 0 : 0xFF;
    packet.constructors.push_back(c);
    packet.payload += length;
    if (m_auInfoMode)
        packet.auInfo.push_back(AUInfo{length, m_auInfoSequence, uint32_t(unit.dts - firstDts)});
}

void AU_MP4HintedOutputStream::packetiseSingle(const Unit& unit, std::vector<Packet>& packets, int64_t firstDts)
{
    const uint8_t* data = unit.data.data();
    const uint32_t size = uint32_t(unit.data.size());
    const bool bFrame = m_format == AU_PAYLOAD_MP4V_ES && AU_isMpeg4BVop(data, size);
    const int32_t ctsOffset = int32_t(uint32_t(unit.cts - unit.dts));
    bool firstOfAU = true;
    auto newPacket = [&]() -> Packet& {
        packets.push_back(Packet{});
        Packet& p = packets.back();
        p.bFrame = bFrame;
        p.ctsOffset = ctsOffset;
        return p;
    };
    // Payload header of a packet carrying [pos, pos + n) of the stored unit.
    auto header = [&](Packet& p, uint32_t pos) {
        uint8_t h[16];
        const uint32_t n = AU_putPayloadHeader(m_format, h, size, firstOfAU, unit.flags, unit.cts, unit.dts,
                                               m_completeAUs, m_streamBytes + pos);
        addImmediate(p, h, n);
    };
    uint32_t offset = m_format == AU_PAYLOAD_H263_2000 ? std::min<uint32_t>(2, size) : 0;
    if (m_format == AU_PAYLOAD_H264) {
        // Length-prefixed NAL units, cut as the live stream cuts the same
        // units with 4-byte start codes: a unit (prefix included) that fits
        // goes whole without its prefix, a longer one in even FU-A pieces,
        // the first of which drops the prefix and the NAL header byte.
        const uint32_t budget = m_mtu > 14 + 5 ? m_mtu - 14 : 5;
        while (offset + 4 <= size) {
            const uint32_t nalLength = uint32_t(data[offset]) << 24 | uint32_t(data[offset + 1]) << 16 |
                                       uint32_t(data[offset + 2]) << 8 | data[offset + 3];
            const uint32_t unitStart = offset;
            const uint32_t unitEnd = offset + 4 + std::min(nalLength, size - offset - 4);
            offset = unitEnd;
            if (unitEnd == unitStart + 4)
                continue;
            if (unitEnd - unitStart <= budget) {
                Packet& p = newPacket();
                addSampleReference(p, unit, unitStart + 4, unitEnd - unitStart - 4, firstDts);
                continue;
            }
            const uint8_t nal = data[unitStart + 4];
            uint32_t pos = unitStart;
            uint32_t remaining = unitEnd - unitStart;
            while (remaining > 0) {
                const uint32_t pieces = (remaining + budget - 1) / budget;
                const uint32_t length = remaining / pieces;
                const bool begins = pos == unitStart;
                Packet& p = newPacket();
                uint8_t fu[2];
                AU_putFUAHeader(fu, nal, begins, pos + length == unitEnd);
                addImmediate(p, fu, 2);
                const uint32_t skip = begins ? std::min<uint32_t>(5, length) : 0;
                addSampleReference(p, unit, pos + skip, length - skip, firstDts);
                pos += length;
                remaining -= length;
            }
        }
        return;
    }
    if (offset >= size) {
        // An empty unit still gets its payload header (systems streams).
        if (m_format == AU_PAYLOAD_SYSTEMS) {
            Packet& p = newPacket();
            header(p, 0);
        }
        return;
    }
    while (offset < size) {
        const uint32_t unitEnd = m_resyncSplit ? offset + AU_findNextH263StartCode(data + offset, size - offset)
                                               : size;
        uint32_t remaining = unitEnd - offset;
        while (remaining > 0) {
            Packet& p = newPacket();
            if (m_format == AU_PAYLOAD_MP4V_ES && !m_dsiSent) {
                // The track's very first packet repeats the configuration.
                addImmediate(p, m_dsi.data(), uint32_t(m_dsi.size()));
                m_dsiSent = true;
            }
            header(p, offset);
            firstOfAU = false;
            const uint32_t h = p.immediate;
            const uint32_t budget = m_mtu > h + 12 + 1 ? m_mtu - h - 12 : 1;
            const uint32_t pieces = (remaining + budget - 1) / budget;
            const uint32_t length = remaining / pieces;
            addSampleReference(p, unit, offset, length, firstDts);
            offset += length;
            remaining -= length;
        }
    }
}

bool AU_MP4HintedOutputStream::packetiseAggregate(const std::vector<Unit>& units, std::vector<Packet>& packets)
{
    const uint32_t n = uint32_t(units.size());
    packets.push_back(Packet{});
    Packet& p = packets.back();
    p.ctsOffset = int32_t(uint32_t(units[0].cts - units[0].dts));
    const int64_t firstDts = units[0].dts;
    std::vector<uint8_t> h;
    switch (m_format) {
    case AU_PAYLOAD_AMR:
        // CMR 15, then a ToC entry per frame (F on all but the last); the
        // frames follow without their own header byte.
        h.push_back(0xF0);
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t toc = units[i].data.empty() ? 0 : units[i].data[0];
            h.push_back(uint8_t(i + 1 < n ? (toc | 0x80) : (toc & 0x7F)));
        }
        break;
    case AU_PAYLOAD_QCELP: h.push_back(0x00); break;
    case AU_PAYLOAD_CELP_VBR:
        for (const Unit& u : units) {
            if (u.data.size() >= 64) {
                // The 6-bit AU-size field cannot describe it: the batch stays
                // in the media track but gets no hint sample.
                OS_LogError(kCategory, __FILE__, __LINE__,
                            "CELP access unit of %u bytes cannot be hinted (at most 63)", unsigned(u.data.size()));
                packets.clear();
                return false;
            }
        }
        h.push_back(uint8_t((8 * n) >> 8));
        h.push_back(uint8_t(8 * n));
        for (const Unit& u : units)
            h.push_back(uint8_t((u.data.size() & 0x3F) << 2));
        break;
    default: break;
    }
    addImmediate(p, h.data(), uint32_t(h.size()));
    for (const Unit& u : units) {
        const uint32_t skip = m_format == AU_PAYLOAD_AMR ? std::min<uint32_t>(1, uint32_t(u.data.size())) : 0;
        addSampleReference(p, u, skip, uint32_t(u.data.size()) - skip, firstDts);
        ++m_auInfoSequence;
    }
    return true;
}

void AU_MP4HintedOutputStream::packetiseLatm(const std::vector<Unit>& units, std::vector<Packet>& packets)
{
    const int64_t firstDts = units[0].dts;
    const uint32_t capacity = m_mtu > 12 ? m_mtu - 12 : 1;
    Packet* p = nullptr;
    auto open = [&]() {
        packets.push_back(Packet{});
        p = &packets.back();
        p->ctsOffset = int32_t(uint32_t(units[0].cts - units[0].dts));
    };
    for (const Unit& u : units) {
        const uint32_t size = uint32_t(u.data.size());
        uint8_t pli[0x10000 / 255 + 2];
        const uint32_t pliLength = size / 255 + 1 <= sizeof pli ? AU_putLatmLength(pli, size) : 0;
        if (!p || (p->payload + pliLength > capacity && !p->constructors.empty()))
            open();
        addImmediate(*p, pli, pliLength);
        uint32_t sent = 0;
        while (sent < size) {
            uint32_t room = capacity > p->payload ? capacity - p->payload : 0;
            if (room == 0) {
                open();
                room = capacity;
            }
            const uint32_t length = std::min(size - sent, room);
            addSampleReference(*p, u, sent, length, firstDts);
            sent += length;
            if (sent < size)
                open();
        }
        ++m_auInfoSequence;
    }
}

OS_Error AU_MP4HintedOutputStream::writeHintSamples(std::vector<Unit>& units, int64_t start, uint32_t rate)
{
    if (units.empty() || !m_track)
        return OS_ERR_NONE;
    if (m_format == AU_PAYLOAD_AMR) {
        // Frames of one byte carry no speech; a batch of only those is not sent.
        while (!units.empty() && units.back().data.size() <= 1)
            units.pop_back();
        if (units.empty())
            return OS_ERR_NONE;
    }
    const bool selfContained = m_selfContained || units[0].sampleNumber == 0;
    if (selfContained && units.size() != 1)
        OS_Assert(__FILE__, __LINE__, "numAUs == 1");
    if ((units[0].flags & AU_FLAG_FRAGMENT) == 0)
        ++m_completeAUs;
    if (m_selfContained && units[0].sampleNumber != 0) {
        const OS_Error status = readSystemsAU(&units[0]);
        if (status)
            return status;
    }
    std::vector<Packet> packets;
    try {
        const int64_t firstDts = units[0].dts;
        switch (m_format) {
        case AU_PAYLOAD_AAC_HBR:
        case AU_PAYLOAD_MP4V_ES:
        case AU_PAYLOAD_SYSTEMS:
        case AU_PAYLOAD_H263_2000:
        case AU_PAYLOAD_ENCRYPTED_AUDIO:
        case AU_PAYLOAD_ENCRYPTED_VIDEO:
        case AU_PAYLOAD_H264:
            for (const Unit& u : units) {
                packetiseSingle(u, packets, firstDts);
                ++m_auInfoSequence;
            }
            break;
        case AU_PAYLOAD_AMR:
        case AU_PAYLOAD_QCELP:
        case AU_PAYLOAD_CELP_VBR:
            if (!packetiseAggregate(units, packets))
                return OS_ERR_NONE;
            break;
        case AU_PAYLOAD_LATM: packetiseLatm(units, packets); break;
        default: return OS_ERR_INTERNAL;
        }
    } catch (const std::bad_alloc&) {
        return OS_ERR_OUT_OF_MEMORY;
    }
    for (const Unit& u : units)
        m_streamBytes += u.data.size();
    if (packets.empty())
        return OS_ERR_NONE;
    if (m_format != AU_PAYLOAD_AMR && m_format != AU_PAYLOAD_QCELP)
        packets.back().marker = true;
    return storeHintSample(units, packets, start, rate);
}

OS_Error AU_MP4HintedOutputStream::storeHintSample(const std::vector<Unit>& units, std::vector<Packet>& packets,
                                                   int64_t start, uint32_t rate)
{
    const bool selfContained = m_selfContained || units[0].sampleNumber == 0;
    const int64_t firstDts = units[0].dts;
    // Packet table size first: self-contained samples point behind it.
    uint32_t tableSize = 4;
    for (const Packet& p : packets) {
        tableSize += 12 + 16 * uint32_t(p.constructors.size());
        uint32_t extra = 0;
        if (p.ctsOffset)
            extra += 12;
        if (!p.auInfo.empty())
            extra += (10 + 16 * uint32_t(p.auInfo.size()) + 3) & ~3u;
        if (extra)
            tableSize += 4 + extra;
    }
    std::vector<uint8_t> sample(tableSize, 0);
    uint8_t* w = sample.data();
    AU_put16(w, uint32_t(packets.size()));
    w += 4;
    uint64_t position = 0;
    uint64_t payloadTotal = 0, immediateTotal = 0;
    for (Packet& p : packets) {
        ++m_nump;
        if (m_smooth && rate)
            p.relativeTime = int32_t(start + int64_t(position * 8 * m_timeScale / rate) - firstDts);
        AU_put32(w, uint32_t(p.relativeTime));
        w[4] = 0;
        w[5] = uint8_t((p.marker ? 0x80 : 0) | (m_payloadType & 0x7F));
        AU_put16(w + 6, uint32_t(m_nump) & 0xFFFF);
        uint32_t extra = 0;
        if (p.ctsOffset)
            extra += 12;
        const uint32_t auInfoSize = p.auInfo.empty() ? 0 : (10 + 16 * uint32_t(p.auInfo.size()) + 3) & ~3u;
        extra += auInfoSize;
        AU_put16(w + 8, (extra ? 4 : 0) | (p.bFrame ? 2 : 0));
        AU_put16(w + 10, uint32_t(p.constructors.size()));
        w += 12;
        if (extra) {
            AU_put32(w, 4 + extra);
            w += 4;
            if (p.ctsOffset) {
                AU_put32(w, 12), AU_put32(w + 4, AU_FourCC("rtpo")), AU_put32(w + 8, uint32_t(p.ctsOffset));
                w += 12;
            }
            if (auInfoSize) {
                AU_put32(w, auInfoSize), AU_put32(w + 4, AU_FourCC("3gau")), AU_put16(w + 8, uint32_t(p.auInfo.size()));
                uint8_t* e = w + 10;
                for (const AUInfo& a : p.auInfo) {
                    AU_put32(e, a.length), AU_put64(e + 4, a.sequence), AU_put32(e + 12, a.dtsDelta);
                    e += 16;
                }
                w += auInfoSize;
            }
        }
        for (const Constructor& c : p.constructors) {
            if (c.immediate) {
                w[0] = 1;
                w[1] = uint8_t(c.length);
                memcpy(w + 2, c.bytes, c.length);
            } else {
                w[0] = 2;
                w[1] = c.trackIndex;
                AU_put16(w + 2, c.length);
                AU_put32(w + 4, c.sampleNumber);
                AU_put32(w + 8, c.offset);
            }
            w += 16;
        }
        // Statistics of the packet (m_nump counted above).
        const int32_t ms = int32_t(int64_t(p.relativeTime) * 1000 / int64_t(m_timeScale ? m_timeScale : 1));
        m_tmin = std::min(m_tmin, ms);
        m_tmax = std::max(m_tmax, ms);
        m_dimm += p.immediate;
        m_dmed += p.payload - p.immediate;
        m_tpyl += p.payload;
        m_pmax = std::max<uint32_t>(m_pmax, p.payload + 12);
        position += p.payload;
        payloadTotal += p.payload;
        immediateTotal += p.immediate;
    }
    if (selfContained) {
        // Constructors of a self-contained sample point into the sample
        // itself, behind the packet table.
        uint32_t hintSampleNumber = 0;
        MP4Media_getSampleCount(m_media, &hintSampleNumber);
        hintSampleNumber += m_writer.getPendingCount() + 1;
        uint8_t* q = sample.data() + 4;
        for (const Packet& p : packets) {
            uint32_t extra = 0;
            if (p.ctsOffset)
                extra += 12;
            if (!p.auInfo.empty())
                extra += (10 + 16 * uint32_t(p.auInfo.size()) + 3) & ~3u;
            q += 12 + (extra ? 4 + extra : 0);
            for (const Constructor& c : p.constructors) {
                if (!c.immediate) {
                    q[1] = 0xFF;
                    AU_put32(q + 4, hintSampleNumber);
                    AU_put32(q + 8, c.offset + tableSize);
                }
                q += 16;
            }
        }
        const size_t origLen = sample.size();
        try {
            sample.insert(sample.end(), units[0].data.begin(), units[0].data.end());
        } catch (const std::bad_alloc&) {
            return OS_ERR_OUT_OF_MEMORY;
        }
        if (sample.size() != origLen + units[0].data.size())
            OS_Assert(__FILE__, __LINE__, "newLen == origLen + payloadOffset");
    }
    OS_Error status = m_writer.flushIfDue(units[0].dts);
    if (!status)
        status = m_writer.appendData(sample.data(), uint32_t(sample.size()));
    if (!status)
        status = m_writer.addSample(units[0].cts, units[0].dts, (units[0].flags & AU_FLAG_SYNC) != 0);
    if (status)
        return status;
    if (m_anyHintSample) {
        const int64_t step = units[0].dts - m_lastHintDts;
        m_dmax = std::max<uint32_t>(m_dmax, uint32_t(step * 1000 / int64_t(m_timeScale ? m_timeScale : 1)));
    } else {
        m_firstDts = units[0].dts;
    }
    m_anyHintSample = true;
    m_lastHintDts = units[0].dts;
    m_lastDts = units.back().dts;
    m_statistics.accessUnits += uint32_t(units.size());
    m_statistics.payloadBytes += payloadTotal;
    m_statistics.lastDts = uint64_t(units.back().dts);
    const int64_t endTicks = m_smooth && rate ? start + int64_t(position * 8 * m_timeScale / rate) : units[0].dts;
    const int64_t scale = m_timeScale ? m_timeScale : 1;
    m_statistics.lastTransmissionEnd = uint64_t(std::max<int64_t>(0, endTicks) * 1000 / scale);
    m_statistics.overheadBytes += immediateTotal + 40 * uint64_t(packets.size());
    return OS_ERR_NONE;
}

OS_Error AU_MP4HintedOutputStream::getStatistics(AU_StreamStatistics* statistics)
{
    if (!statistics)
        return OS_ERR_NULL_POINTER;
    *statistics = m_statistics;
    return OS_ERR_NONE;
}

OS_Error AU_MP4HintedOutputStream::setStreamInfo(const AU_DecoderInfo* info)
{
    if (!m_sdp)
        return OS_ERR_INTERNAL;
    return m_sdp->setStreamInfo(info);
}

OS_Error AU_MP4HintedOutputStream::setPresentation(int64_t skip, int64_t duration)
{
    return m_sdp ? m_sdp->setPresentation(skip, duration) : OS_ERR_NONE;
}

OS_Error AU_MP4HintedOutputStream::setEnd(int64_t end)
{
    return m_sdp ? m_sdp->setEnd(end) : OS_ERR_NONE;
}

OS_Error AU_MP4HintedOutputStream::finishTrack()
{
    AU_MP4OutputStream* inner = m_sdp->getInnerStream();
    uint32_t movieScale = 0;
    OS_Error status = AU_mp4Error(MP4Movie_getTimeScale(m_movie, &movieScale));
    const int64_t maxDuration = inner ? inner->getMaxDuration() : 0;
    int64_t end = movieScale && maxDuration > 0 ? maxDuration * int64_t(m_timeScale) / movieScale : 0;
    // The hints end with the media they describe.
    if (inner && inner->getStreamEnd() > 0 && inner->getStreamTimeScale() > 0) {
        const int64_t own = inner->getStreamEnd() * int64_t(m_timeScale) / int64_t(inner->getStreamTimeScale());
        end = end > 0 ? std::min(end, own) : own;
    }
    const OS_Error finished = m_writer.finish(end);
    if (!status)
        status = finished;
    uint64_t duration = 0;
    uint32_t mediaScale = 0;
    if (!status)
        status = AU_mp4Error(MP4Media_getDuration(m_media, &duration));
    if (!status)
        status = AU_mp4Error(MP4Media_getTimeScale(m_media, &mediaScale));
    if (!status && mediaScale == 0)
        status = OS_ERR_INTERNAL;
    if (status)
        return status;
    const uint32_t avgPDU = m_nump ? uint32_t(std::min<uint64_t>(m_tpyl / m_nump + 12, m_mtu)) : 0;
    // No hint sample at all leaves the duration 0: no average to give.
    const uint32_t avgBitrate =
        duration ? uint32_t(std::min<uint64_t>(m_tpyl * 8 * mediaScale / duration, m_rate)) : 0;
    status = AU_mp4Error(MP4Media_hintHeaderSetValues(m_media, m_mtu, avgPDU, m_rate, avgBitrate, m_rate));
    if (status)
        return status;
    const uint64_t S = movieScale;
    const int32_t startTime = int32_t(uint64_t(std::max<int64_t>(0, m_firstDts)) * S / mediaScale);
    uint64_t segment = duration * S / mediaScale;
    if (segment == 0)
        segment = S;
    status = AU_mp4Error(MP4Track_addEdit(m_track, startTime, 0, segment, 1));
    if (!status)
        status = AU_mp4Error(MP4Track_setEnabled(m_track, 0));
    uint32_t mediaTrackId = 0;
    if (!status && inner && inner->getTrack())
        status = AU_mp4Error(MP4Track_getID(inner->getTrack(), &mediaTrackId));
    else if (!status && inner)
        mediaTrackId = inner->getESId();
    uint32_t index = 0;
    if (!status)
        status = AU_mp4Error(MP4Track_addReference(m_track, mediaTrackId, AU_FourCC("hint"), &index));
    MP4UserData udta = nullptr;
    if (!status)
        status = AU_mp4Error(MP4Track_getUserData(m_track, &udta));
    if (status)
        return status;

    // Bytes sent with their 12-byte RTP headers.
    const uint64_t trpy = m_tpyl + 12 * m_nump;
    std::vector<uint8_t> hinf;
    try {
        appendBox64(hinf, AU_FourCC("trpy"), trpy);
        appendBox64(hinf, AU_FourCC("nump"), m_nump);
        appendBox64(hinf, AU_FourCC("tpyl"), m_tpyl);
        appendBox32(hinf, AU_FourCC("totl"), uint32_t(trpy));
        appendBox32(hinf, AU_FourCC("npck"), uint32_t(m_nump));
        appendBox32(hinf, AU_FourCC("tpay"), uint32_t(m_tpyl));
        appendBox64(hinf, AU_FourCC("dmed"), m_dmed);
        appendBox64(hinf, AU_FourCC("dimm"), m_dimm);
        appendBox64(hinf, AU_FourCC("drep"), 0);
        appendBox32(hinf, AU_FourCC("tmin"), uint32_t(m_tmin));
        appendBox32(hinf, AU_FourCC("tmax"), uint32_t(m_tmax));
        appendBox32(hinf, AU_FourCC("pmax"), m_pmax);
        appendBox32(hinf, AU_FourCC("dmax"), m_dmax);
        const AU_SDPText encoding = m_sdp->getEncodingText();
        const uint32_t textLength = encoding.text ? std::min<uint32_t>(encoding.length, 255) : 0;
        append32(hinf, 8 + 4 + 1 + textLength);
        append32(hinf, AU_FourCC("payt"));
        append32(hinf, m_payloadType);
        hinf.push_back(uint8_t(textLength));
        hinf.insert(hinf.end(), encoding.text, encoding.text + textLength);
    } catch (const std::bad_alloc&) {
        return OS_ERR_OUT_OF_MEMORY;
    }
    status = AU_addUserDataItem(udta, hinf.data(), uint32_t(hinf.size()), AU_FourCC("hinf"));
    if (status)
        return status;

    std::vector<uint8_t> hnti;
    try {
        const AU_SDPText media = m_sdp->getText();
        const uint32_t mediaLength = media.text ? media.length : 0;
        char control[64];
        const int controlLength = snprintf(control, sizeof control, "a=control:trackID=%d\r\n", int(m_trackId));
        append32(hnti, 8 + mediaLength + uint32_t(controlLength));
        append32(hnti, AU_FourCC("sdp "));
        hnti.insert(hnti.end(), media.text, media.text + mediaLength);
        hnti.insert(hnti.end(), control, control + controlLength);
    } catch (const std::bad_alloc&) {
        return OS_ERR_OUT_OF_MEMORY;
    }
    return AU_addUserDataItem(udta, hnti.data(), uint32_t(hnti.size()), AU_FourCC("hnti"));
}

OS_Error AU_MP4HintedOutputStream::close()
{
    if (!m_opened)
        return OS_ERR_NONE;
    m_opened = false;
    OS_Error status = OS_ERR_NONE;
    if (m_track) {
        status = flushPending(true);
        const OS_Error batched = flushBatch();
        if (!status)
            status = batched;
        if (m_anyHintSample && m_lastDts > m_firstDts)
            m_sdp->setOverheadBitRate(
                uint32_t(m_statistics.overheadBytes * 8 * m_timeScale / uint64_t(m_lastDts - m_firstDts)));
    }
    m_pending.clear();
    m_batch.clear();
    const OS_Error closed = m_sdp->close();
    if (!status)
        status = closed;
    if (m_track) {
        const OS_Error finished = status ? m_writer.finish(0) : finishTrack();
        if (!status)
            status = finished;
    }
    forgetTrack();
    return status;
}
